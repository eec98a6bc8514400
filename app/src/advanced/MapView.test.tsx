import { fireEvent, render, screen, within } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { backend } from '../bridge/backend';
import type { MapNode, RiskClass } from '../bridge/replies';
import { deferred, settle } from '../test/timing';
import { MapView } from './MapView';

vi.mock('../bridge/backend');
const map = vi.mocked(backend.map);

const HOME = '/Users/ana';

function node(parent: string, name: string, size: number, isDir = true, cls: RiskClass = 'irreplaceable'): MapNode {
  return { name, path: `${parent}/${name}`, size_bytes: size, is_dir: isDir, class: cls };
}

const HOME_ENTRIES = [node(HOME, 'Movies', 200e9), node(HOME, 'notas.txt', 4096, false, 'recoverable')];
const MOVIES = `${HOME}/Movies`;
const MOVIES_ENTRIES = [node(MOVIES, 'Casamento', 80e9), node(MOVIES, 'intro.mov', 3e9, false)];
const PROJECT = `${MOVIES}/Casamento`;
const PROJECT_ENTRIES = [node(PROJECT, 'Render', 1e9, true, 'regenerable')];

// Answers every folder at once from a table; the home folder is asked for with no path.
function answerFrom(folders: Record<string, MapNode[]>) {
  map.mockImplementation((path) => Promise.resolve(folders[path ?? HOME]));
}

// The trail as it reads: earlier crumbs are buttons, the last one bold text.
function trail() {
  const crumbs = screen.getByRole('navigation', { name: 'Caminho' });
  return {
    text: crumbs.textContent,
    buttons: within(crumbs).queryAllByRole('button').map((b) => b.textContent),
    last: crumbs.querySelector('b')?.textContent,
  };
}

const row = (name: string) => screen.getByText(name).closest('.mrow') as HTMLElement;

beforeEach(() => {
  map.mockReset();
});

