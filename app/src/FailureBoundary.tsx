import { Component, type ReactNode } from 'react';
import { failureText } from './bridge/failure';
import { ErrorNote } from './ui/ErrorNote';

// Keeps a rendering failure from blanking the window: what failed shows its text and can be
// drawn again. Views show their own command failures themselves; this catches only what they
// did not foresee.
export class FailureBoundary extends Component<{ children: ReactNode }, { failure: unknown }> {
  state = { failure: null as unknown };

  static getDerivedStateFromError(failure: unknown) {
    return { failure: failure ?? 'erro' };
  }

  render() {
    if (this.state.failure === null) return this.props.children;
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
