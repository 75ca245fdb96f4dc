#include "platform/socket_peer.hpp"

#include <unistd.h>

#include <charconv>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::platform {
namespace {

// One row of the kernel's TCP socket table.
struct SocketRow {
  std::array<std::uint8_t, 4> local_address{};
  std::uint16_t local_port = 0;
  std::array<std::uint8_t, 4> remote_address{};
  std::uint16_t remote_port = 0;
  std::uint32_t uid = 0;
  std::uint64_t inode = 0;
};

template <class T>
std::optional<T> hex_number(std::string_view text) {
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

template <class T>
std::optional<T> decimal_number(std::string_view text) {
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The table prints each 32-bit word of an address as the number it is in this machine's memory, so the
// bytes come back by copying the number, whatever the byte order.
std::optional<std::array<std::uint8_t, 4>> word_bytes(std::string_view hex) {
  auto word = hex_number<std::uint32_t>(hex);
  if (!word) return std::nullopt;
  std::array<std::uint8_t, 4> bytes{};
  std::memcpy(bytes.data(), &*word, bytes.size());
  return bytes;
}

// "0100007F:1F90" (IPv4) or an IPv6 address with its port; an IPv6 address answers only when it is an
// IPv4 address mapped into IPv6, the form a dual-stack socket shows for a connection to 127.0.0.1.
bool parse_endpoint(std::string_view text, std::array<std::uint8_t, 4>& address, std::uint16_t& port) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view hex = text.substr(0, colon);
  auto parsed_port = hex_number<std::uint16_t>(text.substr(colon + 1));
  if (!parsed_port) return false;
  port = *parsed_port;
  if (hex.size() == 8) {
    auto bytes = word_bytes(hex);
    if (!bytes) return false;
    address = *bytes;
    return true;
  }
  if (hex.size() != 32) return false;
  std::array<std::uint8_t, 16> full{};
  for (std::size_t i = 0; i < 4; ++i) {
    auto bytes = word_bytes(hex.substr(i * 8, 8));
    if (!bytes) return false;
    std::memcpy(full.data() + i * 4, bytes->data(), 4);
  }
  for (std::size_t i = 0; i < 10; ++i) {
    if (full[i] != 0) return false;
  }
  if (full[10] != 0xff || full[11] != 0xff) return false;
  std::memcpy(address.data(), full.data() + 12, 4);
  return true;
}

// "sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode ..."
std::optional<SocketRow> parse_row(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  while (fields.size() < 10) {
    at = line.find_first_not_of(' ', at);
    if (at == std::string_view::npos) break;
    const std::size_t end = std::min(line.find(' ', at), line.size());
    fields.push_back(line.substr(at, end - at));
    at = end;
  }
  if (fields.size() < 10) return std::nullopt;
  SocketRow row;
  if (!parse_endpoint(fields[1], row.local_address, row.local_port) ||
      !parse_endpoint(fields[2], row.remote_address, row.remote_port))
    return std::nullopt;
  auto uid = decimal_number<std::uint32_t>(fields[7]);
  auto inode = decimal_number<std::uint64_t>(fields[9]);
  if (!uid || !inode) return std::nullopt;
  row.uid = *uid;
  row.inode = *inode;
  return row;
}

}  // namespace

bool peer_is_same_user(const LoopbackConnection& connection) {
  bool found = false;
  bool same = false;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the column names
    while (std::getline(in, line)) {
      auto row = parse_row(line);
      if (!row) continue;
      // The peer's own row: its local end is our remote end and the other way round.
      if (row->local_address != connection.peer_address || row->local_port != connection.peer_port ||
          row->remote_address != connection.local_address || row->remote_port != connection.local_port)
        continue;
      found = true;
      // A row without an inode is an end that no process holds any more (closed, or in TIME_WAIT, where
      // the table shows uid 0 for everyone): it cannot speak for a user.
      if (row->inode == 0 || row->uid != ::geteuid()) return false;
      same = true;
    }
  }
  return found && same;
}

}  // namespace quillmere::platform
