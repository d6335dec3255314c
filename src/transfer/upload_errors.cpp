#include "transfer/upload_errors.hpp"

#include <nlohmann/json.hpp>

namespace velun_lib::transfer {
namespace {

bool ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The storage's code in the body, when usable. Searching the raw bytes finds
// what a search of the body decoded as UTF-8 would: replacing an invalid
// sequence never touches ASCII bytes, and a replacement character would make
// the code unusable anyway.
std::string_view storage_code(std::string_view body) {
  constexpr std::string_view open = "<Code>";
  constexpr std::string_view close = "</Code>";
  const auto start = body.find(open);
  if (start == std::string_view::npos) return {};
  const std::string_view rest = body.substr(start + open.size());
  const auto end = rest.find(close);
  if (end == std::string_view::npos) return {};
  const std::string_view code = rest.substr(0, end);
  if (code.empty() || code.size() > 99) return {};
  for (char c : code) {
    if (!ascii_alnum(c)) return {};
  }
  return code;
}

}  // namespace

std::string_view to_text(UploadErrorCode code) {
  switch (code) {
    case UploadErrorCode::invalid_upload_headers:
      return "invalid_upload_headers";
  }
  return "invalid_upload_headers";
}

std::string UploadError::code() const {
  if (const auto* fixed = std::get_if<UploadErrorCode>(&form_)) return std::string(to_text(*fixed));
  if (const auto* text = std::get_if<std::string>(&form_)) return *text;
  return std::get<Wait>(form_).code;
}

std::string UploadError::to_json() const {
  nlohmann::json out = nlohmann::json::object();
  if (const auto* w = wait()) {
    out["status"] = w->status;
    out["code"] = w->code;
    out["retryAfter"] = w->retry_after;
  } else {
    out["code"] = code();
  }
  // Header values may hold bytes from 0x80 up: replace what is not UTF-8.
  return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool ErrorBody::offer(std::string_view chunk) {
  if (full_) return false;
  if (chunk.empty()) return true;
  if (bytes_.size() + chunk.size() > limit) {
    full_ = true;
    return false;
  }
  bytes_.append(chunk);
  return true;
}

const std::string* first_header(const Headers& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (same_name(key, name)) return &value;
  }
  return nullptr;
}

bool visible_ascii(std::string_view text) {
  for (unsigned char c : text) {
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  }
  return true;
}

std::expected<void, std::string> checked(std::uint16_t status, const ErrorBody& body) {
  if (status >= 200 && status <= 299) return {};
  std::string code = "http_" + std::to_string(status);
  if (body.failed()) return std::unexpected(std::move(code));
  const std::string_view storage = storage_code(body.bytes());
  if (!storage.empty()) code += "_" + snake_code(storage);
  return std::unexpected(std::move(code));
}

std::string snake_code(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= 'A' && c <= 'Z') {
      if (i != 0) out.push_back('_');
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    } else {
      out.push_back(c);
    }
  }
  return out;
}

bool wants_retry_after(std::uint16_t status, const Headers& headers) {
  if (status != 429 && (status < 500 || status > 599)) return false;
  const std::string* value = first_header(headers, "Retry-After");
  return value != nullptr && visible_ascii(*value);
}

std::expected<void, UploadError> classify_reply(std::uint16_t status, const Headers& headers, const ErrorBody& body) {
  if (wants_retry_after(status, headers)) {
    return std::unexpected(UploadError(UploadError::Wait{status, "storage_error", *first_header(headers, "Retry-After")}));
  }
  if (auto accepted = checked(status, body); !accepted) return std::unexpected(UploadError(std::move(accepted.error())));
  return {};
}

}  // namespace velun_lib::transfer
