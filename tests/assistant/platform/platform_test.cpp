// The assistant's file primitives: descriptor walks that never follow a
// link, listings, the comparison key and the resource values.
#include "assistant/platform/platform.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace velun_lib::assistant::platform;
namespace platform = velun_lib::assistant::platform;

// Both overloads dereference the status unchecked, so they are for objects known to exist. Inode
// numbers identify an object only within one filesystem, which holds here because the compared
// objects share one temporary folder.
std::uint64_t inode_of(const Fd& fd) { return velun_platform::files::status(fd)->identity.inode; }
std::uint64_t inode_of(const fs::path& path) {
  return velun_platform::files::status_following(path)->identity.inode;
}

// An unreadable file turns into a marker text, so a comparison fails with a readable message
// instead of dereferencing an error.
std::string slurp(const fs::path& path) { return velun_platform::files::read_file(path).value_or("<missing>"); }

class PlatformTest : public ::testing::Test {
 protected:
  // The tree holds one real folder, a/b, with a four-byte file. One link leads to the folder from
  // beside it and another to the file from within it, so the tests can place a link both on the
  // way and at the end of a path.
  PlatformTest() {
    temp.file("a/b/file.txt", "text");
    fs::create_directory_symlink(temp / "a/b", temp / "a/link");
    fs::create_symlink(temp / "a/b/file.txt", temp / "a/b/file-link");
  }
  velun_test::TempFolder temp;
};

TEST_F(PlatformTest, DirectoryWalksPlainNamesOnly) {
  const std::string base = temp.path().string();
  // Repeated slashes and "." are skipped, while a relative path or ".." is refused before it can
  // lead elsewhere. A trailing slash would normally make the system follow a final link, so that
  // spelling is tested separately. The last case passes its length, 6, to keep the embedded null
  // byte; without it the text would end at "/a/b" and open normally.
  const struct {
    std::string path;
    int error;  // 0: opens a/b
  } cases[] = {
      {base + "/a/b", 0},
      {base + "//a///b/", 0},
      {base + "/./a/./b/.", 0},
      {"a/b", EACCES},
      {base + "/a/../a/b", EACCES},
      {base + "/a/link", ELOOP},
      {base + "/a/link/", ELOOP},
      {base + "/a/b/file.txt", ENOTDIR},
      {base + "/a/missing", ENOENT},
      {base + std::string("/a/b\0c", 6), EINVAL},
  };
  for (const auto& c : cases) {
    const auto opened = directory(c.path);
    if (c.error == 0) {
      ASSERT_TRUE(opened) << c.path << ": " << opened.error().text;
      // Success alone would not show which folder was reached; the inode ties the descriptor to
      // a/b itself.
      EXPECT_EQ(inode_of(*opened), inode_of(temp / "a/b")) << c.path;
    } else {
      ASSERT_FALSE(opened) << c.path;
      EXPECT_EQ(opened.error().code, c.error) << c.path;
    }
  }
}

TEST_F(PlatformTest, OpenFileWithParentRefusesAnythingButARegularFileReachedWithoutLinks) {
  // Opening a pipe for reading normally blocks until a writer appears. This pipe has none, so an
  // implementation that simply opened it would hang the test instead of failing it.
  ASSERT_EQ(std::system(("mkfifo '" + (temp / "a/pipe").string() + "'").c_str()), 0);
  const std::string base = temp.path().string();
  // The error code depends on where the path fails. A link on the way gives assistant_path_denied,
  // but a link or a missing name in the last position gives file_io. Objects of the wrong kind,
  // relative paths, ".." and the root, which has no final name, are denied.
  const struct {
    std::string path;
    const char* code;  // nullptr: opens a/b/file.txt
  } cases[] = {
      {base + "/a/b/file.txt", nullptr},
      {base + "//a/./b/file.txt", nullptr},
      {base + "/a/b", "assistant_path_denied"},
      {base + "/a/pipe", "assistant_path_denied"},
      {"/dev/null", "assistant_path_denied"},
      {base + "/a/link/file.txt", "assistant_path_denied"},
      {base + "/a/b/file-link", "file_io"},
      {base + "/a/b/missing", "file_io"},
      {base + "/a/../a/b/file.txt", "assistant_path_denied"},
      {base + "/a/b/..", "assistant_path_denied"},
      {"/", "assistant_path_denied"},
      {"file.txt", "assistant_path_denied"},
  };
  for (const auto& c : cases) {
    const auto opened = open_file_with_parent(c.path);
    if (c.code == nullptr) {
      ASSERT_TRUE(opened) << c.path << ": " << opened.error();
      EXPECT_EQ(inode_of(opened->file), inode_of(temp / "a/b/file.txt"));
      // The parent descriptor must belong to the folder that the walk passed through, so it is
      // compared separately from the file.
      EXPECT_EQ(inode_of(opened->parent), inode_of(temp / "a/b"));
    } else {
      ASSERT_FALSE(opened) << c.path;
      EXPECT_EQ(opened.error(), c.code) << c.path;
    }
  }
  EXPECT_TRUE(open_file(base + "/a/b/file.txt"));
}

