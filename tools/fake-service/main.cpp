// quillmere-fake-service --port N --scenario NAME [--fixtures DIR] [--until-stdin-closes] [--log-ranges]
//
// Serves a scenario on https://127.0.0.1:N until standard input closes or the process is told to stop. The
// first line of standard output is the origin; every request then gets one line. With --log-ranges, the line
// of a request that carries a Range header ends with " range=<value>".
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

#include "fake_service.hpp"

namespace {

// Written by the signal handler and the stdin thread and polled by main, so it has to be atomic.
std::atomic<bool> stopping{false};

// Just sets the flag: a signal handler may do very little, so the server is stopped from main.
void on_signal(int) {
  stopping = true;
}

// Returns 2 for a bad command line; a server that fails to start gives 1.
int usage(const std::string& why) {
  std::fprintf(stderr,
               "quillmere-fake-service: %s\nusage: quillmere-fake-service [--port N] [--scenario NAME] "
               "[--fixtures DIR] [--until-stdin-closes] [--log-ranges]\n",
               why.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quillmere;
  int port = 0;
  std::string scenario = "catalog";
  bool wait_for_stdin = false;
  bool log_ranges = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Checked ahead of the branches that take a value, because they read argv[++i] without a
    // bounds test.
    if ((arg == "--port" || arg == "--scenario" || arg == "--fixtures") && i + 1 >= argc)
      return usage("missing value after " + arg);
    if (arg == "--port") {
      try {
        port = std::stoi(argv[++i]);
      } catch (...) {
        // Text that isn't a number, or overflows int, becomes -1 and is caught by the range test.
        port = -1;
      }
      if (port < 0 || port > 65535) return usage("bad port");
    } else if (arg == "--scenario") {
      scenario = argv[++i];
    } else if (arg == "--fixtures") {
      std::error_code ec;
      // The error_code form returns false for a missing folder instead of throwing.
      if (!std::filesystem::is_directory(argv[++i], ec))
        return usage(std::string("no such folder ") + argv[i]);
      fake_service::set_fixture_dir(argv[i]);
    } else if (arg == "--until-stdin-closes") {
      wait_for_stdin = true;
    } else if (arg == "--log-ranges") {
      log_ranges = true;
    } else {
      return usage("unknown option " + arg);
    }
  }
  const fake_service::Scenario* setup = fake_service::find_scenario(scenario);
  if (!setup) {
    std::string known;
    for (const auto& n : fake_service::scenario_names()) known += (known.empty() ? "" : ", ") + n;
    return usage("unknown scenario " + scenario + " (known: " + known + ")");
  }
  // Setup runs after the whole command line is read, so the fixture folder is set by then wherever
  // --fixtures stood.
  fake_service::Server server;
  (*setup)(server);
  fake_service::Options options;
  options.port = static_cast<std::uint16_t>(port);
  options.on_request = [log_ranges](const fake_service::LoggedRequest& r) {
    std::string range;
    if (log_ranges) {
      for (const auto& [name, value] : r.headers) {
        // Keeps the first Range header; a value of "bytes=100-" is logged as " range=bytes=100-".
        if (range.empty() && (name == "Range" || name == "range")) range = " range=" + value;
      }
    }
    std::printf("%s %s conn=%llu%s\n", r.method.c_str(), r.target.c_str(),
                static_cast<unsigned long long>(r.connection), range.c_str());
    std::fflush(stdout);
  };
  if (auto error = server.start(options)) {
    std::fprintf(stderr, "quillmere-fake-service: %s\n", error->c_str());
    return 1;
  }
  // Flushed because output to a pipe is buffered, and a parent process may be waiting for the
  // origin.
  std::printf("%s\n", server.origin().c_str());
  std::fflush(stdout);
  std::signal(SIGTERM, on_signal);
  std::signal(SIGINT, on_signal);
  if (wait_for_stdin) {
    // Detached because getline can block for good; after a signal, main must return without
    // waiting for it.
    std::thread([] {
      std::string line;
      while (std::getline(std::cin, line)) {
      }
      stopping = true;
    }).detach();
  }
  while (!stopping) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  server.stop();
  return 0;
}
