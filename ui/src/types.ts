/** One published version as the native side hands it to the page. */
export interface UpdateManifest {
  version: string;
  date?: string;
  notes: string[];
  download_url?: string;
}

/** Answer of `get_boot_state`; the page uses only `mode` and `manifest`. */
export interface BootState {
  mode: string;
  version?: string;
  manifest: UpdateManifest | null;
}

export interface DownloadProgress {
  pct: number;
  loaded: number;
  total: number;
}

export interface DownloadReady {
  tmpPath: string;
  manifest: UpdateManifest;
}
