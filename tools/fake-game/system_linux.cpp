/*
 * Carries out the fake game's script commands with plain Linux system calls. Output goes straight
 * to the descriptors without stdio buffering, so it is not lost when the process ends by _exit or
 * a signal. Children started without `detach` stay this process's own until wait_children() reaps
 * them. The window part is built only with XCB, and its connection and window are made at the
 * first title and reused by later ones.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "system.hpp"

#ifdef FAKE_GAME_HAVE_XCB
#include <xcb/xcb.h>
#endif

extern char** environ;

namespace fake_game {

namespace {

// A pipe may take only part of the text, so the loop goes on from `off`. An interrupted write is
// repeated; after another error the rest is dropped without a report.
void write_all(int fd, const std::string& s) {
  std::size_t off = 0;
  while (off < s.size()) {
    const ssize_t n = ::write(fd, s.data() + off, s.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    off += static_cast<std::size_t>(n);
  }
}

#ifdef FAKE_GAME_HAVE_XCB
// Waits for the server's answer and creates the name if it is new. The reply is malloc'ed by xcb
// and freed here; without one the result is XCB_ATOM_NONE.
xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
  const xcb_atom_t a = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  std::free(reply);
  return a;
}

// Stays open until the process ends, since the server removes the window when its connection
// closes.
xcb_connection_t* g_x = nullptr;
xcb_window_t g_window = 0;
#endif

}  // namespace

std::vector<std::string> arguments(int argc, char** argv) {
  return {argv, argv + argc};
}

std::filesystem::path script_path() {
  // An empty variable counts as unset. If the link below cannot be read, its path is empty and the
  // script is sought in the current folder.
  if (const char* s = std::getenv("FAKE_GAME_SCRIPT"); s && *s) return s;
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/exe", ec).parent_path() / "fake-game.script";
}

void write_out(int stream, const std::string& text) {
  write_all(stream, text);
}

std::vector<std::string> environment() {
  std::vector<std::string> out;
  for (char** e = environ; *e; ++e) out.emplace_back(*e);
  return out;
}

// Blocks until a byte or the end arrives, and uses up that byte. A failed read counts as not at
// the end.
bool input_at_end() {
  char byte = 0;
  return ::read(0, &byte, 1) == 0;
}

std::vector<int> open_descriptors() {
  std::vector<int> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::atoi(entry.path().filename().c_str());
    if (fd <= 2) continue;
    // The listing's own descriptor is open while it runs; it points at this very folder.
    std::error_code ec;
    auto target = std::filesystem::read_symlink(entry.path(), ec);
    if (!ec && target.string().find("/fd") != std::string::npos && target.string().starts_with("/proc/"))
      continue;
    out.push_back(fd);
  }
  return out;
}

void start(const std::string& program, const std::string& script, bool detach) {
  const pid_t pid = ::fork();
  if (pid != 0) {
    // The middle process exits at once, so this wait is short and leaves no zombie.
    if (detach && pid > 0) ::waitpid(pid, nullptr, 0);
    return;
  }
  if (detach) {
    ::setsid();
    // The second child does not lead the new session, so it cannot gain a controlling terminal by
    // opening one.
    if (::fork() != 0) ::_exit(0);
  }
  ::setenv("FAKE_GAME_SCRIPT", script.c_str(), 1);
  ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
  ::_exit(127);
}

void wait_children() {
  // Ends when wait() fails for a reason other than an interruption, normally because no child is
  // left.
  while (::wait(nullptr) > 0 || errno == EINTR) {
  }
}

void ping(const std::string& path) {
  // Opening a FIFO for writing blocks until some process has it open for reading.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd >= 0) {
    write_all(fd, "!");
    ::close(fd);
  }
}

long process_id() {
  return ::getpid();
}

#ifdef FAKE_GAME_HAVE_XCB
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
  // xcb queues requests, so without this the new title could stay in the buffer.
  xcb_flush(g_x);
}
#else
void set_title(const std::string&) {}
#endif

void exit_now(int code) {
  ::_exit(code);
}

void crash(const std::string& kind) {
  // An unknown kind falls through to SIGSEGV. An ignored signal stays ignored across exec, so the
  // default action is restored before raising; exit code 99 shows that the signal did not end the
  // process.
  const int sig = kind == "ABRT"   ? SIGABRT
                  : kind == "ILL"  ? SIGILL
                  : kind == "FPE"  ? SIGFPE
                  : kind == "TRAP" ? SIGTRAP
                                   : SIGSEGV;
  ::signal(sig, SIG_DFL);
  ::raise(sig);
  ::_exit(99);
}

void hang() {
  ::signal(SIGTERM, SIG_IGN);
  // pause() returns after a handled signal, hence the loop.
  for (;;) ::pause();
}

}  // namespace fake_game
