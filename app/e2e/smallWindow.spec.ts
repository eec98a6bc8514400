// The page in the smallest window (980 x 660) with the update banner on top, in both appearances:
// every state of the simple mode keeps below its header (a result taller than the room scrolls in
// the middle) and its buttons inside the window; the same screens stay composed at 1920 x 1080;
// the advanced mode's toast lies over no button and no action bar, and lets clicks through. The
// demonstration backend with "?atualizacao=sim" offers the update; the states its samples never
// reach (three issues, two refusals, failures) come from a faked window.
import { expect, type Locator, type Page, test, type TestInfo } from '@playwright/test';
import { type FakeAnswers, fakeHost } from './fakeHost';

const SMALL = { width: 980, height: 660 };
const LARGE = { width: 1920, height: 1080 };
const GO = /^Acelerar Acelere sua máquina/;
const heading = (page: Page) => page.locator('.stage-center h1');

interface Box {
  top: number;
  bottom: number;
  left: number;
  right: number;
}
const overlaps = (a: Box, b: Box) => a.top < b.bottom && b.top < a.bottom && a.left < b.right && b.left < a.right;

// Where the stage's parts lie, the middle scrolled to its start.
function stageLayout(page: Page) {
  return page.evaluate(() => {
    const box = (e: Element) => {
      const { top, bottom, left, right } = e.getBoundingClientRect();
      return { top, bottom, left, right };
    };
    const centre = document.querySelector('.stage-center') as HTMLElement;
    centre.scrollTop = 0;
    const banner = document.querySelector('.upd');
    return {
      viewport: innerHeight,
      banner: banner ? box(banner) : null,
      header: box(document.querySelector('.stage-top')!),
      centre: box(centre),
      centreContent: [...centre.children].map(box),
      scrolls: centre.scrollHeight > centre.clientHeight + 1,
      bottom: box(document.querySelector('.stage-bottom')!),
      controls: [...document.querySelectorAll('.stage-bottom button')].map(box),
    };
  });
}

// Nothing of the stage's middle or bottom lies over its header, and the buttons are in the window.
async function expectFits(page: Page, state: string) {
  const l = await stageLayout(page);
  expect(l.banner, `${state}: the banner is shown`).not.toBeNull();
  expect(l.header.top, `${state}: the header is below the banner`).toBeGreaterThanOrEqual(l.banner!.bottom - 0.5);
  expect(l.centre.top, `${state}: the middle is below the header`).toBeGreaterThanOrEqual(l.header.bottom - 0.5);
  for (const part of l.centreContent)
    expect(part.top, `${state}: the middle's content starts inside it`).toBeGreaterThanOrEqual(l.centre.top - 0.5);
  expect(l.bottom.top, `${state}: the buttons are below the middle`).toBeGreaterThanOrEqual(l.centre.bottom - 0.5);
  for (const control of l.controls) {
    expect(control.top, `${state}: a button below the header`).toBeGreaterThanOrEqual(l.header.bottom);
    expect(control.bottom, `${state}: a button inside the window`).toBeLessThanOrEqual(l.viewport);
  }
  return l;
}

// At the large size the middle has room for everything and centres it.
async function expectComposed(page: Page, state: string) {
  const l = await expectFits(page, state);
  expect(l.scrolls, `${state}: nothing to scroll`).toBe(false);
  const above = l.centreContent[0].top - l.centre.top;
  const below = l.centre.bottom - l.centreContent[l.centreContent.length - 1].bottom;
  expect(Math.abs(above - below), `${state}: the content sits in the middle`).toBeLessThan(2);
}

async function shoot(page: Page, info: TestInfo, name: string) {
  await page.screenshot({ path: info.outputPath(`${name}.png`) });
}

// Moves the page's clock on until the state's heading reads `text` (see simple.spec.ts).
async function runUntil(page: Page, text: string, limitMs = 40_000) {
  for (let spent = 0; spent <= limitMs; spent += 100) {
    if ((await heading(page).textContent()) === text) return;
    await page.clock.fastForward(100);
  }
  throw new Error(`"${text}" did not show within ${limitMs} ms`);
}

// Moves the page's clock on until `target` shows. A reply of the demonstration comes after a
// wait of the paused clock, and the page may ask for it only after a first step of the clock (a
// view asks once it is drawn), so a single long step can come too early.
async function stepUntilShown(page: Page, target: Locator, limitMs = 5000) {
  for (let spent = 0; spent < limitMs && !(await target.isVisible()); spent += 100) await page.clock.fastForward(100);
  await expect(target).toBeVisible();
}

