import { FailureBoundary } from './FailureBoundary';
import { FramePreview } from './FramePreview';

// The page's frame: the update banner on top (its first child), then the body, which shows the
// simple or the advanced mode. Until those exist the body shows the frame's own pieces.
export function Root() {
  return (
    <div className="shell">
      <div className="shell-body">
        <FailureBoundary>
          <FramePreview />
        </FailureBoundary>
      </div>
    </div>
  );
}
