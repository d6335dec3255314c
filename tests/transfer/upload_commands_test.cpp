// The upload commands through the command handler: encrypt_for_upload,
// discard_temp, discard_version_source, upload_single and upload_part, with
// a cache folder of their own and the stand-in's object storage.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "assistant/assistant.hpp"
#include "crypto/crypto.hpp"
#include "support/fake_app.hpp"
#include "support/memory_store.hpp"
#include "support/temp_folder.hpp"
#include "support/service_suite.hpp"
#include "transfer/transfer.hpp"
#include "transfer/uploads.hpp"
#include "upload_source/upload_source.hpp"
#include "uuid/uuid.hpp"
#include "velun_crypto/stream.hpp"
#include "version_content/version_content.hpp"
#include "support/command_call.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using velun_shell::ReplyValue;

// Used both for the stored master key and in the encrypt requests, so the command finds the key
// that store_master_key put in place.
constexpr const char* user = "9d3e8b1c-7a2f-4e6d-b5c4-112233445566";
constexpr const char* content_id = "c0ffee00-1234-4abc-8def-001122334455";

// An application handle with a cache folder.
class CacheApp final : public velun_shell::AppHandle {
 public:
  explicit CacheApp(fs::path cache) : cache_(std::move(cache)), runtime_(velun_shell::Runtime::start(2, 2)) {}
  // Stops the runtime before any member is destroyed, so that no work still running on it meets
  // states that are already gone.
  ~CacheApp() override { runtime_->stop(); }
  velun_shell::States& states() override { return states_; }
  velun_shell::Runtime& runtime() override { return *runtime_; }
  std::shared_ptr<velun_shell::Channel> channel(const velun_shell::Caller&, std::uint64_t) override { return nullptr; }
  // Events are accepted and dropped. Reporting success keeps the code that emits on its normal
  // path.
  bool emit(const std::string&, const std::string&) override { return true; }
  bool emit_to(const std::string&, const std::string&, const std::string&) override { return true; }
  // The commands tested here have to do without a data folder; one that asked for it would get
  // this error.
  std::expected<fs::path, std::string> data_dir() override { return std::unexpected("none in tests"); }
  std::expected<fs::path, std::string> cache_dir() override { return cache_; }

 private:
  fs::path cache_;
  velun_shell::States states_;
  std::unique_ptr<velun_shell::Runtime> runtime_;
};

class UploadCommands : public velun_test::ServiceSuite {
 protected:
  // Places the shared objects in the application's states, where the commands look for them. The
  // fixture keeps its own pointers to some, so a test can watch or change the same registry, keys
  // and assistant that a command uses.
  void SetUp() override {
    app.states().manage(transfers);
    app.states().manage(std::make_shared<velun_lib::transfer::TransferWork>());
    app.states().manage(assistant);
    app.states().manage(keys);
    // Sends the commands' requests to the suite's test service.
    app.states().manage(std::make_shared<velun_platform::http::TestNetwork>(service_->network()));
  }

  // A failed ASSERT here leaves only this helper, not the test that called it. The test then goes
  // on without a key.
  void store_master_key() {
    ASSERT_TRUE(keys->create(user));
    ASSERT_TRUE(keys->commit(user));
  }

  ReplyValue invoke(const std::string& name, const json& args) {
    // Returns the reply as raw text, for tests that look at the order of the keys, which parsing
    // would lose.
    return velun_test::call_command(app, name, args.dump());
  }
  json reply(const std::string& name, const json& args) {
    const auto value = invoke(name, args);
    EXPECT_EQ(value.kind, ReplyValue::Kind::Json) << name << " " << value.json;
    // On an error reply this yields a null value, the same as a command that answers null. The
    // failed EXPECT above is what tells the two apart.
    return value.kind == ReplyValue::Kind::Json ? json::parse(value.json) : json();
  }
  json rejection(const std::string& name, const json& args) {
    const auto value = invoke(name, args);
    EXPECT_EQ(value.kind, ReplyValue::Kind::Error) << name << " " << value.json;
    // The error is JSON as well: a plain string such as "key_missing" from some commands, an
    // object with a code from the upload commands.
    return json::parse(value.json);
  }

  json identity(const fs::path& path) {
    // Captures the file as it is now, so a test that changes the file afterwards gets a stale
    // identity on purpose. The path must exist, since the result is used unchecked.
    return json::parse(velun_lib::upload_source::SourceIdentity::read(path)->to_json_text());
  }

