// The native assistant commands as the tool runtime calls them.
// Touches: bridge (invoke).
import { invoke } from "../../shell";

export type NativeCall = (command: string, args?: Record<string, unknown>) => Promise<unknown>;

// Failures pass through as the bridge gives them (a bare code), so that the
// runtime can tell "assistant_disk_busy" and "not_available" apart.
export const nativeCall: NativeCall = (command, args) => (args === undefined ? invoke(command) : invoke(command, args));
