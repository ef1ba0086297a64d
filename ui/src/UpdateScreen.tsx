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

interface Props {
  manifest: UpdateManifest | null;
  onFinishedToMain: () => void;
}

export function UpdateScreen({ manifest, onFinishedToMain }: Props) {
  const { pct, stage, error, install, skip } = useUpdateDownload(onFinishedToMain);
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
