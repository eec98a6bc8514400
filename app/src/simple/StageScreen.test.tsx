import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { CleanupPlan, CleanupResult, Entry, FoundItem, Issue, ScanReport } from '../bridge/replies';
import { StageScreen } from './StageScreen';

// The native side, faked: each command answers (or refuses) after a wait on the fake clock, and
// every call is logged with the time it was sent.
type Answer = { after: number; value?: unknown; refusal?: string };
interface FakeNative {
  answers: Record<string, Answer[]>;
  log: { cmd: string; arg: unknown; at: number }[];
  pending: number;
}
const fake = vi.hoisted((): FakeNative => ({ answers: {}, log: [], pending: 0 }));
vi.mock('../bridge/backend', () => {
  const command = (cmd: string) => (arg?: unknown) => {
    fake.log.push({ cmd, arg, at: Date.now() - T0 });
    const queue = fake.answers[cmd];
    const answer = queue && queue.length > 1 ? queue.shift()! : queue?.[0];
    if (!answer) return Promise.reject(`no answer for ${cmd}`);
    const settle = () => (answer.refusal === undefined ? Promise.resolve(answer.value) : Promise.reject(answer.refusal));
    // "after 0" answers at once, without a trip through the timers
    if (answer.after === 0) return settle();
    fake.pending++;
    return new Promise((resolve) =>
      setTimeout(() => {
        fake.pending--;
        resolve(settle());
      }, answer.after),
    );
  };
  const names = ['scan', 'plan', 'execute', 'quarantineRestore', 'quarantinePurgeIds'];
  return { backend: Object.fromEntries(names.map((n) => [n, command(n)])) };
});

const T0 = 1_700_000_000_000;
const DAY = 86_400;

function answer(cmd: string, ...list: Answer[]) {
  fake.answers[cmd] = list;
}
const sent = (cmd?: string) => fake.log.filter((c) => !cmd || c.cmd === cmd);

function item(id: string, cls: FoundItem['class'], size: number, rule = 'app-caches'): FoundItem {
  return {
    id,
    rule_id: rule,
    app: 'Apps',
    label: `Item ${id}`,
    description: '',
    class: cls,
    path: `/Users/u/${id}`,
    size_bytes: size,
    age_days: 1,
    requires_closed: [],
  };
}
function issue(id: string, fixable: boolean, title = `Problema ${id}`): Issue {
  return { id, title, detail: `Detalhe ${id}`, severity: 'warning', fixable };
}
function report(items: FoundItem[], issues: Issue[] = []): ScanReport {
  return {
    items,
    totals: { regenerable_bytes: 0, recoverable_bytes: 0, protected_bytes: 0 },
    warnings: [],
    issues,
    scanned_at: T0 / 1000,
    took_ms: 10,
  };
}
function plan(ok: FoundItem[], reasons: string[] = []): CleanupPlan {
  return {
    ok,
    blocked: reasons.map((reason, n) => ({ item: item(`b${n}`, 'regenerable', 1), reason })),
    total_bytes: ok.reduce((s, x) => s + x.size_bytes, 0),
  };
}
function entry(found: FoundItem): Entry {
  const at = T0 / 1000 + 10;
  return {
    id: `m${found.id}`,
    original_path: found.path,
    stored_path: `/q/m${found.id}/${found.id}`,
    label: found.label,
    rule_id: found.rule_id,
    class: found.class,
    size_bytes: found.size_bytes,
    quarantined_at: at,
    expires_at: at + 30 * DAY,
  };
}
function result(moved: FoundItem[], failed = 0): CleanupResult {
  return {
    moved: moved.map(entry),
    failed: Array.from({ length: failed }, (_, n) => [`/Users/u/f${n}`, 'Permission denied (os error 13)']),
    bytes_moved: moved.reduce((s, x) => s + x.size_bytes, 0),
  };
}

// The big button, named by both of its lines.
const GO = /^Acelerar Acelere sua máquina/;
const later = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
const press = (name: string | RegExp) => act(() => fireEvent.click(screen.getByRole('button', { name })));
const heading = () => screen.getByRole('heading', { level: 1 }).textContent;
const centre = () => document.querySelector('.stage-center')!.textContent;

