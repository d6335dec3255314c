// The main window's sidebar in its plain form: the brand, the places (the
// cloud, its top-level folders, Recently Deleted, Shared, Buckets), help, a
// notice the window passes (the update offer) and the storage meter.
// Touches: pure rendering (texts from the active catalogue).
import { useCatalogue } from "../../i18n";
import { BrandMark, SafeName, StorageMeter } from "../../kit";
import { BUCKETS, SHARES, TRASH, type Place } from "./navigation";

export interface SidebarProps {
  roots: readonly { id: string; name: string }[];
  place: Place;
  disabled: boolean;
  usage: { used: number; quota: number } | null;
  onNavigate: (place: Place) => void;
  onHelp: () => void;
  notice?: React.ReactNode;
}

export function Sidebar({ roots, place, disabled, usage, onNavigate, onHelp, notice }: SidebarProps) {
  const texts = useCatalogue()();
  const entry = (target: Place, label: React.ReactNode, key: string) => (
    <li key={key}>
      <button
        type="button"
        aria-current={place === target ? "page" : undefined}
        disabled={disabled}
        onClick={() => onNavigate(target)}
      >
        {label}
      </button>
    </li>
  );
  return (
    <aside className="sidebar">
      <div className="sidebar-title" data-velun-drag-region="">
        <BrandMark /> <span>{texts.common.brand}</span>
      </div>
      <nav aria-label={texts.files.yourCloud}>
        <ul>
          {entry(null, texts.files.all, "root")}
          {roots.map((folder) => entry(folder.id, <SafeName name={folder.name} />, folder.id))}
          {entry(TRASH, texts.files.trash, TRASH)}
          {entry(SHARES, texts.sharing.global, SHARES)}
          {entry(BUCKETS, texts.buckets.global, BUCKETS)}
        </ul>
      </nav>
      <button type="button" className="sidebar-help" onClick={onHelp}>
        {texts.help.title}
      </button>
      {notice}
      {usage ? <StorageMeter used={usage.used} quota={usage.quota} /> : <p className="subtle">{texts.files.storageTagline}</p>}
    </aside>
  );
}
