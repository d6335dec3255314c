// Key setup and the encryption gate in one import.
export { KeySetupFlow, initialKeySetupState, matchesLastGroup } from "./keySetupFlow";
export type { KeySetupApi, KeySetupState, KeySetupStep } from "./keySetupFlow";
export { ensureEncryptionKey, key_missing, registerKeySetup, setupCancelledError, type OpenSetup } from "./encryptionGate";
export { localKeyStatus } from "./native";
export { copyThenClear, clipboardClearDelayMs, type TextClipboard } from "./copyThenClear";
export { EncryptionSheet, type EncryptionSheetProps } from "./EncryptionSheet";
export { KeySetupLauncher, type KeySetupLauncherProps } from "./KeySetupLauncher";
