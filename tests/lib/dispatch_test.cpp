// The command handler without a window: routing, argument decoding, modes,
// reply encoding and the real bodies of encrypted_size and transfer_yield.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <tuple>

#include "api_transport/api_transport.hpp"
#include "assistant/assistant.hpp"
#include "assistant/content/content.hpp"
#include "crypto/crypto.hpp"
#include "desktop/desktop.hpp"
#include "desktop/file_menu/file_menu.hpp"
#include "desktop/passkey/passkey.hpp"
#include "download_storage/download_storage.hpp"
#include "file_drag/file_drag.hpp"
#include "lib/commands.hpp"
#include "lib/context.hpp"
#include "lib/dispatch.hpp"
#include "lib/file_drag_writer.hpp"
#include "lib/shutdown.hpp"
#include "session/session.hpp"
#include "support/fake_app.hpp"
#include "support/memory_store.hpp"
#include "support/temp_folder.hpp"
#include "transfer/transfer.hpp"
#include "upload_journal/upload_journal.hpp"
#include "window_state/window_state.hpp"

namespace {

using nlohmann::json;
using velun_shell::ReplyValue;
using velun_test::FakeApp;
using velun_test::ReplyProbe;

// A complete application registers every state before the page can call.
void register_states(FakeApp& app, const std::filesystem::path& scratch) {
  // The download register in a scratch folder (its lock and temporaries).
  auto storage = velun_lib::download_storage::DownloadStorage::open(scratch / "cache", scratch / "data");
  if (storage) app.states().manage(*storage);
  app.states().manage(std::make_shared<velun_lib::api_transport::Requests>(velun_lib::context::transport_config()));
  app.states().manage(std::make_shared<velun_lib::transfer::Transfers>());
  app.states().manage(std::make_shared<velun_lib::transfer::TransferWork>());
  // A journal whose file cannot be written: its bodies run and fail (the
  // calls below fail their user-id check before any write).
  app.states().manage(std::make_shared<velun_lib::upload_journal::UploadJournal>(
      "/nonexistent/velun-dispatch-test/active-uploads-v2.jsonl", velun_lib::upload_journal::State{},
      velun_lib::assistant::content::remember_encrypted_uploads));
  app.states().manage(std::make_shared<velun_lib::file_drag::Refreshes>());
  app.states().manage(std::make_shared<velun_lib::file_drag::Writer>(velun_lib::file_drag_writer(app)));
  // Key and session commands work on in-memory stores, never the system's.
  app.states().manage(std::make_shared<velun_lib::crypto::KeyManager>(std::make_unique<velun_test::MemoryStore>()));
  app.states().manage(velun_lib::session::TokenStores::replaced_by(std::make_shared<velun_test::MemoryStore>()));
  app.states().manage(std::make_shared<velun_lib::assistant::Assistant>(
      velun_lib::assistant::content::SharedPolicies::shared()));
  app.states().manage(std::make_shared<velun_lib::Shutdown>());
  std::array<std::shared_ptr<velun_shell::MenuItem>, 6> tray_items;
  for (auto& item : tray_items) item = velun_shell::MenuItem::normal("", "", true);
  app.states().manage(std::make_shared<velun_lib::desktop::Desktop>(
      "main", tray_items, std::vector<std::shared_ptr<velun_shell::MenuItem>>(tray_items.begin(), tray_items.end())));
  app.states().manage(std::make_shared<velun_lib::desktop::file_menu::FileMenu>());
  app.states().manage(std::make_shared<velun_lib::desktop::passkey::Confirmations>("velun.app"));
  app.states().manage(std::make_shared<velun_lib::window_state::WindowState>());
}

ReplyValue invoke_with(FakeApp& app, const std::string& name, velun_shell::Payload payload,
                       velun_shell::Caller caller = velun_test::main_caller()) {
  ReplyProbe probe;
  velun_lib::dispatch::dispatch(app, velun_shell::Invocation{name, std::move(payload), std::move(caller), probe.reply()});
  return probe.wait();
}

ReplyValue invoke(FakeApp& app, const std::string& name, const std::string& args,
                  velun_shell::Caller caller = velun_test::main_caller()) {
  return invoke_with(app, name, velun_shell::Payload{velun_shell::Payload::Json{args}}, std::move(caller));
}

ReplyValue invoke_bytes(FakeApp& app, const std::string& name) {
  return invoke_with(app, name, velun_shell::Payload{velun_shell::Payload::Bytes{{1, 2, 3}}});
}

// The rejection value as JSON (a text for the handler's own refusals).
json rejection(const ReplyValue& reply) {
  EXPECT_EQ(reply.kind, ReplyValue::Kind::Error) << reply.json;
  return json::parse(reply.json);
}

std::string rejection_text(const ReplyValue& reply) {
  const json value = rejection(reply);
  return value.is_string() ? value.get<std::string>() : value.dump();
}

class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override { register_states(app, scratch.path()); }
  velun_test::TempFolder scratch;
  FakeApp app;
};

