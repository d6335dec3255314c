// The files seam on real files in a scratch folder.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "scratch.hpp"
#include "velun_platform/files.hpp"
#include "velun_platform/secret_bytes.hpp"

namespace {

namespace fs = std::filesystem;
namespace files = velun_platform::files;
using files::Error;
using platform_test::Scratch;
using velun_platform::as_bytes;

void put(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

files::Fd folder_fd(const fs::path& path) {
  auto folder = files::open_folder(path);
  EXPECT_TRUE(folder) << folder.error().text;
  return folder ? std::move(*folder) : files::Fd();
}

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// ---- links and names ---------------------------------------------------------

// Every operation that names a place refuses, or acts on, a link there
// itself: nothing reaches the file the link points to.
TEST(FilesLinks, NoOperationFollowsALinkInTheLastComponent) {
  Scratch scratch;
  put(scratch / "target.txt", "kept");
  fs::create_directory(scratch / "real");
  fs::create_symlink(scratch / "target.txt", scratch / "link.txt");
  fs::create_symlink(scratch / "real", scratch / "folder-link");
  const files::Fd folder = folder_fd(scratch.path());

  for (const files::Place& place : {files::Place(scratch / "link.txt"), files::Place::in(folder, "link.txt")}) {
    for (const files::Open& how : {files::Open{}, files::Open{.access = files::Access::write},
                                    files::Open{.access = files::Access::write, .create = files::Create::if_missing},
                                    files::Open{.source = true}}) {
      const auto opened = files::open_file(place, how);
      ASSERT_FALSE(opened) << place.name();
      EXPECT_EQ(opened.error().kind, Error::Kind::link) << opened.error().text;
    }
    const auto found = files::status(place);
    ASSERT_TRUE(found) << found.error().text;
    EXPECT_EQ(found->kind, files::Kind::link);
  }
  for (const files::Place& place : {files::Place(scratch / "folder-link"), files::Place::in(folder, "folder-link")}) {
    const auto opened = files::open_folder(place);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind, Error::Kind::link) << opened.error().text;
  }
  const auto not_folder = files::open_folder(scratch / "target.txt");
  ASSERT_FALSE(not_folder);
  EXPECT_EQ(not_folder.error().kind, Error::Kind::not_a_folder);

  // Removing or renaming the link moves the link, never its target.
  ASSERT_TRUE(files::rename_exclusive(files::Place::in(folder, "link.txt"), files::Place::in(folder, "moved.txt")));
  EXPECT_TRUE(fs::is_symlink(scratch / "moved.txt"));
  ASSERT_TRUE(files::remove_file(files::Place::in(folder, "moved.txt")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(scratch / "moved.txt")));
  EXPECT_EQ(contents(scratch / "target.txt"), "kept");
}

// A chain of folders is refused at whichever component is a link, the first,
// a middle or the last one, and at a component that is not a folder.
TEST(FilesLinks, FolderChainRefusesALinkAtEveryComponent) {
  const std::vector<std::string> chain{"a", "b", "c"};
  for (std::size_t linked = 0; linked < chain.size(); ++linked) {
    Scratch scratch;
    fs::create_directories(scratch / "a/b/c");
    fs::create_directories(scratch / "elsewhere/b/c");
    fs::path at = scratch.path();
    for (std::size_t i = 0; i < linked; ++i) at /= chain[i];
    // The same tree behind the link, so that only the link itself is wrong.
    fs::remove_all(at / chain[linked]);
    fs::path twin = scratch / "elsewhere";
    for (std::size_t i = 1; i <= linked; ++i) twin /= chain[i];
    fs::create_symlink(twin, at / chain[linked]);

    const files::Fd base = folder_fd(scratch.path());
    const auto opened = files::open_folder_chain(base, chain);
    ASSERT_FALSE(opened) << "link at " << linked;
    EXPECT_EQ(opened.error().kind, Error::Kind::link) << opened.error().text;
  }

  Scratch scratch;
  fs::create_directories(scratch / "a/b");
  put(scratch / "a/b/c", "a file");
  const files::Fd base = folder_fd(scratch.path());
  const auto file_in_chain = files::open_folder_chain(base, chain);
  ASSERT_FALSE(file_in_chain);
  EXPECT_EQ(file_in_chain.error().kind, Error::Kind::not_a_folder);

  fs::create_directory(scratch / "a/b/d");
  const std::vector<std::string> good{"a", "b", "d"};
  auto opened = files::open_folder_chain(base, good);
  ASSERT_TRUE(opened) << opened.error().text;
  ASSERT_TRUE(files::make_folder(files::Place::in(*opened, "made")));
  EXPECT_TRUE(fs::is_directory(scratch / "a/b/d/made"));
}

// Names that are not one component are refused before the system is asked
// (error number 0), in a chain and as a name inside a folder.
TEST(FilesLinks, NamesThatAreNotOneComponentAreRefused) {
  Scratch scratch;
  fs::create_directories(scratch / "a/b");
  const files::Fd base = folder_fd(scratch.path());
  const std::vector<std::string> bad{"", ".", "..", "a/b", "/a", std::string("a\0b", 3)};
  for (const auto& name : bad) {
    const std::vector<std::string> chain{"a", name};
    const auto opened = files::open_folder_chain(base, chain);
    ASSERT_FALSE(opened) << name;
    EXPECT_EQ(opened.error().kind, Error::Kind::invalid_name) << name;
    EXPECT_EQ(opened.error().code, 0);

    const auto made = files::make_folder(files::Place::in(base, name));
    ASSERT_FALSE(made) << name;
    EXPECT_EQ(made.error().kind, Error::Kind::invalid_name) << name;
    const auto file = files::open_file(files::Place::in(base, name), {.access = files::Access::write,
                                                                       .create = files::Create::if_missing});
    ASSERT_FALSE(file) << name;
    EXPECT_EQ(file.error().kind, Error::Kind::invalid_name) << name;
  }
  const auto nul_path = files::status(fs::path(std::string("a\0b", 3)));
  ASSERT_FALSE(nul_path);
  EXPECT_EQ(nul_path.error().kind, Error::Kind::invalid_name);
  EXPECT_EQ(names_in(scratch.path()), std::set<std::string>{"a"});
}

// ---- exclusive rename ---------------------------------------------------------

TEST(FilesRename, ExclusiveRenameNeverReplacesAndPlainRenameDoes) {
  Scratch scratch;
  put(scratch / "new.part", "new");
  put(scratch / "taken.txt", "old");
  const files::Fd folder = folder_fd(scratch.path());

  const auto refused = files::rename_exclusive(files::Place::in(folder, "new.part"), scratch / "taken.txt");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, Error::Kind::exists);
  EXPECT_EQ(contents(scratch / "taken.txt"), "old");
  EXPECT_EQ(contents(scratch / "new.part"), "new");

