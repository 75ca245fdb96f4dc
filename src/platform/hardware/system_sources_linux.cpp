/*
 * Answers file, folder, link and free-space questions about a tree below one root. Each path is
 * joined to the stored root before the system is asked, and resolve strips the root again, so its
 * result can be passed back to the other calls.
 */
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/disk_space.hpp"
#include "platform/hardware/system_sources.hpp"

namespace quillmere::platform::hardware {
namespace {

// pci.ids is about 1.3 MiB; nothing else read here comes close.
constexpr std::size_t max_file_bytes = 8u << 20;

class RootedSources final : public SystemSources {
 public:
  explicit RootedSources(std::string root) : root_(std::move(root)) {
    while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
    // An empty prefix stands for the machine's own root, so joining "/proc" gives "/proc" and not
    // "//proc".
    if (root_ == "/") root_.clear();
  }

  std::optional<std::string> read_file(std::string_view path) const override {
    const std::string full = outer(path);
    // O_NONBLOCK keeps a FIFO without a writer from blocking the open, and O_NOCTTY keeps a
    // terminal from becoming the controlling one.
    const int fd = ::open(full.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    std::string text;
    char block[4096];
    // Reads until end of file instead of asking for the size first, because files in /proc report
    // a size of zero.
    for (;;) {
      const ssize_t n = ::read(fd, block, sizeof block);
      if (n < 0) {
        if (errno == EINTR) continue;
        ::close(fd);
        return std::nullopt;
      }
      if (n == 0) break;
      text.append(block, static_cast<std::size_t>(n));
      // A file over the cap counts as unreadable rather than being cut short; exactly 8 MiB still
      // passes.
      if (text.size() > max_file_bytes) {
        ::close(fd);
        return std::nullopt;
      }
    }
    ::close(fd);
    return text;
  }

  std::vector<std::string> list_folder(std::string_view path) const override {
    std::vector<std::string> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(outer(path), ec), end; !ec && it != end; it.increment(ec)) {
      names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  std::optional<std::string> resolve(std::string_view path) const override {
    std::error_code ec;
    const std::filesystem::path real = std::filesystem::canonical(outer(path), ec);
    if (ec) return std::nullopt;
    std::string text = real.string();
    if (root_.empty()) return text;
    std::error_code rc;
    // The root may itself be a link, so it is resolved before the comparison: if /tmp/t leads to
    // /data/t, then /data/t/sys becomes /sys.
    const std::string base = std::filesystem::canonical(root_, rc).string();
    if (rc || text.compare(0, base.size(), base) != 0) return std::nullopt;
    text.erase(0, base.size());
    if (text.empty()) return std::string("/");
    // The match must end at a folder boundary: with base /data/t, the path /data/t2/x leaves "2/x"
    // and is refused.
    if (text.front() != '/') return std::nullopt;
    return text;
  }

  std::optional<std::uint64_t> free_bytes(std::string_view mount_point) const override {
    auto bytes = available_space(outer(mount_point));
    if (!bytes) return std::nullopt;
    return *bytes;
  }

 private:
  std::string outer(std::string_view path) const {
    std::string full = root_;
    if (path.empty() || path.front() != '/') full.push_back('/');
    full.append(path);
    return full;
  }

  std::string root_;
};

}  // namespace

std::unique_ptr<SystemSources> rooted_sources(std::string root) {
  return std::make_unique<RootedSources>(std::move(root));
}

}  // namespace quillmere::platform::hardware
