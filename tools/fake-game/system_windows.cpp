/*
 * Gives the fake game its Windows side: arguments, script path and environment as UTF-8, raw
 * standard streams, child processes, a titled window and several ways to end. Text crosses between
 * UTF-8 and UTF-16 through wide and narrow. start hands the script path to a child through
 * FAKE_GAME_SCRIPT, which script_path reads first in the new process, and wait_children later
 * collects the children that were not detached. set_title starts the window thread on first use,
 * then shares the title with it under one mutex and wakes it by a posted message.
 */
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <string_view>
#include <thread>
#include <utility>

#include "system.hpp"

namespace fake_game {

namespace {

// Two passes: the first call, given no buffer, returns the length in UTF-16 units, and the second
// fills a string of that size. Empty text returns early because the API treats a zero length as an
// error. The length is passed explicitly, so the count holds no terminator.
std::wstring wide(const std::string& text) {
  if (text.empty()) return {};
  const int units = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(units), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), units);
  return out;
}

// The same two passes as wide, in the other direction. The view need not end in a null, since its
// size is passed along.
std::string narrow(std::wstring_view text) {
  if (text.empty()) return {};
  const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                          nullptr, nullptr);
  std::string out(static_cast<std::size_t>(bytes), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), bytes, nullptr,
                        nullptr);
  return out;
}

// Process handles owned here: start adds them for attached children, wait_children closes them. No
// lock guards the list.
std::vector<HANDLE> g_children;

// The game window: its own thread pumps its messages, a timer asks for a frame about sixty times a second,
// and once a second the title is drawn again with the frames counted since.
constexpr UINT apply_title = WM_APP + 1;
constexpr UINT_PTR frame_timer = 1;
constexpr UINT_PTR rate_timer = 2;

// State shared by the callers of set_title and the window thread. `started` and `window` are
// written under `mutex` too, while `frames` and `rate` are touched on the window thread alone and
// need no lock.
struct GameWindow {
  std::mutex mutex;
  std::condition_variable ready;
  // Means that the attempt to open the window is over, not that it succeeded: after a failure it
  // is true while `window` stays null.
  bool started = false;
  HWND window = nullptr;
  std::wstring title;  // guarded by `mutex`
  unsigned frames = 0;
  unsigned rate = 0;
};

// Allocated once and not destroyed, so the detached window thread can still use the mutex and
// title while the process runs its static destructors.
GameWindow& game_window() {
  static GameWindow* const window = new GameWindow;
  return *window;
}

// Copies the title under the lock, then puts the last rate in place of each marker: with a rate of
// 60, "Game {fps}" becomes "Game 60". Until the first rate tick the number is 0. The digits cannot
// form a new marker, so searching on from the same place ends.
std::wstring shown_title(GameWindow& g) {
  std::wstring title;
  {
    std::lock_guard lock(g.mutex);
    title = g.title;
  }
  const std::wstring marker = L"{fps}";
  for (auto at = title.find(marker); at != std::wstring::npos; at = title.find(marker, at))
    title.replace(at, marker.size(), std::to_wstring(g.rate));
  return title;
}

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  GameWindow& g = game_window();
  switch (message) {
    case WM_TIMER:
      if (wparam == frame_timer) {
        ::InvalidateRect(window, nullptr, FALSE);
      } else if (wparam == rate_timer) {
        // Moves the finished second's count into the rate and starts the next count at zero.
        g.rate = std::exchange(g.frames, 0);
        ::SetWindowTextW(window, shown_title(g).c_str());
      }
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT paint;
      // BeginPaint also marks the area as drawn. Without it Windows would keep sending WM_PAINT
      // for the same area.
      const HDC dc = ::BeginPaint(window, &paint);
      // The colour moves with the frames, so a screenshot shows a window that draws.
      const HBRUSH brush = ::CreateSolidBrush(RGB(0x1d + g.frames % 64, 0x3b, 0x53));
      ::FillRect(dc, &paint.rcPaint, brush);
      ::DeleteObject(brush);
      ::EndPaint(window, &paint);
      ++g.frames;
      return 0;
    }
    case apply_title:
      ::SetWindowTextW(window, shown_title(g).c_str());
      return 0;
    default:
      return ::DefWindowProcW(window, message, wparam, lparam);
  }
}