  ASSERT_TRUE(files::rename_exclusive(scratch / "new.part", files::Place::in(folder, "free.txt")));
  EXPECT_EQ(contents(scratch / "free.txt"), "new");
  EXPECT_FALSE(fs::exists(scratch / "new.part"));

  const auto gone = files::rename_exclusive(scratch / "new.part", scratch / "other.txt");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind, Error::Kind::not_found);

  ASSERT_TRUE(files::rename(files::Place::in(folder, "free.txt"), files::Place::in(folder, "taken.txt")));
  EXPECT_EQ(contents(scratch / "taken.txt"), "new");
}

// ---- identity and status ---------------------------------------------------------

TEST(FilesIdentity, StatusAgreesWithTheSystemsStatAndAcrossForms) {
  Scratch scratch;
  put(scratch / "a.txt", "12345");
  struct stat system_status {};
  ASSERT_EQ(::lstat((scratch / "a.txt").c_str(), &system_status), 0);
  auto file = files::open_file(scratch / "a.txt");
  ASSERT_TRUE(file);
  const auto by_fd = files::status(*file);
  const auto by_path = files::status(scratch / "a.txt");
  ASSERT_TRUE(by_fd && by_path);
  // Identities already stored (device and inode as stat gives them) stay valid.
  EXPECT_EQ(by_path->identity.device, static_cast<std::uint64_t>(system_status.st_dev));
  EXPECT_EQ(by_path->identity.inode, static_cast<std::uint64_t>(system_status.st_ino));
  EXPECT_EQ(by_path->modified, (files::Time{system_status.st_mtim.tv_sec,
                                            static_cast<std::uint32_t>(system_status.st_mtim.tv_nsec)}));
  EXPECT_EQ(by_path->kind, files::Kind::regular);
  EXPECT_EQ(by_path->size, 5u);
  EXPECT_EQ(by_fd->identity, by_path->identity);
  EXPECT_EQ(by_fd->identity.birth, by_path->identity.birth);

  const auto folder = files::status(scratch.path());
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->kind, files::Kind::folder);
  const auto missing = files::status(scratch / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, Error::Kind::not_found);
}

