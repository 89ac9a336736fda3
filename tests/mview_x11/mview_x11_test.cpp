// The thumbnail view under a real X server: a private Xvfb with openbox, the view in a window,
// and xdotool clicking, dragging, turning the wheel and pressing keys over it. Clicks select,
// ctrl toggles, shift makes ranges or regions, a drag selects the range it passes, the wheel
// scrolls a row per notch, keys move the selection; the selection frame reaches the screen.
#include <gtest/gtest.h>

#include <QWidget>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <poll.h>
#include <string>

#include "imaging/core/iebitmap.h"
#include "imaging/mview/vavevodmview.h"
#include "platform/ui/application.h"
#include "tests/support/dbus.h"
#include "tests/support/openbox.h"
#include "tests/support/x11pump.h"
#include "tests/support/xvfb.h"

namespace {
// googletest owns the environment once it is added and returns the same pointer typed as its base
// class, hence the cast. The initializer runs before main, so the server is registered before any
// test starts.
TXvfb* gXvfb = static_cast<TXvfb*>(testing::AddGlobalTestEnvironment(new TXvfb("1024x768x24")));

// Each test gets a fresh form with 16 pictures, four to a row. Input goes out through xdotool and
// comes back as X events some time later, so results are polled with Until.
class MViewX11 : public testing::Test
{
protected:
  void SetUp() override
  {
    // A skip returns from SetUp at once, but googletest still runs TearDown, with FDir empty and
    // Form null.
    if (gXvfb->Pid < 0) GTEST_SKIP() << "Xvfb or ImageMagick's import is not installed";
    if (const char* p = TestMissingProgram({"openbox", "xdotool", "xprop"}))
      GTEST_SKIP() << p << " is not installed";
    char tmpl[] = "/tmp/ie-mviewx11-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    FDir = std::string(tmpl) + "/";
    ASSERT_TRUE(TestOpenboxOnce(FDir, [] { Settle(1); })) << "openbox did not come up";
    EnsureApplication();
    Form = std::make_unique<TCustomControl>(nullptr);
    // 420 x 242 pixels: four columns and two rows of 104, plus 30 pixels of the third row. The
    // four rows need about 420 in height, so there is room to scroll.
    Form->SetBounds(0, 0, 4 * 104 + 4, 2 * 104 + 4 + 30);
    View = new TVavevOdMView(Form.get());
    View->SetParent(Form.get());
    View->SetBorderStyle(bsNone);
    View->SetScrollBars(ssNone);
    View->SetBounds(0, 0, 4 * 104 + 4, 2 * 104 + 4 + 30);
    View->SetGridWidth(4);
    View->SetStyle(iemsFlat);
    // Red is the low byte, so this is pure red. The gray 0x808080 pictures can't pass the frame
    // test's check for r above 200 and g below 60.
    View->SetSelectionColor(0x0000FF);
    for (int i = 0; i < 16; ++i) {
      const int idx = View->AppendImage();
      TIEBitmap b(40, 30, ie24RGB);
      b.Fill(0x808080);
      View->SetIEBitmap(idx, &b);
    }
    View->Deselect();
    // Hooked after the list is filled and deselected, so Selected records just what the test's own
    // input selects.
    View->OnImageSelect = [this](TObject*, int i) { Selected.push_back(i); };
    Form->Show();
    Form->Widget()->show();
    // Clicks are aimed at screen coordinates, so the window must have its final place before the
    // first one.
    ASSERT_TRUE(WaitManagedAndStill(Form->Widget()->winId(), View)) << "openbox does not manage the window";
  }
  void TearDown() override
  {
    Form.reset();
    if (!FDir.empty()) std::filesystem::remove_all(FDir);
  }
  // Screen position of the middle of cell idx.
  std::string Cell(int idx)
  {
    // Image positions don't include scrolling, so the view's offset is subtracted.
    const int x = View->GetImageX(idx) - View->ViewX() + 50, y = View->GetImageY(idx) - View->ViewY() + 50;
    const TPoint p = View->ClientToScreen(Point(x, y));
    return ' ' + std::to_string(p.X) + " " + std::to_string(p.Y) + " ";
  }
  void Click(int idx, const std::string& Key = "")
  {
    // One xdotool run holds the key, clicks and releases it, so the modifier is down during the
    // click and not left down for later tests.
    std::string c = "xdotool mousemove" + Cell(idx);
    if (!Key.empty()) c += "keydown " + Key + " ";
    c += "click 1";
    if (!Key.empty()) c += " keyup " + Key;
    ASSERT_EQ(Shell(c), 0) << c;
    Settle(10);
  }
  std::vector<int> List()
  {
    // Sorted, so comparisons don't depend on the order in which the view keeps its selection.
    std::vector<int> l;
    for (int i = 0; i < View->GetMultiSelectedImagesCount(); ++i)
      l.push_back(View->GetMultiSelectedImages(i));
    std::sort(l.begin(), l.end());
    return l;
  }

