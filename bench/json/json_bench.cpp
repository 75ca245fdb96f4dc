// Reads and writes a 2 MiB catalog-like document with the launcher's JSON layer and with nlohmann-json's own
// parse and dump of the same bytes, and prints the ratio of the two (lower is better; 1.0 means equal).
//   build/bin/json_bench [runs]
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "json/read.hpp"
#include "json/write.hpp"

namespace {

// Repeats one entry shape that mixes nested objects, arrays, escapes, non-ASCII text, null and
// fractions. For i = 100 the project is "project-3", sizeBytes is 1048576 + 3700 = 1052276 and the
// score is 0.3. The size is tested before each entry, so the last one may run past the target.
std::string catalog_like(std::size_t target_bytes) {
  std::string doc = R"({"schemaVersion":1,"snapshotId":"snap-2026-12-01","stale":false,"builds":[)";
  for (int i = 0; doc.size() < target_bytes; ++i) {
    if (i) doc += ',';
    const std::string n = std::to_string(i);
    doc += R"({"id":"build-)" + n + R"(","title":"Community build )" + n +
           R"( — 社区版本","projectId":"project-)" + std::to_string(i % 97) +
           R"(","kind":"release","tags":["stable","x64","opengl"],"sizeBytes":)" + std::to_string(1048576 + i * 37) +
           R"(,"score":)" + std::to_string(i % 100) + "." + std::to_string(i % 7 + 1) +
           R"(,"requirements":{"memoryGb":8,"gpu":{"vendor":"any","vramMb":2048},"notes":"Needs \"shader\" cache\n"},)"
           R"("fps":[60.0,58.5,61.25,59.0],"stale":false,"published":null,"url":"https://example.invalid/b/)" + n +
           R"("})";
  }
  doc += "]}";
  return doc;
}

// Times each call separately and returns the middle sample, so a few slow outliers do not shift
// the result as they would a mean.
template <class F>
double median_ms(int runs, F&& f) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 21;
  const std::string doc = catalog_like(2 << 20);
  std::size_t sink = 0;

  // One sample covers both parse and write. The result must hold a value before it is
  // dereferenced, so a refused document aborts the run.
  const double ours = median_ms(runs, [&] {
    auto v = quillmere::json::parse(doc);
    if (!v) std::abort();
    sink += quillmere::json::to_string(*v).size();
  });
  // nlohmann's parse throws on bad input, so no check is needed here. Its default object type
  // keeps keys sorted, which is part of the cost.
  const double reference = median_ms(runs, [&] {
    auto v = nlohmann::json::parse(doc);
    sink += v.dump().size();
  });
  // This variant keeps keys in insertion order. Its time is printed for comparison but does not
  // enter the ratio.
  const double reference_ordered = median_ms(runs, [&] {
    auto v = nlohmann::ordered_json::parse(doc);
    sink += v.dump().size();
  });
  std::printf("document: %zu bytes, %d runs (median)\n", doc.size(), runs);
  std::printf("quillmere json read+write:     %8.2f ms\n", ours);
  std::printf("nlohmann json parse+dump:      %8.2f ms\n", reference);
  std::printf("nlohmann ordered_json parse+dump: %5.2f ms\n", reference_ordered);
  // For example, 15 ms against 10 ms prints 1.50x, within the aim; the exit code does not depend
  // on it.
  std::printf("ratio against nlohmann json: %.2fx (aim: at most 2x)\n", ours / reference);
  // Reading sink keeps the optimizer from discarding the timed work.
  return sink == 0;
}
