import { useEffect, useRef } from 'react';
import { drawScene } from './drawScene';
import { createNetwork, type Phase, resize, step } from './network';

// The backing store never takes more than two device pixels per page pixel.
const MAX_PIXEL_RATIO = 2;
const REDUCED_MOTION = 0.25;

interface Props {
  phase: Phase;
  // Milliseconds the "working" sweep takes to reach its cap.
  duration?: number;
}

// The animated network: one canvas behind the simple mode's text, hidden from assistive
// technology. The frame loop starts when it is shown and stops when it goes away; it reads the
// phase and the duration from a ref, so a change of either neither rebuilds the nodes nor
// restarts the loop.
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

  let frame = requestAnimationFrame(function tick(now) {
    const { phase, duration } = read();
    const next = step(net, { now, phase, duration, random: Math.random });
    net = next.net;
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    drawScene(ctx, next.scene, net.width, net.height);
    frame = requestAnimationFrame(tick);
  });

  return () => {
    cancelAnimationFrame(frame);
    watch.disconnect();
  };
}
