// Hashes one 1 GiB file with file_sha256_hex and with `openssl dgst -sha256`, alternating, and prints the
// throughput ratio (reference time / our time; 1.0 = as fast as the reference, higher is faster).
//
// Usage: bench_sha256 [folder for the test file] [rounds]
// The file is written once, read once to warm the page cache, and removed at the end, so both sides hash
// from memory and the figure compares the hashing, not the disk.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "managed/files/digest.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string openssl_digest(const std::filesystem::path& file) {
  const std::string command = "openssl dgst -sha256 -r '" + file.string() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  char line[256] = {};
  const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
  ::pclose(pipe);
  return got ? std::string(line).substr(0, 64) : std::string();
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path folder = argc > 1 ? argv[1] : std::filesystem::temp_directory_path();
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  const std::filesystem::path file = folder / "quillmere-sha256-bench.bin";
  constexpr std::uint64_t size = 1ull << 30;

  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    std::mt19937_64 random(42);
    std::vector<std::uint64_t> block(1 << 17);
    for (std::uint64_t written = 0; written < size; written += block.size() * 8) {
      for (auto& word : block) word = random();
      out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
    }
    if (!out) {
      std::fprintf(stderr, "cannot write %s\n", file.c_str());
      return 1;
    }
  }
  (void)quillmere::managed::file_sha256_hex(file);  // warm the page cache

  double ours = 1e300, reference = 1e300;
  std::string our_digest, reference_digest;
  for (int i = 0; i < rounds; ++i) {
    auto start = Clock::now();
    auto digest = quillmere::managed::file_sha256_hex(file);
    ours = std::min(ours, seconds_since(start));
    our_digest = digest ? *digest : "error";

    start = Clock::now();
    reference_digest = openssl_digest(file);
    reference = std::min(reference, seconds_since(start));
  }
  std::filesystem::remove(file);

  if (our_digest != reference_digest) {
    std::fprintf(stderr, "digests differ: %s vs %s\n", our_digest.c_str(), reference_digest.c_str());
    return 1;
  }
  const double gib = static_cast<double>(size) / (1 << 30);
  std::printf("file_sha256_hex:      %.3f s (%.2f GiB/s)\n", ours, gib / ours);
  std::printf("openssl dgst -sha256: %.3f s (%.2f GiB/s)\n", reference, gib / reference);
  std::printf("ratio (openssl time / our time): %.3f  (aim: >= 0.95)\n", reference / ours);
  return 0;
}