// --- the command list -------------------------------------------------------

// Every row is routed by its own name and decodes its arguments in the
// order it declares them: with nothing given, the first required page
// argument is the one reported missing; a row without one reaches its body.
TEST_F(DispatchTest, EveryRowIsRoutedAndDecodesInItsDeclaredOrder) {
  using velun_lib::commands::Source;
  for (const auto& command : velun_lib::commands::all()) {
    EXPECT_EQ(velun_lib::commands::find(velun_lib::commands::all(), command.name), &command);
    EXPECT_TRUE(std::ranges::all_of(command.name, [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; }))
        << command.name;
    const auto first_required = std::ranges::find_if(command.arguments, [](const auto& argument) {
      return argument.source == Source::Page && !argument.optional;
    });
    const std::string name(command.name);
    const auto reply = invoke(app, name, "{}");
    if (first_required != command.arguments.end()) {
      const std::string key(first_required->key);
      EXPECT_EQ(rejection_text(reply),
                "invalid args `" + key + "` for command `" + name + "`: command " + name + " missing required key " +
                    key);
    } else {
      const std::string answer = reply.kind == ReplyValue::Kind::Error ? rejection_text(reply) : reply.json;
      EXPECT_FALSE(answer.starts_with("invalid args") || answer.starts_with("Command ")) << name << ": " << answer;
      if (!command.built) {
        EXPECT_EQ(answer, "not_available") << name;
      }
    }
  }
}

TEST(CommandList, OnlyTheTransferCommandsRejectWithObjectsAndOnlyApiRequestRepliesBytes) {
  std::set<std::string_view> objects;
  std::set<std::string_view> bytes;
  for (const auto& command : velun_lib::commands::all()) {
    if (command.error == velun_lib::commands::ErrorKind::Object) objects.insert(command.name);
    if (command.reply == velun_lib::commands::ReplyKind::Bytes) bytes.insert(command.name);
  }
  EXPECT_EQ(objects, (std::set<std::string_view>{"download_file", "upload_single", "upload_part"}));
  EXPECT_EQ(bytes, (std::set<std::string_view>{"api_request"}));
}

// --- routing ----------------------------------------------------------------

TEST_F(DispatchTest, OnlyExactNamesAreRouted) {
  const std::string names[] = {
      "KEYS_CREATE", "Keys_create", "keys_create ", " keys_create", "keys_creat", "keys", "keys_create_",
      "",            "api_request\n", "plugin:dialog|message", "list_dir_folders", "list_dir_recursive",
  };
  for (const auto& name : names) {
    EXPECT_EQ(rejection_text(invoke(app, name, R"({"userId":"u"})")), "Command " + name + " not found") << name;
  }
}

