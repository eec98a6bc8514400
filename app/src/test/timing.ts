// Holding native replies back and letting them through, so that a test decides in which order
// they arrive.
import { act } from '@testing-library/react';

// A promise the test settles by hand.
export interface Deferred<T> {
  promise: Promise<T>;
  resolve: (value: T) => void;
  reject: (reason: unknown) => void;
}

export function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

// Runs `step` (a click, a settled reply), if any, and waits until the page has taken in what
// follows from it and from the replies already settled: the promise callbacks they set off and
// the renders those cause (fake timers included).
export async function settle(step?: () => void): Promise<void> {
  await act(async () => {
    step?.();
    await Promise.resolve();
  });
}
