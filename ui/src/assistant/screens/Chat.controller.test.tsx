// The chat over the real controller, its native fake and a scripted model:
// a request, its approval card, the receipt and the hidden restating reply.
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { catalogue } from "../../i18n";
import { call, reply, setUp, textReply, until } from "../controller/testing/harness";
import { Chat } from "./Chat";

vi.setConfig({ testTimeout: 30_000 });

beforeAll(() => {
  Element.prototype.scrollIntoView ??= () => {};
});
beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

it("sends from the box, approves the card, and shows the receipt in place of a reply that restates it", async () => {
  const { controller, native, model } = setUp();
  await controller.initialize();
  await until(() => controller.getSnapshot().ready, "ready");
  native.add("/home/u/a.txt");
  const rename = call("rename_local", { items: [{ path: "/home/u/a.txt", newName: "b.txt" }] });
  model.script("rename a", reply([rename]), textReply("I renamed a.txt to b.txt."));
  render(<Chat controller={controller} />);
  const box = screen.getByRole("textbox", { name: catalogue().assistant.message });
  fireEvent.change(box, { target: { value: "rename a" } });
  fireEvent.keyDown(box, { key: "Enter" });
  await act(() => until(() => controller.getSnapshot().plan !== null, "plan"));
  fireEvent.click(screen.getByRole("button", { name: catalogue().assistant.approve }));
  await act(() => until(() => !controller.getSnapshot().busy, "run end"));
  expect(document.querySelector(".assistant-user")!.textContent).toBe("rename a");
  expect(document.querySelectorAll(".assistant-receipt")).toHaveLength(1);
  // The reply is in the conversation, and only the receipt shows it.
  const messages = controller.getSnapshot().conversations[0]!.messages;
  expect(JSON.stringify(messages[messages.length - 1])).toContain("I renamed a.txt to b.txt.");
  expect(screen.queryByText("I renamed a.txt to b.txt.")).toBeNull();
  expect([...native.files.keys()]).toContain("/home/u/b.txt");
});
