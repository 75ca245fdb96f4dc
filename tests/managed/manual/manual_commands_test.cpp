// The manual release commands through the headless runner, against the fake service on loopback with the
// download hosts mapped to it: listing, downloads into the Downloads folder, pause and resume, discard and
// the refusals that leave nothing behind.
#ifdef _WIN32
#include <windows.h>

#include <tlhelp32.h>
#endif

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "../../support/links.hpp"
#include "../../support/zone_marks.hpp"
#include "bridge_process.hpp"
#include "fake_service.hpp"
#include "json/schema.hpp"
#include "managed/files/digest.hpp"
#include "managed/files/zone_mark.hpp"
#include "manual_files.hpp"
#include "platform/extended_attribute.hpp"
#include "platform/files.hpp"
#include "platform/random.hpp"
#include "release_files.hpp"
#include "text/utf8_path.hpp"

namespace quillmere::managed {
namespace {

namespace fs = std::filesystem;
using fake_service::ManualFile;
using fake_service::Response;

class ManualCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    files = fake_service::add_manual_routes(server);
    ASSERT_EQ(server.start(), std::nullopt);
    home = fs::temp_directory_path() / ("quillmere-manual-" + platform::random_alphanumeric(8));
    fs::create_directories(home / "Downloads");
    fs::create_directories(home / ".config");
    use_downloads(home / "Downloads");
  }
  void TearDown() override {
    server.stop();
    fs::remove_all(home);
  }

  // The Downloads folder of the runners started from now on. On Linux it is the XDG download folder, as the
  // desktop names it. On Windows it is the Downloads known folder, which comes from the user's shell-folder
  // settings: no environment entry steers it (wine names it from its own profile folder), and changing the
  // setting would change it for the player, or for every suite sharing the wine prefix at once. The runner
  // is told the folder instead, and the known-folder call itself is tested with the Windows layer.
  void use_downloads(const fs::path& folder) {
    downloads = folder;
    std::ofstream(home / ".config" / "user-dirs.dirs")
        << "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"" << text::utf8_of(folder) << "\"\n";
  }

  testing::BridgeProcess runner() {
    std::vector<std::string> args = {"--service-origin", server.origin(), "--map-download-hosts",
                                     std::to_string(server.port())};
#ifdef _WIN32
    // The local data folder is a known folder as well: without its own, every runner of the prefix would
    // share one, and with it the download locks.
    args.insert(args.end(), {"--downloads-dir", text::utf8_of(downloads), "--data-dir",
                             text::utf8_of(home / "AppData" / "Local" / "Quillmere")});
#endif
    return testing::BridgeProcess(std::move(args), {"no_proxy=*", "NO_PROXY=*"}, home);
  }
  fs::path folder() const {
    return home / "Downloads" / "Quillmere";
  }
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    if (!fs::exists(folder())) return names;
    for (const auto& e : fs::directory_iterator(folder())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  static std::string download_args(const ManualFile& file, std::string_view job, double cap = 0) {
    return R"({"request":)" + file.request_json(cap) + R"(,"jobId":")" + std::string(job) +
           R"(","onProgress":"__CHANNEL__:7"})";
  }
  // Serves the setup program slowly on its first request, so a pause or cancel lands in the middle.
  void serve_slowly_first(const ManualFile& file, std::size_t slow_attempts = 1) {
    fake_service::serve_release_file(server, file.path(), file.content, [slow_attempts](std::size_t attempt) {
      fake_service::ReleaseOptions o;
      if (attempt < slow_attempts) {
        o.fault = fake_service::Fault::slow_body;
        o.chunk = 16 * 1024;
        o.delay = std::chrono::milliseconds(40);
      }
      return o;
    });
  }
  // Waits until the download has written some bytes.
  static void wait_for_bytes(testing::BridgeProcess& p, std::uint64_t id) {
    for (int i = 0; i < 500; ++i) {
      for (const auto& m : p.channel(id)) {
        if (!m.end && m.message.find("phase")->as_string() == "downloading" &&
            m.message.find("receivedBytes")->as_integer().magnitude > 0)
          return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    FAIL() << "no progress";
  }
  std::vector<fake_service::LoggedRequest> file_requests(const ManualFile& file) const {
    return server.log_for(file.path());
  }

  fake_service::Server server;
  std::vector<ManualFile> files;
  fs::path home;
  fs::path downloads;
};

#ifdef _WIN32
// Ends the processes of that program name that `parent` started.
void end_children_named(int parent, const wchar_t* name) {
  HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  ASSERT_NE(snapshot, INVALID_HANDLE_VALUE);
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry)) {
    if (entry.th32ParentProcessID != static_cast<DWORD>(parent) || _wcsicmp(entry.szExeFile, name) != 0)
      continue;
    if (HANDLE child = ::OpenProcess(PROCESS_TERMINATE, FALSE, entry.th32ProcessID)) {
      ::TerminateProcess(child, 0);
      ::CloseHandle(child);
    }
  }
  ::CloseHandle(snapshot);
}
#endif

