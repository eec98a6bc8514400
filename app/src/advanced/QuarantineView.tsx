import type { ReactNode } from 'react';
// Until this view is built its entry shows the view's title only.
export const QuarantineView: (props: { onChanged: (text: string) => void }) => ReactNode = () => (
  <div className="page">
    <h1 className="title">Quarentena</h1>
  </div>
);
