// The pure rules of the sign-in and the device commands: PKCE, the authorization URL check, the device
// field rules and the result page.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <filesystem>

#include "account/devices.hpp"
#include "account/loopback.hpp"
#include "account/result_page.hpp"
#include "account/session_tokens.hpp"
#include "account/sign_in.hpp"
#include "account/token_storage.hpp"

namespace quillmere::account {
namespace {

// Checks the account rules that need no running service, by calling each function with fixed
// inputs on both sides of its limits. The PKCE tests follow random bytes through base64url to the
// verifier and its challenge. The next ones cover the authorization URL, the device names, drafts
// and bridge arguments, and the rendered callback page. The last test is the one that touches the
// disk: it persists tokens through a session in a temporary folder, then asks the session and the
// token store for them.
TEST(Pkce, ReproducesTheExampleOfRfc7636AppendixB) {
  const std::array<unsigned char, 32> octets = {116, 24,  223, 180, 151, 153, 224, 37,  79,  250, 96,
                                                125, 216, 173, 187, 186, 22,  212, 37,  77,  105, 214,
                                                191, 240, 91,  88,  5,   88,  83,  132, 141, 121};
  // The 32 octets are 256 bits; at 6 bits a character, without padding, that gives 43 characters.
  const std::string verifier = base64url_encode(octets);
  EXPECT_EQ(verifier, "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
  // The hash is taken over the verifier's text, not over the octets it was made from.
  EXPECT_EQ(code_challenge(verifier), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(Pkce, VerifiersAre64UrlSafeCharactersAndNeverRepeat) {
  const std::string a = new_code_verifier(), b = new_code_verifier();
  EXPECT_EQ(a.size(), 64u);
  EXPECT_NE(a, b);
  EXPECT_EQ(a.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  // SHA-256 yields 32 bytes for any verifier length: ten groups of three give 40 characters and
  // the last two bytes give 3 more.
  EXPECT_EQ(code_challenge(a).size(), 43u);
  // The tail lengths of the encoding: 1 byte gives 2 characters, 2 give 3.
  const std::array<unsigned char, 2> two = {0xfb, 0xff};
  // 0xfb is 11111011: the first six bits are 62, "-", and the other two, filled with zeros to
  // 110000, are 48, "w". Both characters special to the URL-safe alphabet occur in the next check.
  EXPECT_EQ(base64url_encode(std::span(two).first(1)), "-w");
  EXPECT_EQ(base64url_encode(two), "-_8");
}

TEST(AuthorizationUrl, OnlyTheServicesOwnSignInPagePasses) {
  // The base carries an explicit port, so the rows can vary scheme, host, port, user info and path
  // one at a time.
  const auto base = *url::parse("https://127.0.0.1:8443");
  const std::pair<const char*, bool> cases[] = {
      {"https://127.0.0.1:8443/identity/authorize?state=s", true},
      {"https://127.0.0.1:8443/identity/", true},
      {"https://127.0.0.1:8443/identity", false},    // the path rule wants "/identity/"
      {"https://127.0.0.1:8443/Identity/x", false},  // case-sensitive
      {"https://127.0.0.1:8443/login?state=s", false},
      {"https://127.0.0.2:8443/identity/x", false},  // another host
      {"https://127.0.0.1:9443/identity/x", false},  // another port
      {"https://127.0.0.1/identity/x", false},       // default port is another port
      {"http://127.0.0.1:8443/identity/x", false},   // downgraded scheme
      {"https://user@127.0.0.1:8443/identity/x", false},
      {"https://:pw@127.0.0.1:8443/identity/x", false},
      {"javascript:alert(1)", false},
      {"/identity/relative", false},
  };
  for (const auto& [text, ok] : cases) {
    auto checked = validate_authorization_url(text, base);
    EXPECT_EQ(checked.has_value(), ok) << text;
    if (!ok) {
      // Every refusal in the table gives the same code, so a caller cannot tell from it which rule
      // failed.
      EXPECT_EQ(checked.error(), "authorization-url-invalid") << text;
    }
  }
  // The default port written out is the same origin.
  EXPECT_TRUE(
      validate_authorization_url("https://service.test:443/identity/a", *url::parse("https://service.test")));
}

TEST(DeviceRules, NamesFieldsIdentifiersAndTags) {
  EXPECT_TRUE(is_device_name(std::string(120, 'a')));
  EXPECT_FALSE(is_device_name(std::string(121, 'a')));
  std::string cjk;
  // The limit counts UTF-8 bytes, not characters: this one takes three bytes, so 40 of them fill
  // the 120 exactly and a 41st makes 123.
  for (int i = 0; i < 40; ++i) cjk += "机";
  EXPECT_TRUE(is_device_name(cjk));
  EXPECT_FALSE(is_device_name(cjk + "机"));
  // Besides the empty name, these hold control characters, among them U+0085 written as two bytes,
  // and a lone 0xff that is not valid UTF-8.
  for (const char* bad : {"", "tab\there", "line\nfeed", "del\x7f", "next\xc2\x85line", "\xff"})
    EXPECT_FALSE(is_device_name(bad)) << bad;
  // U+00A0 is no control character, and spaces at the ends do not make a name invalid.
  EXPECT_TRUE(is_device_name("  nbsp\xc2\xa0kept  "));

  EXPECT_TRUE(is_service_identifier(std::string(256, 'x')));
  // 257 is one over the limit. The single and double dot are refused as whole identifiers, and "é"
  // shows that letters outside ASCII do not pass.
  for (const std::string& bad :
       std::vector<std::string>{std::string(), std::string("."), std::string(".."), std::string(257, 'x'),
                                std::string("a/b"), std::string("a b"), std::string("é")})
    EXPECT_FALSE(is_service_identifier(bad)) << bad;
  EXPECT_TRUE(is_service_identifier("550e8400-e29b-41d4-a716-446655440000"));

  EXPECT_TRUE(is_entity_tag("\"17\""));
  // The weak form, with W/ in front of the quotes, is accepted as well.
  EXPECT_TRUE(is_entity_tag("W/\"x\""));
  EXPECT_FALSE(is_entity_tag("\"a b\""));
  EXPECT_FALSE(is_entity_tag("\"\xc3\xa9\""));
  EXPECT_FALSE(is_entity_tag(""));

  const auto key = random_hex_key();
  // 32 hexadecimal digits carry 16 bytes.
  EXPECT_EQ(key.size(), 32u);
  EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(DeviceRules, TheDraftIsCheckedNameFirstThenFieldsThenNumbers) {
  // The values follow the order name, cpu, gpu, vramGb, ramGb, storage, target. The draft breaks
  // several rules at once, and each step below repairs just the fault last reported, so that the
  // next check is reached.
  DeviceDraft draft{"Desk", "", std::nullopt, -1.0, std::nullopt, std::nullopt, std::nullopt};
  draft.name = std::string(121, 'n');
  EXPECT_EQ(validate_device_draft(draft).error(), "invalid-device-name");
  draft.name = "Desk";
  EXPECT_EQ(validate_device_draft(draft).error(), "invalid-device-field");  // the empty cpu
  draft.cpu.reset();
  EXPECT_EQ(validate_device_draft(draft).error(), "invalid-device-field");  // the negative vramGb
  // Negative zero compares equal to zero, so it does not count as a negative size.
  for (double ok : {0.0, -0.0, 8.0}) {
    draft.vram_gb = ok;
    EXPECT_TRUE(validate_device_draft(draft)) << ok;
  }
  // vram_gb is valid again after the loop, so the infinite ramGb alone causes this refusal.
  draft.ram_gb = std::numeric_limits<double>::infinity();
  EXPECT_FALSE(validate_device_draft(draft));

  std::string out;
  // Absent fields are written as null instead of being left out, and a whole number keeps its
  // decimal part: 8.0.
  write_device_draft(
      DeviceDraft{"Desk", "Ryzen", std::nullopt, 8.0, std::nullopt, std::nullopt, std::nullopt}, out);
  EXPECT_EQ(
      out,
      R"({"name":"Desk","cpu":"Ryzen","gpu":null,"vramGb":8.0,"ramGb":null,"storage":null,"target":null})");
}

TEST(DeviceArguments, TheBridgeReadsObjectsAndSevenElementArrays) {
  auto read = [](std::string_view text) { return json::decode_text<DeviceDraft>(text); };
  // Keys may come in any order, unknown ones are skipped, and the optional fields may be missing.
  auto object = read(R"({"target":"t","name":"Desk","vramGb":8,"extra":[1]})");
  ASSERT_TRUE(object) << object.error().message;
  EXPECT_EQ(object->vram_gb, 8.0);
  // In the array form the position names the field, so an absent value needs a null to hold its
  // place: the 8 in fourth place is vramGb.
  EXPECT_TRUE(read(R"(["Desk",null,null,8,null,null,null])"));
  EXPECT_EQ(read(R"(["Desk",null,null,8,null,null])").error().message,
            "invalid length 6, expected struct DeviceDraft with 7 elements");
  EXPECT_EQ(read(R"(["Desk",null,null,8,null,null,null,null])").error().message,
            "invalid length 8, expected fewer elements in array");
  // The name is required even when another field is given.
  EXPECT_FALSE(read(R"({"cpu":"x"})"));
  EXPECT_EQ(json::decode_text<DevicePatch>("[]").error().message,
            "invalid length 0, expected struct DevicePatch with 1 element");
}

TEST(ResultPage, FillsEveryPlaceholderInBothLanguages) {
  const std::string english = loopback::render_callback_page(true, true);
  // An opening brace pair left in the page would be a placeholder that was not filled.
  EXPECT_EQ(english.find("{{"), std::string::npos);
  std::size_t count = 0;
  for (std::size_t at = english.find("Signed in"); at != std::string::npos;
       at = english.find("Signed in", at + 1))
    ++count;
  EXPECT_EQ(count, 2u);
  // The images are embedded as data URIs, so the page needs no further request to show them.
  EXPECT_NE(english.find("data:image/png;base64,iVBORw0KGgo"), std::string::npos);
  EXPECT_NE(english.find("data:image/webp;base64,UklGR"), std::string::npos);
  // The page keeps CRLF line ends, which this search includes on both sides of the tag.
  EXPECT_NE(english.find("\r\n<html lang=\"en\" data-result=\"success\">\r\n"), std::string::npos);
  // The script must appear in the page byte for byte as the constant has it.
  EXPECT_NE(english.find(std::string("<script>") + std::string(loopback::page_script) + "</script>"),
            std::string::npos);

  const std::string chinese = loopback::render_callback_page(false, false);
  EXPECT_NE(chinese.find("<html lang=\"zh-Hans\" data-result=\"incomplete\">"), std::string::npos);
  EXPECT_NE(chinese.find("登录未完成"), std::string::npos);
  EXPECT_NE(chinese.find("M34 22v14 M34 45v.1"), std::string::npos);
  EXPECT_NE(chinese.find("切换窗口"), std::string::npos);
}

// A stored pair is cached for max(expiresIn, 60) s, and used while more than 30 s of that remain.
TEST(SessionTokens, TheCachedLifetimeHasAFloorAndNeverOverflows) {
  // The process id keeps runs at the same time apart; the removal below clears what an earlier run
  // with the same id left.
  const auto dir =
      std::filesystem::temp_directory_path() / ("qm-session-tokens-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  AccountSession session;
  session.initialize(dir, "https://127.0.0.1:9", "127.0.0.1");
  using namespace std::chrono_literals;
  // With the floor, 0, 45 and 60 all give 60 s. More than 30 s must remain, so second 29 is the
  // last whole one that passes; 3600 gives 3569 in the same way.
  struct Case {
    std::uint64_t expires_in;
    std::chrono::seconds usable_until;  // the last whole second at which the token is still handed out
  } cases[] = {{0, 29s}, {45, 29s}, {60, 29s}, {3600, 3569s}};
  for (const auto& c : cases) {
    // Taken before the save, so the real expiry lies slightly later than this instant plus the
    // lifetime. Asking 2 s past the last usable second leaves about 29 s, which tolerates a save
    // that takes up to roughly one second.
    const auto before = std::chrono::steady_clock::now();
    ASSERT_TRUE(persist_session_tokens(session, TokenReply{"access", "refresh", c.expires_in}));
    EXPECT_EQ(session.cached_token(before + c.usable_until), "access") << c.expires_in;
    EXPECT_EQ(session.cached_token(before + c.usable_until + 2s), std::nullopt) << c.expires_in;
  }
  // Added to the clock unchecked, this many seconds would overflow and could land in the past. A
  // token still usable a hundred years ahead shows that the sum is bounded.
  ASSERT_TRUE(persist_session_tokens(session, TokenReply{"access", "refresh", UINT64_MAX}));
  EXPECT_EQ(session.cached_token(std::chrono::steady_clock::now() + std::chrono::hours(24 * 365 * 100)),
            "access");
  // The refresh token went to its store.
  EXPECT_EQ(load_refresh_token(dir, "https://127.0.0.1:9"), "refresh");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace quillmere::account
