import type { Page } from 'playwright-core';
import { emit, type Browser, type Media, type Script } from './harness';

export const MANIFEST = {
  version: '0.3.0',
  date: '2025-02-01',
  notes: ['Schnellerer Start der Bibliothek', 'Neue Fensterleiste', 'Fehlerbehebungen beim Download'],
  download_url: 'https://updates.example.invalid/version/0.3.0/velmora',
};

export const SPLASH_SIZE = { width: 900, height: 540 };
export const UPDATE_SIZE = { width: 960, height: 640 };
export const MAIN_SIZE = { width: 1520, height: 900 };

export const UPDATE_STATE = { mode: 'update', version: '0.2.0', manifest: MANIFEST };
export const SPLASH_STATE = { mode: 'splash', version: '0.2.0', manifest: null };
export const UPDATE: Script = { get_boot_state: { ok: UPDATE_STATE } };
export const SPLASH: Script = { get_boot_state: { ok: SPLASH_STATE } };
/** The quick way to the launcher: the download fails at once and "Weiter ohne Update" is offered. */
export const FAILING_UPDATE: Script = { ...UPDATE, start_download: { fail: 'Kein Update ausstehend' } };

export type StageName =
  | 'splash'
  | 'splash-waiting'
  | 'update-download'
  | 'update-notes'
  | 'update-error'
  | 'launcher-library'
  | 'launcher-store';

export const STAGE_NAMES: StageName[] = [
  'splash',
  'splash-waiting',
  'update-download',
  'update-notes',
  'update-error',
  'launcher-library',
  'launcher-store',
];

/** Opens the page and brings it to one stage, the way the native side and the user would. */
export async function reach(browser: Browser, baseUrl: string, stage: StageName, media: Media = {}): Promise<Page> {
  const open = (script: Script, size: { width: number; height: number }) =>
    browser.open(baseUrl, script, size, media);
  switch (stage) {
    case 'splash': {
      // splash_done is held, so the splash stays for as long as the test looks.
      const page = await open({ ...SPLASH, splash_done: 'hold' }, SPLASH_SIZE);
      await page.locator('.splash').waitFor();
      return page;
    }
    case 'splash-waiting': {
      // The native check is still running: get_boot_state stays unanswered.
      const page = await open({ get_boot_state: 'hold' }, SPLASH_SIZE);
      await page.locator('.splash-bar.waiting').waitFor();
      return page;
    }
    case 'update-download': {
      const page = await open(UPDATE, UPDATE_SIZE);
      await page.locator('.seg-bars').waitFor();
      await emit(page, 'update-progress', { pct: 37, loaded: 37, total: 100 });
      await page.getByText('37%').waitFor();
      return page;
    }
    case 'update-notes': {
      const page = await open(UPDATE, UPDATE_SIZE);
      await page.locator('.seg-bars').waitFor();
      await emit(page, 'update-ready', { tmpPath: '/opt/velmora/velmora_update', manifest: MANIFEST });
      await page.locator('.notes').waitFor();
      return page;
    }
    case 'update-error': {
      const page = await open({ ...UPDATE, start_download: { fail: 'Download: Verbindung abgebrochen' } }, UPDATE_SIZE);
      await page.locator('.error-text').waitFor();
      return page;
    }
    case 'launcher-library':
    case 'launcher-store': {
      const page = await open(FAILING_UPDATE, MAIN_SIZE);
      await page.getByText('Weiter ohne Update').click();
      await page.locator('.launcher').waitFor();
      if (stage === 'launcher-store') {
        await page.getByRole('button', { name: 'Store', exact: true }).click();
        await page.getByText('Store kommt bald').waitFor();
      }
      return page;
    }
  }
}
