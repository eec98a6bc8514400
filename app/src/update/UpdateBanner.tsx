import { useCallback, useEffect, useRef, useState } from 'react';
import { backend } from '../bridge/backend';
import type { UpdateInfo } from '../bridge/replies';
import { updateListen } from '../bridge/transport';
import {
  CHECK_PERIOD_MS,
  errorText,
  FIRST_CHECK_MS,
  FOCUS_CHECK_AFTER_MS,
  notesLine,
  type Phase,
  phaseText,
  PRODUCT_PAGE,
  progressPercent,
} from './offer';

interface BannerState {
  offer: UpdateInfo | null; // the last answer of a successful check
  phase: Phase; // where an install stands
  percent: number | null; // download progress; null while unknown
  message: string; // the failure shown in the phase "error"
  dismissedVersion: string; // the version the user put off with "Depois"
  checking: boolean;
  lastCheckAt: number; // milliseconds since the epoch; 0 before any successful check
}

const START: BannerState = {
  offer: null,
  phase: 'idle',
  percent: null,
  message: '',
  dismissedVersion: '',
  checking: false,
  lastCheckAt: 0,
};

const busy = (phase: Phase) => phase === 'downloading' || phase === 'installing';

// The bar at the top of the page that offers a newer version, installs it on request while it
// shows the progress, and explains a failure. It checks on its own: 4 s after it appears, every
// 6 hours, and when the window gets the focus an hour or more after the last successful check.
// It lives as long as the page, whichever mode is shown.
export function UpdateBanner() {
  const [state, setState] = useState(START);
  // The state as it is now, for timers, the focus handler and replies: they must see the
  // current phase, not the one of the render that set them up.
  const current = useRef(START);
  const change = useCallback((next: Partial<BannerState>) => {
    current.current = { ...current.current, ...next };
    setState(current.current);
  }, []);

  // One check at a time and none during an install; a skipped check is not repeated. A failed
  // check changes nothing and shows nothing.
  const check = useCallback(() => {
    const { checking, phase } = current.current;
    if (checking || busy(phase)) return;
    change({ checking: true });
    backend
      .updateCheck()
      .then((offer) => change({ offer, lastCheckAt: Date.now() }))
      .catch(() => undefined)
      .finally(() => change({ checking: false }));
  }, [change]);

  useEffect(() => {
    const first = setTimeout(check, FIRST_CHECK_MS);
    const period = setInterval(check, CHECK_PERIOD_MS);
    const onFocus = () => {
      if (Date.now() - current.current.lastCheckAt > FOCUS_CHECK_AFTER_MS) check();
    };
    window.addEventListener('focus', onFocus);

    // A subscription that completes after the banner is gone is stopped at once.
    let mounted = true;
    const stops: (() => void)[] = [];
    const subscribe = <T,>(event: string, handler: (payload: T) => void) => {
      updateListen(event, handler).then(
        (stop) => (mounted ? stops.push(stop) : stop()),
        () => undefined,
      );
    };
    subscribe('update_progress', (payload) => change({ percent: progressPercent(payload) }));
    subscribe('update_installing', () => change({ phase: 'installing' }));

    return () => {
      mounted = false;
      clearTimeout(first);
      clearInterval(period);
      window.removeEventListener('focus', onFocus);
      stops.splice(0).forEach((stop) => stop());
    };
  }, [check, change]);

  // "Atualizar agora" and "Tentar de novo". On success the native side announces the install
  // and restarts the application, so only a refusal comes back here.
  const install = () => {
    const { offer, phase } = current.current;
    if (!offer || busy(phase)) return;
    change({ phase: 'downloading', percent: null, message: '' });
    backend.updateInstall().catch((reason: unknown) => change({ message: errorText(reason), phase: 'error' }));
  };

  const later = () => change({ dismissedVersion: current.current.offer?.version ?? '', phase: 'idle' });

  const openSite = () => {
    backend.openSite(PRODUCT_PAGE).catch(() => undefined);
  };

  const { offer, phase, percent, message, dismissedVersion } = state;
  if (!offer || (phase === 'idle' && offer.version === dismissedVersion)) return null;

  const [bold, rest] = phaseText(phase, offer, percent, message);
  const notes = phase === 'idle' ? notesLine(offer.notes) : '';
  return (
    <div className="upd" role="status">
      <svg
        width={22}
        height={22}
        viewBox="0 0 24 24"
        fill="none"
        stroke="currentColor"
        strokeWidth={1.8}
        strokeLinecap="round"
        strokeLinejoin="round"
        aria-hidden="true"
        focusable="false"
      >
        <circle cx="12" cy="12" r="9" />
        <path d="M12 7.5v7M8.8 11.8 12 15l3.2-3.2" />
      </svg>
      <div className="upd-text">
        <strong>{bold}</strong>
        {rest}
        {notes && <small>{notes}</small>}
        {busy(phase) && (
          <div className="upd-track">
            <div style={{ width: `${phase === 'installing' ? 100 : (percent ?? 0)}%` }} />
          </div>
        )}
      </div>
      {!busy(phase) && (
        <div className="upd-actions">
          <button className="btn primary" onClick={install}>
            {phase === 'error' ? 'Tentar de novo' : 'Atualizar agora'}
          </button>
          {phase === 'error' && (
            <button className="btn ghost" onClick={openSite}>
              Baixar do site
            </button>
          )}
          <button className="btn ghost" onClick={later}>
            Depois
          </button>
        </div>
      )}
    </div>
  );
}
