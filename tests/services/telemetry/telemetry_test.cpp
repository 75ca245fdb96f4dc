// Usage telemetry through the runner to a fake statistics service over HTTPS on loopback.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "bridge_process.hpp"
#include "fake_service.hpp"
#include "services/telemetry/launcher_telemetry.hpp"

namespace {

using namespace quillmere;
namespace fake = quillmere::fake_service;
namespace qt = quillmere::testing;

// Points the runner at a local server and checks both ends: what the command returns and what the
// server logged. The argument JSON is put together as text by events_json and batch_args, event i
// having the id "e" plus i and the time i. The fixture's route answers with status_, read when a
// request arrives, so a test can change the reply between calls without registering the route
// again. The final test leaves the fixture aside and uses the catalog scenario's routes on a
// server of its own.
std::string events_json(int count) {
  std::string out = "[";
  for (int i = 0; i < count; ++i) {
    if (i) out += ",";
    out += R"({"id":"e)" + std::to_string(i) + R"(","action":"launch","at":)" + std::to_string(i) +
           R"(,"version":"1.0.0"})";
  }
  return out + "]";
}

// The closing braces end the batch and the outer argument object; a count of 0 gives
// {"batch":{"installId":"i-1","events":[]}}.
std::string batch_args(int count) {
  return R"({"batch":{"installId":"i-1","events":)" + events_json(count) + "}}";
}

class TelemetryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.route("POST", "/api/launcher-telemetry",
                  [this](const fake::Request&) { return fake::Response::text(status_); });
    // start() reports a failure through the value it returns, so an empty result means the server
    // is up.
    ASSERT_FALSE(server_.start().has_value());
    dir_ = std::filesystem::temp_directory_path() /
           ("qm-telemetry-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
            std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    // The route handler reads status_ through this, and status_ is destroyed before server_
    // because it is declared after it. Stopping here keeps a late request from reaching a dead
    // member.
    server_.stop();
    std::filesystem::remove_all(dir_);
  }
  // Each call starts a new runner process. The origin is fixed at its start, so a test that needs
  // another address needs another bridge.
  qt::BridgeProcess bridge(const std::string& origin) {
    return qt::BridgeProcess({"--data-dir", dir_.string(), "--statistics-origin", origin});
  }
  std::vector<fake::LoggedRequest> posts() const { return server_.log_for("/api/launcher-telemetry"); }

  fake::Server server_;
  int status_ = 204;
  std::filesystem::path dir_;
};

TEST_F(TelemetryTest, ForwardsTheBatchWithSortedKeysAndOnlyKnownFields) {
  qt::BridgeProcess p = bridge(server_.origin());
  // Keys out of order, extra keys at both levels, one event in the four-value array form.
  auto r =
      p.call("send_launcher_telemetry",
             R"({"batch":{"extra":1,"events":[{"version":"1.0.0","at":0,"zzz":true,"action":"first-launch",)"
             R"("id":"a\"b"},["e2","install",18446744073709551615,"1.0.0"]],"installId":"inst"}})");
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.text, "204");
  auto log = posts();
  ASSERT_EQ(log.size(), 1u);
  // Keys come out in alphabetical order, the array-form event becomes an object like the other,
  // and distribution and releaseChannel are added though the caller sent neither. The time
  // 18446744073709551615 is the largest 64-bit value; passing through a double would have changed
  // its digits.
  EXPECT_EQ(
      log[0].body,
      R"({"distribution":"website","events":[{"action":"first-launch","at":0,"id":"a\"b","version":"1.0.0"},)"
      R"({"action":"install","at":18446744073709551615,"id":"e2","version":"1.0.0"}],)"
      R"("installId":"inst","releaseChannel":"prod"})");
  // The log keeps the bare headers, so they are put into a Request to use its lookup by name.
  fake::Request head;
  head.headers = log[0].headers;
  EXPECT_EQ(head.header("Content-Type").value_or(""), "application/json");
  EXPECT_EQ(head.header("User-Agent").value_or(""), "Quillmere/1.0.0");
  EXPECT_FALSE(head.header("Authorization").has_value());
}

TEST_F(TelemetryTest, TwentyFiveEventsAnswer403WithoutARequest) {
  qt::BridgeProcess p = bridge(server_.origin());
  // The limit shows up as an ordinary result, not as an error, and accepted() at 0 shows that not
  // even a connection was opened.
  auto full = p.call("send_launcher_telemetry", batch_args(25));
  ASSERT_TRUE(full.ok) << full.text;
  EXPECT_EQ(full.text, "403");
  EXPECT_TRUE(posts().empty());
  EXPECT_EQ(server_.accepted(), 0u);

  // 24 is the largest batch that is sent, and an empty one is posted as well, which makes the two
  // logged posts below.
  for (int count : {24, 0}) {
    auto r = p.call("send_launcher_telemetry", batch_args(count));
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(r.text, "204");
  }
  EXPECT_EQ(posts().size(), 2u);
}

