import { cleanup } from '@testing-library/preact';
import { afterEach, vi } from 'vitest';
import { setTransport } from '../native';

afterEach(() => {
  cleanup();
  setTransport(null);
  vi.useRealTimers();
});
