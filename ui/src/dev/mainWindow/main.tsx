// Development-only page for the main window's render benchmark: the window
// over a service stand-in whose big folder answers when the driver says so,
// and a bare React table of the same names as the baseline. Never part of
// the shipped page.
// Touches: DOM (mounts into its own document, a global for the driver).
import { useState } from "react";
import { createRoot } from "react-dom/client";
import { flushSync } from "react-dom";
import { setLanguagePreference } from "../../i18n";
import "../../styles.css";
import { MainWindow } from "../../workspace/mainWindow/MainWindow";
import { frame, installServiceStandIn } from "./native";
import { inertDesktop } from "../../desktop/inertDesktop";

setLanguagePreference("en");

const bigId = "a0000000-0000-4000-8000-0000000000b1";
const rowCount = 5_000;
const names = Array.from({ length: rowCount }, (_, i) => `Report ${String(i + 1).padStart(4, "0")} ${i % 7 === 0 ? "sketch" : "final"}.pdf`);

const folder = (id: string, name: string) => ({
  id,
  name,
  encrypted: false,
  privacyLevel: "standard",
  effectivePrivacyLevel: "standard",
  protected: false,
});
const file = (i: number) => ({
  id: `b0000000-0000-4000-8000-${String(i).padStart(12, "0")}`,
  name: names[i],
  privacyLevel: "standard",
  currentVersionId: `c0000000-0000-4000-8000-${String(i).padStart(12, "0")}`,
  versionCount: 1,
  size: 1000 + i,
  mime: "application/pdf",
  area: "standard",
  encrypted: false,
  protected: false,
  description: null,
  lockedUntil: null,
  createdAt: 1_700_000_000,
  updatedAt: 1_700_000_000 + i,
});
const bigListing = { folder: folder(bigId, "Big"), breadcrumbs: [{ id: bigId, name: "Big" }], folders: [], files: names.map((_, i) => file(i)) };
const rootListing = { folder: null, breadcrumbs: [], folders: [folder(bigId, "Big")], files: [] };

// Framed before the clock starts: the reply is what the native side hands
// over, so its making is not the window's cost.
const bigReply = frame(bigListing);

let release: (() => void) | null = null;
let repliedAt = 0;
installServiceStandIn(async (url) => {
  if (url.pathname === "/upload-requests") return { requests: [] };
  if (url.searchParams.get("folderId") !== bigId) return rootListing;
  await new Promise<void>((done) => (release = done));
  const reply = bigReply.slice(0);
  repliedAt = performance.now();
  return reply;
});

const painted = () => new Promise<number>((done) => requestAnimationFrame(() => setTimeout(() => done(performance.now()), 0)));
const rowsShown = () => document.querySelectorAll("tbody tr").length;
// The rows a table lists: a long one renders only those in view and
// announces the whole count; the bare table renders all of them.
const rowsListed = () => {
  const count = document.querySelector(".file-table")?.getAttribute("aria-rowcount");
  return count ? (rowsShown() > 0 ? Number(count) - 1 : 0) : rowsShown();
};

async function until(test: () => boolean): Promise<void> {
  while (!test()) await new Promise((done) => setTimeout(done, 0));
}

function BareTable({ filter }: { filter: string }) {
  const shown = filter === "" ? names : names.filter((name) => name.toLowerCase().includes(filter));
  return (
    <table>
      <tbody>
        {shown.map((name) => (
          <tr key={name}>
            <td>{name}</td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}

let setBareFilter: ((filter: string) => void) | null = null;
function Bare() {
  const [filter, setFilter] = useState("");
  setBareFilter = setFilter;
  return <BareTable filter={filter} />;
}

// Types one character into the window's filter as the user would.
function typeIntoFilter(text: string): void {
  const field = document.querySelector<HTMLInputElement>('input[type="search"]')!;
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(field, text);
  field.dispatchEvent(new Event("input", { bubbles: true }));
}

const root = createRoot(document.getElementById("root")!);

(window as unknown as { __bench: unknown }).__bench = {
  // Milliseconds from the big folder's reply to its rows painted.
  async windowListing(): Promise<number> {
    root.render(
      <MainWindow
        desktop={inertDesktop()}
        user={{ id: "u1", email: "ada@example.com", usedBytes: 1, quotaBytes: 10, createdAt: 1 }}
        token="bench"
        banner={null}
        busy={false}
        onRetry={() => {}}
        onLogout={() => {}}
        onRefreshUser={() => Promise.resolve()}
      />,
    );
    await until(() => document.querySelector("[data-folder-id]") !== null);
    document.querySelector("[data-folder-id]")!.dispatchEvent(new MouseEvent("dblclick", { bubbles: true }));
    await until(() => release !== null);
    release!();
    await until(() => rowsListed() === rowCount);
    return (await painted()) - repliedAt;
  },
  // Milliseconds from one filter keystroke to the filtered rows painted.
  async windowFilter(): Promise<number> {
    const before = rowsListed();
    const start = performance.now();
    typeIntoFilter("k");
    await until(() => rowsListed() !== before);
    return (await painted()) - start;
  },
  async bareListing(): Promise<number> {
    const start = performance.now();
    flushSync(() => root.render(<Bare />));
    await until(() => rowsShown() === rowCount);
    return (await painted()) - start;
  },
  async bareFilter(): Promise<number> {
    const before = rowsShown();
    const start = performance.now();
    setBareFilter!("k");
    await until(() => rowsShown() !== before);
    return (await painted()) - start;
  },
};
