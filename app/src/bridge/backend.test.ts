import { afterEach, describe, expect, it, vi } from 'vitest';
import { type Bridge, createBackend, unexpectedReply } from './backend';
import { failureText } from './failure';
import type { HostApi } from './host/hostGlue';

const volume = { total: 100, free: 40, used: 60 };
const report = {
  items: [],
  totals: { regenerable_bytes: 0, recoverable_bytes: 0, protected_bytes: 0 },
  warnings: [],
  issues: [],
  scanned_at: 1,
  took_ms: 2,
};
const plan = { ok: [], blocked: [], total_bytes: 0 };
const result = { moved: [], failed: [['/Users/a/x', 'Permission denied (os error 13)']], bytes_moved: 0 };
const settings = { protected_dirs: ['/Users/a/Movies'], quarantine_days: 30 };

afterEach(() => {
  vi.unstubAllGlobals();
  vi.doUnmock('./demo/mockCall');
  vi.doUnmock('./demo/updateSimulation');
  vi.doUnmock('./host/hostGlue');
  vi.resetModules();
});

describe('the command table', () => {
  type Entry = (b: ReturnType<typeof createBackend>) => Promise<unknown>;
  it.each<[string, Entry, string, Record<string, unknown> | undefined, unknown]>([
    ['volume', (b) => b.volume(), 'volume', undefined, volume],
    ['scan', (b) => b.scan(), 'scan_disk', { fast: false }, report],
    ['fast scan', (b) => b.scan(true), 'scan_disk', { fast: true }, report],
    ['map of the home folder', (b) => b.map(), 'map_directory', { path: null, limit: 40 }, []],
    ['map of null', (b) => b.map(null), 'map_directory', { path: null, limit: 40 }, []],
    ['map of a folder', (b) => b.map('/Users/a/Movies'), 'map_directory', { path: '/Users/a/Movies', limit: 40 }, []],
    ['plan', (b) => b.plan(['a', 'b']), 'plan_cleanup', { ids: ['a', 'b'] }, plan],
    ['execute', (b) => b.execute(['a']), 'execute_cleanup', { ids: ['a'] }, result],
    ['quarantine list', (b) => b.quarantineList(), 'quarantine_list', undefined, []],
    ['restore', (b) => b.quarantineRestore('q1'), 'quarantine_restore', { id: 'q1' }, '/Users/a/x'],
    ['purge expired', (b) => b.quarantinePurgeExpired(), 'quarantine_purge_expired', undefined, 0],
    ['purge ids', (b) => b.quarantinePurgeIds(['q1']), 'quarantine_purge_ids', { ids: ['q1'] }, 12],
    ['purge all', (b) => b.quarantinePurgeAll(), 'quarantine_purge_all', undefined, 12],
    ['get settings', (b) => b.getSettings(), 'get_settings', undefined, settings],
    ['set settings', (b) => b.setSettings(settings), 'set_settings', { settings }, null],
    ['open site', (b) => b.openSite('https://x.invalid/'), 'open_site', { url: 'https://x.invalid/' }, null],
    ['update check', (b) => b.updateCheck(), 'update_check', undefined, { version: '0.2.0', current: '0.1.0', notes: '', date: '' }],
    ['update check with nothing newer', (b) => b.updateCheck(), 'update_check', undefined, null],
    ['update install', (b) => b.updateInstall(), 'update_install', undefined, null],
  ])('%s sends %s', async (_, send, cmd, args, reply) => {
    const bridge = vi.fn<Bridge>().mockResolvedValue(reply);
    await expect(send(createBackend(bridge))).resolves.toBe(reply);
    expect(bridge).toHaveBeenCalledExactlyOnceWith(cmd, args);
  });

  it('passes a refusal on exactly as it came', async () => {
    const b = createBackend(() => Promise.reject('a pasta precisa estar dentro da pasta pessoal'));
    await expect(b.map('/etc')).rejects.toBe('a pasta precisa estar dentro da pasta pessoal');
  });

  it.each<[string, (b: ReturnType<typeof createBackend>) => Promise<unknown>, string, unknown]>([
    ['a scan without totals', (b) => b.scan(), 'scan_disk', { ...report, totals: undefined }],
    ['a scan with an item of an unknown class', (b) => b.scan(), 'scan_disk',
      { ...report, items: [{ id: 'x', rule_id: 'r', app: 'a', label: 'l', description: '', class: 'other', path: '/p', size_bytes: 1, age_days: null, requires_closed: [] }] }],
    ['a volume as text', (b) => b.volume(), 'volume', '{"total":1}'],
    ['a map that is not a list', (b) => b.map(), 'map_directory', { entries: [] }],
    ['a failed move that is not a pair', (b) => b.execute(['a']), 'execute_cleanup', { ...result, failed: [['/x']] }],
    ['settings without days', (b) => b.getSettings(), 'get_settings', { protected_dirs: [] }],
    ['a purge answering text', (b) => b.quarantinePurgeAll(), 'quarantine_purge_all', '12'],
    ['a save answering a value', (b) => b.setSettings(settings), 'set_settings', true],
    ['an offer without its notes', (b) => b.updateCheck(), 'update_check', { version: '0.2.0', current: '0.1.0', date: '' }],
  ])('rejects %s with a text the view can show', async (_, send, cmd, reply) => {
    await expect(send(createBackend(() => Promise.resolve(reply)))).rejects.toBe(unexpectedReply(cmd));
  });
});

