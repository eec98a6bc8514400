import { useEffect, useRef } from 'react';
import { drawScene } from './drawScene';
import { createNetwork, type Phase, resize, step } from './network';

// The backing store never takes more than two device pixels per page pixel.
const MAX_PIXEL_RATIO = 2;
const REDUCED_MOTION = 0.25;
// At rest the picture is drawn anew at most this often. The network still takes one step every
// display frame, so everything moves at its usual pace; at rest it moves slowly enough (a node
// about a tenth of a pixel a frame) that fewer pictures look the same, while each picture of a
// window-sized canvas costs an engine that renders in software several milliseconds of work.
// A run draws every frame.
export const REST_FRAME_MS = 1000 / 20;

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
  useEffect(() => {
    inputs.current = { phase, duration };
  }, [phase, duration]);

  useEffect(() => {
    const canvas = canvasRef.current;
    const ctx = canvas?.getContext('2d');
    if (!canvas || !ctx) return;
    return animate(canvas, ctx, () => inputs.current);
  }, []);

  return <canvas ref={canvasRef} className="neural" aria-hidden="true" />;
}

// Runs the network on `canvas` until the returned function is called.
function animate(
  canvas: HTMLCanvasElement,
  ctx: CanvasRenderingContext2D,
  read: () => { phase: Phase; duration: number },
): () => void {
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
  const watch = new ResizeObserver((changes) => {
    const { width, height } = changes[changes.length - 1].contentRect;
    if (width !== net.width || height !== net.height) fit(width, height);
  });
  watch.observe(canvas);

  let drawnAt = -Infinity;
  const tick = (now: number) => {
    const { phase, duration } = read();
    const next = step(net, { now, phase, duration, random: Math.random });
    net = next.net;
    // Half a display frame of slack, so that a rest picture falls due on the frame it meant.
    if (phase !== 'idle' || now - drawnAt >= REST_FRAME_MS - 8) {
      drawnAt = now;
      ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
      drawScene(ctx, next.scene, net.width, net.height);
      if (phase === 'idle') paceAnimations(canvas.parentElement, now);
    }
    frame = requestAnimationFrame(tick);
  };
  let frame = requestAnimationFrame(tick);

  // A hidden page draws nothing: the loop waits until it is shown again.
  const visibility = () => {
    cancelAnimationFrame(frame);
    if (document.visibilityState !== 'hidden') frame = requestAnimationFrame(tick);
  };
  document.addEventListener('visibilitychange', visibility);

  return () => {
    cancelAnimationFrame(frame);
    document.removeEventListener('visibilitychange', visibility);
    watch.disconnect();
  };
}

// Where each paced animation's time began, in frame time.
const pacedFrom = new WeakMap<Animation, number>();

// The stylesheet's animations on the stage at rest (the button's ring, the logo's breathing)
// step with the network's pictures instead of on every display frame, so that the page is
// drawn anew only when the picture changes: each one is paused where it stands and then set to
// the time it would have reached. Transitions (a button lifting under the pointer) keep their
// own pace.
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
