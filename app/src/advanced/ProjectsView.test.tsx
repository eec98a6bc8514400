import { render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import type { FoundItem, ScanReport } from '../bridge/replies';
import { ProjectsView } from './ProjectsView';

function item(id: string, ruleId: string, label: string, size: number, ageDays: number | null): FoundItem {
  return {
    id,
    rule_id: ruleId,
    app: 'Projetos',
    label,
    description: '',
    class: ruleId === 'stale-project' ? 'irreplaceable' : 'regenerable',
    path: `/Users/ana/Movies/${id}`,
    size_bytes: size,
    age_days: ageDays,
    requires_closed: [],
  };
}

function report(items: FoundItem[]): ScanReport {
  return {
    items,
    totals: { regenerable_bytes: 0, recoverable_bytes: 0, protected_bytes: 0 },
    warnings: [],
    issues: [],
    scanned_at: 0,
    took_ms: 0,
  };
}

const rows = () => [...document.querySelectorAll('.row')];

describe('ProjectsView', () => {
  it('lists the stale projects in report order with their title, path, age and size', () => {
    render(
      <ProjectsView
        report={report([
          item('clipe', 'stale-project', 'Projeto parado: Projeto parado: Clipe', 41e9, 150),
          item('cache', 'resolve-cache', 'Projeto parado: não é projeto', 99e9, 2),
          item('ensaio', 'stale-project', 'Ensaio (Projeto parado: 2)', 2e9, 30),
          item('teaser', 'stale-project', 'Projeto parado: Teaser', 500e6, 365),
        ])}
      />,
    );
    expect(screen.getByText('Sem mexer há mais de 90 dias · 3 projetos · 43,5 GB')).toHaveClass('sub');
    expect(rows().map((r) => [r.querySelector('.t')?.textContent, r.querySelector('.s')?.textContent])).toEqual([
      // only the first "Projeto parado: " goes, wherever it stands
      ['Projeto parado: Clipe', '~/Movies/clipe · parado há 5 meses'],
      ['Ensaio (2)', '~/Movies/ensaio · parado há 1 mês'],
      ['Teaser', '~/Movies/teaser · parado há 12 meses'],
    ]);
    expect(rows().map((r) => r.querySelector('.size')?.textContent)).toEqual(['41,0 GB', '2,0 GB', '500,0 MB']);
    for (const row of rows()) {
      expect(row.querySelector('svg rect')).not.toBeNull(); // the lock
      expect(row.querySelector('svg')).toHaveAttribute('width', '22');
    }
    const archive = screen.getAllByRole('button', { name: 'Arquivar' });
    expect(archive).toHaveLength(3);
    for (const button of archive) {
      expect(button).toBeDisabled();
      expect(button).toHaveAttribute('title', 'Em breve: arquivar em HD externo ou nuvem');
    }
    expect(screen.getByText(/^Projetos são Insubstituíveis: o Sorvane nunca apaga\./)).toHaveClass('note warn');
    expect(screen.queryByText('Nenhum projeto parado há mais de 90 dias.')).toBeNull();
  });

  it.each([
    ['one project', [item('p', 'stale-project', 'Projeto parado: P', 1500, 100)], 'Sem mexer há mais de 90 dias · 1 projeto · 1,5 KB', false],
    ['no project', [item('c', 'app-caches', 'Cache', 5e9, 1)], 'Sem mexer há mais de 90 dias · 0 projetos · 0 B', true],
    ['an empty report', [], 'Sem mexer há mais de 90 dias · 0 projetos · 0 B', true],
  ])('with %s', (_, items, line, empty) => {
    render(<ProjectsView report={report(items)} />);
    expect(screen.getByText(line)).toBeInTheDocument();
    expect(screen.queryByText('Nenhum projeto parado há mais de 90 dias.') !== null).toBe(empty);
  });

  it('says "Analisando…" while there is no report, without claiming there is no project', () => {
    render(<ProjectsView report={null} />);
    expect(screen.getByRole('heading', { name: 'Projetos parados' })).toBeInTheDocument();
    expect(screen.getByText('Analisando…')).toHaveClass('sub');
    expect(screen.queryByText('Nenhum projeto parado há mais de 90 dias.')).toBeNull();
    expect(rows()).toHaveLength(0);
  });
});
