import { useLayoutEffect, useRef } from 'react';

// Room kept between the toast and the sticky action bar it rises above.
const GAP = 12;

// The advanced mode's notice. The live region is always on the page, so that a screen reader
// announces each text as it arrives (a region that appears together with its text is often
// missed); the dark box shows only while there is a text. The box lets every click through to
// what lies under it, and while a sticky action bar (class `actionbar`) would lie under it, it
// sits above that bar instead.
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
      const bar = document.querySelector('.actionbar');
      if (!bar) return;
      const own = element.getBoundingClientRect();
      const under = bar.getBoundingClientRect();
      if (under.top < own.bottom + GAP && under.bottom > own.top - GAP) {
        element.style.bottom = `${window.innerHeight - under.top + GAP}px`;
      }
    };
    place();
    // The bar is sticky in a scrolling column: where it stands follows the scroll and the size.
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
