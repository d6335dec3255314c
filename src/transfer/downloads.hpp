#pragma once
// Fetching a presigned object into a local file: ranged resumes after
// failures, the entity-tag rule, exact partial answers, time limits,
// exponential waits and storage Retry-After, and a fresh URL from the page
// when storage refuses the URL or the network fails.
#include <chrono>
#include <filesystem>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "assistant/assistant.hpp"
#include "download_storage/download_storage.hpp"
#include "velun_crypto/keys.hpp"
#include "velun_platform/files.hpp"
#include "velun_platform/http.hpp"
#include "velun_shell/runtime.hpp"

namespace asio {
class io_context;
}


namespace velun_lib::transfer {

// Told the outcome of an asynchronous step, exactly once.
template <class T>
using Completion = std::function<void(std::expected<T, std::string>)>;

// A blocking job's outcome; a job that ended without one (it threw, or the
// pool dropped it) is "file_io", as a failed background task is.
template <class T>
std::expected<T, std::string> pool_result(
    std::expected<std::expected<T, std::string>, velun_shell::JobFailed> result) {
  if (!result) return std::unexpected(std::string("file_io"));
  return std::move(*result);
}

// Asks the page for a fresh URL and tells the answer, once, on any thread
// (absent when the caller has no page).
using RefreshUrl = std::function<void(Completion<std::string>)>;

struct FetchSettings {
  std::optional<std::uint64_t> expected_size;
  std::chrono::milliseconds stall{120'000};
  std::chrono::milliseconds retry_base{1'000};
  RefreshUrl refresh;
  // Told (offset, total) as bytes arrive.
  std::function<void(std::uint64_t, std::uint64_t)> progress;
  // Told every wait before it starts (tests read the waits from it).
  std::function<void(std::chrono::milliseconds)> waiting;
  // Waits the delay unless the token is stopped first (false then). Empty:
  // a timer of the run time; tests give one that does not wait (it runs on
  // the fetch's own thread, so it must not block).
  std::function<bool(std::chrono::milliseconds, std::stop_token)> sleep;
  // The program uses the default; tests and the test flavour point the
  // client at the local stand-in and its throw-away CA.
  velun_platform::http::TestNetwork network;
};

// Fetches url into the open file (empty, positioned at 0) until the whole
// object has arrived and was flushed. Only https URLs are fetched (http only
// under a test network that allows it); any other is "download_failed"
// before a connection is made. Codes: "transfer_cancelled",
// "download_stalled", "download_failed", "download_interrupted",
// "http_<status>", "file_io", "transfer_start_failed", and the refresh's
// own. Holds the calling thread until the end; fetch_object_async holds
// none.
std::expected<void, std::string> fetch_object(std::string url, const velun_platform::files::Fd& file,
                                              const FetchSettings& settings, std::stop_token token);

// The same fetch without holding a thread while it waits: the requests run
// on an HTTP client's own thread (which also writes the arriving bytes to
// the file), the waits are timers of io, and done is told the outcome on
// io, once. The file is not flushed (the finishing step does that). file
// must stay open until done is told.
void fetch_object_async(asio::io_context& io, std::string url, const velun_platform::files::Fd& file,
                        FetchSettings settings, std::stop_token token, Completion<void> done);

// The account and cloud file a download belongs to.
struct DownloadProtection {
  std::string user_id;
  std::string file_id;
  // False for a private copy that is handed on and removed (a drag's
  // staging copy): nothing is recorded for it.
  bool record = true;
};

// An unwrapped file key and the content id it seals.
struct Decryption {
  std::string content_id;
  velun_crypto::keys::FileKey key;
};

// Downloads url into folder under file_name (exactly that name when exact,
// else a free numbered one, the folder created first) and answers the
// published path. The data goes to a ".network" temporary in the storage
// folder, then, decrypted or copied, to a registered hidden part file in
// the folder that is published by exclusive rename. Every temporary is gone
// when the call returns; only a published file remains.
std::expected<std::string, std::string> download_into(const FetchSettings& settings,
                                                      const DownloadProtection& protection,
                                                      const Decryption* decryption,
                                                      const std::filesystem::path& folder,
                                                      const std::string& transfer_id, const std::string& url,
                                                      const std::string& file_name, std::stop_token token, bool exact,
                                                      download_storage::DownloadStorage& storage);

// download_into without holding a thread while the network is waited for:
// the checks, the temporaries and the finishing run on the run time's
// blocking pool, the fetch as fetch_object_async on its workers, and done is
// told the published path (or the code) once every temporary is gone. The
// decryption must outlive the call (until done is told).
void download_into_async(velun_shell::Runtime& runtime, FetchSettings settings, DownloadProtection protection,
                         const Decryption* decryption, std::filesystem::path folder, std::string transfer_id,
                         std::string url, std::string file_name, std::stop_token token, bool exact,
                         download_storage::DownloadStorage& storage, Completion<std::string> done);

// download_into_async for a folder granted to the assistant, held open as
// pinned since the download was prepared: the data is fetched (and
// decrypted) in the storage folder, then published into pinned under
// file_name or its first free numbered variant, and the published path is
// recorded as protected content once more. pinned and the decryption must
// outlive the call (until done is told).
void download_pinned_async(velun_shell::Runtime& runtime, FetchSettings settings, DownloadProtection protection,
                           const Decryption* decryption, std::shared_ptr<const assistant::PinnedDirectory> pinned,
                           std::string transfer_id, std::string url, std::string file_name, std::stop_token token,
                           download_storage::DownloadStorage& storage, Completion<std::string> done);

// A Retry-After value in whole seconds: visible ASCII, an optional "+" and
// decimal digits that fit 64 bits; anything else is none.
std::optional<std::uint64_t> retry_after_seconds(std::string_view value);

}  // namespace velun_lib::transfer