describe('failureText', () => {
  it.each([
    ['faça uma varredura primeiro', 'faça uma varredura primeiro'],
    [new Error('comando desconhecido: x'), 'Error: comando desconhecido: x'],
    [new TypeError('Failed to fetch dynamically imported module'), 'TypeError: Failed to fetch dynamically imported module'],
    [undefined, 'undefined'],
  ])('%s reads %s', (reason, text) => {
    expect(failureText(reason)).toBe(text);
  });
});

// The real modules, loaded as the page loads them, with `inShell` fixed at load time.
async function loadPage(host?: Partial<HostApi>) {
  vi.resetModules();
  if (host) vi.stubGlobal('window', { __HOST__: { invoke: vi.fn(), listen: vi.fn(), ...host } });
  const loaded = { demo: false, simulation: false, glue: false };
  vi.doMock('./demo/mockCall', async (original) => {
    loaded.demo = true;
    return original();
  });
  vi.doMock('./demo/updateSimulation', async (original) => {
    loaded.simulation = true;
    return original();
  });
  vi.doMock('./host/hostGlue', async (original) => {
    loaded.glue = true;
    return original();
  });
  const { backend } = await import('./backend');
  const { inShell, updateListen } = await import('./transport');
  return { backend, inShell, updateListen, loaded };
}

describe('inside the window', () => {
  it('sends entries without arguments with an empty object, and the home map with limit 40', async () => {
    const invoke = vi.fn((cmd: string) => Promise.resolve(cmd === 'volume' ? volume : []));
    const { backend, inShell, loaded } = await loadPage({ invoke });
    expect(inShell).toBe(true);
    await expect(backend.volume()).resolves.toEqual(volume);
    await expect(backend.map(null)).resolves.toEqual([]);
    expect(invoke.mock.calls).toEqual([
      ['volume', {}],
      ['map_directory', { path: null, limit: 40 }],
    ]);
    expect(loaded).toEqual({ demo: false, simulation: false, glue: true });
  });

  it('sends the update commands with an empty object and listens through the window', async () => {
    const invoke = vi.fn(() => Promise.resolve(null));
    const listen = vi.fn(() => Promise.resolve(() => Promise.resolve()));
    const { backend, updateListen, loaded } = await loadPage({ invoke, listen });
    await expect(backend.updateCheck()).resolves.toBeNull();
    await updateListen('update_installing', () => undefined);
    expect(invoke).toHaveBeenCalledExactlyOnceWith('update_check', {});
    expect(listen).toHaveBeenCalledExactlyOnceWith('update_installing', expect.any(Function));
    expect(loaded).toEqual({ demo: false, simulation: false, glue: true });
  });

  it('rejects with the native refusal unchanged', async () => {
    const { backend } = await loadPage({ invoke: () => Promise.reject('Command quarantine_list not found') });
    await expect(backend.quarantineList()).rejects.toBe('Command quarantine_list not found');
  });
});

describe('in a plain browser', () => {
  it('answers from the demonstration and never loads the host glue', async () => {
    const { backend, inShell, loaded } = await loadPage();
    expect(inShell).toBe(false);
    await expect(backend.volume()).resolves.toEqual({ total: 1e12, free: 404e9, used: 596e9 });
    expect(loaded).toEqual({ demo: true, simulation: false, glue: false });
  });

  it('answers the update from the simulation, whose events reach the listeners', async () => {
    const { backend, updateListen, loaded } = await loadPage();
    // no "atualizacao" in the address: no offer
    await expect(backend.updateCheck()).resolves.toBeNull();
    const installing = vi.fn();
    await updateListen('update_installing', installing);
    vi.useFakeTimers();
    try {
      const install = backend.updateInstall();
      await vi.runAllTimersAsync();
      await expect(install).resolves.toBeUndefined();
    } finally {
      vi.useRealTimers();
    }
    expect(installing).toHaveBeenCalledExactlyOnceWith(null);
    expect(loaded).toEqual({ demo: false, simulation: true, glue: false });
  });
});
