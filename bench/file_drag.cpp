// Throughput of one dragged file from the drop to its publication, beside
// download_into alone of the same object in the same run: 256 MiB served
// by the local stand-in from a file, the drop made through the promise's
// write as the desktop's drag source makes it (the page's refresh answered
// at once with the object's URL). Aim: ratio >= 0.9, the ratio being the
// plain download's time over the dragged file's; rounds alternate the two.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "../tests/support/test_service.hpp"
#include "download_storage/download_storage.hpp"
#include "file_drag/file_drag.hpp"
#include "transfer/transfer.hpp"
#include "uuid/uuid.hpp"
#include "velun_shell/runtime.hpp"

namespace {

namespace fs = std::filesystem;
namespace fd = velun_lib::file_drag;
using Clock = std::chrono::steady_clock;

// One length serves as the size of the served file, the expected size of both downloads and the
// size given in the drag item, so a change here keeps them in step.
constexpr std::uint64_t size = 256ull << 20;
constexpr int rounds = 3;
constexpr const char* user = "8d3f2b6a-41c7-4e95-b0a8-6c1d9e2f7a34";
constexpr const char* file = "3c0a6f52-9b1e-4d7a-8f25-71b0c9d4e6a8";

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }
// Decimal megabytes, not MiB: 256 MiB is 268435456 bytes, so a run of 0.5 s gives about 537 MB/s.
double mbps(std::uint64_t bytes, double seconds) { return static_cast<double>(bytes) / 1e6 / seconds; }

// The page: answers every refresh with the object's URL.
class Page final : public velun_shell::Channel {
 public:
  // The reference is kept, so the refreshes must outlive the page.
  Page(fd::Refreshes& refreshes, std::string url) : refreshes_(refreshes), url_(std::move(url)) {}
  std::uint64_t id() const override { return 1; }
  // A refresh is resolved inside this call, so the dragged time holds no wait for a real page.
  // Other messages are accepted and dropped. A reported error is only printed here; the round
  // itself ends through the outcome given to the write's callback.
  bool send_json(std::string text) override {
    const auto message = nlohmann::json::parse(text);
    if (message["type"] == "refresh") {
      fd::resolve_drag_url(refreshes_, message["requestId"], fd::DownloadInfo{url_, user, std::nullopt}, std::nullopt);
    }
    if (message["type"] == "finished" && !message["error"].is_null()) {
      std::fprintf(stderr, "dragged file: %s\n", message["error"].get<std::string>().c_str());
    }
    return true;
  }
  bool send_bytes(std::vector<std::uint8_t>) override { return false; }

 private:
  fd::Refreshes& refreshes_;
  std::string url_;
};

// Keeps the files of the drag for the bench to drop.
class Backend final : public velun_shell::DragBackend {
 public:
  // Succeeds at once without a desktop drag. Each start replaces the files of the round before, so
  // the first entry is the current round's file.
  std::expected<void, std::string> start(const std::string&, std::vector<velun_shell::DragFile> given,
                                         std::function<void()>) override {
    files = std::move(given);
    return {};
  }
  std::vector<velun_shell::DragFile> files;
};

}  // namespace

