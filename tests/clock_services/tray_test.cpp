// The tray icon offscreen: one per application, the tip the shell gets, clicks and double
// clicks, hiding to the tray and back, a form that first appears minimised, and a form that
// stays reachable without a tray host.
#include <gtest/gtest.h>

#include <QWidget>

#include "app/sttricon.h"
#include "platform/ui/application.h"
#include "platform/ui/forms.h"
#include "platform/ui/imagelist.h"
#include "platform/ui/timer.h"
#include "platform/ui/trayicon.h"

namespace {
class Tray : public testing::Test
{
protected:
  void SetUp() override
  {
    EnsureApplication();
    FForm = std::make_unique<TWinControl>(nullptr);
  }
  void TearDown() override { TPlatformTrayIcon::OverrideAvailable(-1); }
  TMessage Sys(intptr_t Cmd) { return {WM_SYSCOMMAND, Cmd, 0, 0}; }
  std::unique_ptr<TWinControl> FForm;
};

// Position changes reach the icon once Qt is done with them.
void Settle()
{
  for (int i = 0; i < 5; ++i)
    Application->ProcessMessages();
}
} // namespace

TEST_F(Tray, OnePerApplicationAndDefaults)
{
  TStTrayIcon icon(FForm.get());
  EXPECT_TRUE(icon.Active());
  EXPECT_EQ(icon.Interval(), 250);
  EXPECT_EQ(icon.Version(), "1.02");
  try {
    TStTrayIcon second(FForm.get());
    ADD_FAILURE() << "second icon made";
  } catch (const ESsTrayIconError& e) {
    EXPECT_STREQ(e.what(), "Cannot have more than one StTrayIcon per application");
    EXPECT_EQ(e.ErrorCode, 133);
  }
}

TEST_F(Tray, HintReachesTheShellCutTo63)
{
  TStTrayIcon icon(FForm.get());
  icon.Loaded();
  icon.SetHint(std::string(100, 'h'));
  EXPECT_EQ(icon.ShellTip(), std::string(63, 'h'));
  icon.SetShowHint(false);
  EXPECT_EQ(icon.ShellTip(), "");
}

TEST_F(Tray, ClicksAndDoubleClickRestore)
{
  TStTrayIcon icon(FForm.get());
  icon.Loaded();
  std::vector<TMouseButton> clicks;
  icon.OnClick = [&](TObject*, TMouseButton b, TShiftState) { clicks.push_back(b); };
  for (uint32_t m : {WM_LBUTTONDOWN, WM_MBUTTONDOWN, 0x0202u /* button up: nothing */}) {
    TMessage msg{WM_TRAYICON, 2, m, 0};
    icon.WndProc(msg);
  }
  EXPECT_EQ(clicks, (std::vector<TMouseButton>{mbLeft, mbMiddle}));
  TMessage end{WM_QUERYENDSESSION, 0, 0, 0};
  icon.WndProc(end);
  EXPECT_EQ(end.Result, 1);

  FForm->Hide();
  icon.OnDblClick = [](TObject*, TMouseButton, TShiftState, bool& restore) { restore = false; };
  TMessage dbl{WM_TRAYICON, 2, WM_LBUTTONDBLCLK, 0};
  icon.WndProc(dbl);
  EXPECT_FALSE(FForm->Visible()); // the handler said no
  icon.OnDblClick = nullptr;
  icon.WndProc(dbl);
  EXPECT_TRUE(FForm->Visible());
}

TEST_F(Tray, CloseAndMinimiseHideToTrayAndComeBack)
{
  TPlatformTrayIcon::OverrideAvailable(1);
  TStTrayIcon icon(FForm.get());
  icon.MinimizeToTray = true;
  icon.HideOnRestore = true;
  icon.Loaded();
  int minimised = 0;
  icon.OnMinimize = [&](TObject*) { ++minimised; };
  for (intptr_t cmd : {SC_CLOSE, SC_MINIMIZE}) {
    FForm->Show();
    TMessage m = Sys(cmd);
    EXPECT_TRUE(icon.AppWndProc(m));
    EXPECT_FALSE(FForm->Visible());
    EXPECT_TRUE(icon.Added());
    icon.RestoreApplication();
    EXPECT_TRUE(FForm->Visible());
    EXPECT_FALSE(icon.Added()); // HideOnRestore
  }
  EXPECT_EQ(minimised, 1);
}

TEST_F(Tray, WithoutATrayHostTheFormIsNeverHidden)
{
  TPlatformTrayIcon::OverrideAvailable(0);
  TStTrayIcon icon(FForm.get());
  icon.MinimizeToTray = true;
  icon.Loaded();
  EXPECT_TRUE(icon.Added());
  FForm->Show();
  TMessage close = Sys(SC_CLOSE);
  EXPECT_TRUE(icon.AppWndProc(close)); // taken: minimised instead of closed
  EXPECT_TRUE(FForm->Visible());
  TMessage min = Sys(SC_MINIMIZE);
  EXPECT_FALSE(icon.AppWndProc(min)); // an ordinary minimise
  EXPECT_TRUE(FForm->Visible());
}

