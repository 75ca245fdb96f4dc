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
//   daemon PROGRAM SCRIPT the same through a double fork with setsid, so it is nobody's child
//   waitall              wait for the children it started
//   pidfile PATH         append its process id to PATH
//   ping PATH            write one byte to PATH (a FIFO a benchmark waits on)
//   save PATH TEXT       write TEXT to PATH
//   append PATH TEXT     add TEXT and a line feed to PATH, making its folders first; a PATH that begins with
//                        "$NAME/" begins with the environment variable NAME's value instead (the current
//                        folder when it is unset), as a game finds its data folder
//   alloc MIB            allocate and touch MIB mebibytes
//   title TEXT           show a window titled TEXT on the X display (when there is one) and make it active
//   play FPS TEXT        until it is ended: every half second title the window "TEXT · FPS fps" and write
//                        "fps: FPS" to standard output, as a game showing its frame rate does
//   exit CODE            end with CODE
//   crash SIGNAL         end by SEGV, ABRT, ILL, FPE or TRAP
//   hang                 ignore SIGTERM and wait for ever
// At the end of the script it exits with 0.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifdef FAKE_GAME_HAVE_XCB
#include <xcb/xcb.h>
#endif

extern char** environ;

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

void write_all(int fd, const std::string& s) {
  std::size_t off = 0;
  while (off < s.size()) {
    const ssize_t n = ::write(fd, s.data() + off, s.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    off += static_cast<std::size_t>(n);
  }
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

void record(const std::string& path) {
  std::string j = "{\"argv\":[";
  for (std::size_t i = 0; i < g_argv.size(); ++i) j += (i ? "," : "") + json_string(g_argv[i]);
  j += "],\"cwd\":" + json_string(std::filesystem::current_path().string()) + ",\"env\":[";
  bool first = true;
  for (char** e = environ; *e; ++e) {
    j += (first ? "" : ",") + json_string(*e);
    first = false;
  }
  char byte = 0;
  const ssize_t got = ::read(0, &byte, 1);
  j += "],\"stdinEof\":";
  j += got == 0 ? "true" : "false";
  j += ",\"fds\":[";
  first = true;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::atoi(entry.path().filename().c_str());
    if (fd <= 2) continue;
    // The listing's own descriptor is open while it runs; it points at this very folder.
    std::error_code ec;
    auto target = std::filesystem::read_symlink(entry.path(), ec);
    if (!ec && target.string().find("/fd") != std::string::npos && target.string().starts_with("/proc/"))
      continue;
    j += (first ? "" : ",") + std::to_string(fd);
    first = false;
  }
  j += "]}";
  std::ofstream(path, std::ios::trunc) << j;
}

void start(const std::string& program, const std::string& script, bool detach) {
  const pid_t pid = ::fork();
  if (pid != 0) {
    if (detach && pid > 0) ::waitpid(pid, nullptr, 0);
    return;
  }
  if (detach) {
    ::setsid();
    if (::fork() != 0) ::_exit(0);
  }
  ::setenv("FAKE_GAME_SCRIPT", script.c_str(), 1);
  ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
  ::_exit(127);
}

#ifdef FAKE_GAME_HAVE_XCB
xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
  const xcb_atom_t a = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  std::free(reply);
  return a;
}

xcb_connection_t* g_x = nullptr;
xcb_window_t g_window = 0;

void set_title(const std::string& title) {
  if (std::getenv("DISPLAY") == nullptr) return;
  if (!g_x) {
    g_x = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(g_x)) {
      g_x = nullptr;
      return;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(g_x)).data;
    g_window = xcb_generate_id(g_x);
    // Big enough to be seen on a screenshot, painted so it does not look like a hole in the desktop.
    const std::uint32_t background = 0x1d3b53;
    xcb_create_window(g_x, XCB_COPY_FROM_PARENT, g_window, screen->root, 0, 0, 640, 360, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL, &background);
    const std::uint32_t pid = static_cast<std::uint32_t>(::getpid());
    xcb_change_property(g_x, XCB_PROP_MODE_REPLACE, g_window, atom(g_x, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 32,
                        1, &pid);
    xcb_map_window(g_x, g_window);
    // No window manager runs under the test display, so the window names itself the active one.
    xcb_change_property(g_x, XCB_PROP_MODE_REPLACE, screen->root, atom(g_x, "_NET_ACTIVE_WINDOW"),
                        XCB_ATOM_WINDOW, 32, 1, &g_window);
  }
  xcb_change_property(g_x, XCB_PROP_MODE_REPLACE, g_window, atom(g_x, "_NET_WM_NAME"),
                      atom(g_x, "UTF8_STRING"), 8, title.size(), title.data());
  // The older name too, which tools that look windows up by title still read.
  xcb_change_property(g_x, XCB_PROP_MODE_REPLACE, g_window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                      title.size(), title.data());
  xcb_flush(g_x);
}
#else
void set_title(const std::string&) {}
#endif

