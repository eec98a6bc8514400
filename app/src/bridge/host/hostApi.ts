// The object that the desktop shell injects into every page it shows (`window.__HOST__`).
// Types only: each glue module reads the object itself, so the two stay separate chunks.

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
