// The simple mode's animated network: how long each animation frame's work takes and how evenly
// frames come, in Chromium and in the window's engine (WebKitGTK 4.1 under Xvfb, in a window set
// up as the application's: 1180 x 800, software rendering), at rest in a focused window and in
// one out of focus, while a run works and once it is done; and how much processor the whole
// browser (every process of it, the X server too for the window's engine) uses in each, and in
// the advanced mode, where nothing changes on screen. The page runs on the demonstration backend,
// from dist/ as built for the window, with a probe in front of it that times every
// animation-frame callback. The focus really leaves the page's window: in Chromium another page
// comes to the front (with the focus emulation of Playwright's pages switched off), in the
// window's engine another window (webkit_window.py).
// Bars: at rest in focus, while a run works and once it is done the frames keep a 60 Hz
// display's pace (median interval within 17.5 ms, 95th percentile within 25 ms) and each frame
// draws a picture; a frame's work at the 95th percentile stays within 8 ms; at rest out of focus
// the network draws at most about 5 pictures a second (asking for a frame only then) and costs at
// most a quarter of one core; the advanced mode below 2% of one core. Run with
// `npm run bench:canvas`; note the machine's load beside the figures.
// SORVANE_CANVAS_BEFORE=<folder of another build's dist/> measures that build too, in the same
// run and engine right before this one, so that a change is seen against the same load; only this
// build is held to the bars.
import { chromium, expect, test } from '@playwright/test';
import { spawn } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { extname, join, normalize, resolve } from 'node:path';
import { loadavg } from 'node:os';

const DIST = join(import.meta.dirname, '..', 'dist');
const BEFORE = process.env.SORVANE_CANVAS_BEFORE && resolve(process.env.SORVANE_CANVAS_BEFORE);
const WINDOW = join(import.meta.dirname, 'webkit_window.py');
const CHROMIUM = process.env.SORVANE_CHROMIUM ?? '/usr/bin/chromium';
const BAR = { intervalMedian: 17.5, intervalP95: 25, workP95: 8, slowPictures: 5.5, slowCpu: 25, stillCpu: 2 };

// Runs inside the page before its own scripts: wraps requestAnimationFrame to time each callback,
// then drives the page through its phases and reports. Self-contained: it is sent as source text.
function probe() {
  const frames: [number, number][] = [];
  // A picture of the network starts by clearing the canvas: the times of those are the pictures
  // drawn, which at rest are fewer than the frames.
  const pictures: number[] = [];
  const canvas2d = CanvasRenderingContext2D.prototype;
  const nativeClear = Object.getOwnPropertyDescriptor(canvas2d, 'clearRect')!.value as typeof canvas2d.clearRect;
  canvas2d.clearRect = function (this: CanvasRenderingContext2D, ...args) {
    pictures.push(performance.now());
    return nativeClear.apply(this, args);
  };
  const nativeFrame = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (callback) =>
    nativeFrame((stamp) => {
      const start = performance.now();
      callback(stamp);
      frames.push([stamp, performance.now() - start]);
    });
  const post = (path: string, body: unknown) => fetch(path, { method: 'POST', body: JSON.stringify(body) });
  const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));
  const button = (text: string) => [...document.querySelectorAll('button')].find((b) => b.textContent?.startsWith(text));
  const until = async (ready: () => unknown) => {
    while (!ready()) await sleep(50);
  };
  const mark = (name: string) => post('/mark', { name, t: performance.now() });
  // The bench moves the window's focus (POST /focus) and the page waits until it sees it.
  const focus = async (focused: boolean) => {
    await post('/focus', { focused });
    await until(() => document.hasFocus() === focused);
  };
  addEventListener('load', () => {
    void (async () => {
      await until(() => button('Acelerar') && document.hasFocus());
      await sleep(2000);
      await mark('idle');
      await sleep(6000);
      await mark('idle-end');
      await focus(false);
      await sleep(1000);
      await mark('unfocused');
      await sleep(6000);
      await mark('unfocused-end');
      await focus(true);
      await sleep(500);
      button('Acelerar')!.click();
      await sleep(9000);
      await mark('working');
      await sleep(8000);
      await mark('working-end');
      await until(() => document.querySelector('.stage-center h1')?.textContent?.startsWith('limpos'));
      await sleep(500);
      await mark('done');
      await sleep(6000);
      await mark('done-end');
      button('Modo avançado')!.click();
      await sleep(3000);
      await mark('still');
      await sleep(6000);
      await mark('still-end');
      const canvasBox = [innerWidth, innerHeight, devicePixelRatio];
      await post('/result', { frames, pictures, canvasBox, agent: navigator.userAgent });
      document.title = 'sorvane-bench-done';
    })();
  });
}

