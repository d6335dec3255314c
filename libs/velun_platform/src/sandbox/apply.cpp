// The sandbox of the document-text child: no new privileges, a Landlock
// allow-list of the file system and TCP, and a seccomp allow-list of the
// calls a document reader needs. The seccomp list alone refuses what older
// Landlock versions leave open (truncating, signals), and what no version
// covers (a file's mode, owner, attributes and times), so every version is
// accepted.
//
// Landlock is an allow-list: only the system's library and data folders
// are readable, so the user's files, other volumes, temporary folders,
// /proc and the install folder are all out of reach, wherever they lie.
#include <fcntl.h>
#include <linux/landlock.h>
#include <seccomp.h>
#include <sys/ioctl.h>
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
using Filter = std::unique_ptr<void, FilterRelease>;

// What a document reader does once confined: read its descriptors and the
// system's libraries, manage memory, write its reply, tell the time, end.
// Every other call fails with EPERM, whatever Landlock covers on the
// running kernel: changing any file's mode, owner, attributes, times or
// size, signalling another process, the key store, sockets, new processes
// and threads.
constexpr std::array ALLOWED{
    // Descriptors, and the files Landlock lets it open.
    SCMP_SYS(read), SCMP_SYS(pread64), SCMP_SYS(readv), SCMP_SYS(preadv), SCMP_SYS(preadv2), SCMP_SYS(write),
    SCMP_SYS(writev), SCMP_SYS(lseek), SCMP_SYS(close), SCMP_SYS(dup), SCMP_SYS(dup3), SCMP_SYS(openat),
    SCMP_SYS(fstat), SCMP_SYS(newfstatat), SCMP_SYS(statx), SCMP_SYS(faccessat), SCMP_SYS(faccessat2),
    SCMP_SYS(getdents64), SCMP_SYS(readlinkat), SCMP_SYS(fadvise64),
    // Memory.
    SCMP_SYS(brk), SCMP_SYS(mmap), SCMP_SYS(munmap), SCMP_SYS(mremap), SCMP_SYS(mprotect), SCMP_SYS(madvise),
    // The run-time: locks, its own signal handling, identity, time, the end.
    SCMP_SYS(futex), SCMP_SYS(rt_sigaction), SCMP_SYS(rt_sigprocmask), SCMP_SYS(rt_sigreturn),
    SCMP_SYS(sigaltstack), SCMP_SYS(restart_syscall), SCMP_SYS(sched_yield), SCMP_SYS(sched_getaffinity),
    SCMP_SYS(getpid), SCMP_SYS(gettid), SCMP_SYS(getuid), SCMP_SYS(geteuid), SCMP_SYS(getgid), SCMP_SYS(getegid),
    SCMP_SYS(uname), SCMP_SYS(sysinfo), SCMP_SYS(getrandom), SCMP_SYS(getrlimit), SCMP_SYS(clock_gettime),
    SCMP_SYS(clock_getres), SCMP_SYS(gettimeofday), SCMP_SYS(nanosleep), SCMP_SYS(clock_nanosleep),
    SCMP_SYS(exit), SCMP_SYS(exit_group)};

// Older forms of the calls above, which not every architecture has (the
// library gives those a negative number).
constexpr std::array ALLOWED_WHERE_PRESENT{SCMP_SYS(open),     SCMP_SYS(stat), SCMP_SYS(lstat), SCMP_SYS(access),
                                           SCMP_SYS(readlink), SCMP_SYS(dup2), SCMP_SYS(time)};

// Calls that only a reader that was taken over makes: running a program or
// reaching into another process. Failing them would let it carry on and
// hand back a plausible reply; ending the child makes the read fail.
constexpr std::array KILLED{SCMP_SYS(execve), SCMP_SYS(execveat), SCMP_SYS(ptrace), SCMP_SYS(process_vm_readv),
                            SCMP_SYS(process_vm_writev)};

constexpr std::array FCNTL_COMMANDS{F_DUPFD, F_DUPFD_CLOEXEC, F_GETFD, F_SETFD, F_GETFL, F_SETFL};

int add_rules(void* filter) {
  int result = 0;
  for (int call : ALLOWED) result |= seccomp_rule_add(filter, SCMP_ACT_ALLOW, call, 0);
  for (int call : ALLOWED_WHERE_PRESENT) {
    if (call >= 0) result |= seccomp_rule_add(filter, SCMP_ACT_ALLOW, call, 0);
  }
  for (int call : KILLED) result |= seccomp_rule_add(filter, SCMP_ACT_KILL_PROCESS, call, 0);
  for (int command : FCNTL_COMMANDS) {
    result |= seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(fcntl), 1,
                               SCMP_A1(SCMP_CMP_EQ, static_cast<scmp_datum_t>(command)));
  }
  // Whether a descriptor is a terminal; no other device request.
  result |= seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(ioctl), 1, SCMP_A1(SCMP_CMP_EQ, TCGETS));
  // Its own limits, read only.
  result |= seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(prlimit64), 2, SCMP_A0(SCMP_CMP_EQ, 0),
                             SCMP_A2(SCMP_CMP_EQ, 0));
  // Signals to itself alone (abort raises one).
  const auto self = static_cast<scmp_datum_t>(getpid());
  result |= seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(kill), 1, SCMP_A0(SCMP_CMP_EQ, self));
  result |= seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(tgkill), 1, SCMP_A0(SCMP_CMP_EQ, self));
  return result;
}

std::expected<void, std::string> filter_system_calls() {
  Filter filter(seccomp_init(SCMP_ACT_ERRNO(EPERM)));
  if (!filter) return std::unexpected(std::string("creating the seccomp filter failed"));
  // A call of another architecture, x32 included (the library treats it as
  // foreign), ends the process rather than slipping past the rules.
  if (seccomp_attr_set(filter.get(), SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_KILL_PROCESS) != 0 ||
      add_rules(filter.get()) != 0) {
    return std::unexpected(std::string("building the seccomp filter failed"));
  }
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
