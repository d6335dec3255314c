// Every shared component and class, once in the light and once in the dark
// theme, side by side.
// Touches: pure rendering (and a toast store of its own).
import { useEffect, useMemo, useState, type ReactNode } from "react";
import {
  BrandMark,
  ConnectionStatus,
  DialogShell,
  FileIcon,
  Icon,
  iconNames,
  PrivacyBadge,
  SafeName,
  StorageMeter,
  ToastStore,
  ToastView,
  TrashFolderSummary,
} from "../../kit";

const slow = { message: () => "No response from Velun. Reconnecting…", tone: "warning" };
// Long enough to stay for a screenshot, short enough for the browser's timer.
const forAWhile = 2_000_000_000;

const sampleFiles = [
  "Report.pdf",
  "Letter.docx",
  "Budget.xlsx",
  "Pitch.key",
  "photo.JPEG",
  "Clip.mov",
  "Song.flac",
  "archive.tar.gz",
  "notes.markdown",
  "main.rs",
  "README",
];

const longName = `Quarterly planning notes for the whole team including every appendix and the minutes of all meetings.docx`;
const trickyName = "invoice\u202Efdp.exe";
const flagName = "🏴\u{E0067}\u{E0062}\u{E0073}\u{E0063}\u{E0074}\u{E007F} tartan pattern.txt";

function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="gallery-section">
      <h3>{title}</h3>
      {children}
    </section>
  );
}

function Toasts() {
  const store = useMemo(() => new ToastStore(forAWhile), []);
  useEffect(() => {
    store.show({ tone: "success", message: () => "Moved “Report.pdf” to Recently Deleted.", undo: () => {} });
    store.show({
      tone: "info",
      message: () => "Created folder “Plans” in “Work”.",
      action: { label: () => "Show", run: () => {} },
    });
    store.show({ tone: "info", message: () => "Nothing changed: the version is identical." });
    return () => store.dispose();
  }, [store]);
  return (
    <div className="gallery-toasts">
      <ToastView store={store} />
    </div>
  );
}

function DialogSample({ theme }: { theme: string }) {
  const [open, setOpen] = useState(false);
  const [busy, setBusy] = useState(false);
  return (
    <>
      <button type="button" className="button" data-open-dialog={theme} onClick={() => setOpen(true)}>
        Open dialog
      </button>
      {open && (
        <DialogShell title="Rename" icon="pencil" preventClose={busy} onClose={() => setOpen(false)}>
          <p>Choose a new name. A name may not hold direction controls.</p>
          <label className="dialog-field">
            Name
            <input defaultValue={longName} aria-invalid="true" />
          </label>
          <p className="field-error">This name is already taken.</p>
          <label className="checkbox-label">
            <input type="checkbox" checked={busy} onChange={(event) => setBusy(event.target.checked)} />
            Keep open (refuse Escape)
          </label>
          <div className="dialog-buttons">
            <button type="button" className="button quiet" onClick={() => setOpen(false)}>
              Cancel
            </button>
            <button type="button" className="button primary">
              Rename
            </button>
          </div>
        </DialogShell>
      )}
    </>
  );
}

function Panel({ theme }: { theme: "light" | "dark" }) {
  return (
    <div className="gallery-panel" data-theme={theme}>
      <h2>{theme}</h2>

      <Section title="Brand mark">
        <BrandMark />
      </Section>

      <Section title="Icons">
        <div className="gallery-icons">
          {iconNames.map((name) => (
            <span key={name} title={name}>
              <Icon name={name} />
            </span>
          ))}
        </div>
      </Section>

      <Section title="Buttons">
        <div className="gallery-row">
          <button type="button" className="button">
            <Icon name="upload" />
            Upload
          </button>
          <button type="button" className="button primary">
            Create
          </button>
          <button type="button" className="button primary" disabled>
            Busy
          </button>
          <button type="button" className="button quiet">
            Cancel
          </button>
          <button type="button" className="button quiet" disabled>
            Quiet off
          </button>
          <button type="button" className="button danger">
            Delete
          </button>
        </div>
        <div className="gallery-row">
          <button type="button" className="link-button">
            Show in folder
          </button>
          <button type="button" className="icon-button" aria-label="More">
            <Icon name="more" />
          </button>
          <button type="button" className="icon-button small" aria-label="Close">
            <Icon name="close" />
          </button>
          <kbd>Ctrl+Z</kbd>
          <a href="#top">A link</a>
        </div>
        <p className="field-hint">A hint below a field.</p>
        <p className="field-error">An error below a field.</p>
      </Section>

      <Section title="File icons and privacy">
        <div className="gallery-row">
          {sampleFiles.map((name) => (
            <FileIcon key={name} name={name} />
          ))}
          <PrivacyBadge level="private" />
          <PrivacyBadge level="vault" />
          <PrivacyBadge level="standard" />
        </div>
      </Section>

      <Section title="Names">
        <div className="gallery-names">
          <div className="gallery-name-row">
            <FileIcon name={longName} />
            <SafeName name={longName} splitExtension />
          </div>
          <div className="gallery-name-row">
            <FileIcon name={flagName} />
            <SafeName name={flagName} splitExtension />
          </div>
          <div className="gallery-name-row">
            <SafeName name={trickyName} />
          </div>
          <div className="gallery-name-row">
            <SafeName name="  spaced  " />
          </div>
          <div className="gallery-name-row">
            <span>
              <TrashFolderSummary name="Old projects" fileCount={12} size={48_200_000} />
            </span>
          </div>
        </div>
      </Section>

      <Section title="Storage">
        <div className="gallery-meters">
          <StorageMeter used={3_400_000_000} quota={10_000_000_000} />
          <StorageMeter used={9_500_000_000} quota={10_000_000_000} />
          <StorageMeter used={42_000_000_000} quota={1e15} />
        </div>
      </Section>

      <Section title="Connection">
        <div className="gallery-row">
          <span>Footer:</span>
          <ConnectionStatus status={slow} />
          <span className="gallery-empty-status">
            <ConnectionStatus status={null} />
          </span>
        </div>
        <div className="gallery-fixed-frame">
          <ConnectionStatus floating status={slow} />
        </div>
      </Section>

      <Section title="Banner">
        <div className="offline-banner" role="alert">
          <Icon name="cloud" />
          <span>No connection to the server</span>
          <button type="button" className="icon-button" aria-label="Dismiss message">
            <Icon name="close" />
          </button>
        </div>
      </Section>

      <Section title="Toasts">
        <Toasts />
      </Section>

      <Section title="Dialog">
        <DialogSample theme={theme} />
      </Section>

      <Section title="Start-up">
        <div className="gallery-startup">
          <main className="startup">
            <BrandMark />
            <div>Velun</div>
            <progress />
          </main>
        </div>
      </Section>
    </div>
  );
}

export function Gallery() {
  useEffect(() => {
    document.body.dataset.galleryReady = "true";
  }, []);
  return (
    <div className="gallery">
      <Panel theme="light" />
      <Panel theme="dark" />
    </div>
  );
}
