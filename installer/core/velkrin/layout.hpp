// Scaling from the 1100 x 582 logical canvas to physical pixels, and where every control sits on every
// screen. The window applies a ScreenLayout control by control; nothing here touches a window.
#pragma once

#include <array>
#include <optional>

#include "velkrin/types.hpp"

namespace velkrin {

inline constexpr float CanvasWidth = 1100.0f;
inline constexpr float CanvasHeight = 582.0f;

// The factor that fits the canvas into the work area less an 18-pixel margin on each side, never above
// the DPI's own size and never zero.
float ComputeScale(long left, long top, long right, long bottom, unsigned dpi);
// The single-precision product, rounded to nearest with halves away from zero.
int ScaleRound(float value, float scale);

struct Placement {
  bool visible = false;
  Text label;
  float x = 0, y = 0, width = 0, height = 0;
  ButtonKind kind = ButtonKind::Secondary;
  ButtonIcon icon = ButtonIcon::None;
  bool enabled = true;
};

struct EditPlacement {
  bool visible = false;
  float x = 0, y = 0, width = 0, height = 0;
};

struct ScreenLayout {
  std::array<Placement, ButtonCount> buttons;  // index = control id - 100
  EditPlacement folderEdit;
};

// The folder row of the Options screen: lower with a valid folder, 18 pixels higher with a hint under it.
float OptionsRow(FolderCheck check);
ScreenLayout ComputeLayout(const InstallerState& state);
// The Options screen's controls alone (re-placed on every change of the folder text).
ScreenLayout ComputeOptionsLayout(const InstallerState& state);
// The control that takes the focus after a layout with refocus: 105 for the folder box on Options, else
// the main button when visible and enabled, else the second when visible, else none.
std::optional<int> DefaultFocusControl(const InstallerState& state, const ScreenLayout& layout);

}  // namespace velkrin
