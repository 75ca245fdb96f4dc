// nlohmann-json serves only as the lexer here: its SAX interface validates UTF-8, escapes and numbers, while
// the handler below builds our own value model, which keeps member order and repeated keys.
#include "json/read.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

namespace quillmere::json {
namespace {

class Builder {
 public:
  using number_integer_t = std::int64_t;
  using number_unsigned_t = std::uint64_t;
  using number_float_t = double;
  using string_t = std::string;
  using binary_t = nlohmann::json::binary_t;

  bool null() { return put(Value()); }
  bool boolean(bool b) { return put(Value(b)); }
  bool number_integer(std::int64_t i) { return put(Value(i)); }
  bool number_unsigned(std::uint64_t u) { return put(Value(u)); }
  bool number_float(double d, const std::string&) { return put(Value(d)); }
  bool string(std::string& s) { return put(Value(std::move(s))); }
  bool binary(binary_t&) { return false; }

  bool start_object(std::size_t) {
    if (!enter()) return false;
    return open(Value(Object{}));
  }
  bool key(std::string& k) {
    Object& members = stack_.back()->as_object();
    members.push_back(Member{std::move(k), Value()});
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) {
    if (!enter()) return false;
    return open(Value(Array{}));
  }
  bool end_array() { return close(); }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::json::exception& e) {
    error_ = ParseError{clean(e.what()), position};
    return false;
  }

  std::optional<ParseError>& error() { return error_; }
  Value& root() { return root_; }

 private:
  bool enter() {
    if (stack_.size() >= max_depth) {
      error_ = ParseError{"recursion limit exceeded", 0};
      return false;
    }
    return true;
  }

  // Where the next value goes: the root, the end of the open array, or the member whose key was just read.
  Value* slot() {
    if (stack_.empty()) return &root_;
    Value& top = *stack_.back();
    if (top.is_array()) {
      top.as_array().emplace_back();
      return &top.as_array().back();
    }
    return &top.as_object().back().value;
  }
  bool put(Value v) {
    *slot() = std::move(v);
    return true;
  }
  bool open(Value v) {
    Value* s = slot();
    *s = std::move(v);
    stack_.push_back(s);
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }

  static std::string clean(std::string_view what) {
    // "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error ..." -> the part after
    // the bracketed tag.
    if (auto close = what.find("] "); close != std::string_view::npos && what.starts_with("[json.")) {
      what.remove_prefix(close + 2);
    }
    return std::string(what);
  }

  Value root_;
  // Pointers into the tree stay valid: a container's children are only appended to while it is the
  // innermost open one, and an open container is never moved once its parent has stopped growing it.
  std::vector<Value*> stack_;
  std::optional<ParseError> error_;
};

}  // namespace

std::expected<Value, ParseError> parse(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) {
    return std::unexpected(ParseError{"byte-order mark before the value", 0});
  }
  Builder builder;
  const bool ok = nlohmann::json::sax_parse(bytes.begin(), bytes.end(), &builder,
                                            nlohmann::json::input_format_t::json, /*strict=*/true);
  if (!ok) {
    if (builder.error()) return std::unexpected(std::move(*builder.error()));
    return std::unexpected(ParseError{"invalid JSON", 0});
  }
  return std::move(builder.root());
}

}  // namespace quillmere::json
