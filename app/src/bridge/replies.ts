// The JSON shapes of the native side's replies, as the commands write them, with the types the
// views read them by.
import { bool, type Checked, list, nullable, num, oneOf, pair, record, str } from './shape';

export const riskClass = oneOf('regenerable', 'recoverable', 'irreplaceable');
export type RiskClass = Checked<typeof riskClass>;

export const volumeInfo = record({ total: num, free: num, used: num });
export type VolumeInfo = Checked<typeof volumeInfo>;

export const foundItem = record({
  id: str,
  rule_id: str,
  app: str,
  label: str,
  description: str,
  class: riskClass,
  path: str,
  size_bytes: num,
  age_days: nullable(num),
  requires_closed: list(str),
});
export type FoundItem = Checked<typeof foundItem>;

export const issue = record({ id: str, title: str, detail: str, severity: str, fixable: bool });
export type Issue = Checked<typeof issue>;

export const totals = record({ regenerable_bytes: num, recoverable_bytes: num, protected_bytes: num });
export type Totals = Checked<typeof totals>;

export const scanReport = record({
  items: list(foundItem),
  totals,
  warnings: list(str),
  issues: list(issue),
  scanned_at: num,
  took_ms: num,
});
export type ScanReport = Checked<typeof scanReport>;

export const mapNode = record({ name: str, path: str, size_bytes: num, is_dir: bool, class: riskClass });
export type MapNode = Checked<typeof mapNode>;
export const mapNodes = list(mapNode);

export const blocked = record({ item: foundItem, reason: str });
export type Blocked = Checked<typeof blocked>;

export const cleanupPlan = record({ ok: list(foundItem), blocked: list(blocked), total_bytes: num });
export type CleanupPlan = Checked<typeof cleanupPlan>;

export const entry = record({
  id: str,
  original_path: str,
  stored_path: str,
  label: str,
  rule_id: str,
  class: riskClass,
  size_bytes: num,
  quarantined_at: num,
  expires_at: num,
});
export type Entry = Checked<typeof entry>;
export const entries = list(entry);

export const cleanupResult = record({
  moved: list(entry),
  failed: list(pair(str, str)),
  bytes_moved: num,
});
export type CleanupResult = Checked<typeof cleanupResult>;

export const settings = record({ protected_dirs: list(str), quarantine_days: num });
export type Settings = Checked<typeof settings>;

// The summed size of findings or entries: what a group, a selection or the quarantine holds.
export function totalSize(records: readonly { size_bytes: number }[]): number {
  return records.reduce((sum, record) => sum + record.size_bytes, 0);
}

// The update: the check's answer (null when there is nothing newer) and the payload of
// "update_progress" (`total` null when the server sends no length).
export const updateInfo = record({ version: str, current: str, notes: str, date: str });
export type UpdateInfo = Checked<typeof updateInfo>;
export const updateOffer = nullable(updateInfo);
export const updateProgress = record({ done: num, total: nullable(num) });
