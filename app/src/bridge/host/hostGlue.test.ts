import { afterEach, describe, expect, it, vi } from 'vitest';
import { type HostApi, type HostEvent, listen } from './hostGlue';

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('listen', () => {
  it('hands each payload of the event to the handler and stops on request', async () => {
    let deliver: (e: HostEvent) => void = () => undefined;
    const unlisten = vi.fn(() => Promise.reject('already gone'));
    const subscribe = vi.fn((_event: string, callback: (e: HostEvent) => void) => {
      deliver = callback;
      return Promise.resolve(unlisten);
    });
    const host: HostApi = { invoke: vi.fn(), listen: subscribe };
    vi.stubGlobal('window', { __HOST__: host });
    const handler = vi.fn();
    const stop = await listen('update_progress', handler);
    expect(subscribe).toHaveBeenCalledWith('update_progress', expect.any(Function));
    deliver({ event: 'update_progress', id: 3, payload: { done: 5, total: 10 } });
    expect(handler).toHaveBeenCalledExactlyOnceWith({ done: 5, total: 10 });
    stop(); // a refused unlisten is dropped, not left unhandled
    expect(unlisten).toHaveBeenCalledOnce();
  });
});
