import { Component, type ErrorInfo, type ReactNode } from 'react';
import { showFatalOverlay } from './fatal';

interface State {
  error: Error | null;
}

export class ErrorBoundary extends Component<{ children?: ReactNode }, State> {
  state: State = { error: null };

  static getDerivedStateFromError(error: unknown): State {
    return { error: error instanceof Error ? error : new Error(String(error)) };
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    const err = error instanceof Error ? error : new Error(String(error));
    console.error('[corvane:fatal] React ErrorBoundary', err);
    showFatalOverlay(
      `React render error: ${err.message}`,
      `${err.stack ?? ''}\n\nComponent stack:${info.componentStack ?? ''}`,
    );
  }

  render(): ReactNode {
    const { error } = this.state;
    if (!error) return this.props.children;
    return (
      <div
        role="alert"
        style={{
          position: 'fixed',
          inset: 0,
          background: '#0a0000',
          color: '#fecaca',
          font: '12px monospace',
          whiteSpace: 'pre-wrap',
          padding: 24,
          overflow: 'auto',
        }}
      >
        {`App crashed: ${error.message}\n\n${error.stack ?? ''}`}
      </div>
    );
  }
}
