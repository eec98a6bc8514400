import type { ReactNode } from 'react';

// The dialog frame: a backdrop over the whole window holding one box. A click on the backdrop
// calls `onClose` when the caller passes one (each caller decides in which of its states the
// dialog may close); clicks inside the box never reach the backdrop.
export function Modal({ children, onClose }: { children: ReactNode; onClose?: () => void }) {
  return (
    <div className="overlay" onClick={onClose}>
      <div className="modal" role="dialog" aria-modal="true" onClick={(e) => e.stopPropagation()}>
        {children}
      </div>
    </div>
  );
}
