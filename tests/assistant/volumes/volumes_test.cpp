// The mount table: mountinfo read into volumes, its one-second cache, the
// deepest-mount lookup and the volume paths; and, in a private mount
// namespace, the ids of real mounts across remounts.
#include "assistant/volumes/volumes.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/mount_namespace.hpp"
#include "support/temp_folder.hpp"

namespace {

using namespace velun_lib::assistant::volumes;
using Clock = std::chrono::steady_clock;

std::string fixture() {
  std::ifstream in(std::string(VELUN_TEST_FIXTURES) + "/mountinfo");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string device_id(unsigned major, unsigned minor) {
  return "fsid_t { __fsid_val: [" + std::to_string(major) + ", " + std::to_string(minor) +
         "], __non_exhaustive: () }";
}

const Volume* find(const std::vector<Volume>& volumes, const std::string& path) {
  for (const auto& volume : volumes) {
    if (volume.path == path) return &volume;
  }
  return nullptr;
}

TEST(MountInfo, VolumesCarryTheirNamesKindsAndIds) {
  const auto volumes = parse(fixture());
  const struct {
    const char* path;
    const char* device;
    const char* filesystem;
    bool local, browsable, writable;
    unsigned major, minor;
  } cases[] = {
      {"/", "/dev/sda1", "ext4", true, true, true, 4095, 1},
      {"/proc", "proc", "proc", true, false, true, 0, 20},
      {"/home", "/dev/sdb1", "ext4", true, true, true, 4095, 17},
      {"/tmp", "tmpfs", "tmpfs", true, true, true, 0, 30},
      {"/media/ann/My Disk", "/dev/sdc1", "vfat", true, true, true, 4095, 33},
      // Read-only in the file system's own options, not the mount's.
      {"/mnt/archive", "/dev/sdd1", "ext4", true, true, false, 4095, 49},
      {"/mnt/share", "ann@host:/srv", "fuse.sshfs", false, true, true, 0, 52},
      {"/run/media/ann/Tab\tand\\slash", "/dev/sde1", "exfat", true, true, true, 0, 53},
      {"/mnt/team", "server:/team", "nfs4", false, true, false, 0, 54},
      {"/mnt/auto", "systemd-1", "autofs", true, false, true, 0, 60},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const Volume* volume = find(volumes, c.path);
    ASSERT_NE(volume, nullptr);
    EXPECT_EQ(volume->device, c.device);
    EXPECT_EQ(volume->filesystem, c.filesystem);
    EXPECT_EQ(volume->local, c.local);
    EXPECT_EQ(volume->browsable, c.browsable);
    EXPECT_EQ(volume->writable, c.writable);
    // No such device holds these mount points here: the ids come from the
    // device numbers.
    EXPECT_EQ(volume->mount_id, device_id(c.major, c.minor));
  }
  // Every line that is a mount, in order; the malformed one is passed over.
  ASSERT_EQ(volumes.size(), 13u);
  EXPECT_EQ(volumes.front().path, "/");
  EXPECT_EQ(volumes.back().path, "/mnt/auto");
}

TEST(MountInfo, NamesThatAreNotUtf8AreReplaced) {
  const auto volumes = parse("40 1 0:70 / /mnt/caf\\351 rw - tmpfs t\\377 rw\n");
  ASSERT_EQ(volumes.size(), 1u);
  EXPECT_EQ(volumes[0].path, "/mnt/caf\xEF\xBF\xBD");
  EXPECT_EQ(volumes[0].device, "t\xEF\xBF\xBD");
}

TEST(MountTableCache, ReadsTheSystemAtMostOncePerSecond) {
  int reads = 0;
  Clock::time_point now{};
  MountTable table([&]() -> std::optional<std::string> {
    ++reads;
    return fixture();
  }, [&] { return now; });
  const auto first = table.mounts();
  now += std::chrono::milliseconds(999);
  const auto second = table.mounts();
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(first, second);
  now += std::chrono::milliseconds(1);
  (void)table.mounts();
  EXPECT_EQ(reads, 2);
  // The second reading starts the next second.
  now += std::chrono::milliseconds(500);
  (void)table.mounts();
  EXPECT_EQ(reads, 2);
}

TEST(MountTableCache, NothingReadableIsAnEmptyTable) {
  MountTable missing(MountTable::file_source("/nonexistent/mountinfo"), [] { return Clock::time_point{}; });
  EXPECT_TRUE(missing.mounts().empty());
  EXPECT_FALSE(local_path("/", missing.mounts()));
}

TEST(MountTableCache, TheRunningSystemHasARootMount) {
  const auto volumes = mounts();
  const Volume* root = find(volumes, "/");
  ASSERT_NE(root, nullptr);
  EXPECT_TRUE(root->browsable);
  EXPECT_EQ(local_path("/", volumes), root->local);
}

TEST(DeepestMount, DecidesWhetherAPathIsLocal) {
  const auto volumes = parse(fixture());
  const struct {
    const char* path;
    bool local;
    const char* mount;
  } cases[] = {
      {"/mnt/share/notes.txt", false, "/mnt/share"},
      {"/mnt/share", false, "/mnt/share"},
      {"/mnt//share/", false, "/mnt/share"},
      {"/mnt/sharex/a", true, "/"},
      {"/home/ann/x", true, "/home"},
      {"/media/ann/My Disk/photo.jpg", true, "/media/ann/My Disk"},
      {"/mnt/team/plan", false, "/mnt/team"},
      // Two mounts at one place: the later one is on top.
      {"/mnt/stack/a", true, "/mnt/stack"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(local_path(c.path, volumes), c.local);
    const Volume* found = containing(c.path, volumes);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->path, c.mount);
  }
  EXPECT_EQ(containing("/mnt/stack", volumes)->filesystem, "ext4");
  // A relative path lies on no mount.
  EXPECT_FALSE(local_path("mnt/share", volumes));
  EXPECT_EQ(containing("mnt/share", volumes), nullptr);
}

// Only a mount below a volume parent, or a path inside one, is a volume
// path: the parents' per-user folders are not.
TEST(VolumePaths, AreMountsBelowAVolumeParentAndWhatTheyHold) {
  const auto volumes = parse(fixture());
  const struct {
    const char* path;
    bool volume;
  } cases[] = {
      {"/media/ann/My Disk", true},       {"/media/ann/My Disk/a", true},
      {"/run/media/ann/Tab\tand\\slash/x", true},
      {"/mnt/archive", true},             {"//mnt//archive/", true},
      {"/mnt/stack/a", true},             {"/media/ann", false},
      {"/run/media/ann", false},          {"/media", false},
      {"/run/media", false},              {"/mnt", false},
      {"/mnt/x", false},                  {"/mntx/a", false},
      {"/run/x", false},                  {"/home/ann/mnt/x", false},
      {"mnt/archive", false},             {"/Media/ann/My Disk", false},
  };
  for (const auto& c : cases) EXPECT_EQ(volume_path(c.path, volumes), c.volume) << c.path;
  EXPECT_EQ(volume_of("/media/ann/My Disk/a", volumes)->path, "/media/ann/My Disk");
  EXPECT_EQ(volume_of("/home/ann", volumes), nullptr);
}

// Only the listed local file systems are local; only disk file systems
// that are no FUSE mount are asked for their id, a btrfs one also with its
// anonymous device number.
TEST(MountInfo, LocalIsAnAllowListAndOnlyDisksAreAskedForTheirIds) {
  const std::string text =
      "60 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
      "61 1 0:45 /@home /home rw - btrfs /dev/nvme0n1p3 rw,subvol=/@home\n"
      "62 1 8:17 / /media/u/Win rw - fuseblk /dev/sdb1 rw,user_id=0\n"
      "63 1 0:70 / /home/u/OneDrive rw - fuse.onedriver onedriver rw\n"
      "64 1 0:71 / /run/user/1000/kio-fuse-x rw - fuse.kio-fuse kio-fuse rw\n"
      "65 1 0:72 / /home/u/Drive rw - fuse.google-drive-ocamlfuse google-drive-ocamlfuse rw\n"
      "66 1 0:73 / /home/u/cloud rw - fuse.rclone remote: rw\n"
      "67 1 0:74 / /mnt/odd rw - somethingnew /dev/x rw\n"
      "68 1 0:30 / /tmp rw - tmpfs tmpfs rw\n"
      "69 1 0:20 / /proc rw - proc proc rw\n"
      "70 1 0:75 / /run/user/1000/doc rw - fuse.portal  ro,user_id=1000\n";
  std::vector<std::string> asked;
  const auto volumes = parse(text, [&](const std::string& mount_point, unsigned major, unsigned minor) {
    asked.push_back(mount_point);
    return std::optional(std::pair<std::int32_t, std::int32_t>(static_cast<std::int32_t>(major) + 1000,
                                                               static_cast<std::int32_t>(minor)));
  });
  const struct {
    const char* path;
    bool local;
  } cases[] = {
      {"/", true},          {"/home", true},        {"/media/u/Win", true}, {"/home/u/OneDrive", false},
      {"/run/user/1000/kio-fuse-x", false},          {"/home/u/Drive", false}, {"/home/u/cloud", false},
      {"/mnt/odd", false},  {"/tmp", true},         {"/proc", true},
  };
  for (const auto& c : cases) {
    const Volume* volume = find(volumes, c.path);
    ASSERT_NE(volume, nullptr) << c.path;
    EXPECT_EQ(volume->local, c.local) << c.path;
  }
  EXPECT_EQ(asked, (std::vector<std::string>{"/", "/home"}));
  EXPECT_EQ(find(volumes, "/home")->mount_id, device_id(1000, 45));
  EXPECT_EQ(find(volumes, "/media/u/Win")->mount_id, device_id(8, 17));
  // An empty source leaves the file system's own options where they are.
  const Volume* portal = find(volumes, "/run/user/1000/doc");
  ASSERT_NE(portal, nullptr);
  EXPECT_EQ(portal->device, "");
  EXPECT_FALSE(portal->writable);
}

// Runs the child test below in a private mount namespace, where it may
// mount what it likes without touching the machine's own mounts.
TEST(MountNamespace, RemountsKeepMountIdsAndAnotherFileSystemChangesThem) {
  VELUN_RUN_IN_MOUNT_NAMESPACE("MountNamespaceChild.*");
}

bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

Volume mounted(const std::string& path) {
  // A table of its own each time, so that no cached reading is served.
  MountTable table;
  const auto volumes = table.mounts();
  const Volume* found = containing(path, volumes);
  if (found == nullptr || found->path != path) return {};
  return *found;
}

TEST(MountNamespaceChild, Ids) {
  const auto child = velun_test::mount_child();
  if (!child) GTEST_SKIP() << "runs inside MountNamespace only";
  const std::filesystem::path work = *child;
  const auto skip = [&](const std::string& reason) { velun_test::skip_mount_child(work, reason); };

  // A fresh /mnt in this namespace alone.
  ASSERT_TRUE(run("mount -t tmpfs velun-mnt /mnt"));
  std::filesystem::create_directories("/mnt/velun-tmp");
  ASSERT_TRUE(run("mount -t tmpfs velun-tmp /mnt/velun-tmp"));
  const Volume tmp = mounted("/mnt/velun-tmp");
  EXPECT_EQ(tmp.filesystem, "tmpfs");
  EXPECT_TRUE(tmp.local && tmp.browsable && tmp.writable);
  EXPECT_TRUE(volume_path(tmp.path));
  ASSERT_TRUE(run("mount -o remount,ro /mnt/velun-tmp"));
  const Volume tmp_ro = mounted("/mnt/velun-tmp");
  EXPECT_EQ(tmp_ro.mount_id, tmp.mount_id);
  EXPECT_FALSE(tmp_ro.writable);
  // Another tmpfs mounted over it is another file system. (One mounted
  // after it was unmounted may get its released device number again.)
  ASSERT_TRUE(run("mount -t tmpfs velun-tmp2 /mnt/velun-tmp"));
  EXPECT_NE(mounted("/mnt/velun-tmp").mount_id, tmp.mount_id);

  if (!run("command -v mkfs.ext4") || !std::filesystem::exists("/dev/loop-control")) {
    skip("no ext4 images can be made or mounted here (mkfs.ext4, loop devices)");
    return;
  }
  const auto a = work / "a.img";
  const auto b = work / "b.img";
  for (const auto& image : {a, b}) {
    ASSERT_TRUE(run("truncate -s 8M '" + image.string() + "' && mkfs.ext4 -q -F '" + image.string() + "'"));
  }
  std::filesystem::create_directories("/mnt/velun-disk");
  std::filesystem::create_directories("/mnt/velun-other");
  if (!run("mount -o loop '" + a.string() + "' /mnt/velun-disk")) {
    skip("loop devices cannot be mounted here");
    return;
  }
  const Volume first = mounted("/mnt/velun-disk");
  EXPECT_EQ(first.filesystem, "ext4");
  ASSERT_FALSE(first.mount_id.empty());
  ASSERT_TRUE(run("mount -o remount,ro /mnt/velun-disk"));
  EXPECT_EQ(mounted("/mnt/velun-disk").mount_id, first.mount_id);
  // Mounted again (with the other image holding a loop device meanwhile, so
  // mostly through another one): the file system's own id.
  ASSERT_TRUE(run("umount /mnt/velun-disk"));
  ASSERT_TRUE(run("mount -o loop '" + b.string() + "' /mnt/velun-other"));
  ASSERT_TRUE(run("mount -o loop '" + a.string() + "' /mnt/velun-disk"));
  EXPECT_EQ(mounted("/mnt/velun-disk").mount_id, first.mount_id);
  // Another image at the same place.
  const Volume other = mounted("/mnt/velun-other");
  ASSERT_TRUE(run("umount /mnt/velun-disk"));
  ASSERT_TRUE(run("umount /mnt/velun-other"));
  ASSERT_TRUE(run("mount -o loop '" + b.string() + "' /mnt/velun-disk"));
  const Volume replaced = mounted("/mnt/velun-disk");
  EXPECT_NE(replaced.mount_id, first.mount_id);
  EXPECT_EQ(replaced.mount_id, other.mount_id);
  ASSERT_TRUE(run("umount /mnt/velun-disk"));
}

}  // namespace
