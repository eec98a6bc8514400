import type { ReactNode } from 'react';
import { HEADING } from '../ui/keyboardPlace';

// A view's head: the eyebrow over the title, and the explaining line 6 pixels under it.
export function PageHead({ eyebrow, title, lead }: { eyebrow: string; title: string; lead?: ReactNode }) {
  return (
    <div>
      <p className="eyebrow">{eyebrow}</p>
      <h1 className="title" {...HEADING}>
        {title}
      </h1>
      {lead !== undefined && <p className="sub lead">{lead}</p>}
    </div>
  );
}
