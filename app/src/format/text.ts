// The page's texts for sizes, ages, day counts, expiry and paths.

const UNITS = ['B', 'KB', 'MB', 'GB', 'TB'] as const;

// Decimal units (1 KB = 1000 B), one decimal written with a comma. The unit is chosen before
// rounding, so 999,999 bytes read "1000,0 KB". Rounding is done on whole tenths so that a value
// exactly halfway (1150 B) rounds up, which binary fractions would get wrong.
export function formatBytes(bytes: number): string {
  let unit = 0;
  while (unit < UNITS.length - 1 && bytes >= 1000 ** (unit + 1)) unit++;
  if (unit === 0) return `${bytes} B`;
  const divisor = 1000 ** unit;
  const tenths = Math.floor((bytes * 10 + divisor / 2) / divisor);
  return `${Math.floor(tenths / 10)},${tenths % 10} ${UNITS[unit]}`;
}

// How long ago, from whole days; months are 30 days.
export function formatAge(days: number | null): string {
  if (days === null) return '';
  if (days < 1) return 'hoje';
  if (days === 1) return 'há 1 dia';
  if (days < 30) return `há ${days} dias`;
  const months = Math.floor(days / 30);
  return months === 1 ? 'há 1 mês' : `há ${months} meses`;
}

// A whole count in the Brazilian form that the size texts use: thousands set apart by a full
// stop, "25.049".
export function formatCount(count: number): string {
  return String(count).replace(/\B(?=(\d{3})+$)/g, '.');
}

// A count followed by its words: the singular only for exactly 1, the plural otherwise (0
// included). The words may carry a verb that agrees with them: "1 item vai", "2 itens vão".
export function counted(count: number, one: string, many: string): string {
  return `${formatCount(count)} ${count === 1 ? one : many}`;
}

// "1 dia", otherwise "N dias" (0 included).
export function dayCount(count: number): string {
  return counted(count, 'dia', 'dias');
}

// Whole days from now until `unixSeconds`, rounded up, never below 0.
export function daysUntil(unixSeconds: number): number {
  return Math.max(0, Math.ceil((unixSeconds - Date.now() / 1000) / 86400));
}

// The user's own folder written as "~": "/Users/<name>" on macOS, "<drive>:\Users\<name>" on
// Windows. Nothing else changes.
export function shortPath(path: string): string {
  return path.replace(/^\/Users\/[^/]+/, '~').replace(/^[A-Za-z]:\\Users\\[^\\]+/, '~');
}
