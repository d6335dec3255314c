// What one turn of the assistant looked at: listings, searches and document
// reads with the text sent to the model, and the research helpers it ran.
// Touches: DOM (React elements only).
import { useState } from "react";
import { catalogue, formatBytes, useCatalogue } from "../../i18n";
import { Icon } from "../../kit/Icon";
import { SafeName } from "../../kit/SafeName";
import { escapeInvisible } from "../../kit/safeText";
import type { Activity } from "../storage";
import type { HelperReference, HelperStatus } from "../research/helpers";
import { macFolderLabel } from "./labels";
import { Markdown } from "./Markdown";

export interface TimelineHelper {
  id: string;
  title: string;
  status: HelperStatus;
  step?: unknown;
  summary: string;
  references: readonly HelperReference[];
  count: number;
  error?: string;
  truncated: boolean;
}

export interface ActivityTimelineProps {
  entries: readonly Activity[];
  running: boolean;
  helpers?: readonly TimelineHelper[];
  // The text sent to the model by each read of this session, by the read's
  // action id (or entry id); absent after a reload, so no excerpt is shown.
  excerpts?: ReadonlyMap<string, string>;
}

const shownReferences = 5;
const placeTools = new Set(["list_local", "find_local", "search_cloud"]);
const isFinished = (entry: Activity) => entry.duration !== undefined;
const helperActive = (helper: TimelineHelper) => helper.status === "queued" || helper.status === "working";

// Read while a component that subscribed to the language renders.
function activityText(entry: Activity): string {
  const texts = catalogue();
  switch (entry.name) {
    case "read_local_text":
      return isFinished(entry) && entry.content !== undefined ? texts.assistantContent.read : texts.assistantContent.reading;
    case "list_local":
      return texts.assistant.listing;
    case "find_local":
      return texts.assistant.finding;
    case "search_cloud":
      return texts.assistant.searchingCloud;
    default:
      return texts.assistant.preparing;
  }
}

function EntryLabel({ entry }: { entry: Activity }) {
  const texts = useCatalogue()();
  const label = macFolderLabel(entry.label);
  return <SafeName name={entry.name === "list_local" ? texts.assistant.quotedName(label) : label} />;
}

function StateMark({ state }: { state: "running" | "done" | "failed" }) {
  if (state === "running") return <span className="assistant-spinner" data-state="running" aria-hidden="true" />;
  return (
    <span className="assistant-state" data-state={state}>
      <Icon name={state === "done" ? "check" : "close"} />
    </span>
  );
}

function EntryRow({ entry, running, excerpt }: { entry: Activity; running: boolean; excerpt: string | undefined }) {
  const texts = useCatalogue()();
  const read = entry.name === "read_local_text";
  return (
    <li className="assistant-activity-entry">
      <StateMark state={running && !isFinished(entry) ? "running" : "done"} />
      <span>{activityText(entry)} </span>
      <EntryLabel entry={entry} />
      {read && isFinished(entry) && (
        <span className="assistant-activity-detail">
          {entry.content === undefined
            ? texts.assistantContent.unsupported
            : texts.assistantContent.details(entry.content.chars, entry.content.pages)}
        </span>
      )}
      {entry.count !== undefined && <span className="assistant-activity-detail">{texts.assistant.activityCount(entry.count)}</span>}
      {read && excerpt !== undefined && (
        <details className="assistant-excerpt">
          <summary>{texts.assistantContent.excerpt}</summary>
          <pre>{excerpt}</pre>
        </details>
      )}
    </li>
  );
}

