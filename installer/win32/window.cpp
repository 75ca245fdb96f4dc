// The borderless installer window: class, creation, modal loop, window procedure, the controls and their
// layout, the button subclass, corners and fonts, and the folder picker. The screen flow itself lives in
// the core (velkrin/flow.hpp); this file turns messages into its calls.
#include <windows.h>

#include <commctrl.h>
#include <dwmapi.h>
#include <shobjidl.h>
#include <windowsx.h>

#include "window.hpp"

#include "velkrin/text.hpp"

// Older SDK headers lack the corner preference.
#ifndef DWMWA_WINDOW_CORNER_PREFERENCE
#define DWMWA_WINDOW_CORNER_PREFERENCE 33
#endif

namespace velkrin {

namespace {

constexpr DWORD DwmCornerRound = 2;

// Turns a length in design units into pixels at the current scale. The layout is kept in design
// units, with a whole window of 1100 by 582.
int S(const InstallerWindow& w, float v) {
  return ScaleRound(v, w.scale);
}

// Asks the desktop window manager first; systems that don't know the attribute return a failure,
// and the window is then clipped to a rounded region instead.
void ApplyRoundCorners(InstallerWindow& w) {
  const DWORD preference = DwmCornerRound;
  if (SUCCEEDED(
          DwmSetWindowAttribute(w.window, DWMWA_WINDOW_CORNER_PREFERENCE, &preference, sizeof(preference)))) {
    return;
  }
  // The extra pixel is there because the region leaves out its right and bottom edges. The 42 is
  // the full width of the corner ellipse, so the radius is 21 units.
  HRGN region = CreateRoundRectRgn(0, 0, S(w, 1100) + 1, S(w, 582) + 1, S(w, 42), S(w, 42));
  // After a successful SetWindowRgn the system owns the region, so it is deleted here only on
  // failure.
  if (region && !SetWindowRgn(w.window, region, TRUE)) DeleteObject(region);
}

void UpdateControlFont(InstallerWindow& w) {
  // A negative height asks for the character height rather than the cell height.
  HFONT font = CreateFontW(-S(w, 14), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                           OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                           DEFAULT_PITCH | FF_DONTCARE, w.chinese ? L"Microsoft YaHei UI" : L"Segoe UI");
  if (!font) return;
  // The edit control uses the font without owning it, so it must receive the new one before the
  // old one is deleted. If creation fails, the old font stays in use.
  SendMessageW(w.folderEdit, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  if (w.controlFont) DeleteObject(w.controlFont);
  w.controlFont = font;
}

// Records the placement in the slot in design units and moves the real control in pixels. The slot
// is filled even when the control could not be created.
void PlaceButton(InstallerWindow& w, int id, const Placement& p) {
  ButtonSlot& slot = w.buttons[id - MainButton];
  slot.kind = p.kind;
  slot.icon = p.icon;
  slot.x = p.x;
  slot.y = p.y;
  slot.width = p.width;
  slot.height = p.height;
  HWND control = w.Control(id);
  if (!control) return;
  SetWindowTextW(control, W(p.label));
  SetWindowPos(control, nullptr, S(w, p.x), S(w, p.y), S(w, p.width), S(w, p.height),
               SWP_NOZORDER | SWP_NOACTIVATE);
  EnableWindow(control, p.enabled);
  ShowWindow(control, SW_SHOWNA);
  // A changed kind or icon means nothing to the system, so the repaint has to be asked for.
  InvalidateRect(control, nullptr, FALSE);
}

void MoveFolderEdit(InstallerWindow& w, const EditPlacement& e) {
  SetWindowPos(w.folderEdit, nullptr, S(w, e.x), S(w, e.y), S(w, e.width), S(w, e.height),
               SWP_NOZORDER | SWP_NOACTIVATE);
}

void FocusDefaultControl(InstallerWindow& w) {
  // The layout is computed afresh, so the choice follows the current screen. With no default
  // control the focus stays where it is.
  const std::optional<int> id = DefaultFocusControl(w, ComputeLayout(w));
  if (!id) return;
  SetFocus(*id == FolderEditId ? w.folderEdit : w.Control(*id));
}

void SetKeyboardCues(InstallerWindow& w, bool show) {
  if (w.focusCues == show) return;
  w.focusCues = show;
  HWND focus = GetFocus();
  // Only the focused control needs repainting, and only if it belongs to this window.
  if (focus && IsChild(w.window, focus)) InvalidateRect(focus, nullptr, FALSE);
}

// The reference data, hovered, is the button's hover flag, 0 or 1. Calling SetWindowSubclass again
// with the same procedure and id only replaces that value, and ButtonHovered reads it back.
LRESULT CALLBACK ButtonSubclassProc(HWND button, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                    DWORD_PTR hovered) {
  const bool checkBox = (GetWindowLongW(button, GWL_STYLE) & 0xF) == BS_AUTOCHECKBOX;
  switch (message) {
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT:
      // The check box keeps its automatic style so that the system still toggles it, but such a
      // button gets no WM_DRAWITEM. This builds one from its live state and sends it to the
      // parent, so it is drawn along the same path as the other buttons.
      if (checkBox) {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(button, &ps);
        DRAWITEMSTRUCT item{};
        item.CtlType = ODT_BUTTON;
        item.CtlID = static_cast<UINT>(id);
        item.hwndItem = button;
        item.hDC = dc;
        GetClientRect(button, &item.rcItem);
        const LRESULT state = SendMessageW(button, BM_GETSTATE, 0, 0);
        if (!IsWindowEnabled(button)) item.itemState |= ODS_DISABLED;
        if (GetFocus() == button) item.itemState |= ODS_FOCUS;
        if (state & BST_PUSHED) item.itemState |= ODS_SELECTED;
        if (SendMessageW(button, BM_GETCHECK, 0, 0) == BST_CHECKED) item.itemState |= ODS_CHECKED;
        SendMessageW(GetParent(button), WM_DRAWITEM, id, reinterpret_cast<LPARAM>(&item));
        EndPaint(button, &ps);
        return 0;
      }
      break;
    case WM_MOUSEMOVE:
      // Leave tracking works once per request, so it is armed on the first move after entering.
      // The flag keeps later moves from arming and repainting again.
      if (hovered == 0) {
        TRACKMOUSEEVENT track{sizeof(track), TME_LEAVE, button, 0};
        TrackMouseEvent(&track);
        SetWindowSubclass(button, ButtonSubclassProc, id, 1);
        InvalidateRect(button, nullptr, FALSE);
      }
      break;
    case WM_MOUSELEAVE:
      SetWindowSubclass(button, ButtonSubclassProc, id, 0);
      InvalidateRect(button, nullptr, FALSE);
      break;
    // The button type sits in the low four bits. BS_DEFPUSHBUTTON (1) would replace BS_OWNERDRAW
    // (11) there, and the button would stop asking its parent to draw it.
    case BM_SETSTYLE:
      // The dialog manager's default-button styling must never change what kind of control this is.
      wParam = (wParam & ~static_cast<WPARAM>(0xF)) | (checkBox ? BS_AUTOCHECKBOX : BS_OWNERDRAW);
      break;
    case WM_NCDESTROY:
      RemoveWindowSubclass(button, ButtonSubclassProc, id);
      break;
    default:
      break;
  }
  const LRESULT result = DefSubclassProc(button, message, wParam, lParam);
  // Runs after the default handling, so the repaint picks up the new focus or check state.
  if (checkBox && (message == WM_SETFOCUS || message == WM_KILLFOCUS || message == BM_SETCHECK)) {
    InvalidateRect(button, nullptr, FALSE);
  }
  return result;
}

// Makes the controls hidden and with no size; LayoutScreen places and shows them later. The button
// ids must be consecutive, since id - MainButton is the index into the slots.
void CreateControls(InstallerWindow& w, HINSTANCE instance) {
  for (int id = MainButton; id <= CheckBoxButton; ++id) {
    const DWORD style = WS_CHILD | WS_TABSTOP | (id == CheckBoxButton ? BS_AUTOCHECKBOX : BS_OWNERDRAW);
    HWND control = CreateWindowExW(0, L"BUTTON", L"", style, 0, 0, 0, 0, w.window,
                                   reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
    w.buttons[id - MainButton].window = control;
    if (control) SetWindowSubclass(control, ButtonSubclassProc, id, 0);
  }
  SendMessageW(w.Control(CheckBoxButton), BM_SETCHECK, w.deleteData ? BST_CHECKED : BST_UNCHECKED, 0);
  w.folderEdit = CreateWindowExW(0, L"EDIT", W(w.currentFolder), WS_CHILD | WS_TABSTOP | ES_AUTOHSCROLL, 0, 0,
                                 0, 0, w.window, reinterpret_cast<HMENU>(static_cast<INT_PTR>(FolderEditId)),
                                 instance, nullptr);
  SendMessageW(w.folderEdit, EM_LIMITTEXT, MaxFolderChars, 0);
  UpdateControlFont(w);
  // The same colour as the text background set in WM_CTLCOLOREDIT, so the field looks even around
  // the text.
  w.editBrush = CreateSolidBrush(RGB(28, 20, 42));
}

// Reads at most limit characters; the buffer has one more for the terminator. An empty field or a
// failed read gives an empty Text.
Text ReadWindowText(HWND control, int limit) {
  std::wstring buffer(static_cast<size_t>(limit) + 1, L'\0');
  const int n = GetWindowTextW(control, buffer.data(), limit + 1);
  return FromWide(buffer.data(), n > 0 ? static_cast<size_t>(n) : 0);
}

LRESULT HandleMessage(InstallerWindow& w, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      CreateControls(w, reinterpret_cast<CREATESTRUCTW*>(lParam)->hInstance);
      return 0;
    case WM_PAINT:
      PaintWindow(w);
      return 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_DRAWITEM: {
      const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
      if (item->CtlID >= MainButton && item->CtlID <= CheckBoxButton) DrawItem(w, *item);
      return 1;
    }
    case WM_CTLCOLOREDIT:
      SetBkColor(reinterpret_cast<HDC>(wParam), RGB(28, 20, 42));
      SetTextColor(reinterpret_cast<HDC>(wParam), RGB(250, 233, 242));
      return reinterpret_cast<LRESULT>(w.editBrush);
    case WM_CTLCOLORBTN:
      return reinterpret_cast<LRESULT>(GetStockObject(NULL_BRUSH));
    case WM_NCHITTEST: {
      // These macros keep the sign, which matters on monitors to the left of or above the primary
      // one, where screen coordinates are negative.
      POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      ScreenToClient(hwnd, &p);
      // With no system title bar, the top 98 units act as one for dragging. The rightmost 68 of
      // the 1100 units stay client area, so clicks there arrive as ordinary ones.
      return (p.y < S(w, 98) && p.x < S(w, 1032)) ? HTCAPTION : HTCLIENT;
    }
    case WM_COMMAND: {
      const int id = LOWORD(wParam);
      const int code = HIWORD(wParam);
      if (id == FolderEditId && code == EN_CHANGE) {
        // The edit also reports changes made by code, so text set while another screen is showing
        // is ignored.
        if (w.screen == ScreenState::Options) FolderTextChanged(w, w, ReadWindowText(w.folderEdit, 259));
      } else if (id >= MainButton && id <= CheckBoxButton && code == BN_CLICKED) {
        OnButton(w, w, id);
      }
      return 0;
    }
    case WM_TIMER:
      if (wParam == PollTimer) {
        PollTick(w, w);
      } else if (wParam == ProgressTimer && w.screen != ScreenState::ConfirmExit) {
        // Repaints only a strip of 378 by 9 units on each progress tick, not the whole window.
        RECT track{S(w, 52), S(w, 389), S(w, 430), S(w, 398)};
        InvalidateRect(hwnd, &track, FALSE);
      }
      return 0;
    // Takes only the position from the suggested rectangle; the size comes from a scale worked out
    // from the new DPI and the monitor's work area. The scale must be set first, because the
    // corners, font and layout all read it. Without monitor data the old scale is kept.
    case WM_DPICHANGED: {
      const RECT* suggested = reinterpret_cast<const RECT*>(lParam);
      MONITORINFO info{sizeof(info)};
      HMONITOR monitor = MonitorFromRect(suggested, MONITOR_DEFAULTTONEAREST);
      if (!monitor || !GetMonitorInfoW(monitor, &info)) return 0;
      w.scale = ComputeScale(info.rcWork.left, info.rcWork.top, info.rcWork.right, info.rcWork.bottom,
                             HIWORD(wParam));
      SetWindowPos(hwnd, nullptr, suggested->left, suggested->top, S(w, 1100), S(w, 582),
                   SWP_NOZORDER | SWP_NOACTIVATE);
      ApplyRoundCorners(w);
      UpdateControlFont(w);
      w.LayoutScreen(true);
      return 0;
    }
    // Not passed to DefWindowProcW, which would destroy the window at once; RequestClose decides
    // what happens.
    case WM_CLOSE:
      RequestClose(w, w);
      return 0;
    case WM_DESTROY:
      KillTimer(hwnd, PollTimer);
      KillTimer(hwnd, ProgressTimer);
      // Clearing the handle is what ends the loop in CreateAndRun.
      w.window = nullptr;
      return 0;
    default:
      return DefWindowProcW(hwnd, message, wParam, lParam);
  }
}

// Links the window to its record, which arrives as the creation parameter. Messages sent before
// WM_NCCREATE find no record and get default handling.
LRESULT CALLBACK StaticWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* w = static_cast<InstallerWindow*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(w));
    // Set here rather than after CreateWindowExW returns, because WM_CREATE comes before that and
    // CreateControls needs the handle as parent.
    w->window = hwnd;
    return DefWindowProcW(hwnd, message, wParam, lParam);
  }
  auto* w = reinterpret_cast<InstallerWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!w) return DefWindowProcW(hwnd, message, wParam, lParam);
  return HandleMessage(*w, hwnd, message, wParam, lParam);
}

