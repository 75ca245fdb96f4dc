// Backs up and verifies a save folder of 1 GiB in 5,000 files through the saves store, and the same folder
// with `cp -a` followed by `sha256sum` of every file, alternating; prints the ratio of the two times (our
// time / reference time; at most 1.0 = no slower than copying and hashing once with the system's tools).
//
// The backup does more than the reference: it hashes the live folder, copies it with every file made durable,
// hashes the copy and the live folder again, then verifies the stored backup once more.
//
// Usage: bench_saves [folder for the test tree] [rounds]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "managed/saves/backups.hpp"
#include "managed/saves/store.hpp"
#include "platform/files.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace quillmere;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

bool run(const std::string& command) {
  return std::system(command.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path folder =
      (argc > 1 ? std::filesystem::path(argv[1]) : std::filesystem::temp_directory_path()) /
      "quillmere-saves-bench";
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  constexpr int file_count = 5'000;
  constexpr std::uint64_t total = 1ull << 30;
  constexpr std::uint64_t file_size = total / file_count;

  std::filesystem::remove_all(folder);
  const std::filesystem::path base = std::filesystem::weakly_canonical(folder) / "live";
  const std::filesystem::path builds = std::filesystem::weakly_canonical(folder) / "managed-builds";
  {
    std::mt19937_64 random(7);
    std::vector<std::uint64_t> block(file_size / 8 + 1);
    for (int i = 0; i < file_count; ++i) {
      const auto dir = base / "saves" / ("slot" + std::to_string(i % 50));
      std::filesystem::create_directories(dir);
      for (auto& word : block) word = random();
      std::ofstream out(dir / ("save" + std::to_string(i) + ".sav"), std::ios::binary);
      out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(file_size));
      if (!out) {
        std::fprintf(stderr, "cannot write the test tree in %s\n", folder.c_str());
        return 1;
      }
    }
  }
  std::filesystem::create_directories(builds);
  const managed::Location live{base, managed::SaveLayout::saves};
  const managed::ManagedRoot root{builds, "bench.build"};
  (void)managed::scan_save_tree(live);  // warm the page cache for both sides
  run("sync");

  double ours = 1e300, reference = 1e300;
  for (int i = 0; i < rounds; ++i) {
    auto start = Clock::now();
    {
      auto store = managed::open_saves_store(root);
      if (!store) {
        std::fprintf(stderr, "store: %s\n", std::string(managed::error_code_text(store.error())).c_str());
        return 1;
      }
      auto made =
          managed::create_save_backup(*store, root.build_id, "1.0", live, "round " + std::to_string(i));
      if (!made) {
        std::fprintf(stderr, "backup: %s\n", std::string(managed::error_code_text(made.error())).c_str());
        return 1;
      }
      auto verified = managed::verify_save_backup(store->folder, store->index.slots.back());
      if (!verified) {
        std::fprintf(stderr, "verify: %s\n", std::string(managed::error_code_text(verified.error())).c_str());
        return 1;
      }
    }
    ours = std::min(ours, seconds_since(start));
    std::filesystem::remove_all(builds / "save-backups");
    run("sync");

    start = Clock::now();
    const std::string copy = (folder / "copy").string();
    if (!run("cp -a '" + base.string() + "' '" + copy + "' && find '" + copy +
             "' -type f -print0 | xargs -0 sha256sum > /dev/null")) {
      std::fprintf(stderr, "reference run failed\n");
      return 1;
    }
    reference = std::min(reference, seconds_since(start));
    std::filesystem::remove_all(copy);
    run("sync");
  }
  std::filesystem::remove_all(folder);

  std::printf("backup + verify (%d files, 1 GiB): %.3f s\n", file_count, ours);
  std::printf("cp -a + sha256sum of every file:    %.3f s\n", reference);
  std::printf("ratio (our time / reference time): %.3f  (aim: <= 1.0)\n", ours / reference);
  return 0;
}
