import { describe, expect, it } from 'vitest';
import { rowOffsets, rowsInBand } from './windowing';

describe('rowOffsets', () => {
  it('adds measured heights, the estimate for rows not measured, and the gap after each row', () => {
    expect([...rowOffsets([10, undefined, 30], 20, 8)]).toEqual([0, 18, 46, 84]);
    expect([...rowOffsets([], 20, 8)]).toEqual([0]);
  });
});

describe('rowsInBand', () => {
  // rows of 100 pixels with a gap of 10: row i's slot spans [110 i, 110 i + 110)
  const offsets = rowOffsets(Array<number>(50).fill(100), 0, 10);
  it.each([
    [0, 1, [0, 1]],
    [0, 110, [0, 1]], // row 1 starts exactly at the band's end
    [0, 111, [0, 2]],
    [105, 215, [0, 2]], // from the gap after row 0 into row 1
    [110, 220, [1, 2]],
    [5400, 9000, [49, 50]],
    [6000, 9000, [50, 50]], // past the end
    [-500, -100, [0, 0]], // above the list
    [-500, 0, [0, 0]],
    [-500, 1, [0, 1]],
    [0, 1e9, [0, 50]],
  ])('band [%d, %d) holds rows %j', (from, to, range) => {
    expect(rowsInBand(offsets, from, to)).toEqual(range);
  });

  it('finds nothing in an empty list', () => {
    expect(rowsInBand(rowOffsets([], 80, 8), 0, 1000)).toEqual([0, 0]);
  });
});
