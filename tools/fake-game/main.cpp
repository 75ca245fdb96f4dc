// A stand-in for a game build, installed by the tests as a build's entry (also under other names). It
// follows a script, one command per line, from the file named by FAKE_GAME_SCRIPT or, without it, the file
// "fake-game.script" beside the executable:
//
//   record PATH          write what it received (arguments, folder, environment, input, descriptors) as JSON
//   out TEXT / err TEXT  write TEXT and a line feed to standard output / error (\r \n \t \\ \xNN escapes)
//   rawout TEXT          write TEXT without a line feed
//   fill BYTES           write BYTES bytes of filler lines to standard output
//   blast MIB            write MIB mebibytes to standard output as fast as it can
//   fps VALUE COUNT MS   write "fps: VALUE" COUNT times, MS milliseconds apart
//   sleep MS             wait
//   spawn PROGRAM SCRIPT start PROGRAM with FAKE_GAME_SCRIPT=SCRIPT and go on
//   daemon PROGRAM SCRIPT the same, detached: on Linux through a double fork with setsid, so it is nobody's
//                        child; on Windows with no console and a process group of its own
//   waitall              wait for the children it started
//   pidfile PATH         append its process id to PATH
//   ping PATH            write one byte to PATH (a FIFO a benchmark waits on)
//   save PATH TEXT       write TEXT to PATH
//   append PATH TEXT     add TEXT and a line feed to PATH, making its folders first; a PATH that begins with
//                        "$NAME/" begins with the environment variable NAME's value instead (the current
//                        folder when it is unset), as a game finds its data folder
//   alloc MIB            allocate and touch MIB mebibytes
//   title TEXT           show a window titled TEXT on the desktop (the X display, when there is one) and make
//                        it active; on Windows the window draws frames and "{fps}" in TEXT shows their rate
//   play FPS TEXT        until it is ended: every half second title the window "TEXT · FPS fps" and write
//                        "fps: FPS" to standard output, as a game showing its frame rate does
//   exit CODE            end with CODE
//   crash SIGNAL         end by SEGV, ABRT, ILL, FPE or TRAP (on Windows: with the matching exception code)
//   hang                 ignore SIGTERM and wait for ever
// The parts that differ between the systems are in system_linux.cpp and system_windows.cpp.
// At the end of the script it exits with 0.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "system.hpp"

