#pragma once
// One PUT of local bytes to a presigned object-storage URL: a whole file or
// one byte range of it, with exactly the signed headers, streamed in chunks
// under a watchdog that measures silence, and checked against the identity
// the page recorded for the file before and after sending.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "transfer/assistant_access.hpp"
#include "transfer/registry.hpp"
#include "transfer/upload_errors.hpp"
#include "transfer/source.hpp"
#include "upload_source/upload_source.hpp"
#include "velun_platform/files.hpp"
#include "velun_platform/http.hpp"

namespace velun_shell {
class AppHandle;
}

namespace velun_lib::transfer {

// The start of every upload step of an assistant activity: the activity must
// still be live, and the step carries its ticket (none without an id).
std::expected<std::optional<assistant_access::Ticket>, std::string> step_ticket(
    assistant::Assistant& assistant, const std::optional<std::string>& activity_id);

struct UploadTarget {
  std::string url;
  std::unordered_map<std::string, std::string> headers;
  // {url, headers?} or [url] or [url, headers]; the error is the reader's message.
  static std::expected<UploadTarget, std::string> from_json(const nlohmann::json& value);
};

// The HTTP client's settings that only tests (and the test flavour's
// network) change.
struct UploadClientSettings {
  // Longest silence: no byte sent before the last one, or no reply after it.
  std::chrono::milliseconds stall{120'000};
  // Default-constructed in the shipped program: only https, the system's
  // trust store, proxies from the environment, else the desktop's.
  velun_platform::http::TestNetwork network;
};

// The end of [offset, offset + length) within a file of file_size bytes:
// "invalid_file_range" when the sum overflows or passes the end.
std::expected<std::uint64_t, std::string> range_end(std::uint64_t offset, std::uint64_t length,
                                                    std::uint64_t file_size);

// The request's headers: Content-Length, then the presigned ones after the
// allow-list and value rules. Names are sent as received.
using HeaderList = std::vector<std::pair<std::string, std::string>>;
std::expected<HeaderList, UploadError> upload_request(const UploadTarget& target, std::uint64_t length);

// One upload of a range, as the commands hand it to put().
struct PutRequest {
  std::filesystem::path path;
  // The source already opened through the assistant's confinement, read
  // instead of opening the path; the caller keeps it open.
  const velun_platform::files::Fd* file = nullptr;
  upload_source::SourceIdentity identity;
  std::optional<std::uint64_t> expected_size;  // upload_single: the whole file's size
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  UploadTarget target;
  std::stop_token token;
  // Told (bytes taken by the request so far, length) after every chunk.
  std::function<void(std::uint64_t, std::uint64_t)> progress;
  UploadClientSettings client;
};

// Sends the range and returns the reply's ETag (empty when the storage sent
// none usable). Opening, sending and both identity checks happen here; the
// caller registers the transfer and reports. Only https URLs are sent to
// (http only under a test network that allows it); any other is
// "upload_failed" before a connection is made.
std::expected<std::string, UploadError> put(const PutRequest& request);

// One upload command's request: upload_single sends the whole file (offset
// 0, length and expected_size its size), upload_part one range.
struct UploadStep {
  std::string transfer_id;
  UploadSource source;
  std::optional<std::uint64_t> expected_size;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  UploadTarget target;
  std::optional<std::string> activity_id;
};

// The shared body of upload_single and upload_part: activity check and
// ticket, confinement of an assistant's source, progress through the step's
// Reporter, and put() under the registration of the transfer id. Blocks.
// client: the HTTP client's settings (only tests change them).
std::expected<std::string, UploadError> upload_step(velun_shell::AppHandle& app, Transfers& transfers,
                                                    assistant::Assistant& assistant, const UploadStep& step,
                                                    const UploadClientSettings& client = {});

}  // namespace velun_lib::transfer
