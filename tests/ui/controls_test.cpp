/*
 * Checks controls and timers against a real message loop, pumped by hand on the test's own thread.
 * Messages are queued by handle and reach a control's WndProc only while ProcessMessages runs, so
 * the tests can put thread joins or destruction between posting and delivery. The remaining tests
 * read ownership, bounds and mirrored positions straight after the calls that change them, without
 * pumping.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QWidget>
#include <atomic>
#include <thread>

#include "platform/ui/application.h"
#include "platform/ui/controls.h"
#include "platform/ui/forms.h"
#include "platform/ui/stdctrls.h"
#include "platform/ui/timer.h"

namespace {
struct Recorder : TCustomControl
{
  explicit Recorder(TComponent* owner, int* deaths = nullptr) : TCustomControl(owner), Deaths(deaths) {}
  ~Recorder() override
  {
    if (Deaths) ++*Deaths;
  }
  void WndProc(TMessage& m) override
  {
    // Only messages from WM_USER up are kept, so system messages cannot upset the counts and
    // indexes the tests check.
    if (m.Msg >= WM_USER) Received.push_back(m);
    TCustomControl::WndProc(m);
  }
  std::vector<TMessage> Received;
  int* Deaths;
};

// Returns nothing on a timeout, so callers must check their condition again afterwards.
void PumpUntil(const std::function<bool()>& done, int ms = 2000)
{
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < ms)
    Application->ProcessMessages();
}
} // namespace

TEST(Controls, MessagesPostedFromWorkerThreadsArriveInOrderOnTheGuiThread)
{
  Recorder r(nullptr);
  // The handle is taken here, before the worker starts, so the worker touches only the handle and
  // never the control.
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
    // Nothing pumps inside this scope, so the message is still queued when the control dies.
    EXPECT_TRUE(PostMessage(h, 8024, 0, 0));
  }
  EXPECT_FALSE(PostMessage(h, 8024, 0, 0));
  EXPECT_EQ(SendMessage(h, 8024, 0, 0), 0);
  Application->ProcessMessages(); // the pending message must not reach freed memory
}

TEST(Controls, ParentFreesChildrenAndOwnerForgetsThem)
{
  int deaths = 0;
  TComponent owner(nullptr);
  auto* parent = new Recorder(&owner, &deaths);
  auto* child = new Recorder(&owner, &deaths);
  child->SetParent(parent);
  EXPECT_EQ(parent->ControlCount(), 1);
  // The child goes with its parent, and both must leave the owner's list, or the owner would later
  // hold pointers to freed controls.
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
    if (++ticks == 3) t.SetEnabled(false);
  };
  PumpUntil([&] { return ticks >= 3; });
  EXPECT_EQ(ticks, 3);
  // The condition is never true, so this pumps for the full 40 ms, about eight intervals of 5 ms,
  // giving a stray fourth tick time to show.
  PumpUntil([] { return false; }, 40);
  EXPECT_EQ(ticks, 3);
}

// A right-to-left control places what it holds from its right edge: Left keeps the designed
// side, the screen shows it mirrored, a resize keeps it mirrored, a control placed later is
// mirrored too, and the toolkit's controls read right to left; a control that draws itself
// keeps its picture.
TEST(Controls, RightToLeftMirrorsPlacesAndKeepsPictures)
{
  TForm form(nullptr);
  form.SetBounds(0, 0, 200, 100);
  auto* button = new TButton(&form);
  button->SetParent(&form);
  button->SetBounds(10, 5, 50, 20);
  auto* panel = new TPanel(&form);
  panel->SetParent(&form);
  panel->SetBounds(100, 40, 80, 50);
  auto* inner = new TLabel(&form);
  inner->SetParent(panel);
  inner->SetBounds(4, 4, 30, 13);
  auto* picture = new TCustomControl(&form);
  picture->SetParent(&form);
  picture->SetBounds(0, 60, 40, 30);

  form.SetRightToLeft(true);
  EXPECT_EQ(button->Widget()->x(), 200 - 10 - 50);
  EXPECT_EQ(button->Left(), 10);
  EXPECT_EQ(panel->Widget()->x(), 200 - 100 - 80);
  // Mirrored within the panel's width of 80, not the form's 200: 80 - 4 - 30 = 46.
  EXPECT_EQ(inner->Widget()->x(), 80 - 4 - 30);
  EXPECT_EQ(picture->Widget()->x(), 200 - 0 - 40);
  EXPECT_EQ(button->Widget()->layoutDirection(), Qt::RightToLeft);
  EXPECT_EQ(picture->Widget()->layoutDirection(), Qt::LeftToRight);
  EXPECT_TRUE(inner->RightToLeft());

  form.SetBounds(0, 0, 300, 100);
  EXPECT_EQ(button->Widget()->x(), 300 - 10 - 50);
  button->SetBounds(20, 5, 50, 20);
  EXPECT_EQ(button->Widget()->x(), 300 - 20 - 50);
  EXPECT_EQ(button->Left(), 20);
  auto* late = new TButton(&form);
  // Bounds are set while there is no parent width to mirror in; taking the parent must then give
  // 300 - 5 - 40 = 255.
  late->SetBounds(5, 70, 40, 20);
  late->SetParent(&form);
  EXPECT_EQ(late->Widget()->x(), 300 - 5 - 40);

  // A part kept left to right inside a mirrored form: placed mirrored, holding its own as designed.
  panel->SetRightToLeft(false);
  // The panel's own place follows the form's direction, so it stays at 120, while the label inside
  // follows the panel's and returns to 4.
  EXPECT_EQ(panel->Widget()->x(), 300 - 100 - 80);
  EXPECT_EQ(inner->Widget()->x(), 4);

  form.SetRightToLeft(false);
  EXPECT_EQ(button->Widget()->x(), 20);
  EXPECT_EQ(late->Widget()->x(), 5);
  EXPECT_EQ(button->Widget()->layoutDirection(), Qt::LeftToRight);
}
