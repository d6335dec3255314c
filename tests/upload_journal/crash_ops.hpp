#pragma once
// The sequence of journal changes that the crash tests append: a pure
// function of the operation's number, so that a test can compute what the
// journal must hold after any number of them.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "upload_journal/upload_journal.hpp"

namespace upload_journal_test {

using velun_lib::upload_journal::Change;
using velun_lib::upload_journal::Record;

inline std::string numbered_id(std::uint64_t n) {
  char text[40];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012llu", static_cast<unsigned long long>(n));
  return text;
}

// A reserved (not queued) single upload keyed by its file id.
inline Record running_record(const std::string& id, const std::string& path) {
  Record record;
  record.upload.file_id = id;
  record.upload.method = "single";
  record.path = path;
  record.name = "file.bin";
  record.identity = {false, 1, "2049", "77", "1700000000:1", "1700000000:2"};
  record.source_path = path;
  record.source_identity = record.identity;
  return record;
}

inline const std::vector<std::string>& crash_users() {
  static const std::vector<std::string> users = {numbered_id(900001), numbered_id(900002), numbered_id(900003)};
  return users;
}

inline std::string crash_user(std::uint64_t op) { return crash_users()[op % crash_users().size()]; }

// Operation op: a batch of 1 to 8 changes over 40 record ids, about one in
// four a removal; the longest lines span two pages.
inline std::vector<Change> crash_changes(std::uint64_t op) {
  std::vector<Change> changes;
  const std::uint64_t count = 1 + (op * 5) % 8;
  for (std::uint64_t i = 0; i < count; ++i) {
    const auto id = numbered_id((op * 31 + i * 17) % 40);
    if ((op + i) % 4 == 3) {
      changes.push_back(Change{id, std::nullopt});
    } else {
      const auto path = "/src/" + std::to_string(op) + "/" + std::to_string(i) + "/" + std::string(40 * (op % 7), 'p');
      changes.push_back(Change{id, running_record(id, path)});
    }
  }
  return changes;
}

}  // namespace upload_journal_test
