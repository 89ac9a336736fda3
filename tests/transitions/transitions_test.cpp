// The transition engine: every kind at 0, 50 and 100 % against golden checksums, small frames,
// the table, the timing curves and the life of a played transition (on a clock the test moves).
//
// Regenerate golden.txt and the contact sheet after a deliberate change of an effect:
//   IE_TRANSITIONS_REGEN=1 build/asan/tests/test_transitions --gtest_filter='Golden.*'
// (from the repository root; see README.md beside this file).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../view/view_fixture.h"
#include "imaging/core/ieconvrows.h"
#include "imaging/io/vavevodio.h"
#include "imaging/view/ietransitioneffects.h"
#include "imaging/view/ietransitions.h"
#include "platform/graphics/canvas.h"
#include "platform/ui/application.h"
#include "platform/ui/timer.h"

namespace {
const std::string kDir = std::string(IE_TEST_DATA) + "/transitions/";

// Two pictures nothing alike: diagonal bands and rings on one, a checker of colours on the other.
void MakePictures(TBitmap* A, TBitmap* B, int W, int H)
{
  for (TBitmap* b : {A, B}) {
    b->SetPixelFormat(pf24bit);
    b->SetSize(W, H);
  }
  for (int y = 0; y < H; ++y) {
    auto* a = static_cast<uint8_t*>(A->ScanLine(y));
    auto* b = static_cast<uint8_t*>(B->ScanLine(y));
    for (int x = 0; x < W; ++x) {
      const int dx = x - W / 2, dy = y - H / 2;
      a[3 * x] = static_cast<uint8_t>((x + y) * 2);
      a[3 * x + 1] = static_cast<uint8_t>(((dx * dx + dy * dy) / 64) % 2 ? 220 : 40);
      a[3 * x + 2] = static_cast<uint8_t>(255 - y);
      const bool cell = ((x / 20) + (y / 20)) % 2;
      b[3 * x] = cell ? 30 : 200;
      b[3 * x + 1] = static_cast<uint8_t>(x * 255 / std::max(W - 1, 1));
      b[3 * x + 2] = cell ? 240 : 60;
    }
  }
}

uint64_t Checksum(TBitmap* b)
{
  uint64_t h = 1469598103934665603ull;
  for (int y = 0; y < b->Height(); ++y) {
    const auto* p = static_cast<const uint8_t*>(b->ScanLine(y));
    for (int i = 0; i < b->Width() * 3; ++i)
      h = (h ^ p[i]) * 1099511628211ull;
  }
  return h;
}

class Golden : public ::testing::Test
{
protected:
  void SetUp() override
  {
    view = PlaceTestView(form, 320, 240);
    view->SetBackGround(0x336699);
    source = std::make_unique<TIEBitmap>();
    source->Allocate(640, 480, ie24RGB);
    for (int y = 0; y < 480; ++y) {
      auto* p = static_cast<uint8_t*>(source->GetScanLine(y));
      for (int x = 0; x < 640 * 3; ++x)
        p[x] = static_cast<uint8_t>(x ^ y);
    }
    MakePictures(&before, &after, 320, 240);
  }
  // The frames of one kind at 0, 50 and 100 %.
  void Frames(TIETransitionType Type, TBitmap Out[3])
  {
    TIETransitionEffects* t = view->TransitionEffects();
    IETransitionRandomize(Type);
    t->StartRect = Rect(-100, -50, 540, 430);
    t->EndRect = Rect(200, 100, 360, 220);
    // No kind draws nothing: its frames stay the start picture.
    view->PrepareTransitionBitmap(&before, &after, Type == iettNone ? iettCrossDissolve : Type);
    t->Transition = Type;
    t->SourceBitmap = source.get();
    const int steps[3] = {0, 500, 1000};
    for (int i = 0; i < 3; ++i)
      view->CreateTransitionBitmapFrame(steps[i], &Out[i]);
  }
  std::unique_ptr<TCustomControl> form;
  TVavevOdView* view = nullptr;
  std::unique_ptr<TIEBitmap> source;
  TBitmap before, after;
};

// Contact sheet: six kinds a row, each as three 80 x 60 thumbnails under its number.
void WriteContactSheet(const std::map<int, std::array<std::unique_ptr<TBitmap>, 3>>& Frames,
                       const std::string& Path)
{
  const int cellW = 3 * 80 + 12, cellH = 60 + 18, perRow = 6;
  const int rows = (static_cast<int>(Frames.size()) + perRow - 1) / perRow;
  TBitmap sheet;
  sheet.SetPixelFormat(pf24bit);
  sheet.SetSize(perRow * cellW, rows * cellH);
  TCanvas* c = sheet.Canvas();
  c->Brush()->SetColor(0xFFFFFF);
  c->FillRect(Rect(0, 0, sheet.Width(), sheet.Height()));
  SetStretchBltMode(c->Handle(), HALFTONE);
  int k = 0;
  for (const auto& [type, f] : Frames) {
    const int x0 = (k % perRow) * cellW, y0 = (k / perRow) * cellH;
    c->Font()->SetColor(0);
    c->TextOut(x0 + 2, y0 + 1,
               std::to_string(type) + " " +
                   (type >= 1 && type <= 163 ? IETransitionList[type].Name
                    : type == 0              ? "None"
                                             : "Pan Zoom"));
    for (int i = 0; i < 3; ++i)
      c->CopyRect(Rect(x0 + i * 82, y0 + 16, x0 + i * 82 + 80, y0 + 76), f[static_cast<size_t>(i)]->Canvas(),
                  Rect(0, 0, f[static_cast<size_t>(i)]->Width(), f[static_cast<size_t>(i)]->Height()));
    ++k;
  }
  TVavevOdIO io(nullptr);
  io.SetAttachedBitmap(&sheet);
  io.SaveToFile(Path);
}
} // namespace

