// The router's matching and argument decoding, with test bodies attached to catalogue commands. This suite
// links only the bridge, so it stands in for the catalog's client state with an empty type of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "bridge_harness.hpp"
#include "count_down.hpp"
#include "managed/error/managed_error.hpp"

namespace quillmere::net {
// Attaches small bodies to catalogue commands, sends them payloads through the router and compares
// the JSON text that comes back. A payload is matched to a command by name, its arguments are
// decoded into the body's parameter types, and the body's result or the decoding error is written
// as the reply, which a recorder keeps under the request's id. Most bodies just return what they
// received, so the reply shows how the decoding went. The later tests cover commands running side
// by side, numbered channel messages and the rule of one answer per request.
class LauncherHttp {};
}  // namespace quillmere::net

// A record argument of the same shape rules as the owners' records: two fields, unknown keys refused.
namespace quillmere::services {
// The count is a u8, which is also the type name that decoding errors quote.
struct TelemetryBatch {
  std::string name;
  std::uint8_t count = 0;
};
}  // namespace quillmere::services

template <>
struct quillmere::json::Schema<quillmere::services::TelemetryBatch> {
  using T = quillmere::services::TelemetryBatch;
  // The record's name and its field names are quoted in error texts. The order of the fields is
  // their order in the array form, where exactly two elements are accepted.
  static constexpr auto value = record<T>("Batch", Positional{2, 2}, Unknown::refuse, field<&T::name>("name"),
                                          field<&T::count>("count"));
};

