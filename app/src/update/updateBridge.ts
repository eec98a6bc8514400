// The banner's own two roads to the native side. Inside the window they are the shell's invoke
// and listen glue; in a plain browser they are the offer simulation, switched on by the page's
// query parameter "atualizacao" (read once, when this module is evaluated).
import { inShell, shellInvoke, shellListen } from '../bridge/shell';
import { createUpdateSimulation } from './simulation';

const simulation = inShell
  ? null
  : createUpdateSimulation(
      typeof window === 'undefined' ? null : new URLSearchParams(window.location.search).get('atualizacao'),
    );

// Sends a command without arguments; resolves with its reply or rejects with its refusal.
export function updateInvoke(cmd: string): Promise<unknown> {
  return simulation ? simulation.invoke(cmd) : shellInvoke(cmd);
}

// Calls `handler` with every payload of `event`; resolves with a function that stops listening.
export function updateListen<T>(event: string, handler: (payload: T) => void): Promise<() => void> {
  return simulation ? simulation.listen(event, handler) : shellListen(event, handler);
}