TEST_F(TelemetryTest, AnyStatusIsTheResult) {
  qt::BridgeProcess p = bridge(server_.origin());
  // Error statuses count as successful calls too: the command hands the number back and leaves its
  // meaning to the caller.
  for (int status : {500, 400, 413, 200}) {
    status_ = status;
    auto r = p.call("send_launcher_telemetry", batch_args(1));
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(r.text, std::to_string(status));
  }
}

TEST_F(TelemetryTest, NoReplyIsTelemetryUnavailable) {
  // Nothing listens on this port, so the connection itself fails.
  qt::BridgeProcess p = bridge("https://127.0.0.1:" + std::to_string(fake::unused_port()));
  auto r = p.call("send_launcher_telemetry", batch_args(1));
  EXPECT_EQ(r.error(), "telemetry-unavailable");

  // Here the connection is made but reset instead of answered; both failures must give the same
  // error text.
  server_.script("/api/launcher-telemetry", {fake::Response::with_fault(fake::Fault::reset)});
  qt::BridgeProcess q = bridge(server_.origin());
  EXPECT_EQ(q.call("send_launcher_telemetry", batch_args(1)).error(), "telemetry-unavailable");
}

TEST_F(TelemetryTest, ArgumentsThatDoNotDecodeNeverReachTheNetwork) {
  qt::BridgeProcess p = bridge(server_.origin());
  const std::string prefix = "invalid args `batch` for command `send_launcher_telemetry`: ";
  struct Case {
    std::string args;
    std::string message;
  };
  // The array form needs the exact number of elements: one is too few for Batch and three are too
  // many, each with its own wording. When several fields are absent the first one is named, so {}
  // complains about installId and not events, and an event holding just an action complains about
  // id.
  const Case cases[] = {
      {R"({"batch":{"installId":"i","events":[{"id":"e","action":"a","at":-1,"version":"v"}]}})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"batch":{"installId":"i","events":[{"id":"e","action":"a","at":1.5,"version":"v"}]}})",
       "invalid type: floating point `1.5`, expected u64"},
      {R"({"batch":{"events":[]}})", "missing field `installId`"},
      {R"({"batch":{}})", "missing field `installId`"},
      {R"({"batch":{"installId":"i","events":[{"action":"a"}]}})", "missing field `id`"},
      {R"({"batch":{"installId":"i","installId":"j","events":[]}})", "duplicate field `installId`"},
      {R"({"batch":["i"]})", "invalid length 1, expected struct Batch with 2 elements"},
      {R"({"batch":["i",[],1]})", "invalid length 3, expected fewer elements in array"},
      {R"({"batch":{"installId":"i","events":[["e","a",1]]}})",
       "invalid length 3, expected struct UsageEvent with 4 elements"},
      {R"({"batch":{"installId":"i","events":["e"]}})",
       "invalid type: string \"e\", expected struct UsageEvent"},
      {R"({"batch":"x"})", "invalid type: string \"x\", expected struct Batch"},
  };
  for (const Case& c : cases) {
    auto r = p.call("send_launcher_telemetry", c.args);
    EXPECT_FALSE(r.ok) << c.args;
    EXPECT_EQ(r.error(), prefix + c.message) << c.args;
  }
  EXPECT_TRUE(posts().empty());
}

// A default-constructed batch still yields all four keys, with an empty list and an empty id
// rather than omitted fields.
TEST(TelemetryBody, EmptyBatch) {
  EXPECT_EQ(services::telemetry_request_body({}),
            R"({"distribution":"website","events":[],"installId":"","releaseChannel":"prod"})");
}

}  // namespace

namespace {

TEST(TelemetryDemoService, TheCatalogScenarioTakesEveryBatch) {
  fake::Server server;
  fake::add_catalog_routes(server);
  ASSERT_FALSE(server.start().has_value());
  // No two servers listening on loopback at the same time share a port, so the port number keeps
  // this folder apart from that of a parallel run.
  const auto dir =
      std::filesystem::temp_directory_path() / ("qm-telemetry-demo-" + std::to_string(server.port()));
  qt::BridgeProcess p({"--data-dir", dir.string(), "--statistics-origin", server.origin()});
  auto r = p.call("send_launcher_telemetry", batch_args(3));
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.text, "204");
  EXPECT_EQ(server.log_for("/api/launcher-telemetry").size(), 1u);
  std::filesystem::remove_all(dir);
}

}  // namespace
