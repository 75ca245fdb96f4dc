#include <windows.h>
// The data protection calls need the base types above.
#include <dpapi.h>

#include "platform/error_windows.hpp"
#include "platform/protected/protected_data.hpp"

namespace quillmere::platform::protected_data {
namespace {

DATA_BLOB blob_of(std::string_view bytes) {
  DATA_BLOB blob{};
  blob.cbData = static_cast<DWORD>(bytes.size());
  blob.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()));
  return blob;
}

// Takes the system's output buffer, wipes it and hands it back.
std::string take(DATA_BLOB& out) {
  std::string bytes(reinterpret_cast<const char*>(out.pbData), out.cbData);
  ::SecureZeroMemory(out.pbData, out.cbData);
  ::LocalFree(out.pbData);
  out = {};
  return bytes;
}

}  // namespace

// The system keeps the user's key: the folder of the portable form is not needed here.
std::expected<std::string, std::error_code> protect(const std::filesystem::path&, std::string_view plain,
                                                    std::string_view entropy) {
  if (plain.size() > MAXDWORD || entropy.size() > MAXDWORD)
    return std::unexpected(std::make_error_code(std::errc::value_too_large));
  DATA_BLOB in = blob_of(plain);
  DATA_BLOB extra = blob_of(entropy);
  DATA_BLOB out{};
  if (!::CryptProtectData(&in, nullptr, &extra, nullptr, nullptr, 0, &out))
    return std::unexpected(last_win_error());
  return take(out);
}

std::optional<std::string> unprotect(const std::filesystem::path&, std::string_view blob,
                                     std::string_view entropy) {
  if (blob.empty() || blob.size() > MAXDWORD || entropy.size() > MAXDWORD) return std::nullopt;
  DATA_BLOB in = blob_of(blob);
  DATA_BLOB extra = blob_of(entropy);
  DATA_BLOB out{};
  // Another user's blob, another entropy or damaged bytes all fail here.
  if (!::CryptUnprotectData(&in, nullptr, &extra, nullptr, nullptr, 0, &out)) return std::nullopt;
  if (out.pbData == nullptr) return std::nullopt;
  return take(out);
}

}  // namespace quillmere::platform::protected_data
