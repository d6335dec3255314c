// Renders a toast store: a polite live region of notices, each held while it
// is pointed at or focused.
// Touches: DOM events of its own elements.
import { useSyncExternalStore, type FocusEvent } from "react";
import { useCatalogue } from "../i18n";
import { Icon } from "./Icon";
import type { Toast, ToastStore } from "./toasts";

// The key the user presses for "undo" on this platform.
const undoShortcut = "Ctrl+Z";

function ToastItem({ store, toast }: { store: ToastStore; toast: Toast }) {
  const texts = useCatalogue()();
  const hold = () => store.hold(toast.id);
  const release = () => store.release(toast.id);
  // Focus moving between the toast's own buttons does not leave the toast.
  const focusLeaves = (event: FocusEvent<HTMLElement>) => {
    if (!event.currentTarget.contains(event.relatedTarget as Node | null)) release();
  };
  const { undo, action } = toast;
  return (
    <section
      className={`toast ${toast.tone}`}
      aria-label={texts.feedback.notifications}
      onPointerEnter={hold}
      onPointerLeave={release}
      onFocus={hold}
      onBlur={focusLeaves}
    >
      <Icon name={toast.tone === "success" ? "check" : "info"} />
      <span className="toast-message">{toast.message()}</span>
      {undo && (
        <button
          type="button"
          className="toast-action"
          title={texts.files.shortcut(texts.feedback.undo, undoShortcut)}
          onClick={() => {
            store.dismiss(toast.id);
            undo();
          }}
        >
          {texts.feedback.undo}
        </button>
      )}
      {action && (
        <button
          type="button"
          className="toast-action"
          onClick={() => {
            store.dismiss(toast.id);
            action.run();
          }}
        >
          {action.label()}
        </button>
      )}
      <button
        type="button"
        className="toast-close"
        aria-label={texts.feedback.dismiss}
        onClick={() => store.dismiss(toast.id)}
      >
        <Icon name="close" />
      </button>
    </section>
  );
}

export function ToastView({ store }: { store: ToastStore }) {
  const texts = useCatalogue()();
  const toasts = useSyncExternalStore(store.subscribe, store.getSnapshot);
  return (
    <section className="toasts" aria-label={texts.feedback.notifications}>
      <div role="status" aria-live="polite" aria-atomic="false">
        {toasts.map((toast) => (
          <ToastItem key={toast.id} store={store} toast={toast} />
        ))}
      </div>
    </section>
  );
}