TEST_F(DispatchTest, NoCommandHasTheLengthsTwentyThreeOrTwentyNineToThirtyOne) {
  for (std::size_t length : {23u, 29u, 30u, 31u}) {
    for (const auto& command : velun_lib::commands::all()) ASSERT_NE(command.name.size(), length) << command.name;
    // Prefixes and extensions of real names at that length.
    const std::string prefix = std::string("assistant_notification_permission").substr(0, length);
    EXPECT_EQ(rejection_text(invoke(app, prefix, "{}")), "Command " + prefix + " not found");
    const std::string extended = "keys_create" + std::string(length - 11, 'x');
    EXPECT_EQ(rejection_text(invoke(app, extended, "{}")), "Command " + extended + " not found");
  }
}

// --- argument decoding ----------------------------------------------------

struct DecodeCase {
  const char* command;
  const char* args;
  const char* rejection;  // exact text, or a prefix when ending in "*"
};

void expect_rejection(FakeApp& app, const DecodeCase& c) {
  const std::string text = rejection_text(invoke(app, c.command, c.args));
  std::string expected = c.rejection;
  if (expected.ends_with('*')) {
    expected.pop_back();
    EXPECT_TRUE(text.starts_with(expected)) << c.command << " " << c.args << "\n  got: " << text;
  } else {
    EXPECT_EQ(text, expected) << c.command << " " << c.args;
  }
}

