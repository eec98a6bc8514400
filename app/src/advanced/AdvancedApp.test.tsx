import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { backend } from '../bridge/backend';
import type { ScanReport, VolumeInfo } from '../bridge/replies';
import { deferred, settle } from '../test/timing';
import { finding, reportOf, VOLUME } from '../test/findings';
import { AdvancedApp, TOAST_MS } from './AdvancedApp';

vi.mock('../bridge/backend', () => ({
  backend: { scan: vi.fn(), volume: vi.fn(), plan: vi.fn(), execute: vi.fn() },
}));

// The four views built elsewhere stand in here as buttons that use what the frame hands them,
// and count how often they are created.
const created = { map: 0, projects: 0, quarantine: 0, settings: 0 };
vi.mock('./MapView', async () => {
  const { useState } = await import('react');
  return {
    MapView: () => {
      useState(() => created.map++);
      return <p>vista do mapa</p>;
    },
  };
});
vi.mock('./ProjectsView', async (original) => ({
  ...(await original<typeof import('./ProjectsView')>()),
  ProjectsView: ({ report }: { report: ScanReport | null }) => <p>projetos: {report ? report.items.length : 'nenhum'}</p>,
}));
vi.mock('./QuarantineView', () => ({
  QuarantineView: ({ onChanged }: { onChanged: (text: string) => void }) => (
    <>
      <button onClick={() => onChanged('Restaurado em ~/a')}>restaurar a</button>
      <button onClick={() => onChanged('Restaurado em ~/b')}>restaurar b</button>
    </>
  ),
}));
vi.mock('./SettingsView', () => ({
  SettingsView: ({ onSaved, onChanged }: { onSaved: () => void; onChanged: () => void }) => (
    <>
      <button onClick={onSaved}>salvar dias</button>
      <button onClick={onChanged}>proteger pasta</button>
    </>
  ),
}));

const api = vi.mocked(backend);

const A = finding('a', 'regenerable', 2_000_000_000);
const B = finding('b', 'recoverable', 500_000_000);
const P = finding('p', 'irreplaceable', 9_000_000_000);

// Every scan answers from this list in turn (the last one again when it runs out).
function answers(...replies: Array<ScanReport | Error>) {
  let n = 0;
  api.scan.mockImplementation(() => {
    const reply = replies[Math.min(n++, replies.length - 1)];
    return reply instanceof Error ? Promise.reject(reply.message) : Promise.resolve(reply);
  });
}

function nav(label: string) {
  return within(screen.getByRole('navigation')).getByRole('button', { name: new RegExp(`^${label}`) });
}

beforeEach(() => {
  vi.useFakeTimers();
  api.volume.mockResolvedValue(VOLUME);
  answers(reportOf([A, B, P]));
});

afterEach(() => {
  vi.useRealTimers();
  vi.resetAllMocks();
});

