import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Deferred } from '../test/timing';
import type { UpdateInfo } from '../bridge/replies';
import { CHECK_PERIOD_MS, FIRST_CHECK_MS, PRODUCT_PAGE } from './offer';
import { UpdateBanner } from './UpdateBanner';

// The native side as the banner reaches it through the bridge (the command table itself is the
// real one): every command waits for the test to answer it, and every subscription is held until
// the test lets it complete (at once unless told otherwise).
const native = vi.hoisted(() => ({
  sent: [] as { cmd: string; args: unknown; reply: Deferred<unknown> }[],
  handlers: new Map<string, (payload: unknown) => void>(),
  stopped: [] as string[],
  holdSubscriptions: false,
  held: [] as (() => void)[],
}));

vi.mock('../bridge/transport', async () => {
  const { deferred } = await import('../test/timing');
  return {
    inShell: true,
    BackendBridge: (cmd: string, args?: unknown) => {
      const reply = deferred<unknown>();
      native.sent.push({ cmd, args, reply });
      return reply.promise;
    },
    updateListen: (event: string, handler: (payload: unknown) => void) =>
      new Promise<() => void>((resolve) => {
        const complete = () => {
          native.handlers.set(event, handler);
          resolve(() => {
            native.stopped.push(event);
            native.handlers.delete(event);
          });
        };
        if (native.holdSubscriptions) native.held.push(complete);
        else complete();
      }),
  };
});

const OFFER: UpdateInfo = { version: '0.1.2', current: '0.1.1', notes: 'Mais rápido.', date: '' };
const NEWER: UpdateInfo = { ...OFFER, version: '0.1.3' };
const MINUTE = 60_000;

beforeEach(() => {
  vi.useFakeTimers();
  native.sent = [];
  native.handlers.clear();
  native.stopped = [];
  native.holdSubscriptions = false;
  native.held = [];
});

afterEach(() => {
  vi.useRealTimers();
  vi.clearAllMocks();
});

const sentCommands = () => native.sent.map((s) => s.cmd);
const checks = () => native.sent.filter((s) => s.cmd === 'update_check');
const banner = () => screen.queryByRole('status');
const buttons = () => screen.queryAllByRole('button').map((b) => b.textContent);

async function wait(ms: number) {
  await act(() => vi.advanceTimersByTimeAsync(ms));
}

// Lets settled replies and the renders they cause through.
async function settled() {
  await act(() => vi.advanceTimersByTimeAsync(0));
}

async function answerLast(cmd: string, answer: { ok: unknown } | { err: unknown }) {
  const last = native.sent.filter((s) => s.cmd === cmd).at(-1)!;
  if ('ok' in answer) last.reply.resolve(answer.ok);
  else last.reply.reject(answer.err);
  await settled();
}

async function focus() {
  await act(async () => {
    fireEvent.focus(window);
    await Promise.resolve();
  });
}

async function send(event: string, payload: unknown) {
  await act(async () => {
    native.handlers.get(event)!(payload);
    await Promise.resolve();
  });
}

// The banner showing `offer` after its first check.
async function shown(offer: UpdateInfo = OFFER) {
  render(<UpdateBanner />);
  await wait(FIRST_CHECK_MS);
  await answerLast('update_check', { ok: offer });
}

async function startInstall(offer: UpdateInfo = OFFER) {
  await shown(offer);
  fireEvent.click(screen.getByRole('button', { name: 'Atualizar agora' }));
  await settled();
}

describe('the checks', () => {
  it('a focus in the first 4 s checks at once, and the timer does not check again while it runs', async () => {
    render(<UpdateBanner />);
    await wait(1000);
    expect(checks()).toHaveLength(0);
    await focus();
    expect(sentCommands()).toEqual(['update_check']);
    await wait(FIRST_CHECK_MS); // the timer's check comes now and is skipped, not put off
    expect(checks()).toHaveLength(1);
    await answerLast('update_check', { ok: OFFER });
    expect(banner()).toHaveTextContent('Nova versão 0.1.2 disponível.');
    await wait(CHECK_PERIOD_MS - FIRST_CHECK_MS - 1001);
    expect(checks()).toHaveLength(1);
    await wait(1); // 6 hours after the banner appeared
    expect(checks()).toHaveLength(2);
  });

  it('a focus 30 minutes after a successful check does nothing; 61 minutes after, it checks', async () => {
    await shown();
    await wait(30 * MINUTE);
    await focus();
    expect(checks()).toHaveLength(1);
    await wait(31 * MINUTE);
    await focus();
    expect(checks()).toHaveLength(2);
  });

  it('a failed check is silent, keeps the offer, and a focus still counts from the last success', async () => {
    await shown();
    await wait(61 * MINUTE);
    await focus();
    await answerLast('update_check', { err: 'Não consegui falar com o servidor de atualizações.' });
    expect(banner()).toHaveTextContent('Nova versão 0.1.2 disponível.');
    expect(banner()).not.toHaveTextContent('servidor');
    await focus(); // the last success is still more than an hour ago
    expect(checks()).toHaveLength(3);
  });

  it('a check answering null hides the banner; a later offer shows it again', async () => {
    await shown();
    await wait(CHECK_PERIOD_MS);
    await answerLast('update_check', { ok: null });
    expect(banner()).toBeNull();
    await wait(CHECK_PERIOD_MS);
    await answerLast('update_check', { ok: OFFER });
    expect(banner()).toHaveTextContent('Nova versão 0.1.2 disponível.');
  });

  it('a reply of another shape counts as a failed check', async () => {
    await shown();
    await wait(CHECK_PERIOD_MS);
    await answerLast('update_check', { ok: { version: '0.1.3' } });
    expect(banner()).toHaveTextContent('Nova versão 0.1.2 disponível.');
  });

  it('no check starts while an install runs; after a failure they start again', async () => {
    await startInstall();
    await wait(CHECK_PERIOD_MS);
    await focus();
    expect(sentCommands()).toEqual(['update_check', 'update_install']);
    await send('update_installing', null);
    await wait(CHECK_PERIOD_MS);
    await focus();
    expect(sentCommands()).toEqual(['update_check', 'update_install']);
    await answerLast('update_install', { err: 'O Sorvane já está na versão mais recente.' });
    await focus();
    expect(sentCommands()).toEqual(['update_check', 'update_install', 'update_check']);
  });
});

