// The one road of every command the views send: the shell inside the window, the demonstration
// backend (a chunk of its own, loaded on first use) in a plain browser.
import { inShell, shellInvoke } from './shell';

// Resolves with the reply's value; rejects with the refusal exactly as it came (the native side's
// refusals are plain texts), or with the loader's error when a module cannot be loaded.
export function BackendBridge(cmd: string, args?: Record<string, unknown>): Promise<unknown> {
  if (inShell) return shellInvoke(cmd, args);
  return import('./demo/mockCall').then((demo) => demo.mockCall(cmd, args));
}
