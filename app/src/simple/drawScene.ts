// Draws one frame's scene of the network onto a 2D canvas, in page pixels (the caller scales the
// context to the backing store): links, sweep circle, pulses, nodes, sparks.
import type { Scene } from './network';

const TURQUOISE = 'rgb(84, 228, 210)';
const GREY = 'rgb(158, 170, 166)';
const SPARK = 'rgb(243, 244, 238)';
const GLOW_RADIUS = 9;

export function drawScene(ctx: CanvasRenderingContext2D, scene: Scene, width: number, height: number) {
  ctx.clearRect(0, 0, width, height);

  ctx.strokeStyle = GREY;
  ctx.lineWidth = 1.3;
  for (const f of scene.faults) {
    ctx.globalAlpha = f.alpha;
    ctx.beginPath();
    ctx.moveTo(f.ax, f.ay);
    ctx.quadraticCurveTo(f.cx, f.cy, f.bx, f.by);
    ctx.stroke();
  }
  ctx.strokeStyle = TURQUOISE;
  ctx.lineWidth = 1;
  for (const l of scene.links) {
    ctx.globalAlpha = l.alpha;
    ctx.beginPath();
    ctx.moveTo(l.ax, l.ay);
    ctx.lineTo(l.bx, l.by);
    ctx.stroke();
  }

  if (scene.ring > 0) {
    ctx.globalAlpha = 0.35;
    ctx.lineWidth = 2;
    ctx.beginPath();
    ctx.arc(scene.centre.x, scene.centre.y, scene.ring, 0, Math.PI * 2);
    ctx.stroke();
  }

  ctx.globalAlpha = 1;
  for (const g of scene.glows) {
    const glow = ctx.createRadialGradient(g.x, g.y, 0, g.x, g.y, GLOW_RADIUS);
    glow.addColorStop(0, 'rgba(84, 228, 210, 0.95)');
    glow.addColorStop(1, 'rgba(84, 228, 210, 0)');
    ctx.fillStyle = glow;
    ctx.fillRect(g.x - GLOW_RADIUS, g.y - GLOW_RADIUS, GLOW_RADIUS * 2, GLOW_RADIUS * 2);
  }

  ctx.globalAlpha = 0.9;
  for (const n of scene.nodes) {
    ctx.fillStyle = n.lit ? TURQUOISE : GREY;
    ctx.beginPath();
    ctx.arc(n.x, n.y, n.r, 0, Math.PI * 2);
    ctx.fill();
  }

  ctx.fillStyle = SPARK;
  for (const s of scene.sparks) {
    ctx.globalAlpha = s.alpha;
    ctx.fillRect(s.x - 1, s.y - 1, 2, 2);
  }
  ctx.globalAlpha = 1;
}