// The page on its paused clock with the update offer shown (the first check comes at 4 s). The
// clock is installed once a page and stands still from before the page loads (as in
// update.spec.ts), so that a slow load on a busy machine does not move it.
const T0 = new Date('2025-03-01T12:00:00Z').getTime();
const clocked = new WeakSet<Page>();
async function openWithOffer(page: Page, path: string) {
  if (!clocked.has(page)) {
    clocked.add(page);
    await page.clock.install({ time: T0 });
    await page.clock.pauseAt(T0 + 60_000);
  }
  await page.goto(path);
  await expect(page.locator('.frame-body')).toBeVisible();
  await page.clock.fastForward(5000);
  await expect(page.locator('.upd')).toBeVisible();
}

const issue = (n: number) => ({
  id: `crashes-${n}`,
  title: `Aplicativo ${n} travou ${n + 3} vezes em 30 dias`,
  detail: 'Atualize ou reinstale o app.',
  severity: 'info',
  fixable: false,
});
const finding = (id: string, rule: string, size: number) => ({
  id,
  rule_id: rule,
  app: 'Aplicativos',
  label: `Cache ${id}`,
  description: '',
  class: 'regenerable',
  path: `/Users/u/Library/Caches/${id}`,
  size_bytes: size,
  age_days: 1,
  requires_closed: [],
});
const entryOf = (item: ReturnType<typeof finding>) => ({
  id: `m-${item.id}`,
  original_path: item.path,
  stored_path: `/q/${item.id}`,
  label: item.label,
  rule_id: item.rule_id,
  class: item.class,
  size_bytes: item.size_bytes,
  quarantined_at: Date.now() / 1000,
  expires_at: Date.now() / 1000 + 30 * 86400,
});

// A window whose run ends on the fullest done screen: a repair among the moved items, three
// issues, two refusal reasons and two failed moves; then an undo of which one restore fails.
async function fullestWindow(page: Page) {
  const items = [finding('a', 'app-caches', 21_000_000_000), finding('b', 'app-caches', 2_300_000_000), finding('f', 'fix-prefs', 0)];
  const refused = [finding('r', 'app-caches', 1e9), finding('s', 'app-caches', 1e9)];
  const answers: FakeAnswers = {
    update_check: [{ ok: { version: '0.1.1', current: '0.1.0', notes: 'O Sorvane agora avisa quando sai versão nova.', date: '' } }],
    volume: [{ ok: { total: 1e12, free: 4e11, used: 6e11 } }],
    scan_disk: [
      {
        ok: {
          items: [...items, ...refused],
          totals: { regenerable_bytes: 25e9, recoverable_bytes: 0, protected_bytes: 0 },
          warnings: [],
          issues: [issue(1), issue(2), issue(3)],
          scanned_at: 0,
          took_ms: 900,
        },
      },
    ],
    plan_cleanup: [
      {
        ok: {
          ok: items,
          blocked: [
            { item: refused[0], reason: 'feche o Adobe Lightroom Classic antes de limpar' },
            { item: refused[1], reason: 'feche o DaVinci Resolve antes de limpar' },
          ],
          total_bytes: 23.3e9,
        },
      },
    ],
    execute_cleanup: [
      {
        ok: {
          moved: items.map(entryOf),
          failed: [
            ['/Users/u/Library/Caches/x', 'Permission denied (os error 13)'],
            ['/Users/u/Library/Caches/y', 'Permission denied (os error 13)'],
          ],
          bytes_moved: 23.3e9,
        },
      },
    ],
    quarantine_restore: [{ ok: '/Users/u/a' }, { err: 'já existe algo no lugar' }, { ok: '/Users/u/f' }],
  };
  await fakeHost(page, answers);
}