TEST_F(PlatformTest, ListingsGiveNamesAndRefuseLinkStatus) {
  auto entries = read_directory(temp / "a/b");
  ASSERT_TRUE(entries);
  std::set<std::string> names;
  // Each step has two layers: an empty outer value ends the listing, while a filled one may still
  // hold an error for that step.
  while (auto next = entries->next()) {
    ASSERT_TRUE(*next);
    const auto& entry = **next;
    names.insert(entry.file_name());
    const auto status = entry.metadata();
    // The link leads to a regular file of four bytes, so following it would succeed with a
    // believable size. ELOOP shows that the entry itself was examined.
    if (entry.file_name() == "file-link") {
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error().code, ELOOP);
    } else {
      ASSERT_TRUE(status);
      EXPECT_EQ(status->size, 4u);
    }
  }
  // The link is still listed by name although its status is refused, and "." and ".." are left
  // out.
  EXPECT_EQ(names, (std::set<std::string>{"file.txt", "file-link"}));
  // A link and a missing folder share one code here, whereas directory() tells them apart as ELOOP
  // and ENOENT.
  EXPECT_EQ(read_directory(temp / "a/link").error(), "assistant_path_denied");
  EXPECT_EQ(read_directory(temp / "a/missing").error(), "assistant_path_denied");
}

TEST_F(PlatformTest, EntryStatusOfPipesAndDevicesNeverWaits) {
  // The pipe has no other end, so taking its status through an ordinary blocking open would stop
  // the loop here.
  ASSERT_EQ(std::system(("mkfifo '" + (temp / "a/pipe").string() + "'").c_str()), 0);
  auto entries = read_directory(temp / "a");
  ASSERT_TRUE(entries);
  std::set<std::string> seen;
  while (auto next = entries->next()) {
    const auto status = (*next)->metadata();
    seen.insert((*next)->file_name());
    if ((*next)->file_name() == "pipe") {
      EXPECT_EQ(status->kind, velun_platform::files::Kind::other);
    } else if ((*next)->file_name() == "link") {
      EXPECT_EQ(status.error().code, ELOOP);
    }
  }
  EXPECT_EQ(seen, (std::set<std::string>{"b", "link", "pipe"}));
  auto devices = read_directory("/dev");
  ASSERT_TRUE(devices);
  // The contents of /dev differ between machines, so the loop looks only at the null device and
  // asks no other entry for its status.
  while (auto next = devices->next()) {
    if ((*next)->file_name() == "null") {
      EXPECT_EQ((*next)->metadata()->kind, velun_platform::files::Kind::other);
    }
  }
}

TEST_F(PlatformTest, CreateAndMoveNeverReplaceOrFollowLinks) {
  EXPECT_TRUE(platform::create_directory(temp / "a/new"));
  EXPECT_TRUE(fs::is_directory(temp / "a/new"));
  // An existing folder is an error and not a quiet success, so a caller can tell whether it made
  // the folder itself.
  EXPECT_EQ(platform::create_directory(temp / "a/new").error().code, EEXIST);
  EXPECT_EQ(platform::create_directory(temp / "a/link/new").error().code, ELOOP);
  EXPECT_EQ(platform::create_directory(temp / "a/b/file.txt/new").error().code, ENOTDIR);
  EXPECT_EQ(platform::create_directory("relative/new").error().code, EACCES);
  EXPECT_EQ(platform::create_directory(temp / "a/../new").error().code, EACCES);
  // The root leaves no final name to create, which gives EINVAL and not EEXIST.
  EXPECT_EQ(platform::create_directory("/").error().code, EINVAL);

  // A taken target: both objects stay as they were.
  temp.file("a/new/other.txt", "other");
  // A plain rename on POSIX would silently replace the target file. The contents of both files are
  // read afterwards to show that neither was touched.
  EXPECT_EQ(platform::move_exclusive(temp / "a/b/file.txt", temp / "a/new/other.txt").error().code, EEXIST);
  EXPECT_EQ(slurp(temp / "a/b/file.txt"), "text");
  EXPECT_EQ(slurp(temp / "a/new/other.txt"), "other");
  // "//", "." and a trailing slash denote the plain names.
  const std::string doubled = temp.path().string() + "//a/./b/file.txt";
  EXPECT_TRUE(platform::move_exclusive(doubled, temp.path().string() + "/a/new/moved.txt/"));
  EXPECT_EQ(slurp(temp / "a/new/moved.txt"), "text");
  // A link is moved itself, never its target; a link on the way is refused.
  EXPECT_TRUE(platform::move_exclusive(temp / "a/link", temp / "a/new/link"));
  EXPECT_TRUE(fs::is_symlink(temp / "a/new/link"));
  // This step needs the move above, which put the link at a/new/link. Its target is an absolute
  // path and still resolves there, so the refusal comes from meeting a link and not from a broken
  // one.
  EXPECT_EQ(platform::move_exclusive(temp / "a/new/link/file-link", temp / "a/x").error().code, ELOOP);
  EXPECT_EQ(platform::move_exclusive(temp / "a/new", temp / "a/../x").error().code, EACCES);
  EXPECT_TRUE(fs::is_directory(temp / "a/new"));
}

