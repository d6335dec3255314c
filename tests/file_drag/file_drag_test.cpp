// The drag-out core with a fake drag backend, a fake page channel that
// answers the refreshes, and a fake download: the request checks, the
// promise names, the write of a dropped file with its URL refresh and
// encryption checks, the per-drag limit and the messages the page sees.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>

#include "file_drag/file_drag.hpp"
#include "support/temp_folder.hpp"
#include "transfer/transfer.hpp"
#include "uuid/uuid.hpp"
#include "velun_shell/runtime.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fd = velun_lib::file_drag;
using Outcome = std::expected<void, std::string>;

std::string fresh_id() { return velun_lib::uuid::to_string(velun_lib::uuid::random_v4()); }

json item(const std::string& name, bool encrypted = false, std::string transfer_id = fresh_id()) {
  return {{"transferId", transfer_id}, {"fileId", fresh_id()}, {"name", name}, {"size", 5u}, {"encrypted", encrypted}};
}

// The page: every message it receives, and its answer to each "refresh".
class FakeChannel : public velun_shell::Channel {
 public:
  using Answer = std::function<void(const json& refresh, const std::string& request_id)>;
  std::uint64_t id() const override { return 1; }
  bool send_json(std::string text) override {
    const json message = json::parse(text);
    Answer answer;
    {
      std::lock_guard lock(mutex);
      messages.push_back(message);
      if (!deliverable(message)) return false;
      answer = on_refresh;
    }
    if (message["type"] == "refresh" && answer) answer(message, message["requestId"]);
    return true;
  }
  bool send_bytes(std::vector<std::uint8_t>) override { return false; }

  std::vector<json> of_type(const std::string& type) {
    std::lock_guard lock(mutex);
    std::vector<json> found;
    for (const auto& message : messages) {
      if (message["type"] == type) found.push_back(message);
    }
    return found;
  }

  std::mutex mutex;
  std::vector<json> messages;
  Answer on_refresh;
  std::function<bool(const json&)> deliverable = [](const json&) { return true; };
};

// The drag backend: the files it was given and the end it was told of.
class FakeBackend : public velun_shell::DragBackend {
 public:
  Outcome start(const std::string& label, std::vector<velun_shell::DragFile> given,
                std::function<void()> ended) override {
    window = label;
    if (!refusal.empty()) return std::unexpected(refusal);
    files = std::move(given);
    ended_undelivered = std::move(ended);
    return {};
  }
  std::string window;
  std::string refusal;
  std::vector<velun_shell::DragFile> files;
  std::function<void()> ended_undelivered;
};

// download_into: writes the bytes "hello" under the exact name, or answers
// the next scripted code; counts the downloads running at once, and may
// hold each one until released.
struct FakeDownloads {
  std::mutex mutex;
  std::condition_variable_any changed;
  std::vector<fd::DownloadRequest> requests;
  std::vector<std::string> scripted;  // codes answered in turn, then success
  std::size_t running = 0;
  std::size_t most = 0;
  bool hold = false;
  std::size_t released = 0;

  Outcome run(const fd::DownloadRequest& request) {
    std::unique_lock lock(mutex);
    requests.push_back(request);
    const std::size_t index = requests.size() - 1;
    ++running;
    most = std::max(most, running);
    changed.notify_all();
    const bool let_go = changed.wait(lock, request.token, [&] { return !hold || released > index; });
    --running;
    changed.notify_all();
    if (!let_go) return std::unexpected(std::string("transfer_cancelled"));
    if (index < scripted.size()) return std::unexpected(scripted[index]);
    const auto target = request.folder / request.file_name;
    if (std::filesystem::exists(target)) return std::unexpected(std::string("destination_exists"));
    std::ofstream(target) << "hello";
    return {};
  }
  void release_one() {
    std::lock_guard lock(mutex);
    ++released;
    changed.notify_all();
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return requests.size();
  }
};

fd::DownloadInfo plain_info(const std::string& url) { return {url, "user-1", std::nullopt}; }
fd::DownloadInfo encrypted_info(const std::string& url, const std::string& wrapped = "wrapped-1",
                                const std::string& content = "content-1") {
  return {url, "user-1", fd::EncryptionInfo{"user-1", content, wrapped}};
}

class DragOut : public ::testing::Test {
 protected:
  DragOut() : runtime_(velun_shell::Runtime::start(2, 8)) {
    channel_->on_refresh = [this](const json&, const std::string& request_id) {
      fd::resolve_drag_url(refreshes_, request_id, answer_(), std::nullopt);
    };
  }
  ~DragOut() override { runtime_->stop(); }

