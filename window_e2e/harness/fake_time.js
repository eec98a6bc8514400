// The tests' clock, run in every page of the application before the page's own scripts
// (sorvane-e2e --preload). It replaces Date, performance.now, the timers and the time stamps of
// animation frames with a clock that only moves when a test says so:
//   __sorvaneClock.advance(ms)     moves the clock on, running every timer that falls due on
//                                  the way, in order of their times; gives how many ran
//   __sorvaneClock.setTime(ms)     sets the wall-clock time (Unix milliseconds) without running
//                                  timers
//   __sorvaneClock.now()           the wall-clock time, Unix milliseconds
//   __sorvaneClock.pending()       how many timers wait
// Animation frames still come from the display, with the clock's time stamp.
(() => {
  'use strict';
  const RealDate = Date;
  let wall = RealDate.now();
  let mono = 0;
  let nextId = 1;
  const timers = new Map();

  const schedule = (fn, delay, args, repeat) => {
    const id = nextId++;
    const ms = Math.max(0, Number(delay) || 0);
    timers.set(id, { at: mono + ms, fn, args, every: repeat ? Math.max(1, ms) : 0, order: id });
    return id;
  };
  const due = (until) => {
    let best = null;
    for (const [id, t] of timers) {
      if (t.at > until) continue;
      if (!best || t.at < best[1].at || (t.at === best[1].at && t.order < best[1].order)) {
        best = [id, t];
      }
    }
    return best;
  };

  const clock = {
    now: () => wall,
    pending: () => timers.size,
    setTime(ms) {
      wall = Number(ms);
    },
    advance(ms) {
      const end = mono + Math.max(0, Number(ms) || 0);
      let ran = 0;
      const errors = [];
      for (let found = due(end); found; found = due(end)) {
        const [id, t] = found;
        wall += t.at - mono;
        mono = t.at;
        if (t.every) {
          t.at += t.every;
          t.order = nextId++;
        } else {
          timers.delete(id);
        }
        ran++;
        try {
          if (typeof t.fn === 'function') t.fn(...t.args);
        } catch (err) {
          errors.push(err);
        }
      }
      wall += end - mono;
      mono = end;
      // Every timer due has run; the first failure goes to the caller.
      if (errors.length) throw errors[0];
      return ran;
    },
  };

  class FakeDate extends RealDate {
    constructor(...args) {
      if (args.length === 0) super(wall);
      else super(...args);
    }
    static now() {
      return wall;
    }
  }

  const start = performance.now();
  const frame = window.requestAnimationFrame.bind(window);
  window.Date = FakeDate;
  performance.now = () => start + mono;
  window.setTimeout = (fn, delay, ...args) => schedule(fn, delay, args, false);
  window.setInterval = (fn, delay, ...args) => schedule(fn, delay, args, true);
  window.clearTimeout = (id) => void timers.delete(id);
  window.clearInterval = (id) => void timers.delete(id);
  window.requestAnimationFrame = (fn) => frame(() => fn(performance.now()));
  Object.defineProperty(window, '__sorvaneClock', { value: Object.freeze(clock) });
})();
