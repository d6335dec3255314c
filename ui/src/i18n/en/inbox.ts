// The inbox's folder is "Skrzynka" in both languages.
export const inbox = {
  title: "Inbox",
  open: "Email inbox…",
  intro: "Collect email attachments in the cloud so you can quickly download them to your computer when you need them.",
  folderNote:
    "A new inbox stores attachments in the “Skrzynka” folder. It accepts messages only from approved senders.",
  loading: "Loading inbox…",
  absent: "Your inbox has not been enabled yet.",
  enable: "Enable inbox",
  disable: "Disable inbox",
  enabled: "Inbox is enabled.",
  disabled: "Inbox is disabled. The address and received files are kept.",
  address: "Inbox address",
  refresh: "Refresh inbox",
  senders: "Approved senders",
  senderHint: "Enter 1 to 20 email addresses, one per line. Other senders cannot add files.",
  saveSenders: "Save senders",
  invalidSenders: "Enter 1 to 20 valid email addresses, one per line.",
  rotate: "Change inbox address",
  confirm: "Confirm change",
  enableSummary:
    "Enable the inbox. The first activation creates a Standard “Skrzynka” folder and an address for receiving attachments from approved senders.",
  disableSummary:
    "The inbox will stop accepting messages. The address, approved senders and received files will be kept. You can enable it again later.",
  senderSummary: (a: string) => `Only these addresses will be able to add files: ${a}.`,
  rotateWarning:
    "The old address will stop working and cannot be restored. Give approved senders the new address after the change. Received files will stay in the folder.",
  settingsChanged: "Inbox settings have been saved.",
  undoLabel: "Inbox settings",
  refusedPrivate:
    "The inbox requires a Standard folder. If the existing “Skrzynka” folder is Private or a Vault, rename it and enable the inbox again. The private folder's encryption will be preserved.",
  changed: "The inbox address changed on another device. Check the new address and try again.",
  copyFailed: "Could not copy the address. Select it and copy it manually.",
};
