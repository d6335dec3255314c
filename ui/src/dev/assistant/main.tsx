// Development-only page with the assistant's approval card, its details and
// the sheets (history, file access, change history) on fixture data, for
// screenshots in both themes. Never part of the shipped page.
// Touches: DOM (mounts into its own document).
import { createRoot } from "react-dom/client";
import { setLanguagePreference } from "../../i18n";
import "../../styles.css";
import "./assistant.css";
import type { Message } from "../../assistant/contract/messages";
import type { Conversation } from "../../assistant/controller/types";
import { changeTasks, type ExecutedPlan } from "../../assistant/history/changes";
import { toolResult } from "../../assistant/loop/results";
import { ApprovalCard, AssistantSheet, type SheetController, type SheetSnapshot } from "../../assistant/screens";
import { renameWithErrorsPlan, tidyPlan } from "../../assistant/screens/ApprovalCard.fixtures";

setLanguagePreference("en");

const home = "/home/ala";
const now = Date.now();
const minutesAgo = (minutes: number) => now - minutes * 60_000;
const message = (role: "user" | "assistant", text: string) => ({ role, content: text }) as Message;
const conversation = (id: string, title: string, updatedAt: number, extra: Partial<Conversation> = {}): Conversation => ({
  id,
  title,
  messages: [message("user", title), message("assistant", `Here is what I found about ${title.toLowerCase()}.`)],
  quality: "standard",
  draft: "",
  createdAt: updatedAt,
  updatedAt,
  ...extra,
});

const moved: ExecutedPlan = {
  id: "p1",
  taskId: "t1",
  taskTitle: "Tidy the Desktop screenshots",
  createdAt: minutesAgo(90),
  items: [{ action: { id: "m", name: "move_local", input: {} }, label: `${home}/Desktop/shot.png`, destination: `${home}/Pictures`, size: 10 }],
  results: [toolResult("m", { moved: "shot.png" })],
  journal: ["j1"],
};

const snapshot = (view: SheetSnapshot["view"]): SheetSnapshot => ({
  view,
  error: null,
  busy: false,
  conversations: [
    conversation("c1", "Free space on the Desktop", minutesAgo(4), { pinned: true }),
    conversation("c2", "Invoices from March", minutesAgo(200)),
    conversation("c3", "Holiday photos", minutesAgo(60 * 24 * 9)),
  ],
  current: "c1",
  workingIds: ["c2"],
  completed: [],
  archivedChanges: [moved as never],
  journal: [
    { id: "j1", from: `${home}/Desktop/shot.png`, to: `${home}/Pictures/shot.png`, createdAt: minutesAgo(90) },
    { id: "j2", from: `${home}/Documents/draft.txt`, to: `${home}/Documents/Letters/draft.txt`, createdAt: minutesAgo(30) },
  ],
  journalReady: true,
  roots: [home, `${home}/Documents`, "/media/ala/Photos"],
  contentRoots: [`${home}/Documents`],
  suggestions: [`${home}/Desktop`, `${home}/Documents`, `${home}/Downloads`],
});

const nothing = async () => undefined;
const controller: SheetController = {
  select: () => {},
  rename: () => {},
  pin: () => {},
  deleteConversation: nothing,
  show: () => {},
  getChangeTasks: () => changeTasks([{ plans: [moved] }]),
  canUndoTask: () => true,
  restorePlan: () => {},
  undo: async () => 0,
  refreshContentConsent: nothing,
  grant: async () => false,
  grantVolume: nothing,
  wholeMac: async () => false,
  revoke: nothing,
  setContentConsent: nothing,
  contentConsentAvailable: (path) => path !== home && !path.startsWith("/media/"),
  repairContentProtection: nothing,
  recoverProtection: nothing,
  reportError: () => {},
};

function Screens({ theme }: { theme: "light" | "dark" }) {
  return (
    <div data-theme={theme} className="assistant-dev-column">
      <ApprovalCard items={tidyPlan.items} keptFiles={tidyPlan.keptFiles} keptFolder={tidyPlan.keptFolder} onApprove={nothing} onCancel={() => {}} composerInUse={() => true} />
      <ApprovalCard items={renameWithErrorsPlan.items} onApprove={nothing} onCancel={() => {}} composerInUse={() => true} />
      <AssistantSheet snapshot={snapshot("access")} controller={controller} volumes={async () => ["/media/ala/Backup disk"]} />
      <AssistantSheet snapshot={snapshot("history")} controller={controller} />
      <AssistantSheet snapshot={snapshot("changes")} controller={controller} />
    </div>
  );
}

createRoot(document.getElementById("root")!).render(
  <div className="assistant-dev">
    <Screens theme="light" />
    <Screens theme="dark" />
  </div>,
);
document.body.dataset.assistantReady = "";
