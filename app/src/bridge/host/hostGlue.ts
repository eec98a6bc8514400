// The host's glue: the page's side of the bridge object that the window injects into every page
// it shows (`window.__HOST__`). Loaded on the first command or subscription inside the window.

export interface HostEvent {
  event: string;
  id: number;
  payload: unknown;
}

export interface HostApi {
  // Resolves with the reply's JSON value or rejects with the refusal text.
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  // Resolves with a function that stops listening.
  listen(event: string, callback: (e: HostEvent) => void): Promise<() => Promise<void>>;
}

declare global {
  interface Window {
    __HOST__?: HostApi;
  }
}

const MISSING = 'a ponte do aplicativo não está disponível';

// Sends a command with its arguments (an empty object when there are none).
export function invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown> {
  const host = window.__HOST__;
  if (!host) return Promise.reject(new Error(MISSING));
  return host.invoke(cmd, args ?? {});
}

// Calls `handler` with each payload of `event` (from every target). Resolves with a function
// that stops listening; a failure to stop is of no use to the caller and is dropped.
export async function listen<T>(event: string, handler: (payload: T) => void): Promise<() => void> {
  const host = window.__HOST__;
  if (!host) throw new Error(MISSING);
  const unlisten = await host.listen(event, (e) => handler(e.payload as T));
  return () => {
    unlisten().catch(() => undefined);
  };
}
