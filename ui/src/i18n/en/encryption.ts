export const encryption = {
  missingKey: "This computer does not have a key yet",
  explanation:
    "Files you upload from now on will be encrypted on this computer. Existing files stay as they are. Encryption cannot be turned off.",
  instruction: "Keep this key somewhere safe. Enter it in Velun on a new computer to access your encrypted files.",
  title: "File encryption",
  checking: "Checking encryption key…",
  intro:
    "Encryption keeps your files private, even from us. The key stays on this computer. If you lose both this computer and your recovery key, your files cannot be recovered.",
  createKey: "Create recovery key",
  print: "Print",
  clipboardNotice: "The clipboard will be cleared in one minute.",
  saved: "I saved my recovery key somewhere safe",
  lastGroup: "Enter the last group of characters in your key",
  enable: "Enable encryption",
  restoreIntro: "Enter your saved recovery key to access encrypted files on this computer.",
  recoveryKey: "Recovery key",
  restore: "Restore access",
};
