// The self-update settings and check: the settings rules as a table, the check through the runner against a
// fake update host over HTTPS on loopback.
#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>
#include <string>

#include "bridge_process.hpp"
#include "fake_service.hpp"
#include "services/update/self_update.hpp"

namespace {

using namespace quillmere;
namespace fake = quillmere::fake_service;
namespace qt = quillmere::testing;

// A minisign public-key file for a key made now, base64 encoded as the settings carry it. The check does not
// use the key, but the settings must hold a real one.
std::string fresh_public_key_setting() {
  // sodium_init returns 1 when the library is already set up and -1 on failure, so zero or more is
  // accepted. That lets several tests in one process call this helper.
  EXPECT_GE(sodium_init(), 0);
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_keypair(pk, sk);
  // A minisign public key is 42 bytes: the letters Ed, an 8-byte key id and the 32-byte Ed25519
  // key. The id is random and does not match the hex digits in the comment line below; nothing
  // here depends on the two agreeing.
  unsigned char blob[42] = {'E', 'd'};
  randombytes_buf(blob + 2, 8);
  std::copy(pk, pk + 32, blob + 10);
  char line[80];
  sodium_bin2base64(line, sizeof line, blob, sizeof blob, sodium_base64_VARIANT_ORIGINAL);
  // The blob encodes to 56 characters. With the 56-byte comment line and the final newline the
  // file is 113 bytes, which encodes to the 152 characters that SettingsRules expects.
  const std::string file =
      "untrusted comment: minisign public key 0123456789ABCDEF\n" + std::string(line) + "\n";
  std::string out(sodium_base64_ENCODED_LEN(file.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(file.data()), file.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  // The encoded length counts the terminating zero that sodium_bin2base64 writes, so out holds 153
  // characters until this drops the last one. Left in place, the zero would end up inside the
  // settings JSON.
  out.resize(out.size() - 1);
  return out;
}

// Each row gives a settings text and the outcome of reading it. An absent section, an empty or
// placeholder key and an empty endpoint list all mean no updater, while a usable key with bad
// switches, a bad endpoint or broken JSON is an error. Signed versions must be asked for
// explicitly: leaving the switch out fails just as false does.
TEST(UpdaterConfig, SettingsRules) {
  const std::string key = fresh_public_key_setting();
  ASSERT_EQ(key.size(), 152u);
  const std::string ep = R"("endpoints":["https://updates.example/releases/prod/latest.json"])";
  // rest holds extra JSON members without a leading comma. The comma is added only when rest is
  // not empty, so an empty rest still gives valid JSON.
  auto section = [&](std::string rest, std::string pubkey) {
    return "{" + ep + R"(,"pubkey":")" + pubkey + "\"" + (rest.empty() ? "" : "," + rest) + "}";
  };
  const std::string sign = R"("requireSignedVersion":true)";
  struct Case {
    std::optional<std::string> json;
    std::string outcome;  // "none", "ready" or the code
  };
  // Differs from the placeholder in its last character only, yet is expected to count as a key.
  // This pins a comparison of the whole value, not of a prefix.
  std::string near_placeholder(services::updater_placeholder_key);
  near_placeholder.back() = 'X';
  const Case cases[] = {
      {std::nullopt, "none"},
      {section(sign, key), "ready"},
      {section(sign + R"(,"windows":{"installMode":"passive"},"dangerousInsecureTransportProtocol":false)",
               key),
       "ready"},
      {section(sign, std::string(services::updater_placeholder_key)), "none"},
      // The key decides before the switches do.
      {section(R"("allowDowngrades":true)", std::string(services::updater_placeholder_key)), "none"},
      {section(sign, near_placeholder), "ready"},
      {section(sign, ""), "none"},
      {R"({"endpoints":[],"pubkey":")" + key + "\"," + sign + "}", "none"},
      {section("", key), "update-config-invalid"},
      {section(R"("requireSignedVersion":false)", key), "update-config-invalid"},
      {section(sign + R"(,"allowDowngrades":true)", key), "update-config-invalid"},
      {section(sign + R"(,"dangerousAcceptInvalidCerts":true)", key), "update-config-invalid"},
      {section(sign + R"(,"dangerousAcceptInvalidHostnames":true)", key), "update-config-invalid"},
      {R"({"endpoints":["https://me@updates.example/latest.json"],"pubkey":")" + key + "\"," + sign + "}",
       "update-config-invalid"},
      {R"({"endpoints":["https://:pw@updates.example/latest.json"],"pubkey":")" + key + "\"," + sign + "}",
       "update-config-invalid"},
      {R"({"endpoints":["http://127.0.0.1/latest.json"],"pubkey":")" + key + "\"," + sign + "}",
       "update-config-invalid"},
      {R"({"endpoints":["http://127.0.0.1/latest.json"],"pubkey":")" + key + "\"," + sign +
           R"(,"dangerousInsecureTransportProtocol":true})",
       "update-config-invalid"},
      {R"({"endpoints":["not a url"],"pubkey":")" + key + "\"," + sign + "}", "update-config-invalid"},
      {section(R"("requireSignedVersion":"yes")", key), "update-config-invalid"},
      {std::string("[1,2"), "update-config-invalid"},
  };
  for (const Case& c : cases) {
    auto r = services::read_updater_config(c.json);
    // The result has three states: an error code, success without a value (no updater) and success
    // with a configuration. The outer result must be tested first, because *r may be read only on
    // success.
    const std::string got = !r ? r.error() : (*r ? "ready" : "none");
    EXPECT_EQ(got, c.outcome) << c.json.value_or("(absent)");
    // Plain HTTP to loopback must stay off in every configuration read from settings, including
    // the row that spells the insecure transport switch out as false.
    if (r && *r) {
      EXPECT_FALSE((*r)->allow_loopback_http);
    }
  }
}

