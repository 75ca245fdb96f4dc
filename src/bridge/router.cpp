/*
 * Finds the handler for a command name and hands the request over to it. The constructor fills the
 * table from the catalogue with empty handlers, attach puts the bodies in, and match serves both
 * has and route, so a command without a body looks the same as an unknown name. Separately,
 * read_channel turns the page's text reference into a channel on the request's own sink.
 */
#include "bridge/router.hpp"

#include <charconv>

namespace quillmere::bridge {

std::string not_found_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

namespace detail {

std::string args_error(std::string_view key, std::string_view command, std::string_view detail) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(detail);
}

// A channel reference is the text "__CHANNEL__:<n>" with the page's channel number.
std::expected<ProgressChannel, json::Error> read_channel(const json::Value& v, const Request& r) {
  static constexpr std::string_view prefix = "__CHANNEL__:";
  if (!v.is_string()) return std::unexpected(json::invalid_type(v, "a channel reference"));
  std::string_view text = v.as_string();
  std::uint64_t id = 0;
  if (!text.starts_with(prefix)) {
    return std::unexpected(
        json::Error{"invalid value: " + json::describe(v) + ", expected a channel reference"});
  }
  text.remove_prefix(prefix.size());
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  // "__CHANNEL__:7" gives 7. Parsing stops at the first character that is not a digit, so the end
  // test is what rejects "7x"; a number too large for 64 bits sets ec.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) {
    return std::unexpected(
        json::Error{"invalid value: " + json::describe(v) + ", expected a channel reference"});
  }
  return ProgressChannel(r.reply.sink(), r.reply.request_id(), id);
}

}  // namespace detail

CommandRouter::CommandRouter(App& app) : app_(app) {
  for (std::size_t i = 0; i < command_catalogue.size(); ++i) {
    // Entries keep the catalogue's order, so i is valid in both tables and can be stored by name
    // length.
    entries_[i] = Entry{command_catalogue[i].name, command_catalogue[i].mode, nullptr};
    by_length_[command_catalogue[i].name.size()].push_back(static_cast<std::uint8_t>(i));
  }
}

void CommandRouter::attach(std::string_view name, Handler handler) {
  for (auto& e : entries_) {
    if (e.name == name) e.handler = std::move(handler);
  }
}

const CommandRouter::Entry* CommandRouter::match(std::string_view name) const {
  // This test also keeps the index into by_length_ in range, since that array ends at
  // longest_command_name.
  if (name.size() < shortest_command_name || name.size() > longest_command_name) return nullptr;
  for (std::uint8_t index : by_length_[name.size()]) {
    const Entry& e = entries_[index];
    if (e.name == name) return e.handler ? &e : nullptr;
  }
  return nullptr;
}

bool CommandRouter::has(std::string_view name) const {
  return match(name) != nullptr;
}

bool CommandRouter::route(Request& request) {
  const Entry* e = match(request.command);
  if (!e) return false;
  e->handler(std::move(request));
  return true;
}

void CommandRouter::dispatch(Request request) {
  // After a false result the request has not been moved from, so its command and reply can still
  // be used below.
  if (route(request)) return;
  std::string out;
  json::write_string(not_found_text(request.command), out);
  request.reply.err(std::move(out));
}

void App::emit(std::string_view event, const json::Value& payload) {
  host_->emit(event, json::to_string(payload));
}

}  // namespace quillmere::bridge