// A whole run on the sample answers; returns when the outcome shows.
async function runToEnd() {
  await press(GO);
  await later(18_000);
}

const cacheA = item('a', 'regenerable', 2_500_000_000);
const cacheB = item('b', 'regenerable', 1_200_000_000);
const repair = item('f', 'recoverable', 0, 'fix-corrupt-preference');
const trash = item('t', 'recoverable', 9_000_000_000, 'trash');
const project = item('p', 'irreplaceable', 50_000_000_000, 'stale-project');

const onAdvanced = vi.fn();
beforeEach(() => {
  vi.useFakeTimers({ now: T0 });
  fake.answers = {};
  fake.log = [];
  fake.pending = 0;
  onAdvanced.mockClear();
  render(<StageScreen onAdvanced={onAdvanced} />);
});
afterEach(() => {
  vi.useRealTimers();
});

describe('the run', () => {
  it.each([
    ['all commands answer at once', [0, 0, 0], 8_000, 18_000],
    ['the scan answers in 2 s', [2_000, 0, 0], 8_000, 18_000],
    ['the commands take longer', [9_000, 3_000, 12_000], 12_000, 24_000],
  ])('%s', async (_, [scanMs, planMs, executeMs], cleaningAt, doneAt) => {
    answer('scan', { after: scanMs, value: report([project, cacheA, trash, repair, cacheB]) });
    answer('plan', { after: planMs, value: plan([cacheA, repair, cacheB]) });
    answer('execute', { after: executeMs, value: result([cacheA, repair, cacheB]) });
    await press(GO);
    expect(heading()).toBe('Analisando as conexões do seu Mac…');
    expect(screen.getByText('Procurando caches, arquivos temporários e erros de sistema')).toHaveClass('muted');
    expect(screen.getByText('Isso leva alguns segundos. Nada é apagado de vez.')).toHaveClass('hint');

    await later(cleaningAt - 1);
    expect(heading()).toBe('Analisando as conexões do seu Mac…');
    await later(1);
    expect(heading()).toBe('Limpando e corrigindo as conexões…');
    expect(screen.getByText('3 itens · 3,7 GB')).toHaveClass('muted');
    await later(doneAt - cleaningAt - 1);
    expect(heading()).toBe('Limpando e corrigindo as conexões…');
    await later(1);
    expect(heading()).toMatch(/^limpos/);

    // one command after the other, the plan no earlier than 8 s, only the regenerable items
    // and the repair (report order), and the cleanup of what the plan allowed (plan order)
    expect(sent()).toEqual([
      { cmd: 'scan', arg: true, at: 0 },
      { cmd: 'plan', arg: ['a', 'f', 'b'], at: Math.max(8_000, scanMs) },
      { cmd: 'execute', arg: ['a', 'f', 'b'], at: Math.max(8_000, scanMs) + planMs },
    ]);
  });

  it.each([
    ['scan', 300],
    ['plan', 8_000 + 200],
    ['execute', 8_000 + 200 + 700],
  ])('a refused %s stops the run at once with the native text', async (refused, at) => {
    answer('scan', { after: 0, value: report([cacheA]) });
    answer('plan', { after: 200, value: plan([cacheA]) });
    answer('execute', { after: 700, value: result([cacheA]) });
    answer(refused, { after: refused === 'scan' ? 300 : refused === 'plan' ? 200 : 700, refusal: 'faça uma varredura primeiro' });
    await press(GO);
    await later(at - 1);
    expect(heading()).not.toBe('Algo deu errado');
    await later(1);
    expect(heading()).toBe('Algo deu errado');
    expect(screen.getByText('faça uma varredura primeiro')).toHaveClass('muted warn');
    expect(sent().map((c) => c.cmd)).toEqual(['scan', 'plan', 'execute'].slice(0, ['scan', 'plan', 'execute'].indexOf(refused) + 1));
    // "Tentar de novo" goes back to the start without a new run
    await press('Tentar de novo');
    expect(screen.getByRole('button', { name: GO })).toBeInTheDocument();
    await later(30_000);
    expect(sent()).toHaveLength(['scan', 'plan', 'execute'].indexOf(refused) + 1);
  });

  it('sends neither plan nor cleanup when nothing is regenerable and no repair exists', async () => {
    answer('scan', { after: 900, value: report([project, trash]) });
    await press(GO);
    await later(8_000);
    expect(heading()).toBe('Limpando e corrigindo as conexões…');
    expect(screen.getByText('Nada a limpar nesta rodada')).toBeInTheDocument();
    await later(10_000);
    expect(heading()).toBe('Seu Mac já está limpo');
    expect(screen.getByText('Não achei nada para acelerar agora.')).toHaveClass('muted');
    expect(sent().map((c) => c.cmd)).toEqual(['scan']);
    await press('Voltar');
    expect(screen.getByRole('heading', { name: 'Sorvane' })).toHaveClass('big');
  });

  it('a plan that allows nothing sends no cleanup', async () => {
    answer('scan', { after: 0, value: report([cacheA]) });
    answer('plan', { after: 0, value: plan([], ['feche o Lightroom antes de limpar']) });
    await runToEnd();
    expect(sent().map((c) => c.cmd)).toEqual(['scan', 'plan']);
    expect(heading()).toBe('Não deu para limpar nada agora');
  });

  it('a run that moved only a repair shows 0 B and one error fixed', async () => {
    answer('scan', { after: 0, value: report([repair], [issue('f', true)]) });
    answer('plan', { after: 0, value: plan([repair]) });
    answer('execute', { after: 0, value: result([repair]) });
    await runToEnd();
    expect(screen.getByText('0 B')).toHaveClass('result');
    expect(heading()).toBe('limpos e 1 erro corrigido');
    expect(
      screen.getByText(
        'Guardados na quarentena por 30 dias, para você poder desfazer. O espaço volta de vez quando você liberar.',
      ),
    ).toHaveClass('muted');
    // a fixable issue is not listed
    expect(screen.queryByText('Para você ver:')).toBeNull();
    const actions = within(document.querySelector('.actions') as HTMLElement);
    expect(actions.getAllByRole('button').map((b) => b.textContent)).toEqual(['Liberar espaço agora', 'Desfazer']);
  });

  it('a run that moved nothing but found an issue it cannot fix says so, with only "Voltar"', async () => {
    const issues = [issue('x', false, 'Resolve travou 4 vezes em 30 dias'), issue('f', true), issue('y', false), issue('z', false), issue('w', false)];
    answer('scan', { after: 0, value: report([trash], issues) });
    await runToEnd();
    expect(heading()).toBe('Não deu para limpar nada agora');
    expect(screen.queryByText(/^limpos/)).toBeNull();
    expect(screen.getByText('Para você ver:')).toBeInTheDocument();
    const labels = [...document.querySelectorAll('.issues .issue')];
    expect(labels.map((l) => [l.textContent, l.getAttribute('title')])).toEqual([
      ['Resolve travou 4 vezes em 30 dias', 'Detalhe x'],
      ['Problema y', 'Detalhe y'],
      ['Problema z', 'Detalhe z'],
    ]);
    expect([...document.querySelectorAll('.stage-bottom button')].map((b) => b.textContent)).toEqual(['Voltar']);
    await press('Voltar');
    expect(screen.getByRole('button', { name: GO })).toBeInTheDocument();
  });

  it.each([
    [['feche o A antes de limpar', 'feche o A antes de limpar', 'feche o A antes de limpar'], 'feche o A antes de limpar'],
    [['r1', 'r2', 'r1', 'r3', 'r4', 'r5'], 'r1; r2'],
  ])('sums up the refused items by their distinct reasons, at most two: %j', async (reasons, shown) => {
    answer('scan', { after: 0, value: report([cacheA, cacheB]) });
    answer('plan', { after: 0, value: plan([cacheA], reasons) });
    answer('execute', { after: 0, value: result([cacheA], 2) });
    await runToEnd();
    expect(screen.getByText(`Ficaram de fora: ${shown}. Depois é só acelerar de novo.`)).toHaveClass('muted warn');
    expect(screen.getByText('2 item(ns) não puderam ser movidos.')).toHaveClass('muted warn');
    expect(heading()).toBe('limpos');
  });
});