TEST(FilesIdentity, EqualityComparesBirthTimesOnlyWhenBothSidesHaveOne) {
  const files::Time t1{100, 5};
  const files::Time t2{100, 6};
  struct Case {
    files::FileIdentity a;
    files::FileIdentity b;
    bool same;
  };
  const Case cases[] = {
      {{1, 2, t1}, {1, 2, t1}, true},
      {{1, 2, t1}, {1, 2, t2}, false},  // the inode was given to a new file
      {{1, 2, t1}, {1, 2, std::nullopt}, true},
      {{1, 2, std::nullopt}, {1, 2, t2}, true},
      {{1, 2, std::nullopt}, {1, 2, std::nullopt}, true},
      {{1, 2, t1}, {1, 3, t1}, false},
      {{1, 2, std::nullopt}, {2, 2, std::nullopt}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.a == c.b, c.same);
    EXPECT_EQ(c.b == c.a, c.same);
  }
}

// ---- durable replace ---------------------------------------------------------------

TEST(FilesReplace, ReplacesWithANewFileAndLeavesNoTemporary) {
  Scratch scratch;
  put(scratch / "register.json", "old");
  // The old file stays open, so its inode cannot be given out again and the
  // new file's identity must differ.
  auto old_file = files::open_file(scratch / "register.json");
  ASSERT_TRUE(old_file);
  const auto before = files::status(*old_file);
  ASSERT_TRUE(before);

  const files::Fd folder = folder_fd(scratch.path());
  ASSERT_TRUE(files::replace(files::Place::in(folder, "register.json"), "register.json.next", as_bytes("new")));
  EXPECT_EQ(contents(scratch / "register.json"), "new");
  EXPECT_EQ(names_in(scratch.path()), std::set<std::string>{"register.json"});
  const auto after = files::status(scratch / "register.json");
  ASSERT_TRUE(after);
  EXPECT_NE(after->identity, before->identity);
  EXPECT_EQ(after->permissions, 0600u);

  // The path form, with a temporary a crash left behind: it is reused.
  put(scratch / "register.json.next", "leftover from a crash");
  ASSERT_TRUE(files::replace(scratch / "register.json", "register.json.next", as_bytes("newer")));
  EXPECT_EQ(contents(scratch / "register.json"), "newer");
  EXPECT_EQ(names_in(scratch.path()), std::set<std::string>{"register.json"});
}

TEST(FilesReplace, TheOldFileStaysUntilCommitAndADroppedReplacementLeavesNothing) {
  Scratch scratch;
  put(scratch / "journal", "old");
  {
    auto replacement = files::Replacement::begin(scratch / "journal", "journal.tmp");
    ASSERT_TRUE(replacement) << replacement.error().text;
    ASSERT_TRUE(replacement->write(as_bytes("part one, ")));
    ASSERT_TRUE(replacement->write(as_bytes("part two")));
    EXPECT_EQ(contents(scratch / "journal"), "old");
    files::Replacement moved = std::move(*replacement);
    EXPECT_EQ(contents(scratch / "journal"), "old");
  }
  EXPECT_EQ(contents(scratch / "journal"), "old");
  EXPECT_EQ(names_in(scratch.path()), std::set<std::string>{"journal"});

  auto replacement = files::Replacement::begin(scratch / "journal", "journal.tmp");
  ASSERT_TRUE(replacement);
  ASSERT_TRUE(replacement->write(as_bytes("whole")));
  ASSERT_TRUE(replacement->commit());
  EXPECT_EQ(contents(scratch / "journal"), "whole");
  EXPECT_FALSE(replacement->commit());  // once only
}

// A write that fails (here: past the process's file size limit) leaves the
// old file as it was and no temporary behind.
TEST(FilesReplace, AFailedWriteLeavesTheOldFile) {
  Scratch scratch;
  put(scratch / "register.json", "old");
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct sigaction ignore {};
  struct sigaction previous {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &previous), 0);
  struct rlimit small = saved;
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);

  const std::string big(8192, 'x');
  const auto replaced = files::replace(scratch / "register.json", "register.json.next", as_bytes(big));

  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
  ASSERT_EQ(::sigaction(SIGXFSZ, &previous, nullptr), 0);
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error().code, EFBIG) << replaced.error().text;
  EXPECT_EQ(contents(scratch / "register.json"), "old");
  EXPECT_EQ(names_in(scratch.path()), std::set<std::string>{"register.json"});
}

TEST(FilesReplace, TemporaryMustBeAnotherNameInTheSameFolder) {
  Scratch scratch;
  for (const std::string_view temporary : {"", "register.json", "../escape", "sub/x"}) {
    const auto begun = files::Replacement::begin(scratch / "register.json", temporary);
    ASSERT_FALSE(begun) << temporary;
    EXPECT_EQ(begun.error().kind, Error::Kind::invalid_name);
  }
  EXPECT_TRUE(names_in(scratch.path()).empty());
}

