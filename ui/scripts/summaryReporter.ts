import type { Reporter, RunnerTask, RunnerTestFile } from 'vitest';

function tests(task: RunnerTask): RunnerTask[] {
  return 'tasks' in task ? task.tasks.flatMap(tests) : [task];
}

/** Ends the run with one plain line: "N passed, N failed[, N skipped]". */
export default class SummaryReporter implements Reporter {
  onFinished(files: RunnerTestFile[] = [], errors: unknown[] = []) {
    const all = files.flatMap(tests);
    const passed = all.filter((t) => t.result?.state === 'pass').length;
    // A file that failed to load or an unhandled error counts as a failure.
    const failed =
      all.filter((t) => t.result?.state === 'fail').length +
      files.filter((f) => f.result?.state === 'fail' && f.tasks.length === 0).length +
      errors.length;
    const skipped = all.filter((t) => t.mode === 'skip' || t.mode === 'todo').length;
    const tail = skipped ? `, ${skipped} skipped` : '';
    console.log(`\n${passed} passed, ${failed} failed${tail}`);
  }
}
