// The English catalogue: the source of the catalogue's shape. Sections stand in
// their fixed order; each is a tree of texts and functions of parameters.
// Touches: pure logic.
import { assistantFolderAccess } from "./assistantFolderAccess";
import { assistantPolish } from "./assistantPolish";
import { assistantRecovery } from "./assistantRecovery";
import { assistantNotifications } from "./assistantNotifications";
import { management } from "./management";
import { help } from "./help";
import { versions } from "./versions";
import { privacy } from "./privacy";
import { inbox } from "./inbox";
import { sessions } from "./sessions";
import { buckets } from "./buckets";
import { sharing } from "./sharing";
import { assistantContentRecovery } from "./assistantContentRecovery";
import { assistantContent } from "./assistantContent";
import { assistantCloudRemoval } from "./assistantCloudRemoval";
import { assistant } from "./assistant";
import { aiConnections } from "./aiConnections";
import { common } from "./common";
import { app } from "./app";
import { signIn } from "./signIn";
import { encryption } from "./encryption";
import { files } from "./files";
import { connection } from "./connection";
import { selection } from "./selection";
import { feedback } from "./feedback";
import { empty } from "./empty";
import { drop } from "./drop";
import { names } from "./names";
import { storage } from "./storage";
import { security } from "./security";
import { transfers } from "./transfers";
import { round3Undo } from "./round3Undo";
import { round2Progress } from "./round2Progress";
import { tray } from "./tray";
import { updates } from "./updates";
import { desktop } from "./desktop";
import { errors } from "./errors";
import { mfa } from "./mfa";
import { round2bResults } from "./round2bResults";
import { settings } from "./settings";
import { errorDetails } from "./errorDetails";

export const englishCatalogue = {
  assistantFolderAccess,
  assistantPolish,
  assistantRecovery,
  assistantNotifications,
  management,
  help,
  versions,
  privacy,
  inbox,
  sessions,
  buckets,
  sharing,
  assistantContentRecovery,
  assistantContent,
  assistantCloudRemoval,
  assistant,
  aiConnections,
  common,
  app,
  signIn,
  encryption,
  files,
  connection,
  selection,
  feedback,
  empty,
  drop,
  names,
  storage,
  security,
  transfers,
  round3Undo,
  round2Progress,
  tray,
  updates,
  desktop,
  errors,
  mfa,
  round2bResults,
  settings,
  errorDetails,
};