TEST_F(DispatchTest, RefusesArgumentsWithTheInvalidArgsTexts) {
  const DecodeCase cases[] = {
      {"keys_create", "{}",
       "invalid args `userId` for command `keys_create`: command keys_create missing required key userId"},
      {"keys_create", "[\"u\"]",
       "invalid args `userId` for command `keys_create`: command keys_create missing required key userId"},
      {"keys_create", "not json",
       "invalid args `userId` for command `keys_create`: command keys_create missing required key userId"},
      {"keys_create", R"({"userId":7})", "invalid args `userId` for command `keys_create`: invalid type: integer*"},
      // Declared order: the first missing key is the one reported.
      {"keys_restore", "{}", "invalid args `userId` for command `keys_restore`: *"},
      {"keys_restore", R"({"userId":"u","wrappedMasterKey":"w"})",
       "invalid args `recoveryKey` for command `keys_restore`: command keys_restore missing required key "
       "recoveryKey"},
      {"assistant_list", R"({"path":"/a","recursive":false,"cursor":1.5,"filters":{}})",
       "invalid args `cursor` for command `assistant_list`: invalid type: floating point `1.5`*"},
      {"assistant_list", R"({"path":"/a","recursive":false,"cursor":-1,"filters":{}})",
       "invalid args `cursor` for command `assistant_list`: invalid value: integer `-1`*"},
      {"assistant_list", R"({"path":"/a","recursive":false,"cursor":18446744073709551616,"filters":{}})",
       "invalid args `cursor` for command `assistant_list`: invalid type*"},
      {"tray_set_summary", R"({"status":"s","percent":256,"active":true})",
       "invalid args `percent` for command `tray_set_summary`: invalid value: integer `256`*"},
      {"encrypted_size", R"({"len":null})", "invalid args `len` for command `encrypted_size`: invalid type: null*"},
      {"assistant_tags", R"({"path":"/a","activityId":5})", "invalid args `activityId` for command `assistant_tags`: *"},
      // Records.
      {"api_request", R"({"id":"1","request":{"url":"u","method":"GET","headers":{}}})",
       "invalid args `request` for command `api_request`: missing field `timeoutMs`"},
      {"api_request", R"({"id":"1","request":{"url":"u","method":"GET","headers":{"a":1},"timeoutMs":1}})",
       "invalid args `request` for command `api_request`: invalid type: integer `1`, expected a string"},
      {"assistant_list", R"({"path":"/a","recursive":false,"cursor":0,"filters":{"minSize":5}})",
       "invalid args `filters` for command `assistant_list`: invalid type: integer `5`*"},
      {"assistant_list", R"({"path":"/a","recursive":false,"cursor":0,"filters":{"size":"5"}})",
       "invalid args `filters` for command `assistant_list`: unknown field `size`*"},
      {"assistant_list", R"({"path":"/a","recursive":false,"cursor":0,"filters":["","","","","","",""]})",
       "invalid args `filters` for command `assistant_list`: invalid length 7*"},
      {"assistant_permit", R"({"operation":{"kind":"rename","path":"/a","name":"b","destination":"/c"}})",
       "invalid args `operation` for command `assistant_permit`: unknown field `destination`*"},
      {"assistant_permit", R"({"operation":{"kind":"move","path":"/a"}})",
       "invalid args `operation` for command `assistant_permit`: missing field `destination`"},
      {"assistant_permit", R"({"operation":{"kind":"shred","path":"/a"}})",
       "invalid args `operation` for command `assistant_permit`: unknown variant `shred`*"},
      {"assistant_permit", R"({"operation":{"path":"/a"}})",
       "invalid args `operation` for command `assistant_permit`: missing field `kind`"},
      {"assistant_content_consent", R"({"path":"/a","language":"EN"})",
       "invalid args `language` for command `assistant_content_consent`: unknown variant `EN`*"},
      {"upload_journal_write_batch", R"({"userId":"u","changes":[["id"]]})",
       "invalid args `changes` for command `upload_journal_write_batch`: invalid length 1*"},
      {"desktop_set_file_menu", R"({"items":[{"id":"open"}]})",
       "invalid args `items` for command `desktop_set_file_menu`: missing field `enabled`"},
      {"upload_part",
       R"({"transferId":"t","source":{"path":"/a","identity":[false,1,"2","3","4"]},"offset":0,"length":1,)"
       R"("target":{"url":"u"}})",
       "invalid args `source` for command `upload_part`: invalid length 5, expected struct SourceIdentity with 6 "
       "elements"},
      // Channels.
      {"api_stream", R"({"id":"1","request":["u","GET",{},null,1],"idleTimeoutMs":1,"events":"7"})",
       "invalid args `events` for command `api_stream`: invalid type: string \"7\"*"},
      {"api_stream", R"({"id":"1","request":["u","GET",{},null,1],"idleTimeoutMs":1,"events":"__CHANNEL__:x"})",
       "invalid args `events` for command `api_stream`: *"},
      {"api_stream", R"({"id":"1","request":["u","GET",{},null,1],"idleTimeoutMs":1,"events":"__CHANNEL__:9"})",
       "invalid args `events` for command `api_stream`: the page's channel 9 is not open"},
  };
  app.closed_channels.insert(9);
  for (const auto& c : cases) expect_rejection(app, c);
}

TEST_F(DispatchTest, RefusesABytesPayloadOnlyWhereAPageArgumentIsRead) {
  EXPECT_EQ(rejection_text(invoke_bytes(app, "keys_create")),
            "invalid args `userId` for command `keys_create`: command keys_create expected a value for key userId but "
            "the IPC call used a bytes payload");
  // Optional page arguments read the payload too.
  EXPECT_EQ(rejection_text(invoke_bytes(app, "assistant_cancel")),
            "invalid args `activityId` for command `assistant_cancel`: command assistant_cancel expected a value for "
            "key activityId but the IPC call used a bytes payload");
  for (const char* name : {"session_load", "device_name", "assistant_journal", "desktop_show", "transfer_yield"}) {
    const auto reply = invoke_bytes(app, name);
    if (std::string_view(name) == "transfer_yield" || std::string_view(name) == "session_load" ||
        std::string_view(name) == "desktop_show" || std::string_view(name) == "device_name") {
      EXPECT_EQ(reply.kind, ReplyValue::Kind::Json) << name;
    } else {
      // Built, and refused by its body: no assistant session is open.
      EXPECT_EQ(rejection(reply), "assistant_path_denied") << name;
    }
  }
}

