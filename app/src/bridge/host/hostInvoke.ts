// The shell's invoke glue, loaded on the first command inside the window.

export function invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown> {
  const host = window.__HOST__;
  if (!host) return Promise.reject(new Error('a ponte do aplicativo não está disponível'));
  return host.invoke(cmd, args ?? {});
}
