#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <future>
#include <thread>

#include "file_drag/file_drag.hpp"

namespace {

using namespace std::chrono_literals;
using velun_lib::file_drag::DownloadInfo;
using velun_lib::file_drag::Refreshes;
using velun_lib::file_drag::resolve_drag_url;

// Waits for a refresh on another thread and answers it from this one with
// the given reply, as the page does through resolve_drag_url.
struct Asked {
  Refreshes refreshes;
  std::string payload;
  std::optional<std::expected<DownloadInfo, std::string>> result;
  std::thread waiter;

  explicit Asked(std::chrono::milliseconds limit = 10s, std::stop_token token = {}) {
    std::mutex mutex;
    std::condition_variable sent;
    bool ready = false;
    waiter = std::thread([&, limit, token] {
      result = refreshes.wait_for_answer(
          [&](const std::string& text) -> std::expected<void, std::string> {
            std::lock_guard lock(mutex);
            payload = text;
            ready = true;
            sent.notify_all();
            return {};
          },
          "t-1", limit, "download_stalled", token);
    });
    std::unique_lock lock(mutex);
    sent.wait(lock, [&] { return ready; });
  }
  ~Asked() {
    if (waiter.joinable()) waiter.join();
  }
  std::string request_id() const { return nlohmann::json::parse(payload).at("requestId"); }
  std::expected<DownloadInfo, std::string> finish() {
    waiter.join();
    return *result;
  }
};

TEST(DownloadRefresh, DeliversTheAnswerWithTheErrorFirst) {
  {
    Asked asked;
    EXPECT_EQ(asked.payload.substr(0, 40), R"({"type":"refresh","transferId":"t-1","re)");
    EXPECT_EQ(asked.request_id().size(), 36u);
    resolve_drag_url(asked.refreshes, asked.request_id(), DownloadInfo{"https://fresh", "", std::nullopt}, std::nullopt);
    const auto got = asked.finish();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->url, "https://fresh");
  }
  {
    Asked asked;
    resolve_drag_url(asked.refreshes, asked.request_id(), DownloadInfo{"u", "", std::nullopt}, "http_404");
    EXPECT_EQ(asked.finish().error(), "http_404");
  }
  {
    Asked asked;
    resolve_drag_url(asked.refreshes, asked.request_id(), std::nullopt, std::nullopt);
    EXPECT_EQ(asked.finish().error(), "download_url_failed");
    // Answered already: a second answer and an unknown id change nothing.
    resolve_drag_url(asked.refreshes, asked.request_id(), std::nullopt, "late");
    resolve_drag_url(asked.refreshes, "unknown", std::nullopt, "late");
    EXPECT_EQ(asked.refreshes.waiting(), 0u);
  }
}

TEST(DownloadRefresh, AWaitThatEndsLeavesNothingToAnswer) {
  {
    Asked asked(50ms);
    EXPECT_EQ(asked.finish().error(), "download_stalled");
    EXPECT_EQ(asked.refreshes.waiting(), 0u);
    resolve_drag_url(asked.refreshes, asked.request_id(), DownloadInfo{"u", "", std::nullopt}, std::nullopt);
  }
  std::stop_source stop;
  Asked asked(10s, stop.get_token());
  EXPECT_EQ(asked.refreshes.waiting(), 1u);
  stop.request_stop();
  EXPECT_EQ(asked.finish().error(), "transfer_cancelled");
  EXPECT_EQ(asked.refreshes.waiting(), 0u);

}

TEST(DownloadRefresh, AMessageTheDragCannotSendEndsTheRequestWithItsCode) {
  Refreshes refreshes;
  const auto unsent = refreshes.request(
      [](const std::string&) -> std::expected<void, std::string> { return std::unexpected("download_event_failed"); },
      "t", {});
  EXPECT_EQ(unsent.error(), "download_event_failed");
  EXPECT_EQ(refreshes.waiting(), 0u);
}

TEST(DownloadRefresh, ADragRefreshGetsItsAnswerThroughItsOwnChannel) {
  Refreshes refreshes;
  std::promise<std::string> sent;
  std::thread answerer([&] {
    const auto request_id = nlohmann::json::parse(sent.get_future().get()).at("requestId").get<std::string>();
    resolve_drag_url(refreshes, request_id,
                     DownloadInfo{"https://fresh", "user", velun_lib::file_drag::EncryptionInfo{"user", "c", "k"}},
                     std::nullopt);
  });
  const auto got = refreshes.request(
      [&](const std::string& payload) -> std::expected<void, std::string> {
        sent.set_value(payload);
        return {};
      },
      "t-2", {});
  answerer.join();
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->url, "https://fresh");
  ASSERT_TRUE(got->encryption);
  EXPECT_EQ(got->encryption->content_id, "c");
  EXPECT_EQ(refreshes.waiting(), 0u);
}

}  // namespace
