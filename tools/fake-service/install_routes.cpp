/*
 * Serves installable builds from an in-memory catalog, assembling the JSON documents as text and
 * writing the zip archives byte by byte. A request goes from a route to the catalog, which finds
 * the build and release under its mutex and answers with a document or file bytes. The URL and
 * digest in a packages answer must agree with what the download route finds. Content enters by
 * adding a build or updating a release, and both recompute the SHA-256, so later changes to the
 * bytes have to go through the update call.
 */
#include "install_routes.hpp"

#include <zlib.h>

#include <fstream>
#include <iterator>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

namespace quillmere::fake_service {

namespace {

// Appends the low 16 bits in little-endian order, as zip requires; higher bits are dropped. For
// example, 0x0800 becomes the bytes 00 08.
void put16(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>((v >> 8) & 0xff));
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xffff);
  put16(out, v >> 16);
}

// Escapes just the quote and the backslash, so a"b becomes "a\"b". Control characters pass through
// unchanged, so callers must not hand in text with line breaks.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

std::string string_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + quoted(items[i]);
  return out + "]";
}

// The availability is fixed text, so a build whose packages request answers 404 or 426 is still
// announced as available here.
std::string build_json(const InstallBuild& build) {
  return R"({"buildId":)" + quoted(build.build_id) + R"(,"projectId":"o__r","name":)" +
         quoted(build.build_id) +
         R"(,"kind":"leaderboard","rank":1,"stage":"Beta","stageCode":"beta","gameBase":"orvik",)"
         R"("projectDescription":"","projectURL":"https://github.com/o/r","releaseURL":)" +
         quoted(build.release_url) +
         R"(,"packageAvailability":"available","hasManagedPackages":true,"requirements":{"os":"windows-x64",)"
         R"("win11":false,"avx2":false,"dx12MeshShaders":false,"shaderModel":"6.0","nvidiaRtx":false,)"
         R"("minRamGb":8,"recommendedRamGb":16,"ssdRequired":false,"minSystemFreeGb":1},"standing":null,)"
         R"("projectReport":null})";
}

std::string file_json(const InstallRelease& r) {
  std::string runtime = R"({"launchOptions":[],"format":)" + quoted(r.format);
  if (r.working_directory) runtime += R"(,"workingDirectory":)" + quoted(*r.working_directory);
  runtime += R"(,"arguments":)" + string_list(r.arguments) + "}";
  // This path has to keep the shape that release_file takes apart: release id, a slash, then the
  // file name.
  const std::string url = "https://code.quillmere.test/o/r/releases/download/" + r.release_id + "/" + r.name;
  // An extracted_bytes of 0 means no estimate was given, and the size of the served file stands in
  // for it.
  return R"({"assetId":)" + quoted(r.asset_id) + R"(,"id":1,"name":)" + quoted(r.name) + R"(,"bytes":)" +
         std::to_string(r.bytes->size()) + R"(,"estimatedExtractedBytes":)" +
         std::to_string(r.extracted_bytes ? r.extracted_bytes : r.bytes->size()) + R"(,"digest":"sha256:)" +
         r.digest() + R"(","guided":false,"supplement":false,"label":"Full package","verifiedEntries":[)" +
         quoted(r.entry) + R"(],"gameBase":"orvik","gameDirMode":{"kind":)" + quoted(r.game_dir_kind) +
         R"(},"runtime":)" + runtime + R"(,"urls":[)" + quoted(url) + "]}";
}

std::string packages_json(const InstallBuild& build, const InstallRelease& r) {
  return R"({"schemaVersion":1,"buildId":)" + quoted(build.build_id) + R"(,"buildName":)" +
         quoted(build.build_id) + R"(,"availability":"available","releaseId":)" + quoted(r.release_id) +
         R"(,"sharedProject":false,"version":)" + quoted(r.version) +
         R"(,"publishedAt":"2026-01-01T00:00:00Z","trustTier":"upstream_release","stale":false,"files":[)" +
         file_json(r) + R"(],"manifestSignature":""})";
}

}  // namespace

