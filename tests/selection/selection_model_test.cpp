// Selections made by the view's operations (bitmap coordinates unless a test says otherwise):
// the outline and the mask they leave, inversion, depth and feathering, grips, moves, and the
// selection stream with the saved-selection stack.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/graphics/graphic.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"
#include "platform/ui/extctrls.h"
#include "tests/selection/selection_fixture.h"

namespace {
struct SelectModel : SelectionFixture
{
  void SetUp() override
  {
    SelectionFixture::SetUp();
    View->SelectionBase = iesbBitmap;
  }
};
} // namespace

TEST_F(SelectModel, RectanglesFillTheMaskAndAddAfterABreak)
{
  View->Select(10, 10, 30, 20);
  EXPECT_TRUE(View->SelectionExists());
  EXPECT_TRUE(MaskIsRect(10, 10, 30, 20));
  EXPECT_EQ(View->GetPolySelCount(), 4);
  EXPECT_EQ(View->SelX1(), 10);
  EXPECT_EQ(View->SelX2(), 29);
  View->Select(50, 40, 60, 45, iespAdd);
  EXPECT_EQ(View->GetPolySelCount(), 9);
  EXPECT_EQ(View->GetPolySel(4), Point(IEPolygonSeparator, IEPolygonSeparator));
  EXPECT_EQ(Selected(), 20 * 10 + 10 * 5);
  // Out-of-range indexes, one past the end included, answer (0, 0).
  EXPECT_EQ(View->GetPolySel(-1), Point(0, 0));
  EXPECT_EQ(View->GetPolySel(9), Point(0, 0));
  // A degenerate rectangle keeps the outline, but Replace still refills the mask from it.
  View->Select(5, 5, 5, 50);
  EXPECT_EQ(View->GetPolySelCount(), 9);
  EXPECT_EQ(Selected(), 250);
}

TEST_F(SelectModel, SelectExShapes)
{
  struct Case
  {
    int x1, y1, x2, y2;
    double ratio;
    bool square, inside;
    TRect want; // outline box
  } cases[] = {
      {10, 10, 30, 12, 2, false, false, {10, 10, 30, 50}},
      {10, 10, 30, 12, -1, true, false, {10, 10, 30, 30}},
      {90, 70, 110, 95, -1, false, true, {79, 54, 99, 79}},   // shifted back inside, not cut
      {90, 70, 110, 95, -1, false, false, {90, 70, 100, 80}}, // cut; X2 may equal the width
      {30, 20, 10, 5, -1, false, false, {10, 5, 30, 20}},
  };
  for (const Case& c : cases) {
    View->SetSelectionAspectRatio(c.ratio);
    View->SelectEx(c.x1, c.y1, c.x2, c.y2, iespReplace, c.square, c.inside);
    const TIEAnimatedPolygon* p = View->SelectionPolygon();
    EXPECT_EQ(Rect(p->X1, p->Y1, p->X2, p->Y2), c.want) << c.x1 << "," << c.y1 << "," << c.x2 << "," << c.y2;
    EXPECT_TRUE(p->IsRectangle());
  }
}

TEST_F(SelectModel, EllipsesAndRoundRectangles)
{
  View->SelectEllipse(50, 40, 8, 8);
  EXPECT_EQ(View->GetPolySelCount(), 6);
  View->SelectEllipse(50, 40, 2, 8);
  EXPECT_EQ(View->GetPolySelCount(), 3);
  View->SelectEllipse(50, 40, 40, 20);
  EXPECT_TRUE(Mask()->IsPointInside(50, 40));
  EXPECT_FALSE(Mask()->IsPointInside(31, 31));
  EXPECT_NEAR(Selected(), 3.14159 * 20 * 10, 40);
  // A degenerate ellipse changes nothing.
  const int before = Selected();
  View->SelectEllipse(50, 40, 0, 8);
  EXPECT_EQ(Selected(), before);

  View->SelectRoundRect(10, 10, 60, 50, 10, 10);
  EXPECT_TRUE(Mask()->IsPointInside(35, 30));
  EXPECT_TRUE(Mask()->IsPointInside(35, 11));
  EXPECT_FALSE(Mask()->IsPointInside(10, 10)); // a rounded corner
  // No rounding, or an absurd one: a plain rectangle, and a bounded outline.
  View->SelectRoundRect(10, 10, 60, 50, 0, -3);
  EXPECT_TRUE(MaskIsRect(10, 10, 60, 50));
  View->SelectRoundRect(0, 0, 100, 80, 1000000, 1000000);
  EXPECT_LE(View->GetPolySelCount(), 4 * 4096 + 1);
  // Corners given in screen pixels at half size are twice as many image pixels, past what an int
  // holds: they stay the largest corners (rounded, bounded), not a wrapped negative size.
  const TIESelectionBase base = View->SelectionBase;
  View->SelectionBase = iesbClientArea;
  View->SetZoom(50);
  View->SelectRoundRect(0, 0, 50, 40, INT32_MAX, INT32_MAX);
  EXPECT_GT(View->GetPolySelCount(), 5);
  EXPECT_LE(View->GetPolySelCount(), 4 * 4096 + 1);
  View->SetZoom(100);
  View->SelectionBase = base;
}

