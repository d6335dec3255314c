import { formatNumber } from "../format";

// Read by computed keys: the kind followed by "Title" or "Body", and a
// waiting reason followed by "WaitingBody".
export const assistantNotifications = {
  enabled: "Notify me when the Assistant finishes or needs me",
  privateTitle: "Velun",
  doneTitle: "Done",
  doneBody: "Plan finished.",
  waitingTitle: "Velun",
  waitingBody: "The assistant needs your decision. Open the conversation to continue.",
  planWaitingBody: "The plan is waiting for your approval.",
  accessWaitingBody: "The assistant requests access to a folder.",
  questionWaitingBody: "The assistant is waiting for your answer.",
  replyTitle: "Velun",
  replyBody: "The assistant's reply is ready. Open the conversation to read it.",
  errorTitle: "Velun",
  errorBody: "The task could not finish. Open the conversation and check the result.",
  counts: (a: number, b: number, c: number) =>
    `Completed: ${formatNumber(a)}. Skipped: ${formatNumber(b)}. Needs checking: ${formatNumber(c)}.`,
};