function HelperRow({ helper }: { helper: TimelineHelper }) {
  const texts = useCatalogue()();
  const references = helper.references.slice(0, shownReferences);
  return (
    <li className="assistant-helper">
      <StateMark state={helperActive(helper) ? "running" : helper.status === "done" ? "done" : "failed"} />
      <SafeName name={helper.title} />
      <span className="assistant-activity-detail">{texts.assistant.helperStatus[helper.status]}</span>
      {typeof helper.step === "string" && helper.step !== "" && <span className="assistant-activity-detail">{escapeInvisible(helper.step)}</span>}
      {helper.error !== undefined && helper.status !== "stopped" && <span className="assistant-helper-error">{helper.error}</span>}
      {helper.summary !== "" && (
        <details>
          <summary>{texts.assistant.helperSummary(helper.count)}</summary>
          <Markdown text={helper.summary} />
          <ul>
            {references.map((reference, index) => (
              <li key={index}>
                <SafeName name={reference.path === undefined ? reference.name : macFolderLabel(reference.path)} />
              </li>
            ))}
          </ul>
          {(helper.references.length > shownReferences || helper.truncated) && <p>{texts.assistant.helperMore}</p>}
        </details>
      )}
    </li>
  );
}

function RunningLine({ entries, helpers }: { entries: readonly Activity[]; helpers: readonly TimelineHelper[] }) {
  const texts = useCatalogue()();
  const active = helpers.filter(helperActive).length;
  const newest = [...entries].reverse().find((entry) => !isFinished(entry));
  return (
    <div className="assistant-activity-running" role="status">
      {active > 0 && <p>{texts.assistant.parallelPlaces(active)}</p>}
      {newest !== undefined && (
        <p>
          <StateMark state="running" />
          <span>{activityText(newest)} </span>
          <EntryLabel entry={newest} />…
        </p>
      )}
    </div>
  );
}

function Totals({ entries }: { entries: readonly Activity[] }) {
  const texts = useCatalogue()();
  const counted = entries.filter((entry) => entry.count !== undefined);
  if (counted.length === 0) return null;
  const count = counted.reduce((sum, entry) => sum + (entry.count ?? 0), 0);
  const bytes = counted.reduce((sum, entry) => sum + (entry.bytes ?? 0), 0);
  const groups = Math.max(0, ...counted.map((entry) => (typeof entry.groups === "number" ? entry.groups : 0)));
  return (
    <p className="assistant-activity-totals">
      <span>{texts.assistant.activityFilesAndSize(count, formatBytes(bytes))}</span>
      {groups > 0 && <span>{texts.assistant.activityGroups(groups)}</span>}
    </p>
  );
}

function summaryText(entries: readonly Activity[]): string {
  const texts = catalogue();
  const places = new Set(entries.filter((entry) => placeTools.has(entry.name)).map((entry) => `${entry.name}\n${entry.label}`));
  return places.size > 0 ? texts.assistant.activityReviewed(places.size) : texts.assistant.activityFinished(entries.length);
}

// The list is open while the run works and keeps the user's choice after.
function useOpenWhileRunning(running: boolean): [boolean, (open: boolean) => void] {
  const [state, setState] = useState({ running, open: running });
  if (state.running !== running) {
    const next = { running, open: running || state.open };
    setState(next);
    return [next.open, (open) => setState({ running, open })];
  }
  return [state.open, (open) => setState({ running, open })];
}

export function ActivityTimeline({ entries, running, helpers = [], excerpts }: ActivityTimelineProps) {
  const [open, setOpen] = useOpenWhileRunning(running);
  if (entries.length === 0 && helpers.length === 0) return null;
  const showList = entries.some(isFinished) || helpers.length > 0;
  return (
    <section className="assistant-activity">
      {running && <RunningLine entries={entries} helpers={helpers} />}
      <Totals entries={entries} />
      {showList && (
        <details open={open} onToggle={(event) => setOpen(event.currentTarget.open)}>
          <summary>{summaryText(entries)}</summary>
          <ul className="assistant-activity-list">
            {entries.map((entry) => (
              <EntryRow key={entry.id} entry={entry} running={running} excerpt={excerpts?.get(entry.actionId ?? entry.id)} />
            ))}
            {helpers.map((helper) => (
              <HelperRow key={helper.id} helper={helper} />
            ))}
          </ul>
        </details>
      )}
    </section>
  );
}
