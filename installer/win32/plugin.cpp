// The five functions the install system calls, in its plug-in form: strings travel on its stack of
// GlobalAlloc blocks, results are pushed back as words. Run and RunUninstall open the window; BeforeWrite
// and ReportDone are the hidden worker's half of the pipe protocol; CanUninstall asks whether a file is in
// use.
#include <windows.h>

#include <gdiplus.h>

#include <exception>
#include <memory>

#include "window.hpp"

#include "velkrin/text.hpp"

namespace {

// The text runs on past its declared single element; its real length is set by the block
// PushString allocates, with the link and the characters in one allocation.
struct StackEntry {
  StackEntry* next;
  wchar_t text[1];
};

HINSTANCE moduleHandle = nullptr;

using velkrin::Text;

// Unlinks the top block and gives its memory back, so each string can be read once. An absent or
// exhausted stack yields an empty Text, which callers can't tell from an empty argument.
Text PopString(StackEntry** top) {
  if (!top || !*top) return Text();
  StackEntry* entry = *top;
  // The text has to be copied out before GlobalFree, because it lies inside the block being freed.
  Text text = velkrin::FromWide(entry->text);
  *top = entry->next;
  GlobalFree(entry);
  return text;
}

// Adds a block that the receiver frees. Text longer than stringSize - 1 characters is cut, since
// lstrcpynW counts the terminator in its limit. When the allocation fails nothing is pushed.
void PushString(StackEntry** top, int stringSize, std::u16string_view text) {
  if (!top || stringSize < 2) return;
  // Two bytes per character plus 8 for the link, which is enough for a 64-bit pointer: a
  // stringSize of 1024 gives 2056 bytes.
  auto* entry = static_cast<StackEntry*>(GlobalAlloc(GPTR, static_cast<SIZE_T>(stringSize) * 2 + 8));
  if (!entry) return;
  // A string_view need not end in a zero, and lstrcpynW needs one, hence the copy.
  const Text copy(text);
  lstrcpynW(entry->text, velkrin::W(copy), stringSize);
  entry->next = *top;
  *top = entry;
}

bool IsPipe(HANDLE h) {
  return h && h != INVALID_HANDLE_VALUE && GetFileType(h) == FILE_TYPE_PIPE;
}

// Reports false without writing when stdout is not a pipe, as when no window process started this
// one.
bool WriteStdoutByte(char byte) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (!IsPipe(out)) return false;
  DWORD written = 0;
  return WriteFile(out, &byte, 1, &written, nullptr) && written == 1;
}

// One window per call, guarded by a named mutex per kind; a second call brings the first window forward.
class SingleInstance {
 public:
  SingleInstance(const wchar_t* mutexName, const wchar_t* className) {
    // The mutex is never owned or waited on; the existence of its name is the whole signal. It
    // lasts as long as this object, so the object must outlive the window.
    mutex_.reset(CreateMutexW(nullptr, FALSE, mutexName));
    // GetLastError has to be read before any other API call, as CreateMutexW succeeds in both
    // cases and only the error code tells them apart.
    if (mutex_.valid() && GetLastError() == ERROR_ALREADY_EXISTS) {
      other_ = true;
      if (HWND existing = FindWindowW(className, nullptr)) SetForegroundWindow(existing);
    }
  }
  bool OtherWindowOpen() const { return other_; }

 private:
  velkrin::UniqueHandle mutex_;
  bool other_ = false;
};

// Starts GDI+, builds the record, runs the window and destroys the record before GDI+ shuts down.
template <typename Build>
int32_t RunWindow(HWND parent, Build build) {
  Gdiplus::GdiplusStartupInput input;
  ULONG_PTR token = 0;
  if (Gdiplus::GdiplusStartup(&token, &input, nullptr) != Gdiplus::Ok) return velkrin::ResultNotMade;
  int32_t result = velkrin::ResultNotMade;
  // No exception may cross the extern "C" exports into the host, so a failure while building or
  // running becomes ResultNotMade. Leaving the block also frees the record's images while GDI+ is
  // still up.
  try {
    auto record = std::make_unique<velkrin::InstallerWindow>();
    build(*record);
    result = velkrin::CreateAndRun(*record, moduleHandle, parent);
  } catch (...) {
    result = velkrin::ResultNotMade;
  }
  Gdiplus::GdiplusShutdown(token);
  return result;
}

}  // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) moduleHandle = module;
  return TRUE;
}

