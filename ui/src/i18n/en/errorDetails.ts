// Failure texts that wrap a detail: another failure's text, a formatted date
// or an HTTP status.
export const errorDetails = {
  uploadLease: (failure: string) => `Could not renew the upload lease, will retry: ${failure}`,
  archiveLocked: (date: string) => `This file is in Archive and cannot be deleted before ${date}.`,
  http: (status: string) => `File storage returned an error (HTTP ${status}). Try again.`,
  uploadCleanup: (failure: string) => `Could not roll back the upload: ${failure}`,
  tempCleanup: (failure: string) => `Could not remove the temporary encrypted file: ${failure}`,
  refresh: (failure: string) => `Could not refresh the list: ${failure}`,
  cancelParts: (failure: string) => `Could not cancel the remaining parts: ${failure}`,
};
