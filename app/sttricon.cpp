// TStTrayIcon over the platform's notification-area icon. The shell record becomes the
// platform icon's state: NIM_ADD shows it, NIM_MODIFY gives it the tip and picture, NIM_DELETE
// removes it. Activations of the platform icon arrive as the callback message WM_TRAYICON with
// the mouse message the shell would have sent, so WndProc keeps one dispatch for both.
#include "app/sttricon.h"

#include "app/ssconst.h"
#include "platform/graphics/graphics.h"
#include "platform/ui/application.h"
#include "platform/ui/imagelist.h"
#include "platform/ui/menus.h"
#include "platform/ui/timer.h"
#include "platform/ui/trayicon.h"

namespace {
TStCustomTrayIcon* gTrayIcon = nullptr; // one per application

// The tip cut to 63 bytes, never inside a UTF-8 sequence.
std::string Cut63(const std::string& s)
{
  if (s.size() <= 63) return s;
  size_t n = 63;
  while (n > 0 && (static_cast<uint8_t>(s[n]) & 0xC0) == 0x80)
    --n;
  return s.substr(0, n);
}
} // namespace

TStCustomTrayIcon::TStCustomTrayIcon(TWinControl* AOwner) : TSsShellComponent(AOwner), FForm(AOwner)
{
  if (gTrayIcon) RaiseStError<ESsTrayIconError>(ssscTrayIconDuplicate);
  gTrayIcon = this;
  FDefaultMenu = new TPopupMenu(this);
  for (int32_t id : {ssscTrayIconClose, ssscTrayIconRestore}) {
    auto* item = new TMenuItem(FDefaultMenu);
    item->Caption = SsMessageStr(id);
    item->OnClick = [this, id](TObject*) { id == ssscTrayIconClose ? DoCloseClick() : DoRestoreClick(); };
    FDefaultMenu->Items()->Add(item);
  }
  FPopupMenu = FDefaultMenu;
  FTray = std::make_unique<TPlatformTrayIcon>();
  FTray->OnMenuPopup = [this] {
    if (FPopupMenu) FPopupMenu->PopupComponent = Owner();
  };
  FTray->SetMenu(FPopupMenu);
  FTray->OnActivated = [this](TTrayActivation a) {
    static constexpr uint32_t kMouse[] = {WM_LBUTTONDOWN, WM_LBUTTONDBLCLK, WM_MBUTTONDOWN, WM_RBUTTONDOWN};
    TMessage m{WM_TRAYICON, 2, static_cast<intptr_t>(kMouse[a]), 0};
    WndProc(m);
  };
}

TStCustomTrayIcon::~TStCustomTrayIcon()
{
  SetState(csDestroying);
  DeleteFromTray();
  FHook.reset();
  FTray.reset();
  if (gTrayIcon == this) gTrayIcon = nullptr;
}

void TStCustomTrayIcon::Loaded()
{
  if (FActive) AddToTray();
  if (FIcon) {
    SetIcon(FIcon.get());
  } else if (FImages) {
    ShowListIcon(FImageIndex);
    ResetIcon(); // the icon was added with the picture shown before
  }
}

std::string TStCustomTrayIcon::ShellTip() const
{
  return FShowHint ? Cut63(FHint) : std::string();
}

bool TStCustomTrayIcon::NotifyIcon(uint32_t Message)
{
  switch (Message) {
  case NIM_ADD:
  case NIM_MODIFY:
    FTray->SetToolTip(ShellTip());
    FTray->SetIcon(FCurIcon.get());
    if (Message == NIM_ADD && TPlatformTrayIcon::Available()) FTray->SetVisible(true);
    return true;
  case NIM_DELETE:
    FTray->SetVisible(false);
    return true;
  default:
    return false;
  }
}

void TStCustomTrayIcon::AddToTray()
{
  if (FAdded) return;
  if (!FHook) HookForm(true);
  FAdded = NotifyIcon(NIM_ADD);
  if (!FAdded) RaiseStError<ESsTrayIconError>(ssscTrayIconAdd);
}

void TStCustomTrayIcon::DeleteFromTray()
{
  if (!FAdded) return;
  NotifyIcon(NIM_DELETE);
  FAdded = false;
}

void TStCustomTrayIcon::ResetIcon()
{
  if (FActive && FAdded && !NotifyIcon(NIM_MODIFY)) RaiseStError<ESsTrayIconError>(ssscTrayIconError);
}

