// The page's side of the main window walk (mainwindow_walk_test.cpp): the
// helpers each step's script uses, run in the real window before the step's
// own lines, with the harness's page waits (page_waits in harness.hpp)
// before them. A step acts as the user would and waits, on changes of the
// document, until the window shows what it expects; it answers what the
// window shows.

// What the user sees of the window now.
const seen = () => {
  const text = (element) => element?.textContent?.trim() ?? null;
  const toolbarButton = (name) => document.querySelector(`.toolbar button[aria-label="${name}"]`);
  const loading = document.querySelector(".list-skeleton, .management-view [aria-busy=true]") !== null;
  return {
    heading: loading ? null : text(document.querySelector("main h1")),
    path: [...document.querySelectorAll(".breadcrumbs > *")].map((crumb) => text(crumb) ?? ""),
    rows: [...document.querySelectorAll("tr[data-row-id] .filename .safe-name")].map((cell) => text(cell) ?? ""),
    back: toolbarButton("Back")?.disabled === false,
    forward: toolbarButton("Forward")?.disabled === false,
    current: text(document.querySelector(".sidebar-navigation [aria-current=page]")),
    footer: text(document.querySelector(".selection-summary")),
    filter: document.querySelector(".filter-field input")?.value ?? null,
    banners: [...document.querySelectorAll(".error-banner, .offline-banner")].map(text),
    sidebar: Number(document.querySelector(".sidebar-splitter")?.getAttribute("aria-valuenow") ?? 0),
  };
};

// Waits until every field given in expected is what the window shows.
const shows = (expected) =>
  wait(() => {
    const now = seen();
    return Object.entries(expected).every(([key, value]) => JSON.stringify(now[key]) === JSON.stringify(value)) && now;
  }, `the window showing ${JSON.stringify(expected)}`);

// Waits until two frames have been drawn since the last change.
const painted = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));

const labelled = (text) =>
  [...document.querySelectorAll("input")].find(
    (input) => [...(input.labels ?? [])].some((label) => label.textContent.trim() === text) || input.getAttribute("aria-label") === text,
  );
const enabledButton = (text) => [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === text && !b.disabled);
// Sets a field's value the way typing does.
const type = (input, value) => {
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, value);
  input.dispatchEvent(new Event("input", { bubbles: true }));
};

const row = (name) =>
  [...document.querySelectorAll("tr[data-row-id]")].find((candidate) => candidate.querySelector(".safe-name")?.textContent === name);
const openRow = async (name) => {
  const target = await wait(() => row(name), `the row ${name}`);
  target.dispatchEvent(new MouseEvent("dblclick", { bubbles: true }));
};
const sidebarEntry = (name) =>
  [...document.querySelectorAll(".sidebar-navigation button")].find((entry) => entry.textContent.trim() === name);
const toolbar = (name) => document.querySelector(`.toolbar button[aria-label="${name}"]`);

async function signIn(email, code) {
  await loaded();
  type(await wait(() => labelled("Email"), "the e-mail field"), email);
  (await wait(() => enabledButton("Continue"), "Continue")).click();
  type(await wait(() => labelled("Email code"), "the code field"), code);
}
