import { act, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { NeuralCanvas, SLOW_FRAME_MS } from './NeuralCanvas';
import { step } from './network';

// The frame step, watched: how many display frames each step of the loop covers.
vi.mock('./network', async (original) => {
  const network = await original<typeof import('./network')>();
  return { ...network, step: vi.fn(network.step) };
});

// A 2D context that records what the drawing asks of it.
function recordingContext() {
  const fills: string[] = [];
  const transforms: number[][] = [];
  // Each picture starts by clearing the canvas.
  const pictures = { count: 0 };
  let fillStyle: unknown = '';
  const ctx: Record<string | symbol, unknown> = {
    clearRect: () => pictures.count++,
    get fillStyle() {
      return fillStyle;
    },
    set fillStyle(v: unknown) {
      fillStyle = v;
      if (typeof v === 'string') fills.push(v);
    },
    setTransform: (...m: number[]) => transforms.push(m),
    createRadialGradient: () => ({ addColorStop: () => undefined }),
  };
  const drawing = new Proxy(ctx, {
    get: (target, key) => (key in target ? target[key] : () => undefined),
    set: (target, key, value) => {
      target[key] = value;
      return true;
    },
  });
  return { drawing, fills, transforms, pictures };
}

let context: ReturnType<typeof recordingContext>;
beforeEach(() => {
  vi.useFakeTimers();
  context = recordingContext();
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(
    () => context.drawing as unknown as CanvasRenderingContext2D,
  );
  vi.spyOn(HTMLCanvasElement.prototype, 'getBoundingClientRect').mockReturnValue(
    DOMRect.fromRect({ width: 600, height: 400 }),
  );
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const frames = (n: number) => act(() => vi.advanceTimersByTimeAsync(n * 16));

describe('NeuralCanvas', () => {
  it('takes a phase change at the next frame without restarting, and stops when it goes away', async () => {
    const cancel = vi.spyOn(window, 'cancelAnimationFrame');
    const disconnect = vi.spyOn(ResizeObserver.prototype, 'disconnect');
    const shown = render(<NeuralCanvas phase="idle" duration={18_000} />);
    const canvas = shown.container.querySelector('canvas')!;
    await frames(5);
    // at rest every node is turquoise
    expect(context.fills.filter((f) => f.startsWith('rgb(158'))).toEqual([]);
    expect(context.fills.filter((f) => f.startsWith('rgb(84'))).not.toEqual([]);
    const nodesBefore = context.fills.length;

    shown.rerender(<NeuralCanvas phase="working" duration={18_000} />);
    await frames(3);
    // the faults show at once: nodes outside the young sweep turn grey
    expect(context.fills.slice(nodesBefore).some((f) => f.startsWith('rgb(158'))).toBe(true);
    expect(cancel).not.toHaveBeenCalled();
    expect(shown.container.querySelector('canvas')).toBe(canvas);

    shown.unmount();
    expect(cancel).toHaveBeenCalledOnce();
    expect(disconnect).toHaveBeenCalledOnce();
    const drawn = context.fills.length;
    await frames(5);
    expect(context.fills.length).toBe(drawn);
  });

  // Pictures drawn, frames asked for and display frames the steps covered, over `count` frames.
  const watch = async (count: number) => {
    const frameRequests = vi.spyOn(window, 'requestAnimationFrame');
    const [pictures, steps] = [context.pictures.count, vi.mocked(step).mock.calls.length];
    await frames(count);
    const covered = vi.mocked(step).mock.calls.slice(steps).map(([, input]) => input.frames ?? 1);
    const requests = frameRequests.mock.calls.length;
    frameRequests.mockRestore();
    return { pictures: context.pictures.count - pictures, requests, covered };
  };
  // 60 frames of 16 ms: about a second.
  const second = 60 * 16;

  it('at rest in focus draws every display frame, out of focus every SLOW_FRAME_MS, and back', async () => {
    const shown = render(<NeuralCanvas phase="idle" duration={18_000} focused />);
    await frames(1);
    const watched = await watch(60);
    expect(watched.pictures).toBe(60);
    expect(watched.covered).toEqual(Array(60).fill(1));

    // the window loses the focus: a few pictures a second, no frame asked for in between, and
    // each step covers the display frames since the last, so the motion keeps its speed
    shown.rerender(<NeuralCanvas phase="idle" duration={18_000} focused={false} />);
    await frames(1);
    const slow = await watch(60);
    expect(slow.pictures).toBeGreaterThanOrEqual(Math.floor(second / SLOW_FRAME_MS) - 1);
    expect(slow.pictures).toBeLessThanOrEqual(Math.ceil(second / SLOW_FRAME_MS) + 1);
    expect(slow.requests).toBeLessThanOrEqual(slow.pictures + 1);
    const covered = slow.covered.reduce((a, b) => a + b, 0);
    expect(covered).toBeGreaterThanOrEqual((slow.pictures - 1) * Math.floor(SLOW_FRAME_MS / (1000 / 60)));
    expect(covered).toBeLessThanOrEqual((slow.pictures + 1) * Math.ceil((SLOW_FRAME_MS + 16) / (1000 / 60)));

    // the focus comes back: the next display frame draws, not the next slow step, and every
    // one after it
    shown.rerender(<NeuralCanvas phase="idle" duration={18_000} focused />);
    const back = await watch(1);
    expect(back.pictures).toBe(1);
    expect((await watch(30)).pictures).toBe(30);
    shown.unmount();
  });

  it('out of focus a run draws every display frame, one frame a step', async () => {
    const shown = render(<NeuralCanvas phase="idle" duration={18_000} focused={false} />);
    await frames(1);
    expect((await watch(30)).pictures).toBeLessThanOrEqual(Math.ceil((30 * 16) / SLOW_FRAME_MS) + 1);
    // a run starts on the next display frame, not the next slow step
    shown.rerender(<NeuralCanvas phase="working" duration={18_000} focused={false} />);
    expect((await watch(1)).pictures).toBe(1);
    const working = await watch(30);
    expect(working.pictures).toBe(30);
    expect(working.covered).toEqual(Array(30).fill(1));
    shown.rerender(<NeuralCanvas phase="done" duration={18_000} focused={false} />);
    await frames(1);
    expect((await watch(30)).pictures).toBe(30);
    shown.unmount();
  });

  it('at rest draws again at once when the canvas takes a new size, which empties it', async () => {
    let resized: ResizeObserverCallback = () => undefined;
    vi.stubGlobal(
      'ResizeObserver',
      class {
        constructor(callback: ResizeObserverCallback) {
          resized = callback;
        }
        observe() {}
        disconnect() {}
      },
    );
    const shown = render(<NeuralCanvas phase="idle" focused={false} />);
    const canvas = shown.container.querySelector('canvas')!;
    await frames(1);
    const before = context.pictures.count;
    const change = { contentRect: DOMRect.fromRect({ width: 500, height: 300 }) } as ResizeObserverEntry;
    act(() => resized([change], {} as ResizeObserver));
    expect([canvas.width, canvas.height]).toEqual([500, 300]);
    expect(context.pictures.count).toBe(before + 1);
    shown.unmount();
    vi.unstubAllGlobals();
  });

  it('stops drawing while the page is hidden and goes on when it is shown again', async () => {
    const state = vi.spyOn(document, 'visibilityState', 'get').mockReturnValue('visible');
    const shown = render(<NeuralCanvas phase="working" duration={18_000} />);
    await frames(5);
    expect(context.pictures.count).toBeGreaterThan(0);
    state.mockReturnValue('hidden');
    act(() => void document.dispatchEvent(new Event('visibilitychange')));
    const hidden = context.pictures.count;
    await frames(30);
    expect(context.pictures.count).toBe(hidden);
    state.mockReturnValue('visible');
    act(() => void document.dispatchEvent(new Event('visibilitychange')));
    await frames(5);
    expect(context.pictures.count).toBeGreaterThan(hidden);
    shown.unmount();
  });

  it.each([
    [1, 600, 400, 1],
    [1.5, 900, 600, 1.5],
    [3, 1200, 800, 2],
  ])('at a device pixel ratio of %d backs 600 x 400 with %d x %d pixels', async (device, w, h, scale) => {
    vi.spyOn(window, 'devicePixelRatio', 'get').mockReturnValue(device);
    const { container } = render(<NeuralCanvas phase="idle" />);
    const canvas = container.querySelector('canvas')!;
    expect([canvas.width, canvas.height]).toEqual([w, h]);
    await frames(1);
    expect(context.transforms[0]).toEqual([scale, 0, 0, scale, 0, 0]);
  });
});
