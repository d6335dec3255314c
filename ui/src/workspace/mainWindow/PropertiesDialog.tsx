// The one dialog through which the main window's file commands ask the user
// something: a name, a description, a destination folder, the Archive
// option, a privacy level, or a plain confirmation. It answers once: the
// choices, or null when cancelled.
// Touches: DOM (focus, text selection, animation frames); the service through the client (folder tree).
import { useEffect, useId, useLayoutEffect, useRef, useState, type FormEvent, type KeyboardEvent } from "react";
import type { ApiClient } from "../../api";
import { errorMessage, useCatalogue } from "../../i18n";
import type { PrivacyLevel } from "../../i18n/phrases";
import { DialogShell, SafeName, safeName } from "../../kit";
import type { DialogAnswer, DialogRequest } from "./actions/types";
import { acceptedName, nameSelectionEnd, validateName, type NameProblem } from "./names";

// The dialog answers the file actions' questions in their own terms.
export type PropertiesRequest = DialogRequest;
export type PropertiesAnswer = DialogAnswer;

export type FolderTreeClient = Pick<ApiClient, "items">;

export interface PropertiesDialogProps {
  request: PropertiesRequest;
  client: FolderTreeClient;
  onClose: (answer: PropertiesAnswer | null) => void;
}

export const MAX_LINE_LENGTH = 255;
export const MAX_TEXT_LENGTH = 2_000;
export const privacyOrder: readonly PrivacyLevel[] = ["standard", "private", "vault"];

export interface FolderOption {
  id: string;
  // The folder's own name, as stored.
  name: string;
  // Its path from the root for display: each name made safe, whose spaces
  // around a slash are marked, so that a folder "A / B" at the root never
  // reads like "B" inside "A".
  path: string;
}

// Every folder of the cloud, depth first and one request at a time, as its
// path from the root; excluded folders and all below them are not visited.
// A stop abandons the walk before its next request.
export async function loadFolderTree(
  client: FolderTreeClient,
  exclude: readonly string[] = [],
  signal?: AbortSignal,
): Promise<FolderOption[]> {
  const skipped = new Set(exclude);
  const options: FolderOption[] = [];
  const visit = async (folderId: string | null, path: readonly string[]) => {
    signal?.throwIfAborted();
    const listing = await client.items(folderId);
    for (const folder of listing.folders) {
      if (skipped.has(folder.id)) continue;
      const folderPath = [...path, safeName(folder.name)];
      options.push({ id: folder.id, name: folder.name, path: folderPath.join(" / ") });
      await visit(folder.id, folderPath);
    }
  };
  await visit(null, []);
  return options;
}

type TreeState = { status: "loading" } | { status: "failed"; error: unknown } | { status: "ready"; options: FolderOption[] };

function useFolderTree(client: FolderTreeClient, request: PropertiesRequest) {
  const [tree, setTree] = useState<TreeState>({ status: "loading" });
  const [chosen, setChosen] = useState<string | null>(null);
  const wanted = request.folders === true;
  useEffect(() => {
    if (!wanted) return;
    const walk = new AbortController();
    loadFolderTree(client, request.exclude, walk.signal)
      .then((options) => {
        if (walk.signal.aborted) return;
        setTree({ status: "ready", options });
        const initial = request.initialFolderId ?? null;
        setChosen(options.some((option) => option.id === initial) ? initial : null);
      })
      .catch((error: unknown) => {
        if (!walk.signal.aborted) setTree({ status: "failed", error });
      });
    // A closed dialog stops the walk.
    return () => walk.abort();
    // The request is fixed for the dialog's life.
  }, []);
  return { wanted, tree, chosen, setChosen };
}

function textProblem(request: PropertiesRequest, text: string): NameProblem | null {
  if (request.label === undefined) return null;
  if (request.name) return validateName(text, request.name.siblings, request.name.current);
  if (request.multiline) return null;
  return text.trim() === "" ? "empty" : null;
}

