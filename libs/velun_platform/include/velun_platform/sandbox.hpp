#pragma once
// Confining the document-text child: resource limits, descriptors, its
// input and output, and the sandbox it reads documents in.
//
// What callers may rely on:
// - Every call is made by a single-threaded process before it reads any
//   document; none of them starts a thread or a process.
// - `apply` confines the calling process for good: afterwards it can read
//   only the system's library and data folders (/usr and the /lib links),
//   write only /dev/null, open no network connection and no socket, run no
//   program, create no process or user namespace, and trace nobody. Already
//   open descriptors (its input and output) keep working. It fails, and
//   confines nothing it could avoid, when the process has more than one
//   thread or the kernel cannot enforce every part (no Landlock, no seccomp).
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

// Confines the process as described above. The error says which part failed.
std::expected<void, std::string> apply();

}  // namespace velun_platform::sandbox
