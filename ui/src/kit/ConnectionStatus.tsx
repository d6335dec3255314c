// The indicator shown while the service is slow to answer.
// Touches: pure rendering (reads the service-access layer's status store).
import { useConnectionStatus } from "../api/connectionStatus";
import { Icon } from "./Icon";

// The service-access layer's status: its text read at render time, so that it
// follows the active language, and a tone word used as a class.
export interface ConnectionStatusValue {
  message: () => string;
  tone: string;
}

export interface ConnectionStatusProps {
  // A status to show in place of the service-access layer's own (galleries
  // and tests); absent: the live status, null while every request answers
  // in time.
  status?: ConnectionStatusValue | null;
  floating?: boolean;
}

export function ConnectionStatus({ status: given, floating = false }: ConnectionStatusProps) {
  const live = useConnectionStatus();
  const status = given === undefined ? live : given;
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
