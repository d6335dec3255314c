// Upload journal figures: durable appends per second for batches of 1 and of
// 200 changes (each batch one synced line), and the open time of a journal
// holding 100,000 records.
#include "assistant/content/content.hpp"
#include "upload_journal/upload_journal.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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
  const auto start = Clock::now();
  auto journal = UploadJournal::open(folder, velun_lib::assistant::content::remember_encrypted_uploads);
  const double elapsed = seconds_since(start);
  if (!journal) {
    std::fprintf(stderr, "open: %s\n", journal.error().c_str());
    std::exit(1);
  }
  std::printf("open of %zu records (%.1f MiB): %.3f s (aim < 1 s; %zu records listed)\n", records,
              static_cast<double>(text.size()) / (1024 * 1024), elapsed, (*journal)->list(kUser)->size());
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
