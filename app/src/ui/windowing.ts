// The arithmetic of a windowed list: where each row starts, and which rows meet a band of the
// list. Rows not measured yet count at an estimated height.

// Lists shorter than this are drawn whole; longer ones (a Trash of thousands of items) only
// around what their scroller shows. Drawing a few dozen rows whole costs about as much as
// drawing a window of them.
export const WINDOW_FROM = 60;

// offsets[i] is where row i starts, counted from the list's top, each row followed by `gap`;
// offsets[n] is therefore the list's height plus one gap.
export function rowOffsets(heights: readonly (number | undefined)[], estimate: number, gap: number): Float64Array {
  const offsets = new Float64Array(heights.length + 1);
  for (let i = 0; i < heights.length; i++) offsets[i + 1] = offsets[i] + (heights[i] ?? estimate) + gap;
  return offsets;
}

// The rows [start, end) whose slots (a row and the gap after it) overlap the band [from, to) of
// the list, both in pixels from the list's top; found by binary search on the offsets.
export function rowsInBand(offsets: Float64Array, from: number, to: number): [number, number] {
  const count = offsets.length - 1;
  // first row whose slot ends below `from`
  let lo = 0;
  let hi = count;
  while (lo < hi) {
    const mid = (lo + hi) >>> 1;
    if (offsets[mid + 1] <= from) lo = mid + 1;
    else hi = mid;
  }
  const start = lo;
  // first row that starts at or below `to`
  hi = count;
  while (lo < hi) {
    const mid = (lo + hi) >>> 1;
    if (offsets[mid] < to) lo = mid + 1;
    else hi = mid;
  }
  return [start, Math.max(start, lo)];
}
