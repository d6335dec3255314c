// The frame of every modal dialog and sheet. It never closes by itself:
// Escape and any other close ask the owner, who removes it; while an
// operation of the dialog runs (`preventClose`) they are refused.
// Touches: DOM (its dialog element, document focus).
import { useEffect, useRef, type ReactNode, type RefObject } from "react";
import { Icon, type IconName } from "./Icon";

export interface DialogShellProps {
  title: string;
  children?: ReactNode;
  onClose: () => void;
  sheet?: boolean;
  preventClose?: boolean;
  icon?: IconName;
  className?: string;
  focusReturn?: RefObject<HTMLElement | null>;
}

export function DialogShell({
  title,
  children,
  onClose,
  sheet = false,
  preventClose = false,
  icon,
  className = "",
  focusReturn,
}: DialogShellProps) {
  const dialog = useRef<HTMLDialogElement>(null);
  const latest = useRef({ preventClose, onClose, focusReturn });
  latest.current = { preventClose, onClose, focusReturn };

  const opener = useRef<Element | null>(null);

  useEffect(() => {
    const element = dialog.current;
    // Remembered only when opening: an effect run again while the dialog is
    // already open would find focus inside the dialog itself.
    if (element && !element.open) {
      opener.current = document.activeElement;
      element.showModal();
    }
    return () => {
      // Only when the dialog has really gone: a cleanup that leaves it in the
      // document (an effect run again in development) must not pull focus
      // out of the open dialog.
      if (element?.isConnected) return;
      const target = latest.current.focusReturn?.current ?? opener.current;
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
      <h2>
        {icon && <Icon name={icon} />}
        {title}
      </h2>
      {children}
    </dialog>
  );
}
