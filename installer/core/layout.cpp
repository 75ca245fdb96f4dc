/*
 * Computes where each wizard screen puts its controls, with their labels, styles and enabled
 * states, in the units of a fixed canvas; ComputeScale and ScaleRound turn such units into pixels.
 * ComputeLayout starts from an empty ScreenLayout and fills slots according to the screen and
 * flags in InstallerState. It only describes the buttons: OnButton decides what they do, so the
 * two must change together.
 */
#include "velkrin/layout.hpp"

#include <algorithm>
#include <cmath>

#include "velkrin/text.hpp"

namespace velkrin {

// Takes the smallest of the DPI ratio and the two ratios that fit the canvas into the area less 36
// pixels each way. At 144 dpi the wish is 1.5, but a height that allows only 1.2 wins. The floor
// of 1 keeps the scale positive for a tiny area.
float ComputeScale(long left, long top, long right, long bottom, unsigned dpi) {
  const float a = static_cast<float>(dpi) / 96.0f;
  const float b = static_cast<float>(std::max(right - left - 36, 1L)) / CanvasWidth;
  const float c = static_cast<float>(std::max(bottom - top - 36, 1L)) / CanvasHeight;
  float scale = a;
  if (b < scale) scale = b;
  if (c < scale) scale = c;
  return scale;
}

// 53 units at scale 1.5 are 79.5, which becomes 80.
int ScaleRound(float value, float scale) {
  const float product = value * scale;
  return static_cast<int>(std::round(product));  // std::round rounds halves away from zero
}

namespace {

Placement Button(const Bilingual& label, bool chinese, float x, float y, float w, float h, ButtonKind kind,
                 ButtonIcon icon, bool enabled = true) {
  Placement p;
  p.visible = true;
  p.label = Text(label.pick(chinese));
  p.x = x;
  p.y = y;
  p.width = w;
  p.height = h;
  p.kind = kind;
  p.icon = icon;
  p.enabled = enabled;
  return p;
}

// Button ids run on from MainButton, which is index 0, so only those ids may be passed; the folder
// box has its own field.
Placement& Slot(ScreenLayout& layout, int id) {
  return layout.buttons[static_cast<size_t>(id - MainButton)];
}

Placement DetailsButton(const InstallerState& s, float x, float width) {
  return Button(s.detailsShown ? texts::HideDetails : texts::Details, s.chinese, x, 476, width, 46,
                ButtonKind::Tertiary, s.detailsShown ? ButtonIcon::ChevronUp : ButtonIcon::ChevronDown);
}

}  // namespace

// Any verdict but Ok lifts the folder row by 18 units. The edit box and Browse button are placed
// from this value, so they move with it.
float OptionsRow(FolderCheck check) {
  return check == FolderCheck::Ok ? 339.0f : 321.0f;
}

ScreenLayout ComputeOptionsLayout(const InstallerState& s) {
  ScreenLayout layout;
  const bool zh = s.chinese;
  const bool ok = s.folderCheck == FolderCheck::Ok;
  const float row = OptionsRow(s.folderCheck);
  layout.folderEdit = {true, 91, row + 12, 305, 26};
  Slot(layout, MainButton) =
      Button(texts::InstallNow, zh, 53, 476, 150, 46, ButtonKind::Primary, ButtonIcon::Arrow, ok);
  // OnButton tests the same verdict, so the label matches the action: back to the earlier screen,
  // or the default folder.
  if (ok) {
    Slot(layout, SecondButton) = Button(texts::HideOptions, zh, 215, 476, zh ? 126 : 150, 46,
                                        ButtonKind::Tertiary, ButtonIcon::ChevronUp);
  } else {
    Slot(layout, SecondButton) =
        Button(texts::RestoreDefault, zh, 215, 476, 156, 46, ButtonKind::Tertiary, ButtonIcon::None);
  }
  Slot(layout, BrowseButton) =
      Button(texts::Browse, zh, 413, row, zh ? 79 : 91, 45, ButtonKind::Secondary, ButtonIcon::None);
  Slot(layout, CheckBoxButton) =
      Button(texts::DesktopShortcut, zh, 53, 428, 258, 28, ButtonKind::CheckBox, ButtonIcon::None);
  return layout;
}

ScreenLayout ComputeLayout(const InstallerState& s) {
  ScreenLayout layout;
  const bool zh = s.chinese;
  if (s.screen == ScreenState::Options) layout = ComputeOptionsLayout(s);

  if (s.screen != ScreenState::ConfirmExit) {
    // RequestClose ignores the button in these states, so it is shown disabled.
    const bool enabled = s.screen != ScreenState::Uninstalling && !s.writing;
    Slot(layout, CloseButton) =
        Button(texts::Close, zh, 1040, 20, 39, 39, ButtonKind::Close, ButtonIcon::None, enabled);
  }

  Placement& main = Slot(layout, MainButton);
  Placement& second = Slot(layout, SecondButton);
  using K = ButtonKind;
  using I = ButtonIcon;
  switch (s.screen) {
    case ScreenState::Welcome:
      // The second button starts 12 units after the first: 53 + 150 + 12 = 215. Changing one width
      // means moving its neighbour.
      main = Button(texts::InstallNow, zh, 53, 476, 150, 46, K::Primary, I::Arrow);
      second = Button(texts::Options, zh, 215, 476, 126, 46, K::Tertiary, I::ChevronDown);
      break;
    case ScreenState::Options:
      break;
    case ScreenState::Preparing:
    case ScreenState::Writing:
      main = Button(texts::CancelInstallation, zh, 53, 476, zh ? 112 : 171, 46, K::Secondary, I::None,
                    !s.writing && !s.exitChosen);
      second = DetailsButton(s, zh ? 177 : 237, zh ? 110 : 136);
      break;
    case ScreenState::ConfirmExit:
      // Here the second button stands to the left of the main one. The ids keep their roles, so
      // OnButton still takes main as Continue.
      second = Button(texts::ExitSetup, zh, 513, 354, 110, 47, K::Secondary, I::None);
      main = Button(texts::Continue, zh, 636, 354, 110, 47, K::Primary, I::None);
      break;
    case ScreenState::Failed:
      main =
          Button(s.writing ? texts::ChangeFolder : texts::Retry, zh, 53, 476, 150, 46, K::Primary, I::Arrow);
      second = DetailsButton(s, 215, zh ? 126 : 150);
      break;
    case ScreenState::Complete:
      main = Button(texts::LaunchNow, zh, 53, 476, 150, 46, K::Primary, I::Play);
      break;
    case ScreenState::AlreadyInstalled:
      main = Button(texts::OpenLauncher, zh, 53, 476, 168, 46, K::Primary, I::Arrow);
      second = Button(texts::Reinstall, zh, 233, 476, 136, 46, K::Tertiary, I::Refresh);
      break;
    case ScreenState::ConfirmUninstall:
      // The main slot holds the choice that changes nothing, and DefaultFocusControl prefers that
      // slot, so the initial focus is not on uninstalling.
      main = Button(texts::KeepLauncher, zh, 53, 476, 168, 46, K::Primary, I::None);
      second = Button(texts::UninstallLauncher, zh, 233, 476, 168, 46, K::Secondary, I::None);
      Slot(layout, CheckBoxButton) =
          Button(texts::AlsoDeleteData, zh, 53, 354, 410, 31, K::CheckBox, I::None);
      break;
    case ScreenState::Uninstalling:
      break;
    case ScreenState::Uninstalled:
      main = Button(texts::Done, zh, 53, 476, 128, 46, K::Primary, I::None);
      break;
    case ScreenState::LauncherRunning:
    case ScreenState::UninstallFailed:
      main = Button(texts::RetryUninstall, zh, 53, 476, 163, 46, K::Primary, I::None);
      second = Button(texts::CancelUninstall, zh, 228, 476, 154, 46, K::Secondary, I::None);
      break;
  }
  return layout;
}

// Falls back to the second button when the main one is hidden or disabled: during Writing, Cancel
// is disabled and Details gets the focus. With neither available there is no default.
std::optional<int> DefaultFocusControl(const InstallerState& s, const ScreenLayout& layout) {
  if (s.screen == ScreenState::Options) return FolderEditId;
  const Placement& main = layout.buttons[0];
  if (main.visible && main.enabled) return MainButton;
  if (layout.buttons[1].visible) return SecondButton;
  return std::nullopt;
}

}  // namespace velkrin
