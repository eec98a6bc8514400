// The update banner in Chromium on its browser imitation (the page's query parameter
// "atualizacao"), on the page's paused clock: the offer, the download's steps, the install that
// never restarts, the failure halfway and the product page, and no offer for an empty value.
import { expect, type Page, test } from '@playwright/test';
import { join } from 'node:path';

const PRODUCT_PAGE = 'https://qmnt.com.br/sorva/';
const T0 = new Date('2025-03-01T12:00:00Z').getTime();
const SIX_HOURS = 21_600_000;

const bar = (page: Page) => page.locator('.upd');
const text = (page: Page) => bar(page).locator('.upd-text');
const buttons = (page: Page) => bar(page).getByRole('button');

// The page with `value` as the parameter, its clock standing still from the start, so that
// every wait below is the page's own time. (The installed clock runs until it is paused; the
// pause lies far enough ahead of the installation to be in its future on a loaded machine.)
async function open(page: Page, value: string) {
  await page.clock.install({ time: T0 });
  await page.clock.pauseAt(T0 + 60_000);
  await page.goto(`/?atualizacao=${value}`);
  await expect(page.locator('.frame-body')).toBeVisible();
}

// The offer shows with the first check, 4 s after the page starts.
async function offered(page: Page) {
  await page.clock.runFor(3990);
  await expect(bar(page)).toHaveCount(0);
  await page.clock.runFor(10);
  await expect(text(page)).toHaveText(
    'Nova versão 0.1.1 disponível. Você está na 0.1.0. Deseja atualizar agora?' +
      'O Sorvane agora avisa quando sai versão nova e atualiza com um clique.',
  );
  await expect(buttons(page)).toHaveText(['Atualizar agora', 'Depois']);
}

const downloading = (percent: number) => `Baixando a versão 0.1.1 · ${percent}%`;
const INSTALLING = 'Instalando a versão 0.1.1. O Sorvane vai fechar e abrir sozinho em instantes.';
const NETWORK =
  'Não consegui falar com o servidor de atualizações. Confira a internet e tente de novo.';

test('an offer downloads in 10 steps of 60 ms, installs and stays there', async ({ page }) => {
  await open(page, 'sim');
  await offered(page);
  await buttons(page).getByText('Atualizar agora').click();
  await expect(text(page)).toHaveText(downloading(10));
  await expect(buttons(page)).toHaveCount(0);
  for (let step = 2; step <= 10; step++) {
    await page.clock.runFor(60);
    await expect(text(page)).toHaveText(downloading(step * 10));
  }
  await expect(bar(page).locator('.upd-track > div')).toHaveAttribute('style', 'width: 100%;');
  await page.clock.runFor(60);
  await expect(text(page)).toHaveText(INSTALLING);
  // nothing restarts, and no check comes while it installs
  await page.clock.fastForward(SIX_HOURS);
  await expect(text(page)).toHaveText(INSTALLING);
  await expect(buttons(page)).toHaveCount(0);
});

test('"lenta" downloads in 40 steps of 250 ms', async ({ page }) => {
  await open(page, 'lenta');
  await offered(page);
  await buttons(page).getByText('Atualizar agora').click();
  await expect(text(page)).toHaveText(downloading(2));
  await page.clock.runFor(250);
  await expect(text(page)).toHaveText(downloading(5));
  await page.clock.runFor(38 * 250);
  await expect(text(page)).toHaveText(downloading(100));
  await page.clock.runFor(249);
  await expect(text(page)).toHaveText(downloading(100));
  await page.clock.runFor(1);
  await expect(text(page)).toHaveText(INSTALLING);
});

