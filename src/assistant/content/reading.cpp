// Reading the text of one opened local file: plain text directly, PDFs and
// office documents through the sandboxed document-text child, so that no
// document parser runs in the application.
#include <nlohmann/json.hpp>

#include <algorithm>

#include "assistant/content/content.hpp"
#include "assistant/content/volume_identity/volume_identity.hpp"
#include "velun_platform/text.hpp"

namespace velun_lib::assistant::content {
namespace files = velun_platform::files;
namespace extraction = velun_lib::content_extraction;
namespace {

std::unexpected<std::string> fail(const char* code) { return std::unexpected(std::string(code)); }

std::string_view kind_text(TextKind kind) {
  switch (kind) {
    case TextKind::text: return "text";
    case TextKind::document: return "document";
    case TextKind::pdf: return "pdf";
    case TextKind::unsupported: break;
  }
  return "unsupported";
}

// The name's extension in ASCII lower case: what follows its last dot, when
// the dot is not the name's first character. A name that is not UTF-8 has
// none.
std::string extension_of(std::string_view name) {
  if (!velun_platform::text::valid_utf8(name)) return {};
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  std::string out(name.substr(dot + 1));
  std::transform(out.begin(), out.end(), out.begin(),
                 [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
  return out;
}

std::expected<std::string, std::string> read_prefix(const files::Fd& file, std::size_t most) {
  std::string bytes(most, '\0');
  std::size_t filled = 0;
  while (filled < most) {
    auto read = files::read_some(file, std::span(reinterpret_cast<std::uint8_t*>(bytes.data()) + filled, most - filled));
    if (!read) return fail("file_io");
    if (*read == 0) break;
    filled += *read;
  }
  bytes.resize(filled);
  return bytes;
}

}  // namespace

std::string TextResult::to_json() const {
  nlohmann::ordered_json out;
  out["name"] = name;
  out["kind"] = kind_text(kind);
  if (pages) out["pages"] = *pages;
  out["chars"] = chars;
  out["text"] = text;
  return out.dump();
}

TextKind text_kind(std::string_view name) {
  const std::string extension = extension_of(name);
  if (extension == "txt" || extension == "csv" || extension == "md") return TextKind::text;
  if (extension == "rtf" || extension == "doc" || extension == "docx" || extension == "odt") return TextKind::document;
  if (extension == "pdf") return TextKind::pdf;
  return TextKind::unsupported;
}

Characters first_characters(std::string_view text, std::size_t most) {
  // Through UTF-16, where the document-text mode counts characters too: the
  // text has no lone surrogate, so its characters are scalar values.
  const std::u16string units = extraction::utf16_from_utf8(text);
  std::size_t budget = most;
  const std::u16string_view kept = extraction::limitedText(units, budget);
  return {extraction::utf8_from_utf16(kept), most - budget};
}

std::expected<Identity, std::string> opened_identity(const files::Fd& file) {
  const auto status = files::status(file);
  if (!status) return fail("file_io");
  const auto volume = volume_identity::volume(file);
  return Identity{status->identity.device, status->identity.inode, volume.uuid, volume.persistent};
}

std::expected<TextResult, std::string> read_opened(const files::Fd& file, std::string_view name,
                                                   const extraction::Probe& probe,
                                                   const extraction::RunnerLimits& limits) {
  TextResult result;
  result.kind = text_kind(name);
  std::string text;
  switch (result.kind) {
    case TextKind::unsupported: return result;
    case TextKind::text: {
      auto bytes = read_prefix(file, PLAIN_TEXT_BYTES);
      if (!bytes) return std::unexpected(bytes.error());
      text = std::move(*bytes);
      break;
    }
    case TextKind::document:
    case TextKind::pdf: {
      auto duplicate = file.duplicate();
      if (!duplicate) return fail("file_io");
      if (result.kind == TextKind::pdf) {
        auto output = extraction::pdf_text(std::move(*duplicate), probe, limits);
        if (!output) return std::unexpected(output.error());
        text = std::move(output->text);
        result.pages = output->pages;
      } else {
        auto output = extraction::document_text(std::move(*duplicate), extension_of(name), probe, limits);
        if (!output) return std::unexpected(output.error());
        text = std::move(*output);
      }
      break;
    }
  }
  auto kept = first_characters(text, extraction::TEXT_LIMIT);
  result.text = std::move(kept.text);
  result.chars = kept.count;
  return result;
}

}  // namespace velun_lib::assistant::content
