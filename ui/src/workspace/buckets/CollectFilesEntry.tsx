// "Collect files": starts an upload request for a folder, from its heading,
// its context menu or the sidebar's menu. A folder that cannot take uploads
// from others shows why instead.
// Touches: DOM.
import { useId } from "react";
import { useCatalogue } from "../../i18n";
import { Icon } from "../../kit";
import { acceptsUploadRequests } from "./createBucket";
import type { BucketFolder } from "./BucketForm";

export interface CollectFilesEntryProps {
  folder: BucketFolder;
  disabled?: boolean;
  menu?: boolean;
  onCollect: (folder: BucketFolder) => void;
}

export function CollectFilesEntry({ folder, disabled = false, menu = false, onCollect }: CollectFilesEntryProps) {
  const catalogue = useCatalogue();
  const texts = catalogue();
  const reasonId = useId();
  const refused = !acceptsUploadRequests(folder);
  const off = disabled || refused;
  return (
    <>
      <button
        type="button"
        className={menu ? "collect-files-menu" : "button quiet collect-files"}
        role={menu ? "menuitem" : undefined}
        disabled={off}
        title={refused ? texts.buckets.refusedPrivate : undefined}
        aria-describedby={refused ? reasonId : undefined}
        onClick={() => onCollect(folder)}
      >
        <Icon name="bucket" />
        {texts.management.collect}
      </button>
      {refused ? (
        <small id={reasonId} className="collect-files-reason">
          {texts.buckets.refusedPrivate}
        </small>
      ) : null}
    </>
  );
}
