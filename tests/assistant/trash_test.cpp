// Moving an approved item to the Trash: only the object that was checked
// moves, into the Trash of its own volume, with its information file.
#include "assistant/trash.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>

#include "assistant/confinement.hpp"
#include "support/mount_namespace.hpp"
#include "support/temp_folder.hpp"
#include "velun_platform/text.hpp"

namespace {

namespace fs = std::filesystem;
using velun_lib::assistant::stamp;
using velun_lib::assistant::trash;
using velun_lib::assistant::TrashOptions;

std::size_t count(const fs::path& folder) {
  if (!fs::exists(folder)) return 0;
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

class TrashTest : public ::testing::Test {
 protected:
  TrashTest() {
    options.where.data_home = temp / "data";
    options.where.uid = ::getuid();
  }
  fs::path bin() const { return temp / "data/Trash"; }
  // Nothing went to the Trash, and the item is where it was.
  void expect_untouched(const fs::path& item) const {
    EXPECT_TRUE(fs::exists(fs::symlink_status(item)));
    EXPECT_EQ(count(bin() / "files"), 0u);
    EXPECT_EQ(count(bin() / "info"), 0u);
  }
  velun_test::TempFolder temp;
  TrashOptions options;
};

TEST_F(TrashTest, MovesTheItemWithItsInformationFile) {
  const auto file = temp.file("items/my report.txt", "text");
  ASSERT_TRUE(trash(file, stamp(file).value(), options));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(velun_test::read_text(bin() / "files/my report.txt"), "text");
  const std::string info = velun_test::read_text(bin() / "info/my report.txt.trashinfo");
  const std::string head = "[Trash Info]\nPath=" + (temp / "items/my%20report.txt").string() + "\nDeletionDate=";
  ASSERT_TRUE(info.starts_with(head)) << info;
  EXPECT_TRUE(std::regex_match(info.substr(head.size()), std::regex("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\n")))
      << info;

  // A second item of the same name, and a folder, take free names.
  const auto again = temp.file("items/my report.txt", "second");
  ASSERT_TRUE(trash(again, stamp(again).value(), options));
  EXPECT_EQ(velun_test::read_text(bin() / "files/my report.txt.2"), "second");
  EXPECT_TRUE(fs::exists(bin() / "info/my report.txt.2.trashinfo"));
  temp.file("items/folder/inside.txt", "in");
  ASSERT_TRUE(trash(temp / "items/folder", stamp(temp / "items/folder").value(), options));
  EXPECT_EQ(velun_test::read_text(bin() / "files/folder/inside.txt"), "in");
}

TEST_F(TrashTest, RefusesAnythingButTheApprovedObject) {
  const auto file = temp.file("items/file.txt", "text");
  const auto approved = stamp(file).value();
  fs::create_directory(bin().parent_path());

  auto bigger = approved;
  bigger.size += 1;
  EXPECT_EQ(trash(file, bigger, options).error(), "assistant_file_changed");
  auto later = approved;
  later.modified += "0";
  EXPECT_EQ(trash(file, later, options).error(), "assistant_file_changed");
  expect_untouched(file);

  // Another object under the same name (made before the original goes, so
  // its identity differs).
  const auto other = temp.file("items/other.txt", "text");
  fs::rename(other, file);
  EXPECT_EQ(trash(file, approved, options).error(), "assistant_file_changed");
  expect_untouched(file);

  EXPECT_EQ(trash(temp / "items/missing", approved, options).error(), "file_io");
  fs::create_directory_symlink(temp / "items", temp / "folder-link");
  fs::create_symlink(file, temp / "file-link");
  EXPECT_EQ(trash(temp / "folder-link", stamp(temp / "items").value(), options).error(), "assistant_path_denied");
  EXPECT_EQ(trash(temp / "file-link", stamp(file).value(), options).error(), "file_io");
  expect_untouched(temp / "folder-link");
  expect_untouched(temp / "file-link");
}

TEST_F(TrashTest, AnObjectSwappedInBeforeTheMoveIsPutBack) {
  const auto file = temp.file("items/file.txt", "approved");
  options.before_move = [&] {
    const auto swapped = temp.file("items/swapped.txt", "swapped");
    fs::rename(file, temp / "items/moved-away.txt");
    fs::rename(swapped, file);
  };
  EXPECT_EQ(trash(file, stamp(file).value(), options).error(), "assistant_file_changed");
  EXPECT_EQ(velun_test::read_text(file), "swapped");
  EXPECT_EQ(velun_test::read_text(temp / "items/moved-away.txt"), "approved");
  expect_untouched(file);
}

TEST_F(TrashTest, AnObjectThatCannotGoBackStaysInTheTrashWithItsInformationFile) {
  const auto file = temp.file("items/file.txt", "approved");
  options.before_move = [&] {
    fs::rename(file, temp / "items/moved-away.txt");
    temp.file("items/file.txt", "swapped");
  };
  // The name is taken again at once, so the swapped object cannot go back.
  options.after_move = [&] { temp.file("items/file.txt", "third"); };
  EXPECT_EQ(trash(file, stamp(file).value(), options).error(), "assistant_file_changed");
  EXPECT_EQ(velun_test::read_text(bin() / "files/file.txt"), "swapped");
  EXPECT_TRUE(fs::exists(bin() / "info/file.txt.trashinfo"));
  EXPECT_EQ(velun_test::read_text(temp / "items/moved-away.txt"), "approved");
}

// Names up to the limit go to the Trash: where "<name>.trashinfo" would be
// too long, the name in the Trash is cut, never inside a character.
TEST_F(TrashTest, ANameNearTheLimitIsCutInTheTrash) {
  const std::string ascii(250, 'a');
  std::string wide = std::string(243, 'b');
  for (int i = 0; i < 4; ++i) wide += "\xC3\xA9";  // 251 bytes
  const std::string longest(255, 'c');
  for (const auto& name : {ascii, wide, longest}) {
    SCOPED_TRACE(name.size());
    for (int round = 1; round <= 2; ++round) {
      const auto file = temp.file("items/" + name, "text");
      ASSERT_TRUE(trash(file, stamp(file).value(), options));
      EXPECT_FALSE(fs::exists(file));
    }
  }
  const std::string full_path = (temp / "items").string() + "/";
  std::size_t infos = 0;
  for (const auto& entry : fs::directory_iterator(bin() / "info")) {
    const std::string info_name = entry.path().filename().string();
    EXPECT_LE(info_name.size(), 255u);
    const std::string kept = info_name.substr(0, info_name.size() - std::string(".trashinfo").size());
    EXPECT_TRUE(fs::exists(bin() / "files" / kept)) << kept;
    EXPECT_TRUE(velun_platform::text::valid_utf8(kept)) << kept;
    // The information file names the original in full.
    const auto text = velun_test::read_text(entry.path());
    EXPECT_TRUE(text.find("Path=" + full_path) != std::string::npos) << text;
    ++infos;
  }
  EXPECT_EQ(infos, 6u);
}

// A tmpfs mounted in the child's work folder; nothing (the child skipped)
// where none can be mounted.
std::optional<fs::path> tmpfs_in(const fs::path& child) {
  const fs::path mount = child / "mnt";
  fs::create_directory(mount);
  if (std::system(("mount -t tmpfs velun-trash '" + mount.string() + "'").c_str()) != 0) {
    velun_test::skip_mount_child(child, "tmpfs cannot be mounted here");
    return std::nullopt;
  }
  return mount;
}

// On a volume of its own the item goes to the volume's ".Trash-<uid>".
TEST(TrashOnAVolume, UsesTheVolumesOwnTrash) { VELUN_RUN_IN_MOUNT_NAMESPACE("TrashOnAVolumeChild.*"); }

TEST(TrashOnAVolumeChild, OwnTrash) {
  const auto child = velun_test::mount_child();
  if (!child) GTEST_SKIP() << "runs inside TrashOnAVolume only";
  const auto mounted = tmpfs_in(*child);
  if (!mounted) return;
  const fs::path& mount = *mounted;
  velun_test::TempFolder home;  // another device than the tmpfs
  TrashOptions options;
  options.where.data_home = home / "data";
  options.where.uid = ::getuid();
  fs::create_directories(mount / "docs");
  std::ofstream(mount / "docs/a.txt") << "a";
  ASSERT_TRUE(trash(mount / "docs/a.txt", stamp(mount / "docs/a.txt").value(), options));
  const fs::path own = mount / (".Trash-" + std::to_string(::getuid()));
  EXPECT_EQ(fs::status(own).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(velun_test::read_text(own / "files/a.txt"), "a");
  // The path is relative to the volume's top.
  EXPECT_NE(velun_test::read_text(own / "info/a.txt.trashinfo").find("\nPath=docs/a.txt\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(home / "data/Trash/files/a.txt"));
  (void)std::system(("umount '" + mount.string() + "'").c_str());
}

// A volume's Trash folders that another user owns, or that others may
// enter, are never used: the sticky ".Trash" falls back to ".Trash-<uid>",
// and a foreign ".Trash-<uid>" leaves the item where it was.
TEST(TrashOnAVolume, RefusesTrashFoldersOfOtherUsers) { VELUN_RUN_IN_MOUNT_NAMESPACE("TrashOnAVolumeForeign.*"); }

TEST(TrashOnAVolumeForeign, Refused) {
  const auto child = velun_test::mount_child();
  if (!child) GTEST_SKIP() << "runs inside TrashOnAVolume only";
  const auto mounted = tmpfs_in(*child);
  if (!mounted) return;
  const fs::path& mount = *mounted;
  if (::geteuid() != 0) {
    velun_test::skip_mount_child(*child, "another user's folder needs chown");
    return;
  }
  velun_test::TempFolder home;
  TrashOptions options;
  options.where.data_home = home / "data";
  options.where.uid = ::getuid();
  const std::string uid = std::to_string(::getuid());
  constexpr unsigned kOther = 4343;
  const auto owned_by = [](const fs::path& folder, unsigned owner, fs::perms mode) {
    fs::create_directories(folder);
    ASSERT_EQ(::chown(folder.c_str(), owner, owner), 0);
    fs::permissions(folder, mode);
  };
  const auto item = [&] {
    std::ofstream(mount / "a.txt") << "a";
    return mount / "a.txt";
  };
  const fs::path shared = mount / ".Trash";
  const fs::path own = mount / (".Trash-" + uid);
  owned_by(shared, 0, fs::perms::all | fs::perms::sticky_bit);

  // ".Trash/<uid>" of another user: ".Trash-<uid>" is made and used instead.
  owned_by(shared / uid, kOther, fs::perms::owner_all);
  auto file = item();
  ASSERT_TRUE(trash(file, stamp(file).value(), options));
  EXPECT_TRUE(fs::exists(own / "files/a.txt"));
  EXPECT_FALSE(fs::exists(shared / uid / "files"));
  fs::remove_all(shared);

  const struct {
    const char* name;
    unsigned owner;
    fs::perms mode;
  } foreign[] = {
      {"another user's", kOther, fs::perms::owner_all},
      {"open to everyone", ::getuid(), fs::perms::all},
  };
  for (const auto& c : foreign) {
    SCOPED_TRACE(c.name);
    fs::remove_all(own);
    owned_by(own, c.owner, c.mode);
    file = item();
    EXPECT_EQ(trash(file, stamp(file).value(), options).error(), "assistant_trash_failed");
    EXPECT_TRUE(fs::exists(file));
    EXPECT_FALSE(fs::exists(own / "files/a.txt"));
  }
  // Its "files" folder another user's.
  fs::remove_all(own);
  owned_by(own, ::getuid(), fs::perms::owner_all);
  owned_by(own / "files", kOther, fs::perms::owner_all);
  EXPECT_EQ(trash(file, stamp(file).value(), options).error(), "assistant_trash_failed");
  EXPECT_TRUE(fs::exists(file));
  (void)std::system(("umount '" + mount.string() + "'").c_str());
}

}  // namespace
