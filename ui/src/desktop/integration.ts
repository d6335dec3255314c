// The desktop integration the frame keeps running for the page's whole
// life. Until the menu bar, tray and file-menu wiring arrive this holds only
// the error slot the frame shows: nothing reports into it yet.
// Touches: pure React state.
import { useCallback, useState } from "react";

export interface DesktopIntegration {
  // An error code to show above everything; "" when there is none.
  error: string;
  clearError: () => void;
}

export function useDesktopIntegration(): DesktopIntegration {
  const [error, setError] = useState("");
  const clearError = useCallback(() => setError(""), []);
  return { error, clearError };
}
