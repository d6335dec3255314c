// The native call the access panel makes besides the controller's: the
// mounted volumes the whole-computer mode may still add.
// Touches: bridge (invoke).
import { invoke } from "../../shell";

export function assistantVolumes(): Promise<unknown> {
  return invoke("assistant_volumes");
}
