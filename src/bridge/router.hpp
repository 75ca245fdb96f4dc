// The command router: matches a request's command name, decodes its arguments in declared order, runs the
// body (synchronous commands on the calling thread, asynchronous ones as a task on the scheduler with their
// body on the blocking pool) and answers exactly once.
#pragma once

#include <array>
#include <concepts>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <asio/post.hpp>

#include "bridge/app.hpp"
#include "bridge/arguments.hpp"
#include "bridge/catalogue.hpp"
#include "bridge/reply.hpp"
#include "bridge/runtime.hpp"
#include "bridge/window.hpp"
#include "json/schema.hpp"

namespace quillmere::bridge {

struct RawBytes {
  std::string bytes;
};

struct Request {
  std::string command;
  std::variant<json::Value, RawBytes> payload = json::Value(json::Object{});
  Window* window = nullptr;
  ReplyHandle reply;
};

// The text of an unknown command.
[[nodiscard]] std::string not_found_text(std::string_view name);
// The bridge knows one kind of error: one that has a text. That is a text itself, or a value whose module
// gives it a code text through `error_code_text(e)` (found by argument-dependent lookup); the page receives
// the text as a JSON string and nothing else of the error.
template <class E>
concept ErrorWithText = std::is_convertible_v<const E&, std::string_view> || requires(const E& e) {
  { error_code_text(e) } -> std::convertible_to<std::string_view>;
};

// The reply value of an error: its text as a JSON string.
template <ErrorWithText E>
[[nodiscard]] std::string error_reply(const E& e) {
  std::string out;
  if constexpr (std::is_convertible_v<const E&, std::string_view>) {
    json::write_string(std::string_view(e), out);
  } else {
    json::write_string(error_code_text(e), out);
  }
  return out;
}

namespace detail {

[[nodiscard]] std::string args_error(std::string_view key, std::string_view command, std::string_view detail);
[[nodiscard]] std::expected<ProgressChannel, json::Error> read_channel(const json::Value& v,
                                                                       const Request& r);

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
struct is_expected : std::false_type {};
template <class T, class E>
struct is_expected<std::expected<T, E>> : std::true_type {};

// What one declared argument decodes into.
template <class A>
struct Slot;
template <>
struct Slot<AppArg> {
  App* value = nullptr;
  App& get() { return *value; }
};
template <>
struct Slot<WindowArg> {
  Window* value = nullptr;
  Window& get() { return *value; }
};
template <class S>
struct Slot<StateArg<S>> {
  S* value = nullptr;
  S& get() { return *value; }
};
// Held by value rather than in an optional: every argument type has an empty value, and g++ 12 reports
// moved-from optional strings in these tuples as maybe-uninitialized.
template <class T>
struct Slot<Arg<T>> {
  T value{};
  T&& get() { return std::move(value); }
};

// Decodes one argument into its slot; on failure answers the request and returns false.
template <class Cmd, class A>
bool decode_one(const A& arg, Slot<A>& slot, App& app, Request& request) {
  auto fail = [&](std::string_view detail) {
    request.reply.err([&] {
      std::string out;
      json::write_string(args_error(arg.key, Cmd::name, detail), out);
      return out;
    }());
    return false;
  };
  if constexpr (std::is_same_v<A, AppArg>) {
    slot.value = &app;
    return true;
  } else if constexpr (std::is_same_v<A, WindowArg>) {
    if (!request.window) return fail("the calling window is not a web view of this application");
    slot.value = request.window;
    return true;
  } else if constexpr (requires { typename A::type; } && std::is_same_v<A, StateArg<typename A::type>>) {
    slot.value = app.states().template find<typename A::type>();
    if (!slot.value) return fail("the shared state is not registered");
    return true;
  } else {
    using T = typename A::type;
    if (std::holds_alternative<RawBytes>(request.payload)) {
      return fail("command " + std::string(Cmd::name) + " expected a value for key " + std::string(arg.key) +
                  " but the IPC call used a bytes payload");
    }
    const json::Value* value = std::get<json::Value>(request.payload).find(arg.key);
    if (!value) {
      if constexpr (is_optional<T>::value) {
        slot.value = T{};
        return true;
      } else {
        return fail("command " + std::string(Cmd::name) + " missing required key " + std::string(arg.key));
      }
    }
    if constexpr (std::is_same_v<T, ProgressChannel>) {
      auto channel = read_channel(*value, request);
      if (!channel) return fail(channel.error().message);
      slot.value = std::move(*channel);
    } else {
      auto decoded = json::Codec<T>::read(*value);
      if (!decoded) return fail(decoded.error().message);
      slot.value = std::move(*decoded);
    }
    return true;
  }
}

template <class T>
void answer_ok(ReplyHandle& reply, T&& value) {
  auto text = json::encode(value);
  if (text) {
    reply.ok(std::move(*text));
  } else {
    std::string out;
    json::write_string("JSON error: " + text.error(), out);
    reply.err(std::move(out));
  }
}

template <ErrorWithText E>
void answer_err(ReplyHandle& reply, const E& error) {
  reply.err(error_reply(error));
}

// Calls the body and answers with what it returns: a plain value, std::expected<T, E> or
// std::expected<void, E> (void and std::monostate answer null).
template <class R>
void answer(ReplyHandle& reply, R&& result) {
  using T = std::remove_cvref_t<R>;
  if constexpr (is_expected<T>::value) {
    if (!result) {
      answer_err(reply, result.error());
    } else if constexpr (std::is_void_v<typename T::value_type>) {
      reply.ok("null");
    } else {
      answer_ok(reply, *result);
    }
  } else if constexpr (std::is_same_v<T, std::monostate>) {
    reply.ok("null");
  } else {
    answer_ok(reply, result);
  }
}

template <class Call>
void call_and_answer(ReplyHandle& reply, Call& call) {
  if constexpr (std::is_void_v<decltype(call())>) {
    call();
    reply.ok("null");
  } else {
    answer(reply, call());
  }
}

}  // namespace detail

class CommandRouter {
 public:
  using Handler = std::function<void(Request&&)>;