// Fills two buffers in one pass: out receives each local header followed by its data, while
// central collects the matching directory records and is appended at the end. Sizes and offsets
// are stored in 32 bits and the entry count in 16, so the input has to stay within those limits.
// An empty list yields just the 22-byte end record.
std::string build_stored_zip(const std::vector<ZipFile>& files) {
  std::string out, central;
  for (const ZipFile& file : files) {
    // Taken before the local header is written, since the directory record must point at that
    // header. After a first file "a" holding "xy", the second file's offset is 30 + 1 + 2 = 33.
    const auto offset = static_cast<std::uint32_t>(out.size());
    const auto crc = static_cast<std::uint32_t>(
        ::crc32(0, reinterpret_cast<const Bytef*>(file.data.data()), static_cast<uInt>(file.data.size())));
    const auto size = static_cast<std::uint32_t>(file.data.size());
    put32(out, 0x04034b50);
    put16(out, 20);
    put16(out, 0x0800);
    put16(out, 0);  // stored
    put16(out, 0);
    // The DOS date for 1980-01-01: year 0, month 1 shifted left by 5, day 1. With a fixed date,
    // equal input gives equal bytes and so an equal digest.
    put16(out, 0x21);
    put32(out, crc);
    put32(out, size);
    put32(out, size);
    put16(out, static_cast<std::uint32_t>(file.name.size()));
    put16(out, 0);
    out += file.name;
    out += file.data;
    put32(central, 0x02014b50);
    put16(central, (3 << 8) | 20);
    put16(central, 20);
    put16(central, 0x0800);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0x21);
    put32(central, crc);
    put32(central, size);
    put32(central, size);
    put16(central, static_cast<std::uint32_t>(file.name.size()));
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    // A regular file with mode 0644 in the upper half; the execute bit is not set, even for
    // programs.
    put32(central, 0100644u << 16);
    put32(central, offset);
    central += file.name;
  }
  // Must be read before the directory is appended, as the end record says where the directory
  // starts.
  const auto central_offset = static_cast<std::uint32_t>(out.size());
  out += central;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<std::uint32_t>(files.size()));
  put16(out, static_cast<std::uint32_t>(files.size()));
  put32(out, static_cast<std::uint32_t>(central.size()));
  put32(out, central_offset);
  put16(out, 0);
  return out;
}

std::string InstallRelease::digest() const {
  return sha256.empty() ? sha256_hex(*bytes) : sha256;
}

// The releases need non-null bytes. Hashing comes before locking, so requests are not held up by
// it. Ids are not checked for duplicates; packages answers from the first build that matches.
void InstallCatalog::add_build(InstallBuild build) {
  for (auto& r : build.releases) r.sha256 = sha256_hex(*r.bytes);
  std::lock_guard lock(mutex_);
  builds_.push_back(std::move(build));
}

// Affects the bootstrap document alone: packages and files with this digest are still served, so
// refusing them is left to the client.
void InstallCatalog::revoke_digest(std::string digest) {
  std::lock_guard lock(mutex_);
  revoked_digests_.push_back(std::move(digest));
}

void InstallCatalog::revoke_build(std::string build_id) {
  std::lock_guard lock(mutex_);
  revoked_builds_.push_back(std::move(build_id));
}

// Runs the callback with the mutex held, so it must not call back into the catalog, which would
// lock the same mutex twice. Unknown ids change nothing.
void InstallCatalog::update_release(const std::string& build_id, const std::string& release_id,
                                    const std::function<void(InstallRelease&)>& change) {
  std::lock_guard lock(mutex_);
  for (auto& build : builds_) {
    if (build.build_id != build_id) continue;
    for (auto& r : build.releases) {
      if (r.release_id == release_id) {
        change(r);
        // Hashed after the change, so a new file gets its own digest; a sha256 set by the callback
        // is overwritten.
        r.sha256 = sha256_hex(*r.bytes);
      }
    }
  }
}

std::optional<InstallRelease> InstallCatalog::release(const std::string& build_id,
                                                      const std::string& release_id) const {
  std::lock_guard lock(mutex_);
  for (const auto& build : builds_) {
    if (build.build_id != build_id) continue;
    for (const auto& r : build.releases) {
      if (r.release_id == release_id) return r;
    }
  }
  return std::nullopt;
}

