import { baseName, homeRelative, joinPath, parentPath } from "./paths";

describe("path helpers", () => {
  it.each([
    ["/a/b", "/a"],
    ["/a", ""],
    ["a/b/", "a/b"],
    ["plain", ""],
  ])("parentPath(%j) is %j", (path, expected) => {
    expect(parentPath(path)).toBe(expected);
  });

  it.each([
    ["/", "/"],
    ["/a/b/", "b"],
    ["/a/b", "b"],
    ["", ""],
    ["name", "name"],
  ])("baseName(%j) is %j", (path, expected) => {
    expect(baseName(path)).toBe(expected);
  });

  it.each([
    ["/", "x", "/x"],
    ["/a/", "x", "/a/x"],
    ["/a", "x", "/a/x"],
    ["/a//", "x", "/a//x"],
  ])("joinPath(%j, %j) is %j", (folder, name, expected) => {
    expect(joinPath(folder, name)).toBe(expected);
  });

  it.each([
    ["/Users/me", "~"],
    ["/Users/me/", "~/"],
    ["/home/user/x", "~/x"],
    ["/Users/Shared/x", "~/x"],
    ["/Users", "/Users"],
    ["/Users/", "/Users/"],
    ["/home", "/home"],
    ["/Volumes/Users/me", "/Volumes/Users/me"],
    ["/homestead/user/x", "/homestead/user/x"],
    ["/tmp/x", "/tmp/x"],
  ])("homeRelative(%j) is %j", (path, expected) => {
    expect(homeRelative(path)).toBe(expected);
  });
});
