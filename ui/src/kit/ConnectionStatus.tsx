// The indicator shown while the service is slow to answer.
// Touches: pure rendering; the owner passes the status (the service-access
// layer's live one comes from its useConnectionStatus hook).
import { Icon } from "./Icon";

// A status: its text read at render time, so that it follows the active
// language, and a tone word used as a class.
export interface ConnectionStatusValue {
  message: () => string;
  tone: string;
}

export interface ConnectionStatusProps {
  // null while there is nothing to say (every request answers in time).
  status: ConnectionStatusValue | null;
  floating?: boolean;
}

export function ConnectionStatus({ status, floating = false }: ConnectionStatusProps) {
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