// One lock covers the builds and both revocation lists, so a document can't mix states from before
// and after a change.
std::string InstallCatalog::bootstrap_json() const {
  std::lock_guard lock(mutex_);
  std::string builds;
  for (const auto& build : builds_) builds += (builds.empty() ? "" : ",") + build_json(build);
  return R"({"schemaVersion":1,"snapshotId":"install","rulesVersion":"1","generatedAt":"","sourceDate":"",)"
         R"("stale":false,"clientPolicy":{"minLauncherVersion":"0.1.0","latestLauncherVersion":"0.1.0",)"
         R"("updateUrgency":"none","revokedBuildIds":)" +
         string_list(revoked_builds_) + R"(,"revokedDigests":)" + string_list(revoked_digests_) +
         R"(},"games":{"orvik":{"name":"Orvik","primaryExe":"Orvik.exe",)"
         R"("requiredFiles":[{"path":"data/core.rpf","minBytes":4}]}},"builds":[)" +
         builds + R"(],"hardwareReference":{"syncedAt":"","targets":[]},"newsHighlights":[]})";
}

Response InstallCatalog::packages(const std::string& build_id,
                                  const std::optional<std::string>& release) const {
  std::lock_guard lock(mutex_);
  for (const auto& build : builds_) {
    if (build.build_id != build_id) continue;
    // Checked before the releases are looked at, so a forced status applies even to a build that
    // has none.
    if (build.packages_status) return Response::json(R"({"error":"status"})", *build.packages_status);
    const InstallRelease* chosen = nullptr;
    for (const auto& r : build.releases) {
      // There is no early exit, so with no release named the last one stays chosen: of v1 and v2
      // that is v2.
      if (!release || r.release_id == *release) chosen = &r;
    }
    // A latest release that is gone gives 404 instead of falling back to an older one.
    if (!chosen || chosen->gone) break;
    return Response::json(packages_json(build, *chosen));
  }
  return Response::json(R"({"error":"not_found"})", 404);
}

// Expects a path that starts with the prefix, which its route ensures. For "v1/demo-1.0.zip" after
// the prefix, the tag is "v1" and the name "demo-1.0.zip". The gone flag isn't consulted, so a
// file can still be fetched after its packages document has vanished.
std::optional<Response> InstallCatalog::release_file(const Request& request) const {
  constexpr std::string_view prefix = "/o/r/releases/download/";
  std::string_view rest = std::string_view(request.path).substr(prefix.size());
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string tag(rest.substr(0, slash)), name(rest.substr(slash + 1));
  std::shared_ptr<const std::string> bytes;
  ReleaseOptions options;
  {
    std::lock_guard lock(mutex_);
    for (const auto& build : builds_) {
      for (const auto& r : build.releases) {
        if (r.release_id == tag && r.name == name) {
          // Holding the shared pointer and a copy of the options lets the response be built after
          // the lock is released, even if an update swaps the file meanwhile.
          bytes = r.bytes;
          options = r.serve;
        }
      }
    }
  }
  if (!bytes) return std::nullopt;
  return release_response(request, *bytes, options);
}

// The handlers share ownership of the catalog and read it on each request, so changes made while
// the server runs show in the next answer.
void add_install_routes(Server& server, std::shared_ptr<InstallCatalog> catalog) {
  server.route("GET", "/api/v1/launcher/bootstrap",
               [catalog](const Request&) { return Response::json(catalog->bootstrap_json()); });
  server.route_prefix("GET", "/api/v1/launcher/builds/", [catalog](const Request& r) {
    std::string_view rest =
        std::string_view(r.path).substr(std::string_view("/api/v1/launcher/builds/").size());
    constexpr std::string_view suffix = "/packages";
    if (!rest.ends_with(suffix)) return Response::json(R"({"error":"not_found"})", 404);
    return catalog->packages(std::string(rest.substr(0, rest.size() - suffix.size())),
                             r.query_value("release"));
  });
  server.route_prefix("GET", "/o/r/releases/download/", [catalog](const Request& r) {
    if (auto answer = catalog->release_file(r)) return std::move(*answer);
    return Response::text(404);
  });
}