void window_thread() {
  GameWindow& g = game_window();
  WNDCLASSW type{};
  type.lpfnWndProc = window_procedure;
  type.hInstance = ::GetModuleHandleW(nullptr);
  type.lpszClassName = L"FakeGameWindow";
  type.hCursor = ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  ::RegisterClassW(&type);
  // Creating the window already calls window_procedure on this thread, before the handle is
  // stored. shown_title takes the mutex here, which works because set_title gives it up while it
  // waits.
  const HWND window =
      ::CreateWindowExW(0, type.lpszClassName, shown_title(g).c_str(), WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                        CW_USEDEFAULT, CW_USEDEFAULT, 640, 360, nullptr, nullptr, type.hInstance, nullptr);
  if (window) {
    ::SetTimer(window, frame_timer, 16, nullptr);
    ::SetTimer(window, rate_timer, 1000, nullptr);
    ::SetForegroundWindow(window);
  }
  {
    // Published whether or not the window opened, so that a failure still releases the waiting
    // set_title.
    std::lock_guard lock(g.mutex);
    g.window = window;
    g.started = true;
  }
  g.ready.notify_all();
  if (!window) return;
  MSG message;
  // GetMessageW returns 0 for WM_QUIT and -1 for an error; the comparison ends the loop on both.
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
}

}  // namespace

std::vector<std::string> arguments(int, char**) {
  // The runtime's own argv is in the ANSI code page; the wide command line holds every character.
  std::vector<std::string> out;
  int count = 0;
  if (LPWSTR* words = ::CommandLineToArgvW(::GetCommandLineW(), &count)) {
    for (int i = 0; i < count; ++i) out.push_back(narrow(words[i]));
    ::LocalFree(words);
  }
  return out;
}

std::filesystem::path script_path() {
  wchar_t buffer[32768];
  const DWORD n = ::GetEnvironmentVariableW(L"FAKE_GAME_SCRIPT", buffer, 32768);
  // When the value does not fit, the call returns the size it needs, which is at least 32768, and
  // the script beside the executable is used instead, as it is when the variable is not set.
  if (n > 0 && n < 32768) return std::filesystem::path(std::wstring(buffer, n));
  const DWORD m = ::GetModuleFileNameW(nullptr, buffer, 32768);
  return std::filesystem::path(std::wstring(buffer, m)).parent_path() / L"fake-game.script";
}

void write_out(int stream, const std::string& text) {
  const HANDLE out = ::GetStdHandle(stream == 2 ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  std::size_t done = 0;
  // WriteFile may take only part of the bytes, so the loop goes on from `done`. An error or a
  // write of zero bytes gives up silently.
  while (done < text.size()) {
    DWORD written = 0;
    if (!::WriteFile(out, text.data() + done, static_cast<DWORD>(text.size() - done), &written, nullptr) ||
        written == 0)
      return;
    done += written;
  }
}

std::vector<std::string> environment() {
  std::vector<std::string> out;
  wchar_t* block = ::GetEnvironmentStringsW();
  // The block is a run of null-terminated strings, one after another, closed by an empty one. The
  // step of length plus one passes each terminator.
  for (const wchar_t* e = block; e && *e; e += std::wcslen(e) + 1) out.push_back(narrow(e));
  if (block) ::FreeEnvironmentStringsW(block);
  return out;
}

// Tries to read one byte, so it blocks until input or the end arrives, and a byte that does arrive
// is consumed. A closed pipe reports its end as an error, a file as a successful read of nothing.
bool input_at_end() {
  char byte = 0;
  DWORD got = 0;
  const BOOL ok = ::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), &byte, 1, &got, nullptr);
  return got == 0 && (ok || ::GetLastError() == ERROR_BROKEN_PIPE || ::GetLastError() == ERROR_HANDLE_EOF);
}

