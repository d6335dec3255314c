import { cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { ApiError } from "../../api";
import { catalogue } from "../../i18n";
import { withModalDialogs } from "../sharing/testing/dialogs";
import { HelpDialog } from "./HelpDialog";
import { helpEpoch, helpTopics, openHelpTopic, registerHelpOpener, type HelpTopic } from "./registry";

withModalDialogs();
afterEach(cleanup);

const unavailable = new ApiError(0, "account_unavailable");

describe("help registry", () => {
  it("opens a topic through the registered opener, with or without the current epoch", async () => {
    const client = {};
    const open = vi.fn();
    registerHelpOpener(client, "u1", open);
    const epoch = await helpEpoch(client, "u1");
    await openHelpTopic(client, "u1", "archive", undefined, epoch);
    await openHelpTopic(client, "u1", "faq");
    expect(open.mock.calls).toEqual([["archive"], ["faq"]]);
  });

  it.each([
    ["no opener was ever registered", () => ({ client: {}, epoch: undefined })],
    [
      "the window's opener was removed",
      () => {
        const client = {};
        registerHelpOpener(client, "u1", vi.fn())();
        return { client, epoch: undefined };
      },
    ],
    [
      "the epoch is that of an earlier registration, a newer one registered",
      () => {
        const client = {};
        registerHelpOpener(client, "u1", vi.fn());
        return { client, epoch: "earlier" };
      },
    ],
  ])("refuses with account_unavailable when %s", async (_, arrange) => {
    const { client, epoch } = arrange();
    await expect(openHelpTopic(client, "u1", "overview", undefined, epoch)).rejects.toEqual(unavailable);
  });

  it("keeps a newer registration when an older one's removal runs, and gives each its own epoch", async () => {
    const client = {};
    const older = vi.fn();
    const newer = vi.fn();
    const removeOlder = registerHelpOpener(client, "u1", older);
    const olderEpoch = await helpEpoch(client, "u1");
    registerHelpOpener(client, "u1", newer);
    const newerEpoch = await helpEpoch(client, "u1");
    removeOlder();
    expect(newerEpoch).not.toBe(olderEpoch);
    await expect(openHelpTopic(client, "u1", "privacy", undefined, olderEpoch)).rejects.toEqual(unavailable);
    await openHelpTopic(client, "u1", "privacy", undefined, newerEpoch);
    expect(newer).toHaveBeenCalledWith("privacy");
    expect(older).not.toHaveBeenCalled();
  });

  it("keeps users and clients apart", async () => {
    const client = {};
    registerHelpOpener(client, "u1", vi.fn());
    await expect(helpEpoch(client, "u2")).rejects.toEqual(unavailable);
    await expect(helpEpoch({}, "u1")).rejects.toEqual(unavailable);
  });

  it.each([["Overview"], ["settings"], [""], [null], [3]])("refuses the topic %j by the schema", async (topic) => {
    const client = {};
    const open = vi.fn();
    registerHelpOpener(client, "u1", open);
    await expect(openHelpTopic(client, "u1", topic)).rejects.toEqual(new ApiError(0, "invalid_request"));
    expect(open).not.toHaveBeenCalled();
  });

  it("checks the abort signal", async () => {
    const client = {};
    registerHelpOpener(client, "u1", vi.fn());
    const controller = new AbortController();
    controller.abort();
    await expect(helpEpoch(client, "u1", controller.signal)).rejects.toBeTruthy();
  });
});

// HelpDialog with its topic held the way the window holds it.
function Harness({ onAsk }: { onAsk?: (question: string) => void }) {
  const [topic, setTopic] = useState<HelpTopic>("overview");
  return <HelpDialog topic={topic} onTopic={setTopic} onAsk={onAsk} onClose={() => {}} />;
}

describe("HelpDialog", () => {
  it("lists the topics in order and moves the focus to each topic's heading", () => {
    render(<Harness onAsk={vi.fn()} />);
    const nav = screen.getByRole("navigation", { name: catalogue().help.navigation });
    const buttons = within(nav).getAllByRole("button");
    expect(buttons.map((button) => button.textContent)).toEqual(
      helpTopics.map((topic) => catalogue().help.topics[topic].title),
    );
    for (const [index, topic] of helpTopics.entries()) {
      fireEvent.click(buttons[index]!);
      const heading = screen.getByRole("heading", { level: 3 });
      expect(heading.textContent).toBe(catalogue().help.topics[topic].title);
      expect(document.activeElement).toBe(heading);
      expect(buttons[index]!.getAttribute("aria-current")).toBe("page");
    }
  });

  it("asks the current topic's question, and an FAQ entry's own", () => {
    const onAsk = vi.fn();
    render(<Harness onAsk={onAsk} />);
    const footerAsk = () => screen.getAllByRole("button", { name: catalogue().help.ask }).at(-1)!;
    fireEvent.click(footerAsk());
    expect(onAsk).toHaveBeenLastCalledWith(catalogue().help.topics.overview.question);

    fireEvent.click(screen.getByRole("button", { name: catalogue().help.topics.faq.title }));
    const entries = document.querySelectorAll("details");
    expect(entries).toHaveLength(catalogue().help.faq.length);
    const second = entries[1]!;
    expect(second.querySelector("summary")!.textContent).toBe(catalogue().help.faq[1]!.title);
    fireEvent.click(within(second).getByRole("button", { name: catalogue().help.ask, hidden: true }));
    expect(onAsk).toHaveBeenLastCalledWith(catalogue().help.faq[1]!.question);
  });

  it("offers no asking while there is no assistant", () => {
    render(<Harness />);
    expect(screen.queryByRole("button", { name: catalogue().help.ask })).toBeNull();
    expect(screen.getByRole("button", { name: catalogue().help.close })).toBeTruthy();
  });
});
