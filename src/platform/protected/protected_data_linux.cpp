/*
 * Seals and opens blobs with libsodium under a key file kept in the given folder. Both directions
 * take the same path: ready the library, open and check the folder, read the key relative to that
 * descriptor, build the associated data, then encrypt or decrypt. Only sealing may create the
 * folder and the key; opening treats a missing one as failure. The magic, the sizes and the
 * associated data must stay the same for both, or existing blobs stop opening.
 */
#include "platform/protected/protected_data.hpp"
#include "text/hex.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace quillmere::platform::protected_data {
namespace {

constexpr std::string_view key_name = "user.key";
constexpr std::string_view blob_magic = "QVP1";
constexpr std::string_view ad_tag = "qvz-protect-v1";
constexpr std::size_t key_size = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;
constexpr std::size_t nonce_size = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
// A blob is magic, nonce, ciphertext, tag: 4 + 24 + 16 bytes around the text, so 10 bytes seal
// into 54.
constexpr std::size_t tag_size = crypto_aead_xchacha20poly1305_ietf_ABYTES;

using Key = std::array<unsigned char, key_size>;

// Owns one descriptor. Copying is deleted because a second owner would close a number that may by
// then belong to another file.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

// Wipes the key when it goes out of scope.
struct KeyHolder {
  Key key{};
  ~KeyHolder() { sodium_memzero(key.data(), key.size()); }
};

// Reads errno, so call it before any cleanup that could overwrite it.
std::error_code last_error() {
  return {errno, std::generic_category()};
}
std::error_code unsafe() {
  return std::make_error_code(std::errc::permission_denied);
}

// Every group and other bit must be clear: 0700 & 077 is 0 and passes, 0750 & 077 is 050 and
// fails.
bool private_to_me(const struct stat& st) {
  return st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

// Opens the key folder without following a link and checks that only this user can reach into it.
std::expected<int, std::error_code> open_key_folder(const std::filesystem::path& folder, bool create) {
  if (create) {
    std::error_code ec;
    if (folder.has_parent_path()) std::filesystem::create_directories(folder.parent_path(), ec);
    if (ec) return std::unexpected(ec);
    // A folder that already exists is not repaired: its mode is left alone and the checks after
    // the open decide.
    if (::mkdir(folder.c_str(), 0700) == 0) {
      // Set explicitly: the umask must not decide who can read the key.
      if (::chmod(folder.c_str(), 0700) != 0) return std::unexpected(last_error());
    } else if (errno != EEXIST) {
      return std::unexpected(last_error());
    }
  }
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno == ELOOP || errno == ENOTDIR ? unsafe() : last_error());
  struct stat st {};
  // Checked on the descriptor, so the folder examined is the one the key is opened in, even if the
  // path is swapped meanwhile. The caller owns the descriptor returned.
  if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || !private_to_me(st)) {
    ::close(fd);
    return std::unexpected(unsafe());
  }
  return fd;
}