TEST_F(Golden, EveryKindAtZeroHalfAndFullMatchesItsChecksum)
{
  const bool regen = std::getenv("IE_TRANSITIONS_REGEN") != nullptr;
  std::map<std::string, uint64_t> golden;
  {
    std::ifstream in(kDir + "golden.txt");
    std::string key;
    uint64_t sum;
    while (in >> key >> std::hex >> sum)
      golden[key] = sum;
  }
  ASSERT_TRUE(regen || golden.size() == 165 * 3) << "golden.txt missing or short";
  std::ostringstream out;
  std::map<int, std::array<std::unique_ptr<TBitmap>, 3>> sheet;
  for (int type = iettNone; type <= iettPanZoom; ++type) {
    SCOPED_TRACE(type);
    TBitmap f[3];
    Frames(static_cast<TIETransitionType>(type), f);
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(f[i].Width(), 320);
      ASSERT_EQ(f[i].Height(), 240);
      const std::string key = std::to_string(type) + "/" + std::to_string(i * 50);
      const uint64_t sum = Checksum(&f[i]);
      char hex[17];
      std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(sum));
      out << key << " " << hex << "\n";
      if (!regen) {
        EXPECT_EQ(sum, golden[key]) << key;
      }
    }
    if (type >= 1 && type <= 163) {
      // At 0 % the frame is the start picture (but for a fade in from the background and the
      // red edge of two wipes), at 100 % the end picture exactly.
      if (type != iettFadeIn && type != iettLeftRight2 && type != iettUpDown2) {
        EXPECT_EQ(Checksum(&f[0]), Checksum(&before));
      }
      EXPECT_EQ(Checksum(&f[2]), Checksum(&after));
    }
    if (regen)
      for (int i = 0; i < 3; ++i) {
        sheet[type][static_cast<size_t>(i)] = std::make_unique<TBitmap>();
        sheet[type][static_cast<size_t>(i)]->Assign(&f[i]);
      }
  }
  if (regen) {
    std::ofstream(kDir + "golden.txt") << out.str();
    WriteContactSheet(sheet, kDir + "contact_sheet.png");
  }
}

