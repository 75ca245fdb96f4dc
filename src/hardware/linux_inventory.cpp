/*
 * Builds a hardware snapshot from the text files and folders of /proc and /sys, reached through
 * SystemSources rather than directly. Processor, memory, display controllers and drives are
 * gathered independently, so one unreadable source leaves the others intact. Values that are
 * missing or malformed become empty optionals or skipped entries. Adapter ids are built in the PCI
 * instance form that the later adapter pass takes apart.
 */
#include "hardware/linux_inventory.hpp"
#include "text/ascii.hpp"
#include "text/hex.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

namespace quillmere::hardware {
namespace {

using platform::hardware::SystemSources;

constexpr double gib = 1073741824.0;

// The pieces are views into the given text, which must outlive them. A final line feed adds no
// empty line: "a\n" gives just "a".
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    out.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    std::size_t j = i;
    while (j < line.size() && line[j] != ' ' && line[j] != '\t') ++j;
    if (j > i) out.push_back(line.substr(i, j - i));
    i = j;
  }
  return out;
}

std::optional<std::string> trimmed_file(const SystemSources& src, const std::string& path) {
  auto text = src.read_file(path);
  if (!text) return std::nullopt;
  return std::string(text::trim_ascii_space(*text));
}

// The file repeats "model name" for each logical processor, and the first one decides; if it is
// empty, the search ends without a name.
std::optional<std::string> cpu_name(const SystemSources& src) {
  const auto info = src.read_file("/proc/cpuinfo");
  if (!info) return std::nullopt;
  for (std::string_view line : lines(*info)) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || text::trim_ascii_space(line.substr(0, colon)) != "model name")
      continue;
    const std::string_view name = text::trim_ascii_space(line.substr(colon + 1));
    if (name.empty()) return std::nullopt;
    return std::string(name);
  }
  return std::nullopt;
}

std::optional<double> ram_gb(const SystemSources& src) {
  const auto info = src.read_file("/proc/meminfo");
  if (!info) return std::nullopt;
  for (std::string_view line : lines(*info)) {
    const auto w = words(line);
    if (w.size() < 2 || w[0] != "MemTotal:") continue;
    std::uint64_t kib = 0;
    const auto [end, ec] = std::from_chars(w[1].data(), w[1].data() + w[1].size(), kib);
    // The whole word has to be a number above 0, so a damaged total is reported as absent and not
    // as a small size.
    if (ec != std::errc{} || end != w[1].data() + w[1].size() || kib == 0) return std::nullopt;
    if (w.size() >= 3 && w[2] != "kB") return std::nullopt;
    // Rounds to one decimal: 32768000 kB is 31.25 GiB, which becomes 312.5 tenths, then 312 under
    // the default ties-to-even rounding, and so 31.2.
    return std::nearbyint(static_cast<double>(kib) * 1024.0 / gib * 10.0) / 10.0;
  }
  return std::nullopt;
}

// "0x10de" → 0x10de.
std::optional<unsigned> sysfs_hex(const SystemSources& src, const std::string& path) {
  auto text = trimmed_file(src, path);
  if (!text) return std::nullopt;
  std::string_view v = *text;
  // std::from_chars in base 16 doesn't accept the prefix, so it has to go first.
  if (v.starts_with("0x") || v.starts_with("0X")) v.remove_prefix(2);
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), value, 16);
  if (v.empty() || ec != std::errc{} || end != v.data() + v.size()) return std::nullopt;
  return value;
}

// Fills from the right and pads with zeros; digits beyond the width are dropped, so 0x3 at width 2
// is "03" and 0x1234 is "34".
std::string hex(unsigned value, int width) {
  std::string out(static_cast<std::size_t>(width), '0');
  for (int i = width - 1; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = text::hex_digits_upper[value & 0xF];
    value >>= 4;
  }
  return out;
}

// Vendor and device names from the PCI id list, when the machine has one.
class PciNames {
 public:
  // The first list that can be read is kept whole; with neither, the text stays empty and every
  // lookup fails.
  explicit PciNames(const SystemSources& src) {
    for (const char* path : {"/usr/share/misc/pci.ids", "/usr/share/hwdata/pci.ids"}) {
      if (auto text = src.read_file(path)) {
        text_ = std::move(*text);
        break;
      }
    }
  }

