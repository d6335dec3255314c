import { describe, expect, it } from "vitest";
import { BUCKETS, SHARES, TRASH, canGoForward, currentPlace, goBack, goForward, initialHistory, navigate, parentPlace } from "./navigation";

describe("history", () => {
  it("keeps the place when navigating to it again, and drops forward entries on a new place", () => {
    let history = navigate(initialHistory, "a");
    history = navigate(history, "b");
    expect(navigate(history, "b")).toBe(history);
    history = goBack(goBack(history));
    expect(currentPlace(history)).toBeNull();
    expect(goBack(history)).toBe(history);
    history = navigate(history, TRASH);
    expect(history.entries).toEqual([null, TRASH]);
    expect(canGoForward(history)).toBe(false);
    expect(goForward(history)).toBe(history);
  });
});

describe("parentPlace", () => {
  const crumbs = [{ id: "a" }, { id: "b" }];
  it.each([
    ["the root has none", null, [], undefined],
    ["the trash leads to the root", TRASH, [], null],
    ["Shared leads to the root", SHARES, [], null],
    ["Buckets leads to the root", BUCKETS, [], null],
    ["a top folder leads to the root", "a", [{ id: "a" }], null],
    ["a subfolder leads to the crumb before it", "b", crumbs, "a"],
  ])("%s", (_case, place, breadcrumbs, parent) => {
    expect(parentPlace(place, breadcrumbs)).toBe(parent);
  });
});
