// The native side inside the window, faked for the states the demonstration never reaches: each
// command answers from its queue of replies (the last one repeats), a command without one is
// refused as the host refuses an unknown name.
import type { Page } from '@playwright/test';

export type FakeAnswers = Record<string, { ok?: unknown; err?: string }[]>;

export async function fakeHost(page: Page, answers: FakeAnswers) {
  await page.addInitScript((table) => {
    window.__HOST__ = {
      invoke: (cmd) => {
        const queue = table[cmd] ?? [];
        const answer = queue.length > 1 ? queue.shift()! : queue[0];
        if (!answer) return Promise.reject(`Command ${cmd} not found`);
        return answer.err === undefined ? Promise.resolve(answer.ok) : Promise.reject(answer.err);
      },
      listen: () => Promise.resolve(() => Promise.resolve()),
    };
  }, answers);
}
