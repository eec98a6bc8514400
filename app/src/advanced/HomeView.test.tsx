import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import type { ScanReport, VolumeInfo } from '../bridge/replies';
import { reportOf, VOLUME } from '../test/findings';
import { HomeView, seconds } from './HomeView';

function show(report: ScanReport | null, volume: VolumeInfo | null = VOLUME, scanning = false) {
  const props = { onRescan: vi.fn(), onClean: vi.fn(), onProjects: vi.fn() };
  const { container } = render(<HomeView report={report} volume={volume} scanning={scanning} {...props} />);
  return { ...props, container };
}

function totals(regenerable_bytes: number, recoverable_bytes: number, protected_bytes: number) {
  return reportOf([], { totals: { regenerable_bytes, recoverable_bytes, protected_bytes } });
}

function segments(container: HTMLElement) {
  const bar = screen.getByRole('img', { name: 'Uso do disco por classe de risco' });
  expect(bar).toBe(container.querySelector('.bar'));
  return [...bar.children].map((s) => [s.className, (s as HTMLElement).style.width]);
}

describe('HomeView without a report', () => {
  it.each([
    [true, 'Analisando o seu disco…'],
    [false, 'Pronto para analisar'],
  ])('scanning %s says "%s"', (scanning, title) => {
    show(null, null, scanning);
    expect(screen.getByText('Sorvane')).toHaveClass('eyebrow');
    expect(screen.getByRole('heading')).toHaveTextContent(title);
    expect(screen.getByText('O app só lê nesta etapa. Nada é apagado.')).toBeInTheDocument();
    expect(screen.queryByRole('button')).toBeNull();
  });
});

describe('HomeView with a report', () => {
  it('shows the disk, the cleanable total, the tiles and the scan time', () => {
    show(totals(47_150_000_000, 20_700_001_200, 410_000_000_000));
    expect(screen.getByText('Macintosh HD · 600,0 GB de 1,0 TB usados')).toHaveClass('eyebrow');
    expect(screen.getByText('67,9 GB')).toHaveClass('hero-num');
    expect(screen.getByText('podem ser recuperados sem tocar nos seus projetos')).toBeInTheDocument();
    const tiles = [...document.querySelectorAll('.tile')].map((t) => [t.className, t.textContent]);
    expect(tiles).toEqual([
      ['tile reg', 'Regenerável47,2 GBLimpar'],
      ['tile rec', 'Recuperável20,7 GBRevisar'],
      ['tile irr', ' Protegido410,0 GBArquivar'],
    ]);
    expect(document.querySelector('.tile.irr .k svg')).toHaveAttribute('width', '15');
    expect(screen.getByRole('button', { name: 'Limpar' })).toHaveClass('btn primary');
    expect(screen.getByRole('button', { name: 'Revisar' })).toHaveClass('btn soft');
    expect(screen.getByRole('button', { name: 'Arquivar' })).toHaveClass('btn danger');
    expect(
      screen.getByText(
        'Análise feita em 4.2 s. Originais e projetos ficam sempre protegidos: o app só oferece arquivá-los.',
      ),
    ).toBeInTheDocument();
  });

  it('says "Seu disco" without a volume and then measures the bar against the three totals', () => {
    const { container } = show(totals(25, 25, 50), null);
    expect(screen.getByText('Seu disco')).toHaveClass('eyebrow');
    expect(segments(container)).toEqual([
      ['c-reg', '25%'],
      ['c-rec', '25%'],
      ['c-irr', '50%'],
    ]);
  });

  it.each([
    ['the volume’s used space, not the totals', { total: 1000, free: 0, used: 1000 }, [100, 300, 500], ['10%', '30%', '50%']],
    ['no segment past the whole bar', { total: 1000, free: 900, used: 100 }, [50, 300, 0], ['50%', '100%', '0%']],
    ['empty segments on a volume with nothing used', { total: 1000, free: 1000, used: 0 }, [100, 300, 500], ['0%', '0%', '0%']],
  ])('bases the bar on %s', (_what, volume, [reg, rec, prot], widths) => {
    const { container } = show(totals(reg, rec, prot), volume);
    expect(segments(container).map(([, width]) => width)).toEqual(widths);
  });

  it('shows 0 B protected and an empty protected segment after a fast scan', () => {
    const { container } = show(totals(2_000_000_000, 0, 0));
    expect(document.querySelector('.tile.irr .v')).toHaveTextContent(/^0 B$/);
    expect(segments(container)[2]).toEqual(['c-irr', '0%']);
    // archiving stays open, cleaning an empty class does not
    expect(screen.getByRole('button', { name: 'Arquivar' })).toBeEnabled();
    expect(screen.getByRole('button', { name: 'Revisar' })).toBeDisabled();
    expect(screen.getByRole('button', { name: 'Limpar' })).toBeEnabled();
  });

  it('sends each tile’s action and the rescan', () => {
    const { onClean, onProjects, onRescan } = show(totals(1, 1, 1));
    fireEvent.click(screen.getByRole('button', { name: 'Limpar' }));
    fireEvent.click(screen.getByRole('button', { name: 'Revisar' }));
    expect(onClean.mock.calls).toEqual([['regenerable'], ['recoverable']]);
    fireEvent.click(screen.getByRole('button', { name: 'Arquivar' }));
    expect(onProjects).toHaveBeenCalledOnce();
    const rescan = screen.getByRole('button', { name: 'Analisar de novo' });
    expect(rescan).toHaveClass('btn ghost small');
    expect(rescan.querySelector('svg')).toHaveAttribute('width', '15');
    expect(rescan.querySelector('svg')).not.toHaveClass('spin');
    fireEvent.click(rescan);
    expect(onRescan).toHaveBeenCalledOnce();
  });

  it('turns the rescan button while scanning and keeps the last report', () => {
    show(totals(1, 1, 1), VOLUME, true);
    const rescan = screen.getByRole('button', { name: 'Analisando…' });
    expect(rescan).toBeDisabled();
    expect(rescan.querySelector('svg')).toHaveClass('spin');
    expect(screen.getByText('2 B')).toHaveClass('hero-num');
  });

  it('shows the warnings as grey notes in report order', () => {
    show(reportOf([], { warnings: ['Sem acesso a ~/Library/Mail', 'Pasta sumiu durante a análise'] }));
    const notes = [...document.querySelectorAll('.note')];
    expect(notes.map((n) => [n.className, n.textContent])).toEqual([
      ['note warn', 'Sem acesso a ~/Library/Mail'],
      ['note warn', 'Pasta sumiu durante a análise'],
    ]);
  });

  it.each([
    [4200, '4.2'],
    [0, '0.0'],
    [49, '0.0'],
    [1150, '1.2'],
    [12_345, '12.3'],
    [59_950, '60.0'],
  ])('writes %d ms as %s s', (ms, text) => {
    expect(seconds(ms)).toBe(text);
  });
});
