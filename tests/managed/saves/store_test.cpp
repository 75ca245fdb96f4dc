/*
 * Checks the documents of the saves store and what happens when the store is opened. The document
 * tests compare encoded text with golden files byte for byte, decode it back, and list which
 * variations the reader accepts. The opening tests then work on a real folder: the first open
 * writes the index, later opens read it, and damaged or linked folders are refused. The store is
 * shared by the builds of one managed folder and held by one process at a time, which the last
 * test shows with a forked child.
 */
#include "managed/saves/store.hpp"

#include "managed/saves/restore.hpp"
#include "managed/state/json_file.hpp"
#include "saves_fixture.hpp"

namespace quillmere::managed {
namespace {

using testing::read_text;
using testing::write_text;

// QUILLMERE_GOLDENS is a folder path supplied by the build as a macro.
std::string golden(std::string_view name) {
  return read_text(std::filesystem::path(QUILLMERE_GOLDENS) / name);
}

// The two slots differ on purpose, so that the golden covers both forms of the optional parts: one
// slot has no name and a source build, the other has a name and an empty source build. An empty
// version text is included too.
Index golden_index() {
  Index index;
  index.slots.push_back(Slot{"0f8fad5b-d9cb-469f-a165-70867728950e",
                             {"/home/p/.local/share/orvik/data/7952987A", SaveLayout::orvik},
                             "build.a",
                             {{"build.b", {"2.0"}}, {"build.a", {"1.0", "1.1"}}},
                             1'700'000'000'000,
                             std::nullopt,
                             42,
                             "44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a"});
  index.slots.push_back(Slot{"7c9e6679-7425-40de-944b-e07fc1f90ae7",
                             {"/games/x", SaveLayout::save_data},
                             "",
                             {{"build.a", {""}}},
                             1'577'836'800'000,
                             "Before the boss",
                             7,
                             "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"});
  // builds is a set, so listing "build.b" first does not affect the order in which it is written.
  index.builds = {"build.b", "build.a"};
  index.selected["build.a"] = {"/games/x", SaveLayout::save_data};
  // For the same build the selected location and the last active one differ, which keeps a mix-up
  // of the two maps from passing unnoticed.
  index.last_active["build.a"] = {{"/home/p/.local/share/orvik/data/7952987A", SaveLayout::orvik}, "1.1"};
  return index;
}

TEST(SavesDocuments, IndexAndJournalMatchTheirGoldensBothWays) {
  // The text must match exactly, including member order and spacing. Decoding is checked
  // separately, so a fault shared by writer and reader cannot cancel itself out.
  EXPECT_EQ(*json::encode(golden_index()), golden("index.json"));
  auto read = json::decode_text<Index>(golden("index.json"));
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, golden_index());
  const Journal journal{{"/home/p/.local/share/orvik/data/7952987A", SaveLayout::orvik},
                        "qvz-restore-Ab3dE9",
                        {true, false},
                        "44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a"};
  EXPECT_EQ(*json::encode(journal), golden("restore.json"));
  EXPECT_EQ(*json::decode_text<Journal>(golden("restore.json")), journal);
}

TEST(SavesDocuments, ReaderRules) {
  const std::string loc = R"({"base":"/g","layout":"Saves"})";
  // The tail leaves out source_build and name, so slots built from it also show that these two may
  // be missing. It closes the slot's brace itself.
  const std::string slot_tail = R"("versions":{},"time":1,"bytes":2,"digest":"d"})";
  struct Case {
    std::string text;
    bool reads;
  };
  // last_active may be missing, but selected and builds may not. Unknown members are skipped,
  // while a repeated member is refused. Layout names are case-sensitive, and {"Saves":null} reads
  // like "Saves". A last_active entry takes exactly two elements, so one or three fail. A negative
  // time is refused, and the last case gives the members by position in an array.
  const std::vector<Case> cases = {
      {R"({"slots":[],"builds":[],"selected":{}})", true},
      {R"({"slots":[],"builds":[]})", false},
      {R"({"slots":[],"selected":{}})", false},
      {R"({"slots":[],"builds":[],"selected":{},"extra":[1,{"a":2}]})", true},
      {R"({"slots":[],"builds":[],"selected":{},"slots":[]})", false},
      {R"({"slots":[{"id":"x","origin":)" + loc + "," + slot_tail + R"(],"builds":[],"selected":{}})", true},
      {R"({"slots":[{"id":"x","origin":)" + loc +
           R"(,"versions":{},"time":1,"bytes":2}],"builds":[],"selected":{}})",
       false},
      {R"({"slots":[],"builds":[],"selected":{"b":{"base":"/g","layout":"saves"}}})", false},
      {R"({"slots":[],"builds":[],"selected":{"b":{"base":"/g","layout":{"Saves":null}}}})", true},
      {R"({"slots":[],"builds":[],"selected":{},"last_active":{"b":[)" + loc + R"(]}})", false},
      {R"({"slots":[],"builds":[],"selected":{},"last_active":{"b":[)" + loc + R"(,"1","2"]}})", false},
      {R"({"slots":[{"id":"x","origin":)" + loc +
           R"(,"versions":{},"time":-1,"bytes":2,"digest":"d"}],"builds":[],"selected":{}})",
       false},
      {R"([[],[],{}])", true},
  };
  for (const auto& c : cases) EXPECT_EQ(json::decode_text<Index>(c.text).has_value(), c.reads) << c.text;

  // Shows what the reader fills in: "b","a","b" becomes the sorted set a, b, source_build becomes
  // empty text and name becomes null. Encoding then writes these members out in full.
  auto index = json::decode_text<Index>(R"({"slots":[{"id":"x","origin":)" + loc + "," + slot_tail +
                                        R"(],"builds":["b","a","b"],"selected":{}})");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->slots[0].source_build, "");
  EXPECT_FALSE(index->slots[0].name);
  EXPECT_EQ(
      *json::encode(*index),
      R"({"slots":[{"id":"x","origin":{"base":"/g","layout":"Saves"},"source_build":"","versions":{},"time":1,"name":null,"bytes":2,"digest":"d"}],"builds":["a","b"],"selected":{},"last_active":{}})");
}

