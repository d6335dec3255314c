// The bridge driven from a real page: a GTK window with a web view under a
// display, a page served on the embedded page's origin, a test permission
// table and a test command handler.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/bridge_harness.hpp"
#include "bridge/bridge.hpp"
#include "bridge/resource_table.hpp"
#include "velun_shell/testing_access.hpp"

namespace velun_shell::detail {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Upper bound for a single page load, script run or wait in these tests, so a stuck page ends in a
// failed check instead of a hang.
constexpr auto kTimeout = 60s;
// The path must match the "/index.html" key that SetUp puts in the served pages, and the first
// test compares the caller's url with this exact text.
constexpr char kPage[] = "velun-app://localhost/index.html";

// Grants by key to the embedded page, whatever the window: the bridge's own
// caller check must keep other windows out.
class TestAcl final : public Acl {
 public:
  explicit TestAcl(std::set<std::string> granted) : granted_(std::move(granted)) {}
  // The caller is recorded before the decision, so refused calls show up in seen() as well. Both
  // conditions must hold: a local caller asking for "list_dir_folders" still gets false because
  // that key is not in the granted set.
  bool allowed(const std::string& key, const Caller& caller) const override {
    std::lock_guard lock(mutex_);
    seen_.push_back(caller);
    return caller.local && granted_.contains(key);
  }
  // Answers false without touching granted_, so the grants stay as the constructor set them for
  // the whole test.
  bool add_capability(const std::string&, const std::vector<std::string>&, const std::vector<std::string>&) override {
    return false;
  }
  // Returns a copy made under the lock, so a test can walk the list while further calls are being
  // recorded.
  std::vector<Caller> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  std::set<std::string> granted_;
  // Mutable, like seen_, because allowed() and seen() are const yet have to lock and record.
  mutable std::mutex mutex_;
  mutable std::vector<Caller> seen_;
};

// Stands in for the native dialogs: a request is noted first and then answered at once, inside the
// same call, with whatever the test has preset. A test therefore has to set answer or chosen
// before it invokes the command.
class FakeDialogs final : public Dialogs {
 public:
  bool answer = true;
  // Without a value this plays a chooser closed with no selection, which the page receives as
  // null.
  std::optional<std::vector<std::string>> chosen;
  std::vector<MessageDialog> messages;
  std::vector<OpenDialog> opened;
  int printed = 0;

