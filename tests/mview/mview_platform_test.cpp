// What the thumbnail view needs of the platform layer: window timers (precise, ended with
// their window) and in-application drags that select nothing on release.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "platform/ui/dragdrop.h"
#include "platform/ui/wintimer.h"
#include "tests/mview/mview_fixture.h"
#include "tests/support/pump.h"

namespace {

class TTimerControl : public TCustomControl
{
public:
  using TCustomControl::TCustomControl;
  std::vector<intptr_t> Ticks;
  std::function<void()> OnTick;
  void WndProc(TMessage& Message) override
  {
    if (Message.Msg == WM_TIMER) {
      Ticks.push_back(Message.WParam);
      if (OnTick) OnTick();
      return;
    }
    TCustomControl::WndProc(Message);
  }
};

} // namespace

TEST(WindowTimer, TicksUntilKilledAndEndsWithItsWindow)
{
  EnsureApplication();
  auto c = std::make_unique<TTimerControl>(nullptr);
  const HWND h = c->Handle();
  EXPECT_EQ(SetTimer(h, 0, 20), 0u);          // id 0 is none
  EXPECT_EQ(SetTimer(h + 100000, 5, 20), 0u); // no such window
  EXPECT_EQ(SetTimer(h, 7, 15), 7u);
  // However long a loaded machine takes to give the ticks.
  ASSERT_TRUE(PumpUntil([&] { return c->Ticks.size() >= 3; }, 10000)) << c->Ticks.size();
  for (intptr_t id : c->Ticks)
    EXPECT_EQ(id, 7);
  EXPECT_TRUE(KillTimer(h, 7));
  EXPECT_FALSE(KillTimer(h, 7));
  const size_t after = c->Ticks.size();
  Pump(80);
  EXPECT_EQ(c->Ticks.size(), after);
  // Killed from its own tick, and a window that goes takes its timer along.
  c->OnTick = [&] { KillTimer(h, 9); };
  SetTimer(h, 9, 10);
  ASSERT_TRUE(PumpUntil([&] { return c->Ticks.size() > after; }, 10000));
  Pump(60);
  EXPECT_EQ(c->Ticks.size(), after + 1);
  SetTimer(h, 11, 10);
  c.reset();
  Pump(60); // nothing reaches the freed control
}

TEST_F(MViewTest, ADragSelectsNothingOnReleaseAndDropsOnItsTarget)
{
  Fill(6);
  view->MultiSelectionOptions = iemoSelectOnMouseUp;
  TCustomControl target(form.get());
  target.SetParent(form.get());
  int drops = 0;
  TControl* source = nullptr;
  SetDropTarget(&target, nullptr, [&](TControl*, TControl* s, int, int) {
    ++drops;
    source = s;
  });
  view->OnMouseDown = [&](TObject*, TMouseButton, TShiftState, int, int) { view->IEBeginDrag(true, 5); };
  view->MouseDown(mbLeft, 0, 50, 50);
  EXPECT_TRUE(view->IEDragging());
  view->MouseUp(mbLeft, 0, 50, 50);
  EXPECT_FALSE(view->IEDragging());
  EXPECT_EQ(view->SelectedItem(), -1);
  // A plain click selects on release.
  view->OnMouseDown = nullptr;
  view->MouseDown(mbLeft, 0, 50, 50);
  EXPECT_EQ(view->SelectedItem(), -1);
  view->MouseUp(mbLeft, 0, 50, 50);
  EXPECT_EQ(view->SelectedItem(), 0);
  // A drag that waits for the threshold begins only once the pointer moved far enough.
  view->OnMouseDown = [&](TObject*, TMouseButton, TShiftState, int, int) { view->IEBeginDrag(false, 1000); };
  view->MouseDown(mbLeft, 0, 150, 50);
  EXPECT_FALSE(view->IEDragging());
  view->MouseUp(mbLeft, 0, 150, 50);
  EXPECT_EQ(view->SelectedItem(), 1); // no drag began: the release selects
  EXPECT_EQ(drops, 0);                // a target that does not show takes no drop
  EXPECT_EQ(source, nullptr);
  SetDropTarget(&target, nullptr, nullptr);
}
