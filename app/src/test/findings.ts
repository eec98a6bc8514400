// Small reports for component tests: findings with only what a test cares about spelt out.
import type { FoundItem, RiskClass, ScanReport, VolumeInfo } from '../bridge/replies';

export function finding(id: string, cls: RiskClass, size_bytes: number, extra: Partial<FoundItem> = {}): FoundItem {
  return {
    id,
    rule_id: cls === 'irreplaceable' ? 'stale-project' : 'app-caches',
    app: 'Aplicativos',
    label: `Item ${id}`,
    description: '',
    class: cls,
    path: `/Users/ana/Library/Caches/${id}`,
    size_bytes,
    age_days: 3,
    requires_closed: [],
    ...extra,
  };
}

// A report of these findings; the totals are their sums unless given.
export function reportOf(items: FoundItem[], extra: Partial<ScanReport> = {}): ScanReport {
  const sum = (cls: RiskClass) => items.filter((i) => i.class === cls).reduce((s, i) => s + i.size_bytes, 0);
  return {
    items,
    totals: {
      regenerable_bytes: sum('regenerable'),
      recoverable_bytes: sum('recoverable'),
      protected_bytes: sum('irreplaceable'),
    },
    warnings: [],
    issues: [],
    scanned_at: 1_700_000_000,
    took_ms: 4200,
    ...extra,
  };
}

export const VOLUME: VolumeInfo = { total: 1_000_000_000_000, free: 400_000_000_000, used: 600_000_000_000 };