// The loop receives messages for every window on the host's thread, so this picks out the ones for
// this window and its children.
bool ForWindow(const InstallerWindow& w, HWND target) {
  return w.window && (target == w.window || IsChild(w.window, target));
}

}  // namespace

// Looks up the same pair of procedure and id that CreateControls installed. If the function or the
// subclass isn't found, the button counts as not hovered.
bool ButtonHovered(HWND button, int id) {
  // GetWindowSubclass is exported by ordinal only (411).
  using GetSubclass = BOOL(WINAPI*)(HWND, SUBCLASSPROC, UINT_PTR, DWORD_PTR*);
  static const auto get = reinterpret_cast<GetSubclass>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"comctl32.dll"), MAKEINTRESOURCEA(411))));
  DWORD_PTR hovered = 0;
  return get && get(button, ButtonSubclassProc, static_cast<UINT_PTR>(id), &hovered) && hovered != 0;
}

// Rebuilds the controls for the current screen: hides the buttons, then places and shows those the
// new layout marks visible. Pass refocus as false while the window itself is still hidden.
void InstallerWindow::LayoutScreen(bool refocus) {
  backgroundValid = false;
  for (int id : {MainButton, SecondButton, BrowseButton, CheckBoxButton}) ShowWindow(Control(id), SW_HIDE);
  // On the Options screen the edit is left showing and only moved, not hidden and shown again.
  if (screen != ScreenState::Options) ShowWindow(folderEdit, SW_HIDE);
  ShowWindow(Control(CloseButton), SW_HIDE);
  const ScreenLayout layout = ComputeLayout(*this);
  for (int id = MainButton; id <= CheckBoxButton; ++id) {
    const Placement& p = layout.buttons[id - MainButton];
    if (p.visible) PlaceButton(*this, id, p);
  }
  if (layout.folderEdit.visible) {
    MoveFolderEdit(*this, layout.folderEdit);
    ShowWindow(folderEdit, SW_SHOWNA);
  }
  if (refocus) FocusDefaultControl(*this);
  InvalidateRect(window, nullptr, FALSE);
}