  void message(GtkWindow*, const MessageDialog& dialog, std::function<void(bool)> done) override {
    messages.push_back(dialog);
    done(answer);
  }
  void open(GtkWindow*, const OpenDialog& dialog,
            std::function<void(std::optional<std::vector<std::string>>)> done) override {
    opened.push_back(dialog);
    done(chosen);
  }
  // The empty braces make a std::expected<void, std::string> that holds success, so printing is
  // reported as done.
  void print(WebKitWebView*, std::function<void(std::expected<void, std::string>)> done) override {
    ++printed;
    done({});
  }
};

// The page script in the raw-bytes test computes the same formula, so the two must change
// together. Byte 0 is 7, byte 8 is 255 and byte 9 wraps to 30 (286 - 256). As 31 is odd, the
// sequence runs through 256 different values before it repeats, which makes a small shift or a
// lost byte visible.
std::uint8_t pattern_byte(std::size_t i) { return static_cast<std::uint8_t>((i * 31 + 7) & 0xff); }

// Gives a test its own bridge, with one view labelled "main" already showing kPage. Page scripts
// go in through run() and invoke(), granted application commands come back out in handle(), and
// the fakes keep what the bridge asked of them for the test to inspect.
class BridgeWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    // "unknown_to_handler" and "plugin:nothing|here" are granted although nothing here implements
    // them: they have to pass the permission check for a test to see the "not found" answer behind
    // it.
    acl_ = std::make_unique<TestAcl>(std::set<std::string>{
        "echo", "bytes", "echo_bytes", "fail_code", "fail_object", "stream", "emit_now", "unknown_to_handler",
        "plugin:dialog|message", "plugin:dialog|open", "plugin:event|listen", "plugin:event|unlisten",
        "plugin:event|emit_to", "plugin:process|restart", "plugin:resources|close", "plugin:updater|check",
        "plugin:updater|download_and_install", "plugin:webview|print", "plugin:window|start_dragging",
        "plugin:nothing|here"});
    dialogs_ = std::make_shared<FakeDialogs>();
    HarnessOptions options;
    // A plain pointer: the fixture keeps ownership, so acl_ has to outlive the harness. TearDown
    // resets the harness while acl_ still exists.
    options.acl = acl_.get();
    options.handler = [this](Invocation call) { handle(std::move(call)); };
    options.dialogs = dialogs_;
    options.restart = [this] { ++restarts_; };
    options.pages["/index.html"] = "<!doctype html><html><head><title>t</title></head><body>page</body></html>";
    auto harness = BridgeHarness::open(std::move(options));
    // A fatal failure here makes GoogleTest skip the test body but still run TearDown, which copes
    // with an empty worker list and a null harness_.
    ASSERT_TRUE(harness) << harness.error();
    harness_ = std::move(*harness);
    main_ = harness_->add_view("main");
    ASSERT_TRUE(harness_->load(main_, kPage, kTimeout));
  }

  void TearDown() override {
    // Joining comes first because the workers still use a channel and a reply obtained from the
    // harness's bridge. It is also required by the language: destroying a std::thread that is
    // still joinable terminates the program.
    for (auto& worker : workers_) worker.join();
    harness_.reset();
  }

  // Picks the answer by command name. Each branch either settles the reply itself or passes the
  // whole call on to stream(), so the page's promise does not stay open. The name is a reference
  // into call, so it must not be read after call has been moved from.
  void handle(Invocation call) {
    const std::string& name = call.command;
    if (name == "echo") return call.reply.resolve_json(call.payload.json());
    if (name == "echo_bytes") {
      // Tells the two payload forms apart: an argument object sent where raw bytes belong is
      // rejected instead of being converted.
      if (call.payload.is_json()) return call.reply.reject_json("\"expected bytes\"");
      return call.reply.resolve_bytes(call.payload.bytes());
    }
    if (name == "bytes") {
      std::size_t len = json::parse(call.payload.json()).at("len");
      std::vector<std::uint8_t> data(len);
      for (std::size_t i = 0; i < len; ++i) data[i] = pattern_byte(i);
      return call.reply.resolve_bytes(std::move(data));
    }
    if (name == "fail_code") return call.reply.reject_json("\"file_io\"");
    if (name == "fail_object") return call.reply.reject_json(R"({"code":"network","status":503})");
    if (name == "emit_now") {
      json args = json::parse(call.payload.json());
      // With a target the event is addressed to one window label, without one it goes out through
      // emit(). The payload is turned back into text because the bridge takes JSON as a string; a
      // JSON null becomes "null".
      bool sent = args.contains("target")
                      ? harness_->bridge().emit_to(args["target"], args["event"], args["payload"].dump())
                      : harness_->bridge().emit(args["event"], args["payload"].dump());
      return call.reply.resolve_json(sent ? "true" : "false");
    }
    if (name == "stream") return stream(std::move(call));
    call.reply.reject_text("Command " + name + " not found");
  }

  // Sends count messages from a worker thread, every tenth as raw bytes,
  // then settles the call.
  void stream(Invocation call) {
    json args = json::parse(call.payload.json());
    // The page passes the channel as text, "__CHANNEL__:" followed by the callback's number, so
    // "__CHANNEL__:7" yields 7. Text without a colon would be parsed from its start, since npos +
    // 1 wraps to 0, and std::stoull throws if no digits are found there.
    std::string reference = args.at("events");
    auto id = std::stoull(reference.substr(reference.find(':') + 1));
    auto channel = harness_->bridge().channel(call.caller, id);
    // This must be answered before the worker is created, because the reply is moved into the
    // worker's lambda below.
    if (!channel) return call.reply.reject_json("\"no_channel\"");
    int count = args.at("count");
    // Everything the thread needs is captured by value or moved in, since call and the other
    // locals are gone once this function returns. The thread is kept in workers_ for TearDown to
    // join.
    workers_.emplace_back([channel, count, reply = std::move(call.reply)]() mutable {
      for (int i = 0; i < count; ++i) {
        // Messages 9, 19, 29 and so on go out as two bytes, the low byte of i and then 0xab; the
        // others are {"seq": i}. Message 259 therefore starts with byte 3, and the page has to
        // apply the same mask when it checks the order.
        bool sent = i % 10 == 9 ? channel->send_bytes({static_cast<std::uint8_t>(i & 0xff), 0xab})
                                : channel->send_json(json{{"seq", i}}.dump());
        if (!sent) return reply.reject_json("\"send_failed\"");
      }
      reply.resolve_json("null");
    });
  }

  // Runs a page script and parses its JSON result.
  json run(const std::string& body, int view = -1) {
    // A negative view means the main one; the number is looked up here because a default argument
    // cannot name the member main_. Failure is recorded with EXPECT, as ASSERT cannot be used in a
    // function that returns a value, and the caller then gets a JSON null.
    auto result = harness_->run(view < 0 ? main_ : view, body, kTimeout);
    EXPECT_TRUE(result) << result.error();
    return result ? json::parse(*result) : json();
  }

  // The settled value of one invoke: {"ok": reply} or {"err": rejection}.
  json invoke(const std::string& command, const std::string& args_js = "{}", int view = -1) {
    // The command is quoted through JSON, while args_js is pasted in as JavaScript source, so
    // callers may write unquoted keys or expressions. An Error would lose its message when turned
    // into JSON, so it becomes "Error: ..." text; other rejection values pass through unchanged.
    return run("const shell = window.__VELUN_INTERNALS__;"
               "try { return { ok: await shell.invoke(" +
                   json(command).dump() + ", " + args_js +
                   ") }; } catch (e) { return { err: e instanceof Error ? 'Error: ' + e.message : e }; }",
               view);
  }

  // Declared before harness_, so it is also destroyed after it.
  std::unique_ptr<TestAcl> acl_;
  std::shared_ptr<FakeDialogs> dialogs_;
  std::unique_ptr<BridgeHarness> harness_;
  std::vector<std::thread> workers_;
  int main_ = 0;
  int restarts_ = 0;
};

