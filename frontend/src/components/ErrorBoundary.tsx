import { Component, type ErrorInfo, type ReactNode } from "react";
import { text } from "../i18n";

interface State {
  error: Error | null;
  componentStack: string;
}

export class ErrorBoundary extends Component<{ children: ReactNode }, State> {
  state: State = { error: null, componentStack: "" };

  static getDerivedStateFromError(error: unknown): Partial<State> {
    return { error: error instanceof Error ? error : new Error(String(error)) };
  }

  componentDidCatch(error: unknown, info: ErrorInfo) {
    console.error("Uncaught error:", error, info);
    this.setState({ componentStack: info.componentStack ?? "" });
  }

  render() {
    const { error, componentStack } = this.state;
    if (!error) return this.props.children;
    return (
      <div
        role="alert"
        style={{
          background: "#fee",
          border: "1px solid #fcc",
          borderRadius: 8,
          margin: 20,
          padding: 20,
          color: "#0a0a0a",
        }}
      >
        <h2 style={{ fontSize: 20, fontWeight: 600, marginBottom: 12 }}>{text("crash.title")}</h2>
        <details style={{ whiteSpace: "pre-wrap", textAlign: "left", marginBottom: 12 }}>
          <summary>{text("crash.details")}</summary>
          <p>
            <strong>{text("crash.error")}</strong> {error.message}
          </p>
          <p>
            <strong>{text("crash.stack")}</strong> {error.stack}
          </p>
          {componentStack && (
            <p>
              <strong>{text("crash.componentStack")}</strong> {componentStack}
            </p>
          )}
        </details>
        <button
          type="button"
          onClick={() => window.location.reload()}
          style={{
            padding: "8px 16px",
            borderRadius: 6,
            background: "#171717",
            color: "#fafafa",
            cursor: "pointer",
          }}
        >
          {text("crash.reload")}
        </button>
      </div>
    );
  }
}
