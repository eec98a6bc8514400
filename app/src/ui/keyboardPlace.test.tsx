import { act, render } from '@testing-library/react';
import { type ReactNode, useRef } from 'react';
import { describe, expect, it } from 'vitest';
import { HEADING, useKeyboardPlace } from './keyboardPlace';

// An area with a heading and a list of rows, each with one button; `off` lists the rows whose
// button is disabled, `dialog` adds a dialog outside the area (as a portal puts it).
function Area({ rows, off = [], dialog = false }: { rows: string[]; off?: string[]; dialog?: boolean }) {
  const area = useRef<HTMLDivElement>(null);
  useKeyboardPlace(area);
  return (
    <>
      <div ref={area}>
        <h1 {...HEADING}>Lista</h1>
        <div className="list">
          {rows.map((row) => (
            <div key={row} className="row">
              <button disabled={off.includes(row)}>{row}</button>
            </div>
          ))}
        </div>
      </div>
      <button>fora</button>
      {dialog && (
        <div role="dialog" aria-modal="true">
          <button>no diálogo</button>
        </div>
      )}
    </>
  );
}

const button = (text: string) => [...document.querySelectorAll('button')].find((b) => b.textContent === text)!;
const focusedText = () => (document.activeElement === document.body ? 'body' : document.activeElement?.textContent);
// The page takes in the change: the area's watch runs after the DOM changed.
const settled = () => act(() => Promise.resolve());

describe('useKeyboardPlace', () => {
  it.each([
    ['the next row', ['a', 'b', 'c'], 'b', ['a', 'c'], 'c'],
    ['the row before, for the last row', ['a', 'b', 'c'], 'c', ['a', 'b'], 'b'],
    ['the heading, for the only row', ['a'], 'a', [], 'Lista'],
  ])('a row that goes with the focus leaves it on %s', async (_, before, focused, after, expected) => {
    const { rerender } = render(<Area rows={before} />);
    button(focused).focus();
    rerender(<Area rows={after} />);
    await settled();
    expect(focusedText()).toBe(expected);
  });

  // Two ways a control loses the focus while the action it started holds it disabled; either way
  // it gets the focus back when it is enabled again.
  it.each([
    [
      'the browsers take the focus from a control as it is disabled',
      (rerender: (ui: ReactNode) => void) =>
        act(() => {
          button('b').blur();
          rerender(<Area rows={['a', 'b']} off={['a', 'b']} />);
        }),
    ],
    [
      'a dialog it opened closes while it is disabled',
      (rerender: (ui: ReactNode) => void) => {
        rerender(<Area rows={['a', 'b']} dialog />);
        button('no diálogo').focus();
        rerender(<Area rows={['a', 'b']} off={['a', 'b']} />);
      },
    ],
  ])('gives the focus back to a control that lost it while disabled: %s', async (_, lose) => {
    const { rerender } = render(<Area rows={['a', 'b']} />);
    button('b').focus();
    lose(rerender);
    await settled();
    expect(focusedText()).toBe('body');
    rerender(<Area rows={['a', 'b']} />);
    await settled();
    expect(focusedText()).toBe('b');
  });

  it('leaves a focus the user moved away where it is', async () => {
    const { rerender } = render(<Area rows={['a', 'b', 'c']} />);
    button('b').focus();
    button('fora').focus();
    rerender(<Area rows={['a', 'c']} />);
    await settled();
    expect(focusedText()).toBe('fora');

    button('c').focus();
    // a click on the page's background: the focus goes to the body, the control stays
    act(() => button('c').blur());
    await settled();
    rerender(<Area rows={['a']} />);
    await settled();
    expect(focusedText()).toBe('body');
  });
});
