/*
 * Checks how mount table text becomes a list of local drive roots. The first test feeds text
 * straight to the parser. The second builds a scratch tree with its own proc and sys folders and
 * passes its root to the lookup, so the host's real mounts play no part. The table has to be
 * written before each lookup, and the links under sys/dev/block lead from a device number to its
 * disk.
 */
#include "platform/local_drives.hpp"
#include "folder_fixtures.hpp"

namespace quillmere::platform {
namespace {

TEST(LocalDrives, MountTableLinesAndTheirEscapes) {
  // The last line has a type but no source after the dash, so it is dropped like the garbage line.
  // The escape \040 is octal for 32, a space.
  const auto entries = parse_mount_table(
      "28 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
      "40 28 8:17 /@games /mnt/My\\040Games rw shared:1 master:2 - btrfs /dev/sdb1 rw\n"
      "garbage line\n"
      "41 28 8:18 / /x rw - ext4\n");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].mount_point, "/");
  EXPECT_EQ(entries[0].major, 254u);
  EXPECT_EQ(entries[1].major, 8u);
  EXPECT_EQ(entries[1].minor, 17u);
  EXPECT_EQ(entries[1].root, "/@games");
  EXPECT_EQ(entries[1].mount_point, "/mnt/My Games");
  EXPECT_EQ(entries[1].type, "btrfs");
  EXPECT_EQ(entries[1].source, "/dev/sdb1");
}

TEST(LocalDrives, OnlyLocalDisksInByteOrder) {
  testing::Scratch s;
  testing::write_text(s / "proc/self/mountinfo",
                      "22 28 0:21 / /proc rw - proc proc rw\n"
                      "28 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
                      "29 28 8:2 / /home rw - xfs /dev/sda2 rw\n"
                      "30 28 0:26 / /tmp rw - tmpfs tmpfs rw\n"
                      "31 28 7:0 / /snap/core rw - squashfs /dev/loop0 ro\n"
                      "32 28 7:1 / /images rw - ext4 /dev/loop1 rw\n"
                      "33 28 8:17 / /media/stick rw - vfat /dev/sdb1 rw\n"
                      "34 28 0:40 / /net rw - nfs server:/export rw\n"
                      "35 28 8:3 / /mnt/Windows\\040C rw - fuseblk /dev/sda3 rw\n"
                      "36 28 8:2 / /home rw - xfs /dev/sda2 rw\n");
  // /dev/sdb is removable media; the partition's own folder has no flag and its disk's has.
  std::filesystem::create_directories(s / "sys/devices/sdb/sdb1");
  testing::write_text(s / "sys/devices/sdb/removable", "1\n");
  std::filesystem::create_directories(s / "sys/dev/block");
  testing::make_link(s / "sys/devices/sdb/sdb1", s / "sys/dev/block/8:17");
  // /home is mounted twice but listed once, and /images is left out although it holds ext4,
  // because it sits on a loop device.
  EXPECT_EQ(local_drive_roots(s.root()), (std::vector<std::string>{"/", "/home/", "/mnt/Windows C/"}));

  // With the sys tree kept, 8:17 would still count as removable and /d27/ would be missing.
  // Without the tree there is no flag to read, and the drives are accepted.
  std::filesystem::remove_all(s / "sys");
  std::string many;
  for (int i = 0; i < 30; ++i) {
    many += std::to_string(100 + i) + " 28 8:" + std::to_string(i) + " / /d" + std::to_string(10 + i) +
            " rw - ext4 /dev/sdc" + std::to_string(i) + " rw\n";
  }
  testing::write_text(s / "proc/self/mountinfo", many);
  const auto roots = local_drive_roots(s.root());
  ASSERT_EQ(roots.size(), max_local_drives);
  EXPECT_EQ(roots.front(), "/d10/");
  // Of the 30 mounts the first 26 remain, /d10/ to /d35/.
  EXPECT_EQ(roots.back(), "/d35/");

  EXPECT_TRUE(local_drive_roots(s / "nowhere").empty());
}

}  // namespace
}  // namespace quillmere::platform