TEST_F(BridgeWindow, JsonRoundTripCarriesArgumentsAndCaller) {
  json reply = invoke("echo", R"({ a: 1, text: "zażółć \u2068x\u2069", list: [true, null] })");
  EXPECT_EQ(reply["ok"], json::parse(R"({"a":1,"text":"zażółć \u2068x\u2069","list":[true,null]})"));

  EXPECT_EQ(invoke("echo")["ok"], json::object());  // no arguments: an empty object

  auto callers = acl_->seen();
  ASSERT_FALSE(callers.empty());
  EXPECT_EQ(callers.back().window_label, "main");
  EXPECT_TRUE(callers.back().local);
  EXPECT_EQ(callers.back().url, kPage);
}

TEST_F(BridgeWindow, RawBytesArriveAsArrayBufferOfExactSizeAndContent) {
  // The sizes cover an empty reply, a single byte, one byte over 64 KiB and three bytes over 4 MiB
  // (4194307). The way back is checked with 300000 bytes of a different pattern, so a reply built
  // by pattern_byte could not pass for an echo.
  json result = run(R"(
    const shell = window.__VELUN_INTERNALS__;
    const out = [];
    for (const len of [0, 1, 65537, 4 * 1024 * 1024 + 3]) {
      const buffer = await shell.invoke("bytes", { len });
      const view = new Uint8Array(buffer);
      let same = buffer instanceof ArrayBuffer;
      for (let i = 0; same && i < view.length; ++i) same = view[i] === ((i * 31 + 7) & 0xff);
      out.push([buffer.byteLength, same]);
    }
    const sent = new Uint8Array(300000).map((_, i) => (i * 13) & 0xff);
    const back = new Uint8Array(await shell.invoke("echo_bytes", sent));
    out.push([back.length, back.every((v, i) => v === sent[i])]);
    return out;)");
  EXPECT_EQ(result, json::parse("[[0,true],[1,true],[65537,true],[4194307,true],[300000,true]]"));
}

// Rejections have to arrive as the bare string or object: a wrapped one would come out of invoke()
// with an "Error: " prefix or in another shape.
TEST_F(BridgeWindow, RejectionsCarryTheErrorValue) {
  EXPECT_EQ(invoke("fail_code")["err"], "file_io");
  EXPECT_EQ(invoke("fail_object")["err"], json::parse(R"({"code":"network","status":503})"));
}

