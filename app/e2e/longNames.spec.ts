// Long names in every view, in Chromium: folder and file names without a blank to break at,
// long paths, bundle identifiers, long application names and refusal texts never push a view
// wider than the window, and what carries them stays inside its box (a name cut with an
// ellipsis is the one way a text may be shortened). A picture of each view is kept among the
// results (e2e/.results) for a look.
import { expect, type Page, test, type TestInfo } from '@playwright/test';
import { LONG_APP, LONG_FOLDER, withLongNames } from './longNames';

// Every box of the page whose content runs out of it sideways, as "tag.class: text".
function overflowing(page: Page) {
  return page.evaluate(() => {
    const found: string[] = [];
    if (document.documentElement.scrollWidth > window.innerWidth) found.push('the page is wider than the window');
    for (const e of document.querySelectorAll<HTMLElement>('body *')) {
      const s = getComputedStyle(e);
      // boxes that clip on purpose (tracks, ellipsised names) and inline boxes are left aside
      if (s.overflowX === 'hidden' || s.overflowX === 'clip' || s.display === 'inline' || e.clientWidth === 0) continue;
      if (e.scrollWidth > e.clientWidth + 1) found.push(`${e.tagName.toLowerCase()}.${e.className}: ${e.textContent?.slice(0, 60)}`);
      const r = e.getBoundingClientRect();
      if (r.right > window.innerWidth + 1 || r.left < -1) found.push(`outside the window: ${e.className}`);
    }
    return found;
  });
}

async function look(page: Page, info: TestInfo, name: string) {
  expect(await overflowing(page), name).toEqual([]);
  await page.screenshot({ path: info.outputPath(`${name}.png`) });
}

// The window's configured size, and the smallest it can be made.
const SIZES = [
  { width: 1180, height: 800 },
  { width: 980, height: 660 },
];

for (const [scheme, size] of [
  ['light', SIZES[0]],
  ['dark', SIZES[1]],
] as const) {
  test(`long names keep every view inside the window, ${scheme}, ${size.width}x${size.height}`, async ({ page }, info) => {
    await page.setViewportSize(size);
    await page.emulateMedia({ colorScheme: scheme });
    await withLongNames(page);
    await page.goto('/');
    await page.getByRole('button', { name: 'Modo avançado' }).click();
    await expect(page.getByText(/^Análise feita em 18.5 s/)).toBeVisible();
    await look(page, info, `home-${scheme}`);

    await page.getByRole('button', { name: 'Limpar' }).click();
    await expect(page.locator('.actionbar')).toBeVisible();
    // a long application name is cut with an ellipsis, with the whole text as the tooltip; a
    // short one is shown whole
    const cut = (text: string) =>
      page
        .locator('.pill.warn', { hasText: text })
        .first()
        .evaluate((pill) => pill.scrollWidth > pill.clientWidth);
    await expect(page.locator('.pill.warn').first()).toHaveAttribute('title', `Feche: ${LONG_APP}`);
    expect(await cut('Feche: Adobe Premiere')).toBe(true);
    expect(await cut('Feche: DaVinci Resolve')).toBe(false);
    await look(page, info, `cleanup-${scheme}`);
    await page.getByRole('button', { name: 'Revisar e limpar' }).click();
    const dialog = page.getByRole('dialog');
    await expect(dialog.getByText(/^Não vão agora/)).toBeVisible();
    await look(page, info, `review-${scheme}`);
    await dialog.getByRole('button', { name: 'Mover para a quarentena' }).click();
    await expect(dialog.getByText(/^Falharam/)).toBeVisible();
    await look(page, info, `done-${scheme}`);
    await dialog.getByRole('button', { name: 'Concluir' }).click();

    await page.getByRole('button', { name: /^Mapa/ }).click();
    // the largest entry of each level is the folder with the long name
    for (let depth = 1; depth <= 2; depth++) {
      await page.locator('button.mrow').first().click();
      await expect(page.locator('.crumbs b')).toHaveText(LONG_FOLDER);
      await expect(page.locator('.crumbs button')).toHaveCount(depth);
      await expect(page.locator('.mrow')).toHaveCount(4);
    }
    await look(page, info, `map-${scheme}`);

    await page.getByRole('button', { name: /^Projetos/ }).click();
    await expect(page.locator('.row')).toHaveCount(3);
    await look(page, info, `projects-${scheme}`);

    await page.getByRole('button', { name: /^Quarentena/ }).click();
    await expect(page.locator('.row')).toHaveCount(12);
    await page.getByRole('button', { name: 'Restaurar' }).first().click();
    await expect(page.locator('.toast')).toContainText(LONG_FOLDER);
    await look(page, info, `quarantine-${scheme}`);

    await page.getByRole('button', { name: /^Ajustes/ }).click();
    await expect(page.locator('.row')).toHaveCount(1);
    await look(page, info, `settings-${scheme}`);
  });
}
