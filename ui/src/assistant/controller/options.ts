// How the assistant controller is built: the service, engine and native
// calls it takes, the model turns it makes by default, and what a test or
// the window may put in their place.
// Touches: the service through the given client (the default model turns).
import type { ApiClient } from "../../api/client";
import type { Message } from "../contract/messages";
import type { ToolGroup } from "../contract/tools";
import type { DiskBusyOptions } from "../diskBusy";
import { mainTurn } from "../mainTurn";
import { readModelStream, type HelperTokenBudget, type StreamResult } from "../stream/readModelStream";
import type { ConfirmDialogOptions } from "../confirm/native";
import type { NativeCall } from "../tools/native";
import type { AssistantTransfers, RuntimeApi, RuntimeDependencies } from "../tools/runtime";
import type { AssistantController } from "./controller";
import type { Conversation } from "./types";

export interface ModelTurn {
  (request: {
    conversation: Conversation;
    roots: readonly string[];
    messages: Message[];
    group: ToolGroup;
    signal: AbortSignal;
    onText(text: string): void;
    onToolCount(count: number): void;
    onContentRoots(roots: string[]): void;
    beforeSend(): void;
  }): Promise<StreamResult>;
}

export interface HelperModel {
  (messages: Message[], signal: AbortSignal, budget: HelperTokenBudget): Promise<StreamResult>;
}

export interface FolderPicker {
  (options: { title: string; defaultPath?: string }): Promise<string | null>;
}

export interface ControllerApi extends RuntimeApi {
  aiMessages: ApiClient["aiMessages"];
  aiUsage(): Promise<unknown>;
}

// The engine the controller works with: its assistant transfers and the
// progress of an operation.
export interface ControllerEngine extends AssistantTransfers {
  assistantProgress?(operationId: string): { token: string; active: boolean; filesDone?: number; bytesDone?: number };
  subscribe?(listener: () => void): () => void;
}

export interface ControllerOptions {
  native?: NativeCall;
  storage?: Storage;
  confirm?: (message: string, options?: ConfirmDialogOptions) => Promise<boolean>;
  pickFolder?: FolderPicker;
  model?: ModelTurn;
  helperModel?: HelperModel;
  busy?: DiskBusyOptions;
  // The runtime's service side, given the controller's client journals.
  runtime?: (journals: AssistantController["journals"]) => Partial<RuntimeDependencies>;
  newId?: () => string;
  now?: () => number;
}

export function defaultHelperModel(api: ControllerApi): HelperModel {
  return async (messages, signal, budget) =>
    readModelStream(
      await api.aiMessages({ quality: "standard", appContext: { mode: "helper" }, messages: messages as never }, signal),
      signal,
      () => undefined,
      budget,
    );
}

export function defaultModel(api: ControllerApi): ModelTurn {
  return (request) =>
    mainTurn(
      api,
      request.conversation,
      request.roots,
      request.messages,
      request.signal,
      request.onText,
      request.group,
      request.onToolCount,
      request.onContentRoots,
      request.beforeSend,
    );
}
