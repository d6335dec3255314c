#pragma once
// The assistant's records as the session holds them in memory: stamps, the
// undo journal, copy records, permits and the per-user store. Their file
// forms are written and read by the store's persistence.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "assistant/volumes/volumes.hpp"

namespace velun_lib::assistant {

// The identity snapshot of one file system object: its size, its
// modification time (nanoseconds since the epoch, decimal) and its identity
// on the volume ("device:inode", decimal). Equal when all three are.
struct Stamp {
  std::uint64_t size = 0;
  std::string modified;
  std::string identity;
  friend bool operator==(const Stamp&, const Stamp&) = default;
  friend auto operator<=>(const Stamp&, const Stamp&) = default;
};

// A Finder-tag change: the tags before and after.
struct TagChange {
  std::vector<std::string> before;
  std::vector<std::string> after;
  friend bool operator==(const TagChange&, const TagChange&) = default;
};

// A content-source key moved by a change: (cloud file id, slot).
using SourceKey = std::pair<std::string, std::uint64_t>;

// One executed change in the undo journal.
struct JournalEntry {
  std::optional<std::vector<SourceKey>> source_keys;
  bool created_folder = false;
  std::optional<TagChange> tags;
  std::string id;
  std::string from;
  std::string to;
  Stamp stamp;
  std::uint64_t created_at = 0;  // milliseconds since the epoch
  friend bool operator==(const JournalEntry&, const JournalEntry&) = default;
};

// A local original protected by a verified cloud copy; keyed by file_id.
struct CopyRecord {
  std::string file_id;
  std::string path;
  std::string name;
  std::optional<Stamp> original;
  std::optional<std::uint64_t> unavailable_at;
  std::optional<std::string> reason;
  friend bool operator==(const CopyRecord&, const CopyRecord&) = default;
};

// One change the page asks for on an approved card.
struct Mutation {
  // Marks a software project folder as being uploaded.
  struct UploadProject {
    std::string path;
    friend bool operator==(const UploadProject&, const UploadProject&) = default;
  };
  // Replaces the Finder tags the file carries now (before) with after.
  struct Tags {
    std::string path;
    std::vector<std::string> before;
    std::vector<std::string> after;
    friend bool operator==(const Tags&, const Tags&) = default;
  };
  // Moves an item into another folder, keeping its name where it is free.
  struct Move {
    std::string path;
    std::string destination;
    friend bool operator==(const Move&, const Move&) = default;
  };
  // Renames an item in its folder; a new extension only when allowed.
  struct Rename {
    std::string path;
    std::string name;
    bool change_extension = false;
    friend bool operator==(const Rename&, const Rename&) = default;
  };
  // Creates an empty folder name inside parent.
  struct Create {
    std::string parent;
    std::string name;
    friend bool operator==(const Create&, const Create&) = default;
  };
  // Moves a file or package to the Trash.
  struct Trash {
    std::string path;
    bool verified = false;
    bool second_confirmation = false;
    friend bool operator==(const Trash&, const Trash&) = default;
  };

  std::variant<UploadProject, Tags, Move, Rename, Create, Trash> change;
  friend bool operator==(const Mutation&, const Mutation&) = default;
};

// A single-use permit: one validated change waiting for execution. Where
// only the activity matters (the stop rule), Permit{activity} is enough.
struct Permit {
  Permit() = default;
  Permit(std::optional<std::string> activity, Mutation mutation = {}, std::optional<Stamp> stamp = std::nullopt,
         std::uint64_t generation = 0)
      : activity(std::move(activity)), mutation(std::move(mutation)), stamp(std::move(stamp)), generation(generation) {}

  std::optional<std::string> activity;  // the activity that asked for it
  Mutation mutation;                    // the change exactly as validated
  std::optional<Stamp> stamp;           // the object as the user saw it; none for a create
  std::uint64_t generation = 0;         // the assistant generation of the asking ticket
};

// The persisted assistant record of one user.
struct Store {
  bool whole_mac = false;
  std::vector<std::filesystem::path> whole_roots;
  std::vector<volumes::Volume> whole_volumes;
  std::vector<volumes::Volume> declined_volumes;
  bool protection_uncertain = false;
  std::vector<std::filesystem::path> roots;
  std::vector<JournalEntry> journal;
  std::vector<JournalEntry> source_relocations;
  std::vector<CopyRecord> copy_journal;
};

// Whole milliseconds since the epoch, dating journal entries and copy
// records; 0 for a time before the epoch.
std::uint64_t now_ms(std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace velun_lib::assistant
