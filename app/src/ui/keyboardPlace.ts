import { type RefObject, useEffect } from 'react';

// Whether the keyboard has lost its place: the focus is on the page's body (or nowhere), as after
// the focused control went away or was disabled. The next Tab would start from the page's top.
export function focusLost(): boolean {
  const active = document.activeElement;
  return active === null || active === document.body || !active.isConnected;
}

// Marks a view's heading, and the simple mode's centre: where the keyboard goes when the shown view
// or mode changes, or when the control it was on goes away with no row next to it. Only script
// focuses it (Tab passes it by), and it draws no ring (theme.css): it is no control.
export const HEADING = { tabIndex: -1, 'data-heading': '' } as const;

export function focusHeading(area: ParentNode | null | undefined): void {
  area?.querySelector<HTMLElement>('[data-heading]')?.focus();
}

// What Tab stops at inside a row: its buttons and inputs, or the row itself when it is the control
// (a check row).
const CONTROL = 'button, input, [tabindex]:not([tabindex="-1"])';

const disabled = (element: Element) => element.matches(':disabled');

const controlOf = (row: Element) => (row.matches(CONTROL) ? row : row.querySelector(CONTROL));

// The control of the row that took the place of the row `left` was in, when that row was taken out
// of a list (class `list`) that stays: the next row, else the one before it. A long list draws only
// the rows around what its scroller shows, so scrolling far takes out the focused row with its
// neighbours: the first row it draws now is the nearest then.
function nextRow(records: MutationRecord[], left: Element): Element | null {
  for (const record of records) {
    const list = record.target;
    if (!(list instanceof Element) || !list.matches('.list') || !list.isConnected) continue;
    if (![...record.removedNodes].some((node) => node.contains(left))) continue;
    for (const row of [record.nextSibling, record.previousSibling]) {
      if (row instanceof Element && row.isConnected) return controlOf(row);
    }
    return list.firstElementChild && controlOf(list.firstElementChild);
  }
  return null;
}

// Keeps the keyboard's place inside `area` when the control that has the focus goes away: the focus
// goes to the same control of the row next to it (a restored quarantine entry's row leaves, and
// "Restaurar" of the row after it takes the focus), else to the area's heading, instead of falling
// to the page's body. A control that lost the focus by being disabled (while its own action runs)
// takes it back when it is enabled again; so does one that opened a dialog when the dialog could
// not give the focus back to it. The focus moves only from the body: while nothing has taken it
// since the control lost it. A focus the user moved away (a click on the page's background, another
// part of the page) is left where it is.
export function useKeyboardPlace(area: RefObject<HTMLElement | null>): void {
  useEffect(() => {
    const root = area.current;
    if (!root) return;
    // The control inside the area that holds the keyboard's place: the one focused last, also
    // while it is disabled or while a dialog it opened has the focus.
    let held: Element | null = root.contains(document.activeElement) ? document.activeElement : null;

    const focusIn = (event: FocusEvent) => {
      const target = event.target;
      if (!(target instanceof Element)) held = null;
      else if (root.contains(target)) held = target;
      else if (!target.closest('[aria-modal="true"]')) held = null;
    };
    // The focus leaving for nowhere while its control stays, enabled: the user moved it away. (A
    // control that goes away or is disabled loses it the same way; it is gone or disabled by the
    // time this looks.)
    const focusOut = (event: FocusEvent) => {
      const left = event.target;
      if (event.relatedTarget !== null || left !== held || !(left instanceof Element)) return;
      queueMicrotask(() => {
        if (held === left && left.isConnected && !disabled(left)) held = null;
      });
    };
    const watch = new MutationObserver((records) => {
      if (!held || !focusLost()) return;
      if (!held.isConnected) held = nextRow(records, held) ?? root.querySelector('[data-heading]');
      // Where the page is scrolled to stays: a long list's rows also go when they are scrolled far
      // out of view, and the place the focus takes then must not pull the view back.
      if (held instanceof HTMLElement && !disabled(held)) held.focus({ preventScroll: true });
    });

    document.addEventListener('focusin', focusIn);
    root.addEventListener('focusout', focusOut);
    watch.observe(root, { childList: true, subtree: true, attributes: true, attributeFilter: ['disabled'] });
    return () => {
      document.removeEventListener('focusin', focusIn);
      root.removeEventListener('focusout', focusOut);
      watch.disconnect();
    };
  }, [area]);
}
