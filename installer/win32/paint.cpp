// Painting with GDI+: the whole client area double-buffered on the 1100 x 582 logical canvas, each screen's
// pictures and texts, the progress sweep, the exit prompt, and the owner-drawn buttons over a copy of the
// window's background.
#include <windows.h>

#include <commctrl.h>

#include <algorithm>

#include "window.hpp"

#include "velkrin/text.hpp"

namespace velkrin {

using namespace Gdiplus;

namespace {

// Colours with the alpha in the top byte: 0xFF121020 is opaque. InitPalette fills the members by
// position, so moving one here without moving its value there swaps colours and still compiles.
struct Palette {
  ARGB WarningText, PanelFill, Background, PrimaryText, PrimaryPressed, PrimaryHover, PrimaryFill, MutedText,
      BodyText, HeadingText;
};
// All zero, and so fully transparent, until InitPalette has run; that must happen before the first
// paint.
Palette palette;

// Position and font size are in canvas units, which the scale set by Prepare turns into pixels.
// For a button the origin is its own corner. Callers fill the fields by position.
struct LabelSpec {
  float x, y, width, height;
  float size;
  ARGB color;
  int style;  // 0 regular, 1 bold
  int align;  // 0 near, 1 centre, 2 far
  bool wrap;
  int lineAlign;  // 0 top, 1 centre
  bool shrink;
  ButtonIcon icon;
};

// Converts canvas units to device pixels for plain GDI calls such as BitBlt, which take no part in
// the scaling of a Graphics object.
int S(const InstallerWindow& w, float v) {
  return ScaleRound(v, w.scale);
}

// The named family, or the generic sans-serif one where the machine lacks it.
FontFamily* NewFamily(bool chinese) {
  auto* family = new FontFamily(chinese ? L"Microsoft YaHei UI" : L"Segoe UI");
  if (family->GetLastStatus() == Ok) return family;
  delete family;
  // The generic family is a shared GDI+ object that must not be deleted. The clone lets the caller
  // own and delete the result in both cases.
  return FontFamily::GenericSansSerif()->Clone();
}

// Adds the corners clockwise from the top left; GDI+ joins consecutive arcs with straight edges
// and CloseFigure adds the left one. The radius may be at most half the shorter side: the progress
// track, 7 high with radius 3.5, gets half-circle ends.
void AddRoundRectPath(GraphicsPath& path, RectF r, float radius) {
  const float d = 2 * radius;
  path.AddArc(r.X, r.Y, d, d, 180, 90);
  path.AddArc(r.X + r.Width - d, r.Y, d, d, 270, 90);
  path.AddArc(r.X + r.Width - d, r.Y + r.Height - d, d, d, 0, 90);
  path.AddArc(r.X, r.Y + r.Height - d, d, d, 90, 90);
  path.CloseFigure();
}

void FillRoundRect(Graphics& g, RectF r, float radius, ARGB fill, ARGB border) {
  GraphicsPath path;
  AddRoundRectPath(path, r, radius);
  SolidBrush brush{Color(fill)};
  g.FillPath(&brush, &path);
  // A border whose alpha byte is 0 means no outline, which is how callers pass a plain 0.
  if ((border >> 24) != 0) {
    Pen pen(Color(border), 1.0f);
    g.DrawPath(&pen, &path);
  }
}

// The line is left open, so a closed shape has to repeat its first point at the end.
void DrawPolyline(Graphics& g, ARGB color, float width, const PointF* points, int count) {
  Pen pen(Color(color), width);
  pen.SetStartCap(LineCapRound);
  pen.SetEndCap(LineCapRound);
  pen.SetLineJoin(LineJoinRound);
  g.DrawLines(&pen, points, count);
}

// Draws the icon around the centre (n, s), in canvas units and strokes only, so the background
// shows through its middle.
void DrawIcon(Graphics& g, ButtonIcon icon, float n, float s, ARGB color) {
  switch (icon) {
    case ButtonIcon::None:
      return;
    case ButtonIcon::Arrow: {
      const PointF line[] = {{n - 5, s}, {n + 5, s}};
      const PointF head[] = {{n + 1, s - 4}, {n + 5, s}, {n + 1, s + 4}};
      DrawPolyline(g, color, 1.55f, line, 2);
      DrawPolyline(g, color, 1.55f, head, 3);
      return;
    }
    case ButtonIcon::ChevronDown: {
      const PointF p[] = {{n - 4, s - 2}, {n, s + 2}, {n + 4, s - 2}};
      DrawPolyline(g, color, 1.7f, p, 3);
      return;
    }
    case ButtonIcon::ChevronUp: {
      const PointF p[] = {{n - 4, s + 2}, {n, s - 2}, {n + 4, s + 2}};
      DrawPolyline(g, color, 1.7f, p, 3);
      return;
    }
    case ButtonIcon::Play: {
      const PointF p[] = {{n - 3, s - 5}, {n + 5, s}, {n - 3, s + 5}, {n - 3, s - 5}};
      DrawPolyline(g, color, 1.5f, p, 4);
      return;
    }
    case ButtonIcon::Refresh: {
      Pen pen(Color(color), 1.5f);
      // Angles run clockwise from the right-hand side: the arc starts at -24 degrees and sweeps
      // 300, leaving a gap of 60 at the upper right, beside the arrow tip.
      g.DrawArc(&pen, n - 5, s - 5, 10.0f, 10.0f, -24.0f, 300.0f);
      const PointF tip[] = {{n + 6, s - 5}, {n + 6, s}, {n + 1, s}};
      DrawPolyline(g, color, 1.5f, tip, 3);
      return;
    }
  }
}

// Draws text in its box, either directly or, for labels that may shrink or carry an icon, after
// measuring it. Text that still does not fit ends in an ellipsis.
void DrawLabel(bool chinese, Graphics& g, std::u16string_view text, const LabelSpec& spec) {
  std::unique_ptr<FontFamily> family(NewFamily(chinese));
  const int style = spec.style == 1 ? FontStyleBold : FontStyleRegular;
  Font font(family.get(), spec.size, style, UnitPixel);
  StringFormat format;
  // The values 0, 1 and 2 of the spec match the near, centre and far constants of GDI+, so a cast
  // is enough.
  format.SetAlignment(static_cast<StringAlignment>(spec.align));
  format.SetLineAlignment(static_cast<StringAlignment>(spec.lineAlign));
  format.SetTrimming(StringTrimmingEllipsisCharacter);
  if (!spec.wrap) format.SetFormatFlags(StringFormatFlagsNoWrap);
  SolidBrush brush{Color(spec.color)};
  // WCHAR and char16_t are both 16 bits wide on Windows. The length is passed along because a view
  // need not end in a zero.
  const auto* wide = reinterpret_cast<const WCHAR*>(text.data());
  const INT length = static_cast<INT>(text.size());
  RectF rect(spec.x, spec.y, spec.width, spec.height);

  if (!spec.shrink && spec.icon == ButtonIcon::None) {
    g.DrawString(wide, length, &font, rect, &format, &brush);
    return;
  }
  RectF measured;
  g.MeasureString(wide, length, &font, PointF(0, 0), &measured);
  const float m = measured.Width;
  const float reserve = spec.icon != ButtonIcon::None ? 20.0f : 0.0f;
  const float available = spec.width - reserve - 8;
  // The font shrinks in proportion to the excess. A button 150 wide passes a box of 136; less 20
  // for the icon and 8 to spare, 108 remain, so text measuring 120 at size 15 is drawn at 13.5.
  // The test for m > 0 keeps empty text from dividing by zero.
  const float fitted = m > available && m > 0 ? spec.size * available / m : spec.size;
  if (spec.icon != ButtonIcon::None) {
    // Text and icon are centred as one group. In a box of 136 starting at 7, text measuring 80
    // gives e = 84 and a left edge of 7 + (136 - 84 - 20) / 2 = 23, with the icon's centre at 118.
    const float e = std::min(m, available) + 4;
    rect.X = spec.x + (spec.width - e - reserve) / 2;
    rect.Width = e;
    // The rectangle now begins at the group's left edge, so the text must start there and not be
    // centred again.
    format.SetAlignment(StringAlignmentNear);
    DrawIcon(g, spec.icon, rect.X + e + 11, spec.y + spec.height / 2, spec.color);
  }
  if (fitted < spec.size) {
    Font smaller(family.get(), fitted, style, UnitPixel);
    g.DrawString(wide, length, &smaller, rect, &format, &brush);
  } else {
    g.DrawString(wide, length, &font, rect, &format, &brush);
  }
}

// Line and Wrap centre the text vertically in its box; WrapTop starts at the top, so the first
// line stays put however many follow.
enum class Lines { Line, Wrap, WrapTop };

// Left-aligned text at a fixed size: it is cut with an ellipsis, not shrunk as a heading is.
void Label(const InstallerWindow& w, Graphics& g, std::u16string_view text, float x, float y, float width,
           float height, float size, ARGB color, Lines lines, int style = 0) {
  LabelSpec spec{x,
                 y,
                 width,
                 height,
                 size,
                 color,
                 style,
                 0,
                 lines != Lines::Line,
                 lines == Lines::WrapTop ? 0 : 1,
                 false,
                 ButtonIcon::None};
  DrawLabel(w.chinese, g, text, spec);
}

// A heading stays on one line and shrinks to fit: 477 of its 485 units are usable, so one
// measuring 530 at size 52 is drawn at about 46.8.
void DrawHeading(const InstallerWindow& w, Graphics& g, const Bilingual& text, float top) {
  LabelSpec spec{49, top,   485, 74,   w.chinese ? 51.0f : 52.0f, palette.HeadingText, 1,
                 0,  false, 1,   true, ButtonIcon::None};
  DrawLabel(w.chinese, g, text.pick(w.chinese), spec);
}

void DrawImageWidth(Graphics& g, Image* image, ImageAttributes* attributes, float x, float y, float width) {
  // A picture that is not there is skipped, and the rest of the screen is still painted.
  if (!image) return;
  const float iw = static_cast<float>(image->GetWidth());
  const float ih = static_cast<float>(image->GetHeight());
  const RectF dest(x, y, width, width * ih / iw);
  // The source rectangle is given in the image's own pixels, so a resolution stored in the image
  // does not change its size on screen.
  g.DrawImage(image, dest, 0, 0, iw, ih, UnitPixel, attributes);
}

void DrawEmblem(const InstallerWindow& w, Graphics& g) {
  if (!w.emblemImage) return;
  // Recolours the emblem: rows are the input red, green, blue, alpha and a constant, columns the
  // output. White becomes red 1.28, clipped to 1, green 0.91 and blue 0.96, a pale pink; alpha is
  // kept.
  ColorMatrix matrix = {{{0.57f, 0.31f, 0.33f, 0, 0},
                         {0.57f, 0.45f, 0.27f, 0, 0},
                         {0.13f, 0.13f, 0.34f, 0, 0},
                         {0, 0, 0, 1, 0},
                         {0.01f, 0.02f, 0.02f, 0, 1}}};
  ImageAttributes attributes;
  attributes.SetColorMatrix(&matrix, ColorMatrixFlagsDefault, ColorAdjustTypeBitmap);
  DrawImageWidth(g, w.emblemImage.get(), &attributes, 47, 30, 76);
}

// Draws a band that runs along the track and shows activity, not an amount done. Its position
// comes from the system clock, so it moves only when the window is painted again.
void DrawProgress(Graphics& g) {
  const RectF track(53, 390, 375, 7);
  FillRoundRect(g, track, 3.5f, 0xFF70597D, 0);
  const GraphicsState saved = g.Save();
  GraphicsPath clip;
  AddRoundRectPath(clip, track, 3.5f);
  g.SetClip(&clip);
  const float t = static_cast<float>(GetTickCount64() % 1900);
  // One pass takes 1900 ms at 0.25 units per ms. The band starts at -32, with 11 of its 96 units
  // inside the track, and ends near 443, past the track's right end at 428, so it has left before
  // it starts over.
  const float x0 = 53 - 85 + 0.25f * t;
  // The gradient spans exactly the filled band; a shorter one would repeat inside it.
  LinearGradientBrush sweep(PointF(x0, 390), PointF(x0 + 96, 390), Color(0x24FFC596),
                            Color(palette.PrimaryFill));
  g.FillRectangle(&sweep, x0, 390.0f, 96.0f, 7.0f);
  // Removes the clip, without which the details line painted after the bar would be cut away.
  g.Restore(saved);
}

// Paints from back to front: picture, emblem, then the texts of the screen. It goes by the state
// argument and not by w.screen, which names the exit prompt while the screen beneath it is
// painted.
void PaintInstallContent(InstallerWindow& w, Graphics& g, ScreenState state) {
  const bool zh = w.chinese;
  DrawImageWidth(g, (state == ScreenState::Welcome ? w.welcomeImage : w.stagesImage).get(), nullptr, 0, 0,
                 1100);
  DrawEmblem(w, g);
  switch (state) {
    case ScreenState::Welcome:
      DrawImageWidth(g, w.wordmarkImage.get(), nullptr, 47, 235, 344);
      Label(w, g, texts::Tagline.pick(zh), 49, 418, 375, 36, zh ? 17.0f : 13.0f, palette.BodyText,
            Lines::Line);
      break;
    case ScreenState::Options: {
      const bool ok = w.folderCheck == FolderCheck::Ok;
      // The caption, box, folder drawing and size line are placed relative to this row, so they
      // move together when the verdict changes.
      const float y1 = OptionsRow(w.folderCheck);
      DrawHeading(
          w, g, w.folderCheck == FolderCheck::NotEnoughSpace ? texts::NotEnoughSpace : texts::InstallOptions,
          ok ? 226.0f : 213.0f);
      Label(w, g, texts::InstallationFolder.pick(zh), 49, y1 - 34, 380, 24, 15, palette.BodyText, Lines::Line,
            1);
      FillRoundRect(g, RectF(53, y1, 347, 45), 12, 0xFF1C142A, ok ? 0xFF6B5073 : 0xFFA86585);
      const PointF folder[] = {{66, y1 + 29}, {66, y1 + 18}, {73, y1 + 18}, {75, y1 + 20},
                               {82, y1 + 20}, {82, y1 + 29}, {66, y1 + 29}};
      DrawPolyline(g, palette.MutedText, 1.5f, folder, 7);
      Text size = Text(texts::Required.pick(zh)) + FormatSize(w.requiredBytes);
      // The other two verdicts have no measured free space to show, so the line then gives the
      // required size alone.
      if (ok || w.folderCheck == FolderCheck::NotEnoughSpace) {
        size += Text(texts::Available.pick(zh)) + FormatSize(w.freeBytes);
      }
      Label(w, g, size, 49, y1 + 51, 456, 24, 14, palette.MutedText, Lines::Line);
      if (!ok) {
        const Bilingual& hint =
            w.folderCheck == FolderCheck::NotEnoughSpace ? texts::FreeUpSpace : texts::EnterValidPath;
        Label(w, g, hint.pick(zh), 49, 398, 477, 24, 14, palette.WarningText, Lines::Line);
      }
      break;
    }
    case ScreenState::Preparing:
    case ScreenState::Writing: {
      DrawHeading(w, g, state == ScreenState::Writing ? texts::Installing : texts::PreparingSetup, 233);
      // The first match wins: a chosen exit hides the progress messages, and doneSeen counts only
      // while writing.
      const Bilingual& subtitle = w.exitChosen                                  ? texts::SetupWillClose
                                  : state == ScreenState::Writing && w.doneSeen ? texts::FinishingSetup
                                  : state == ScreenState::Writing               ? texts::WritingFiles
                                                                                : texts::CheckingSystem;
      Label(w, g, subtitle.pick(zh), 49, 329, 485, 36, 16, palette.BodyText, Lines::Wrap);
      DrawProgress(g);
      if (w.detailsShown) Label(w, g, w.currentFolder, 49, 418, 485, 30, 14, palette.MutedText, Lines::Line);
      break;
    }
    case ScreenState::Failed:
      DrawHeading(w, g, texts::SetupDidNotFinish, 255);
      Label(w, g, texts::CheckFolderRetry.pick(zh), 49, 336, 455, 38, 17, palette.BodyText, Lines::Line);
      if (w.detailsShown) Label(w, g, w.detailsText, 49, 399, 485, 54, 14, palette.WarningText, Lines::Wrap);
      break;
    case ScreenState::Complete:
      DrawHeading(w, g, texts::InstallationComplete, 296);
      // One of three things fills this place: the launch error first, else the ready picture, else
      // a line of text if that picture is absent.
      if (w.launchFailed) {
        Label(w, g, w.detailsText, 49, 377, 485, 64, 16, palette.WarningText, Lines::Wrap);
      } else if (w.readyImage) {
        DrawImageWidth(g, w.readyImage.get(), nullptr, 54, 380, 181);
      } else {
        Label(w, g, texts::ReadyToLaunch.pick(zh), 49, 373, 490, 42, 17, palette.BodyText, Lines::Line);
      }
      break;
    case ScreenState::AlreadyInstalled:
      DrawHeading(w, g, texts::AlreadyInstalled, 248);
      Label(w, g, Text(texts::CurrentVersion.pick(zh)) + w.installedVersion, 49, 337, 410, 32, 14,
            palette.BodyText, Lines::Line);
      if (w.launchFailed) {
        Label(w, g, w.detailsText, 49, 388, 487, 62, 14, palette.WarningText, Lines::Wrap);
      } else {
        Label(w, g, w.existingFolder, 49, 388, 487, 62, 14, palette.MutedText, Lines::Line);
      }
      break;
    default:
      break;
  }
}

// Paints the picture on the right part of the canvas and the texts over it; without a picture the
// plain background stays.
void PaintUninstallContent(InstallerWindow& w, Graphics& g, ScreenState state) {
  const bool zh = w.chinese;
  if (Image* image = w.uninstallImage.get()) {
    const float iw = static_cast<float>(image->GetWidth());
    const float ih = static_cast<float>(image->GetHeight());
    // The larger ratio makes the picture fill the area of 565 by 582 in both directions, and the
    // excess is cropped evenly. An image of 1130 by 582 gives s = 1, sw = 565 and a crop starting
    // at 282.5.
    const float s = std::max(582 / ih, 565 / iw);
    const float sw = 565 / s, sh = 582 / s;
    g.DrawImage(image, RectF(535, 0, 565, 582), (iw - sw) / 2, (ih - sh) / 2, sw, sh, UnitPixel);
    // Blends the picture's left edge into the window. The second colour is the background with
    // alpha 0, so it has to change together with palette.Background.
    LinearGradientBrush fade(PointF(535, 0), PointF(690, 0), Color(palette.Background), Color(0x00121020));
    g.FillRectangle(&fade, 535.0f, 0.0f, 155.0f, 582.0f);
  }
  DrawEmblem(w, g);
  Label(w, g, texts::ProductText, 130, 49, 360, 44, 24, palette.HeadingText, Lines::Line, 1);
  switch (state) {
    case ScreenState::ConfirmUninstall:
      DrawHeading(w, g, texts::UninstallHeading, 132);
      Label(w, g, texts::KeepToTrack.pick(zh), 49, 216, 430, 67, 19, palette.BodyText, Lines::WrapTop);
      Label(w, g, texts::UninstallRemoves.pick(zh), 49, 302, 432, 46, 16, palette.BodyText, Lines::WrapTop);
      Label(w, g, texts::DataIncludes.pick(zh), 81, 394, 394, 47, 14, palette.MutedText, Lines::WrapTop);
      break;
    case ScreenState::Uninstalling:
      DrawHeading(w, g, texts::UninstallingLauncher, 180);
      Label(w, g, texts::RemovingFiles.pick(zh), 49, 267, 450, 38, 17, palette.BodyText, Lines::Line);
      DrawProgress(g);
      break;
    case ScreenState::LauncherRunning:
      DrawHeading(w, g, texts::LauncherIsRunning, 180);
      Label(w, g, texts::ExitLauncherRetry.pick(zh), 49, 267, 451, 92, 17, palette.BodyText, Lines::WrapTop);
      break;
    case ScreenState::UninstallFailed:
      DrawHeading(w, g, texts::UninstallDidNotFinish, 180);
      Label(w, g, w.detailsText, 49, 267, 429, 77, 17, palette.WarningText, Lines::WrapTop);
      break;
    // Also catches any state not named above, which is then shown as uninstalled.
    default:
      DrawHeading(w, g, texts::LauncherUninstalled, 180);
      Label(w, g, (w.deleteData ? texts::DataDeleted : texts::DataKept).pick(zh), 49, 267, 464, 38, 17,
            palette.BodyText, Lines::Line);
      break;
  }
}

// Runs after the screen beneath, whose contents it dims with a veil of 60 percent opacity (0x99 of
// 0xFF). The panel spans 327 to 773 across and 189 to 420 down, around the two buttons the layout
// puts at 513 and 636.
void PaintExitPrompt(InstallerWindow& w, Graphics& g) {
  SolidBrush veil{Color(0x990C0818)};
  g.FillRectangle(&veil, 0.0f, 0.0f, 1100.0f, 582.0f);
  FillRoundRect(g, RectF(327, 189, 446, 231), 21, palette.PanelFill, 0xFF5F4567);
  Label(w, g, texts::ExitSetupQuestion.pick(w.chinese), 353, 218, 400, 43, 28, palette.HeadingText,
        Lines::Line, 1);
  Label(w, g, texts::OpenSetupAgain.pick(w.chinese), 353, 270, 376, 64, 16, palette.BodyText, Lines::WrapTop);
}

// Sets up a new Graphics so that later calls draw in canvas units. The scale multiplies what is
// already set, so a second call on the same object would enlarge twice.
void Prepare(Graphics& g, float scale) {
  g.ScaleTransform(scale, scale);
  g.SetSmoothingMode(SmoothingModeAntiAlias);
  g.SetTextRenderingHint(TextRenderingHintAntiAliasGridFit);
}

// Draws one button with its own corner as the origin, over a background that DrawItem has already
// placed there. Several fills are translucent and need it underneath.
void DrawButton(InstallerWindow& w, Graphics& g, const ButtonSlot& slot, const DRAWITEMSTRUCT& item) {
  const float wd = slot.width, h = slot.height;
  const bool hovered = ButtonHovered(item.hwndItem, static_cast<int>(item.CtlID));
  const bool disabled = item.itemState & ODS_DISABLED;
  const bool pressed = item.itemState & ODS_SELECTED;
  const bool checked = item.itemState & ODS_CHECKED;
  const bool ring = w.focusCues && (item.itemState & ODS_FOCUS);
  // Disabled wins over the other looks here and in the fills below, so a disabled button shows no
  // hover or press.
  const ARGB text = disabled                           ? 0xFF99859B
                    : slot.kind == ButtonKind::Primary ? palette.PrimaryText
                                                       : palette.HeadingText;
  // Inset by one unit, so that the outline and smoothed edges are not cut at the bitmap's border.
  const RectF box(1, 1, wd - 2, h - 2);
  float radius = 12;
  switch (slot.kind) {
    case ButtonKind::Close:
      // Half the inner height makes a circle: 39 high gives a radius of 18.5.
      radius = (h - 2) / 2;
      FillRoundRect(g, box, radius, pressed ? 0xD9211729 : hovered ? 0xBD38253E : 0x831B1428, 0);
      break;
    case ButtonKind::Primary:
      FillRoundRect(g, box, radius,
                    disabled  ? 0xFF4B3A51
                    : pressed ? palette.PrimaryPressed
                    : hovered ? palette.PrimaryHover
                              : palette.PrimaryFill,
                    0);
      break;
    case ButtonKind::Secondary:
    case ButtonKind::Tertiary:
      if (!disabled && pressed) {
        FillRoundRect(g, box, radius, 0x3FF6CFDE, 0);
      } else if (!disabled && hovered) {
        FillRoundRect(g, box, radius, 0x22F6CFDE, 0);
      } else if (slot.kind == ButtonKind::Secondary) {
        FillRoundRect(g, box, radius, 0x412B1D34, 0x36F2CFE2);
      }
      break;
    case ButtonKind::CheckBox:
      break;
  }
  if (ring && !disabled) {
    GraphicsPath path;
    // The ring lies 2 units inside the fill, so its radius is 2 smaller: 12 becomes 10, and 18.5
    // becomes 16.5, which keeps the close button's ring a circle.
    AddRoundRectPath(path, RectF(3, 3, wd - 6, h - 6), std::max(radius - 2, 4.0f));
    Pen pen(Color(slot.kind == ButtonKind::Primary ? 0xFF754A41 : palette.HeadingText), 1.4f);
    g.DrawPath(&pen, &path);
  }
  // The cross is painted in place of the control's window text.
  if (slot.kind == ButtonKind::Close) {
    const PointF a[] = {{wd / 2 - 4, h / 2 - 4}, {wd / 2 + 4, h / 2 + 4}};
    const PointF b[] = {{wd / 2 - 4, h / 2 + 4}, {wd / 2 + 4, h / 2 - 4}};
    DrawPolyline(g, text, 1.6f, a, 2);
    DrawPolyline(g, text, 1.6f, b, 2);
    return;
  }
  wchar_t label[100] = {};
  // Returns the length without the final zero, at most 99 here, and 0 for an empty text or a
  // failure, which both give an empty view.
  const int n = GetWindowTextW(item.hwndItem, label, 100);
  const std::u16string_view view(reinterpret_cast<const char16_t*>(label),
                                 n > 0 ? static_cast<size_t>(n) : 0);
  if (slot.kind == ButtonKind::CheckBox) {
    FillRoundRect(g, RectF(1, 5, 18, 18), 4, checked ? palette.PrimaryFill : 0x911E1529, palette.MutedText);
    if (checked) {
      const PointF tick[] = {{5, 14}, {9, 18}, {15, 10}};
      DrawPolyline(g, palette.PrimaryText, 1.55f, tick, 3);
    }
    DrawLabel(w.chinese, g, view,
              LabelSpec{28, 0, wd - 30, h, 14, text, 0, 0, false, 1, false, ButtonIcon::None});
    return;
  }
  // Bold is used for English primary buttons alone.
  const int style = slot.kind == ButtonKind::Primary && !w.chinese ? 1 : 0;
  DrawLabel(w.chinese, g, view, LabelSpec{7, 0, wd - 14, h, 15, text, style, 1, false, 1, true, slot.icon});
}

}  // namespace

// The values follow the order in which Palette declares its members.
void InitPalette() {
  palette = {0xFFFFC5C9, 0xFF251C32, 0xFF121020, 0xFF28172C, 0xFFEAB491,
             0xFFFFDCC1, 0xFFF9CAA9, 0xFFD7C6D9, 0xFFF5E8F4, 0xFFFFF0D0};
}

// Paints the whole canvas into the back buffer, copies it to the window, then has the affected
// buttons redraw themselves. The buffer outlives the call because DrawItem takes button
// backgrounds from it.
void PaintWindow(InstallerWindow& w) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(w.window, &ps);
  RECT client;
  GetClientRect(w.window, &client);
  const int width = client.right - client.left;
  const int height = client.bottom - client.top;
  if (!w.backBuffer || w.backBufferWidth != width || w.backBufferHeight != height) {
    // Deleting works because no device context holds the bitmap: both users select the old one
    // back when done.
    if (w.backBuffer) DeleteObject(w.backBuffer);
    // Made from the window's context; a new memory context holds a monochrome bitmap and would
    // yield a monochrome buffer.
    w.backBuffer = CreateCompatibleBitmap(dc, width, height);
    w.backBufferWidth = width;
    w.backBufferHeight = height;
  }
  HDC memory = CreateCompatibleDC(dc);
  if (!memory || !w.backBuffer) {
    if (memory) DeleteDC(memory);
    // EndPaint is needed on this path too, or the area would stay invalid and Windows would keep
    // sending paint messages.
    EndPaint(w.window, &ps);
    return;
  }
  HGDIOBJ old = SelectObject(memory, w.backBuffer);
  {
    // The inner block ends the Graphics object, and with it any pending drawing, before the bitmap
    // is copied and deselected.
    Graphics g(memory);
    g.Clear(Color(palette.Background));
    Prepare(g, w.scale);
    g.SetInterpolationMode(InterpolationModeHighQualityBicubic);
    // The exit prompt is a layer over another screen, so that earlier screen is painted first.
    const ScreenState painted = w.screen == ScreenState::ConfirmExit ? w.screenBeforeExitPrompt : w.screen;
    if (w.uninstallMode) {
      PaintUninstallContent(w, g, painted);
    } else {
      PaintInstallContent(w, g, painted);
    }
    if (w.screen == ScreenState::ConfirmExit) PaintExitPrompt(w, g);
  }
  // From here on DrawItem may copy from the buffer.
  w.backgroundValid = true;
  BitBlt(dc, 0, 0, width, height, memory, 0, 0, SRCCOPY);
  SelectObject(memory, old);
  DeleteDC(memory);
  EndPaint(w.window, &ps);
  for (const ButtonSlot& slot : w.buttons) {
    HWND control = static_cast<HWND>(slot.window);
    if (!control || !IsWindowVisible(control)) continue;
    // Uses the same rounding as the offsets at which DrawItem reads the buffer.
    const int left = S(w, slot.x), top = S(w, slot.y);
    RECT r{left, top, left + S(w, slot.width), top + S(w, slot.height)};
    RECT overlap;
    // Buttons outside the repainted area are left alone. FALSE skips erasing, since DrawItem
    // covers the full control.
    if (IntersectRect(&overlap, &r, &ps.rcPaint)) InvalidateRect(control, nullptr, FALSE);
  }
}