TEST_F(SelectModel, MagicWandModes)
{
  TIEBitmap* b = View->GetIEBitmap();
  b->Fill(static_cast<double>(TRGB2TColor(TRGB{0, 0, 0})));
  for (int y = 10; y < 30; ++y)
    for (int x = 20; x < 50; ++x)
      b->SetPixels_ie24RGB(x, y, TRGB{200, 200, 200});
  for (int y = 60; y < 70; ++y)
    for (int x = 60; x < 70; ++x)
      b->SetPixels_ie24RGB(x, y, TRGB{200, 200, 200});
  View->SelectMagicWand(25, 15);
  EXPECT_TRUE(MaskIsRect(20, 10, 50, 30));
  EXPECT_GT(View->GetPolySelCount(), 3);
  View->MagicWandMode = iewExclusive;
  View->SelectMagicWand(65, 65);
  EXPECT_TRUE(MaskIsRect(60, 60, 70, 70));
  EXPECT_EQ(View->GetPolySelCount(), 0);
  View->MagicWandMode = iewGlobal;
  View->SelectMagicWand(65, 65);
  EXPECT_EQ(Selected(), 30 * 20 + 10 * 10);
  // Outside the image: nothing.
  View->SelectMagicWand(-1, 5);
  View->SelectMagicWand(100, 5);
  EXPECT_EQ(Selected(), 700);
}

// The exclusive and global wands against a plain reference on a noisy picture (a width that is
// no multiple of the row kernel's 16 pixels): a pixel is similar when every channel lies within
// the tolerance of the seed's, the exclusive wand takes the 4-connected part through the seed.
TEST_F(SelectModel, MagicWandMatchesAReferenceOnNoise)
{
  TIEBitmap* b = View->GetIEBitmap();
  const int w = b->GetWidth(), h = b->GetHeight();
  ASSERT_NE(w % 16, 0);
  uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1103515245u + 12345u, static_cast<uint8_t>(seed >> 16); };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Channels around 100 so every tolerance splits them.
      const uint8_t r = 100 + next() % 41 - 20, g = 100 + next() % 41 - 20, bl = 100 + next() % 41 - 20;
      b->SetPixels_ie24RGB(x, y, TRGB{bl, g, r});
    }
  b->SetPixels_ie24RGB(37, 29, TRGB{100, 100, 100});
  for (int tol : {-1, 0, 7, 12, 19, 255, 300})
    for (TIEMagicWandMode mode : {iewExclusive, iewGlobal}) {
      SCOPED_TRACE(::testing::Message()
                   << "tolerance " << tol << (mode == iewGlobal ? " global" : " exclusive"));
      std::vector<uint8_t> want(static_cast<size_t>(w) * h);
      auto similar = [&](int x, int y) {
        const TRGB c = b->GetPixels(x, y);
        return std::abs(c.r - 100) <= tol && std::abs(c.g - 100) <= tol && std::abs(c.b - 100) <= tol;
      };
      if (mode == iewGlobal) {
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x)
            want[size_t(y) * w + x] = similar(x, y);
      } else if (similar(37, 29)) {
        std::vector<std::pair<int, int>> stack{{37, 29}};
        want[size_t(29) * w + 37] = 1;
        while (!stack.empty()) {
          auto [x, y] = stack.back();
          stack.pop_back();
          for (auto [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
            const int nx = x + dx, ny = y + dy;
            if (nx >= 0 && ny >= 0 && nx < w && ny < h && !want[size_t(ny) * w + nx] && similar(nx, ny)) {
              want[size_t(ny) * w + nx] = 1;
              stack.push_back({nx, ny});
            }
          }
        }
      }
      View->MagicWandMode = mode;
      View->MagicWandTolerance = tol;
      View->DeSelect();
      View->SelectMagicWand(37, 29);
      int x1 = w, y1 = h, x2 = -1, y2 = -1;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          ASSERT_EQ(Mask()->IsPointInside(x, y), want[size_t(y) * w + x] != 0) << x << "," << y;
          if (want[size_t(y) * w + x]) {
            x1 = std::min(x1, x), y1 = std::min(y1, y), x2 = std::max(x2, x), y2 = std::max(y2, y);
          }
        }
      if (x2 >= 0)
        EXPECT_EQ(Rect(Mask()->X1(), Mask()->Y1(), Mask()->X2(), Mask()->Y2()), Rect(x1, y1, x2, y2));
      else
        EXPECT_TRUE(Mask()->IsEmpty());
    }
}

