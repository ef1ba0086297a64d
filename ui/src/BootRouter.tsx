import { useCallback, useLayoutEffect, useState } from 'preact/hooks';
import { LauncherScreen } from './LauncherScreen';
import { invoke } from './native';
import { SplashScreen } from './SplashScreen';
import type { BootState, UpdateManifest } from './types';
import { UpdateScreen } from './UpdateScreen';

type Screen = 'loading' | 'waiting' | 'splash' | 'update' | 'main';

/** How long the blank surface may stand before the splash's look shows that the start waits. */
export const BOOT_WAIT_MS = 500;

export function BootRouter() {
  const [screen, setScreen] = useState<Screen>('loading');
  const [manifest, setManifest] = useState<UpdateManifest | null>(null);

  // A layout effect: its clean-up runs as the router is taken down, not a
  // frame later, so a late answer is dropped at once.
  useLayoutEffect(() => {
    let alive = true;
    // The native check may take its whole bound when the server is silent; a normal start
    // answers long before this.
    const wait = setTimeout(() => setScreen('waiting'), BOOT_WAIT_MS);
    invoke<BootState>('get_boot_state').then(
      (answer) => {
        clearTimeout(wait);
        if (!alive) return;
        setManifest(answer?.manifest ?? null);
        setScreen(answer?.mode === 'update' ? 'update' : 'splash');
      },
      () => {
        clearTimeout(wait);
        if (alive) setScreen('splash');
      },
    );
    return () => {
      alive = false;
      clearTimeout(wait);
    };
  }, []);

  // One stable callback for both ways into the launcher.
  const toMain = useCallback(() => setScreen('main'), []);

  switch (screen) {
    case 'loading':
      return <div class="boot-blank" />;
    case 'waiting':
    case 'splash':
      // One element for both: the splash goes on from its look, nothing is drawn anew.
      return <SplashScreen waiting={screen === 'waiting'} onDone={toMain} />;
    case 'update':
      return <UpdateScreen manifest={manifest} onFinishedToMain={toMain} />;
    case 'main':
      return <LauncherScreen />;
  }
}
