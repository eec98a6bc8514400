import { Component, type ReactNode } from 'react';
import { failureText } from './bridge/failure';
import { ErrorNote } from './ui/ErrorNote';

// Keeps a rendering failure from blanking the window: what failed shows its text and can be
// drawn again. Views show their own command failures themselves; this catches only what they
// did not foresee. A `quiet` boundary guards a part the page can do without (the update
// banner): when that part fails it is left out and the rest of the page stays as it was.
export class FailureBoundary extends Component<
  { children: ReactNode; quiet?: boolean },
  { failure: unknown }
> {
  state = { failure: null as unknown };

  static getDerivedStateFromError(failure: unknown) {
    return { failure: failure ?? 'erro' };
  }

  render() {
    if (this.state.failure === null) return this.props.children;
    if (this.props.quiet) return null;
    return (
      <div className="main">
        <div className="page">
          <h1 className="title">Algo deu errado</h1>
          <ErrorNote text={failureText(this.state.failure)} />
          <div>
            <button className="btn ghost" onClick={() => this.setState({ failure: null })}>
              Tentar de novo
            </button>
          </div>
        </div>
      </div>
    );
  }
}
