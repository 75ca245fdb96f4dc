// Reads, validates and writes back a 2 MiB bootstrap document with the catalog's readers and writers, and
// times nlohmann-json's plain parse of the same bytes in the same run; prints both and their ratio (lower is
// better; the reference does no validation and no write-back).
//   build/bin/catalog_bench [runs]
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "catalog/bootstrap.hpp"

namespace {

// Builds one catalog entry as JSON text. Only the id, name, rank, project and score follow i: 100
// gives "build-100", rank 100, project "owner__repo-3" (100 % 97) and score 0.3 (100 % 100, then
// 100 % 7 + 1). The escaped quotes and non-ASCII name make the readers decode strings, not just
// copy them.
std::string build_entry(int i) {
  const std::string n = std::to_string(i);
  return R"({"hardwareStatus":{"environment":{"platform":"windows","d3d12Runtime":true,"radeonRDNA":[2,3]},"origin":"fixed","state":"verified","reasons":["uncovered_capability"],"uncovered":["x86_64_v3"]},)"
         R"("sync":{"fallback":{"latestVersion":"1.4.2","verifiedAt":"2024-05-30","reason":"stalled"},"checking":false,"packageVersion":"1.4.1"},)"
         R"("buildId":"build-)" +
         n + R"(","projectId":"owner__repo-)" + std::to_string(i % 97) + R"(","name":"Community build )" + n +
         R"( — 社区版本","kind":"leaderboard","rank":)" + n +
         R"(,"stage":"Beta","stageCode":"beta","gameBase":"orvik","projectDescription":"Needs \"shader\" cache\n",)"
         R"("projectURL":"https://service.example/can-i-run?project=)" +
         n +
         R"(","releaseURL":"https://github.com/owner/repo/releases","packageAvailability":"available","hasManagedPackages":true,)"
         R"("requirements":{"verifiedVersion":"1.4.1","os":"windows-x64","win11":false,"avx2":true,"dx12":true,"dx12MeshShaders":false,"shaderModel":"6.6","barycentrics":false,"dxr":true,"nvidiaRtx":false,"minRamGb":16,"recommendedRamGb":32,"ssdRequired":true,"minSystemFreeGb":40},)"
         R"("standing":{"score":)" +
         std::to_string(i % 100) + "." + std::to_string(i % 7 + 1) +
         R"(,"fps":61.25,"reports":12,"rt":"on"},"projectReport":null})";
}

// Adds whole entries until the text reaches the target, so the result overshoots by at most one
// entry plus the closing text.
std::string bootstrap_document(std::size_t target_bytes) {
  std::string doc =
      R"({"schemaVersion":1,"snapshotId":"snap","rulesVersion":"7","generatedAt":"2024-06-01T08:30:00Z","sourceDate":"2024-05-31","stale":false,)"
      R"("clientPolicy":{"minLauncherVersion":"0.9.0","latestLauncherVersion":"1.0.0","updateUrgency":"none","revokedBuildIds":[],"revokedDigests":[]},)"
      R"("games":{"orvik":{"name":"Orvik","primaryExe":"Orvik.exe","requiredFiles":[{"path":"data/core.pak","minBytes":1048576}]}},"builds":[)";
  for (int i = 0; doc.size() < target_bytes; ++i) {
    if (i) doc += ',';
    doc += build_entry(i);
  }
  doc += R"(],"hardwareReference":{"syncedAt":"2024-05-31","targets":[]},"newsHighlights":[]})";
  return doc;
}

// Sorts the samples and takes the one at index size / 2: the 11th of 21, or the upper of the
// middle two when the count is even. It needs at least one run, since an empty list has no element
// to return.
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
  // atoi gives 0 for text that is not a number; raising that to 1 keeps the median's list from
  // being empty.
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
  const std::string doc = bootstrap_document(2 * 1024 * 1024);
  // This untimed read proves that the document passes validation, so the timed lambda below can
  // dereference its own result unchecked. It also supplies the build count printed at the end.
  auto check = quillmere::catalog::read_bootstrap_response(doc);
  if (!check) {
    std::fprintf(stderr, "catalog_bench: the generated document does not read: %s\n",
                 check.error().message.c_str());
    return 1;
  }
  std::size_t sink = 0;
  // The value and the output string are local to the lambda, so each sample also pays for
  // allocating and freeing them.
  const double ours = median_ms(runs, [&] {
    auto value = quillmere::catalog::read_bootstrap_response(doc);
    std::string out;
    quillmere::json::encode_into(*value, out);
    sink += out.size();
  });
  const double reference = median_ms(runs, [&] { sink += nlohmann::json::parse(doc).size(); });
  std::printf("document: %zu bytes, %zu builds, median of %d runs\n", doc.size(), check->builds.size(), runs);
  std::printf("read + validate + write (catalog): %.2f ms\n", ours);
  std::printf("plain parse (nlohmann-json):       %.2f ms\n", reference);
  // The test uses the unrounded ratio: 0.904 prints as 0.90 and still reads "NOT met". A missed
  // target does not change the exit code.
  std::printf("ratio: %.2f (target at most 0.90: %s)\n", ours / reference,
              ours / reference <= 0.9 ? "met" : "NOT met");
  // Using sink here keeps the timed results observable, so the optimizer cannot drop the work; any
  // non-zero total exits with 0.
  return sink == 0;
}
