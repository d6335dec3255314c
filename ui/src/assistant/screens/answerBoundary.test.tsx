import { render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { catalogue } from "../../i18n";
import { Markdown } from "./Markdown";

// An answer whose parsing fails, standing for any fault found while drawing one.
vi.mock("./markdownBlocks", async (importOriginal) => {
  const original = await importOriginal<typeof import("./markdownBlocks")>();
  return {
    ...original,
    parseBlocks: (lines: readonly string[], depth?: number) => {
      if (lines[0] === "fault") throw new RangeError("Maximum call stack size exceeded");
      return original.parseBlocks(lines, depth);
    },
  };
});

afterEach(() => vi.restoreAllMocks());

describe("an answer that cannot be drawn", () => {
  it("shows its own error while the answers around it stay, and is tried again with new text", () => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    const answers = (second: string) => (
      <main>
        <Markdown text="first answer" />
        <Markdown text={second} />
        <Markdown text="third answer" />
      </main>
    );
    const { rerender } = render(answers("fault"));
    expect(screen.getByText("first answer")).toBeTruthy();
    expect(screen.getByText("third answer")).toBeTruthy();
    expect(screen.getByRole("alert").textContent).toBe(catalogue().assistant.answerFailed);
    rerender(answers("mended answer"));
    expect(screen.getByText("mended answer")).toBeTruthy();
    expect(screen.queryByRole("alert")).toBeNull();
  });
});