std::optional<std::string> header(const fake_service::LoggedRequest& r, std::string_view name) {
  fake_service::Request req;
  req.headers = r.headers;
  return req.header(name);
}

TEST_F(ManualCommands, ListsOnlyWellFormedReleasesWithoutAddresses) {
  auto p = runner();
  auto reply = p.call("manual_releases");
  ASSERT_TRUE(reply.ok) << reply.text;
  const std::string expected =
      R"([{"buildId":"b-1","projectId":"owner__repo","tag":"v2","preview":false,"files":[{"name":"setup.exe",)"
      R"("bytes":524288,"digest":")" +
      files[0].digest +
      R"("},{"name":"OrvikRT-2.0.zip","bytes":65536,)"
      R"("digest":")" +
      files[1].digest +
      R"("}]},{"buildId":"b-2","projectId":"owner__repo","tag":"v0.9-rc1",)"
      R"("preview":true,"files":[{"name":"SETUP.EXE","bytes":268435456,"digest":"sha256:)" +
      std::string(64, 'A') + R"("}]}])";
  EXPECT_EQ(reply.text, expected);
  EXPECT_EQ(header(server.log_for("/api/v1/launcher/downloads").at(0), "Cache-Control"), "no-cache");

  server.script("/api/v1/launcher/downloads",
                {Response::json(R"({"items":[]})"), Response::json(R"({"items":[],"items":[]})"),
                 Response::text(404), Response::text(426), Response::text(304)});
  EXPECT_EQ(p.call("manual_releases").text, "[]");
  for (const char* code : {"source-unavailable", "changed", "withdrawn", "source-unavailable"}) {
    EXPECT_EQ(p.call("manual_releases").error(), code);
  }
}

TEST_F(ManualCommands, ThreeDownloadsOfOneNameTakeNumberedNames) {
  auto p = runner();
  const ManualFile& setup = files[0];
  std::vector<std::string> saved;
  for (const char* job : {"j1", "j2", "j3"}) {
    const auto id = p.send("download_manual_file", download_args(setup, job));
    auto reply = p.wait(id);
    ASSERT_TRUE(reply.ok) << reply.text;
    saved.push_back(reply.value.as_string());
    auto progress = p.channel(id);
    ASSERT_GE(progress.size(), 3u);
    const std::string total = std::to_string(setup.content->size());
    EXPECT_EQ(json::encode(progress.front().message).value(),
              R"({"phase":"preparing","receivedBytes":0,"totalBytes":)" + total + "}");
    const auto& last = progress.back().end ? progress[progress.size() - 2] : progress.back();
    EXPECT_EQ(json::encode(last.message).value(),
              R"({"phase":"verifying","receivedBytes":)" + total + R"(,"totalBytes":)" + total + "}");
  }
  EXPECT_EQ(saved, (std::vector<std::string>{(folder() / "setup.exe").string(),
                                             (folder() / "setup (1).exe").string(),
                                             (folder() / "setup (2).exe").string()}));
  for (const std::string& path : saved) {
    EXPECT_EQ("sha256:" + file_sha256_hex(path).value(), setup.digest);
    auto fd = platform::open_file(text::path_from_utf8(path), platform::OpenMode::read);
    ASSERT_TRUE(fd);
    testing::expect_mark(*fd, zone_identifier_attribute, zone_identifier_text);
  }
  // Nothing else is left: no partial file, no temporary file.
  EXPECT_EQ(entries(), (std::vector<std::string>{"setup (1).exe", "setup (2).exe", "setup.exe"}));
  // Each download checked the catalog and the listing twice.
  EXPECT_EQ(server.log_for("/api/v1/launcher/downloads").size(), 6u);
  EXPECT_EQ(server.log_for("/api/v1/launcher/downloads").at(0).target,
            "/api/v1/launcher/downloads?project=owner__repo");
}

