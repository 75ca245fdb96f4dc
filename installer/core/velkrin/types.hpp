// The installer window's shared vocabulary: screens, button looks and glyphs, folder verdicts, control and
// timer ids, and the record fields that do not depend on the window system. The Win32 half extends the
// record with its handles; everything here compiles and is tested natively.
#pragma once

#include <cstdint>
#include <string>

namespace velkrin {

// UTF-16 text, as the install system and Windows hand it over. On Windows it is the same layout as a
// wchar_t string; natively (where wchar_t is 32-bit) it stays char16_t.
using Text = std::u16string;

enum class ScreenState : int32_t {
  Welcome = 0,
  Options = 1,
  Preparing = 2,
  Writing = 3,
  ConfirmExit = 4,
  Failed = 5,
  Complete = 6,
  AlreadyInstalled = 7,
  ConfirmUninstall = 8,
  Uninstalling = 9,
  Uninstalled = 10,
  LauncherRunning = 11,
  UninstallFailed = 12,
};

enum class ButtonKind : int32_t { Primary = 0, Secondary = 1, Tertiary = 2, Close = 3, CheckBox = 4 };
enum class ButtonIcon : int32_t {
  None = 0,
  Arrow = 1,
  ChevronDown = 2,
  ChevronUp = 3,
  Play = 4,
  Refresh = 5
};
enum class FolderCheck : int32_t { Ok = 0, Invalid = 1, Unknown = 2, NotEnoughSpace = 3 };

// Control ids of the window's children; a button's slot index is its id minus MainButton.
inline constexpr int MainButton = 100;
inline constexpr int SecondButton = 101;
inline constexpr int CloseButton = 102;
inline constexpr int BrowseButton = 103;
inline constexpr int CheckBoxButton = 104;
inline constexpr int FolderEditId = 105;
inline constexpr int ButtonCount = 5;

inline constexpr unsigned PollTimer = 1;
inline constexpr unsigned PollTimerMs = 35;
inline constexpr unsigned ProgressTimer = 2;
inline constexpr unsigned ProgressTimerMs = 32;

// Values that CreateAndRun returns.
inline constexpr int32_t ResultNotMade = -1;
inline constexpr int32_t ResultDone = 0;
inline constexpr int32_t ResultLeft = 1;

// Bytes of the worker protocol.
inline constexpr char WorkerReady = 'R';
inline constexpr char ContinueWrite = 'C';
inline constexpr char QuitSetup = 'Q';
inline constexpr char WorkerDone = 'D';

inline constexpr int MaxFolderChars = 227;

// One button's layout; `window` is the control's handle, opaque to the core.
struct ButtonSlot {
  void* window = nullptr;
  ButtonKind kind = ButtonKind::Secondary;
  ButtonIcon icon = ButtonIcon::None;
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;
};

// The window record's fields that mean the same on every platform, in the record's order.
struct InstallerState {
  Text exePath;
  Text defaultFolder;
  Text existingFolder;
  Text installedVersion;
  Text launcherExe;
  Text productName;
  Text currentFolder;
  bool chinese = false;
  uint64_t requiredBytes = 0;
  bool uninstallMode = false;
  bool backgroundValid = false;
  bool focusCues = false;
  ButtonSlot buttons[ButtonCount];
  ScreenState screen = ScreenState::Welcome;
  ScreenState screenBeforeExitPrompt = ScreenState::Preparing;
  ScreenState screenBeforeOptions = ScreenState::Welcome;
  FolderCheck folderCheck = FolderCheck::Invalid;
  Text fullPath;
  uint64_t freeBytes = 0;
  float scale = 1.0f;
  bool desktopShortcut = false;
  bool detailsShown = false;
  bool exitChosen = false;
  bool readyPending = false;
  bool deleteData = false;
  bool writing = false;
  bool doneSeen = false;
  int32_t result = ResultLeft;
  Text detailsText;
  bool launchFailed = false;
};

}  // namespace velkrin
