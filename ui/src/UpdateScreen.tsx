import { ReleaseNotes } from './ReleaseNotes';
import { TitleBar } from './TitleBar';
import type { UpdateManifest } from './types';
import { type UpdateStage, useUpdateDownload } from './useUpdateDownload';

export const SEGMENT_COUNT = 24;
export const DEFAULT_NOTE = 'Leistungs- und Stabilitätsverbesserungen';

/** Segments lit for a percentage, rounded to the nearest whole segment. */
export function litSegments(pct: number): number {
  return Math.round((pct / 100) * SEGMENT_COUNT);
}

const STATUS: Record<UpdateStage, string> = {
  download: 'Update wird geladen…',
  notes: 'Bereit zur Installation.',
  error: 'Update fehlgeschlagen.',
};

/**
 * What the live region says. It is derived from the state, so its text changes
 * only at the milestones (the start, each quarter, the end, a failure) and a
 * screen reader speaks those, not every progress event.
 */
function announcement(stage: UpdateStage, pct: number, started: boolean, error: string): string {
  if (stage !== 'download') return stage === 'error' ? `${STATUS.error} ${error}` : STATUS.notes;
  const quarter = Math.floor(Math.min(pct, 100) / 25) * 25;
  return quarter > 0 ? `${quarter}% geladen.` : started ? 'Download gestartet.' : '';
}

interface Props {
  manifest: UpdateManifest | null;
  onFinishedToMain: () => void;
}

export function UpdateScreen({ manifest, onFinishedToMain }: Props) {
  const { pct, stage, started, error, install, skip } = useUpdateDownload(onFinishedToMain);
  const lit = litSegments(pct);
  const notes = manifest?.notes?.length ? manifest.notes : [DEFAULT_NOTE];

  return (
    <div class="update-app">
      <TitleBar />
      <main class="update-body">
        <div class="glass-card">
          <div class="update-eyebrow">Velmora Update</div>
          <h1>{manifest ? `Version ${manifest.version}` : 'Update'}</h1>
          <p class="muted" id="update-status">
            {STATUS[stage]}
          </p>
          {stage === 'download' && (
            <>
              <div
                class="seg-bars"
                role="progressbar"
                aria-labelledby="update-status"
                aria-valuemin={0}
                aria-valuemax={100}
                aria-valuenow={pct}
              >
                {Array.from({ length: SEGMENT_COUNT }, (_, i) => (
                  <span class={i < lit ? 'on' : undefined} />
                ))}
              </div>
              {/* The progress bar carries the value for assistive technology. */}
              <div class="pct" aria-hidden="true">{`${pct}%`}</div>
            </>
          )}
          {stage === 'notes' && (
            <>
              <ReleaseNotes notes={notes} />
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
          <p class="sr-only" role="status" aria-live="polite">
            {announcement(stage, pct, started, error)}
          </p>
        </div>
      </main>
    </div>
  );
}
