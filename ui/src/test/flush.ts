import { act } from '@testing-library/preact';
import { vi } from 'vitest';

/**
 * Advances fake time, then lets every settled promise, render and effect
 * run. Effects flush at the end of act(), and an effect may start more
 * promise work, so a few zero-time rounds follow; they move no clock.
 */
export async function advance(ms = 0): Promise<void> {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
  for (let round = 0; round < 4; round++) {
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
  }
}
