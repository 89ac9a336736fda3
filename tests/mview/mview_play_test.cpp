// Playing the list: frames in order, each for at least its own delay (10 ms at the least),
// looping or not, the mode and selection of before back when it stops, transitions between
// frames.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "imaging/view/ietransitions.h"
#include "tests/mview/mview_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

// The frames VisibleFrame moved to, and when, while handling messages for Ms milliseconds.
std::vector<std::pair<int, Clock::time_point>> Watch(TVavevOdMView* View, int Ms)
{
  std::vector<std::pair<int, Clock::time_point>> seen{{View->VisibleFrame(), Clock::now()}};
  const auto end = Clock::now() + std::chrono::milliseconds(Ms);
  while (Clock::now() < end) {
    Application->ProcessMessages();
    if (View->VisibleFrame() != seen.back().first)
      seen.emplace_back(View->VisibleFrame(), Clock::now());
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  return seen;
}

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
  const auto seen = Watch(view, 900);
  ASSERT_GE(seen.size(), 4u);
  for (size_t k = 1; k < seen.size(); ++k)
    EXPECT_EQ(seen[k].first, (seen[k - 1].first + 1) % 3) << k;
  // The time a frame waits is at least the delay of the frame shown before it.
  const int shownDelay[3] = {250, 100, 10}; // waiting at next = 0 follows frame 2, and so on
  for (size_t k = 1; k + 1 < seen.size(); ++k) {
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(seen[k + 1].second - seen[k].second);
    EXPECT_GE(waited.count() + 2, shownDelay[seen[k].first]) << k;
  }
  view->SetPlaying(false);
  EXPECT_FALSE(view->Playing());
}

TEST_F(MViewTest, AnAnimationThatDoesNotLoopStopsAfterTheLastFrame)
{
  Fill(3);
  view->SetSelectedItem(1);
  view->PlayLoop = false;
  view->SetPlaying(true);
  EXPECT_EQ(view->SelectedItem(), -1);
  Watch(view, 300);
  EXPECT_FALSE(view->Playing());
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
  Watch(view, 50);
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
  Watch(view, 40);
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
  const auto end = Clock::now() + std::chrono::seconds(5);
  while (view->GetTransitionRunning() && Clock::now() < end)
    Application->ProcessMessages();
  EXPECT_FALSE(view->GetTransitionRunning());
  view->SetVisibleFrame(7); // outside the list: nothing
  EXPECT_EQ(view->VisibleFrame(), 2);
}
