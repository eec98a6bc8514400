import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { counted, dayCount, daysUntil, formatAge, formatBytes, formatCount, shortPath } from './text';

describe('formatBytes', () => {
  it.each([
    [0, '0 B'],
    [999, '999 B'],
    [1000, '1,0 KB'],
    [1150, '1,2 KB'], // exactly halfway in decimal, below it in binary floating point
    [1250, '1,3 KB'],
    [1500, '1,5 KB'],
    [1949, '1,9 KB'],
    [999_999, '1000,0 KB'], // unit chosen before rounding
    [1_000_000, '1,0 MB'],
    [23_300_001_200, '23,3 GB'],
    [410_000_000_000, '410,0 GB'],
    [1_000_000_000_000, '1,0 TB'],
    [1e15, '1000,0 TB'], // TB is the last unit
    [1e17, '100000,0 TB'],
  ])('%d bytes read %s', (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text);
  });
});

describe('formatAge', () => {
  it.each([
    [null, ''],
    [0, 'hoje'],
    [1, 'há 1 dia'],
    [2, 'há 2 dias'],
    [29, 'há 29 dias'],
    [30, 'há 1 mês'],
    [59, 'há 1 mês'],
    [60, 'há 2 meses'],
    [365, 'há 12 meses'],
  ])('%s days read "%s"', (days, text) => {
    expect(formatAge(days)).toBe(text);
  });
});

describe('counted words: the singular only for exactly 1', () => {
  it.each([
    [0, '0 dias', '0 itens vão'],
    [1, '1 dia', '1 item vai'],
    [2, '2 dias', '2 itens vão'],
    [21, '21 dias', '21 itens vão'],
    [25_049, '25.049 dias', '25.049 itens vão'],
  ])('%d reads %s', (n, days, items) => {
    expect(dayCount(n)).toBe(days);
    expect(counted(n, 'item vai', 'itens vão')).toBe(items);
  });
});

describe('formatCount: thousands set apart by a full stop', () => {
  it.each([
    [0, '0'],
    [999, '999'],
    [1000, '1.000'],
    [25_049, '25.049'],
    [100_000, '100.000'],
    [1_234_567, '1.234.567'],
  ])('%d reads %s', (n, text) => {
    expect(formatCount(n)).toBe(text);
  });
});

describe('daysUntil', () => {
  const now = 1_700_000_000.25; // a clock with a fraction of a second
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(now * 1000);
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it.each([
    ['already past', now - 5 * 86400, 0],
    ['now', now, 0],
    ['one second ahead', now + 1, 1],
    ['one day ahead', now + 86400, 1],
    ['one day and a second ahead', now + 86401, 2],
    ['quarantined just now for 30 days', now - 0.003 + 30 * 86400, 30],
  ])('%s gives %d', (_, t, days) => {
    expect(daysUntil(t)).toBe(days);
  });

  it('never answers negative zero', () => {
    expect(Object.is(daysUntil(now - 0.5), 0)).toBe(true);
  });
});

describe('shortPath', () => {
  it.each([
    ['/Users/voce/Movies/Entregues', '~/Movies/Entregues'],
    ['/Users/voce', '~'],
    ['C:\\Users\\voce\\Videos\\Entregues', '~\\Videos\\Entregues'],
    ['d:\\Users\\ana', '~'],
    ['/Users/', '/Users/'],
    ['/Users//x', '/Users//x'],
    ['/Volumes/Externo/Users/voce', '/Volumes/Externo/Users/voce'],
    ['/home/voce/Movies', '/home/voce/Movies'],
    ['C:\\Dados\\Users\\voce', 'C:\\Dados\\Users\\voce'],
    ['relativo/Users/voce', 'relativo/Users/voce'],
  ])('%s gives %s', (path, text) => {
    expect(shortPath(path)).toBe(text);
  });
});
