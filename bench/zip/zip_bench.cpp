// Extracts one large archive of real files with extract_zip_package, with `unzip` and with Python's zipfile
// module, each into a fresh folder on the same file system, and prints the ratios (their time / ours; 1.0 =
// as fast, higher is faster). Ours also does what the others do not: it hashes every file, marks it as
// downloaded, and makes each file durable before it lists it.
//
// Usage: bench_zip [folder] [rounds] [source folder for the archive]
// The archive (about 1 GiB of files from the source folder, deflated) is built once with
// make_archive.py and kept in the folder for later runs.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "managed/zip/extract_zip.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double run(const std::string& command) {
  const auto start = Clock::now();
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string shell_quoted(const fs::path& p) {
  return "'" + p.string() + "'";
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path folder =
      fs::path(argc > 1 ? argv[1] : fs::temp_directory_path().string()) / "quillmere-zip-bench";
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  const std::string source = argc > 3 ? argv[3] : "/usr/lib/x86_64-linux-gnu";
  fs::create_directories(folder);
  const fs::path archive = folder / "real.zip";
  if (!fs::exists(archive)) {
    std::printf("building the archive from %s: ", source.c_str());
    std::fflush(stdout);
    run("python3 " + shell_quoted(fs::path(QUILLMERE_BENCH_DIR) / "make_archive.py") + " " +
        shell_quoted(source) + " " + shell_quoted(archive));
  }
  const fs::path out = folder / "out";
  double ours = 1e300, unzip = 1e300, zipfile = 1e300;
  std::size_t files = 0;
  for (int round = 0; round < rounds; ++round) {
    fs::remove_all(out);
    fs::create_directories(out);
    std::vector<quillmere::managed::InstalledFile> listed;
    const auto start = Clock::now();
    auto result = quillmere::managed::zip::extract_zip_package(archive, out, ~0ull, listed);
    const double t = std::chrono::duration<double>(Clock::now() - start).count();
    if (!result) {
      std::fprintf(stderr, "extraction failed: %s\n",
                   std::string(quillmere::managed::error_code_text(result.error())).c_str());
      return 1;
    }
    files = listed.size();
    ours = std::min(ours, t);

    fs::remove_all(out);
    unzip = std::min(unzip, run("unzip -q " + shell_quoted(archive) + " -d " + shell_quoted(out)));
    fs::remove_all(out);
    zipfile = std::min(
        zipfile,
        run("python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' " +
            shell_quoted(archive) + " " + shell_quoted(out)));
    std::printf("round %d: ours %.3f s, unzip %.3f s, zipfile %.3f s\n", round + 1, t, unzip, zipfile);
  }
  fs::remove_all(out);
  std::printf("%zu files from %s (%.0f MB archive), best of %d\n", files, archive.c_str(),
              fs::file_size(archive) / 1e6, rounds);
  std::printf("ratio (unzip / ours):   %.2f\n", unzip / ours);
  std::printf("ratio (zipfile / ours): %.2f\n", zipfile / ours);
  return 0;
}
