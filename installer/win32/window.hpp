// The installer window on Win32: the record with its handles and images, and the window that runs the
// core's screen flow. Everything here runs on the thread that called the plug-in's export.
#pragma once

#include <windows.h>

#include <gdiplus.h>

#include <memory>

#include "velkrin/flow.hpp"
#include "velkrin/layout.hpp"

namespace velkrin {

// One owned Windows handle; valid when neither null nor INVALID_HANDLE_VALUE.
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE h) : handle_(h) {}
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() { reset(); }
  void reset(HANDLE h = nullptr) {
    if (valid()) CloseHandle(handle_);
    handle_ = h;
  }
  HANDLE release() {
    HANDLE h = handle_;
    handle_ = nullptr;
    return h;
  }
  bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_ = nullptr;
};

inline const wchar_t* W(const Text& t) {
  return reinterpret_cast<const wchar_t*>(t.c_str());
}
inline Text FromWide(const wchar_t* s, size_t n) {
  return Text(reinterpret_cast<const char16_t*>(s), n);
}
inline Text FromWide(const wchar_t* s) {
  return FromWide(s, wcslen(s));
}

using ImagePtr = std::unique_ptr<Gdiplus::Image>;

struct InstallerWindow : InstallerState, FlowPort {
  ImagePtr welcomeImage, stagesImage, emblemImage, wordmarkImage, readyImage, uninstallImage;
  HWND window = nullptr;
  HWND folderEdit = nullptr;
  HFONT controlFont = nullptr;
  HBRUSH editBrush = nullptr;
  HBITMAP backBuffer = nullptr;
  int32_t backBufferWidth = 0;
  int32_t backBufferHeight = 0;
  UniqueHandle workerProcess;
  UniqueHandle workerOutput;
  UniqueHandle workerInput;

  InstallerWindow() = default;
  InstallerWindow(const InstallerWindow&) = delete;
  InstallerWindow& operator=(const InstallerWindow&) = delete;
  // Closes its handles to a running worker without ending it.
  ~InstallerWindow() override;

  HWND Control(int id) const { return static_cast<HWND>(buttons[id - MainButton].window); }

  // FlowPort
  FolderResult CheckFolder(const Text& folder, uint64_t requiredBytes) override;
  bool FileExists(const Text& path) override;
  bool IsFileInUse(const Text& path) override;
  std::optional<StartFailure> StartInstallProcess(const Text& exePath, const Text& commandLine) override;
  bool StartUninstallProcess(const Text& exePath, const Text& commandLine) override;
  bool WorkerRunning() override { return workerProcess.valid(); }
  bool WorkerEnded() override;
  uint32_t WorkerExitCode() override;
  void EndWorker() override;
  std::optional<size_t> PeekOutput() override;
  size_t ReadOutput(char* buffer, size_t count) override;
  bool SendWorkerByte(char byte) override;
  bool OpenWithShell(const Text& file, const Text& folder) override;
  std::optional<Text> PickFolder(const Text& startFolder, const Text& title) override;
  bool CheckBoxTicked() override;
  void LayoutScreen(bool refocus) override;
  void LayoutOptions() override;
  void SetFolderEditText(const Text& text) override;
  void FocusControl(int id) override;
  void RepaintControl(int id) override;
  void Repaint() override;
  void DestroyWindow() override;
};

int32_t CreateAndRun(InstallerWindow& w, HINSTANCE instance, HWND parent);

// Painting (paint.cpp).
void InitPalette();
void PaintWindow(InstallerWindow& w);
void DrawItem(InstallerWindow& w, const DRAWITEMSTRUCT& item);
// The hover flag that the button subclass keeps in its reference data.
bool ButtonHovered(HWND button, int id);

// Shared helpers (workers.cpp).
bool FileExists(const Text& path);
bool IsFileInUse(const Text& path);
ImagePtr LoadImageFile(const Text& folder, const Text& name);

}  // namespace velkrin