// ---- opening, creating, listing ------------------------------------------------------

TEST(FilesOpen, CreateModesAndSourcesThatCannotBlock) {
  Scratch scratch;
  const files::Fd folder = folder_fd(scratch.path());
  const files::Open new_only{.access = files::Access::read_write, .create = files::Create::new_only};
  auto made = files::open_file(files::Place::in(folder, "a.network"), new_only);
  ASSERT_TRUE(made) << made.error().text;
  const auto again = files::open_file(files::Place::in(folder, "a.network"), new_only);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, Error::Kind::exists);

  ASSERT_TRUE(files::write_all(*made, as_bytes("hello world")));
  ASSERT_TRUE(files::write_all_at(*made, as_bytes("HELLO"), 0));
  ASSERT_TRUE(files::truncate(*made, 8));
  const auto read = files::read_file(files::Place::in(folder, "a.network"));
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, "HELLO wo");

  // A pipe put where a source was expected does not hold the open.
  ASSERT_EQ(::mkfifo((scratch / "pipe").c_str(), 0600), 0);
  auto pipe = files::open_file(scratch / "pipe", {.source = true});
  ASSERT_TRUE(pipe) << pipe.error().text;
  const auto pipe_status = files::status(*pipe);
  ASSERT_TRUE(pipe_status);
  EXPECT_EQ(pipe_status->kind, files::Kind::other);

  const auto missing = files::read_file(scratch / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, Error::Kind::not_found);
}

TEST(FilesOpen, UnnamedFilesAppearOnlyWhenLinkedAndNeverOverAnExistingName) {
  Scratch scratch;
  const files::Fd folder = folder_fd(scratch.path());
  auto unnamed = files::create_unnamed(folder);
  if (!unnamed && unnamed.error().kind == Error::Kind::unsupported) GTEST_SKIP() << "no unnamed files here";
  ASSERT_TRUE(unnamed) << unnamed.error().text;
  ASSERT_TRUE(files::write_all(*unnamed, as_bytes("data")));
  EXPECT_TRUE(names_in(scratch.path()).empty());

  put(scratch / "taken", "other");
  const auto refused = files::link_unnamed(*unnamed, files::Place::in(folder, "taken"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, Error::Kind::exists);
  EXPECT_EQ(contents(scratch / "taken"), "other");

  ASSERT_TRUE(files::link_unnamed(*unnamed, files::Place::in(folder, "named")));
  EXPECT_EQ(contents(scratch / "named"), "data");
  const auto by_fd = files::status(*unnamed);
  const auto by_name = files::status(scratch / "named");
  ASSERT_TRUE(by_fd && by_name);
  EXPECT_EQ(by_fd->identity, by_name->identity);

  auto by_path = files::create_unnamed(scratch.path());
  EXPECT_TRUE(by_path) << by_path.error().text;
}

TEST(FilesFolders, ListingGivesKindsWithoutFollowingLinksAndLeavesTheDescriptorAlone) {
  Scratch scratch;
  put(scratch / "file", "x");
  fs::create_directory(scratch / "sub");
  fs::create_symlink(scratch / "sub", scratch / "link");
  ASSERT_EQ(::mkfifo((scratch / "pipe").c_str(), 0600), 0);
  const files::Fd folder = folder_fd(scratch.path());

  for (int round = 0; round < 2; ++round) {
    const auto listed = files::list_folder(folder);
    ASSERT_TRUE(listed) << listed.error().text;
    std::map<std::string, files::Kind> kinds;
    for (const auto& entry : *listed) kinds[entry.name] = entry.kind;
    const std::map<std::string, files::Kind> expected{{"file", files::Kind::regular},
                                                      {"sub", files::Kind::folder},
                                                      {"link", files::Kind::link},
                                                      {"pipe", files::Kind::other}};
    EXPECT_EQ(kinds, expected) << "round " << round;
  }

  const auto made = files::make_folder(files::Place::in(folder, "sub"));
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().kind, Error::Kind::exists);
  const auto removed = files::remove_file(files::Place::in(folder, "missing"));
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().kind, Error::Kind::not_found);
  ASSERT_TRUE(files::sync_folder(scratch.path()));
  ASSERT_TRUE(files::sync(folder));
}

// ---- descriptors, copies, space, lock ---------------------------------------------------

