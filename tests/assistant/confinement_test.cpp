// Confinement of page paths to the granted roots, the denied locations, the
// name rules, the grant rules, and the escape suite: callers resolve a path
// and then open it without following links, while another thread swaps a
// folder inside the root for a link to outside.
#include "assistant/confinement.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "assistant/platform/platform.hpp"
#include "assistant/volumes/volumes.hpp"
#include "support/home_at.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using velun_test::HomeAt;
using namespace velun_lib::assistant;

std::string shown(const std::expected<fs::path, std::string>& result, const fs::path& base) {
  if (!result) return result.error();
  return "ok " + result->lexically_relative(base).string();
}

class ConfinementTest : public ::testing::Test {
 protected:
  ConfinementTest() {
    temp.file("home/Documents/Report.pdf", "r");
    temp.file("home/Documents/sub/a.txt", "a");
    temp.file("home/documents/Report.pdf", "other");  // a case-variant sibling
    temp.file("home/Documents/App.app/Contents/Info.plist");
    temp.file("home/Library/Preferences/x");
    temp.file("home/.ssh/id");
    temp.folder("home/.config");
    temp.folder("home/proj/.git");
    temp.file("home/proj/src/main.c");
    temp.file("home/Documents/Team.app/notes.txt");
    temp.file("outside/secret.txt", "secret");
    fs::create_directory_symlink(temp / "home/Documents/sub", temp / "home/Documents/linked");
    fs::create_symlink(temp / "home/Documents/Report.pdf", temp / "home/Documents/report-link.pdf");
    fs::create_directory_symlink(temp / "outside", temp / "home/Documents/escape");
  }

  fs::path home() const { return fs::canonical(temp / "home"); }
  fs::path docs() const { return home() / "Documents"; }

  velun_test::TempFolder temp;
  HomeAt at{temp / "home"};
};

TEST_F(ConfinementTest, PathsResolveOnlyInsideTheirRootsAsTheRulesSay) {
  const std::string h = home().string();
  const std::vector<fs::path> documents{docs()};
  const std::vector<fs::path> whole{home()};
  const struct {
    const char* name;
    const std::vector<fs::path>& roots;
    std::string text;
    bool container;
    std::string expected;
  } cases[] = {
      {"a file", documents, "~/Documents/Report.pdf", false, "ok Documents/Report.pdf"},
      {"the root itself", documents, h + "/Documents", true, "ok Documents"},
      {"doubled separator", documents, h + "/Documents//Report.pdf", false, "ok Documents/Report.pdf"},
      {"trailing separator", documents, h + "/Documents/sub/", true, "ok Documents/sub"},
      {"a current-folder part", documents, h + "/Documents/./Report.pdf", false, "assistant_path_denied"},
      {"a trailing current-folder part", documents, h + "/Documents/sub/.", true, "assistant_path_denied"},
      {"a parent part", documents, h + "/Documents/sub/../Report.pdf", false, "assistant_path_denied"},
      {"relative", documents, "Documents/Report.pdf", false, "assistant_path_denied"},
      {"empty", documents, "", false, "assistant_path_denied"},
      {"a user's tilde", documents, "~someone/x", false, "assistant_path_denied"},
      {"lone tilde, home no root", documents, "~", true, "assistant_path_denied"},
      {"lone tilde, home a root", whole, "~", true, "ok ."},
      {"outside every root", documents, "~/proj/src/main.c", false, "assistant_path_denied"},
      {"missing", documents, "~/Documents/missing.txt", false, "file_io"},
      {"a case-variant sibling of the root", documents, "~/documents/Report.pdf", false, "assistant_path_denied"},
      {"Library", whole, "~/Library/Preferences/x", false, "assistant_path_denied"},
      {".ssh", whole, "~/.ssh/id", false, "assistant_path_denied"},
      {"a project's .git", whole, "~/proj/.git", false, "assistant_path_denied"},
      {"a package as the target", documents, "~/Documents/App.app", false, "ok Documents/App.app"},
      {"a package to enter", documents, "~/Documents/App.app", true, "assistant_path_denied"},
      {"inside a package", documents, "~/Documents/App.app/Contents/Info.plist", false, "assistant_path_denied"},
      {"a link to a folder", documents, "~/Documents/linked", true, "assistant_path_denied"},
      {"through a link", documents, "~/Documents/linked/a.txt", false, "assistant_path_denied"},
      {"a link as the target", documents, "~/Documents/report-link.pdf", false, "assistant_path_denied"},
      {"a project as the item", whole, "~/proj", false, "ok proj"},
      {"a project to list", whole, "~/proj", true, "assistant_project_opaque"},
      {"inside a project", whole, "~/proj/src/main.c", false, "assistant_project_opaque"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shown(resolve(c.roots, c.text, c.container), home()), c.expected) << c.name << ": " << c.text;
  }
}

