import { useLayoutEffect, useRef } from 'react';

// Room kept between the toast and a control it rises above.
const GAP = 12;
// It rises at most this many times (over a control, then over one above it…) and never past the
// window's middle.
const RISES = 3;

// The advanced mode's notice. The live region is always on the page, so that a screen reader
// announces each text as it arrives (a region that appears together with its text is often
// missed); the dark box shows only while there is a text. The box lets every click through to
// what lies under it, and where a button or the sticky action bar (class `actionbar`) would lie
// under it, it sits above them instead, so that it hides no control.
export function Toast({ text }: { text: string | null }) {
  return (
    <div className="toast-live" role="status" aria-live="polite">
      {text !== null && <ToastBox text={text} />}
    </div>
  );
}

function ToastBox({ text }: { text: string }) {
  const box = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const element = box.current;
    if (!element) return;
    const place = () => {
      element.style.bottom = '';
      for (let rise = 0; rise < RISES; rise++) {
        const own = element.getBoundingClientRect();
        let top = Infinity;
        for (const control of document.querySelectorAll('.actionbar, button')) {
          const box = control.getBoundingClientRect();
          const meets =
            box.height > 0 &&
            box.top < own.bottom + GAP &&
            box.bottom > own.top - GAP &&
            box.left < own.right &&
            box.right > own.left;
          if (meets) top = Math.min(top, box.top);
        }
        if (top === Infinity || top < window.innerHeight / 2) return;
        element.style.bottom = `${window.innerHeight - top + GAP}px`;
      }
    };
    place();
    // The controls move with the scroll and the window's size.
    window.addEventListener('resize', place);
    document.addEventListener('scroll', place, { capture: true, passive: true });
    return () => {
      window.removeEventListener('resize', place);
      document.removeEventListener('scroll', place, { capture: true });
    };
  }, [text]);
  return (
    <div ref={box} className="toast">
      {text}
    </div>
  );
}