describe('what the banner shows', () => {
  it('nothing before an offer; then the offer with its notes and two buttons', async () => {
    render(<UpdateBanner />);
    expect(banner()).toBeNull();
    await wait(FIRST_CHECK_MS);
    expect(banner()).toBeNull();
    await answerLast('update_check', { ok: OFFER });
    expect(banner()).toHaveClass('upd');
    expect(banner()).toHaveTextContent(
      'Nova versão 0.1.2 disponível. Você está na 0.1.1. Deseja atualizar agora?Mais rápido.',
    );
    expect(screen.getByText('Nova versão 0.1.2 disponível.').tagName).toBe('STRONG');
    expect(buttons()).toEqual(['Atualizar agora', 'Depois']);
    expect(screen.getByRole('button', { name: 'Atualizar agora' })).toHaveClass('btn primary');
    expect(screen.getByRole('button', { name: 'Depois' })).toHaveClass('btn ghost');
    expect(banner()!.querySelector('svg')).toHaveAttribute('aria-hidden', 'true');
    expect(banner()!.querySelector('.upd-track')).toBeNull();
  });

  const long = 'x'.repeat(158) + '🙂'.repeat(21); // 200 UTF-16 units; the cut keeps one whole 🙂
  it.each([
    ['the first line only', 'Mais rápido.\nCorreções.\nOutra linha.', 'Mais rápido.'],
    ['trimmed', '  \tMais rápido.  \r\nCorreções.', 'Mais rápido.'],
    ['cut to 160 units', long, long.slice(0, 160)],
    ['empty', '', null],
    ['an empty first line', '\nCorreções.', null],
  ])('notes: %s', async (_, notes, line) => {
    await shown({ ...OFFER, notes });
    const small = banner()!.querySelector('small');
    if (line === null) expect(small).toBeNull();
    else expect(small!.textContent).toBe(line);
  });

  it.each([
    ['no total', { done: 4096, total: null }, 'Baixando a versão 0.1.2 …', '0%'],
    ['a total of 0', { done: 4096, total: 0 }, 'Baixando a versão 0.1.2 …', '0%'],
    ['512 of 1000', { done: 512, total: 1000 }, 'Baixando a versão 0.1.2 · 51%', '51%'],
    ['more than the total', { done: 1500, total: 1000 }, 'Baixando a versão 0.1.2 · 100%', '100%'],
    ['all of it', { done: 1000, total: 1000 }, 'Baixando a versão 0.1.2 · 100%', '100%'],
  ])('progress with %s', async (_, payload, text, width) => {
    await startInstall();
    await send('update_progress', payload);
    expect(banner()).toHaveTextContent(text, { normalizeWhitespace: false });
    expect(banner()!.querySelector<HTMLElement>('.upd-track > div')!.style.width).toBe(width);
    expect(buttons()).toEqual([]);
  });

  it('an unknown size after a known one goes back to " …"', async () => {
    await startInstall();
    expect(banner()).toHaveTextContent('Baixando a versão 0.1.2 …', { normalizeWhitespace: false });
    await send('update_progress', { done: 512, total: 1000 });
    await send('update_progress', { done: 900, total: null });
    expect(banner()).toHaveTextContent('Baixando a versão 0.1.2 …', { normalizeWhitespace: false });
    expect(banner()!.querySelector<HTMLElement>('.upd-track > div')!.style.width).toBe('0%');
  });
});