// A lighter update for the Options screen that hides nothing and leaves the focus alone. It
// doesn't test the visible flags, so all four buttons are shown.
void InstallerWindow::LayoutOptions() {
  const ScreenLayout layout = ComputeOptionsLayout(*this);
  MoveFolderEdit(*this, layout.folderEdit);
  for (int id : {MainButton, SecondButton, BrowseButton, CheckBoxButton}) {
    PlaceButton(*this, id, layout.buttons[id - MainButton]);
  }
}

// Setting the text makes the edit send EN_CHANGE, so on the Options screen FolderTextChanged runs
// before this returns.
void InstallerWindow::SetFolderEditText(const Text& text) {
  SetWindowTextW(folderEdit, W(text));
}
void InstallerWindow::FocusControl(int id) {
  SetFocus(id == FolderEditId ? folderEdit : Control(id));
}
void InstallerWindow::RepaintControl(int id) {
  InvalidateRect(Control(id), nullptr, FALSE);
}
void InstallerWindow::Repaint() {
  InvalidateRect(window, nullptr, FALSE);
}
// The leading :: is needed because this method hides the Win32 function of the same name.
// WM_DESTROY is handled during the call, so window is null afterwards.
void InstallerWindow::DestroyWindow() {
  ::DestroyWindow(window);
}

