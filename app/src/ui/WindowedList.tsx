import { Fragment, type ReactNode, useCallback, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { rowOffsets, rowsInBand, WINDOW_FROM } from './windowing';

// How far beyond the visible band rows are drawn, in pixels, so that scrolling shows drawn rows.
const OVERSCAN = 800;
// The height a row counts at before any row was measured.
const FIRST_ESTIMATE = 80;

interface ListProps<T> {
  items: readonly T[];
  keyOf: (item: T) => string;
  // One row; it is the list's direct child, so it keeps its own classes and roles.
  children: (item: T) => ReactNode;
  className?: string;
  // The list's role for assistive technology, when its rows are items of a list ("list").
  role?: string;
}

// A list of rows (class `list` unless given) whose rows are its direct children.
export function WindowedList<T>(props: ListProps<T>) {
  if (props.items.length < WINDOW_FROM) {
    const { items, keyOf, children, className = 'list', role } = props;
    return (
      <div className={className} role={role}>
        {items.map((item) => (
          <Fragment key={keyOf(item)}>{children(item)}</Fragment>
        ))}
      </div>
    );
  }
  return <Windowed {...props} />;
}

interface Measures {
  byKey: ReadonlyMap<string, number>;
  estimate: number;
}

const NOT_MEASURED: Measures = { byKey: new Map(), estimate: FIRST_ESTIMATE };

// The nearest ancestor that scrolls vertically (the main column, or a dialog's box).
function scrollerOf(element: HTMLElement): HTMLElement {
  for (let e = element.parentElement; e; e = e.parentElement) {
    const { overflowY } = getComputedStyle(e);
    if (overflowY === 'auto' || overflowY === 'scroll') return e;
  }
  return document.documentElement;
}

function Windowed<T>({ items, keyOf, children, className = 'list', role }: ListProps<T>) {
  const list = useRef<HTMLDivElement>(null);
  // Measured heights by row key: they outlive a new report for the rows it still has. Rows not
  // measured yet count at the average of the first rows measured; the estimate stays fixed after
  // that, so that measuring more rows does not move every row below them at once. A change of
  // width reflows the rows and drops both.
  const [heights, setHeights] = useState<Measures>(NOT_MEASURED);
  const [range, setRange] = useState<[number, number]>([0, 0]);
  const [gap, setGap] = useState(0);
  const width = useRef(0);

  const offsets = useMemo(
    () =>
      rowOffsets(
        items.map((item) => heights.byKey.get(keyOf(item))),
        heights.estimate,
        gap,
      ),
    [items, keyOf, heights, gap],
  );

  // The rows that meet the scroller's visible band, widened by the overscan.
  const place = useCallback(() => {
    const element = list.current;
    if (!element) return;
    const scroller = scrollerOf(element);
    const top = element.getBoundingClientRect().top;
    const view = scroller === document.documentElement ? 0 : scroller.getBoundingClientRect().top;
    const next = rowsInBand(offsets, view - top - OVERSCAN, view - top + scroller.clientHeight + OVERSCAN);
    setRange((current) => (current[0] === next[0] && current[1] === next[1] ? current : next));
  }, [offsets]);

  // After each drawing: measure the drawn rows (a changed height moves the rows below it and
  // draws again), else place the window for the current scroll position.
  useLayoutEffect(() => {
    const element = list.current;
    if (!element) return;
    const rowGap = parseFloat(getComputedStyle(element).rowGap) || 0;
    let next: Map<string, number> | null = null;
    let sum = 0;
    const rows = element.children;
    for (let i = 0; i < rows.length && range[0] + i < items.length; i++) {
      const key = keyOf(items[range[0] + i]);
      const h = rows[i].getBoundingClientRect().height;
      sum += h;
      if (heights.byKey.get(key) !== h) {
        next ??= new Map(heights.byKey);
        next.set(key, h);
      }
    }
    if (rowGap !== gap) setGap(rowGap);
    else if (next) {
      const first = heights.byKey.size === 0 && rows.length > 0;
      setHeights({ byKey: next, estimate: first ? sum / rows.length : heights.estimate });
    } else place();
  }, [items, keyOf, children, range, heights, gap, place]);

  // Scrolling and size changes of the scroller move the window; a new width reflows the rows,
  // so their heights are measured afresh.
  useLayoutEffect(() => {
    const element = list.current;
    if (!element) return;
    const scroller = scrollerOf(element);
    const target = scroller === document.documentElement ? window : scroller;
    target.addEventListener('scroll', place, { passive: true });
    const sizes = new ResizeObserver(() => {
      if (element.clientWidth !== width.current) {
        width.current = element.clientWidth;
        setHeights(NOT_MEASURED);
      } else {
        place();
      }
    });
    sizes.observe(scroller);
    sizes.observe(element);
    return () => {
      target.removeEventListener('scroll', place);
      sizes.disconnect();
    };
  }, [place]);

  const [start, end] = range;
  // The rows above and below the window are stood in for by the list's padding.
  return (
    <div
      ref={list}
      className={className}
      role={role}
      style={{ paddingTop: offsets[start], paddingBottom: offsets[items.length] - offsets[end] }}
    >
      {items.slice(start, end).map((item) => (
        <Fragment key={keyOf(item)}>{children(item)}</Fragment>
      ))}
    </div>
  );
}
