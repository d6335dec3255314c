// Stand-in for the kit's dialog frame until the kit is on this branch: the
// same properties and behaviour as far as the key-setup sheet uses them.
// Touches: DOM (its dialog element, document focus).
import { useEffect, useRef, type ReactNode } from "react";

export interface DialogShellProps {
  title: string;
  children?: ReactNode;
  onClose: () => void;
  sheet?: boolean;
  preventClose?: boolean;
  className?: string;
}

export function DialogShell({ title, children, onClose, sheet = false, preventClose = false, className = "" }: DialogShellProps) {
  const dialog = useRef<HTMLDialogElement>(null);
  const latest = useRef({ preventClose, onClose });
  latest.current = { preventClose, onClose };
  const opener = useRef<Element | null>(null);

  useEffect(() => {
    const element = dialog.current;
    if (element && !element.open) {
      opener.current = document.activeElement;
      element.showModal();
    }
    return () => {
      if (element?.isConnected) return;
      const target = opener.current;
      if (target instanceof HTMLElement && target.isConnected) target.focus();
    };
  }, []);

  const classes = ["file-dialog", "security-dialog"];
  if (sheet) classes.push("security-sheet");
  if (className) classes.push(className);

  return (
    <dialog
      ref={dialog}
      className={classes.join(" ")}
      aria-label={title}
      onCancel={(event) => {
        event.preventDefault();
        if (!latest.current.preventClose) latest.current.onClose();
      }}
      onClose={() => {
        const element = dialog.current;
        if (!latest.current.preventClose) latest.current.onClose();
        else if (element?.isConnected && !element.open) element.showModal();
      }}
    >
      <h2>{title}</h2>
      {children}
    </dialog>
  );
}
