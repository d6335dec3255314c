// The toolbar at the right of the folder heading: "New folder" with nothing
// selected, the actions for the selected items otherwise.
// Touches: pure rendering (texts from the active catalogue).
import { useCatalogue } from "../../i18n";
import { commandShortcutLabels, type CommandState, type FileCommand } from "./fileCommands";

export interface FolderActionsProps {
  count: number;
  inTrash: boolean;
  state: CommandState;
  firstProtected: boolean;
  onCommand: (command: FileCommand) => void;
  onClearSelection: () => void;
}

interface ActionProps {
  command: FileCommand;
  label: string;
  className?: string;
  state: CommandState;
  onCommand: (command: FileCommand) => void;
}

function Action({ command, label, className, state, onCommand }: ActionProps) {
  const format = useCatalogue()().files.shortcut;
  const shortcut = commandShortcutLabels[command];
  return (
    <button
      type="button"
      className={className}
      disabled={!state[command]}
      title={shortcut === undefined ? undefined : format(label, shortcut)}
      onClick={() => onCommand(command)}
    >
      {label}
    </button>
  );
}

export function FolderActions({ count, inTrash, state, firstProtected, onCommand, onClearSelection }: FolderActionsProps) {
  const texts = useCatalogue()();
  const action = (command: FileCommand, label: string, className?: string) => (
    <Action key={command} command={command} label={label} className={className} state={state} onCommand={onCommand} />
  );
  if (count === 0) return inTrash ? null : <div className="folder-actions">{action("newFolder", texts.files.newFolder)}</div>;
  const browsing = [
    action("download", texts.files.download),
    state.share && action("share", texts.sharing.menu),
    state.versionHistory && action("versionHistory", texts.selection.versionHistory),
    action("rename", texts.files.rename),
    action("move", texts.files.move),
    action("protect", firstProtected ? texts.files.unprotect : texts.files.protect),
    action("trash", texts.selection.trash, "danger"),
  ];
  return (
    <div className="folder-actions" role="toolbar" aria-label={texts.selection.toolbar}>
      <span className="selection-count">{texts.selection.count(count)}</span>
      {action("askAI", texts.assistant.askSelection, "primary")}
      {inTrash ? action("restore", texts.files.restore) : browsing}
      <button type="button" title={texts.files.shortcut(texts.selection.clear, "Esc")} onClick={onClearSelection}>
        {texts.selection.clear}
      </button>
    </div>
  );
}
