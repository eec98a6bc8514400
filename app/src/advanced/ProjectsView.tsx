import type { ReactNode } from 'react';
import type { ScanReport } from '../bridge/replies';
// Until this view is built its entry shows the view's title only.
export const ProjectsView: (props: { report: ScanReport | null }) => ReactNode = () => (
  <div className="page">
    <h1 className="title">Projetos</h1>
  </div>
);
