import type { ScanReport } from '../bridge/replies';
import { formatAge, formatBytes, shortPath } from '../format/text';
import { Icon } from '../ui/Icon';

// The scan's stale-project rule and the age it looks for (the scan command's stale age).
const STALE_PROJECT = 'stale-project';
const LABEL_PREFIX = 'Projeto parado: ';

// Creative projects nobody has touched for months, from the shared report. They are never
// deleted; archiving them comes later, so the button is there but disabled.
export function ProjectsView({ report }: { report: ScanReport | null }) {
  const projects = report ? report.items.filter((item) => item.rule_id === STALE_PROJECT) : [];
  const total = projects.reduce((sum, item) => sum + item.size_bytes, 0);
  const count = projects.length;

  return (
    <div className="page">
      <div>
        <p className="eyebrow">Projetos</p>
        <h1 className="title">Projetos parados</h1>
        <p className="sub lead">
          {report
            ? `Sem mexer há mais de 90 dias · ${count} ${count === 1 ? 'projeto' : 'projetos'} · ${formatBytes(total)}`
            : 'Analisando…'}
        </p>
      </div>
      <p className="note warn">
        Projetos são Insubstituíveis: o Sorvane nunca apaga. Arquivar em HD externo ou nuvem (com um atalho no lugar)
        chega na próxima fase.
      </p>
      {report && count === 0 && <p className="empty">Nenhum projeto parado há mais de 90 dias.</p>}
      {count > 0 && (
        <div className="list">
          {projects.map((item) => (
            <div key={item.id} className="row">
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
          ))}
        </div>
      )}
    </div>
  );
}
