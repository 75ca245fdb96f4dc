// The snapshot documents: the strict reader of the collector's output and the compact writer.
#include <gtest/gtest.h>

#include "hardware/snapshot.hpp"

namespace quillmere::hardware {
namespace {

// Feeds literal JSON text to read_snapshot and compares write_snapshot's output with exact
// strings, so nothing here depends on the machine. The reader is tried on keyed objects and on
// positional arrays, then on documents it must refuse as a whole. The writer is held to its exact
// text, and a closing round trip through both functions must give back an equal snapshot.
TEST(SnapshotReader, ReadsWhatIsGivenAndLeavesTheRestAbsent) {
  auto s = read_snapshot(R"({"cpuName":"Ryzen","gpus":[{"id":"PCI\\VEN_1","name":"Card"}],"drives":[]} )"
                         "\r\n\t");
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_EQ(s->cpu_name, "Ryzen");
  EXPECT_FALSE(s->os || s->win11 || s->avx2 || s->x86_64_v3 || s->ram_gb);
  ASSERT_TRUE(s->gpus);
  ASSERT_EQ(s->gpus->size(), 1u);
  EXPECT_EQ((*s->gpus)[0].id, "PCI\\VEN_1");
  EXPECT_FALSE((*s->gpus)[0].vendor_id);
  ASSERT_TRUE(s->drives);
  EXPECT_TRUE(s->drives->empty());
}

// A null stands for "not known" and reads like a missing key; an unknown key is skipped together
// with its whole nested value, as "extra" shows.
TEST(SnapshotReader, NullReadsAsAbsentAndUnknownKeysAreSkipped) {
  auto s = read_snapshot(
      R"({"win11":null,"cpuName":null,"ramGb":null,"extra":{"deep":[1,2]},)"
      R"("gpus":[{"id":"a","name":"b","what":true,"vendorId":null}],"drives":[{"id":"/","label":"/","x":1}]})");
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_FALSE(s->win11 || s->cpu_name || s->ram_gb);
  EXPECT_FALSE((*s->gpus)[0].vendor_id);
  EXPECT_EQ((*s->drives)[0].label, "/");
}

TEST(SnapshotReader, ArrayFormsInWrittenOrder) {
  // In the array form a value is known only by its position: true at index 1 is win11, false at
  // index 4 is x86_64_v3, and an unknown value must still hold its place as null.
  auto s = read_snapshot(
      R"([null,true,"cpu",null,false,15.5,)"
      R"([["id0","gpu",4318,0,null,null,null,null,null,null,3,null,null,8]],[["C:","C:",12,true,true]]])");
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_EQ(s->win11, true);
  EXPECT_EQ(s->x86_64_v3, false);
  EXPECT_EQ(s->ram_gb, 15.5);
  const auto& gpu = (*s->gpus)[0];
  EXPECT_EQ(gpu.vendor_id, 4318);
  // Zero is a given value here, not an absent one.
  EXPECT_EQ(gpu.device_id, 0);
  EXPECT_EQ(gpu.resource_binding_tier, 3u);
  EXPECT_EQ(gpu.vram_gb, 8.0);
  EXPECT_EQ((*s->drives)[0].is_ssd, true);
  // Seven or nine values are not a snapshot.
  EXPECT_FALSE(read_snapshot("[null,null,null,null,null,null,null]"));
  EXPECT_FALSE(read_snapshot("[null,null,null,null,null,null,null,null,null]"));
}

TEST(SnapshotReader, UnreadableDocuments) {
  const char* cases[] = {
      R"({"gpus":[{"id":"a"}]})",    // adapter without name
      R"({"drives":[{"id":"/"}]})",  // drive without label
      R"({"win11":"true"})",         // text for a boolean
      R"({"gpus":[{"id":"a","name":"b","vendorId":65536}]})",
      R"({"gpus":[{"id":"a","name":"b","deviceId":-1}]})",
      R"({"gpus":[{"id":"a","name":"b","resourceBindingTier":1.5}]})",
      R"({"ramGb":8,"ramGb":8})",     // a key given twice
      R"(garbage {"cpuName":"x"})",   // text before the object
      R"({"cpuName":"x"} trailing)",  // text after it
      R"({"cpuName":"x"}{})",
      R"("just text")",
      "",
  };
  for (const char* doc : cases) EXPECT_FALSE(read_snapshot(doc)) << doc;
}

TEST(SnapshotWriter, CompactInTableOrderWithAbsentFieldsLeftOut) {
  // A snapshot with nothing set still writes a valid document.
  EXPECT_EQ(write_snapshot({}), "{}");

  HardwareSnapshot s;
  // An engaged but empty list is written as [], while an absent one would be left out. The fields
  // are set in the reverse of the order expected in the text.
  s.drives.emplace();
  s.gpus = std::vector<GpuAdapterInfo>{{.id = "adapter-0", .name = "Card", .vendor_id = 4318}};
  s.ram_gb = 31.9;
  s.avx2 = false;
  s.os = "linux-x64";
  EXPECT_EQ(
      write_snapshot(s),
      R"({"os":"linux-x64","avx2":false,"ramGb":31.9,"gpus":[{"id":"adapter-0","name":"Card","vendorId":4318}],)"
      R"("drives":[]})");

  // Written documents read back to the same value.
  GpuAdapterInfo full{"adapter-0", "G", 1, 0, true, "6.6", false, true, false, true, 2, true, false, 7.99};
  s.gpus = std::vector<GpuAdapterInfo>{full};
  s.drives = std::vector<DriveInfo>{{"/", "/", 1.25, false, true}};
  auto back = read_snapshot(write_snapshot(s));
  ASSERT_TRUE(back) << back.error().message;
  // Equality also covers doubles such as 7.99 and 31.9, so the written digits must read back to
  // the identical value.
  EXPECT_EQ(*back, s);
}

}  // namespace
}  // namespace quillmere::hardware
