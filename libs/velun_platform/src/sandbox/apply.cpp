// The sandbox of the document-text child: no new privileges, a Landlock
// allow-list of the file system and TCP, and a seccomp filter of the calls
// a document reader never needs.
//
// Landlock is an allow-list: only the system's library and data folders
// are readable, so the user's files, other volumes, temporary folders,
// /proc and the install folder are all out of reach, wherever they lie.
#include <fcntl.h>
#include <linux/landlock.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>

#include "velun_platform/sandbox.hpp"

namespace velun_platform::sandbox {
namespace {

// The ruleset attribute as newer kernels know it; older ones read only the
// leading fields, as many as the size passed says.
struct RulesetAttributes {
  std::uint64_t handled_access_fs = 0;
  std::uint64_t handled_access_net = 0;
  std::uint64_t scoped = 0;
};

struct [[gnu::packed]] PathBeneath {
  std::uint64_t allowed_access = 0;
  std::int32_t parent_fd = -1;
};

constexpr std::uint64_t FS_READ_FILE = 1ULL << 2;
constexpr std::uint64_t FS_READ_DIR = 1ULL << 3;
constexpr std::uint64_t FS_WRITE_FILE = 1ULL << 1;
constexpr std::uint64_t NET_BIND_TCP = 1ULL << 0;
constexpr std::uint64_t NET_CONNECT_TCP = 1ULL << 1;
constexpr std::uint64_t SCOPE_ABSTRACT_UNIX_SOCKET = 1ULL << 0;
constexpr std::uint64_t SCOPE_SIGNAL = 1ULL << 1;
constexpr int RULE_PATH_BENEATH = 1;

// Every file-system right the given Landlock ABI knows.
std::uint64_t file_rights(long abi) {
  std::uint64_t rights = (1ULL << 13) - 1;  // execute .. make symbolic link
  if (abi >= 2) rights |= 1ULL << 13;       // refer
  if (abi >= 3) rights |= 1ULL << 14;       // truncate
  if (abi >= 5) rights |= 1ULL << 15;       // device ioctl
  return rights;
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

std::string failed(std::string_view step) {
  std::string text(step);
  text += ": ";
  text += std::strerror(errno);
  return text;
}

std::expected<void, std::string> allow(int ruleset, const char* path, std::uint64_t rights, bool required) {
  Descriptor folder(open(path, O_PATH | O_CLOEXEC));
  if (folder.get() < 0) {
    if (!required && errno == ENOENT) return {};
    return std::unexpected(failed(std::string("opening ") + path));
  }
  PathBeneath rule{rights, folder.get()};
  if (syscall(SYS_landlock_add_rule, ruleset, RULE_PATH_BENEATH, &rule, 0U) != 0) {
    return std::unexpected(failed(std::string("allowing ") + path));
  }
  return {};
}

std::expected<void, std::string> restrict_files_and_network(long abi) {
  RulesetAttributes attributes;
  attributes.handled_access_fs = file_rights(abi);
  std::size_t size = sizeof(std::uint64_t);
  if (abi >= 4) {
    attributes.handled_access_net = NET_BIND_TCP | NET_CONNECT_TCP;
    size = 2 * sizeof(std::uint64_t);
  }
  if (abi >= 6) {
    attributes.scoped = SCOPE_ABSTRACT_UNIX_SOCKET | SCOPE_SIGNAL;
    size = sizeof(RulesetAttributes);
  }
  Descriptor ruleset(static_cast<int>(syscall(SYS_landlock_create_ruleset, &attributes, size, 0U)));
  if (ruleset.get() < 0) return std::unexpected(failed("creating the Landlock ruleset"));
  constexpr std::uint64_t read = FS_READ_FILE | FS_READ_DIR;
  constexpr std::array<const char*, 4> library_links{"/lib", "/lib64", "/lib32", "/libx32"};
  if (auto done = allow(ruleset.get(), "/usr", read, true); !done) return done;
  for (const char* link : library_links) {
    if (auto done = allow(ruleset.get(), link, read, false); !done) return done;
  }
  if (auto done = allow(ruleset.get(), "/dev/null", FS_READ_FILE | FS_WRITE_FILE, true); !done) return done;
  if (syscall(SYS_landlock_restrict_self, ruleset.get(), 0U) != 0) {
    return std::unexpected(failed("applying the Landlock ruleset"));
  }
  return {};
}

struct FilterRelease {
  void operator()(void* filter) const { seccomp_release(filter); }
};

std::expected<void, std::string> filter_system_calls() {
  std::unique_ptr<void, FilterRelease> filter(seccomp_init(SCMP_ACT_ALLOW));
  if (!filter) return std::unexpected(std::string("creating the seccomp filter failed"));
  constexpr std::array denied{
      SCMP_SYS(socket),     SCMP_SYS(execve),           SCMP_SYS(execveat),          SCMP_SYS(fork),
      SCMP_SYS(vfork),      SCMP_SYS(ptrace),           SCMP_SYS(process_vm_readv),  SCMP_SYS(process_vm_writev),
      SCMP_SYS(mount),      SCMP_SYS(unshare),          SCMP_SYS(setns),             SCMP_SYS(bpf),
      SCMP_SYS(keyctl),     SCMP_SYS(io_uring_setup)};
  int result = 0;
  for (int call : denied) {
    result |= seccomp_rule_add(filter.get(), SCMP_ACT_ERRNO(EPERM), call, 0);
  }
  // A clone that makes a thread is allowed, one that makes a process is not.
  result |= seccomp_rule_add(filter.get(), SCMP_ACT_ERRNO(EPERM), SCMP_SYS(clone), 1,
                             SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, 0));
  // clone3 passes its flags in memory the filter cannot see; "not
  // implemented" makes the C library fall back to clone, which is checked.
  result |= seccomp_rule_add(filter.get(), SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0);
  if (result != 0) return std::unexpected(std::string("building the seccomp filter failed"));
  if (seccomp_load(filter.get()) != 0) return std::unexpected(std::string("loading the seccomp filter failed"));
  return {};
}

}  // namespace

long landlock_abi() {
  const long abi = syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  return abi < 1 ? 0 : abi;
}

std::expected<void, std::string> apply() { return apply_at(landlock_abi()); }

std::expected<void, std::string> apply_at(long abi) {
  if (abi < 1) return std::unexpected(std::string("Landlock is not available"));
  if (abi > landlock_abi()) return std::unexpected(std::string("the kernel has an older Landlock"));
  const auto threads = thread_count();
  if (!threads || *threads != 1) return std::unexpected(std::string("the process is not single-threaded"));
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return std::unexpected(failed("setting no new privileges"));
  if (auto done = restrict_files_and_network(abi); !done) return done;
  return filter_system_calls();
}

}  // namespace velun_platform::sandbox
