// Whether the page runs inside the desktop shell, and the shell's two page-side operations.
// The glue modules are loaded on first use, so a plain browser never fetches them.

// Fixed once when the module is evaluated: the shell injects its bridge object before any
// script of the page runs.
export const inShell = typeof window !== 'undefined' && '__HOST__' in window;

export function shellInvoke(cmd: string, args?: Record<string, unknown>): Promise<unknown> {
  return import('./host/hostInvoke').then((glue) => glue.invoke(cmd, args));
}

export function shellListen<T>(event: string, handler: (payload: T) => void): Promise<() => void> {
  return import('./host/hostListen').then((glue) => glue.listen(event, handler));
}