TEST_F(ManualCommands, PausedDownloadResumesUnderANewJobWithARangeRequest) {
  auto p = runner();
  const ManualFile& setup = files[0];
  serve_slowly_first(setup);
  const auto id = p.send("download_manual_file", download_args(setup, "first"));
  wait_for_bytes(p, id);
  // Meanwhile: the same job id, and another file of the same build, are refused; so is the discard.
  EXPECT_EQ(p.call("download_manual_file", download_args(files[1], "first")).error(), "busy");
  EXPECT_EQ(p.call("download_manual_file", download_args(files[1], "other")).error(), "busy");
  EXPECT_EQ(p.call("discard_manual_file", R"({"request":)" + setup.request_json() + "}").error(), "busy");
  auto paused = p.call("managed_interrupt_download", R"({"jobId":"first","action":"pause"})");
  ASSERT_TRUE(paused.ok) << paused.text;
  EXPECT_EQ(p.wait(id).error(), "download-paused");

  auto left = entries();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(left[0].starts_with(".") && left[0].ends_with(".part")) << left[0];
  const auto had = fs::file_size(folder() / left[0]);
  ASSERT_GT(had, 0u);
  ASSERT_LT(had, setup.content->size());

  auto resumed = p.call("download_manual_file", download_args(setup, "second"));
  ASSERT_TRUE(resumed.ok) << resumed.text;
  EXPECT_EQ(resumed.value.as_string(), (folder() / "setup.exe").string());
  auto requests = file_requests(setup);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(header(requests[0], "Range"), std::nullopt);
  EXPECT_EQ(header(requests[1], "Range"), "bytes=" + std::to_string(had) + "-");
  EXPECT_EQ("sha256:" + file_sha256_hex(folder() / "setup.exe").value(), setup.digest);
  EXPECT_EQ(entries(), std::vector<std::string>{"setup.exe"});
}

TEST_F(ManualCommands, DiscardDeletesWhatAPausedDownloadLeft) {
  auto p = runner();
  const ManualFile& setup = files[0];
  const std::string request = R"({"request":)" + setup.request_json() + "}";
  EXPECT_EQ(p.call("discard_manual_file", request).text, "null");  // nothing to discard yet
  serve_slowly_first(setup);
  auto id = p.send("download_manual_file", download_args(setup, "job"));
  wait_for_bytes(p, id);
  ASSERT_TRUE(p.call("managed_interrupt_download", R"({"jobId":"job","action":"pause"})").ok);
  EXPECT_EQ(p.wait(id).error(), "download-paused");
  ASSERT_EQ(entries().size(), 1u);
  EXPECT_EQ(p.call("discard_manual_file", request).text, "null");
  EXPECT_TRUE(entries().empty());

  // A cancelled download keeps its partial file until the discard that follows it.
  serve_slowly_first(setup, 2);
  id = p.send("download_manual_file", download_args(setup, "job"));
  wait_for_bytes(p, id);
  ASSERT_TRUE(p.call("managed_interrupt_download", R"({"jobId":"job","action":"cancel"})").ok);
  EXPECT_EQ(p.wait(id).error(), "download-cancelled");
  const auto left = entries();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(left[0].starts_with(".") && left[0].ends_with(".part")) << left[0];
  EXPECT_EQ(p.call("discard_manual_file", request).text, "null");
  EXPECT_TRUE(entries().empty());
}

