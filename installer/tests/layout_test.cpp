/*
 * Pins the installer window's geometry: the scale that fits the canvas to a work area and DPI, and
 * the place, label, look and state of the controls on the different screens. The layout tests fill
 * in an InstallerState, pass it to ComputeLayout and compare the returned placements, with
 * DefaultFocusControl then choosing the focus from that same state and layout. Expected positions
 * are in unscaled canvas units; ComputeScale and ScaleRound are tested apart from them. Some tests
 * reuse one state from step to step, so a field set earlier still holds later.
 */
#include <gtest/gtest.h>

#include <string>

#include "velkrin/layout.hpp"
#include "velkrin/text.hpp"

namespace velkrin {
namespace {

// The smallest of three ratios wins: DPI over 96, and the usable width and height over the canvas
// of 1100 by 582. At 144 DPI the first is 1.5, but a work area 680 high leaves 644 after a margin
// of 36, and 644 / 582 is about 1.1065.
TEST(Scale, FitsTheWorkAreaAndTheDpi) {
  EXPECT_FLOAT_EQ(ComputeScale(0, 0, 1366, 728, 96), 1.0f);
  EXPECT_FLOAT_EQ(ComputeScale(0, 0, 1920, 1040, 144), 1.5f);
  EXPECT_FLOAT_EQ(ComputeScale(0, 0, 1280, 680, 144), 644.0f / 582.0f);  // the height limits
  EXPECT_NEAR(ComputeScale(0, 0, 1280, 680, 144), 1.1065f, 1e-4);
  EXPECT_FLOAT_EQ(ComputeScale(0, 0, 20, 700, 96), 1.0f / 1100.0f);  // narrower than the margins
  // An empty work area still gives a positive scale, the same as one usable pixel spread over the
  // 1100 units of width.
  EXPECT_FLOAT_EQ(ComputeScale(100, 50, 100, 50, 96), 1.0f / 1100.0f);
}

TEST(Scale, RoundsHalvesAwayFromZero) {
  EXPECT_EQ(ScaleRound(1100, 1.0f), 1100);
  // Rounding halves to the even neighbour would give 4 here, and rounding them upwards would give
  // -4 for the negative case below.
  EXPECT_EQ(ScaleRound(3, 1.5f), 5);  // 4.5
  EXPECT_EQ(ScaleRound(-3, 1.5f), -5);
  EXPECT_EQ(ScaleRound(582, 1.5f), 873);
}

std::string Narrow(const Text& t) {
  std::string out;
  for (char16_t c : t) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

// One expected button: the first four fields and the id select it, the rest is compared. Rows are
// filled by position, so a new field must be added to them in the same place.
struct Row {
  ScreenState screen;
  bool chinese;
  bool writing;
  bool details;
  int id;
  std::u16string label;
  float x, y, w, h;
  ButtonKind kind;
  ButtonIcon icon;
  bool enabled;
};

TEST(Layout, ButtonRowsInBothLanguages) {
  using S = ScreenState;
  using K = ButtonKind;
  using I = ButtonIcon;
  // The second button follows the width of the first, with a gap of 12 or 13: 53 + 150 + 12 = 215,
  // 53 + 171 + 13 = 237, and 53 + 112 + 12 = 177 for the shorter Chinese cancel button. On the
  // Failed screen the writing flag turns Retry into Change folder and disables Close.
  const Row rows[] = {
      {S::Welcome, false, false, false, 100, u"Install now", 53, 476, 150, 46, K::Primary, I::Arrow, true},
      {S::Welcome, true, false, false, 100, u"立即安装", 53, 476, 150, 46, K::Primary, I::Arrow, true},
      {S::Welcome, false, false, false, 101, u"Options", 215, 476, 126, 46, K::Tertiary, I::ChevronDown,
       true},
      {S::Welcome, true, false, false, 101, u"安装选项", 215, 476, 126, 46, K::Tertiary, I::ChevronDown,
       true},
      {S::Welcome, false, false, false, 102, u"Close", 1040, 20, 39, 39, K::Close, I::None, true},
      {S::Welcome, true, false, false, 102, u"关闭", 1040, 20, 39, 39, K::Close, I::None, true},
      {S::Preparing, false, false, false, 100, u"Cancel installation", 53, 476, 171, 46, K::Secondary,
       I::None, true},
      {S::Preparing, true, false, false, 100, u"取消安装", 53, 476, 112, 46, K::Secondary, I::None, true},
      {S::Preparing, false, false, false, 101, u"Details", 237, 476, 136, 46, K::Tertiary, I::ChevronDown,
       true},
      {S::Preparing, true, false, false, 101, u"查看详情", 177, 476, 110, 46, K::Tertiary, I::ChevronDown,
       true},
      {S::Writing, false, true, true, 100, u"Cancel installation", 53, 476, 171, 46, K::Secondary, I::None,
       false},
      {S::Writing, false, true, true, 101, u"Hide details", 237, 476, 136, 46, K::Tertiary, I::ChevronUp,
       true},
      {S::Writing, true, true, true, 101, u"收起详情", 177, 476, 110, 46, K::Tertiary, I::ChevronUp, true},
      {S::Writing, false, true, false, 102, u"Close", 1040, 20, 39, 39, K::Close, I::None, false},
      {S::ConfirmExit, false, false, false, 101, u"Exit setup", 513, 354, 110, 47, K::Secondary, I::None,
       true},
      {S::ConfirmExit, true, false, false, 100, u"继续安装", 636, 354, 110, 47, K::Primary, I::None, true},
      {S::Failed, false, false, false, 100, u"Retry", 53, 476, 150, 46, K::Primary, I::Arrow, true},
      {S::Failed, true, true, false, 100, u"更换位置", 53, 476, 150, 46, K::Primary, I::Arrow, true},
      {S::Failed, false, true, false, 100, u"Change folder", 53, 476, 150, 46, K::Primary, I::Arrow, true},
      {S::Failed, false, true, false, 102, u"Close", 1040, 20, 39, 39, K::Close, I::None, false},
      {S::Failed, false, false, false, 101, u"Details", 215, 476, 150, 46, K::Tertiary, I::ChevronDown, true},
      {S::Failed, true, false, true, 101, u"收起详情", 215, 476, 126, 46, K::Tertiary, I::ChevronUp, true},
      {S::Complete, false, false, false, 100, u"Launch now", 53, 476, 150, 46, K::Primary, I::Play, true},
      {S::Complete, true, false, false, 100, u"立即启动", 53, 476, 150, 46, K::Primary, I::Play, true},
      {S::AlreadyInstalled, false, false, false, 100, u"Open launcher", 53, 476, 168, 46, K::Primary,
       I::Arrow, true},
      {S::AlreadyInstalled, true, false, false, 101, u"重新安装", 233, 476, 136, 46, K::Tertiary, I::Refresh,
       true},
      {S::ConfirmUninstall, false, false, false, 100, u"Keep launcher", 53, 476, 168, 46, K::Primary, I::None,
       true},
      {S::ConfirmUninstall, true, false, false, 101, u"卸载启动器", 233, 476, 168, 46, K::Secondary, I::None,
       true},
      {S::ConfirmUninstall, false, false, false, 104, u"Also delete launcher data", 53, 354, 410, 31,
       K::CheckBox, I::None, true},
      {S::ConfirmUninstall, true, false, false, 104, u"同时删除启动器数据", 53, 354, 410, 31, K::CheckBox,
       I::None, true},
      {S::Uninstalling, false, false, false, 102, u"Close", 1040, 20, 39, 39, K::Close, I::None, false},
      {S::Uninstalled, true, false, false, 100, u"完成", 53, 476, 128, 46, K::Primary, I::None, true},
      {S::LauncherRunning, false, false, false, 100, u"Retry uninstall", 53, 476, 163, 46, K::Primary,
       I::None, true},
      {S::UninstallFailed, true, false, false, 101, u"取消卸载", 228, 476, 154, 46, K::Secondary, I::None,
       true},
  };
  for (const Row& row : rows) {
    // A new state for each row keeps flags of one row out of the next; fields the row does not
    // name keep their defaults.
    InstallerState s;
    s.screen = row.screen;
    s.chinese = row.chinese;
    s.writing = row.writing;
    s.detailsShown = row.details;
    const ScreenLayout layout = ComputeLayout(s);
    // Ids start at 100, so the check box with id 104 is found at index 4.
    const Placement& p = layout.buttons[static_cast<size_t>(row.id - 100)];
    SCOPED_TRACE(testing::Message() << "screen " << static_cast<int>(row.screen) << " id " << row.id << " "
                                    << Narrow(row.label));
    EXPECT_TRUE(p.visible);
    EXPECT_EQ(p.label, row.label);
    // Exact comparison of floats works here because the expected values are whole numbers, which a
    // float holds without error.
    EXPECT_EQ(p.x, row.x);
    EXPECT_EQ(p.y, row.y);
    EXPECT_EQ(p.width, row.w);
    EXPECT_EQ(p.height, row.h);
    EXPECT_EQ(p.kind, row.kind);
    EXPECT_EQ(p.icon, row.icon);
    EXPECT_EQ(p.enabled, row.enabled);
  }
}

TEST(Layout, HiddenControlsPerScreen) {
  InstallerState s;
  s.screen = ScreenState::Uninstalling;
  ScreenLayout layout = ComputeLayout(s);
  // Index 2 is the close button, the one button left while uninstalling.
  for (int i = 0; i < ButtonCount; ++i) EXPECT_EQ(layout.buttons[i].visible, i == 2) << i;
  EXPECT_FALSE(layout.folderEdit.visible);
  // The close button is visible but disabled on this screen, as the table above shows, so nothing
  // can take the focus.
  EXPECT_EQ(DefaultFocusControl(s, layout), std::nullopt);

  s.screen = ScreenState::ConfirmExit;
  layout = ComputeLayout(s);
  EXPECT_FALSE(layout.buttons[2].visible);  // no close button on the exit prompt

  s.screen = ScreenState::Complete;
  layout = ComputeLayout(s);
  EXPECT_FALSE(layout.buttons[1].visible);
  EXPECT_FALSE(layout.buttons[3].visible);
  EXPECT_FALSE(layout.buttons[4].visible);
  EXPECT_EQ(DefaultFocusControl(s, layout), MainButton);

  s.screen = ScreenState::Writing;
  s.writing = true;
  EXPECT_EQ(DefaultFocusControl(s, ComputeLayout(s)), SecondButton);  // cancel is disabled
}

// The folder verdict drives the whole options screen: it enables the main button, moves the folder
// row and changes what the second button offers.
TEST(Layout, OptionsFollowsTheFolderVerdict) {
  InstallerState s;
  s.screen = ScreenState::Options;
  s.folderCheck = FolderCheck::Ok;
  ScreenLayout ok = ComputeLayout(s);
  EXPECT_TRUE(ok.folderEdit.visible);
  // The edit field lies 12 below the top of the button beside it, in both positions: 339 + 12 =
  // 351 here and 321 + 12 = 333 for a rejected folder.
  EXPECT_EQ(ok.folderEdit.y, 351);
  EXPECT_EQ(ok.folderEdit.x, 91);
  EXPECT_EQ(ok.folderEdit.width, 305);
  EXPECT_TRUE(ok.buttons[0].enabled);
  EXPECT_EQ(ok.buttons[1].label, u"Hide options");
  EXPECT_EQ(ok.buttons[1].width, 150);
  EXPECT_EQ(ok.buttons[1].icon, ButtonIcon::ChevronUp);
  EXPECT_EQ(ok.buttons[3].y, 339);
  EXPECT_EQ(ok.buttons[3].width, 91);
  EXPECT_EQ(ok.buttons[4].label, u"Create a desktop shortcut");
  EXPECT_EQ(DefaultFocusControl(s, ok), FolderEditId);

  // The three rejecting verdicts must give the same layout. In place of hiding the options, the
  // second button then offers to restore the default location, and it loses its chevron.
  for (FolderCheck bad : {FolderCheck::Invalid, FolderCheck::Unknown, FolderCheck::NotEnoughSpace}) {
    s.folderCheck = bad;
    s.chinese = true;
    ScreenLayout layout = ComputeLayout(s);
    EXPECT_FALSE(layout.buttons[0].enabled);
    EXPECT_EQ(layout.buttons[1].label, u"恢复默认位置");
    EXPECT_EQ(layout.buttons[1].width, 156);
    EXPECT_EQ(layout.buttons[1].icon, ButtonIcon::None);
    EXPECT_EQ(layout.buttons[3].y, 321);  // 18 higher than with a valid folder
    EXPECT_EQ(layout.buttons[3].width, 79);
    EXPECT_EQ(layout.folderEdit.y, 333);
  }
  // The state is still Chinese from the loop, so the width expected next is 126 and not the
  // English 150.
  s.folderCheck = FolderCheck::Ok;
  EXPECT_EQ(ComputeLayout(s).buttons[1].width, 126);
}

}  // namespace
}  // namespace velkrin