describe('MapView', () => {
  it('shows "Medindo as pastas…" on every opening until the reply arrives', async () => {
    for (let opening = 0; opening < 2; opening++) {
      const reply = deferred<MapNode[]>();
      map.mockReturnValueOnce(reply.promise);
      const { unmount } = render(<MapView />);
      expect(screen.getByText('Medindo as pastas…')).toHaveClass('sub');
      expect(trail()).toEqual({ text: 'Pasta pessoal', buttons: [], last: 'Pasta pessoal' });
      await settle(() => reply.resolve(HOME_ENTRIES));
      expect(screen.getByText('Movies')).toBeInTheDocument();
      expect(screen.queryByText('Medindo as pastas…')).toBeNull();
      unmount();
    }
    expect(map.mock.calls).toEqual([[null], [null]]);
  });

  it('draws each entry with its icon, full path, bar class, pill and size; only folders can be entered', async () => {
    answerFrom({ [HOME]: HOME_ENTRIES });
    render(<MapView />);
    const folder = await screen.findByText('Movies');
    expect(folder.closest('.nm')).toHaveAttribute('title', `${HOME}/Movies`);
    expect(row('Movies').tagName).toBe('BUTTON');
    expect(row('Movies')).toHaveTextContent('MoviesInsubstituível200,0 GB');
    expect(row('Movies').querySelector('.bg > .c-irr')).not.toBeNull();
    expect(row('Movies').querySelector('svg path')?.getAttribute('d')).toMatch(/^M3 6a2/); // the folder
    expect(row('notas.txt').tagName).toBe('DIV');
    expect(row('notas.txt')).toHaveTextContent('notas.txtRecuperável4,1 KB');
    expect(row('notas.txt').querySelector('.bg > .c-rec')).not.toBeNull();
    expect(row('notas.txt').querySelector('svg path')?.getAttribute('d')).toMatch(/^M6 3h8/); // the file
    fireEvent.click(screen.getByText('notas.txt'));
    expect(map).toHaveBeenCalledTimes(1);
    expect(trail().last).toBe('Pasta pessoal');
  });

  it.each([
    ['every entry of size 0', [0, 0, 0], ['2%', '2%', '2%']],
    ['a size 0 and a small size next to larger ones', [1000, 300, 10, 0], ['100%', '30%', '2%', '2%']],
    ['a single entry', [5], ['100%']],
  ])('bars: %s', async (_, sizes, widths) => {
    answerFrom({ [HOME]: sizes.map((size, i) => node(HOME, `pasta ${i}`, size)) });
    render(<MapView />);
    await screen.findByText('pasta 0');
    const bars = sizes.map((_, i) => row(`pasta ${i}`).querySelector<HTMLElement>('.bg > span')!);
    expect(bars.map((bar) => bar.style.width)).toEqual(widths);
  });

  it('goes down by folder rows, one crumb each, and back by crumbs, cutting the trail', async () => {
    answerFrom({ [HOME]: HOME_ENTRIES, [MOVIES]: MOVIES_ENTRIES, [PROJECT]: PROJECT_ENTRIES });
    render(<MapView />);
    fireEvent.click(await screen.findByText('Movies'));
    expect(trail()).toEqual({ text: 'Pasta pessoal›Movies', buttons: ['Pasta pessoal'], last: 'Movies' });
    fireEvent.click(await screen.findByText('Casamento'));
    expect(trail()).toEqual({
      text: 'Pasta pessoal›Movies›Casamento',
      buttons: ['Pasta pessoal', 'Movies'],
      last: 'Casamento',
    });
    expect(await screen.findByText('Render')).toBeInTheDocument();

    fireEvent.click(screen.getByRole('button', { name: 'Movies' }));
    expect(trail()).toEqual({ text: 'Pasta pessoal›Movies', buttons: ['Pasta pessoal'], last: 'Movies' });
    expect(await screen.findByText('intro.mov')).toBeInTheDocument();

    fireEvent.click(screen.getByText('Casamento'));
    await screen.findByText('Render');
    fireEvent.click(screen.getByRole('button', { name: 'Pasta pessoal' }));
    expect(trail()).toEqual({ text: 'Pasta pessoal', buttons: [], last: 'Pasta pessoal' });
    expect(await screen.findByText('notas.txt')).toBeInTheDocument();
    expect(map.mock.calls.map(([path]) => path)).toEqual([null, MOVIES, PROJECT, MOVIES, PROJECT, null]);
  });

  it.each([
    ['after', ['home', 'folder']],
    ['before', ['folder', 'home']],
  ] as const)(
    'a folder left before its reply shows the home entries when that reply comes %s the home one',
    async (_, order) => {
      const first = deferred<MapNode[]>();
      const folder = deferred<MapNode[]>();
      const home = deferred<MapNode[]>();
      map.mockReturnValueOnce(first.promise).mockReturnValueOnce(folder.promise).mockReturnValueOnce(home.promise);
      render(<MapView />);
      await settle(() => first.resolve(HOME_ENTRIES));
      fireEvent.click(screen.getByText('Movies'));
      fireEvent.click(screen.getByRole('button', { name: 'Pasta pessoal' }));
      for (const which of order) {
        if (which === 'folder') await settle(() => folder.resolve(MOVIES_ENTRIES));
        else await settle(() => home.resolve(HOME_ENTRIES));
        // the folder's late entries never show, not even for a moment
        expect(screen.queryByText('intro.mov')).toBeNull();
      }
      expect(screen.getByText('Movies')).toBeInTheDocument();
      expect(screen.getByText('notas.txt')).toBeInTheDocument();
      expect(trail().last).toBe('Pasta pessoal');
    },
  );

  it('drops a refusal for a folder that is no longer the last crumb', async () => {
    const folder = deferred<MapNode[]>();
    map
      .mockResolvedValueOnce(HOME_ENTRIES)
      .mockReturnValueOnce(folder.promise)
      .mockResolvedValueOnce(HOME_ENTRIES);
    render(<MapView />);
    fireEvent.click(await screen.findByText('Movies'));
    fireEvent.click(screen.getByRole('button', { name: 'Pasta pessoal' }));
    await screen.findByText('notas.txt');
    await settle(() => folder.reject('Permission denied (os error 13)'));
    expect(screen.queryByText('Permission denied (os error 13)')).toBeNull();
  });

  it('shows a refusal as an error note with no entries and keeps the crumbs to go back', async () => {
    map.mockImplementation((path) =>
      path === MOVIES ? Promise.reject('Permission denied (os error 13)') : Promise.resolve(HOME_ENTRIES),
    );
    render(<MapView />);
    fireEvent.click(await screen.findByText('Movies'));
    expect(await screen.findByText('Permission denied (os error 13)')).toHaveClass('note err');
    expect(screen.queryByText('Medindo as pastas…')).toBeNull();
    expect(screen.queryByText('Pasta vazia.')).toBeNull();
    expect(document.querySelectorAll('.mrow')).toHaveLength(0);
    expect(trail().buttons).toEqual(['Pasta pessoal']);
    fireEvent.click(screen.getByRole('button', { name: 'Pasta pessoal' }));
    expect(screen.queryByText('Permission denied (os error 13)')).toBeNull();
    expect(await screen.findByText('notas.txt')).toBeInTheDocument();
  });

  it('says when a folder is empty', async () => {
    map.mockResolvedValue([]);
    render(<MapView />);
    expect(await screen.findByText('Pasta vazia.')).toHaveClass('empty');
    expect(screen.queryByText('Medindo as pastas…')).toBeNull();
  });
});