TEST_F(SelectModel, InvertDepthIntensityFeather)
{
  View->InvertSelection();
  EXPECT_EQ(Selected(), 0);
  View->Select(0, 0, 10, 10);
  View->InvertSelection();
  EXPECT_EQ(Selected(), 100 * 80 - 100);
  EXPECT_EQ(View->GetPolySelCount(), 0);
  EXPECT_TRUE(View->SelectionExists());
  View->Select(0, 0, 100, 80);
  View->InvertSelection();
  EXPECT_FALSE(View->SelectionExists());

  View->Select(10, 10, 20, 20);
  View->MakeSelectionFeather(2); // 1-bit mask: nothing
  EXPECT_TRUE(MaskIsRect(10, 10, 20, 20));
  View->SetSelectionMaskDepth(4);
  EXPECT_EQ(View->SelectionMaskDepth(), 1);
  View->SetSelectionMaskDepth(8);
  EXPECT_FALSE(View->SelectionExists());
  EXPECT_EQ(View->SelectionIntensity(), 255);
  EXPECT_EQ(Mask()->BitsPerPixel(), 8);
  View->Select(30, 30, 50, 50);
  EXPECT_EQ(Mask()->GetPixel(40, 40), 255);
  View->SetSelectionIntensity(100);
  EXPECT_EQ(Mask()->GetPixel(40, 40), 100);
  View->MakeSelectionFeather(2);
  EXPECT_LT(Mask()->X1(), 30);
  EXPECT_GT(Mask()->GetPixel(29, 40), 0);
  EXPECT_LT(Mask()->GetPixel(30, 40), 100);
  EXPECT_EQ(View->GetPolySelCount(), 0);
}

TEST_F(SelectModel, OutlinePointRules)
{
  TIEAnimatedPolygon* p = View->SelectionPolygon();
  View->AddSelBreak(); // nothing to close yet
  EXPECT_EQ(p->Count(), 0);
  View->AddSelPoint(10, 10);
  View->AddSelPoint(5, 20);
  View->AddSelPoint(30, 15);
  EXPECT_EQ(Rect(p->X1, p->Y1, p->X2, p->Y2), Rect(5, 10, 30, 20));
  View->AddSelBreak();
  View->AddSelBreak();
  EXPECT_EQ(p->Count(), 4);
  View->AddSelPoint(50, 50);
  View->AnimPolygonRemoveLastPoint(p); // the point and the break it leaves last
  EXPECT_EQ(p->Count(), 3);
  View->AddSelBreak();
  View->AddSelPoint(50, 50);
  View->AddSelPoint(60, 50);
  View->AnimPolygonRemoveLast(p);
  EXPECT_EQ(p->Count(), 3);
  View->AnimPolygonRemoveLast(p);
  EXPECT_EQ(p->Count(), 0);
  EXPECT_EQ(View->GetPolySelArray(), nullptr);
  // Client coordinates are converted and clamped to the image.
  View->SelectionBase = iesbClientArea;
  View->SetZoom(200);
  View->AddSelPoint(60, 1000);
  EXPECT_EQ(View->GetPolySel(0), Point(30, 80));
}

