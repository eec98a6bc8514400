import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { backend } from '../bridge/backend';
import type { CleanupPlan, CleanupResult, Entry, FoundItem, ScanReport } from '../bridge/replies';
import { deferred, settle } from '../test/timing';
import { finding, reportOf } from '../test/findings';
import { CleanupView } from './CleanupView';
import type { Selection } from './selection';

vi.mock('../bridge/backend', () => ({
  backend: { scan: vi.fn(), volume: vi.fn(), plan: vi.fn(), execute: vi.fn() },
}));
const api = vi.mocked(backend);

afterEach(() => {
  vi.resetAllMocks();
});

// The view with a live selection, as the advanced mode holds it.
function show(report: ScanReport | null, initial: string[] = []) {
  const onDone = vi.fn(() => Promise.resolve());
  let current: Selection = new Set();
  function Holder() {
    const [selected, setSelected] = useState<Selection>(new Set(initial));
    current = selected;
    return <CleanupView report={report} selected={selected} setSelected={setSelected} onDone={onDone} />;
  }
  render(<Holder />);
  return { onDone, selection: () => [...current].sort() };
}

const R1 = finding('r1', 'regenerable', 2_000_000_000, { requires_closed: ['Adobe Lightroom Classic', 'Photoshop'] });
const R2 = finding('r2', 'regenerable', 500_000_000, { age_days: null, description: 'Recriado ao abrir o app.' });
const C1 = finding('c1', 'recoverable', 3_000_000_000, { age_days: 45, path: '/Users/ana/.Trash/Exports' });
const P1 = finding('p1', 'irreplaceable', 9_000_000_000);
// Report order is not size order: the view never sorts.
const REPORT = reportOf([C1, R1, P1, R2]);

function group(title: string) {
  return screen.getByRole('region', { name: title });
}

function row(label: string) {
  return screen.getByRole('checkbox', { name: label }).closest('.row') as HTMLElement;
}

function entry(item: FoundItem): Entry {
  return {
    id: `q-${item.id}`,
    original_path: item.path,
    stored_path: `/q/${item.id}`,
    label: item.label,
    rule_id: item.rule_id,
    class: item.class,
    size_bytes: item.size_bytes,
    quarantined_at: 1,
    expires_at: 2,
  };
}

