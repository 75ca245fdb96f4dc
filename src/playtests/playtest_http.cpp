#include "playtests/playtest_http.hpp"

namespace quillmere::playtests {

std::expected<std::shared_ptr<net::HttpClient>, std::string> playtest_http_client() {
  net::ClientSettings settings;
  settings.user_agent.clear();
  settings.use_proxy = false;
  // The request's own time-out is the one total limit; connecting never gets longer than that.
  settings.connect_timeout = playtest_timeout;
  return net::build_curl_client(settings);
}

}  // namespace quillmere::playtests
