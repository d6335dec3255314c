#pragma once
// Confining the document-text child: resource limits, descriptors, its
// input and output, and the sandbox it reads documents in.
//
// What callers may rely on:
// - Every call is made by a single-threaded process before it reads any
//   document; none of them starts a thread or a process.
// - `apply` confines the calling process for good. Afterwards it can open
//   only the system's library and data folders (/usr and the /lib links)
//   for reading and /dev/null for writing; already open descriptors (its
//   input and output) keep working. Its system calls are an allow-list:
//   reading, writing and closing descriptors, opening and examining files,
//   memory, its own signal handling and limits, identity, time and exit.
//   Every other call fails with EPERM, on every Landlock version alike:
//   changing any file's mode, owner, extended attributes, times or size
//   (its document's too), signalling another process, the key store,
//   sockets, new threads and processes, namespaces. Running a program,
//   tracing or reaching another process's memory, and a call of another
//   architecture (x32 included) end the process.
// - It fails, and confines nothing it could avoid, when the process has
//   more than one thread or the kernel cannot enforce every part: without
//   Landlock (any version is enough, so Linux 5.13 with Landlock switched
//   on is the floor) or seccomp.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace velun_platform::sandbox {

// The process's own virtual size in bytes; no value when it cannot be read.
std::optional<std::uint64_t> virtual_size();

// Sets the address-space limit, the processor-time limit and a core-file
// limit of 0, soft and hard alike. False when one of them fails.
bool set_limits(std::uint64_t address_space_bytes, std::uint64_t processor_seconds);

// Whether the limits are in force: an address-space limit that is readable,
// not unlimited and with equal soft and hard values, and a processor-time
// limit whose soft value is at most the given seconds.
bool limits_in_force(std::uint64_t max_processor_seconds);

// The size of the descriptor table (its soft limit); no value when unknown.
std::optional<std::uint64_t> descriptor_table_size();

// Closes every descriptor from `first` on. False when the system refuses.
bool close_descriptors_from(unsigned first);

// Standard input as a regular file: its size, or no value when it cannot be
// examined or is not a regular file.
std::optional<std::uint64_t> standard_input_file_size();

// Reads standard input whole from its start, at most `limit` bytes. No
// value on a read error.
std::optional<std::string> read_standard_input(std::uint64_t limit);

// One write to standard output: the bytes written, or -1.
long write_standard_output(std::string_view bytes);

// The home folder of the real user from the user database with its
// symbolic links resolved; no value when it has none or it does not exist.
std::optional<std::string> home_folder();

// The number of threads of the calling process; no value when unknown.
std::optional<std::size_t> thread_count();

// The Landlock ABI version the running kernel offers; 0 when it has none
// (too old, or switched off).
long landlock_abi();

// Confines the process as described above. The error says which part failed.
std::expected<void, std::string> apply();

// Confines the process as `apply` does on a kernel whose Landlock has ABI
// version `abi`, which may be older than the running kernel's (never
// newer): what a user of such a kernel gets. Below 1 it refuses, as `apply`
// does without Landlock.
std::expected<void, std::string> apply_at(long abi);

}  // namespace velun_platform::sandbox