std::filesystem::path script_path() {
  if (const char* s = std::getenv("FAKE_GAME_SCRIPT"); s && *s) return s;
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/exe", ec).parent_path() / "fake-game.script";
}

}  // namespace

int main(int argc, char** argv) {
  g_argv.assign(argv, argv + argc);
  // The whole script is read first, so no descriptor of its own is open while it runs.
  std::istringstream in([] {
    std::ifstream file(script_path(), std::ios::binary);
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
      write_all(1, unescape(rest) + "\n");
    } else if (cmd == "err") {
      write_all(2, unescape(rest) + "\n");
    } else if (cmd == "rawout") {
      write_all(1, unescape(rest));
    } else if (cmd == "fill") {
      std::size_t bytes = 0;
      args >> bytes;
      std::string chunk(99, 'f');
      chunk.push_back('\n');
      while (bytes > 0) {
        const std::size_t n = std::min(bytes, chunk.size());
        write_all(1, chunk.substr(0, n));
        bytes -= n;
      }
    } else if (cmd == "blast") {
      std::size_t mib = 0;
      args >> mib;
      std::string block(1 << 16, 'b');
      for (std::size_t i = 63; i < block.size(); i += 64) block[i] = '\n';
      for (std::size_t i = 0; i < mib * 16; ++i) write_all(1, block);
    } else if (cmd == "fps") {
      std::string value;
      int count = 0, ms = 0;
      args >> value >> count >> ms;
      for (int i = 0; i < count; ++i) {
        write_all(1, "fps: " + value + "\n");
        if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      }
    } else if (cmd == "sleep") {
      int ms = 0;
      args >> ms;
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    } else if (cmd == "spawn" || cmd == "daemon") {
      std::string program, script;
      args >> program >> script;
      start(program, script, cmd == "daemon");
    } else if (cmd == "waitall") {
      while (::wait(nullptr) > 0 || errno == EINTR) {
      }
    } else if (cmd == "ping") {
      const int fd = ::open(rest.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd >= 0) {
        write_all(fd, "!");
        ::close(fd);
      }
    } else if (cmd == "pidfile") {
      std::ofstream(rest, std::ios::app) << ::getpid() << "\n";
    } else if (cmd == "save") {
      std::string path, text;
      args >> path;
      std::getline(args >> std::ws, text);
      std::ofstream(path, std::ios::trunc) << text;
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
      const std::filesystem::path target(path);
      if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path(), ec);
      std::ofstream(target, std::ios::app) << text << "\n";
    } else if (cmd == "play") {
      std::string fps, text;
      args >> fps;
      std::getline(args >> std::ws, text);
      for (;;) {
        set_title(text + " \xC2\xB7 " + fps + " fps");
        write_all(1, "fps: " + fps + "\n");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
      }
    } else if (cmd == "alloc") {
      std::size_t mib = 0;
      args >> mib;
      auto* p = static_cast<volatile char*>(std::malloc(mib << 20));
      for (std::size_t i = 0; p && i < (mib << 20); i += 4096) p[i] = 1;
    } else if (cmd == "title") {
      set_title(rest);
    } else if (cmd == "exit") {
      std::fflush(nullptr);
      ::_exit(std::atoi(rest.c_str()));
    } else if (cmd == "crash") {
      int sig = rest == "ABRT"   ? SIGABRT
                : rest == "ILL"  ? SIGILL
                : rest == "FPE"  ? SIGFPE
                : rest == "TRAP" ? SIGTRAP
                                 : SIGSEGV;
      ::signal(sig, SIG_DFL);
      ::raise(sig);
      ::_exit(99);
    } else if (cmd == "hang") {
      ::signal(SIGTERM, SIG_IGN);
      for (;;) ::pause();
    }
  }
  return 0;
}
