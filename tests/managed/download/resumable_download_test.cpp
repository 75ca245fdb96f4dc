// The resumable download against the fake service over real HTTPS on loopback.
#include <fstream>
#include <iterator>
#include <thread>

#include "../../support/links.hpp"
#include "download_fixture.hpp"
#include "managed/download/partial_file.hpp"
#include "platform/random.hpp"

namespace quillmere::managed::testing {
namespace {

using namespace std::chrono_literals;
using fake_service::Fault;
using fake_service::ReleaseOptions;

// The path part of the URL below. The fake server registers routes and logs requests by path, so
// the two must stay in step.
constexpr std::string_view direct_path = "/o/r/releases/download/v1/game.zip";
const std::string direct = "https://code.quillmere.test/o/r/releases/download/v1/game.zip";

// Puts the logged headers into a Request to reuse its lookup by name. An absent header gives an
// empty optional, which the EXPECT_FALSE checks rely on.
std::optional<std::string> header(const fake_service::LoggedRequest& r, std::string_view name) {
  fake_service::Request request;
  request.headers = r.headers;
  return request.header(name);
}

TEST_F(DownloadTest, FollowsTheCodeHostRedirectAndVerifies) {
  // 3 MiB plus 17 bytes is 3145745, the total spelled out in the progress records below. The odd
  // tail leaves a last piece that is not a round size.
  auto file = make_file(3 * 1024 * 1024 + 17);
  fake_service::redirect_release(server, std::string(direct_path),
                                 "https://assets1.quillmere.test/a/game.zip");
  fake_service::serve_release_file(server, "/a/game.zip", file);

  ASSERT_TRUE(run({url(direct)}));
  EXPECT_EQ(on_disk(target.final_path), *file);
  EXPECT_FALSE(std::filesystem::exists(target.partial));

  const auto log = server.log_for("/a/game.zip");
  // One request to the asset host is enough: the redirect is followed within the same attempt.
  ASSERT_EQ(log.size(), 1u);
  // The size and digest are those of the raw file, so the answer must come without a content
  // encoding.
  EXPECT_EQ(header(log[0], "Accept-Encoding"), "identity");
  EXPECT_FALSE(header(log[0], "User-Agent"));
  EXPECT_FALSE(header(log[0], "Referer"));
  EXPECT_FALSE(header(log[0], "Range"));
  EXPECT_EQ(header(log[0], "Host"), "assets1.quillmere.test");

  const auto records = progress.snapshot();
  ASSERT_GE(records.size(), 2u);
  EXPECT_EQ(records.front(), R"({"phase":"downloading","receivedBytes":0,"totalBytes":3145745})");
  EXPECT_EQ(records.back(), R"({"phase":"downloading","receivedBytes":3145745,"totalBytes":3145745})");
}

TEST_F(DownloadTest, ResetMidBodyResumesFromThePartialFile) {
  auto file = make_file(4 * 1024 * 1024);
  fake_service::serve_release_file(server, std::string(direct_path), file, [](std::size_t attempt) {
    ReleaseOptions o;
    // Only the first request is cut off. The attempt number counts from zero, so the retry gets a
    // healthy answer.
    if (attempt == 0) {
      o.fault = Fault::reset_mid_body;
      o.cut_after = 1024 * 1024 + 5;
    }
    return o;
  });
  ASSERT_TRUE(run({url(direct)}));
  EXPECT_EQ(sha256_hex_bytes(on_disk(target.final_path)), target.digest);

  const auto log = server.log_for(std::string(direct_path));
  ASSERT_EQ(log.size(), 2u);
  EXPECT_FALSE(header(log[0], "Range"));
  // Whatever arrived before the reset is kept; the second request asks only for the rest.
  const auto range = header(log[1], "Range");
  ASSERT_TRUE(range);
  // Skips the six characters of "bytes=" and reads the offset up to the dash.
  const std::uint64_t resumed_at = std::stoull(range->substr(6));
  EXPECT_GT(resumed_at, 0u);
  // An upper bound and not an exact value: bytes sent just before a reset may be lost before the
  // client reads them.
  EXPECT_LE(resumed_at, 1024u * 1024 + 5);
  const auto records = progress.snapshot();
  EXPECT_NE(std::find_if(records.begin(), records.end(),
                         [](const std::string& r) { return r.find("\"resuming\"") != std::string::npos; }),
            records.end());
  // 4194304 is the full 4 MiB. Received bytes count from the start of the file, not from where the
  // retry began, and the phase stays resuming to the end.
  EXPECT_NE(records.back().find(R"("phase":"resuming","receivedBytes":4194304)"), std::string::npos);
}

TEST_F(DownloadTest, PauseKeepsThePartialAndTheNextJobFetchesOnlyTheRest) {
  auto file = make_file(2 * 1024 * 1024);
  fake_service::serve_release_file(server, std::string(direct_path), file, [](std::size_t attempt) {
    ReleaseOptions o;
    if (attempt == 0) {
      // 64 chunks of 32 KiB with 20 ms between them stretch the body to more than a second, which
      // gives the other thread time to act midway.
      o.fault = Fault::slow_body;
      o.chunk = 32 * 1024;
      o.delay = 20ms;
    }
    return o;
  });
  // run blocks this thread, so the pause has to come from another. Waiting for four records makes
  // sure that some of the body has arrived; at one record per 120 ms that is well before the end.
  std::jthread pauser([&] {
    while (progress.snapshot().size() < 4) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(set_transfer_action(*registry, "job", TransferAction::pause));
  });
  EXPECT_EQ(run({url(direct)}).error(), ManagedError::download_paused);
  // The thread uses the fixture's progress and registry, so it is finished before the results are
  // examined.
  pauser.join();
  const std::string kept = on_disk(target.partial);
  ASSERT_GT(kept.size(), 0u);
  ASSERT_LT(kept.size(), file->size());
  // The partial file must be an exact prefix of the real one, otherwise appending the rest would
  // give a wrong digest.
  EXPECT_EQ(kept, file->substr(0, kept.size()));
  EXPECT_FALSE(std::filesystem::exists(target.final_path));

  // A second registration plays the later job. It finds the partial file through the same target,
  // which make_file set once.
  new_job("job-2");
  ASSERT_TRUE(run({url(direct)}));
  EXPECT_EQ(on_disk(target.final_path), *file);
  const auto log = server.log_for(std::string(direct_path));
  ASSERT_EQ(log.size(), 2u);
  // The log covers both jobs, so entry 1 is the resumed request. It asks from the first missing
  // byte: a kept file of 1000 bytes would give bytes=1000-.
  EXPECT_EQ(header(log[1], "Range"), "bytes=" + std::to_string(kept.size()) + "-");
}

TEST_F(DownloadTest, CancelKeepsWhatWasFetchedAndNoFinalFile) {
  auto file = make_file(2 * 1024 * 1024);
  // Every attempt is slow here, so the transfer cannot finish quickly, whichever request the
  // cancel meets.
  fake_service::serve_release_file(server, std::string(direct_path), file, [](std::size_t) {
    ReleaseOptions o;
    o.fault = Fault::slow_body;
    o.chunk = 32 * 1024;
    o.delay = 20ms;
    return o;
  });
  std::jthread canceller([&] {
    while (progress.snapshot().size() < 3) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(set_transfer_action(*registry, "job", TransferAction::cancel));
  });
  // On disk a cancel leaves the same as a pause, a prefix in the partial file and no final file;
  // the error is what tells them apart.
  EXPECT_EQ(run({url(direct)}).error(), ManagedError::download_cancelled);
  ASSERT_TRUE(std::filesystem::exists(target.partial));
  const auto kept = std::filesystem::file_size(target.partial);
  EXPECT_GT(kept, 0u);
  EXPECT_LT(kept, file->size());
  EXPECT_EQ(on_disk(target.partial), file->substr(0, kept));
  EXPECT_FALSE(std::filesystem::exists(target.final_path));
}

TEST_F(DownloadTest, StallingAndSlowMirrorsAreAbandonedForTheNext) {
  // Must come before build_mirror_urls, because it fills in the target.digest used there.
  auto file = make_file(1024 * 1024);
  auto hosts = test_hosts();
  auto urls = build_mirror_urls("/o/r", {direct}, target.digest, hosts);
  ASSERT_TRUE(urls);
  ASSERT_EQ(urls->size(), 3u);
  // The code host stalls after 100 KiB; the first proxy drips 8 KiB/s; the second proxy serves.
  fake_service::serve_release_file(server, std::string(direct_path), file, [](std::size_t) {
    ReleaseOptions o;
    o.fault = Fault::stall_mid_body;
    o.cut_after = 100 * 1024;
    // The delay is far longer than the fixture's read timeout of 1.5 s, so it is the timeout that
    // ends this attempt.
    o.delay = 1h;
    return o;
  });
  // Both proxies forward the same path; the first to ask is the first proxy.
  fake_service::serve_release_file(server, "/https://code.quillmere.test" + std::string(direct_path), file,
                                   [](std::size_t attempt) {
                                     ReleaseOptions o;
                                     if (attempt == 0) {
                                       o.fault = Fault::slow_body;
                                       // 2048 bytes every 250 ms is 8 KiB/s. Each piece arrives
                                       // well within the read timeout, so only the check over the
                                       // 2 s slow window can give up on this mirror.
                                       o.chunk = 2048;
                                       o.delay = 250ms;
                                     }
                                     return o;
                                   });
  ASSERT_TRUE(run(*urls));
  EXPECT_EQ(on_disk(target.final_path), *file);
  // A stall moves on to the next mirror at once; the same host is not asked again.
  EXPECT_EQ(server.log_for(std::string(direct_path)).size(), 1u);
  // One request from each proxy: they share this path and differ only in the Host header.
  EXPECT_EQ(server.log_for("/https://code.quillmere.test" + std::string(direct_path)).size(), 2u);
  // The last mirror continued what the others left.
  const auto last = server.log();
  // The Range header shows that bytes fetched from one mirror are kept when another takes over.
  EXPECT_TRUE(header(last.back(), "Range"));
  EXPECT_EQ(header(last.back(), "Host"), "proxy2.quillmere.test");
}

TEST_F(DownloadTest, WrongDigestNeverReachesTheFinalName) {
  auto file = make_file(512 * 1024);
  fake_service::serve_release_file(server, std::string(direct_path), file, [](std::size_t) {
    ReleaseOptions o;
    o.corrupt = true;
    return o;
  });
  EXPECT_EQ(run({url(direct)}).error(), ManagedError::digest_mismatch);
  EXPECT_FALSE(std::filesystem::exists(target.final_path));
  // The partial file stays but is emptied. Bytes of full length with a wrong digest would
  // otherwise be taken for a finished download by the next run.
  EXPECT_EQ(std::filesystem::file_size(target.partial), 0u);
}

TEST_F(DownloadTest, CompletePartialIsVerifiedWithoutARequest) {
  auto file = make_file(300 * 1024);
  { std::ofstream(target.partial, std::ios::binary) << *file; }
  ASSERT_TRUE(run({url(direct)}));
  // No route is registered in this test, and the empty log shows that the digest check alone was
  // enough.
  EXPECT_TRUE(server.log().empty());
  EXPECT_EQ(on_disk(target.final_path), *file);
}

TEST_F(DownloadTest, CompletePartialWithWrongBytesIsFetchedAgainFromZero) {
  auto file = make_file(300 * 1024);
  { std::ofstream(target.partial, std::ios::binary) << fake_service::release_bytes(300 * 1024, 9); }
  fake_service::serve_release_file(server, std::string(direct_path), file);
  // The partial file has the right length but was made from seed 9 instead of 1, so only the
  // digest can tell it apart. It is dropped before the first request, which therefore carries no
  // Range.
  ASSERT_TRUE(run({url(direct)}));
  const auto log = server.log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_FALSE(header(log[0], "Range"));
}

TEST_F(DownloadTest, OverlongPartialIsEmptiedFirst) {
  auto file = make_file(100 * 1024);
  { std::ofstream(target.partial, std::ios::binary) << *file << "tail"; }
  fake_service::serve_release_file(server, std::string(direct_path), file);
  // The partial file is four bytes too long, 102404 against 102400. Though it begins with the
  // right content, it is emptied and not cut back to size.
  ASSERT_TRUE(run({url(direct)}));
  EXPECT_FALSE(header(server.log().at(0), "Range"));
}

TEST_F(DownloadTest, WrongRangeEmptiesThePartialAndStartsOver) {
  auto file = make_file(200 * 1024);
  { std::ofstream(target.partial, std::ios::binary) << file->substr(0, 1000); }
  fake_service::serve_release_file(server, std::string(direct_path), file, [](std::size_t attempt) {
    ReleaseOptions o;
    // The start and the total (200 KiB is 204800) are right, but the end is a star instead of a
    // number, so the answer does not match the range asked for.
    if (attempt == 0) o.content_range = "bytes 1000-*/204800";
    return o;
  });
  ASSERT_TRUE(run({url(direct)}));
  const auto log = server.log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(header(log[0], "Range"), "bytes=1000-");
  // The retry comes without a Range: after a bad answer the 1000 bytes already on disk are given
  // up as well.
  EXPECT_FALSE(header(log[1], "Range"));
}

// Pairs each kind of answer with the error it ends in and the number of requests it costs. One
// request means the answer is final for this URL; three means that all the attempts were used.
TEST_F(DownloadTest, OutcomeOfEachAnswer) {
  struct Case {
    const char* name;
    ReleaseOptions options;
    ManagedError expected;
    std::size_t requests;
  };
  // Lets a table row change one or two options and leave the others at their defaults.
  auto with = [](auto change) {
    ReleaseOptions o;
    change(o);
    return o;
  };
  // The file has 65536 bytes, so the declared length of 65537 is one too many. The two broken
  // transfers differ in what arrived: some bytes before the break give download_interrupted, none
  // at all give download.
  const std::vector<Case> cases = {
      {"404 is not retried", with([](ReleaseOptions& o) { o.status = 404; }), ManagedError::asset_unavailable,
       1},
      {"410 is not retried", with([](ReleaseOptions& o) { o.status = 410; }), ManagedError::asset_unavailable,
       1},
      {"500 uses the retries", with([](ReleaseOptions& o) { o.status = 500; }), ManagedError::download, 3},
      {"206 without a range asked", with([](ReleaseOptions& o) { o.content_range = "bytes 0-9/10"; }),
       ManagedError::size_mismatch, 1},
      {"a longer declared length", with([](ReleaseOptions& o) { o.declared_length = 64 * 1024 + 1; }),
       ManagedError::size_mismatch, 1},
      {"one byte past the size, no length", with([](ReleaseOptions& o) { o.extra_bytes = "!"; }),
       ManagedError::size_mismatch, 1},
      {"a body that breaks off", with([](ReleaseOptions& o) {
         o.fault = Fault::short_body;
         o.cut_after = 1000;
       }),
       ManagedError::download_interrupted, 3},
      {"no byte before the reset", with([](ReleaseOptions& o) { o.fault = Fault::reset; }),
       ManagedError::download, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.clear_log();
    // Bytes left by the previous case would make the next one ask for a Range and change its
    // outcome.
    std::filesystem::remove(dir / "download.partial");
    auto file = make_file(64 * 1024);
    // The callback holds its own copy of the options and gives the same answer to every attempt.
    fake_service::serve_release_file(server, std::string(direct_path), file,
                                     [o = c.options](std::size_t) { return o; });
    EXPECT_EQ(run({url(direct)}).error(), c.expected);
    EXPECT_EQ(server.log().size(), c.requests);
    EXPECT_FALSE(std::filesystem::exists(target.final_path));
  }
}

TEST_F(DownloadTest, UnavailableMirrorIsSkippedForTheNext) {
  auto file = make_file(256 * 1024);
  fake_service::serve_release_file(server, "/https://code.quillmere.test" + std::string(direct_path), file);
  auto urls = build_mirror_urls("/o/r", {direct}, target.digest, test_hosts());
  ASSERT_TRUE(urls);
  // Only the first proxy's path is served, so reaching the final file requires going on after the
  // code host's answer.
  ASSERT_TRUE(run(*urls));  // the code host has no such route: 404
  // One sequence of "downloading" records, from 0 to the end.
  const auto records = progress.snapshot();
  EXPECT_EQ(records.front(), R"({"phase":"downloading","receivedBytes":0,"totalBytes":262144})");
  // The first mirror delivered no bytes, so the second starts at 0 and counts as a plain download.
  // Resuming depends on the bytes kept, not on the number of requests.
  for (const auto& r : records) EXPECT_EQ(r.find("resuming"), std::string::npos) << r;
}

TEST_F(DownloadTest, RefusedRedirectsEndTheAttempt) {
  auto file = make_file(64 * 1024);
  fake_service::serve_release_file(server, "/a/game.zip", file);
  // To a host outside the code host's own.
  fake_service::redirect_release(server, std::string(direct_path),
                                 "https://elsewhere.quillmere.test/a/game.zip");
  EXPECT_EQ(run({url(direct)}).error(), ManagedError::download);
  // The file is being served at that path, so the empty log shows that the redirect was refused
  // before any request was sent to it.
  EXPECT_TRUE(server.log_for("/a/game.zip").empty());

  // From a proxy, even to an asset host.
  server.clear_log();
  // A proxy URL is the proxy host followed by the whole direct URL, so the path the server sees
  // begins with /https:.
  const std::string proxied = "/https://code.quillmere.test" + std::string(direct_path);
  fake_service::redirect_release(server, proxied, "https://assets1.quillmere.test/a/game.zip");
  EXPECT_EQ(run({url("https://proxy1.quillmere.test" + proxied)}).error(), ManagedError::download);
  EXPECT_TRUE(server.log_for("/a/game.zip").empty());

  // A fifth redirect in a chain.
  server.clear_log();
  fake_service::redirect_release(server, std::string(direct_path), "https://assets1.quillmere.test/r1");
  // Together with the one above this makes five redirects: the code host to r1, then r1 to r2 and
  // so on up to r4 to r5. The first four are followed and the one to r5 is refused.
  for (int i = 1; i <= 4; ++i) {
    fake_service::redirect_release(server, "/r" + std::to_string(i),
                                   "https://assets2.quillmere.test/r" + std::to_string(i + 1));
  }
  fake_service::serve_release_file(server, "/r5", file);
  EXPECT_EQ(run({url(direct)}).error(), ManagedError::download);
  EXPECT_TRUE(server.log_for("/r5").empty());
  EXPECT_EQ(server.log_for("/r4").size(), 3u);  // reached on each of the three attempts
}

TEST_F(DownloadTest, SpeedCapHoldsOverTenSeconds) {
  // 40 Mbit/s is 5,000,000 bytes a second: 50,000,000 bytes take ten seconds.
  constexpr double cap = 40.0;
  auto file = make_file(50'000'000);
  fake_service::serve_release_file(server, std::string(direct_path), file);
  ASSERT_TRUE(run({url(direct)}, cap));
  // Measured over the body, from the record at its first byte to the one at its last.
  const auto times = progress.times();
  // With a single record the time below would be zero and the rate meaningless.
  ASSERT_GE(times.size(), 2u);
  const double seconds = std::chrono::duration<double>(times.back() - times.front()).count();
  // Bytes times 8 over seconds, in millions: ten seconds give exactly 40. The bounds below are 34
  // and 42 Mbit/s, or roughly 11.8 down to 9.5 seconds.
  const double rate_mbps = 50'000'000.0 * 8 / seconds / 1e6;
  // The cap must hold; below it, a loaded machine (a full test run, or wine) may fall a little short of the
  // cap on its own, so only a pace well under it counts as the cap holding the transfer back.
  EXPECT_GT(rate_mbps, cap * 0.85);
  EXPECT_LT(rate_mbps, cap * 1.05);
}

TEST(PartialFile, RefusesWhatIsNotItsOwnPlainFile) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("quillmere-partial-file-" + platform::random_alphanumeric(8));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir / "folder");
  { std::ofstream(dir / "plain") << "abc"; }
  // A second name for the same file: writing through one would change the other. After this, plain
  // has two names as well.
  std::filesystem::create_hard_link(dir / "plain", dir / "second-name");
  // Asked once and kept, because it decides both whether the link case runs here and whether the
  // test is reported as skipped at the end.
  const bool links = quillmere::testing::links_supported();
  if (links) {
    quillmere::testing::make_link(dir / "plain", dir / "link");
    EXPECT_EQ(open_partial_file(dir / "link").error(), ManagedError::unsafe_path);
  }
  EXPECT_EQ(open_partial_file(dir / "folder").error(), ManagedError::unsafe_path);
  EXPECT_EQ(open_partial_file(dir / "second-name").error(), ManagedError::unsafe_path);
  // A missing parent folder is an ordinary I/O error and not an unsafe path: the parent is not
  // created on the way.
  EXPECT_EQ(open_partial_file(dir / "missing" / "x").error(), ManagedError::io);
  EXPECT_TRUE(open_partial_file(dir / "new"));
  // Opening a name that does not exist yet creates the file.
  EXPECT_TRUE(std::filesystem::exists(dir / "new"));
  std::filesystem::remove_all(dir);
  // Comes last, so the other checks and the clean-up have run by then; the skip only reports that
  // the link case was left out.
  if (!links) GTEST_SKIP() << quillmere::testing::no_links;
}

}  // namespace
}  // namespace quillmere::managed::testing

namespace quillmere::managed::testing {
namespace {

TEST_F(DownloadTest, UntrustedCertificateIsAFailedAttempt) {
  auto file = make_file(64 * 1024);
  fake_service::serve_release_file(server, "/o/r/releases/download/v1/game.zip", file);
  // The system's public roots only: the loopback server's certificate is not among them.
  std::ifstream bundle("/etc/ssl/certs/ca-certificates.crt");
  // Replaces the roots the network settings held, so the client judges the server by this bundle
  // alone.
  network.trusted_roots_pem.assign(std::istreambuf_iterator<char>(bundle), {});
  // On a system without this file the test stops here. An empty list would leave open why the
  // download below failed.
  ASSERT_FALSE(network.trusted_roots_pem.empty());
  EXPECT_EQ(run({url("https://code.quillmere.test/o/r/releases/download/v1/game.zip")}).error(),
            ManagedError::download);
  // The connection is given up during the TLS handshake, before a request is sent, so the server
  // has nothing to log.
  EXPECT_TRUE(server.log().empty());
}

}  // namespace
}  // namespace quillmere::managed::testing
