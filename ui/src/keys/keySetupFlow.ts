// Walks one user through getting the account master key onto this computer:
// creating a new key (the recovery key is shown once, the user proves they
// kept it, the wrapped key is stored on the service, then the key is
// committed) or restoring the service's wrapped key with the recovery key.
// The key-setup sheet renders the snapshot; one flow lives per opened sheet.
// Touches: pure logic; the native key commands through ./native and the
// service through the API client it is given.
import type { ApiClient } from "../api/client";
import { ApiError, MessageError } from "../api/errors";
import { catalogue } from "../i18n/catalogue";
import { createStore } from "../kit/store";
import { commitKey, createKeys, discardKey, localKeyStatus, restoreKey } from "./native";

export type KeySetupStep = "loading" | "intro" | "recovery" | "confirm" | "restore" | "complete";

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
        if (error instanceof ApiError && error.status === 404 && error.code === "not_found") {
          this.update({ step: "intro" });
          return;
        }
        throw error;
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
      try {
        await this.api.putAccountKeys(this.wrappedMasterKey);
      } catch (putError) {
        // Nothing of the new key reached the service: drop it everywhere and
        // let the user start again, which finds the service's state afresh.
        this.update({ recoveryKey: "", saved: false, step: "loading" });
        await this.discardAfter(putError);
        throw putError;
      }
      // The wrapped key is on the service now: should the commit fail, the
      // user restores it with the recovery key just confirmed.
      this.update({ recoveryKey: "", saved: false, step: "restore" });
      try {
        await commitKey(this.userId);
      } catch (commitError) {
        await this.discardAfter(commitError);
        throw commitError;
      }
      this.pending = false;
      this.update({ step: "complete" });
    });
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