TEST(PathKey, FoldsCaseAndCompositionButNotAccents) {
  EXPECT_EQ(path_key("Report.PDF"), path_key("report.pdf"));
  // The first spelling has the accented letter as one code point, the second as a plain "e"
  // followed by a combining accent. Both look the same to a user and must give one key.
  EXPECT_EQ(path_key("caf\xC3\xA9"), path_key("cafe\xCC\x81"));
  EXPECT_EQ(path_key("CAF\xC3\x89"), path_key("caf\xC3\xA9"));
  // Joining the two spellings must not go as far as dropping the accent, or two different files
  // would share a key.
  EXPECT_NE(path_key("caf\xC3\xA9"), path_key("cafe"));
  EXPECT_EQ(path_key("Library"), "library");
  // A name that is not UTF-8 is compared with its bad bytes replaced.
  EXPECT_EQ(path_key("a\xFF"), "a\xEF\xBF\xBD");
}

TEST_F(PlatformTest, ResourceValuesAndPackages) {
  fs::create_directories(temp / "Tool.APP");
  fs::create_directories(temp / "plain");
  // The expected text is either a truth value or an error code, so one table covers both outcomes;
  // the loop turns each result into the same form before comparing.
  const struct {
    fs::path path;
    Resource key;
    std::string expected;
  } cases[] = {
      {temp / "plain", Resource::volume_is_local, "true"},
      {temp / "plain", Resource::is_package, "false"},
      // Nothing here confirms a package, whatever the folder's name.
      {temp / "Tool.APP", Resource::is_package, "false"},
      {temp / "missing", Resource::volume_is_local, "file_io"},
      {temp / "a\xFF", Resource::volume_is_local, "assistant_path_denied"},
  };
  for (const auto& c : cases) {
    const auto found = resource_bool(c.path, c.key);
    EXPECT_EQ(found ? (*found ? "true" : "false") : found.error(), c.expected) << c.path;
  }
  EXPECT_EQ(is_package(temp / "Tool.APP"), false);
  // is_package() reports a missing folder under its own code, where resource_bool() answers
  // file_io.
  EXPECT_EQ(is_package(temp / "missing").error(), "assistant_package_unknown");
  // This test works on the text of the path, ignoring a trailing slash. In "/x/.app" nothing
  // stands before the dot, so the name is a hidden one without an extension.
  EXPECT_TRUE(has_package_extension("/x/Library.photoslibrary/"));
  EXPECT_FALSE(has_package_extension("/x/.app"));
  EXPECT_FALSE(has_package_extension("/x/a.zip"));
}

TEST_F(PlatformTest, BootVolumeIsTheDeviceOfTheRootOrTheHomeFolder) {
  EXPECT_EQ(is_boot_volume("/"), true);
  EXPECT_EQ(is_boot_volume(temp / "missing").error(), "file_io");
  // The home folder's device counts, whatever it is.
  const char* old = std::getenv("HOME");
  // The text is copied because setenv may invalidate the pointer that getenv returned.
  const std::string saved = old ? old : "";
  ::setenv("HOME", temp.path().c_str(), 1);
  // The folder lies inside the new home, so both are on one device even when the temporary folder
  // is not on the root's device.
  EXPECT_EQ(is_boot_volume(temp / "a"), true);
  // An unset variable is removed again rather than set to empty, so later tests in this process
  // find the environment as it was.
  if (old) ::setenv("HOME", saved.c_str(), 1);
  else ::unsetenv("HOME");
}

}  // namespace
