// The native side of the saved window layout: the sidebar width's event pair
// with the window "main" and the assistant panel's command.
// Touches: bridge (emitTo, listen, invoke).
import { emitTo, invoke, isInShell, listen, type Unlisten } from "../../shell";

export interface PanelState {
  open: boolean;
  width: number;
}

export interface SidebarResponse {
  requestId?: unknown;
  width?: unknown;
}

export const insideShell = isInShell;

export function emitSidebarRequest(payload: { requestId?: string; width?: number }): Promise<void> {
  return emitTo("main", "window-state://sidebar-request", payload);
}

export function listenSidebarResponses(handler: (payload: SidebarResponse) => void): Promise<Unlisten> {
  return listen<SidebarResponse>("window-state://sidebar-response", handler);
}

export function windowPanelState(panel?: PanelState): Promise<PanelState> {
  return invoke<PanelState>("window_panel_state", panel ? { panel: { ...panel } } : {});
}
