// The map, projects, quarantine and settings views in Chromium on the demonstration backend,
// reached through the advanced mode's sidebar, with screenshots of each in both appearances
// (compared with e2e/screenshots; look at them before committing a new one).
import { expect, type Page, test } from '@playwright/test';
import { openAdvanced } from './advancedMode';

const sidebar = (page: Page) => page.getByRole('navigation', { name: 'Sorvane' });
// An entry by its label (the projects entry also carries its badge).
const choose = (page: Page, label: string) =>
  sidebar(page).getByRole('button', { name: new RegExp(`^${label}`) }).click();
const crumbs = (page: Page) => page.getByRole('navigation', { name: 'Caminho' });
const mapRows = (page: Page) => page.locator('.mrow');
const rowTitles = (page: Page) => page.locator('.row .t');
const toast = (page: Page) => page.locator('.toast');

// Screenshots are taken with the pointer off the page's buttons and the toast gone.
async function shot(page: Page, name: string) {
  await page.mouse.move(1170, 790);
  await expect(toast(page)).toBeHidden({ timeout: 5000 });
  await expect(page).toHaveScreenshot(name);
}

// Stops the page's clock until `resume`: a reply of the demonstration, which waits 250 ms on that
// clock, then cannot come before the check of what shows while it is awaited.
async function holdClock(page: Page) {
  await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
}

test('the map goes down two folders and back by crumbs, and starts at home on every opening', async ({ page }) => {
  await page.clock.install();
  await openAdvanced(page);
  await holdClock(page);
  await choose(page, 'Mapa');
  await expect(page.getByText('Medindo as pastas…')).toBeVisible();
  await page.clock.resume();
  await expect(mapRows(page)).toHaveText([
    'MoviesInsubstituível205,0 GB',
    'LibraryInsubstituível111,0 GB',
    'PicturesInsubstituível41,0 GB',
    'DocumentsInsubstituível16,0 GB',
    'DownloadsRecuperável9,0 GB',
  ]);
  await expect(page.getByText('Medindo as pastas…')).toBeHidden();
  // the bars share one scale: Downloads is 9/205 of Movies
  const track = await mapRows(page).nth(4).locator('.bg').boundingBox();
  const bar = await mapRows(page).nth(4).locator('.bg > .c-rec').boundingBox();
  expect(bar!.width / track!.width).toBeCloseTo(9 / 205, 2);

  await page.getByRole('button', { name: /^Movies/ }).click();
  await expect(crumbs(page)).toHaveText('Pasta pessoal›Movies');
  await expect(mapRows(page)).toHaveCount(5);
  await expect(page.getByRole('button', { name: /^intro\.mov/ })).toHaveCount(0);
  await page.getByRole('button', { name: /^Clipe da praia/ }).click();
  await expect(crumbs(page)).toHaveText('Pasta pessoal›Movies›Clipe da praia');
  // the demonstration knows two folders only
  await expect(page.getByText('Pasta vazia.')).toBeVisible();
  await crumbs(page).getByRole('button', { name: 'Movies' }).click();
  await expect(crumbs(page)).toHaveText('Pasta pessoal›Movies');
  await expect(mapRows(page).first()).toHaveText('Casamento na fazendaInsubstituível82,0 GB');
  await crumbs(page).getByRole('button', { name: 'Pasta pessoal' }).click();
  await expect(mapRows(page).first()).toHaveText('MoviesInsubstituível205,0 GB');

  await page.getByRole('button', { name: /^Movies/ }).click();
  await expect(crumbs(page)).toHaveText('Pasta pessoal›Movies');
  await choose(page, 'Início');
  await holdClock(page);
  await choose(page, 'Mapa');
  await expect(crumbs(page)).toHaveText('Pasta pessoal');
  await expect(page.getByText('Medindo as pastas…')).toBeVisible();
  await page.clock.resume();
  await expect(mapRows(page).first()).toHaveText('MoviesInsubstituível205,0 GB');
});

test('leaving a folder before its reply keeps the home entries', async ({ page }) => {
  await page.clock.install();
  await openAdvanced(page);
  await choose(page, 'Mapa');
  await expect(mapRows(page)).toHaveCount(5);
  // The folder's reply waits 250 ms on the page's clock, which stands still from here on, so
  // the crumb is surely pressed before it; then both replies are let through, the folder's first.
  await holdClock(page);
  await page.getByRole('button', { name: /^Movies/ }).click();
  await crumbs(page).getByRole('button', { name: 'Pasta pessoal' }).click();
  await expect(page.getByText('Medindo as pastas…')).toBeVisible();
  await page.clock.runFor(1000);
  await expect(mapRows(page).first()).toHaveText('MoviesInsubstituível205,0 GB');
  await expect(mapRows(page)).toHaveCount(5);
  await expect(page.getByText('intro.mov')).toHaveCount(0);
});

test('the projects view lists the stale projects of the shared report', async ({ page }) => {
  await openAdvanced(page);
  await choose(page, 'Projetos');
  await expect(page.getByText('Sem mexer há mais de 90 dias · 3 projetos · 187,0 GB')).toBeVisible();
  await expect(rowTitles(page)).toHaveText(['Casamento na fazenda', 'Reels da maratona', 'Clipe da praia']);
  await expect(page.locator('.row .s').first()).toHaveText('~/Movies/Casamento na fazenda · parado há 8 meses');
  for (const archive of await page.getByRole('button', { name: 'Arquivar' }).all()) await expect(archive).toBeDisabled();
});

