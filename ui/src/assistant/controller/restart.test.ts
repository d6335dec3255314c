import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { assistantStorageKey } from "../storage";
import { setUp, until } from "./testing/harness";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const codeOf = (error: unknown) => (error as { code?: string } | null)?.code;
const key = assistantStorageKey("user-1");

const good = (id: string) => ({
  id,
  title: id,
  messages: [
    { role: "user", content: "Hej" },
    { role: "assistant", content: "Cześć" },
  ],
  quality: "standard",
  draft: "",
  createdAt: 1,
  updatedAt: 1,
});

// What a reply with a caching key in a tool input used to leave behind.
const poisoned = {
  ...good("poisoned"),
  messages: [
    { role: "user", content: "Sprawdź skrzynkę" },
    { role: "assistant", content: [{ type: "tool_use", id: "t", name: "get_inbox", input: { cache_control: { type: "ephemeral" } } }] },
    { role: "user", content: [{ type: "tool_result", tool_use_id: "t", content: "x", is_error: true }] },
  ],
};

async function start(stored: string | null) {
  const setup = setUp();
  if (stored !== null) setup.storage.setItem(key, stored);
  await setup.controller.initialize();
  await until(() => setup.controller.getSnapshot().ready || setup.controller.getSnapshot().error !== null, "start");
  return setup;
}

describe("a restart over stored conversations", () => {
  it("sets a poisoned conversation aside once, loads the others and stays ready", async () => {
    const first = await start(JSON.stringify([good("a"), poisoned, good("b")]));
    let snapshot = first.controller.getSnapshot();
    expect(snapshot.ready).toBe(true);
    expect(snapshot.conversations.map((one) => one.id)).toEqual(["a", "b"]);
    expect(codeOf(snapshot.error)).toBe("assistant_conversations_set_aside");
    await first.controller.dispose();

    const second = await start(first.storage.getItem(key));
    snapshot = second.controller.getSnapshot();
    expect(snapshot.ready).toBe(true);
    expect(snapshot.conversations.map((one) => one.id)).toEqual(["a", "b"]);
    expect(snapshot.error).toBeNull();
    await second.controller.dispose();
  });
});