// The wording shows which stage turned the call away. Had "list_dir_folders" reached handle(), the
// answer would be "Command list_dir_folders not found" instead of the refusal by the permission
// table.
TEST_F(BridgeWindow, CommandsOutsideTheTablesAreRefusedOrNotFound) {
  struct Case {
    const char* command;
    const char* rejection;
  } cases[] = {
      {"list_dir_folders", "Command list_dir_folders not allowed by ACL"},
      {"plugin:window|internal_toggle_maximize", "Command plugin:window|internal_toggle_maximize not allowed by ACL"},
      {"plugin:notification|notify", "Command plugin:notification|notify not allowed by ACL"},
      {"plugin:nothing|here", "Command plugin:nothing|here not found"},
      {"unknown_to_handler", "Command unknown_to_handler not found"},
  };
  for (const auto& c : cases) EXPECT_EQ(invoke(c.command)["err"], c.rejection) << c.command;
}

TEST_F(BridgeWindow, PageOfAnotherOriginInMainIsRefused) {
  // The view keeps its label "main" and only the origin of its page changes, so a check of the
  // label alone would let these calls through.
  ASSERT_TRUE(harness_->load_html(main_, "<!doctype html><p>elsewhere</p>", "http://elsewhere.invalid/", kTimeout));
  // Answers are readable by our own origin only: the page learns not even its refusal.
  EXPECT_EQ(invoke("echo")["err"], "Error: Load failed");
  EXPECT_EQ(invoke("plugin:event|listen", R"({ event: "x", handler: 1 })")["err"], "Error: Load failed");
}

TEST_F(BridgeWindow, ViewOfAnotherWindowIsRefused) {
  // This view loads the same page from the same origin as main, so the label is what sets it
  // apart, and TestAcl does not look at labels.
  int other = harness_->add_view("settings");
  ASSERT_TRUE(harness_->load(other, kPage, kTimeout));
  EXPECT_EQ(invoke("echo", "{}", other)["err"], "Command echo not allowed by ACL");
  EXPECT_EQ(invoke("echo", "{ n: 1 }")["ok"], json::parse(R"({"n":1})"));  // main still works
}

TEST_F(BridgeWindow, ChannelDeliversThousandMessagesInOrder) {
  // The script awaits the command and then the thousandth message, because the reply may settle
  // before the last messages have been delivered. On a mismatch it returns the received list,
  // which then appears in the failure output.
  json result = run(R"(
    const shell = window.__VELUN_INTERNALS__;
    const got = [];
    let resolveAll;
    const all = new Promise((resolve) => (resolveAll = resolve));
    const id = shell.transformCallback((message) => {
      got.push(message instanceof ArrayBuffer ? new Uint8Array(message)[0] : message.seq);
      if (got.length === 1000) resolveAll();
    });
    await shell.invoke("stream", { events: "__CHANNEL__:" + id, count: 1000 });
    await all;
    return got.every((v, i) => v === (i % 10 === 9 ? i & 0xff : i)) ? "in order" : got;)");
  EXPECT_EQ(result, "in order");
}

