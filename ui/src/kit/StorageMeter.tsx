// The storage meter at the foot of the sidebar.
// Touches: pure rendering (texts and formats of the active language).
import { formatBytes, formatNumber, useCatalogue } from "../i18n";
import { isUnlimitedQuota, storageRatio } from "./fileKinds";

export interface StorageMeterProps {
  used: number;
  quota: number;
}

export function StorageMeter({ used, quota }: StorageMeterProps) {
  const texts = useCatalogue()();
  if (isUnlimitedQuota(quota)) {
    return (
      <div className="storage-meter">
        <p>
          <strong>{texts.storage.unlimited(formatBytes(used))}</strong>
        </p>
      </div>
    );
  }
  const ratio = storageRatio(used, quota);
  const free = Math.max(0, quota - used);
  const low = quota > 0 && ratio >= 0.9;
  const maximum = Math.max(1, quota);
  return (
    <div className={low ? "storage-meter low" : "storage-meter"} title={texts.storage.free(formatBytes(free))}>
      <p className="storage-head">
        <span>{texts.storage.label}</span>
        <span>{formatNumber(ratio, { style: "percent", maximumFractionDigits: 0 })}</span>
      </p>
      <p>
        <strong>{texts.files.storage(formatBytes(used), formatBytes(quota))}</strong>
      </p>
      <meter
        aria-label={texts.files.usedStorage}
        min={0}
        max={maximum}
        value={Math.min(used, maximum)}
        high={0.9 * maximum}
        optimum={0}
      />
      <p>{low ? texts.storage.almostFull(formatBytes(free)) : texts.files.storageTagline}</p>
    </div>
  );
}
