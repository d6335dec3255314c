// Downloads and staged versions that wait on the network hold no thread of
// the blocking pool: with eight of them parked on bodies that never end and
// on long Retry-After waits, the key, token and journal commands still
// answer at once. And the URL refreshes a download asks of the page are answered
// through resolve_drag_url, or failed when the page reloads.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "assistant/assistant.hpp"
#include "assistant/content/content.hpp"
#include "crypto/crypto.hpp"
#include "download_storage/download_storage.hpp"
#include "file_drag/file_drag.hpp"
#include "lib/run.hpp"
#include "session/session.hpp"
#include "support/command_call.hpp"
#include "support/memory_store.hpp"
#include "support/test_service.hpp"
#include "support/transfer_app.hpp"
#include "transfer/registry.hpp"
#include "upload_journal/upload_journal.hpp"
#include "uuid/uuid.hpp"
#include "velun_shell/app.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr const char* user = "3a7c1e9b-5d2f-4b8a-9c6e-0f1e2d3c4b5a";

// An application whose run time has two blocking threads (as the test
// applications do), with every state the commands below use.
class ParkedDownloads : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string pattern = (fs::temp_directory_path() / "velun-parked-downloads-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    scratch = pattern;
    // The Downloads folder is $HOME/Downloads here.
    setenv("HOME", (scratch / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (scratch / "config").c_str(), 1);
    fs::create_directories(scratch / "home/Downloads");
  }
  static void TearDownTestSuite() {
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
  }

  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const fs::path own = scratch / info->name();
    auto storage = velun_lib::download_storage::DownloadStorage::open(own / "cache", own / "data");
    ASSERT_TRUE(storage) << storage.error();
    downloads = (*storage)->downloads();
    app.cache_folder = own / "cache";
    auto journal = velun_lib::upload_journal::UploadJournal::open(
        own / "data", velun_lib::assistant::content::remember_encrypted_uploads);
    ASSERT_TRUE(journal) << journal.error();
    auto& states = app.states();
    states.manage(*storage);
    states.manage(*journal);
    states.manage(refreshes);
    states.manage(std::make_shared<velun_lib::transfer::Transfers>());
    states.manage(
        std::make_shared<velun_lib::assistant::Assistant>(velun_lib::assistant::content::SharedPolicies::shared()));
    states.manage(std::make_shared<velun_lib::crypto::KeyManager>(
        std::unique_ptr<velun_platform::SecretStore>(new velun_test::MemoryStore())));
    states.manage(velun_lib::session::TokenStores::replaced_by(std::make_shared<velun_test::MemoryStore>()));
    states.manage(std::make_shared<velun_platform::http::TestNetwork>(service.network()));
  }

  // Starts a command without waiting for its answer.
  velun_test::ReplyProbe begin(const std::string& command, const json& args) {
    velun_test::ReplyProbe probe;
    velun_lib::dispatch::dispatch(
        app, velun_shell::Invocation{command, velun_shell::Payload{velun_shell::Payload::Json{args.dump()}},
                                     velun_test::main_caller(), probe.reply()});
    return probe;
  }

  // Starts download_file without waiting for its answer.
  velun_test::ReplyProbe start(const std::string& transfer_id, const std::string& object, std::uint64_t size) {
    return begin("download_file", {{"transferId", transfer_id},
                                   {"url", velun_test::TestService::url(object)},
                                   {"destination", {{"protection", {{"userId", user}, {"fileId", transfer_id}}},
                                                    {"fileName", transfer_id + ".bin"},
                                                    {"expectedSize", size}}}});
  }

  // Starts prepare_version_source without waiting for its answer.
  velun_test::ReplyProbe stage(const std::string& transfer_id, const std::string& object, std::uint64_t size) {
    return begin("prepare_version_source", {{"transferId", transfer_id},
                                            {"url", velun_test::TestService::url(object)},
                                            {"expectedSize", size},
                                            {"protection", {{"userId", user}, {"fileId", transfer_id}}}});
  }

  using Start = std::function<velun_test::ReplyProbe(const std::string&, const std::string&, std::uint64_t)>;

  // Parks eight steps begun with how (four on bodies that never go on, four
  // on an hour's Retry-After), checks that other commands answer at once
  // meanwhile, then cancels each: it ends at once, rejected with cancelled.
  void park_eight_and_cancel(const Start& how, const json& cancelled) {
    std::vector<std::pair<std::string, velun_test::ReplyProbe>> parked;
    for (int i = 0; i < 4; ++i) {
      // The head and a first piece arrive, then the body never goes on.
      const std::string id = "hang-" + std::to_string(i);
      parked.emplace_back(id, how(id, objects + id + "?size=1000000&fault=hang&k=1000", 1000000));
    }
    for (int i = 0; i < 4; ++i) {
      // Storage is busy and asks for an hour's patience.
      const std::string id = "busy-" + std::to_string(i);
      service.script(json{{"method", "GET"},
                          {"path", objects + id},
                          {"reply", {{"status", 503}, {"headers", {{"Retry-After", "3600"}}}, {"body", ""}}}}
                         .dump());
      parked.emplace_back(id, how(id, objects + id, 1000));
    }
    // Each step's first request has reached the stand-in.
    for (const auto& [id, probe] : parked) service.wait_for(objects + id, {.count = 1});

    const std::vector<std::pair<std::string, json>> calls = {
        {"session_load", json::object()},
        {"keys_local_status", {{"userId", user}}},
        {"upload_journal_list", {{"userId", user}}},
    };
    for (const auto& [name, args] : calls) {
      const auto asked = Clock::now();
      const auto reply = velun_test::call_command(app, name, args.dump());
      const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked);
      EXPECT_EQ(reply.kind, velun_shell::ReplyValue::Kind::Json) << name << ": " << reply.json;
      EXPECT_LT(took.count(), 100) << name << " waited behind the parked steps";
    }

    for (const auto& [id, probe] : parked) EXPECT_FALSE(probe.settled()) << id;
    for (const auto& [id, probe] : parked) {
      EXPECT_EQ(velun_test::call_command(app, "cancel_transfer", json{{"transferId", id}}.dump()).kind,
                velun_shell::ReplyValue::Kind::Json);
    }
    for (const auto& [id, probe] : parked) {
      EXPECT_EQ(code_of(probe.wait()), cancelled) << id;
    }
  }

  // Waits until the page has been asked for a fresh URL count times in all
  // (the request waits in the table before it is sent).
  void await_refreshes(std::size_t count) {
    ASSERT_TRUE(app.wait_events("transfer://download-refresh", count, std::chrono::seconds(20)))
        << "the page was asked for fewer than " << count << " fresh URLs";
  }

  static json code_of(const velun_shell::ReplyValue& reply) {
    EXPECT_EQ(reply.kind, velun_shell::ReplyValue::Kind::Error) << reply.json;
    return json::parse(reply.json);
  }

  static inline fs::path scratch;
  // The stand-in counts a fault's attempts per object path for as long as
  // it runs: every run of a test takes objects of its own.
  const std::string objects = "/objects/" + velun_lib::uuid::to_string(velun_lib::uuid::random_v4()) + "-";
  velun_test::TestService service;
  velun_test::EventApp app;
  std::shared_ptr<velun_lib::file_drag::Refreshes> refreshes = std::make_shared<velun_lib::file_drag::Refreshes>();
  fs::path downloads;
};