TEST_F(SelectModel, GripsResizeAndMirror)
{
  // Zoom 100, image at the client's corner: client and bitmap coordinates agree.
  View->Select(10, 10, 30, 30);
  EXPECT_EQ(View->GetGripAt(10 + 5, 10 - 5), ieTopLeft);
  EXPECT_EQ(View->GetGripAt(10 + 6, 10), ieTopSide);
  EXPECT_EQ(View->GetGripAt(10 + 6, 10 + 6), ieNone);
  EXPECT_EQ(View->GetGripAt(8, 20), ieLeftSide);
  EXPECT_EQ(View->GetGripAt(7, 20), ieNone);
  EXPECT_EQ(View->GetResizingGrip(8, 20, ssShift), ieNone);
  EXPECT_EQ(View->GetMovingGrip(20, 20, 0), 0);
  EXPECT_EQ(View->GetMovingGrip(50, 50, 0), -1);

  View->SelectionBase = iesbClientArea;
  TIEGrip g = View->SelectResizeEx(ieTopLeft, 40, 15, false);
  EXPECT_EQ(g, ieTopRight);
  g = View->SelectResizeEx(ieTopLeft, 45, 45, false);
  EXPECT_EQ(g, ieBottomRight);
  // With ratio 1 and the start box (10, 10, 30, 30), the bottom-right grip at x = 49.
  View->SelectionBase = iesbBitmap;
  View->Select(10, 10, 30, 30);
  View->SetSelectionAspectRatio(1);
  View->SelectionBase = iesbClientArea;
  View->SetMouseInteract({miSelect});
  View->MouseDown(mbLeft, ssLeft, 30, 30); // on the bottom-right grip: the start box is taken
  EXPECT_EQ(View->ResizingGrip(), ieBottomRight);
  View->MouseMove(ssLeft, 49, 20);
  const TIEAnimatedPolygon* p = View->SelectionPolygon();
  EXPECT_EQ(Rect(p->X1, p->Y1, p->X2, p->Y2), Rect(10, 10, 50, 50));
  View->MouseUp(mbLeft, 0, 49, 20);
  EXPECT_TRUE(MaskIsRect(10, 10, 50, 50));
}

TEST_F(SelectModel, MovesStopAtEdgesOrCut)
{
  View->Select(10, 10, 30, 30);
  View->MoveSelection(-50, 0);
  EXPECT_TRUE(MaskIsRect(0, 10, 20, 30));
  View->MoveSelection(500, 500);
  EXPECT_TRUE(MaskIsRect(80, 60, 100, 80));
  TIESelectionOptions o = View->SelectionOptions();
  o.Include(iesoCutBorders);
  View->SetSelectionOptions(o);
  View->MoveSelection(-90, 0);
  EXPECT_TRUE(MaskIsRect(0, 60, 10, 80));
  // Never wholly out.
  View->MoveSelection(-1000, 0);
  EXPECT_GT(Selected(), 0);
  // A moved rectangle moves its outline; the mask follows when the gesture ends, and a copy
  // made meanwhile copies the moved place.
  View->SelectionBase = iesbBitmap;
  View->Select(10, 10, 40, 40);
  View->SelectionBase = iesbClientArea;
  View->SetMouseInteract({miSelect});
  View->MouseDown(mbLeft, ssLeft, 25, 25);
  View->MouseMove(ssLeft, 35, 25);
  EXPECT_TRUE(View->MaskOutdated());
  EXPECT_TRUE(MaskIsRect(10, 10, 40, 40));
  TIEBitmap copy;
  View->CopySelectionToIEBitmap(&copy);
  EXPECT_EQ(copy.GetPixels_ie24RGB(0, 0), (TRGB{20, 10, 100}));
  View->MouseUp(mbLeft, 0, 35, 25);
  EXPECT_TRUE(MaskIsRect(20, 10, 50, 40));
  EXPECT_FALSE(View->MaskOutdated());
}

// ---- streams ------------------------------------------------------------------------------------

namespace {
std::vector<uint8_t> Bytes(TMemoryStream& s)
{
  std::vector<uint8_t> v(static_cast<size_t>(s.Size()));
  std::memcpy(v.data(), s.Memory(), v.size());
  return v;
}
int32_t I32(const std::vector<uint8_t>& v, size_t at)
{
  int32_t r;
  std::memcpy(&r, &v[at], 4);
  return r;
}
} // namespace

