// Help topics are read by topic name, in this order; each holds a title,
// its paragraphs and the question offered to the assistant.
export const help = {
  title: "Help",
  close: "Close",
  intro:
    "Keep your cloud tidy and make room on a small disk. Download files to your computer when you need them.",
  navigation: "Help topics",
  ask: "Ask the Assistant",
  askHint:
    "The question opens in a new conversation. You send it yourself, and the previous conversation keeps its draft.",
  openTitle: "Open Help",
  openNotice: "Opens the selected Help topic in the app.",
  topics: {
    overview: {
      title: "Getting started",
      paragraphs: [
        "Send a file or folder with quick upload. Velun keeps a copy in the cloud. Download it back to your computer when you need it.",
        "You can ask the Assistant to handle most actions. Approve changes on a card before they happen. Menus and settings are also available.",
      ],
      question: "How do I start organizing files in Velun?",
    },
    copies: {
      title: "A copy, not a mirror",
      paragraphs: [
        "Velun stores copies of files. It does not automatically sync folders on your computer. Changing or deleting a local file does not change the cloud copy.",
        "Uploading does not remove the file from your disk. First check that the upload finished and the copy is available. Downloading brings a file back to your computer; it does not start syncing.",
      ],
      question: "How do I check a copy before freeing disk space?",
    },
    protected: {
      title: "Protected",
      paragraphs: [
        "A protected folder requires extra confirmation for deletion. Use an access key, an authenticator app, or an email code, depending on your account settings.",
        "Deletion protection does not mean encryption. You can add versions and restore older content as a new version. Deleting a version also requires confirmation.",
      ],
      question: "How does deletion confirmation work in a protected folder?",
    },
    archive: {
      title: "Archive",
      paragraphs: [
        "Each version uploaded to Archive has its own 30-day deletion lock. Version history shows when its lock ends.",
        "You can add versions during a lock. Each gets its own protection period. Nobody, including an administrator, can shorten the lock.",
      ],
      question: "Where can I check when an Archive version lock ends?",
    },
    privacy: {
      title: "Privacy levels",
      paragraphs: [
        "Standard allows the server to process content. Buckets and the email Inbox work there. Private and Vault encrypt new files on your computer; the server receives ciphertext, names, and metadata. AI sees names only, without the content of these files.",
        "Local OCR and content search in Private are not available yet. Vault does not process content locally either. Keep secrets out of names because names remain visible.",
        "A subfolder inherits its parent's level or uses a stricter one. Levels can only be tightened. Tightening removes subtree data from indexes and encrypts new uploads; it does not re-encrypt existing files.",
      ],
      question: "Which privacy level should I choose for my folder?",
    },
    recovery: {
      title: "Recovery key",
      paragraphs: [
        "The recovery key restores access to encrypted files if your computer no longer has its key. Save it outside Velun in a safe offline place.",
        "It is a secret. Do not send it to the Assistant, by email, or through a link. Access to your account alone does not replace the key needed to decrypt files.",
      ],
      question: "How should I safely store my recovery key?",
    },
    versions: {
      title: "Version history",
      paragraphs: [
        "When names conflict, choose Send as a newer version, Keep both, or Skip. You can also send a newer version from the file menu or drop a file onto an existing one. Identical content does not create another version.",
        "Version history shows older copies. Downloads include the version number in the name. Restoring creates a new version, and deleted versions stay in Recently Deleted for 30 days. All versions take up space.",
        "Starting a newer version upload revokes existing links, even if you later cancel it. Create new links after uploading. Detecting identical content alone does not revoke links.",
      ],
      question: "How do I recover older file content from version history?",
    },
    sharing: {
      title: "File links",
      paragraphs: [
        "Choose Share… in the file menu. Set an expiry, a password checked by the server, and a download limit. Send quickly stops working after the first download. Copy the link or show a QR code.",
        "The complete link appears only when created, so copy it right away. Find active links next to the file and in Shared, where you can revoke them.",
        "For encrypted files, the key is after # in the link. Share the entire link only with the intended recipient. Send the password separately.",
      ],
      question: "How do I create a link that stops working after the first download?",
    },
    buckets: {
      title: "Buckets",
      paragraphs: [
        "A bucket lets others upload files to a chosen Standard folder. Set an expiry, a file count limit, and a total size limit. Private and Vault cannot receive buckets.",
        "Link recipients can only add files. They cannot see or change folder contents. Buckets shows received files and the uploader-provided name; this name does not verify identity.",
        "Copy the link when creating it or show a QR code. You can revoke it later. When you return to the app, Velun checks for new files.",
      ],
      question: "How do I collect files from others with a bucket?",
    },
    faq: {
      title: "Frequently asked questions",
      paragraphs: ["Choose a question to see the answer. The Assistant can help with the next steps."],
      question: "Help me choose my next action in Velun.",
    },
  },
  faq: [
    {
      title: "Does uploading immediately free disk space?",
      answer:
        "No. Velun saves a copy and keeps the local file. First check the completed upload and that the copy is available, then decide what to do with the local file.",
      question: "How do I check whether I can safely free disk space?",
    },
    {
      title: "Why can't I delete a version?",
      answer:
        "An Archive lock may still be active, or an upload may be in progress. Protected folders need extra confirmation. Check the lock date and message in version history.",
      question: "Why might deleting a version be blocked?",
    },
    {
      title: "Does AI read my private files?",
      answer:
        "For Private and Vault folders, AI sees names only. The server does not process their content. Local OCR and content search in Private are not available yet.",
      question: "What can the Assistant see in Private and Vault folders?",
    },
    {
      title: "Does restoring delete later versions?",
      answer:
        "No. Restoring older content adds another version. Existing history remains, and every retained version counts towards your storage limit.",
      question: "How do I restore an older version without losing later copies?",
    },
  ],
};
