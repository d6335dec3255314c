// Resource limits, descriptors, standard input and output of the confined
// process.
#include <fcntl.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "velun_platform/sandbox.hpp"

namespace velun_platform::sandbox {

// The first number in statm is the total size in pages: 1000 pages of 4096 bytes give 4096000.
std::optional<std::uint64_t> virtual_size() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t pages = 0;
  if (!(statm >> pages)) return std::nullopt;
  const long page_size = sysconf(_SC_PAGESIZE);
  // Dividing first catches a product that would wrap around 64 bits.
  if (page_size <= 0 || pages > UINT64_MAX / static_cast<std::uint64_t>(page_size)) return std::nullopt;
  return pages * static_cast<std::uint64_t>(page_size);
}

namespace {

// With the hard limit lowered as well, an unprivileged process cannot raise the soft one again.
bool set_both(int resource, rlim_t value) {
  const rlimit limit{value, value};
  return setrlimit(resource, &limit) == 0;
}

}  // namespace

// Stops at the first failure, and limits set before it stay in force.
bool set_limits(std::uint64_t address_space_bytes, std::uint64_t processor_seconds) {
  return set_both(RLIMIT_AS, address_space_bytes) && set_both(RLIMIT_CPU, processor_seconds) &&
         set_both(RLIMIT_CORE, 0);
}

bool limits_in_force(std::uint64_t max_processor_seconds) {
  rlimit address{};
  if (getrlimit(RLIMIT_AS, &address) != 0 || address.rlim_cur == RLIM_INFINITY ||
      address.rlim_cur != address.rlim_max) {
    return false;
  }
  rlimit processor{};
  return getrlimit(RLIMIT_CPU, &processor) == 0 && processor.rlim_cur != RLIM_INFINITY &&
         processor.rlim_cur <= max_processor_seconds;
}

std::optional<std::uint64_t> descriptor_table_size() {
  rlimit files{};
  // The soft limit is one above the highest descriptor number a new descriptor can get.
  if (getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY) return std::nullopt;
  return files.rlim_cur;
}

// The range includes its last number, so first = 3 keeps 0 to 2 and closes everything above.
bool close_descriptors_from(unsigned first) { return syscall(SYS_close_range, first, ~0U, 0U) == 0; }

std::optional<std::uint64_t> standard_input_file_size() {
  struct stat status {};
  // Pipes and terminals give nothing, as st_size is a content length only for regular files.
  if (fstat(STDIN_FILENO, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0) return std::nullopt;
  return static_cast<std::uint64_t>(status.st_size);
}

// Returns at most limit bytes; longer input is cut there without a sign. With a limit of 100000
// the first request is for 65536 bytes and, if filled, the next for 34464.
std::optional<std::string> read_standard_input(std::uint64_t limit) {
  std::string bytes;
  std::vector<char> chunk(1 << 16);
  while (bytes.size() < limit) {
    const std::size_t want = std::min<std::uint64_t>(chunk.size(), limit - bytes.size());
    // Reads by offset from the start of the file and leaves the shared file position alone. Input
    // that cannot seek, such as a pipe, fails here.
    const ssize_t got = pread(STDIN_FILENO, chunk.data(), want, static_cast<off_t>(bytes.size()));
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (got == 0) break;
    bytes.append(chunk.data(), static_cast<std::size_t>(got));
  }
  return bytes;
}

// Makes one successful write at most, so the count returned may be less than bytes.size(); -1
// means an error other than an interruption.
long write_standard_output(std::string_view bytes) {
  for (;;) {
    const ssize_t wrote = write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (wrote >= 0 || errno != EINTR) return static_cast<long>(wrote);
  }
}

std::optional<std::string> home_folder() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // ERANGE means the buffer was too small, so it doubles, say from 16384 to 32768. The entry's
  // strings point into buffer, which must outlive their use.
  while (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  if (found == nullptr || found->pw_dir == nullptr) return std::nullopt;
  // Resolves links and fails if the folder does not exist; the result is allocated with malloc,
  // hence free.
  std::unique_ptr<char, decltype(&std::free)> real(realpath(found->pw_dir, nullptr), &std::free);
  if (!real) return std::nullopt;
  return std::string(real.get());
}

std::optional<std::size_t> thread_count() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("Threads:")) {
      // Skips the 8 characters of "Threads:", and strtol passes over the blank after them.
      // Unreadable text parses as 0 and gives nothing, so a returned count is at least 1.
      const long count = std::strtol(line.c_str() + 8, nullptr, 10);
      if (count > 0) return static_cast<std::size_t>(count);
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace velun_platform::sandbox