TEST(UpdaterConfig, DownloadUrlRule) {
  struct Case {
    std::string url;
    bool strict, loopback;
  };
  const Case cases[] = {
      {"https://dl.example/a.exe", true, true},      {"https://u@dl.example/a.exe", false, false},
      {"https://:p@dl.example/a.exe", false, false}, {"http://127.0.0.1:9/a.exe", false, true},
      {"http://localhost/a.exe", false, false},      {"http://[::1]/a.exe", false, false},
      {"ftp://127.0.0.1/a.exe", false, false},       {"nonsense", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(services::updater_url_allowed(c.url, false), c.strict) << c.url;
    EXPECT_EQ(services::updater_url_allowed(c.url, true), c.loopback) << c.url;
  }
}

// Runs the check end to end: a fake update host in this process answers with reply_, and a
// separate bridge process does the asking. A test sets reply_ first, then calls check with
// settings that point at the host.
class SelfUpdateCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    // The handler reads reply_ at the time of each request, so a test can change the answer
    // between checks without adding the route again.
    server_.route("GET", std::string(services::update_manifest_path),
                  [this](const fake::Request&) { return reply_; });
    // start returns a value only on failure. It must succeed before section is used, which puts
    // the server's origin into the settings.
    ASSERT_FALSE(server_.start().has_value());
    key_ = fresh_public_key_setting();
    // The fixture's own address is part of the name, so two fixtures alive at once in this process
    // do not share a data folder.
    dir_ = std::filesystem::temp_directory_path() /
           ("qm-self-update-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
            std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    // The server stops while the fixture is still whole, because its handler reaches reply_
    // through this.
    server_.stop();
    std::filesystem::remove_all(dir_);
  }
  // extra is appended after the last member, so it must bring its own leading comma, as in
  // ,"allowDowngrades":true.
  std::string section(std::string extra = "") const {
    return R"({"endpoints":[")" + server_.origin() + std::string(services::update_manifest_path) +
           R"("],"pubkey":")" + key_ + R"(","requireSignedVersion":true)" + extra + "}";
  }
  // Every call starts a new process, so nothing held in memory carries over from one check to the
  // next. The data folder is shared by all checks of one test.
  qt::Reply check(const std::string& settings) {
    qt::BridgeProcess p({"--data-dir", dir_.string(), "--updater-section", settings});
    return p.call("check_self_update");
  }
  // entry is spliced in as bare JSON members: either the output of platforms or a top-level url
  // and signature. With notes false the member is left out altogether, which the check must report
  // as empty notes.
  static std::string manifest(const std::string& version, const std::string& entry, bool notes = true) {
    return R"({"version":")" + version + "\"" + (notes ? R"(,"notes":"Faster installs")" : "") +
           R"(,"pub_date":"2026-12-01T00:00:00Z",)" + entry + "}";
  }
  // Only the Linux address varies. The Windows entry comes first with another address, so taking
  // the first entry instead of the matching one would change the outcome of the rows with a
  // refused address.
  static std::string platforms(const std::string& url) {
    return R"("platforms":{"windows-x86_64":{"url":"https://x/w.exe","signature":"c2ln"},)"
           R"("linux-x86_64":{"url":")" +
           url + R"(","signature":"c2ln"}})";
  }

  fake::Server server_;
  fake::Response reply_ = fake::Response::text(204);
  std::string key_;
  std::filesystem::path dir_;
};

