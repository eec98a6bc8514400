// The stylesheet in a real engine: both palettes, the fixed dark looks, the font, reduced motion.
import { expect, test } from '@playwright/test';

const style = (selector: string, property: string) =>
  `getComputedStyle(document.querySelector(${JSON.stringify(selector)})).${property}`;

for (const [scheme, bg, ink, accentText] of [
  ['light', 'rgb(255, 255, 255)', 'rgb(23, 23, 23)', 'rgb(8, 119, 109)'],
  ['dark', 'rgb(23, 23, 23)', 'rgb(244, 247, 246)', 'rgb(84, 228, 210)'],
] as const) {
  test(`the ${scheme} appearance takes its palette; the simple mode stays dark`, async ({ page }) => {
    await page.emulateMedia({ colorScheme: scheme });
    await page.goto('/');
    expect(await page.evaluate(style('.stage', 'backgroundColor'))).toBe('rgb(23, 23, 23)');
    expect(await page.evaluate(style('.stage', 'color'))).toBe('rgb(255, 255, 255)');
    expect(await page.evaluate(style('.go', 'backgroundColor'))).toBe('rgb(84, 228, 210)');
    await page.getByRole('button', { name: 'Modo avançado' }).click();
    await expect(page.locator('.eyebrow').first()).toBeVisible();
    expect(await page.evaluate(style('body', 'backgroundColor'))).toBe(bg);
    expect(await page.evaluate(style('body', 'color'))).toBe(ink);
    expect(await page.evaluate(style('.eyebrow', 'color'))).toBe(accentText);
  });
}

test('the page is set in Inter, delivered among its own assets', async ({ page }) => {
  const fonts: string[] = [];
  page.on('request', (r) => {
    if (r.resourceType() === 'font') fonts.push(new URL(r.url()).pathname);
  });
  await page.goto('/');
  await page.evaluate(() => document.fonts.ready);
  expect(await page.evaluate(style('body', 'fontFamily'))).toMatch(/^Inter, -apple-system, "SF Pro Text"/);
  expect(await page.evaluate(() => [...document.fonts].filter((f) => f.status === 'loaded').map((f) => [f.family, f.weight]))).toEqual([
    ['Inter', '100 900'],
  ]);
  expect(fonts).toEqual([expect.stringMatching(/^\/assets\/InterVariable-[\w-]+\.woff2$/)]);
});

test('reduced motion stops the ring and the breathing, not the spinner', async ({ page }) => {
  // The ring is drawn by the big button's ::after (a copy of the button that grows and fades).
  const animation = (selector: string) =>
    page.evaluate((s) => {
      const [element, pseudo] = s.split('::');
      return getComputedStyle(document.querySelector(element)!, pseudo ? `::${pseudo}` : null).animationName;
    }, selector);
  await page.clock.install();
  await page.goto('/');
  await expect(page.locator('.go')).toBeVisible();
  expect([await animation('.go::after'), await animation('.logo-pulse')]).toEqual(['ring', 'breathe']);
  await page.emulateMedia({ reducedMotion: 'reduce' });
  expect([await animation('.go::after'), await animation('.logo-pulse')]).toEqual(['none', 'none']);
  // the rescan icon turns while the advanced mode scans again
  await page.getByRole('button', { name: 'Modo avançado' }).click();
  // the rescan's reply never comes while the clock stands still, so the icon keeps turning
  await expect(page.getByRole('button', { name: 'Analisar de novo' })).toBeEnabled();
  await page.clock.pauseAt(Date.now() + 60_000);
  await page.getByRole('button', { name: 'Analisar de novo' }).click();
  await expect(page.locator('.spin')).toBeVisible();
  expect(await animation('.spin')).toBe('spin');
});

test('out of focus the ring and the breathing stand still, and go on with the focus', async ({ page, context }) => {
  // What is running: the ring (the big button's ::after) and the breathing, as the engine has them.
  const running = () =>
    page.evaluate(() =>
      document.getAnimations().map((a) => [(a as CSSAnimation).animationName, a.playState].join(' ')).sort(),
    );
  await page.goto('/');
  await expect(page.locator('.go')).toBeVisible();
  expect(await running()).toEqual(['breathe running', 'ring running']);
  // The window really loses the focus: Playwright's pages all believe they have it unless told
  // otherwise, and then the page in front has it.
  const cdp = await context.newCDPSession(page);
  await cdp.send('Emulation.setFocusEmulationEnabled', { enabled: false });
  const other = await context.newPage();
  await other.bringToFront();
  await expect.poll(() => page.evaluate(() => document.hasFocus())).toBe(false);
  await expect.poll(running).toEqual(['breathe paused', 'ring paused']);
  await page.bringToFront();
  await expect.poll(running).toEqual(['breathe running', 'ring running']);
  await other.close();
});

test('the stylesheet has no width breakpoints', async ({ page }) => {
  await page.goto('/');
  const conditions = await page.evaluate(() =>
    [...document.styleSheets].flatMap((sheet) =>
      [...sheet.cssRules].filter((r) => r instanceof CSSMediaRule).map((r) => r.conditionText),
    ),
  );
  expect([...new Set(conditions)].sort()).toEqual(['(prefers-color-scheme: dark)', '(prefers-reduced-motion: reduce)']);
});
