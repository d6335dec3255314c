// A part of the window that fails while it is drawn shows its fallback
// instead of taking the whole window down with it. The failure is logged;
// a new reset key (new content) tries the part again.
// Touches: DOM (React elements only); the console.
import { Component, type ErrorInfo, type ReactNode } from "react";
import { useCatalogue } from "../i18n";

export interface ErrorBoundaryProps {
  fallback: ReactNode;
  resetKey?: unknown;
  children?: ReactNode;
}

interface BoundaryState {
  failed: boolean;
  resetKey: unknown;
}

export class ErrorBoundary extends Component<ErrorBoundaryProps, BoundaryState> {
  override state: BoundaryState = { failed: false, resetKey: this.props.resetKey };

  static getDerivedStateFromError(): Partial<BoundaryState> {
    return { failed: true };
  }

  static getDerivedStateFromProps(props: ErrorBoundaryProps, state: BoundaryState): Partial<BoundaryState> | null {
    return Object.is(props.resetKey, state.resetKey) ? null : { failed: false, resetKey: props.resetKey };
  }

  override componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error("render_failed", error, info.componentStack);
  }

  override render(): ReactNode {
    return this.state.failed ? this.props.fallback : this.props.children;
  }
}

function ScreenFailed() {
  return (
    <div className="screen-failed" role="alert">
      {useCatalogue()().common.viewFailed}
    </div>
  );
}

// The boundary around one screen or one panel of the window.
export function ScreenBoundary({ resetKey, children }: { resetKey?: unknown; children?: ReactNode }) {
  return (
    <ErrorBoundary fallback={<ScreenFailed />} resetKey={resetKey}>
      {children}
    </ErrorBoundary>
  );
}
