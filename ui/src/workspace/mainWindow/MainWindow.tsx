// The signed-in main window: the listing of the current place with its
// history, filter and selection, the window's own commands, the action
// runner, toasts and banners, the user's transfer engine and the sheets
// hanging off them.
// Touches: DOM (focus, scrolling, window focus); the service through the signed-in client.
import { useCallback, useEffect, useMemo, useRef, useState, type ComponentType } from "react";
import type { User } from "../../bootstrap/clients";
import { useConnectionStatus } from "../../api/connectionStatus";
import { UpdateNotice, useAssistantPanel, useFileMenu } from "../../desktop";
import { showMainWindow } from "../../desktop/native";
import { currentConversation, draftContextOf } from "../../assistant/screens/chatContext";
import { CommandBar } from "../../assistant/screens/CommandBar";
import { Dock } from "../../assistant/screens/Dock";
import { DockSheet } from "../../assistant/screens/DockSheet";
import type { FileContext } from "../../assistant/mainTurn";
import { ShortcutDialog, type ShortcutIntegration } from "../../desktop/shortcut/ShortcutDialog";
import type { DesktopIntegration } from "../../desktop/integration";
import { errorMessage, useCatalogue } from "../../i18n";
import { ToastStore, ToastView } from "../../kit";
import { KeySetupLauncher } from "../../keys";
import { serializedRefresh, TransfersTray } from "../../transfers";
import { ConflictDialog } from "../../transfers/ConflictDialog";
import { BucketForm } from "../buckets/BucketForm";
import { BucketsView } from "../buckets/BucketsView";
import { HelpDialog } from "../help/HelpDialog";
import { SecuritySettings } from "../security/SecuritySettings";
import { SettingsDialog } from "../settings/SettingsDialog";
import { ShareForm } from "../sharing/ShareForm";
import { SharesView } from "../sharing/SharesView";
import type { ShareEntry } from "../sharing/ShareList";
import { StepUpDialog } from "../stepUp/StepUpDialog";
import { useSignedInApi } from "../stepUp/useSignedInApi";
import { AccountMenu, Banners, Footer } from "./Chrome";
import { systemWindowClock, type WindowClock } from "./clock";
import { FileList } from "./FileList";
import { fileCommandState, fileMenuItems, type FileCommand } from "./fileCommands";
import { assistantContext, isWindowCommand, runFileAction, type CommandOptions } from "./actions/dispatch";
import { retryTransfer, restoreTrashedVersion, restoreVersion, downloadVersion } from "./actions/transfers";
import type { ActionState, AssistantSlot, FileDialogProps } from "./actions/types";
import { useFileActions } from "./actions/useFileActions";
import { repairContentProtection } from "./native";
import { ConflictPreferences } from "../../transfers";
import {
  BUCKETS,
  SHARES,
  TRASH,
  canGoBack,
  canGoForward,
  currentPlace,
  goBack,
  goForward,
  initialHistory,
  isManagementView,
  navigate,
  parentPlace,
  type History,
  type Place,
} from "./navigation";
import { emptySelection, pruneSelection, selectAll, singleSelection, type Selection } from "./selection";
import { Sidebar } from "./Sidebar";
import { Toolbar } from "./Toolbar";
import { TransferSources } from "./transferSources";
import { useActionRunner } from "./useActionRunner";
import { useArrivals } from "./useArrivals";
import { useAssistant } from "./useAssistant";
import { useCollectForm } from "./useCollectForm";
import { useListingLoader } from "./useListingLoader";
import { focusRow } from "./useRowInput";
import { useScopedSheets } from "./useScopedSheets";
import { useSidebarWidth } from "./useSidebarWidth";
import { PropertiesDialog } from "./PropertiesDialog";
import { useConflict, useToastList } from "./useStores";
import { useFootClearance } from "./useFootClearance";
import { useTransfers, type EngineSlot } from "./useTransfers";
import { TrashedVersions } from "./TrashedVersions";
import { VersionHistory } from "./VersionHistory";
import { visibleRows } from "./visibleRows";
import { DropOverlay } from "./EmptyState";
import type { DropTarget } from "./drops";
import { RowContextMenu } from "./RowContextMenu";
import { useDrops } from "./useDrops";
import { hasModalDialog } from "./useDocumentKeys";
import { useWindowInput } from "./useWindowInput";
import "./mainWindow.css";