describe('installing', () => {
  it('downloads, installs with a full track, and on a refusal offers three ways on', async () => {
    await startInstall();
    await send('update_progress', { done: 300, total: 1000 });
    await send('update_installing', null);
    expect(banner()).toHaveTextContent(
      'Instalando a versão 0.1.2. O Sorvane vai fechar e abrir sozinho em instantes.',
    );
    expect(banner()!.querySelector<HTMLElement>('.upd-track > div')!.style.width).toBe('100%');
    expect(buttons()).toEqual([]);
    // progress after that changes nothing but the percent
    await send('update_progress', { done: 400, total: 1000 });
    expect(banner()).toHaveTextContent('Instalando a versão 0.1.2.');

    const security =
      'A atualização não passou na conferência de segurança e não foi instalada. Baixe a versão nova pelo site.';
    await answerLast('update_install', { err: security });
    expect(banner()).toHaveTextContent(`Atualização interrompida. ${security}`);
    expect(buttons()).toEqual(['Tentar de novo', 'Baixar do site', 'Depois']);
    expect(banner()!.querySelector('.upd-track')).toBeNull();

    fireEvent.click(screen.getByRole('button', { name: 'Tentar de novo' }));
    await settled();
    expect(sentCommands()).toEqual(['update_check', 'update_install', 'update_install']);
    expect(banner()).toHaveTextContent('Baixando a versão 0.1.2 …', { normalizeWhitespace: false });
  });

  it.each([
    ['a refusal text as it came', 'A atualização já está em andamento.', 'A atualização já está em andamento.'],
    ['an error by its message', new Error('comando desconhecido: update_install'), 'comando desconhecido: update_install'],
    ['anything else in general words', { code: 7 }, 'Algo deu errado. Tente de novo.'],
  ])('a failure shows %s', async (_, reason, text) => {
    await startInstall();
    await answerLast('update_install', { err: reason });
    expect(banner()).toHaveTextContent(`Atualização interrompida. ${text}`);
  });

  it('"Baixar do site" opens the product page and ignores a refusal', async () => {
    await startInstall();
    await answerLast('update_install', { err: 'falhou' });
    fireEvent.click(screen.getByRole('button', { name: 'Baixar do site' }));
    await settled();
    expect(native.sent.filter((s) => s.cmd === 'open_site').map((s) => s.args)).toEqual([{ url: PRODUCT_PAGE }]);
    await answerLast('open_site', { err: 'Endereço não permitido.' });
    expect(banner()).toHaveTextContent('Atualização interrompida. falhou');
  });

  it('a check during "error" replaces the offer but keeps the phase and its message', async () => {
    await startInstall();
    await answerLast('update_install', { err: 'falhou' });
    await wait(CHECK_PERIOD_MS);
    await answerLast('update_check', { ok: NEWER });
    expect(banner()).toHaveTextContent('Atualização interrompida. falhou');
    expect(buttons()).toEqual(['Tentar de novo', 'Baixar do site', 'Depois']);
    fireEvent.click(screen.getByRole('button', { name: 'Tentar de novo' }));
    await settled();
    expect(banner()).toHaveTextContent('Baixando a versão 0.1.3');
  });
});

describe('"Depois"', () => {
  it('hides the version at every later check and shows a newer one', async () => {
    await shown();
    fireEvent.click(screen.getByRole('button', { name: 'Depois' }));
    expect(banner()).toBeNull();
    for (let i = 0; i < 2; i++) {
      await wait(CHECK_PERIOD_MS);
      await answerLast('update_check', { ok: OFFER });
      expect(banner()).toBeNull();
    }
    await wait(CHECK_PERIOD_MS);
    await answerLast('update_check', { ok: NEWER });
    expect(banner()).toHaveTextContent('Nova versão 0.1.3 disponível.');
  });

  it('after a failure goes back to the offer\'s idle state, hidden', async () => {
    await startInstall();
    await answerLast('update_install', { err: 'falhou' });
    fireEvent.click(screen.getByRole('button', { name: 'Depois' }));
    expect(banner()).toBeNull();
    await wait(CHECK_PERIOD_MS);
    await answerLast('update_check', { ok: NEWER });
    expect(banner()).toHaveTextContent('Nova versão 0.1.3 disponível.');
  });
});

describe('unmounting', () => {
  it('stops the timers, the focus handler and both subscriptions', async () => {
    const { unmount } = render(<UpdateBanner />);
    await settled();
    expect([...native.handlers.keys()].sort()).toEqual(['update_installing', 'update_progress']);
    unmount();
    expect(native.stopped.sort()).toEqual(['update_installing', 'update_progress']);
    await wait(CHECK_PERIOD_MS);
    await focus();
    expect(native.sent).toEqual([]);
  });

  it('stops at once a subscription that completes after the banner is gone', async () => {
    native.holdSubscriptions = true;
    const { unmount } = render(<UpdateBanner />);
    await settled();
    unmount();
    expect(native.stopped).toEqual([]);
    await act(async () => {
      native.held.forEach((complete) => complete());
      await Promise.resolve();
    });
    expect(native.stopped.sort()).toEqual(['update_installing', 'update_progress']);
    expect(native.handlers.size).toBe(0);
  });
});
