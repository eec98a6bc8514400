import { fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { backend } from '../bridge/backend';
import type { Settings } from '../bridge/replies';
import { deferred, settle } from '../test/timing';
import { SettingsView } from './SettingsView';

vi.mock('../bridge/backend');
const getSettings = vi.mocked(backend.getSettings);
const setSettings = vi.mocked(backend.setSettings);

const ENTREGUES = '/Users/ana/Movies/Entregues';
const DAYS_REFUSED = 'a quarentena aceita 7, 30 ou 90 dias';

let onSaved: ReturnType<typeof vi.fn<() => void>>;
let onChanged: ReturnType<typeof vi.fn<() => void>>;

beforeEach(() => {
  vi.resetAllMocks();
  onSaved = vi.fn();
  onChanged = vi.fn();
  setSettings.mockResolvedValue(null);
});

async function open(stored: Settings) {
  getSettings.mockResolvedValueOnce(stored);
  render(<SettingsView onSaved={onSaved} onChanged={onChanged} />);
  await screen.findByText('Poucas opções, todas de segurança');
}

const dayButtons = () => within(screen.getByRole('radiogroup')).getAllByRole('radio');
const checkedDays = () => dayButtons().filter((b) => b.getAttribute('aria-checked') === 'true').map((b) => b.textContent);
const folders = () => [...document.querySelectorAll('.row .t')].map((t) => t.textContent);
const input = () => screen.getByRole('textbox', { name: 'Pasta a proteger' });
const protect = () => screen.getByRole('button', { name: 'Proteger' });
const saved = () => setSettings.mock.calls.map(([value]) => value);

async function type(text: string) {
  fireEvent.change(input(), { target: { value: text } });
  await settle(() => fireEvent.click(protect()));
}

describe('SettingsView', () => {
  it('shows only the title while the settings are read, and the refusal when they cannot be', async () => {
    const reply = deferred<Settings>();
    getSettings.mockReturnValueOnce(reply.promise);
    render(<SettingsView onSaved={onSaved} onChanged={onChanged} />);
    expect(screen.getByRole('heading')).toHaveTextContent('Ajustes');
    expect(document.querySelector('.page')?.children).toHaveLength(1);
    await settle(() => reply.reject('não achei a sua pasta pessoal'));
    expect(screen.getByText('não achei a sua pasta pessoal')).toHaveClass('note err');
    expect(screen.getByRole('heading')).toHaveTextContent('Ajustes');
    expect(screen.queryByRole('radiogroup')).toBeNull();
    expect(screen.queryByRole('textbox')).toBeNull();
  });

  it('shows the day count and the protected folders as stored', async () => {
    await open({ protected_dirs: [ENTREGUES, '/Volumes/Arquivo'], quarantine_days: 30 });
    expect(screen.getByText('Ajustes')).toHaveClass('eyebrow');
    expect(dayButtons().map((b) => b.textContent)).toEqual(['7 dias', '30 dias', '90 dias']);
    expect(checkedDays()).toEqual(['30 dias']);
    expect(screen.getByRole('radio', { name: '30 dias' })).toHaveClass('on');
    expect(folders()).toEqual(['~/Movies/Entregues', '/Volumes/Arquivo']);
    const row = screen.getByText('~/Movies/Entregues').closest('.row')!;
    expect(row.querySelector('svg')).toHaveAttribute('width', '18');
    expect(within(row as HTMLElement).getByRole('button', { name: 'Remover' })).toHaveClass('btn ghost small');
    expect(screen.queryByText('Nenhuma pasta protegida ainda.')).toBeNull();
    expect(input()).toHaveAttribute('placeholder', '/Users/voce/Movies/Entregues');
    expect(protect()).toBeDisabled();
  });

  it('saves a day count without a scan, also when it is the one already chosen', async () => {
    await open({ protected_dirs: [ENTREGUES], quarantine_days: 30 });
    await settle(() => fireEvent.click(screen.getByRole('radio', { name: '30 dias' })));
    await settle(() => fireEvent.click(screen.getByRole('radio', { name: '90 dias' })));
    expect(saved()).toEqual([
      { protected_dirs: [ENTREGUES], quarantine_days: 30 },
      { protected_dirs: [ENTREGUES], quarantine_days: 90 },
    ]);
    expect(onSaved).toHaveBeenCalledTimes(2);
    expect(onChanged).not.toHaveBeenCalled();
    expect(checkedDays()).toEqual(['90 dias']);
  });

  it.each([
    ['  /Users/ana/Movies/Novos \t', '/Users/ana/Movies/Novos', '~/Movies/Novos'],
    ['C:\\Users\\ana\\Videos', 'C:\\Users\\ana\\Videos', '~\\Videos'],
    ['d:/fotos', 'd:/fotos', 'd:/fotos'],
    ['/', '/', '/'],
  ])('"%s" enables "Proteger" and is stored as "%s", with a scan', async (typed, stored, shown) => {
    await open({ protected_dirs: [ENTREGUES], quarantine_days: 30 });
    fireEvent.change(input(), { target: { value: typed } });
    expect(protect()).toBeEnabled();
    await settle(() => fireEvent.click(protect()));
    expect(saved()).toEqual([{ protected_dirs: [ENTREGUES, stored], quarantine_days: 30 }]);
    expect(folders()).toEqual(['~/Movies/Entregues', shown]);
    expect(onSaved).toHaveBeenCalledOnce();
    expect(onChanged).toHaveBeenCalledOnce();
    expect(input()).toHaveValue('');
  });

  it.each(['Movies/Entregues', '~/Movies/Entregues', '   ', '', 'C:fotos', '1:/fotos', './Movies'])(
    '"%s" leaves "Proteger" disabled',
    async (typed) => {
      await open({ protected_dirs: [], quarantine_days: 30 });
      fireEvent.change(input(), { target: { value: typed } });
      expect(protect()).toBeDisabled();
      fireEvent.submit(input().closest('form')!);
      expect(setSettings).not.toHaveBeenCalled();
    },
  );

  it('never lists a folder twice', async () => {
    await open({ protected_dirs: [ENTREGUES], quarantine_days: 7 });
    await type(` ${ENTREGUES} `);
    expect(saved()).toEqual([{ protected_dirs: [ENTREGUES], quarantine_days: 7 }]);
    expect(folders()).toEqual(['~/Movies/Entregues']);
  });

  it('removes a folder listed twice in full, with a scan, and says when none is left', async () => {
    await open({ protected_dirs: [ENTREGUES, '/Volumes/Arquivo', ENTREGUES], quarantine_days: 90 });
    await settle(() => fireEvent.click(screen.getAllByRole('button', { name: 'Remover' })[2]));
    expect(saved()).toEqual([{ protected_dirs: ['/Volumes/Arquivo'], quarantine_days: 90 }]);
    expect(folders()).toEqual(['/Volumes/Arquivo']);
    expect(onChanged).toHaveBeenCalledOnce();
    await settle(() => fireEvent.click(screen.getByRole('button', { name: 'Remover' })));
    expect(screen.getByText('Nenhuma pasta protegida ainda.')).toBeInTheDocument();
    expect(saved()[1]).toEqual({ protected_dirs: [], quarantine_days: 90 });
  });

  it('with a stored day count other than 7, 30 or 90, marks no day and shows the refusal of folder changes until a day is chosen', async () => {
    await open({ protected_dirs: [ENTREGUES], quarantine_days: 14 });
    expect(checkedDays()).toEqual([]);
    setSettings.mockImplementation((value) =>
      [7, 30, 90].includes(value.quarantine_days) ? Promise.resolve(null) : Promise.reject(DAYS_REFUSED),
    );

    await type('/Volumes/Novo');
    expect(saved()).toEqual([{ protected_dirs: [ENTREGUES, '/Volumes/Novo'], quarantine_days: 14 }]);
    expect(screen.getByText(DAYS_REFUSED)).toHaveClass('note err');
    expect(folders()).toEqual(['~/Movies/Entregues']);
    expect(input()).toHaveValue(''); // emptied also when refused
    await settle(() => fireEvent.click(screen.getByRole('button', { name: 'Remover' })));
    expect(saved()[1]).toEqual({ protected_dirs: [], quarantine_days: 14 });
    expect(folders()).toEqual(['~/Movies/Entregues']);
    expect(onSaved).not.toHaveBeenCalled();
    expect(onChanged).not.toHaveBeenCalled();

    await settle(() => fireEvent.click(screen.getByRole('radio', { name: '7 dias' })));
    expect(screen.queryByText(DAYS_REFUSED)).toBeNull();
    expect(checkedDays()).toEqual(['7 dias']);
    await type('/Volumes/Novo');
    expect(saved()[3]).toEqual({ protected_dirs: [ENTREGUES, '/Volumes/Novo'], quarantine_days: 7 });
    expect(folders()).toEqual(['~/Movies/Entregues', '/Volumes/Novo']);
    expect(onChanged).toHaveBeenCalledOnce();
  });

  it('takes each change from the settings the last save left, never from older ones', async () => {
    await open({ protected_dirs: [], quarantine_days: 30 });
    const answer = deferred<null>();
    setSettings.mockReturnValueOnce(answer.promise);
    fireEvent.change(input(), { target: { value: ENTREGUES } });
    fireEvent.click(protect());
    // while the first save runs, the controls wait
    for (const day of dayButtons()) expect(day).toBeDisabled();
    expect(protect()).toBeDisabled();
    await settle(() => answer.resolve(null));
    await settle(() => fireEvent.click(screen.getByRole('radio', { name: '90 dias' })));
    expect(saved()).toEqual([
      { protected_dirs: [ENTREGUES], quarantine_days: 30 },
      { protected_dirs: [ENTREGUES], quarantine_days: 90 },
    ]);
  });
});

describe('SettingsView in a browser that names Windows', () => {
  afterEach(() => {
    vi.doUnmock('../format/agent');
    vi.resetModules();
  });

  it('shows the drive-letter placeholder', async () => {
    vi.resetModules();
    vi.doMock('../format/agent', () => ({ isWindowsAgent: true }));
    const [{ backend: fresh }, { SettingsView: View }] = await Promise.all([
      import('../bridge/backend'),
      import('./SettingsView'),
    ]);
    vi.mocked(fresh.getSettings).mockResolvedValueOnce({ protected_dirs: [], quarantine_days: 30 });
    render(<View onSaved={onSaved} onChanged={onChanged} />);
    expect(await screen.findByRole('textbox')).toHaveAttribute('placeholder', 'C:\\Users\\voce\\Videos\\Entregues');
  });
});
