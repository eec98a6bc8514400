import type { ReactNode } from 'react';
// Until this view is built its entry shows the view's title only.
export const SettingsView: (props: { onSaved: () => void; onChanged: () => void }) => ReactNode = () => (
  <div className="page">
    <h1 className="title">Ajustes</h1>
  </div>
);
