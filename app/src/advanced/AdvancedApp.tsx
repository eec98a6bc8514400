import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { backend } from '../bridge/backend';
import { failureText } from '../bridge/failure';
import type { RiskClass, ScanReport, VolumeInfo } from '../bridge/replies';
import { ErrorNote } from '../ui/ErrorNote';
import { focusHeading, useKeyboardPlace } from '../ui/keyboardPlace';
import { Toast } from '../ui/Toast';
import { useShown } from '../ui/useShown';
import { CleanupView } from './CleanupView';
import { HomeView } from './HomeView';
import { MapView } from './MapView';
import { ProjectsView, staleProjects } from './ProjectsView';
import { QuarantineView } from './QuarantineView';
import { idsOfClass, keepKnown, type Selection } from './selection';
import { SettingsView } from './SettingsView';
import { Sidebar, type ViewId } from './Sidebar';

// How long a toast stays after its last change.
export const TOAST_MS = 3500;

const NOTHING_SELECTED: Selection = new Set();

// The advanced mode: the sidebar and the main column, the one shared copy of the latest report
// and volume, the selection of items to clean, the scan and the toast. All of it lives while the
// mode is shown; leaving the mode discards it, and showing it again starts from scratch with a
// full scan.
//
// What the views get:
//   HomeView       report, volume, scanning, onRescan (full scan), onClean(cls), onProjects
//   CleanupView    report, selected, setSelected, onDone(text) (toast, then a fast scan, awaited)
//   MapView        nothing
//   ProjectsView   report
//   QuarantineView onChanged(text) (shows the text as the toast)
//   SettingsView   onSaved() (toast "Ajustes salvos"), onChanged() (a fast scan, not awaited)
export function AdvancedApp({ onBack }: { onBack: () => void }) {
  const [view, setView] = useState<ViewId>('home');
  const [report, setReport] = useState<ScanReport | null>(null);
  const [volume, setVolume] = useState<VolumeInfo | null>(null);
  const [running, setRunning] = useState(0);
  const [error, setError] = useState<string | null>(null);
  const [selected, setSelected] = useState<Selection>(NOTHING_SELECTED);
  const [toast, setToast] = useState<string | null>(null);

  // Replies that arrive after the mode was left are dropped.
  const shownRef = useShown();
  const toastTimer = useRef<ReturnType<typeof setTimeout>>(undefined);

  // The keyboard inside the main column: a control that leaves with its view (or a view's heading
  // replaced once its data has come) leaves the focus on the next row or on the view's heading.
  const main = useRef<HTMLElement>(null);
  useKeyboardPlace(main);
  // A view chosen in the sidebar takes the keyboard to its heading, so that Tab goes on inside it.
  const chosen = useRef(false);
  const choose = (next: ViewId) => {
    if (next === view) return;
    chosen.current = true;
    setView(next);
  };
  useLayoutEffect(() => {
    if (chosen.current) focusHeading(main.current);
    chosen.current = false;
  }, [view]);

  const showToast = useCallback((text: string) => {
    setToast(text);
    clearTimeout(toastTimer.current);
    toastTimer.current = setTimeout(() => setToast(null), TOAST_MS);
  }, []);

  // The scan and the volume go out together and both must succeed; a failure leaves the last
  // good report, volume and selection as they were. Scans may overlap (a fast scan after a
  // cleanup while a full one runs): the reply that arrives last sets the report, and the mode
  // counts as scanning while any of them runs.
  const runScan = useCallback(async (fast = false) => {
    setRunning((n) => n + 1);
    setError(null);
    const [scan, disk] = await Promise.allSettled([backend.scan(fast), backend.volume()]);
    if (!shownRef.current) return;
    if (scan.status === 'fulfilled' && disk.status === 'fulfilled') {
      const items = scan.value.items;
      setReport(scan.value);
      setVolume(disk.value);
      setSelected((current) => keepKnown(current, items));
    } else {
      setError(failureText(scan.status === 'rejected' ? scan.reason : (disk as PromiseRejectedResult).reason));
    }
    setRunning((n) => n - 1);
  }, [shownRef]);

  // Showing the mode scans in full; the scan's first change of state (marking it as running) is
  // what this effect is for.
  useEffect(() => {
    // eslint-disable-next-line react-hooks/set-state-in-effect
    void runScan(false);
    return () => clearTimeout(toastTimer.current);
  }, [runScan]);

  const onClean = useCallback(
    (cls: RiskClass) => {
      if (report) setSelected(idsOfClass(report.items, cls));
      setView('cleanup');
    },
    [report],
  );

  const onDone = useCallback(
    async (text: string) => {
      showToast(text);
      await runScan(true);
    },
    [showToast, runScan],
  );

  const projectCount = report ? staleProjects(report.items).length : 0;
  const scanning = running > 0;

  return (
    <div className="app">
      <Sidebar view={view} staleProjects={projectCount} onView={choose} onBack={onBack} />
      <main ref={main} className="main">
        <ErrorNote text={error === null ? null : `Erro: ${error}`} className="scan-error" />
        {view === 'home' && (
          <HomeView
            report={report}
            volume={volume}
            scanning={scanning}
            onRescan={() => void runScan(false)}
            onClean={onClean}
            onProjects={() => setView('projects')}
          />
        )}
        {view === 'cleanup' && (
          <CleanupView report={report} selected={selected} setSelected={setSelected} onDone={onDone} />
        )}
        {view === 'map' && <MapView />}
        {view === 'projects' && <ProjectsView report={report} />}
        {view === 'quarantine' && <QuarantineView onChanged={showToast} />}
        {view === 'settings' && (
          <SettingsView onSaved={() => showToast('Ajustes salvos')} onChanged={() => void runScan(true)} />
        )}
      </main>
      <Toast text={toast} />
    </div>
  );
}