for (const scheme of ['light', 'dark'] as const) {
  test.describe(`in the ${scheme} appearance`, () => {
    test.beforeEach(async ({ page }) => {
      test.setTimeout(120_000);
      await page.emulateMedia({ colorScheme: scheme });
    });

    test('the simple mode on the samples keeps below its header at 980 x 660 and at 1920 x 1080', async ({
      page,
    }, info) => {
      for (const size of [SMALL, LARGE]) {
        await page.setViewportSize(size);
        const check = size === SMALL ? expectFits : expectComposed;
        const name = (state: string) => `${state}-${size.width}-${scheme}`;
        await openWithOffer(page, '/?atualizacao=sim');
        await check(page, 'idle');
        await shoot(page, info, name('idle'));
        await page.getByRole('button', { name: GO }).click();
        await runUntil(page, 'Analisando as conexões do seu Mac…');
        await check(page, 'scanning');
        await runUntil(page, 'Limpando e corrigindo as conexões…');
        await check(page, 'cleaning');
        await runUntil(page, 'limpos e 2 erros corrigidos');
        await check(page, 'done');
        await shoot(page, info, name('done'));
        await page.getByRole('button', { name: 'Liberar espaço agora' }).click();
        // the dialog stays dark over the stage in both appearances, and inside the window
        const dialog = page.getByRole('dialog');
        expect(await dialog.evaluate((d) => getComputedStyle(d).backgroundColor)).toBe('rgb(30, 34, 33)');
        expect(await dialog.getByRole('heading').evaluate((h) => getComputedStyle(h).color)).toBe('rgb(244, 247, 246)');
        const box = (await dialog.boundingBox())!;
        expect(box.y).toBeGreaterThanOrEqual(0);
        expect(box.y + box.height).toBeLessThanOrEqual(size.height);
        await shoot(page, info, name('dialog'));
        await dialog.getByRole('button', { name: 'Liberar de vez' }).click();
        await runUntil(page, 'de espaço liberado');
        await check(page, 'freed');
        await shoot(page, info, name('freed'));
      }
    });

    test('the fullest done screen, the undo and a failure at 980 x 660 scroll in the middle', async ({ page }, info) => {
      await fullestWindow(page);
      await page.setViewportSize(SMALL);
      await openWithOffer(page, '/');
      await page.getByRole('button', { name: GO }).click();
      await runUntil(page, 'limpos e 1 erro corrigido');
      await expect(page.locator('.issue')).toHaveCount(3);
      await expect(page.getByText('2 item(ns) não puderam ser movidos.')).toBeVisible();
      const layout = await expectFits(page, 'the fullest done screen');
      await shoot(page, info, `done-full-980-${scheme}`);
      // what does not fit is reached by scrolling the middle, never by climbing into the header
      if (layout.scrolls) {
        const last = page.locator('.stage-center > :last-child');
        await last.scrollIntoViewIfNeeded();
        const lastBox = (await last.boundingBox())!;
        expect(lastBox.y + lastBox.height).toBeLessThanOrEqual(layout.centre.bottom + 1);
        await shoot(page, info, `done-full-980-scrolled-${scheme}`);
      }
      await page.getByRole('button', { name: 'Desfazer' }).click();
      await runUntil(page, 'Desfeito');
      await expectFits(page, 'undone');
      await shoot(page, info, `undone-980-${scheme}`);
    });

    test('the toast lies over no button and no action bar, and lets clicks through', async ({ page }, info) => {
      await page.setViewportSize(SMALL);
      await openWithOffer(page, '/?atualizacao=sim');
      await page.getByRole('button', { name: 'Modo avançado' }).click();
      await stepUntilShown(page, page.getByText(/^Análise feita em/));
      await page.getByRole('button', { name: 'Limpar' }).click();
      await page.getByRole('button', { name: 'Revisar e limpar' }).click();
      const dialog = page.getByRole('dialog');
      await stepUntilShown(page, dialog.getByRole('heading', { name: 'Revisar antes de limpar', exact: true }));
      await dialog.getByRole('button', { name: 'Mover para a quarentena' }).click();
      await stepUntilShown(page, dialog.getByRole('heading', { name: 'Pronto', exact: true }));
      await dialog.getByRole('button', { name: 'Concluir' }).click();
      const toast = page.locator('.toast');
      await expect(toast).toHaveText('3 itens na quarentena');
      // the two refused caches stay chosen: the action bar is still there
      await expect(page.locator('.actionbar')).toBeVisible();
      await expectClear(page, 'after "Concluir"');
      expect(await toast.evaluate((t) => getComputedStyle(t).pointerEvents)).toBe('none');
      await shoot(page, info, `toast-actionbar-980-${scheme}`);

      await page.clock.fastForward(4000);
      await page.getByRole('button', { name: /^Quarentena/ }).click();
      const purge = page.getByRole('button', { name: 'Apagar só os vencidos' });
      await stepUntilShown(page, purge);
      await purge.click();
      await stepUntilShown(page, toast);
      await expectClear(page, 'after "Apagar só os vencidos"');
      // a click where the toast lies reaches what is under it
      const place = (await toast.boundingBox())!;
      const under = await page.evaluate(
        ([x, y]) => document.elementFromPoint(x, y)?.closest('.toast') ?? null,
        [place.x + place.width / 2, place.y + place.height / 2],
      );
      expect(under).toBeNull();
      await shoot(page, info, `toast-quarantine-980-${scheme}`);
    });
  });
}

// The toast's box meets neither the action bar nor any button on the page.
async function expectClear(page: Page, moment: string) {
  const { toast, others } = await page.evaluate(() => {
    const box = (e: Element) => {
      const { top, bottom, left, right } = e.getBoundingClientRect();
      return { top, bottom, left, right };
    };
    const visible = (e: Element) => e.getBoundingClientRect().height > 0;
    return {
      toast: box(document.querySelector('.toast')!),
      others: [...document.querySelectorAll('.actionbar, button')].filter(visible).map((e) => ({
        name: e.textContent ?? '',
        ...box(e),
      })),
    };
  });
  for (const other of others) expect(overlaps(toast, other), `${moment}: the toast lies over "${other.name}"`).toBe(false);
}
