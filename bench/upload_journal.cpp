// Upload journal figures: durable appends per second for batches of 1 and of
// 200 changes (each batch one synced line), and the open time of a journal
// holding 100,000 records beside its baseline: the time this machine takes
// to allocate and first write as much memory as the open keeps, in blocks of
// about a record's size. On a virtual machine that backs its memory lazily
// that first write costs far more than on bare hardware, and it bounds how
// fast holding every record in memory can be.
#include "assistant/content/content.hpp"
#include "upload_journal/upload_journal.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <malloc.h>
#include <memory>
#include <string>
#include <vector>

#include "upload_journal/file_io.hpp"

namespace {

namespace fs = std::filesystem;
using namespace velun_lib::upload_journal;
using Clock = std::chrono::steady_clock;

const std::string kUser = "6f1e6a52-8a51-4d4b-9b43-0c1f6c3c9d10";

std::string numbered_id(std::uint64_t n) {
  char text[40];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012llu", static_cast<unsigned long long>(n));
  return text;
}

// A reserved encrypted part upload, about the size the page writes.
Record sample_record(std::uint64_t n) {
  Record record;
  record.upload.file_id = numbered_id(n);
  record.upload.method = "multipart";
  record.upload.encrypted = true;
  record.upload.part_size = 8388608;
  record.upload.part_count = 4;
  record.path = "/home/user/Documents/Projects/report-" + std::to_string(n) + ".pdf";
  record.name = "report-" + std::to_string(n) + ".pdf";
  record.identity = {
      false, 31457280, "2049", std::to_string(1000000 + n), "1700000000:123456789", "1700000000:123456789"};
  record.parts = {Part{1, "\"9b2cf535f27731c974343645a3985328\""}, Part{2, "\"6f5902ac237024bdd0c176cb93063dc4\""}};
  record.source_path = "/home/user/.cache/velun/uploads/" + numbered_id(n) + ".velun-enc";
  record.source_identity = record.identity;
  record.wrapped_key = std::string(96, 'k');
  return record;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void appends(const fs::path& folder, std::size_t batch, std::size_t batches) {
  auto journal = UploadJournal::open(folder, velun_lib::assistant::content::remember_encrypted_uploads);
  if (!journal) {
    std::fprintf(stderr, "open: %s\n", journal.error().c_str());
    std::exit(1);
  }
  std::uint64_t next = 0;
  const auto start = Clock::now();
  for (std::size_t b = 0; b < batches; ++b) {
    std::vector<Change> changes;
    for (std::size_t i = 0; i < batch; ++i, ++next) changes.push_back(Change{numbered_id(next), sample_record(next)});
    if (auto done = (*journal)->update_batch(kUser, changes); !done) {
      std::fprintf(stderr, "update_batch: %s\n", done.error().c_str());
      std::exit(1);
    }
  }
  const double elapsed = seconds_since(start);
  std::printf("batches of %3zu: %6zu changes in %7.3f s: %9.0f changes/s, %7.0f synced lines/s\n", batch, next, elapsed,
              static_cast<double>(next) / elapsed, static_cast<double>(batches) / elapsed);
}

// Bytes the allocator has handed out and not taken back.
std::size_t heap_in_use() {
  const auto info = ::mallinfo2();
  return info.uordblks + info.hblkhd;
}

// Seconds to allocate bytes in blocks of block bytes and write each of their
// pages once.
double fresh_memory_seconds(std::size_t bytes, std::size_t block) {
  std::vector<std::unique_ptr<char[]>> blocks;
  blocks.reserve(bytes / block + 1);
  const auto start = Clock::now();
  for (std::size_t made = 0; made < bytes; made += block) {
    auto& made_block = blocks.emplace_back(new char[block]);
    for (std::size_t at = 0; at < block; at += 512) made_block[at] = static_cast<char>(at);
  }
  return seconds_since(start);
}

void open_large(const fs::path& folder, std::size_t records) {
  // Written the way a compaction writes it: 200 records per line.
  std::string text;
  for (std::size_t first = 0; first < records; first += kRecordsPerLine) {
    Transaction line{kUser, {}};
    for (std::size_t n = first; n < std::min(records, first + kRecordsPerLine); ++n) {
      line.changes.push_back(Change{numbered_id(n), sample_record(n)});
    }
    text += encode_line(line);
  }
  const auto path = folder / kJournalName;
  auto fd = file_io::open_for_writing(path, true);
  // Synced like every journal the program leaves behind, so that the open
  // below is timed without writing back this program's own fresh pages.
  if (!fd || !file_io::write_at(*fd, text, 0, path) || !file_io::sync(*fd, path)) {
    std::fprintf(stderr, "could not write %s\n", path.c_str());
    std::exit(1);
  }
  fd->close();
  const double text_mib = static_cast<double>(text.size()) / (1024 * 1024);
  text = std::string();
  const std::size_t in_use = heap_in_use();
  const auto start = Clock::now();
  auto journal = UploadJournal::open(folder, velun_lib::assistant::content::remember_encrypted_uploads);
  const double elapsed = seconds_since(start);
  if (!journal) {
    std::fprintf(stderr, "open: %s\n", journal.error().c_str());
    std::exit(1);
  }
  const std::size_t kept = heap_in_use() - in_use;
  const double baseline = fresh_memory_seconds(kept, 1024);
  std::printf("open of %zu records (%.1f MiB): %.3f s (aim < 1 s; %zu records listed)\n", records, text_mib, elapsed,
              (*journal)->list(kUser)->size());
  std::printf("baseline: allocating and first writing the %.0f MiB the open keeps: %.3f s (open / baseline %.2f)\n",
              static_cast<double>(kept) / (1024 * 1024), baseline, elapsed / baseline);
}

}  // namespace

int main() {
  std::string pattern = (fs::temp_directory_path() / "velun-bench-journal-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return 1;
  const fs::path root = pattern;
  appends(root / "single", 1, 500);
  appends(root / "batch", 200, 50);
  fs::create_directories(root / "large");
  open_large(root / "large", 100000);
  std::error_code ignored;
  fs::remove_all(root, ignored);
}
