// Reaching the advanced mode in a scenario: the page opens on the simple mode; "Modo avançado"
// shows the advanced mode, which scans in full at once. The scan has answered when the home
// view tells how long it took.
import { expect, type Page } from '@playwright/test';

export async function openAdvanced(page: Page) {
  await page.goto('/');
  await page.getByRole('button', { name: 'Modo avançado' }).click();
  await expect(page.getByText(/^Análise feita em/)).toBeVisible();
}