std::vector<int> open_descriptors() {
  // Windows has no listing of a process's handles; a test names the handle values it made inheritable in
  // FAKE_GAME_PROBE_HANDLES, each open on a file called "inherit-probe", and hears which of them arrived.
  std::vector<int> out;
  const char* probes = std::getenv("FAKE_GAME_PROBE_HANDLES");
  std::istringstream values(probes ? probes : "");
  for (long long value; values >> value;) {
    const auto handle = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(value));
    wchar_t path[1024];
    const DWORD n = ::GetFinalPathNameByHandleW(handle, path, 1024, FILE_NAME_NORMALIZED);
    // A result of 1024 or more is the size needed, not a path that was written, so it is left out
    // along with failures.
    if (n > 0 && n < 1024 && std::wstring_view(path, n).ends_with(L"inherit-probe"))
      out.push_back(static_cast<int>(value));
  }
  return out;
}

void start(const std::string& program, const std::string& script, bool detach) {
  ::SetEnvironmentVariableW(L"FAKE_GAME_SCRIPT", wide(script).c_str());
  const std::wstring path = wide(program);
  // The quotes keep a path with spaces as one argument. CreateProcessW may write to its command
  // line, hence a mutable string.
  std::wstring line = L"\"" + path + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  if (!detach) {
    // An attached child gets this process's standard streams, which needs handle inheritance
    // turned on in the call below. A detached one inherits no handles.
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  }
  PROCESS_INFORMATION created{};
  const DWORD flags = detach ? DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP : 0;
  if (::CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, detach ? FALSE : TRUE, flags, nullptr,
                       nullptr, &startup, &created)) {
    ::CloseHandle(created.hThread);
    if (detach)
      ::CloseHandle(created.hProcess);
    else
      g_children.push_back(created.hProcess);
  }
}

void wait_children() {
  for (const HANDLE child : g_children) {
    ::WaitForSingleObject(child, INFINITE);
    ::CloseHandle(child);
  }
  g_children.clear();
}

void ping(const std::string& path) {
  // Opens only what already exists and shares it with nobody while open; when that fails, the ping
  // is dropped without a report.
  const HANDLE file = ::CreateFileW(wide(path).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  ::WriteFile(file, "!", 1, &written, nullptr);
  ::CloseHandle(file);
}

long process_id() {
  return static_cast<long>(::GetCurrentProcessId());
}

void set_title(const std::string& title) {
  GameWindow& g = game_window();
  std::unique_lock lock(g.mutex);
  g.title = wide(title);
  if (!g.started) {
    std::thread(window_thread).detach();
    // Waiting releases the mutex, which the new thread needs to read the title and to report that
    // it has started.
    g.ready.wait(lock, [&] { return g.started; });
  }
  // Posting returns at once. Setting the text directly from here would wait for the window thread
  // while holding the mutex that thread may want.
  if (g.window) ::PostMessageW(g.window, apply_title, 0, 0);
}

void exit_now(int code) {
  ::ExitProcess(static_cast<UINT>(code));
}

void crash(const std::string& kind) {
  // The exit code a crash of that kind leaves, without the system's crash dialog or debugger.
  const DWORD code = kind == "ABRT"   ? 0xC0000409u
                     : kind == "ILL"  ? 0xC000001Du
                     : kind == "FPE"  ? 0xC0000094u
                     : kind == "TRAP" ? 0x80000003u
                                      : 0xC0000005u;
  ::TerminateProcess(::GetCurrentProcess(), code);
  ::ExitProcess(code);
}

void hang() {
  for (;;) ::Sleep(INFINITE);
}

}  // namespace fake_game
