import { inShell } from '../bridge/transport';
import { formatCount } from '../format/text';
import { Icon, type IconName } from '../ui/Icon';
import { LogoMark } from '../ui/LogoMark';

export type ViewId = 'home' | 'map' | 'cleanup' | 'projects' | 'quarantine' | 'settings';

// The six views of the advanced mode, in the sidebar's order.
export const VIEWS: readonly { id: ViewId; label: string; icon: IconName }[] = [
  { id: 'home', label: 'Início', icon: 'home' },
  { id: 'map', label: 'Mapa', icon: 'chart' },
  { id: 'cleanup', label: 'Limpeza', icon: 'bolt' },
  { id: 'projects', label: 'Projetos', icon: 'book' },
  { id: 'quarantine', label: 'Quarentena', icon: 'clock' },
  { id: 'settings', label: 'Ajustes', icon: 'gear' },
];

interface SidebarProps {
  view: ViewId;
  // How many stale projects the latest report holds; the badge shows only above 0.
  staleProjects: number;
  onView: (view: ViewId) => void;
  onBack: () => void;
}

export function Sidebar({ view, staleProjects, onView, onBack }: SidebarProps) {
  return (
    <nav className="side" aria-label="Sorvane">
      <div className="brand">
        <LogoMark />
        Sorvane
      </div>
      {VIEWS.map((entry) => (
        <button
          key={entry.id}
          className={entry.id === view ? 'nav on' : 'nav'}
          aria-current={entry.id === view ? 'page' : undefined}
          onClick={() => onView(entry.id)}
        >
          <Icon name={entry.icon} />
          {entry.label}
          {entry.id === 'projects' && staleProjects > 0 && <span className="badge">{formatCount(staleProjects)}</span>}
        </button>
      ))}
      <button className="nav back" onClick={onBack}>
        ← Voltar ao início
      </button>
      <p className="side-foot">
        {inShell ? 'Nada é apagado de vez: tudo vai para a quarentena.' : 'Modo de demonstração: dados de exemplo.'}
      </p>
    </nav>
  );
}
