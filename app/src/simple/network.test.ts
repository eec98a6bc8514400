import { describe, expect, it } from 'vitest';
import {
  burstKey,
  createNetwork,
  isFaultPair,
  LINK_REACH,
  type Network,
  NODE_COUNT,
  type Phase,
  resize,
  step,
  WORKING_SWEEP_CAP,
} from './network';

// A repeatable random source (mulberry32).
function seeded(seed: number) {
  let a = seed;
  return () => {
    a = (a + 0x6d2b79f5) | 0;
    let t = Math.imul(a ^ (a >>> 15), 1 | a);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const FRAME_MS = 1000 / 60;

// Runs `frames` frames in `phase` from `from` ms; returns the last state, every scene and the time.
function play(net: Network, phase: Phase, frames: number, from: number, duration = 18_000) {
  const random = seeded(7);
  const scenes = [];
  let now = from;
  for (let f = 0; f < frames; f++) {
    now += FRAME_MS;
    const next = step(net, { now, phase, duration, random });
    net = next.net;
    scenes.push(next.scene);
  }
  return { net, scenes, now };
}

// Still nodes over 800 x 600, so the set of linked pairs never changes: 60 on a grid in the
// middle and four in a tight square at each corner, where the "working" sweep never reaches.
function stillGrid(): Network {
  const net = resize(createNetwork(1), 800, 600, seeded(1));
  const place = (x: number, y: number) => ({ x, y, vx: 0, vy: 0, r: 2 });
  const grid = Array.from({ length: 60 }, (_, n) => place(100 + (n % 10) * 66, 100 + Math.floor(n / 10) * 80));
  const corners = [0, 788].flatMap((cx) =>
    [0, 588].flatMap((cy) => [0, 12].flatMap((dx) => [0, 12].map((dy) => place(cx + dx, cy + dy)))),
  );
  const nodes = [...grid, ...corners];
  expect(nodes).toHaveLength(NODE_COUNT);
  return { ...net, nodes };
}

function linkedFaultPairs(net: Network): number[] {
  const keys = [];
  for (let i = 0; i < net.nodes.length; i++)
    for (let j = i + 1; j < net.nodes.length; j++) {
      const a = net.nodes[i];
      const b = net.nodes[j];
      if (Math.hypot(a.x - b.x, a.y - b.y) <= LINK_REACH && isFaultPair(i, j)) keys.push(burstKey(i, j));
    }
  return keys;
}

describe('sizing', () => {
  it('makes no nodes at size 0, and 76 inside the canvas once it has a size', () => {
    const random = seeded(3);
    let net = resize(createNetwork(1), 0, 0, random);
    net = resize(net, 900, 0, random);
    expect(net.nodes).toHaveLength(0);
    // frames at size 0 draw nothing and make nothing
    const blank = step(net, { now: 16, phase: 'idle', duration: 18_000, random }).scene;
    expect([blank.nodes, blank.links, blank.glows]).toEqual([[], [], []]);

    net = resize(net, 900, 500, random);
    expect(net.nodes).toHaveLength(NODE_COUNT);
    for (const n of net.nodes) {
      expect(n.x).toBeGreaterThanOrEqual(0);
      expect(n.x).toBeLessThan(900);
      expect(n.y).toBeGreaterThanOrEqual(0);
      expect(n.y).toBeLessThan(500);
      expect(Math.abs(n.vx)).toBeLessThanOrEqual(0.14);
      expect(Math.abs(n.vy)).toBeLessThanOrEqual(0.14);
      expect(n.r).toBeGreaterThanOrEqual(1.6);
      expect(n.r).toBeLessThan(3.8);
    }
  });

  it('keeps the nodes and their relative places on a resize, also through a size of 0', () => {
    const random = seeded(4);
    const first = resize(createNetwork(1), 1000, 800, random);
    const relative = (net: Network) => net.nodes.map((n) => [n.x / net.width, n.y / net.height, n.vx, n.r]);
    const near = (net: Network): unknown[] =>
      relative(net).map(([x, y, vx, r]): unknown[] => [expect.closeTo(x) as unknown, expect.closeTo(y) as unknown, vx, r]);
    const smaller = resize(first, 500, 200, random);
    expect(relative(smaller)).toEqual(near(first));
    const hidden = resize(smaller, 0, 0, random);
    const back = resize(hidden, 1500, 1200, random);
    expect(relative(back)).toEqual(near(first));
  });
});

describe('the frame step', () => {
  it('never changes the state it is given', () => {
    const net = resize(createNetwork(1), 800, 600, seeded(5));
    const before = JSON.stringify({ ...net, burst: [...net.burst] });
    const frozen = Object.freeze({ ...net, nodes: Object.freeze(net.nodes.map((n) => Object.freeze(n))) });
    step(frozen, { now: 5000, phase: 'working', duration: 18_000, random: seeded(6) });
    expect(JSON.stringify({ ...net, burst: [...net.burst] })).toBe(before);
  });

  it('in "working" holds the sweep below 0.86 of the way, so the corners wait for "done"', () => {
    const net = resize(createNetwork(1), 1180, 800, seeded(8));
    const { net: worked, scenes } = play(net, 'working', 60 * 40, 1000);
    expect(worked.sweep).toBeLessThanOrEqual(WORKING_SWEEP_CAP);
    expect(worked.sweep).toBeGreaterThan(WORKING_SWEEP_CAP - 0.001);
    expect(worked.intensity).toBe(1);
    const halfDiagonal = Math.hypot(1180, 800) / 2;
    const last = scenes[scenes.length - 1];
    // the ring is drawn, short of the corners
    expect(last.ring).toBeCloseTo(worked.sweep * halfDiagonal * 1.08);
    expect(last.ring).toBeLessThan(halfDiagonal);
    // halfway through an 18 s run the target is 0.45
    const half = play(net, 'working', Math.round(9000 / FRAME_MS), 1000);
    expect(half.net.sweep).toBeLessThan(0.45);
    expect(half.net.sweep).toBeGreaterThan(0.4);
  });

  it('at "done" bursts every fault link exactly once into three sparks, and draws no ring', () => {
    const grid = stillGrid();
    const faulty = linkedFaultPairs(grid);
    expect(faulty.length).toBeGreaterThan(20);

    const working = play(grid, 'working', 60 * 18, 0);
    // in "working" the corners keep some fault links whole and grey
    expect(working.net.burst.size).toBeLessThan(faulty.length);
    expect(working.scenes[working.scenes.length - 1].faults.length).toBeGreaterThan(0);

    let net = working.net;
    let now = working.now;
    let sparksBorn = 3 * net.burst.size;
    for (let f = 0; f < 60 * 10; f++) {
      now += FRAME_MS;
      const before = net.particles.length;
      const out = step(net, { now, phase: 'done', duration: 18_000, random: seeded(f) });
      // every new burst adds three sparks, which have not faded yet
      const newBursts = out.net.burst.size - net.burst.size;
      const faded = net.particles.filter((p) => p.life - 0.035 <= 0).length;
      expect(out.net.particles.length).toBe(before - faded + 3 * newBursts);
      sparksBorn += 3 * newBursts;
      expect(out.scene.ring).toBe(0);
      net = out.net;
    }
    expect([...net.burst].sort()).toEqual([...faulty].sort());
    expect(sparksBorn).toBe(3 * faulty.length);
    const last = step(net, { now: now + FRAME_MS, phase: 'done', duration: 18_000, random: seeded(1) }).scene;
    expect(last.faults).toEqual([]);
    expect(last.nodes.every((n) => n.lit)).toBe(true);
  });

  it('back at "idle" forgets the bursts, so the next run bursts every fault link again', () => {
    const grid = stillGrid();
    const faulty = linkedFaultPairs(grid);
    const done = play(play(grid, 'working', 60 * 18, 0).net, 'done', 60 * 10, 18_000);
    expect(done.net.burst.size).toBe(faulty.length);

    const idle = play(done.net, 'idle', 1, done.now);
    expect(idle.net.burst.size).toBe(0);
    expect([idle.net.sweep, idle.net.intensity]).toEqual([0, 0]);
    // no faults at rest: every link is a faint turquoise line, every node turquoise
    const rest = idle.scenes[0];
    expect(rest.faults).toEqual([]);
    expect(rest.links.every((l) => l.alpha <= 0.3)).toBe(true);
    expect(rest.nodes.every((n) => n.lit)).toBe(true);

    const again = play(play(idle.net, 'working', 60 * 18, idle.now).net, 'done', 60 * 10, idle.now + 18_000);
    expect(again.net.burst.size).toBe(faulty.length);
  });

  it('starts pulses on lit links no more often than every 380 ms at rest and 110 ms while working', () => {
    const grid = stillGrid();
    const starts = (phase: Phase) => {
      let net = grid;
      const times: number[] = [];
      for (let now = 1000; now < 3000; now += FRAME_MS) {
        const out = step(net, { now, phase, duration: 18_000, random: seeded(Math.round(now)) });
        if (out.net.lastPulse !== net.lastPulse) times.push(now);
        net = out.net;
      }
      return times.slice(1).map((t, n) => t - times[n]);
    };
    for (const [phase, gap] of [
      ['idle', 380],
      ['working', 110],
    ] as const) {
      const gaps = starts(phase);
      expect(gaps.length).toBeGreaterThan(2);
      for (const g of gaps) {
        expect(g).toBeGreaterThan(gap);
        expect(g).toBeLessThan(gap + FRAME_MS + 0.001);
      }
    }
  });

  it('slows nodes and pulses to a quarter under reduced motion, never the sparks', () => {
    const grid = stillGrid();
    const moving = (motion: number): Network => ({
      ...grid,
      motion,
      nodes: grid.nodes.map((n) => ({ ...n, vx: 0.1, vy: -0.1 })),
      pulses: [{ a: 0, b: 1, t: 0.5, speed: 0.02 }],
      particles: [{ x: 100, y: 100, vx: 2, vy: 1, life: 1 }],
      lastPulse: 1e9,
    });
    const once = (motion: number) => step(moving(motion), { now: 1000, phase: 'idle', duration: 18_000, random: seeded(2) }).net;
    const full = once(1);
    const slow = once(0.25);
    expect(full.nodes[0].x - grid.nodes[0].x).toBeCloseTo(0.1);
    expect(slow.nodes[0].x - grid.nodes[0].x).toBeCloseTo(0.025);
    expect([full.pulses[0].t, slow.pulses[0].t]).toEqual([expect.closeTo(0.52), expect.closeTo(0.505)]);
    expect(slow.particles).toEqual(full.particles);
    expect(slow.particles[0]).toMatchObject({ x: 102, y: 101 });
  });

  it('takes several frames in one step as it would one at a time', () => {
    const grid = stillGrid();
    // The middle's nodes moving (the corners' stay still, on the edges), a pulse half-way and a
    // spark: nothing bounces or ends within the six frames, so one step of six frames lands where
    // six steps do.
    const start: Network = {
      ...grid,
      nodes: grid.nodes.map((n, k) => (k < 60 ? { ...n, vx: 0.1 - (k % 3) * 0.07, vy: -0.12 + (k % 5) * 0.05 } : n)),
      pulses: [{ a: 0, b: 1, t: 0.5, speed: 0.02 }],
      particles: [{ x: 100, y: 100, vx: 2, vy: 1, life: 1 }],
      lastPulse: 1e9,
    };
    for (const phase of ['idle', 'done'] as const) {
      const before = { ...start, lastPhase: phase, sweep: phase === 'done' ? 0.4 : 0 };
      const oneByOne = play(before, phase, 6, 1000).net;
      const atOnce = step(before, { now: 1100, phase, duration: 18_000, random: seeded(7), frames: 6 }).net;
      atOnce.nodes.forEach((n, k) => {
        expect(n.x).toBeCloseTo(oneByOne.nodes[k].x, 9);
        expect(n.y).toBeCloseTo(oneByOne.nodes[k].y, 9);
      });
      expect(atOnce.pulses).toHaveLength(1);
      expect(atOnce.pulses[0].t).toBeCloseTo(oneByOne.pulses[0].t, 9);
      expect(atOnce.particles[0]).toMatchObject({ x: 112, y: 106 });
      expect(atOnce.particles[0].life).toBeCloseTo(oneByOne.particles[0].life, 9);
      expect(atOnce.sweep).toBeCloseTo(oneByOne.sweep, 9);
    }
  });
});