  // Scans for the unindented line of the vendor, then for its devices, which are indented by one
  // tab. The device number alone isn't enough, as different vendors can use the same one.
  std::optional<std::string> name(unsigned vendor, unsigned device) const {
    const std::string v = lower_hex(vendor), d = lower_hex(device);
    std::string_view vendor_name;
    bool in_vendor = false;
    for (std::string_view line : lines(text_)) {
      if (line.empty() || line.front() == '#') continue;
      if (line.front() != '\t') {
        // The next unindented line ends this vendor's block, so a later match would belong to
        // someone else.
        if (in_vendor) break;
        if (line.starts_with("C ")) break;  // device classes follow the vendors
        // Four digits, two spaces and at least one character of name make more than 6 characters.
        if (line.size() > 6 && line.substr(0, 4) == v && line[4] == ' ') {
          in_vendor = true;
          vendor_name = text::trim_ascii_space(line.substr(4));
        }
        continue;
      }
      // Two tabs mark a subsystem line, whose number must not be taken for a device.
      if (!in_vendor || line.size() < 2 || line[1] == '\t') continue;
      const std::string_view entry = line.substr(1);
      if (entry.size() > 6 && entry.substr(0, 4) == d && entry[4] == ' ') {
        return std::string(vendor_name) + " " + std::string(text::trim_ascii_space(entry.substr(4)));
      }
    }
    return std::nullopt;
  }

 private:
  static std::string lower_hex(unsigned value) {
    std::string h = hex(value, 4);
    for (char& c : h) {
      if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    }
    return h;
  }
  std::string text_;
};

std::vector<GpuAdapterInfo> display_controllers(const SystemSources& src) {
  std::vector<GpuAdapterInfo> gpus;
  const PciNames names(src);
  const std::string bus = "/sys/bus/pci/devices/";
  for (const std::string& address : src.list_folder(bus)) {
    const std::string dir = bus + address + "/";
    const auto cls = sysfs_hex(src, dir + "class");
    // The class value has 24 bits with the base class on top: 0x030000 shifted right by 16 is
    // 0x03.
    if (!cls || (*cls >> 16) != 0x03) continue;  // display controllers only
    const auto vendor = sysfs_hex(src, dir + "vendor");
    const auto device = sysfs_hex(src, dir + "device");
    if (!vendor || !device || *vendor > 0xFFFF || *device > 0xFFFF) continue;
    std::string id = "PCI\\VEN_" + hex(*vendor, 4) + "&DEV_" + hex(*device, 4);
    const auto sub_vendor = sysfs_hex(src, dir + "subsystem_vendor");
    const auto sub_device = sysfs_hex(src, dir + "subsystem_device");
    // The subsystem device comes before its vendor, as in Windows instance ids; both must be known
    // or the part is left out.
    if (sub_vendor && sub_device) id += "&SUBSYS_" + hex(*sub_device, 4) + hex(*sub_vendor, 4);
    if (const auto rev = sysfs_hex(src, dir + "revision")) id += "&REV_" + hex(*rev, 2);
    id += "\\" + address;
    GpuAdapterInfo gpu;
    gpu.id = std::move(id);
    // A device missing from the list still gets a distinct name made of its two numbers.
    gpu.name = names.name(*vendor, *device)
                   .value_or("PCI display controller " + hex(*vendor, 4) + ":" + hex(*device, 4));
    gpus.push_back(std::move(gpu));
  }
  return gpus;
}