  std::shared_ptr<const fd::Writer> writer() {
    return std::make_shared<const fd::Writer>(fd::Writer{
        *runtime_, refreshes_,
        [this](const std::string& id, const fd::Writer::Work& work) {
          return transfers_.run(*runtime_, id, std::nullopt, work);
        },
        [this](const fd::DownloadRequest& request) { return downloads_.run(request); },
        [](std::string_view name) { return velun_lib::transfer::safe_name(name); }, limits_});
  }

  // Begins a drag of items; the command's reply.
  Outcome start(const std::vector<json>& items, std::map<std::string, std::string> messages = {
                                                    {"download_failed", "Nie udało się pobrać pliku."}}) {
    std::promise<Outcome> reply;
    const fd::DragStart how{writer(), backend_, "main", [this](std::function<void()> step) {
                              if (!post_) return false;
                              step();
                              return true;
                            }};
    fd::start_file_drag(how, items, channel_, messages, [&reply](Outcome outcome) { reply.set_value(outcome); });
    return reply.get_future().get();
  }

  // The destination asks for file i at path (a staged copy for a file
  // list); the write's outcome.
  std::future<Outcome> drop(std::size_t i, fd::WriteInput path, bool staged = false) {
    auto done = std::make_shared<std::promise<Outcome>>();
    auto future = done->get_future();
    backend_->files.at(i).write(std::move(path), staged,
                                [done](Outcome outcome) { done->set_value(std::move(outcome)); });
    return future;
  }

  std::string target(const std::string& name) const { return (folder_.path() / name).string(); }

  std::unique_ptr<velun_shell::Runtime> runtime_;
  velun_lib::transfer::Transfers transfers_;
  fd::Refreshes refreshes_;
  std::shared_ptr<FakeChannel> channel_ = std::make_shared<FakeChannel>();
  std::shared_ptr<FakeBackend> backend_ = std::make_shared<FakeBackend>();
  FakeDownloads downloads_;
  fd::WriteLimits limits_;
  bool post_ = true;
  std::function<std::optional<fd::DownloadInfo>()> answer_ = [] { return plain_info("https://storage/one"); };
  velun_test::TempFolder folder_;
};

TEST_F(DragOut, ChecksTheRequestBeforeAnyDrag) {
  const std::vector<json> none;
  std::vector<json> many(1001, item("a.txt"));
  for (auto& one : many) one["transferId"] = fresh_id();
  EXPECT_EQ(start(none).error(), "invalid_drag_count");
  EXPECT_EQ(start(many).error(), "invalid_drag_count");
  many.pop_back();
  ASSERT_TRUE(start(many));
  EXPECT_EQ(backend_->files.size(), 1000u);
  EXPECT_EQ(backend_->window, "main");
  backend_->files.clear();

  const std::string repeated = fresh_id();
  json bad_uuid = item("a.txt");
  bad_uuid["fileId"] = "not-a-uuid";
  json unsafe = item("a/b.txt");
  const struct {
    std::vector<json> items;
    std::map<std::string, std::string> messages;
  } refused[] = {
      {{item("a.txt")}, {{"download_failed", " \t\n"}}},
      {{item("a.txt")}, {{"file_io", "Błąd"}}},
      {{item("a.txt", false, repeated), item("b.txt", false, repeated)}, {{"download_failed", "x"}}},
      {{bad_uuid}, {{"download_failed", "x"}}},
      {{unsafe}, {{"download_failed", "x"}}},
  };
  for (const auto& request : refused) EXPECT_EQ(start(request.items, request.messages).error(), "invalid_drag_data");
  EXPECT_TRUE(backend_->files.empty());
  EXPECT_TRUE(channel_->messages.empty());
}

TEST_F(DragOut, PromiseNamesAreUniqueByExactComparison) {
  ASSERT_TRUE(start({item("a.txt"), item("a.txt"), item("a.txt"), item("A.txt")}));
  std::vector<std::string> names;
  for (const auto& file : backend_->files) names.push_back(file.name);
  EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "a (2).txt", "a (3).txt", "A.txt"}));
}

