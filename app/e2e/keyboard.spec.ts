// The page from the keyboard in Chromium, on the demonstration backend: every kind of control
// shows its focus ring when Tab reaches it, in a colour that stands out from the surface it lies
// on (turquoise on the surfaces that stay dark, the tile's own text colour on the protected
// tile), in both appearances; and a dialog keeps the focus inside itself.
import { expect, type Page, test } from '@playwright/test';
import { openAdvanced } from './advancedMode';
import { trashLabel, withBigTrash } from './bigTrash';

const PETROL = 'rgb(8, 119, 109)';
const TURQUOISE = 'rgb(84, 228, 210)';

// Presses Tab until the focused element matches `selector` (and, when given, reads `text`);
// answers the ring it shows then.
async function tabTo(page: Page, selector: string, text?: string) {
  for (let presses = 0; presses < 80; presses++) {
    await page.keyboard.press('Tab');
    const ring = await page.evaluate(
      ([selector, text]) => {
        const e = document.activeElement;
        if (!(e instanceof HTMLElement) || !e.matches(selector)) return null;
        if (text !== undefined && e.textContent?.trim() !== text) return null;
        const s = getComputedStyle(e);
        return {
          visible: e.matches(':focus-visible'),
          outline: `${s.outlineStyle} ${s.outlineWidth}`,
          offset: s.outlineOffset,
          colour: s.outlineColor,
        };
      },
      [selector, text] as const,
    );
    if (ring) return ring;
  }
  throw new Error(`Tab never reached ${selector}${text ? ` "${text}"` : ''}`);
}

async function expectRing(page: Page, selector: string, colour: string, text?: string) {
  expect(await tabTo(page, selector, text), `${selector} ${text ?? ''}`).toEqual({
    visible: true,
    outline: 'solid 2px',
    offset: '2px',
    colour,
  });
}

for (const scheme of ['light', 'dark'] as const) {
  const accentText = scheme === 'light' ? PETROL : TURQUOISE;
  // the protected tile's text: white on charcoal in the light set, charcoal on white in the dark
  const onStrong = scheme === 'light' ? 'rgb(255, 255, 255)' : 'rgb(23, 23, 23)';

  test(`every kind of control shows its ring from the keyboard, ${scheme}`, async ({ page }) => {
    await page.emulateMedia({ colorScheme: scheme });
    await page.goto('/');
    // the simple mode stays dark in both appearances
    await expectRing(page, 'button.link', TURQUOISE, 'Modo avançado');
    await expectRing(page, 'button.go', TURQUOISE);

    await page.getByRole('button', { name: 'Modo avançado' }).click();
    await expect(page.getByText(/^Análise feita em/)).toBeVisible();
    await expectRing(page, 'button.nav', accentText, 'Mapa');
    await expectRing(page, 'button.btn.ghost.small', accentText, 'Analisar de novo');
    await expectRing(page, '.tile.reg button', accentText);
    await expectRing(page, '.tile.irr button', onStrong);

    await page.getByRole('button', { name: /^Limpeza/ }).click();
    await expectRing(page, '[role=checkbox]', accentText);
    await page.keyboard.press('Space');
    await expectRing(page, '.actionbar button', TURQUOISE);

    await page.getByRole('button', { name: /^Mapa/ }).click();
    await expectRing(page, 'button.mrow', accentText);
    await page.keyboard.press('Enter');
    await expectRing(page, '.crumbs button', accentText, 'Pasta pessoal');

    await page.getByRole('button', { name: /^Ajustes/ }).click();
    await expectRing(page, '.seg button', accentText, '7 dias');
    await expectRing(page, 'input', accentText);
  });

  test(`a dialog keeps the focus inside itself, ${scheme}`, async ({ page }) => {
    await page.emulateMedia({ colorScheme: scheme });
    await openAdvanced(page);
    await page.getByRole('button', { name: /^Quarentena/ }).click();
    const empty = page.getByRole('button', { name: 'Esvaziar quarentena' });
    await empty.focus();
    await page.keyboard.press('Enter');
    const dialog = page.getByRole('dialog');
    await expect(dialog).toBeFocused();
    await expectRing(page, '.modal button', accentText, 'Cancelar');
    // Tab goes round the dialog's buttons (and the browser's own stops), never behind it
    const outside = [];
    for (let presses = 0; presses < 6; presses++) {
      await page.keyboard.press('Tab');
      outside.push(await page.evaluate(() => document.getElementById('root')!.contains(document.activeElement)));
    }
    expect(outside).toEqual(Array<boolean>(6).fill(false));
    await page.keyboard.press('Shift+Tab');
    expect(await page.evaluate(() => document.getElementById('root')!.contains(document.activeElement))).toBe(false);
    // a click on the page behind reaches the backdrop, which closes this dialog
    await page.mouse.click(20, 20);
    await expect(dialog).toBeHidden();
    await expect(empty).toBeFocused();
  });
}