TEST_F(ConfinementTest, ARootDecidesByItsOwnStateAndPlace) {
  const struct {
    const char* name;
    std::vector<fs::path> roots;
    std::string text;
    bool container;
    std::string expected;
  } cases[] = {
      // A root that is itself a project does not block paths inside it.
      {"a project as the root", {home() / "proj"}, "~/proj/src/main.c", false, "ok proj/src/main.c"},
      // A root that became a package is reported, and no later root is
      // tried for the path.
      {"a root that is a package", {docs() / "App.app", home()}, "~/Documents/App.app", false,
       "assistant_path_denied"},
      // A root whose folded name meets the path but that is missing.
      {"a missing root", {home() / "DOCUMENTS", home()}, "~/Documents/Report.pdf", false, "file_io"},
      {"the file-system root is never a root", {"/"}, "~/Documents/Report.pdf", false, "assistant_path_denied"},
      {"the first accepting root decides", {home() / "proj", docs()}, "~/Documents/sub", true, "ok Documents/sub"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shown(resolve(c.roots, c.text, c.container), home()), c.expected) << c.name;
  }
}

TEST_F(ConfinementTest, ARootTurnedIntoALinkOrPackageRefusesEverythingInside) {
  const auto granted = home() / "Granted";
  fs::create_directories(granted);
  temp.file("home/Granted/in.txt");
  const std::vector<fs::path> roots{granted};
  ASSERT_TRUE(resolve(roots, "~/Granted/in.txt", false));
  fs::rename(granted, home() / "Moved");
  fs::create_directory_symlink(home() / "Moved", granted);
  EXPECT_EQ(resolve(roots, "~/Granted/in.txt", false).error(), "assistant_path_denied");
  fs::remove(granted);
  fs::rename(home() / "Moved", home() / "Granted.bundle");
  const std::vector<fs::path> bundle_root{home() / "Granted.bundle"};
  EXPECT_EQ(resolve(bundle_root, "~/Granted.bundle/in.txt", false).error(), "assistant_path_denied");
}

