// Volume discovery over a block-device tree and a mount table made at test
// time: which disks count as physical, which mounts become candidates, the
// shared deadline and the three-second cache.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "assistant/volumes/volumes.hpp"
#include "support/mount_namespace.hpp"
#include "support/temp_folder.hpp"
#include "support/test_clock.hpp"

namespace {

namespace fs = std::filesystem;
using namespace velun_lib::assistant::volumes;
using namespace std::chrono_literals;

// A block-device tree shaped as the kernel's: nodes under devices/, one link
// per node in class/block/, partitions inside their disk's node, stacked
// devices naming what they sit on in slaves/.
class Sysfs {
 public:
  explicit Sysfs(fs::path root) : root_(std::move(root)) { fs::create_directories(root_ / "class" / "block"); }
  const fs::path& root() const { return root_; }

  // A whole disk; on a bus it has a device link, a virtual one has none.
  void disk(const std::string& name, bool bus = true) {
    const auto node = root_ / "devices" / (bus ? "pci0000:00/usb1" : "virtual") / "block" / name;
    fs::create_directories(node);
    if (bus) fs::create_directories(node / "device");
    link(name, node);
  }
  void partition(const std::string& disk, const std::string& name) {
    const auto node = fs::canonical(root_ / "class" / "block" / disk) / name;
    fs::create_directories(node);
    std::ofstream(node / "partition") << "1\n";
    link(name, node);
  }
  // A device-mapper or md node stacked on below.
  void stacked(const std::string& name, const std::string& mapper_name, const std::vector<std::string>& below) {
    const auto node = root_ / "devices" / "virtual" / "block" / name;
    fs::create_directories(node / "dm");
    std::ofstream(node / "dm" / "name") << mapper_name << "\n";
    for (const auto& item : below) fs::create_directories(node / "slaves" / item);
    link(name, node);
  }

