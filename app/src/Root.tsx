import { useLayoutEffect, useRef, useState } from 'react';
import { AdvancedApp } from './advanced/AdvancedApp';
import { FailureBoundary } from './FailureBoundary';
import { StageScreen } from './simple/StageScreen';
import { focusHeading, focusLost } from './ui/keyboardPlace';
import { UpdateBanner } from './update/UpdateBanner';

// The page's frame: the update banner on top (its first child), then the body, which shows the
// simple or the advanced mode. Only one of the two exists at a time, so every switch starts the
// shown mode from scratch. The window opens on the simple mode.
export function Root() {
  const [advanced, setAdvanced] = useState(false);
  // A switch of mode takes away the control that made it ("Modo avançado", "← Voltar ao início"):
  // the keyboard goes on from the new mode's heading. The page's start moves no focus.
  const body = useRef<HTMLDivElement>(null);
  const shown = useRef(advanced);
  useLayoutEffect(() => {
    if (shown.current !== advanced && focusLost()) focusHeading(body.current);
    shown.current = advanced;
  }, [advanced]);
  return (
    <div className="frame">
      <FailureBoundary quiet>
        <UpdateBanner />
      </FailureBoundary>
      <div ref={body} className="frame-body">
        <FailureBoundary>
          {advanced ? (
            <AdvancedApp onBack={() => setAdvanced(false)} />
          ) : (
            <StageScreen onAdvanced={() => setAdvanced(true)} />
          )}
        </FailureBoundary>
      </div>
    </div>
  );
}
