import { useSyncExternalStore } from 'react';

// Whether the page's window has the focus, that is whether it is the window the user works in:
// document.hasFocus(), read again on every focus and blur of the window. In the application's
// window the web engine follows the toolkit window's activation; a window that the desktop has
// not activated yet (a bare X server gives none the focus) counts as out of focus.
export function useWindowFocus(): boolean {
  return useSyncExternalStore(watchFocus, () => document.hasFocus());
}

function watchFocus(changed: () => void) {
  window.addEventListener('focus', changed);
  window.addEventListener('blur', changed);
  return () => {
    window.removeEventListener('focus', changed);
    window.removeEventListener('blur', changed);
  };
}
