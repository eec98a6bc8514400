// A window whose native side holds a Trash of many items: every scan answers them all (as
// recoverable findings, largest first), a plan allows every chosen one, and a cleanup moves them.
// Every seventh item has a name long enough to wrap, so the rows differ in height.
// With `refuse` the plan refuses every chosen item instead (a Trash emptied outside the app), and
// with `fail` the cleanup fails every one.
import type { Page } from '@playwright/test';

export function trashLabel(i: number): string {
  const name = i % 7 === 3 ? `gravação ${i} ${'com um nome muito comprido '.repeat(6)}.wav` : `gravação ${i}.wav`;
  return `Item na Lixeira: ${name}`;
}

export const GONE = 'o item não existe mais';
export const FAILED = 'No such file or directory (os error 2)';

export async function withBigTrash(page: Page, count: number, { refuse = false, fail = false } = {}) {
  await page.addInitScript(
    ({ count, labels, refuse, fail, GONE, FAILED }) => {
      const items = labels.map((label, i) => ({
        id: i.toString(16).padStart(12, '0'),
        rule_id: 'trash',
        app: 'Sistema',
        label,
        description: 'Já está na Lixeira. Vai para a quarentena do Sorvane antes de sumir de vez.',
        class: 'recoverable',
        path: `/Users/ana/.Trash/${label.slice('Item na Lixeira: '.length)}`,
        size_bytes: 50_000_000 + (count - i) * 1000,
        age_days: i % 3 === 0 ? null : i % 400,
        requires_closed: [],
      }));
      const chosen = (ids: string[]) => {
        const wanted = new Set(ids);
        return items.filter((item) => wanted.has(item.id));
      };
      const total = (list: typeof items) => list.reduce((sum, item) => sum + item.size_bytes, 0);
      window.__HOST__ = {
        invoke: (cmd, args) => {
          const ids = (args.ids ?? []) as string[];
          switch (cmd) {
            case 'volume':
              return Promise.resolve({ total: 2e12, free: 1e12, used: 1e12 });
            case 'scan_disk':
              return Promise.resolve({
                items,
                totals: { regenerable_bytes: 0, recoverable_bytes: total(items), protected_bytes: 0 },
                warnings: [],
                issues: [],
                scanned_at: 1_700_000_000,
                took_ms: 2300,
              });
            case 'plan_cleanup': {
              const ok = chosen(ids);
              if (refuse) return Promise.resolve({ ok: [], blocked: ok.map((item) => ({ item, reason: GONE })), total_bytes: 0 });
              return Promise.resolve({ ok, blocked: [], total_bytes: total(ok) });
            }
            case 'execute_cleanup': {
              const ok = chosen(ids);
              if (!fail) return Promise.reject(`Command ${cmd} not found`);
              return Promise.resolve({ moved: [], failed: ok.map((item) => [item.path, FAILED]), bytes_moved: 0 });
            }
            default:
              return Promise.reject(`Command ${cmd} not found`);
          }
        },
        listen: () => Promise.resolve(() => Promise.resolve()),
      };
    },
    { count, labels: Array.from({ length: count }, (_, i) => trashLabel(i)), refuse, fail, GONE, FAILED },
  );
}