void TStCustomTrayIcon::SetHint(const std::string& Value)
{
  if (Value == FHint) return;
  FHint = Value;
  if (FShowHint && FAdded) ResetIcon();
}

void TStCustomTrayIcon::SetShowHint(bool Value)
{
  FShowHint = Value;
  if (FAdded) ResetIcon();
}

void TStCustomTrayIcon::SetIcon(const TBitmap* Value)
{
  if (Value) {
    auto copy = std::make_unique<TBitmap>();
    copy->Assign(const_cast<TBitmap*>(Value));
    auto cur = std::make_unique<TBitmap>();
    cur->Assign(copy.get());
    FIcon = std::move(copy);
    FCurIcon = std::move(cur);
  } else {
    FIcon.reset();
    FCurIcon.reset();
  }
  if (FAdded) ResetIcon();
}

void TStCustomTrayIcon::ShowListIcon(int32_t Index)
{
  const TBitmap* b = FImages ? FImages->Get(Index) : nullptr;
  if (!b) return;
  FCurIcon = std::make_unique<TBitmap>();
  FCurIcon->Assign(const_cast<TBitmap*>(b));
}

void TStCustomTrayIcon::SetImages(TImageList* Value)
{
  if (FImages) FImages->RemoveFreeNotification(this);
  FImages = Value;
  if (FImages) FImages->FreeNotification(this);
  if (!FIcon && FImages) {
    ShowListIcon(FImageIndex);
    ResetIcon();
  }
}

void TStCustomTrayIcon::SetImageIndex(int32_t Value)
{
  FImageIndex = Value;
  if (!FAdded) return;
  if (!FImages) RaiseStError<ESsTrayIconError>(ssscImageListInvalid);
  ShowListIcon(Value);
  ResetIcon();
}

void TStCustomTrayIcon::SetInterval(int32_t Value)
{
  FInterval = Value;
  if (FTimer) FTimer->SetInterval(static_cast<uint32_t>(FInterval > 0 ? FInterval : 200));
}

void TStCustomTrayIcon::SetPopupMenu(TPopupMenu* Value)
{
  if (FPopupMenu && FPopupMenu != FDefaultMenu) FPopupMenu->RemoveFreeNotification(this);
  FPopupMenu = Value;
  if (FPopupMenu && FPopupMenu != FDefaultMenu) FPopupMenu->FreeNotification(this);
  FTray->SetMenu(FPopupMenu);
}

void TStCustomTrayIcon::SetActive(bool Value)
{
  if (Value) {
    AddToTray();
    FActive = true;
    if (FResumeAnimation) {
      FResumeAnimation = false;
      SetAnimate(true);
    }
  } else {
    if (FAnimate) {
      SetAnimate(false);
      FResumeAnimation = true;
    }
    DeleteFromTray();
    FActive = false;
  }
}

void TStCustomTrayIcon::SetAnimate(bool Value)
{
  if (Value == FAnimate) return;
  FAnimate = Value;
  if (!FActive) return;
  if (FAnimate) {
    if (!FTimer) {
      FTimer = new TTimer(this);
      FTimer->SetEnabled(false);
    }
    FTimer->OnTimer = [this](TObject*) { DoTimer(); };
    FTimer->SetInterval(static_cast<uint32_t>(FInterval > 0 ? FInterval : 200));
  } else if (FTimer) {
    FTimer->SetEnabled(false);
    if (FIcon)
      SetIcon(FIcon.get());
    else
      ShowListIcon(FImageIndex);
    ResetIcon();
  }
  if (FTimer) FTimer->SetEnabled(FAnimate);
}

void TStCustomTrayIcon::DoTimer()
{
  if (!FImages || !FAdded || FImages->Count() == 0) return;
  if (FFrame >= FImages->Count()) FFrame = 0;
  ShowListIcon(FFrame);
  ResetIcon();
  if (++FFrame >= FImages->Count()) FFrame = 0;
}

void TStCustomTrayIcon::HookForm(bool Hook)
{
  if (Hook && !FHook && !(ComponentState() & csDestroying))
    FHook = std::make_unique<TWindowHook>(FForm, [this](TMessage& m) { return AppWndProc(m); });
  else if (!Hook)
    FHook.reset();
}

