// Playing the list: frames in order, each for at least its own delay (10 ms at the least),
// looping or not, the mode and selection of before back when it stops, transitions between
// frames.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "imaging/view/ietransitions.h"
#include "tests/mview/mview_fixture.h"
#include "tests/support/pump.h"

namespace {

using Clock = std::chrono::steady_clock;

} // namespace

TEST_F(MViewTest, FramesPlayInOrderEachForItsDelay)
{
  Fill(3);
  view->SetImageDelayTime(0, 100);
  view->SetImageDelayTime(1, 0);
  view->SetImageDelayTime(2, 250);
  view->SetPlaying(true);
  EXPECT_EQ(view->DisplayMode(), mdSingle);
  EXPECT_EQ(view->VisibleFrame(), 1); // frame 0 shown, frame 1 next
  // Each move of VisibleFrame with the times just before and just after the handling of
  // messages in which it happened: a machine that keeps this program waiting widens that
  // bracket, never makes a wait look shorter than it was. Two rounds and more, however long a
  // loaded machine takes for their 360 ms.
  struct TMove
  {
    int Next;
    Clock::time_point Before, After;
  };
  std::vector<TMove> seen{{view->VisibleFrame(), {}, {}}};
  const auto end = Clock::now() + std::chrono::seconds(20);
  while (seen.size() < 8 && Clock::now() < end) {
    const auto before = Clock::now();
    Application->ProcessMessages();
    if (view->VisibleFrame() != seen.back().Next)
      seen.push_back({view->VisibleFrame(), before, Clock::now()});
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  view->SetPlaying(false);
  ASSERT_GE(seen.size(), 8u);
  for (size_t k = 1; k < seen.size(); ++k)
    EXPECT_EQ(seen[k].Next, (seen[k - 1].Next + 1) % 3) << k;
  // The time a frame waits is at least the delay of the frame shown before it.
  const int shownDelay[3] = {250, 100, 10}; // waiting at next = 0 follows frame 2, and so on
  for (size_t k = 1; k + 1 < seen.size(); ++k) {
    const auto longest =
        std::chrono::duration_cast<std::chrono::milliseconds>(seen[k + 1].After - seen[k].Before);
    EXPECT_GE(longest.count() + 2, shownDelay[seen[k].Next]) << k;
  }
  EXPECT_FALSE(view->Playing());
}

TEST_F(MViewTest, AnAnimationThatDoesNotLoopStopsAfterTheLastFrame)
{
  Fill(3);
  view->SetSelectedItem(1);
  view->PlayLoop = false;
  view->SetPlaying(true);
  EXPECT_EQ(view->SelectedItem(), -1);
  EXPECT_TRUE(PumpUntil([&] { return !view->Playing(); }, 10000));
  EXPECT_EQ(view->VisibleFrame(), 0);
  EXPECT_EQ(view->DisplayMode(), mdSingle); // not restored at such an end
  EXPECT_EQ(view->SelectedItem(), -1);
}

TEST_F(MViewTest, StoppingRestoresTheModeAndSelectionOfBefore)
{
  Fill(6);
  view->SetSelectedItem(4);
  view->SetPlaying(true);
  view->SetSelectedItem(2); // ignored while playing
  view->SetDisplayMode(mdGrid);
  EXPECT_EQ(view->DisplayMode(), mdSingle);
  Pump(50);
  view->SetPlaying(false);
  EXPECT_EQ(view->DisplayMode(), mdGrid);
  EXPECT_EQ(view->SelectedItem(), 4);
  // A list operation stops playing too.
  view->SetPlaying(true);
  view->AppendImage();
  EXPECT_FALSE(view->Playing());
  EXPECT_EQ(view->DisplayMode(), mdGrid);
}

TEST_F(MViewTest, PlayingAnEmptyListShowsNothing)
{
  view->SetPlaying(true);
  Pump(40);
  EXPECT_EQ(view->VisibleFrame(), 0);
  view->SetPlaying(false);
  EXPECT_EQ(view->GetImageCount(), 0);
}

TEST_F(MViewTest, FramesChangeThroughATransition)
{
  Fill(3);
  view->SetDisplayMode(mdSingle);
  view->SetVisibleFrame(1);
  EXPECT_EQ(view->VisibleFrame(), 1);
  EXPECT_FALSE(view->GetTransitionRunning());
  view->TransitionEffect = iettCrossDissolve;
  view->TransitionDuration = 200;
  view->SetVisibleFrame(2);
  EXPECT_EQ(view->VisibleFrame(), 2);
  EXPECT_TRUE(view->GetTransitionRunning());
  EXPECT_TRUE(PumpUntil([&] { return !view->GetTransitionRunning(); }, 10000));
  view->SetVisibleFrame(7); // outside the list: nothing
  EXPECT_EQ(view->VisibleFrame(), 2);
}
