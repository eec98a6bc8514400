import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { FailureBoundary } from './FailureBoundary';

afterEach(() => {
  delete window.__HOST__;
  vi.useRealTimers();
  window.history.replaceState(null, '', '/');
  vi.resetModules();
  vi.restoreAllMocks();
});

// The page as it starts: `inShell` is fixed when the modules are evaluated.
async function startPage() {
  vi.resetModules();
  const { Root } = await import('./Root');
  render(<Root />);
}

// The page, moved on to the advanced mode.
async function startAdvanced() {
  await startPage();
  fireEvent.click(screen.getByRole('button', { name: 'Modo avançado' }));
}

describe('the page at start', () => {
  afterEach(() => {
    vi.doUnmock('./bridge/backend');
    vi.useRealTimers();
  });

  it('opens on the simple mode; leaving it during a run lets the run send its remaining commands', async () => {
    vi.useFakeTimers();
    const sent: [string, unknown][] = [];
    const reply = (cmd: string, value: unknown) => (arg?: unknown) => {
      sent.push([cmd, arg]);
      return Promise.resolve(value);
    };
    const cache = {
      id: 'c1',
      rule_id: 'app-caches',
      app: 'Apps',
      label: 'Cache',
      description: '',
      class: 'regenerable',
      path: '/Users/u/Library/Caches/x',
      size_bytes: 5000,
      age_days: 1,
      requires_closed: [],
    };
    vi.resetModules();
    vi.doMock('./bridge/backend', () => ({
      backend: {
        scan: reply('scan', { items: [cache], totals: {}, warnings: [], issues: [], scanned_at: 0, took_ms: 1 }),
        plan: reply('plan', { ok: [cache], blocked: [], total_bytes: 5000 }),
        execute: reply('execute', { moved: [], failed: [], bytes_moved: 0 }),
        // the advanced mode's disk line never answers: only the commands matter here
        volume: () => new Promise(() => undefined),
        // the update banner's check finds nothing newer
        updateCheck: () => Promise.resolve(null),
      },
    }));
    const { Root } = await import('./Root');
    render(<Root />);
    expect(screen.getByRole('heading', { name: 'Sorvane' })).toHaveClass('big');
    fireEvent.click(screen.getByRole('button', { name: /^Acelerar/ }));
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(screen.getByText('Analisando as conexões do seu Mac…')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Modo avançado' }));
    const simpleMode = () => document.querySelector('canvas.neural') ?? screen.queryByText(/conexões/);
    expect(simpleMode()).toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(20_000));
    // the run's scan, the advanced mode's own full scan, then the rest of the run
    expect(sent).toEqual([
      ['scan', true],
      ['scan', false],
      ['plan', ['c1']],
      ['execute', ['c1']],
    ]);
    expect(simpleMode()).toBeNull();
  });
});

describe('the page inside the window', () => {
  it('asks the native side with empty arguments where a command has none, and shows a refusal as a text', async () => {
    const invoke = vi.fn((cmd: string) =>
      cmd === 'volume' ? Promise.resolve({ total: '1 TB' }) : Promise.reject('No such file or directory (os error 2)'),
    );
    window.__HOST__ = { invoke, listen: () => Promise.resolve(() => Promise.resolve()) };
    await startAdvanced();
    expect(await screen.findByText('Erro: No such file or directory (os error 2)')).toHaveClass('note err');
    expect(invoke.mock.calls).toEqual(expect.arrayContaining([['volume', {}], ['scan_disk', { fast: false }]]));
    expect(invoke.mock.calls).toHaveLength(2);
  });
});

