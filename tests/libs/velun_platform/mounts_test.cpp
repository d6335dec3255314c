// The kernel's mount list read from mountinfo text, and file system ids.
#include "velun_platform/mounts.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

namespace mounts = velun_platform::mounts;

TEST(MountInfo, FieldsAreReadWithTheirEscapesUndone) {
  const std::string text =
      "36 35 98:0 /mnt1 /mnt/My\\040Disk rw,noatime master:1 shared:2 - ext3 /dev/root rw,errors=continue\n"
      "37 35 0:52 / /media/a\\011b\\134c\\012d rw - fuse.sshfs u@h:/x\\040y ro,user_id=0\n"
      "38 35 0:53 / /no-optional rw - tmpfs tmpfs\n"
      "broken line\n"
      "39 35 x:1 / /bad rw - tmpfs tmpfs rw\n"
      "40 35 0:54 / /short rw - tmpfs\n"
      "41 35 0:55 / /a\\0b rw - tmpfs t rw";
  const auto found = mounts::parse_mountinfo(text);
  ASSERT_EQ(found.size(), 4u);
  EXPECT_EQ(found[0].major, 98u);
  EXPECT_EQ(found[0].minor, 0u);
  EXPECT_EQ(found[0].mount_point, "/mnt/My Disk");
  EXPECT_EQ(found[0].mount_options, "rw,noatime");
  EXPECT_EQ(found[0].filesystem, "ext3");
  EXPECT_EQ(found[0].source, "/dev/root");
  EXPECT_EQ(found[0].super_options, "rw,errors=continue");
  EXPECT_EQ(found[1].mount_point, "/media/a\tb\\c\nd");
  EXPECT_EQ(found[1].source, "u@h:/x y");
  EXPECT_EQ(found[1].super_options, "ro,user_id=0");
  EXPECT_EQ(found[2].mount_point, "/no-optional");
  EXPECT_EQ(found[2].super_options, "");
  // A backslash without three octal digits stays as it is.
  EXPECT_EQ(found[3].mount_point, "/a\\0b");
}

TEST(MountInfo, AnEmptySourceMovesNoFieldAfterIt) {
  const auto found = mounts::parse_mountinfo("42 35 0:56 / /run/user/1000/doc rw - fuse.portal  rw,user_id=0\n");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].filesystem, "fuse.portal");
  EXPECT_EQ(found[0].source, "");
  EXPECT_EQ(found[0].super_options, "rw,user_id=0");
}

TEST(MountInfo, TheRunningProcessHasOne) {
  const auto text = mounts::read_mountinfo();
  ASSERT_TRUE(text);
  EXPECT_FALSE(mounts::parse_mountinfo(*text).empty());
  EXPECT_FALSE(mounts::read_mountinfo("/nonexistent/mountinfo"));
}

TEST(FilesystemIds, AreGivenOnlyForTheMountsOwnDevice) {
  const auto text = mounts::read_mountinfo();
  ASSERT_TRUE(text);
  for (const auto& mount : mounts::parse_mountinfo(*text)) {
    if (mount.mount_point != "/") continue;
    EXPECT_TRUE(mounts::filesystem_id("/", mount.major, mount.minor)) << "the root's own device";
    EXPECT_FALSE(mounts::filesystem_id("/", mount.major + 1, mount.minor)) << "another device";
  }
  EXPECT_FALSE(mounts::filesystem_id("/nonexistent", 8, 1));
}

}  // namespace