TEST_F(DragOut, TheMainThreadStepAnswersOnce) {
  backend_->refusal = "drag_gesture_ended";
  EXPECT_EQ(start({item("a.txt")}).error(), "drag_gesture_ended");
  backend_->refusal.clear();
  post_ = false;
  EXPECT_EQ(start({item("a.txt")}).error(), "file_drag_start_failed");
  EXPECT_TRUE(channel_->messages.empty());

  // A step dropped without running answers for itself.
  std::promise<Outcome> reply;
  const fd::DragStart dropping{writer(), backend_, "main", [](std::function<void()>) { return true; }};
  fd::start_file_drag(dropping, {item("a.txt")}, channel_, {{"download_failed", "x"}},
                      [&reply](Outcome outcome) { reply.set_value(outcome); });
  EXPECT_EQ(reply.get_future().get().error(), "file_drag_start_failed");
}

TEST_F(DragOut, ADragWithoutDropSendsOneCancelled) {
  ASSERT_TRUE(start({item("a.txt"), item("b.txt")}));
  backend_->ended_undelivered();
  EXPECT_EQ(channel_->messages, (std::vector<json>{{{"type", "cancelled"}}}));
}

TEST_F(DragOut, ADroppedFileIsWrittenUnderTheRequestedName) {
  const json dragged = item("report.pdf");
  ASSERT_TRUE(start({dragged}));
  ASSERT_TRUE(drop(0, target("chosen.pdf")).get());
  ASSERT_EQ(downloads_.count(), 1u);
  const auto& request = downloads_.requests[0];
  EXPECT_EQ(request.folder, folder_.path());
  EXPECT_EQ(request.file_name, "chosen.pdf");
  EXPECT_EQ(request.url, "https://storage/one");
  EXPECT_EQ(request.file_id, dragged["fileId"]);
  EXPECT_EQ(request.user_id, "user-1");
  EXPECT_EQ(request.expected_size, 5u);
  EXPECT_FALSE(request.encryption);
  const std::string id = dragged["transferId"];
  const auto& seen = channel_->messages;
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].dump(), json::parse(R"({"type":"started","transferId":")" + id + R"(","destination":")" +
                                        folder_.path().string() + R"("})")
                                .dump());
  EXPECT_EQ(seen[1]["type"], "refresh");
  EXPECT_EQ(seen[2], (json{{"type", "finished"}, {"transferId", id}, {"error", nullptr}}));
  EXPECT_FALSE(transfers_.is_running().value());
}

TEST_F(DragOut, ADestinationThatCannotBeWrittenToStillFinishes) {
  ASSERT_TRUE(start({item("a.txt"), item("b.txt"), item("c.txt")}));
  EXPECT_EQ(drop(0, "relative/a.txt").get().error(), "invalid_download_destination");
  EXPECT_EQ(drop(1, std::unexpected(std::string("invalid_download_destination"))).get().error(),
            "invalid_download_destination");
  EXPECT_EQ(drop(2, target("bad\xff.txt")).get().error(), "invalid_file_name");
  EXPECT_EQ(downloads_.count(), 0u);
  const auto finished = channel_->of_type("finished");
  ASSERT_EQ(finished.size(), 3u);
  EXPECT_TRUE(channel_->of_type("started").empty());
}

// A file list's copies: written privately and not recorded as copies of the
// cloud file; the page hears "finished" only with the drag's outcome, and a
// copy whose drag ended first is stopped.
TEST_F(DragOut, AStagedCopyFinishesWithWhatTheDestinationGot) {
  const json taken = item("taken.txt", true);
  const json refused = item("refused.txt", true);
  answer_ = [] { return encrypted_info("https://storage/e"); };
  ASSERT_TRUE(start({taken, refused}));
  ASSERT_TRUE(drop(0, target("taken.txt"), true).get());
  ASSERT_TRUE(drop(1, target("refused.txt"), true).get());
  ASSERT_EQ(downloads_.count(), 2u);
  for (const auto& request : downloads_.requests) EXPECT_FALSE(request.record);
  EXPECT_TRUE(channel_->of_type("finished").empty());
  backend_->files[0].settled(true);
  backend_->files[1].settled(false);
  std::map<std::string, json> errors;
  for (const auto& message : channel_->of_type("finished")) errors[message["transferId"]] = message["error"];
  EXPECT_EQ(errors, (std::map<std::string, json>{{taken["transferId"], nullptr},
                                                  {refused["transferId"], "transfer_cancelled"}}));

  // The destination's own file is recorded and finishes at once.
  backend_->files.clear();
  ASSERT_TRUE(start({item("direct.txt", true)}));
  ASSERT_TRUE(drop(0, target("direct.txt")).get());
  ASSERT_EQ(downloads_.count(), 3u);
  EXPECT_TRUE(downloads_.requests[2].record);
  EXPECT_EQ(channel_->of_type("finished").size(), 3u);

  // A staged write stopped by the drag's end, running or still queued.
  backend_->files.clear();
  downloads_.hold = true;
  limits_.concurrent = 1;
  ASSERT_TRUE(start({item("running.txt", true), item("queued.txt", true)}));
  auto running = drop(0, target("running.txt"), true);
  auto queued = drop(1, target("queued.txt"), true);
  {
    std::unique_lock lock(downloads_.mutex);
    downloads_.changed.wait(lock, [&] { return downloads_.running == 1; });
  }
  backend_->files[0].cancel();
  backend_->files[1].cancel();
  EXPECT_EQ(running.get().error(), "transfer_cancelled");
  EXPECT_EQ(queued.get().error(), "transfer_cancelled");
  EXPECT_EQ(downloads_.count(), 4u);
  EXPECT_FALSE(transfers_.is_running().value());
}