// Mount points are written with octal escapes for space, tab, line feed and backslash.
std::string unescape_mount(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size()) {
      const std::string_view digits = text.substr(i + 1, 3);
      if (digits.find_first_not_of("01234567") == std::string_view::npos) {
        // "\040" gives 0 * 64 + 4 * 8 + 0 = 32, a space.
        out.push_back(static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0')));
        i += 3;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::string parent_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  // A path directly under the root has "/" as its parent, not an empty string.
  return slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
}

std::string name_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The whole disk a block device (or its partition) belongs to, as a folder in /sys.
std::string disk_of(const SystemSources& src, const std::string& device_dir) {
  // The kernel puts a "partition" file only in a partition's folder, which lies inside the folder
  // of its disk: ".../sda/sda1" leads to ".../sda".
  return src.read_file(device_dir + "/partition") ? parent_of(device_dir) : device_dir;
}

std::optional<std::string> device_folder(const SystemSources& src, std::string_view dev_numbers,
                                         std::string_view source) {
  // The numbers are tried first because a /dev/mapper name isn't the kernel's name for the device.
  // The name helps where a file system such as Btrfs reports numbers that belong to no block
  // device.
  if (auto dir = src.resolve("/sys/dev/block/" + std::string(dev_numbers))) return dir;
  return src.resolve("/sys/class/block/" + name_of(std::string(source)));
}

// True or false only when exactly one physical disk backs the device and it says how it spins.
std::optional<bool> solid_state(const SystemSources& src, const std::string& device_dir) {
  std::string disk = disk_of(src, device_dir);
  // A mapped device, such as an encrypted volume, lists what lies beneath it in "slaves". One
  // level is followed; a second level or several members give no answer.
  const auto slaves = src.list_folder(disk + "/slaves");
  if (slaves.size() > 1) return std::nullopt;
  if (slaves.size() == 1) {
    const auto backing = src.resolve("/sys/class/block/" + slaves.front());
    if (!backing) return std::nullopt;
    disk = disk_of(src, *backing);
    if (!src.list_folder(disk + "/slaves").empty()) return std::nullopt;
  }
  // A paravirtual disk knows nothing of the medium behind it; its "rotational" is the kernel's default.
  if (const auto driver = src.resolve(disk + "/device/driver")) {
    const std::string name = name_of(*driver);
    if (name == "virtio_blk" || name == "vbd") return std::nullopt;
  }
  const auto rotational = trimmed_file(src, disk + "/queue/rotational");
  // An unreadable file gives an empty optional, which equals neither string and so ends in no
  // answer.
  if (rotational == "0") return true;
  if (rotational == "1") return false;
  return std::nullopt;
}

bool removable(const SystemSources& src, const std::string& device_dir) {
  return trimmed_file(src, disk_of(src, device_dir) + "/removable") == "1";
}

bool virtual_kind(const std::string& name) {
  return name.starts_with("loop") || name.starts_with("ram") || name.starts_with("zram");
}

// Lists mounted block devices, one entry for each device folder. Two partitions of one disk
// therefore appear separately, while a second mount of the same partition doesn't.
std::vector<DriveInfo> local_drives(const SystemSources& src) {
  std::vector<DriveInfo> drives;
  const auto table = src.read_file("/proc/self/mountinfo");
  if (!table) return drives;
  std::set<std::string> seen_sources;
  for (std::string_view line : lines(*table)) {
    const auto w = words(line);
    // id parent major:minor root mount-point options [optional fields...] - type source super-options
    std::size_t dash = 6;
    while (dash < w.size() && w[dash] != "-") ++dash;
    if (w.size() < 7 || dash + 2 >= w.size()) continue;
    const std::string source = unescape_mount(w[dash + 2]);
    // File systems without a device, such as proc and tmpfs, drop out here.
    if (!source.starts_with("/dev/")) continue;
    const auto dir = device_folder(src, w[2], source);
    if (!dir || virtual_kind(name_of(*dir)) || removable(src, *dir)) continue;
    // The resolved folder is the key, so two names for one device count once, and the mount listed
    // first supplies the id.
    if (!seen_sources.insert(*dir).second) continue;  // the same device mounted again (bind mounts)
    DriveInfo drive;
    drive.id = unescape_mount(w[4]);
    drive.label = drive.id;
    // The mount point must be unescaped before this call, or a path with a space wouldn't be
    // found.
    if (const auto bytes = src.free_bytes(drive.id)) drive.free_gb = static_cast<double>(*bytes) / gib;
    drive.is_ssd = solid_state(src, *dir);
    drive.is_system = drive.id == "/";
    drives.push_back(std::move(drive));
  }
  return drives;
}

}  // namespace

HardwareSnapshot collect_linux_inventory(const SystemSources& sources) {
  HardwareSnapshot s;
  s.cpu_name = cpu_name(sources);
  s.ram_gb = ram_gb(sources);
  // With no display controller found this is an empty list, which differs from a list that was not
  // gathered.
  s.gpus = display_controllers(sources);
  s.drives = local_drives(sources);
  return s;
}

std::string linux_inventory_document(const SystemSources& sources) {
  return write_snapshot(collect_linux_inventory(sources));
}

}  // namespace quillmere::hardware
