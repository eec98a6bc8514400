// The animated network behind the simple mode, without a canvas: its state, its sizing and one
// frame's step. A step takes the state and the frame's inputs and returns the next state and the
// scene to draw; it never changes what it was given, so it can be run and checked anywhere.
// All lengths are page pixels; velocities are pixels per frame.

export type Phase = 'idle' | 'working' | 'done';
export type Random = () => number;

export const NODE_COUNT = 76;
// Pairs farther apart than this are not linked.
export const LINK_REACH = 175;
// The sweep's target in "working" never passes this, so the corners wait for "done".
export const WORKING_SWEEP_CAP = 0.86;
// The sweep ends this much beyond the canvas's half-diagonal, so every corner is inside it.
const SWEEP_OVERSHOOT = 1.08;
const SWEEP_EASING = 0.035;
const INTENSITY_GROWTH = 0.025;
const PULSE_GAP_MS = { working: 110, other: 380 } as const;
const SPARKS_PER_BURST = 3;
const SPARK_FADE = 0.035;

export interface Node {
  readonly x: number;
  readonly y: number;
  readonly vx: number;
  readonly vy: number;
  readonly r: number;
}

// A glow travelling along the link between nodes `a` and `b`, `t` of the way from a to b.
export interface Pulse {
  readonly a: number;
  readonly b: number;
  readonly t: number;
  readonly speed: number;
}

// A spark of a fault link that burst; `life` falls from 1 to 0.
export interface Particle {
  readonly x: number;
  readonly y: number;
  readonly vx: number;
  readonly vy: number;
  readonly life: number;
}

export interface Network {
  readonly width: number;
  readonly height: number;
  // The last size with both sides above zero: what the nodes' places are relative to. A size of
  // zero (a hidden element) leaves the nodes where they are instead of folding them into a line.
  readonly placedIn: { readonly width: number; readonly height: number } | null;
  readonly nodes: readonly Node[];
  readonly pulses: readonly Pulse[];
  readonly particles: readonly Particle[];
  // Fault links that already burst since the last reset, keyed by burstKey(i, j).
  readonly burst: ReadonlySet<number>;
  readonly sweep: number;
  readonly intensity: number;
  readonly workStart: number;
  readonly lastPhase: Phase;
  readonly lastPulse: number;
  // 1, or 0.25 when the system asks for reduced motion: slows nodes and pulses only.
  readonly motion: number;
}

export interface FrameInput {
  // The frame's time stamp, milliseconds.
  readonly now: number;
  readonly phase: Phase;
  // How long "working" takes to reach its sweep cap, milliseconds.
  readonly duration: number;
  readonly random: Random;
  // How many display frames the step covers (1 when not given): the motion, the fades and the
  // easing of that many frames in one step, for a caller that does not step every frame.
  readonly frames?: number;
}

// What one frame draws, back to front.
export interface Scene {
  // Grey wobbling curves from (ax, ay) to (bx, by) bent towards (cx, cy).
  readonly faults: readonly {
    ax: number;
    ay: number;
    cx: number;
    cy: number;
    bx: number;
    by: number;
    alpha: number;
  }[];
  // Straight turquoise links.
  readonly links: readonly { ax: number; ay: number; bx: number; by: number; alpha: number }[];
  // The sweep circle's radius around the centre, 0 when it is not drawn.
  readonly ring: number;
  readonly centre: { readonly x: number; readonly y: number };
  readonly glows: readonly { x: number; y: number }[];
  readonly nodes: readonly { x: number; y: number; r: number; lit: boolean }[];
  readonly sparks: readonly { x: number; y: number; alpha: number }[];
}

export function burstKey(i: number, j: number): number {
  return i * 1000 + j;
}

// Whether the link between nodes i < j is one of the faulty ones: a fixed hash of the pair, so the
// same pairs (about half of them) are faulty in every frame and every run.
export function isFaultPair(i: number, j: number): boolean {
  const n = Math.sin(127.1 * i + 311.7 * j) * 43758.5453;
  return n - Math.floor(n) < 0.5;
}

// The hash of every pair, worked out once: the step asks for it 2,850 times a frame.
const FAULTY = (() => {
  const table = new Uint8Array(NODE_COUNT * NODE_COUNT);
  for (let i = 0; i < NODE_COUNT; i++)
    for (let j = i + 1; j < NODE_COUNT; j++) table[i * NODE_COUNT + j] = isFaultPair(i, j) ? 1 : 0;
  return table;
})();

export function createNetwork(motion: number): Network {
  return {
    width: 0,
    height: 0,
    placedIn: null,
    nodes: [],
    pulses: [],
    particles: [],
    burst: new Set(),
    sweep: 0,
    intensity: 0,
    workStart: 0,
    lastPhase: 'idle',
    lastPulse: 0,
    motion,
  };
}

// The canvas took a new size: the nodes keep their places relative to it, and are made the first
// time both sides are above zero.
export function resize(net: Network, width: number, height: number, random: Random): Network {
  const visible = width > 0 && height > 0;
  if (!visible) return { ...net, width, height };
  let nodes = net.nodes;
  if (nodes.length === 0) {
    nodes = Array.from({ length: NODE_COUNT }, () => ({
      x: random() * width,
      y: random() * height,
      vx: (random() - 0.5) * 0.28,
      vy: (random() - 0.5) * 0.28,
      r: 1.6 + random() * 2.2,
    }));
  } else if (net.placedIn) {
    const sx = width / net.placedIn.width;
    const sy = height / net.placedIn.height;
    nodes = nodes.map((n) => ({ ...n, x: n.x * sx, y: n.y * sy }));
  }
  return { ...net, width, height, placedIn: { width, height }, nodes };
}