void TStCustomTrayIcon::WndProc(TMessage& Msg)
{
  try {
    if (Msg.Msg == WM_TRAYICON) {
      switch (static_cast<uint32_t>(Msg.LParam)) {
      case WM_LBUTTONDOWN:
        DoClick(mbLeft);
        break;
      case WM_LBUTTONDBLCLK:
        DoDblClick(mbLeft);
        break;
      case WM_RBUTTONDOWN:
        if (FPopupMenu) {
          SetForegroundWindow(FForm);
          Application->ProcessMessages();
          TPoint p = GetCursorPos();
          // The menu pops up here, not by itself; its own automatic popup is put back after,
          // or a menu shared with the form's controls would never open on them again.
          const bool autoPopup = FPopupMenu->AutoPopup;
          FPopupMenu->AutoPopup = false;
          FPopupMenu->PopupComponent = Owner();
          FPopupMenu->Popup(p.X, p.Y);
          FPopupMenu->AutoPopup = autoPopup;
        }
        break;
      case WM_RBUTTONDBLCLK:
        DoDblClick(mbRight);
        break;
      case WM_MBUTTONDOWN:
        DoClick(mbMiddle);
        break;
      case WM_MBUTTONDBLCLK:
        DoDblClick(mbMiddle);
        break;
      default:
        break;
      }
    } else if (Msg.Msg == WM_QUERYENDSESSION) {
      Msg.Result = 1; // the icon never blocks the end of the session
    }
  } catch (const std::exception& e) {
    Application->HandleException(e);
  }
}

void TStCustomTrayIcon::FirstPositionChange()
{
  if (!IsWindowMinimized(FForm)) {
    FPositionChanges = 2;
    return;
  }
  ++FPositionChanges;
  if (FAdded && TPlatformTrayIcon::Available()) {
    // The application has no window of its own here: hiding the form is all. A form that
    // cannot be hidden stays as it is.
    try {
      HideWindow(FForm);
    } catch (const std::exception&) {
    }
  } else if (!HasTaskbarEntry(FForm)) {
    // No icon anyone could click, and no task-bar entry: a minimised form would be lost.
    SetWindowNormal(FForm);
  }
}

bool TStCustomTrayIcon::AppWndProc(TMessage& Msg)
{
  if (Msg.Msg == WM_WINDOWPOSCHANGING) {
    if (FPositionChanges < 2) FirstPositionChange();
    return false;
  }
  if (Msg.Msg != WM_SYSCOMMAND) return false;
  if (Msg.WParam == SC_MINIMIZE && OnMinimize) OnMinimize(this);
  bool toTray = (Msg.WParam == SC_MINIMIZE && MinimizeToTray) || (Msg.WParam == SC_CLOSE && CloseToTray);
  if (!toTray || !FActive) return false;
  if (!TPlatformTrayIcon::Available()) {
    // No icon anyone could click. A form with a task-bar entry is minimised there; one without
    // (a borderless window) stays where it is, since nothing could bring it back.
    if (!HasTaskbarEntry(FForm)) return true;
    if (Msg.WParam == SC_CLOSE) MinimizeWindow(FForm);
    return Msg.WParam == SC_CLOSE;
  }
  AddToTray();
  HideWindow(FForm);
  return true;
}

void TStCustomTrayIcon::DoClick(TMouseButton Button)
{
  if (OnClick) OnClick(this, Button, 0);
}

void TStCustomTrayIcon::DoDblClick(TMouseButton Button)
{
  bool restore = true;
  if (OnDblClick) OnDblClick(this, Button, ssDouble, restore);
  if (restore) DoRestore();
}

void TStCustomTrayIcon::DoRestore()
{
  if (OnRestore) OnRestore(this);
  // While the form has only appeared minimised, it shows as it is; the application has no
  // window of its own to show and restore here.
  if (IsWindowMinimized(FForm) && FPositionChanges > 1) SetWindowNormal(FForm);
  ShowFormWindow(FForm);
  SetForegroundWindow(FForm);
  if (HideOnRestore) DeleteFromTray();
}

void TStCustomTrayIcon::DoCloseClick()
{
  Application->Terminate();
}

void TStCustomTrayIcon::DoRestoreClick()
{
  DoRestore();
}

void TStCustomTrayIcon::RestoreApplication()
{
  DoRestore();
}

void TStCustomTrayIcon::MinimizeApplication()
{
  MinimizeWindow(FForm);
}

void TStCustomTrayIcon::Notification(TComponent* AComponent, TOperation Operation)
{
  TSsShellComponent::Notification(AComponent, Operation);
  if (Operation != opRemove) return;
  if (AComponent == FPopupMenu) {
    FPopupMenu = nullptr;
    if (FTray) FTray->SetMenu(nullptr);
  }
  if (AComponent == FImages) FImages = nullptr;
}