bool InstallerWindow::CheckBoxTicked() {
  return SendMessageW(Control(CheckBoxButton), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

// Gives no value when the user cancels or a step fails, so the caller can keep the folder it had.
std::optional<Text> InstallerWindow::PickFolder(const Text& startFolder, const Text& title) {
  // COM may already be running on the host's thread. A repeated start succeeds and needs its own
  // CoUninitialize; a start refused for a different threading mode must not be balanced, yet the
  // dialog is still tried.
  const bool comStarted =
      SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE));
  std::optional<Text> picked;
  IFileOpenDialog* dialog = nullptr;
  if (SUCCEEDED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                                 reinterpret_cast<void**>(&dialog)))) {
    FILEOPENDIALOGOPTIONS options = 0;
    if (SUCCEEDED(dialog->GetOptions(&options)))
      dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM);
    dialog->SetTitle(W(title));
    IShellItem* start = nullptr;
    // A start folder that can't be resolved, such as one that doesn't exist yet, is skipped and
    // the dialog opens at its own default place.
    if (SUCCEEDED(SHCreateItemFromParsingName(W(startFolder), nullptr, IID_IShellItem,
                                              reinterpret_cast<void**>(&start)))) {
      dialog->SetFolder(start);
      start->Release();
    }
    IShellItem* result = nullptr;
    // Show also returns a failure code on cancel. Passing the window as owner keeps it disabled
    // while the dialog is open.
    if (SUCCEEDED(dialog->Show(window)) && SUCCEEDED(dialog->GetResult(&result))) {
      wchar_t* path = nullptr;
      if (SUCCEEDED(result->GetDisplayName(SIGDN_FILESYSPATH, &path)) && path) {
        picked = FromWide(path);
        // The caller owns the path string, and it can go once FromWide has copied it.
        CoTaskMemFree(path);
      }
      result->Release();
    }
    dialog->Release();
  }
  if (comStarted) CoUninitialize();
  return picked;
}

