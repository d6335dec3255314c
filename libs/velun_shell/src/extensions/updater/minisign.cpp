#include "extensions/updater/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace velun_shell::detail::updater {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";
constexpr std::size_t kKeyBytes = 2 + 8 + 32;
constexpr std::size_t kSignatureBytes = 2 + 8 + 64;

std::optional<std::vector<std::uint8_t>> from_base64(std::string_view text) {
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), " \r\n\t", &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

// The lines of a decoded file, each without its line feed (and a carriage
// return before it); a last line without a line feed counts too.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto feed = text.find('\n');
    std::string_view line = text.substr(0, feed);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (feed == std::string_view::npos) break;
    text.remove_prefix(feed + 1);
  }
  return lines;
}

std::optional<std::string> decoded_text(std::string_view base64_text) {
  auto bytes = from_base64(base64_text);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& out, const std::vector<std::uint8_t>& bytes, std::size_t at) {
  std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), N, out.begin());
}

}  // namespace

std::expected<PublicKey, std::string> parse_public_key(std::string_view base64_text) {
  const std::unexpected<std::string> invalid("update_pubkey_invalid");
  auto text = decoded_text(base64_text);
  if (!text) return invalid;
  auto lines = lines_of(*text);
  if (lines.size() < 2 || !lines[0].starts_with(kUntrusted)) return invalid;
  auto bytes = from_base64(lines[1]);
  if (!bytes || bytes->size() != kKeyBytes || (*bytes)[0] != 'E' || (*bytes)[1] != 'd') return invalid;
  PublicKey key;
  copy_into(key.key_id, *bytes, 2);
  copy_into(key.key, *bytes, 10);
  return key;
}

std::expected<Signature, std::string> parse_signature(std::string_view base64_text) {
  const std::unexpected<std::string> invalid("update_signature_invalid");
  auto text = decoded_text(base64_text);
  if (!text) return invalid;
  auto lines = lines_of(*text);
  if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) return invalid;
  auto bytes = from_base64(lines[1]);
  auto global = from_base64(lines[3]);
  if (!bytes || bytes->size() != kSignatureBytes || !global || global->size() != 64) return invalid;
  Signature signature;
  if ((*bytes)[0] != 'E') return invalid;
  if ((*bytes)[1] == 'D') signature.prehashed = true;
  else if ((*bytes)[1] != 'd') return invalid;
  copy_into(signature.key_id, *bytes, 2);
  copy_into(signature.signature, *bytes, 10);
  signature.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  copy_into(signature.global_signature, *global, 0);
  return signature;
}

std::expected<void, std::string> verify(const PublicKey& key, const Signature& signature,
                                        std::span<const std::uint8_t> message, std::string_view expected) {
  if (signature.key_id != key.key_id) return std::unexpected("update_signature_key_mismatch");
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
  if (signature.prehashed) {
    crypto_generichash(hash.data(), hash.size(), message.data(), message.size(), nullptr, 0);
    message = hash;
  }
  if (crypto_sign_verify_detached(signature.signature.data(), message.data(), message.size(), key.key.data()) != 0) {
    return std::unexpected("update_signature_mismatch");
  }
  std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(),
                                  key.key.data()) != 0) {
    return std::unexpected("update_signature_mismatch");
  }
  // Checked only once the comment is known to be the signer's own.
  if (signature.trusted_comment != expected) return std::unexpected("update_signature_comment_mismatch");
  return {};
}

std::string expected_comment(std::string_view version, std::string_view arch) {
  return "velun " + std::string(version) + " linux-" + std::string(arch);
}

}  // namespace velun_shell::detail::updater
