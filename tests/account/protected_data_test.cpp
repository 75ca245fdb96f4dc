// Sealing for the current user: round trip, entropy binding, damaged blobs, and a key that others could read.
#include "platform/protected/protected_data.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace quillmere::platform::protected_data {
namespace {

namespace fs = std::filesystem;

// Seals text with protect and opens it with unprotect, using a real key folder under a temporary
// root. The first protect creates the folder and its key, and later calls for the same folder
// reuse them, so the tests can seal once, then alter the blob, the permissions or the paths and
// try to open it again. A failed unprotect gives nullopt without a reason, whereas protect returns
// an error code.
class ProtectedData : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("qm-protect-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-" +
             std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }
  // SetUp creates only root_, so protect has to make both missing levels itself.
  fs::path keys() const { return root_ / "data" / "keys"; }
  fs::path root_;
};

TEST_F(ProtectedData, RoundTripsOnlyWithTheSameEntropyAndKey) {
  auto blob = protect(keys(), "secret\nwith lines", "issuer-a");
  ASSERT_TRUE(blob) << blob.error().message();
  EXPECT_EQ(blob->find("secret"), std::string::npos);
  EXPECT_EQ(unprotect(keys(), *blob, "issuer-a"), "secret\nwith lines");
  EXPECT_EQ(unprotect(keys(), *blob, "issuer-b"), std::nullopt);

  // A second seal uses the same key but a fresh nonce.
  auto again = protect(keys(), "secret\nwith lines", "issuer-a");
  ASSERT_TRUE(again);
  EXPECT_NE(*again, *blob);
  EXPECT_EQ(unprotect(keys(), *again, "issuer-a"), "secret\nwith lines");

  // Another key folder (another user's key) does not open it.
  auto other = protect(root_ / "other", "x", "issuer-a");
  ASSERT_TRUE(other);
  EXPECT_EQ(unprotect(root_ / "other", *blob, "issuer-a"), std::nullopt);
}

TEST_F(ProtectedData, DamagedBlobsDoNotOpen) {
  auto blob = protect(keys(), "token", "e");
  ASSERT_TRUE(blob);
  std::string flipped = *blob;
  // A single changed bit in the last byte is enough for the blob to be rejected.
  flipped.back() ^= 1;
  EXPECT_EQ(unprotect(keys(), flipped, "e"), std::nullopt);
  EXPECT_EQ(unprotect(keys(), blob->substr(0, blob->size() - 1), "e"), std::nullopt);
  EXPECT_EQ(unprotect(keys(), "", "e"), std::nullopt);
  EXPECT_EQ(unprotect(keys(), "QVP1", "e"), std::nullopt);
}

TEST_F(ProtectedData, KeyFolderAndFileArePrivate) {
  ASSERT_TRUE(protect(keys(), "token", "e"));
  // Compared for equality over all permission bits, so a missing owner right fails as much as an
  // extra one for others.
  EXPECT_EQ(fs::status(keys()).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(keys() / "user.key").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::file_size(keys() / "user.key"), 32u);
}

TEST_F(ProtectedData, AKeyOthersCanReachIsNeverUsed) {
  auto blob = protect(keys(), "token", "e");
  ASSERT_TRUE(blob);
  fs::permissions(keys() / "user.key", fs::perms::group_read, fs::perm_options::add);
  EXPECT_EQ(unprotect(keys(), *blob, "e"), std::nullopt);
  auto refused = protect(keys(), "token", "e");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), std::errc::permission_denied);

  // Once the permission is taken back the old blob opens again, so the refusals neither replaced
  // nor removed the key.
  fs::permissions(keys() / "user.key", fs::perms::group_read, fs::perm_options::remove);
  EXPECT_EQ(unprotect(keys(), *blob, "e"), "token");
  // The key file is private again here; search permission for others on the folder alone is enough
  // to refuse it.
  fs::permissions(keys(), fs::perms::others_exec, fs::perm_options::add);
  EXPECT_EQ(unprotect(keys(), *blob, "e"), std::nullopt);
}

TEST_F(ProtectedData, LinksInPlaceOfTheKeyAreRefused) {
  auto blob = protect(keys(), "token", "e");
  ASSERT_TRUE(blob);
  // A rename keeps the key's bytes and permissions, so the link is the only thing left to cause
  // the refusal.
  fs::rename(keys() / "user.key", root_ / "moved.key");
  fs::create_symlink(root_ / "moved.key", keys() / "user.key");
  EXPECT_EQ(unprotect(keys(), *blob, "e"), std::nullopt);
  EXPECT_FALSE(protect(keys(), "token", "e"));

  fs::remove(keys() / "user.key");
  fs::rename(keys(), root_ / "real-keys");
  fs::create_directory_symlink(root_ / "real-keys", keys());
  EXPECT_EQ(unprotect(keys(), *blob, "e"), std::nullopt);
}

TEST_F(ProtectedData, UnprotectNeverCreatesAKey) {
  // Opening fails without leaving a folder behind; only sealing may create a key.
  EXPECT_EQ(unprotect(keys(), std::string(64, 'x'), "e"), std::nullopt);
  EXPECT_FALSE(fs::exists(keys()));
}

}  // namespace
}  // namespace quillmere::platform::protected_data
