import { act, renderHook } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { useWindowFocus } from './useWindowFocus';

afterEach(() => vi.restoreAllMocks());

describe('useWindowFocus', () => {
  it('starts from document.hasFocus() and follows the window through blur and focus', () => {
    const hasFocus = vi.spyOn(document, 'hasFocus').mockReturnValue(false);
    const { result, unmount } = renderHook(() => useWindowFocus());
    // a window that was never activated counts as out of focus
    expect(result.current).toBe(false);
    hasFocus.mockReturnValue(true);
    act(() => void window.dispatchEvent(new Event('focus')));
    expect(result.current).toBe(true);
    hasFocus.mockReturnValue(false);
    act(() => void window.dispatchEvent(new Event('blur')));
    expect(result.current).toBe(false);
    // gone: the window's events no longer reach it
    const remove = vi.spyOn(window, 'removeEventListener');
    unmount();
    expect(remove.mock.calls.map(([type]) => type).sort()).toEqual(['blur', 'focus']);
  });
});
