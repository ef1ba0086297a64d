import { useCallback, useLayoutEffect, useState } from 'preact/hooks';
import { LauncherScreen } from './LauncherScreen';
import { invoke } from './native';
import { SplashScreen } from './SplashScreen';
import type { BootState, UpdateManifest } from './types';
import { UpdateScreen } from './UpdateScreen';

type Screen = 'loading' | 'splash' | 'update' | 'main';

export function BootRouter() {
  const [screen, setScreen] = useState<Screen>('loading');
  const [manifest, setManifest] = useState<UpdateManifest | null>(null);

  // A layout effect: its clean-up runs as the router is taken down, not a
  // frame later, so a late answer is dropped at once.
  useLayoutEffect(() => {
    let alive = true;
    invoke<BootState>('get_boot_state').then(
      (answer) => {
        if (!alive) return;
        setManifest(answer?.manifest ?? null);
        setScreen(answer?.mode === 'update' ? 'update' : 'splash');
      },
      () => {
        if (alive) setScreen('splash');
      },
    );
    return () => {
      alive = false;
    };
  }, []);

  // One stable callback for both ways into the launcher.
  const toMain = useCallback(() => setScreen('main'), []);

  switch (screen) {
    case 'loading':
      return <div class="boot-blank" />;
    case 'splash':
      return <SplashScreen onDone={toMain} />;
    case 'update':
      return <UpdateScreen manifest={manifest} onFinishedToMain={toMain} />;
    case 'main':
      return <LauncherScreen />;
  }
}
