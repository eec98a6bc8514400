// The page's chunks: what the build writes, and what a page load fetches in a plain browser and
// inside the window (the window's bridge object imitated in Chromium).
import { expect, type Page, test } from '@playwright/test';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { brotliCompressSync, gzipSync } from 'node:zlib';

const dist = join(import.meta.dirname, '..', 'dist');
const asset = (name: string) => readFileSync(join(dist, 'assets', name));
const chunk = (prefix: string) => {
  const found = readdirSync(join(dist, 'assets')).filter((f) => f.startsWith(`${prefix}-`) && f.endsWith('.js'));
  expect(found, `one ${prefix} chunk`).toHaveLength(1);
  return found[0];
};

// The scripts fetched by a page load, by file name.
function scriptsFetched(page: Page): string[] {
  const names: string[] = [];
  page.on('request', (r) => {
    if (r.resourceType() === 'script') names.push(new URL(r.url()).pathname.replace('/assets/', ''));
  });
  return names;
}

test('the build keeps the demonstration and the host glue out of the main chunk', () => {
  const html = readFileSync(join(dist, 'index.html'), 'utf8');
  const scripts = [...html.matchAll(/<script[^>]*src="\/assets\/([^"]+)"/g)].map((m) => m[1]);
  expect(scripts).toHaveLength(1);
  expect(html).not.toContain('modulepreload');
  const main = scripts[0];
  const demo = chunk('mockCall');
  const simulation = chunk('updateSimulation');
  const glue = chunk('hostGlue');
  const mainText = asset(main).toString();
  expect(mainText).not.toContain('Casamento na fazenda');
  expect(mainText).not.toContain('atualizacao');
  expect(asset(demo).toString()).toContain('Casamento na fazenda');
  expect(asset(simulation).toString()).toContain('atualizacao');
  expect(asset(glue).toString()).toContain('__HOST__');
  // the main chunk reaches the three only through import()
  expect(mainText).toContain(demo);
  expect(mainText).toContain(simulation);
  expect(mainText).toContain(glue);

  const rows = readdirSync(join(dist, 'assets')).map((name) => {
    const bytes = asset(name);
    return `${name.padEnd(34)} ${String(bytes.length).padStart(8)} B  gzip ${String(gzipSync(bytes).length).padStart(7)} B  brotli ${String(brotliCompressSync(bytes).length).padStart(7)} B`;
  });
  console.log(`dist/assets:\n${rows.join('\n')}`);
});

test('a plain browser fetches the demonstration at the first command, and never the host glue', async ({ page }) => {
  const fetched = scriptsFetched(page);
  await page.goto('/');
  // the simple mode at rest sends nothing
  await expect(page.getByRole('button', { name: /^Acelerar/ })).toBeVisible();
  expect(fetched.filter((f) => f.startsWith('mockCall-'))).toEqual([]);
  await page.getByRole('button', { name: 'Modo avançado' }).click();
  await expect(page.getByText('Macintosh HD · 596,0 GB de 1,0 TB usados')).toBeVisible();
  expect(fetched.some((f) => f.startsWith('mockCall-'))).toBe(true);
  expect(fetched.filter((f) => f.startsWith('host'))).toEqual([]);
});

test('inside the window the page fetches the host glue and never the demonstration', async ({ page }) => {
  // What the window injects before the page's scripts run, answering from a small fixture.
  await page.addInitScript(() => {
    const calls: unknown[] = [];
    Object.assign(window, { __calls: calls });
    window.__HOST__ = {
      invoke: (cmd, args) => {
        calls.push([cmd, args]);
        if (cmd === 'volume') return Promise.resolve({ total: 500e9, free: 100e9, used: 400e9 });
        if (cmd === 'scan_disk')
          return Promise.resolve({
            items: [],
            totals: { regenerable_bytes: 2e9, recoverable_bytes: 0, protected_bytes: 0 },
            warnings: [],
            issues: [],
            scanned_at: 0,
            took_ms: 1,
          });
        return Promise.reject(`Command ${cmd} not found`);
      },
      listen: () => Promise.resolve(() => Promise.resolve()),
    };
  });
  const fetched = scriptsFetched(page);
  await page.goto('/');
  await page.getByRole('button', { name: 'Modo avançado' }).click();
  await expect(page.getByText('Macintosh HD · 400,0 GB de 500,0 GB usados')).toBeVisible();
  await expect(page.getByText('2,0 GB', { exact: true }).first()).toBeVisible();
  // the two requests go out together; their order is free (the update banner's first check,
  // 4 s after the start, is not counted here)
  const calls = (await page.evaluate(() => (window as unknown as { __calls: unknown[][] }).__calls)).filter(
    ([cmd]) => cmd !== 'update_check',
  );
  expect(calls).toHaveLength(2);
  expect(calls).toEqual(expect.arrayContaining([['volume', {}], ['scan_disk', { fast: false }]]));
  expect(fetched.some((f) => f.startsWith('hostGlue-'))).toBe(true);
  expect(fetched.filter((f) => f.startsWith('mockCall-') || f.startsWith('updateSimulation-'))).toEqual([]);
});

test('a demonstration that cannot be loaded shows the loader error, not a blank page', async ({ page }) => {
  await page.route('**/assets/mockCall-*.js', (route) => route.abort());
  await page.goto('/');
  await page.getByRole('button', { name: 'Modo avançado' }).click();
  await expect(page.locator('.note.err')).toContainText('TypeError: Failed to fetch dynamically imported module');
  await expect(page.getByRole('navigation')).toBeVisible();
});