// Processor time (clock ticks) of a process and all its descendants, from /proc.
function treeTicks(root: number): number {
  const parents = new Map<number, number>();
  const ticks = new Map<number, number>();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    let stat: string;
    try {
      stat = readFileSync(`/proc/${name}/stat`, 'utf8');
    } catch {
      continue; // gone meanwhile
    }
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    parents.set(Number(name), Number(fields[1]));
    ticks.set(Number(name), Number(fields[11]) + Number(fields[12]));
  }
  let sum = 0;
  for (const [pid, t] of ticks) {
    for (let p: number | undefined = pid; p !== undefined && p > 1; p = parents.get(p)) {
      if (p === root) {
        sum += t;
        break;
      }
    }
  }
  return sum;
}

interface Mark {
  t: number;
  ticks: number;
  wall: number;
}
interface Report {
  frames: [number, number][];
  pictures: number[];
  canvasBox: number[];
  agent: string;
}

// The browser as the bench drives it: its process, and a way to move its window's focus.
interface Browser {
  pid: number;
  focus: (focused: boolean) => Promise<void>;
  stop: () => Promise<void>;
}

// Serves dist/ with the probe in front of the page's scripts, and takes the probe's marks (with a
// reading of the browser's processor time at each), its requests to move the focus and its report.
async function serve(dist: string, browser: () => Browser) {
  const marks = new Map<string, Mark>();
  let report: (r: Report) => void = () => undefined;
  const reported = new Promise<Report>((resolve) => (report = resolve));
  const types: Record<string, string> = {
    '.html': 'text/html',
    '.js': 'text/javascript',
    '.css': 'text/css',
    '.svg': 'image/svg+xml',
    '.woff2': 'font/woff2',
  };
  const server: Server = createServer((req, res) => {
    const path = new URL(req.url ?? '/', 'http://x').pathname;
    if (req.method === 'POST') {
      let body = '';
      req.on('data', (c: Buffer) => (body += c.toString()));
      req.on('end', () => {
        const data = JSON.parse(body) as { name: string; t: number; focused: boolean } & Report;
        if (path === '/focus') return void browser().focus(data.focused).then(() => res.end());
        if (path === '/mark') marks.set(data.name, { t: data.t, ticks: treeTicks(browser().pid), wall: Date.now() });
        else report(data);
        res.end();
      });
      return;
    }
    const file = normalize(join(dist, path === '/' ? 'index.html' : path));
    if (!file.startsWith(dist)) return void res.writeHead(404).end();
    let bytes: Buffer;
    try {
      bytes = readFileSync(file);
    } catch {
      return void res.writeHead(404).end();
    }
    res.setHeader('Content-Type', types[extname(file)] ?? 'application/octet-stream');
    if (path === '/') {
      const page = bytes.toString().replace('<head>', `<head><script>(${probe.toString()})()</script>`);
      return void res.end(page);
    }
    res.end(bytes);
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const url = `http://127.0.0.1:${(server.address() as AddressInfo).port}/`;
  return { url, marks, reported, close: () => server.close() };
}

// NaN for an empty list: a phase without frames has no frame times.
const quantile = (sorted: number[], q: number) =>
  sorted.length === 0 ? NaN : sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];

function phase(report: Report, from: Mark, to: Mark) {
  const frames = report.frames.filter(([stamp]) => stamp >= from.t && stamp <= to.t);
  const work = frames.map(([, w]) => w).sort((a, b) => a - b);
  const intervals = frames
    .slice(1)
    .map(([stamp], n) => stamp - frames[n][0])
    .sort((a, b) => a - b);
  const seconds = (to.t - from.t) / 1000;
  return {
    fps: frames.length / seconds,
    pictures: report.pictures.filter((t) => t >= from.t && t <= to.t).length / seconds,
    workMedian: quantile(work, 0.5),
    workP95: quantile(work, 0.95),
    intervalMedian: quantile(intervals, 0.5),
    intervalP95: quantile(intervals, 0.95),
    cpu: ((to.ticks - from.ticks) / 100 / ((to.wall - from.wall) / 1000)) * 100,
  };
}

type Start = (url: string) => Promise<Browser>;

async function measure(engine: string, dist: string, start: Start) {
  let browser: Browser | undefined = undefined;
  const site = await serve(dist, () => browser!);
  browser = await start(site.url);
  const report = await site.reported;
  await browser.stop();
  site.close();
  const m = (name: string) => site.marks.get(name)!;
  const rows = {
    'at rest, focused': phase(report, m('idle'), m('idle-end')),
    'at rest, unfocused': phase(report, m('unfocused'), m('unfocused-end')),
    'run working': phase(report, m('working'), m('working-end')),
    'run done': phase(report, m('done'), m('done-end')),
    'advanced mode': phase(report, m('still'), m('still-end')),
  };
  const f = (n: number) => (Number.isNaN(n) ? '-' : n.toFixed(1)).padStart(6);
  console.log(`\n${engine}, ${dist}: ${report.canvasBox.join(' x ')} (width x height x pixel ratio); load ${loadavg().map((l) => l.toFixed(1)).join(' ')}`);
  console.log('phase               frames/s  pictures/s  work median  work p95  interval median  interval p95  cpu % of a core');
  for (const [name, r] of Object.entries(rows))
    console.log(
      `${name.padEnd(19)}${f(r.fps)}     ${f(r.pictures)}     ${f(r.workMedian)} ms ${f(r.workP95)} ms    ${f(r.intervalMedian)} ms     ${f(r.intervalP95)} ms   ${f(r.cpu)}`,
    );
  return rows;
}

function check(rows: Awaited<ReturnType<typeof measure>>) {
  for (const name of ['at rest, focused', 'at rest, unfocused', 'run working', 'run done'] as const)
    expect.soft(rows[name].workP95, `${name}: 95th percentile frame work`).toBeLessThanOrEqual(BAR.workP95);
  for (const name of ['at rest, focused', 'run working', 'run done'] as const) {
    const r = rows[name];
    expect.soft(r.intervalMedian, `${name}: median frame interval`).toBeLessThanOrEqual(BAR.intervalMedian);
    expect.soft(r.intervalP95, `${name}: 95th percentile frame interval`).toBeLessThanOrEqual(BAR.intervalP95);
    // one picture a frame (a frame's picture may fall just outside the phase's edges)
    expect.soft(r.pictures, `${name}: pictures a second`).toBeGreaterThanOrEqual(r.fps - 1);
  }
  const slow = rows['at rest, unfocused'];
  expect.soft(slow.pictures, 'at rest, unfocused: pictures a second').toBeLessThanOrEqual(BAR.slowPictures);
  expect.soft(slow.fps, 'at rest, unfocused: frames a second').toBeLessThanOrEqual(BAR.slowPictures + 1);
  expect.soft(slow.cpu, 'at rest, unfocused: processor').toBeLessThanOrEqual(BAR.slowCpu);
  expect.soft(rows['advanced mode'].cpu, 'advanced mode: processor').toBeLessThan(BAR.stillCpu);
}

// The build before a change first (when one is given), then this one, each in a browser of its own.
async function measureBoth(engine: string, start: Start) {
  if (BEFORE) await measure(`${engine}, before`, BEFORE, start);
  return measure(engine, DIST, start);
}

test.setTimeout(BEFORE ? 360_000 : 180_000);

test('the network in Chromium', async () => {
  const rows = await measureBoth('Chromium (headless)', async (url) => {
    const server = await chromium.launchServer({ executablePath: CHROMIUM });
    const browser = await chromium.connect(server.wsEndpoint());
    const context = await browser.newContext({ viewport: { width: 1180, height: 800 } });
    const page = await context.newPage();
    await page.goto(url);
    let other: Awaited<ReturnType<typeof context.newPage>> | undefined;
    return {
      pid: server.process().pid!,
      focus: async (focused) => {
        if (!focused) {
          // Playwright lets every page believe it has the focus (again after each navigation);
          // without that, the page in front has it.
          const cdp = await context.newCDPSession(page);
          await cdp.send('Emulation.setFocusEmulationEnabled', { enabled: false });
          other = await context.newPage();
          return other.bringToFront();
        }
        await page.bringToFront();
        await other?.close();
      },
      stop: async () => {
        await browser.close();
        await server.close();
      },
    };
  });
  check(rows);
});

test('the network in the window engine under Xvfb', async () => {
  const rows = await measureBoth('WebKitGTK (software rendering, Xvfb)', (url) => {
    const child = spawn('xvfb-run', ['-a', '-s', '-screen 0 1280x900x24', '/usr/bin/python3', WINDOW, url], {
      stdio: ['pipe', 'ignore', 'ignore'],
      env: { ...process.env, XDG_RUNTIME_DIR: process.env.XDG_RUNTIME_DIR ?? '/tmp' },
    });
    const ended = new Promise<void>((resolve) => child.on('exit', () => resolve()));
    return Promise.resolve({
      pid: child.pid!,
      // another window to the front, or the page's window again
      focus: (focused: boolean) =>
        new Promise<void>((resolve) => child.stdin.write(focused ? 'focus\n' : 'blur\n', () => resolve())),
      stop: async () => {
        // the window quits by itself once the page has reported
        await Promise.race([ended, new Promise((r) => setTimeout(r, 10_000))]);
        if (child.exitCode === null) child.kill();
      },
    });
  });
  check(rows);
});
