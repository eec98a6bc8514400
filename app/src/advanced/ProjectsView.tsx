import { type FoundItem, type ScanReport, totalSize } from '../bridge/replies';
import { counted, formatAge, formatBytes, shortPath } from '../format/text';
import { Icon } from '../ui/Icon';
import { WindowedList } from '../ui/WindowedList';
import { PageHead } from './PageHead';
import { itemId } from './selection';

// The label's lead-in that the scan writes before a stale project's folder name.
const LABEL_PREFIX = 'Projeto parado: ';

// The report's stale creative projects (the scan's rule "stale-project"), in report order; the
// sidebar's badge counts them too.
export function staleProjects(items: readonly FoundItem[]): FoundItem[] {
  return items.filter((item) => item.rule_id === 'stale-project');
}

// Creative projects nobody has touched for months, from the shared report. They are never
// deleted; archiving them comes later, so the button is there but disabled.
export function ProjectsView({ report }: { report: ScanReport | null }) {
  const projects = report ? staleProjects(report.items) : [];
  const total = totalSize(projects);
  const count = projects.length;

  return (
    <div className="page">
      <PageHead
        eyebrow="Projetos"
        title="Projetos parados"
        lead={
          report
            ? `Sem mexer há mais de 90 dias · ${counted(count, 'projeto', 'projetos')} · ${formatBytes(total)}`
            : 'Analisando…'
        }
      />
      <p className="note warn">
        Projetos são Insubstituíveis: o Sorvane nunca apaga. Arquivar em HD externo ou nuvem (com um atalho no lugar)
        chega na próxima fase.
      </p>
      {report && count === 0 && <p className="empty">Nenhum projeto parado há mais de 90 dias.</p>}
      {count > 0 && (
        <WindowedList items={projects} keyOf={itemId}>
          {(item) => (
            <div className="row">
              <Icon name="lock" size={22} />
              <div className="grow">
                {/* only the first occurrence goes: a project may carry the words in its own name */}
                <p className="t">{item.label.replace(LABEL_PREFIX, '')}</p>
                <p className="s">
                  {shortPath(item.path)} · parado {formatAge(item.age_days)}
                </p>
              </div>
              <span className="size">{formatBytes(item.size_bytes)}</span>
              <button className="btn soft small" disabled title="Em breve: arquivar em HD externo ou nuvem">
                Arquivar
              </button>
            </div>
          )}
        </WindowedList>
      )}
    </div>
  );
}