// Composes a button off screen, background first and button second, and copies it over in one step
// to avoid flicker. The control must be one of w.buttons, as its id minus MainButton is the index.
void DrawItem(InstallerWindow& w, const DRAWITEMSTRUCT& item) {
  const ButtonSlot& slot = w.buttons[item.CtlID - MainButton];
  const int width = item.rcItem.right - item.rcItem.left;
  const int height = item.rcItem.bottom - item.rcItem.top;
  HDC memory = CreateCompatibleDC(item.hDC);
  HBITMAP bitmap = memory ? CreateCompatibleBitmap(item.hDC, width, height) : nullptr;
  if (!memory || !bitmap) {
    if (bitmap) DeleteObject(bitmap);
    if (memory) DeleteDC(memory);
    // Without a bitmap to compose in, the button becomes a plain filled rectangle.
    FillRect(item.hDC, &item.rcItem, w.editBrush);
    return;
  }
  HGDIOBJ old = SelectObject(memory, bitmap);
  bool copied = false;
  if (w.backgroundValid && w.backBuffer) {
    HDC source = CreateCompatibleDC(item.hDC);
    if (source) {
      // A bitmap can be selected into one device context at a time; PaintWindow has released the
      // buffer by the time it returns.
      HGDIOBJ oldSource = SelectObject(source, w.backBuffer);
      copied = BitBlt(memory, 0, 0, width, height, source, S(w, slot.x), S(w, slot.y), SRCCOPY);
      SelectObject(source, oldSource);
      DeleteDC(source);
    }
  }
  // Rebuilds the background when there is no painted buffer to copy: the plain colour and, on
  // install screens, the picture, without emblem or texts.
  if (!copied) {
    Graphics g(memory);
    const bool prompt = w.screen == ScreenState::ConfirmExit;
    g.Clear(Color(prompt ? palette.PanelFill : palette.Background));
    if (!w.uninstallMode && !prompt) {
      g.ScaleTransform(w.scale, w.scale);
      g.SetInterpolationMode(InterpolationModeHighQualityBicubic);
      Image* picture = (w.screen == ScreenState::Welcome ? w.welcomeImage : w.stagesImage).get();
      // Shifting the picture by the button's position brings the matching part under it: for the
      // close button at 1040, 20 it is drawn from -1040, -20.
      DrawImageWidth(g, picture, nullptr, -slot.x, -slot.y, 1100);
    }
  }
  {
    // A new object starts without the scale set in the fallback above, so Prepare applies it once.
    Graphics g(memory);
    Prepare(g, w.scale);
    DrawButton(w, g, slot, item);
  }
  BitBlt(item.hDC, item.rcItem.left, item.rcItem.top, width, height, memory, 0, 0, SRCCOPY);
  // The bitmap has to be deselected before it can be deleted.
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
}

}  // namespace velkrin