TEST_F(Golden, EveryKindDrawsTinyAndOddFramesWithoutFailing)
{
  for (auto [w, h] : {std::pair{1, 1}, {2, 1}, {1, 2}, {3, 44}, {44, 3}, {45, 2}, {17, 9}}) {
    TBitmap a, b, out;
    MakePictures(&a, &b, w, h);
    for (int type = iettNone; type <= iettPanZoom; ++type) {
      SCOPED_TRACE(std::to_string(type) + " at " + std::to_string(w) + "x" + std::to_string(h));
      view->PrepareTransitionBitmap(
          &a, &b, type == iettNone ? iettCrossDissolve : static_cast<TIETransitionType>(type));
      view->TransitionEffects()->Transition = static_cast<TIETransitionType>(type);
      for (int step : {0, 10, 333, 500, 999, 1000}) {
        view->CreateTransitionBitmapFrame(step, &out);
        ASSERT_EQ(out.Width(), w);
      }
    }
  }
}

TEST(TransitionTable, NamesProceduresAndExtents)
{
  EXPECT_STREQ(IETransitionList[1].Name, "Cross Fade");
  EXPECT_EQ(IETransitionList[5].Effect, nullptr);
  EXPECT_STREQ(IETransitionList[31].Name, "Expand from Left");
  EXPECT_STREQ(IETransitionList[163].Name, "Rectangles from the Bottom");
  int procs = 0;
  for (int i = 1; i <= 163; ++i)
    procs += IETransitionList[i].Effect != nullptr;
  EXPECT_EQ(procs, 133);
  TTransitionExtents e = CalcTransitionExtents(Rect(0, 0, 400, 300), 1, 25);
  EXPECT_EQ(e.X, 100);
  EXPECT_EQ(e.Y, 75);
  EXPECT_EQ(e.U, 4);
  e = CalcTransitionExtents(Rect(0, 0, 300, 400), 1, 50);
  EXPECT_EQ(e.Y, 200);
  EXPECT_EQ(e.X, 150);
  e = CalcTransitionExtents(Rect(0, 0, 400, 300), 1, 100);
  EXPECT_EQ(e.X, 400);
  EXPECT_EQ(e.Y, 300);
  // Under 45 pixels the unit stays 1.
  EXPECT_EQ(CalcTransitionExtents(Rect(0, 0, 44, 10), 1, 50).U, 1);
  EXPECT_EQ(IEMulDiv(5, 1, 2), 3);
  EXPECT_EQ(IEMulDiv(-5, 1, 2), -3);
  EXPECT_EQ(IEMulDiv(5, 1, 0), -1);
}

TEST(TransitionTable, PushFamilyShiftsFollowTheProgressNotTheFramesBefore)
{
  // Record 147 moves the previous image right by X: at 20 % by 20 columns, whatever frames
  // were drawn before (shifts used to add up from frame to frame, so the frame rate showed).
  TBitmap prev, next, frame;
  MakePictures(&prev, &next, 100, 10);
  frame.Assign(&prev);
  IETransitionList[147].Effect(frame.Canvas(), &prev, &next, Rect(0, 0, 100, 10), 1, 10);
  IETransitionList[147].Effect(frame.Canvas(), &prev, &next, Rect(0, 0, 100, 10), 1, 20);
  EXPECT_EQ(static_cast<uint8_t*>(frame.ScanLine(5))[40 * 3],
            static_cast<uint8_t*>(prev.ScanLine(5))[20 * 3]);
}