  // A presigned {url, headers} for a fresh key, with an optional fault.
  json presign(const json& fault = nullptr) {
    // A random key for each call keeps uploads of different tests and steps from meeting in the
    // same object.
    json args = {{"key", "upload-commands-" + velun_lib::uuid::to_string(velun_lib::uuid::random_v4())}};
    if (!fault.is_null()) args["fault"] = fault;
    return presigned(args);
  }

  velun_test::TempFolder tree;
  // Declared after the folder it points into, so it is built later and destroyed first. This is
  // only a path, so a test can check that a refused command created nothing below it.
  CacheApp app{tree / "cache"};
  std::shared_ptr<velun_lib::transfer::Transfers> transfers = std::make_shared<velun_lib::transfer::Transfers>();
  std::shared_ptr<velun_lib::crypto::KeyManager> keys =
      std::make_shared<velun_lib::crypto::KeyManager>(std::make_unique<velun_test::MemoryStore>());
  std::shared_ptr<velun_lib::assistant::Assistant> assistant =
      std::make_shared<velun_lib::assistant::Assistant>(velun_lib::assistant::content::SharedPolicies::shared());
};


TEST_F(UploadCommands, EncryptThenDiscardTheTemporary) {
  store_master_key();
  const auto path = tree.file("doc.txt", "abc");
  const json source = {{"path", path.string()}, {"identity", identity(path)}};
  const auto value = invoke("encrypt_for_upload",
                            {{"transferId", "e1"}, {"userId", user}, {"source", source}, {"contentId", content_id}});
  ASSERT_EQ(value.kind, ReplyValue::Kind::Json) << value.json;
  const json done = json::parse(value.json);
  // Checked on the raw text because the parsed object sorts its keys and would hide the order in
  // which they were written.
  EXPECT_TRUE(value.json.starts_with(R"({"tempPath":)")) << value.json;
  EXPECT_LT(value.json.find("\"size\""), value.json.find("\"wrappedKey\""));
  // The size is that of the encrypted file for the three bytes of "abc", not the size of the
  // source.
  EXPECT_EQ(done["size"], *velun_crypto::stream::encrypted_size(3));
  const fs::path temp = done["tempPath"].get<std::string>();
  EXPECT_TRUE(fs::exists(temp));
  // The step has given its id back by the time the command answers, while the temporary file stays
  // until it is discarded.
  EXPECT_EQ(transfers->running(), 0u);

  EXPECT_EQ(reply("discard_temp", {{"path", temp.string()}}), nullptr);
  EXPECT_FALSE(fs::exists(temp));
  EXPECT_EQ(reply("discard_temp", {{"path", temp.string()}}), nullptr) << "already gone";
  // The source is an existing file but not one of the upload temporaries, so the command refuses
  // it and must leave it in place.
  EXPECT_EQ(rejection("discard_temp", {{"path", path.string()}}), "temp_path_invalid");
  EXPECT_TRUE(fs::exists(path));
}

TEST_F(UploadCommands, EncryptRefusals) {
  const auto path = tree.file("doc.txt", "abc");
  const json source = {{"path", path.string()}, {"identity", identity(path)}};
  const json args = {{"transferId", "e2"}, {"userId", user}, {"source", source}, {"contentId", content_id}};
  EXPECT_EQ(rejection("encrypt_for_upload", args), "key_missing");
  json with_activity = args;
  with_activity["activityId"] = "no-such-activity";
  // The master key is still missing here, yet the answer is about the activity, so the activity is
  // checked before the key.
  EXPECT_EQ(rejection("encrypt_for_upload", with_activity), "assistant_stopped");
  store_master_key();
  // Grows the file from 3 to 4 bytes after its identity was read. The same arguments that lacked
  // only a key before now fail on the source.
  std::ofstream(path, std::ios::app) << "d";
  EXPECT_EQ(rejection("encrypt_for_upload", args), "upload_source_changed");
  EXPECT_FALSE(fs::exists(tree / "cache" / "uploads")) << "nothing created for a changed source";
}