TEST_F(BridgeWindow, NativeEventsReachPageListenersOfTheirWindow) {
  // Events reach the page in the order they are emitted: one on a channel
  // of its own, emitted last, shows that everything before it has arrived.
  json result = run(R"(
    const shell = window.__VELUN_INTERNALS__;
    const got = [];
    const handler = shell.transformCallback((e) => got.push([e.event, e.payload]));
    const eventId = await shell.invoke("plugin:event|listen", { event: "transfer://progress", handler });
    let barrier;
    const passed = () => new Promise((resolve) => { barrier = resolve; });
    const barrierHandler = shell.transformCallback(() => barrier());
    await shell.invoke("plugin:event|listen", { event: "transfer://barrier", handler: barrierHandler });
    const emitted = async (events) => {
      const arrived = passed();
      for (const e of events) await shell.invoke("emit_now", e);
      await shell.invoke("emit_now", { event: "transfer://barrier", payload: null });
      await arrived;
    };
    await emitted([{ event: "transfer://progress", payload: { done: 1 } },
                   { event: "transfer://other", payload: 2 },
                   { target: "settings", event: "transfer://progress", payload: 3 },
                   { target: "main", event: "transfer://progress", payload: 4 }]);
    await shell.invoke("plugin:event|unlisten", { event: "transfer://progress", eventId });
    await emitted([{ event: "transfer://progress", payload: 5 }]);
    return got;)");
  // Payload 2 has another event name, 3 is addressed to "settings" and 5 is sent after unlisten,
  // which leaves 1 and 4.
  EXPECT_EQ(result, json::parse(R"([["transfer://progress",{"done":1}],["transfer://progress",4]])"));

  // Native code emits from any thread.
  run(R"(
    const shell = window.__VELUN_INTERNALS__;
    window.heard = [];
    window.heardOne = new Promise((resolve) => { window.hear = resolve; });
    const handler = shell.transformCallback((e) => { window.heard.push(e.payload); window.hear(); });
    await shell.invoke("plugin:event|listen", { event: "desktop://menu", handler });
    return null;)");
  // Joined at once, so the emit has returned before the next check. The page may still receive the
  // event later, which is why the script below awaits heardOne, a promise kept on window so that
  // it outlasts the script that made it.
  std::thread([&] { EXPECT_TRUE(harness_->bridge().emit("desktop://menu", R"("upload")")); }).join();
  EXPECT_FALSE(harness_->bridge().emit("bad name!", "1"));
  EXPECT_EQ(run(R"(
    await window.heardOne;
    return window.heard;)"),
            json::parse(R"(["upload"])"));
}

TEST_F(BridgeWindow, PageEmitToReachesNativeListener) {
  std::vector<std::string> heard;
  harness_->bridge().listen("window-state://sidebar-request", "main",
                            [&](const std::string& payload) { heard.push_back(payload); });
  // A second listener for the same event under another label; if it ran, its entry would spoil the
  // content or the count checked below.
  harness_->bridge().listen("window-state://sidebar-request", "settings",
                            [&](const std::string& payload) { heard.push_back("wrong window " + payload); });
  EXPECT_EQ(invoke("plugin:event|emit_to", R"({ target: "main", event: "window-state://sidebar-request",
                                                 payload: { width: 420 } })")["ok"],
            nullptr);
  ASSERT_TRUE(harness_->wait_until([&] { return !heard.empty(); }, kTimeout));
  EXPECT_EQ(json::parse(heard.at(0)), json::parse(R"({"width":420})"));
  EXPECT_EQ(heard.size(), 1u);
  // rfind with position 0 can match only at the start, so this is a prefix test that leaves the
  // rest of the message open.
  EXPECT_EQ(invoke("plugin:event|emit_to", R"({ target: "main", event: "bad name" })")["err"].get<std::string>().rfind(
                "invalid args `event` for command `emit_to`", 0),
            0u);
}

TEST_F(BridgeWindow, ConfirmAlertAndPrintUseNativeDialogs) {
  dialogs_->answer = true;
  EXPECT_EQ(run("return await window.confirm('Delete everything?');"), true);
  dialogs_->answer = false;
  EXPECT_EQ(run("return await window.confirm('Again?');"), false);
  ASSERT_EQ(dialogs_->messages.size(), 2u);
  EXPECT_EQ(dialogs_->messages[0].message, "Delete everything?");
  EXPECT_TRUE(dialogs_->messages[0].two_buttons);

  run("window.alert('Saved'); return null;");
  // Unlike confirm, the alert is not awaited by the script, so run() may return before the dialog
  // request has arrived. The same holds for print below.
  ASSERT_TRUE(harness_->wait_until([&] { return dialogs_->messages.size() == 3; }, kTimeout));
  EXPECT_EQ(dialogs_->messages[2].message, "Saved");
  EXPECT_FALSE(dialogs_->messages[2].two_buttons);

  run("window.print(); return null;");
  ASSERT_TRUE(harness_->wait_until([&] { return dialogs_->printed == 1; }, kTimeout));

  // The answer is still false from the second confirm above, hence the false result.
  EXPECT_EQ(invoke("plugin:dialog|message", R"({ message: "Sure?", title: "Velun", kind: "warning",
                                                 okLabel: "Delete", cancelLabel: "Keep" })")["ok"],
            false);
  // A reference into the vector, valid only until another message is recorded.
  const auto& last = dialogs_->messages.back();
  EXPECT_EQ(last.title, "Velun");
  EXPECT_EQ(last.kind, MessageDialog::Kind::Warning);
  EXPECT_EQ(last.ok_label, "Delete");
  EXPECT_EQ(last.cancel_label, "Keep");
  EXPECT_EQ(invoke("plugin:dialog|message", "{}")["err"],
            "invalid args `message` for command `message`: command message missing required key message");
}

