// The one road to the native side, for every command and every event. Inside the desktop
// application the host's glue (host/hostGlue.ts) passes them to the bridge object the window
// injects; in a plain browser the demonstration answers them: the update simulation the two
// update commands and events, the demonstration backend every other command. Each of the three
// is a chunk of its own, loaded on first use, so the window never fetches the demonstration and
// a plain browser never fetches the glue.

// Whether the page runs inside the desktop application, fixed once when the module is evaluated:
// the window injects its bridge object (`window.__HOST__`) before any script of the page runs.
export const inShell = typeof window !== 'undefined' && '__HOST__' in window;

// The commands that the update simulation answers in a plain browser.
const UPDATE_COMMANDS: ReadonlySet<string> = new Set(['update_check', 'update_install']);

// Resolves with the reply's value; rejects with the refusal exactly as it came (the native side's
// refusals are plain texts), or with the loader's error when a module cannot be loaded.
export function BackendBridge(cmd: string, args?: Record<string, unknown>): Promise<unknown> {
  if (inShell) return import('./host/hostGlue').then((glue) => glue.invoke(cmd, args));
  if (UPDATE_COMMANDS.has(cmd)) return import('./demo/updateSimulation').then((sim) => sim.invoke(cmd));
  return import('./demo/mockCall').then((demo) => demo.mockCall(cmd, args));
}

// Calls `handler` with every payload of `event` (the native side sends only the update's
// events); resolves with a function that stops listening.
export function updateListen<T>(event: string, handler: (payload: T) => void): Promise<() => void> {
  if (inShell) return import('./host/hostGlue').then((glue) => glue.listen(event, handler));
  return import('./demo/updateSimulation').then((sim) => sim.listen(event, handler));
}
