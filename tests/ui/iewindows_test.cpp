// The window utilities of the core: a component's window, centring a dialog, the scroll-bar
// calls (plain and "flat" alike) and the printer's defaults.
#include <gtest/gtest.h>

#include "imaging/core/ieglobals.h"
#include "imaging/core/iewindows.h"
#include "platform/ui/application.h"
#include "platform/ui/printers.h"
#include "platform/ui/screen.h"

TEST(IEWindows, FindHandleWalksTheOwners)
{
  EnsureApplication();
  TCustomControl form(nullptr);
  auto* inner = new TComponent(&form);
  auto* deeper = new TComponent(inner);
  EXPECT_NE(form.Handle(), 0u);
  // The search climbs from deeper through inner, neither of which has a window, to the form that
  // does.
  EXPECT_EQ(IEFindHandle(deeper), form.Handle());
  EXPECT_EQ(IEFindHandle(&form), form.Handle());
  // An owner chain that ends without a window gives 0, the same answer as a null component.
  TComponent alone(nullptr);
  EXPECT_EQ(IEFindHandle(&alone), 0u);
  EXPECT_EQ(IEFindHandle(nullptr), 0u);
}

TEST(IEWindows, CenterWindowUsesTheHookOrTheScreenThirds)
{
  EnsureApplication();
  TCustomControl dialog(nullptr);
  dialog.SetBounds(5, 6, 200, 100);
  // Static, so the hook can write to it without capturing anything.
  static HWND hooked = 0;
  IEDefDialogCenter = [](void* w) { hooked = reinterpret_cast<HWND>(w); };
  IECenterWindow(dialog.Handle());
  EXPECT_EQ(hooked, dialog.Handle());
  // An installed hook replaces the built-in placement. This one only records the window, so the
  // dialog stays at 5.
  EXPECT_EQ(dialog.Left(), 5);
  // The hook is global: it must be cleared for the next call to use the built-in placement, and so
  // that no later test runs it.
  IEDefDialogCenter = nullptr;
  IECenterWindow(dialog.Handle());
  const TScreenMetrics m = GetScreenMetrics();
  // On a 1920 by 1080 screen this gives left (1920 - 200) / 2 = 860 and top (1080 - 100) / 3 =
  // 326, a little above the middle.
  EXPECT_EQ(dialog.Left(), (m.Width - 200) / 2);
  EXPECT_EQ(dialog.Top(), (m.Height - 100) / 3);
  EXPECT_EQ(dialog.Width(), 200);
  IECenterWindow(0); // no such window: nothing
}

TEST(IEWindows, ScrollBarCallsReachTheWindowsBars)
{
  EnsureApplication();
  TCustomControl c(nullptr);
  c.SetBounds(0, 0, 200, 150);
  TWindowScrollBars bars(&c);
  // Both passes share one control, so the second starts from what the first left: the vertical
  // position must be back at 0, and the hidden horizontal bar is shown again by SB_BOTH.
  for (bool flat : {false, true}) {
    EXPECT_TRUE(IEShowScrollBar(c.Handle(), SB_BOTH, true, flat));
    EXPECT_TRUE(bars.Shown(SB_VERT));
    EXPECT_TRUE(IESetScrollRange(c.Handle(), SB_VERT, 0, 1000, true, flat));
    IESetSBPageSize(c.Handle(), SB_VERT, 100, true, flat);
    // The call returns the position before the change: 0 first, then the 300 just set.
    EXPECT_EQ(IESetScrollPos(c.Handle(), SB_VERT, 300, true, flat), 0);
    EXPECT_EQ(IESetScrollPos(c.Handle(), SB_VERT, 0, true, flat), 300);
    TScrollInfo info;
    info.Mask = SIF_RANGE | SIF_POS;
    info.Min = 0;
    info.Max = 50;
    info.Pos = 80; // beyond the range: the bar keeps it inside
    // Here the result is the new position, not the previous one: 80 limited to the range 0 to 50
    // gives 50.
    EXPECT_EQ(IESetScrollInfo(c.Handle(), SB_HORZ, info, true, flat), 50);
    EXPECT_TRUE(IEEnableScrollBar(c.Handle(), SB_BOTH, ESB_DISABLE_BOTH, flat));
    EXPECT_FALSE(bars.Enabled(SB_HORZ));
    EXPECT_TRUE(IEEnableScrollBar(c.Handle(), SB_BOTH, ESB_ENABLE_BOTH, flat));
    EXPECT_TRUE(bars.Enabled(SB_VERT));
    EXPECT_TRUE(IEShowScrollBar(c.Handle(), SB_HORZ, false, flat));
    EXPECT_FALSE(bars.Shown(SB_HORZ));
  }
  // This control has no scroll-bar object attached, so the calls report failure with false or 0.
  TCustomControl none(nullptr);
  EXPECT_FALSE(IESetScrollRange(none.Handle(), SB_VERT, 0, 5, true, false));
  EXPECT_EQ(IESetSBPageSize(none.Handle(), SB_VERT, 5, true, false), 0);
}

TEST(IEWindows, ResetPrinterBringsBackItsDefaults)
{
  TPrinter* p = Printer();
  // The expected values are read from the printer itself, as they depend on the machine. This
  // relies on nothing having changed its orientation beforehand.
  const TPrinterOrientation orientation = p->Orientation();
  const std::string name = p->PrinterName();
  // Switching to the opposite orientation guarantees a real change whatever the default is;
  // otherwise a reset that did nothing could pass.
  p->SetOrientation(orientation == poPortrait ? poLandscape : poPortrait);
  p->SetCopies(3);
  IEResetPrinter();
  EXPECT_EQ(p->Orientation(), orientation);
  EXPECT_EQ(p->Copies(), 1);
  EXPECT_EQ(p->PrinterName(), name);
}
