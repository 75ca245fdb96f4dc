// The score reference, the name keys and the run report's hardware classes.
#include <gtest/gtest.h>

#include "hardware/classify.hpp"
#include "hardware/gpu_name.hpp"

namespace quillmere::hardware {
namespace {

// Reduces free-form hardware names to keys, and scores and memory sizes to coarse classes, then
// checks the two combined. Classification takes the processor and adapters from a snapshot and the
// GPU name the game reported, finds scores in a Reference by key, and answers tiers and buckets,
// with "unknown" wherever a step finds nothing. The classify_hardware checks use the small table
// from sample(), so they do not depend on the embedded document.
TEST(GpuNameFromLine, Table) {
  struct Case {
    const char* line;
    std::optional<std::string> name;
  } cases[] = {
      {"using gpu: nvidia geforce rtx 4070 ti super", "RTX 4070 TI SUPER"},
      {"selected adapter = amd radeon rx 7900 xtx", "RX 7900 XTX"},
      {"gpu=intel arc a770 graphics", "ARC A770"},
      {"gpu=rtx 3060 laptop gpu", "RTX 3060 LAPTOP"},
      {"gpu=rtx 4090 ti super mobile", "RTX 4090 TI SUPER"},  // at most two suffix words
      {"nvidia rtx 4070 detected", std::nullopt},             // no marker
      {"gpu=rtx 4070ti", std::nullopt},                       // the model is 4070ti
      {"gpu=rtx 40 gtx 1080", "GTX 1080"},                    // a brand that fails gives way to the next
      {"gpu=rtx 4090", "RTX 4090"},
  };
  for (const auto& c : cases) EXPECT_EQ(gpu_name_from_line(c.line), c.name) << c.line;
}

TEST(NameKeys, ProcessorNames) {
  // The system's name and the reference's name for one processor must meet in the same key:
  // "Intel(R) Core(TM) i7-8700K CPU @ 3.70GHz" and "Core i7-8700K (6C/12T)" both become
  // "corei7-8700k".
  struct Case {
    const char* name;
    const char* key;
  } cases[] = {
      {"Intel(R) Core(TM) i7-8700K CPU @ 3.70GHz", "corei7-8700k"},
      {"Core i7-8700K (6C/12T)", "corei7-8700k"},
      {"AMD Ryzen 7 9800X3D 8-Core Processor", "ryzen79800x3d"},
      {"Ryzen 7 9800X3D (8C/16T)", "ryzen79800x3d"},
      {"12th Gen Intel(R) Core(TM) i5-12400F", "corei5-12400f"},
      {"AMD Ryzen 7 5800H with Radeon Graphics", "ryzen75800h"},
      {"  Core\xc2\xa0i3-14100F  ", "corei3-14100f"},  // any Unicode space separates words
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_hardware_name(c.name), c.key) << c.name;
}

TEST(NameKeys, GraphicsNames) {
  // The memory size is dropped from the key, so the 8 GB and 16 GB models of a card share one;
  // classification has to tell them apart by the adapter's memory.
  EXPECT_EQ(normalize_gpu_name("RTX 5060 Ti 16GB"), "RTX 5060 TI");
  EXPECT_EQ(normalize_gpu_name("RX 9070 XT (16 GB)"), "RX 9070 XT");
  EXPECT_EQ(normalize_gpu_name("NVIDIA Corporation AD102 [GeForce RTX 4090]"), "RTX 4090");
  // Trademark marks in adapter names do not hide the brand.
  EXPECT_EQ(normalize_gpu_name("Intel(R) Arc(TM) B580 Graphics"), "ARC B580");
  EXPECT_EQ(normalize_gpu_name("Steam Deck (Van Gogh APU)"), std::nullopt);
}

TEST(Tiers, Thresholds) {
  // The rows sit on both sides of each threshold: 60, 70 and 85 for processors, 60, 90 and 150 for
  // graphics. The scales differ, so a score of 85 is "ultra" for one and "mid" for the other.
  struct Case {
    std::uint32_t score;
    const char* cpu;
    const char* gpu;
  } cases[] = {{0, "low", "low"},     {59, "low", "low"},     {60, "mid", "mid"},     {69, "mid", "mid"},
               {70, "high", "mid"},   {84, "high", "mid"},    {85, "ultra", "mid"},   {89, "ultra", "mid"},
               {90, "ultra", "high"}, {149, "ultra", "high"}, {150, "ultra", "ultra"}};
  for (const auto& c : cases) {
    EXPECT_EQ(cpu_tier(c.score), c.cpu) << c.score;
    EXPECT_EQ(gpu_tier(c.score), c.gpu) << c.score;
  }
  EXPECT_EQ(cpu_tier(std::nullopt), "unknown");
  EXPECT_EQ(gpu_tier(std::nullopt), "unknown");
}

TEST(Tiers, Buckets) {
  // Sizes are rounded to whole GiB before a bucket is chosen: 3.49 becomes 3 and falls in "0-3",
  // 3.5 becomes 4 and falls in "4-7", and 0.4 becomes 0, which means unknown.
  struct Case {
    double gib;
    const char* vram;
    const char* ram;
  } cases[] = {{0.4, "unknown", "unknown"},  {0.5, "0-3", "0-7"},     {3.49, "0-3", "0-7"},
               {3.5, "4-7", "0-7"},          {7.4, "4-7", "0-7"},     {7.5, "8-11", "8-15"},
               {7.99, "8-11", "8-15"},       {11.5, "12-15", "8-15"}, {15.9, "16+", "16-31"},
               {16.0, "16+", "16-31"},       {31.5, "16+", "32-63"},  {63.5, "16+", "64+"},
               {-3.0, "unknown", "unknown"}, {1e30, "16+", "64+"}};
  // The rows -3.0 and 1e30 lie outside the range of an unsigned integer, where a plain C++
  // conversion is undefined, so rounding must bound them first.
  for (const auto& c : cases) {
    EXPECT_EQ(vram_bucket(rounded_gib(c.gib)), c.vram) << c.gib;
    EXPECT_EQ(ram_bucket(rounded_gib(c.gib)), c.ram) << c.gib;
  }
  EXPECT_EQ(rounded_gib(std::nullopt), 0u);
}

TEST(Reference, EmbeddedDocumentReads) {
  const auto& reference = hardware_reference();
  ASSERT_TRUE(reference);
  // front() on an empty vector is undefined, so these two checks must stop the test before the
  // entries are read.
  ASSERT_FALSE(reference->gpus.empty());
  ASSERT_FALSE(reference->cpus.empty());
  EXPECT_EQ(reference->gpus.front().name, "RTX 5090 (32 GB)");
  EXPECT_EQ(reference->gpus.front().score, 254u);
  EXPECT_EQ(reference->gpus.front().vram_gb, 32u);
  EXPECT_EQ(reference->cpus.front().name, "Ryzen 7 9800X3D (8C/16T)");
  EXPECT_EQ(reference->cpus.front().vram_gb, 0u);
  EXPECT_EQ(&hardware_reference(), &reference);  // read once
}

TEST(Reference, ReaderRules) {
  // An entry may be an array or an object, the two lists may use different forms, the memory size
  // may be missing, and an unknown key such as "source" is skipped.
  EXPECT_TRUE(
      read_reference(R"({"source":"x","cpus":[["A",1]],"gpus":[{"name":"B","score":2,"vramGb":4}]} )"));
  EXPECT_FALSE(read_reference(R"({"cpus":[],"gpus":[],"cpus":[]})"));
  EXPECT_FALSE(read_reference(R"({"cpus":[]})"));
  EXPECT_FALSE(read_reference(R"({"cpus":[{"name":"A"}],"gpus":[]})"));
  EXPECT_FALSE(read_reference(R"({"cpus":[{"name":"A","score":-1}],"gpus":[]})"));
  EXPECT_FALSE(read_reference(R"({"cpus":[],"gpus":[]} x)"));
}

// The two RTX 5060 Ti entries share a key and differ in memory, and their scores of 90 and 86 fall
// on either side of the "high" threshold, so the tier shows which entry was picked.
Reference sample() {
  return Reference{
      .cpus = {{"Ryzen 5 9600X (6C/12T)", 85, 0}, {"Core i3-14100F (4C/8T)", 60, 0}},
      .gpus = {{"RTX 5060 Ti 16GB", 90, 16}, {"RTX 5060 Ti 8GB", 86, 8}, {"RTX 4060 (8 GB)", 58, 8}},
  };
}

// Each adapter gets the same id, so these tests cannot tell two adapters apart by it.
GpuAdapterInfo adapter(std::string name, std::optional<double> vram) {
  return {.id = "adapter-0", .name = std::move(name), .vram_gb = vram};
}

TEST(Classify, FromSnapshotAndTheGamesGpu) {
  HardwareSnapshot s;
  s.cpu_name = "AMD Ryzen 5 9600X 6-Core Processor";
  s.ram_gb = 31.9;
  s.gpus = std::vector{adapter("NVIDIA GeForce RTX 5060 Ti", 15.6), adapter("AMD Radeon(TM) Graphics", 0.5)};
  // 15.6 rounds to 16 and picks the 16 GB entry, whose score of 90 is "high"; 31.9 rounds to 32
  // and lands in "32-63".
  EXPECT_EQ(classify_hardware(sample(), s, "RTX 5060 TI"), (Hardware{"ultra", "high", "16+", "32-63"}));
  // The adapter's memory picks between entries of one key.
  (*s.gpus)[0].vram_gb = 7.6;
  // 7.6 rounds to 8, so the 8 GB entry with its score of 86 now gives "mid".
  EXPECT_EQ(classify_hardware(sample(), s, "RTX 5060 TI"), (Hardware{"ultra", "mid", "8-11", "32-63"}));
  (*s.gpus)[0].vram_gb = 12.0;
  EXPECT_EQ(classify_hardware(sample(), s, "RTX 5060 TI").gpu_tier, "unknown");
  // No memory size: no entry can match.
  (*s.gpus)[0].vram_gb.reset();
  EXPECT_EQ(classify_hardware(sample(), s, "RTX 5060 TI"),
            (Hardware{"ultra", "unknown", "unknown", "32-63"}));
}

// The game's GPU name must match exactly one adapter of the snapshot; with none or several, both
// the tier and the memory bucket are unknown, while the RAM bucket is still answered.
TEST(Classify, WithoutAUniqueAdapterGpuAndVramAreUnknown) {
  HardwareSnapshot s;
  s.cpu_name = "Some Processor X1";
  s.ram_gb = 7.5;
  s.gpus = std::vector{adapter("NVIDIA GeForce RTX 4060", 8), adapter("NVIDIA GeForce RTX 4060", 8)};
  const Hardware unknown_gpu{"unknown", "unknown", "unknown", "8-15"};
  EXPECT_EQ(classify_hardware(sample(), s, "RTX 4060"), unknown_gpu);  // two identical adapters
  s.gpus->pop_back();
  EXPECT_EQ(classify_hardware(sample(), s, "RTX 4060"), (Hardware{"unknown", "low", "8-11", "8-15"}));
  EXPECT_EQ(classify_hardware(sample(), s, std::nullopt), unknown_gpu);  // the game named no GPU
  EXPECT_EQ(classify_hardware(sample(), s, "RTX 4070"), unknown_gpu);
}

TEST(Classify, NoInventoryGivesNoBlock) {
  EXPECT_FALSE(classify_session_hardware(std::nullopt, "RTX 4060"));
  // No reference is passed and this processor is not in sample(), so "mid" rests on data the
  // function finds itself: the score there must stay from 60 to 69.
  const auto block =
      classify_session_hardware(HardwareSnapshot{.cpu_name = "Intel(R) Core(TM) i3-13100F"}, {});
  ASSERT_TRUE(block);
  EXPECT_EQ(*block, (Hardware{"mid", "unknown", "unknown", "unknown"}));
  std::string out;
  json::encode_into(*block, out);
  EXPECT_EQ(out, R"({"cpuTier":"mid","gpuTier":"unknown","vramBucket":"unknown","ramBucket":"unknown"})");
}

}  // namespace
}  // namespace quillmere::hardware
