/*
 * Exercises the register of temporary download files against a real folder: one holder at a time,
 * private network files, tracked files that are removed unless published, the sweep at the next
 * start, and the free space rule. A test opens a storage, works through its journal, then ends it
 * and opens again, because the sweep runs inside open. State passes between two opens through the
 * files on disk, so leftovers are staged by writing the register and the files by hand before
 * opening. The last test runs a whole download in a child process, kills it at each reported step
 * and checks what the next start leaves.
 */
#include "download_storage/download_storage.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <algorithm>
#include <string>
#include <vector>

#include "support/kill_points.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using velun_test::TempFolder;
using velun_lib::download_storage::available_space;
using velun_lib::download_storage::check_space;
using velun_lib::download_storage::DownloadStorage;
using velun_lib::download_storage::parse_register;
using velun_lib::download_storage::TempJournal;

// The stream is a temporary, so it is flushed and closed when the statement ends and the next line
// can read the file or take its identity. Existing content is replaced.
void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
// A file that cannot be opened reads as an empty string, so a comparison with expected text fails
// instead of throwing.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The methods just build paths and create nothing. A test that puts a register in place before the
// first open has to create data() itself.
struct Folders {
  TempFolder root;
  fs::path cache() const { return root.path() / "cache"; }
  fs::path data() const { return root.path() / "data"; }
  fs::path register_file() const { return data() / "download-temps.json"; }
};

// The register text for entries of files as they are now.
std::string entry_text(const fs::path& path, bool reservation) {
  // lstat describes the name itself, not the target of a link.
  struct stat status {};
  ::lstat(path.c_str(), &status);
  // For /t/a on device 5 with inode 7 this gives
  // "/t/a":{"identity":{"device":5,"inode":7,"created":null},"reservation":false}. The caller adds
  // the outer braces and commas. The path goes in unescaped, so it must hold no quote or
  // backslash.
  return "\"" + path.string() + "\":{\"identity\":{\"device\":" + std::to_string(status.st_dev) +
         ",\"inode\":" + std::to_string(status.st_ino) + ",\"created\":null},\"reservation\":" +
         (reservation ? "true" : "false") + "}";
}

TEST(DownloadStorage, ASecondInstanceIsRefusedUntilTheFirstEnds) {
  Folders folders;
  auto first = DownloadStorage::open(folders.cache(), folders.data());
  ASSERT_TRUE(first) << first.error();
  // Opening writes an empty register at once, before any file is tracked.
  EXPECT_EQ(read(folders.register_file()), "{}");
  EXPECT_TRUE(fs::is_directory(folders.cache() / "downloads"));
  auto second = DownloadStorage::open(folders.cache(), folders.data());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "Inna instancja Velun używa rejestru pobierania.");
  // This resets the pointer inside the result, which ends the first storage and gives up its hold
  // on the register. The second result holds an error and so keeps nothing open.
  first->reset();
  EXPECT_TRUE(DownloadStorage::open(folders.cache(), folders.data()));
}

// The downloads folder is a private one of the program's own, made and swept
// like its other temporary folders: a link in its place is not followed but
// set aside, and the start goes on with a new folder.
TEST(DownloadStorage, DownloadsFolderIsPrivateAndNeverALink) {
  Folders folders;
  auto storage = DownloadStorage::open(folders.cache(), folders.data());
  ASSERT_TRUE(storage) << storage.error();
  const fs::path downloads = folders.cache() / "downloads";
  // The mask covers the set-id and sticky bits too, so the mode has to be exactly 0700.
  EXPECT_EQ(fs::status(downloads).permissions() & fs::perms::mask, fs::perms::owner_all);
  EXPECT_EQ((*storage)->downloads(), fs::canonical(downloads));
  // The storage has to end before the folder is swapped, or the reopening below would be refused
  // as a second instance.
  storage->reset();

  // This removes an empty directory and throws on a full one, so it also shows that the storage
  // left nothing inside.
  fs::remove(downloads);
  const fs::path elsewhere = folders.root.path() / "elsewhere";
  fs::create_directories(elsewhere);
  // The name has the form the sweep deletes, as the sweep test below shows, so a sweep that
  // followed the link would remove this file.
  const fs::path foreign = elsewhere / "0b7e9a1c-3f2d-4e5a-9b8c-7d6e5f4a3b2c.network";
  write(foreign, "not ours");
  fs::create_directory_symlink(elsewhere, downloads);
  auto reopened = DownloadStorage::open(folders.cache(), folders.data());
  ASSERT_TRUE(reopened) << reopened.error();
  EXPECT_EQ(read(foreign), "not ours");
  EXPECT_FALSE(fs::is_symlink(downloads));
  EXPECT_TRUE(fs::is_directory(downloads));
  std::size_t aside = 0;
  for (const auto& entry : fs::directory_iterator(folders.cache())) {
    // symlink_status asks about the entry itself. A plain status would follow the link and report
    // the directory behind it, and the link set aside would not be counted.
    aside += entry.path().filename().string().starts_with("downloads.damaged-") && fs::is_symlink(entry.symlink_status());
  }
  EXPECT_EQ(aside, 1u);
}

