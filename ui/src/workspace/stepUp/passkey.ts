// A step-up confirmation with an access key: the user confirms in the
// system browser, which returns a completion code through the deep link; the
// code is checked with the service and the new validity end returned.
// Touches: timers; the service through the client, the shell through native.ts.
import { ApiError, passkeyCodeSchema, type ApiClient } from "../../api";
import { finishConfirmation, listenPasskeyCompletion, openConfirmation } from "./native";

export type PasskeyClient = Pick<
  ApiClient,
  "requestPasskeyConfirmation" | "completePasskeyConfirmation" | "passkeyConfirmationStatus"
>;

export const passkeyAttempts = 5;
const maxTimerDelay = 2_147_483_647;

const abortError = () => new DOMException("The confirmation was cancelled", "AbortError");
const verificationFailed = () => new ApiError(400, "verification_failed");

function untilAborted<T>(work: Promise<T>, signal: AbortSignal): Promise<T> {
  if (signal.aborted) return Promise.reject(abortError());
  return new Promise((resolve, reject) => {
    const onAbort = () => reject(abortError());
    signal.addEventListener("abort", onAbort, { once: true });
    work.then(resolve, reject).finally(() => signal.removeEventListener("abort", onAbort));
  });
}

type Outcome = { validUntil: number } | { error: unknown };

export async function confirmWithPasskey(client: PasskeyClient, signal: AbortSignal): Promise<number> {
  const request = await untilAborted(client.requestPasskeyConfirmation(), signal);
  return new Promise<number>((resolve, reject) => {
    let finished = false;
    let stopListening: (() => void) | null = null;
    let verifying = false;
    let attempts = 0;

    // Ends everything exactly once, however the confirmation ends.
    const finish = (outcome: Outcome) => {
      if (finished) return;
      finished = true;
      stopListening?.();
      stopListening = null;
      finishConfirmation(request.requestId).catch(() => undefined);
      clearTimeout(timer);
      signal.removeEventListener("abort", onAbort);
      if ("validUntil" in outcome) resolve(outcome.validUntil);
      else reject(outcome.error);
    };
    const onAbort = () => finish({ error: abortError() });
    const timer = setTimeout(
      () => finish({ error: verificationFailed() }),
      Math.min(maxTimerDelay, Math.max(0, request.expiresAt - Date.now())),
    );
    if (signal.aborted) {
      onAbort();
      return;
    }
    signal.addEventListener("abort", onAbort, { once: true });

    // One code at a time; codes arriving meanwhile wait their turn, so a
    // link sent by another program cannot crowd out the browser's. A code
    // already received is not checked again, and anything that is not a
    // completion code is ignored. A forged code still costs one attempt.
    const queue: string[] = [];
    const received = new Set<string>();
    const check = async (code: string) => {
      attempts += 1;
      try {
        await client.completePasskeyConfirmation(request.requestId, code);
        const status = await client.passkeyConfirmationStatus(request.requestId);
        const validUntil = status.stepUpValidUntil;
        if (status.status !== "completed" || status.purpose !== "confirm" || validUntil === undefined) {
          throw verificationFailed();
        }
        finish({ validUntil });
      } catch (error) {
        if (attempts >= passkeyAttempts || Date.now() >= request.expiresAt) finish({ error });
      }
    };
    const drain = async () => {
      if (verifying) return;
      verifying = true;
      try {
        for (let code = queue.shift(); code !== undefined && !finished; code = queue.shift()) await check(code);
      } finally {
        verifying = false;
      }
    };
    const onCode = async (payload: unknown) => {
      const code = passkeyCodeSchema.safeParse(payload);
      if (finished || !code.success || received.has(code.data)) return;
      received.add(code.data);
      if (queue.length < passkeyAttempts) queue.push(code.data);
      await drain();
    };

    listenPasskeyCompletion((payload) => void onCode(payload)).then(
      async (stop) => {
        if (finished) {
          stop();
          return;
        }
        stopListening = stop;
        try {
          await openConfirmation(request.url, request.expiresAt);
        } catch (error) {
          finish({ error });
        }
      },
      (error: unknown) => finish({ error }),
    );
  });
}
