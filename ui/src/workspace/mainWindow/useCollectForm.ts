// The upload-request form the user opened for a folder (from the sidebar's
// menu or the folder heading), kept under the scope key it was opened with.
// A new upload request, made there or anywhere else, closes it: the window
// then shows the created request instead.
// Touches: pure React state.
import { useCallback, useEffect, useState } from "react";
import type { BucketFolder } from "../buckets/BucketForm";
import { onBucketCreated } from "../buckets/createBucket";

export function useCollectForm(userId: string | null, scope: string | null) {
  const [opened, setOpened] = useState<{ scope: string; folder: BucketFolder } | null>(null);

  useEffect(() => {
    if (userId === null) return;
    return onBucketCreated(userId, () => setOpened(null));
  }, [userId]);

  const open = useCallback((folder: BucketFolder) => {
    if (scope !== null) setOpened({ scope, folder });
  }, [scope]);
  const close = useCallback(() => setOpened(null), []);

  return { folder: opened !== null && opened.scope === scope ? opened.folder : null, open, close };
}
