import { useEffect, useRef } from 'react';
import { drawScene } from './drawScene';
import { createNetwork, type Phase, resize, step } from './network';

// The backing store never takes more than two device pixels per page pixel.
const MAX_PIXEL_RATIO = 2;
const REDUCED_MOTION = 0.25;
// The network's speeds are in pixels per display frame.
const DISPLAY_FRAME_MS = 1000 / 60;
// At rest nothing waits on every display frame: every REST_FRAME_MS the network takes one step
// that covers the display frames that passed (so everything keeps its usual pace), its picture is
// drawn anew and the stylesheet's animations take a step. In an engine that renders in software
// every change on screen costs the repaint of what it touches, and a picture of a window-sized
// canvas touches the whole window; at rest the nodes drift a tenth of a pixel a display frame, so
// a few pictures a second show the same network. A run draws every display frame.
export const REST_FRAME_MS = 1000 / 5;
// After a long pause (a page that was hidden) the network takes at most this many frames at once.
const MAX_CATCH_UP = 30;

interface Props {
  phase: Phase;
  // Milliseconds the "working" sweep takes to reach its cap.
  duration?: number;
}

// The animated network: one canvas behind the simple mode's text, hidden from assistive
// technology. The frame loop starts when it is shown and stops when it goes away or the page is
// hidden; it reads the phase and the duration from a ref, so a change of either neither rebuilds
// the nodes nor restarts the loop.
export function NeuralCanvas({ phase, duration = 11_000 }: Props) {
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const inputs = useRef({ phase, duration });
  const wake = useRef<() => void>(() => undefined);
  useEffect(() => {
    inputs.current = { phase, duration };
    wake.current();
  }, [phase, duration]);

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

// Runs the network on `canvas` until `stop` is called; `wake` makes a phase change take effect at
// the next display frame instead of the next resting step.
function animate(
  canvas: HTMLCanvasElement,
  ctx: CanvasRenderingContext2D,
  read: () => { phase: Phase; duration: number },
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

  let steppedAt: number | null = null;
  const tick = (now: number) => {
    frame = 0;
    const { phase, duration } = read();
    const resting = phase === 'idle';
    // A run steps every display frame; at rest one step covers the frames since the last.
    const elapsed = steppedAt === null ? 0 : now - steppedAt;
    const frames = resting ? Math.min(MAX_CATCH_UP, Math.max(1, Math.round(elapsed / DISPLAY_FRAME_MS))) : 1;
    const { net: next, scene } = step(net, { now, phase, duration, random: Math.random, frames });
    net = next;
    steppedAt = now;
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    drawScene(ctx, scene, net.width, net.height);
    if (resting) paceAnimations(canvas.parentElement, now);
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
    if (read().phase !== 'idle') frame = requestAnimationFrame(tick);
    else
      timer = setTimeout(() => {
        timer = undefined;
        frame = requestAnimationFrame(tick);
      }, REST_FRAME_MS - DISPLAY_FRAME_MS / 2);
  };
  // The next step on the next display frame, whatever was planned.
  const wake = () => {
    if (document.visibilityState === 'hidden') return;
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

// Where each paced animation's time began, in frame time.
const pacedFrom = new WeakMap<Animation, number>();

// The stylesheet's animations on the stage at rest (the button's ring, the logo's breathing)
// take a step with the resting network instead of on every display frame, so that the page is
// drawn anew only then: each one is paused where it stands and then set to the time it would
// have reached. Transitions (a button lifting under the pointer) keep their own pace.
function paceAnimations(stage: HTMLElement | null, now: number) {
  if (!stage || typeof stage.getAnimations !== 'function') return;
  for (const animation of stage.getAnimations({ subtree: true })) {
    if (typeof CSSAnimation === 'undefined' || !(animation instanceof CSSAnimation)) continue;
    let from = pacedFrom.get(animation);
    if (from === undefined) {
      animation.pause();
      from = now - Number(animation.currentTime ?? 0);
      pacedFrom.set(animation, from);
    }
    animation.currentTime = now - from;
  }
}