TEST_F(DragOut, AnExpiredUrlIsRefreshedOnce) {
  const struct {
    std::string code;
    bool retried;
  } cases[] = {
      {"http_403", true},           {"http_403_access_denied", true}, {"http_400_expired_token", true},
      {"http_400_request_expired", true}, {"http_4030", false},      {"http_400", false},
  };
  for (const auto& one : cases) {
    SCOPED_TRACE(one.code);
    downloads_.requests.clear();
    channel_->messages.clear();
    backend_->files.clear();
    downloads_.scripted = {one.code, one.code};
    ASSERT_TRUE(start({item("a.txt")}));
    const auto outcome = drop(0, target("a-" + one.code)).get();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), one.code);
    EXPECT_EQ(downloads_.count(), one.retried ? 2u : 1u);
    EXPECT_EQ(channel_->of_type("refresh").size(), one.retried ? 2u : 1u);
  }
  // A retry that succeeds uses the fresh URL.
  downloads_.requests.clear();
  backend_->files.clear();
  downloads_.scripted = {"http_403"};
  int asked = 0;
  answer_ = [&asked] { return plain_info("https://storage/" + std::to_string(++asked)); };
  ASSERT_TRUE(start({item("a.txt")}));
  ASSERT_TRUE(drop(0, target("fresh.txt")).get());
  ASSERT_EQ(downloads_.count(), 2u);
  EXPECT_EQ(downloads_.requests[1].url, "https://storage/2");
}

TEST_F(DragOut, EncryptionMustBeWhatTheDragAnnounced) {
  // A plain file answered with encryption: nothing is downloaded.
  answer_ = [] { return encrypted_info("https://storage/e"); };
  ASSERT_TRUE(start({item("plain.txt")}));
  EXPECT_EQ(drop(0, target("plain.txt")).get().error(), "file_encryption_changed");
  EXPECT_EQ(downloads_.count(), 0u);

  // An encrypted file whose content id is not its file id (a newer version)
  // is written with the answer's key.
  backend_->files.clear();
  ASSERT_TRUE(start({item("secret.txt", true)}));
  ASSERT_TRUE(drop(0, target("secret.txt")).get());
  ASSERT_EQ(downloads_.count(), 1u);
  ASSERT_TRUE(downloads_.requests[0].encryption);
  EXPECT_EQ(downloads_.requests[0].encryption->content_id, "content-1");

  // A retry whose answer carries another wrapped key stops before a second
  // download.
  backend_->files.clear();
  downloads_.requests.clear();
  downloads_.scripted = {"http_403"};
  int asked = 0;
  answer_ = [&asked] { return encrypted_info("https://storage/e", "wrapped-" + std::to_string(++asked)); };
  ASSERT_TRUE(start({item("secret.txt", true)}));
  EXPECT_EQ(drop(0, target("again.txt")).get().error(), "file_encryption_changed");
  EXPECT_EQ(downloads_.count(), 1u);

  // The answer's user must be the encryption's.
  backend_->files.clear();
  downloads_.requests.clear();
  answer_ = [] {
    auto info = encrypted_info("https://storage/e");
    info.user_id = "user-2";
    return info;
  };
  ASSERT_TRUE(start({item("secret.txt", true)}));
  EXPECT_EQ(drop(0, target("other-user.txt")).get().error(), "file_encryption_changed");
  EXPECT_EQ(downloads_.count(), 0u);
}