namespace quillmere::bridge {
namespace {

using testing::Bridge;

// Errors travel as JSON strings too, so the expected text gets the same quoting and escaping; a
// quote inside a message would not match otherwise.
std::string json_text(std::string_view text) {
  std::string out;
  json::write_string(text, out);
  return out;
}

// A bridge with bodies already attached, built anew for each test. The bodies between them take
// optional texts, enums, paths, a record and no arguments at all.
struct Decoding : ::testing::Test {
  Bridge b;
  void SetUp() override {
    // Bodies that ask for LauncherHttp& receive this shared object from the app's states. It is
    // not read from the payload, so a key such as "client" there has no effect.
    b.app.states().manage(std::make_shared<net::LauncherHttp>());
    // get_bootstrap echoes what it decoded.
    b.router.define<commands::get_bootstrap>(
        [](net::LauncherHttp&, OptText etag, std::optional<ContentLanguage> lang) {
          // An absent argument is written as null, so the table can tell it from an empty text.
          json::Object o;
          o.push_back({"etag", etag ? json::Value(*etag) : json::Value()});
          o.push_back({"lang", lang ? json::Value(json::variant_name(*lang)) : json::Value()});
          return json::Value(std::move(o));
        });
    b.router.define<commands::get_news>(
        [](net::LauncherHttp&, OptText, std::optional<ContentLanguage>) { return std::string("news"); });
    b.router.define<commands::managed_build_state>([](App&, std::string id) { return id; });
    // The result depends on the first path alone: an absent one gives "none".
    b.router.define<commands::managed_install_residue>(
        [](App&, OptPath a, OptPath, OptText) { return a ? a->string() : std::string("none"); });
    // A body without a result is answered with null.
    b.router.define<commands::cancel_game_search>([](std::string) {});
    b.router.define<commands::fixed_game_drives>([] { return std::vector<std::string>{"/"}; });
    // Only the count comes back, which is enough to show that both record forms fill the right
    // field.
    b.router.define<commands::send_launcher_telemetry>(
        [](net::LauncherHttp&, services::TelemetryBatch batch) { return batch.count; });
    b.router.define<commands::managed_run_history>(
        [](App&, std::string, std::string action, OptText) { return action; });
  }
};

TEST_F(Decoding, ExamplesAndEdgeTable) {
  struct Case {
    std::string_view cmd;
    std::string_view payload;
    bool ok;
    // For a failed call this is the error, itself a JSON string.
    std::string expected;  // the reply's JSON text
  };
  // Arguments are decoded in the order of the body's parameters and the first failure is reported:
  // with a bad etag and a bad lang, the error names etag. A repeated key at the top level takes
  // the last value, while a repeated field inside a record is refused. An array as the whole
  // payload has no keys, so a required argument is missing and an optional one is absent. An enum
  // may come as its name or as a map with that single name as key.
  const Case cases[] = {
      {"get_bootstrap", "{}", true, R"({"etag":null,"lang":null})"},
      {"get_bootstrap", R"({"lang":"en","etag":"W/\"1\""})", true, R"({"etag":"W/\"1\"","lang":"en"})"},
      {"get_bootstrap", R"({"lang":null,"etag":null})", true, R"({"etag":null,"lang":null})"},
      {"get_bootstrap", R"({"lang":{"zh":null}})", true, R"({"etag":null,"lang":"zh"})"},
      {"get_bootstrap", R"({"lang":"fr"})", false,
       json_text(
           "invalid args `lang` for command `get_bootstrap`: unknown variant `fr`, expected `zh` or `en`")},
      {"get_bootstrap", R"({"etag":5,"lang":"fr"})", false,
       json_text(
           "invalid args `etag` for command `get_bootstrap`: invalid type: integer `5`, expected a string")},
      {"get_bootstrap", R"({"lang":3})", false,
       json_text("invalid args `lang` for command `get_bootstrap`: invalid type: integer `3`, expected "
                 "string or map")},
      {"get_bootstrap", R"({"lang":true})", false,
       json_text("invalid args `lang` for command `get_bootstrap`: invalid type: boolean `true`, expected "
                 "string or "
                 "map")},
      {"get_bootstrap", R"({"lang":["zh"]})", false,
       json_text("invalid args `lang` for command `get_bootstrap`: invalid type: sequence, expected string "
                 "or map")},
      {"get_bootstrap", R"({"lang":{"zh":null,"en":null}})", false,
       json_text(
           "invalid args `lang` for command `get_bootstrap`: invalid value: map, expected map with a single "
           "key")},
      {"get_bootstrap", R"({"lang":{"de":null}})", false,
       json_text(
           "invalid args `lang` for command `get_bootstrap`: unknown variant `de`, expected `zh` or `en`")},
      {"get_bootstrap", R"({"client":1,"app":2,"session":3})", true, R"({"etag":null,"lang":null})"},
      {"managed_build_state", R"({"buildId":null})", false,
       json_text("invalid args `buildId` for command `managed_build_state`: invalid type: null, expected a "
                 "string")},
      {"managed_build_state", "{}", false,
       json_text(
           "invalid args `buildId` for command `managed_build_state`: command managed_build_state missing "
           "required key buildId")},
      {"managed_build_state", R"(["b1"])", false,
       json_text(
           "invalid args `buildId` for command `managed_build_state`: command managed_build_state missing "
           "required key buildId")},
      {"managed_build_state", R"({"buildId":1.5})", false,
       json_text(
           "invalid args `buildId` for command `managed_build_state`: invalid type: floating point `1.5`, "
           "expected a string")},
      {"managed_build_state", R"({"buildId":"a","buildId":"b"})", true, R"("b")"},
      {"managed_install_residue", "[]", true, R"("none")"},
      {"managed_install_residue", R"({"preferredRoot":7})", false,
       json_text(
           "invalid args `preferredRoot` for command `managed_install_residue`: invalid type: integer `7`, "
           "expected path string")},
      {"fixed_game_drives", "[1,2]", true, R"(["/"])"},
      {"cancel_game_search", R"({"id":"x"})", true, "null"},
      {"managed_run_history", R"({"buildId":"b","action":{}})", false,
       json_text(
           "invalid args `action` for command `managed_run_history`: invalid type: map, expected a string")},
      // Records: by key, or as an array of their fields in order.
      {"send_launcher_telemetry", R"({"batch":{"count":2,"name":"n"}})", true, "2"},
      {"send_launcher_telemetry", R"({"batch":["n",3]})", true, "3"},
      {"send_launcher_telemetry", R"({"batch":["n"]})", false,
       json_text(
           "invalid args `batch` for command `send_launcher_telemetry`: invalid length 1, expected struct "
           "Batch with 2 elements")},
      {"send_launcher_telemetry", R"({"batch":{"name":"n"}})", false,
       json_text("invalid args `batch` for command `send_launcher_telemetry`: missing field `count`")},
      {"send_launcher_telemetry", R"({"batch":{"name":"n","count":1,"extra":0}})", false,
       json_text(
           "invalid args `batch` for command `send_launcher_telemetry`: unknown field `extra`, expected "
           "`name` or `count`")},
      {"send_launcher_telemetry", R"({"batch":{"name":"n","name":"m","count":1}})", false,
       json_text("invalid args `batch` for command `send_launcher_telemetry`: duplicate field `name`")},
      {"send_launcher_telemetry", R"({"batch":{"name":"n","count":1.5}})", false,
       json_text(
           "invalid args `batch` for command `send_launcher_telemetry`: invalid type: floating point `1.5`, "
           "expected u8")},
      {"send_launcher_telemetry", R"({"batch":"n"})", false,
       json_text("invalid args `batch` for command `send_launcher_telemetry`: invalid type: string \"n\", "
                 "expected struct Batch")},
  };
  for (const auto& c : cases) {
    auto a = b.call(c.cmd, c.payload);
    SCOPED_TRACE(std::string(c.cmd) + " " + std::string(c.payload));
    // The reply is printed on failure, because the flag alone would not show which error came
    // back.
    EXPECT_EQ(a.ok, c.ok) << c.cmd << " " << c.payload << " -> " << a.json;
    EXPECT_EQ(a.json, c.expected) << c.cmd << " " << c.payload;
  }
}

TEST_F(Decoding, NamesMatchByteForByte) {
  // Near misses in case, spacing and length. The entry with an explicit length of 9 includes the
  // zero byte after the 8 letters, which a plain literal would lose at its end.
  const std::string_view unknown[] = {"get_news ",
                                      "Get_news",
                                      "getNews",
                                      "GET_NEWS",
                                      "get_new",
                                      "get_newss",
                                      "create_managed_demo_game",
                                      "",
                                      std::string_view("get_news\0", 9),
                                      "choose_and_create_install_directoryX"};
  for (auto name : unknown) {
    auto a = b.call(name, "{}");
    EXPECT_FALSE(a.ok);
    // The name is echoed in full, the zero byte included, since std::string(name) keeps the view's
    // length.
    EXPECT_EQ(a.json, json_text("Command " + std::string(name) + " not found"));
  }
  // The exact name still works, so the refusals above come from the matching.
  EXPECT_TRUE(b.call("get_news", "{}").ok);
  // A catalogue command without an attached body is unknown too.
  EXPECT_EQ(b.call("probe_hardware", "{}").json, json_text("Command probe_hardware not found"));
}

TEST_F(Decoding, BytesPayloadIsRefusedForSentArguments) {
  // Built by hand, because the harness's call takes the payload as text while this one must be raw
  // bytes.
  Request r;
  r.command = "managed_build_state";
  r.payload = RawBytes{"\x01\x02"};
  // The test picks the id itself; the recorder files the answer under it, and the wait below asks
  // for the same number.
  r.reply = ReplyHandle(b.recorder, 99);
  // The request is moved in, and the reply handle goes with it, so the router now owes the answer.
  b.router.dispatch(std::move(r));
  EXPECT_EQ(
      b.recorder->wait(99).json,
      json_text(
          "invalid args `buildId` for command `managed_build_state`: command managed_build_state expected "
          "a value for key buildId but the IPC call used a bytes payload"));
  // A command without sent arguments runs with a bytes payload.
  Request d;
  d.command = "fixed_game_drives";
  d.payload = RawBytes{"x"};
  d.reply = ReplyHandle(b.recorder, 100);
  b.router.dispatch(std::move(d));
  EXPECT_TRUE(b.recorder->wait(100).ok);
}

TEST(Bridge, AsyncCommandsRunAtOnceWithoutBlockingTheSyncPath) {
  Bridge b;
  b.app.states().manage(std::make_shared<net::LauncherHttp>());
  // Reaches zero only when two bodies have entered, so waiting on it would hang if commands ran
  // one after the other.
  quillmere::testing::CountDown both_running(2);
  quillmere::testing::CountDown release(1);
  std::atomic<int> answered{0};
  // The body holds references to the test's locals. Both replies are awaited before the test ends,
  // so the bodies have finished with them by then.
  b.router.define<commands::get_bootstrap>(
      [&](net::LauncherHttp&, OptText etag, std::optional<ContentLanguage>) {
        both_running.count_down();
        release.wait();  // hold the body until the test lets go
        ++answered;
        return etag.value_or("");
      });
  b.router.define<commands::cancel_game_search>([](std::string) {});

  // send returns the request's id at once, where call would wait for an answer that cannot come
  // before the release.
  const auto first = b.send("get_bootstrap", R"({"etag":"a"})");
  const auto second = b.send("get_bootstrap", R"({"etag":"b"})");
  // Both bodies are inside at the same time: neither waits for the other.
  both_running.wait();
  // The synchronous path answers while both are held.
  EXPECT_TRUE(b.call("cancel_game_search", R"({"id":"s"})").ok);
  // Neither body has passed the release yet, so the synchronous answer above did not depend on
  // them.
  EXPECT_EQ(answered.load(), 0);
  release.count_down();
  // Answers are looked up by id, so it does not matter which body finishes first.
  EXPECT_EQ(b.recorder->wait(first).json, "\"a\"");
  EXPECT_EQ(b.recorder->wait(second).json, "\"b\"");
  // Each request has exactly one answer, even though two ran the same body at once.
  EXPECT_EQ(b.recorder->answer_count(first), 1u);
  EXPECT_EQ(b.recorder->answer_count(second), 1u);
}

TEST(Bridge, ManyAsyncCommandsBlockingAtOnceAllFinish) {
  // The blocking pool grows: 64 bodies that each wait for all the others cannot deadlock it.
  Bridge b;
  b.app.states().manage(std::make_shared<net::LauncherHttp>());
  constexpr int n = 64;
  // Opens when all 64 have arrived. With even one thread fewer available, the bodies inside would
  // wait for one that could not start.
  quillmere::testing::CountDown all(n);
  b.router.define<commands::get_bootstrap>([&](net::LauncherHttp&, OptText, std::optional<ContentLanguage>) {
    all.arrive_and_wait();
    return true;
  });
  std::vector<std::uint64_t> ids;
  // All requests go out before the first wait; waiting inside this loop would block on the first
  // body for good.
  for (int i = 0; i < n; ++i) ids.push_back(b.send("get_bootstrap", "{}"));
  // The time limit turns a deadlock into a failed test instead of a hanging run.
  for (auto id : ids) EXPECT_EQ(b.recorder->wait(id, std::chrono::seconds(30)).json, "true");
}

TEST(Bridge, ResultsThatCannotBeWrittenAnswerTheWriterMessage) {
  Bridge b;
  // The body itself succeeds here; the trouble comes later, when its path has to be written as
  // JSON.
  b.router.define<commands::managed_build_executable_path>(
      [](App&, std::string) -> std::expected<Path, managed::ManagedError> {
#ifdef _WIN32
        return Path(L"/games/\xd800.bin");  // a lone surrogate: the Windows name UTF-8 cannot carry
#else
        // Linux file names are plain bytes, so this path is valid there although 0xff never occurs
        // in UTF-8.
        return Path("/games/\xff.bin");
#endif
      });
  // An error value from the body is written as its name in a JSON string.
  b.router.define<commands::open_manual_folder>([](App&) -> std::expected<void, managed::ManagedError> {
    return std::unexpected(managed::ManagedError::busy);
  });
  EXPECT_EQ(b.call("managed_build_executable_path", R"({"buildId":"x"})").json,
            json_text("JSON error: path contains invalid UTF-8 characters"));
  auto busy = b.call("open_manual_folder", "{}");
  EXPECT_FALSE(busy.ok);
  EXPECT_EQ(busy.json, "\"busy\"");
}

TEST(Bridge, ChannelMessagesAreNumberedInOrderAndClosed) {
  // The recorder is declared outside the inner block, so it outlives the channel and still holds
  // the lines afterwards.
  auto recorder = std::make_shared<testing::Recorder>();
  {
    // The closing message is sent when the channel goes, so the block must end before the lines
    // are read.
    ProgressChannel channel(recorder, 5, 9);
    std::vector<std::thread> senders;
    for (int t = 0; t < 4; ++t) {
      // Each thread has its own copy of the channel, and all copies must number their messages
      // from one shared count.
      senders.emplace_back([channel, t] {
        // The value carries its sender in the thousands: sender 2 sends 2000 to 2249, so dividing
        // by 1000 gives the sender back.
        for (int i = 0; i < 250; ++i) channel.send(json::Value(t * 1000 + i));
      });
    }
    for (auto& s : senders) s.join();
  }
  const auto lines = recorder->lines();
  // Four senders with 250 messages each make 1000, and the closing message is one more.
  ASSERT_EQ(lines.size(), 1001u);
  std::map<int, int> last_per_sender;
  for (std::size_t i = 0; i < 1000; ++i) {
    // The index equals the place of arrival, so taking a number and handing the message over must
    // happen as one step; otherwise two threads could deliver in swapped order.
    EXPECT_EQ(lines[i].index, i);
    EXPECT_FALSE(lines[i].end);
    const int v = std::stoi(lines[i].json);
    // Each sender's own messages keep their order.
    if (last_per_sender.contains(v / 1000)) {
      // Senders may interleave freely; only the values from the same sender have to rise.
      EXPECT_GT(v, last_per_sender[v / 1000]);
    }
    last_per_sender[v / 1000] = v;
  }
  EXPECT_TRUE(lines.back().end);
  // The closing message takes the next number after 0 to 999, so a receiver can tell whether it
  // has everything before it.
  EXPECT_EQ(lines.back().index, 1000u);
}

TEST(Bridge, AReplyIsSentExactlyOnce) {
  auto recorder = std::make_shared<testing::Recorder>();
  {
    // Both handles end with this block, so an answer sent from a destructor is recorded before the
    // checks.
    ReplyHandle reply(recorder, 1);
    // The first answer counts. The later ok and err calls on the same handle are ignored without
    // failing.
    reply.ok("1");
    reply.ok("2");
    reply.err("\"x\"");
    ReplyHandle dropped(recorder, 2);
  }
  EXPECT_EQ(recorder->answer_count(1), 1u);
  EXPECT_EQ(recorder->wait(1).json, "1");
  // A handle dropped unanswered still answers, so the page never waits forever.
  EXPECT_EQ(recorder->answer_count(2), 1u);
  // The answer for a dropped handle is an error, so it cannot be taken for a result.
  EXPECT_FALSE(recorder->wait(2).ok);
}

}  // namespace
}  // namespace quillmere::bridge
