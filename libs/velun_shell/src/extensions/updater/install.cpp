#include "extensions/updater/install.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

namespace velun_shell::detail::updater {

namespace fs = std::filesystem;

namespace {

constexpr char kExecutable[] = "velun";
constexpr char kCurrent[] = "current";
constexpr std::string_view kStagingPrefix = ".staging-";
constexpr std::string_view kLinkPrefix = ".current-";
constexpr std::string_view kAsidePrefix = ".replaced-";

const std::unexpected<std::string> kInvalidArchive("update_archive_invalid");
const std::unexpected<std::string> kFailed("update_install_failed");

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_;
};

struct ArchiveFree {
  void operator()(archive* a) const { archive_read_free(a); }
};

std::string random_suffix() {
  unsigned char bytes[8];
  randombytes_buf(bytes, sizeof bytes);
  char hex[sizeof bytes * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  return hex;
}

bool valid_version(std::string_view version) {
  if (version.empty() || version.size() > 64 || version.front() == '.' || version == kCurrent) return false;
  for (char c : version) {
    const bool fits = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
                      c == '-' || c == '+' || c == '_';
    if (!fits) return false;
  }
  return true;
}

std::vector<std::string_view> split(std::string_view path) {
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    auto slash = path.find('/');
    auto part = path.substr(0, slash);
    if (!part.empty() && part != ".") parts.push_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

// The components of an entry's name (none for the top folder, "./");
// nothing for an absolute name or a ".." component.
std::optional<std::vector<std::string_view>> entry_parts(const char* name) {
  if (name == nullptr || name[0] == '/' || name[0] == '\0') return std::nullopt;
  auto parts = split(name);
  for (auto part : parts) {
    if (part == "..") return std::nullopt;
  }
  return parts;
}

// A link at depth (folders above it inside the tree) may climb at most that
// far, and only before it descends.
bool link_target_stays_inside(std::size_t depth, const char* target) {
  if (target == nullptr || target[0] == '\0' || target[0] == '/') return false;
  std::size_t climbed = 0;
  bool descended = false;
  for (auto part : split(target)) {
    if (part == "..") {
      if (descended || ++climbed > depth) return false;
    } else {
      descended = true;
    }
  }
  return true;
}

class Extractor {
 public:
  explicit Extractor(int root) : root_(root) {}

  std::expected<void, std::string> entry(archive* reader, archive_entry* entry) {
    auto parts = entry_parts(archive_entry_pathname(entry));
    if (!parts || archive_entry_hardlink(entry) != nullptr) return kInvalidArchive;
    // The top folder itself, as "tar -C folder ." writes it first.
    if (parts->empty()) {
      if (archive_entry_filetype(entry) == AE_IFDIR) return {};
      return kInvalidArchive;
    }
    auto parent = open_parent(*parts);
    if (!parent) return std::unexpected(parent.error());
    const std::string name(parts->back());
    switch (archive_entry_filetype(entry)) {
      case AE_IFDIR:
        return folder(parent->get(), name, *parts);
      case AE_IFREG:
        return file(reader, entry, parent->get(), name);
      case AE_IFLNK:
        if (!link_target_stays_inside(parts->size() - 1, archive_entry_symlink(entry))) return kInvalidArchive;
        if (::symlinkat(archive_entry_symlink(entry), parent->get(), name.c_str()) != 0) {
          return errno == EEXIST ? kInvalidArchive : kFailed;
        }
        return {};
      default:  // devices, fifos, sockets
        return kInvalidArchive;
    }
  }

  // Syncs every folder made and the top one.
  std::expected<void, std::string> sync() {
    for (const auto& folder : folders_) {
      Fd fd(::openat(root_, folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!fd.valid() || ::fsync(fd.get()) != 0) return kFailed;
    }
    if (::fsync(root_) != 0) return kFailed;
    return {};
  }

 private:
  // The folder that holds the entry, made where missing; a link on the way
  // is refused, never followed.
  std::expected<Fd, std::string> open_parent(const std::vector<std::string_view>& parts) {
    Fd current(::dup(root_));
    if (!current.valid()) return kFailed;
    std::string walked;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
      const std::string name(parts[i]);
      walked += (walked.empty() ? "" : "/") + name;
      if (::mkdirat(current.get(), name.c_str(), 0755) == 0) {
        folders_.push_back(walked);
      } else if (errno != EEXIST) {
        return kFailed;
      }
      Fd next(::openat(current.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!next.valid()) return errno == ENOTDIR || errno == ELOOP ? kInvalidArchive : kFailed;
      current = std::move(next);
    }
    return current;
  }

  std::expected<void, std::string> folder(int parent, const std::string& name,
                                          const std::vector<std::string_view>& parts) {
    if (::mkdirat(parent, name.c_str(), 0755) != 0) {
      if (errno != EEXIST) return kFailed;
      struct stat info {};
      if (::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(info.st_mode)) {
        return kInvalidArchive;
      }
      return {};
    }
    std::string path;
    for (auto part : parts) path += (path.empty() ? "" : "/") + std::string(part);
    folders_.push_back(std::move(path));
    return {};
  }

  std::expected<void, std::string> file(archive* reader, archive_entry* entry, int parent, const std::string& name) {
    // No set-id bits and nothing writable by others; the owner may always
    // read and replace what it installed.
    const mode_t mode = (archive_entry_perm(entry) & 0755) | 0600;
    Fd out(::openat(parent, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!out.valid()) return errno == EEXIST ? kInvalidArchive : kFailed;
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    la_int64_t end = 0;
    for (;;) {
      const int status = archive_read_data_block(reader, &block, &size, &offset);
      if (status == ARCHIVE_EOF) break;
      if (status != ARCHIVE_OK) return kInvalidArchive;
      const auto* bytes = static_cast<const char*>(block);
      for (size_t done = 0; done < size;) {
        const ssize_t n = ::pwrite(out.get(), bytes + done, size - done, static_cast<off_t>(offset) + done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return kFailed;
        done += static_cast<size_t>(n);
      }
      end = offset + static_cast<la_int64_t>(size);
    }
    // A sparse file's last hole has no block.
    const la_int64_t length = std::max(end, archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0);
    if (::ftruncate(out.get(), static_cast<off_t>(length)) != 0 || ::fsync(out.get()) != 0) return kFailed;
    return {};
  }

  int root_;
  std::vector<std::string> folders_;
};

std::expected<void, std::string> extract(int archive_fd, int staging) {
  if (::lseek(archive_fd, 0, SEEK_SET) != 0) return kFailed;
  std::unique_ptr<archive, ArchiveFree> reader(archive_read_new());
  if (!reader) return kFailed;
  archive_read_support_filter_all(reader.get());
  archive_read_support_format_all(reader.get());
  if (archive_read_open_fd(reader.get(), archive_fd, 64 * 1024) != ARCHIVE_OK) return kInvalidArchive;
  Extractor extractor(staging);
  archive_entry* entry = nullptr;
  for (;;) {
    const int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    if (status != ARCHIVE_OK) return kInvalidArchive;
    auto done = extractor.entry(reader.get(), entry);
    if (!done) return done;
  }
  // An archive without the program would leave nothing to start.
  struct stat info {};
  if (::fstatat(staging, kExecutable, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) {
    return kInvalidArchive;
  }
  return extractor.sync();
}

// Leftovers of an install that was cut short: never in use, since
// "current" only ever names a complete version.
void remove_leftovers(const fs::path& root) {
  std::error_code error;
  for (const auto& item : fs::directory_iterator(root, error)) {
    const std::string name = item.path().filename().string();
    if (name.starts_with(kStagingPrefix) || name.starts_with(kLinkPrefix) || name.starts_with(kAsidePrefix)) {
      fs::remove_all(item.path(), error);
    }
  }
}

std::optional<std::string> current_target(int root) {
  char buffer[4096];
  const ssize_t n = ::readlinkat(root, kCurrent, buffer, sizeof buffer);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buffer) return std::nullopt;
  return std::string(buffer, static_cast<size_t>(n));
}

// Moves the staging folder to its version's name. A folder of that name
// that "current" does not name is what an earlier, interrupted install
// left: it is set aside and removed.
std::expected<bool, std::string> place_version(const Layout& layout, int root, const std::string& staging,
                                               const std::string& version) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (::renameat2(root, staging.c_str(), root, version.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EEXIST) return kFailed;
    if (current_target(root) == version) return false;  // already installed and current
    const std::string aside = std::string(kAsidePrefix) + random_suffix();
    if (::renameat(root, version.c_str(), root, aside.c_str()) != 0) return kFailed;
    std::error_code error;
    fs::remove_all(layout.root / aside, error);
  }
  return kFailed;
}

}  // namespace

std::expected<Layout, std::string> layout_of(const fs::path& executable) {
  const std::unexpected<std::string> system_install("update_system_install");
  if (!executable.is_absolute() || executable.filename() != kExecutable) return system_install;
  const fs::path version = executable.parent_path();
  const fs::path root = version.parent_path();
  if (root.filename() != "velun" || !valid_version(version.filename().string())) return system_install;
  std::error_code error;
  if (!fs::is_symlink(root / kCurrent, error) || ::access(root.c_str(), W_OK) != 0) return system_install;
  return Layout{root, version.filename().string()};
}

fs::path restart_program(const fs::path& executable) {
  auto layout = layout_of(executable);
  return layout ? layout->root / kCurrent / kExecutable : executable;
}

std::expected<void, std::string> install(const Layout& layout, int archive_fd, std::string_view version_text,
                                         const StepHook& step) {
  const auto report = [&](std::string_view name) {
    if (step) step(name);
  };
  if (!valid_version(version_text)) return std::unexpected("update_version_invalid");
  const std::string version(version_text);
  // The running program's folder is never replaced under it.
  if (version == layout.running) return kFailed;
  Fd root(::open(layout.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root.valid()) return kFailed;
  remove_leftovers(layout.root);

  const std::string staging = std::string(kStagingPrefix) + version + "-" + random_suffix();
  if (::mkdirat(root.get(), staging.c_str(), 0755) != 0) return kFailed;
  report("staging made");
  const auto discard = [&] {
    std::error_code error;
    fs::remove_all(layout.root / staging, error);
  };
  Fd staged(::openat(root.get(), staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!staged.valid()) {
    discard();
    return kFailed;
  }
  if (auto extracted = extract(archive_fd, staged.get()); !extracted) {
    discard();
    return extracted;
  }
  report("extracted");

  auto placed = place_version(layout, root.get(), staging, version);
  if (!placed) {
    discard();
    return std::unexpected(placed.error());
  }
  if (!*placed) {
    discard();
    return {};
  }
  if (::fsync(root.get()) != 0) return kFailed;
  report("version placed");

  const std::string link = std::string(kLinkPrefix) + random_suffix();
  if (::symlinkat(version.c_str(), root.get(), link.c_str()) != 0) return kFailed;
  report("link made");
  if (::renameat(root.get(), link.c_str(), root.get(), kCurrent) != 0) {
    ::unlinkat(root.get(), link.c_str(), 0);
    return kFailed;
  }
  report("current switched");
  if (::fsync(root.get()) != 0) return kFailed;
  report("folder synced");
  return {};
}

}  // namespace velun_shell::detail::updater