describe('after the run', () => {
  const moved = [cacheA, repair, cacheB];
  beforeEach(() => {
    answer('scan', { after: 0, value: report([cacheA, repair, cacheB]) });
    answer('plan', { after: 0, value: plan(moved) });
    answer('execute', { after: 0, value: result(moved) });
  });

  it('undoes every entry one after the other, counting a place already taken', async () => {
    answer(
      'quarantineRestore',
      { after: 100, value: '/Users/u/a' },
      { after: 100, refusal: 'já existe algo em /Users/u/f' },
      { after: 100, value: '/Users/u/b' },
    );
    await runToEnd();
    const done = centre();
    await press('Desfazer');
    // while the entries go back the button says so, and a second press of either button acts
    // on nothing
    const undoing = screen.getByRole('button', { name: 'Desfazendo…' });
    expect(undoing).toHaveAttribute('aria-busy', 'true');
    expect(undoing).toBeDisabled();
    expect(screen.getByRole('button', { name: 'Liberar espaço agora' })).toBeDisabled();
    await press('Desfazendo…');
    await press('Liberar espaço agora');
    expect(screen.queryByRole('dialog')).toBeNull();
    await later(150);
    expect(centre()).toBe(done);
    expect(fake.pending).toBe(1);
    await later(150);
    expect(sent('quarantineRestore').map((c) => [c.arg, c.at])).toEqual([
      ['ma', 18_000],
      ['mf', 18_100],
      ['mb', 18_200],
    ]);
    expect(heading()).toBe('Desfeito');
    expect(screen.getByText('2 itens voltaram ao lugar de origem.')).toHaveClass('muted');
    expect(screen.getByText('1 não puderam voltar (já existe algo no lugar).')).toHaveClass('muted warn');
    await press('Voltar');
    expect(screen.getByRole('button', { name: GO })).toBeInTheDocument();
  });

  it('says "item voltou" for a single entry', async () => {
    answer('scan', { after: 0, value: report([cacheA]) });
    answer('plan', { after: 0, value: plan([cacheA]) });
    answer('execute', { after: 0, value: result([cacheA]) });
    answer('quarantineRestore', { after: 0, value: '/Users/u/a' });
    await runToEnd();
    await press('Desfazer');
    await later(0);
    expect(screen.getByText('1 item voltou ao lugar de origem.')).toBeInTheDocument();
    expect(screen.queryByText(/não puderam voltar/)).toBeNull();
  });

  it('frees for good every moved entry, the repair included, after the dialog', async () => {
    answer('quarantinePurgeIds', { after: 250, value: 3_700_000_000 });
    await runToEnd();
    expect(screen.getByText('3,7 GB')).toHaveClass('result');
    expect(heading()).toBe('limpos e 1 erro corrigido');

    await press('Liberar espaço agora');
    const dialog = screen.getByRole('dialog');
    expect(within(dialog).getByRole('heading').textContent).toBe('Liberar o espaço agora?');
    expect(within(dialog).getByText(/^Isto apaga/).textContent).toBe(
      'Isto apaga 3,7 GB de forma definitiva. Depois disso não dá mais para desfazer. Os itens são caches e arquivos temporários que os programas recriam sozinhos.',
    );
    expect(within(dialog).getByText(/^Isto apaga/)).toHaveClass('note err');
    // "Cancelar" and the backdrop close it without sending anything
    await press('Cancelar');
    expect(screen.queryByRole('dialog')).toBeNull();
    await press('Liberar espaço agora');
    await act(() => fireEvent.click(screen.getByRole('dialog').parentElement!));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(sent('quarantinePurgeIds')).toEqual([]);

    await press('Liberar espaço agora');
    await press('Liberar de vez');
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(sent('quarantinePurgeIds').map((c) => c.arg)).toEqual([['ma', 'mf', 'mb']]);
    // while it runs the button that opened the dialog says so
    expect(screen.getByRole('button', { name: 'Liberando…' })).toBeDisabled();
    expect(screen.getByRole('button', { name: 'Desfazer' })).toBeDisabled();
    await later(250);
    expect(screen.getByText('3,7 GB')).toHaveClass('result');
    expect(heading()).toBe('de espaço liberado');
    await press('Acelerar de novo');
    expect(screen.getByRole('button', { name: GO })).toBeInTheDocument();
  });

  it('shows a refused release as a failure', async () => {
    answer('quarantinePurgeIds', { after: 10, refusal: 'Permission denied (os error 13)' });
    await runToEnd();
    await press('Liberar espaço agora');
    await press('Liberar de vez');
    await later(10);
    expect(heading()).toBe('Algo deu errado');
    expect(screen.getByText('Permission denied (os error 13)')).toBeInTheDocument();
  });
});

