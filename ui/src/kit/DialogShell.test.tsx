import { act, fireEvent, render, screen } from "@testing-library/react";
import { StrictMode, useRef, useState } from "react";
import { DialogShell } from "./DialogShell";

// Rendering with jsdom can be slow on a loaded machine.
vi.setConfig({ testTimeout: 30_000 });

// jsdom has the dialog element but not its modal behaviour: these stand-ins
// record the calls, keep the `open` attribute and move focus into the dialog
// as a browser would.
const showModal = vi.fn(function (this: HTMLDialogElement) {
  this.setAttribute("open", "");
  this.querySelector<HTMLElement>("button, input")?.focus();
});

beforeAll(() => {
  Object.defineProperty(HTMLDialogElement.prototype, "showModal", { configurable: true, value: showModal });
  Object.defineProperty(HTMLDialogElement.prototype, "close", {
    configurable: true,
    value(this: HTMLDialogElement) {
      this.removeAttribute("open");
      this.dispatchEvent(new Event("close"));
    },
  });
});

beforeEach(() => {
  showModal.mockClear();
});

function cancel(dialog: HTMLElement): boolean {
  return fireEvent(dialog, new Event("cancel", { cancelable: true }));
}

function Owner({ preventClose = false, onClose }: { preventClose?: boolean; onClose?: () => void }) {
  const [open, setOpen] = useState(false);
  return (
    <>
      <button type="button" onClick={() => setOpen(true)}>
        Open
      </button>
      {open && (
        <DialogShell
          title="Rename"
          icon="pencil"
          preventClose={preventClose}
          onClose={() => {
            onClose?.();
            setOpen(false);
          }}
        >
          <input aria-label="Name" />
        </DialogShell>
      )}
    </>
  );
}

describe("DialogShell", () => {
  it("opens modally with its title as heading and label", () => {
    render(<DialogShell title="Settings" sheet className="extra" onClose={() => {}} />);
    const dialog = screen.getByRole("dialog", { name: "Settings" });
    expect(dialog.className).toBe("file-dialog security-dialog security-sheet extra");
    expect(dialog.firstElementChild!.tagName).toBe("H2");
    expect(dialog.firstElementChild!.textContent).toBe("Settings");
    expect(showModal).toHaveBeenCalledTimes(1);
  });

  it("asks the owner on Escape instead of closing, and gives focus back to the opener", () => {
    const onClose = vi.fn();
    render(<Owner onClose={onClose} />);
    const opener = screen.getByRole("button", { name: "Open" });
    opener.focus();
    fireEvent.click(opener);
    const dialog = screen.getByRole("dialog", { name: "Rename" });
    screen.getByRole("textbox", { name: "Name" }).focus();
    expect(cancel(dialog)).toBe(false);
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.activeElement).toBe(opener);
  });

  it("refuses Escape while busy and opens again after any other close", () => {
    const onClose = vi.fn();
    render(<Owner preventClose onClose={onClose} />);
    fireEvent.click(screen.getByRole("button", { name: "Open" }));
    const dialog = screen.getByRole<HTMLDialogElement>("dialog", { name: "Rename" });
    expect(cancel(dialog)).toBe(false);
    act(() => dialog.close());
    expect(onClose).not.toHaveBeenCalled();
    expect(dialog.open).toBe(true);
    expect(showModal).toHaveBeenCalledTimes(2);
  });

  it("hands any other close to the owner when not busy", () => {
    const onClose = vi.fn();
    render(<Owner onClose={onClose} />);
    fireEvent.click(screen.getByRole("button", { name: "Open" }));
    const dialog = screen.getByRole<HTMLDialogElement>("dialog");
    act(() => dialog.close());
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("moves focus to the given element, and nowhere when the opener has gone", () => {
    function Page({ withTarget, shown }: { withTarget: boolean; shown: boolean }) {
      const target = useRef<HTMLButtonElement>(null);
      return (
        <>
          <button type="button" ref={target}>
            Target
          </button>
          {shown && <DialogShell title="T" onClose={() => {}} focusReturn={withTarget ? target : undefined} />}
        </>
      );
    }
    const { rerender } = render(<Page withTarget shown />);
    rerender(<Page withTarget shown={false} />);
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Target" }));

    const opener = document.createElement("button");
    document.body.append(opener);
    opener.focus();
    const elsewhere = screen.getByRole("button", { name: "Target" });
    const { unmount } = render(<DialogShell title="U" onClose={() => {}} />);
    elsewhere.focus();
    opener.remove();
    unmount();
    expect(document.activeElement).toBe(elsewhere);
  });

  it("keeps focus inside, and returns it to the opener, when development mode runs its effects twice", () => {
    const opener = document.createElement("button");
    document.body.append(opener);
    opener.focus();
    const { unmount } = render(
      <StrictMode>
        <DialogShell title="S" onClose={() => {}}>
          <button type="button">
            Inside
          </button>
        </DialogShell>
      </StrictMode>,
    );
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Inside" }));
    expect(showModal).toHaveBeenCalledTimes(1);
    unmount();
    expect(document.activeElement).toBe(opener);
    opener.remove();
  });
});