describe('CleanupView', () => {
  it('says "Analisando…" without a report', () => {
    show(null);
    expect(screen.getByRole('heading')).toHaveTextContent('Limpeza');
    expect(screen.getByText('Analisando…')).toBeInTheDocument();
  });

  it('has nothing to clean when every item is protected', () => {
    show(reportOf([P1]));
    expect(screen.getByText('Nada para limpar agora. Seu disco está em ordem.')).toHaveClass('empty');
    expect(screen.queryByRole('region')).toBeNull();
    expect(screen.queryByRole('checkbox')).toBeNull();
  });

  it('lists the two groups in their order with their rows in report order', () => {
    show(REPORT);
    expect(screen.getByText('Limpeza')).toHaveClass('eyebrow');
    expect(screen.getByRole('heading', { level: 1 })).toHaveTextContent('O que dá para limpar');
    expect(screen.getByText('Tudo o que você limpar vai para a quarentena e pode voltar em um clique.')).toBeInTheDocument();
    expect(screen.getAllByRole('region').map((g) => g.getAttribute('aria-label'))).toEqual(['Regeneráveis', 'Recuperáveis']);
    const reg = group('Regeneráveis');
    expect(within(reg).getByRole('heading')).toHaveTextContent('Regeneráveis Regenerável');
    expect(within(reg).getByRole('heading').querySelector('.pill.reg')).not.toBeNull();
    expect(within(reg).getByText('O software recria sozinho. Limpa em um toque. · 2,5 GB')).toBeInTheDocument();
    expect(within(reg).getAllByRole('checkbox').map((c) => c.getAttribute('aria-label'))).toEqual(['Item r1', 'Item r2']);
    expect(within(group('Recuperáveis')).getByText('Dá para refazer ou recuperar. Confira antes. · 3,0 GB')).toBeInTheDocument();
    expect(screen.queryByRole('checkbox', { name: 'Item p1' })).toBeNull();
  });

  it('draws a group only when it has items', () => {
    show(reportOf([C1, P1]));
    expect(screen.getAllByRole('region').map((g) => g.getAttribute('aria-label'))).toEqual(['Recuperáveis']);
  });

  it('shows each row’s label, path, age, description, first application to close and size', () => {
    show(REPORT);
    const r1 = row('Item r1');
    expect(r1.className).toBe('row');
    expect([...r1.querySelectorAll('.t, .s, .pill, .size')].map((e) => [e.className, e.textContent])).toEqual([
      ['t', 'Item r1'],
      ['s', '~/Library/Caches/r1 · há 3 dias'],
      ['pill warn', 'Feche: Adobe Lightroom Classic'],
      ['size', '2,0 GB'],
    ]);
    // without an age only the path; the description is the path line's tooltip and a line of its own
    const r2 = row('Item r2');
    expect([...r2.querySelectorAll('.s')].map((e) => [e.textContent, e.getAttribute('title')])).toEqual([
      ['~/Library/Caches/r2', 'Recriado ao abrir o app.'],
      ['Recriado ao abrir o app.', null],
    ]);
    expect(r2.querySelector('.pill')).toBeNull();
    expect(row('Item c1').querySelector('.s')).toHaveTextContent('~/.Trash/Exports · há 1 mês');
  });

  it('toggles an item from anywhere on its row, or by keyboard on its check mark', () => {
    const { selection } = show(REPORT);
    const check = screen.getByRole('checkbox', { name: 'Item c1' });
    expect(check).toHaveClass('check', { exact: true });
    expect(check).toHaveAttribute('aria-checked', 'false');
    fireEvent.click(within(row('Item c1')).getByText('3,0 GB'));
    expect(selection()).toEqual(['c1']);
    expect(check).toHaveClass('check on', { exact: true });
    expect(check).toHaveAttribute('aria-checked', 'true');
    expect(check.querySelector('svg')).toHaveAttribute('width', '15');
    fireEvent.click(check);
    expect(selection()).toEqual([]);
    expect(check.querySelector('svg')).toBeNull();
    fireEvent.keyDown(check, { key: ' ' });
    expect(selection()).toEqual(['c1']);
  });

  it('turns "Marcar todos" into "Desmarcar todos" once every item of the group is chosen, by hand too', () => {
    const { selection } = show(REPORT, ['c1']);
    const reg = group('Regeneráveis');
    fireEvent.click(row('Item r1'));
    expect(within(reg).getByRole('button', { name: 'Marcar todos' })).toHaveClass('btn ghost small');
    fireEvent.click(row('Item r2'));
    fireEvent.click(within(reg).getByRole('button', { name: 'Desmarcar todos' }));
    expect(selection()).toEqual(['c1']); // the other group keeps its choice
    fireEvent.click(within(reg).getByRole('button', { name: 'Marcar todos' }));
    expect(selection()).toEqual(['c1', 'r1', 'r2']);
    expect(within(group('Recuperáveis')).getByRole('button', { name: 'Desmarcar todos' })).toBeInTheDocument();
  });

  it.each([
    [['r2'], '500,0 MB selecionados', '1 item · vão para a quarentena'],
    [['r1', 'c1'], '5,0 GB selecionados', '2 itens · vão para a quarentena'],
  ])('sums the chosen items %j in the action bar', (ids, bold, line) => {
    show(REPORT, ids);
    const bar = document.querySelector('.actionbar') as HTMLElement;
    expect(within(bar).getByText(bold)).toHaveClass('t');
    expect(within(bar).getByText(line)).toHaveClass('s');
    expect(within(bar).getByRole('button', { name: 'Revisar e limpar' })).toHaveClass('btn soft');
  });

  it('has no action bar while nothing shown is chosen', () => {
    show(REPORT, ['p1', 'gone']);
    expect(document.querySelector('.actionbar')).toBeNull();
  });
});

