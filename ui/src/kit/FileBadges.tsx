// File-kind icons, folder privacy badges and the summary line of a trashed
// folder.
// Touches: pure rendering (texts from the active catalogue).
import { formatBytes, useCatalogue, type Catalogue } from "../i18n";
import type { PrivacyLevel } from "../i18n/phrases";
import { badgeText, kindOf } from "./fileKinds";
import { Icon } from "./Icon";
import { SafeName } from "./SafeName";

export function FileIcon({ name }: { name: string }) {
  return <FileIconView name={name} texts={useCatalogue()().files} />;
}

// The same icon without a subscription of its own, for long lists that
// read the catalogue once for all their rows.
export function FileIconView({ name, texts }: { name: string; texts: Catalogue["files"] }) {
  const kind = kindOf(name);
  return (
    <span className={`file-icon ${kind}`} role="img" aria-label={texts.type(texts.kinds[kind])}>
      <span>{badgeText(name) ?? texts.fileBadge}</span>
    </span>
  );
}

export function PrivacyBadge({ level }: { level: PrivacyLevel }) {
  const texts = useCatalogue()().files;
  if (level === "standard") return null;
  const label = `${texts.privacyLevels[level]}: ${texts.privacyHints[level]}`;
  return (
    <span className="privacy-badge" role="img" title={label} aria-label={label}>
      <Icon name={level === "vault" ? "shield" : "lock"} />
    </span>
  );
}

export interface TrashFolderSummaryProps {
  name: string;
  fileCount: number;
  size: number;
}

// The name, then " · <count> files · <size>".
export function TrashFolderSummary({ name, fileCount, size }: TrashFolderSummaryProps) {
  const texts = useCatalogue()().files;
  return (
    <>
      <SafeName name={name} />
      {texts.trashFolderSummary("", fileCount, formatBytes(size))}
    </>
  );
}
