import { useState } from 'react';
import { AdvancedApp } from './advanced/AdvancedApp';
import { FailureBoundary } from './FailureBoundary';
import { StageScreen } from './simple/StageScreen';
import { UpdateBanner } from './update/UpdateBanner';

// The page's frame: the update banner on top (its first child), then the body, which shows the
// simple or the advanced mode. Only one of the two exists at a time, so every switch starts the
// shown mode from scratch. The window opens on the simple mode.
export function Root() {
  const [advanced, setAdvanced] = useState(false);
  return (
    <div className="frame">
      <FailureBoundary quiet>
        <UpdateBanner />
      </FailureBoundary>
      <div className="frame-body">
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
