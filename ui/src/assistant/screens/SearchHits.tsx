// The files an answer talks about, as cards under it: the hits of the turn's
// cloud and local searches whose names the answer mentions, in the order it
// mentions them, with a button to open, show or download each.
// Touches: DOM (React elements only).
import { formatBytes, formatDate, useCatalogue } from "../../i18n";
import { FileIcon } from "../../kit/FileBadges";
import { Icon } from "../../kit/Icon";
import { parentPath } from "../../kit/paths";
import { SafeName } from "../../kit/SafeName";
import { macFolderLabel } from "./labels";

export interface SearchHitCard {
  id: string;
  name: string;
  kind: "local" | "cloud";
  path?: string;
  location: string;
  // Seconds since the epoch.
  date?: number;
  size?: number;
  file?: { id: string; folderId: string | null };
  folder?: boolean;
}

export interface SearchResult {
  toolName: string;
  value: unknown;
  isError?: boolean;
}

const maxCards = 3;
type Json = Record<string, unknown>;
const isObject = (value: unknown): value is Json => typeof value === "object" && value !== null && !Array.isArray(value);
const numberOr = (value: unknown) => (typeof value === "number" && Number.isFinite(value) ? value : undefined);

function secondsOf(value: unknown): number | undefined {
  if (typeof value === "number") return numberOr(value);
  if (typeof value !== "string" || value === "") return undefined;
  const number = Number(value);
  if (Number.isFinite(number)) return number;
  const parsed = Date.parse(value);
  return Number.isNaN(parsed) ? undefined : Math.floor(parsed / 1000);
}

// A cloud hit, whole or in its reduced form {id, name, kind}.
function cloudCard(hit: unknown): SearchHitCard | null {
  if (!isObject(hit)) return null;
  const item = isObject(hit.file) ? hit.file : isObject(hit.folder) ? hit.folder : hit;
  if (typeof item.id !== "string" || typeof item.name !== "string") return null;
  const isFile = hit.type === "file" || hit.kind === "file" || isObject(hit.file);
  const folderId = typeof item.folderId === "string" ? item.folderId : null;
  const date = secondsOf(item.updatedAt ?? item.createdAt);
  const size = numberOr(item.size);
  return {
    id: item.id,
    name: item.name,
    kind: "cloud",
    location: typeof hit.path === "string" ? hit.path : "",
    ...(date !== undefined ? { date } : {}),
    ...(size !== undefined ? { size } : {}),
    ...(isFile ? { file: { id: item.id, folderId } } : { folder: true }),
  };
}

function localCard(entry: unknown): SearchHitCard | null {
  if (!isObject(entry) || typeof entry.path !== "string" || typeof entry.name !== "string") return null;
  const date = secondsOf(entry.modified);
  const size = entry.kind === "file" ? numberOr(entry.size) : undefined;
  return {
    id: entry.path,
    name: entry.name,
    kind: "local",
    path: entry.path,
    location: macFolderLabel(parentPath(entry.path)),
    ...(date !== undefined ? { date } : {}),
    ...(size !== undefined ? { size } : {}),
    ...(entry.kind !== "file" ? { folder: true } : {}),
  };
}

function cardsOf(result: SearchResult): SearchHitCard[] {
  if (result.isError === true) return [];
  const value = result.value;
  if (isObject(value) && value.refetchRequired === true) return [];
  if (result.toolName === "search_cloud" && Array.isArray(value)) {
    return value.map(cloudCard).filter((card) => card !== null);
  }
  if (result.toolName === "find_local" && isObject(value) && Array.isArray(value.items)) {
    return value.items.map(localCard).filter((card) => card !== null);
  }
  return [];
}

// The hits an answer names, by first mention, each once, at most three.
export function answerSearchHits(answer: string, results: readonly SearchResult[]): SearchHitCard[] {
  const text = answer.normalize("NFC");
  const seen = new Set<string>();
  const named: { card: SearchHitCard; at: number }[] = [];
  for (const card of results.flatMap(cardsOf)) {
    const key = `${card.kind}\n${card.id}`;
    const at = card.name === "" ? -1 : text.indexOf(card.name.normalize("NFC"));
    if (at < 0 || seen.has(key)) continue;
    seen.add(key);
    named.push({ card, at });
  }
  return named
    .sort((a, b) => a.at - b.at)
    .slice(0, maxCards)
    .map((one) => one.card);
}

export interface SearchHitCardsProps {
  hits: readonly SearchHitCard[];
  onOpen(hit: SearchHitCard): void;
  onDownload(fileId: string): void;
  onShow(path: string): void;
}

export function SearchHitCards({ hits, onOpen, onDownload, onShow }: SearchHitCardsProps) {
  const texts = useCatalogue()();
  if (hits.length === 0) return null;
  return (
    <ul className="assistant-search-hits" aria-label={texts.assistant.searchResults}>
      {hits.map((hit) => (
        <li key={`${hit.kind}:${hit.id}`} className="assistant-search-hit">
          {hit.folder === true ? <Icon name="folder" /> : <FileIcon name={hit.name} />}
          <div className="assistant-search-hit-text">
            <SafeName name={hit.name} />
            <span className="assistant-search-hit-place">
              {hit.kind === "cloud" ? "Velun" : texts.assistant.locationMac}
              {hit.location !== "" && " › "}
              {hit.location !== "" && <SafeName name={hit.location} />}
            </span>
            <span className="assistant-search-hit-meta">
              {[hit.date !== undefined ? formatDate(hit.date * 1000) : "", hit.size !== undefined ? formatBytes(hit.size) : ""]
                .filter(Boolean)
                .join(" · ")}
            </span>
          </div>
          {hit.kind === "cloud" ? (
            <>
              <button type="button" onClick={() => onOpen(hit)}>
                {texts.assistant.searchOpen}
              </button>
              {hit.file !== undefined && (
                <button type="button" onClick={() => onDownload(hit.file!.id)}>
                  {texts.assistant.searchDownload}
                </button>
              )}
            </>
          ) : (
            <button type="button" onClick={() => onShow(hit.path!)}>
              {texts.assistant.searchShow}
            </button>
          )}
        </li>
      ))}
    </ul>
  );
}
