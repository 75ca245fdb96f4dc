// The worker side of the window: the folder probe, starting the hidden install and uninstall runs, their
// pipes and exit, the shell launch of the installed launcher, and the Restart Manager's in-use test.
#include <windows.h>

#include <restartmanager.h>
#include <shellapi.h>

#include "window.hpp"

namespace velkrin {

namespace {

class Win32Probe : public FileSystemProbe {
 public:
  // On success n is the length without the terminating null, so 259 characters is the longest path
  // that passes. When the buffer is too small, n is the needed size, which the test below also
  // turns away.
  std::optional<Text> FullPath(const Text& text) override {
    wchar_t buffer[260];
    const DWORD n = GetFullPathNameW(W(text), 260, buffer, nullptr);
    if (n == 0 || n >= 260) return std::nullopt;  // refused, or needs a larger buffer
    return FromWide(buffer, n);
  }
  // A failed query of whatever kind, a denied one included, reads as Missing.
  PathKind Kind(const Text& path) override {
    const DWORD attributes = GetFileAttributesW(W(path));
    if (attributes == INVALID_FILE_ATTRIBUTES) return PathKind::Missing;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? PathKind::Directory : PathKind::File;
  }
  // Reads the bytes available to the calling user, so a disk quota counts. A failed query stays
  // nullopt, apart from a full disk's 0.
  std::optional<uint64_t> FreeBytes(const Text& directory) override {
    ULARGE_INTEGER available;
    if (!GetDiskFreeSpaceExW(W(directory), &available, nullptr, nullptr)) return std::nullopt;
    return available.QuadPart;
  }
};

}  // namespace

bool FileExists(const Text& path) {
  const DWORD attributes = GetFileAttributesW(W(path));
  // INVALID_FILE_ATTRIBUTES has all bits set, so it must not be read as flags. A directory answers
  // false.
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Registers the file with a Restart Manager session and asks who uses it. Any failing step answers
// false, so false also covers "could not tell".
bool IsFileInUse(const Text& path) {
  DWORD session = 0;
  wchar_t key[CCH_RM_SESSION_KEY + 1] = {};
  if (RmStartSession(&session, 0, key) != ERROR_SUCCESS) return false;
  const wchar_t* files[] = {W(path)};
  bool inUse = false;
  if (RmRegisterResources(session, 1, files, 0, nullptr, 0, nullptr) == ERROR_SUCCESS) {
    UINT needed = 0;
    UINT count = 0;
    DWORD reasons = 0;
    // The call offers room for no entries, so ERROR_MORE_DATA means that at least one user of the
    // file exists; an empty list gives success.
    inUse = RmGetList(session, &needed, &count, nullptr, &reasons) == ERROR_MORE_DATA;
  }
  RmEndSession(session);
  return inUse;
}

ImagePtr LoadImageFile(const Text& folder, const Text& name) {
  const Text path = JoinPath(folder, name);
  if (!::velkrin::FileExists(path)) return nullptr;
  ImagePtr image(Gdiplus::Image::FromFile(W(path)));
  // GDI+ can return an object even when it could not decode the file, so the status decides.
  if (!image || image->GetLastStatus() != Gdiplus::Ok || image->GetWidth() == 0 || image->GetHeight() == 0) {
    return nullptr;
  }
  return image;
}

InstallerWindow::~InstallerWindow() {
  if (controlFont) DeleteObject(controlFont);
  if (editBrush) DeleteObject(editBrush);
  if (backBuffer) DeleteObject(backBuffer);
  // The handles close; a worker still running goes on by itself.
  workerInput.reset();
  workerOutput.reset();
  workerProcess.reset();
}

FolderResult InstallerWindow::CheckFolder(const Text& folder, uint64_t required) {
  Win32Probe probe;
  return CheckInstallFolder(folder, required, probe);
}

bool InstallerWindow::FileExists(const Text& path) {
  // Without the leading "::" the member would call itself without end.
  return ::velkrin::FileExists(path);
}
bool InstallerWindow::IsFileInUse(const Text& path) {
  return ::velkrin::IsFileInUse(path);
}

// Answers nullopt once the worker runs. A failure carries true for the pipes or false for the
// process, then the Windows error; the members and timers are untouched by then.
std::optional<StartFailure> InstallerWindow::StartInstallProcess(const Text& exePath,
                                                                 const Text& commandLine) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE outRead = nullptr, outWrite = nullptr, inRead = nullptr, inWrite = nullptr;
  bool made = CreatePipe(&outRead, &outWrite, &inherit, 0);
  made = made && CreatePipe(&inRead, &inWrite, &inherit, 0);
  // Only the worker's own ends may be inherited.
  made = made && SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  // If the worker inherited inWrite, it would hold its own input open and never see end of file
  // when the window closes its end.
  made = made && SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
  // Read at once, before another call can replace it; the && chain stopped at the first failure.
  const DWORD pipeError = made ? 0 : GetLastError();
  // These owners close the handles on every return. The worker's two ends close here even on
  // success, so that the output pipe breaks when the worker's copies are gone.
  UniqueHandle ownOut(outRead), workerOut(outWrite), workerIn(inRead), ownIn(inWrite);
  if (!made) return StartFailure{true, pipeError};

  Text line = commandLine;  // CreateProcessW may write into its command line
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = workerIn.get();
  startup.hStdOutput = workerOut.get();
  startup.hStdError = workerOut.get();
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(W(exePath), reinterpret_cast<wchar_t*>(line.data()), nullptr, nullptr, TRUE,
                      CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process)) {
    return StartFailure{false, GetLastError()};
  }
  CloseHandle(process.hThread);
  workerProcess.reset(process.hProcess);
  workerOutput.reset(ownOut.release());
  workerInput.reset(ownIn.release());
  // Both timers run until EndWorker, and the window looks at the worker from its message loop
  // instead of waiting for it.
  SetTimer(window, PollTimer, PollTimerMs, nullptr);
  SetTimer(window, ProgressTimer, ProgressTimerMs, nullptr);
  return std::nullopt;
}

