// The indicator shown while the service is slow to answer.
// Touches: pure rendering.
import { Icon } from "./Icon";

// The service-access layer's status: its text read at render time, so that it
// follows the active language, and a tone word used as a class.
export interface ConnectionStatusValue {
  message: () => string;
  tone: string;
}

export interface ConnectionStatusProps {
  // The current status, as the service-access layer's `useConnectionStatus`
  // gives it; null or absent while every request answers in time.
  status?: ConnectionStatusValue | null;
  floating?: boolean;
}

export function ConnectionStatus({ status = null, floating = false }: ConnectionStatusProps) {
  const classes = ["connection-status"];
  if (status) classes.push(status.tone);
  if (floating) classes.push("connection-notice");
  return (
    <span role="status" className={classes.join(" ")}>
      {status && (
        <>
          <Icon name="refresh" />
          {status.message()}
        </>
      )}
    </span>
  );
}