function strictness(level: PrivacyLevel): number {
  return privacyOrder.indexOf(level);
}

interface PrivacyPickerProps {
  floor: PrivacyLevel;
  level: PrivacyLevel;
  changeHint: boolean;
  onChange: (level: PrivacyLevel) => void;
}

function PrivacyPicker({ floor, level, changeHint, onChange }: PrivacyPickerProps) {
  const texts = useCatalogue()().files;
  const group = useId();
  return (
    <fieldset className="privacy-picker">
      <legend>{texts.privacy}</legend>
      {privacyOrder.map((option) => (
        <label key={option} className="privacy-option">
          <input
            type="radio"
            name={group}
            value={option}
            checked={level === option}
            disabled={strictness(option) < strictness(floor)}
            onChange={() => onChange(option)}
          />
          <span className="privacy-name">{texts.privacyLevels[option]}</span>
          <span className="privacy-hint">{texts.privacyHints[option]}</span>
        </label>
      ))}
      <p className="subtle">{texts.privacyInheritance}</p>
      {changeHint && <p className="subtle">{texts.privacyChangeHint}</p>}
    </fieldset>
  );
}

interface FolderPickerProps {
  tree: TreeState;
  chosen: string | null;
  onChoose: (id: string | null) => void;
}

function FolderPicker({ tree, chosen, onChoose }: FolderPickerProps) {
  const texts = useCatalogue()().files;
  const id = useId();
  const options = tree.status === "ready" ? tree.options : [];
  return (
    <div className="dialog-field folder-picker">
      <label htmlFor={id}>{texts.destination}</label>
      <select id={id} value={chosen ?? ""} disabled={tree.status !== "ready"} onChange={(event) => onChoose(event.target.value || null)}>
        <option value="">{texts.all}</option>
        {options.map((option) => (
          <option key={option.id} value={option.id}>
            {option.path}
          </option>
        ))}
      </select>
      {tree.status === "loading" && <p className="subtle" role="status">{texts.loadingFolders}</p>}
      {tree.status === "failed" && (
        <p className="field-error" role="alert">
          {errorMessage(tree.error)}
        </p>
      )}
    </div>
  );
}

// Focuses the field and selects its text (a file name up to its extension),
// now and again on the next frame, unless the user has typed or an input
// method is composing by then.
function useInitialFocus(
  field: React.RefObject<HTMLInputElement | HTMLTextAreaElement | null>,
  request: PropertiesRequest,
  typed: React.RefObject<boolean>,
  composing: React.RefObject<boolean>,
) {
  useLayoutEffect(() => {
    const apply = () => {
      const element = field.current;
      if (!element || typed.current || composing.current) return;
      element.focus();
      const text = element.value;
      const end = request.name ? nameSelectionEnd(text, request.name.isFile ? "file" : "folder") : text.length;
      element.setSelectionRange(0, end);
    };
    apply();
    const frame = requestAnimationFrame(apply);
    return () => cancelAnimationFrame(frame);
  }, []);
}

