// Appends the crash test's operations from the given number on and writes
// each operation's number to standard output once its change is durable.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "assistant/content/content.hpp"
#include "upload_journal/crash_ops.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: upload_journal_crash_child DATA_DIR FIRST_OP\n");
    return 2;
  }
  auto journal = velun_lib::upload_journal::UploadJournal::open(argv[1], velun_lib::assistant::content::remember_encrypted_uploads);
  if (!journal) {
    std::fprintf(stderr, "open: %s\n", journal.error().c_str());
    return 1;
  }
  for (std::uint64_t op = std::strtoull(argv[2], nullptr, 10);; ++op) {
    const auto changes = upload_journal_test::crash_changes(op);
    if (auto done = (*journal)->update_batch(upload_journal_test::crash_user(op), changes); !done) {
      std::fprintf(stderr, "update_batch %llu: %s\n", static_cast<unsigned long long>(op), done.error().c_str());
      return 1;
    }
    const auto ack = std::to_string(op) + "\n";
    if (::write(STDOUT_FILENO, ack.data(), ack.size()) != static_cast<ssize_t>(ack.size())) return 1;
  }
}
