import { describe, expect, it } from "vitest";
import { ApiError, ConfirmationCancelled } from "../../api";
import { key_missing, setupCancelledError } from "../../keys";
import { isKeySetupRefusal } from "./useTransfers";

describe("the key setup asked for by an encrypted transfer", () => {
  it.each([
    ["the user cancelled the setup", new ConfirmationCancelled(), true],
    ["the setup was abandoned", setupCancelledError(), true],
    ["the key is still missing after the setup", new ApiError(0, key_missing), false],
    ["the account is gone", new ApiError(0, "account_unavailable"), false],
  ])("%s: refusal %s", (_case, error, refusal) => {
    expect(isKeySetupRefusal(error)).toBe(refusal);
  });
});