describe('the review', () => {
  const plan: CleanupPlan = {
    ok: [C1, R2],
    blocked: [{ item: R1, reason: 'feche o Adobe Lightroom Classic antes de limpar' }],
    total_bytes: 3_500_000_000,
  };

  async function reviewOf(ids: string[], reply: Promise<CleanupPlan>) {
    api.plan.mockReturnValue(reply);
    const view = show(REPORT, ids);
    fireEvent.click(screen.getByRole('button', { name: 'Revisar e limpar' }));
    await act(async () => {
      await reply.catch(() => undefined);
    });
    return view;
  }

  function backdrop() {
    return screen.getByRole('dialog').parentElement as HTMLElement;
  }

  it('checks the chosen items in report order, then shows the plan', async () => {
    const reply = deferred<CleanupPlan>();
    api.plan.mockReturnValue(reply.promise);
    show(REPORT, ['r2', 'r1', 'c1']);
    fireEvent.click(screen.getByRole('button', { name: 'Revisar e limpar' }));
    expect(within(screen.getByRole('dialog')).getByRole('heading')).toHaveTextContent('Conferindo a segurança…');
    expect(api.plan).toHaveBeenCalledExactlyOnceWith(['c1', 'r1', 'r2']);
    reply.resolve(plan);
    await settle();
    const dialog = screen.getByRole('dialog');
    expect(within(dialog).getByRole('heading')).toHaveTextContent('Revisar antes de limpar');
    expect(within(dialog).getByText(/para a quarentena, somando/)).toHaveTextContent(
      '2 itens vão para a quarentena, somando 3,5 GB. Nada é apagado de vez.',
    );
    expect(within(dialog).getByText('3,5 GB').tagName).toBe('B');
    const rows = [...dialog.querySelectorAll('.row')].map((r) => r.textContent);
    expect(rows).toEqual(['Item c1~/.Trash/Exports3,0 GB', 'Item r2~/Library/Caches/r2500,0 MB']);
    const refused = dialog.querySelector('.note.warn') as HTMLElement;
    expect(within(refused).getByText('Não vão agora (1):').tagName).toBe('B');
    expect(within(refused).getAllByRole('listitem').map((l) => l.textContent)).toEqual([
      'Item r1: feche o Adobe Lightroom Classic antes de limpar',
    ]);
    expect(within(dialog).getByRole('button', { name: 'Cancelar' })).toHaveClass('btn ghost');
    expect(within(dialog).getByRole('button', { name: 'Mover para a quarentena' })).toBeEnabled();
  });

  it('words a plan of one item in the singular', async () => {
    await reviewOf(['r2'], Promise.resolve({ ok: [R2], blocked: [], total_bytes: 500_000_000 }));
    expect(screen.getByText(/somando/)).toHaveTextContent('1 item vai para a quarentena, somando 500,0 MB. Nada é apagado de vez.');
    expect(screen.getByRole('dialog').querySelector('.note')).toBeNull();
  });

  it('keeps "Mover para a quarentena" disabled when the plan allows nothing', async () => {
    await reviewOf(['r1'], Promise.resolve({ ok: [], blocked: plan.blocked, total_bytes: 0 }));
    expect(screen.getByText('Nenhum item passou pela checagem de segurança.')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Mover para a quarentena' })).toBeDisabled();
    expect(screen.getByText('Não vão agora (1):')).toBeInTheDocument();
  });

  it('moves the allowed items in the plan’s order and reports what moved and what failed', async () => {
    const { onDone } = await reviewOf(['r1', 'r2', 'c1'], Promise.resolve(plan));
    const result = deferred<CleanupResult>();
    api.execute.mockReturnValue(result.promise);
    fireEvent.click(screen.getByRole('button', { name: 'Mover para a quarentena' }));
    expect(api.execute).toHaveBeenCalledExactlyOnceWith(['c1', 'r2']);
    expect(within(screen.getByRole('dialog')).getByRole('heading')).toHaveTextContent('Movendo para a quarentena…');
    result.resolve({
      moved: [entry(C1)],
      failed: [['/Users/ana/Library/Caches/r2', 'Device or resource busy (os error 16)']],
      bytes_moved: 3_000_000_000,
    });
    await settle();
    const dialog = screen.getByRole('dialog');
    expect(within(dialog).getByRole('heading')).toHaveTextContent('Pronto');
    expect(dialog.querySelector('.note.ok')).toHaveTextContent(
      '1 item foi para a quarentena (3,0 GB). O espaço é liberado quando a quarentena expira ou é esvaziada. Para desfazer, abra Quarentena.',
    );
    const failed = dialog.querySelector('.note.err') as HTMLElement;
    expect(failed).toHaveTextContent(/^Falharam 1:/);
    expect(within(failed).getAllByRole('listitem').map((l) => l.textContent)).toEqual([
      '~/Library/Caches/r2: Device or resource busy (os error 16)',
    ]);
    fireEvent.click(within(dialog).getByRole('button', { name: 'Concluir' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(onDone).toHaveBeenCalledExactlyOnceWith('1 item na quarentena');
  });

  it('words several moved items in the plural, without a failure note', async () => {
    const { onDone } = await reviewOf(['r2', 'c1'], Promise.resolve(plan));
    api.execute.mockResolvedValue({ moved: [entry(C1), entry(R2)], failed: [], bytes_moved: 3_500_000_000 });
    fireEvent.click(screen.getByRole('button', { name: 'Mover para a quarentena' }));
    await settle();
    expect(screen.getByRole('dialog').querySelector('.note.ok')).toHaveTextContent(/^2 itens foram para a quarentena \(3,5 GB\)\./);
    expect(screen.getByRole('dialog').querySelector('.note.err')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Concluir' }));
    expect(onDone).toHaveBeenCalledExactlyOnceWith('2 itens na quarentena');
  });

  it.each([
    ['the plan', () => api.plan.mockRejectedValue('faça uma varredura primeiro'), false],
    ['the move', () => api.execute.mockRejectedValue('estado corrompido'), true],
  ])('shows a refusal of %s and closes on "Fechar"', async (_what, refuse, moving) => {
    refuse();
    if (moving) api.plan.mockResolvedValue(plan);
    const { onDone } = show(REPORT, ['c1']);
    fireEvent.click(screen.getByRole('button', { name: 'Revisar e limpar' }));
    await settle();
    if (moving) {
      fireEvent.click(screen.getByRole('button', { name: 'Mover para a quarentena' }));
      await settle();
    }
    const dialog = screen.getByRole('dialog');
    expect(within(dialog).getByRole('heading')).toHaveTextContent('Algo deu errado');
    expect(dialog.querySelector('.note.err')).toHaveTextContent(moving ? 'estado corrompido' : 'faça uma varredura primeiro');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Fechar' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(onDone).not.toHaveBeenCalled();
  });

  it.each([
    ['planning', false],
    ['plan', true],
    ['running', false],
    ['done', false],
    ['error', true],
  ])('closes on a backdrop click in "%s": %s', async (state, closes) => {
    const planReply = state === 'planning' ? new Promise<CleanupPlan>(() => undefined) : Promise.resolve(plan);
    api.plan.mockReturnValue(state === 'error' ? Promise.reject('faça uma varredura primeiro') : planReply);
    api.execute.mockReturnValue(
      state === 'running' ? new Promise(() => undefined) : Promise.resolve({ moved: [], failed: [], bytes_moved: 0 }),
    );
    show(REPORT, ['c1']);
    fireEvent.click(screen.getByRole('button', { name: 'Revisar e limpar' }));
    await settle();
    if (state === 'running' || state === 'done') {
      fireEvent.click(screen.getByRole('button', { name: 'Mover para a quarentena' }));
      await settle();
    }
    fireEvent.click(backdrop());
    expect(screen.queryByRole('dialog') === null).toBe(closes);
  });
});
