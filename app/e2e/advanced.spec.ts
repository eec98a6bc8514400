// The advanced mode in Chromium: the home and cleanup views on the demonstration backend (with
// screenshots in both appearances), and the cleanup list with a Trash of 20,000 items.
import { expect, type Locator, type Page, test } from '@playwright/test';
import { openAdvanced } from './advancedMode';
import { trashLabel, withBigTrash } from './bigTrash';

const checked = (page: Page) => page.getByRole('checkbox', { checked: true });

test('the demonstration: home, cleaning the regenerable group, the review, the move and the rescan', async ({
  page,
}) => {
  await page.clock.install();
  await openAdvanced(page);
  await expect(page.getByText('Macintosh HD · 596,0 GB de 1,0 TB usados')).toBeVisible();
  await expect(page.locator('.hero-num')).toHaveText('67,9 GB');
  await expect(page.locator('.tile')).toHaveText([/^Regenerável47,2 GBLimpar$/, /^Recuperável20,7 GBRevisar$/, /Protegido410,0 GBArquivar$/]);
  await expect(page.getByRole('button', { name: /^Projetos/ }).locator('.badge')).toHaveText('3');

  await page.getByRole('button', { name: 'Limpar' }).click();
  await expect(checked(page)).toHaveCount(5);
  await expect(page.locator('.actionbar')).toContainText('47,2 GB selecionados5 itens · vão para a quarentena');
  await page.getByRole('button', { name: 'Revisar e limpar' }).click();
  const dialog = page.getByRole('dialog');
  await expect(dialog.getByRole('heading')).toHaveText('Revisar antes de limpar');
  await expect(dialog).toContainText('3 itens vão para a quarentena, somando 23,3 GB. Nada é apagado de vez.');
  await expect(dialog.locator('.note.warn [role=listitem]')).toHaveText([
    'Cache do Camera Raw: feche o Adobe Lightroom Classic antes de limpar',
    'Prévias do Lightroom (Catálogo Previews.lrdata): feche o Adobe Lightroom Classic antes de limpar',
  ]);
  await dialog.getByRole('button', { name: 'Mover para a quarentena' }).click();
  await expect(dialog.getByRole('heading')).toHaveText('Pronto');
  await expect(dialog.locator('.note.ok')).toContainText('3 itens foram para a quarentena (23,3 GB).');
  await dialog.getByRole('button', { name: 'Concluir' }).click();
  await expect(page.locator('.toast')).toHaveText('3 itens na quarentena');
  // the fast scan no longer has the moved caches; the two that were refused stay chosen
  await expect(page.getByRole('checkbox', { name: 'Cache do DaVinci Resolve' })).toHaveCount(0);
  await expect(checked(page)).toHaveCount(2);
  await page.clock.runFor(3500);
  await expect(page.locator('.toast')).toHaveCount(0);
});

for (const scheme of ['light', 'dark'] as const) {
  test(`home, cleanup and review in the ${scheme} appearance`, async ({ page }) => {
    await page.emulateMedia({ colorScheme: scheme });
    await openAdvanced(page);
    await expect(page).toHaveScreenshot(`home-${scheme}.png`);
    await page.getByRole('button', { name: 'Revisar' }).click();
    await page.getByRole('checkbox', { name: 'Cache do Camera Raw' }).click();
    await expect(page.locator('.actionbar')).toBeVisible();
    await expect(page).toHaveScreenshot(`cleanup-${scheme}.png`);
    await page.getByRole('button', { name: 'Revisar e limpar' }).click();
    await expect(page.getByRole('dialog').getByRole('heading')).toHaveText('Revisar antes de limpar');
    await expect(page).toHaveScreenshot(`review-${scheme}.png`);
  });
}

// The rows drawn in a list, with their labels, and whether they cover what its scroller shows.
async function drawnRows(list: Locator) {
  return list.evaluate((element) => {
    let scroller = element.parentElement!;
    while (!['auto', 'scroll'].includes(getComputedStyle(scroller).overflowY)) scroller = scroller.parentElement!;
    const view = scroller.getBoundingClientRect();
    const rows = [...element.children].map((row) => row.getBoundingClientRect());
    return {
      labels: [...element.querySelectorAll(':scope > .row .t')].map((t) => t.textContent),
      covered:
        rows.length > 0 &&
        rows[0].top <= Math.max(view.top, element.getBoundingClientRect().top) &&
        rows[rows.length - 1].bottom >= Math.min(view.bottom, element.getBoundingClientRect().bottom),
    };
  });
}

function consecutive(labels: (string | null)[]) {
  const first = Number(/gravação (\d+)/.exec(labels[0] ?? '')?.[1]);
  return labels.every((label, i) => label === trashLabel(first + i));
}

test('a Trash of 20,000 items: drawn around the view, reachable to its end, chosen and reviewed', async ({ page }) => {
  const count = 20_000;
  await withBigTrash(page, count);
  await page.goto('/');
  await page.getByRole('button', { name: 'Modo avançado' }).click();
  await page.getByRole('button', { name: /^Limpeza/ }).click();
  const list = page.getByRole('region', { name: 'Recuperáveis' }).locator('.list');
  await expect(list.locator('.row').first()).toContainText(trashLabel(0));

  // rows keep their classes, roles and texts
  const first = list.locator(':scope > .row').first();
  await expect(first.locator('.check')).toHaveAttribute('role', 'checkbox');
  await expect(first.locator('.t')).toHaveText(trashLabel(0));
  await expect(first.locator('.s').first()).toHaveText('~/.Trash/gravação 0.wav');
  await expect(first.locator('.size')).toHaveText('70,0 MB');

  const main = page.locator('.main');
  for (const at of [0.25, 0.5, 0.999, 1]) {
    await main.evaluate((m, at) => (m.scrollTop = (m.scrollHeight - m.clientHeight) * at), at);
    // the list draws its window and measures the new rows over a few frames, however busy the
    // machine is: wait until it has settled
    await expect
      .poll(async () => {
        const drawn = await drawnRows(list);
        return { covered: drawn.covered, consecutive: consecutive(drawn.labels), few: drawn.labels.length < 400 };
      }, { message: `rows at ${at}` })
      .toEqual({ covered: true, consecutive: true, few: true });
  }
  const last = page.getByRole('checkbox', { name: trashLabel(count - 1) });
  await expect(last).toBeVisible();
  await last.click();
  await expect(last).toHaveAttribute('aria-checked', 'true');
  await expect(page.locator('.actionbar .s')).toHaveText('1 item · vão para a quarentena');

  await page.getByRole('button', { name: 'Marcar todos' }).click();
  await expect(page.locator('.actionbar .s')).toHaveText('20.000 itens · vão para a quarentena');
  await expect(page.getByRole('button', { name: 'Desmarcar todos' })).toBeVisible();

  await page.getByRole('button', { name: 'Revisar e limpar' }).click();
  const dialog = page.getByRole('dialog');
  await expect(dialog).toContainText('20.000 itens vão para a quarentena');
  await dialog.evaluate((d) => (d.scrollTop = d.scrollHeight));
  await expect(dialog.getByText(trashLabel(count - 1), { exact: true })).toBeVisible();
  const inDialog = await drawnRows(dialog.locator('.list'));
  expect(consecutive(inDialog.labels)).toBe(true);
});
