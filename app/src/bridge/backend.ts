// The command table: one entry per native command the views use, with the native side's key
// names. Every reply is checked against its shape; a reply of another shape rejects with a text,
// so the calling view shows a failure instead of breaking on a missing field.
import { BackendBridge } from './transport';
import {
  cleanupPlan,
  cleanupResult,
  entries,
  mapNodes,
  scanReport,
  settings,
  type Settings,
  updateOffer,
  volumeInfo,
} from './replies';
import { type Check, nothing, num, str } from './shape';

export type Bridge = (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;

export function unexpectedReply(cmd: string): string {
  return `resposta inesperada do comando ${cmd}`;
}

export function createBackend(bridge: Bridge) {
  function call<T>(cmd: string, args: Record<string, unknown> | undefined, check: Check<T>): Promise<T> {
    return bridge(cmd, args).then((reply) => {
      if (!check(reply)) throw unexpectedReply(cmd);
      return reply;
    });
  }
  return {
    volume: () => call('volume', undefined, volumeInfo),
    scan: (fast = false) => call('scan_disk', { fast }, scanReport),
    // A null path is the home folder.
    map: (path: string | null = null, limit = 40) => call('map_directory', { path, limit }, mapNodes),
    plan: (ids: string[]) => call('plan_cleanup', { ids }, cleanupPlan),
    execute: (ids: string[]) => call('execute_cleanup', { ids }, cleanupResult),
    quarantineList: () => call('quarantine_list', undefined, entries),
    // Answers the restored path.
    quarantineRestore: (id: string) => call('quarantine_restore', { id }, str),
    // The three purges answer the bytes freed.
    quarantinePurgeExpired: () => call('quarantine_purge_expired', undefined, num),
    quarantinePurgeIds: (ids: string[]) => call('quarantine_purge_ids', { ids }, num),
    quarantinePurgeAll: () => call('quarantine_purge_all', undefined, num),
    getSettings: () => call('get_settings', undefined, settings),
    setSettings: (value: Settings) => call('set_settings', { settings: value }, nothing),
    openSite: (url: string) => call('open_site', { url }, nothing),
    // The update: a newer version or null; the install answers only a refusal, since on success
    // the native side restarts the application.
    updateCheck: () => call('update_check', undefined, updateOffer),
    updateInstall: () => call('update_install', undefined, nothing),
  };
}

export type Backend = ReturnType<typeof createBackend>;

export const backend: Backend = createBackend(BackendBridge);
