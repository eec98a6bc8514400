// Screenshots of the frame's visual pieces in light and dark, compared with the stored ones in
// e2e/screenshots (update them with `npx playwright test --update-snapshots` after a wanted change
// and look at them before committing).
import { expect, test } from '@playwright/test';

for (const scheme of ['light', 'dark'] as const) {
  test(`the visual pieces in the ${scheme} appearance`, async ({ page }) => {
    await page.setViewportSize({ width: 1180, height: 1900 });
    await page.emulateMedia({ colorScheme: scheme });
    await page.goto('/');
    await expect(page.getByText('DownloadsRecuperável9,0 GB')).toBeVisible();
    await expect(page).toHaveScreenshot(`pieces-${scheme}.png`);

    await page.setViewportSize({ width: 1180, height: 800 });
    await page.getByRole('button', { name: 'Abrir diálogo' }).click();
    await expect(page.getByRole('dialog')).toBeVisible();
    await expect(page).toHaveScreenshot(`dialog-${scheme}.png`);
    // the box keeps its clicks; the backdrop closes
    await page.getByRole('dialog').click();
    await expect(page.getByRole('dialog')).toBeVisible();
    await page.mouse.click(10, 10);
    await expect(page.getByRole('dialog')).toBeHidden();
  });
}