TEST_F(UploadCommands, DiscardVersionSourceRemovesOnlyStagedFiles) {
  const auto staging = *velun_lib::version_content::directory(tree / "cache");
  const fs::path staged = staging / (velun_lib::uuid::to_string(velun_lib::uuid::random_v4()) + ".velun-version");
  std::ofstream(staged) << "v";
  EXPECT_EQ(reply("discard_version_source", {{"path", staged.string()}}), nullptr);
  EXPECT_FALSE(fs::exists(staged));
  // It has the right extension but lies outside the staging folder, so the name alone does not
  // make a file removable.
  const auto other = tree.file("other.velun-version", "v");
  EXPECT_EQ(rejection("discard_version_source", {{"path", other.string()}}), "temp_path_invalid");
  EXPECT_TRUE(fs::exists(other));
}

TEST_F(UploadCommands, SingleAndPartUploadsAndTheirEtags) {
  const auto path = tree.file("doc.txt", "hello world");
  const json id = identity(path);
  EXPECT_EQ(reply("upload_single", {{"transferId", "s1"},
                                    {"path", path.string()},
                                    {"target", presign()},
                                    {"size", 11},
                                    {"identity", id}}),
            nullptr);
  EXPECT_EQ(reply("upload_single", {{"transferId", "s2"},
                                    {"path", path.string()},
                                    {"target", presign({{"noEtag", true}})},
                                    {"size", 11},
                                    {"identity", id}}),
            nullptr)
      << "a whole object needs no ETag";
  // The file has 11 bytes and its identity still matches; the size of 12 in the request is enough
  // to treat the source as changed.
  EXPECT_EQ(rejection("upload_single",
                      {{"transferId", "s3"}, {"path", path.string()}, {"target", presign()}, {"size", 12}, {"identity", id}}),
            json({{"code", "upload_source_changed"}}));

  const json source = {{"path", path.string()}, {"identity", id}};
  // Offset 6 and length 5 cover "world" and end exactly at byte 11, the last range that still
  // fits.
  const json part = {{"transferId", "p1"}, {"source", source}, {"offset", 6}, {"length", 5}, {"target", presign()}};
  const json etag = reply("upload_part", part);
  ASSERT_TRUE(etag.is_string());
  // The ETag is handed on with the quotes it has in the HTTP header, not stripped.
  EXPECT_TRUE(etag.get<std::string>().starts_with("\"")) << etag;
  json bare = part;
  bare["target"] = presign({{"noEtag", true}});
  // Unlike a whole object, a part needs its ETag, so an otherwise successful upload without one is
  // reported as an error.
  EXPECT_EQ(rejection("upload_part", bare), json({{"code", "etag_missing"}}));
  json beyond = part;
  // 6 + 6 = 12 reaches one byte past the end of the file. The range is refused, not shortened.
  beyond["length"] = 6;
  EXPECT_EQ(rejection("upload_part", beyond), json({{"code", "invalid_file_range"}}));
  json stopped = part;
  stopped["activityId"] = "no-such-activity";
  EXPECT_EQ(rejection("upload_part", stopped), json({{"code", "assistant_stopped"}}));
  EXPECT_EQ(transfers->running(), 0u);
}

