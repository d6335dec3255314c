// The assistant controller as the main window runs it: the tool runtime gets
// the service client's methods, the transfer engine, the link and bucket
// forms' own creation paths, the key gate, the session sign-out, help, and
// the client journals; the step-up confirmation is the client's own. The
// window and the tests build the controller here, so both run one wiring.
// Touches: pure logic (the client, engine, storage and native calls it is given).
import type { ApiClient } from "../../api/client";
import { ensureEncryptionKey } from "../../keys";
import { createBucket } from "../../workspace/buckets/createBucket";
import { helpEpoch, openHelpTopic } from "../../workspace/help/registry";
import { revokeSessionById } from "../../workspace/sessions/revokeSession";
import { createShareLink } from "../../workspace/sharing/createShareLink";
import { NotificationManager } from "../notifications/manager";
import { sha256Hex, type DescriptionJournal, type InboxJournal, type ShareJournal, type UploadRequestJournal } from "../storage/journals";
import type { CloudActionApi, CloudDependencies } from "../tools/cloud";
import type { Privacy } from "../tools/contentReader";
import type { DescriptionApi } from "../tools/metadata";
import type { RuntimeDependencies } from "../tools/runtime";
import { AssistantController, type ControllerApi, type ControllerEngine, type ControllerOptions } from "./controller";

// What of the service client the assistant uses.
export type AssistantClient = ControllerApi &
  CloudActionApi &
  DescriptionApi &
  Pick<
    ApiClient,
    | "folderState"
    | "download"
    | "createShare"
    | "revokeShare"
    | "createUploadRequest"
    | "revokeUploadRequest"
    | "listSessions"
    | "revokeSession"
    | "revokeOtherSessions"
    | "withOptions"
  >;

export interface AssistantJournals {
  descriptions: DescriptionJournal;
  shares: ShareJournal;
  uploadRequests: UploadRequestJournal;
  inbox: InboxJournal;
}

type Level = Exclude<Privacy, null>;
const levels: Level[] = ["standard", "private", "vault"];
const stricter = (a: Level, b: Level): Level => (levels.indexOf(a) >= levels.indexOf(b) ? a : b);

// A cloud file's privacy as the service sees it: encrypted content counts as
// at least private, and a stricter effective level of its folder wins. A
// folder that cannot be read fails the lookup.
interface PrivacyApi {
  fileState(fileId: string): Promise<{ file: { encrypted: boolean; privacyLevel: Level }; folderId: string | null }>;
  folderState(folderId: string): Promise<{ folder: { effectivePrivacyLevel: Level } }>;
}

export async function servicePrivacy(client: PrivacyApi, fileId: string, signal: AbortSignal): Promise<Level> {
  const state = await client.fileState(fileId);
  signal.throwIfAborted();
  let level = state.file.privacyLevel;
  if (state.file.encrypted) level = stricter(level, "private");
  if (state.folderId === null) return level;
  const folder = await client.folderState(state.folderId);
  signal.throwIfAborted();
  return stricter(level, folder.folder.effectivePrivacyLevel);
}

const record = (made: { publicRef: string; expiresAt: number }) => ({
  publicRef: made.publicRef,
  expiresAt: new Date(made.expiresAt).toISOString(),
});

export function cloudDependencies(client: AssistantClient, userId: string, journals: AssistantJournals): CloudDependencies {
  return {
    api: client,
    shares: journals.shares,
    uploadRequests: journals.uploadRequests,
    inbox: journals.inbox,
    ensureEncryptionKey: (signal) => ensureEncryptionKey(client, userId, signal),
    sha256Hex,
    revokeSession: (sessionId, signal) => revokeSessionById(client, userId, sessionId, signal),
    // The link goes to the window's link sheet; the runtime keeps the record.
    createShare: async (request, fileName, signal) => record(await createShareLink(client, userId, request, fileName, signal)),
    createBucket: async (request, signal) => record(await createBucket(client, userId, request, signal)),
    help: {
      epoch: (signal) => helpEpoch(client, userId, signal),
      open: (topic, epoch, signal) => openHelpTopic(client, userId, topic, signal, epoch),
    },
  };
}

// The runtime's service side over the client and the controller's journals.
export function runtimeDependencies(client: AssistantClient, userId: string, journals: AssistantJournals): Partial<RuntimeDependencies> {
  return {
    privacyOf: (fileId, signal) => servicePrivacy(client as unknown as PrivacyApi, fileId, signal),
    cloud: cloudDependencies(client, userId, journals),
    descriptions: { api: client, journal: journals.descriptions },
  };
}

export interface AssistantWiring extends Omit<ControllerOptions, "runtime"> {
  notifications?: NotificationManager;
}

export function createAssistantController(
  client: AssistantClient,
  engine: ControllerEngine,
  userId: string,
  options: AssistantWiring = {},
): AssistantController {
  const { notifications = new NotificationManager(), ...rest } = options;
  return new AssistantController(client, engine, userId, notifications, {
    ...rest,
    runtime: (journals) => runtimeDependencies(client, userId, journals),
  });
}
