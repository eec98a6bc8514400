// Waiting helpers for component tests.
import { act } from '@testing-library/react';

// A promise settled by the test, to hold a command's reply back.
export function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

// Lets the replies already settled reach the components (fake timers included).
export async function settle() {
  await act(async () => {
    await Promise.resolve();
  });
}