TEST_F(SelectModel, StreamLayout)
{
  Load(10, 10);
  TMemoryStream s;
  View->SaveSelectionToStream(&s);
  auto v = Bytes(s);
  ASSERT_EQ(v.size(), 90u);
  EXPECT_EQ(I32(v, 0), 10);
  EXPECT_EQ(I32(v, 29), 1);
  EXPECT_EQ(I32(v, 33), INT_MAX);
  EXPECT_EQ(I32(v, 37), INT_MAX);
  EXPECT_EQ(I32(v, 41), 0);

  Load(5, 7);
  View->SetSelectionMaskDepth(8);
  View->Select(1, 1, 3, 6);
  TMemoryStream s8;
  View->SaveSelectionToStream(&s8);
  v = Bytes(s8);
  ASSERT_EQ(v.size(), 50u + 8 * 4 + 7 * 8);
  // Rows bottom-up: the last stored row is image row 0, empty; row 1 holds 255 at x = 1, 2.
  EXPECT_EQ(v[50 + 32 + 6 * 8 + 1], 0);
  EXPECT_EQ(v[50 + 32 + 5 * 8 + 1], 255);
  EXPECT_EQ(v[50 + 32 + 5 * 8 + 3], 0);
}

TEST_F(SelectModel, StreamRoundTripFitAndMerge)
{
  Load(100, 100);
  View->SelectEllipse(70, 50, 40, 30);
  TMemoryStream s;
  View->SaveSelectionToStream(&s);
  std::vector<int> before;
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 100; ++x)
      before.push_back(Mask()->IsPointInside(x, y) != 0);
  View->DeSelect();
  s.SetPosition(0);
  EXPECT_TRUE(View->LoadSelectionFromStream(&s));
  int differ = 0;
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 100; ++x)
      differ += before[static_cast<size_t>(y * 100 + x)] != (Mask()->IsPointInside(x, y) != 0);
  EXPECT_EQ(differ, 0);
  EXPECT_EQ(View->GetPolySelCount(), 23);

  // Into a narrower image: moved left to end at its right edge, mask at the image's size.
  View->SelectionBase = iesbBitmap;
  View->Select(60, 10, 91, 20);
  TMemoryStream wide;
  View->SaveSelectionToStream(&wide);
  Load(80, 100);
  wide.SetPosition(0);
  View->LoadSelectionFromStream(&wide);
  EXPECT_EQ(Mask()->Width(), 80);
  EXPECT_EQ(Mask()->X2(), 79);
  EXPECT_TRUE(MaskIsRect(49, 10, 80, 20));

  // Merged into an empty selection: the stored mask, no outline.
  View->DeSelect();
  s.SetPosition(0);
  Load(100, 100);
  EXPECT_TRUE(View->MergeSelectionFromStream(&s));
  EXPECT_EQ(View->GetPolySelCount(), 0);
  EXPECT_EQ(Selected(), std::count(before.begin(), before.end(), 1));
}

TEST_F(SelectModel, SavedSelectionStack)
{
  EXPECT_FALSE(View->RestoreSelection());
  EXPECT_FALSE(View->DiscardSavedSelection());
  View->Select(0, 0, 10, 10);
  View->SaveSelection();
  View->Select(20, 20, 40, 40);
  View->SaveSelection();
  View->DeSelect();
  EXPECT_TRUE(View->RestoreSelection());
  EXPECT_TRUE(MaskIsRect(20, 20, 40, 40));
  EXPECT_EQ(View->GetSavedSelectionsCount(), 1);
  EXPECT_TRUE(View->DiscardSavedSelection());
  EXPECT_EQ(View->GetSavedSelectionsCount(), 0);
}

TEST_F(SelectModel, HostileStreamsAreRefusedAndChangeNothing)
{
  View->Select(10, 10, 20, 20);
  TMemoryStream good;
  View->SaveSelectionToStream(&good);
  const auto g = Bytes(good);
  auto with = [&](size_t at, int32_t v) {
    auto b = g;
    std::memcpy(&b[at], &v, 4);
    return b;
  };
  const size_t n = 4, after = 12 + 8 * n;
  const std::vector<std::vector<uint8_t>> bad = {
      {},
      {1, 2, 3},
      with(0, -1),         // width
      with(0, 0),          // no width, ten rows: the box lies outside
      with(0, 1 << 30),    // rows beyond the stream
      with(8, 0x7FFFFFFF), // point count
      with(8, -5),
      with(after + 17, 4),                          // depth
      with(after + 21, 200),                        // mask box outside the mask
      std::vector<uint8_t>(g.begin(), g.end() - 1), // one row byte short
  };
  for (size_t i = 0; i < bad.size(); ++i) {
    TMemoryStream s;
    if (!bad[i].empty()) s.WriteBuffer(bad[i].data(), static_cast<int64_t>(bad[i].size()));
    s.SetPosition(0);
    EXPECT_THROW(View->LoadSelectionFromStream(&s), EReadError) << i;
    s.SetPosition(0);
    EXPECT_THROW(View->MergeSelectionFromStream(&s), EReadError) << i;
    EXPECT_TRUE(MaskIsRect(10, 10, 20, 20)) << i;
    EXPECT_EQ(View->GetPolySelCount(), 4) << i;
  }
}