// A running part upload of an activity stops when the activity is cancelled;
// one without an activity is left alone by cancelling all assistant work.
TEST_F(UploadCommands, CancellingTheActivityStopsItsRunningPartUploadOnly) {
  const auto path = tree.file("doc.txt", "hello world");
  const json source = {{"path", path.string()}, {"identity", identity(path)}};
  // Each call presigns a fresh target whose reply the service holds back for delay_ms, which keeps
  // the step running long enough to be cancelled.
  const auto part = [&](const std::string& id, int delay_ms) {
    return json{{"transferId", id}, {"source", source}, {"offset", 0}, {"length", 11},
                {"target", presign({{"replyDelayMs", delay_ms}})}};
  };
  // Waits (yielding, no fixed sleep) until the step has registered.
  const auto until_running = [&] {
    while (transfers->running() == 0) std::this_thread::yield();
  };

  ASSERT_TRUE(assistant->set_activity(true, "run"));
  json linked = part("held", 60'000);
  linked["activityId"] = "run";
  ReplyValue stopped;
  std::thread upload([&] { stopped = invoke("upload_part", linked); });
  // Without this wait the cancel could come before the step registers, and the test would see a
  // refused start and not a running upload being stopped.
  until_running();
  const auto cancelled_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(assistant->cancel("run"));
  upload.join();
  // Far below the service's 60 s hold; the link itself looks every 10 ms.
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, std::chrono::seconds(10));
  // The upload thread wrote this value, and the join above makes it visible here.
  ASSERT_EQ(stopped.kind, ReplyValue::Kind::Error) << stopped.json;
  EXPECT_EQ(json::parse(stopped.json), json({{"code", "transfer_cancelled"}}));
  EXPECT_EQ(transfers->running(), 0u);

  ReplyValue finished;
  std::thread plain([&] { finished = invoke("upload_part", part("plain", 1'000)); });
  until_running();
  // Without an activity id the cancel covers all assistant work. The one-second delay keeps the
  // plain upload under way while this happens.
  ASSERT_TRUE(assistant->cancel(std::nullopt));
  plain.join();
  ASSERT_EQ(finished.kind, ReplyValue::Kind::Json) << finished.json;
  // The reply is the part's ETag, so the upload ran to its end and was not merely left unreported.
  EXPECT_TRUE(json::parse(finished.json).is_string());
}

// An assistant's source is only read through its confinement (no roots are
// granted here), and a path that is a link is never the prepared file.
TEST_F(UploadCommands, SourcesRefusedBeforeAnythingIsSentOrCreated) {
  // With a key in place, the encrypt cases cannot fail with key_missing and must reach the check
  // of the source.
  store_master_key();
  const auto path = tree.file("doc.txt", "hello world");
  fs::create_symlink(path, tree / "link");
  // Read from the real file, so the link cases are refused although the identity describes the
  // very file the link leads to.
  const json id = identity(path);
  json assistant_id = id;
  assistant_id["assistant"] = true;
  const auto link = (tree / "link").string();
  struct Case {
    std::string command;
    json args;
    json expected;
  };
  // Each command gets sources it must refuse: a denied assistant path, and for the first two also
  // a link. encrypt_for_upload answers with a bare string and the upload commands with an object,
  // so the expected values differ in form.
  const std::vector<Case> cases = {
      {"encrypt_for_upload",
       {{"transferId", "a1"},
        {"userId", user},
        {"source", {{"path", path.string()}, {"identity", assistant_id}}},
        {"contentId", content_id}},
       "assistant_path_denied"},
      {"encrypt_for_upload",
       {{"transferId", "a2"}, {"userId", user}, {"source", {{"path", link}, {"identity", id}}}, {"contentId", content_id}},
       "upload_source_changed"},
      {"upload_single",
       {{"transferId", "a3"}, {"path", path.string()}, {"target", presign()}, {"size", 11}, {"identity", assistant_id}},
       {{"code", "assistant_path_denied"}}},
      {"upload_single",
       {{"transferId", "a4"}, {"path", link}, {"target", presign()}, {"size", 11}, {"identity", id}},
       {{"code", "upload_source_changed"}}},
      {"upload_part",
       {{"transferId", "a5"},
        {"source", {{"path", path.string()}, {"identity", assistant_id}}},
        {"offset", 0},
        {"length", 11},
        {"target", presign()}},
       {{"code", "assistant_path_denied"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(rejection(c.command, c.args), c.expected) << c.command << " " << c.args;
  EXPECT_FALSE(fs::exists(tree / "cache" / "uploads"));
  EXPECT_EQ(transfers->running(), 0u);
}

// A second step under an id that is running is refused by the registry, and
// the running one keeps its registration and its token.
TEST_F(UploadCommands, SameIdTwice) {
  store_master_key();
  const auto path = tree.file("doc.txt", "hello world");
  const json id = identity(path);
  // Holds the id directly through the registry for the whole test, so it is busy without a second
  // thread or any timing.
  auto running = transfers->begin("same");
  ASSERT_TRUE(running);
  EXPECT_EQ(rejection("upload_single",
                      {{"transferId", "same"}, {"path", path.string()}, {"target", presign()}, {"size", 11}, {"identity", id}}),
            json({{"code", "transfer_active"}}));
  const json source = {{"path", path.string()}, {"identity", id}};
  EXPECT_EQ(rejection("upload_part",
                      {{"transferId", "same"}, {"source", source}, {"offset", 0}, {"length", 1}, {"target", presign()}}),
            json({{"code", "transfer_active"}}));
  EXPECT_EQ(rejection("encrypt_for_upload",
                      {{"transferId", "same"}, {"userId", user}, {"source", source}, {"contentId", content_id}}),
            "transfer_active");
  // The three refusals neither added an entry nor removed the one held here.
  EXPECT_EQ(transfers->running(), 1u);
  EXPECT_FALSE(running->token().stop_requested());
  EXPECT_FALSE(fs::exists(tree / "cache" / "uploads"));
}

}  // namespace