int main() {
  velun_test::TestService service;
  const fs::path root = fs::temp_directory_path() / ("velun-bench-file-drag-" + std::to_string(::getpid()));
  fs::create_directories(root / "served");
  fs::create_directories(root / "plain");
  fs::create_directories(root / "dropped");
  auto storage = velun_lib::download_storage::DownloadStorage::open(root / "cache", root / "data");
  if (!storage) {
    std::fprintf(stderr, "storage: %s\n", storage.error().c_str());
    return 1;
  }
  {
    // The block frees this 256 MiB buffer before any round is timed. The unnamed stream closes at
    // the end of its statement, so the file is written out before the service is told its path.
    std::vector<char> bytes(size);
    // The product is taken before the shift, and the cast keeps its bits 13 to 20: index 0 gives
    // 0, index 1 gives 324027, whose low byte is 187.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 2654435761u >> 13);
    std::ofstream(root / "served/object", std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(size));
  }
  velun_test::test_service_detail::request(service.control_port(), "POST", "/file-objects",
                                           R"({"name":"object","path":")" + (root / "served/object").string() + R"("})");
  const std::string url = velun_test::TestService::url("/file-objects/object");

  velun_lib::transfer::FetchSettings settings;
  settings.network = service.network();
  settings.expected_size = size;
  auto runtime = velun_shell::Runtime::start(2, 8);
  velun_lib::transfer::Transfers transfers;
  fd::Refreshes refreshes;
  // The lambdas capture by reference, so the writer must not be used after the locals of main are
  // gone.
  const auto writer = std::make_shared<const fd::Writer>(fd::Writer{
      *runtime, refreshes,
      [&](const std::string& id, const fd::Writer::Work& work) {
        return transfers.run(*runtime, id, std::nullopt, work);
      },
      [&](const fd::DownloadRequest& request) -> std::expected<void, std::string> {
        // The same settings and storage as the plain side, also without decryption, so the gap
        // between the two times is what the drag path adds.
        auto published = velun_lib::transfer::download_into(settings, {request.user_id, request.file_id}, nullptr,
                                                            request.folder, request.transfer_id, request.url,
                                                            request.file_name, request.token, true, **storage);
        if (!published) return std::unexpected(published.error());
        return {};
      },
      [](std::string_view name) { return velun_lib::transfer::safe_name(name); }, {}});
  auto backend = std::make_shared<Backend>();
  auto page = std::make_shared<Page>(refreshes, url);
  // Runs each step at once on the calling thread, as there is no window loop here to hand it to.
  const fd::DragStart drag{writer, backend, "main", [](std::function<void()> step) {
                             step();
                             return true;
                           }};

  double plain = 0;
  double dragged = 0;
  for (int round = 0; round < rounds; ++round) {
    auto start = Clock::now();
    auto published = velun_lib::transfer::download_into(settings, {user, file}, nullptr, root / "plain", "bench", url,
                                                        "object.bin", {}, true, **storage);
    plain += seconds_since(start);
    if (!published) {
      std::fprintf(stderr, "download_into: %s\n", published.error().c_str());
      return 1;
    }
    // Deleted after the clock was read, so removal counts for neither side.
    fs::remove(*published);

    const std::string id = velun_lib::uuid::to_string(velun_lib::uuid::random_v4());
    const nlohmann::json item = {{"transferId", id}, {"fileId", file}, {"name", "object.bin"}, {"size", size},
                                 {"encrypted", false}};
    // The callback writes to this local, so the wait below must end before the round does. A
    // second call would make set_value throw.
    std::promise<std::expected<void, std::string>> began;
    fd::start_file_drag(drag, {item}, page, {{"download_failed", "x"}},
                        [&](auto outcome) { began.set_value(outcome); });
    if (!began.get_future().get()) return 1;
    std::promise<std::expected<void, std::string>> written;
    // The clock starts only once the drag has begun, so preparing it is left out of the figure.
    start = Clock::now();
    // A direct save: the destination's own file, not a staged copy.
    backend->files.at(0).write((root / "dropped/object.bin").string(), false,
                               [&](std::expected<void, std::string> outcome) { written.set_value(outcome); });
    // Blocks until the write reports its outcome, so the time covers the whole path from drop to
    // result.
    const bool ok = written.get_future().get().has_value();
    dragged += seconds_since(start);
    if (!ok) return 1;
    fs::remove(root / "dropped/object.bin");
  }
  // Stopped explicitly while everything its work refers to still exists: locals are destroyed in
  // reverse order, so the refreshes and transfers would otherwise go before the runtime.
  runtime->stop();
  // Rates use the totals of all rounds, not the best one. With 1.8 s plain and 2.0 s dragged in
  // total, they are 447 and 403 MB/s and the ratio is 0.90.
  const std::uint64_t bytes = size * rounds;
  std::printf(
      "dragged 256 MiB: drop to publication %.0f MB/s, download_into alone %.0f MB/s: ratio %.2f (aim >= 0.90)\n",
      mbps(bytes, dragged), mbps(bytes, plain), plain / dragged);
  // With an error code passed, a failed cleanup does not throw after the figures are printed.
  std::error_code ignored;
  fs::remove_all(root, ignored);
  return 0;
}
