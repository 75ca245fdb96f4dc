/*
 * Drives the setup wizard as a state machine: button presses, folder edits and poll ticks come in,
 * InstallerState holds the current screen and flags, and windows, files and worker processes are
 * reached through FlowPort. An install worker reports ready with one byte, is answered with
 * continue or quit, and reports done with another; PollTick reads these bytes and judges how the
 * run ended. The flags writing, exitChosen, readyPending and doneSeen carry that exchange between
 * ticks and clicks. An uninstall has no such exchange and is judged by its exit code and the files
 * left behind.
 */
#include "velkrin/flow.hpp"

#include "velkrin/text.hpp"

namespace velkrin {

// Adds a backslash only where one is missing: "C:\" and "App" give "C:\App". The empty test comes
// first because back() needs at least one character.
Text JoinPath(const Text& folder, const Text& name) {
  Text joined = folder;
  if (joined.empty() || joined.back() != u'\\') joined += u'\\';
  joined += name;
  return joined;
}

Text InstallCommandLine(const Text& exePath, bool desktopShortcut, const Text& folder) {
  // The folder goes last and unquoted: the install system takes everything after "/D=" as the folder.
  Text line = u"\"" + exePath + u"\" /S /NS /QVZWORKER";
  if (desktopShortcut) line += u" /QVZDESKTOP";
  line += u" /D=";
  line += folder;
  return line;
}

Text UninstallCommandLine(const Text& exePath, bool deleteData, const Text& folder) {
  Text line = u"\"" + exePath + u"\" /S /QVZUNINSTALLWORKER";
  if (deleteData) line += u" /DELETEAPPDATA";
  // Like /D= above, this stays last and unquoted. In NSIS it also stops the uninstaller from
  // running out of a temporary copy, so the process started is the one whose exit code PollTick
  // reads.
  line += u" _?=";
  line += folder;
  return line;
}

std::u16string_view ResultWord(int32_t result) {
  if (result == ResultDone) return u"0";
  if (result == ResultLeft) return u"1";
  return u"-1";
}

// A known folder and version are not enough: the launcher must still be on disk, so an install
// whose files were deleted by hand gets Welcome.
ScreenState InitialInstallScreen(const InstallerState& s, FlowPort& port) {
  if (!s.existingFolder.empty() && !s.installedVersion.empty() &&
      port.FileExists(JoinPath(s.existingFolder, s.launcherExe))) {
    return ScreenState::AlreadyInstalled;
  }
  return ScreenState::Welcome;
}

namespace {

// The screen is set first because the layout is computed from it. Screen changes pass true;
// ToggleDetails, which stays on its screen, passes false.
void Show(InstallerState& s, FlowPort& port, ScreenState screen) {
  s.screen = screen;
  port.LayoutScreen(true);
}

void Leave(InstallerState& s, FlowPort& port, int32_t result) {
  s.result = result;
  port.DestroyWindow();
}

// Copies one check as a unit, so verdict, path and free space belong together. currentFolder stays
// as typed until StartInstallWorker replaces it with fullPath.
void StoreCheck(InstallerState& s, const FolderResult& check) {
  s.folderCheck = check.verdict;
  s.fullPath = check.fullPath;
  s.freeBytes = check.freeBytes;
}

void ToggleDetails(InstallerState& s, FlowPort& port) {
  s.detailsShown = !s.detailsShown;
  port.LayoutScreen(false);
  port.FocusControl(SecondButton);
}

void PickFolder(InstallerState& s, FlowPort& port) {
  std::optional<Text> picked = port.PickFolder(s.currentFolder, Text(texts::ChooseFolder.pick(s.chinese)));
  if (!picked) return;
  Text path = *picked;
  const size_t slash = path.rfind(u'\\');
  // Picking "D:\Games" yields "D:\Games\" plus the product name, while a folder already named like
  // the product, in any letter case, is kept. This avoids nesting the product folder in itself.
  const bool namedLikeProduct =
      slash != Text::npos && EqualsIgnoringCase(std::u16string_view(path).substr(slash + 1), s.productName);
  if (!namedLikeProduct) path = JoinPath(path, s.productName);
  port.SetFolderEditText(path);
}

}  // namespace

void ShowFailure(InstallerState& s, FlowPort& port, const Text& text, uint32_t code) {
  s.detailsText = text;
  // Zero means there is no code to show; a code of 5 appends " (5)".
  if (code != 0) s.detailsText += u" (" + Decimal(code) + u")";
  s.detailsShown = false;
  Show(s, port, ScreenState::Failed);
}

void ShowOptions(InstallerState& s, FlowPort& port) {
  s.screenBeforeOptions = s.screen;
  // The check must precede Show, because the layout picks the row position and the second button
  // from its verdict.
  StoreCheck(s, port.CheckFolder(s.currentFolder, s.requiredBytes));
  // The box's change notification is only taken on Options, so filling it first re-checks nothing.
  port.SetFolderEditText(s.currentFolder);
  Show(s, port, ScreenState::Options);
}

void StartInstallWorker(InstallerState& s, FlowPort& port) {
  // Checks again even if Options just did, since the disk may have changed in the meantime.
  StoreCheck(s, port.CheckFolder(s.currentFolder, s.requiredBytes));
  if (s.folderCheck != FolderCheck::Ok) {
    ShowOptions(s, port);
    return;
  }
  // The worker gets the normalized path, and PollTick later looks for the installed files in the
  // same place.
  s.currentFolder = s.fullPath;
  // Flags of an earlier attempt must go: a stale writing would make PollWorkerOutput ignore the
  // new worker's ready byte, and a stale doneSeen could stand in for a done byte that never came.
  s.detailsShown = s.exitChosen = s.readyPending = s.writing = s.doneSeen = false;
  const Text line = InstallCommandLine(s.exePath, s.desktopShortcut, s.currentFolder);
  if (std::optional<StartFailure> failure = port.StartInstallProcess(s.exePath, line)) {
    const Bilingual& text = failure->pipes ? texts::CouldNotCreateProcess : texts::CouldNotStartProcess;
    ShowFailure(s, port, Text(text.pick(s.chinese)), failure->code);
    return;
  }
  Show(s, port, ScreenState::Preparing);
}

void StartUninstallWorker(InstallerState& s, FlowPort& port) {
  if (port.WorkerRunning()) return;
  // Tested before the worker starts, so a running launcher gets its own screen. Retry comes back
  // through here and tests again.
  if (port.IsFileInUse(JoinPath(s.currentFolder, s.launcherExe))) {
    Show(s, port, ScreenState::LauncherRunning);
    return;
  }
  s.detailsText.clear();
  const Text line = UninstallCommandLine(s.exePath, s.deleteData, s.currentFolder);
  if (!port.StartUninstallProcess(s.exePath, line)) {
    s.detailsText = Text(texts::CouldNotStartUninstaller.pick(s.chinese));
    Show(s, port, ScreenState::UninstallFailed);
    return;
  }
  Show(s, port, ScreenState::Uninstalling);
}

// Writing begins only if the byte was sent. If sending fails, the screen stays and PollTick deals
// with the worker's end. Once writing is set, RequestClose no longer offers to cancel.
void SendContinue(InstallerState& s, FlowPort& port) {
  s.readyPending = false;
  if (!port.SendWorkerByte(ContinueWrite)) return;
  s.writing = true;
  Show(s, port, ScreenState::Writing);
}

void PollWorkerOutput(InstallerState& s, FlowPort& port) {
  char buffer[WorkerReadChunk];
  while (true) {
    const std::optional<size_t> waiting = port.PeekOutput();
    if (!waiting || *waiting == 0) return;
    // Asks for no more than is already waiting, so a tick does not wait for the worker to print
    // more.
    const size_t got = port.ReadOutput(buffer, *waiting < WorkerReadChunk ? *waiting : WorkerReadChunk);
    if (got == 0) return;
    for (size_t i = 0; i < got; ++i) {
      if (buffer[i] == WorkerReady) {
        if (s.writing || s.exitChosen) continue;
        s.readyPending = true;
        // While the exit prompt is open the ready byte is only remembered, so the worker gets no
        // permission to write before the user decides. RequestClose answers it if the user stays.
        if (s.screen != ScreenState::ConfirmExit) SendContinue(s, port);
      } else if (buffer[i] == WorkerDone) {
        s.doneSeen = true;
      }
    }
  }
}

// Success closes setup; failure keeps the screen and its button, so the launch can be tried again.
// The folder is a parameter because Complete and AlreadyInstalled take it from different fields.
void LaunchInstalled(InstallerState& s, FlowPort& port, const Text& folder) {
  if (port.OpenWithShell(JoinPath(folder, s.launcherExe), folder)) {
    Leave(s, port, ResultDone);
    return;
  }
  s.launchFailed = true;
  s.detailsText = Text(texts::LauncherCouldNotOpen.pick(s.chinese));
  port.Repaint();
}

// Also serves the Cancel button and, on the exit prompt, Continue: there it means staying in
// setup.
void RequestClose(InstallerState& s, FlowPort& port) {
  if (s.uninstallMode) {
    if (port.WorkerRunning()) return;
    Leave(s, port, s.screen == ScreenState::Uninstalled ? ResultDone : ResultLeft);
    return;
  }
  if (s.screen == ScreenState::ConfirmExit) {
    Show(s, port, s.screenBeforeExitPrompt);
    // Comes after the earlier screen is restored, because it may move on to Writing, which that
    // Show would otherwise replace.
    if (s.readyPending) SendContinue(s, port);
    return;
  }
  if (port.WorkerRunning()) {
    if (s.writing || s.exitChosen) return;
    s.screenBeforeExitPrompt = s.screen;
    Show(s, port, ScreenState::ConfirmExit);
    return;
  }
  Leave(s, port, s.screen == ScreenState::Complete ? ResultDone : ResultLeft);
}

void OnButton(InstallerState& s, FlowPort& port, int id) {
  if (id == CloseButton) {
    RequestClose(s, port);
    return;
  }
  if (id == BrowseButton) {
    PickFolder(s, port);
    return;
  }
  if (id == CheckBoxButton) {
    // One check box control serves both modes: deleting data when uninstalling, the desktop
    // shortcut when installing.
    const bool ticked = port.CheckBoxTicked();
    (s.uninstallMode ? s.deleteData : s.desktopShortcut) = ticked;
    port.RepaintControl(CheckBoxButton);
    return;
  }
  const bool main = id == MainButton;
  if (!main && id != SecondButton) return;
  // The two buttons change meaning with the screen, so these cases must agree with the labels set
  // in ComputeLayout.
  switch (s.screen) {
    case ScreenState::Welcome:
      main ? StartInstallWorker(s, port) : ShowOptions(s, port);
      return;
    case ScreenState::Options:
      if (main) {
        StartInstallWorker(s, port);
      } else if (s.folderCheck == FolderCheck::Ok) {
        Show(s, port, s.screenBeforeOptions);
      } else {
        // Setting the text is enough: the box's change notification leads to FolderTextChanged,
        // which runs the check.
        port.SetFolderEditText(s.defaultFolder);
      }
      return;
    case ScreenState::Preparing:
    case ScreenState::Writing:
      main ? RequestClose(s, port) : ToggleDetails(s, port);
      return;
    case ScreenState::ConfirmExit:
      if (main) {
        RequestClose(s, port);
      } else {
        // Setup does not close yet. PollTick leaves once the worker has ended, and until then this
        // flag makes further ready bytes and close requests count for nothing.
        s.exitChosen = true;
        port.SendWorkerByte(QuitSetup);
        Show(s, port, ScreenState::Preparing);
      }
      return;
    case ScreenState::Failed:
      if (!main) {
        ToggleDetails(s, port);
      } else if (s.writing) {
        ShowOptions(s, port);
      } else {
        StartInstallWorker(s, port);
      }
      return;
    case ScreenState::Complete:
      if (main) LaunchInstalled(s, port, s.currentFolder);
      return;
    case ScreenState::AlreadyInstalled:
      if (main) {
        LaunchInstalled(s, port, s.existingFolder);
      } else {
        s.currentFolder = s.existingFolder;
        StartInstallWorker(s, port);
      }
      return;
    case ScreenState::ConfirmUninstall:
      main ? Leave(s, port, ResultLeft) : StartUninstallWorker(s, port);
      return;
    case ScreenState::Uninstalling:
      return;
    case ScreenState::Uninstalled:
      Leave(s, port, ResultDone);
      return;
    case ScreenState::LauncherRunning:
    case ScreenState::UninstallFailed:
      main ? StartUninstallWorker(s, port) : Leave(s, port, ResultLeft);
      return;
  }
}

void FolderTextChanged(InstallerState& s, FlowPort& port, const Text& text) {
  if (s.screen != ScreenState::Options) return;
  s.currentFolder = text;
  StoreCheck(s, port.CheckFolder(s.currentFolder, s.requiredBytes));
  // A new verdict can move the folder row and swap the second button, so a repaint alone would not
  // do.
  port.LayoutOptions();
  port.Repaint();
}

void PollTick(InstallerState& s, FlowPort& port) {
  if (!port.WorkerRunning()) return;
  if (s.uninstallMode) {
    if (!port.WorkerEnded()) return;
    const uint32_t code = port.WorkerExitCode();
    port.EndWorker();
    // Exit code 0 alone is not trusted: both the launcher and the uninstaller must be gone.
    const bool gone = !port.FileExists(JoinPath(s.currentFolder, s.launcherExe)) &&
                      !port.FileExists(JoinPath(s.currentFolder, u"uninstall.exe"));
    if (code == 0 && gone) {
      s.screen = ScreenState::Uninstalled;
    } else if (code == 3) {
      s.screen = ScreenState::LauncherRunning;
    } else {
      s.detailsText = Text(texts::CheckAccessRetry.pick(s.chinese));
      s.screen = ScreenState::UninstallFailed;
    }
    port.LayoutScreen(true);
    return;
  }
  PollWorkerOutput(s, port);
  if (!port.WorkerEnded()) return;
  // Reads once more after the end is seen. A done byte sent between the first read and the exit
  // would otherwise be missed, and a good install would show as failed.
  PollWorkerOutput(s, port);
  const uint32_t code = port.WorkerExitCode();
  port.EndWorker();
  // Tested before the outcome, so a run the user quit is not reported as a failure.
  if (s.exitChosen) {
    Leave(s, port, ResultLeft);
    return;
  }
  const bool complete = code == 0 && s.doneSeen &&
                        port.FileExists(JoinPath(s.currentFolder, s.launcherExe)) &&
                        port.FileExists(JoinPath(s.currentFolder, u"uninstall.exe"));
  if (complete) {
    // Cleared before Show, because the layout disables Close while writing is set.
    s.writing = false;
    Show(s, port, ScreenState::Complete);
    return;
  }
  ShowFailure(s, port, Text(texts::InstallDidNotComplete.pick(s.chinese)), code);
}

}  // namespace velkrin
