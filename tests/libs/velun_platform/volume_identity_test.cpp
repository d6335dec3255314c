#include "velun_platform/volume_identity.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "scratch.hpp"

namespace velun_platform::volume_identity {
namespace {

namespace fs = std::filesystem;

TEST(VolumeIdentity, ReadsOnlyGroupedHexadecimalUuids) {
  const auto uuid = parse_uuid("0123abcd-EF01-2345-6789-abcdef012345");
  ASSERT_TRUE(uuid);
  EXPECT_EQ((*uuid)[0], 0x01);
  EXPECT_EQ((*uuid)[3], 0xcd);
  EXPECT_EQ((*uuid)[4], 0xef);
  EXPECT_EQ((*uuid)[15], 0x45);
  for (const std::string text : {"", "1234-ABCD", "0123abcd0EF01-2345-6789-abcdef012345",
                                 "0123abcd-EF01-2345-6789-abcdef01234g", "0123abcd-EF01-2345-6789-abcdef0123456",
                                 "0123abcd-EF01-2345-6789-abcdef01234"})
    EXPECT_FALSE(parse_uuid(text)) << text;
}

TEST(VolumeIdentity, PersistentOnlyForFileSystemsKeepingInodes) {
  EXPECT_TRUE(persistent_type(0xEF53));      // ext2/3/4
  EXPECT_TRUE(persistent_type(0x58465342));  // xfs
  EXPECT_TRUE(persistent_type(0x9123683E));  // btrfs
  EXPECT_TRUE(persistent_type(0xF2F52010));  // f2fs
  for (const std::uint64_t magic : {0x01021994ULL /* tmpfs */, 0x4d44ULL /* vfat */, 0x2011BAB0ULL /* exfat */,
                                    0x65735546ULL /* fuse */, 0x794c7630ULL /* overlay */, 0x6969ULL /* nfs */,
                                    0xFF534D42ULL /* cifs */})
    EXPECT_FALSE(persistent_type(magic)) << std::hex << magic;
}

// A by-uuid folder whose links point at character devices and files: only a
// block device whose number is the file's device answers.
TEST(VolumeIdentity, ByUuidLinkMatchesOnlyTheBlockDeviceOfTheFile) {
  platform_test::Scratch scratch;
  std::ofstream(scratch / "plain") << "x";
  fs::create_symlink("/dev/null", scratch / "11111111-1111-1111-1111-111111111111");
  fs::create_symlink(scratch / "plain", scratch / "22222222-2222-2222-2222-222222222222");
  fs::create_symlink(scratch / "gone", scratch / "33333333-3333-3333-3333-333333333333");
  struct stat null_device {};
  ASSERT_EQ(::stat("/dev/null", &null_device), 0);
  EXPECT_FALSE(by_uuid_link(scratch.path(), null_device.st_rdev));  // a character device, not a volume
  EXPECT_FALSE(by_uuid_link(scratch.path(), makedev(8, 1)));
  EXPECT_FALSE(by_uuid_link(scratch / "missing", makedev(8, 1)));

  // A real block device, when this machine shows one with a readable link.
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/dev/disk/by-uuid", error)) {
    struct stat target {};
    if (::stat(entry.path().c_str(), &target) != 0 || !S_ISBLK(target.st_mode)) continue;
    const auto expected = parse_uuid(entry.path().filename().native());
    if (!expected) continue;
    EXPECT_EQ(by_uuid_link("/dev/disk/by-uuid", target.st_rdev), expected);
    break;
  }
}

TEST(VolumeIdentity, UnknownForMissingPathsAndNulBytes) {
  platform_test::Scratch scratch;
  EXPECT_EQ(of_path(scratch / "missing"), Volume{});
  EXPECT_EQ(of_path(fs::path(std::string("/tmp\0x", 6))), Volume{});
  EXPECT_EQ(of_path(fs::path()), Volume{});
  EXPECT_EQ(of_descriptor(files::Fd()), Volume{});
}

// A path and an open descriptor of the same file give the same answer, links
// followed; pipes and devices are never opened.
TEST(VolumeIdentity, PathDescriptorAndLinkAgree) {
  platform_test::Scratch scratch;
  std::ofstream(scratch / "file") << "x";
  fs::create_symlink(scratch / "file", scratch / "link");
  const Volume by_path = of_path(scratch / "file");
  EXPECT_EQ(of_path(scratch / "link"), by_path);
  EXPECT_EQ(of_path(scratch.path()), by_path);
  files::Fd file(::open((scratch / "file").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(file);
  EXPECT_EQ(of_descriptor(file), by_path);
  ASSERT_EQ(::mkfifo((scratch / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(of_path(scratch / "fifo"), by_path);  // answered without opening (which would block)

  struct statfs system {};
  ASSERT_EQ(::statfs(scratch.path().c_str(), &system), 0);
  if (!by_path.uuid) {
    EXPECT_FALSE(by_path.persistent);
  } else {
    EXPECT_EQ(by_path.persistent, persistent_type(static_cast<std::uint64_t>(system.f_type)));
  }
}

// tmpfs keeps no inode numbers across mounts, whatever UUID it reports.
TEST(VolumeIdentity, TmpfsIsNeverPersistent) {
  struct statfs system {};
  if (::statfs("/dev/shm", &system) != 0 || system.f_type != 0x01021994) GTEST_SKIP() << "no tmpfs at /dev/shm";
  EXPECT_FALSE(of_path("/dev/shm").persistent);
}

}  // namespace
}  // namespace velun_platform::volume_identity
