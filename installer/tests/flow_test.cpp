/*
 * Runs the installer's screen flow under GoogleTest with no window, pipe or process behind it. A
 * test presses buttons by control id, scripts what the worker has written and how it ended,
 * advances one poll with Tick, then checks both the InstallerState and what FakePort recorded. The
 * flow functions get state and port together, and the port calls back into the flow when the
 * folder box changes. Worker exits are scripted after the button press, because starting a worker
 * clears the ended flag.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "velkrin/flow.hpp"
#include "velkrin/layout.hpp"

namespace velkrin {
namespace {

// The window's side effects, recorded; the worker is a script of output bytes and an exit code.
class FakePort : public FlowPort {
 public:
  // Has to be set before the flow fills the folder box, since SetFolderEditText dereferences it. A
  // test that copies the state needs a port pointing at the copy.
  InstallerState* state = nullptr;
  FolderCheck verdict = FolderCheck::Ok;
  std::set<Text> files;
  std::set<Text> inUse;
  std::optional<StartFailure> installStartFailure;
  bool uninstallStarts = true;
  bool running = false;
  bool ended = false;
  uint32_t exitCode = 0;
  std::string output;  // bytes the worker has written and the window has not read
  std::vector<size_t> reads;
  std::string sent;
  // True from a successful install start until a byte is sent or the worker is ended.
  bool inputOpen = false;
  std::vector<Text> commandLines;
  bool openSucceeds = true;
  std::vector<Text> opened;
  std::optional<Text> picked;
  Text pickerStart;
  Text editText;
  bool ticked = false;
  bool destroyed = false;
  int layouts = 0;

  // The verdict comes from the test, whatever the folder or required size; an Invalid one has no
  // full path.
  FolderResult CheckFolder(const Text& folder, uint64_t) override {
    return {verdict, verdict == FolderCheck::Invalid ? Text() : folder, 1234};
  }
  bool FileExists(const Text& path) override { return files.contains(path); }
  bool IsFileInUse(const Text& path) override { return inUse.contains(path); }
  std::optional<StartFailure> StartInstallProcess(const Text&, const Text& line) override {
    commandLines.push_back(line);
    if (installStartFailure) return installStartFailure;
    running = true;
    ended = false;
    inputOpen = true;
    return std::nullopt;
  }
  bool StartUninstallProcess(const Text&, const Text& line) override {
    commandLines.push_back(line);
    running = uninstallStarts;
    ended = false;
    return uninstallStarts;
  }
  bool WorkerRunning() override { return running; }
  bool WorkerEnded() override { return ended; }
  uint32_t WorkerExitCode() override { return exitCode; }
  void EndWorker() override {
    running = false;
    inputOpen = false;
  }
  std::optional<size_t> PeekOutput() override {
    if (!running) return std::nullopt;
    return output.size();
  }
  // Consumes what it hands out and logs the size of each read, so the chunking can be checked.
  size_t ReadOutput(char* buffer, size_t count) override {
    const size_t n = std::min(count, output.size());
    output.copy(buffer, n);
    output.erase(0, n);
    reads.push_back(n);
    return n;
  }
  // One byte per worker: the input closes whether or not the send worked, so a second send returns
  // false and leaves sent unchanged.
  bool SendWorkerByte(char byte) override {
    const bool ok = inputOpen;
    if (ok) sent += byte;
    inputOpen = false;
    return ok;
  }
  bool OpenWithShell(const Text& file, const Text&) override {
    opened.push_back(file);
    return openSucceeds;
  }
  std::optional<Text> PickFolder(const Text& start, const Text&) override {
    pickerStart = start;
    return picked;
  }
  bool CheckBoxTicked() override { return ticked; }
  void LayoutScreen(bool) override { ++layouts; }
  void LayoutOptions() override {}
  // Notifies synchronously, so the folder has been checked again by the time this returns.
  // FolderTextChanged acts only while Options shows, so the screen must be switched first.
  void SetFolderEditText(const Text& text) override {
    editText = text;
    FolderTextChanged(*state, *this, text);  // the box's change notification
  }
  void FocusControl(int) override {}
  void RepaintControl(int) override {}
  void Repaint() override {}
  void DestroyWindow() override { destroyed = true; }
};

class Flow : public testing::Test {
 protected:
  InstallerState s;
  FakePort port;

  void SetUp() override {
    port.state = &s;
    s.exePath = u"C:\\T\\setup.exe";
    s.defaultFolder = s.currentFolder = u"C:\\Apps\\Quillmere";
    s.launcherExe = u"quillmere.exe";
    s.productName = u"Quillmere";
  }
  void Installed() {
    port.files.insert(u"C:\\Apps\\Quillmere\\quillmere.exe");
    port.files.insert(u"C:\\Apps\\Quillmere\\uninstall.exe");
  }
  void Tick() { PollTick(s, port); }
  void Uninstaller() {
    s.uninstallMode = true;
    s.screen = ScreenState::ConfirmUninstall;
    s.exePath = u"C:\\Apps\\Quillmere\\uninstall.exe";
  }
};

// Follows one run from Welcome to launch. /QVZDESKTOP appears because desktopShortcut is set; the
// folder goes last and without quotes, unlike the program path.
TEST_F(Flow, SuccessfulInstallThenLaunch) {
  s.desktopShortcut = true;
  OnButton(s, port, MainButton);
  EXPECT_EQ(s.screen, ScreenState::Preparing);
  ASSERT_EQ(port.commandLines.size(), 1u);
  EXPECT_EQ(port.commandLines[0],
            u"\"C:\\T\\setup.exe\" /S /NS /QVZWORKER /QVZDESKTOP /D=C:\\Apps\\Quillmere");

  Tick();  // nothing written yet
  EXPECT_EQ(s.screen, ScreenState::Preparing);
  port.output = "R";
  Tick();
  EXPECT_EQ(port.sent, "C");
  EXPECT_TRUE(s.writing);
  EXPECT_FALSE(s.readyPending);
  EXPECT_EQ(s.screen, ScreenState::Writing);

  RequestClose(s, port);  // close requests are ignored while files are written
  EXPECT_EQ(s.screen, ScreenState::Writing);
  EXPECT_FALSE(port.destroyed);

  Installed();
  // The 'D' is still unread when the exit is seen. Judging the exit before draining the pipe would
  // leave doneSeen false and end in Failed.
  port.output = "D";
  port.ended = true;
  Tick();  // the last bytes are read after the exit is seen
  EXPECT_TRUE(s.doneSeen);
  EXPECT_EQ(s.screen, ScreenState::Complete);
  EXPECT_FALSE(s.writing);
  EXPECT_FALSE(port.running);

  OnButton(s, port, MainButton);
  EXPECT_EQ(port.opened, std::vector<Text>{u"C:\\Apps\\Quillmere\\quillmere.exe"});
  EXPECT_TRUE(port.destroyed);
  EXPECT_EQ(s.result, ResultDone);
}

// Unknown bytes are skipped and one poll handles several messages: 'R' is answered with 'C', and
// 'D' sets doneSeen. The screen stays on Writing because the worker has not ended; 'D' alone does
// not complete the install.
TEST_F(Flow, ReadyAndDoneInOneBurst) {
  OnButton(s, port, MainButton);
  port.output = "xRyD";
  Tick();
  EXPECT_EQ(port.sent, "C");
  EXPECT_TRUE(s.doneSeen);
  EXPECT_EQ(s.screen, ScreenState::Writing);
}

// 300 bytes make reads of 128, 128 and 44. The 'R' is the last byte, so the reply shows that the
// pipe was drained within one tick, and the list shows no extra empty read.
TEST_F(Flow, OutputIsReadInChunksOf128) {
  OnButton(s, port, MainButton);
  port.output = std::string(299, 'x') + "R";
  Tick();
  EXPECT_EQ(port.reads, (std::vector<size_t>{128, 128, 44}));
  EXPECT_EQ(port.sent, "C");
  EXPECT_EQ(s.screen, ScreenState::Writing);
}

// The first 'C' closed the input, so a second 'R' must neither send again nor stay pending.
TEST_F(Flow, SecondReadyAfterContinueIsIgnored) {
  OnButton(s, port, MainButton);
  port.output = "R";
  Tick();
  port.output = "R";
  Tick();
  EXPECT_EQ(port.sent, "C");
  EXPECT_FALSE(s.readyPending);
  EXPECT_FALSE(port.inputOpen);  // the worker's second BeforeWrite reads end of file
}

// Completion needs exit code 0, a 'D' and the installed files. Each of the first three rows lacks
// one of these; the last ends before any 'R', so its main button reads Retry.
TEST_F(Flow, FailedInstallsShowWhy) {
  struct Case {
    std::string bytes;
    uint32_t code;
    bool files;
    std::u16string details;
  };
  const Case cases[] = {
      {"RD", 2, true, u"The installation process did not complete. (2)"},
      {"R", 0, true, u"The installation process did not complete."},  // exit 0 without 'D'
      {"RD", 0, false, u"The installation process did not complete."},
      {"", 1, false, u"The installation process did not complete. (1)"},
  };
  for (const Case& c : cases) {
    InstallerState fresh = s;
    FakePort p;
    p.state = &fresh;
    if (c.files) {
      p.files = {u"C:\\Apps\\Quillmere\\quillmere.exe", u"C:\\Apps\\Quillmere\\uninstall.exe"};
    }
    OnButton(fresh, p, MainButton);
    p.output = c.bytes;
    p.exitCode = c.code;
    p.ended = true;
    PollTick(fresh, p);
    EXPECT_EQ(fresh.screen, ScreenState::Failed);
    EXPECT_EQ(fresh.detailsText, c.details);
    EXPECT_FALSE(fresh.detailsShown);
    EXPECT_EQ(ComputeLayout(fresh).buttons[0].label, c.bytes.empty() ? u"Retry" : u"Change folder");
  }
}

// The writing flag decides what the main button does after a failure: false starts a second
// worker, true opens Options. It therefore has to survive the move to Failed.
TEST_F(Flow, RetryAndChangeFolderAfterAFailure) {
  OnButton(s, port, MainButton);
  port.ended = true;
  port.exitCode = 1;
  Tick();  // failed before writing began
  OnButton(s, port, SecondButton);
  EXPECT_TRUE(s.detailsShown);
  OnButton(s, port, MainButton);  // "Retry" starts a fresh run
  EXPECT_EQ(s.screen, ScreenState::Preparing);
  EXPECT_FALSE(s.detailsShown);
  EXPECT_EQ(port.commandLines.size(), 2u);

  port.output = "R";
  Tick();
  port.ended = true;
  Tick();
  EXPECT_EQ(s.screen, ScreenState::Failed);
  EXPECT_TRUE(s.writing);
  OnButton(s, port, MainButton);  // "Change folder"
  EXPECT_EQ(s.screen, ScreenState::Options);
  EXPECT_EQ(s.screenBeforeOptions, ScreenState::Failed);
}

// While the prompt shows, an 'R' is only remembered in readyPending and gets no reply, so both
// answers stay open: Continue sends 'C', Exit setup sends 'Q'.
TEST_F(Flow, ExitPromptHoldsTheWorkersReady) {
  OnButton(s, port, MainButton);
  OnButton(s, port, MainButton);  // "Cancel installation"
  EXPECT_EQ(s.screen, ScreenState::ConfirmExit);
  EXPECT_EQ(s.screenBeforeExitPrompt, ScreenState::Preparing);
  port.output = "R";
  Tick();
  EXPECT_TRUE(s.readyPending);
  EXPECT_EQ(port.sent, "");
  RequestClose(s, port);  // Esc on the prompt means "Continue"
  EXPECT_EQ(port.sent, "C");
  EXPECT_EQ(s.screen, ScreenState::Writing);
}

// After 'Q' the window stays on Preparing with its main button disabled until the worker has
// ended. It then closes with ResultLeft, even at exit code 0, and does not go to Failed.
TEST_F(Flow, ExitSetupQuitsTheWorker) {
  OnButton(s, port, MainButton);
  RequestClose(s, port);
  port.output = "R";
  Tick();
  OnButton(s, port, SecondButton);  // "Exit setup"
  EXPECT_EQ(port.sent, "Q");
  EXPECT_TRUE(s.exitChosen);
  EXPECT_EQ(s.screen, ScreenState::Preparing);
  EXPECT_FALSE(ComputeLayout(s).buttons[0].enabled);
  RequestClose(s, port);  // ignored until the worker ends
  EXPECT_EQ(s.screen, ScreenState::Preparing);
  port.output = "R";
  Tick();
  EXPECT_EQ(port.sent, "Q");
  port.ended = true;
  port.exitCode = 0;
  Tick();
  EXPECT_TRUE(port.destroyed);
  EXPECT_EQ(s.result, ResultLeft);
}

// The folder is checked before anything starts, so a bad verdict leads to Options with no command
// line recorded.
TEST_F(Flow, ABadFolderStartsNoWorker) {
  port.verdict = FolderCheck::NotEnoughSpace;
  OnButton(s, port, MainButton);
  EXPECT_EQ(s.screen, ScreenState::Options);
  EXPECT_EQ(s.folderCheck, FolderCheck::NotEnoughSpace);
  EXPECT_TRUE(port.commandLines.empty());
  EXPECT_EQ(port.editText, u"C:\\Apps\\Quillmere");

  // A new verdict has no effect until the next check. Restore default writes the box, the fake
  // notifies, and the folder becomes Ok; that also turns the same button into Hide options.
  port.verdict = FolderCheck::Ok;
  OnButton(s, port, SecondButton);  // "Restore default" re-checks through the box
  EXPECT_EQ(s.folderCheck, FolderCheck::Ok);
  OnButton(s, port, SecondButton);  // now "Hide options"
  EXPECT_EQ(s.screen, ScreenState::Welcome);
}

TEST_F(Flow, StartFailuresShowTheSystemCode) {
  port.installStartFailure = StartFailure{true, 5};
  OnButton(s, port, MainButton);
  EXPECT_EQ(s.screen, ScreenState::Failed);
  EXPECT_EQ(s.detailsText, u"Setup could not create the installation process. (5)");
  // The first failure came before any writing, so the next press of the main button is a retry
  // from Failed.
  port.installStartFailure = StartFailure{false, 2};
  s.chinese = true;
  OnButton(s, port, MainButton);
  EXPECT_EQ(s.detailsText, u"无法启动安装进程。 (2)");
}

TEST_F(Flow, ClosingOutsideAWorker) {
  RequestClose(s, port);
  EXPECT_TRUE(port.destroyed);
  EXPECT_EQ(s.result, ResultLeft);

  InstallerState done = s;
  FakePort p;
  p.state = &done;
  done.screen = ScreenState::Complete;
  done.result = ResultLeft;
  RequestClose(done, p);
  EXPECT_EQ(done.result, ResultDone);
}

// A recorded folder is not enough: the launcher file must exist in it. InitialInstallScreen takes
// the state as const and only returns the screen, so the test stores it itself.
TEST_F(Flow, AlreadyInstalled) {
  s.existingFolder = u"C:\\Old";
  s.installedVersion = u"1.2.0";
  EXPECT_EQ(InitialInstallScreen(s, port), ScreenState::Welcome);  // the launcher file is gone
  port.files.insert(u"C:\\Old\\quillmere.exe");
  EXPECT_EQ(InitialInstallScreen(s, port), ScreenState::AlreadyInstalled);
  s.screen = ScreenState::AlreadyInstalled;

  port.openSucceeds = false;
  OnButton(s, port, MainButton);  // "Open launcher" fails: the window stays
  EXPECT_TRUE(s.launchFailed);
  EXPECT_EQ(s.detailsText, u"The launcher could not open. Try opening it again.");
  EXPECT_FALSE(port.destroyed);
  EXPECT_EQ(s.result, ResultLeft);

  OnButton(s, port, SecondButton);  // "Reinstall" into the existing folder
  EXPECT_EQ(s.currentFolder, u"C:\\Old");
  EXPECT_EQ(port.commandLines.back(), u"\"C:\\T\\setup.exe\" /S /NS /QVZWORKER /D=C:\\Old");
}

TEST_F(Flow, FolderPickerAppendsTheProductName) {
  s.screen = ScreenState::Options;
  port.picked = u"D:\\";
  OnButton(s, port, BrowseButton);
  EXPECT_EQ(port.editText, u"D:\\Quillmere");
  EXPECT_EQ(s.currentFolder, u"D:\\Quillmere");
  port.picked = u"E:\\Games\\QUILLMERE";
  OnButton(s, port, BrowseButton);
  EXPECT_EQ(port.editText, u"E:\\Games\\QUILLMERE");
  EXPECT_EQ(port.pickerStart, u"D:\\Quillmere");
  port.picked.reset();
  OnButton(s, port, BrowseButton);  // cancelled: nothing changes
  EXPECT_EQ(port.editText, u"E:\\Games\\QUILLMERE");
}

// One control id serves two settings: desktopShortcut when installing, deleteData when
// uninstalling. deleteData is set to true first so that the unticked box has something to clear.
TEST_F(Flow, CheckBoxFollowsTheMode) {
  port.ticked = true;
  OnButton(s, port, CheckBoxButton);
  EXPECT_TRUE(s.desktopShortcut);
  EXPECT_FALSE(s.deleteData);
  Uninstaller();
  port.ticked = false;
  s.deleteData = true;
  OnButton(s, port, CheckBoxButton);
  EXPECT_FALSE(s.deleteData);
}

// Exit code 3 leads to LauncherRunning whatever files are left. Code 0 counts as success only if
// both files are gone, and code 1 fails even when they are.
TEST_F(Flow, UninstallOutcomes) {
  struct Case {
    uint32_t code;
    bool launcherLeft;
    bool uninstallerLeft;
    ScreenState screen;
  };
  const Case cases[] = {
      {0, false, false, ScreenState::Uninstalled},     {0, false, true, ScreenState::UninstallFailed},
      {0, true, false, ScreenState::UninstallFailed},  {3, true, true, ScreenState::LauncherRunning},
      {3, false, false, ScreenState::LauncherRunning}, {1, false, false, ScreenState::UninstallFailed},
  };
  for (const Case& c : cases) {
    InstallerState u = s;
    FakePort p;
    p.state = &u;
    u.uninstallMode = true;
    u.screen = ScreenState::ConfirmUninstall;
    u.deleteData = true;
    OnButton(u, p, SecondButton);
    ASSERT_EQ(u.screen, ScreenState::Uninstalling);
    EXPECT_EQ(p.commandLines.back(),
              u"\"C:\\T\\setup.exe\" /S /QVZUNINSTALLWORKER /DELETEAPPDATA _?=C:\\Apps\\Quillmere");
    RequestClose(u, p);  // ignored while the worker runs
    EXPECT_FALSE(p.destroyed);
    OnButton(u, p, SecondButton);  // a second start while running does nothing
    EXPECT_EQ(p.commandLines.size(), 1u);
    if (c.launcherLeft) p.files.insert(u"C:\\Apps\\Quillmere\\quillmere.exe");
    if (c.uninstallerLeft) p.files.insert(u"C:\\Apps\\Quillmere\\uninstall.exe");
    p.exitCode = c.code;
    p.ended = true;
    PollTick(u, p);
    EXPECT_EQ(u.screen, c.screen) << c.code;
    if (c.screen == ScreenState::UninstallFailed) {
      EXPECT_EQ(u.detailsText, u"Check that you can access the installation folder, then retry.");
    }
    RequestClose(u, p);
    EXPECT_TRUE(p.destroyed);
    EXPECT_EQ(u.result, c.screen == ScreenState::Uninstalled ? ResultDone : ResultLeft);
  }
}

// The in-use check comes before the start, so no command line is recorded. The retry passes that
// check and then fails in the start itself, which has its own message.
TEST_F(Flow, UninstallRefusedOrNotStarted) {
  Uninstaller();
  port.inUse.insert(u"C:\\Apps\\Quillmere\\quillmere.exe");
  OnButton(s, port, SecondButton);
  EXPECT_EQ(s.screen, ScreenState::LauncherRunning);
  EXPECT_TRUE(port.commandLines.empty());

  port.inUse.clear();
  port.uninstallStarts = false;
  OnButton(s, port, MainButton);  // "Retry uninstall"
  EXPECT_EQ(s.screen, ScreenState::UninstallFailed);
  EXPECT_EQ(s.detailsText, u"Could not start the uninstaller. Try again.");
  OnButton(s, port, SecondButton);  // "Cancel uninstall"
  EXPECT_TRUE(port.destroyed);
  EXPECT_EQ(s.result, ResultLeft);
}

// The copy keeps ResultLeft from the first half, so ResultDone can only come from the Done press.
TEST_F(Flow, UninstallerButtons) {
  Uninstaller();
  OnButton(s, port, MainButton);  // "Keep launcher"
  EXPECT_TRUE(port.destroyed);
  EXPECT_EQ(s.result, ResultLeft);

  InstallerState u = s;
  FakePort p;
  p.state = &u;
  u.screen = ScreenState::Uninstalled;
  OnButton(u, p, SecondButton);  // either button is "Done"
  EXPECT_EQ(u.result, ResultDone);
}

}  // namespace
}  // namespace velkrin
