// A command declared in a test build: one row and one function. Declared
// here and nowhere else, it is routed, decoded, granted and refused exactly
// like the program's own commands; and a body that throws, in any mode,
// rejects its call with its family's code and one standard-error line while
// the process runs on.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <expected>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "lib/acl.hpp"
#include "lib/commands.hpp"
#include "lib/commands/row.hpp"
#include "lib/dispatch.hpp"
#include "support/fake_app.hpp"
#include "transfer/transfer.hpp"

// The bodies of the test build's commands, in the namespace the row names.
namespace velun_lib::probe::commands {

// The test-only command: repeats a text, upper-cased when asked.
std::expected<std::string, std::string> probe_repeat(transfer::Transfers&, std::string text,
                                                     std::optional<std::uint64_t> times, bool loud) {
  if (text.empty()) return std::unexpected(std::string("invalid_request"));
  std::string out;
  for (std::uint64_t i = 0; i < times.value_or(1); ++i) out += text;
  if (loud) {
    for (char& c : out) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  }
  return out;
}

std::thread::id body_thread;

std::expected<void, std::string> throws_on_main() { throw std::runtime_error("main-thread body failed"); }
std::expected<void, std::string> throws_in_task() { throw std::runtime_error("task body failed"); }
std::expected<void, std::string> throws_in_job() { throw std::runtime_error("blocking job failed"); }
std::expected<void, std::string> throws_anything() { throw 42; }
std::expected<void, transfer::UploadError> throws_for_object() { throw std::runtime_error("upload body failed"); }
std::expected<std::string, std::string> throws_for_name() { throw std::runtime_error("name lookup failed"); }
std::expected<void, std::string> throws_for_keys() { throw std::runtime_error("key store failed"); }
void throws_before_completing(std::function<void(std::expected<void, std::string>)>) {
  throw std::runtime_error("completion body failed");
}
std::uint64_t answers_in_job() {
  body_thread = std::this_thread::get_id();
  return 42;
}

}  // namespace velun_lib::probe::commands

namespace {

using namespace velun_lib::commands;
using nlohmann::json;
using velun_shell::ReplyValue;
using velun_test::FakeApp;
using velun_test::ReplyProbe;

constexpr Mode M = Mode::Main;
constexpr Mode A = Mode::Async;
constexpr Mode P = Mode::Pool;

// The one row of the test-only command.
constexpr Command probe_row = VELUN_COMMAND(probe, probe_repeat, A, Files, state<"transfers", velun_lib::transfer::Transfers>,
                                            arg<"text", Text>, optional<"times", Integer>,
                                            optional<"loud", Boolean, false>);

constexpr Command throwing_rows[] = {
    VELUN_COMMAND(probe, throws_on_main, M, Files),
    VELUN_COMMAND(probe, throws_in_task, A, Network),
    VELUN_COMMAND(probe, throws_in_job, P, Journal),
    VELUN_COMMAND(probe, throws_anything, P, Clipboard),
    VELUN_COMMAND(probe, throws_for_object, P, Files),
    VELUN_COMMAND(probe, throws_for_name, P, DeviceName),
    VELUN_COMMAND(probe, throws_for_keys, M, Keys),
    VELUN_COMMAND(probe, throws_before_completing, A, SessionToken),
    VELUN_COMMAND(probe, answers_in_job, P, Files),
};

// The program's table with the test build's rows added.
std::vector<Command> test_build_table() {
  std::vector<Command> table(all().begin(), all().end());
  table.push_back(probe_row);
  table.insert(table.end(), std::begin(throwing_rows), std::end(throwing_rows));
  return table;
}

velun_shell::Caller main_caller() { return velun_test::main_caller(); }

class CommandRowsTest : public ::testing::Test {
 protected:
  CommandRowsTest() { app.states().manage(std::make_shared<velun_lib::transfer::Transfers>()); }

