import { describe, expect, it } from "vitest";
import { aiMessagesRequestSchema, storedMessagesSchema, usageEventSchema } from "./messages";
import { estimateHelperRequest, helperFixedBytes } from "./prompt";
import { assistantTools, parseToolCall, toolsByGroup, toolsFor, type ToolDefinition } from "./tools";

const uuid = "5f0c8a52-1f3e-4c2b-9a57-2d9a3c1b7e10";
const call = (name: string, input: unknown) => parseToolCall({ id: "t1", name, input });
const names = (tools: ToolDefinition[]) => tools.map((tool) => tool.name);

describe("parseToolCall", () => {
  it.each([
    ["set_description", { fileId: "a", description: "b" }, true],
    ["delete_everything", {}, false],
    ["request_access", { place: "folder", path: "Documents/x" }, false],
    ["request_access", { place: "folder", path: "/home/ala/Projekty" }, true],
    ["request_access", { place: "desktop", path: "/home/ala/Desktop" }, false],
    ["request_access", { place: "desktop" }, true],
    ["ask_user", { question: "Which?", options: "Yes" }, false],
    ["ask_user", { question: "Which?", options: "a\nb\nc\nd\ne" }, false],
    ["ask_user", { question: "Which?", options: "a\n \nb" }, false],
    ["ask_user", { question: "Which?", options: "a\r\nb" }, true],
    ["list_local", { path: "~/Desktop", cursor: "123456" }, false],
    ["list_local", { path: "~/Desktop", cursor: "" }, true],
    ["list_local", { path: "~/Desktop", cursor: "0" }, true],
    ["create_folder", { location: "local", parent: "/a", name: "b", privacyLevel: "vault" }, false],
    ["create_folder", { location: "cloud", parent: "", name: "b", privacyLevel: null }, true],
    ["list_upload_requests", { publicRef: null, cursor: uuid }, false],
    ["set_finder_tags", { items: [{ path: "/a", add: [" red "], remove: ["bad\u0007"] }] }, false],
    ["set_descriptions", { items: [{ fileId: uuid, description: "x\u0002" }] }, false],
    ["stat_local", { path: "/a", extra: 1 }, false],
    ["recent_changes", [], false],
  ])("%s %j -> valid %s", (name, input, valid) => {
    expect(call(name, input) !== null).toBe(valid);
  });

  it("fills defaults and trims tags", () => {
    expect(call("request_access", { place: "desktop" })?.input).toEqual({ place: "desktop", path: "" });
    expect(call("list_local", { path: "/a" })?.input).toEqual({ path: "/a", cursor: "" });
    const spawn = call("spawn_agents", { tasks: [{ title: "t", instructions: "i" }] });
    expect(spawn?.input).toEqual({ tasks: [{ title: "t", instructions: "i", roots: [] }] });
    const tags = call("set_finder_tags", { items: [{ path: "/a", add: [" red "], remove: [] }] });
    expect(tags?.input).toEqual({ items: [{ path: "/a", add: ["red"], remove: [] }] });
  });

  it("refuses a target name from the model, and carries a restoring download's own, only a download's", () => {
    const input = { fileId: uuid, destinationPath: "/home/ala", downloadTargetName: "a.pdf" };
    expect(call("download", input)).toBeNull();
    const own = (name: string, value: object) => parseToolCall({ id: "t1", name, input: value }, { ownAction: true });
    expect(own("download", input)?.input).toEqual(input);
    expect(own("upload", { sourcePath: "/a", folderId: "", downloadTargetName: "a" })).toBeNull();
  });

  it("refuses more than 500 rename items", () => {
    const items = Array.from({ length: 501 }, (_, index) => ({ path: `/a/${index}`, newName: "b" }));
    expect(call("rename_local", { items })).toBeNull();
    expect(call("rename_local", { items: items.slice(1) })).not.toBeNull();
  });
});

describe("tool definitions", () => {
  it("require every property and allow no others, at every depth", () => {
    const check = (schema: Record<string, unknown>) => {
      if (schema.type === "object") {
        expect(schema.required).toEqual(Object.keys(schema.properties as object));
        expect(schema.additionalProperties).toBe(false);
      }
      for (const value of Object.values(schema)) {
        if (typeof value === "object" && value !== null) check(value as Record<string, unknown>);
      }
    };
    for (const tool of assistantTools) check(tool.input_schema);
  });

  it("write optional values as a type pair with null", () => {
    const share = assistantTools.find((tool) => tool.name === "create_share")!;
    const properties = share.input_schema.properties as Record<string, { type: unknown }>;
    expect(properties.password!.type).toEqual(["string", "null"]);
    expect(properties.maxDownloads!.type).toEqual(["integer", "null"]);
  });

  it("keep every group list in the order of the full list, with the base tools in each", () => {
    const order = names(assistantTools);
    for (const [group, list] of Object.entries(toolsByGroup)) {
      const positions = list.map((name) => order.indexOf(name));
      expect(positions.every((position, index) => position >= 0 && (index === 0 || position > positions[index - 1]!)))
        .toBe(true);
      if (group !== "core") {
        for (const base of ["list_local", "find_local", "stat_local", "search_cloud", "ask_user"]) {
          expect(list).toContain(base);
        }
      }
    }
    expect(toolsByGroup.core).not.toContain("open_help");
    expect(toolsByGroup.core).not.toContain("read_local_text");
  });
});