test('"erro" fails after 50 % with the network message and offers three ways on', async ({ page }) => {
  await open(page, 'erro');
  await offered(page);
  await buttons(page).getByText('Atualizar agora').click();
  for (let step = 1; step <= 5; step++) {
    await expect(text(page)).toHaveText(downloading(step * 10));
    await page.clock.runFor(60);
  }
  await expect(text(page)).toHaveText(`Atualização interrompida. ${NETWORK}`);
  await expect(buttons(page)).toHaveText(['Tentar de novo', 'Baixar do site', 'Depois']);

  // the product page opens in a new tab (answered here: the test has no network)
  await page.context().route(PRODUCT_PAGE, (route) =>
    route.fulfill({ contentType: 'text/html', body: '<title>Sorvane</title>' }),
  );
  let opened: Page | null = null;
  page.once('popup', (popup) => (opened = popup));
  await buttons(page).getByText('Baixar do site').click();
  // the demonstration opens it after its 250 ms wait, which starts once its module is loaded
  await expect
    .poll(async () => {
      await page.clock.runFor(100);
      return opened?.url();
    })
    .toBe(PRODUCT_PAGE);
  await expect(text(page)).toHaveText(`Atualização interrompida. ${NETWORK}`);

  await buttons(page).getByText('Tentar de novo').click();
  await expect(text(page)).toHaveText(downloading(10));
  await page.clock.runFor(5 * 60);
  await expect(text(page)).toHaveText(`Atualização interrompida. ${NETWORK}`);
  await buttons(page).getByText('Depois').click();
  await expect(bar(page)).toHaveCount(0);
  // the same version stays put away at the next checks
  await page.clock.fastForward(SIX_HOURS);
  await expect(bar(page)).toHaveCount(0);
});

test('an empty "atualizacao" offers nothing', async ({ page }) => {
  await open(page, '');
  await page.clock.runFor(4000);
  await page.evaluate(() => window.dispatchEvent(new FocusEvent('focus')));
  await page.clock.fastForward(SIX_HOURS);
  await expect(page.locator('.frame-body')).toBeVisible();
  await expect(bar(page)).toHaveCount(0);
});

// The bar keeps one height through its phases, so the page below never jumps: at the window's
// smallest and usual sizes, with the notes and the refusal of the browser's imitation and with
// the longest of each (notes cut at 160 characters; the native side's longest refusal).
const LONG_NOTES = 'Novidades: '.padEnd(160, 'x');
const LONG_REFUSAL =
  'Para atualizar sozinho, o Sorvane precisa abrir direto da pasta Aplicativos (sem atalhos no caminho). Baixe a versão nova pelo site.';

// The window's update side, imitated: the check offers `notes`; the install waits until the test
// sends the events or refuses it.
async function openInWindow(page: Page, notes: string) {
  await page.addInitScript((notes) => {
    const handlers = new Map<string, (e: { event: string; id: number; payload: unknown }) => void>();
    const control = {
      send: (event: string, payload: unknown) => handlers.get(event)?.({ event, id: 1, payload }),
      refuse: (reason: string): void => {
        throw new Error(`no install is running to refuse with ${reason}`);
      },
    };
    Object.assign(window, { __update: control });
    window.__HOST__ = {
      invoke: (cmd) => {
        if (cmd === 'update_check') return Promise.resolve({ version: '0.1.1', current: '0.1.0', notes, date: '' });
        if (cmd === 'update_install') return new Promise((_, reject) => (control.refuse = reject));
        return new Promise(() => undefined);
      },
      listen: (event, callback) => {
        handlers.set(event, callback);
        return Promise.resolve(() => Promise.resolve());
      },
    };
  }, notes);
  await page.clock.install({ time: T0 });
  await page.clock.pauseAt(T0 + 60_000);
  await page.goto('/');
  await expect(page.locator('.frame-body')).toBeVisible();
  await page.clock.runFor(4000);
  await expect(bar(page)).toBeVisible();
}

const control = (page: Page, body: string) => page.evaluate(`window.__update.${body}`);