TEST_F(ManualCommands, ReleaseThatVanishesDuringTheTransferLeavesNoFile) {
  auto p = runner();
  const ManualFile& setup = files[0];
  server.script("/api/v1/launcher/downloads", {Response::json(fake_service::manual_listing(files)),
                                               Response::json(fake_service::manual_listing({}))});
  const auto id = p.send("download_manual_file", download_args(setup, "job"));
  EXPECT_EQ(p.wait(id).error(), "changed");
  EXPECT_EQ(file_requests(setup).size(), 1u);
  bool verifying = false;
  for (const auto& m : p.channel(id))
    verifying |= !m.end && m.message.find("phase")->as_string() == "verifying";
  EXPECT_TRUE(verifying);
  EXPECT_TRUE(entries().empty());
}

TEST_F(ManualCommands, RefusalsComeBeforeAnyFile) {
  auto p = runner();
  ManualFile setup = files[0];
  // Revoked in another letter case and without its prefix: withdrawn although the listing offers it.
  std::string revoked = setup.digest.substr(7);
  std::transform(revoked.begin(), revoked.end(), revoked.begin(), ::toupper);
  server.script("/api/v1/launcher/bootstrap", {Response::json(fake_service::manual_bootstrap({revoked}))});
  EXPECT_EQ(p.call("download_manual_file", download_args(setup, "a")).error(), "withdrawn");

  ManualFile unprefixed = setup;
  unprefixed.digest = setup.digest.substr(7);
  EXPECT_EQ(p.call("download_manual_file", download_args(unprefixed, "b")).error(), "changed");
  server.script("/api/v1/launcher/bootstrap", {Response::text(500), Response::text(500)});
  EXPECT_EQ(p.call("download_manual_file", download_args(setup, "c")).error(), "source-unavailable");
  EXPECT_EQ(p.call("download_manual_file", download_args(setup, "bad/job")).error(), "invalid-manifest");
  ManualFile bad_name = setup;
  bad_name.name = "setup.bat";
  EXPECT_EQ(p.call("download_manual_file", download_args(bad_name, "d")).error(), "invalid-manifest");
  ManualFile bad_project = setup;
  bad_project.project_id = "owner-repo";
  EXPECT_EQ(p.call("download_manual_file", download_args(bad_project, "e")).error(), "invalid-source");

  // An unknown key, or a missing one, never reaches the body.
  std::string extra = setup.request_json();
  extra.insert(extra.size() - 1, R"(,"mirror":"x")");
  auto unknown = p.call("download_manual_file",
                        R"({"request":)" + extra + R"(,"jobId":"f","onProgress":"__CHANNEL__:1"})");
  EXPECT_FALSE(unknown.ok);
  EXPECT_NE(unknown.error().find("unknown field `mirror`"), std::string::npos) << unknown.text;
  std::string missing = setup.request_json();
  missing.erase(missing.find(R"(,"speedCapMbps")"));
  auto without_cap = p.call("discard_manual_file", R"({"request":)" + missing + "}}");
  EXPECT_NE(without_cap.error().find("missing field `speedCapMbps`"), std::string::npos) << without_cap.text;

  EXPECT_TRUE(file_requests(setup).empty());
  EXPECT_TRUE(entries().empty());
}

TEST_F(ManualCommands, PauseDuringTheListingChecksWinsBeforeAnyFile) {
  auto p = runner();
  Response slow = Response::json(fake_service::manual_bootstrap());
  slow.fault = fake_service::Fault::slow_body;
  slow.chunk = 4096;
  slow.delay = std::chrono::milliseconds(50);
  server.script("/api/v1/launcher/bootstrap", {slow});
  const auto id = p.send("download_manual_file", download_args(files[0], "job"));
  while (server.log_for("/api/v1/launcher/bootstrap").empty())
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(p.call("managed_interrupt_download", R"({"jobId":"job","action":"pause"})").ok);
  EXPECT_EQ(p.wait(id).error(), "download-paused");
  EXPECT_TRUE(file_requests(files[0]).empty());
  EXPECT_TRUE(entries().empty());
}

