import { Component, type ErrorInfo, type ReactNode } from "react";

interface State {
  failure: unknown;
  failed: boolean;
}

function failure_message(failure: unknown): string {
  return failure instanceof Error ? failure.message : String(failure);
}

export function RenderFailurePage({ failure, onRetry }: { failure: unknown; onRetry: () => void }) {
  return (
    <div className="full-page">
      <div className="full-page-card">
        <h1>Orvanta n’a pas pu afficher cet écran.</h1>
        <p>Vos données locales sont conservées. Vous pouvez réessayer sans supprimer votre session.</p>
        <button type="button" className="button button-primary" onClick={onRetry}>
          Réessayer
        </button>
        <details className="technical-details">
          <summary>Détails techniques</summary>
          <pre className="technical-text">{failure_message(failure)}</pre>
        </details>
      </div>
    </div>
  );
}

// The outermost layer of the page: a screen that throws while drawing replaces the page with an
// explanation instead of a blank window. Retrying draws the same children again, without a reload,
// so the query cache and the signed-in session are kept.
export class RenderFailureBoundary extends Component<{ children: ReactNode }, State> {
  state: State = { failure: null, failed: false };

  static getDerivedStateFromError(failure: unknown): State {
    return { failure, failed: true };
  }

  componentDidCatch(failure: unknown, info: ErrorInfo): void {
    console.error("[Orvanta] écran non affiché", failure, info.componentStack);
  }

  private readonly retry = () => this.setState({ failure: null, failed: false });

  render() {
    if (this.state.failed) {
      return <RenderFailurePage failure={this.state.failure} onRetry={this.retry} />;
    }
    return this.props.children;
  }
}
