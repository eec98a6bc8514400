// The shell's event glue, loaded on the first subscription inside the window.

// Calls `handler` with each payload of `event` (from every target). Resolves with a function
// that stops listening; a failure to stop is of no use to the caller and is dropped.
export async function listen<T>(event: string, handler: (payload: T) => void): Promise<() => void> {
  const host = window.__HOST__;
  if (!host) throw new Error('a ponte do aplicativo não está disponível');
  const unlisten = await host.listen(event, (e) => handler(e.payload as T));
  return () => {
    unlisten().catch(() => undefined);
  };
}
