// The demonstration backend: answers the page's commands from sample data in memory, after a
// short wait, imitating the native replies' shapes and a few of their rules. Only the bridge
// loads it, and only in a plain browser; a reload of the page restores the samples.
import {
  type CleanupPlan,
  type CleanupResult,
  type Entry,
  type FoundItem,
  type ScanReport,
  type Settings,
  totalSize,
} from '../replies';
import { HOME, SAMPLE_MAPS, SAMPLE_VOLUME, sampleEntries, sampleFindings, sampleSettings } from './samples';

const SCAN_WAIT_MS = 900;
const WAIT_MS = 250;
const DAY = 86400;
const PROTECTED_BYTES = 410_000_000_000;

type Args = Record<string, unknown>;

const nowSeconds = () => Date.now() / 1000;
const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

function idList(args: Args): string[] {
  if (!Array.isArray(args.ids)) throw new TypeError('ids is not a list');
  return args.ids as string[];
}

// One demonstration's state, from the samples at `loadedAt` (Unix seconds).
export function createDemoBackend(loadedAt: number = nowSeconds()) {
  let findings: FoundItem[] = sampleFindings();
  let entries: Entry[] = sampleEntries(loadedAt);
  let settings: Settings = sampleSettings();

  function plan(ids: string[]): CleanupPlan {
    const chosen = findings.filter((item) => ids.includes(item.id));
    const ok = chosen.filter((item) => item.requires_closed.length === 0 && item.class !== 'irreplaceable');
    const blocked = chosen
      .filter((item) => item.requires_closed.length > 0)
      .map((item) => ({ item, reason: `feche o ${item.requires_closed[0]} antes de limpar` }));
    return { ok, blocked, total_bytes: totalSize(ok) };
  }

  function execute(ids: string[]): CleanupResult {
    const { ok, total_bytes } = plan(ids);
    const at = nowSeconds();
    const moved: Entry[] = ok.map((item) => ({
      id: `m${item.id}`,
      original_path: item.path,
      stored_path: `/q/${item.id}`,
      label: item.label,
      rule_id: item.rule_id,
      class: item.class,
      size_bytes: item.size_bytes,
      quarantined_at: at,
      expires_at: at + settings.quarantine_days * DAY,
    }));
    entries = [...moved, ...entries];
    findings = findings.filter((item) => !ok.includes(item));
    return { moved, failed: [], bytes_moved: total_bytes };
  }

  function scan(): ScanReport {
    const total = (cls: FoundItem['class']) => totalSize(findings.filter((item) => item.class === cls));
    return {
      items: findings,
      totals: {
        regenerable_bytes: total('regenerable'),
        recoverable_bytes: total('recoverable'),
        protected_bytes: PROTECTED_BYTES,
      },
      warnings: [],
      issues: [
        ...findings
          .filter((item) => item.rule_id.startsWith('fix-'))
          .map((item) => ({
            id: item.id,
            title: item.label,
            detail: item.description,
            severity: 'warning',
            fixable: true,
          })),
        {
          id: 'crashes-x',
          title: 'Resolve travou 4 vezes em 30 dias',
          detail: 'Atualize ou reinstale o app.',
          severity: 'info',
          fixable: false,
        },
      ],
      scanned_at: nowSeconds(),
      took_ms: 4200,
    };
  }

  function purge(leaving: (entry: Entry) => boolean): number {
    const freed = totalSize(entries.filter(leaving));
    entries = entries.filter((entry) => !leaving(entry));
    return freed;
  }

  function answer(cmd: string, args: Args): unknown {
    switch (cmd) {
      case 'volume':
        return SAMPLE_VOLUME;
      case 'scan_disk':
        return scan();
      case 'map_directory':
        return SAMPLE_MAPS.get(args.path == null ? HOME : (args.path as string)) ?? [];
      case 'plan_cleanup':
        return plan(idList(args));
      case 'execute_cleanup':
        return execute(idList(args));
      case 'quarantine_list':
        return entries;
      case 'quarantine_restore':
        entries = entries.filter((entry) => entry.id !== args.id);
        return 'restaurado';
      case 'quarantine_purge_expired':
        return 0;
      case 'quarantine_purge_ids': {
        const ids = idList(args);
        return purge((entry) => ids.includes(entry.id));
      }
      case 'quarantine_purge_all':
        return purge(() => true);
      case 'get_settings':
        return settings;
      case 'set_settings':
        settings = structuredClone(args.settings) as Settings;
        return undefined;
      case 'open_site':
        globalThis.open?.(String(args.url), '_blank', 'noopener');
        return undefined;
      default:
        throw new Error(`comando desconhecido: ${cmd}`);
    }
  }

  // Every call waits first (900 ms for a scan, 250 ms for anything else, unknown names
  // included) and only then reads or changes the state, so overlapping calls see each other's
  // changes in the order their waits end. Replies are copies: a view cannot change the samples.
  async function mockCall(cmd: string, args: Args = {}): Promise<unknown> {
    await sleep(cmd === 'scan_disk' ? SCAN_WAIT_MS : WAIT_MS);
    const reply = answer(cmd, args);
    return reply === undefined ? undefined : structuredClone(reply);
  }

  return { mockCall };
}

export const { mockCall } = createDemoBackend();
