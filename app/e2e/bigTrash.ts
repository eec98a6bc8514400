// A window whose native side holds a Trash of many items: every scan answers them all (as
// recoverable findings, largest first), a plan allows every chosen one, and a cleanup moves them.
// Every seventh item has a name long enough to wrap, so the rows differ in height.
import type { Page } from '@playwright/test';

export function trashLabel(i: number): string {
  const name = i % 7 === 3 ? `gravação ${i} ${'com um nome muito comprido '.repeat(6)}.wav` : `gravação ${i}.wav`;
  return `Item na Lixeira: ${name}`;
}

export async function withBigTrash(page: Page, count: number) {
  await page.addInitScript(
    ({ count, labels }) => {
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
              return Promise.resolve({ ok, blocked: [], total_bytes: total(ok) });
            }
            default:
              return Promise.reject(`Command ${cmd} not found`);
          }
        },
        listen: () => Promise.resolve(() => Promise.resolve()),
      };
    },
    { count, labels: Array.from({ length: count }, (_, i) => trashLabel(i)) },
  );
}