// Network files are fresh, private and exclusive, and an earlier run's are
// swept at the next start.
TEST(DownloadStorage, NetworkFilesAreFreshAndSweptAtTheNextStart) {
  Folders folders;
  auto storage = DownloadStorage::open(folders.cache(), folders.data());
  ASSERT_TRUE(storage) << storage.error();
  auto first = (*storage)->network_file();
  auto second = (*storage)->network_file();
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->path, second->path);
  EXPECT_EQ(first->path.parent_path(), (*storage)->downloads());
  EXPECT_TRUE(first->path.filename().string().ends_with(".network"));
  struct stat status {};
  ASSERT_EQ(::lstat(first->path.c_str(), &status), 0);
  // 07777 drops the file type bits and keeps the permissions with the set-id and sticky bits.
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  ASSERT_EQ(::write(first->file.get(), "raw", 3), 3);
  char back[3];
  // pread takes its own offset. After the write the file position is 3, so a plain read would find
  // the end of the file and return 0.
  EXPECT_EQ(::pread(first->file.get(), back, sizeof back, 0), 3) << "open for reading too";
  storage->reset();
  first->file.reset();

  ASSERT_TRUE(DownloadStorage::open(folders.cache(), folders.data()));
  EXPECT_FALSE(fs::exists(first->path));
  EXPECT_FALSE(fs::exists(second->path));
}

TEST(DownloadStorage, TrackedFilesAreRegisteredAndRemovedUnlessPublished) {
  Folders folders;
  auto storage = DownloadStorage::open(folders.cache(), folders.data());
  ASSERT_TRUE(storage);
  const auto journal = (*storage)->journal();
  const fs::path dropped = folders.root.path() / ".a.velun-part";
  const fs::path kept = folders.root.path() / ".b.velun-part";
  {
    // The block's end destroys the tracked file, and that is what removes it from disk and from
    // the register.
    auto a = TempJournal::create(journal, dropped, false);
    ASSERT_TRUE(a) << a.error();
    EXPECT_FALSE(journal->is_empty());
    EXPECT_NE(read(folders.register_file()).find(dropped.string()), std::string::npos);
    // The refused attempt must not clean up on its way out: the name and its entry belong to the
    // tracked file above.
    EXPECT_FALSE(TempJournal::create(journal, dropped, false)) << "created exclusively";
    EXPECT_EQ(journal->entries().count(dropped.string()), 1u) << "the refused name keeps the first file's entry";
  }
  EXPECT_FALSE(fs::exists(dropped));
  EXPECT_TRUE(journal->is_empty());
  {
    auto b = TempJournal::create(journal, kept, false);
    ASSERT_TRUE(b);
    ASSERT_EQ(::write(*(*b)->file(), "data", 4), 4);
    // The order is prepare, rename, published. Preparing closes the file, so file() answers an
    // error from here on, while the entry stays registered until published() forgets it. A process
    // that ends in between leaves an entry for a name that is gone, which harms nothing.
    ASSERT_TRUE((*b)->prepare_publish());
    EXPECT_EQ((*b)->file().error(), "Plik jest już zamknięty.");
    fs::rename(kept, folders.root.path() / "final.txt");
    (*b)->published();
  }
  EXPECT_EQ(read(folders.root.path() / "final.txt"), "data");
  EXPECT_TRUE(journal->is_empty());
  EXPECT_EQ(read(folders.register_file()), "{}");
}

