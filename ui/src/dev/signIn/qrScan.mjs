// Reads the QR code of a screenshot with zbarimg (Debian's zbar-tools), as
// a phone's authenticator app would read it off the screen.
import { execFileSync } from "node:child_process";

export function scanQrCode(imagePath) {
  return execFileSync("zbarimg", ["--raw", "-q", imagePath], { encoding: "utf8" }).trim();
}