TEST_F(DispatchTest, AcceptsValidCallsUpToTheBody) {
  // Each reaches its body, which is not built yet: the refusal is the body's.
  // The key manager's own refusal of a user id that is not a UUID.
  EXPECT_EQ(rejection(invoke(app, "keys_create", R"({"userId":"u","extra":[1,2]})")), "key_access_failed");
  for (const char* args : {R"({"status":"s","active":true})", R"({"status":"s","percent":null,"active":true})",
                           R"({"status":"s","percent":255,"active":true})"}) {
    EXPECT_EQ(invoke(app, "tray_set_summary", args).json, "null") << args;
  }
  EXPECT_EQ(invoke(app, "tray_set_labels",
                   R"({"labels":{"assistant":"a","uploadFiles":"b","uploadFolder":"c","idle":"d","open":"e",)"
                   R"("quit":"f","menu":["1","2","3","4","5","6","7","8","9","10","11","12","13","14"]}})")
                .json,
            "null");
  // The panel state without a window record: the defaults, and a change
  // refused.
  EXPECT_EQ(invoke(app, "window_panel_state", "{}").json, R"({"open":true,"width":400.0})");
  EXPECT_EQ(rejection(invoke(app, "window_panel_state", R"({"panel":{"width":400.5}})")), "window_state_failed");
  const std::tuple<const char*, const char*, const char*> calls[] = {
      // Decoded and refused by the body: no assistant session is open.
      {"assistant_tags", R"({"path":"/a"})", "assistant_path_denied"},
      {"assistant_tags", R"({"path":"/a","activityId":null})", "assistant_path_denied"},
      {"assistant_list", R"({"path":"/a","recursive":true,"cursor":0,"filters":["x"],"scope":null})",
       "assistant_path_denied"},
      {"assistant_undo", R"({"id":"e","activityId":null})", "assistant_path_denied"},
      {"assistant_permit", R"({"operation":{"kind":"rename","path":"/a","name":"b"},"expected":null})",
       "assistant_path_denied"},
      {"assistant_execute", R"({"permit":"p"})", "assistant_path_denied"},
      {"assistant_set_tags", R"({"permit":"p","activityId":null})", "assistant_path_denied"},
  };
  for (const auto& [name, args, refusal] : calls) {
    EXPECT_EQ(rejection(invoke(app, name, args)), refusal) << name << " " << args;
  }
  // Decoded, the array form of an item included, and refused by its body:
  // the ids are not UUIDs.
  EXPECT_EQ(rejection(invoke(
                app, "start_file_drag",
                R"({"items":[["t","f","n",1,false]],"events":"__CHANNEL__:1","errorMessages":{"download_failed":"x"}})")),
            "invalid_drag_data");
  // Built and decoded, with no assistant session open.
  for (const char* args : {"{}", R"({"path":"/a","allowed":true,"language":{"en":null}})"})
    EXPECT_EQ(rejection(invoke(app, "assistant_content_consent", args)), "assistant_path_denied") << args;
}