// The mask of an image with no width has rows but no bytes: what is written reads back (it was
// refused as hostile, so a view's own selection could not be loaded again).
TEST_F(SelectModel, AMaskOfNoWidthReadsBackAsWritten)
{
  View->GetIEBitmap()->Allocate(0, 1, ie24RGB);
  View->Update();
  View->Select(0, 0, 5, 5);
  TIEMask* m = View->SelectionMask();
  const int before[] = {m->Width(), m->Height(), View->SelectionExists()};
  TMemoryStream s;
  View->SaveSelectionToStream(&s);
  s.SetPosition(0);
  EXPECT_NO_THROW(View->LoadSelectionFromStream(&s));
  m = View->SelectionMask();
  EXPECT_EQ(m->Width(), before[0]);
  EXPECT_EQ(m->Height(), before[1]);
  EXPECT_EQ(View->SelectionExists(), bool(before[2]));
}

// An outline drawn far past any image (a selection at a small zoom), saved for undo or the saved
// selections, reads back with its outline (its points were refused as hostile); cleared, it reads
// back empty (its box had stayed where the cleared points left it, and the reader refused it).
TEST_F(SelectModel, AnOutlineFarPastTheImageReadsBackKeptOrCleared)
{
  for (bool cleared : {false, true}) {
    SCOPED_TRACE(cleared ? "cleared" : "kept");
    View->AddSelPoint(-1048576, -1048576);
    View->AddSelPoint(INT_MAX, INT_MAX);
    View->AddSelPoint(169, INT_MAX);
    View->EndSelect();
    if (cleared) View->DeSelect();
    TMemoryStream s;
    View->SaveSelectionToStream(&s);
    s.SetPosition(0);
    EXPECT_NO_THROW(View->LoadSelectionFromStream(&s));
    EXPECT_EQ(View->SelectionExists(), !cleared);
    if (!cleared) {
      ASSERT_EQ(View->GetPolySelCount(), 3);
      EXPECT_EQ(View->GetPolySel(1).X, INT_MAX);
      View->DeSelect();
    }
  }
}