export function PropertiesDialog({ request, client, onClose }: PropertiesDialogProps) {
  const catalogue = useCatalogue();
  const texts = catalogue();
  const [text, setText] = useState(request.value ?? "");
  const [edited, setEdited] = useState(false);
  const [attempted, setAttempted] = useState(false);
  const [archive, setArchive] = useState(false);
  const floor = request.initialPrivacyLevel ?? "standard";
  const [level, setLevel] = useState<PrivacyLevel>(floor);
  const picker = useFolderTree(client, request);
  const field = useRef<HTMLInputElement & HTMLTextAreaElement>(null);
  const typed = useRef(false);
  const composing = useRef(false);
  const answered = useRef(false);
  const fieldId = useId();
  const problemId = useId();
  useInitialFocus(field, request, typed, composing);

  const answer = (value: PropertiesAnswer | null) => {
    if (answered.current) return;
    answered.current = true;
    onClose(value);
  };

  const problem = textProblem(request, text);
  const shownProblem = edited || attempted ? problem : null;
  const treeBlocks = picker.wanted && picker.tree.status !== "ready";

  const chooseLevel = (next: PrivacyLevel) => {
    if (strictness(next) >= strictness(floor)) setLevel(next);
  };

  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (composing.current || treeBlocks) return;
    if (problem !== null) {
      setAttempted(true);
      field.current?.focus();
      return;
    }
    const tree = picker.tree.status === "ready" ? picker.tree.options : [];
    const folderName = picker.wanted
      ? (tree.find((option) => option.id === picker.chosen)?.name ?? texts.files.all)
      : null;
    answer({
      value: request.name ? acceptedName(text) : text,
      folderId: picker.wanted ? picker.chosen : null,
      folderName,
      archive: request.archive === true && archive,
      encrypted: level !== "standard",
      privacyLevel: level,
    });
  };

  // Enter that accepts an input method's text belongs to the composition.
  const onFieldKeyDown = (event: KeyboardEvent) => {
    if (event.key === "Enter" && (event.nativeEvent.isComposing || composing.current || event.keyCode === 229)) {
      event.preventDefault();
    }
  };

  const fieldProps = {
    id: fieldId,
    ref: field,
    value: text,
    "aria-invalid": shownProblem !== null ? true : undefined,
    "aria-describedby": shownProblem !== null ? problemId : undefined,
    onChange: (event: React.ChangeEvent<HTMLInputElement | HTMLTextAreaElement>) => {
      typed.current = true;
      setEdited(true);
      setText(event.target.value);
    },
    onKeyDown: onFieldKeyDown,
    onCompositionStart: () => {
      composing.current = true;
    },
    onCompositionEnd: () => {
      composing.current = false;
    },
  };

  return (
    <DialogShell title={request.title} onClose={() => answer(null)}>
      <form className="properties-form" onSubmit={submit} noValidate>
        {request.message && <p>{request.message}</p>}
        {request.label !== undefined && (
          <div className="dialog-field">
            <label htmlFor={fieldId}>{request.label}</label>
            {request.multiline ? (
              <textarea {...fieldProps} rows={5} maxLength={MAX_TEXT_LENGTH} />
            ) : (
              // A name's limit is in characters (code points), which the name
              // rules check; the field's own limit counts UTF-16 units.
              <input {...fieldProps} type="text" maxLength={request.name ? undefined : MAX_LINE_LENGTH} autoComplete="off" spellCheck={false} />
            )}
            {request.name && (
              <output className="name-preview" aria-label={texts.files.name} htmlFor={fieldId}>
                <SafeName name={acceptedName(text)} />
              </output>
            )}
            {shownProblem !== null && (
              <p id={problemId} className="field-error" role="alert">
                {texts.names[shownProblem]}
              </p>
            )}
          </div>
        )}
        {picker.wanted && <FolderPicker tree={picker.tree} chosen={picker.chosen} onChoose={picker.setChosen} />}
        {request.archive && (
          <div className="archive-option">
            <label className="checkbox-label">
              <input type="checkbox" checked={archive} onChange={(event) => setArchive(event.target.checked)} />
              {texts.files.archiveOption}
            </label>
            <p className="subtle">{texts.files.archiveExplanation}</p>
          </div>
        )}
        {(request.newFolder || request.privacy) && (
          <PrivacyPicker floor={floor} level={level} changeHint={request.privacy === true} onChange={chooseLevel} />
        )}
        <div className="dialog-buttons">
          <button type="button" className="button quiet" onClick={() => answer(null)}>
            {texts.common.cancel}
          </button>
          <button type="submit" className="button primary" disabled={treeBlocks || shownProblem !== null}>
            {request.confirm ?? texts.common.save}
          </button>
        </div>
      </form>
    </DialogShell>
  );
}