TEST_F(DispatchTest, DragUrlAnswersReachTheWaitingRefresh) {
  // An answer nobody waits for is dropped quietly; a waiting refresh gets it.
  EXPECT_EQ(invoke(app, "resolve_drag_url", R"({"requestId":"r","info":{"url":"u"}})").json, "null");
  auto refreshes = app.states().state<velun_lib::file_drag::Refreshes>();
  // The object form and the array form [url, userId, encryption] alike.
  for (const std::string info_json :
       {R"({"url":"https://storage/x","userId":"me","encryption":{"userId":"u","contentId":"c","wrappedKey":"k"}})",
        R"(["https://storage/x","me",{"userId":"u","contentId":"c","wrappedKey":"k"}])"}) {
    std::promise<std::expected<velun_lib::file_drag::DownloadInfo, std::string>> outcome;
    std::promise<std::string> asked;
    std::thread waiter([&] {
      outcome.set_value(refreshes->request(
          [&](const std::string& payload) -> std::expected<void, std::string> {
            asked.set_value(payload);
            return {};
          },
          "t1", {}));
    });
    const std::string request_id = nlohmann::json::parse(asked.get_future().get()).value("requestId", "");
    const std::string args = R"({"requestId":")" + request_id + R"(","info":)" + info_json + "}";
    EXPECT_EQ(invoke(app, "resolve_drag_url", args).json, "null") << info_json;
    waiter.join();
    auto info = outcome.get_future().get();
    ASSERT_TRUE(info) << info_json << ": " << info.error();
    EXPECT_EQ(info->url, "https://storage/x") << info_json;
    EXPECT_EQ(info->user_id, "me") << info_json;
    ASSERT_TRUE(info->encryption) << info_json;
    EXPECT_EQ(info->encryption->user_id, "u") << info_json;
    EXPECT_EQ(info->encryption->content_id, "c") << info_json;
    EXPECT_EQ(info->encryption->wrapped_key, "k") << info_json;
  }
}

TEST_F(DispatchTest, JournalCommandsReachTheJournal) {
  // The journal's own checks answer: a user id that is not a UUID.
  const std::pair<const char*, const char*> calls[] = {
      {"upload_journal_write", R"({"userId":"u","fileId":"f"})"},
      {"upload_journal_write_batch", R"({"userId":"u","changes":[["id",null]]})"},
      {"upload_journal_scan", R"({"userId":"u","id":"s","intent":{"id":"s","paths":["/a"],"archive":false}})"},
  };
  for (const auto& [name, args] : calls) {
    EXPECT_EQ(rejection(invoke(app, name, args)), "invalid_request") << name << " " << args;
  }
  EXPECT_EQ(invoke(app, "upload_journal_list", R"({"userId":"u"})").json, "[]");
}

TEST_F(DispatchTest, ServiceRequestsReachTheTransport) {
  // The transport's own check answers: another host is refused before any
  // connection is made, in either request form.
  const std::pair<const char*, const char*> calls[] = {
      {"api_request", R"({"id":"1","request":["https://x","GET",{"a":"b"},null,1000]})"},
      {"api_request", R"({"id":"2","request":{"url":"http://api.velun.app/me","method":"GET","headers":{},)"
                      R"("body":null,"timeoutMs":1000}})"},
      {"api_stream", R"({"id":"3","request":["u","GET",{},null,1],"idleTimeoutMs":1,"events":"__CHANNEL__:42"})"},
  };
  for (const auto& [name, args] : calls) {
    EXPECT_EQ(rejection(invoke(app, name, args)), "invalid_request") << name << " " << args;
  }
  EXPECT_EQ(invoke(app, "api_cancel", R"({"id":"9"})").json, "null");
}

TEST_F(DispatchTest, TheThreeTransferCommandsRejectWithAnObject) {
  const std::string identity = R"({"size":1,"device":"2","inode":"3","modified":"4:0","changed":"5:0"})";
  // The uploads cannot open the missing source "/a".
  const std::tuple<const char*, std::string, const char*> calls[] = {
      {"upload_single", R"({"transferId":"t","path":"/a","target":{"url":"u"},"size":1,"identity":)" + identity + "}",
       "file_io"},
      {"upload_part",
       R"({"transferId":"t","source":{"path":"/a","identity":)" + identity +
           R"(},"offset":0,"length":1,"target":["u",{}]})",
       "file_io"},
      // An encrypted download for another account than the file's is refused
      // before anything is fetched or created.
      {"download_file",
       R"({"transferId":"t","url":"u","destination":{"protection":["3a7c1e9b-5d2f-4b8a-9c6e-0f1e2d3c4b5a","f"],)"
       R"("fileName":"n","expectedSize":1},"encryption":{"userId":"5b0e7d2a-9c41-4f3e-8a6b-1d2c3e4f5a6b",)"
       R"("contentId":"c","wrappedKey":"k"}})",
       "invalid_request"},
  };
  for (const auto& [name, args, code] : calls) {
    EXPECT_EQ(rejection(invoke(app, name, args)), (json{{"code", code}})) << name;
  }
  // Refusals before the body stay texts.
  EXPECT_TRUE(rejection(invoke(app, "download_file", "{}")).is_string());
}

TEST(DispatchStates, AMissingStateIsRefusedBeforeThePageArguments) {
  FakeApp app;  // nothing registered
  EXPECT_EQ(rejection_text(invoke(app, "cancel_transfer", "{}")),
            "state not registered for key `transfers` of command `cancel_transfer`: the state must be registered "
            "before the command is used");
  app.states().manage(std::make_shared<velun_lib::transfer::Transfers>());
  EXPECT_EQ(invoke(app, "cancel_transfer", R"({"transferId":"t"})").json, "null");
}

TEST_F(DispatchTest, StartFileDragNeedsTheWebViewOfAWindow) {
  velun_shell::Caller caller = velun_test::main_caller();
  caller.window_label.clear();
  EXPECT_EQ(rejection_text(invoke(app, "start_file_drag", "{}", caller)),
            "the calling web view is not the web view of a window");
}

// --- modes and replies ----------------------------------------------------

TEST_F(DispatchTest, MainThreadCommandsSettleBeforeTheHandlerReturns) {
  ReplyProbe probe;
  velun_lib::dispatch::dispatch(
      app, velun_shell::Invocation{"encrypted_size", {velun_shell::Payload::Json{R"({"len":1})"}},
                                   velun_test::main_caller(), probe.reply()});
  ASSERT_TRUE(probe.settled());
  EXPECT_EQ(probe.thread(), std::this_thread::get_id());
}

TEST_F(DispatchTest, AsynchronousCommandsDecodeAndRunOnAWorker) {
  for (const char* args : {"{}", R"({"paths":5})"}) {
    ReplyProbe probe;
    velun_lib::dispatch::dispatch(
        app, velun_shell::Invocation{"stat_paths", {velun_shell::Payload::Json{args}}, velun_test::main_caller(),
                                     probe.reply()});
    const auto reply = probe.wait();
    EXPECT_EQ(reply.kind, ReplyValue::Kind::Error);
    EXPECT_NE(probe.thread(), std::this_thread::get_id()) << args;
  }
}

TEST_F(DispatchTest, TransferYieldAnswersNull) {
  const auto reply = invoke(app, "transfer_yield", "{}");
  EXPECT_EQ(reply.kind, ReplyValue::Kind::Json);
  EXPECT_EQ(reply.json, "null");
}

TEST_F(DispatchTest, EncryptedSize) {
  const std::pair<const char*, const char*> cases[] = {
      {"0", "44"},
      {"65536", "65580"},
      {"65537", "65597"},
      {"281474976710656", "281543696187420"},
  };
  for (const auto& [len, size] : cases) {
    const auto reply = invoke(app, "encrypted_size", std::string(R"({"len":)") + len + "}");
    EXPECT_EQ(reply.kind, ReplyValue::Kind::Json) << len;
    EXPECT_EQ(reply.json, size) << len;
  }
  for (const char* len : {"281474976710657", "18446744073709551615"}) {
    EXPECT_EQ(rejection(invoke(app, "encrypted_size", std::string(R"({"len":)") + len + "}")),
              "encryption_too_large")
        << len;
  }
  for (const char* len : {"-1", "1.5", "\"5\""}) {
    EXPECT_TRUE(rejection_text(invoke(app, "encrypted_size", std::string(R"({"len":)") + len + "}"))
                    .starts_with("invalid args `len` for command `encrypted_size`: "))
        << len;
  }
}

}  // namespace
