import { fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { FailureBoundary } from './FailureBoundary';

afterEach(() => {
  delete window.__HOST__;
  vi.resetModules();
  vi.restoreAllMocks();
});

// The page as it starts: `inShell` is fixed when the modules are evaluated.
async function startPage() {
  vi.resetModules();
  const { Root } = await import('./Root');
  render(<Root />);
}

describe('the page in a plain browser', () => {
  it('shows the sample disk and home folder, and opens a folder', async () => {
    await startPage();
    expect(await screen.findByText('Macintosh HD · 596,0 GB de 1,0 TB usados')).toBeInTheDocument();
    const home = screen.getByRole('region', { name: 'Pasta pessoal' });
    const rows = await within(home).findAllByRole('button', { name: /GB$/ });
    expect(rows.map((r) => r.textContent)).toEqual([
      'MoviesInsubstituível205,0 GB',
      'LibraryInsubstituível111,0 GB',
      'PicturesInsubstituível41,0 GB',
      'DocumentsInsubstituível16,0 GB',
      'DownloadsRecuperável9,0 GB',
    ]);
    fireEvent.click(rows[0]);
    expect(await within(home).findByText('intro.mov')).toBeInTheDocument();
    expect(within(home).getByText('~/Movies')).toBeInTheDocument();
    // a file is not a way into anything
    expect(within(home).getByText('intro.mov').closest('button')).toBeNull();
    fireEvent.click(within(home).getByRole('button', { name: 'Pasta pessoal' }));
    expect(await within(home).findByText('Downloads')).toBeInTheDocument();
  });
});

describe('the page inside the window', () => {
  it('shows a refusal and a reply of another shape as texts, never a blank page', async () => {
    const invoke = vi.fn((cmd: string) =>
      cmd === 'volume' ? Promise.resolve({ total: '1 TB' }) : Promise.reject('No such file or directory (os error 2)'),
    );
    window.__HOST__ = { invoke, listen: vi.fn() };
    await startPage();
    expect(await screen.findByText('resposta inesperada do comando volume')).toHaveClass('note err');
    expect(await screen.findByText('No such file or directory (os error 2)')).toHaveClass('note err');
    expect(invoke.mock.calls).toHaveLength(2);
    expect(invoke.mock.calls).toEqual(
      expect.arrayContaining([['volume', {}], ['map_directory', { path: null, limit: 40 }]]),
    );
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
    expect(screen.getByRole('alert')).toHaveTextContent('Algo deu errado');
    expect(screen.getByText("TypeError: Cannot read properties of undefined (reading 'items')")).toBeInTheDocument();
    broken = false;
    fireEvent.click(screen.getByRole('button', { name: 'Tentar de novo' }));
    expect(screen.getByText('De volta')).toBeInTheDocument();
  });
});
