#pragma once
// Files and folders on the local disk.
//
// What callers may rely on:
// - Every descriptor is close-on-exec and owned by an Fd, which closes it
//   once, when dropped or when closed on purpose.
// - No open, status, removal or rename follows a symbolic link in the last
//   component of where it applies: a link found there is Error::Kind::link
//   (or, for status and listings, reported as Kind::link). A folder chain
//   follows no link in any component.
// - A place is a path (absolute, or relative to the working folder) or one
//   name inside an open folder. A name inside a folder is one component: not
//   empty, not "." or "..", without "/" or a NUL byte; anything else is
//   refused as Error::Kind::invalid_name before the system is asked, as is a
//   path with a NUL byte.
// - Failures are values carrying the system's error number and a short text
//   naming the step and the name ("open download-temps.json: Permission
//   denied"); the kinds below are the ones callers branch on.
// - Calls block on the disk; make them off the main thread.
#include <chrono>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velun_platform::files {

struct Error {
  enum class Kind {
    not_found,     // no such file or folder
    exists,        // the name is taken
    link,          // a symbolic link where none may be followed
    not_a_folder,  // a component that should be a folder is not one
    invalid_name,  // refused before the system was asked
    unsupported,   // the volume or kernel cannot do this (exclusive rename, unnamed files, in-kernel copy)
    busy,          // another holder has the lock
    other,
  };
  Kind kind = Kind::other;
  int code = 0;  // the system's error number; 0 when refused before the system was asked
  std::string text;
};

template <class T>
using Result = std::expected<T, Error>;

// An owned descriptor of an open file or folder.
class Fd {
 public:
  Fd() = default;
  // Takes over a descriptor (for example one handed over by another layer).
  explicit Fd(int descriptor) noexcept : fd_(descriptor) {}
  Fd(Fd&& other) noexcept;
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }
  // Gives up ownership; the caller closes the descriptor.
  int release() noexcept;
  // Closes, ignoring the outcome.
  void reset() noexcept;
  // Closes now and reports the outcome (an interrupted close counts as
  // closed: the descriptor is gone either way).
  Result<void> close();
  // A second descriptor of the same open file, sharing its offset.
  Result<Fd> duplicate() const;

 private:
  int fd_ = -1;
};

// Where an operation applies. It refers to the folder descriptor, which must
// outlive it.
class Place {
 public:
  // A path, absolute or relative to the working folder.
  Place(const std::filesystem::path& path) : name_(path.native()) {}  // NOLINT: a path is a place
  // One name inside an open folder.
  static Place in(const Fd& folder, std::string_view name) { return Place(&folder, std::string(name)); }

  const Fd* folder() const { return folder_; }
  const std::string& name() const { return name_; }

 private:
  Place(const Fd* folder, std::string name) : folder_(folder), name_(std::move(name)) {}
  const Fd* folder_ = nullptr;
  std::string name_;
};

struct Time {
  std::int64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
  auto operator<=>(const Time&) const = default;
  std::chrono::system_clock::time_point as_time_point() const;
};

// Which file this is, as long as it exists: the device and inode, and its
// birth time where the file system reports one. The birth time tells a new
// file apart from a removed one whose inode number was given out again.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::optional<Time> birth;

  // Same device and inode, and the same birth time when both sides know
  // one; a side without a birth time is compared by device and inode alone.
  // (So it is not transitive across sides that lack the birth time.)
  friend bool operator==(const FileIdentity& a, const FileIdentity& b) {
    return a.device == b.device && a.inode == b.inode && (!a.birth || !b.birth || *a.birth == *b.birth);
  }
};

enum class Kind { regular, folder, link, other };

struct Status {
  Kind kind = Kind::other;
  std::uint64_t size = 0;
  FileIdentity identity;
  Time modified;
  Time changed;                  // status change
  std::uint32_t permissions = 0;  // the permission bits (07777)
  std::uint32_t owner = 0;        // the owning user's id
};