TEST_F(BridgeWindow, OpenDialogAnswersPathsOrNothing) {
  // The shape of the reply follows the request: multiple gives an array of paths, a single choice
  // gives a bare string, and no choice gives null.
  dialogs_->chosen = std::vector<std::string>{"/tmp/a.pdf", "/tmp/b.pdf"};
  EXPECT_EQ(invoke("plugin:dialog|open",
                   R"({ multiple: true, title: "Pick", filters: [{ name: "PDF", extensions: ["pdf"] }] })")["ok"],
            json::parse(R"(["/tmp/a.pdf","/tmp/b.pdf"])"));
  ASSERT_EQ(dialogs_->opened.size(), 1u);
  EXPECT_EQ(dialogs_->opened[0].filters.at(0).extensions, std::vector<std::string>{"pdf"});
  dialogs_->chosen = std::vector<std::string>{"/tmp/folder"};
  EXPECT_EQ(invoke("plugin:dialog|open", "{ directory: true }")["ok"], "/tmp/folder");
  EXPECT_TRUE(dialogs_->opened[1].directory);
  dialogs_->chosen.reset();
  EXPECT_EQ(invoke("plugin:dialog|open", "{}")["ok"], nullptr);
}

TEST_F(BridgeWindow, SmallExtensionCommands) {
  EXPECT_EQ(invoke("plugin:updater|check")["err"], "not_available");
  EXPECT_EQ(invoke("plugin:updater|download_and_install")["err"], "not_available");
  // The script calls this without any mouse button having been pressed, so there is no press from
  // which a drag could start.
  EXPECT_EQ(invoke("plugin:window|start_dragging")["err"], "no_pointer_press");

  // Reports its closing through a reference to the test's own variable, so the test can see that
  // close() ran on the native object.
  struct Handle final : Resource {
    explicit Handle(bool& closed) : closed(closed) {}
    void close() override { closed = true; }
    bool& closed;
  };
  bool closed = false;
  auto rid = harness_->bridge().resources().add(std::make_shared<Handle>(closed));
  EXPECT_EQ(invoke("plugin:resources|close", "{ rid: " + std::to_string(rid) + " }")["ok"], nullptr);
  EXPECT_TRUE(closed);
  // Closing also removes the entry, so the same number is unknown the second time.
  EXPECT_EQ(invoke("plugin:resources|close", "{ rid: " + std::to_string(rid) + " }")["err"], "resource_not_found");

  // The harness calls the restart function from SetUp, which merely counts, so the test process
  // keeps running.
  EXPECT_EQ(invoke("plugin:process|restart")["ok"], nullptr);
  EXPECT_EQ(restarts_, 1);
}

TEST_F(BridgeWindow, ChannelsOfAPageStopWhenItIsReplaced) {
  Caller caller;
  caller.window_label = "main";
  // Opened by hand for window "main" with number 1, with no page callback registered; sending
  // still succeeds as long as the page stays.
  auto channel = harness_->bridge().channel(caller, 1);
  ASSERT_TRUE(channel);
  EXPECT_TRUE(channel->send_json("1"));
  // Text that is not valid JSON is turned down with false, and the channel is not needed again
  // until the reload.
  EXPECT_FALSE(channel->send_json("{not json"));
  // Loading the same address again still counts as replacing the page, so the old channel must
  // refuse to send to its successor.
  ASSERT_TRUE(harness_->load(main_, kPage, kTimeout));
  EXPECT_FALSE(channel->send_json("2"));
}

}  // namespace
}  // namespace velun_shell::detail