  ReplyValue invoke(const std::string& name, velun_shell::Payload payload, FakeApp* on = nullptr) {
    ReplyProbe probe;
    velun_lib::dispatch::dispatch_in(table, on ? *on : app,
                                     velun_shell::Invocation{name, std::move(payload), main_caller(), probe.reply()});
    return probe.wait();
  }
  ReplyValue invoke(const std::string& name, const std::string& args, FakeApp* on = nullptr) {
    return invoke(name, velun_shell::Payload{velun_shell::Payload::Json{args}}, on);
  }

  std::vector<Command> table = test_build_table();
  FakeApp app;
};

std::string text_of(const ReplyValue& reply) {
  const json value = json::parse(reply.json);
  return value.is_string() ? value.get<std::string>() : value.dump();
}

TEST_F(CommandRowsTest, ATestCommandIsRoutedAndDecodedLikeTheOthers) {
  EXPECT_EQ(invoke("probe_repeat", R"({"text":"ab","times":3})").json, "\"ababab\"");
  EXPECT_EQ(invoke("probe_repeat", R"({"text":"ab","times":null,"loud":true,"extra":1})").json, "\"AB\"");
  // Its body's own refusal, as an error code.
  const auto refused = invoke("probe_repeat", R"({"text":""})");
  EXPECT_EQ(refused.kind, ReplyValue::Kind::Error);
  EXPECT_EQ(refused.json, "\"invalid_request\"");

  // The decoding texts of every command.
  const std::pair<const char*, const char*> rejected[] = {
      {"{}", "invalid args `text` for command `probe_repeat`: command probe_repeat missing required key text"},
      {R"({"text":5})", "invalid args `text` for command `probe_repeat`: invalid type: integer `5`, expected a string"},
      {R"({"text":"a","times":-1})",
       "invalid args `times` for command `probe_repeat`: invalid value: integer `-1`, expected an integer from 0 to "
       "18446744073709551615"},
      {R"({"text":"a","loud":"yes"})",
       "invalid args `loud` for command `probe_repeat`: invalid type: string \"yes\", expected a boolean"},
  };
  for (const auto& [args, text] : rejected) {
    const auto reply = invoke("probe_repeat", args);
    EXPECT_EQ(reply.kind, ReplyValue::Kind::Error) << args;
    EXPECT_EQ(text_of(reply), text) << args;
  }
  EXPECT_EQ(text_of(invoke("probe_repeat", velun_shell::Payload{velun_shell::Payload::Bytes{{1}}})),
            "invalid args `text` for command `probe_repeat`: command probe_repeat expected a value for key text but "
            "the IPC call used a bytes payload");
  FakeApp bare;  // its state is not registered
  EXPECT_EQ(text_of(invoke("probe_repeat", R"({"text":"a"})", &bare)),
            "state not registered for key `transfers` of command `probe_repeat`: the state must be registered before "
            "the command is used");

  // Routing: the exact name only, and only in the table that declares it.
  for (const std::string name : {"Probe_repeat", "probe_repeat ", "probe_repea"}) {
    EXPECT_EQ(text_of(invoke(name, "{}")), "Command " + name + " not found");
  }
  ReplyProbe probe;
  velun_lib::dispatch::dispatch(
      app, velun_shell::Invocation{"probe_repeat", {velun_shell::Payload::Json{R"({"text":"a"})"}}, main_caller(),
                                   probe.reply()});
  EXPECT_EQ(text_of(probe.wait()), "Command probe_repeat not found");
}

TEST_F(CommandRowsTest, ATestCommandIsGrantedAndRefusedLikeTheOthers) {
  const auto tables = velun_lib::acl::build_tables(table);
  const auto manifest = tables->manifest(velun_lib::acl::app_manifest);
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->permissions.at("allow-probe-repeat").allow, std::vector<std::string>{"probe_repeat"});
  EXPECT_EQ(manifest->permissions.at("deny-probe-repeat").deny, std::vector<std::string>{"probe_repeat"});
  EXPECT_TRUE(tables->allowed("probe_repeat", main_caller()));
  EXPECT_EQ(tables->grant_count("probe_repeat"), 1u);