// A revealed or navigated-to row stays highlighted this long.
export const FLASH_MS = 1_600;
// Toasts of the main window stay longer than the store's own default.
export const TOAST_MS = 8_000;

// What the window fills in or uses of the desktop handle, where the desktop
// side offers it.
// The desktop handle's slots for the quick upload, the assistant and its
// running work come with DesktopIntegration.
export interface WindowDesktopSlots extends EngineSlot {
  shortcut?: ShortcutIntegration;
}

export interface MainWindowProps {
  desktop: DesktopIntegration & WindowDesktopSlots;
  user: User | null;
  token: string;
  banner: { error: unknown } | null;
  busy: boolean;
  onRetry: () => void;
  onLogout: () => void;
  onRefreshUser: () => Promise<void>;
  clock?: WindowClock;
  // The dialog every file command asks through; the file dialog unless a
  // test or harness gives its own.
  fileDialog?: ComponentType<FileDialogProps>;
}

interface PendingFocus {
  id: string;
  place: Place;
}

type AccountSheet = "general" | "security" | "shortcut";

interface CommandBarRequest {
  initial: string;
  context: FileContext;
}

function useFlash(clock: WindowClock) {
  const [flashId, setFlashId] = useState<string | null>(null);
  const timer = useRef<unknown>(null);
  const flash = useCallback(
    (id: string) => {
      if (timer.current !== null) clock.clear(timer.current);
      setFlashId(id);
      requestAnimationFrame(() => {
        const row = document.getElementById(`row-${id}`);
        row?.scrollIntoView({ block: "nearest" });
        row?.focus({ preventScroll: true });
      });
      timer.current = clock.set(() => {
        timer.current = null;
        setFlashId(null);
      }, FLASH_MS);
    },
    [clock],
  );
  useEffect(
    () => () => {
      if (timer.current !== null) clock.clear(timer.current);
    },
    [clock],
  );
  return { flashId, flash };
}

