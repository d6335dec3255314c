#include "transfer/commit.hpp"

#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>

namespace velun_lib::transfer {
namespace {

constexpr std::uint32_t max_candidates = 100'000;

// File systems without exclusive rename answer with one of these.
bool unsupported(int number) { return number == EINVAL || number == ENOSYS || number == EOPNOTSUPP || number == ENOTSUP; }

}  // namespace

bool safe_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  const gchar* at = name.data();
  const gchar* end = name.data() + name.size();
  while (at < end) {
    const gunichar c = g_utf8_get_char_validated(at, end - at);
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
      // Bytes that are not UTF-8 are not control characters.
      if (static_cast<unsigned char>(*at) < 0x20 || *at == '/' || *at == 0x7F) return false;
      ++at;
      continue;
    }
    if (c < 0x20 || c == '/' || (c >= 0x7F && c <= 0x9F)) return false;
    at = g_utf8_next_char(at);
  }
  return true;
}

std::string lossy_text(const std::filesystem::path& path) {
  const std::string& bytes = path.native();
  if (g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr)) return bytes;
  std::unique_ptr<gchar, decltype(&g_free)> valid(g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size())),
                                                  &g_free);
  return valid.get();
}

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
    if (::unlink(path_.c_str()) == 0 || errno == ENOENT) return;
  }
  std::fputs("[WARN] Nie udało się usunąć pliku tymczasowego transferu.\n", stderr);
}

}  // namespace velun_lib::transfer