// The focused element: a control by its text, or a heading (a view's, or the simple mode's
// centre) that took the focus in the control's place; and whether it shows its ring.
async function focused(page: Page) {
  return page.evaluate(() => {
    const e = document.activeElement;
    if (!(e instanceof HTMLElement) || e === document.body) return { at: 'body', ring: false };
    const at = e.hasAttribute('data-heading')
      ? `heading ${e.className}: ${e.textContent?.replace(/\s+/g, ' ').trim().slice(0, 40)}`
      : `${e.tagName.toLowerCase()}: ${e.textContent?.replace(/\s+/g, ' ').trim()}`;
    return { at, ring: e.matches(':focus-visible') && getComputedStyle(e).outlineStyle !== 'none' };
  });
}

const at = async (page: Page) => (await focused(page)).at;

// The row of the quarantine's list whose label is `label`.
const entryRow = (page: Page, label: string) => page.locator('.row', { hasText: label });
const EXPORTS = 'Exports antigos (23)';
const HOMEBREW = 'Cache de aplicativo: Homebrew';

test.describe('the focus never falls to the page\'s body', () => {
  test('"Acelerar" leaves the focus on the run\'s status; Tab goes on to the result\'s controls', async ({ page }) => {
    test.setTimeout(90_000);
    await page.clock.install();
    await page.goto('/');
    await tabTo(page, 'button.go');
    await page.keyboard.press('Enter');
    await expect(page.locator('.stage-center h1')).toHaveText('Analisando as conexões do seu Mac…');
    expect(await focused(page)).toEqual({ at: expect.stringMatching(/^heading stage-center: Analisando/), ring: false });
    // the run ends on the sample data with its result; the focus has stayed on the centre
    for (let spent = 0; spent < 40_000 && !(await page.locator('.result').isVisible()); spent += 500) {
      await page.clock.fastForward(500);
    }
    await expect(page.locator('.stage-center h1')).toHaveText('limpos e 2 erros corrigidos');
    expect(await at(page)).toMatch(/^heading stage-center: /);
    await page.keyboard.press('Tab');
    expect(await focused(page)).toEqual({ at: 'button: Liberar espaço agora', ring: true });
  });

  test('a switch of mode leaves the focus on the new mode\'s heading', async ({ page }) => {
    await page.goto('/');
    await tabTo(page, 'button.link', 'Modo avançado');
    await page.keyboard.press('Enter');
    // the home view's heading while it scans, then the one of its report
    await expect(page.getByText(/^Análise feita em/)).toBeVisible();
    await expect.poll(() => at(page)).toMatch(/^heading eyebrow: .* usados$/);
    await page.keyboard.press('Tab');
    expect(await focused(page)).toEqual({ at: 'button: Analisar de novo', ring: true });

    await tabTo(page, 'button.nav', '← Voltar ao início');
    await page.keyboard.press('Enter');
    await expect(page.getByRole('button', { name: /^Acelerar/ })).toBeVisible();
    expect(await at(page)).toMatch(/^heading stage-center: SorvaneSeu sistema no ritmo/);
    await page.keyboard.press('Tab');
    expect(await focused(page)).toEqual({ at: expect.stringMatching(/^button: Acelerar/), ring: true });
  });

  // A view chosen in the sidebar, the heading it ends on (after its data came), and where Tab goes
  // from there.
  for (const [view, heading, next] of [
    ['Quarentena', 'heading eyebrow: Em quarentena', 'button: Restaurar'],
    ['Ajustes', 'heading title: Poucas opções, todas de segurança', 'button: 7 dias'],
    ['Mapa', 'heading title: Onde está o espaço', /^button: Movies/],
  ] as const) {
    test(`"${view}" in the sidebar leaves the focus on its view's heading`, async ({ page }) => {
      await openAdvanced(page);
      await tabTo(page, 'button.nav', view);
      await page.keyboard.press('Enter');
      await expect(page.locator('.main button').nth(0)).toBeVisible();
      await expect(page.locator('.main .sub', { hasText: 'Medindo as pastas…' })).toHaveCount(0);
      await expect.poll(() => at(page)).toBe(heading);
      await page.keyboard.press('Tab');
      expect((await focused(page)).at).toMatch(next);
    });
  }

  // The row restored from the keyboard leaves: "Restaurar" of the row that takes its place (the
  // next one, else the one before) takes the focus, and the heading once no row is left.
  for (const [first, then] of [
    [EXPORTS, HOMEBREW],
    [HOMEBREW, EXPORTS],
  ]) {
    test(`restoring "${first}" leaves the focus on the row of "${then}", then on the heading`, async ({ page }) => {
      await openAdvanced(page);
      await page.getByRole('button', { name: /^Quarentena/ }).click();
      await entryRow(page, first).getByRole('button', { name: 'Restaurar' }).focus();
      await page.keyboard.press('Enter');
      await expect(entryRow(page, first)).toHaveCount(0);
      const restore = entryRow(page, then).getByRole('button', { name: 'Restaurar' });
      await expect(restore).toBeFocused();
      expect((await focused(page)).ring).toBe(true);

      await page.keyboard.press('Enter');
      await expect(page.getByText('A quarentena está vazia.')).toBeVisible();
      expect(await at(page)).toBe('heading eyebrow: Em quarentena');
    });
  }

  test('a focus moved elsewhere while the restore runs stays there when its row goes', async ({ page }) => {
    await page.clock.install();
    await openAdvanced(page);
    await page.getByRole('button', { name: /^Quarentena/ }).click();
    await entryRow(page, EXPORTS).getByRole('button', { name: 'Restaurar' }).focus();
    // the demonstration's replies wait for the page's clock from here
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 100);
    await page.keyboard.press('Enter');
    await expect(entryRow(page, EXPORTS).getByRole('button')).toHaveText('Restaurando…');
    await page.keyboard.press('Shift+Tab');
    expect(await at(page)).toBe('button: ← Voltar ao início');
    for (let spent = 0; spent < 5_000 && (await entryRow(page, EXPORTS).count()) > 0; spent += 250) {
      await page.clock.fastForward(250);
    }
    await expect(entryRow(page, EXPORTS)).toHaveCount(0);
    await expect(entryRow(page, HOMEBREW).getByRole('button', { name: 'Restaurar' })).toBeEnabled();
    expect(await at(page)).toBe('button: ← Voltar ao início');
  });

  test('a long list scrolled far from its focused row stays where it was scrolled to', async ({ page }) => {
    await withBigTrash(page, 2000);
    await page.goto('/');
    await page.getByRole('button', { name: 'Modo avançado' }).click();
    await page.getByRole('button', { name: /^Limpeza/ }).click();
    const list = page.getByRole('region', { name: 'Recuperáveis' }).locator('.list');
    await expect(list.locator('.row').first()).toContainText(trashLabel(0));
    await tabTo(page, '[role=checkbox]');
    // the focused row is no longer drawn there: a row drawn around the new place takes the focus,
    // without pulling the view back
    const main = page.locator('.main');
    const middle = await main.evaluate((m) => (m.scrollTop = Math.round((m.scrollHeight - m.clientHeight) / 2)));
    await expect(list.locator('.row').first()).not.toContainText(trashLabel(0));
    // the number of the focused row's item: drawn near the middle of 2,000
    const focusedItem = () =>
      page.evaluate(() => {
        const label = document.activeElement?.closest('.row')?.querySelector('.t')?.textContent;
        return Number(label?.match(/^Item na Lixeira: gravação (\d+)/)?.[1] ?? -1);
      });
    await expect.poll(focusedItem).toBeGreaterThan(500);
    expect(await list.evaluate((l) => l.contains(document.activeElement))).toBe(true);
    expect(await main.evaluate((m) => m.scrollTop)).toBe(middle);
  });

  test('"Apagar de vez" leaves the focus on the heading of the emptied quarantine', async ({ page }) => {
    await openAdvanced(page);
    await page.getByRole('button', { name: /^Quarentena/ }).click();
    await tabTo(page, 'button', 'Esvaziar quarentena');
    await page.keyboard.press('Enter');
    await tabTo(page, '.modal button', 'Apagar de vez');
    await page.keyboard.press('Enter');
    await expect(page.getByText('A quarentena está vazia.')).toBeVisible();
    expect(await at(page)).toBe('heading eyebrow: Em quarentena');
  });
});
