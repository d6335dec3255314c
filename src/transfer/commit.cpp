#include "transfer/commit.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "velun_platform/files.hpp"
#include "velun_platform/text.hpp"

namespace velun_lib::transfer {
namespace {

constexpr std::uint32_t max_candidates = 100'000;

// File systems without exclusive rename answer with one of these.
bool unsupported(int number) { return number == EINVAL || number == ENOSYS || number == EOPNOTSUPP || number == ENOTSUP; }

}  // namespace

bool safe_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  while (!name.empty()) {
    const auto [c, length] = velun_platform::text::first_character(name);
    if (!c) {
      // Bytes that are not UTF-8 are not control characters.
      if (static_cast<unsigned char>(name.front()) < 0x20 || name.front() == '/' || name.front() == 0x7F) return false;
    } else if (*c < 0x20 || *c == '/' || (*c >= 0x7F && *c <= 0x9F)) {
      return false;
    }
    name.remove_prefix(length);
  }
  return true;
}

std::string lossy_text(const std::filesystem::path& path) { return velun_platform::text::lossy_utf8(path.native()); }

std::expected<std::string, std::string> commit_download_in(publish::MoveSyscalls& moves,
                                                           const std::filesystem::path& source,
                                                           const std::filesystem::path& folder,
                                                           std::string_view name, bool exact) {
  const std::uint32_t candidates = exact ? 1 : max_candidates;
  for (std::uint32_t i = 1; i <= candidates; ++i) {
    std::string candidate;
    if (exact) {
      candidate = name;
    } else {
      auto numbered = publish::file_name(name, i);
      if (!numbered) return std::unexpected(numbered.error());
      candidate = std::move(*numbered);
    }
    const std::filesystem::path target = folder / candidate;
    const auto moved = moves.exclusive(source, target);
    if (moved) return lossy_text(target);
    const int number = moved.error().number;
    if (number != 0 && unsupported(number)) return std::unexpected("exclusive_publish_unsupported");
    if (number == EEXIST) {
      if (exact) return std::unexpected("destination_exists");
      continue;
    }
    return std::unexpected("file_io");
  }
  return std::unexpected("file_name_unavailable");
}

std::expected<std::string, std::string> commit_download_in(const std::filesystem::path& source,
                                                           const std::filesystem::path& folder,
                                                           std::string_view name, bool exact) {
  publish::System system;
  return commit_download_in(system, source, folder, name, exact);
}

TemporaryFile::~TemporaryFile() {
  if (!armed_) return;
  for (int attempt = 0; attempt < 2; ++attempt) {
    const auto removed = velun_platform::files::remove_file(path_);
    if (removed || removed.error().kind == velun_platform::files::Error::Kind::not_found) return;
  }
  std::fputs("[WARN] Nie udało się usunąć pliku tymczasowego transferu.\n", stderr);
}

}  // namespace velun_lib::transfer