// The 1.0.0 and 0.9.0 rows give current and the 1.2.0 rows give available, so the runner's own
// version must be at least 1.0.0 and below 1.2.0; raising it to 1.2.0 breaks this table. A refused
// download address is reported as a configuration error, while a bad status, a malformed manifest
// or a missing platform or signature counts as unreachable.
TEST_F(SelfUpdateCheck, StatusesFromTheManifest) {
  const std::string https = "https://127.0.0.1:1/quillmere-1.2.0.bin";
  struct Case {
    fake::Response reply;
    std::string answer;  // the result text, or the error code
  };
  const Case cases[] = {
      {fake::Response::text(204), R"({"kind":"current"})"},
      {fake::Response::text(500), "update-unreachable"},
      {fake::Response::text(404), "update-unreachable"},
      {fake::Response::json(manifest("1.0.0", platforms(https))), R"({"kind":"current"})"},
      {fake::Response::json(manifest("0.9.0", platforms(https))), R"({"kind":"current"})"},
      {fake::Response::json(manifest("1.2.0", platforms(https))),
       R"({"kind":"available","version":"1.2.0","notes":"Faster installs"})"},
      {fake::Response::json(manifest("1.2.0", platforms(https), false)),
       R"({"kind":"available","version":"1.2.0","notes":""})"},
      {fake::Response::json(manifest("1.2.0", R"("url":")" + https + R"(","signature":"c2ln")")),
       R"({"kind":"available","version":"1.2.0","notes":"Faster installs"})"},
      {fake::Response::json(manifest("1.2.0", platforms("http://127.0.0.1:1/q.bin"))),
       "update-config-invalid"},
      {fake::Response::json(manifest("1.2.0", platforms("https://me:pw@127.0.0.1:1/q.bin"))),
       "update-config-invalid"},
      {fake::Response::json(
           manifest("1.2.0", R"("platforms":{"windows-x86_64":{"url":"https://x","signature":"s"}})")),
       "update-unreachable"},
      {fake::Response::json(manifest("1.2.0", R"("platforms":{"linux-x86_64":{"url":"https://x"}})")),
       "update-unreachable"},
      {fake::Response::json("{not json"), "update-unreachable"},
      {fake::Response::json(manifest("one", platforms(https))), "update-unreachable"},
      {fake::Response::json(std::string(1024 * 1024 + 1, ' ')), "update-unreachable"},
  };
  for (const Case& c : cases) {
    reply_ = c.reply;
    auto r = check(section());
    EXPECT_EQ(r.ok ? r.text : r.error(), c.answer) << c.reply.body.substr(0, 200);
  }
  auto log = server_.log_for(std::string(services::update_manifest_path));
  // One request per row, failures included: a retry after the 500 reply would make the log longer.
  // The assertion also guards the log[0] access below.
  ASSERT_EQ(log.size(), std::size(cases));
  // The logged headers are copied into a Request to use its header lookup.
  fake::Request head;
  head.headers = log[0].headers;
  EXPECT_EQ(head.header("Accept").value_or(""), "application/json");
}

TEST_F(SelfUpdateCheck, AMisconfiguredOrUnkeyedBuildSendsNothing) {
  EXPECT_EQ(check(section(R"(,"allowDowngrades":true)")).error(), "update-config-invalid");
  // These settings also carry a forbidden switch and lack requireSignedVersion, but the
  // placeholder key decides first, so the answer is a successful unavailable and not an error.
  auto unkeyed =
      check(R"({"endpoints":[")" + server_.origin() + R"(/releases/prod/latest.json"],"pubkey":")" +
            std::string(services::updater_placeholder_key) + R"(","allowDowngrades":true})");
  ASSERT_TRUE(unkeyed.ok) << unkeyed.text;
  EXPECT_EQ(unkeyed.text, R"({"kind":"unavailable"})");
  // Must come after both checks: each was settled from its settings alone, before the host was
  // contacted.
  EXPECT_EQ(server_.accepted(), 0u);

  // This build's own settings carry no release key yet.
  qt::BridgeProcess p({"--data-dir", dir_.string()});
  auto built_in = p.call("check_self_update");
  ASSERT_TRUE(built_in.ok) << built_in.text;
  EXPECT_EQ(built_in.text, R"({"kind":"unavailable"})");
}

// The settings are written out here because section always points at the running server. The
// address stays HTTPS so that it passes the settings rules and the failure comes from the
// connection.
TEST_F(SelfUpdateCheck, NoHostIsUnreachable) {
  auto r = check(R"({"endpoints":["https://127.0.0.1:)" + std::to_string(fake::unused_port()) +
                 R"(/releases/prod/latest.json"],"pubkey":")" + key_ + R"(","requireSignedVersion":true})");
  EXPECT_EQ(r.error(), "update-unreachable");
}

}  // namespace