describe("toolsFor", () => {
  const all = ["search_scope", "change_history", "exact_access", "read_local_text"];
  const schemaOf = (tools: ToolDefinition[], name: string) =>
    tools.find((tool) => tool.name === name)!.input_schema.properties as Record<string, { enum?: string[] }>;

  it("answers the group switch without capabilities", () => {
    expect(names(toolsFor({ mode: "helper" }))).toEqual(["search_cloud", "list_local", "find_local", "stat_local"]);
    expect(names(toolsFor(undefined))).toEqual(toolsByGroup.core);
    expect(names(toolsFor({ mode: "main", toolGroup: "history" }))).toEqual(toolsByGroup.history);
  });

  it.each([
    [all, "history", toolsByGroup.history],
    [["search_scope", "exact_access", "read_local_text"], "history", toolsByGroup.core],
    [["change_history"], "local_content", toolsByGroup.core],
    [all, "local_content", toolsByGroup.local_content],
  ])("with %j in group %s", (capabilities, group, expected) => {
    const tools = toolsFor({ mode: "main", toolGroup: group as "history" }, capabilities);
    expect(names(tools)).toEqual(expected);
    const groups = schemaOf(tools, "select_tool_group").group!.enum!;
    expect(groups.includes("history")).toBe(capabilities.includes("change_history"));
    expect(groups.includes("local_content")).toBe(capabilities.includes("read_local_text"));
    const switchTool = tools.find((tool) => tool.name === "select_tool_group")!;
    expect(switchTool.description.includes("history")).toBe(capabilities.includes("change_history"));
  });

  it("takes the reduced search and access definitions without their capabilities", () => {
    const reduced = toolsFor({ mode: "main", toolGroup: "core" }, ["change_history"]);
    expect(Object.keys(schemaOf(reduced, "search_cloud"))).toEqual(["query"]);
    expect(schemaOf(reduced, "request_access").place!.enum).not.toContain("folder");
    const full = toolsFor({ mode: "main", toolGroup: "core" }, all);
    expect(Object.keys(schemaOf(full, "search_cloud"))).toEqual(["query", "folderId"]);
  });

  it("drops the history tools without the change history", () => {
    const history = toolsFor({ mode: "main", toolGroup: "history" }, all);
    expect(names(history)).toContain("undo_changes");
    expect(names(toolsFor(undefined, []))).not.toContain("recent_changes");
  });
});

describe("message schemas", () => {
  const user = (text: string) => ({ role: "user", content: text });
  const assistant = (text: string) => ({ role: "assistant", content: text });
  const request = (messages: unknown[]) => aiMessagesRequestSchema.safeParse({ quality: "standard", messages });

  it("refuse a request ending with the assistant, or of 201 messages", () => {
    expect(request([user("a"), assistant("b")]).success).toBe(false);
    const many = Array.from({ length: 201 }, (_, index) => (index % 2 ? assistant("b") : user("a")));
    expect(request(many).success).toBe(false);
    expect(request(many.slice(1, 200)).success).toBe(false);
    expect(request(many.slice(0, 199)).success).toBe(true);
  });

  it("refuse cache_control at any depth, for sending and for storage", () => {
    const nested = {
      role: "user",
      content: [{ type: "tool_result", tool_use_id: "t", content: [{ type: "text", text: "x", cache_control: {} }] }],
    };
    expect(request([nested]).success).toBe(false);
    expect(storedMessagesSchema.safeParse([nested]).success).toBe(false);
    expect(storedMessagesSchema.safeParse([user("a"), assistant("b")]).success).toBe(true);
    expect(storedMessagesSchema.safeParse([assistant("b")]).success).toBe(false);
  });

  it("read the usage event strictly", () => {
    expect(usageEventSchema.safeParse({ costMicroUsd: 12, servedModel: "m" }).success).toBe(true);
    expect(usageEventSchema.safeParse({ costMicroUsd: -1, servedModel: "m" }).success).toBe(false);
    expect(usageEventSchema.safeParse({ costMicroUsd: 1, servedModel: "" }).success).toBe(false);
  });
});

describe("helper estimate", () => {
  it("adds the messages to the fixed part", () => {
    const messages = [{ role: "user", content: "żółw" }];
    const bytes = helperFixedBytes + new TextEncoder().encode(JSON.stringify(messages)).length;
    expect(estimateHelperRequest(messages)).toEqual({
      inputBytes: bytes,
      tokens: bytes + 16_000,
      costMicroUsd: Math.ceil(bytes * 0.625 + 40_000),
    });
  });
});
