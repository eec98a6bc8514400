import { defineConfig } from '@playwright/test';

// The page in Chromium on the demonstration backend. The browser is Debian's Chromium (Playwright's
// own browser download is not used). The server builds the page first, so the tests always run
// on the current sources, then serves dist/ as the window would get it.
// SORVANE_PAGE_PORT moves the preview server off its usual port, so that two working copies on
// one machine can run these tests at the same time.
const port = Number(process.env.SORVANE_PAGE_PORT ?? 4173);

export default defineConfig({
  outputDir: './e2e/.results',
  snapshotPathTemplate: 'e2e/screenshots/{arg}{ext}',
  fullyParallel: true,
  forbidOnly: !!process.env.CI,
  reporter: [['list']],
  expect: { toHaveScreenshot: { maxDiffPixelRatio: 0.002 } },
  use: {
    baseURL: `http://127.0.0.1:${port}`,
    browserName: 'chromium',
    launchOptions: { executablePath: process.env.SORVANE_CHROMIUM ?? '/usr/bin/chromium' },
    // The window's configured size.
    viewport: { width: 1180, height: 800 },
    trace: 'retain-on-failure',
  },
  // The page's tests run in CI; the benchmark only on request (npm run bench:page).
  projects: [
    { name: 'page', testDir: './e2e' },
    // No trace while measuring: recording one makes the browser capture the screen on every
    // frame, which the processor figures would count.
    { name: 'bench', testDir: './bench', testMatch: '*.bench.ts', use: { trace: 'off' } },
  ],
  webServer: {
    command: `npx vite build --logLevel warn && npx vite preview --port ${port}`,
    url: `http://127.0.0.1:${port}`,
    reuseExistingServer: false,
    timeout: 120_000,
  },
});
