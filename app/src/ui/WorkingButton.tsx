import type { ReactNode } from 'react';

interface WorkingButtonProps {
  className: string;
  // Some action of the view is under way: the button refuses presses meanwhile.
  busy: boolean;
  // The action under way is this button's own: it says so with `workingText` and a turning ring,
  // at full strength, instead of greying out like the others.
  working: boolean;
  workingText: ReactNode;
  onClick: () => void;
  children: ReactNode;
}

// A button that starts a long action and shows it working until the action ends.
export function WorkingButton({ className, busy, working, workingText, onClick, children }: WorkingButtonProps) {
  return (
    <button
      className={working ? `${className} working` : className}
      disabled={busy || working}
      aria-busy={working || undefined}
      onClick={onClick}
    >
      {working ? (
        <>
          <span className="working-mark" aria-hidden="true" />
          {workingText}
        </>
      ) : (
        children
      )}
    </button>
  );
}
