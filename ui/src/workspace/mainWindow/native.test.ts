import { shell, withFakeShell } from "../../shell/fakeBridge";
import { openOrReveal } from "./native";

withFakeShell();

describe("openOrReveal", () => {
  it.each([
    ["/home/me/Downloads/report.pdf", "download_open"],
    ["C:\\Users\\me\\photo.JPG", "download_open"],
    ["/home/me/Downloads/setup.sh", "download_reveal"],
    ["/home/me/Downloads/README", "download_reveal"],
    ["/home/me/Downloads/archive.tar.gz/", "download_reveal"],
  ])("%s goes to %s", async (path, command) => {
    shell().handle("download_open", () => null);
    shell().handle("download_reveal", () => null);
    await openOrReveal(path);
    expect(shell().sent(command)).toEqual([{ path }]);
  });

  it("passes a native refusal on", async () => {
    shell().handle("download_open", () => {
      throw "download_open_refused";
    });
    await expect(openOrReveal("/d/a.txt")).rejects.toBe("download_open_refused");
  });
});
