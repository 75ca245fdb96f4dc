/*
 * Builds the compiled-in host table on the first call, by thread-safe static initialisation, and
 * gives every caller the same constant instance.
 */
#include "managed/download/download_hosts.hpp"

#include "config/config.hpp"

namespace quillmere::managed {

const DownloadHosts& default_download_hosts() {
  static const DownloadHosts hosts{
      std::string(config::code_host),
      {QUILLMERE_ASSET_HOST_1, QUILLMERE_ASSET_HOST_2},
      {QUILLMERE_PROXY_HOST_1, QUILLMERE_PROXY_HOST_2},
      std::string(config::update_host),
  };
  return hosts;
}

}  // namespace quillmere::managed
