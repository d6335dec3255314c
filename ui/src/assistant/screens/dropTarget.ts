// Where files dragged over the main window would go: to the assistant's
// dock (it takes their names and sizes as context) or to the file list
// (an upload); anywhere else nothing takes them.
// Touches: pure logic (reads the given element's ancestors).

export type DropDestination = "assistant" | "files";

export function dropTarget(element: Element | null): DropDestination | null {
  if (element === null) return null;
  if (element.closest("[data-assistant-drop]") !== null) return "assistant";
  if (element.closest(".files, [data-folder-id]") !== null) return "files";
  return null;
}