// This run has no pipes and inherits no handles, so with none held PeekOutput answers nullopt and
// SendWorkerByte false.
bool InstallerWindow::StartUninstallProcess(const Text& exePath, const Text& commandLine) {
  Text line = commandLine;
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(W(exePath), reinterpret_cast<wchar_t*>(line.data()), nullptr, nullptr, FALSE,
                      CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process)) {
    return false;
  }
  CloseHandle(process.hThread);
  workerProcess.reset(process.hProcess);
  SetTimer(window, PollTimer, PollTimerMs, nullptr);
  SetTimer(window, ProgressTimer, ProgressTimerMs, nullptr);
  return true;
}

// A zero wait only tests the process handle and returns at once.
bool InstallerWindow::WorkerEnded() {
  return WaitForSingleObject(workerProcess.get(), 0) == WAIT_OBJECT_0;
}

// Ask only after WorkerEnded answers true: a running process reports STILL_ACTIVE (259). A failed
// query gives 1, which is not a success code.
uint32_t InstallerWindow::WorkerExitCode() {
  DWORD code = 1;
  if (!GetExitCodeProcess(workerProcess.get(), &code)) code = 1;
  return code;
}

// Read the exit code and any remaining output first, since the handles they need close here.
void InstallerWindow::EndWorker() {
  workerProcess.reset();
  workerOutput.reset();
  workerInput.reset();
  KillTimer(window, PollTimer);
  KillTimer(window, ProgressTimer);
}

// Zero means that the pipe is open but empty, or that unread bytes are none so far; nullopt means
// no pipe, or one that is broken and drained.
std::optional<size_t> InstallerWindow::PeekOutput() {
  if (!workerOutput.valid()) return std::nullopt;
  DWORD waiting = 0;
  if (!PeekNamedPipe(workerOutput.get(), nullptr, 0, nullptr, &waiting, nullptr)) return std::nullopt;
  return waiting;
}

// ReadFile waits on an empty pipe, so call this only after PeekOutput reports bytes. A failed read
// gives 0.
size_t InstallerWindow::ReadOutput(char* buffer, size_t count) {
  DWORD got = 0;
  if (!ReadFile(workerOutput.get(), buffer, static_cast<DWORD>(count), &got, nullptr)) return 0;
  return got;
}

// A second call finds the input closed and answers false.
bool InstallerWindow::SendWorkerByte(char byte) {
  bool sent = false;
  if (workerInput.valid()) {
    DWORD written = 0;
    sent = WriteFile(workerInput.get(), &byte, 1, &written, nullptr) && written == 1;
  }
  workerInput.reset();  // at most one byte per run; later reads in the worker see end of file
  return sent;
}

bool InstallerWindow::OpenWithShell(const Text& file, const Text& folder) {
  const HINSTANCE result = ShellExecuteW(window, L"open", W(file), nullptr, W(folder), SW_SHOWNORMAL);
  // ShellExecuteW returns a number dressed as a handle: above 32 is success, while 2, for a file
  // not found, answers false.
  return reinterpret_cast<INT_PTR>(result) > 32;
}

}  // namespace velkrin