test('cleaned items wait in the quarantine; one is restored, the rest purged after the confirmation', async ({ page }) => {
  await openAdvanced(page);
  await choose(page, 'Quarentena');
  await expect(rowTitles(page)).toHaveText(['Exports antigos (23)', 'Cache de aplicativo: Homebrew']);
  await expect(page.getByText('2 itens · o mais antigo expira em 3 dias')).toBeVisible();
  await expect(page.locator('.hero-num')).toHaveText('18,5 GB');

  // two caches go through the cleanup view
  await choose(page, 'Limpeza');
  await page.getByRole('checkbox').nth(1).click(); // Cache do DaVinci Resolve
  await page.getByRole('checkbox').nth(2).click(); // Cache de mídia do Adobe
  await page.getByRole('button', { name: 'Revisar e limpar' }).click();
  await page.getByRole('button', { name: 'Mover para a quarentena' }).click();
  await page.getByRole('button', { name: 'Concluir' }).click();

  await choose(page, 'Quarentena');
  await expect(rowTitles(page)).toHaveText([
    'Cache do DaVinci Resolve',
    'Cache de mídia do Adobe',
    'Exports antigos (23)',
    'Cache de aplicativo: Homebrew',
  ]);
  await expect(page.getByText('4 itens · o mais antigo expira em 3 dias')).toBeVisible();
  await expect(page.locator('.row .s').first()).toHaveText('~/Movies/CacheClip · expira em 30 dias');

  await page.locator('.row', { hasText: 'Cache do DaVinci Resolve' }).getByRole('button', { name: 'Restaurar' }).click();
  // the demonstration answers a restore with the word "restaurado" in place of a path
  await expect(toast(page)).toHaveText('Restaurado em restaurado');
  await expect(rowTitles(page)).toHaveCount(3);

  await page.getByRole('button', { name: 'Apagar só os vencidos' }).click();
  await expect(toast(page)).toHaveText('Nenhum item venceu ainda');
  await expect(rowTitles(page)).toHaveCount(3);

  await page.getByRole('button', { name: 'Esvaziar quarentena' }).click();
  const dialog = page.getByRole('dialog');
  await expect(dialog).toContainText(
    'Isto apaga 25,3 GB de forma definitiva. Depois disso não dá mais para restaurar.',
  );
  await dialog.getByRole('button', { name: 'Cancelar' }).click();
  await expect(dialog).toBeHidden();
  await expect(rowTitles(page)).toHaveCount(3);

  await page.getByRole('button', { name: 'Esvaziar quarentena' }).click();
  await dialog.getByRole('button', { name: 'Apagar de vez' }).click();
  await expect(dialog).toBeHidden();
  await expect(toast(page)).toHaveText('25,3 GB liberados');
  await expect(page.getByText('A quarentena está vazia.')).toBeVisible();
  await expect(page.locator('.hero-num')).toHaveText('0 B');
  await expect(page.getByRole('button', { name: 'Esvaziar quarentena' })).toHaveCount(0);
});

test('settings: days and protected folders are saved and read again on the next opening', async ({ page }) => {
  await openAdvanced(page);
  await choose(page, 'Ajustes');
  const days = page.getByRole('radiogroup');
  await expect(days.getByRole('radio', { checked: true })).toHaveText('30 dias');
  await expect(rowTitles(page)).toHaveText(['~/Movies/Entregues']);

  const input = page.getByRole('textbox', { name: 'Pasta a proteger' });
  const protect = page.getByRole('button', { name: 'Proteger' });
  for (const typed of ['Movies/Clientes', '~/Pictures/Clientes']) {
    await input.fill(typed);
    await expect(protect).toBeDisabled();
  }
  await input.fill('  /Users/demo/Pictures/Clientes  ');
  await input.press('Enter');
  await expect(toast(page)).toHaveText('Ajustes salvos');
  await expect(rowTitles(page)).toHaveText(['~/Movies/Entregues', '~/Pictures/Clientes']);
  await expect(input).toHaveValue('');

  await days.getByRole('radio', { name: '7 dias' }).click();
  await expect(days.getByRole('radio', { checked: true })).toHaveText('7 dias');
  await page.locator('.row', { hasText: '~/Movies/Entregues' }).getByRole('button', { name: 'Remover' }).click();
  await expect(rowTitles(page)).toHaveText(['~/Pictures/Clientes']);

  await choose(page, 'Início');
  await choose(page, 'Ajustes');
  await expect(days.getByRole('radio', { checked: true })).toHaveText('7 dias');
  await expect(rowTitles(page)).toHaveText(['~/Pictures/Clientes']);
});

for (const scheme of ['light', 'dark'] as const) {
  test(`the four views in the ${scheme} appearance`, async ({ page }) => {
    await page.emulateMedia({ colorScheme: scheme });
    await openAdvanced(page);

    await choose(page, 'Mapa');
    await page.getByRole('button', { name: /^Movies/ }).click();
    await expect(mapRows(page).nth(4)).toHaveText('intro.movInsubstituível3,2 GB');
    await shot(page, `map-${scheme}.png`);

    await choose(page, 'Projetos');
    await expect(rowTitles(page)).toHaveCount(3);
    await shot(page, `projects-${scheme}.png`);

    await choose(page, 'Quarentena');
    await expect(rowTitles(page)).toHaveCount(2);
    await shot(page, `quarantine-${scheme}.png`);
    await page.getByRole('button', { name: 'Esvaziar quarentena' }).click();
    await expect(page.getByRole('dialog')).toBeVisible();
    await shot(page, `quarantine-confirm-${scheme}.png`);
    await page.getByRole('button', { name: 'Cancelar' }).click();

    await choose(page, 'Ajustes');
    await expect(rowTitles(page)).toHaveText(['~/Movies/Entregues']);
    await shot(page, `settings-${scheme}.png`);
  });
}