TEST(SavesStore, FirstOpenWritesTheIndexAndReopeningChangesNothing) {
  testing::SavesFixture f;
  {
    // The inner block ends this store before the file is inspected and opened again.
    auto store = open_saves_store(f.root(), f.environment());
    ASSERT_TRUE(store);
  }
  EXPECT_EQ(read_text(f.store_folder() / "index.json"),
            R"({"slots":[],"builds":["build.a"],"selected":{},"last_active":{}})");
  const auto written = std::filesystem::last_write_time(f.store_folder() / "index.json");
  // Moving the time back by an hour makes a rewrite visible even where file times are coarse;
  // without it, a quick second write might carry the same time.
  std::filesystem::last_write_time(f.store_folder() / "index.json", written - std::chrono::hours(1));
  ASSERT_TRUE(open_saves_store(f.root(), f.environment()));
  EXPECT_EQ(std::filesystem::last_write_time(f.store_folder() / "index.json"),
            written - std::chrono::hours(1));
  // Another build under the same folder adds itself to the existing index instead of starting a
  // new one.
  ASSERT_TRUE(open_saves_store(f.root("build.b"), f.environment()));
  EXPECT_EQ(f.index().builds, (std::set<std::string>{"build.a", "build.b"}));
}

TEST(SavesStore, RefusesADamagedIndexOrALinkedFolderAndCleansCrashedBackups) {
  testing::SavesFixture f;
  // "selected" is missing, which the reader refuses. The open then answers state, and the test has
  // to delete the file itself before the next open can succeed.
  write_text(f.store_folder() / "index.json", R"({"slots":[],"builds":[]})");
  EXPECT_EQ(open_saves_store(f.root(), f.environment()).error(), ManagedError::state);
  std::filesystem::remove(f.store_folder() / "index.json");
  // Two leftovers with different fates: the "backup-" folder is an unfinished backup and is
  // removed on open, while a folder named like a slot id is kept although no slot in the index
  // mentions it.
  write_text(f.store_folder() / "backup-Ab12Cd/saves/x.sav", "half a backup");
  write_text(f.store_folder() / "0f8fad5b-d9cb-469f-a165-70867728950e/saves/x.sav", "orphan, kept");
  ASSERT_TRUE(open_saves_store(f.root(), f.environment()));
  EXPECT_FALSE(std::filesystem::exists(f.store_folder() / "backup-Ab12Cd"));
  EXPECT_TRUE(std::filesystem::exists(f.store_folder() / "0f8fad5b-d9cb-469f-a165-70867728950e"));

  if (!testing::links_supported()) GTEST_SKIP() << testing::no_links;
  // A second fixture is needed because the first one's store folder already exists as a real
  // folder, so no link could be made in its place.
  testing::SavesFixture g;
  std::filesystem::create_directories(g.scratch.root() / "elsewhere");
  testing::make_link(g.scratch.root() / "elsewhere", g.store_folder());
  EXPECT_EQ(open_saves_store(g.root(), g.environment()).error(), ManagedError::unsafe_path);
}

#ifndef _WIN32  // a forked child holds the store
// The child opens first and stays inside for 300 ms, while the parent starts 100 ms later. The log
// order shows that the second open waits instead of failing.
TEST(SavesStore, ASecondProcessWaitsForTheFirst) {
  testing::SavesFixture f;
  const auto log = f.scratch.root() / "order.log";
  // Opens and closes the log for each line in append mode, so lines from both processes land at
  // the end and none stays in a buffer that _exit would discard.
  auto append = [&](std::string_view what) {
    std::ofstream out(log, std::ios::app);
    out << what << '\n';
  };
  const pid_t first = ::fork();
  // The child must leave through _exit. Returning would run the fixture's destructor and the rest
  // of the test program a second time.
  if (first == 0) {
    auto store = open_saves_store(f.root(), f.environment());
    append("first in");
    ::usleep(300'000);
    // Logged while the store is still held: _exit skips the store's destructor, so it is the end
    // of the process that lets the parent in.
    append("first out");
    ::_exit(store ? 0 : 1);
  }
  ::usleep(100'000);
  {
    // The parent asks for a different build and still has to wait, because the hold covers the
    // shared store and not a single build.
    auto store = open_saves_store(f.root("build.b"), f.environment());
    ASSERT_TRUE(store);
    append("second in");
  }
  int status = 0;
  ::waitpid(first, &status, 0);
  EXPECT_EQ(read_text(log), "first in\nfirst out\nsecond in\n");
}
#endif

}  // namespace
}  // namespace quillmere::managed