void __cdecl Run(HWND parent, int stringSize, wchar_t*, StackEntry** top, void*) {
  Text strings[9];
  // All nine strings are popped before any early return, so the host's stack stays balanced.
  // strings[0] was on top, meaning the caller pushed it last.
  for (Text& s : strings) s = PopString(top);
  SingleInstance single(L"Local\\QuillmereInstaller-v1", L"QuillmereInstaller");
  if (single.OtherWindowOpen()) {
    PushString(top, stringSize, u"1");
    return;
  }
  const int32_t result = RunWindow(parent, [&](velkrin::InstallerWindow& w) {
    w.exePath = strings[0];
    w.defaultFolder = strings[1];
    w.currentFolder = strings[1];
    w.existingFolder = strings[2];
    w.installedVersion = strings[3];
    w.launcherExe = strings[4];
    w.chinese = velkrin::IsChineseLanguage(strings[6]);
    w.requiredBytes = velkrin::ParseRequiredKiB(strings[7]);
    w.productName = strings[8];
    const Text& images = strings[5];
    // CreateAndRun refuses to open the window if the welcome, stages, emblem or wordmark image is
    // null; the ready image is not checked there.
    w.welcomeImage = velkrin::LoadImageFile(images, u"welcome.jpg");
    w.stagesImage = velkrin::LoadImageFile(images, u"stages.jpg");
    w.emblemImage = velkrin::LoadImageFile(images, u"emblem.png");
    w.wordmarkImage = velkrin::LoadImageFile(images, u"wordmark.png");
    w.readyImage = velkrin::LoadImageFile(images, u"ready.png");
    w.uninstallMode = false;
    // Comes last so that the record handed to InitialInstallScreen is already filled in.
    w.screen = velkrin::InitialInstallScreen(w, w);
  });
  PushString(top, stringSize, velkrin::ResultWord(result));
}

void __cdecl RunUninstall(HWND parent, int stringSize, wchar_t*, StackEntry** top, void*) {
  Text strings[6];
  for (Text& s : strings) s = PopString(top);
  std::unique_ptr<wchar_t[]> self(new wchar_t[32768]);
  const DWORD n = GetModuleFileNameW(nullptr, self.get(), 32768);
  // A return equal to the buffer size means the path was cut off. That, a failed call or an empty
  // folder string ends with "-1" before a window is made.
  if (n == 0 || n >= 32768 || strings[0].empty()) {
    PushString(top, stringSize, u"-1");
    return;
  }
  SingleInstance single(L"Local\\QuillmereUninstaller-v1", L"QuillmereUninstaller");
  if (single.OtherWindowOpen()) {
    PushString(top, stringSize, u"1");
    return;
  }
  const Text exePath = velkrin::FromWide(self.get(), n);
  const int32_t result = RunWindow(parent, [&](velkrin::InstallerWindow& w) {
    w.exePath = exePath;
    w.currentFolder = strings[0];
    w.launcherExe = strings[1];
    w.chinese = velkrin::IsChineseLanguage(strings[3]);
    // Only the exact text "1" turns this on; CreateControls uses it as the check box's starting
    // state.
    w.deleteData = strings[4] == u"1";
    w.productName = strings[5];
    w.emblemImage = velkrin::LoadImageFile(strings[2], u"emblem.png");
    w.uninstallImage = velkrin::LoadImageFile(strings[2], u"uninstall.jpg");
    w.uninstallMode = true;
    w.screen = velkrin::ScreenState::ConfirmUninstall;
  });
  PushString(top, stringSize, velkrin::ResultWord(result));
}

// Announces readiness, then blocks until the window process answers with one byte. A closed pipe,
// a failed read or a byte other than ContinueWrite gives "cancel", so writing goes ahead only on
// an explicit yes.
void __cdecl BeforeWrite(HWND, int stringSize, wchar_t*, StackEntry** top, void*) {
  bool proceed = false;
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  if (IsPipe(in) && WriteStdoutByte(velkrin::WorkerReady)) {
    char byte = 0;
    DWORD got = 0;
    proceed = ReadFile(in, &byte, 1, &got, nullptr) && got == 1 && byte == velkrin::ContinueWrite;
  }
  PushString(top, stringSize, proceed ? u"continue" : u"cancel");
}

void __cdecl ReportDone(HWND, int, wchar_t*, StackEntry**, void*) {
  WriteStdoutByte(velkrin::WorkerDone);
}

void __cdecl CanUninstall(HWND, int stringSize, wchar_t*, StackEntry** top, void*) {
  const Text path = PopString(top);
  // The answer is inverted: a file in use gives "0", a free one "1".
  PushString(top, stringSize, velkrin::IsFileInUse(path) ? u"0" : u"1");
}

}  // extern "C"

namespace {
// The palette is set once when the library loads.
struct PaletteInit {
  PaletteInit() { velkrin::InitPalette(); }
} paletteInit;
}  // namespace
