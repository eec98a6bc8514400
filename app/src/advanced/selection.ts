import type { FoundItem, RiskClass } from '../bridge/replies';

// The set of item ids chosen for cleaning, shared by the views of the advanced mode.
export type Selection = ReadonlySet<string>;

// A finding's key in lists and in the selection.
export function itemId(item: FoundItem): string {
  return item.id;
}

// What survives a new report: only the ids that still name one of its items. The same set comes
// back when nothing was dropped, so an unchanged selection does not redraw the lists.
export function keepKnown(selection: Selection, items: readonly FoundItem[]): Selection {
  if (selection.size === 0) return selection;
  const known = new Set(items.map((item) => item.id));
  const kept = new Set([...selection].filter((id) => known.has(id)));
  return kept.size === selection.size ? selection : kept;
}

// Every item of one risk class, in report order.
export function idsOfClass(items: readonly FoundItem[], cls: RiskClass): Selection {
  return new Set(items.filter((item) => item.class === cls).map((item) => item.id));
}