TEST_F(Tray, AnimationAndImageIndex)
{
  TImageList list(nullptr);
  TBitmap b;
  b.SetSize(16, 16);
  list.Add(&b);
  b.SetSize(8, 8);
  list.Add(&b);
  TStTrayIcon icon(FForm.get());
  icon.Loaded();
  EXPECT_THROW(icon.SetImageIndex(1), ESsTrayIconError);
  icon.SetImages(&list);
  icon.SetImageIndex(1);
  EXPECT_EQ(icon.ShownIcon()->Width(), 8);
  icon.SetInterval(0);
  icon.SetAnimate(true);
  ASSERT_NE(icon.AnimationTimer(), nullptr);
  EXPECT_EQ(icon.AnimationTimer()->Interval(), 200u);
  icon.DoTimer();
  EXPECT_EQ(icon.ShownIcon()->Width(), 16);
  icon.DoTimer();
  EXPECT_EQ(icon.ShownIcon()->Width(), 8);
  icon.SetAnimate(false);
  EXPECT_FALSE(icon.AnimationTimer()->Enabled());
  icon.SetImages(nullptr);
}

TEST_F(Tray, ThePictureChosenBeforeLoadingIsTheOneShown)
{
  TImageList list(nullptr);
  TBitmap b;
  for (int side : {16, 8}) {
    b.SetSize(side, side);
    list.Add(&b);
  }
  TStTrayIcon icon(FForm.get());
  icon.SetImages(&list);
  icon.SetImageIndex(1); // not added yet: only kept
  icon.Loaded();
  EXPECT_EQ(icon.PlatformIcon().IconSize().X, 8);
  b.SetSize(24, 24);
  icon.SetIcon(&b);
  EXPECT_EQ(icon.PlatformIcon().IconSize().X, 24);
  icon.SetImages(nullptr);
}

TEST_F(Tray, AFormThatFirstAppearsMinimisedGoesStraightToTheTray)
{
  struct Case
  {
    const char* Name;
    int Host;
    TBorderStyle Border;
    bool Active, Hidden, Minimised;
  } cases[] = {
      {"host", 1, bsSizeable, true, true, true},
      // Nothing could bring a hidden form back: one with a task-bar entry stays minimised
      // there, one without comes back to the screen.
      {"no host, task bar", 0, bsSizeable, true, false, true},
      {"no host, no task bar", 0, bsNone, true, false, false},
      {"icon removed", 1, bsNone, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TPlatformTrayIcon::OverrideAvailable(c.Host);
    TForm form(nullptr);
    form.SetBorderStyle(c.Border);
    TStTrayIcon icon(&form);
    int minimised = 0;
    icon.OnMinimize = [&](TObject*) { ++minimised; };
    icon.Loaded();
    icon.SetActive(c.Active);
    MinimizeWindow(&form);
    form.Show();
    Settle();
    EXPECT_EQ(form.Widget()->isVisible(), !c.Hidden);
    EXPECT_EQ(IsWindowMinimized(&form), c.Minimised);
    EXPECT_EQ(minimised, 0); // nobody minimised it
    if (!c.Hidden) continue;
    icon.RestoreApplication();
    Settle();
    EXPECT_TRUE(form.Widget()->isVisible());
    EXPECT_FALSE(IsWindowMinimized(&form));

    // Once it has been seen, minimising is the user's command again: to the tray with
    // MinimizeToTray, else an ordinary minimise.
    for (bool toTray : {true, false}) {
      icon.MinimizeToTray = toTray;
      ShowWindowNormal(&form);
      MinimizeWindow(&form);
      Settle();
      EXPECT_EQ(form.Widget()->isVisible(), !toTray);
      EXPECT_EQ(IsWindowMinimized(&form), !toTray);
    }
    EXPECT_EQ(minimised, 2);
  }
}

TEST_F(Tray, RestoreWaitsForTheSecondPositionChangeOfAMinimisedForm)
{
  TPlatformTrayIcon::OverrideAvailable(1);
  TStTrayIcon icon(FForm.get());
  icon.Loaded();
  MinimizeWindow(FForm.get());
  TMessage pos{WM_WINDOWPOSCHANGING, 0, 0, 0};
  EXPECT_FALSE(icon.AppWndProc(pos)); // never taken
  // One change: the form shows again minimised, as it was.
  icon.RestoreApplication();
  EXPECT_TRUE(FForm->Widget()->isVisible());
  EXPECT_TRUE(IsWindowMinimized(FForm.get()));
  // The second hides it once more; from then on a restore shows it normal and a minimised
  // form's position changes are left alone.
  icon.AppWndProc(pos);
  EXPECT_FALSE(FForm->Widget()->isVisible());
  icon.RestoreApplication();
  EXPECT_TRUE(FForm->Widget()->isVisible());
  EXPECT_FALSE(IsWindowMinimized(FForm.get()));
  MinimizeWindow(FForm.get());
  icon.AppWndProc(pos);
  EXPECT_TRUE(FForm->Widget()->isVisible());
}