std::string fixture_program() {
#ifdef _WIN32
  // Windows has no `true`; `hostname` is as small and is in the system folder of every Windows (and Wine).
  wchar_t system[MAX_PATH];
  const UINT length = GetSystemDirectoryW(system, MAX_PATH);
  // The call returns 0 on failure and the needed size when the buffer is too small; in both cases
  // the buffer must not be used.
  const std::wstring program = std::wstring(system, length < MAX_PATH ? length : 0) + L"\\hostname.exe";
  std::ifstream in(program.c_str(), std::ios::binary);
#else
  std::ifstream in("/bin/true", std::ios::binary);
#endif
  // A file that can't be opened gives an empty string, not an error.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::shared_ptr<InstallCatalog> demo_install_catalog() {
  auto catalog = std::make_shared<InstallCatalog>();
  const std::string program = fixture_program();
  auto version = [&](std::string release_id, std::string version, std::string core) {
    InstallRelease r;
    r.release_id = release_id;
    r.version = version;
    r.asset_id = "demo-zip";
    r.name = "demo-" + version + ".zip";
    r.entry = "bin/game.exe";
    r.bytes = std::make_shared<const std::string>(build_stored_zip({
        {"bin/game.exe", program},
        {"settings.ini", "volume=5\n"},
        {"data/core.pak", core},
        {"readme.txt", "Demo " + version + "\n"},
        {"Saves/slot0.sav", "empty\n"},
    }));
    return r;
  };
  // Order matters: v2 comes last and is therefore the latest.
  catalog->add_build({"demo",
                      "https://github.com/o/r/releases",
                      {version("v1", "1.0", "core one\n"), version("v2", "2.0", "core two\n")},
                      std::nullopt});
  InstallRelease solo;
  solo.release_id = "s1";
  solo.version = "1.0";
  solo.asset_id = "solo-exe";
  solo.name = "Solo.exe";
  solo.format = "exe";
  solo.entry = "Solo.exe";
  solo.bytes = std::make_shared<const std::string>(program);
  catalog->add_build({"solo", "https://github.com/o/r/releases", {solo}, std::nullopt});
  // Shares solo's bytes, so both have the same digest and revoking it hits both builds.
  InstallRelease bound = solo;
  bound.release_id = "g1";
  bound.asset_id = "bound-exe";
  bound.name = "Bound.exe";
  bound.entry = "Bound.exe";
  bound.game_dir_kind = "argument";
  bound.arguments = {"--game", "{gameDir}"};
  catalog->add_build({"bound", "https://github.com/o/r/releases", {bound}, std::nullopt});
  catalog->add_build({"missing", "https://github.com/o/r/releases", {}, 404});
  catalog->add_build({"blocked", "https://github.com/o/r/releases", {}, 426});
  return catalog;
}

std::shared_ptr<InstallCatalog> slow_install_catalog() {
  using namespace std::chrono_literals;
  auto catalog = demo_install_catalog();
  const std::string program = fixture_program();
  // Replaces v1 alone; v2 keeps its small archive and normal serving.
  catalog->update_release("demo", "v1", [&](InstallRelease& r) {
    r.bytes = std::make_shared<const std::string>(build_stored_zip({{"bin/game.exe", program},
                                                                    {"settings.ini", "volume=5\n"},
                                                                    {"data/core.pak", "core one\n"},
                                                                    {"data/big.bin", release_bytes(6 << 20)},
                                                                    {"readme.txt", "Demo 1.0\n"}}));
    r.serve.fault = Fault::slow_body;
    // 6 MiB in 32 KiB pieces is 192 pieces, and 192 times 25 ms is about 4.8 s.
    r.serve.chunk = 32 * 1024;
    r.serve.delay = 25ms;
  });
  InstallRelease large;
  large.release_id = "l1";
  large.version = "1.0";
  large.asset_id = "large-zip";
  large.name = "large-1.0.zip";
  large.entry = "bin/large.exe";
  large.bytes = std::make_shared<const std::string>(
      build_stored_zip({{"bin/large.exe", program}, {"data/large.bin", release_bytes(8 << 20, 2)}}));
  large.serve.fault = Fault::slow_body;
  // 8 MiB in 16 KiB pieces is 512 pieces, about 20 s at 40 ms apiece.
  large.serve.chunk = 16 * 1024;
  large.serve.delay = 40ms;
  catalog->add_build({"large", "https://github.com/o/r/releases", {large}, std::nullopt});
  return catalog;
}

}  // namespace quillmere::fake_service
