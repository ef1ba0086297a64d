import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import { errorText, invoke, listen } from './native';
import { TitleBar } from './TitleBar';
import type { DownloadProgress, DownloadReady, UpdateManifest } from './types';

export const SEGMENT_COUNT = 24;
export const DEFAULT_NOTE = 'Leistungs- und Stabilitätsverbesserungen';

/** Segments lit for a percentage, rounded to the nearest whole segment. */
export function litSegments(pct: number): number {
  return Math.round((pct / 100) * SEGMENT_COUNT);
}

type Stage = 'download' | 'notes' | 'error';

const STATUS: Record<Stage, string> = {
  download: 'Update wird geladen…',
  notes: 'Bereit zur Installation.',
  error: 'Update fehlgeschlagen.',
};

interface Props {
  manifest: UpdateManifest | null;
  onFinishedToMain: () => void;
}

export function UpdateScreen({ manifest, onFinishedToMain }: Props) {
  const [pct, setPct] = useState(0);
  const [stage, setStage] = useState<Stage>('download');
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

  const lit = litSegments(pct);
  const notes = manifest?.notes?.length ? manifest.notes : [DEFAULT_NOTE];

  return (
    <div class="update-app">
      <TitleBar />
      <div class="update-body">
        <div class="glass-card">
          <div class="update-eyebrow">Velmora Update</div>
          <h1>{manifest ? `Version ${manifest.version}` : 'Update'}</h1>
          <p class="muted">{STATUS[stage]}</p>
          {stage === 'download' && (
            <>
              <div class="seg-bars" aria-hidden="true">
                {Array.from({ length: SEGMENT_COUNT }, (_, i) => (
                  <span class={i < lit ? 'on' : undefined} />
                ))}
              </div>
              <div class="pct">{`${pct}%`}</div>
            </>
          )}
          {stage === 'notes' && (
            <>
              <ul class="notes">
                {notes.map((note, i) => (
                  <li key={i}>{note}</li>
                ))}
              </ul>
              <div class="row">
                <button type="button" class="cta" onClick={() => install(false)}>
                  Installieren &amp; Neustart
                </button>
                <button type="button" class="ghost" onClick={() => install(true)}>
                  Installieren (Notes aus)
                </button>
              </div>
            </>
          )}
          {stage === 'error' && (
            <>
              <p class="error-text">{error}</p>
              <button type="button" class="cta" onClick={skip}>
                Weiter ohne Update
              </button>
            </>
          )}
        </div>
      </div>
    </div>
  );
}
