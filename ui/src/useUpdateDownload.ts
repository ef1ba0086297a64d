import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import { errorText, invoke, listen } from './native';
import type { DownloadProgress, DownloadReady } from './types';

export type UpdateStage = 'download' | 'notes' | 'error';

export interface UpdateDownload {
  pct: number;
  stage: UpdateStage;
  /** Whether the native side has accepted start_download. */
  started: boolean;
  /** The text of the last failure, shown in the error stage. */
  error: string;
  /** Records the download once more and applies it; on success the process ends. */
  install: (hideNotes: boolean) => Promise<void>;
  /** Leaves for the launcher, whatever the window answers. */
  skip: () => Promise<void>;
}

/**
 * The download protocol of the update screen: listens to the download's
 * events, asks for the update window and the download, records the file and
 * installs it.
 */
export function useUpdateDownload(onFinishedToMain: () => void): UpdateDownload {
  const [pct, setPct] = useState(0);
  const [stage, setStage] = useState<UpdateStage>('download');
  const [started, setStarted] = useState(false);
  const [error, setError] = useState('');
  const [tmpPath, setTmpPath] = useState<string | null>(null);
  const installing = useRef(false);

  const fail = (text: string) => {
    setStage('error');
    setError(text);
  };

  // A layout effect: the subscriptions exist as soon as the screen does and
  // are released as it is taken down, not a frame later.
  useLayoutEffect(() => {
    let alive = true;
    const unlisteners: Array<() => void> = [];
    const keep = (unlisten: () => void) => {
      if (alive) unlisteners.push(unlisten);
      else unlisten();
    };

    const start = async () => {
      // Subscribe before anything is sent so that no event of the download
      // can arrive ahead of its listener.
      const subscriptions = [
        listen<DownloadProgress>('update-progress', ({ payload }) => {
          if (typeof payload?.pct === 'number') setPct(payload.pct);
        }),
        listen<DownloadReady>('update-ready', async ({ payload }) => {
          const path = payload?.tmpPath;
          setPct(100);
          setTmpPath(path ?? null);
          try {
            await invoke('mark_downloaded', { tmpPath: path });
          } catch {
            // Installing records the path once more before it applies.
          }
          if (alive) setStage('notes');
        }),
        listen<string>('update-error', ({ payload }) => {
          fail(typeof payload === 'string' ? payload : errorText(payload));
        }),
      ];
      for (const sub of subscriptions) keep(await sub);
      if (!alive) return;

      try {
        await invoke('prepare_update_window');
        await invoke('start_download');
        if (alive) setStarted(true);
      } catch (text) {
        if (alive) fail(errorText(text));
      }
    };
    void start();

    return () => {
      alive = false;
      for (const unlisten of unlisteners.splice(0)) unlisten();
    };
  }, []);

  const install = async (hideNotes: boolean) => {
    if (installing.current) return;
    installing.current = true;
    try {
      if (tmpPath !== null) await invoke('mark_downloaded', { tmpPath });
      // On success the process ends; there is nothing left to do here.
      await invoke('apply_update', { hideNotes });
    } catch (text) {
      fail(errorText(text));
    } finally {
      installing.current = false;
    }
  };

  const skip = async () => {
    try {
      await invoke('skip_update_to_main');
    } catch {
      // The launcher is shown in whatever stage the window is in.
    }
    onFinishedToMain();
  };

  return { pct, stage, started, error, install, skip };
}
