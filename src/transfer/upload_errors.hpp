#pragma once
// How a reply of object storage becomes a result the page can act on: the
// upload error forms the upload commands reject with, the bounded reading of
// an error body and the "http_" codes derived from the storage's own code.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace velun_lib::transfer {

enum class UploadErrorCode { invalid_upload_headers };

std::string_view to_text(UploadErrorCode code);

class UploadError {
 public:
  // A storage refusal that asks to wait (429 or 5xx with a readable
  // Retry-After), passed on exactly as received.
  struct Wait {
    std::uint16_t status = 0;
    std::string code;
    std::string retry_after;
    bool operator==(const Wait&) const = default;
  };

  UploadError(UploadErrorCode code) : form_(code) {}  // NOLINT: a code converts
  UploadError(std::string code) : form_(std::move(code)) {}  // NOLINT
  UploadError(const char* code) : form_(std::string(code)) {}  // NOLINT
  UploadError(Wait wait) : form_(std::move(wait)) {}  // NOLINT

  // The code text of every form ("invalid_upload_headers" for the fixed one).
  std::string code() const;
  const Wait* wait() const { return std::get_if<Wait>(&form_); }
  // The rejection value the page receives: {"code"} or {"status","code","retryAfter"}.
  std::string to_json() const;

  bool operator==(const UploadError&) const = default;

 private:
  std::variant<UploadErrorCode, std::string, Wait> form_;
};

// The start of an error reply's body, never more than 8,192 bytes: the first
// chunk that would pass the limit is dropped and reading stops.
class ErrorBody {
 public:
  static constexpr std::size_t limit = 8192;
  // Takes one chunk; false once reading should stop.
  bool offer(std::string_view chunk);
  // The body could not be read to its end (or to the limit).
  void fail() { failed_ = true; }
  bool failed() const { return failed_; }
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
  bool full_ = false;
  bool failed_ = false;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// The first value of a header (name compared without letter case).
const std::string* first_header(const Headers& headers, std::string_view name);

// True when text holds only visible ASCII characters and tabs (empty too).
bool visible_ascii(std::string_view text);

// Accepts a 2xx status; otherwise "http_<status>", followed by "_" and the
// storage's code in snake case when the body names a usable one.
std::expected<void, std::string> checked(std::uint16_t status, const ErrorBody& body);

// The storage's code rewritten: each capital becomes "_" and its small letter
// ("_" omitted at the very start).
std::string snake_code(std::string_view text);

// The whole classification of an upload reply: a 429 or 5xx with a readable
// Retry-After is the waiting form, everything else goes through checked().
std::expected<void, UploadError> classify_reply(std::uint16_t status, const Headers& headers, const ErrorBody& body);

// True when the reply's status and headers make classify_reply() skip the body.
bool wants_retry_after(std::uint16_t status, const Headers& headers);

}  // namespace velun_lib::transfer
