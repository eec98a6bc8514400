import { useEffect, useRef } from 'react';
import { drawScene } from './drawScene';
import { createNetwork, type Phase, resize, step } from './network';

// The backing store never takes more than two device pixels per page pixel.
const MAX_PIXEL_RATIO = 2;
const REDUCED_MOTION = 0.25;
// The network's speeds are in pixels per display frame.
const DISPLAY_FRAME_MS = 1000 / 60;
// While the user watches (the window has the focus) the network steps and is drawn on every
// display frame. At rest in a window out of focus nothing waits on every display frame: every
// SLOW_FRAME_MS the network takes one step that covers the display frames that passed (so
// everything keeps its usual pace) and its picture is drawn anew. In an engine that renders in
// software every picture of a window-sized canvas repaints the whole window, so the every-frame
// pace costs about a core there; the slow one a small part of it. A run draws every display
// frame whatever the focus.
export const SLOW_FRAME_MS = 1000 / 5;
// After a long pause (a page that was hidden) the network takes at most this many frames at once.
const MAX_CATCH_UP = 30;

interface Props {
  phase: Phase;
  // Milliseconds the "working" sweep takes to reach its cap.
  duration?: number;
  // Whether the window has the focus: without it the network at rest takes the slow pace.
  focused?: boolean;
}

// The animated network: one canvas behind the simple mode's text, hidden from assistive
// technology. The frame loop starts when it is shown and stops when it goes away or the page is
// hidden; it reads the phase, the duration and the focus from a ref, so a change of any neither
// rebuilds the nodes nor restarts the loop.
export function NeuralCanvas({ phase, duration = 11_000, focused = true }: Props) {
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const inputs = useRef({ phase, duration, focused });
  const wake = useRef<() => void>(() => undefined);
  useEffect(() => {
    inputs.current = { phase, duration, focused };
    wake.current();
  }, [phase, duration, focused]);

  useEffect(() => {
    const canvas = canvasRef.current;
    const ctx = canvas?.getContext('2d');
    if (!canvas || !ctx) return;
    const loop = animate(canvas, ctx, () => inputs.current);
    wake.current = loop.wake;
    return () => {
      wake.current = () => undefined;
      loop.stop();
    };
  }, []);

  return <canvas ref={canvasRef} className="neural" aria-hidden="true" />;
}

// Runs the network on `canvas` until `stop` is called; `wake` makes a change of the inputs take
// effect at the next display frame instead of the next slow step.
function animate(
  canvas: HTMLCanvasElement,
  ctx: CanvasRenderingContext2D,
  read: () => { phase: Phase; duration: number; focused: boolean },
): { stop: () => void; wake: () => void } {
  const reduced = window.matchMedia?.('(prefers-reduced-motion: reduce)').matches ?? false;
  let net = createNetwork(reduced ? REDUCED_MOTION : 1);
  let ratio = 1;

  const fit = (width: number, height: number) => {
    ratio = Math.min(MAX_PIXEL_RATIO, window.devicePixelRatio || 1);
    net = resize(net, width, height, Math.random);
    canvas.width = Math.max(1, Math.floor(width * ratio));
    canvas.height = Math.max(1, Math.floor(height * ratio));
  };
  const box = canvas.getBoundingClientRect();
  fit(box.width, box.height);
  // A new size empties the backing store: the picture is drawn again before the page is shown.
  const watch = new ResizeObserver((changes) => {
    const { width, height } = changes[changes.length - 1].contentRect;
    if (width === net.width && height === net.height) return;
    fit(width, height);
    if (steppedAt === null || document.visibilityState === 'hidden') return;
    cancel();
    tick(performance.now());
  });
  watch.observe(canvas);

  // At rest in a window out of focus.
  const slow = () => {
    const { phase, focused } = read();
    return phase === 'idle' && !focused;
  };
  let steppedAt: number | null = null;
  const tick = (now: number) => {
    frame = 0;
    const { phase, duration } = read();
    // Every display frame takes one step; a slow step covers the frames since the last.
    const elapsed = steppedAt === null ? 0 : now - steppedAt;
    const frames = slow() ? Math.min(MAX_CATCH_UP, Math.max(1, Math.round(elapsed / DISPLAY_FRAME_MS))) : 1;
    const { net: next, scene } = step(net, { now, phase, duration, random: Math.random, frames });
    net = next;
    steppedAt = now;
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    drawScene(ctx, scene, net.width, net.height);
    schedule();
  };

  let frame = 0;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const cancel = () => {
    if (frame !== 0) cancelAnimationFrame(frame);
    if (timer !== undefined) clearTimeout(timer);
    frame = 0;
    timer = undefined;
  };
  // A hidden page draws nothing: the loop waits until it is shown again.
  const schedule = () => {
    cancel();
    if (document.visibilityState === 'hidden') return;
    if (!slow()) frame = requestAnimationFrame(tick);
    else
      timer = setTimeout(() => {
        timer = undefined;
        frame = requestAnimationFrame(tick);
      }, SLOW_FRAME_MS - DISPLAY_FRAME_MS / 2);
  };
  // The next step on the next display frame, instead of a slow step that was planned.
  const wake = () => {
    if (document.visibilityState === 'hidden' || frame !== 0) return;
    cancel();
    frame = requestAnimationFrame(tick);
  };
  wake();
  document.addEventListener('visibilitychange', schedule);

  return {
    stop: () => {
      cancel();
      document.removeEventListener('visibilitychange', schedule);
      watch.disconnect();
    },
    wake,
  };
}
