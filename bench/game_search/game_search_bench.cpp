// Walks a generated drive of 20,000 folders (the root, 20, 400 and 19,579 below them at depths 1 to 3) and
// 200,000 files (ten in every folder, five of the deepest folders holding the game) with the game-folder
// search, and with `find` asking the same question: which folders down to depth 3 hold "game.exe", never
// entering the skipped names. Both run alternately over the same tree from the page cache; the best time of
// each is kept. Prints the ratio our time / find's time (aim: at most 1.0).
//
// find can only tell that a depth-3 folder holds the executable by listing it, so its equivalent command
// reads one level more than the search, which probes the executable's name directly; the figure against a
// bare `find -maxdepth 3 -type d` over the same folders is printed too, for the cost of the walk alone.
//
// Usage: bench_game_search [folder for the tree] [rounds]
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "managed/folders/game_search.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int files_per_folder = 10;
constexpr int game_folders = 5;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

bool make_files(const std::string& folder, int count, bool game) {
  for (int i = 0; i < count; ++i) {
    std::string name = folder + "/file" + std::to_string(i) + ".dat";
    if (game && i == 0) name = folder + "/game.exe";
    if (game && i == 1) name = folder + "/data.rpf";
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    if (game && i == 0)
      (void)::write(fd,
                    "\x7f"
                    "ELF",
                    4);
    ::close(fd);
  }
  return true;
}

// Returns the folder count (the root included) and the file count.
std::pair<long, long> make_tree(const std::string& root) {
  long folders = 1, files = 0;
  if (::mkdir(root.c_str(), 0755) != 0 || !make_files(root, files_per_folder, false)) return {0, 0};
  files += files_per_folder;
  int deep = 0, games = 0;
  const char* skipped[] = {"Windows", "node_modules", ".git", "AppData"};
  for (int a = 0; a < 20; ++a) {
    // Four of the top folders carry skipped names; their trees are walked by neither side.
    const std::string level1 = root + "/" + (a < 4 ? std::string(skipped[a]) : "top" + std::to_string(a));
    ::mkdir(level1.c_str(), 0755);
    make_files(level1, files_per_folder, false);
    ++folders, files += files_per_folder;
    for (int b = 0; b < 20; ++b) {
      const std::string level2 = level1 + "/mid" + std::to_string(b);
      ::mkdir(level2.c_str(), 0755);
      make_files(level2, files_per_folder, false);
      ++folders, files += files_per_folder;
      const int leaves = deep < 379 ? 49 : 48;
      ++deep;
      for (int c = 0; c < leaves; ++c) {
        const std::string level3 = level2 + "/leaf" + std::to_string(c);
        ::mkdir(level3.c_str(), 0755);
        const bool game = a >= 4 && b == 7 && c == 3 && games < game_folders;
        games += game ? 1 : 0;
        if (!make_files(level3, files_per_folder, game)) return {0, 0};
        ++folders, files += files_per_folder;
      }
    }
  }
  return {folders, files};
}

std::set<std::string> run_find(const std::string& command) {
  std::set<std::string> lines;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return lines;
  char line[4096];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    lines.insert(std::filesystem::path(text).parent_path().string());
  }
  ::pclose(pipe);
  return lines;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quillmere;
  const std::filesystem::path folder = argc > 1 ? argv[1] : std::filesystem::temp_directory_path();
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  const std::string root = (folder / ("quillmere-search-bench-" + std::to_string(::getpid()))).string();

  const auto [folders, files] = make_tree(root);
  if (folders != 20'000 || files != 200'000) {
    std::fprintf(stderr, "cannot build the tree in %s (%ld folders, %ld files)\n", root.c_str(), folders,
                 files);
    std::filesystem::remove_all(root);
    return 1;
  }

  const catalog::GameBase game{"Game", "game.exe", {{"data.rpf", 0}}};
  const std::vector<std::string> roots = {root + "/"};
  const std::atomic<bool> cancel(false);
  std::string names;
  for (const char* name : {".git", "winsxs", "windows", "appdata", "recovery", "system32", "perflogs",
                           "msocache", "programdata", "windowsapps", "$recycle.bin", "node_modules",
                           "documents and settings", "system volume information"}) {
    names += std::string(names.empty() ? "" : " -o ") + "-iname '" + name + "'";
  }
  const std::string find_equivalent = "find '" + root + "' -maxdepth 4 -mindepth 1 \\( -type d \\( " + names +
                                      " \\) -prune \\) -o \\( -type f -name game.exe -print \\)";
  const std::string find_folders = "find '" + root + "' -maxdepth 3 \\( -type d \\( " + names +
                                   " \\) -prune \\) -o \\( -type d -name nothing-matches -print \\)";

  double ours = 1e300, equivalent = 1e300, folders_only = 1e300;
  std::set<std::string> our_set, find_set;
  managed::GameSearchResult last;
  (void)run_find(find_equivalent);  // warm the page cache and the dentry cache
  for (int i = 0; i < rounds; ++i) {
    auto start = Clock::now();
    auto result = managed::walk_for_game_folder(roots, game, {}, cancel, roots);
    ours = std::min(ours, seconds_since(start));
    if (!result) {
      std::fprintf(stderr, "the search failed\n");
      std::filesystem::remove_all(root);
      return 1;
    }
    last = std::move(*result);

    start = Clock::now();
    find_set = run_find(find_equivalent);
    equivalent = std::min(equivalent, seconds_since(start));

    start = Clock::now();
    (void)run_find(find_folders);
    folders_only = std::min(folders_only, seconds_since(start));
  }
  std::filesystem::remove_all(root);

  for (const auto& candidate : last.candidates) our_set.insert(candidate.path.string());
  if (our_set != find_set || our_set.size() != game_folders || last.limited) {
    std::fprintf(stderr, "the results differ: search %zu folders (limited %d), find %zu\n", our_set.size(),
                 last.limited ? 1 : 0, find_set.size());
    return 1;
  }
  std::printf("tree: %ld folders, %ld files; the search visited %llu folders and found %zu\n", folders, files,
              static_cast<unsigned long long>(last.visited), our_set.size());
  std::printf("walk_for_game_folder:                 %.1f ms\n", ours * 1e3);
  std::printf("find, the same name tests:            %.1f ms\n", equivalent * 1e3);
  std::printf("find -maxdepth 3 -type d (walk only): %.1f ms\n", folders_only * 1e3);
  std::printf("ratio (our time / find's time): %.3f  (aim: <= 1.0)\n", ours / equivalent);
  std::printf("ratio against the bare folder walk:  %.3f\n", ours / folders_only);
  return 0;
}