  std::unique_ptr<TCustomControl> Form;
  TVavevOdMView* View = nullptr;
  std::vector<int> Selected;
  std::string FDir;
};

} // namespace

TEST_F(MViewX11, ClicksSelectAndTheFrameReachesTheScreen)
{
  Click(5);
  ASSERT_TRUE(Until([&] { return View->SelectedItem() == 5; }));
  EXPECT_EQ(Selected, std::vector<int>{5});
  // The focused frame (three pixels) left of cell 5 reaches the screen.
  TRGB c{};
  EXPECT_TRUE(Until([&] {
    const TShot shot = Grab();
    const TPoint p = View->ClientToScreen(Point(View->GetImageX(5) - 2, View->GetImageY(5) + 50));
    // False only means another try: the grab was empty or the point lies outside it.
    if (shot.W == 0 || p.X < 0 || p.Y < 0 || p.X >= shot.W || p.Y >= shot.H) return false;
    c = shot.At(p.X, p.Y);
    return c.r > 200 && c.g < 60;
  })) << int(c.r)
      << "," << int(c.g) << "," << int(c.b);
}

TEST_F(MViewX11, CtrlTogglesShiftMakesRangesAndRegions)
{
  View->SetEnableMultiSelect(true);
  Click(2);
  Click(5, "ctrl");
  Click(7, "ctrl");
  ASSERT_TRUE(Until([&] { return List() == std::vector<int>{2, 5, 7}; }));
  Click(5, "ctrl");
  ASSERT_TRUE(Until([&] { return List() == std::vector<int>{2, 7}; }));
  Click(2);
  Click(6, "shift");
  ASSERT_TRUE(Until([&] { return List() == std::vector<int>{2, 3, 4, 5, 6}; }));
  View->MultiSelectionOptions = iemoRegion;
  Click(1);
  Click(6, "shift");
  // Cells 1 and 6 are corners of a rectangle, columns 1 to 2 in rows 0 to 1. Range mode would also
  // have taken 3 and 4.
  ASSERT_TRUE(Until([&] { return List() == std::vector<int>{1, 2, 5, 6}; }));
}

TEST_F(MViewX11, ADragSelectsTheRangeItPasses)
{
  View->SetEnableMultiSelect(true);
  // The pointer goes from 1 to 3 to 6; cells 4 and 5 are selected because they lie in the range.
  // The sleeps keep the moves apart.
  const std::string c = "xdotool mousemove" + Cell(1) + "mousedown 1 sleep 0.05 mousemove" + Cell(3) +
                        "sleep 0.05 mousemove" + Cell(6) + "sleep 0.1 mouseup 1";
  ASSERT_EQ(Shell(c), 0);
  ASSERT_TRUE(Until([&] { return List() == std::vector<int>{1, 2, 3, 4, 5, 6}; }));
}

TEST_F(MViewX11, TheWheelScrollsARowAndKeysMoveTheSelection)
{
  // X reports a wheel turn down as button 5.
  ASSERT_EQ(Shell("xdotool mousemove" + Cell(0) + "click 5"), 0); // one notch down
  ASSERT_TRUE(Until([&] { return View->ViewY() == 104; }));
  View->SetViewY(0);
  Click(0);
  ASSERT_TRUE(Until([&] { return View->SelectedItem() == 0; }));
  // From 0, two steps right give 2, and one row down adds 4: 6.
  ASSERT_EQ(Shell("xdotool key Right Right Down"), 0);
  ASSERT_TRUE(Until([&] { return View->SelectedItem() == 6; }));
  ASSERT_EQ(Shell("xdotool key End"), 0);
  ASSERT_TRUE(Until([&] { return View->SelectedItem() == 15; }));
  // Row 3 starts near 312, below the 242 pixel high view, so End must have scrolled.
  EXPECT_EQ(View->GetImageVisibility(15), 2); // scrolled into view
  ASSERT_EQ(Shell("xdotool key Home"), 0);
  ASSERT_TRUE(Until([&] { return View->SelectedItem() == 0 && View->ViewY() == 0; }));
}