 private:
  void link(const std::string& name, const fs::path& node) {
    fs::create_symlink(fs::relative(node, root_ / "class" / "block"), root_ / "class" / "block" / name);
  }
  fs::path root_;
};

// The machine of these tests: "/" on a logical volume (dm-0) of a group on
// vda2; a USB disk sdb; LUKS (dm-2) on the USB disk sdc; disk images on
// loop devices; more USB disks for the refused cases.
void build_machine(Sysfs& sys) {
  sys.disk("vda");
  for (const char* part : {"vda1", "vda2", "vda3"}) sys.partition("vda", part);
  sys.stacked("dm-0", "vg-root", {"vda2"});
  sys.stacked("dm-1", "vg-data", {"vda2"});
  sys.disk("sdb");
  sys.partition("sdb", "sdb1");
  sys.disk("sdc");
  sys.partition("sdc", "sdc1");
  sys.stacked("dm-2", "usbcrypt", {"sdc1"});
  sys.disk("loop0", false);
  sys.disk("loop1", false);
  sys.stacked("dm-3", "imagecrypt", {"loop1"});
  sys.disk("vdb", false);
  for (const char* disk : {"sdd", "sde", "sdf", "sdg", "sdh", "sdi"}) {
    sys.disk(disk);
    sys.partition(disk, std::string(disk) + "1");
  }
  sys.disk("zram0", false);
}

std::string mount_line(int id, const std::string& point, const std::string& options, const std::string& type,
                       const std::string& source) {
  return std::to_string(id) + " 1 8:" + std::to_string(id) + " / " + point + " " + options + " - " + type + " " +
         source + " " + options + "\n";
}

// The mounts, in order: the accepted ones first, then every refused kind.
std::string mountinfo(const std::string& base) {
  int id = 1;
  std::string text = mount_line(id++, "/", "rw", "ext4", "/dev/mapper/vg-root");
  const struct {
    const char* name;
    const char* options;
    const char* type;
    const char* source;
  } rows[] = {
      {"usb", "rw", "ext4", "/dev/sdb1"},             // a USB disk's partition
      {"crypt", "rw", "ext4", "/dev/mapper/usbcrypt"},  // LUKS on a USB disk
      {"data", "rw", "xfs", "/dev/vda3"},             // another partition of the startup disk
      {"image", "rw", "ext4", "/dev/loop0"},          // a disk image
      {"imagecrypt", "rw", "ext4", "/dev/mapper/imagecrypt"},  // LUKS inside a disk image
      {"lvdata", "rw", "ext4", "/dev/mapper/vg-data"},  // a logical volume of the root's group
      {"snapshots", "rw", "ext4", "/dev/mapper/vg-root"},  // the root's own file system again
      {"virtual", "rw", "ext4", "/dev/vdb"},          // a disk of no bus
      {"other", "rw", "ext4", "/dev/sdd1"},           // another installation
      {"readonly", "ro", "ext4", "/dev/sde1"},
      {"fat", "rw", "vfat", "/dev/sdf1"},
      {"ntfs", "rw", "fuseblk", "/dev/sdg1"},
      {"backup", "rw", "ext4", "/dev/sdh1"},          // an old-style backup destination
      {"swap", "rw", "ext4", "/dev/zram0"},
      {"tmp", "rw", "tmpfs", "tmpfs"},
  };
  for (const auto& row : rows) text += mount_line(id++, base + "/" + row.name, row.options, row.type, row.source);
  // Not below a volume parent.
  text += mount_line(id++, "/srv/disk", "rw", "ext4", "/dev/sdi1");
  return text;
}

std::vector<std::string> paths(const std::vector<Volume>& volumes) {
  std::vector<std::string> out;
  for (const auto& volume : volumes) out.push_back(volume.path);
  return out;
}

TEST(DiskDevice, NamesABlockDeviceThatIsADisk) {
  velun_test::TempFolder temp;
  Sysfs sys(temp.path() / "sys");
  build_machine(sys);
  const struct {
    const char* device;
    bool disk;
  } cases[] = {
      {"/dev/sdb1", true},          {"/dev/sdb", true},         {"/dev/mapper/usbcrypt", true},
      {"/dev/dm-2", true},          {"/dev/vda3", true},        {"/dev/loop0", false},
      {"/dev/zram0", false},        {"/dev/sdz1", false},       {"/dev/mapper/missing", false},
      {"sdb1", false},              {"tmpfs", false},           {"server:/export", false},
      {"/dev/", false},             {"//server/share", false},  {"/dev/mapper/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(disk_device(c.device, sys.root()), c.disk) << c.device;
}

TEST(Physical, FollowsStackedDevicesToDisksOnABus) {
  velun_test::TempFolder temp;
  Sysfs sys(temp.path() / "sys");
  build_machine(sys);
  // Three levels of stacking are followed, a fourth is not.
  sys.stacked("dm-10", "l1", {"sdb1"});
  sys.stacked("dm-11", "l2", {"dm-10"});
  sys.stacked("dm-12", "l3", {"dm-11"});
  sys.stacked("dm-13", "mixed", {"sdb1", "loop0"});
  sys.stacked("dm-14", "empty", {});
  DiscoverySources sources;
  sources.sysfs = sys.root();
  const Discovery discovery(sources, Discovery::Instant::max());
  const struct {
    const char* name;
    bool physical;
  } cases[] = {
      {"sdb", true},   {"sdb1", true},   {"dm-2", true},    {"dm-0", true},   {"dm-11", true},
      {"dm-12", false}, {"loop0", false}, {"dm-3", false},  {"dm-13", false}, {"vdb", false},
      {"dm-14", false}, {"nothing", false},
  };
  for (const auto& c : cases) EXPECT_EQ(discovery.physical(c.name, 0), c.physical) << c.name;
  // The chain of a logical volume meets that of another of its group; a
  // partition's does not meet its sibling's.
  EXPECT_EQ(discovery.chain("dm-1"), (std::vector<std::string>{"dm-1", "vda2"}));
  EXPECT_EQ(discovery.chain("vda3"), (std::vector<std::string>{"vda3"}));
}

// Everything but the volumes whose contents decide, which need mount points
// of their own (the namespace test below).
TEST(Candidates, AnExhaustedDeadlineGivesAShorterListThatIsServedThreeSeconds) {
  velun_test::TempFolder temp;
  Sysfs sys(temp.path() / "sys");
  build_machine(sys);
  velun_test::TestClock clock;
  auto step = std::make_shared<std::chrono::milliseconds>(0ms);
  std::string table = mountinfo("/mnt/velun-missing");
  DiscoverySources sources;
  sources.sysfs = sys.root();
  sources.mounts = [&] { return parse(table); };
  sources.clock = [&clock, step] {
    clock.advance(*step);
    return clock.now();
  };
  // Without mount points to look into, nothing marks a system or a backup.
  std::vector<std::string> all;
  for (const char* name : {"usb", "crypt", "data", "other", "backup"}) all.push_back(std::string("/mnt/velun-missing/") + name);
  // Every question takes 200 ms: the 2-second deadline runs out part-way.
  *step = 200ms;
  Candidates slow(sources);
  const auto shorter = paths(slow.list());
  *step = 0ms;
  ASSERT_FALSE(shorter.empty());
  ASSERT_LT(shorter.size(), all.size());
  for (std::size_t i = 0; i < shorter.size(); ++i) EXPECT_EQ(shorter[i], all[i]);
  // Served from the cache below 3 seconds, even though the table changed.
  table = mountinfo("/mnt/velun-changed");
  clock.advance(2'999ms);
  EXPECT_EQ(paths(slow.list()), shorter);
  clock.advance(1ms);
  EXPECT_EQ(paths(slow.list()).size(), all.size());
}

TEST(Candidates, NothingPastTheFirstFilterIsNotCached) {
  velun_test::TempFolder temp;
  Sysfs sys(temp.path() / "sys");
  build_machine(sys);
  std::string table = mount_line(1, "/", "rw", "ext4", "/dev/mapper/vg-root");
  DiscoverySources sources;
  sources.sysfs = sys.root();
  sources.mounts = [&] { return parse(table); };
  velun_test::TestClock clock;
  sources.clock = clock.function();
  Candidates candidates(sources);
  EXPECT_TRUE(candidates.list().empty());
  table += mount_line(2, "/media/ann/usb", "rw", "ext4", "/dev/sdb1");
  EXPECT_EQ(paths(candidates.list()), std::vector<std::string>{"/media/ann/usb"});
}

TEST(CandidatesInNamespace, RefuseImagesStartupDiskVolumesOtherSystemsAndBackups) {
  VELUN_RUN_IN_MOUNT_NAMESPACE("CandidatesChild.*");
}

TEST(CandidatesChild, Table) {
  const auto child = velun_test::mount_child();
  if (!child) GTEST_SKIP() << "runs inside CandidatesInNamespace only";
  // A fresh /mnt in this namespace alone, holding the mount points.
  ASSERT_EQ(std::system("mount -t tmpfs velun-mnt /mnt"), 0);
  const fs::path base = "/mnt/velun";
  for (const char* name : {"usb", "crypt", "data", "other", "backup"}) fs::create_directories(base / name);
  fs::create_directories(base / "other" / "usr" / "lib");
  std::ofstream(base / "other" / "usr" / "lib" / "os-release") << "ID=other\n";
  fs::create_directories(base / "backup" / "Backups.backupdb");
  // A second installation marked the other way, and a backup marker that
  // is a link to a folder.
  fs::create_directories(base / "crypt" / "etc");
  Sysfs sys(*child / "sys");
  build_machine(sys);
  DiscoverySources sources;
  sources.sysfs = sys.root();
  const std::string table = mountinfo(base.string());
  sources.mounts = [&] { return parse(table); };
  velun_test::TestClock clock;
  sources.clock = clock.function();
  EXPECT_EQ(paths(Candidates(sources).list()),
            (std::vector<std::string>{"/mnt/velun/usb", "/mnt/velun/crypt", "/mnt/velun/data"}));

  std::ofstream(base / "crypt" / "etc" / "os-release") << "ID=other\n";
  fs::create_directory_symlink(base / "usb", base / "data" / "Backups.backupdb");
  EXPECT_EQ(paths(Candidates(sources).list()), std::vector<std::string>{"/mnt/velun/usb"});
}

}  // namespace