namespace {

std::vector<std::string> g_argv;

std::string unescape(const std::string& in) {
  std::string out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '\\' || i + 1 >= in.size()) {
      out.push_back(in[i]);
      continue;
    }
    const char c = in[++i];
    if (c == 'n')
      out.push_back('\n');
    else if (c == 'r')
      out.push_back('\r');
    else if (c == 't')
      out.push_back('\t');
    else if (c == 'x' && i + 2 < in.size()) {
      out.push_back(static_cast<char>(std::stoi(in.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else
      out.push_back(c);
  }
  return out;
}

std::string json_string(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out + "\"";
}

std::filesystem::path as_path(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

void record(const std::string& path) {
  std::string j = "{\"argv\":[";
  for (std::size_t i = 0; i < g_argv.size(); ++i) j += (i ? "," : "") + json_string(g_argv[i]);
  const auto cwd = std::filesystem::current_path().u8string();
  j += "],\"cwd\":" + json_string(std::string(cwd.begin(), cwd.end())) + ",\"env\":[";
  bool first = true;
  for (const auto& e : fake_game::environment()) {
    j += (first ? "" : ",") + json_string(e);
    first = false;
  }
  j += "],\"stdinEof\":";
  j += fake_game::input_at_end() ? "true" : "false";
  j += ",\"fds\":[";
  first = true;
  for (const int fd : fake_game::open_descriptors()) {
    j += (first ? "" : ",") + std::to_string(fd);
    first = false;
  }
  j += "]}";
  std::ofstream(as_path(path), std::ios::trunc) << j;
}

}  // namespace

int main(int argc, char** argv) {
  g_argv = fake_game::arguments(argc, argv);
  // The whole script is read first, so no descriptor of its own is open while it runs.
  std::istringstream in([] {
    std::ifstream file(fake_game::script_path(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
  }());
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream words(line);
    std::string cmd;
    words >> cmd;
    std::string rest;
    std::getline(words >> std::ws, rest);
    if (cmd.empty() || cmd[0] == '#') continue;
    std::istringstream args(rest);
    if (cmd == "record") {
      record(rest);
    } else if (cmd == "out") {
      fake_game::write_out(1, unescape(rest) + "\n");
    } else if (cmd == "err") {
      fake_game::write_out(2, unescape(rest) + "\n");
    } else if (cmd == "rawout") {
      fake_game::write_out(1, unescape(rest));
    } else if (cmd == "fill") {
      std::size_t bytes = 0;
      args >> bytes;
      std::string chunk(99, 'f');
      chunk.push_back('\n');
      while (bytes > 0) {
        const std::size_t n = std::min(bytes, chunk.size());
        fake_game::write_out(1, chunk.substr(0, n));
        bytes -= n;
      }
    } else if (cmd == "blast") {
      std::size_t mib = 0;
      args >> mib;
      std::string block(1 << 16, 'b');
      for (std::size_t i = 63; i < block.size(); i += 64) block[i] = '\n';
      for (std::size_t i = 0; i < mib * 16; ++i) fake_game::write_out(1, block);
    } else if (cmd == "fps") {
      std::string value;
      int count = 0, ms = 0;
      args >> value >> count >> ms;
      for (int i = 0; i < count; ++i) {
        fake_game::write_out(1, "fps: " + value + "\n");
        if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      }
    } else if (cmd == "sleep") {
      int ms = 0;
      args >> ms;
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    } else if (cmd == "spawn" || cmd == "daemon") {
      std::string program, script;
      args >> program >> script;
      fake_game::start(program, script, cmd == "daemon");
    } else if (cmd == "waitall") {
      fake_game::wait_children();
    } else if (cmd == "ping") {
      fake_game::ping(rest);
    } else if (cmd == "pidfile") {
      std::ofstream(as_path(rest), std::ios::app) << fake_game::process_id() << "\n";
    } else if (cmd == "save") {
      std::string path, text;
      args >> path;
      std::getline(args >> std::ws, text);
      std::ofstream(as_path(path), std::ios::trunc) << text;
    } else if (cmd == "append") {
      std::string path, text;
      args >> path;
      std::getline(args >> std::ws, text);
      if (path.starts_with('$')) {
        const auto slash = path.find('/');
        const char* value = std::getenv(path.substr(1, slash - 1).c_str());
        path = std::string(value && *value ? value : ".") +
               (slash == std::string::npos ? "" : path.substr(slash));
      }
      std::error_code ec;
      const std::filesystem::path target = as_path(path);
      if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path(), ec);
      std::ofstream(target, std::ios::app) << text << "\n";
    } else if (cmd == "play") {
      std::string fps, text;
      args >> fps;
      std::getline(args >> std::ws, text);
      for (;;) {
        fake_game::set_title(text + " \xC2\xB7 " + fps + " fps");
        fake_game::write_out(1, "fps: " + fps + "\n");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
      }
    } else if (cmd == "alloc") {
      std::size_t mib = 0;
      args >> mib;
      auto* p = static_cast<volatile char*>(std::malloc(mib << 20));
      for (std::size_t i = 0; p && i < (mib << 20); i += 4096) p[i] = 1;
    } else if (cmd == "title") {
      fake_game::set_title(rest);
    } else if (cmd == "exit") {
      std::fflush(nullptr);
      fake_game::exit_now(std::atoi(rest.c_str()));
    } else if (cmd == "crash") {
      fake_game::crash(rest);
    } else if (cmd == "hang") {
      fake_game::hang();
    }
  }
  return 0;
}