// Registers the class, creates the window centred on the parent's monitor and runs a message loop
// until the window is destroyed. Failures before the loop return ResultNotMade; otherwise the
// outcome is whatever was left in w.result.
int32_t CreateAndRun(InstallerWindow& w, HINSTANCE instance, HWND parent) {
  if (!w.uninstallMode && (!w.welcomeImage || !w.stagesImage || !w.emblemImage || !w.wordmarkImage)) {
    return ResultNotMade;
  }
  // SingleInstance finds an open window by these class names, so they must match the ones in
  // plugin.cpp.
  const wchar_t* className = w.uninstallMode ? L"QuillmereUninstaller" : L"QuillmereInstaller";
  HICON icon = parent ? reinterpret_cast<HICON>(SendMessageW(parent, WM_GETICON, ICON_SMALL, 0)) : nullptr;
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = StaticWindowProc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  wc.lpszClassName = className;
  wc.hIcon = icon;
  wc.hIconSm = icon;
  if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return ResultNotMade;

  HMONITOR monitor = MonitorFromWindow(parent, MONITOR_DEFAULTTOPRIMARY);
  MONITORINFO info{sizeof(info)};
  if (!monitor || !GetMonitorInfoW(monitor, &info)) return ResultNotMade;
  UINT dpi = parent ? GetDpiForWindow(parent) : 0;
  // Without a parent, or if its DPI can't be read, the standard 96 is used.
  if (dpi == 0) dpi = 96;
  const RECT& work = info.rcWork;
  w.scale = ComputeScale(work.left, work.top, work.right, work.bottom, dpi);
  const int width = S(w, 1100);
  const int height = S(w, 582);
  // Centres within the work area: one 1920 wide starting at 0 and a window of 1100 give left =
  // 410.
  const int left = work.left + (work.right - work.left - width) / 2;
  const int top = work.top + (work.bottom - work.top - height) / 2;

  Text title = w.productName;
  if (w.uninstallMode) title += texts::UninstallTitle.pick(w.chinese);
  if (!CreateWindowExW(WS_EX_APPWINDOW | WS_EX_CONTROLPARENT, className, W(title),
                       WS_POPUP | WS_CLIPCHILDREN | WS_SYSMENU, left, top, width, height, nullptr, nullptr,
                       instance, &w)) {
    return ResultNotMade;
  }
  ApplyRoundCorners(w);
  w.LayoutScreen(false);
  ShowWindow(w.window, SW_SHOWNORMAL);
  // Focus waits until the window has been shown, which is why the layout call above passes false.
  FocusDefaultControl(w);
  UpdateWindow(w.window);

  MSG msg;
  bool quit = false;
  while (w.window) {
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    // GetMessageW returns 0 for WM_QUIT and -1 for an error; both end the loop, but only the quit
    // is posted again afterwards.
    if (got <= 0) {
      quit = got == 0;
      break;
    }
    if (ForWindow(w, msg.hwnd)) {
      if (msg.message == WM_LBUTTONDOWN || msg.message == WM_NCLBUTTONDOWN) {
        SetKeyboardCues(w, false);
      } else if (msg.message == WM_KEYDOWN) {
        SetKeyboardCues(w, true);
        // Caught before IsDialogMessageW, which would turn Escape into a cancel command. The
        // message is dropped afterwards, as RequestClose may have destroyed the window.
        if (msg.wParam == VK_ESCAPE) {
          RequestClose(w, w);
          continue;
        }
        if (msg.wParam == VK_RETURN) {
          // Enter presses the button that has the focus, while in the folder field it stands for
          // MainButton. Disabled buttons and ids after BrowseButton fall through to the dialog
          // handling.
          const int id = msg.hwnd == w.folderEdit ? MainButton : GetDlgCtrlID(msg.hwnd);
          if (id >= MainButton && id <= BrowseButton && IsWindowEnabled(w.Control(id))) {
            OnButton(w, w, id);
            continue;
          }
        }
      }
    }
    // GetMessageW also delivers messages sent directly to windows, so the window may be gone by
    // now; hence the second test. IsDialogMessageW supplies Tab movement between the controls.
    if (w.window && IsDialogMessageW(w.window, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  // The install system unloads the plug-in after each call; a class left registered would keep a window
  // procedure inside the unloaded library for the next call to find.
  // A loop ended by WM_QUIT leaves the window open; it must not outlive the record its procedure uses.
  if (w.window) ::DestroyWindow(w.window);
  UnregisterClassW(className, instance);
  if (quit) PostQuitMessage(static_cast<int>(msg.wParam));  // the host's own loop still sees the quit
  return w.result;
}

}  // namespace velkrin