TEST(DownloadStorage, TheSweepRemovesOnlyTheRegisteredFiles) {
  Folders folders;
  fs::create_directories(folders.data());
  const fs::path dir = folders.root.path() / "dest";
  fs::create_directories(dir);
  const fs::path leftover = dir / ".1.velun-part";
  const fs::path replaced = dir / ".2.velun-part";
  const fs::path full_reservation = dir / ".3.velun-part";
  const fs::path empty_reservation = dir / ".4.velun-part";
  // The folder "gone" is not created, so the sweep cannot tell whether the file still exists and
  // has to keep the entry.
  const fs::path unmounted = folders.root.path() / "gone" / ".5.velun-part";
  write(leftover, "partial");
  write(replaced, "old");
  write(full_reservation, "content");
  write(empty_reservation, "");
  // The entry is taken before the file is replaced, since entry_text reads the inode the name has
  // at that moment.
  const std::string replaced_entry = entry_text(replaced, false);
  // A second name keeps the old inode alive, so the new file cannot get it.
  fs::create_hard_link(replaced, folders.root.path() / "old-inode");
  fs::remove(replaced);
  write(replaced, "the user's new file");
  // The last entry uses the array form, [[device, inode, created], reservation]. It is read like
  // the object form and comes back as an object when the register is rewritten.
  std::string text = "{" + entry_text(leftover, false) + "," + replaced_entry + "," +
                     entry_text(full_reservation, true) + "," + entry_text(empty_reservation, true) + ",\"" +
                     unmounted.string() + "\":[[1,2,null],false]}";
  write(folders.register_file(), text);
  // Network data of an earlier run, beside names that are not ours.
  fs::create_directories(folders.cache() / "downloads");
  const fs::path network = folders.cache() / "downloads" / "0b7e9a1c-3f2d-4e5a-9b8c-7d6e5f4a3b2c.network";
  write(network, "raw");
  // The ending alone is not enough to be swept, and the directory below shows that a matching name
  // is not enough either: it has to be a file.
  write(folders.cache() / "downloads" / "notes.network", "keep");
  fs::create_directory(folders.cache() / "downloads" / "1b7e9a1c-3f2d-4e5a-9b8c-7d6e5f4a3b2c.network");

  ::testing::internal::CaptureStderr();
  auto storage = DownloadStorage::open(folders.cache(), folders.data());
  const std::string stderr_text = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(storage) << storage.error();
  EXPECT_FALSE(fs::exists(leftover));
  EXPECT_EQ(read(replaced), "the user's new file");
  // A reservation is removed just while it is empty. This one holds 7 bytes, so the file stays,
  // yet its entry is dropped like that of the replaced file.
  EXPECT_EQ(read(full_reservation), "content");
  EXPECT_FALSE(fs::exists(empty_reservation));
  EXPECT_FALSE(fs::exists(network));
  EXPECT_TRUE(fs::exists(folders.cache() / "downloads" / "notes.network"));
  EXPECT_TRUE(fs::is_directory(folders.cache() / "downloads" / "1b7e9a1c-3f2d-4e5a-9b8c-7d6e5f4a3b2c.network"));
  // Only the entry inside a folder that is not there stays, with one line.
  const auto entries = (*storage)->journal()->entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries.begin()->first, unmounted.string());
  EXPECT_EQ(stderr_text, "Nie udało się jeszcze usunąć pliku tymczasowego pobierania.\n");
  EXPECT_EQ(read(folders.register_file()),
            "{\"" + unmounted.string() + "\":{\"identity\":{\"device\":1,\"inode\":2,\"created\":null},"
            "\"reservation\":false}}");
}

TEST(DownloadStorage, AMalformedRegisterIsSetAsideAndTheStartGoesOn) {
  // In turn: no text at all, a cut-off array, an identity without an inode, the same key twice, an
  // array identity with two members instead of three, and a negative number.
  for (const std::string text : {"", "[", "{\"a\":{\"identity\":{\"device\":1},\"reservation\":false}}",
                                 "{\"a\":[[1,2,null],false],\"a\":[[1,2,null],false]}", "{\"a\":[[1,2],false]}",
                                 "{\"a\":{\"identity\":[-1,2,null],\"reservation\":false}}"}) {
    Folders folders;
    fs::create_directories(folders.data());
    write(folders.register_file(), text);
    auto storage = DownloadStorage::open(folders.cache(), folders.data());
    ASSERT_TRUE(storage) << text << ": " << storage.error();
    EXPECT_TRUE((*storage)->journal()->entries().empty()) << text;
    std::vector<fs::path> aside;
    for (const auto& entry : fs::directory_iterator(folders.data())) {
      if (entry.path().filename().string().starts_with("download-temps.json.damaged-")) aside.push_back(entry);
    }
    ASSERT_EQ(aside.size(), 1u) << text;
    // The text set aside is unchanged, so nothing of the unreadable register is lost.
    EXPECT_EQ(read(aside[0]), text);
  }
  // Unknown keys and a numeric "created" are read; such an entry is never acted on.
  const auto parsed = parse_register(
      "{\"/x\":{\"identity\":{\"device\":1,\"inode\":2,\"created\":340282366920938463463374607431768211455,"
      "\"more\":1},\"reservation\":true,\"other\":[]}}");
  ASSERT_TRUE(parsed) << parsed.error();
  // The number is 2^128 - 1, which does not fit 64 bits. The entry is still read, but marked as
  // matching no file.
  EXPECT_TRUE(parsed->at("/x").identity.unmatched);
  EXPECT_TRUE(parsed->at("/x").reservation);
}

