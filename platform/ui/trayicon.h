// The notification-area icon over QSystemTrayIcon (a StatusNotifierItem host or an XEmbed
// tray), and the hooks of a form's window the tray icon needs: its close and minimise
// commands arrive as WM_SYSCOMMAND messages (SC_CLOSE, SC_MINIMIZE) that a handler may take,
// and its position changes as WM_WINDOWPOSCHANGING.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/ui/controls.h"

class QMenu;
class QSystemTrayIcon;
class QObject;
class TBitmap;
class TPopupMenu;

constexpr uint32_t WM_WINDOWPOSCHANGING = 0x0046;
constexpr uint32_t WM_SYSCOMMAND = 0x0112;
constexpr intptr_t SC_MINIMIZE = 0xF020;
constexpr intptr_t SC_CLOSE = 0xF060;

enum TTrayActivation : uint8_t
{
  taLeftClick,
  taDoubleClick,
  taMiddleClick,
  taContextMenu
};

class TPlatformTrayIcon
{
public:
  TPlatformTrayIcon();
  ~TPlatformTrayIcon();
  // Whether a tray host is there to show the icon.
  static bool Available();
  // Tests answer Available themselves: 1 a host is there, 0 none, -1 ask the platform.
  static void OverrideAvailable(int Value);
  // Shows or removes the icon; without a host the icon counts as shown but nobody sees it.
  void SetVisible(bool Value);
  bool Visible() const;
  void SetToolTip(const std::string& Text);
  std::string ToolTip() const;
  // The picture to show; nullptr shows the application's icon (or the system's default).
  void SetIcon(const TBitmap* Picture);
  // The size of the picture given last (for a picture of ours; the application's icon has many).
  TPoint IconSize() const;
  // The menu the notification area shows by itself: a StatusNotifierItem host as the item's
  // exported menu (com.canonical.dbusmenu), an XEmbed tray on the right button (that click
  // then reaches OnActivated no more). Before it shows, OnMenuPopup and the menu's OnPopup run
  // and it takes the items as they are then. nullptr: no menu of its own.
  void SetMenu(TPopupMenu* Menu);
  std::function<void()> OnMenuPopup;
  std::function<void(TTrayActivation)> OnActivated;

private:
  void MenuAboutToShow();
  TPopupMenu* FSource = nullptr;
  // Goes after the icon, which refers to it.
  std::unique_ptr<QMenu> FMenu;
  std::unique_ptr<QSystemTrayIcon> FIcon;
};

// Sends the form's system commands to Handler, which answers true when it took the command
// (the window then neither closes nor minimises), and its position changes: shown, hidden,
// and moved, resized or minimised or restored while shown. A position change reaches Handler
// just after it happened, once Qt is done with it; Handler's answer does not matter there.
class TWindowHook
{
public:
  TWindowHook(TWinControl* Form, std::function<bool(TMessage&)> Handler);
  ~TWindowHook();

private:
  std::unique_ptr<QObject> FFilter;
  TWinControl* FForm;
};

// Window state: minimised or not, hidden to nothing, shown, brought to the front.
bool IsWindowMinimized(TWinControl* Form);
// Whether the window has a task-bar entry to come back from once minimised (a tool window or a
// window without a frame has none).
bool HasTaskbarEntry(TWinControl* Form);
// Ends the minimised state; shows and hides nothing.
void SetWindowNormal(TWinControl* Form);
// Shows the window as its state says (a minimised window shows minimised).
void ShowFormWindow(TWinControl* Form);
// Both of the above.
void ShowWindowNormal(TWinControl* Form);
void HideWindow(TWinControl* Form);
void MinimizeWindow(TWinControl* Form);
void SetForegroundWindow(TWinControl* Form);
TPoint GetCursorPos();