  explicit CommandRouter(App& app);

  // Attaches the body of `Cmd`. The body takes the declared arguments in order: `App&` for app, `Window&`
  // for window, the state's reference for a state argument, and the decoded value for a sent argument. It
  // returns a JSON-writable value, std::expected<T, E> or std::expected<void, E>, where E is an error with a
  // text (`ErrorWithText`). Asynchronous bodies run on the blocking pool and may block.
  template <class Cmd, class Body>
  void define(Body body);

  // True when `name` has an attached body.
  [[nodiscard]] bool has(std::string_view name) const;

  // Routes a request. Returns false, leaving the request untouched, when the name is not a command with an
  // attached body; otherwise the request has been handed over and will be answered exactly once.
  bool route(Request& request);

  // Routes a request and answers an unknown name with "Command {name} not found".
  void dispatch(Request request);

  App& app() { return app_; }

 private:
  struct Entry {
    std::string_view name;
    Mode mode;
    Handler handler;
  };
  void attach(std::string_view name, Handler handler);
  const Entry* match(std::string_view name) const;

  App& app_;
  static_assert(command_catalogue.size() <= 256, "indices by name length are single bytes");
  std::array<Entry, command_catalogue.size()> entries_;
  // Command indices by name length.
  std::array<std::vector<std::uint8_t>, longest_command_name + 1> by_length_;
};

template <class Cmd, class Body>
void CommandRouter::define(Body body) {
  App* app = &app_;
  Handler run = [app, body = std::move(body)](Request&& request) mutable {
    using Args = decltype(Cmd::args());
    auto decode_and_call = [app, &body](Request& req, auto&& then) {
      [&]<std::size_t... I>(std::index_sequence<I...>) {
        std::tuple<detail::Slot<std::tuple_element_t<I, Args>>...> slots;
        const bool ok =
            (detail::decode_one<Cmd>(std::get<I>(Cmd::args()), std::get<I>(slots), *app, req) && ...);
        if (!ok) return;
        then(req, [&body, slots = std::move(slots)]() mutable { return body(std::get<I>(slots).get()...); });
      }
      (std::make_index_sequence<std::tuple_size_v<Args>>{});
    };
    if constexpr (Cmd::mode == Mode::sync) {
      decode_and_call(request, [](Request& req, auto&& call) { detail::call_and_answer(req.reply, call); });
    } else {
      asio::post(scheduler(), [decode_and_call, request = std::move(request)]() mutable {
        decode_and_call(request, [](Request& req, auto&& call) {
          spawn_blocking([reply = std::move(req.reply), call = std::move(call)]() mutable {
            detail::call_and_answer(reply, call);
          });
        });
      });
    }
  };
  attach(Cmd::name, std::move(run));
}

}  // namespace quillmere::bridge
