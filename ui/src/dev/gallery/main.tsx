// Development-only gallery of the shared kit in both themes; never part of
// the shipped page (gallery.html is not an input of the production build).
// Touches: DOM (mounts into its own document).
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { setLanguagePreference } from "../../i18n";
import "../../styles.css";
import "./gallery.css";
import { Gallery } from "./Gallery";

setLanguagePreference(new URLSearchParams(location.search).get("lang") === "pl" ? "pl" : "en");

const root = document.getElementById("root");
if (root) {
  createRoot(root).render(
    <StrictMode>
      <Gallery />
    </StrictMode>,
  );
}