// The polygon fill grows the mask's box over the outline's points, and points may reach past the
// pixels they select: an edge of no area along the top of a rounded outline (the shape a small
// ellipse gave), or points far past the image. Written and read back, the selection keeps that
// box with its pixels (it came back with the box of the pixels alone: another size of copy).
TEST_F(SelectModel, ABoxWiderThanItsPixelsReadsBackAsWritten)
{
  View->SelectionBase = iesbBitmap;
  struct TCase
  {
    const char* Name;
    int W, H;
    std::vector<TPoint> Points;
  };
  const TCase cases[] = {
      {"an edge of no area",
       26,
       33,
       {{9, 0},
        {8, 0},
        {7, 4},
        {4, 7},
        {0, 8},
        {0, 9},
        {0, 8},
        {0, 7},
        {0, 4},
        {0, 0},
        {4, 0},
        {7, 0},
        {8, 0}}},
      {"points far past the image", 100, 80, {{-1048576, -1048576}, {INT_MAX, INT_MAX}, {169, INT_MAX}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Load(c.W, c.H);
    for (const TPoint& p : c.Points)
      View->AddSelPoint(p.X, p.Y);
    View->EndSelect();
    auto state = [this] {
      std::vector<int> v{Mask()->X1(), Mask()->Y1(),   Mask()->X2(),
                         Mask()->Y2(), Mask()->Full(), View->SelectionExists()};
      for (int y = 0; y < Mask()->Height(); ++y)
        for (int x = 0; x < Mask()->Width(); ++x)
          v.push_back(Mask()->IsPointInside(x, y) != 0);
      return v;
    };
    const std::vector<int> before = state();
    // The box does reach past the selected pixels here.
    ASSERT_LT(std::count(before.begin() + 6, before.end(), 1),
              int64_t(Mask()->X2() - Mask()->X1() + 1) * (Mask()->Y2() - Mask()->Y1() + 1));
    TMemoryStream s;
    View->SaveSelectionToStream(&s);
    s.SetPosition(0);
    ASSERT_NO_THROW(View->LoadSelectionFromStream(&s));
    EXPECT_EQ(state(), before);
    View->DeSelect();
  }

  // A stored box that leaves selected pixels out (a stream the view did not write) grows over
  // them: every selected pixel stays inside the box.
  Load(100, 80);
  View->Select(10, 10, 20, 20);
  TMemoryStream good;
  View->SaveSelectionToStream(&good);
  auto bytes = Bytes(good);
  const size_t box = 12 + 8 * 4 + 16 + 1 + 4;
  for (int k = 0; k < 4; ++k) {
    const int32_t v = k < 2 ? 12 : 15;
    std::memcpy(&bytes[box + 4 * static_cast<size_t>(k)], &v, 4);
  }
  TMemoryStream narrow;
  narrow.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  narrow.SetPosition(0);
  View->LoadSelectionFromStream(&narrow);
  EXPECT_EQ((std::vector<int>{Mask()->X1(), Mask()->Y1(), Mask()->X2(), Mask()->Y2()}),
            (std::vector<int>{10, 10, 19, 19}));
  EXPECT_TRUE(MaskIsRect(10, 10, 20, 20));
}

// ---- selected pixels ----------------------------------------------------------------------------

TEST_F(SelectModel, SelectedPixelsRecolouredAndCopied)
{
  View->Select(10, 10, 20, 20);
  View->SetSelectedPixelsColor(TRGB{1, 2, 3});
  EXPECT_EQ(View->GetIEBitmap()->GetPixels_ie24RGB(15, 15), (TRGB{1, 2, 3}));
  EXPECT_EQ(View->GetIEBitmap()->GetPixels_ie24RGB(25, 15), (TRGB{25, 15, 100}));

  // Copies into platform bitmaps: a 1-bit one stays 1-bit, an 8-bit one becomes 24-bit.
  TBitmap mono, pal;
  mono.SetPixelFormat(pf1bit);
  pal.SetPixelFormat(pf8bit);
  View->CopySelectionToBitmap(&mono);
  View->CopySelectionToBitmap(&pal);
  EXPECT_EQ(mono.PixelFormat(), pf1bit);
  EXPECT_EQ(pal.PixelFormat(), pf24bit);
  EXPECT_EQ(pal.Width(), 10);

  // An image control takes the whole image when nothing is selected.
  View->DeSelect();
  TImage image(nullptr);
  View->AssignSelTo(&image);
  EXPECT_EQ(image.Picture()->Bitmap()->Width(), 100);
  TVavevOdView other(nullptr);
  View->Select(10, 10, 30, 20);
  View->AssignSelTo(&other);
  EXPECT_EQ(other.GetIEBitmap()->GetWidth(), 20);
  EXPECT_EQ(other.Background(), View->Background());

  // Alpha: an empty mask sets the whole channel (made when missing); a range colours exactly
  // the pixels whose alpha lies in it.
  View->DeSelect();
  ASSERT_FALSE(View->GetIEBitmap()->GetHasAlphaChannel());
  View->SetSelectedAreaAlpha(128);
  ASSERT_TRUE(View->GetIEBitmap()->GetHasAlphaChannel());
  EXPECT_EQ(View->GetIEBitmap()->GetAlpha(99, 79), 128);
  View->Select(0, 0, 5, 5);
  View->SetSelectedAreaAlpha(0);
  View->SetAlphaRangePixelsColor(0, 0, TRGB{9, 9, 9});
  EXPECT_EQ(View->GetIEBitmap()->GetPixels_ie24RGB(4, 4), (TRGB{9, 9, 9}));
  EXPECT_EQ(View->GetIEBitmap()->GetPixels_ie24RGB(5, 4), (TRGB{5, 4, 100}));

  // A palette image is left alone.
  View->GetIEBitmap()->SetPixelFormat(ie8p);
  View->Update();
  View->Select(0, 0, 5, 5);
  const int before = View->GetIEBitmap()->GetPixels_ie8(2, 2);
  View->SetSelectedPixelsColor(TRGB{200, 200, 200});
  EXPECT_EQ(View->GetIEBitmap()->GetPixels_ie8(2, 2), before);
}
