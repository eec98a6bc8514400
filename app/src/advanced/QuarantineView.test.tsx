import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { backend } from '../bridge/backend';
import type { Entry } from '../bridge/replies';
import { deferred, settle } from '../test/timing';
import { QuarantineView } from './QuarantineView';

vi.mock('../bridge/backend');
const list = vi.mocked(backend.quarantineList);
const restore = vi.mocked(backend.quarantineRestore);
const purgeExpired = vi.mocked(backend.quarantinePurgeExpired);
const purgeAll = vi.mocked(backend.quarantinePurgeAll);

const DAY = 86400;

// An entry that expires `days` from now (a little less, so that the count rounds up to it);
// a negative count has expired already.
function entry(id: string, name: string, size: number, days: number): Entry {
  const now = Date.now() / 1000;
  return {
    id,
    original_path: `/Users/ana/Movies/${name}`,
    stored_path: `/Users/ana/Library/Application Support/Sorvane/Quarantine/${id}/${name}`,
    label: `Item: ${name}`,
    rule_id: 'app-caches',
    class: 'regenerable',
    size_bytes: size,
    quarantined_at: now - DAY,
    expires_at: now + days * DAY - 60,
  };
}

const EXPORTS = entry('q1', 'Exports', 18.4e9, 12);
const CACHE = entry('q2', 'Cache', 149e6, 3);
const OLD = entry('q3', 'Velho', 1200, -2);

let onChanged: ReturnType<typeof vi.fn<(text: string) => void>>;

beforeEach(() => {
  vi.resetAllMocks();
  onChanged = vi.fn();
});

afterEach(() => {
  vi.useRealTimers();
});

async function open(entries: Entry[]) {
  list.mockResolvedValue(entries);
  render(<QuarantineView onChanged={onChanged} />);
  if (entries.length > 0) await screen.findByText(entries[0].label);
  else await screen.findByText('A quarentena está vazia.');
}

const labels = () => [...document.querySelectorAll('.row .t')].map((t) => t.textContent);
const restoreButton = (e: Entry) =>
  within(screen.getByText(e.label).closest('.row') as HTMLElement).getByRole('button', { name: 'Restaurar' });