// The status of an open file, or of a place without following a link there.
Result<Status> status(const Fd& file);
Result<Status> status(const Place& place);
// The status of what a place names, following links all the way.
Result<Status> status_following(const Place& place);
// The status of what path names when no component of it is a symbolic
// link, in one lookup: Error::Kind::link when one is, unsupported when the
// kernel cannot look up this way (walk the components then).
Result<Status> status_without_links(const std::filesystem::path& path);
// The real absolute path of an existing place: no link, "." or "..", no
// repeated separator.
Result<std::filesystem::path> canonical(const std::filesystem::path& path);

enum class Access { read, write, read_write };
enum class Create {
  never,
  if_missing,
  new_only,  // Error::Kind::exists when the name is taken
};
struct Open {
  Access access = Access::read;
  Create create = Create::never;
  bool truncate = false;
  // For a file about to be read as a source the user chose: a pipe or
  // device put in its place cannot hold the open, and a terminal never
  // becomes the controlling one. Reads of a regular file are unchanged.
  bool source = false;
  std::uint32_t permissions = 0600;  // of a created file, before the process's umask
};

Result<Fd> open_file(const Place& place, const Open& how = {});
// The folder itself for listing, syncing and opening relative to it;
// Error::Kind::not_a_folder when it is something else.
Result<Fd> open_folder(const Place& place);
// The folder a path names, following links all the way.
Result<Fd> open_folder_following(const std::filesystem::path& path);
// base/names[0]/…/names[n-1], opened one component at a time, none of them a
// link (Error::Kind::link) and each a folder (Error::Kind::not_a_folder);
// an empty list gives a second descriptor of base.
Result<Fd> open_folder_chain(const Fd& base, std::span<const std::string> names);

// A file without a name in folder, open for writing; give it one with
// link_unnamed. Error::Kind::unsupported when the volume has no unnamed files.
Result<Fd> create_unnamed(const Place& folder, std::uint32_t permissions = 0600);
Result<Fd> create_unnamed(const Fd& folder, std::uint32_t permissions = 0600);
// Gives an unnamed file its name; Error::Kind::exists when the name is taken
// (never replaces a file).
Result<void> link_unnamed(const Fd& file, const Place& name);

// Error::Kind::exists when the name is taken, by a folder or anything else.
Result<void> make_folder(const Place& place, std::uint32_t permissions = 0700);

struct Entry {
  std::string name;
  Kind kind = Kind::other;  // a link is Kind::link, never what it points to
};
// Every entry but "." and "..", in the order the file system gives them.
// The folder's descriptor is left as it was.
Result<std::vector<Entry>> list_folder(const Fd& folder);
// The entries of an open folder read as they are asked for, a few hundred
// at a time, in the order the file system gives them, without "." and "..":
// a caller that stops early never reads the rest. A failed read is given
// once, as an error, and ends the entries. The stream reads through a
// descriptor of its own; the folder's is left as it was.
class FolderStream {
 public:
  static Result<FolderStream> open(const Fd& folder);
  // The next entry; nothing at the end.
  std::optional<Result<Entry>> next();

 private:
  explicit FolderStream(Fd folder);
  Fd folder_;
  std::vector<char> buffer_;
  std::size_t at_ = 0;
  std::size_t filled_ = 0;
  bool ended_ = false;
};

// The entries of the folder a path names (links followed all the way);
// Error::Kind::not_a_folder for anything else.
Result<std::vector<Entry>> list_folder_following(const std::filesystem::path& path);

// Removes a file (not a folder); Error::Kind::not_found when already gone.
Result<void> remove_file(const Place& place);
// Moves from over to, replacing a file there.
Result<void> rename(const Place& from, const Place& to);
// Moves from to to only while to is free: Error::Kind::exists when taken,
// Error::Kind::unsupported when the volume cannot rename this way (nothing
// was moved then either).
Result<void> rename_exclusive(const Place& from, const Place& to);

