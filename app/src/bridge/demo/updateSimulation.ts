// An update offer imitated in a plain browser, so the banner can be tried without the window.
// The bridge hands it the two update commands and the update's events, in a plain browser only.
// A non-empty `value` offers a version; "lenta" makes the download slow and "erro" makes it
// fail halfway with the native side's network message. Nothing restarts: after the last step
// the banner stays on "installing".

export const SIMULATED_OFFER = {
  version: '0.1.1',
  current: '0.1.0',
  notes: 'O Sorvane agora avisa quando sai versão nova e atualiza com um clique.',
  date: '',
};

export const NETWORK_MESSAGE =
  'Não consegui falar com o servidor de atualizações. Confira a internet e tente de novo.';

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export function createUpdateSimulation(value: string | null) {
  // The in-page subscribers by event name; each subscription is its own entry, so the same
  // handler subscribed twice is removed once per stop.
  const handlers = new Map<string, { handler: (payload: unknown) => void }[]>();

  function send(event: string, payload: unknown) {
    for (const entry of [...(handlers.get(event) ?? [])]) entry.handler(payload);
  }

  async function install(): Promise<void> {
    const steps = value === 'lenta' ? 40 : 10;
    const wait = value === 'lenta' ? 250 : 60;
    for (let n = 1; n <= steps; n++) {
      send('update_progress', { done: n * 1000, total: steps * 1000 });
      await sleep(wait);
      if (value === 'erro' && n === steps / 2) throw NETWORK_MESSAGE;
    }
    send('update_installing', null);
  }

  function invoke(cmd: string): Promise<unknown> {
    if (cmd === 'update_check') return Promise.resolve(value ? { ...SIMULATED_OFFER } : null);
    if (cmd === 'update_install') return install();
    return Promise.resolve(null);
  }

  function listen<T>(event: string, handler: (payload: T) => void): Promise<() => void> {
    const entry = { handler: handler as (payload: unknown) => void };
    handlers.set(event, [...(handlers.get(event) ?? []), entry]);
    return Promise.resolve(() => {
      handlers.set(
        event,
        (handlers.get(event) ?? []).filter((e) => e !== entry),
      );
    });
  }

  return { invoke, listen };
}

// The page's simulation, switched on by the page's query parameter "atualizacao", read when the
// bridge first loads this module (the page's address does not change while it runs).
export const { invoke, listen } = createUpdateSimulation(
  typeof window === 'undefined' ? null : new URLSearchParams(window.location.search).get('atualizacao'),
);