TEST(TransitionTable, SweepsOnAFrameMillionsWideRevealTheirQuarter)
{
  // A sweep's circle spans the square of a long thin frame's length (2^42 pixels here); its
  // region is made over the frame. At 25 % the clockwise sweep shows the quarter from straight
  // up to nearly right of the centre (2^20, 1): of row 0 the few pixels right of the centre that
  // lie above the sweep's last radial (about 8), nothing of row 1; the other sweep mirrors it.
  const int w = 1 << 21, h = 2, cx = w / 2;
  TBitmap prev, next, frame;
  for (TBitmap* b : {&prev, &next}) {
    b->SetPixelFormat(pf24bit);
    b->SetSize(w, h);
    b->Canvas()->Brush()->SetColor(b == &prev ? clWhite : clBlack);
    b->Canvas()->FillRect(Rect(0, 0, w, h));
  }
  for (const char* name : {"Sweep Clockwise", "Sweep Counter-Clockwise"}) {
    SCOPED_TRACE(name);
    const bool clockwise = std::string(name) == "Sweep Clockwise";
    int k = 1;
    while (k < 164 && IETransitionList[k].Name != std::string(name))
      ++k;
    ASSERT_LT(k, 164);
    frame.Assign(&prev);
    IETransitionList[k].Effect(frame.Canvas(), &prev, &next, Rect(0, 0, w, h), 1, 25);
    const auto* row0 = static_cast<const uint8_t*>(frame.ScanLine(0));
    const auto* row1 = static_cast<const uint8_t*>(frame.ScanLine(1));
    int first = -1, last = -1, count = 0;
    for (int x = 0; x < w; ++x)
      if (row0[3 * x] == 0) {
        if (first < 0) first = x;
        last = x, ++count;
      }
    EXPECT_EQ(count, last - first + 1); // one run
    EXPECT_GE(count, 4);
    EXPECT_EQ(clockwise ? first : last + 1, cx);
    EXPECT_LE(count, 12);
    EXPECT_EQ(std::count(row1, row1 + 3 * w, uint8_t(255)), 3 * w);
  }
}

TEST(TransitionTiming, ThreeCurves)
{
  EXPECT_EQ(TIETransitionEffects::PositionAt(0, 1000, iettLinear), 0);
  EXPECT_EQ(TIETransitionEffects::PositionAt(500, 1000, iettLinear), 512);
  EXPECT_EQ(TIETransitionEffects::PositionAt(2000, 1000, iettLinear), 1024);
  EXPECT_EQ(TIETransitionEffects::PositionAt(0, 1000, iettExponential), 6);
  EXPECT_LE(TIETransitionEffects::PositionAt(1000, 1000, iettExponential), 1004);
  EXPECT_GE(TIETransitionEffects::PositionAt(1000, 1000, iettExponential), 1000);
  EXPECT_EQ(TIETransitionEffects::PositionAt(0, 1000, iettLogarithmic), 0);
  EXPECT_EQ(TIETransitionEffects::PositionAt(6, 1000, iettLogarithmic), 0);
  EXPECT_EQ(TIETransitionEffects::PositionAt(980, 1000, iettLogarithmic), 1024);
  EXPECT_LT(TIETransitionEffects::PositionAt(970, 1000, iettLogarithmic), 1024);
}

namespace {
class Played : public ::testing::Test
{
protected:
  void SetUp() override
  {
    view = PlaceTestView(form, 64, 48);
    view->GetIEBitmap()->Allocate(64, 48, ie24RGB);
    view->GetIEBitmap()->Fill(10);
    t = view->TransitionEffects();
    t->TickCount = [this] { return now; };
    view->SetOnTransitionStop([this](TObject* Sender) {
      ++stops;
      sender = Sender;
    });
  }
  std::unique_ptr<TCustomControl> form;
  TVavevOdView* view = nullptr;
  TIETransitionEffects* t = nullptr;
  uint32_t now = 4294967000u; // the tick count wraps during the transition
  int stops = 0;
  TObject* sender = nullptr;
};
} // namespace

