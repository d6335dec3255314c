// Walks one user through getting the account master key onto this computer:
// creating a new key (the recovery key is shown once, the user proves they
// kept it, the wrapped key is stored on the service, then the key is
// committed) or restoring the service's wrapped key with the recovery key.
// The key-setup sheet renders the snapshot; one flow lives per opened sheet.
// Touches: pure logic; the native key commands through ./native and the
// service through the API client it is given.
import type { ApiClient } from "../api/client";
import { ApiError, ConfirmationCancelled, MessageError } from "../api/errors";
import { catalogue } from "../i18n/catalogue";
import { createStore } from "../kit/store";
import { commitKey, createKeys, discardKey, localKeyStatus, restoreKey } from "./native";

// "commit": the new key is on the service but committing it on this computer
// failed; the native side keeps it pending so that the commit can be tried
// again before falling back to "restore".
export type KeySetupStep = "loading" | "intro" | "recovery" | "confirm" | "restore" | "commit" | "complete";

export interface KeySetupState {
  readonly step: KeySetupStep;
  // Display form of the recovery key; set only in "recovery" and "confirm".
  readonly recoveryKey: string;
  readonly saved: boolean;
  readonly busy: boolean;
  // The failure of the last operation or the last-group mismatch; "" for none.
  readonly error: unknown;
}

export const initialKeySetupState: KeySetupState = Object.freeze({
  step: "loading",
  recoveryKey: "",
  saved: false,
  busy: false,
  error: "",
});

// The part of the API client the flow uses.
export type KeySetupApi = Pick<ApiClient, "accountKeys" | "putAccountKeys">;

const lastGroupPattern = /^[a-z0-9]{4}$/i;

// True when the typed text is exactly four ASCII letters or digits that,
// upper-cased, equal the recovery key's last group. Nothing else is
// normalised: no trimming and no mapping of look-alike letters.
export function matchesLastGroup(recoveryKey: string, typed: string): boolean {
  if (!lastGroupPattern.test(typed)) return false;
  const groups = recoveryKey.split("-");
  const last = groups[groups.length - 1];
  return last !== undefined && last !== "" && typed.toUpperCase() === last;
}

function lastGroupMismatch(): MessageError {
  return new MessageError(() => catalogue().errors.last_group_mismatch);
}

function isNotFound(error: unknown): boolean {
  return error instanceof ApiError && error.status === 404 && error.code === "not_found";
}

// A refusal the service gave in so many words (a 4xx answer, or the user's
// cancelled confirmation): nothing was stored. Anything else (no answer, a
// time-out, a server error, a 2xx that fails its schema) may have been
// stored although its answer was lost.
function isClearRefusal(error: unknown): boolean {
  return (error instanceof ApiError && error.status >= 400 && error.status < 500) || error instanceof ConfirmationCancelled;
}

type Patch = Partial<KeySetupState>;

const done: Promise<void> = Promise.resolve();

export class KeySetupFlow {
  private readonly api: KeySetupApi;
  private readonly userId: string;
  private readonly store = createStore<KeySetupState>(initialKeySetupState);
  // The wrapped master key from `keys_create` or from the service; "" when none.
  private wrappedMasterKey = "";
  // This flow created a master key that is neither committed nor discarded.
  private pending = false;
  private disposed = false;
  private operation: Promise<void> = done;

  constructor(api: KeySetupApi, userId: string) {
    this.api = api;
    this.userId = userId;
  }

  readonly getSnapshot = this.store.getSnapshot;
  readonly subscribe = this.store.subscribe;

  private get state(): KeySetupState {
    return this.store.getSnapshot();
  }

  private update(patch: Patch): void {
    if (this.disposed) return;
    this.store.set({ ...this.state, ...patch });
  }

  // One operation at a time; its promise never rejects, its failure becomes
  // the snapshot's error.
  private run(work: () => Promise<void>): Promise<void> {
    if (this.disposed || this.state.busy) return done;
    this.update({ busy: true, error: "" });
    const operation = (async () => {
      try {
        await work();
      } catch (error) {
        this.update({ error });
      } finally {
        this.update({ busy: false });
      }
    })();
    this.operation = operation;
    return operation;
  }

  // Finds out which step applies: the key is here, the service holds a
  // wrapped key to restore, or there is none yet. Called again after a failure.
  start(): Promise<void> {
    if (this.state.step !== "loading") return done;
    return this.run(async () => {
      const status = await localKeyStatus(this.userId);
      if (status.hasLocalKey) {
        this.update({ step: "complete" });
        return;
      }
      let keys;
      try {
        keys = await this.api.accountKeys();
      } catch (error) {
        if (isNotFound(error)) {
          // Nothing of a key this flow created reached the service.
          await this.discard();
          this.update({ step: "intro" });
          return;
        }
        throw error;
      }
      if (this.pending && keys.wrappedMasterKey === this.wrappedMasterKey) {
        // An earlier PUT of this flow's key was stored after all.
        this.update({ step: "restore" });
        await this.commitStored();
        return;
      }
      this.wrappedMasterKey = keys.wrappedMasterKey;
      this.update({ step: "restore" });
    });
  }

