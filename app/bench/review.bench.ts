// The cleanup's review with thousands of lines in Chromium: how long the page is busy from
// "Revisar e limpar" until the dialog shows the plan with 25,000 refused items ("Não vão agora"),
// and from "Mover para a quarentena" until it shows 10,000 failed moves ("Falharam"), each until
// the next frame is painted. The same with a list just short of the windowing threshold is the
// reference run in the same session. Bar: both well under a second (300 ms).
// Run with `npm run bench:page`; note the machine's load beside the figures.
import { expect, type Page, test } from '@playwright/test';
import { loadavg } from 'node:os';
import { withBigTrash } from '../e2e/bigTrash';
import { WINDOW_FROM } from '../src/ui/windowing';

const RUNS = 3;
const BAR_MS = 300;

// Chooses the whole Trash in the cleanup view, then times `press` (a button's text) until the
// dialog's heading reads `heading` and the frame after it is painted.
async function timed(page: Page, press: string, heading: string): Promise<number> {
  return page.evaluate(
    async ({ press, heading }) => {
      const button = [...document.querySelectorAll('button')].find((b) => b.textContent === press) as HTMLElement;
      const shown = () => document.querySelector('.modal h2')?.textContent === heading;
      const t0 = performance.now();
      button.click();
      while (!shown()) await new Promise((r) => requestAnimationFrame(r));
      await new Promise<void>((r) => requestAnimationFrame(() => setTimeout(r, 0)));
      return performance.now() - t0;
    },
    { press, heading },
  );
}

async function open(page: Page, count: number, how: { refuse?: boolean; fail?: boolean }) {
  await withBigTrash(page, count, how);
  await page.goto('/');
  await page.getByRole('button', { name: 'Modo avançado' }).click();
  await expect(page.getByText(/^Análise feita em/)).toBeVisible();
  await page.getByRole('button', { name: /^Limpeza/ }).click();
  await page.getByRole('button', { name: 'Marcar todos' }).click();
}

async function refusals(page: Page, count: number) {
  await open(page, count, { refuse: true });
  return timed(page, 'Revisar e limpar', 'Revisar antes de limpar');
}

async function failures(page: Page, count: number) {
  await open(page, count, { fail: true });
  await page.getByRole('button', { name: 'Revisar e limpar' }).click();
  return timed(page, 'Mover para a quarentena', 'Pronto');
}

function median(values: number[]) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[sorted.length >> 1];
}

test('the review with 25,000 refused and 10,000 failed items', async ({ browser }) => {
  test.setTimeout(600_000);
  const whole = WINDOW_FROM - 1;
  const cases = [
    ['"Não vão agora"', refusals, 25_000],
    ['"Falharam"', failures, 10_000],
  ] as const;
  const lines: string[] = [`median of ${RUNS} runs   ${whole} lines   large list; load ${loadavg().map((l) => l.toFixed(1)).join(' ')}`];
  for (const [name, run, count] of cases) {
    const figures: Record<number, number> = {};
    for (const n of [whole, count]) {
      const runs: number[] = [];
      for (let i = 0; i < RUNS; i++) {
        const page = await browser.newPage();
        runs.push(await run(page, n));
        await page.close();
      }
      figures[n] = median(runs);
    }
    lines.push(`${name.padEnd(16)} ${figures[whole].toFixed(1).padStart(8)} ms ${figures[count].toFixed(1).padStart(9)} ms with ${count}`);
    expect.soft(figures[count], `${name} with ${count} lines`).toBeLessThan(BAR_MS);
  }
  console.log(lines.join('\n'));
});
