#include <gtest/gtest.h>

#include <vector>

#include "imaging/core/ieview.h"

namespace {
struct View : TIEView
{
  using TIEView::TIEView;
  TIEBitmap* GetAlphaChannel() override { return nullptr; }
  bool GetHasAlphaChannel() override { return false; }
  void RemoveAlphaChannel(bool) override {}
  void LockPaint() override { ++Locks; }
  int UnLockPaint() override { return Locks > 0 ? --Locks : 0; }
  int NPUnLockPaint() override { return UnLockPaint(); }
  int Locks = 0;
};
}  // namespace

TEST(IEView, DefaultsAndResolution)
{
  View v(nullptr);
  EXPECT_EQ(v.Background(), clBtnFace);
  EXPECT_EQ(v.BorderStyle(), bsSingle);
  EXPECT_TRUE(v.GetCtl3D());
  v.SetDPI(300, 150);
  v.SetDPIX(0);
  EXPECT_EQ(v.DPIX(), 300);
  EXPECT_EQ(v.DPIY(), 150);
}

TEST(IEView, DestroyingCallsEveryCallbackOnceInRegistrationOrder)
{
  std::vector<std::pair<int, bool>> calls;
  {
    View v(nullptr);
    v.RegisterBitmapChangeEvent([&](TObject*, bool d) { calls.push_back({1, d}); });
    intptr_t h2 = v.RegisterBitmapChangeEvent([&](TObject*, bool d) { calls.push_back({2, d}); });
    v.RegisterBitmapChangeEvent([&](TObject*, bool d) { calls.push_back({3, d}); });
    v.RemoveBitmapChangeEvent(h2);
    v.RemoveBitmapChangeEvent(-1);
    v.RemoveBitmapChangeEvent(12345);
  }
  EXPECT_EQ(calls, (std::vector<std::pair<int, bool>>{{1, true}, {3, true}}));
}

TEST(IEView, CallbackRemovingItselfOrAnotherDuringTheWalkIsSafe)
{
  View v(nullptr);
  std::vector<int> calls;
  intptr_t h1 = 0, h2 = 0;
  h1 = v.RegisterBitmapChangeEvent([&](TObject*, bool) {
    calls.push_back(1);
    v.RemoveBitmapChangeEvent(h1);
    v.RemoveBitmapChangeEvent(h2);
  });
  h2 = v.RegisterBitmapChangeEvent([&](TObject*, bool) { calls.push_back(2); });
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