describe('QuarantineView', () => {
  it('shows the total, the soonest expiry and one row per entry in list order', async () => {
    await open([EXPORTS, CACHE]);
    expect(screen.getByText('18,5 GB')).toHaveClass('hero-num accent');
    expect(screen.getByText('2 itens · o mais antigo expira em 3 dias')).toHaveClass('sub');
    expect(labels()).toEqual(['Item: Exports', 'Item: Cache']);
    const rows = [...document.querySelectorAll('.row')];
    expect(rows.map((r) => r.querySelector('.s')?.textContent)).toEqual([
      '~/Movies/Exports · expira em 12 dias',
      '~/Movies/Cache · expira em 3 dias',
    ]);
    expect(rows.map((r) => r.querySelector('.size')?.textContent)).toEqual(['18,4 GB', '149,0 MB']);
    expect(rows[0].querySelector('svg')).toHaveClass('accent');
    expect(rows[0].querySelector('svg circle[r="9"]')).not.toBeNull(); // the clock
    expect(screen.getByRole('button', { name: 'Apagar só os vencidos' })).toHaveClass('btn ghost');
    expect(screen.getByRole('button', { name: 'Esvaziar quarentena' })).toHaveClass('btn danger');
    expect(list).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['an entry already expired', [EXPORTS, OLD], '2 itens · o mais antigo expira em 0 dias'],
    ['one entry expiring tomorrow', [entry('q9', 'Amanhã', 10, 1)], '1 item · o mais antigo expira em 1 dia'],
  ])('names the soonest expiry with %s', async (_, entries, line) => {
    await open(entries);
    expect(screen.getByText(line)).toBeInTheDocument();
  });

  it('with no list yet or an empty one, speaks of the safety net; only the empty one says so', async () => {
    const reply = deferred<Entry[]>();
    list.mockReturnValueOnce(reply.promise);
    render(<QuarantineView onChanged={onChanged} />);
    // without a list the total is that of no entries
    expect(document.querySelector('.hero-num')?.textContent).toBe('0 B');
    const line = 'A rede de segurança: tudo que o app remove espera aqui antes de sumir.';
    expect(screen.getByText(line)).toBeInTheDocument();
    expect(screen.queryByText('A quarentena está vazia.')).toBeNull();
    await settle(() => reply.resolve([]));
    expect(screen.getByText('0 B')).toHaveClass('hero-num accent');
    expect(screen.getByText('A quarentena está vazia.')).toHaveClass('empty');
    expect(screen.getByText(line)).toBeInTheDocument();
    expect(screen.queryByRole('button')).toBeNull();
  });

  it('restores an entry, tells where it went and reads the list again', async () => {
    await open([EXPORTS, CACHE]);
    const answer = deferred<string>();
    restore.mockReturnValueOnce(answer.promise);
    list.mockResolvedValue([CACHE]);
    fireEvent.click(restoreButton(EXPORTS));
    expect(restore).toHaveBeenCalledWith('q1');
    // while it runs, no second action can start
    for (const button of screen.getAllByRole('button')) expect(button).toBeDisabled();
    await settle(() => answer.resolve('/Users/ana/Movies/Exports'));
    expect(onChanged).toHaveBeenCalledExactlyOnceWith('Restaurado em ~/Movies/Exports');
    expect(labels()).toEqual(['Item: Cache']);
    expect(list).toHaveBeenCalledTimes(2);
    expect(restoreButton(CACHE)).toBeEnabled();
  });

  it('shows a refused restore above the list until the next restore clears it', async () => {
    await open([EXPORTS, CACHE]);
    restore.mockRejectedValueOnce('já existe algo em /Users/ana/Movies/Exports');
    fireEvent.click(restoreButton(EXPORTS));
    const note = await screen.findByText('já existe algo em /Users/ana/Movies/Exports');
    expect(note).toHaveClass('note err');
    expect(onChanged).not.toHaveBeenCalled();
    // the reading that followed succeeded and left the note in place
    await vi.waitFor(() => expect(list).toHaveBeenCalledTimes(2));
    expect(note).toBeInTheDocument();
    expect(labels()).toEqual(['Item: Exports', 'Item: Cache']);

    const next = deferred<string>();
    restore.mockReturnValueOnce(next.promise);
    fireEvent.click(restoreButton(CACHE));
    expect(screen.queryByText('já existe algo em /Users/ana/Movies/Exports')).toBeNull();
    await settle(() => next.resolve('/Users/ana/Movies/Cache'));
  });

  it('shows the total of no entries when the first reading is refused', async () => {
    list.mockRejectedValueOnce('Permission denied (os error 13)');
    render(<QuarantineView onChanged={onChanged} />);
    expect(await screen.findByText('Permission denied (os error 13)')).toHaveClass('note err');
    expect(document.querySelector('.hero-num')?.textContent).toBe('0 B');
  });

  // Each long action: how it starts, and the words its own control shows while it runs.
  it.each([
    ['Restaurar', 'Restaurando…', () => restore, () => fireEvent.click(restoreButton(EXPORTS))],
    ['Apagar só os vencidos', 'Apagando…', () => purgeExpired, (b: HTMLElement) => fireEvent.click(b)],
    [
      'Esvaziar quarentena',
      'Apagando…',
      () => purgeAll,
      (b: HTMLElement) => {
        fireEvent.click(b);
        fireEvent.click(screen.getByRole('button', { name: 'Apagar de vez' }));
      },
    ],
  ])('while "%s" runs, its control reads "%s" and every action waits', async (name, words, command, start) => {
    await open([EXPORTS, CACHE]);
    const answer = deferred<never>();
    (command() as ReturnType<typeof vi.fn>).mockReturnValueOnce(answer.promise);
    const control =
      name === 'Restaurar'
        ? (restoreButton(EXPORTS).closest('button') as HTMLElement)
        : screen.getByRole('button', { name });
    start(control);
    expect(control).toHaveTextContent(words);
    expect(control).toHaveAttribute('aria-busy', 'true');
    expect(control).toHaveClass('working');
    for (const button of screen.getAllByRole('button')) expect(button).toBeDisabled();
    // a second press of any action sends nothing
    for (const button of screen.getAllByRole('button')) fireEvent.click(button);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(command()).toHaveBeenCalledOnce();
    for (const other of [restore, purgeExpired, purgeAll]) if (other !== command()) expect(other).not.toHaveBeenCalled();
    list.mockResolvedValue([CACHE]);
    await settle(() => answer.reject('Permission denied (os error 13)'));
    await vi.waitFor(() => expect(labels()).toEqual(['Item: Cache']));
    expect(screen.queryByText(words)).toBeNull();
    expect(restoreButton(CACHE)).toBeEnabled();
  });

  // Another copy of the program holding the store's lock: every command waits the lock out, then
  // is refused. The action's refusal frees the view at once; the reading that follows it waits
  // as long again, and meanwhile only the view's reading state shows it.
  it.each([
    ['Restaurar', () => restore, () => fireEvent.click(restoreButton(EXPORTS))],
    ['Apagar só os vencidos', () => purgeExpired, () => fireEvent.click(screen.getByRole('button', { name: 'Apagar só os vencidos' }))],
    [
      'Apagar de vez',
      () => purgeAll,
      () => {
        fireEvent.click(screen.getByRole('button', { name: 'Esvaziar quarentena' }));
        fireEvent.click(screen.getByRole('button', { name: 'Apagar de vez' }));
      },
    ],
  ])('a refused "%s" ends its working state when the refusal arrives, not after the reading', async (_, command, start) => {
    await open([EXPORTS, CACHE]);
    vi.useFakeTimers();
    const BUSY = 'outra cópia do Sorvane está usando a quarentena; tente de novo em instantes';
    const LOCK_WAIT_MS = 10_000;
    const refusedLater = () => new Promise<never>((_, reject) => setTimeout(() => reject(BUSY), LOCK_WAIT_MS));
    (command() as ReturnType<typeof vi.fn>).mockImplementationOnce(refusedLater);
    list.mockImplementationOnce(refusedLater);
    start();
    const page = document.querySelector('.page')!;
    expect(screen.getAllByRole('button').filter((b) => !(b as HTMLButtonElement).disabled)).toEqual([]);
    await act(() => vi.advanceTimersByTimeAsync(LOCK_WAIT_MS));
    expect(screen.getByText(BUSY)).toHaveClass('note err');
    // the reading after the refusal is still waiting for the lock: the view says it is reading,
    // and no control is held on account of the refused action
    expect(list).toHaveBeenCalledTimes(2);
    expect(screen.queryByText(/Restaurando…|Apagando…/)).toBeNull();
    expect(document.querySelector('.working')).toBeNull();
    for (const button of screen.getAllByRole('button')) expect(button).toBeEnabled();
    expect(page).toHaveAttribute('aria-busy', 'true');
    expect(labels()).toEqual(['Item: Exports', 'Item: Cache']);
    // the reading is refused in turn: the list stays, the text stays, the reading state ends
    await act(() => vi.advanceTimersByTimeAsync(LOCK_WAIT_MS));
    expect(page).not.toHaveAttribute('aria-busy');
    expect(screen.getByText(BUSY)).toHaveClass('note err');
    expect(labels()).toEqual(['Item: Exports', 'Item: Cache']);
    expect(onChanged).not.toHaveBeenCalled();
  });

  it('keeps the list it has when a reading is refused, and shows why', async () => {
    await open([EXPORTS, CACHE]);
    restore.mockResolvedValueOnce('/Users/ana/Movies/Exports');
    list.mockRejectedValueOnce('Permission denied (os error 13)');
    fireEvent.click(restoreButton(EXPORTS));
    expect(await screen.findByText('Permission denied (os error 13)')).toHaveClass('note err');
    expect(onChanged).toHaveBeenCalledWith('Restaurado em ~/Movies/Exports');
    expect(labels()).toEqual(['Item: Exports', 'Item: Cache']);
  });

  it.each([
    [0, 'Nenhum item venceu ainda'],
    [149e6, '149,0 MB liberados'],
  ])('"Apagar só os vencidos" freeing %d bytes says "%s" and reads the list again', async (freed, toast) => {
    await open([EXPORTS, CACHE]);
    purgeExpired.mockResolvedValueOnce(freed);
    fireEvent.click(screen.getByRole('button', { name: 'Apagar só os vencidos' }));
    await vi.waitFor(() => expect(list).toHaveBeenCalledTimes(2));
    expect(onChanged).toHaveBeenCalledExactlyOnceWith(toast);
    expect(purgeAll).not.toHaveBeenCalled();
  });

  it('asks before emptying; "Cancelar" and the backdrop close without deleting', async () => {
    await open([EXPORTS, CACHE]);
    fireEvent.click(screen.getByRole('button', { name: 'Esvaziar quarentena' }));
    const dialog = screen.getByRole('dialog');
    expect(within(dialog).getByRole('heading')).toHaveTextContent('Esvaziar a quarentena?');
    expect(
      within(dialog).getByText(
        'Isto apaga 18,5 GB de forma definitiva. Depois disso não dá mais para restaurar.',
      ),
    ).toHaveClass('note err');
    expect(within(dialog).getByRole('button', { name: 'Cancelar' })).toHaveClass('btn ghost');
    expect(within(dialog).getByRole('button', { name: 'Apagar de vez' })).toHaveClass('btn primary');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Cancelar' }));
    expect(screen.queryByRole('dialog')).toBeNull();

    fireEvent.click(screen.getByRole('button', { name: 'Esvaziar quarentena' }));
    fireEvent.click(screen.getByRole('dialog').parentElement!);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(purgeAll).not.toHaveBeenCalled();
  });

  it('"Apagar de vez" closes the dialog, empties the quarantine and says "0 B liberados" for entries of 0 bytes', async () => {
    await open([entry('z1', 'Vazio', 0, 10), entry('z2', 'Nada', 0, 20)]);
    purgeAll.mockResolvedValueOnce(0);
    list.mockResolvedValue([]);
    fireEvent.click(screen.getByRole('button', { name: 'Esvaziar quarentena' }));
    fireEvent.click(screen.getByRole('button', { name: 'Apagar de vez' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(await screen.findByText('A quarentena está vazia.')).toBeInTheDocument();
    expect(onChanged).toHaveBeenCalledExactlyOnceWith('0 B liberados');
    expect(purgeAll).toHaveBeenCalledOnce();
  });

  it.each([
    ['Apagar só os vencidos', () => purgeExpired],
    ['Apagar de vez', () => purgeAll],
  ])('a refused "%s" shows its text as an error, no toast, and the list as it now is', async (button, purge) => {
    await open([EXPORTS, CACHE]);
    purge().mockRejectedValueOnce('Permission denied (os error 13)');
    // the purge stopped half-way: one entry went
    list.mockResolvedValue([CACHE]);
    if (button === 'Apagar de vez') fireEvent.click(screen.getByRole('button', { name: 'Esvaziar quarentena' }));
    fireEvent.click(screen.getByRole('button', { name: button }));
    expect(await screen.findByText('Permission denied (os error 13)')).toHaveClass('note err');
    await vi.waitFor(() => expect(labels()).toEqual(['Item: Cache']));
    expect(onChanged).not.toHaveBeenCalled();
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});
