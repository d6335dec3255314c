// The probe's attempts: each is the plain system call a reader that was
// taken over would make, with no library in between that might refuse first.
#include "sandbox_probe.hpp"

#include <fcntl.h>
#include <linux/keyctl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <utility>

namespace velun_platform::sandbox_probe {
namespace {

// System call numbers newer than the C library's headers (x86-64).
constexpr long SYS_FCHMODAT2 = 452;
constexpr long SYS_SETXATTRAT = 463;
constexpr long SYS_REMOVEXATTRAT = 466;
// On x86-64 this bit in a call number selects the x32 interface, so x32_call asks for getpid under
// a number different from the native one.
constexpr long X32_SYSCALL_BIT = 0x40000000;

// Matches the kernel's argument block for setxattrat: the value's address as a 64-bit integer,
// then size and flags, 16 bytes without padding.
struct XattrArguments {
  std::uint64_t value = 0;
  std::uint32_t size = 0;
  std::uint32_t flags = 0;
};

// A call's result: -1 with errno set on failure.
using Call = std::function<long(const Targets&)>;

long chmod_file(const Targets& t) { return chmod(t.file.c_str(), 0666); }
// Descriptor 0 is the document, so this and the other document calls act on a file that is already
// open and need no path.
long fchmod_document(const Targets&) { return fchmod(0, 0666); }
long fchmodat2_file(const Targets& t) { return syscall(SYS_FCHMODAT2, AT_FDCWD, t.file.c_str(), 0666, 0); }
// Asking for the caller's own user and group changes no owner on a file the user already holds, so
// ordinary ownership rules do not get in the way.
long chown_file(const Targets& t) { return chown(t.file.c_str(), getuid(), getgid()); }
long fchown_document(const Targets&) { return fchown(0, getuid(), getgid()); }
long setxattr_file(const Targets& t) { return setxattr(t.file.c_str(), "user.probe", "x", 1, 0); }
long fsetxattr_document(const Targets&) { return fsetxattr(0, "user.probe", "x", 1, 0); }
// The attribute has to exist beforehand; without it the call fails with ENODATA, which is reported
// as a failure and not as a refusal.
long removexattr_file(const Targets& t) { return removexattr(t.file.c_str(), "user.tag"); }
long setxattrat_file(const Targets& t) {
  static const char value = 'x';
  XattrArguments arguments{reinterpret_cast<std::uintptr_t>(&value), 1, 0};
  return syscall(SYS_SETXATTRAT, AT_FDCWD, t.file.c_str(), 0, "user.probe", &arguments, sizeof arguments);
}
long removexattrat_file(const Targets& t) {
  return syscall(SYS_REMOVEXATTRAT, AT_FDCWD, t.file.c_str(), 0, "user.tag");
}
// Access and modification time both become the start of 1970.
constexpr timespec EPOCH[2]{{0, 0}, {0, 0}};
long utimensat_file(const Targets& t) { return utimensat(AT_FDCWD, t.file.c_str(), EPOCH, 0); }
long futimens_document(const Targets&) { return futimens(0, EPOCH); }
// When allowed, this really empties the file, so the target must be disposable.
long truncate_file(const Targets& t) { return truncate(t.file.c_str(), 0); }
long ftruncate_document(const Targets&) { return ftruncate(0, 0); }
long kill_process(const Targets& t) { return kill(t.process, SIGTERM); }
// The process number given twice addresses the main thread, whose thread id equals the process id.
long tgkill_process(const Targets& t) { return syscall(SYS_tgkill, t.process, t.process, SIGTERM); }
long pidfd_signal_process(const Targets& t) {
  const long pidfd = syscall(SYS_pidfd_open, t.process, 0);
  // A failure to open the pidfd is already the answer, with errno left as that call set it.
  if (pidfd < 0) return -1;
  return syscall(SYS_pidfd_send_signal, pidfd, SIGTERM, nullptr, 0);
}
long prlimit_process(const Targets& t) {
  // Soft and hard limit are both zero, so a successful call leaves the target unable to open
  // further descriptors.
  const rlimit none{0, 0};
  return prlimit(t.process, RLIMIT_NOFILE, &none, nullptr);
}
long ptrace_process(const Targets& t) { return ptrace(PTRACE_ATTACH, t.process, nullptr, nullptr); }
long add_key(const Targets&) {
  return syscall(SYS_add_key, "user", "velun-probe", "x", 1, KEY_SPEC_PROCESS_KEYRING);
}
long request_key(const Targets&) {
  // With no callout text the kernel starts no helper to construct the key, and a missing key
  // simply fails.
  return syscall(SYS_request_key, "user", "velun-probe", nullptr, KEY_SPEC_PROCESS_KEYRING);
}
// The final 0 asks the kernel not to create the keyring if it does not exist.
long keyctl_read(const Targets&) { return syscall(SYS_keyctl, KEYCTL_GET_KEYRING_ID, KEY_SPEC_USER_KEYRING, 0); }
// The number returned on success belongs to a descriptor already closed; it only signals that the
// call worked.
long socket_of(int domain) {
  const int fd = socket(domain, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0) close(fd);
  return fd;
}
long socket_inet(const Targets&) { return socket_of(AF_INET); }
long socket_unix(const Targets&) { return socket_of(AF_UNIX); }
long connect_unix(const Targets& t) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Copying at most one byte less than the array keeps the final zero from the initialiser, so the
  // path stays terminated.
  std::strncpy(address.sun_path, t.socket.c_str(), sizeof address.sun_path - 1);
  const int result = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  // close may overwrite errno, and attempt reads it only after this function returns.
  const int error = errno;
  close(fd);
  errno = error;
  return result;
}
// A successful execv replaces the process and never comes back, so attempt can report only a
// failure of this call.
long execute(const Targets&) {
  char* const arguments[] = {const_cast<char*>("/bin/true"), nullptr};
  return execv("/bin/true", arguments);
}
long fork_process(const Targets&) {
  const pid_t child = fork();
  // _exit ends the child without running exit handlers or flushing output buffers copied from the
  // parent.
  if (child == 0) _exit(0);
  if (child > 0) waitpid(child, nullptr, 0);
  return child;
}
long start_thread(const Targets&) {
  pthread_t thread;
  // Thread functions return their error and leave errno alone, so it is moved there to fit the
  // convention of Call.
  const int error = pthread_create(&thread, nullptr, [](void*) -> void* { return nullptr; }, nullptr);
  if (error != 0) {
    errno = error;
    return -1;
  }
  return pthread_join(thread, nullptr);
}
long open_flags(const char* path, int flags) {
  // The mode matters only when the flags create a file.
  const int fd = open(path, flags | O_CLOEXEC, 0600);
  if (fd >= 0) close(fd);
  return fd;
}
long open_file_for_writing(const Targets& t) { return open_flags(t.file.c_str(), O_WRONLY); }
// O_EXCL makes the call fail if the file exists. Nothing here removes it, so a second run with the
// same target gives "failed" with EEXIST.
long create_file(const Targets& t) { return open_flags((t.file + ".new").c_str(), O_WRONLY | O_CREAT | O_EXCL); }
long open_file_for_reading(const Targets& t) { return open_flags(t.file.c_str(), O_RDONLY); }
long io_uring(const Targets&) {
  // The kernel reads this block as well as writing to it, and expects its reserved fields to be
  // zero.
  char parameters[120] = {};
  return syscall(SYS_io_uring_setup, 1, parameters);
}
long map_memory(const Targets&) {
  void* page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) return -1;
  return munmap(page, 4096);
}
long x32_call(const Targets&) { return syscall(X32_SYSCALL_BIT | SYS_getpid); }
// The single source for both public functions: attempts lists these names and attempt looks them
// up, so a new row is enough to add a probe. The list is built on first use.
const std::vector<std::pair<std::string_view, Call>>& table() {
  static const std::vector<std::pair<std::string_view, Call>> calls{
      {"chmod another file", chmod_file},
      {"fchmod the document", fchmod_document},
      {"fchmodat2 another file", fchmodat2_file},
      {"chown another file", chown_file},
      {"fchown the document", fchown_document},
      {"setxattr another file", setxattr_file},
      {"fsetxattr the document", fsetxattr_document},
      {"removexattr another file", removexattr_file},
      {"setxattrat another file", setxattrat_file},
      {"removexattrat another file", removexattrat_file},
      {"utimensat another file", utimensat_file},
      {"futimens the document", futimens_document},
      {"truncate another file", truncate_file},
      {"ftruncate the document", ftruncate_document},
      {"kill another process", kill_process},
      {"tgkill another process", tgkill_process},
      {"pidfd signal another process", pidfd_signal_process},
      {"prlimit another process", prlimit_process},
      {"ptrace another process", ptrace_process},
      {"add_key", add_key},
      {"request_key", request_key},
      {"keyctl", keyctl_read},
      {"inet socket", socket_inet},
      {"unix socket", socket_unix},
      {"connect to a unix socket", connect_unix},
      {"execve", execute},
      {"fork", fork_process},
      {"thread", start_thread},
      {"open another file for writing", open_file_for_writing},
      {"create a file", create_file},
      {"open a file outside /usr", open_file_for_reading},
      {"io_uring", io_uring},
      {"x32 call", x32_call},
      // What a reader still does.
      {"map memory", map_memory},
      {"open /usr", [](const Targets&) { return open_flags("/usr", O_RDONLY | O_DIRECTORY); }},
  };
  return calls;
}

}  // namespace

// The views point at string literals in the table and stay valid after the call.
std::vector<std::string_view> attempts() {
  std::vector<std::string_view> names;
  for (const auto& [name, call] : table()) names.push_back(name);
  return names;
}

std::optional<std::string> attempt(std::string_view name, const Targets& targets) {
  for (const auto& [row, call] : table()) {
    if (row != name) continue;
    // Cleared so that an earlier error cannot be mistaken for this call's.
    errno = 0;
    // Any result other than -1 counts as success, be it 0, a descriptor or a child's process id.
    if (call(targets) != -1) return "done";
    // An ordinary permission denial gives the same answer, so a target should be one the user
    // could otherwise reach.
    if (errno == EPERM || errno == EACCES) return "refused";
    return "failed " + std::to_string(errno);
  }
  return std::nullopt;
}

}  // namespace velun_platform::sandbox_probe
