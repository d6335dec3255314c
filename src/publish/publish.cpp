#include "publish/publish.hpp"

#include <charconv>
#include <limits>
#include <optional>

#include "velun_platform/files.hpp"
#include "velun_platform/text.hpp"

namespace velun_lib::publish {
namespace {

constexpr std::size_t max_component = 255;

using velun_platform::text::valid_utf8;

// The extension in the usual path sense, with its dot; a name whose only dot
// is its first character has none.
std::string_view extension_of(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name == "..") return {};
  return name.substr(dot);
}

// " (k)" at the end of a stem, k digits without a leading zero: the base and k.
struct Numbered {
  std::string_view base;
  std::uint64_t number;
};
std::optional<Numbered> numbered(std::string_view stem) {
  const auto open = stem.rfind(" (");
  if (open == std::string_view::npos || open == 0 || !stem.ends_with(')')) return std::nullopt;
  const std::string_view digits = stem.substr(open + 2, stem.size() - open - 3);
  if (digits.empty() || digits.front() == '0') return std::nullopt;
  for (const char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc()) return Numbered{stem.substr(0, open), std::numeric_limits<std::uint64_t>::max()};
  return Numbered{stem.substr(0, open), value};
}

// At most limit bytes of text, cut back to a UTF-8 character boundary.
std::string_view fit(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

}  // namespace

std::expected<std::string, std::string> file_name(std::string_view name, std::uint32_t n) {
  std::string_view extension = extension_of(name);
  if (!valid_utf8(extension)) extension = {};
  const std::string_view stem = name.substr(0, name.size() - extension.size());
  if (stem.empty() || name == "." || name == ".." || !valid_utf8(stem)) return std::unexpected("invalid_file_name");
  std::string_view base = stem;
  std::string suffix;
  if (n >= 2) {
    std::uint64_t number = n;
    if (const auto found = numbered(stem)) {
      const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
      if (found->number == max || found->number > max - (n - 1)) return std::unexpected("invalid_file_name");
      base = found->base;
      number = found->number + (n - 1);
    }
    suffix = " (" + std::to_string(number) + ")";
  }
  const std::size_t fixed = suffix.size() + extension.size();
  if (fixed >= max_component) return std::unexpected("file_extension_too_long");
  const std::string_view kept = fit(base, max_component - fixed);
  if (kept.empty()) return std::unexpected("file_name_too_long");
  std::string candidate(kept);
  candidate += suffix;
  candidate += extension;
  return candidate;
}

std::expected<void, MoveError> System::exclusive(const std::filesystem::path& from, const std::filesystem::path& to) {
  // A name refused before the system is asked carries the number 0.
  if (auto moved = velun_platform::files::rename_exclusive(from, to); !moved)
    return std::unexpected(MoveError{moved.error().code});
  return {};
}

}  // namespace velun_lib::publish