function sweepTarget(phase: Phase, now: number, workStart: number, duration: number): number {
  if (phase === 'idle') return 0;
  if (phase === 'done') return 1;
  if (!(duration > 0)) return WORKING_SWEEP_CAP;
  return Math.min(WORKING_SWEEP_CAP, (0.9 * (now - workStart)) / duration);
}

// One animation frame.
export function step(net: Network, input: FrameInput): { net: Network; scene: Scene } {
  const { now, phase, duration, random, frames = 1 } = input;
  const { width, height, motion } = net;

  // A new phase: "working" and "idle" start over; "done" carries on from where "working" was.
  let { sweep, intensity, workStart, burst } = net;
  if (phase !== net.lastPhase && phase !== 'done') {
    sweep = 0;
    intensity = 0;
    burst = new Set();
    if (phase === 'working') workStart = now;
  }
  sweep += (sweepTarget(phase, now, workStart, duration) - sweep) * (1 - (1 - SWEEP_EASING) ** frames);
  if (phase === 'working') intensity = Math.min(1, intensity + INTENSITY_GROWTH * frames);
  else intensity = phase === 'done' ? 1 : 0;

  const centre = { x: width / 2, y: height / 2 };
  const radius = sweep * Math.hypot(width, height) * 0.5 * SWEEP_OVERSHOOT;
  const inside = (x: number, y: number) => (x - centre.x) ** 2 + (y - centre.y) ** 2 < radius * radius;

  const nodes = net.nodes.map((n) => {
    const x = n.x + n.vx * motion * frames;
    const y = n.y + n.vy * motion * frames;
    return {
      x,
      y,
      r: n.r,
      vx: x < 0 || x > width ? -n.vx : n.vx,
      vy: y < 0 || y > height ? -n.vy : n.vy,
    };
  });

  const faults: { ax: number; ay: number; cx: number; cy: number; bx: number; by: number; alpha: number }[] = [];
  const links: { ax: number; ay: number; bx: number; by: number; alpha: number }[] = [];
  const linkEnds: [number, number][] = [];
  const particles: Particle[] = [];
  const burstNow: number[] = [];
  for (let i = 0; i < nodes.length; i++) {
    const a = nodes[i];
    for (let j = i + 1; j < nodes.length; j++) {
      const b = nodes[j];
      const dx = b.x - a.x;
      const dy = b.y - a.y;
      if (dx > LINK_REACH || dx < -LINK_REACH || dy > LINK_REACH || dy < -LINK_REACH) continue;
      const distance = Math.sqrt(dx * dx + dy * dy);
      if (distance > LINK_REACH) continue;
      const closeness = 1 - distance / LINK_REACH;
      const mx = (a.x + b.x) / 2;
      const my = (a.y + b.y) / 2;
      const swept = inside(mx, my);
      if (intensity > 0 && FAULTY[i * NODE_COUNT + j] === 1) {
        if (swept) {
          const key = burstKey(i, j);
          if (!burst.has(key)) {
            burstNow.push(key);
            for (let s = 0; s < SPARKS_PER_BURST; s++)
              particles.push({ x: mx, y: my, vx: (random() - 0.5) * 2.4, vy: (random() - 0.5) * 2.4, life: 1 });
          }
        } else {
          const w = Math.sin(now / 180 + i) * 7 * intensity;
          faults.push({ ax: a.x, ay: a.y, cx: mx + w, cy: my - w, bx: b.x, by: b.y, alpha: closeness * 0.55 * intensity });
        }
        continue;
      }
      const bright = phase === 'done' || swept;
      links.push({ ax: a.x, ay: a.y, bx: b.x, by: b.y, alpha: closeness * (bright ? 0.7 : 0.3) });
      linkEnds.push([i, j]);
    }
  }
  if (burstNow.length > 0) burst = new Set([...burst, ...burstNow]);

  const ring = phase === 'working' && radius > 0 ? radius : 0;

  let { lastPulse } = net;
  const pulses: Pulse[] = [...net.pulses];
  const gap = phase === 'working' ? PULSE_GAP_MS.working : PULSE_GAP_MS.other;
  if (now - lastPulse > gap && linkEnds.length > 0) {
    const [a, b] = linkEnds[Math.min(linkEnds.length - 1, Math.floor(random() * linkEnds.length))];
    pulses.push({ a, b, t: 0, speed: 0.012 + random() * 0.016 });
    lastPulse = now;
  }
  const keptPulses: Pulse[] = [];
  const glows: { x: number; y: number }[] = [];
  for (const p of pulses) {
    const t = p.t + p.speed * motion * frames;
    if (t >= 1) continue;
    keptPulses.push({ ...p, t });
    const a = nodes[p.a];
    const b = nodes[p.b];
    glows.push({ x: a.x + (b.x - a.x) * t, y: a.y + (b.y - a.y) * t });
  }

  const nodeMarks = nodes.map((n) => ({
    x: n.x,
    y: n.y,
    r: n.r,
    lit: phase === 'done' || inside(n.x, n.y) || intensity === 0,
  }));

  const keptParticles: Particle[] = [];
  const sparks: { x: number; y: number; alpha: number }[] = [];
  for (const p of [...net.particles, ...particles]) {
    const life = p.life - SPARK_FADE * frames;
    if (life <= 0) continue;
    const moved = { x: p.x + p.vx * frames, y: p.y + p.vy * frames, vx: p.vx, vy: p.vy, life };
    keptParticles.push(moved);
    sparks.push({ x: moved.x, y: moved.y, alpha: life });
  }

  return {
    net: {
      ...net,
      nodes,
      pulses: keptPulses,
      particles: keptParticles,
      burst,
      sweep,
      intensity,
      workStart,
      lastPhase: phase,
      lastPulse,
    },
    scene: { faults, links, ring, centre, glows, nodes: nodeMarks, sparks },
  };
}
