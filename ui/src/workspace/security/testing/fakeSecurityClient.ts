// A scripted account for the security sheet and the sessions list.
// Touches: nothing outside itself.
import { vi } from "vitest";
import { ApiError, type Sessions } from "../../../api";
import type { SecurityClient } from "../SecuritySettings";

export const thisSession = "a".repeat(32);
export const otherSession = "b".repeat(32);

export const backupCodes = [
  "abcdefgh", "bcdefghj", "cdefghjk", "defghjkm", "efghjkmn",
  "fghjkmnp", "ghjkmnpq", "hjkmnpqr", "jkmnpqrs", "kmnpqrst",
];

export function fakeSecurityClient() {
  const state = {
    totpEnabled: false,
    stepUpValidUntil: 1_900_000_000_000 as number | null,
    sessions: [
      { id: thisSession, deviceName: "Ada's laptop", createdAt: 1, lastUsedAt: 2, current: true, pendingMfa: false },
      { id: otherSession, deviceName: "Office", createdAt: 1, lastUsedAt: 2, current: false, pendingMfa: true },
    ] as Sessions,
  };
  const client = {
    state,
    security: vi.fn(async () => ({
      totpEnabled: state.totpEnabled,
      passkeyCount: 0,
      backupCodesRemaining: state.totpEnabled ? 10 : 0,
      stepUpValidUntil: state.stepUpValidUntil,
    })),
    setupTotp: vi.fn(async () => ({
      secret: "JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP",
      otpauthUri: "otpauth://totp/Velun:ada@example.com?secret=JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP&issuer=Velun",
    })),
    // Turning verification on or off ends the session's confirmation, as
    // the service does.
    confirmTotp: vi.fn(async () => {
      state.totpEnabled = true;
      state.stepUpValidUntil = null;
      return { backupCodes };
    }),
    regenerateBackupCodes: vi.fn(async () => ({ backupCodes })),
    disableTotp: vi.fn(async () => {
      state.totpEnabled = false;
      state.stepUpValidUntil = null;
    }),
    listSessions: vi.fn(async () => state.sessions),
    revokeSession: vi.fn(async (id: string) => {
      if (!state.sessions.some((session) => session.id === id)) throw new ApiError(404, "not_found");
      state.sessions = state.sessions.filter((session) => session.id !== id);
    }),
    revokeOtherSessions: vi.fn(async () => {
      const revoked = state.sessions.filter((session) => !session.current).length;
      state.sessions = state.sessions.filter((session) => session.current);
      return { revoked };
    }),
    withOptions() {
      return client;
    },
  };
  return client as typeof client & SecurityClient;
}