export function MainWindow(props: MainWindowProps) {
  const { desktop, user, token, banner, busy, onRetry, onLogout, onRefreshUser } = props;
  const clock = props.clock ?? systemWindowClock;
  const FileDialog = props.fileDialog ?? PropertiesDialog;
  const texts = useCatalogue()();
  const signedIn = useSignedInApi(token);
  const client = signedIn.api;
  const userId = user?.id ?? null;
  const scope = userId === null ? null : `${userId}:${token}`;
  const connection = useConnectionStatus();

  const [history, setHistory] = useState<History>(initialHistory);
  const place = currentPlace(history);
  const [filter, setFilter] = useState("");
  const [selection, setSelection] = useState<Selection>(emptySelection);
  const [pendingFocus, setPendingFocus] = useState<PendingFocus | null>(null);
  const [errorNotice, setErrorNotice] = useState<unknown>(null);
  const [revision, setRevision] = useState(0);
  const [sheet, setSheet] = useState<{ scope: string | null; name: AccountSheet } | null>(null);
  const sidebar = useSidebarWidth();
  const filterRef = useRef<HTMLInputElement>(null);
  const mainRef = useRef<HTMLElement>(null);
  const { flashId, flash } = useFlash(clock);

  const toasts = useMemo(() => new ToastStore(TOAST_MS, clock), [clock]);
  useEffect(() => () => toasts.dispose(), [toasts]);
  const sources = useMemo(() => new TransferSources(), []);

  const loader = useListingLoader({ client, place, clock, onError: setErrorNotice });
  const { load } = loader;
  const refreshUser = useRef(onRefreshUser);
  refreshUser.current = onRefreshUser;
  // One refresh of the user record at a time; calls during one share one more.
  const serialUserRefresh = useMemo(() => serializedRefresh(() => refreshUser.current()), []);
  const reloadAll = useCallback(() => {
    void load();
    void serialUserRefresh().catch(() => console.warn("user_refresh_failed"));
  }, [load, serialUserRefresh]);

  const runner = useActionRunner({
    reload: () => load(),
    refreshUser: serialUserRefresh,
    onStart: () => setErrorNotice(null),
    onError: setErrorNotice,
  });
  const { acting } = runner;

  const transfers = useTransfers({ client, userId, desktop, sources, refresh: reloadAll, onError: setErrorNotice });
  const assistantPanel = useAssistantPanel();
  const panelRef = useRef(assistantPanel);
  panelRef.current = assistantPanel;
  const openPanel = useCallback(() => {
    const { panel, setPanel } = panelRef.current;
    if (!panel.open) setPanel({ ...panel, open: true });
  }, []);
  const [commandBar, setCommandBar] = useState<CommandBarRequest | null>(null);
  const assistant = useAssistant({
    client,
    userId,
    engine: transfers.engine,
    desktop,
    onOpen: openPanel,
    onNavigate: (folderId, itemId) => {
      setFilter("");
      if (itemId !== undefined) setPendingFocus({ id: itemId, place: folderId });
      goTo(folderId);
    },
    onChanged: () => {
      setRevision((value) => value + 1);
      reloadAll();
    },
    onError: setErrorNotice,
  });
  // What askAI and dock drops reach: the command bar, and the controller
  // with the panel opened.
  const assistantSlot = useMemo<AssistantSlot | null>(
    () =>
      assistant === null
        ? null
        : {
            openCommandBar: (initial, context) => setCommandBar({ initial, context }),
            send: (text, context) => {
              openPanel();
              return assistant.send(text, context);
            },
            setDraftContext: (context) => assistant.draftContext(context, []),
          },
    [assistant, openPanel],
  );
  const stateRef = useRef<() => ActionState>(() => {
    throw new Error("window_not_ready");
  });
  const fileActions = useFileActions({
    client,
    scope,
    loader,
    runner,
    toasts,
    sources,
    state: () => stateRef.current(),
    hasDialog: true,
    assistant: assistantSlot,
    now: clock.now,
    clearSelection: () => setSelection(emptySelection),
    selectOnly: (id) => setSelection(singleSelection(id)),
    flash,
    navigate: (target) => goTo(target),
    showError: (error) => {
      const name = (error as { name?: unknown } | null)?.name;
      if (name !== "AbortError" && name !== "ConfirmationCancelled") setErrorNotice(error);
    },
  });
  const sheets = useScopedSheets(client, userId, scope, () => setRevision((value) => value + 1));
  const collect = useCollectForm(userId, scope);

  // Entering a place starts from an empty, unfiltered, unselected list.
  useEffect(() => {
    setFilter("");
    setSelection(emptySelection);
    setErrorNotice(null);
    loader.enter(place);
    // The loader's functions are stable; a new client (new session) loads again.
  }, [place, client]);

  const goTo = useCallback((target: Place) => setHistory((current) => navigate(current, target)), []);

  useArrivals({ client, scope, toasts, onBuckets: () => goTo(BUCKETS), onArrived: reloadAll });

  const rows = useMemo(() => visibleRows(place, loader.listing, loader.trash, filter), [place, loader.listing, loader.trash, filter]);
  const visibleIds = useMemo(() => rows.map((row) => row.id), [rows]);
  useEffect(() => setSelection((current) => pruneSelection(current, visibleIds)), [visibleIds]);

  // A reload of the place shown keeps its rows, selection and focus: the
  // list is ready from the first listing of this place on.
  const ready = loader.loadedPlace === place && !isManagementView(place);
  const inTrash = place === TRASH;

  useEffect(() => {
    if (!ready || pendingFocus === null || pendingFocus.place !== place) return;
    setPendingFocus(null);
    setFilter("");
    setSelection(singleSelection(pendingFocus.id));
    flash(pendingFocus.id);
  }, [ready, pendingFocus, place, flash]);

  const selectedRows = useMemo(() => {
    const chosen = new Set(selection.selected);
    return rows.filter((row) => chosen.has(row.id));
  }, [rows, selection.selected]);
  stateRef.current = () => ({
    place,
    listing: loader.listing,
    trash: loader.trash,
    roots: loader.roots,
    selection: selectedRows,
    userId,
    engine: transfers.engine,
  });
  const toastList = useToastList(toasts);
  const commands = fileCommandState({
    inTrash,
    ready,
    busy: acting,
    rowCount: rows.length,
    trashCount: inTrash ? loader.trash.summary?.items : undefined,
    selection: selectedRows,
    canGoBack: canGoBack(history),
    canGoForward: canGoForward(history),
    hasParent: inTrash || place !== null,
    canUndo: toastList.some((toast) => toast.undo !== undefined),
  });

  const onCommand = (command: FileCommand, options: CommandOptions = {}) => {
    if (isManagementView(place) && (command === "search" || command === "refresh")) {
      const controls = document.querySelector(".management-controls");
      if (command === "search") controls?.querySelector<HTMLElement>("input")?.focus();
      else controls?.querySelector<HTMLElement>("button")?.click();
      return;
    }
    const assistantCommand = command === "askAI" || command === "newConversation";
    if (!assistantCommand && (fileActions.dialog !== null || hasModalDialog())) return;
    if (!commands[command] && command !== "search") return;
    if (command === "newConversation") {
      if (assistant === null) return;
      openPanel();
      assistant.newConversation();
      return;
    }
    if (!isWindowCommand(command)) {
      runFileAction(command, fileActions.host, options);
      return;
    }
    switch (command) {
      case "search":
        filterRef.current?.focus();
        filterRef.current?.select();
        return;
      case "refresh":
        setRevision((value) => value + 1);
        void load();
        return;
      case "back":
        setHistory(goBack);
        return;
      case "forward":
        setHistory(goForward);
        return;
      case "parent": {
        const parent = parentPlace(place, loader.listing.breadcrumbs);
        if (parent !== undefined) goTo(parent);
        return;
      }
      case "selectAll":
        setSelection(selectAll(visibleIds));
        return;
      case "undo":
        toasts.undoLatest();
        return;
    }
  };
  const commandRef = useRef(onCommand);
  commandRef.current = onCommand;
  const runCommand = useCallback(
    (command: FileCommand, options?: CommandOptions) => commandRef.current(command, options),
    [],
  );

  useFileMenu(
    runCommand,
    fileMenuItems(commands, selectedRows[0]?.protected === true, { protect: texts.files.protect, unprotect: texts.files.unprotect }),
  );

  const [accountMenuOpen, setAccountMenuOpen] = useState(false);
  const input = useWindowInput({
    place,
    ready,
    acting,
    inTrash,
    engine: transfers.engine,
    rows,
    visibleIds,
    selection,
    setSelection,
    dialogOpen: fileActions.dialog !== null,
    accountMenu: { open: accountMenuOpen, setOpen: setAccountMenuOpen },
    filterRef,
    setFilter,
    clock,
    runCommand,
    onOpenFolder: (row) => goTo(row.id),
    onRestoreRow: (row) => {
      if (!inTrash || !ready || acting || fileActions.dialog !== null) return;
      runFileAction("restore", fileActions.host, { rows: [row] });
    },
    onError: setErrorNotice,
  });
  const { handlers } = input;

  const dropFiles = (target: DropTarget, paths: string[]) => {
    if (target.kind === "window") {
      fileActions.uploadDropped(paths, null);
      return;
    }
    if (target.kind === "file") {
      fileActions.uploadDropped(paths, { kind: "file", id: target.id });
      return;
    }
    const row = rows.find((candidate) => candidate.id === target.id);
    if (row?.kind === "folder") fileActions.uploadDropped(paths, { kind: "folder", row });
  };
  const drops = useDrops({
    place,
    ready,
    onDrop: dropFiles,
    onAssistantDrop: fileActions.dropOnAssistant,
    onError: setErrorNotice,
  });
  const dropName = () => {
    const row = rows.find((candidate) => candidate.id === drops.targetId);
    if (row) return row.name;
    if (inTrash) return texts.files.trash;
    return loader.listing.folder?.name ?? texts.files.all;
  };

  // The desktop side's quick upload and assistant actions reach this window.
  useEffect(() => {
    const { openAssistant, quickUpload } = desktop;
    const upload = (folder: boolean) => fileActions.quickUpload(folder);
    if (quickUpload) quickUpload.current = upload;
    const open = async () => {
      await showMainWindow();
      openPanel();
    };
    if (openAssistant) openAssistant.current = open;
    return () => {
      if (quickUpload?.current === upload) quickUpload.current = null;
      if (openAssistant?.current === open) openAssistant.current = null;
    };
  }, [desktop, fileActions.quickUpload, openPanel]);

  // Shows a shared file in its folder, or in the trash when it was deleted.
  const reveal = (entry: ShareEntry) => {
    const from = { place, scope };
    client
      .fileState(entry.fileId)
      .then((state) => {
        if (placeRef.current !== from.place || scopeRef.current !== from.scope) return;
        const target = state.deleted ? TRASH : state.folderId;
        setPendingFocus({ id: state.file.id, place: target });
        goTo(target);
      })
      .catch(setErrorNotice);
  };
  const placeRef = useRef(place);
  placeRef.current = place;

  // A share or an upload request created elsewhere takes the place of a
  // share form opened here.
  const { closeShare } = fileActions;
  useEffect(() => {
    if (sheets.createdShare || sheets.createdBucket) closeShare();
  }, [sheets.createdShare, sheets.createdBucket, closeShare]);
  const scopeRef = useRef(scope);
  scopeRef.current = scope;

  // "Clear search" leaves the user in the emptied field.
  const clearFilter = () => {
    setFilter("");
    filterRef.current?.focus();
  };

  const enterList = () => {
    const first = visibleIds[0];
    if (first === undefined) return;
    setSelection(singleSelection(first));
    requestAnimationFrame(() => focusRow(first));
  };

  // The assistant first, then the transfers; the sign-out itself (which
  // unmounts the window and so detaches the engine from the desktop side)
  // once both are down.
  const signingOut = useRef(false);
  const signOut = () => {
    if (signingOut.current) return;
    signingOut.current = true;
    const engine = transfers.engine;
    void (assistant?.dispose() ?? Promise.resolve())
      .catch(() => console.warn("assistant_dispose_failed"))
      .then(() => engine?.dispose())
      .catch(() => console.warn("transfers_dispose_failed"))
      .finally(() => {
        signingOut.current = false;
        onLogout();
      });
  };

  const repair = () => {
    if (assistant === null) {
      repairContentProtection()
        .then(() => setErrorNotice(null))
        .catch(setErrorNotice);
      return;
    }
    // The controller keeps a failed repair as its own error: the notice
    // shows it rather than closing as if the repair had worked.
    void assistant.repairContentProtection().then((repaired) => setErrorNotice(repaired ? null : assistant.getSnapshot().error));
  };

  const fileContext = assistantContext(stateRef.current());
  const dropOnDock = (files: { name: string; size: number }[]) => {
    if (assistant === null) return;
    const base = draftContextOf(currentConversation(assistant.getSnapshot()), fileContext);
    openPanel();
    assistant.draftContext({ ...base, localFiles: [...(base.localFiles ?? []), ...files] }, []);
  };
  const submitCommand = (text: string, context: FileContext) => {
    setCommandBar(null);
    if (assistant === null) return;
    openPanel();
    // A refused request opens the bar again with its text rather than be
    // lost. A sent one leaves the user in the message box, once the closing
    // bar has given the focus back.
    if (assistant.send(text, context)) requestAnimationFrame(() => document.getElementById("assistant-message")?.focus());
    else setCommandBar({ initial: text, context });
  };
  // "Ask" in the help: a new conversation from the cloud root with the
  // question as its draft, only when one really began.
  const askFromHelp = (question: string) => {
    sheets.setHelpTopic(null);
    if (assistant === null) return;
    openPanel();
    const before = assistant.getSnapshot().current;
    assistant.newConversation();
    if (assistant.getSnapshot().current === before) return;
    setSelection(emptySelection);
    setCommandBar(null);
    assistant.draftContext({ folderId: null, folderName: texts.files.all, inTrash: false, selectedItems: [] }, []);
    assistant.draft(question);
  };
  const { panel } = assistantPanel;

  const openSheet = (name: AccountSheet) => setSheet({ scope, name });
  const shownSheet = sheet !== null && sheet.scope === scope ? sheet.name : null;
  const conflict = useConflict(transfers.prompts);
  const footClearance = useFootClearance(mainRef, transfers.engine !== null);

  return (
    <div
      className={`app-shell ai-first ${assistant !== null && panel.open ? "assistant-expanded" : "assistant-collapsed"}`}
      style={
        {
          "--sidebar-width": `${sidebar.width}px`,
          "--assistant-width": assistant !== null && panel.open ? `${panel.width}px` : "0px",
          "--foot-height": `${footClearance}px`,
        } as React.CSSProperties
      }
    >
      <Sidebar
        roots={loader.roots}
        place={place}
        disabled={acting || user === null}
        usage={user ? { used: user.usedBytes, quota: user.quotaBytes } : null}
        onNavigate={goTo}
        onHelp={() => sheets.setHelpTopic("overview")}
        onCollect={collect.open}
        width={sidebar.width}
        onResize={sidebar.resize}
        notice={
          <UpdateNotice
            transfersActive={() => (assistant?.getSnapshot().workingIds.length ?? 0) > 0 || (transfers.engine?.hasWork() ?? false)}
          />
        }
      />
      <main className="main-window" ref={mainRef}>
        <Toolbar
          ref={filterRef}
          place={place}
          breadcrumbs={loader.listing.breadcrumbs}
          canGoBack={commands.back}
          canGoForward={commands.forward}
          ready={ready}
          acting={acting}
          filter={filter}
          onFilter={setFilter}
          onEnterList={enterList}
          onNavigate={goTo}
          onBack={() => runCommand("back")}
          onForward={() => runCommand("forward")}
          onUpload={(withOptions) => runCommand("upload", { withOptions })}
          onUploadFolder={() => runCommand("uploadFolder")}
          {...(assistant !== null ? { onAskAI: () => runCommand("askAI") } : {})}
        />
        <AccountMenu
          email={user?.email ?? null}
          busy={busy}
          acting={acting}
          hasShortcutDialog={desktop.shortcut !== undefined}
          onGeneral={() => openSheet("general")}
          onSecurity={() => openSheet("security")}
          onShortcut={() => openSheet("shortcut")}
          onSignOut={signOut}
          open={accountMenuOpen}
          onOpenChange={setAccountMenuOpen}
        />
        {assistantPanel.error && (
          <div className="error-banner" role="alert">
            <span>{errorMessage(assistantPanel.error)}</span>
          </div>
        )}
        <Banners
          rootBanner={banner}
          busy={busy}
          onRetryRoot={onRetry}
          errorNotice={errorNotice}
          onRepair={repair}
          onReload={() => void load()}
          onDismiss={() => setErrorNotice(null)}
        />
        {place === SHARES && (
          <SharesView key={scope} client={client} revision={revision} onReveal={reveal} onBrowse={() => goTo(null)} />
        )}
        {place === BUCKETS && <BucketsView key={scope} client={client} revision={revision} onBrowse={() => goTo(null)} />}
        {(drops.targetId !== undefined || drops.blocked !== null) && (
          <DropOverlay
            targetName={dropName()}
            blocked={drops.blocked !== null}
            onFolder={typeof drops.targetId === "string"}
            blockedMessage={drops.blocked === "management" ? texts.management.dropBlocked : texts.drop.blocked}
          />
        )}
        {!isManagementView(place) && (
          <div className={drops.targetId === null ? "files drop-window" : "files"}>
            <FileList
              place={place}
              listing={loader.listing}
              trash={loader.trash}
              rows={rows}
              loading={loader.loading}
              ready={ready}
              filter={filter}
              selection={selection}
              flashId={flashId}
              acting={acting}
              commands={commands}
              handlers={handlers}
              onCommand={runCommand}
              onClearSelection={() => setSelection(emptySelection)}
              onClearFilter={clearFilter}
              onCollect={collect.open}
              emptyingTrash={fileActions.emptyingTrash}
              dropTargetId={drops.targetId}
            />
          </div>
        )}
        {input.contextMenu && (
          <RowContextMenu
            menu={input.contextMenu}
            inTrash={inTrash}
            selection={selectedRows}
            commands={commands}
            onCommand={runCommand}
            onNewFolderInside={(folder) => runCommand("newFolder", { inside: folder })}
            onCollect={collect.open}
            onClose={input.closeContextMenu}
          />
        )}
        {inTrash && ready && (
          <TrashedVersions
            client={client}
            revision={loader.trash.summary?.items ?? loader.trash.folders.length + loader.trash.files.length}
            onRestore={(version, signal) => restoreTrashedVersion(fileActions.host, version, signal)}
            onChanged={reloadAll}
          />
        )}
        <Footer
          selectionText={isManagementView(place) ? null : texts.files.selection(rows.length, selectedRows.length)}
          connection={connection}
          validUntil={signedIn.validUntil}
          onRefresh={() => runCommand("refresh")}
        />
        {transfers.engine && (
          <TransfersTray
            engine={transfers.engine}
            onError={setErrorNotice}
            onRetry={(item) => retryTransfer(fileActions.host, item)}
          />
        )}
        <ToastView store={toasts} />
      </main>
      {assistant !== null && (
        <Dock
          controller={assistant}
          panel={panel}
          onPanel={assistantPanel.setPanel}
          fileContext={fileContext}
          onPrompt={(initial, context) => setCommandBar({ initial, context })}
          onDropFiles={dropOnDock}
          dropActive={drops.assistantActive}
          renderSheet={() => <DockSheet controller={assistant} />}
        />
      )}
      {assistant !== null && commandBar !== null && (
        <CommandBar
          controller={assistant}
          context={commandBar.context}
          initial={commandBar.initial}
          onClose={() => setCommandBar(null)}
          onSubmit={submitCommand}
        />
      )}
      {conflict && (
        <ConflictDialog
          fileName={conflict.request.name}
          isFolderBatch={conflict.request.isFolderBatch}
          onClose={(decision) => transfers.prompts.decide(decision)}
        />
      )}
      {shownSheet === "general" && (
        <SettingsDialog client={client} onInboxChanged={reloadAll} onClose={() => setSheet(null)} />
      )}
      {shownSheet === "security" && user && (
        <SecuritySettings client={client} userId={user.id} onClose={() => setSheet(null)} onValidity={signedIn.setValidUntil} />
      )}
      {shownSheet === "shortcut" && desktop.shortcut && <ShortcutDialog desktop={desktop.shortcut} onClose={() => setSheet(null)} />}
      {sheets.helpTopic && (
        <HelpDialog
          topic={sheets.helpTopic}
          onTopic={sheets.setHelpTopic}
          onClose={() => sheets.setHelpTopic(null)}
          {...(assistant !== null ? { onAsk: askFromHelp } : {})}
        />
      )}
      {sheets.createdShare && user && (
        <ShareForm
          client={client}
          userId={user.id}
          file={{ id: sheets.createdShare.fileId, name: sheets.createdShare.fileName ?? "" }}
          created={sheets.createdShare.result}
          onClose={sheets.dropCreatedShare}
        />
      )}
      {sheets.createdBucket && user && (
        <BucketForm client={client} userId={user.id} created={sheets.createdBucket.result} onClose={sheets.dropCreatedBucket} />
      )}
      {collect.folder && !sheets.createdShare && !sheets.createdBucket && user && (
        <BucketForm client={client} userId={user.id} folder={collect.folder} onClose={collect.close} />
      )}
      {sheets.keySetup && user && (
        <KeySetupLauncher api={client} userId={user.id} onClose={sheets.closeKeySetup} onError={setErrorNotice} />
      )}
      {fileActions.dialog && FileDialog && (
        <FileDialog client={client} request={fileActions.dialog.request} onClose={fileActions.dialog.answer} />
      )}
      {fileActions.versionFile && (
        <VersionHistory
          key={fileActions.versionFile.id}
          client={client}
          file={fileActions.versionFile}
          onDownload={(version, signal) => downloadVersion(fileActions.host, fileActions.versionFile!, version, signal)}
          onRestore={(version, signal) => restoreVersion(fileActions.host, fileActions.versionFile!, version, signal)}
          onChanged={reloadAll}
          onClose={fileActions.closeVersionHistory}
          onResetConflicts={user ? () => new ConflictPreferences(user.id, window.localStorage).reset() : undefined}
        />
      )}
      {!sheets.createdShare && fileActions.shareFile && user && (
        <ShareForm
          client={client}
          userId={user.id}
          file={{ id: fileActions.shareFile.id, name: fileActions.shareFile.name }}
          onClose={fileActions.closeShare}
        />
      )}
      {signedIn.open && <StepUpDialog client={signedIn.rawApi} email={user?.email ?? null} onClose={signedIn.close} />}
    </div>
  );
}
