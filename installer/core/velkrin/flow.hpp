// The installer window's screen flow: button actions, close rules, the worker runs and their one-byte
// protocol, as a state machine over InstallerState. Everything that touches the system (processes, pipes,
// files, the shell, the window's controls) goes through FlowPort, which the Win32 window implements and the
// tests fake.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "velkrin/folder_check.hpp"
#include "velkrin/types.hpp"

namespace velkrin {

// The folder, one backslash unless it already ends with one, the name; an empty folder gives "\name".
Text JoinPath(const Text& folder, const Text& name);
Text InstallCommandLine(const Text& exePath, bool desktopShortcut, const Text& folder);
Text UninstallCommandLine(const Text& exePath, bool deleteData, const Text& folder);
// "0", "1" or "-1" for a window result.
std::u16string_view ResultWord(int32_t result);

struct StartFailure {
  bool pipes = false;  // true: the pipes could not be made; false: the process could not be started
  uint32_t code = 0;   // system error code
};

class FlowPort {
 public:
  virtual ~FlowPort() = default;
  virtual FolderResult CheckFolder(const Text& folder, uint64_t requiredBytes) = 0;
  virtual bool FileExists(const Text& path) = 0;
  virtual bool IsFileInUse(const Text& path) = 0;

  // Makes the pipes and starts the hidden install worker; on success the worker's process and the
  // window's pipe ends are held and the timers run.
  virtual std::optional<StartFailure> StartInstallProcess(const Text& exePath, const Text& commandLine) = 0;
  // Starts the hidden uninstall worker (no pipes); true on success, with the timers running.
  virtual bool StartUninstallProcess(const Text& exePath, const Text& commandLine) = 0;
  virtual bool WorkerRunning() = 0;
  // Zero-time wait on the worker process.
  virtual bool WorkerEnded() = 0;
  // The exit code, 1 when it cannot be read.
  virtual uint32_t WorkerExitCode() = 0;
  // Closes the process and both pipe ends and stops both timers.
  virtual void EndWorker() = 0;
  // Bytes waiting in the worker's output pipe, without reading; nullopt when the peek fails.
  virtual std::optional<size_t> PeekOutput() = 0;
  // Reads up to `count` bytes; 0 when the read fails or returns nothing.
  virtual size_t ReadOutput(char* buffer, size_t count) = 0;
  // Writes one byte to the worker's input and closes it; true only when the byte was written.
  virtual bool SendWorkerByte(char byte) = 0;

  // Opens the file with the shell's "open" verb in that working folder; true on success.
  virtual bool OpenWithShell(const Text& file, const Text& folder) = 0;
  virtual std::optional<Text> PickFolder(const Text& startFolder, const Text& title) = 0;
  virtual bool CheckBoxTicked() = 0;

  virtual void LayoutScreen(bool refocus) = 0;
  virtual void LayoutOptions() = 0;
  virtual void SetFolderEditText(const Text& text) = 0;
  virtual void FocusControl(int id) = 0;
  virtual void RepaintControl(int id) = 0;
  virtual void Repaint() = 0;
  virtual void DestroyWindow() = 0;
};

// The worker's bytes in its output pipe, read in chunks of at most this many.
inline constexpr size_t WorkerReadChunk = 128;

// The screen the window opens on for the entry point's strings.
ScreenState InitialInstallScreen(const InstallerState& state, FlowPort& port);

void ShowFailure(InstallerState& state, FlowPort& port, const Text& text, uint32_t code);
void ShowOptions(InstallerState& state, FlowPort& port);
void StartInstallWorker(InstallerState& state, FlowPort& port);
void StartUninstallWorker(InstallerState& state, FlowPort& port);
void PollWorkerOutput(InstallerState& state, FlowPort& port);
void SendContinue(InstallerState& state, FlowPort& port);
void LaunchInstalled(InstallerState& state, FlowPort& port, const Text& folder);
void OnButton(InstallerState& state, FlowPort& port, int id);
void RequestClose(InstallerState& state, FlowPort& port);
// The folder box's text changed (only acted on while Options shows).
void FolderTextChanged(InstallerState& state, FlowPort& port, const Text& text);
// One tick of the worker poll timer.
void PollTick(InstallerState& state, FlowPort& port);

}  // namespace velkrin
