// The hosts a build package or release file may come from. They are fixed at build time; a test builds its
// own table for the loopback fake hosts.
#pragma once

#include <array>
#include <string>

namespace quillmere::managed {

struct DownloadHosts {
  std::string code_host;                   // release download URLs live here
  std::array<std::string, 2> asset_hosts;  // where the code host redirects a release download
  std::array<std::string, 2> proxy_hosts;  // public download proxies, tried in this order
  std::string update_host;                 // the maker's fallback by digest; may carry a port
};

// The compiled-in table.
[[nodiscard]] const DownloadHosts& default_download_hosts();

}  // namespace quillmere::managed