  create(): Promise<void> {
    if (this.state.step !== "intro") return done;
    return this.run(async () => {
      const created = await createKeys(this.userId);
      this.pending = true;
      this.wrappedMasterKey = created.wrappedMasterKey;
      this.update({ step: "recovery", recoveryKey: created.recoveryKey, saved: false });
    });
  }

  saved(flag: boolean): void {
    if (this.state.step !== "recovery") return;
    this.update({ saved: flag });
  }

  proceedToConfirmation(): void {
    if (this.state.step !== "recovery" || !this.state.saved) return;
    this.update({ step: "confirm" });
  }

  // Checks the typed last group; when it matches, stores the wrapped key on
  // the service and then commits the key on this computer.
  finish(typedGroup: string): Promise<void> {
    const { step, saved, busy, recoveryKey } = this.state;
    if (this.disposed || busy || step !== "confirm" || !saved) return done;
    if (!matchesLastGroup(recoveryKey, typedGroup)) {
      this.update({ error: lastGroupMismatch() });
      return done;
    }
    return this.run(async () => {
      await this.storeOnService();
      // The wrapped key is on the service now: should the commit fail for
      // good, the user restores it with the recovery key just confirmed.
      this.update({ recoveryKey: "", saved: false, step: "restore" });
      await this.commitStored();
    });
  }

  // In "commit" only: tries the commit of the stored key once more; when that
  // fails too, the pending key is discarded and the user restores the key on
  // the service with the recovery key.
  retryCommit(): Promise<void> {
    if (this.state.step !== "commit") return done;
    return this.run(async () => {
      try {
        await commitKey(this.userId);
      } catch (commitError) {
        this.update({ step: "restore" });
        await this.discardAfter(commitError);
        throw commitError;
      }
      this.committed();
    });
  }

  // Stores the wrapped key on the service, or throws. A PUT whose answer was
  // lost is settled by reading the service's key: this very key means it was
  // stored; a 404 means it was not, and the new key is discarded; anything
  // else leaves the key pending, and starting again settles it.
  private async storeOnService(): Promise<void> {
    try {
      await this.api.putAccountKeys(this.wrappedMasterKey);
      return;
    } catch (putError) {
      // The recovery key leaves the page once the PUT has been tried.
      this.update({ recoveryKey: "", saved: false, step: "loading" });
      const stored = isClearRefusal(putError) ? "no" : await this.serviceHoldsThisKey();
      if (stored === "yes") return;
      if (stored === "no") await this.discardAfter(putError);
      throw putError;
    }
  }

  private async serviceHoldsThisKey(): Promise<"yes" | "no" | "unknown"> {
    try {
      const keys = await this.api.accountKeys();
      return keys.wrappedMasterKey === this.wrappedMasterKey ? "yes" : "unknown";
    } catch (error) {
      return isNotFound(error) ? "no" : "unknown";
    }
  }

  // Commits the stored key; a failure leaves it pending in "commit".
  private async commitStored(): Promise<void> {
    try {
      await commitKey(this.userId);
    } catch (commitError) {
      this.update({ step: "commit" });
      throw commitError;
    }
    this.committed();
  }

  private committed(): void {
    this.pending = false;
    this.update({ step: "complete" });
  }

  restore(typedRecoveryKey: string): Promise<void> {
    if (this.state.step !== "restore") return done;
    return this.run(async () => {
      await restoreKey(this.userId, typedRecoveryKey, this.wrappedMasterKey);
      // A successful restore also drops any key pending for the account.
      this.pending = false;
      this.update({ step: "complete" });
    });
  }

  // Discards the key this flow created and did not commit; stays pending
  // when the command fails.
  async discard(): Promise<void> {
    if (!this.pending) return;
    await discardKey(this.userId);
    this.pending = false;
  }

  // Discards after a failure; when the discard fails too, both failures are
  // reported together.
  private async discardAfter(cause: unknown): Promise<void> {
    try {
      await this.discard();
    } catch (discardError) {
      throw new AggregateError([cause, discardError], undefined, { cause: discardError });
    }
  }

  // Ends the flow: nothing more is published, the running operation is
  // awaited (not interrupted), then a created key that was not committed is
  // discarded. Rejects only when that discard fails; calling again retries it.
  async dispose(): Promise<void> {
    if (!this.disposed) {
      this.disposed = true;
      // Listeners go first: the reset is published to nobody.
      this.store.clear();
      this.store.set(initialKeySetupState);
    }
    await this.operation;
    try {
      await this.discard();
    } finally {
      this.wrappedMasterKey = "";
    }
  }
}