describe('the switch between the modes', () => {
  it('starts the shown mode from scratch each time', async () => {
    await startPage();
    fireEvent.click(screen.getByRole('button', { name: 'Modo avançado' }));
    expect(screen.getByRole('button', { name: /^Início/ })).toHaveClass('nav on');
    expect(await screen.findByText('67,9 GB', {}, { timeout: 3000 })).toHaveClass('hero-num');
    fireEvent.click(screen.getByRole('button', { name: /^Limpeza/ }));
    fireEvent.click(screen.getByRole('button', { name: '← Voltar ao início' }));
    expect(screen.queryByRole('navigation')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Modo avançado' }));
    // on the home view again, without the earlier report, scanning anew
    expect(screen.getByRole('button', { name: /^Início/ })).toHaveClass('nav on');
    expect(screen.getByText('Analisando o seu disco…')).toBeInTheDocument();
    expect(await screen.findByText('67,9 GB', {}, { timeout: 3000 })).toBeInTheDocument();
  });
});

describe('the update banner', () => {
  it('stays on top with its state whichever mode is shown', async () => {
    // the simulation is a chunk of its own, loaded at the first check: compiled here first, so
    // that loading it then only runs it (it reads the address when it runs)
    await import('./bridge/demo/updateSimulation');
    vi.useFakeTimers();
    // the browser's imitation of an offer, read when the page's modules are evaluated
    window.history.replaceState(null, '', '/?atualizacao=sim');
    await startPage();
    // loaded now, with the offer's address, so that the first check finds it in place
    await import('./bridge/demo/updateSimulation');
    const wait = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
    await wait(4000);
    await act(() =>
      vi.waitFor(
        () => expect(screen.getByText('Nova versão 0.1.1 disponível.', { exact: false })).toBeInTheDocument(),
        { timeout: 10_000 },
      ),
    );
    const bar = document.querySelector('.upd');
    expect(bar).not.toBeNull();
    expect(document.querySelector('.frame')!.firstElementChild).toBe(bar);
    expect(bar).toHaveTextContent('Nova versão 0.1.1 disponível.');
    fireEvent.click(screen.getByRole('button', { name: 'Atualizar agora' }));
    await wait(130);
    expect(bar).toHaveTextContent('Baixando a versão 0.1.1 · 30%');

    fireEvent.click(screen.getByRole('button', { name: 'Modo avançado' }));
    expect(screen.getByRole('navigation')).toBeInTheDocument();
    expect(document.querySelector('.upd')).toBe(bar);
    expect(bar).toHaveTextContent('Baixando a versão 0.1.1 · 30%');
    await wait(500);
    expect(bar).toHaveTextContent('Instalando a versão 0.1.1.');

    fireEvent.click(screen.getByRole('button', { name: '← Voltar ao início' }));
    expect(screen.queryByRole('navigation')).toBeNull();
    expect(document.querySelector('.frame')!.firstElementChild).toBe(bar);
    expect(bar).toHaveTextContent('Instalando a versão 0.1.1.');
  }, 30_000);
});

describe('a banner that fails to draw', () => {
  afterEach(() => {
    vi.doUnmock('./update/UpdateBanner');
  });

  it('is left out, and the mode below it stays usable', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    vi.resetModules();
    vi.doMock('./update/UpdateBanner', () => ({
      UpdateBanner: () => {
        throw new TypeError("Cannot read properties of null (reading 'version')");
      },
    }));
    await startPage();
    expect(document.querySelector('.upd')).toBeNull();
    expect(screen.queryByRole('heading', { name: 'Algo deu errado' })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Modo avançado' }));
    expect(screen.getByRole('navigation')).toBeInTheDocument();
  });
});

describe('FailureBoundary', () => {
  it('shows what failed in place of a blank page, and draws it again on request', () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    let broken = true;
    function View() {
      if (broken) throw new TypeError("Cannot read properties of undefined (reading 'items')");
      return <p>De volta</p>;
    }
    render(
      <FailureBoundary>
        <View />
      </FailureBoundary>,
    );
    expect(screen.getByRole('heading', { name: 'Algo deu errado' })).toBeInTheDocument();
    expect(screen.getByRole('alert')).toHaveTextContent("TypeError: Cannot read properties of undefined (reading 'items')");
    broken = false;
    fireEvent.click(screen.getByRole('button', { name: 'Tentar de novo' }));
    expect(screen.getByText('De volta')).toBeInTheDocument();
  });
});
