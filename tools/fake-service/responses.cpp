/*
 * Provides Response builders, fixture reading, SHA-256 and ETag helpers, and a table of named
 * scenarios. A scenario is a function that takes a Server, and the built-in ones add routes to it.
 * The table is filled on first use, and later lookups and changes take its mutex. The fixture
 * directory is one value for the whole process without a lock, so set it before other threads read
 * fixtures.
 */
#include <fstream>
#include <sstream>

#include <openssl/evp.h>

#include "fake_service.hpp"
#include "identity_routes.hpp"
#include "install_routes.hpp"
#include "manual_files.hpp"

namespace quillmere::fake_service {

Response Response::json(std::string body, int status) {
  Response r;
  r.status = status;
  r.headers.emplace_back("Content-Type", "application/json");
  r.body = std::move(body);
  return r;
}

Response Response::text(int status, std::string body) {
  Response r;
  r.status = status;
  // Without a body there is no type to state, so text(204) or text(416) carries just its status.
  if (!body.empty()) r.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
  r.body = std::move(body);
  return r;
}

Response Response::redirect(int status, std::string location) {
  Response r;
  r.status = status;
  r.headers.emplace_back("Location", std::move(location));
  return r;
}

Response Response::with_fault(Fault fault, std::chrono::milliseconds delay) {
  Response r;
  r.fault = fault;
  r.delay = delay;
  return r;
}

std::string test_ca_file() {
  return QUILLMERE_TEST_CA_PEM;
}

namespace {

std::string& fixture_dir_override() {
  static std::string dir;
  return dir;
}

}  // namespace

std::string fixture_dir() {
  // An empty override means none, so set_fixture_dir("") goes back to the compiled-in directory.
  return fixture_dir_override().empty() ? std::string(QUILLMERE_FIXTURE_DIR) : fixture_dir_override();
}

void set_fixture_dir(std::string dir) {
  fixture_dir_override() = std::move(dir);
}

std::optional<std::string> read_fixture(std::string_view name) {
  // Binary mode keeps line ends as they are on Windows. The file is opened anew on each call, so a
  // changed file or directory shows at the next read.
  std::ifstream in(fixture_dir() + "/" + std::string(name), std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < size; ++i) {
    // High half first: 0x4f becomes "4f", and the 32 digest bytes become 64 digits.
    out.push_back(hex[digest[i] >> 4]);
    out.push_back(hex[digest[i] & 15]);
  }
  return out;
}

std::string etag_of(std::string_view body) {
  // The quotes are part of the tag, so 16 digits make 18 characters.
  return "\"" + sha256_hex(body).substr(0, 16) + "\"";
}

bool etag_matches(std::string_view if_none_match, std::string_view etag) {
  // Both sides lose a "W/" prefix, so a weak tag matches a strong one with the same text.
  auto strip_weak = [](std::string_view t) { return t.starts_with("W/") ? t.substr(2) : t; };
  while (!if_none_match.empty()) {
    auto comma = if_none_match.find(',');
    // Without a comma this takes all that is left. For `"a", W/"b"` against `"b"`, the first entry
    // fails, and the second matches once its blank and prefix are gone.
    std::string_view one = if_none_match.substr(0, comma);
    if_none_match = comma == std::string_view::npos ? std::string_view() : if_none_match.substr(comma + 1);
    while (!one.empty() && one.front() == ' ') one.remove_prefix(1);
    while (!one.empty() && one.back() == ' ') one.remove_suffix(1);
    if (one == "*" || strip_weak(one) == strip_weak(etag)) return true;
  }
  return false;
}

namespace {

struct Scenarios {
  std::mutex mutex;
  std::map<std::string, Scenario, std::less<>> all;
};

Scenarios& scenarios() {
  static Scenarios s;
  static std::once_flag builtin;
  // Other callers wait here until the built-ins are in, so filling the table needs no mutex.
  std::call_once(builtin, [] {
    s.all.emplace("catalog", add_catalog_routes);
    s.all.emplace("manual", [](Server& server) { (void)add_manual_routes(server); });
    s.all.emplace("identity", [](Server& server) { (void)add_identity_routes(server); });
    s.all.emplace("install", [](Server& server) { add_install_routes(server, demo_install_catalog()); });
    s.all.emplace("install-slow", [](Server& server) { add_install_routes(server, slow_install_catalog()); });
    s.all.emplace("window", add_window_routes);
    s.all.emplace("demo", add_demo_routes);
  });
  return s;
}

}  // namespace

void register_scenario(std::string name, Scenario scenario) {
  auto& s = scenarios();
  std::lock_guard lock(s.mutex);
  // Replaces a scenario of the same name, built-in ones included.
  s.all.insert_or_assign(std::move(name), std::move(scenario));
}

const Scenario* find_scenario(std::string_view name) {
  auto& s = scenarios();
  std::lock_guard lock(s.mutex);
  auto it = s.all.find(name);
  // Map entries stay in place and none is erased, so the pointer outlives the lock. Registering
  // the same name again assigns to the function it points to, so do that before anyone runs it.
  return it == s.all.end() ? nullptr : &it->second;
}

std::vector<std::string> scenario_names() {
  auto& s = scenarios();
  std::lock_guard lock(s.mutex);
  std::vector<std::string> names;
  for (const auto& [name, _] : s.all) names.push_back(name);
  return names;
}

}  // namespace quillmere::fake_service
