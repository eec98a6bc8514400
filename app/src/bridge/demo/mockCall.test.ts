import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { CleanupPlan, CleanupResult, Entry, MapNode, ScanReport, Settings } from '../replies';
import { cleanupPlan, cleanupResult, entries, mapNodes, scanReport, settings } from '../replies';
import { createDemoBackend } from './mockCall';

const LOADED_AT = 1_700_000_000.5;
const DAY = 86400;

let demo: ReturnType<typeof createDemoBackend>;

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(LOADED_AT * 1000);
  demo = createDemoBackend(LOADED_AT);
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

// Sends one command and lets exactly its wait run out.
async function call<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  const reply = demo.mockCall(cmd, args);
  await vi.advanceTimersByTimeAsync(cmd === 'scan_disk' ? 900 : 250);
  return (await reply) as T;
}

const clock = () => Date.now() / 1000;

const simpleModeIds = (report: ScanReport) =>
  report.items.filter((i) => i.class === 'regenerable' || i.rule_id.startsWith('fix-')).map((i) => i.id);

describe('demonstration backend', () => {
  it('reports the 12 sample findings, their totals and three issues on the first scan', async () => {
    const report = await call<ScanReport>('scan_disk', { fast: true });
    expect(scanReport(report)).toBe(true);
    expect(report.items.map((i) => i.id)).toEqual(['a1', 'a2', 'a3', 'a4', 'a5', 'f1', 'f2', 'b1', 'b2', 'p1', 'p2', 'p3']);
    expect(report.totals).toEqual({
      regenerable_bytes: 47_150_000_000,
      recoverable_bytes: 20_700_001_200,
      protected_bytes: 410_000_000_000,
    });
    expect(report.issues.map((i) => [i.id, i.severity, i.fixable])).toEqual([
      ['f1', 'warning', true],
      ['f2', 'warning', true],
      ['crashes-x', 'info', false],
    ]);
    expect(report.issues[0]).toMatchObject({
      title: 'Preferência corrompida: com.adobe.Photoshop.uxp.plist',
      detail: '',
    });
    expect(report.items[0]).toMatchObject({
      path: '/Users/demo/Library/Caches/Adobe Camera Raw 2',
      description: 'Cache de miniaturas e de processamento de RAW. Recriado automaticamente.',
      requires_closed: ['Adobe Lightroom Classic'],
    });
    expect(report).toMatchObject({ warnings: [], took_ms: 4200, scanned_at: clock() });
  });

  it('plans and runs the simple mode cleanup, moving the allowed items into the quarantine', async () => {
    const ids = simpleModeIds(await call<ScanReport>('scan_disk'));
    const plan = await call<CleanupPlan>('plan_cleanup', { ids });
    expect(cleanupPlan(plan)).toBe(true);
    expect(plan.ok.map((i) => i.id)).toEqual(['a2', 'a3', 'a4', 'f1', 'f2']);
    expect(plan.total_bytes).toBe(23_300_001_200);
    const reason = 'feche o Adobe Lightroom Classic antes de limpar';
    expect(plan.blocked.map((b) => [b.item.id, b.reason])).toEqual([
      ['a1', reason],
      ['a5', reason],
    ]);

    const result = await call<CleanupResult>('execute_cleanup', { ids });
    expect(cleanupResult(result)).toBe(true);
    expect(result.failed).toEqual([]);
    expect(result.bytes_moved).toBe(23_300_001_200);
    expect(result.moved[0]).toEqual({
      id: 'ma2',
      original_path: '/Users/demo/Movies/CacheClip',
      stored_path: '/q/a2',
      label: 'Cache do DaVinci Resolve',
      rule_id: 'resolve-cache',
      class: 'regenerable',
      size_bytes: 14_600_000_000,
      quarantined_at: clock(),
      expires_at: clock() + 30 * DAY,
    });

    const list = await call<Entry[]>('quarantine_list');
    expect(list.map((e) => e.id)).toEqual(['ma2', 'ma3', 'ma4', 'mf1', 'mf2', 'q1', 'q2']);
    const after = await call<ScanReport>('scan_disk');
    expect(after.items).toHaveLength(7);
    expect(after.issues.map((i) => i.id)).toEqual(['crashes-x']);
  });

  it('allows nothing and blocks nothing for a stale project alone', async () => {
    expect(await call('plan_cleanup', { ids: ['p1'] })).toEqual({ ok: [], blocked: [], total_bytes: 0 });
    expect(await call('execute_cleanup', { ids: ['p1'] })).toEqual({ moved: [], failed: [], bytes_moved: 0 });
    expect((await call<ScanReport>('scan_disk')).items).toHaveLength(12);
  });

  it.each([
    ['a null path', { path: null }, ['Movies', 'Library', 'Pictures', 'Documents', 'Downloads']],
    ['no path', {}, ['Movies', 'Library', 'Pictures', 'Documents', 'Downloads']],
    ['Movies', { path: '/Users/demo/Movies' }, ['Casamento na fazenda', 'Reels da maratona', 'Clipe da praia', 'CacheClip', 'intro.mov']],
    ['Pictures', { path: '/Users/demo/Pictures' }, []],
    ['a folder outside the home', { path: '/etc' }, []],
  ])('maps %s', async (_, args, names) => {
    const nodes = await call<MapNode[]>('map_directory', { ...args, limit: 2 });
    expect(mapNodes(nodes)).toBe(true);
    expect(nodes.map((n) => n.name)).toEqual(names);
  });

  it('gives every map entry its folder path and kind', async () => {
    const movies = await call<MapNode[]>('map_directory', { path: '/Users/demo/Movies', limit: 40 });
    expect(movies[4]).toEqual({
      name: 'intro.mov',
      path: '/Users/demo/Movies/intro.mov',
      size_bytes: 3_200_000_000,
      is_dir: false,
      class: 'irreplaceable',
    });
  });

  it('answers the sample volume', async () => {
    expect(await call('volume')).toEqual({ total: 1e12, free: 404e9, used: 596e9 });
  });

  it('lists the two sample entries with times taken at load', async () => {
    const list = await call<Entry[]>('quarantine_list');
    expect(entries(list)).toBe(true);
    expect(list.map((e) => [e.id, e.quarantined_at, e.expires_at])).toEqual([
      ['q1', LOADED_AT - 18 * DAY, LOADED_AT + 12 * DAY],
      ['q2', LOADED_AT - 27 * DAY, LOADED_AT + 3 * DAY],
    ]);
  });

  it('purges nothing as expired, even an entry whose time has run out', async () => {
    vi.setSystemTime((LOADED_AT + 100 * DAY) * 1000);
    expect(await call('quarantine_purge_expired')).toBe(0);
    expect(await call<Entry[]>('quarantine_list')).toHaveLength(2);
  });

  it('restores by id, answering the same for an unknown id', async () => {
    expect(await call('quarantine_restore', { id: 'q1' })).toBe('restaurado');
    expect(await call('quarantine_restore', { id: 'nada' })).toBe('restaurado');
    expect((await call<Entry[]>('quarantine_list')).map((e) => e.id)).toEqual(['q2']);
    // a restored entry does not come back among the findings
    expect((await call<ScanReport>('scan_disk')).items).toHaveLength(12);
  });

  it('purges chosen entries and then all, answering the bytes freed', async () => {
    expect(await call('quarantine_purge_ids', { ids: ['q2', 'nada'] })).toBe(149_000_000);
    expect(await call('quarantine_purge_all')).toBe(18_400_000_000);
    expect(await call('quarantine_list')).toEqual([]);
    expect(await call('quarantine_purge_all')).toBe(0);
  });

  it('keeps settings as they came, without checking them, and moves with their days', async () => {
    expect(settings(await call('get_settings'))).toBe(true);
    expect(await call('get_settings')).toEqual({ protected_dirs: ['/Users/demo/Movies/Entregues'], quarantine_days: 30 });
    const odd: Settings = { protected_dirs: [], quarantine_days: 45 };
    expect(await call('set_settings', { settings: odd })).toBeUndefined();
    odd.protected_dirs.push('/changed/after/saving');
    expect(await call('get_settings')).toEqual({ protected_dirs: [], quarantine_days: 45 });
    const result = await call<CleanupResult>('execute_cleanup', { ids: ['a2'] });
    expect(result.moved[0].expires_at - result.moved[0].quarantined_at).toBe(45 * DAY);
  });

  it('opens a site in a new tab', async () => {
    const open = vi.fn();
    vi.stubGlobal('open', open);
    expect(await call('open_site', { url: 'https://example.invalid/sorva/' })).toBeUndefined();
    expect(open).toHaveBeenCalledWith('https://example.invalid/sorva/', '_blank', 'noopener');
  });

  it.each(['update_check', 'update_install', 'app_version'])('refuses %s as unknown after 250 ms', async (cmd) => {
    const reply = demo.mockCall(cmd);
    const seen = vi.fn();
    reply.catch(seen);
    await vi.advanceTimersByTimeAsync(249);
    expect(seen).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(seen).toHaveBeenCalledWith(new Error(`comando desconhecido: ${cmd}`));
  });

  it.each(['plan_cleanup', 'execute_cleanup', 'quarantine_purge_ids'])('rejects %s without a list of ids', async (cmd) => {
    const reply = demo.mockCall(cmd, { ids: 'a2' });
    const failed = expect(reply).rejects.toThrow(TypeError);
    await vi.advanceTimersByTimeAsync(250);
    await failed;
  });

  it('answers a scan after 900 ms and anything else after 250 ms', async () => {
    const scan = vi.fn();
    const volume = vi.fn();
    void demo.mockCall('scan_disk').then(scan);
    void demo.mockCall('volume').then(volume);
    await vi.advanceTimersByTimeAsync(249);
    expect(volume).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(volume).toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(649);
    expect(scan).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(scan).toHaveBeenCalled();
  });

  it('lets a scan sent before a cleanup see the cleanup, whose wait ends first', async () => {
    const scan = demo.mockCall('scan_disk');
    const cleanup = demo.mockCall('execute_cleanup', { ids: ['a2'] });
    await vi.advanceTimersByTimeAsync(900);
    await cleanup;
    expect(((await scan) as ScanReport).items.map((i) => i.id)).not.toContain('a2');
  });

  it('hands out copies, so a view cannot change the samples', async () => {
    const report = await call<ScanReport>('scan_disk');
    report.items.length = 0;
    expect((await call<ScanReport>('scan_disk')).items).toHaveLength(12);
  });
});

describe('the page-wide demonstration', () => {
  it('is back at the samples after a reload', async () => {
    const first = await import('./mockCall');
    const run = first.mockCall('execute_cleanup', { ids: ['a2', 'a3'] });
    await vi.advanceTimersByTimeAsync(250);
    await run;
    vi.resetModules();
    const reloaded = await import('./mockCall');
    const scan = reloaded.mockCall('scan_disk');
    await vi.advanceTimersByTimeAsync(900);
    expect(((await scan) as ScanReport).items).toHaveLength(12);
  });
});