TEST(DeniedComponents, RefusesSystemPlacesHiddenNamesAndTheWordsAnywhere) {
  const struct {
    const char* path;
    bool denied;
  } cases[] = {
      {"/usr/share/x", true},        {"/etc", true},
      {"/VAR/tmp", true},            {"/home/u/Library/x", true},
      {"/home/u/.ssh/x", true},      {"/home/u/proj/.git", true},
      {"/home/u/APPLICATIONS", true}, {"/home/u/a/System/b", true},
      // The first folder below any mount point (here /proc) must not be a
      // system folder.
      {"/proc/Library", true},       {"/proc/usr/x", true},
      {"/home/u/Users/x", false},    {"/home/u/usr/x", false},
      {"/home/u/Documents", false},  {"/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(denied_components(c.path), c.denied) << c.path;
}

TEST(PathParts, FoldEveryNameAndKeepTheRoot) {
  EXPECT_EQ(path_parts("/Users//Ann/./Caf\xC3\xA9/"),
            (std::vector<std::string>{"/", "users", "ann", ".", "caf\xC3\xA9"}));
  EXPECT_EQ(path_parts("a/../B"), (std::vector<std::string>{"a", "..", "b"}));
}

TEST(NameRules, MetadataAndSafeNames) {
  const struct {
    std::string name;
    bool metadata;
    bool safe;
  } cases[] = {
      {std::string(255, 'a'), true, true},
      {std::string(256, 'a'), false, false},
      {std::string(127, 'a') + "\xC3\xA9", true, true},  // 129 bytes
      {"", false, false},
      {"..", false, false},
      {".hidden", false, false},
      {"a/b", false, false},
      {"a:b", false, false},
      {"a\\b", false, false},
      {"a\tb", false, false},
      {"a\x7f", false, false},
      {"a\xC2\x85", false, false},  // U+0085
      {"a\xFF", false, false},
      {"evil\xE2\x80\xAEtxt.exe", true, false},  // U+202E
      {"a\xD8\x9C", true, false},                // U+061C
      {"a\xE2\x81\xA9", true, false},            // U+2069
      {"Report (final).pdf", true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(metadata_name(c.name), c.metadata) << c.name;
    EXPECT_EQ(safe_name(c.name), c.safe) << c.name;
  }
}

TEST_F(ConfinementTest, PackagesByExtension) {
  EXPECT_TRUE(package_extension("/a/Photos Library.photoslibrary"));
  EXPECT_TRUE(package_extension("/a/Tool.APP"));
  EXPECT_FALSE(package_extension("/a/.app"));
  EXPECT_FALSE(package_extension("/a/archive.zip"));
  EXPECT_EQ(bundle(docs() / "App.app"), true);
  EXPECT_EQ(bundle(docs() / "sub"), false);
  EXPECT_EQ(bundle(docs() / "missing.app"), false);
  temp.file("home/Documents/File.app");
  EXPECT_EQ(bundle(docs() / "File.app"), false);
}

TEST_F(ConfinementTest, GrantsFollowTheLocationRules) {
  const std::string h = home().string();
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {"~/Documents", "ok Documents"},
      {"~/Documents/", "ok Documents"},
      {"~", "assistant_grant_denied"},
      {h, "assistant_grant_denied"},
      {"~/.config", "assistant_grant_denied"},
      {"~/Library", "assistant_grant_denied"},
      {"/", "assistant_grant_denied"},
      {"/usr", "assistant_grant_denied"},
      {temp.path().string(), "assistant_grant_denied"},
      {"~/Documents/Report.pdf", "assistant_grant_denied"},
      {"~/Documents/linked", "assistant_path_denied"},
      {"~/Documents/App.app", "assistant_path_denied"},
      {"~/Documents/missing", "file_io"},
      {"~/proj", "ok proj"},
      {"~/proj/src", "assistant_project_opaque"},
      {"~/Documents/../proj", "assistant_path_denied"},
  };
  for (const auto& c : cases) EXPECT_EQ(shown(validate_grant(c.text), home()), c.expected) << c.text;
}

TEST_F(ConfinementTest, GrantsNeedAHomeFolder) {
  ::unsetenv("HOME");
  EXPECT_EQ(validate_grant("/mnt/x").error(), "assistant_path_denied");
  EXPECT_EQ(expand("~/x").error(), "assistant_path_denied");
}

TEST_F(ConfinementTest, AFolderBelowMntThatIsNoMountIsNoVolume) {
  std::string pattern = "/mnt/velun-test-XXXXXX";
  if (!fs::is_directory("/mnt") || ::mkdtemp(pattern.data()) == nullptr) GTEST_SKIP() << "/mnt is not writable here";
  const fs::path folder = pattern;
  const bool volume = volumes::volume_path(folder);
  const auto granted = validate_grant(folder.string());
  fs::remove(folder);
  if (volume) GTEST_SKIP() << "/mnt is a volume parent with a mount of its own here";
  EXPECT_EQ(granted.error(), "assistant_grant_denied");
}

TEST(GrantRules, VolumeFlags) {
  const struct {
    bool local, volume, boot;
    std::string expected;
  } cases[] = {
      {true, false, false, "ok"},  {true, true, false, "ok"}, {true, false, true, "ok"},
      {true, true, true, "assistant_path_denied"}, {false, true, false, "assistant_network_grant_denied"},
      {false, false, true, "assistant_network_grant_denied"},
  };
  for (const auto& c : cases) {
    const auto allowed = grant_volume_allowed(c.local, c.volume, c.boot);
    EXPECT_EQ(allowed ? "ok" : allowed.error(), c.expected);
  }
}

// Grants over a table with two removable volumes, for a home folder in
// /home and one in /var/home (as image-based systems keep it).
TEST(GrantRules, HomeFoldersAndVolumes) {
  const auto mounts = volumes::parse(
      "50 1 8:33 / /run/media/u/disk rw - ext4 /dev/sdc1 rw\n"
      "51 1 8:49 / /media/disk rw - ext4 /dev/sdd1 rw\n"
      "52 1 8:65 / /mnt/data rw - ext4 /dev/sde1 rw\n",
      [](const std::string&, unsigned, unsigned) { return std::nullopt; });
  const struct {
    const char* path;
    const char* home;
    bool allowed;
  } cases[] = {
      {"/home/u/Documents", "/home/u", true},
      {"/HOME/U/Documents", "/home/u", true},
      {"/home/u", "/home/u", false},
      {"/home/other/Documents", "/home/u", false},
      {"/var/home/u/Documents", "/var/home/u", true},
      {"/var/home/u/Documents/Work", "/var/home/u", true},
      {"/var/home/u", "/var/home/u", false},
      {"/var/home/u/.ssh", "/var/home/u", false},
      {"/var/home/u/Library", "/var/home/u", false},
      {"/var/home/other/Documents", "/var/home/u", false},
      {"/var/tmp", "/var/home/u", false},
      {"/media/disk", "/home/u", true},
      {"/run/media/u/disk", "/home/u", true},
      {"/run/media/u/disk/Photos", "/home/u", true},
      {"/mnt/data", "/home/u", true},
      // A per-user parent holds every volume, present and future.
      {"/run/media/u", "/home/u", false},
      {"/media/u", "/home/u", false},
      {"/run/media", "/home/u", false},
      {"/media", "/home/u", false},
      {"/mnt", "/home/u", false},
      {"/mnt/other", "/home/u", false},
      {"/media/disk/Library", "/home/u", false},
  };
  for (const auto& c : cases) {
    HomeAt at{c.home};
    EXPECT_EQ(grant_allowed(c.path, c.home, mounts), c.allowed) << c.path << " for " << c.home;
  }
}

// The system-folder rules never apply to the home folder, wherever it lies.
TEST(DeniedComponents, NeverDenyTheHomeFolderForWhereItLies) {
  HomeAt at{"/var/home/u"};
  const struct {
    const char* path;
    bool denied;
  } cases[] = {
      {"/var/home/u", false},        {"/var/home/u/Documents/a.txt", false},
      {"/var/home/u/usr/x", false},  {"/var/home/u/.ssh/x", true},
      {"/var/home/u/Library", true}, {"/var/home/other/x", true},
      {"/var/home", true},           {"/var/tmp", true},
  };
  for (const auto& c : cases) EXPECT_EQ(denied_components(c.path), c.denied) << c.path;
}

// Callers resolve, then open what they got without following links; a link
// anywhere on the way is refused by one or the other.
TEST_F(ConfinementTest, ALinkAtAnyPositionNeverOpensAFileOutside) {
  temp.file("home/Documents/x/y/z.txt", "inside");
  temp.file("outside/x/y/z.txt", "outside");
  const auto outside = fs::canonical(temp / "outside");
  const std::vector<fs::path> roots{docs()};
  for (const char* part : {"x", "x/y", "x/y/z.txt"}) {
    SCOPED_TRACE(part);
    const auto place = docs() / part;
    fs::rename(place, docs() / "saved");
    fs::create_symlink(outside / part, place);
    const auto resolved = resolve(roots, (docs() / "x/y/z.txt").string(), false);
    EXPECT_EQ(resolved.error(), "assistant_path_denied");
    // The same path opened directly is refused too.
    EXPECT_FALSE(platform::open_file_with_parent(docs() / "x/y/z.txt"));
    fs::remove(place);
    fs::rename(docs() / "saved", place);
  }
  const auto inside = resolve(roots, (docs() / "x/y/z.txt").string(), false);
  ASSERT_TRUE(inside);
  EXPECT_TRUE(platform::open_file_with_parent(*inside));
}

TEST_F(ConfinementTest, SwappingAFolderForALinkNeverYieldsADescriptorOutsideTheRoot) {
  temp.file("home/Documents/dir/file.txt", "inside");
  temp.file("outside/dir/file.txt", "outside");
  const auto outside_file = velun_platform::files::status(fs::canonical(temp / "outside/dir/file.txt"));
  const auto outside_folder = velun_platform::files::status(fs::canonical(temp / "outside/dir"));
  ASSERT_TRUE(outside_file && outside_folder);
  const std::vector<fs::path> roots{docs()};
  const auto dir = docs() / "dir";
  const auto parked = docs() / "dir.parked";
  const auto target = fs::canonical(temp / "outside/dir");
  // The swapping goes on until the reader has both opened the real file and
  // been refused, and at least kSwaps times, so the race is really run.
  constexpr int kSwaps = 10'000;
  std::atomic<bool> seen_both{false};
  std::atomic<bool> done{false};
  std::thread swapper([&] {
    std::error_code ignored;
    for (int i = 0; i < kSwaps || !seen_both.load(); ++i) {
      fs::rename(dir, parked, ignored);
      fs::create_directory_symlink(target, dir, ignored);
      fs::remove(dir, ignored);
      fs::rename(parked, dir, ignored);
    }
    done.store(true);
  });
  int opened = 0, refused = 0;
  while (!done.load()) {
    seen_both.store(opened > 0 && refused > 0);
    const auto resolved = resolve(roots, (dir / "file.txt").string(), false);
    if (!resolved) {
      ++refused;
      continue;
    }
    auto file = platform::open_file_with_parent(*resolved);
    if (!file) {
      ++refused;
      continue;
    }
    ++opened;
    const auto found = velun_platform::files::status(file->file);
    const auto parent = velun_platform::files::status(file->parent);
    const bool inside = found && parent && found->identity.inode != outside_file->identity.inode &&
                        parent->identity.inode != outside_folder->identity.inode;
    EXPECT_TRUE(inside) << *resolved;
    if (!inside) {
      seen_both.store(true);  // the swapper may stop
      break;
    }
  }
  swapper.join();
  RecordProperty("opened", opened);
  RecordProperty("refused", refused);
  EXPECT_GT(opened, 0);
  EXPECT_GT(refused, 0);
}

}  // namespace
