// The simple mode's run, undo and release, apart from how they look: what the screen shows is a
// `StageState`, and these functions move from one to the next through the command table alone.
import type { Backend } from '../bridge/backend';
import { failureText } from '../bridge/failure';
import {
  type CleanupPlan,
  type CleanupResult,
  type Entry,
  type Issue,
  type ScanReport,
  totalSize,
} from '../bridge/replies';
import type { Phase } from './network';

export type StageState =
  | { k: 'idle' }
  | { k: 'scanning' }
  | { k: 'cleaning'; count: number; bytes: number }
  | {
      k: 'done';
      moved: Entry[];
      // Size of the moved entries that are not repairs.
      bytes: number;
      // Moved entries that are repairs.
      fixed: number;
      // The report's issues that cleaning cannot fix.
      issues: Issue[];
      // The plan's refusal reasons, each once, in order of first appearance.
      blocked: string[];
      failed: number;
    }
  | { k: 'freed'; bytes: number }
  | { k: 'undone'; count: number; failed: number }
  | { k: 'nothing' }
  | { k: 'error'; msg: string };

export type DoneState = Extract<StageState, { k: 'done' }>;

export const PHASE: Record<StageState['k'], Phase> = {
  idle: 'idle',
  scanning: 'working',
  cleaning: 'working',
  done: 'done',
  freed: 'done',
  undone: 'idle',
  nothing: 'idle',
  error: 'idle',
};

// The run never shows its plan before this much time after the press, nor its outcome before the
// second: the length of the network's sweep.
export const SCAN_FLOOR_MS = 8_000;
export const RUN_FLOOR_MS = 18_000;

// The health check's fix items: cleaning one is the repair.
export function isRepair(x: { rule_id: string }): boolean {
  return x.rule_id.startsWith('fix-');
}

// What the one button cleans: every regenerable finding and every repair, in report order.
export function chosenIds(report: ScanReport): string[] {
  return report.items.filter((item) => item.class === 'regenerable' || isRepair(item)).map((item) => item.id);
}

const EMPTY_PLAN: CleanupPlan = { ok: [], blocked: [], total_bytes: 0 };

// The run's outcome from its report, plan and cleanup (none when nothing was sent).
export function outcome(report: ScanReport, plan: CleanupPlan, result: CleanupResult | null): DoneState | { k: 'nothing' } {
  const moved = result?.moved ?? [];
  const failed = result?.failed.length ?? 0;
  const blocked = [...new Set(plan.blocked.map((b) => b.reason))];
  const issues = report.issues.filter((issue) => !issue.fixable);
  if (moved.length === 0 && blocked.length === 0 && failed === 0 && issues.length === 0) return { k: 'nothing' };
  return {
    k: 'done',
    moved,
    bytes: totalSize(moved.filter((e) => !isRepair(e))),
    fixed: moved.filter(isRepair).length,
    issues,
    blocked,
    failed,
  };
}

export interface Clock {
  now(): number;
  sleep(ms: number): Promise<void>;
}

export const pageClock: Clock = {
  now: () => performance.now(),
  sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
};

type RunCommands = Pick<Backend, 'scan' | 'plan' | 'execute'>;

// One press of "Acelerar": scan, plan, clean, each command after the last one answered, with the
// screen held on "scanning" until 8 s and the outcome held back until 18 s after the press. A
// refusal ends the run at once with its text. `show` gets every state the run passes through.
export async function run(backend: RunCommands, show: (state: StageState) => void, clock: Clock = pageClock) {
  const start = clock.now();
  const until = async (floor: number) => {
    const left = start + floor - clock.now();
    if (left > 0) await clock.sleep(left);
  };
  try {
    show({ k: 'scanning' });
    const report = await backend.scan(true);
    await until(SCAN_FLOOR_MS);
    const ids = chosenIds(report);
    const plan = ids.length > 0 ? await backend.plan(ids) : EMPTY_PLAN;
    show({ k: 'cleaning', count: plan.ok.length, bytes: plan.total_bytes });
    const result = plan.ok.length > 0 ? await backend.execute(plan.ok.map((item) => item.id)) : null;
    await until(RUN_FLOOR_MS);
    show(outcome(report, plan, result));
  } catch (failure) {
    show({ k: 'error', msg: failureText(failure) });
  }
}

// "Desfazer": every moved entry back to its place, one after the other; a refusal is counted and
// the rest go on.
export async function undo(backend: Pick<Backend, 'quarantineRestore'>, moved: readonly Entry[]): Promise<StageState> {
  let failed = 0;
  for (const entry of moved) {
    try {
      await backend.quarantineRestore(entry.id);
    } catch {
      failed++;
    }
  }
  return { k: 'undone', count: moved.length - failed, failed };
}

// "Liberar de vez": deletes every moved entry, the repairs included.
export async function release(backend: Pick<Backend, 'quarantinePurgeIds'>, moved: readonly Entry[]): Promise<StageState> {
  try {
    const bytes = await backend.quarantinePurgeIds(moved.map((e) => e.id));
    return { k: 'freed', bytes };
  } catch (failure) {
    return { k: 'error', msg: failureText(failure) };
  }
}