// In these cases both free space figures must reach twice the size: size 1 passes with 2 and 2,
// but not with 1 and 2 or 2 and 1.
TEST(DownloadStorage, SpaceRule) {
  EXPECT_TRUE(check_space(0, 0, 0));
  EXPECT_FALSE(check_space(1, 1, 2));
  EXPECT_FALSE(check_space(1, 2, 1));
  EXPECT_TRUE(check_space(1, 2, 2));
  // Twice 2^63 is 2^64, which wraps to 0 in 64 bits and would then fit anywhere. It has to be
  // refused even with the largest figures.
  EXPECT_EQ(check_space(std::uint64_t{1} << 63, UINT64_MAX, UINT64_MAX).error(), "download_no_space");
  TempFolder folder;
  EXPECT_TRUE(available_space(folder.path()));
  EXPECT_EQ(available_space(folder.path() / "missing").error(), "free_space_unavailable");
  // The explicit length keeps the zero byte in the path. Built from a plain C string, the path
  // would end after "a".
  EXPECT_EQ(available_space(std::string("a\0b", 3)).error(), "file_io");
}

// What one download does with the register, step by step: network data in
// "downloads", a part file that is published (synced, renamed to its name,
// forgotten), a part file that is dropped, and a reservation held until the
// end. Answers the child's exit status.
int publish_and_drop(const Folders& folders, const fs::path& dest, const velun_test::StepHook& hook) {
  // Each failure returns its own number, so the status the parent sees tells which part went
  // wrong.
  auto storage = DownloadStorage::open(folders.cache(), folders.data(), hook);
  if (!storage) return 2;
  const auto& journal = (*storage)->journal();
  auto network = (*storage)->network_file();
  if (!network || ::write(network->file.get(), "raw", 3) != 3) return 3;
  auto reservation = TempJournal::create(journal, dest / "reserved.bin", true);
  auto kept = TempJournal::create(journal, dest / ".kept.velun-part", false);
  if (!reservation || !kept) return 4;
  if (::write(*(*kept)->file(), "whole", 5) != 5 || !(*kept)->prepare_publish()) return 5;
  std::error_code error;
  // The error code overload keeps a failed rename from throwing, so the child can answer 6.
  fs::rename(dest / ".kept.velun-part", dest / "kept.bin", error);
  if (error) return 6;
  // The rename is done here and not by the journal, so it is reported by hand as a step to be
  // killed at. The parent relies on this name to know that the file must now exist.
  journal->reached("renamed");
  (*kept)->published();
  auto dropped = TempJournal::create(journal, dest / ".dropped.velun-part", false);
  if (!dropped || ::write(*(*dropped)->file(), "partial", 7) != 7) return 7;
  dropped->reset();
  // Locals are destroyed in reverse order, so the reservation is dropped while the storage is
  // still open.
  return 0;
}

// A process killed at any durable step of creating, publishing and dropping
// registered files leaves, after the next start, the published file whole
// once it was renamed, and nothing else: no part file, no reservation, no
// network data, no entry.
TEST(DownloadStorage, AKillAtAnyStepLeavesOnlyThePublishedFileAfterTheNextStart) {
  Folders folders;
  const fs::path dest = folders.root.path() / "dest";
  // Not cleared between runs. It relies on steps being checked in the order they happen: from
  // "renamed" on, each later kill must leave kept.bin.
  bool renamed = false;
  const auto steps = velun_test::kill_at_every_step(
      [&] {
        // A clean start for the child. Just dest is made again, since open creates the other two
        // folders.
        for (const auto& folder : {folders.cache(), folders.data(), dest}) fs::remove_all(folder);
        fs::create_directories(dest);
      },
      [&](const velun_test::StepHook& hook) { return publish_and_drop(folders, dest, hook); },
      [&](const std::string& step) {
        renamed = renamed || step == "renamed";
        // This open is the next start, and its sweep does the cleaning, so it has to come before
        // the checks.
        auto storage = DownloadStorage::open(folders.cache(), folders.data());
        ASSERT_TRUE(storage) << storage.error();
        EXPECT_TRUE((*storage)->journal()->is_empty());
        EXPECT_TRUE(fs::is_empty((*storage)->downloads()));
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(dest)) left.push_back(entry.path().filename());
        EXPECT_EQ(left, renamed ? std::vector<std::string>{"kept.bin"} : std::vector<std::string>{});
        if (renamed) {
          EXPECT_EQ(read(dest / "kept.bin"), "whole");
        }
      },
      [&](int status) { EXPECT_EQ(status, 0); });
  // Without this check a step that is no longer reported would go untested while the test still
  // passed.
  for (const char* step : {"entry registered", "part synced", "renamed", "entry forgotten", "part removed"})
    EXPECT_NE(std::ranges::find(steps, step), steps.end()) << "no step \"" << step << "\" was reported";
}

}  // namespace
