import { type ReactNode, useEffect, useLayoutEffect, useRef } from 'react';
import { createPortal } from 'react-dom';

// The dialog frame: a backdrop over the whole window holding one box. A click on the backdrop
// calls `onClose` when the caller passes one (each caller decides in which of its states the
// dialog may close); clicks inside the box never reach the backdrop. It has no keyboard handling
// of its own.
//
// Focus stays with the dialog: while it is open everything behind the backdrop is inert (no
// focus, no clicks, hidden from assistive technology), the box takes the focus when it opens and
// again whenever the control that held it goes away (a state of the dialog replaced by the next),
// and the control that had the focus before gets it back when the dialog closes.
//
// `className` adds classes to the backdrop, for a dialog whose colours differ from the page's.
export function Modal({ children, onClose, className }: { children: ReactNode; onClose?: () => void; className?: string }) {
  const overlay = useRef<HTMLDivElement>(null);
  const box = useRef<HTMLDivElement>(null);

  useLayoutEffect(() => {
    const before = document.activeElement;
    const quieted: Element[] = [];
    for (const element of document.body.children) {
      if (element !== overlay.current && !element.hasAttribute('inert')) {
        element.setAttribute('inert', '');
        quieted.push(element);
      }
    }
    box.current?.focus();
    return () => {
      for (const element of quieted) element.removeAttribute('inert');
      if (before instanceof HTMLElement && before.isConnected) before.focus();
    };
  }, []);

  // After every change of the dialog's content: a focused control that went with it leaves the
  // focus on the page's body, behind the backdrop; the box takes it back.
  useEffect(() => {
    if (box.current && !box.current.contains(document.activeElement)) box.current.focus();
  });

  return createPortal(
    <div ref={overlay} className={className ? `overlay ${className}` : 'overlay'} onClick={onClose}>
      <div
        ref={box}
        className="modal"
        role="dialog"
        aria-modal="true"
        tabIndex={-1}
        onClick={(e) => e.stopPropagation()}
      >
        {children}
      </div>
    </div>,
    document.body,
  );
}
