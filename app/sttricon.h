// TStTrayIcon: an icon for its owner form in the notification area. Clicks become events, the
// right button pops up a menu (a StatusNotifierItem host shows it as the item's menu), the
// icon can cycle through an image list, and the owner form's minimise and close commands can
// hide it to the icon instead; a form that first appears minimised goes straight to the icon.
// Where no tray host runs, the icon counts as added but the form is never hidden: a form with
// a task-bar entry minimises there (closing minimises too), and one without stays on the
// screen.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/ssbase.h"
#include "platform/ui/controls.h"

class TBitmap;
class TImageList;
class TPopupMenu;
class TPlatformTrayIcon;
class TTimer;
class TWindowHook;

using TTrayClickEvent = std::function<void(TObject* Sender, TMouseButton Button, TShiftState Shift)>;
using TTrayDblClickEvent =
    std::function<void(TObject* Sender, TMouseButton Button, TShiftState Shift, bool& Restore)>;

// Shell_NotifyIcon messages and the callback window's message.
constexpr uint32_t NIM_ADD = 0, NIM_MODIFY = 1, NIM_DELETE = 2;
constexpr uint32_t WM_TRAYICON = 0x6FF;
constexpr uint32_t WM_QUERYENDSESSION = 0x0011;
constexpr uint32_t WM_LBUTTONDOWN = 0x0201, WM_LBUTTONDBLCLK = 0x0203, WM_RBUTTONDOWN = 0x0204,
                   WM_RBUTTONDBLCLK = 0x0206, WM_MBUTTONDOWN = 0x0207, WM_MBUTTONDBLCLK = 0x0209;

class TStCustomTrayIcon : public TSsShellComponent
{
public:
  // AOwner is the form the icon stands for; a second tray icon raises ESsTrayIconError 133.
  explicit TStCustomTrayIcon(TWinControl* AOwner);
  ~TStCustomTrayIcon() override;
  // After the properties are set: adds the icon when Active.
  void Loaded();

  bool Active() const { return FActive; }
  void SetActive(bool Value);
  bool Animate() const { return FAnimate; }
  void SetAnimate(bool Value);
  bool CloseToTray = true;
  bool HideOnRestore = false;
  const std::string& Hint() const { return FHint; }
  void SetHint(const std::string& Value);
  const TBitmap* Icon() const { return FIcon.get(); }
  void SetIcon(const TBitmap* Value);
  TImageList* Images() const { return FImages; }
  void SetImages(TImageList* Value);
  int32_t ImageIndex() const { return FImageIndex; }
  void SetImageIndex(int32_t Value);
  int32_t Interval() const { return FInterval; }
  void SetInterval(int32_t Value);
  bool MinimizeToTray = false;
  TPopupMenu* PopupMenu() const { return FPopupMenu; }
  void SetPopupMenu(TPopupMenu* Value);
  bool ShowHint() const { return FShowHint; }
  void SetShowHint(bool Value);
  TTrayClickEvent OnClick;
  TTrayDblClickEvent OnDblClick;
  TNotifyEvent OnMinimize;
  TNotifyEvent OnRestore;

  // What the notification area is given now: added, tip (at most 63 characters), picture.
  bool Added() const { return FAdded; }
  std::string ShellTip() const;
  const TBitmap* ShownIcon() const { return FCurIcon.get(); }
  const TPlatformTrayIcon& PlatformIcon() const { return *FTray; }
  // The animation timer, made on first use.
  TTimer* AnimationTimer() const { return FTimer; }

  bool NotifyIcon(uint32_t Message);
  void AddToTray();
  void DeleteFromTray();
  void ResetIcon();
  void HookForm(bool Hook);
  // The callback window: WM_TRAYICON with the mouse message in LParam, WM_QUERYENDSESSION.
  void WndProc(TMessage& Msg);
  // Every message of the owner form that its hook hands on (WM_WINDOWPOSCHANGING,
  // WM_SYSCOMMAND); true when it was taken.
  bool AppWndProc(TMessage& Msg);
  void DoClick(TMouseButton Button);
  void DoDblClick(TMouseButton Button);
  void DoRestore();
  void DoTimer();
  void DoCloseClick();
  void DoRestoreClick();
  void RestoreApplication();
  void MinimizeApplication();

protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

private:
  void ShowListIcon(int32_t Index);
  void FirstPositionChange();
  TWinControl* Form() const { return FForm; }
  TWinControl* FForm;
  bool FActive = true;
  bool FAnimate = false;
  bool FResumeAnimation = false;
  std::string FHint;
  std::unique_ptr<TBitmap> FIcon;
  std::unique_ptr<TBitmap> FCurIcon;
  TImageList* FImages = nullptr;
  int32_t FImageIndex = 0;
  int32_t FInterval = 250;
  TPopupMenu* FPopupMenu = nullptr;
  TPopupMenu* FDefaultMenu = nullptr;
  bool FShowHint = true;
  bool FAdded = false;
  int32_t FFrame = 0;
  // The owner form's first position changes: below 2 while it has only appeared minimised.
  int32_t FPositionChanges = 0;
  TTimer* FTimer = nullptr;
  std::unique_ptr<TPlatformTrayIcon> FTray;
  std::unique_ptr<TWindowHook> FHook;
};

class TStTrayIcon : public TStCustomTrayIcon
{
public:
  using TStCustomTrayIcon::TStCustomTrayIcon;
};