  velun_shell::Caller other_window = main_caller();
  other_window.window_label = other_window.webview_label = "settings";
  velun_shell::Caller remote = main_caller();
  remote.local = false;
  for (const auto& caller : {other_window, remote}) {
    EXPECT_FALSE(tables->allowed("probe_repeat", caller));
    EXPECT_FALSE(tables->allowed("keys_create", caller));
  }
  // The program's own tables know nothing of it.
  EXPECT_FALSE(velun_lib::acl::build_tables()->allowed("probe_repeat", main_caller()));
}

// A body that throws, wherever it runs, rejects its call with its family's
// code in the command's error form, writes one line naming the command, and
// leaves the run time serving calls.
TEST_F(CommandRowsTest, ABodyThatThrowsRejectsWithItsFamilysCode) {
  const std::pair<const char*, json> cases[] = {
      {"throws_on_main", "file_io"},
      {"throws_in_task", "network"},
      {"throws_in_job", "upload_journal_failed"},
      {"throws_anything", "clipboard_task_failed"},
      {"throws_for_object", json{{"code", "file_io"}}},
      {"throws_for_keys", "key_access_failed"},
      {"throws_before_completing", "keychain_task_failed"},
  };
  for (const auto& [name, code] : cases) {
    testing::internal::CaptureStderr();
    const auto reply = invoke(name, "{}");
    const std::string written = testing::internal::GetCapturedStderr();
    EXPECT_EQ(reply.kind, ReplyValue::Kind::Error) << name;
    EXPECT_EQ(json::parse(reply.json), code) << name;
    EXPECT_TRUE(written.starts_with("[ERROR] Polecenie " + std::string(name) + " ")) << written;
    EXPECT_EQ(std::ranges::count(written, '\n'), 1) << written;
  }
  // The family that answers instead of rejecting.
  testing::internal::CaptureStderr();
  const auto named = invoke("throws_for_name", "{}");
  (void)testing::internal::GetCapturedStderr();
  EXPECT_EQ(named.kind, ReplyValue::Kind::Json);
  EXPECT_EQ(named.json, "\"Computer\"");

  // The process and its run time go on.
  EXPECT_EQ(invoke("probe_repeat", R"({"text":"ok"})").json, "\"ok\"");
  EXPECT_EQ(invoke("encrypted_size", R"({"len":0})").json, "44");
}

TEST_F(CommandRowsTest, APoolBodyRunsOffTheCallersThreadAndAnswersWithItsResult) {
  const auto reply = invoke("answers_in_job", "{}");
  EXPECT_EQ(reply.kind, ReplyValue::Kind::Json);
  EXPECT_EQ(reply.json, "42");
  EXPECT_NE(velun_lib::probe::commands::body_thread, std::this_thread::get_id());
}

TEST(CommandRows, DeriveTheirKindsFromTheirBodies) {
  EXPECT_EQ(probe_row.name, "probe_repeat");
  EXPECT_EQ(probe_row.owner, "probe");
  EXPECT_TRUE(probe_row.built);
  EXPECT_EQ(probe_row.mode, Mode::Async);
  EXPECT_EQ(probe_row.error, ErrorKind::Code);
  EXPECT_EQ(throwing_rows[4].error, ErrorKind::Object);
  ASSERT_EQ(probe_row.arguments.size(), 4u);
  EXPECT_EQ(probe_row.arguments[0].source, Source::State);
  EXPECT_EQ(probe_row.arguments[1].key, "text");
  EXPECT_FALSE(probe_row.arguments[1].optional);
  EXPECT_TRUE(probe_row.arguments[2].optional);

  const auto* api_request = find(all(), "api_request");
  ASSERT_NE(api_request, nullptr);
  EXPECT_EQ(api_request->reply, ReplyKind::Bytes);
  EXPECT_EQ(api_request->owner, "api_transport");
  const auto* qr_row = find(all(), "qr_matrix");
  ASSERT_NE(qr_row, nullptr);
  EXPECT_TRUE(qr_row->built);
  EXPECT_EQ(qr_row->owner, "qr");
}

}  // namespace
