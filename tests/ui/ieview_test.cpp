/*
 * Drives the base image view through a small concrete subclass whose overrides are stubs, so a
 * view can be built without alpha-channel or painting support. The tests cover its defaults and
 * resolution, its registered bitmap-change callbacks, its mouse enter and leave messages, and how
 * the border changes the client area and the drawn pixels. Registration yields a handle that later
 * removes the callback, and the callbacks run both on an explicit call and when the view is
 * destroyed.
 */
#include <gtest/gtest.h>

#include <vector>

#include "imaging/core/ieview.h"
#include "platform/ui/application.h"

#include <QImage>
#include <QPixmap>
#include <QWidget>

namespace {
struct View : TIEView
{
  using TIEView::TIEView;
  TIEBitmap* GetAlphaChannel() override { return nullptr; }
  bool GetHasAlphaChannel() override { return false; }
  void RemoveAlphaChannel(bool) override {}
  void LockPaint() override { ++Locks; }
  // The count stops at zero, so an unlock without a matching lock returns 0 instead of going
  // negative.
  int UnLockPaint() override { return Locks > 0 ? --Locks : 0; }
  int NPUnLockPaint() override { return UnLockPaint(); }
  int Locks = 0;
};
} // namespace

TEST(IEView, DefaultsAndResolution)
{
  View v(nullptr);
  EXPECT_EQ(v.Background(), clBtnFace);
  EXPECT_EQ(v.BorderStyle(), bsSingle);
  EXPECT_TRUE(v.GetCtl3D());
  v.SetDPI(300, 150);
  // A zero resolution is ignored: the horizontal value stays at 300 from the call before.
  v.SetDPIX(0);
  EXPECT_EQ(v.DPIX(), 300);
  EXPECT_EQ(v.DPIY(), 150);
}

TEST(IEView, DestroyingCallsEveryCallbackOnceInRegistrationOrder)
{
  std::vector<std::pair<int, bool>> calls;
  {
    // The inner scope destroys the view before the check, while the vector its callbacks write to
    // is still alive.
    View v(nullptr);
    v.RegisterBitmapChangeEvent([&](TObject*, bool d) { calls.push_back({1, d}); });
    intptr_t h2 = v.RegisterBitmapChangeEvent([&](TObject*, bool d) { calls.push_back({2, d}); });
    v.RegisterBitmapChangeEvent([&](TObject*, bool d) { calls.push_back({3, d}); });
    v.RemoveBitmapChangeEvent(h2);
    // Handles that match no registration leave the list alone, so callbacks 1 and 3 still run.
    v.RemoveBitmapChangeEvent(-1);
    v.RemoveBitmapChangeEvent(12345);
  }
  EXPECT_EQ(calls, (std::vector<std::pair<int, bool>>{{1, true}, {3, true}}));
}

TEST(IEView, CallbackRemovingItselfOrAnotherDuringTheWalkIsSafe)
{
  View v(nullptr);
  std::vector<int> calls;
  // Captured by reference, since each handle is known only after its registration returns; the
  // callback reads both when it runs.
  intptr_t h1 = 0, h2 = 0;
  h1 = v.RegisterBitmapChangeEvent([&](TObject*, bool) {
    calls.push_back(1);
    v.RemoveBitmapChangeEvent(h1);
    v.RemoveBitmapChangeEvent(h2);
  });
  h2 = v.RegisterBitmapChangeEvent([&](TObject*, bool) { calls.push_back(2); });
  // In the first walk callback 1 removes itself and callback 2, which must then be skipped though
  // its turn had not yet come. The second walk finds neither, so a single 1 is recorded.
  v.CallBitmapChangeEvents();
  v.CallBitmapChangeEvents();
  EXPECT_EQ(calls, std::vector<int>{1});
}

TEST(IEView, MouseEnterAndLeaveFireTheirEvents)
{
  View v(nullptr);
  int enter = 0, leave = 0;
  v.OnMouseEnter = [&](TObject* s) { enter += s == &v; };
  v.OnMouseLeave = [&](TObject* s) { leave += s == &v; };
  v.Perform(CM_MOUSEENTER, 0, 0);
  v.Perform(CM_MOUSELEAVE, 0, 0);
  EXPECT_EQ(enter, 1);
  EXPECT_EQ(leave, 1);
}

// BorderStyle bsSingle is the sunken edge with Ctl3D and a plain one-pixel border without it;
// the client area and what the window shows follow.
TEST(IEView, Ctl3DChoosesTheSunkenEdgeOrThePlainBorder)
{
  EnsureApplication();
  View v(nullptr);
  v.SetBounds(0, 0, 100, 80);
  // The mask drops the alpha byte, leaving the colour of the top-left pixel, which belongs to the
  // border.
  auto corner = [&] { return v.Widget()->grab().toImage().pixel(0, 0) & 0xFFFFFF; };
  // The sunken edge takes two pixels on each side: 100 - 2 * 2 = 96.
  EXPECT_EQ(v.ClientWidth(), 96);
  EXPECT_EQ(corner(), 0xA0A0A0u);
  v.SetCtl3D(false);
  EXPECT_TRUE(v.PlainBorder());
  EXPECT_EQ(v.ClientWidth(), 98);
  EXPECT_EQ(v.ClientHeight(), 78);
  EXPECT_EQ(corner(), 0x000000u);
  v.SetBorderStyle(bsNone);
  EXPECT_EQ(v.ClientWidth(), 100);
  v.SetBorderStyle(bsSingle);
  v.SetCtl3D(true);
  EXPECT_EQ(v.ClientWidth(), 96);
}
