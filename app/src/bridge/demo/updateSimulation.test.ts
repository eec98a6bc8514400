import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createUpdateSimulation, NETWORK_MESSAGE, SIMULATED_OFFER } from './updateSimulation';

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
});

describe('the offer', () => {
  it.each([
    ['sim', SIMULATED_OFFER],
    ['lenta', SIMULATED_OFFER],
    ['erro', SIMULATED_OFFER],
    ['', null],
    [null, null],
  ])('"atualizacao=%s" answers the check with %j', async (value, reply) => {
    await expect(createUpdateSimulation(value).invoke('update_check')).resolves.toEqual(reply);
  });

  it('answers any other command with null', async () => {
    await expect(createUpdateSimulation('sim').invoke('app_version')).resolves.toBeNull();
  });
});

// Runs an install and records, by the simulated clock, what the banner would hear.
async function record(value: string) {
  const sim = createUpdateSimulation(value);
  const heard: [number, string, unknown][] = [];
  const start = Date.now();
  await sim.listen('update_progress', (p) => heard.push([Date.now() - start, 'update_progress', p]));
  await sim.listen('update_installing', (p) => heard.push([Date.now() - start, 'update_installing', p]));
  let outcome: [number, string, unknown] | null = null;
  sim.invoke('update_install').then(
    (reply) => (outcome = [Date.now() - start, 'ok', reply]),
    (reason: unknown) => (outcome = [Date.now() - start, 'err', reason]),
  );
  await vi.runAllTimersAsync();
  return { heard, outcome: outcome as [number, string, unknown] | null };
}

describe('the install', () => {
  it('sends 10 progress steps 60 ms apart, then "update_installing", and answers nothing', async () => {
    const { heard, outcome } = await record('sim');
    expect(heard).toEqual([
      ...Array.from({ length: 10 }, (_, i) => [i * 60, 'update_progress', { done: (i + 1) * 1000, total: 10_000 }]),
      [600, 'update_installing', null],
    ]);
    expect(outcome).toEqual([600, 'ok', undefined]);
  });

  it('"lenta" takes 40 steps of 250 ms', async () => {
    const { heard, outcome } = await record('lenta');
    expect(heard).toHaveLength(41);
    expect(heard[39]).toEqual([39 * 250, 'update_progress', { done: 40_000, total: 40_000 }]);
    expect(heard[40]).toEqual([10_000, 'update_installing', null]);
    expect(outcome).toEqual([10_000, 'ok', undefined]);
  });

  it('"erro" fails after the wait of step 5 with the network message', async () => {
    const { heard, outcome } = await record('erro');
    expect(heard.map(([, , p]) => p)).toEqual([1, 2, 3, 4, 5].map((n) => ({ done: n * 1000, total: 10_000 })));
    expect(outcome).toEqual([300, 'err', NETWORK_MESSAGE]);
  });
});

describe('listening', () => {
  it('stops one subscription at a time, also of the same handler', async () => {
    const sim = createUpdateSimulation('sim');
    const handler = vi.fn();
    const stopFirst = await sim.listen('update_installing', handler);
    const stopSecond = await sim.listen('update_installing', handler);
    stopFirst();
    void sim.invoke('update_install');
    await vi.runAllTimersAsync();
    expect(handler).toHaveBeenCalledTimes(1);
    stopSecond();
    void sim.invoke('update_install');
    await vi.runAllTimersAsync();
    expect(handler).toHaveBeenCalledTimes(1);
  });
});
