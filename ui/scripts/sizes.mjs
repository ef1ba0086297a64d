import { brotliCompressSync, constants } from 'node:zlib';

// The script is parsed at every start; it stays within 33 kB (decimal, as the figures read).
export const SCRIPT_GOAL_BYTES = 33_000;

/** One line per file: raw and Brotli-compressed size, as the web view loads it. */
export function sizeLines(files) {
  const lines = files.map(({ name, bytes }) => {
    const brotli = brotliCompressSync(bytes, {
      params: { [constants.BROTLI_PARAM_QUALITY]: constants.BROTLI_MAX_QUALITY },
    }).length;
    return `${name.padEnd(28)} ${String(bytes.length).padStart(8)} B raw ${String(brotli).padStart(8)} B brotli`;
  });
  const script = files.find((f) => f.name.endsWith('.js'));
  if (script) {
    const within = script.bytes.length <= SCRIPT_GOAL_BYTES ? 'within' : 'OVER';
    lines.push(`script ${within} the ${SCRIPT_GOAL_BYTES} B goal (${script.bytes.length} B)`);
  }
  return lines;
}
