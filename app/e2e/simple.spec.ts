// The simple mode in Chromium: the one-button run on the demonstration backend with its sample
// numbers, on the page's fake clock, and a screenshot of every state. The stage and its dialog
// are dark in both appearances, so each state is compared with one stored picture in both (the
// dialog keeps one picture per appearance, which must look the same). The canvas is random, so the stored pictures leave it out; a
// picture with it is kept among the results (e2e/.results) for a look.
import { expect, type Page, test, type TestInfo } from '@playwright/test';
import { join } from 'node:path';
import { fakeHost } from './fakeHost';

const hideCanvas = join(import.meta.dirname, 'hide-canvas.css');
const GO = /^Acelerar Acelere sua máquina/;
const heading = (page: Page) => page.locator('.stage-center h1');

async function shoot(page: Page, info: TestInfo, name: string) {
  await page.screenshot({ path: info.outputPath(`${name}-live.png`) });
  await expect(page).toHaveScreenshot(`${name}.png`, { stylePath: hideCanvas });
}

const clockNow = (page: Page) => page.evaluate(() => performance.now());

// The demonstration's chunk is fetched at the run's first command, in real time, while the
// paused clock stands still; the clock is moved on only once it is in, so that the run's times
// are those of the demonstration's waits alone. Start waiting before the press.
function demonstrationLoaded(page: Page) {
  return page.waitForResponse((response) => response.url().includes('/assets/mockCall-'));
}

// Moves the page's clock on in steps of 100 ms (each fires the timers that fell due, and one
// animation frame) until the state's heading reads `text`; answers the page's time then. A module
// load or a reply can take a real moment, during which the paused clock stands still, so the test
// does not count on a command being answered within one exact step.
async function runUntil(page: Page, text: string, limitMs = 40_000): Promise<number> {
  for (let spent = 0; spent <= limitMs; spent += 100) {
    if ((await heading(page).textContent()) === text) return clockNow(page);
    await page.clock.fastForward(100);
  }
  throw new Error(`"${text}" did not show within ${limitMs} ms`);
}


const emptyReport = { items: [], totals: { regenerable_bytes: 0, recoverable_bytes: 0, protected_bytes: 0 }, warnings: [], issues: [], scanned_at: 0, took_ms: 1 };
const cache = {
  id: 'c1',
  rule_id: 'app-caches',
  app: 'Aplicativos',
  label: 'Cache',
  description: '',
  class: 'regenerable',
  path: '/Users/u/Library/Caches/x',
  size_bytes: 1_000_000,
  age_days: 1,
  requires_closed: [],
};
const entry = (id: string) => ({
  id,
  original_path: `/Users/u/${id}`,
  stored_path: `/q/${id}/${id}`,
  label: id,
  rule_id: 'app-caches',
  class: 'regenerable',
  size_bytes: 1_000_000,
  quarantined_at: Date.now() / 1000,
  expires_at: Date.now() / 1000 + 7 * 86400,
});