TEST(FilesDescriptor, OwnsOnceClosesOnceAndDuplicatesShareTheOffset) {
  Scratch scratch;
  put(scratch / "a", "abcdef");
  auto opened = files::open_file(scratch / "a");
  ASSERT_TRUE(opened);
  files::Fd first = std::move(*opened);
  const int raw = first.get();
  EXPECT_NE(::fcntl(raw, F_GETFD) & FD_CLOEXEC, 0);
  auto second = first.duplicate();
  ASSERT_TRUE(second);
  std::uint8_t buffer[3];
  ASSERT_EQ(files::read_some(first, buffer).value_or(0), 3u);
  ASSERT_EQ(files::read_some(*second, buffer).value_or(0), 3u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 3), "def");

  files::Fd moved = std::move(first);
  EXPECT_FALSE(first);
  EXPECT_EQ(moved.get(), raw);
  EXPECT_TRUE(moved.close());
  EXPECT_FALSE(moved);
  EXPECT_TRUE(moved.close());  // nothing left to close
  EXPECT_EQ(::fcntl(raw, F_GETFD), -1);
}

TEST(FilesCopy, CopiesInsideTheKernelAndReportsTheEnd) {
  Scratch scratch;
  const std::string data(300'000, 'q');
  put(scratch / "from", data);
  auto from = files::open_file(scratch / "from");
  auto to = files::open_file(scratch / "to", {.access = files::Access::write, .create = files::Create::new_only});
  ASSERT_TRUE(from && to);
  std::uint64_t copied = 0;
  for (;;) {
    const auto moved = files::copy_range(*from, *to, 65536);
    if (!moved && moved.error().kind == Error::Kind::unsupported) GTEST_SKIP() << "no in-kernel copy here";
    ASSERT_TRUE(moved) << moved.error().text;
    if (*moved == 0) break;
    files::start_writeback(*to, copied, copied + *moved);
    copied += *moved;
  }
  ASSERT_TRUE(files::sync(*to));
  EXPECT_EQ(copied, data.size());
  EXPECT_EQ(contents(scratch / "to"), data);
}

TEST(FilesVolume, FreeSpaceAndTheSingleHolderLock) {
  Scratch scratch;
  const auto space = files::free_space(scratch.path());
  ASSERT_TRUE(space) << space.error().text;
  EXPECT_GT(*space, 0u);
  const auto nul = files::free_space(fs::path(std::string("a\0b", 3)));
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().kind, Error::Kind::invalid_name);

  const files::Open lock_file{.access = files::Access::read_write, .create = files::Create::if_missing};
  auto first = files::open_file(scratch / "app.lock", lock_file);
  auto second = files::open_file(scratch / "app.lock", lock_file);
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(files::lock_exclusive(*first));
  const auto busy = files::lock_exclusive(*second);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().kind, Error::Kind::busy);
  first->reset();
  EXPECT_TRUE(files::lock_exclusive(*second));
}

TEST(FilesLookups, AtOnceWithoutLinksFollowingThemAndCanonical) {
  Scratch scratch;
  fs::create_directories(scratch / "a/b");
  put(scratch / "a/b/f.txt", "12");
  fs::create_directory_symlink(scratch / "a", scratch / "link");
  fs::create_symlink(scratch / "a/b/f.txt", scratch / "a/b/f-link");

  const auto plain = files::status_without_links(scratch / "a//b/f.txt");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->kind, files::Kind::regular);
  EXPECT_EQ(plain->size, 2u);
  for (const auto& linked : {scratch / "link/b/f.txt", scratch / "a/b/f-link"}) {
    const auto refused = files::status_without_links(linked);
    ASSERT_FALSE(refused) << linked;
    EXPECT_EQ(refused.error().kind, files::Error::Kind::link) << linked;
  }
  EXPECT_EQ(files::status_without_links(scratch / "a/missing").error().kind, files::Error::Kind::not_found);

  EXPECT_EQ(files::status_following(scratch / "a/b/f-link")->kind, files::Kind::regular);
  EXPECT_EQ(*files::canonical(scratch / "link/./b/../b/f-link"), fs::canonical(scratch / "a/b/f.txt"));
  EXPECT_FALSE(files::canonical(scratch / "a/missing"));

  const auto listed = files::list_folder_following(scratch / "link/b");
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), 2u);
  EXPECT_EQ(files::list_folder_following(scratch / "a/b/f.txt").error().kind, files::Error::Kind::not_a_folder);
  EXPECT_TRUE(files::open_folder_following(scratch / "link"));
}

TEST(FilesLookups, ListingsOfLargeFoldersAreWhole) {
  Scratch scratch;
  // More entries than one read of the kernel's entries holds.
  for (int i = 0; i < 1500; ++i) put(scratch / ("entry-with-a-rather-long-name-" + std::to_string(i)), "");
  const auto listed = files::list_folder_following(scratch.path());
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), 1500u);
}

}  // namespace