TEST_F(Played, ALinearTransitionDrawsFromZeroToItsEndAndHandsBackThePaintLock)
{
  const int locks = view->LockPaintCount();
  view->PrepareTransition();
  view->GetIEBitmap()->Fill(200);
  view->RunTransition(iettCrossDissolve, 1000);
  ASSERT_TRUE(view->TransitionRunning());
  EXPECT_EQ(view->LockPaintCount(), locks + 1);
  t->TimerEvent(nullptr);
  EXPECT_EQ(t->Position(), 0);
  now += 500;
  t->TimerEvent(nullptr);
  EXPECT_EQ(t->Position(), 512);
  // A restart keeps exactly one lock.
  view->RunTransition(iettCrossDissolve, 1000);
  EXPECT_EQ(view->LockPaintCount(), locks + 1);
  now += 999;
  t->TimerEvent(nullptr);
  EXPECT_TRUE(view->TransitionRunning());
  now += 1;
  t->TimerEvent(nullptr);
  EXPECT_FALSE(view->TransitionRunning());
  EXPECT_EQ(view->LockPaintCount(), locks);
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(sender, view);
  EXPECT_EQ(t->FrameBitmap()->Width(), 1);
  // Stop on an idle engine does nothing.
  view->AbortTransition();
  EXPECT_EQ(stops, 1);
}

TEST_F(Played, NothingPlaysWithoutAKindOrOnATinyClient)
{
  view->PrepareTransition();
  view->RunTransition(iettNone, 1000);
  EXPECT_FALSE(view->TransitionRunning());
  t->SetSizes(1, 1);
  t->Transition = iettCrossDissolve;
  t->Run(true);
  EXPECT_FALSE(view->TransitionRunning());
  EXPECT_FALSE(t->Timer()->Enabled());
  EXPECT_EQ(stops, 0);
  EXPECT_EQ(view->LockPaintCount(), 0);
  // A duration of 0 becomes 1 ms.
  view->PrepareTransition();
  view->RunTransition(iettFadeIn, 0);
  EXPECT_EQ(t->Duration, 1u);
}

TEST_F(Played, AResizeOrPreparingFramesStopsAPlayingTransitionOnce)
{
  view->PrepareTransition();
  view->RunTransition(iettLeftRight1, 1000);
  ASSERT_TRUE(view->TransitionRunning());
  t->SetSizes(10, 10);
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(view->LockPaintCount(), 0);
  // Preparing frames releases no lock the engine does not hold and fires nothing.
  view->LockPaint();
  TBitmap a, b, out;
  MakePictures(&a, &b, 20, 10);
  view->PrepareTransitionBitmap(&a, &b, iettCenter2);
  EXPECT_EQ(view->LockPaintCount(), 1);
  EXPECT_EQ(stops, 1);
  view->CreateTransitionBitmapFrame(0, &out);
  EXPECT_EQ(Checksum(&out), Checksum(&a));
  view->UnLockPaint();
}

TEST_F(Played, ANewImageStopsAPlayingTransitionOnce)
{
  // Each way of giving the view a new image, while a pan-zoom over the old one plays.
  auto* external = new TIEBitmap(64, 48, ie24RGB);
  TBitmap platformPicture;
  platformPicture.SetPixelFormat(pf24bit);
  platformPicture.SetSize(32, 24);
  const std::vector<std::pair<const char*, std::function<void()>>> changes = {
      {"Blank", [&] { view->Blank(); }},
      {"SetExternalBitmap", [&] { view->SetExternalBitmap(external); }},
      {"SetExternalBitmap(nil)",
       [&] {
         view->SetExternalBitmap(nullptr);
         delete external; // the caller may free its image once the view let go of it
         external = nullptr;
       }},
      {"Assign", [&] { view->Assign(&platformPicture); }},
  };
  int expected = 0;
  for (const auto& [name, change] : changes) {
    view->GetIEBitmap()->Allocate(64, 48, ie24RGB);
    view->PrepareTransition();
    view->SetTransitionStartRect(Rect(0, 0, 32, 24));
    view->RunTransition(iettPanZoom, 1000);
    ASSERT_TRUE(view->TransitionRunning()) << name;
    change();
    EXPECT_FALSE(view->TransitionRunning()) << name;
    EXPECT_EQ(stops, ++expected) << name;
    EXPECT_EQ(view->LockPaintCount(), 0) << name;
    // A late timer tick draws nothing from the image the view let go of.
    now += 500;
    t->TimerEvent(nullptr);
    EXPECT_EQ(stops, expected) << name;
  }
  // Preparing (the caller changes the image between the two calls) is not stopped by it.
  view->PrepareTransition();
  view->Blank();
  view->RunTransition(iettCrossDissolve, 1000);
  EXPECT_TRUE(view->TransitionRunning());
  view->AbortTransition();
}

