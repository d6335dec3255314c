// Puts the interface into the page skeleton's root element.
// Touches: DOM.
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { AppFrame } from "./AppFrame";

export function mount(document: Document): void {
  const element = document.getElementById("root");
  if (!element) throw new Error("root_missing");
  createRoot(element).render(
    <StrictMode>
      <AppFrame />
    </StrictMode>,
  );
}
