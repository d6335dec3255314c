// A controller for the sheets' tests: every operation a spy that does
// nothing, consent offered where the real rule offers it.
// Touches: pure logic (tests only).
import { vi } from "vitest";
import { contentConsentAvailable } from "../../controller/consent";
import type { AccessActions } from "../AccessPanel";
import type { SheetController } from "../Sheets";

export function fakeAccessActions(home: string): AccessActions {
  return {
    refreshContentConsent: vi.fn(async () => undefined),
    grant: vi.fn(async () => true),
    grantVolume: vi.fn(async () => undefined),
    wholeMac: vi.fn(async () => true),
    revoke: vi.fn(async () => undefined),
    setContentConsent: vi.fn(async () => undefined),
    contentConsentAvailable: (path: string) => contentConsentAvailable(path, home),
    repairContentProtection: vi.fn(async () => undefined),
    recoverProtection: vi.fn(async () => undefined),
    reportError: vi.fn(),
  };
}

export function fakeSheetController(home = "/home/ala"): SheetController {
  return {
    ...fakeAccessActions(home),
    select: vi.fn(),
    rename: vi.fn(),
    pin: vi.fn(),
    deleteConversation: vi.fn(async () => undefined),
    show: vi.fn(),
    getChangeTasks: () => [],
    canUndoTask: () => false,
    restorePlan: vi.fn(),
    undo: vi.fn(async () => 0),
  };
}
