// The cleanup view with a Trash of 20,000 findings in Chromium: how long opening the view, choosing
// one row, choosing the whole group and jumping to the list's middle keep the page busy, until the
// next frame is painted. The longest list that is drawn whole (just below the windowing
// threshold) is the reference run in the same session. Bar: every step of the large list within 100 ms (the
// page answers input within a tenth of a second).
// Run with `npm run bench:page`; note the machine's load beside the figures.
import { expect, type Page, test } from '@playwright/test';
import { withBigTrash } from '../e2e/bigTrash';
import { WINDOW_FROM } from '../src/ui/windowing';

const RUNS = 5;
const BAR_MS = 100;

type Steps = Record<'open' | 'toggle' | 'markAll' | 'jump', number>;

// One run: each step starts with a click (or a scroll) and ends when the following frame is painted.
async function run(page: Page, count: number): Promise<Steps> {
  await withBigTrash(page, count);
  await page.goto('/');
  await page.getByRole('button', { name: 'Modo avançado' }).click();
  await expect(page.getByText(/^Análise feita em/)).toBeVisible();
  return page.evaluate(async () => {
    const painted = () => new Promise<void>((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    async function time(step: () => void) {
      const t0 = performance.now();
      step();
      await painted();
      return performance.now() - t0;
    }
    const button = (text: string) =>
      [...document.querySelectorAll('button')].find((b) => b.textContent?.startsWith(text)) as HTMLElement;
    const open = await time(() => button('Limpeza').click());
    const toggle = await time(() => (document.querySelector('[role=checkbox]') as HTMLElement).click());
    const markAll = await time(() => button('Marcar todos').click());
    const main = document.querySelector('.main') as HTMLElement;
    const jump = await time(() => {
      main.scrollTop = main.scrollHeight / 2;
      main.dispatchEvent(new Event('scroll'));
    });
    return { open, toggle, markAll, jump };
  });
}

function median(values: number[]) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[sorted.length >> 1];
}

test('the cleanup view with 20,000 findings', async ({ browser }) => {
  test.setTimeout(300_000);
  const whole = WINDOW_FROM - 1;
  const figures: Record<number, Steps> = {};
  for (const count of [whole, 20_000]) {
    const runs: Steps[] = [];
    for (let i = 0; i < RUNS; i++) {
      const page = await browser.newPage();
      runs.push(await run(page, count));
      await page.close();
    }
    figures[count] = {
      open: median(runs.map((r) => r.open)),
      toggle: median(runs.map((r) => r.toggle)),
      markAll: median(runs.map((r) => r.markAll)),
      jump: median(runs.map((r) => r.jump)),
    };
  }
  const line = (name: keyof Steps) =>
    `${name.padEnd(8)} ${figures[whole][name].toFixed(1).padStart(8)} ms ${figures[20_000][name].toFixed(1).padStart(9)} ms` +
    `   ratio ${(figures[20_000][name] / figures[whole][name]).toFixed(2)}`;
  console.log(
    [`median of ${RUNS} runs   ${whole} findings   20,000 findings`, ...(['open', 'toggle', 'markAll', 'jump'] as const).map(line)].join('\n'),
  );
  for (const name of ['open', 'toggle', 'markAll', 'jump'] as const) {
    expect(figures[20_000][name], `${name} with 20,000 findings`).toBeLessThan(BAR_MS);
  }
});