for (const viewport of [
  { width: 980, height: 660 },
  { width: 1180, height: 800 },
]) {
  for (const [what, notes, refusal] of [
    ['the imitation\'s texts', 'O Sorvane agora avisa quando sai versão nova e atualiza com um clique.', NETWORK],
    ['the longest texts', LONG_NOTES, LONG_REFUSAL],
  ]) {
    test(`the bar has one height in every phase at ${viewport.width} x ${viewport.height}, ${what}`, async ({ page }) => {
      test.slow(); // five phases, each waited for
      await page.setViewportSize(viewport);
      const height = async () => (await bar(page).boundingBox())!.height;
      await openInWindow(page, notes);
      await expect(bar(page)).toContainText(notes);
      const offer = await height();
      await buttons(page).getByText('Atualizar agora').click();
      await expect(text(page)).toHaveText('Baixando a versão 0.1.1 …');
      const started = await height();
      await control(page, `send('update_progress', { done: 30, total: 100 })`);
      await expect(text(page)).toHaveText(downloading(30));
      const downloadingAt30 = await height();
      await control(page, `send('update_installing', null)`);
      await expect(text(page)).toHaveText(INSTALLING);
      const installing = await height();
      await control(page, `refuse(${JSON.stringify(refusal)})`);
      await expect(text(page)).toHaveText(`Atualização interrompida. ${refusal}`);
      const error = await height();
      expect({ started, downloadingAt30, installing, error }).toEqual({
        started: offer,
        downloadingAt30: offer,
        installing: offer,
        error: offer,
      });
    });
  }
}

// Moves the paused clock on in steps of 100 ms until `ready` shows: a module load or a reply can
// take a real moment, during which the clock stands still.
async function runUntil(page: Page, ready: ReturnType<Page['locator']>, limitMs = 20_000) {
  for (let spent = 0; spent <= limitMs; spent += 100) {
    if (await ready.isVisible()) return;
    await page.clock.runFor(100);
  }
  throw new Error(`nothing showed within ${limitMs} ms`);
}

// The banner in each phase over both modes, in both appearances (compared with e2e/screenshots;
// look at them before committing new ones). The banner is dark in both. The simple mode's
// network is random, so the stored pictures leave it out.
const hideCanvas = join(import.meta.dirname, 'hide-canvas.css');

for (const scheme of ['light', 'dark'] as const) {
  for (const mode of ['simple', 'advanced'] as const) {
    test.describe(`over the ${mode} mode, ${scheme}`, () => {
      const shot = async (page: Page, phase: string) => {
        await page.mouse.move(1170, 790);
        await expect(page).toHaveScreenshot(`banner-${phase}-${mode}-${scheme}.png`, { stylePath: hideCanvas });
      };

      // The page on `value`, in the mode, with the offer shown.
      const start = async (page: Page, value: string) => {
        await page.emulateMedia({ colorScheme: scheme });
        await open(page, value);
        if (mode === 'advanced') {
          await page.getByRole('button', { name: 'Modo avançado' }).click();
          await runUntil(page, page.getByRole('button', { name: 'Projetos 3' }));
        }
        await runUntil(page, bar(page));
        await page.clock.runFor(1000);
      };

      test('offered, downloading, installing', async ({ page }) => {
        await start(page, 'sim');
        await shot(page, 'idle');
        await buttons(page).getByText('Atualizar agora').click();
        // the install reaches the simulation through a loaded chunk: its first step comes in
        // real time, and the page's clock runs from there
        await expect(text(page)).toHaveText(downloading(10));
        await page.clock.runFor(2 * 60);
        await expect(text(page)).toHaveText(downloading(30));
        await shot(page, 'downloading');
        await page.clock.runFor(8 * 60);
        await expect(text(page)).toHaveText(INSTALLING);
        await shot(page, 'installing');
      });

      test('interrupted', async ({ page }) => {
        await start(page, 'erro');
        await buttons(page).getByText('Atualizar agora').click();
        await expect(text(page)).toHaveText(downloading(10));
        await page.clock.runFor(5 * 60);
        await expect(text(page)).toHaveText(`Atualização interrompida. ${NETWORK}`);
        await shot(page, 'error');
      });
    });
  }
}