TEST_F(ParkedDownloads, EightWaitingDownloadsLeaveThePoolToOtherCommands) {
  park_eight_and_cancel([this](const std::string& id, const std::string& object, std::uint64_t size) {
    return start(id, object, size);
  }, json{{"code", "transfer_cancelled"}});
  // Cancelled downloads leave nothing behind.
  EXPECT_TRUE(fs::is_empty(downloads));
  EXPECT_TRUE(fs::is_empty(scratch / "home/Downloads"));
}

TEST_F(ParkedDownloads, EightWaitingVersionFetchesLeaveThePoolToOtherCommands) {
  park_eight_and_cancel([this](const std::string& id, const std::string& object, std::uint64_t size) {
    return stage(id, object, size);
  }, json("transfer_cancelled"));
  EXPECT_TRUE(fs::is_empty(downloads));
  EXPECT_TRUE(fs::is_empty(*app.cache_folder / "version-content"));
}

TEST_F(ParkedDownloads, ARefusedUrlIsRenewedByThePageOrFailedWhenThePageReloads) {
  // Storage refuses the first URL of each download: the page is asked for
  // a fresh one, with no thread waiting for its answer.
  for (const std::string object : {"/objects/refused-a", "/objects/refused-b"}) {
    service.script(json{{"method", "GET"}, {"path", object}, {"times", 1}, {"reply", {{"status", 403}, {"body", ""}}}}
                       .dump());
  }
  auto answered = start("refused-a", "/objects/refused-a?size=5000", 5000);
  await_refreshes(1);
  ASSERT_EQ(refreshes->waiting(), 1u);
  std::string request_id;
  for (const auto& event : app.events()) {
    if (!event.starts_with("transfer://download-refresh ")) continue;
    const json payload = json::parse(event.substr(event.find(' ') + 1));
    EXPECT_EQ(payload.value("transferId", ""), "refused-a");
    request_id = payload.value("requestId", "");
  }
  ASSERT_FALSE(request_id.empty());
  const auto resolved = velun_test::call_command(
      app, "resolve_drag_url",
      json{{"requestId", request_id}, {"info", {{"url", velun_test::TestService::url("/objects/fresh-a?size=5000")}}}}
          .dump());
  EXPECT_EQ(resolved.kind, velun_shell::ReplyValue::Kind::Json) << resolved.json;
  const auto published = answered.wait();
  ASSERT_EQ(published.kind, velun_shell::ReplyValue::Kind::Json) << published.json;
  EXPECT_EQ(fs::file_size(json::parse(published.json).get<std::string>()), 5000u);

  // The page that was asked goes away: its successor never answers for a
  // download it did not start, so the refresh fails instead of waiting a day.
  auto orphaned = start("refused-b", "/objects/refused-b?size=5000", 5000);
  await_refreshes(2);
  ASSERT_EQ(refreshes->waiting(), 1u);
  velun_lib::startup::on_page_load(app.states(), "main", {velun_shell::PageLoad::Phase::Started, "velun-app://localhost/"});
  EXPECT_EQ(code_of(orphaned.wait()), (json{{"code", "download_url_failed"}}));
  EXPECT_EQ(refreshes->waiting(), 0u);
  EXPECT_TRUE(fs::is_empty(downloads));
}

}  // namespace
