// The machine's local disks as the launcher offers them for a search. On Windows: the fixed drives by letter
// ("C:\"). On Linux: the mount points of file systems that live on local block devices. Pseudo file systems
// (proc, sysfs, tmpfs, cgroup ...), network mounts, loop images, squashfs snaps and removable media are not
// drives.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::platform {

inline constexpr std::size_t max_local_drives = 26;

// One line of a mount table (the format of /proc/self/mountinfo), with the escapes of the mount point
// (\040 for a space and the like) decoded.
struct MountEntry {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::string root;         // the folder of the file system that is mounted there
  std::string mount_point;  // absolute, without a trailing '/' except for "/" itself
  std::string type;         // "ext4", "tmpfs", "fuseblk" ...
  std::string source;       // "/dev/sda1", "tmpfs" ...
};

// The lines that parse, in table order; malformed lines are left out.
[[nodiscard]] std::vector<MountEntry> parse_mount_table(std::string_view text);

// The drives: mount points of local block-device file systems, each as text ending in '/' ("/", "/home/"),
// in byte order, at most 26, each mount point once. `system_root` stands for "/" when the tables are read
// (its "proc/self/mountinfo" and "sys/dev/block"); tests hand in a folder of their own. An unreadable mount
// table gives no drives.
[[nodiscard]] std::vector<std::string> local_drive_roots(const std::filesystem::path& system_root = "/");

// The player's home folder as a search root: $HOME (else the account's own entry), as the real folder it
// names once links on the way are resolved, as text ending in '/'. Nothing when that is not a folder.
[[nodiscard]] std::optional<std::string> home_search_root();

}  // namespace quillmere::platform