TEST_F(Played, AdjustRectToAspectRatioWidensAroundTheCentre)
{
  std::unique_ptr<TCustomControl> f2;
  TVavevOdView* v = PlaceTestView(f2, 200, 100);
  v->SetBounds(0, 0, 200, 100);
  v->GetIEBitmap()->Allocate(1000, 1000, ie24RGB);
  const TRect r = v->AdjustRectToAspectRatio(Rect(0, 0, 100, 100));
  EXPECT_EQ(r.Left, -50);
  EXPECT_EQ(r.Top, 0);
  EXPECT_EQ(r.Right, 150);
  EXPECT_EQ(r.Bottom, 100);
  v->SetTransitionStartRect(Rect(0, 0, 100, 100));
  EXPECT_EQ(v->TransitionStartRect().Left, -50);
  v->SetTransitionRectMaintainAspectRatio(false);
  v->SetTransitionEndRect(Rect(0, 0, 100, 100));
  EXPECT_EQ(v->TransitionEndRect().Left, 0);
}

TEST(PlayedOnTheTimer, AStopHandlerThatDestroysTheViewEndsCleanly)
{
  std::unique_ptr<TCustomControl> form;
  TVavevOdView* view = PlaceTestView(form, 64, 48);
  view->GetIEBitmap()->Allocate(64, 48, ie24RGB);
  uint32_t now = 0;
  view->TransitionEffects()->TickCount = [&now] { return now; };
  bool stopped = false;
  view->SetOnTransitionStop([&](TObject* Sender) {
    stopped = true;
    delete static_cast<TVavevOdView*>(Sender);
  });
  view->PrepareTransition();
  view->RunTransition(iettRandomBoxes, 50);
  ASSERT_TRUE(view->TransitionRunning());
  // The real timer ticks through the message loop; the clock jumps past the end.
  for (int i = 0; i < 500 && !stopped; ++i) {
    Application->ProcessMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    now += 10;
  }
  EXPECT_TRUE(stopped);
  EXPECT_EQ(form->ControlCount(), 0);
}

// The stop updates the view, which fires its events: a handler that frees the view there ends
// the stop (the engine went with the view).
TEST(PlayedOnTheTimer, AViewFreedByItsUpdateAtTheStopEndsCleanly)
{
  std::unique_ptr<TCustomControl> form;
  TVavevOdView* view = PlaceTestView(form, 64, 48);
  view->GetIEBitmap()->Allocate(64, 48, ie24RGB);
  uint32_t now = 0;
  TIETransitionEffects* t = view->TransitionEffects();
  t->TickCount = [&now] { return now; };
  int stops = 0;
  view->SetOnTransitionStop([&](TObject*) { ++stops; });
  view->PrepareTransition();
  view->RunTransition(iettCrossDissolve, 50);
  ASSERT_TRUE(view->TransitionRunning());
  bool freed = false;
  view->AutoFit = true; // each update lays the zoom out again and tells the view-change handler
  view->OnViewChange = [&](TObject*, int) {
    if (!freed) {
      freed = true;
      delete view;
    }
  };
  now += 100;
  t->TimerEvent(nullptr);
  EXPECT_TRUE(freed);
  EXPECT_EQ(stops, 0);
  EXPECT_EQ(form->ControlCount(), 0);
}