// Reads the key through `folder_fd`; none when the file does not exist.
std::expected<std::optional<Key>, std::error_code> read_key(int folder_fd) {
  // O_NONBLOCK keeps the open from hanging should a FIFO sit under the key's name; the
  // regular-file check then refuses it.
  Fd fd(::openat(folder_fd, key_name.data(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.ok()) {
    if (errno == ENOENT) return std::optional<Key>{};
    return std::unexpected(errno == ELOOP ? unsafe() : last_error());
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || !private_to_me(st) ||
      st.st_size != static_cast<off_t>(key_size)) {
    return std::unexpected(unsafe());
  }
  Key key{};
  std::size_t got = 0;
  while (got < key.size()) {
    const ssize_t n = ::read(fd.get(), key.data() + got, key.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      sodium_memzero(key.data(), key.size());
      // End of file here means the file shrank after its size was checked.
      return std::unexpected(n < 0 ? last_error() : unsafe());
    }
    got += static_cast<std::size_t>(n);
  }
  return std::optional<Key>(key);
}

// Writes a fresh key under a temporary name and links it into place without replacing one another process
// made first; the loser reads the winner's key, so every process of this user agrees on one key.
std::expected<Key, std::error_code> create_key(int folder_fd) {
  KeyHolder fresh;
  randombytes_buf(fresh.key.data(), fresh.key.size());
  std::array<unsigned char, 8> suffix{};
  randombytes_buf(suffix.data(), suffix.size());
  std::string temp = ".key-";
  temp += text::hex_lower(std::as_bytes(std::span(suffix)));
  {
    Fd fd(::openat(folder_fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.ok()) return std::unexpected(last_error());
    bool written = ::fchmod(fd.get(), 0600) == 0;
    std::size_t put = 0;
    while (written && put < fresh.key.size()) {
      const ssize_t n = ::write(fd.get(), fresh.key.data() + put, fresh.key.size() - put);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        written = false;
        break;
      }
      put += static_cast<std::size_t>(n);
    }
    if (!written || ::fsync(fd.get()) != 0) {
      const auto ec = last_error();
      ::unlinkat(folder_fd, temp.c_str(), 0);
      return std::unexpected(ec);
    }
  }
  // linkat fails with EEXIST instead of overwriting, and it runs after the full write and fsync,
  // so the key's name never shows a partly written key.
  const int linked = ::linkat(folder_fd, temp.c_str(), folder_fd, key_name.data(), 0);
  const int link_errno = errno;
  ::unlinkat(folder_fd, temp.c_str(), 0);
  ::fsync(folder_fd);
  if (linked != 0 && link_errno != EEXIST)
    return std::unexpected(std::error_code(link_errno, std::generic_category()));
  // Read back whether this process won or lost: after EEXIST the fresh key is not the one in the
  // file.
  auto key = read_key(folder_fd);
  if (!key) return std::unexpected(key.error());
  if (!*key) return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
  return **key;
}

// The tag and the four uid bytes have a fixed length, so the entropy after them cannot be confused
// with them. The uid goes low byte first: 1000 is 0x3e8 and gives e8 03 00 00.
std::string associated_data(std::string_view entropy) {
  std::string ad(ad_tag);
  const std::uint32_t uid = ::geteuid();
  for (int i = 0; i < 4; ++i) ad.push_back(static_cast<char>((uid >> (8 * i)) & 0xff));
  ad.append(entropy);
  return ad;
}

// sodium_init returns 1 when it was already done, so only a negative result is a failure. The
// static runs it once and remembers the answer.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

}  // namespace

std::expected<std::string, std::error_code> protect(const std::filesystem::path& key_folder,
                                                    std::string_view plain, std::string_view entropy) {
  if (!sodium_ready()) return std::unexpected(std::make_error_code(std::errc::not_supported));
  auto folder = open_key_folder(key_folder, true);
  if (!folder) return std::unexpected(folder.error());
  Fd folder_fd(*folder);
  KeyHolder holder;
  auto existing = read_key(folder_fd.get());
  if (!existing) return std::unexpected(existing.error());
  if (*existing) {
    holder.key = **existing;
    // The holder wipes only its own copy, so the one left in the result is wiped here.
    sodium_memzero(existing->value().data(), key_size);
  } else {
    auto made = create_key(folder_fd.get());
    if (!made) return std::unexpected(made.error());
    holder.key = *made;
    sodium_memzero(made->data(), key_size);
  }

  const std::string ad = associated_data(entropy);
  std::string blob(blob_magic.size() + nonce_size + plain.size() + tag_size, '\0');
  std::memcpy(blob.data(), blob_magic.data(), blob_magic.size());
  auto* nonce = reinterpret_cast<unsigned char*>(blob.data() + blob_magic.size());
  // Drawn anew for each blob, since a nonce must not repeat under one key; it is stored in clear
  // because opening needs it.
  randombytes_buf(nonce, nonce_size);
  unsigned long long sealed = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(
      nonce + nonce_size, &sealed, reinterpret_cast<const unsigned char*>(plain.data()), plain.size(),
      reinterpret_cast<const unsigned char*>(ad.data()), ad.size(), nullptr, nonce, holder.key.data());
  blob.resize(blob_magic.size() + nonce_size + sealed);
  return blob;
}

std::optional<std::string> unprotect(const std::filesystem::path& key_folder, std::string_view blob,
                                     std::string_view entropy) {
  if (!sodium_ready()) return std::nullopt;
  // The minimum of 44 bytes keeps the size subtractions below from wrapping; a genuine blob of
  // exactly that length opens to empty text.
  if (blob.size() < blob_magic.size() + nonce_size + tag_size || !blob.starts_with(blob_magic))
    return std::nullopt;
  auto folder = open_key_folder(key_folder, false);
  if (!folder) return std::nullopt;
  Fd folder_fd(*folder);
  auto key = read_key(folder_fd.get());
  if (!key || !*key) return std::nullopt;
  KeyHolder holder;
  holder.key = **key;
  sodium_memzero(key->value().data(), key_size);

  const std::string ad = associated_data(entropy);
  const auto* nonce = reinterpret_cast<const unsigned char*>(blob.data() + blob_magic.size());
  const auto* sealed = nonce + nonce_size;
  const std::size_t sealed_size = blob.size() - blob_magic.size() - nonce_size;
  std::string plain(sealed_size - tag_size, '\0');
  unsigned long long opened = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(
          reinterpret_cast<unsigned char*>(plain.data()), &opened, nullptr, sealed, sealed_size,
          reinterpret_cast<const unsigned char*>(ad.data()), ad.size(), nonce, holder.key.data()) != 0) {
    return std::nullopt;
  }
  plain.resize(opened);
  return plain;
}

}  // namespace quillmere::platform::protected_data
