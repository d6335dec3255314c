import { fireEvent, render, screen } from "@testing-library/react";
import { Pagination } from "./Pagination";

vi.setConfig({ testTimeout: 30_000 });

const rows = (count: number) => Array.from({ length: count }, (_, index) => `row ${index + 1}`);
const list = (items: readonly string[]) => <Pagination items={items} render={(item) => <p key={item}>{item}</p>} />;
const shown = (container: HTMLElement) => Array.from(container.querySelectorAll("p"), (p) => p.textContent);

describe("Pagination", () => {
  it("shows a list of 50 whole, without controls", () => {
    const { container } = render(list(rows(50)));
    expect(shown(container)).toHaveLength(50);
    expect(container.querySelector(".assistant-pagination")).toBeNull();
  });

  it("pages a longer list 50 at a time with the range and the total", () => {
    const { container } = render(list(rows(120)));
    const back = screen.getByRole("button", { name: "Back" });
    const next = screen.getByRole("button", { name: "Next" });
    expect(shown(container)[0]).toBe("row 1");
    expect(back).toHaveProperty("disabled", true);
    expect(container.querySelector(".assistant-pagination span")!.textContent).toBe("1–50 / 120");
    fireEvent.click(next);
    fireEvent.click(next);
    expect(shown(container)).toEqual(rows(120).slice(100));
    expect(container.querySelector(".assistant-pagination span")!.textContent).toBe("101–120 / 120");
    expect(next).toHaveProperty("disabled", true);
    fireEvent.click(back);
    expect(shown(container)[0]).toBe("row 51");
  });

  it("falls back to the last page when the list shrinks", () => {
    const { container, rerender } = render(list(rows(120)));
    fireEvent.click(screen.getByRole("button", { name: "Next" }));
    fireEvent.click(screen.getByRole("button", { name: "Next" }));
    rerender(list(rows(60)));
    expect(shown(container)).toEqual(rows(60).slice(50));
  });
});
