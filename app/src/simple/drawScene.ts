// Draws one frame's scene of the network onto a 2D canvas, in page pixels (the caller scales the
// context to the backing store): links, sweep circle, pulses, nodes, sparks.
//
// Every change of colour or opacity costs the canvas a state change and a separate path, so
// marks that look alike are drawn together: links and sparks by their opacity rounded to 1/40
// (a step no eye tells apart), nodes by their colour in one path each, and the pulses' glow is
// drawn once into a small picture that each pulse copies.
import type { Scene } from './network';

const TURQUOISE = 'rgb(84, 228, 210)';
const GREY = 'rgb(158, 170, 166)';
const SPARK = 'rgb(243, 244, 238)';
const GLOW_RADIUS = 9;
const ALPHA_STEPS = 40;

// Groups marks by their rounded opacity; marks that round to nothing are left out.
function byAlpha<T extends { alpha: number }>(marks: readonly T[]): Map<number, T[]> {
  const groups = new Map<number, T[]>();
  for (const mark of marks) {
    const level = Math.round(mark.alpha * ALPHA_STEPS);
    if (level <= 0) continue;
    const group = groups.get(level);
    if (group) group.push(mark);
    else groups.set(level, [mark]);
  }
  return groups;
}

// The glow of a pulse: a radial gradient from turquoise at 0.95 in the middle to nothing at its
// radius, drawn at twice its size so that it stays sharp at the largest pixel ratio.
let glowPicture: HTMLCanvasElement | null | undefined;
function glow(): HTMLCanvasElement | null {
  if (glowPicture !== undefined) return glowPicture;
  const picture = document.createElement('canvas');
  const side = GLOW_RADIUS * 4;
  picture.width = side;
  picture.height = side;
  const ctx = picture.getContext('2d');
  if (!ctx) return (glowPicture = null);
  const gradient = ctx.createRadialGradient(side / 2, side / 2, 0, side / 2, side / 2, side / 2);
  gradient.addColorStop(0, 'rgba(84, 228, 210, 0.95)');
  gradient.addColorStop(1, 'rgba(84, 228, 210, 0)');
  ctx.fillStyle = gradient;
  ctx.fillRect(0, 0, side, side);
  return (glowPicture = picture);
}

export function drawScene(ctx: CanvasRenderingContext2D, scene: Scene, width: number, height: number) {
  ctx.clearRect(0, 0, width, height);

  ctx.strokeStyle = GREY;
  ctx.lineWidth = 1.3;
  for (const [level, faults] of byAlpha(scene.faults)) {
    ctx.globalAlpha = level / ALPHA_STEPS;
    ctx.beginPath();
    for (const f of faults) {
      ctx.moveTo(f.ax, f.ay);
      ctx.quadraticCurveTo(f.cx, f.cy, f.bx, f.by);
    }
    ctx.stroke();
  }
  ctx.strokeStyle = TURQUOISE;
  ctx.lineWidth = 1;
  for (const [level, links] of byAlpha(scene.links)) {
    ctx.globalAlpha = level / ALPHA_STEPS;
    ctx.beginPath();
    for (const l of links) {
      ctx.moveTo(l.ax, l.ay);
      ctx.lineTo(l.bx, l.by);
    }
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
  const picture = scene.glows.length > 0 ? glow() : null;
  for (const g of scene.glows) {
    if (picture) {
      ctx.drawImage(picture, g.x - GLOW_RADIUS, g.y - GLOW_RADIUS, GLOW_RADIUS * 2, GLOW_RADIUS * 2);
      continue;
    }
    const gradient = ctx.createRadialGradient(g.x, g.y, 0, g.x, g.y, GLOW_RADIUS);
    gradient.addColorStop(0, 'rgba(84, 228, 210, 0.95)');
    gradient.addColorStop(1, 'rgba(84, 228, 210, 0)');
    ctx.fillStyle = gradient;
    ctx.fillRect(g.x - GLOW_RADIUS, g.y - GLOW_RADIUS, GLOW_RADIUS * 2, GLOW_RADIUS * 2);
  }

  ctx.globalAlpha = 0.9;
  for (const lit of [true, false]) {
    ctx.beginPath();
    let any = false;
    for (const n of scene.nodes) {
      if (n.lit !== lit) continue;
      ctx.moveTo(n.x + n.r, n.y);
      ctx.arc(n.x, n.y, n.r, 0, Math.PI * 2);
      any = true;
    }
    if (!any) continue;
    ctx.fillStyle = lit ? TURQUOISE : GREY;
    ctx.fill();
  }

  ctx.fillStyle = SPARK;
  for (const [level, sparks] of byAlpha(scene.sparks)) {
    ctx.globalAlpha = level / ALPHA_STEPS;
    ctx.beginPath();
    for (const s of sparks) ctx.rect(s.x - 1, s.y - 1, 2, 2);
    ctx.fill();
  }
  ctx.globalAlpha = 1;
}
