#include "transfer/uploads.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <string_view>

#include "transfer/progress.hpp"
#include "velun_shell/app_handle.hpp"

namespace velun_lib::transfer {
namespace {

namespace files = velun_platform::files;
namespace http = velun_platform::http;

constexpr std::chrono::milliseconds connect_limit{30'000};

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool allowed_name(const std::string& lower) {
  return lower == "content-md5" || lower == "content-type" || lower == "if-none-match" ||
         lower == "content-length" || (lower.size() >= 6 && lower.starts_with("x-amz-"));
}

// An HTTP token: at least one of the characters a header name may hold.
bool valid_name(std::string_view name) {
  constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
  if (name.empty()) return false;
  return std::ranges::all_of(name, [&](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           extra.find(c) != std::string_view::npos;
  });
}

bool valid_value(std::string_view value) {
  return std::ranges::none_of(value, [](unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; });
}

// The path, without following a link, still names the prepared file.
std::expected<void, UploadError> verify_path(const PutRequest& request) {
  if (auto same = request.identity.verify(request.path); !same) return std::unexpected(UploadError(same.error()));
  return {};
}

// The open file still is the prepared file in the prepared state.
std::expected<void, UploadError> verify_fd(const PutRequest& request, const files::Fd& file) {
  const auto status = files::status(file);
  if (!status) return std::unexpected(UploadError("file_io"));
  if (auto same = request.identity.verify_metadata(*status); !same) return std::unexpected(UploadError(same.error()));
  return {};
}

// The source: the confined handle when the caller has one, else the path,
// opened without following a link (one put there since the file was
// prepared means the source changed).
std::expected<files::Fd, UploadError> open_source(const PutRequest& request) {
  if (request.file != nullptr) {
    auto opened = request.file->duplicate();
    if (opened) return std::move(*opened);
    return std::unexpected(UploadError("file_io"));
  }
  auto opened = upload_source::open_regular(request.path);
  if (opened) return std::move(*opened);
  return std::unexpected(UploadError(opened.error()));
}

// The storage's reply as it arrives. An accepted reply's body is not
// needed; of a refusal, the start of the body is kept for its code, unless
// the status and headers already say all.
class Reply final : public http::Receiver {
 public:
  http::Flow on_head(const http::Head& head) override {
    status_ = head.status;
    for (const auto& [name, value] : head.fields) headers_.emplace_back(name, value);
    return http::Flow::proceed;
  }

  http::Flow on_body(std::span<const std::uint8_t> data) override {
    if (status_ >= 200 && status_ <= 299) return http::Flow::proceed;
    const std::string_view chunk(reinterpret_cast<const char*>(data.data()), data.size());
    if (wants_retry_after(status_, headers_) || !error_body_.offer(chunk)) return http::Flow::stop;
    return http::Flow::proceed;
  }

  // The upload's result once the request has ended.
  std::expected<std::string, UploadError> result(const http::Outcome& outcome) {
    using Kind = http::Error::Kind;
    if (!outcome.end) {
      switch (outcome.end.error().kind) {
        case Kind::cancelled:
          return std::unexpected(UploadError("transfer_cancelled"));
        case Kind::body_source:
          return std::unexpected(UploadError("upload_failed"));
        case Kind::stalled:
          return std::unexpected(UploadError("upload_stalled"));
        case Kind::stopped:
          break;  // we stopped reading the body on purpose
        default:
          error_body_.fail();
      }
    }
    if (!outcome.head) return std::unexpected(UploadError("upload_failed"));
    if (auto accepted = classify_reply(status_, headers_, error_body_); !accepted) {
      return std::unexpected(std::move(accepted.error()));
    }
    const std::string* etag = first_header(headers_, "ETag");
    return etag != nullptr && visible_ascii(*etag) ? *etag : std::string();
  }

 private:
  std::uint16_t status_ = 0;
  Headers headers_;
  ErrorBody error_body_;
};

// Streams the source's next request.length bytes (from its offset) as the
// body of a PUT with headers. sent receives the bytes the request took.
std::expected<std::string, UploadError> send_upload(const HeaderList& headers, const files::Fd& source,
                                                    const PutRequest& request, std::uint64_t& sent) {
  auto url = http::Url::parse(request.target.url);
  if (!url) return std::unexpected(UploadError("upload_failed"));
  http::Request put(std::move(*url));
  put.method = "PUT";
  for (const auto& [name, value] : headers) put.headers.push_back({name, value});
  std::uint64_t taken = 0;
  put.body = http::BodySource{
      request.length, [&](std::span<std::uint8_t> into) -> std::expected<std::size_t, std::string> {
        const auto got = files::read_some(source, into);
        if (!got) return std::unexpected(got.error().text);
        taken += *got;
        if (*got > 0 && request.progress) request.progress(taken, request.length);
        return *got;
      }};
  put.connect_limit = connect_limit;
  // Silence since the last byte, whether the body is still being taken or
  // complete and awaiting the reply.
  put.idle_limit = request.client.stall;
  Reply reply;
  const http::Outcome outcome = http::perform(put, reply, request.token, request.client.network);
  sent = outcome.sent;
  return reply.result(outcome);
}

}  // namespace

std::expected<std::optional<assistant_access::Ticket>, std::string> step_ticket(
    assistant::Assistant& assistant, const std::optional<std::string>& activity_id) {
  if (auto live = assistant_access::check_activity(assistant, activity_id); !live) {
    return std::unexpected(std::move(live.error()));
  }
  if (!activity_id) return std::nullopt;
  auto ticket = assistant_access::ticket_for(assistant, *activity_id);
  if (!ticket) return std::unexpected(std::move(ticket.error()));
  return std::optional(std::move(*ticket));
}

std::expected<UploadTarget, std::string> UploadTarget::from_json(const nlohmann::json& value) {
  UploadTarget target;
  const nlohmann::json* url = nullptr;
  const nlohmann::json* headers = nullptr;
  if (value.is_array()) {
    if (value.empty() || value.size() > 2) return std::unexpected(std::string("expected an array of 1 or 2 elements"));
    url = &value[0];
    if (value.size() == 2) headers = &value[1];
  } else if (value.is_object()) {
    if (!value.contains("url")) return std::unexpected(std::string("missing field `url`"));
    url = &value["url"];
    if (value.contains("headers")) headers = &value["headers"];
  } else {
    return std::unexpected(std::string("expected struct UploadTarget"));
  }
  if (!url->is_string()) return std::unexpected(std::string("`url` must be a string"));
  target.url = url->get<std::string>();
  if (headers != nullptr && !headers->is_null()) {
    if (!headers->is_object()) return std::unexpected(std::string("`headers` must be a map"));
    for (const auto& [name, text] : headers->items()) {
      if (!text.is_string()) return std::unexpected(std::string("header values must be strings"));
      target.headers.emplace(name, text.get<std::string>());
    }
  }
  return target;
}

std::expected<std::uint64_t, std::string> range_end(std::uint64_t offset, std::uint64_t length,
                                                    std::uint64_t file_size) {
  if (length > std::numeric_limits<std::uint64_t>::max() - offset || offset + length > file_size) {
    return std::unexpected(std::string("invalid_file_range"));
  }
  return offset + length;
}

std::expected<HeaderList, UploadError> upload_request(const UploadTarget& target, std::uint64_t length) {
  const std::string decimal = std::to_string(length);
  // Keyed by the lower-case name: of two names that differ in case one is sent.
  std::vector<std::pair<std::string, std::pair<std::string, std::string>>> by_name = {
      {"content-length", {"Content-Length", decimal}}};
  for (const auto& [name, value] : target.headers) {
    const std::string lower = lower_ascii(name);
    if (!allowed_name(lower) || !valid_name(name) || !valid_value(value)) {
      return std::unexpected(UploadError(UploadErrorCode::invalid_upload_headers));
    }
    if (lower == "content-length" && (!visible_ascii(value) || value != decimal)) {
      return std::unexpected(UploadError("upload_header_size_mismatch"));
    }
    auto same = std::ranges::find(by_name, lower, &decltype(by_name)::value_type::first);
    if (same != by_name.end()) {
      same->second = {name, value};
    } else {
      by_name.push_back({lower, {name, value}});
    }
  }
  HeaderList headers;
  for (auto& [lower, pair] : by_name) headers.push_back(std::move(pair));
  return headers;
}

std::expected<std::string, UploadError> put(const PutRequest& request) {
  if (request.token.stop_requested()) return std::unexpected(UploadError("transfer_cancelled"));
  // A confined source is read through its own handle, never opened by path.
  auto source = open_source(request);
  if (!source) return std::unexpected(source.error());
  const auto status = files::status(*source);
  if (!status) return std::unexpected(UploadError("file_io"));
  if (auto same = verify_path(request); !same) return std::unexpected(same.error());
  if (auto same = verify_fd(request, *source); !same) return std::unexpected(same.error());
  const std::uint64_t size = status->size;
  if (request.expected_size && *request.expected_size != size) {
    return std::unexpected(UploadError("upload_source_changed"));
  }
  if (auto end = range_end(request.offset, request.length, size); !end) return std::unexpected(UploadError(end.error()));
  if (!files::seek(*source, request.offset)) return std::unexpected(UploadError("file_io"));
  auto headers = upload_request(request.target, request.length);
  if (!headers) return std::unexpected(headers.error());

  std::uint64_t sent = 0;
  auto result = send_upload(*headers, *source, request, sent);
  if (request.token.stop_requested()) return std::unexpected(UploadError("transfer_cancelled"));
  if (result && sent != request.length) result = std::unexpected(UploadError("upload_source_changed"));
  // The file must still be the one prepared, whatever the storage said.
  if (auto same = verify_path(request); !same) return std::unexpected(same.error());
  if (auto same = verify_fd(request, *source); !same) return std::unexpected(same.error());
  return result;
}

std::expected<std::string, UploadError> upload_step(velun_shell::AppHandle& app, Transfers& transfers,
                                                    assistant::Assistant& assistant, const UploadStep& step,
                                                    const UploadClientSettings& client) {
  const auto ticket = step_ticket(assistant, step.activity_id);
  if (!ticket) return std::unexpected(UploadError(ticket.error()));
  Reporter reporter(&app, step.transfer_id);
  reporter.identity = step.source.identity;
  std::optional<velun_platform::files::Fd> confined;
  if (step.source.identity.assistant) {
    auto file = assistant::confined_file_for(assistant, step.source.path, step.activity_id);
    if (!file) return std::unexpected(UploadError(file.error()));
    confined.emplace(file->release());
  }
  return transfers.run(app.runtime(), step.transfer_id, *ticket,
                       [&](std::stop_token token) -> std::expected<std::string, UploadError> {
                         PutRequest request;
                         request.path = step.source.path;
                         request.file = confined ? &*confined : nullptr;
                         request.identity = step.source.identity;
                         request.expected_size = step.expected_size;
                         request.offset = step.offset;
                         request.length = step.length;
                         request.target = step.target;
                         request.token = std::move(token);
                         request.progress = [&reporter](std::uint64_t done, std::uint64_t total) {
                           reporter.emit(done, total);
                         };
                         // The client's stall limit is the Reporter's 120 s unless a test shortens it.
                         request.client = client;
                         return put(request);
                       });
}

}  // namespace velun_lib::transfer
