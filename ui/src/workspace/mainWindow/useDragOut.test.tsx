import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { deferred } from "../../api/testing/deferred";
import type { DragFile } from "../../transfers/downloads";
import type { Row } from "./rows";
import { emptySelection, selectAfterClick, type Selection } from "./selection";
import { fileRow, folderRow } from "./testing/rows";
import { useDragOut, type DragOutEngine, type DragOutOptions } from "./useDragOut";

afterEach(cleanup);

const rows: Row[] = [folderRow("f"), fileRow("a"), fileRow("b"), fileRow("c")];

interface Started {
  files: DragFile[];
  stillDragging: () => boolean;
}

function setup(overrides: Partial<DragOutOptions> = {}, answer: () => Promise<void> = () => Promise.resolve()) {
  const started: Started[] = [];
  const engine: DragOutEngine = {
    startFileDrag: vi.fn((files: DragFile[], stillDragging: () => boolean) => {
      started.push({ files, stillDragging });
      return answer();
    }),
  };
  const errors: unknown[] = [];
  let selection: Selection = emptySelection;

  function List() {
    const [current, setSelection] = useState<Selection>(emptySelection);
    selection = current;
    const onPress = useDragOut({
      place: null,
      ready: true,
      acting: false,
      inTrash: false,
      engine,
      rows,
      selection: current,
      setSelection,
      onError: (error) => errors.push(error),
      ...overrides,
    });
    return (
      <table>
        <tbody>
          {rows.map((row) => (
            <tr
              key={row.id}
              data-testid={row.id}
              onMouseDown={(event) => onPress(event, row)}
              onClick={(event) => setSelection(selectAfterClick(current, ["f", "a", "b", "c"], row.id, { toggle: event.ctrlKey }))}
            >
              <td>{row.name}</td>
            </tr>
          ))}
        </tbody>
      </table>
    );
  }
  render(<List />);
  return { started, errors, engine, selection: () => selection };
}

// Presses at (100, 100), moves by (dx, dy) with the button held, releases
// and clicks there as the browser would.
function gesture(id: string, dx: number, dy: number) {
  const row = screen.getByTestId(id);
  fireEvent.mouseDown(row, { button: 0, buttons: 1, clientX: 100, clientY: 100 });
  fireEvent.mouseMove(window, { buttons: 1, clientX: 100 + dx, clientY: 100 + dy });
  fireEvent.mouseUp(window, { button: 0, clientX: 100 + dx, clientY: 100 + dy });
  fireEvent.click(row, { button: 0 });
}

describe("dragging files out of the list", () => {
  it.each([
    ["3 px does not start a drag; the click selects the row alone", 3, 0, 0, ["b"]],
    ["4 px (exactly) does not start one either", 0, 4, 0, ["b"]],
    ["5 px starts one and the click is swallowed", 3, 4, 1, ["a", "b"]],
  ])("%s", (_case, dx, dy, drags, selected) => {
    const { started, selection } = setup();
    fireEvent.click(screen.getByTestId("a"));
    fireEvent.click(screen.getByTestId("b"), { ctrlKey: true });
    gesture("b", dx, dy);
    expect(started).toHaveLength(drags);
    expect(selection().selected).toEqual(selected);
  });

  it("carries the selected ready files, makes them the selection and stops being current at the release", () => {
    const { started, selection } = setup();
    fireEvent.click(screen.getByTestId("a"));
    fireEvent.click(screen.getByTestId("f"), { ctrlKey: true });
    fireEvent.click(screen.getByTestId("c"), { ctrlKey: true });
    const row = screen.getByTestId("c");
    fireEvent.mouseDown(row, { button: 0, buttons: 1, clientX: 0, clientY: 0 });
    fireEvent.mouseMove(window, { buttons: 1, clientX: 10, clientY: 0 });
    expect(started).toHaveLength(1);
    expect(started[0]!.files.map((file) => file.id)).toEqual(["a", "c"]);
    expect(selection()).toEqual({ selected: ["a", "c"], anchor: "a", lead: "c" });
    expect(started[0]!.stillDragging()).toBe(true);
    // More moves start nothing more.
    fireEvent.mouseMove(window, { buttons: 1, clientX: 40, clientY: 0 });
    expect(started).toHaveLength(1);
    fireEvent.mouseUp(window);
    expect(started[0]!.stillDragging()).toBe(false);
  });

  it("is no longer current after the window lost the focus", () => {
    const { started } = setup();
    const row = screen.getByTestId("a");
    fireEvent.mouseDown(row, { button: 0, buttons: 1, clientX: 0, clientY: 0 });
    fireEvent.mouseMove(window, { buttons: 1, clientX: 0, clientY: 9 });
    fireEvent.blur(window);
    expect(started[0]!.stillDragging()).toBe(false);
  });

  it.each<[string, Partial<DragOutOptions>]>([
    ["while the listing loads", { ready: false }],
    ["while an action runs", { acting: true }],
    ["without an engine", { engine: null }],
    ["in the trash", { inTrash: true }],
  ])("starts nothing %s", (_case, overrides) => {
    const { started } = setup(overrides);
    fireEvent.mouseDown(screen.getByTestId("a"), { button: 0, buttons: 1, clientX: 0, clientY: 0 });
    fireEvent.mouseMove(window, { buttons: 1, clientX: 50, clientY: 50 });
    expect(started).toHaveLength(0);
  });

  it("starts nothing from a folder or with another button", () => {
    const { started } = setup();
    fireEvent.mouseDown(screen.getByTestId("f"), { button: 0, buttons: 1, clientX: 0, clientY: 0 });
    fireEvent.mouseMove(window, { buttons: 1, clientX: 50, clientY: 50 });
    fireEvent.mouseDown(screen.getByTestId("a"), { button: 2, buttons: 2, clientX: 0, clientY: 0 });
    fireEvent.mouseMove(window, { buttons: 2, clientX: 50, clientY: 50 });
    expect(started).toHaveLength(0);
  });

  it("starts no second drag while one is being started, and reports a failed start", async () => {
    const pending = deferred<void>();
    const { started, errors } = setup({}, () => pending.promise);
    gesture("a", 10, 0);
    gesture("b", 10, 0);
    expect(started).toHaveLength(1);
    await act(async () => pending.reject(new Error("file_drag_start_failed")));
    expect(errors).toEqual([new Error("file_drag_start_failed")]);
    gesture("b", 10, 0);
    expect(started).toHaveLength(2);
  });

  it("lets a later click through when no click followed the drag", () => {
    const { started, selection } = setup();
    const row = screen.getByTestId("a");
    fireEvent.mouseDown(row, { button: 0, buttons: 1, clientX: 0, clientY: 0 });
    fireEvent.mouseMove(window, { buttons: 1, clientX: 20, clientY: 0 });
    expect(started).toHaveLength(1);
    // The native drag took the release; the next gesture is an ordinary click.
    fireEvent.mouseDown(screen.getByTestId("c"), { button: 0, buttons: 1, clientX: 0, clientY: 0 });
    fireEvent.mouseUp(window);
    fireEvent.click(screen.getByTestId("c"));
    expect(selection().selected).toEqual(["c"]);
  });
});
