// Owns the key-setup flow of one user and API client while the signed-in
// window shows the key-setup sheet: creates and starts it, disposes it when
// the user or client changes or the launcher goes away.
// Touches: DOM (through the sheet).
import { useEffect, useRef, useState } from "react";
import { EncryptionSheet } from "./EncryptionSheet";
import { KeySetupFlow, type KeySetupApi } from "./keySetupFlow";

export interface KeySetupLauncherProps {
  api: KeySetupApi;
  userId: string;
  onClose: (completed: boolean) => void;
  onError: (error: unknown) => void;
}

interface Current {
  flow: KeySetupFlow;
  // Gives every flow a sheet of its own, with fresh inputs.
  generation: number;
}

let generations = 0;

export function KeySetupLauncher({ api, userId, onClose, onError }: KeySetupLauncherProps) {
  const [current, setCurrent] = useState<Current | null>(null);
  const latestOnError = useRef(onError);
  latestOnError.current = onError;

  useEffect(() => {
    const flow = new KeySetupFlow(api, userId);
    setCurrent({ flow, generation: ++generations });
    void flow.start();
    return () => {
      flow.dispose().catch((error: unknown) => latestOnError.current(error));
    };
  }, [api, userId]);

  if (current === null) return null;
  return <EncryptionSheet key={current.generation} flow={current.flow} onClose={onClose} onError={onError} />;
}
