// The page from the keyboard in Chromium, on the demonstration backend: every kind of control
// shows its focus ring when Tab reaches it, in a colour that stands out from the surface it lies
// on (turquoise on the surfaces that stay dark, the tile's own text colour on the protected
// tile), in both appearances; and a dialog keeps the focus inside itself.
import { expect, type Page, test } from '@playwright/test';
import { openAdvanced } from './advancedMode';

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
