// The main window's left column: the brand, the places, help, a notice the
// window passes (the update offer) and the storage meter, with the splitter
// that sets the column's width.
// Touches: pure rendering (texts from the active catalogue).
import { useCatalogue } from "../../i18n";
import { BrandMark, StorageMeter } from "../../kit";
import type { Place } from "./navigation";
import { SidebarNavigation, type SidebarFolder } from "./SidebarNavigation";
import { SidebarResizer } from "./SidebarResizer";

export interface SidebarProps {
  roots: readonly SidebarFolder[];
  place: Place;
  disabled: boolean;
  usage: { used: number; quota: number } | null;
  onNavigate: (place: Place) => void;
  onHelp: () => void;
  onCollect?: (folder: SidebarFolder) => void;
  notice?: React.ReactNode;
  width: number;
  onResize: (width: number) => void;
}

export function Sidebar({ roots, place, disabled, usage, onNavigate, onHelp, onCollect, notice, width, onResize }: SidebarProps) {
  const texts = useCatalogue()();
  return (
    <>
      <aside className="sidebar" id="cloud-sidebar">
        <div className="sidebar-title" data-velun-drag-region="">
          <BrandMark /> <span>{texts.common.brand}</span>
        </div>
        <SidebarNavigation
          folders={roots}
          place={place}
          onNavigate={onNavigate}
          onHelp={onHelp}
          onCollect={onCollect}
          disabled={disabled}
        />
        {notice}
        {usage ? <StorageMeter used={usage.used} quota={usage.quota} /> : <p className="subtle storage-tagline">{texts.files.storageTagline}</p>}
      </aside>
      <SidebarResizer width={width} onResize={onResize} />
    </>
  );
}
