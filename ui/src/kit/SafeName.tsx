// Names shown as elements: isolated, made safe, and in the file list's split
// form cut so that the beginning and the whole extension stay visible.
// Touches: DOM (measures rendered widths).
import { useLayoutEffect, useRef, useState } from "react";
import { escapePattern, fitToWidth, safeName, splitExtension } from "./safeText";

export interface SafeNameProps {
  name: string;
  splitExtension?: boolean;
}

// A part holding an escape is fitted by whole escapes; any other part is cut
// by the layout (text-overflow), which is cheaper and never splits a glyph.
function NamePart({ text, className }: { text: string; className: string }) {
  return escapePattern.test(text) ? <FittedText name={text} className={className} /> : <span className={className}>{text}</span>;
}

export function SafeName({ name, splitExtension: split = false }: SafeNameProps) {
  const whole = safeName(name);
  if (!split) {
    return (
      <bdi className="safe-name" title={whole}>
        {whole}
      </bdi>
    );
  }
  const { ext } = splitExtension(name);
  const safeExt = ext === "" ? "" : safeName(ext);
  // The safe extension always ends the safe whole; should it ever not, the
  // name is shown as one part rather than cut in the wrong place.
  const hasExt = safeExt !== "" && whole.endsWith(safeExt) && safeExt.length < whole.length;
  const base = hasExt ? whole.slice(0, whole.length - safeExt.length) : whole;
  return (
    <bdi className="safe-name file-name" title={whole}>
      <NamePart text={base} className="name-base" />
      {hasExt && <NamePart text={safeExt} className="name-ext" />}
    </bdi>
  );
}

export interface FittedTextProps {
  name: string;
  className: string;
}

// Shows a safe text cut by `fitToWidth` to the element's own width.
export function FittedText({ name, className }: FittedTextProps) {
  const [shown, setShown] = useState(name);
  const outer = useRef<HTMLSpanElement>(null);
  const measurer = useRef<HTMLSpanElement>(null);

  useLayoutEffect(() => {
    const element = outer.current;
    const probe = measurer.current;
    if (!element || !probe) return;
    const measure = (candidate: string) => {
      probe.setAttribute("data-name-measure", candidate);
      return probe.getBoundingClientRect().width;
    };
    const fit = () => {
      const width = element.getBoundingClientRect().width;
      setShown(width === 0 ? name : fitToWidth(name, width, measure));
    };
    fit();
    const observer = typeof ResizeObserver === "function" ? new ResizeObserver(fit) : null;
    observer?.observe(element);
    const fonts = document.fonts as FontFaceSet | undefined;
    fonts?.addEventListener("loadingdone", fit);
    return () => {
      observer?.disconnect();
      fonts?.removeEventListener("loadingdone", fit);
    };
  }, [name]);

  return (
    <span ref={outer} className={className}>
      {shown}
      <span ref={measurer} className="name-measure" aria-hidden="true" />
    </span>
  );
}