describe('AdvancedApp', () => {
  it('opens on the home view with the six entries and scans in full, volume alongside', async () => {
    const scan = deferred<ScanReport>();
    const volume = deferred<VolumeInfo>();
    api.scan.mockReturnValue(scan.promise);
    api.volume.mockReturnValue(volume.promise);
    render(<AdvancedApp onBack={() => undefined} />);
    const entries = within(screen.getByRole('navigation')).getAllByRole('button');
    expect(entries.map((e) => e.textContent)).toEqual([
      'Início', 'Mapa', 'Limpeza', 'Projetos', 'Quarentena', 'Ajustes', '← Voltar ao início',
    ]);
    expect(entries[0]).toHaveClass('nav on');
    expect(entries.slice(1).every((e) => e.className === 'nav' || e.className === 'nav back')).toBe(true);
    expect(screen.getByText('Modo de demonstração: dados de exemplo.')).toHaveClass('side-foot');
    // both requests are out before either answers
    expect(api.scan).toHaveBeenCalledExactlyOnceWith(false);
    expect(api.volume).toHaveBeenCalledOnce();
    expect(screen.getByText('Analisando o seu disco…')).toBeInTheDocument();
    scan.resolve(reportOf([A, B, P]));
    await settle();
    expect(screen.getByText('Analisando o seu disco…')).toBeInTheDocument(); // still waiting for the volume
    volume.resolve(VOLUME);
    await settle();
    expect(screen.getByText('Macintosh HD · 600,0 GB de 1,0 TB usados')).toBeInTheDocument();
  });

  it.each([
    ['the volume', () => api.volume.mockRejectedValue('não consegui ler o volume'), 'não consegui ler o volume'],
    ['the scan', () => answers(new Error('não achei a sua pasta pessoal')), 'não achei a sua pasta pessoal'],
  ])('counts the whole scan as failed when %s is refused', async (_what, refuse, text) => {
    refuse();
    render(<AdvancedApp onBack={() => undefined} />);
    await settle();
    expect(screen.getByText(`Erro: ${text}`)).toHaveClass('note err');
    expect(screen.getByText('Pronto para analisar')).toBeInTheDocument();
    fireEvent.click(nav('Limpeza'));
    expect(screen.getByText(`Erro: ${text}`)).toBeInTheDocument(); // above every view
    expect(screen.getByText('Analisando…')).toBeInTheDocument();
  });

  it('keeps the last good report through a failed scan and clears the error on the next success', async () => {
    answers(reportOf([A, B]), new Error('Permission denied (os error 13)'), reportOf([A]));
    render(<AdvancedApp onBack={() => undefined} />);
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Analisar de novo' }));
    await settle();
    expect(screen.getByText('Erro: Permission denied (os error 13)')).toBeInTheDocument();
    expect(screen.getByText('2,5 GB')).toHaveClass('hero-num');
    fireEvent.click(screen.getByRole('button', { name: 'Analisar de novo' }));
    await settle();
    expect(screen.queryByText(/^Erro:/)).toBeNull();
    expect(screen.getByText('2,0 GB', { selector: '.hero-num' })).toBeInTheDocument();
  });

  it('marks the rescan as running until both replies are in', async () => {
    render(<AdvancedApp onBack={() => undefined} />);
    await settle();
    const volume = deferred<VolumeInfo>();
    api.volume.mockReturnValue(volume.promise);
    fireEvent.click(screen.getByRole('button', { name: 'Analisar de novo' }));
    const button = screen.getByRole('button', { name: 'Analisando…' });
    expect(button).toBeDisabled();
    expect(button.querySelector('svg')).toHaveClass('spin');
    expect(api.scan).toHaveBeenLastCalledWith(false);
    await settle();
    expect(button).toBeDisabled();
    volume.resolve(VOLUME);
    await settle();
    expect(screen.getByRole('button', { name: 'Analisar de novo' })).toBeEnabled();
  });

  it.each([
    ['while no report exists', null, null],
    ['without stale projects', reportOf([A, B]), null],
    ['with two stale projects', reportOf([A, P, finding('p2', 'irreplaceable', 1)]), '2'],
  ])('shows the projects badge %s', async (_when, report, badge) => {
    if (report) answers(report);
    else api.scan.mockReturnValue(new Promise(() => undefined));
    render(<AdvancedApp onBack={() => undefined} />);
    await settle();
    const projects = nav('Projetos');
    if (badge === null) expect(projects.querySelector('.badge')).toBeNull();
    else expect(projects.querySelector('.badge')).toHaveTextContent(badge);
  });

  it('hands the projects view the report and creates the map afresh each time it is chosen', async () => {
    render(<AdvancedApp onBack={() => undefined} />);
    await settle();
    fireEvent.click(nav('Projetos'));
    expect(screen.getByText('projetos: 3')).toBeInTheDocument();
    expect(nav('Projetos')).toHaveClass('nav on');
    const before = created.map;
    fireEvent.click(nav('Mapa'));
    fireEvent.click(nav('Início'));
    fireEvent.click(nav('Mapa'));
    expect(created.map - before).toBe(2);
    expect(screen.getByText('vista do mapa')).toBeInTheDocument();
  });

  it('shows a toast for 3,500 ms after its last change, in a polite live region that stays', async () => {
    render(<AdvancedApp onBack={() => undefined} />);
    await settle();
    // the region is on the page before any text, so that a screen reader announces each one
    const region = screen.getByRole('status');
    expect(region).toHaveAttribute('aria-live', 'polite');
    expect(region).toBeEmptyDOMElement();
    fireEvent.click(nav('Quarentena'));
    fireEvent.click(screen.getByRole('button', { name: 'restaurar a' }));
    expect(screen.getByRole('status')).toBe(region);
    expect(region).toHaveTextContent('Restaurado em ~/a');
    expect(region.querySelector('.toast')).toHaveTextContent('Restaurado em ~/a');
    act(() => {
      vi.advanceTimersByTime(2000);
    });
    fireEvent.click(screen.getByRole('button', { name: 'restaurar b' }));
    expect(screen.getByRole('status')).toHaveTextContent('Restaurado em ~/b');
    act(() => {
      vi.advanceTimersByTime(TOAST_MS - 1);
    });
    expect(screen.getByRole('status')).toHaveTextContent('Restaurado em ~/b');
    act(() => {
      vi.advanceTimersByTime(1);
    });
    expect(screen.getByRole('status')).toBeEmptyDOMElement();
    expect(document.querySelector('.toast')).toBeNull();
  });

  it('answers the settings view: "Ajustes salvos", and a fast scan for a folder change', async () => {
    render(<AdvancedApp onBack={() => undefined} />);
    await settle();
    fireEvent.click(nav('Ajustes'));
    fireEvent.click(screen.getByRole('button', { name: 'salvar dias' }));
    expect(screen.getByRole('status')).toHaveTextContent('Ajustes salvos');
    expect(api.scan).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByRole('button', { name: 'proteger pasta' }));
    expect(api.scan).toHaveBeenCalledTimes(2);
    expect(api.scan).toHaveBeenLastCalledWith(true);
  });

  it('replaces the selection by class from the home view’s "Limpar" and "Revisar"', async () => {
    const A2 = finding('a2', 'regenerable', 1_000_000_000);
    answers(reportOf([A, B, A2, P]));
    render(<AdvancedApp onBack={() => undefined} />);
    await settle();
    fireEvent.click(nav('Limpeza'));
    fireEvent.click(screen.getByRole('checkbox', { name: 'Item b' }));
    fireEvent.click(nav('Início'));
    fireEvent.click(screen.getByRole('button', { name: 'Limpar' }));
    expect(nav('Limpeza')).toHaveClass('nav on');
    const checked = () => screen.getAllByRole('checkbox', { checked: true }).map((c) => c.getAttribute('aria-label'));
    expect(checked()).toEqual(['Item a', 'Item a2']);
    fireEvent.click(nav('Início'));
    fireEvent.click(screen.getByRole('button', { name: 'Revisar' }));
    expect(checked()).toEqual(['Item b']);
  });

  it('keeps the selection across views and scans, minus the ids the new report lacks', async () => {
    const A2 = finding('a2', 'regenerable', 1_000_000_000);
    answers(reportOf([A, B, A2]), reportOf([A, B]));
    render(<AdvancedApp onBack={() => undefined} />);
    await settle();
    fireEvent.click(nav('Limpeza'));
    fireEvent.click(screen.getByRole('checkbox', { name: 'Item a2' }));
    fireEvent.click(screen.getByRole('checkbox', { name: 'Item b' }));
    fireEvent.click(nav('Mapa'));
    fireEvent.click(nav('Limpeza'));
    expect(screen.getByText('2 itens · vão para a quarentena')).toBeInTheDocument();
    fireEvent.click(nav('Início'));
    fireEvent.click(screen.getByRole('button', { name: 'Analisar de novo' }));
    await settle();
    fireEvent.click(nav('Limpeza'));
    expect(screen.getAllByRole('checkbox', { checked: true }).map((c) => c.getAttribute('aria-label'))).toEqual([
      'Item b',
    ]);
    expect(screen.getByText('1 item · vão para a quarentena')).toBeInTheDocument();
  });

  it('after "Concluir" shows the toast and scans fast; the moved items leave the selection', async () => {
    answers(reportOf([A, B]), reportOf([B]));
    api.plan.mockResolvedValue({ ok: [A], blocked: [], total_bytes: A.size_bytes });
    api.execute.mockResolvedValue({
      moved: [
        {
          id: 'q1',
          original_path: A.path,
          stored_path: '/q/q1/a',
          label: A.label,
          rule_id: A.rule_id,
          class: A.class,
          size_bytes: A.size_bytes,
          quarantined_at: 1,
          expires_at: 2,
        },
      ],
      failed: [],
      bytes_moved: A.size_bytes,
    });
    render(<AdvancedApp onBack={() => undefined} />);
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Limpar' }));
    fireEvent.click(screen.getByRole('button', { name: 'Revisar e limpar' }));
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Mover para a quarentena' }));
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Concluir' }));
    expect(screen.getByRole('status')).toHaveTextContent('1 item na quarentena');
    expect(api.scan.mock.calls).toEqual([[false], [true]]);
    await settle();
    expect(screen.queryByRole('checkbox', { name: 'Item a' })).toBeNull();
    expect(screen.queryByRole('checkbox', { checked: true })).toBeNull();
    expect(document.querySelector('.actionbar')).toBeNull();
    act(() => {
      vi.advanceTimersByTime(TOAST_MS);
    });
    expect(screen.getByRole('status')).toBeEmptyDOMElement();
  });

  it('calls onBack from "← Voltar ao início"', () => {
    const onBack = vi.fn();
    render(<AdvancedApp onBack={onBack} />);
    fireEvent.click(screen.getByRole('button', { name: '← Voltar ao início' }));
    expect(onBack).toHaveBeenCalledOnce();
  });
});
