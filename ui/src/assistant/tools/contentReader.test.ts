import { describe, expect, it } from "vitest";
import { LocalContentReader } from "./contentReader";
import { NativeInvoker } from "./invoker";
import { FakeNative } from "./testing/fakeNative";

const signal = new AbortController().signal;
const codeOf = (promise: Promise<unknown>) =>
  promise.then(
    () => "resolved",
    (error: unknown) => (typeof error === "string" ? error : (error as { code: string }).code),
  );

function setUp(lookup: (fileId: string) => Promise<"standard" | "private" | "vault"> = async () => "standard") {
  const native = new FakeNative();
  const reader = new LocalContentReader(new NativeInvoker(native.call), lookup);
  return { native, reader };
}

describe("reading local document text", () => {
  it("refuses the 21st file", async () => {
    const { native, reader } = setUp();
    native.texts.set("/d/a.txt", { kind: "text", chars: 2, text: "hi" });
    for (let index = 0; index < 20; index++) await reader.read("/d/a.txt", signal);
    expect(await codeOf(reader.read("/d/a.txt", signal))).toBe("assistant_content_budget");
  });

  it("asks for no more than the characters left, and refuses once they are spent", async () => {
    const { native, reader } = setUp();
    native.texts.set("/d/a.txt", { kind: "text", chars: 4_000, text: "x".repeat(4_000) });
    for (let index = 0; index < 10; index++) await reader.read("/d/a.txt", signal);
    expect(await codeOf(reader.read("/d/a.txt", signal))).toBe("assistant_content_budget");
    expect(native.calls.filter((one) => one.command === "assistant_read_local_text")).toHaveLength(10);
  });

  it.each([
    [{ kind: "text", chars: 3, text: "hi" }],
    [{ kind: "unsupported", chars: 2, text: "hi" }],
    [{ kind: "spreadsheet", chars: 2, text: "hi" }],
  ])("refuses a reply whose count does not match its text: %o", async (reply) => {
    const { native, reader } = setUp();
    native.texts.set("/d/a.txt", reply);
    expect(await codeOf(reader.read("/d/a.txt", signal))).toBe("assistant_invalid_response");
  });

  it("counts characters as code points", async () => {
    const { native, reader } = setUp();
    native.texts.set("/d/a.txt", { kind: "text", chars: 1, text: "😀" });
    await expect(reader.read("/d/a.txt", signal)).resolves.toMatchObject({ chars: 1 });
  });

  it("refuses a private source, and records a looked-up level", async () => {
    const { native, reader } = setUp(async (fileId) => (fileId === "f-2" ? "vault" : "standard"));
    native.texts.set("/d/a.txt", { kind: "text", chars: 2, text: "hi" });
    native.sources.set("/d/a.txt", [{ fileId: "f-1", privacyLevel: null }]);
    await reader.read("/d/a.txt", signal);
    expect(native.sourceUpdates).toEqual([[{ fileId: "f-1", privacyLevel: "standard" }]]);
    native.sources.set("/d/b.txt", [{ fileId: "f-2", privacyLevel: null }]);
    expect(await codeOf(reader.read("/d/b.txt", signal))).toBe("assistant_content_private_source");
    native.sources.set("/d/c.txt", [{ fileId: "f-3", privacyLevel: "private" }]);
    expect(await codeOf(reader.read("/d/c.txt", signal))).toBe("assistant_content_private_source");
  });
});