TEST(PanZoom, ShowsTheInterpolatedRectangleAndFillsWhatLiesOutside)
{
  std::unique_ptr<TCustomControl> form;
  TVavevOdView* view = PlaceTestView(form, 64, 48);
  view->SetBackGround(0x0000FF);
  TIEBitmap source;
  source.Allocate(100, 100, ie24RGB);
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 100; ++x)
      source.SetPixels_ie24RGB(x, y, TRGB{static_cast<uint8_t>(x), static_cast<uint8_t>(y), 7});
  TBitmap a, b, out;
  MakePictures(&a, &b, 50, 50);
  TIETransitionEffects* t = view->TransitionEffects();
  t->StartRect = Rect(-50, 0, 50, 100);
  t->EndRect = Rect(50, 50, 100, 100);
  view->PrepareTransitionBitmap(&a, &b, iettPanZoom);
  t->SourceBitmap = &source;
  // At the end the frame is the end rectangle, one to one.
  view->CreateTransitionBitmapFrame(1000, &out);
  for (int y = 0; y < 50; y += 7)
    for (int x = 0; x < 50; x += 7) {
      const auto* p = static_cast<const uint8_t*>(out.ScanLine(y)) + 3 * x;
      EXPECT_EQ(p[0], 50 + x);
      EXPECT_EQ(p[1], 50 + y);
    }
  // At the start the rectangle reaches 50 pixels left of the image: the frame's left half is
  // the background, its right half the image's left half squeezed.
  view->CreateTransitionBitmapFrame(0, &out);
  const auto* left = static_cast<const uint8_t*>(out.ScanLine(10));
  EXPECT_EQ(left[2], 255);
  EXPECT_EQ(left[0], 0);
  const auto* right = static_cast<const uint8_t*>(out.ScanLine(10)) + 3 * 40;
  EXPECT_EQ(right[2], 7);
}

TEST(TransitionTable, TheDissolveRowGivesTheSameBytesInEveryForm)
{
  using TRow = void (*)(const uint8_t*, const uint8_t*, uint8_t*, int, int);
  std::vector<std::pair<const char*, TRow>> forms;
  if (IEHaveAVX2()) forms.emplace_back("AVX2", IEDissolveRowAVX2);
  if (IEHaveAVX512BW()) forms.emplace_back("AVX-512", IEDissolveRowAVX512);
  if (forms.empty()) GTEST_SKIP() << "no vector form on this processor";
  std::vector<uint8_t> s(1001), e(1001), a(1001), b(1001);
  uint32_t seed = 7;
  for (size_t i = 0; i < s.size(); ++i) {
    seed = seed * 1664525u + 1013904223u;
    s[i] = static_cast<uint8_t>(seed >> 24);
    e[i] = static_cast<uint8_t>(seed >> 16);
  }
  // Every pair of bytes, at weights from end to end.
  std::vector<uint8_t> ps(65536), pe(65536), pa(65536), pb(65536);
  for (size_t i = 0; i < ps.size(); ++i) {
    ps[i] = static_cast<uint8_t>(i);
    pe[i] = static_cast<uint8_t>(i >> 8);
  }
  for (const auto& [name, row] : forms) {
    // Lengths that leave tails of each step's size, and none.
    for (int n : {1001, 64, 63, 31})
      for (int P : {0, 1, 333, 512, 1023, 1024}) {
        IEDissolveRow(s.data(), e.data(), a.data(), n, P);
        row(s.data(), e.data(), b.data(), n, P);
        EXPECT_EQ(a, b) << name << " " << n << " " << P;
        EXPECT_EQ(a[5], static_cast<uint8_t>((s[5] * (1024 - P) + e[5] * P) >> 10));
      }
    for (int P : {0, 1, 7, 511, 513, 1000, 1023, 1024}) {
      IEDissolveRow(ps.data(), pe.data(), pa.data(), 65536, P);
      row(ps.data(), pe.data(), pb.data(), 65536, P);
      EXPECT_EQ(pa, pb) << name << " " << P;
    }
  }
}