TEST_F(ManualCommands, LinkedDownloadsFolderIsRefusedByAllThree) {
  if (!testing::links_supported()) GTEST_SKIP() << testing::no_links;
  fs::create_directories(home / "elsewhere");
  testing::make_link(home / "elsewhere", folder());
  auto p = runner();
  const std::string request = R"({"request":)" + files[0].request_json() + "}";
  EXPECT_EQ(p.call("download_manual_file", download_args(files[0], "job")).error(), "unsafe-path");
  EXPECT_EQ(p.call("discard_manual_file", request).error(), "unsafe-path");
  EXPECT_EQ(p.call("open_manual_folder").error(), "unsafe-path");
  EXPECT_TRUE(fs::is_empty(home / "elsewhere"));
  EXPECT_TRUE(file_requests(files[0]).empty());
}

// A Downloads folder that is itself a link (Downloads kept on another disk) is the player's own choice: the
// files land in the folder it names.
TEST_F(ManualCommands, DownloadsFolderThatIsALinkIsFollowed) {
  if (!testing::links_supported()) GTEST_SKIP() << testing::no_links;
  fs::remove(home / "Downloads");
  fs::create_directories(home / "disk" / "Downloads");
  testing::make_link(home / "disk" / "Downloads", home / "Downloads");
  auto p = runner();
  auto saved = p.call("download_manual_file", download_args(files[0], "job"));
  ASSERT_TRUE(saved.ok) << saved.text;
  EXPECT_EQ(saved.value.as_string(), (home / "disk" / "Downloads" / "Quillmere" / "setup.exe").string());
  EXPECT_EQ(entries(), std::vector<std::string>{"setup.exe"});
  const std::string request = R"({"request":)" + files[0].request_json() + "}";
  EXPECT_TRUE(p.call("discard_manual_file", request).ok);
}

TEST_F(ManualCommands, OpenFolderCreatesItAndHandsItToTheFolderHandler) {
  // A desktop entry that stands in for the file manager: it records the address it was given.
  const fs::path marker = home / "opened.txt";
  const fs::path script = home / "file-manager.sh";
  std::ofstream(script) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << marker.string() << "'\n";
  fs::permissions(script, fs::perms::owner_all);
  fs::create_directories(home / ".local/share/applications");
  std::ofstream(home / ".local/share/applications/test-files.desktop")
      << "[Desktop Entry]\nType=Application\nName=Files\nExec=" << script.string()
      << " %u\nMimeType=inode/directory;\n";
  std::ofstream(home / ".config" / "mimeapps.list")
      << "[Default Applications]\ninode/directory=test-files.desktop\n";

  // A Downloads folder whose name needs escaping in the address.
  use_downloads(home / fs::path(u8"My Downloads #1 \u00fc"));
  fs::create_directories(downloads);

  auto p = runner();
  EXPECT_EQ(p.call("open_manual_folder").text, "null");
  EXPECT_TRUE(fs::is_directory(downloads / "Quillmere"));
#ifdef _WIN32
  // The folder went to the shell's own handler; a stand-in would have to replace the user's association for
  // folders, shared by everything else the user runs. The folder window it opened is closed again (under wine
  // its explorer.exe would stay, holding this test's output open).
  end_children_named(p.pid(), L"explorer.exe");
  GTEST_SKIP() << "the shell's folder handler cannot be replaced for one test; the handing over is tested on "
                  "Linux";
#endif
  for (int i = 0; i < 200 && !fs::exists(marker); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::ifstream in(marker);
  std::string opened((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(opened, (downloads / "Quillmere").string());
}

}  // namespace
}  // namespace quillmere::managed