describe('the screen', () => {
  it('rests with the logo, the name and the one button, and leaves on "Modo avançado"', () => {
    const [brand, logo] = screen.getAllByRole('img', { name: 'Sorvane' });
    expect(brand.closest('.brand-lite')).toHaveTextContent('Sorvane');
    expect([brand.getAttribute('width'), logo.getAttribute('width')]).toEqual(['28', '104']);
    expect(logo.parentElement).toHaveClass('logo-pulse');
    expect(screen.getByRole('heading', { name: 'Sorvane' })).toHaveClass('big');
    expect(screen.getByText('Seu sistema no ritmo da fotografia.')).toHaveClass('tagline');
    const go = screen.getByRole('button', { name: GO });
    expect(go).toHaveClass('go');
    expect(go.textContent).toBe('AcelerarAcelere sua máquina com a tecnologia de inteligência artificial');
    expect(document.querySelector('canvas.neural')).toHaveAttribute('aria-hidden', 'true');
    fireEvent.click(screen.getByRole('button', { name: 'Modo avançado' }));
    expect(onAdvanced).toHaveBeenCalledOnce();
  });
});

describe('the keyboard and the screen reader', () => {
  beforeEach(() => {
    answer('scan', { after: 0, value: report([cacheA, repair, cacheB]) });
    answer('plan', { after: 0, value: plan([cacheA, repair, cacheB]) });
    answer('execute', { after: 0, value: result([cacheA, repair, cacheB]) });
  });

  // The centre is a polite live region from the start, so that each state's text is read out as
  // it comes; focus goes to it when the control that started a run is gone.
  it.each([
    ['a run that cleaned', () => undefined, 'limpos e 1 erro corrigido'],
    [
      'a refused scan',
      () => answer('scan', { after: 0, refusal: 'não achei a sua pasta pessoal' }),
      'Algo deu errado',
    ],
  ])('after %s the result takes the focus and is announced', async (_, setUp, result) => {
    setUp();
    const region = document.querySelector('.stage-center')!;
    expect(region).toHaveAttribute('aria-live', 'polite');
    screen.getByRole('button', { name: GO }).focus();
    await runToEnd();
    expect(heading()).toBe(result);
    expect(document.querySelector('.stage-center')).toBe(region);
    expect(document.activeElement).toBe(region);
  });

  it('leaves the focus where the user put it during the run', async () => {
    await press(GO);
    screen.getByRole('button', { name: 'Modo avançado' }).focus();
    await later(18_000);
    expect(heading()).toBe('limpos e 1 erro corrigido');
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Modo avançado' }));
  });

  it('after an undo the result takes the focus', async () => {
    answer('quarantineRestore', { after: 100, value: '/Users/u/a' });
    await runToEnd();
    screen.getByRole('button', { name: 'Desfazer' }).focus();
    await press('Desfazer');
    await later(300);
    expect(heading()).toBe('Desfeito');
    expect(document.activeElement).toBe(document.querySelector('.stage-center'));
  });
});