for (const scheme of ['light', 'dark'] as const) {
  test.describe(`in the ${scheme} appearance`, () => {
    test.beforeEach(async ({ page }) => {
      test.setTimeout(90_000);
      await page.emulateMedia({ colorScheme: scheme });
      // The clock stands still from before the page loads, so that a slow load on a busy
      // machine cannot carry it past the pause.
      const start = Date.now();
      await page.clock.install({ time: start });
      await page.clock.pauseAt(start + 60_000);
    });

    test('the run on the sample data: scan, clean, free for good, and a second run', async ({ page }, info) => {
      await page.goto('/');
      await expect(page.getByRole('button', { name: GO })).toBeVisible();
      await shoot(page, info, 'stage-idle');

      const start = await clockNow(page);
      const demonstration = demonstrationLoaded(page);
      await page.getByRole('button', { name: GO }).click();
      await demonstration;
      await expect(heading(page)).toHaveText('Analisando as conexões do seu Mac…');
      await expect(page.getByText('Isso leva alguns segundos. Nada é apagado de vez.')).toBeVisible();
      await shoot(page, info, 'stage-scanning');
      // the sample scan answers after 900 ms, the plan 250 ms after it is sent; the screen shows
      // the plan no earlier than 8 s after the press, and the outcome no earlier than 18 s
      const cleaningAt = (await runUntil(page, 'Limpando e corrigindo as conexões…')) - start;
      expect(cleaningAt).toBeGreaterThanOrEqual(8_250);
      expect(cleaningAt).toBeLessThan(8_250 + 500);
      await expect(page.getByText('5 itens · 23,3 GB')).toBeVisible();
      await shoot(page, info, 'stage-cleaning');
      const doneAt = (await runUntil(page, 'limpos e 2 erros corrigidos')) - start;
      expect(doneAt).toBeGreaterThanOrEqual(18_000);
      expect(doneAt).toBeLessThan(18_000 + 200);
      await expect(page.locator('.result')).toHaveText('23,3 GB');
      await expect(
        page.getByText('Guardados na quarentena por 30 dias, para você poder desfazer. O espaço volta de vez quando você liberar.'),
      ).toBeVisible();
      await expect(page.getByText('Para você ver:')).toBeVisible();
      await expect(page.locator('.issue')).toHaveText(['Resolve travou 4 vezes em 30 dias']);
      await expect(page.locator('.issue')).toHaveAttribute('title', 'Atualize ou reinstale o app.');
      await expect(
        page.getByText('Ficaram de fora: feche o Adobe Lightroom Classic antes de limpar. Depois é só acelerar de novo.'),
      ).toBeVisible();
      await shoot(page, info, 'stage-done');

      await page.getByRole('button', { name: 'Liberar espaço agora' }).click();
      const dialog = page.getByRole('dialog');
      await expect(dialog.getByRole('heading')).toHaveText('Liberar o espaço agora?');
      await expect(dialog.locator('.note.err')).toHaveText(
        'Isto apaga 23,3 GB de forma definitiva. Depois disso não dá mais para desfazer. Os itens são caches e arquivos temporários que os programas recriam sozinhos.',
      );
      // the dialog over the stage is dark in both appearances, like the stage
      expect(await dialog.evaluate((d) => getComputedStyle(d).backgroundColor)).toBe('rgb(30, 34, 33)');
      expect(await dialog.getByRole('heading').evaluate((h) => getComputedStyle(h).color)).toBe('rgb(244, 247, 246)');
      await shoot(page, info, `stage-dialog-${scheme}`);
      await dialog.getByRole('button', { name: 'Liberar de vez' }).click();
      await expect(dialog).toBeHidden();
      await runUntil(page, 'de espaço liberado');
      // the purge frees the moved entries' recorded sizes, the two repairs included
      await expect(page.locator('.result')).toHaveText('23,3 GB');
      await shoot(page, info, 'stage-freed');

      // The cleaned findings are gone from the samples: the second run has only the two caches
      // of a running application, which the plan refuses.
      await page.getByRole('button', { name: 'Acelerar de novo' }).click();
      await page.getByRole('button', { name: GO }).click();
      await runUntil(page, 'Limpando e corrigindo as conexões…');
      await expect(page.getByText('Nada a limpar nesta rodada')).toBeVisible();
      await runUntil(page, 'Não deu para limpar nada agora');
      await expect(page.locator('.issue')).toHaveText(['Resolve travou 4 vezes em 30 dias']);
      await expect(page.locator('.stage-bottom button')).toHaveText(['Voltar']);
      await shoot(page, info, 'stage-done-nothing-moved');
    });

    test('undo on the sample data', async ({ page }, info) => {
      await page.goto('/');
      const demonstration = demonstrationLoaded(page);
      await page.getByRole('button', { name: GO }).click();
      await demonstration;
      await runUntil(page, 'limpos e 2 erros corrigidos');
      const start = await clockNow(page);
      await page.getByRole('button', { name: 'Desfazer' }).click();
      // five restores, one after the other, 250 ms each, with the done screen as it was
      expect((await runUntil(page, 'Desfeito')) - start).toBeGreaterThanOrEqual(5 * 250);
      await expect(page.getByText('5 itens voltaram ao lugar de origem.')).toBeVisible();
      await shoot(page, info, 'stage-undone');
    });

    test('the states the samples never reach, inside a faked window', async ({ page }, info) => {
      await fakeHost(page, {
        scan_disk: [{ ok: emptyReport }, { ok: { ...emptyReport, items: [cache] } }, { err: 'não achei a sua pasta pessoal' }],
        plan_cleanup: [{ ok: { ok: [cache, cache, cache], blocked: [], total_bytes: 3_000_000 } }],
        execute_cleanup: [{ ok: { moved: ['m1', 'm2', 'm3'].map(entry), failed: [], bytes_moved: 3_000_000 } }],
        quarantine_restore: [{ ok: '/Users/u/m1' }, { err: 'já existe algo no lugar' }, { ok: '/Users/u/m3' }],
      });
      await page.goto('/');

      await page.getByRole('button', { name: GO }).click();
      await runUntil(page, 'Seu Mac já está limpo');
      await expect(page.getByText('Não achei nada para acelerar agora.')).toBeVisible();
      await shoot(page, info, 'stage-nothing');

      await page.getByRole('button', { name: 'Voltar' }).click();
      await page.getByRole('button', { name: GO }).click();
      await runUntil(page, 'limpos');
      await expect(page.getByText(/^Guardados na quarentena por 7 dias/)).toBeVisible();
      await page.getByRole('button', { name: 'Desfazer' }).click();
      await expect(heading(page)).toHaveText('Desfeito');
      await expect(page.getByText('2 itens voltaram ao lugar de origem.')).toBeVisible();
      await expect(page.getByText('1 não puderam voltar (já existe algo no lugar).')).toBeVisible();
      await shoot(page, info, 'stage-undone-one-failed');

      await page.getByRole('button', { name: 'Voltar' }).click();
      await page.getByRole('button', { name: GO }).click();
      // a refused scan shows at once
      await expect(heading(page)).toHaveText('Algo deu errado');
      await expect(page.locator('.muted.warn')).toHaveText('não achei a sua pasta pessoal');
      await shoot(page, info, 'stage-error');
    });
  });
}

test.describe('in a browser on Windows', () => {
  test.use({ userAgent: 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/140.0 Safari/537.36' });

  test('the simple mode speaks of the PC', async ({ page }) => {
    await page.clock.install();
    await page.goto('/');
    await page.getByRole('button', { name: GO }).click();
    await expect(heading(page)).toHaveText('Analisando as conexões do seu PC…');
  });
});
