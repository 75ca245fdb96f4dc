// The refresh token on disk: one sealed, private file per issuer that reads back only for that issuer.
#include "account/token_storage.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/protected/protected_data.hpp"

namespace quillmere::account {
namespace {

namespace fs = std::filesystem;

// Saves, loads and deletes refresh tokens in a fresh temporary folder for each test, and looks at
// the resulting files directly. An issuer is normalised first, and its normal form decides both
// the folder of the file and whether a stored token is accepted. To reach the checks behind the
// unsealing, one test seals its own plain texts with the platform's protection and puts them where
// the loader looks. Others damage the file, replace it with a link, or block the final rename with
// a folder.
class TokenStorage : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fixture's address and the test's name keep the folders of different tests apart.
    dir_ =
        fs::temp_directory_path() / ("qm-token-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)) +
                                     "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  static std::string read_all(const fs::path& p) {
    // Binary mode, so that no line-end translation changes the sealed bytes on Windows.
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fs::path dir_;
};

TEST(IssuerNormalisation, CaseSlashesAndWhiteSpaceMeetInOneIssuer) {
  EXPECT_EQ(normalize_issuer("https://Service.TEST"), "https://service.test");
  // White space at the ends includes U+00A0 and U+3000, given here as UTF-8 bytes; both trailing
  // slashes go too.
  EXPECT_EQ(normalize_issuer(" \t\xC2\xA0https://service.test//\xE3\x80\x80"), "https://service.test");
  // The outer space has to go first, otherwise the slash would not be at the end and would stay.
  EXPECT_EQ(normalize_issuer("https://service.test/ "), "https://service.test");
  // White space in front of removed slashes stays.
  EXPECT_EQ(normalize_issuer("https://service.test /"), "https://service.test ");
  // Only ASCII letters are lowered: the bytes of the capital É come back unchanged.
  EXPECT_EQ(normalize_issuer("https://\xC3\x89.test"), "https://\xC3\x89.test");
  EXPECT_EQ(normalize_issuer("///"), "");

  const fs::path a = refresh_token_path("/d", "https://service.test");
  // The path is built from the normalised issuer, so different spellings share one file.
  EXPECT_EQ(a, refresh_token_path("/d", " HTTPS://SERVICE.TEST/ "));
  EXPECT_NE(a, refresh_token_path("/d", "https://other.test"));
  EXPECT_EQ(a.filename(), "refresh.dat");
  EXPECT_EQ(a.parent_path().parent_path(), fs::path("/d/account/issuers"));
  const std::string key = a.parent_path().filename().string();
  // The folder name is a fixed 24 hexadecimal digits, so no character of the issuer can reach the
  // file system.
  EXPECT_EQ(key.size(), 24u);
  EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST_F(TokenStorage, SavesPrivatelyAndReadsBackForTheSameIssuerOnly) {
  // The stored text separates its parts with line feeds, so a token holding one shows that only
  // the first two separators are split on.
  ASSERT_TRUE(save_refresh_token(dir_, "https://service.test", "tok\nwith a line feed"));
  EXPECT_EQ(load_refresh_token(dir_, "HTTPS://service.test/"), "tok\nwith a line feed");
  EXPECT_EQ(load_refresh_token(dir_, "https://other.test"), std::nullopt);

  const fs::path file = refresh_token_path(dir_, "https://service.test");
  EXPECT_EQ(read_all(file).find("tok"), std::string::npos) << "never stored in the clear";
#ifndef _WIN32
  // Private by its modes on Linux; on Windows the user's profile and the system's data protection keep it.
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // Walks up from the issuer's folder through "issuers" and "account", and stops before the test's
  // own folder, whose modes the store does not set.
  for (fs::path p = file.parent_path(); p != dir_; p = p.parent_path()) {
    EXPECT_EQ(fs::status(p).permissions() & fs::perms::all, fs::perms::owner_all) << p;
  }
#endif
  // Replaced whole by the next save; no temporary file stays.
  ASSERT_TRUE(save_refresh_token(dir_, "https://service.test", "second"));
  EXPECT_EQ(load_refresh_token(dir_, "https://service.test"), "second");
  std::size_t entries = 0;
  // Counts what lies beside the token file; a temporary file left behind would make it two.
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(file.parent_path())) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST_F(TokenStorage, FilesThatDoNotPassReadAsNoTokenAndStay) {
  const std::string issuer = "https://service.test";
  const fs::path file = refresh_token_path(dir_, issuer);
  const fs::path keys = dir_ / "account" / "protect";
  EXPECT_EQ(load_refresh_token(dir_, issuer), std::nullopt) << "missing";

  // Seals with the same key folder and issuer as the store does, so each blob opens and only the
  // checks on the plain text can refuse it.
  auto seal = [&](std::string_view plain) {
    auto blob = platform::protected_data::protect(keys, plain, issuer);
    ASSERT_TRUE(blob);
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << *blob;
  };
  const std::string_view bad[] = {
      "qvz-refresh-v1\nhttps://other.test\ntoken",  // sealed for this issuer, names another
      "qvz-refresh-v1\nhttps://service.test\n",     // empty token
      "qvz-refresh-v1\nhttps://service.test",       // one line feed
      "qvz-refresh-v2\nhttps://service.test\ntoken", "qvz-refresh-v1\nhttps://service.test\n\xFF",
  };
  for (auto plain : bad) {
    seal(plain);
    EXPECT_EQ(load_refresh_token(dir_, issuer), std::nullopt) << plain;
    // A refused file is left in place; loading does not delete it.
    EXPECT_TRUE(fs::exists(file));
  }
  // The counterpart to the rows above: a well-formed text sealed by the same helper loads, so the
  // refusals came from their contents.
  seal("qvz-refresh-v1\nhttps://service.test\ngood");
  EXPECT_EQ(load_refresh_token(dir_, issuer), "good");

  const std::string whole = read_all(file);
  // The intact bytes are kept in "whole", because the link check below needs them again.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << whole.substr(0, whole.size() - 3);
  EXPECT_EQ(load_refresh_token(dir_, issuer), std::nullopt) << "truncated";
  EXPECT_TRUE(fs::exists(file));

#ifndef _WIN32
  // A link in place of the file is not followed (on Windows the platform tests refuse reparse points).
  fs::remove(file);
  // The link's target holds a blob that loaded before, so only the link itself can be the reason
  // for the refusal.
  std::ofstream(dir_ / "elsewhere", std::ios::binary) << whole;
  fs::create_symlink(dir_ / "elsewhere", file);
  EXPECT_EQ(load_refresh_token(dir_, issuer), std::nullopt);
#endif
}

TEST_F(TokenStorage, FailedRenameLeavesTheOldFileAndNoTemporary) {
  const std::string issuer = "https://service.test";
  ASSERT_TRUE(save_refresh_token(dir_, issuer, "old"));
  // A folder in place of the file makes the final rename fail.
  const fs::path file = refresh_token_path(dir_, issuer);
  fs::remove(file);
  // The folder is not empty, so the rename can neither replace it nor remove it.
  fs::create_directories(file / "inside");
  auto saved = save_refresh_token(dir_, issuer, "new");
  EXPECT_FALSE(saved);
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(file.parent_path())) ++entries;
  EXPECT_EQ(entries, 1u) << "the temporary file is removed";
  EXPECT_TRUE(fs::is_directory(file / "inside"));
}

TEST_F(TokenStorage, DeleteIgnoresAMissingFileAndKeepsTheFolders) {
  // Nothing has been saved yet, not even the folders, and the call must still return normally.
  delete_refresh_token(dir_, "https://service.test");
  // The blocking variants return futures; waiting on each before starting the next keeps save,
  // load and delete in order.
  ASSERT_TRUE(save_refresh_token_blocking(dir_, "https://service.test", "t").get());
  EXPECT_EQ(load_refresh_token_blocking(dir_, "https://service.test").get(), "t");
  delete_refresh_token_blocking(dir_, "https://service.test").get();
  EXPECT_EQ(load_refresh_token(dir_, "https://service.test"), std::nullopt);
  EXPECT_TRUE(fs::is_directory(refresh_token_path(dir_, "https://service.test").parent_path()));
}

}  // namespace
}  // namespace quillmere::account
