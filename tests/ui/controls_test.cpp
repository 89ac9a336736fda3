#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <atomic>
#include <thread>

#include "platform/ui/application.h"
#include "platform/ui/controls.h"
#include "platform/ui/timer.h"

namespace {
struct Recorder : TCustomControl
{
  explicit Recorder(TComponent* owner, int* deaths = nullptr) : TCustomControl(owner), Deaths(deaths) {}
  ~Recorder() override
  {
    if (Deaths)
      ++*Deaths;
  }
  void WndProc(TMessage& m) override
  {
    if (m.Msg >= WM_USER)
      Received.push_back(m);
    TCustomControl::WndProc(m);
  }
  std::vector<TMessage> Received;
  int* Deaths;
};

void PumpUntil(const std::function<bool()>& done, int ms = 2000)
{
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < ms)
    Application->ProcessMessages();
}
}  // namespace

TEST(Controls, MessagesPostedFromWorkerThreadsArriveInOrderOnTheGuiThread)
{
  Recorder r(nullptr);
  HWND h = r.Handle();
  std::thread worker([h] {
    for (int i = 0; i < 3; ++i)
      EXPECT_TRUE(PostMessage(h, 8027, i * 10, 0));
    EXPECT_TRUE(PostMessage(h, 8028, 0, 0));
  });
  worker.join();
  PumpUntil([&] { return r.Received.size() == 4; });
  ASSERT_EQ(r.Received.size(), 4u);
  EXPECT_EQ(r.Received[1].Msg, 8027u);
  EXPECT_EQ(r.Received[1].WParam, 10);
  EXPECT_EQ(r.Received[3].Msg, 8028u);
}

TEST(Controls, PostingToADestroyedControlFailsAndPendingMessagesAreDropped)
{
  HWND h;
  {
    Recorder r(nullptr);
    h = r.Handle();
    EXPECT_TRUE(PostMessage(h, 8024, 0, 0));
  }
  EXPECT_FALSE(PostMessage(h, 8024, 0, 0));
  EXPECT_EQ(SendMessage(h, 8024, 0, 0), 0);
  Application->ProcessMessages();  // the pending message must not reach freed memory
}

TEST(Controls, ParentFreesChildrenAndOwnerForgetsThem)
{
  int deaths = 0;
  TComponent owner(nullptr);
  auto* parent = new Recorder(&owner, &deaths);
  auto* child = new Recorder(&owner, &deaths);
  child->SetParent(parent);
  EXPECT_EQ(parent->ControlCount(), 1);
  delete parent;
  EXPECT_EQ(deaths, 2);
  EXPECT_EQ(owner.ComponentCount(), 0);
}

TEST(Controls, BoundsAndClientSizeFollowTheBorder)
{
  Recorder r(nullptr);
  r.SetBounds(5, 6, 100, 50);
  EXPECT_EQ(r.Width(), 100);
  EXPECT_EQ(r.ClientWidth(), 100);
  EXPECT_EQ(r.ClientRect(), Rect(0, 0, 100, 50));
}

TEST(Timer, FiresOnTheMessageLoopAndStopsWhenDisabled)
{
  TTimer t(nullptr);
  int ticks = 0;
  t.SetInterval(5);
  t.OnTimer = [&](TObject*) {
    if (++ticks == 3)
      t.SetEnabled(false);
  };
  PumpUntil([&] { return ticks >= 3; });
  EXPECT_EQ(ticks, 3);
  PumpUntil([] { return false; }, 40);
  EXPECT_EQ(ticks, 3);
}