// Flushes a file's data, or a folder's entries, to stable storage.
Result<void> sync(const Fd& file);
Result<void> sync_folder(const Place& folder);

// Reads up to into.size() bytes; 0 at the end of the file. Interrupted
// reads are retried.
Result<std::size_t> read_some(const Fd& file, std::span<std::uint8_t> into);
// Writes some of bytes (at least one unless bytes is empty) at the file's
// offset. Interrupted writes are retried.
Result<std::size_t> write_some(const Fd& file, std::span<const std::uint8_t> bytes);
Result<void> write_all(const Fd& file, std::span<const std::uint8_t> bytes);
// Writes all of bytes at offset, leaving the file's offset alone.
Result<void> write_all_at(const Fd& file, std::span<const std::uint8_t> bytes, std::uint64_t offset);
// The whole file.
Result<std::string> read_file(const Place& place);

// A file's bytes as they were when it was mapped, read-only, for reading a
// large file once without copying it. The file must not be shortened while
// the mapping lives (reading past its new end ends the process).
class MappedFile {
 public:
  MappedFile() = default;
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  std::string_view text() const { return {data_, size_}; }

 private:
  friend Result<MappedFile> map_file(const Place& place);
  const char* data_ = nullptr;
  std::size_t size_ = 0;
};
Result<MappedFile> map_file(const Place& place);
Result<void> truncate(const Fd& file, std::uint64_t length);
Result<void> seek(const Fd& file, std::uint64_t offset);
Result<void> set_permissions(const Fd& file, std::uint32_t permissions);

// Starts writing [from, to) of the file back to the disk without waiting:
// the later sync finds less to do. A hint: failures are left to the sync.
void start_writeback(const Fd& file, std::uint64_t from, std::uint64_t to);
// Copies up to most bytes from one file's offset to the other's inside the
// kernel, advancing both; 0 at the end of from. Error::Kind::unsupported
// when the kernel cannot copy between these two files (copy another way,
// from where it stopped).
Result<std::size_t> copy_range(const Fd& from, const Fd& to, std::size_t most);

// Bytes an ordinary user may still write on the volume of path.
Result<std::uint64_t> free_space(const std::filesystem::path& path);
// Takes the exclusive lock on the open file without waiting; it is held
// until every descriptor of that open file is closed. Error::Kind::busy when
// another open file holds it.
Result<void> lock_exclusive(const Fd& file);

// Replaces a file durably: what is written goes to a temporary sibling
// (created or emptied), which commit flushes, renames over the file and
// makes lasting by flushing the folder. Readers see the old file or the new
// one, never part of one; until commit succeeds the old file is untouched.
// A replacement dropped before commit removes its temporary. The caller
// names the temporary, so that one left by a crash is reused, not piled up.
class Replacement {
 public:
  static Result<Replacement> begin(const Place& target, std::string_view temporary, std::uint32_t permissions = 0600);
  Replacement(Replacement&& other) noexcept;
  Replacement& operator=(Replacement&& other) noexcept;
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;
  ~Replacement();

  // Appends to the temporary.
  Result<void> write(std::span<const std::uint8_t> bytes);
  // Flush, rename over the target, flush the folder. Once the rename is done
  // the temporary is gone, even if the folder flush then fails.
  Result<void> commit();

 private:
  Replacement(Fd folder, std::string name, std::string temporary, Fd file)
      : folder_(std::move(folder)), name_(std::move(name)), temporary_(std::move(temporary)), file_(std::move(file)) {}
  void discard() noexcept;

  Fd folder_;
  std::string name_;
  std::string temporary_;
  Fd file_;
  bool pending_ = true;  // the temporary is ours to remove
};

// The whole replacement in one call.
Result<void> replace(const Place& target, std::string_view temporary, std::span<const std::uint8_t> content,
                     std::uint32_t permissions = 0600);

}  // namespace velun_platform::files