TEST_F(DragOut, ACancelledOrUnansweredUrlWaitEndsOnlyThatFile) {
  limits_.url_wait = 50ms;
  const json cancelled = item("cancelled.txt");
  const json unanswered = item("unanswered.txt");
  const json fine = item("fine.txt");
  channel_->on_refresh = [&](const json& refresh, const std::string& request_id) {
    if (refresh["transferId"] == cancelled["transferId"]) {
      ASSERT_TRUE(transfers_.cancel(refresh["transferId"]));
    } else if (refresh["transferId"] == fine["transferId"]) {
      fd::resolve_drag_url(refreshes_, request_id, plain_info("https://storage/fine"), std::nullopt);
    }
  };
  ASSERT_TRUE(start({cancelled, unanswered, fine}));
  auto first = drop(0, target("cancelled.txt"));
  auto second = drop(1, target("unanswered.txt"));
  auto third = drop(2, target("fine.txt"));
  EXPECT_EQ(first.get().error(), "transfer_cancelled");
  EXPECT_EQ(second.get().error(), "download_url_failed");
  EXPECT_TRUE(third.get());
  EXPECT_EQ(downloads_.count(), 1u);
  EXPECT_EQ(refreshes_.waiting(), 0u);
  std::map<std::string, json> errors;
  for (const auto& message : channel_->of_type("finished")) errors[message["transferId"]] = message["error"];
  EXPECT_EQ(errors[cancelled["transferId"]], "transfer_cancelled");
  EXPECT_EQ(errors[unanswered["transferId"]], "download_url_failed");
  EXPECT_EQ(errors[fine["transferId"]], nullptr);
}

TEST_F(DragOut, ADragWritesAtMostThreeFilesAtOnce) {
  downloads_.hold = true;
  ASSERT_TRUE(start({item("1.txt"), item("2.txt"), item("3.txt"), item("4.txt")}));
  std::vector<std::future<Outcome>> writes;
  for (std::size_t i = 0; i < 4; ++i) writes.push_back(drop(i, target(std::to_string(i) + ".txt")));
  {
    std::unique_lock lock(downloads_.mutex);
    downloads_.changed.wait(lock, [&] { return downloads_.running == 3; });
  }
  // The fourth waits in the queue, not in a download.
  EXPECT_EQ(writes[3].wait_for(0s), std::future_status::timeout);
  EXPECT_EQ(channel_->of_type("started").size(), 3u);
  downloads_.release_one();
  {
    std::unique_lock lock(downloads_.mutex);
    downloads_.changed.wait(lock, [&] { return downloads_.requests.size() == 4; });
  }
  for (int i = 0; i < 3; ++i) downloads_.release_one();
  for (auto& write : writes) EXPECT_TRUE(write.get());
  EXPECT_EQ(downloads_.most, 3u);
}

TEST_F(DragOut, AnUndeliverableFinishedLeavesTheFileWritten) {
  channel_->deliverable = [](const json& message) { return message["type"] != "finished"; };
  ASSERT_TRUE(start({item("kept.txt")}));
  testing::internal::CaptureStderr();
  const auto outcome = drop(0, target("kept.txt")).get();
  const std::string lines = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(outcome);
  EXPECT_TRUE(std::filesystem::exists(folder_.path() / "kept.txt"));
  EXPECT_EQ(lines, "Nie udało się przekazać końcowego stanu pobierania do okna.\n");
}

TEST_F(DragOut, AFailureShowsItsTextOnStandardError) {
  downloads_.scripted = {"destination_exists", "download_no_space"};
  ASSERT_TRUE(start({item("a.txt"), item("b.txt")},
                    {{"download_failed", "Nie udało się pobrać pliku."}, {"destination_exists", "Plik już istnieje."}}));
  testing::internal::CaptureStderr();
  EXPECT_EQ(drop(0, target("a.txt")).get().error(), "destination_exists");
  EXPECT_EQ(drop(1, target("b.txt")).get().error(), "download_no_space");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Plik już istnieje.\nNie udało się pobrać pliku.\n");
}

TEST(DragEvent, KeysInTheirOrder) {
  EXPECT_EQ(fd::DragEvent::started("t", "/tmp/x").to_json(),
            R"({"type":"started","transferId":"t","destination":"/tmp/x"})");
  EXPECT_EQ(fd::DragEvent::finished("t", "http_500").to_json(),
            R"({"type":"finished","transferId":"t","error":"http_500"})");
  EXPECT_EQ(fd::DragEvent::finished("t", std::nullopt).to_json(),
            R"({"type":"finished","transferId":"t","error":null})");
  EXPECT_EQ(fd::DragEvent::cancelled().to_json(), R"({"type":"cancelled"})");
}

}  // namespace
