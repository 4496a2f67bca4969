import { Component, type ReactNode } from 'react';

/**
 * The last line against a blank window: a screen that fails to render shows
 * what went wrong and a way to start again, instead of nothing.
 */
export class ErrorBoundary extends Component<{ children: ReactNode }, { error: Error | null }> {
  state = { error: null as Error | null };

  static getDerivedStateFromError(error: unknown) {
    return { error: error instanceof Error ? error : new Error(String(error)) };
  }

  componentDidCatch(error: unknown) {
    console.error('The page failed to render', error);
  }

  render() {
    const { error } = this.state;
    if (!error) return this.props.children;
    return (
      <div className="o-banner o-banner-danger" role="alert" style={{ margin: '2rem' }}>
        <p className="o-banner-title">This screen failed to show</p>
        <p>{error.message}</p>
        <pre style={{ whiteSpace: 'pre-wrap' }}>{error.stack}</pre>
        <button type="button" className="o-button" onClick={() => window.location.reload()}>
          Reload the page
        </button>
      </div>
    );
  }
}
