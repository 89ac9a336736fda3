// Cells in every look the view offers: styles, selection styles, borders, roundness, the soft
// shadow, captions, backgrounds and alpha. Each case is painted twice (the second time from the
// thumbnail cache) with the same result, keeps to its cell and its gaps, and shows what the
// setting promises at a probe pixel. A contact sheet of all cases is written when
// IE_MVIEW_CONTACT_SHEET names a file.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <functional>

#include "imaging/io/vavevodio.h"
#include "imaging/proc/ieblur.h"
#include "imaging/proc/iesoftshadow.h"
#include "tests/mview/mview_fixture.h"

namespace {

std::unique_ptr<TBitmap> PaintOnce(TVavevOdMView* View)
{
  auto b = std::make_unique<TBitmap>();
  b->SetPixelFormat(pf24bit);
  b->SetSize(View->ClientWidth(), View->ClientHeight());
  View->PaintTo(b.get());
  return b;
}

bool Same(TBitmap* A, TBitmap* B)
{
  for (int y = 0; y < A->Height(); ++y)
    for (int x = 0; x < A->Width(); ++x)
      if (A->GetPixel(x, y) != B->GetPixel(x, y)) return false;
  return true;
}

} // namespace

TEST_F(MViewTest, EveryLookOfACell)
{
  struct Case
  {
    const char* name;
    std::function<void(TVavevOdMView*)> setup;
    int probeX, probeY; // relative to cell 1's corner
    TColor expect;      // clNone: no probe
  } cases[] = {
      {"flat", [](TVavevOdMView* v) { v->SetStyle(iemsFlat); }, 50, 50, 0x0000FF},
      {"3D edges", [](TVavevOdMView*) {}, 50, 50, 0x0000FF},
      {"selection around, focused width or not", [](TVavevOdMView* v) { v->SetSelectedItem(1); }, -1, 50,
       0x00FF00},
      {"selection highlight",
       [](TVavevOdMView* v) {
         v->SetSelectionStyle(iessACD);
         v->SetSelectedItem(1);
       },
       -1, 50, clNone},
      {"thumbnail border",
       [](TVavevOdMView* v) {
         v->SetThumbnailsBorderWidth(2);
         v->SetThumbnailsBorderColor(0xFF00FF);
       },
       -2, 50, 0xFF00FF},
      {"round border and picture",
       [](TVavevOdMView* v) { // the picture's corner is cut off
         v->ThumbnailsRoundness = 4;
         v->SetThumbnailsBorderWidth(1);
         v->SetThumbnailsBorderColor(0xFF00FF);
       },
       1, 26, 0x00FF00},
      {"internal border",
       [](TVavevOdMView* v) {
         v->SetStyle(iemsFlat);
         v->SetThumbnailsInternalBorder(true);
         v->SetThumbnailsInternalBorderColor(0x00FFFF);
       },
       0, 25, 0x00FFFF},
      {"soft shadow",
       [](TVavevOdMView* v) {
         v->SetStyle(iemsFlat);
         v->SoftShadow.Enabled = true;
       },
       50, 50, clNone},
      {"captions",
       [](TVavevOdMView* v) {
         v->GetImageTopText(1)->SetCaption("top");
         v->GetImageInfoText(1)->SetCaption("info");
         v->GetImageBottomText(1)->SetCaption("a bottom caption far wider than the cell");
       },
       50, 50, clNone},
      {"captions hidden",
       [](TVavevOdMView* v) {
         v->GetImageBottomText(1)->SetCaption("bottom");
         v->SetShowText(false);
       },
       50, 50, 0x0000FF},
      {"chessboard cell",
       [](TVavevOdMView* v) {
         v->SetThumbnailsBackgroundStyle(iebsChessboard);
         v->SetChessboardStyle(8, bsSolid);
       },
       50, 50, clNone},
      {"image background",
       [](TVavevOdMView* v) {
         v->SetStyle(iemsFlat);
         v->SetDrawImageBackground(true);
         v->SetImageBackground(1, 0x112233);
       },
       50, 2, 0x112233},
      {"no fill",
       [](TVavevOdMView* v) {
         v->SetStyle(iemsFlat);
         v->SetFillThumbnail(false);
       },
       50, 2, 0x445566}, // the view's own background shows through
      {"gradient view", [](TVavevOdMView* v) { v->SetBackgroundStyle(iebsGradient); }, 50, 50, clNone},
  };
  std::vector<std::unique_ptr<TBitmap>> sheet;
  for (const Case& c : cases) {
    Place(3 * 104 + 4, 104 + 4 + 40);
    view->SetBackGround(0x445566);
    view->ThumbnailsBackground = 0x00FF00;
    view->SetSelectionColor(0x00FF00);
    for (int i = 0; i < 3; ++i) {
      const int idx = view->AppendImage();
      TIEBitmap b(200, 100, ie24RGB);
      b.Fill(0x0000FF);
      if (i == 2) { // with alpha: a transparent half
        for (int y = 0; y < 100; ++y)
          for (int x = 0; x < 100; ++x)
            b.GetAlphaChannel()->SetPixels_ie8(x, y, 0);
      }
      view->SetIEBitmap(idx, &b);
    }
    view->Deselect();
    c.setup(view);
    auto first = PaintOnce(view);
    auto second = PaintOnce(view);
    EXPECT_TRUE(Same(first.get(), second.get())) << c.name;
    if (c.expect != clNone) {
      EXPECT_EQ(first->GetPixel(108 + c.probeX, 4 + c.probeY), c.expect) << c.name;
    }
    // Nothing of a cell reaches more than its borders into the next cell.
    EXPECT_NE(first->GetPixel(208 + 50, 4 + 50), 0x00FFFF) << c.name;
    sheet.push_back(std::move(first));
  }
  if (const char* out = std::getenv("IE_MVIEW_CONTACT_SHEET")) {
    TIEBitmap all(sheet[0]->Width(), sheet[0]->Height() * static_cast<int>(sheet.size()), ie24RGB);
    for (size_t k = 0; k < sheet.size(); ++k)
      for (int y = 0; y < sheet[k]->Height(); ++y)
        for (int x = 0; x < sheet[k]->Width(); ++x) {
          const TColor c = sheet[k]->GetPixel(x, y);
          all.SetPixels_ie24RGB(x, static_cast<int>(k) * sheet[k]->Height() + y,
                                TRGB{uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)});
        }
    TVavevOdIO io(nullptr);
    io.SetAttachedIEBitmap(&all);
    io.SaveToFile(out);
  }
}

// A cell larger than the view draws its soft shadow over the part that shows only, with the
// pixels the whole cell's shadow gives there: the same cell painted whole in a large view and
// through a small view at several places, with rounded corners, a transparent part, and
// shadows of several radii and offsets.
TEST_F(MViewTest, ShadowOfACellLargerThanTheViewIsTheSameWhereItShows)
{
  TIEBitmap picture(120, 90, ie24RGB);
  for (int y = 0; y < 90; ++y)
    for (int x = 0; x < 120; ++x) {
      picture.SetPixels_ie24RGB(x, y, CreateRGB(uint8_t(x * 2), uint8_t(y * 2), uint8_t(x ^ y)));
      picture.GetAlphaChannel()->SetPixels_ie8(x, y, x > 80 && y < 40 ? 0 : 255);
    }
  const struct
  {
    double Radius;
    int OffsetX, OffsetY;
  } shadows[] = {{3, 3, 3}, {6, -7, 9}, {0, 5, -4}, {30, 12, 2}, {20, 4, 4}};
  auto prepare = [&](int W, int H, const auto& S) {
    Place(W, H);
    view->SetStyle(iemsFlat);
    view->SetBackGround(0x445566);
    view->SetGridWidth(1);
    view->SetThumbWidth(300);
    view->SetThumbHeight(260);
    view->ThumbnailsRoundness = 6;
    view->SoftShadow.Enabled = true;
    view->SoftShadow.Radius = S.Radius;
    view->SoftShadow.OffsetX = S.OffsetX;
    view->SoftShadow.OffsetY = S.OffsetY;
    view->SetIEBitmap(view->AppendImage(), &picture);
    view->Deselect();
  };
  for (const auto& s : shadows) {
    SCOPED_TRACE(s.Radius);
    // Large enough for the cell grown by the widest shadow here: drawn whole.
    prepare(520, 480, s);
    auto whole = PaintOnce(view);
    prepare(110, 70, s);
    IESoftShadowLargestWork(true);
    for (const TPoint at : {TPoint{0, 0}, TPoint{60, 40}, TPoint{150, 120}, TPoint{INT_MAX, INT_MAX}}) {
      view->SetViewXY(at.X, at.Y); // the last one: as far as the view goes
      const int vx = view->ViewX(), vy = view->ViewY();
      SCOPED_TRACE(std::to_string(vx) + "," + std::to_string(vy));
      for (int pass = 0; pass < 2; ++pass) { // fitted, then from the thumbnail cache
        auto part = PaintOnce(view);
        int differ = 0;
        for (int y = 0; y < part->Height(); ++y)
          for (int x = 0; x < part->Width(); ++x)
            differ += part->GetPixel(x, y) != whole->GetPixel(x + vx, y + vy);
        EXPECT_EQ(differ, 0) << "pass " << pass;
      }
    }
    EXPECT_GT(IESoftShadowLargestWork(false), 0); // the view's shadow was drawn at the paint
  }
}

// The shadow of a cell far larger than the view costs what shows of it: no shadow's work
// reaches past the view by more than the shadow's own reach.
TEST_F(MViewTest, ShadowWorkOfAHugeCellFollowsTheView)
{
  Place(300, 200);
  view->SetGridWidth(2);
  view->SetThumbWidth(4096);
  view->SetThumbHeight(4096);
  view->SoftShadow.Enabled = true;
  Fill(3, 40, 40);
  const int64_t reach =
      IEGBlurReach(view->SoftShadow.Radius) +
      IEShadowMargin(view->SoftShadow.Radius, view->SoftShadow.OffsetX, view->SoftShadow.OffsetY);
  for (const TPoint at : {TPoint{0, 0}, TPoint{4000, 3900}}) {
    SCOPED_TRACE(at.X);
    view->SetViewXY(at.X, at.Y);
    IESoftShadowLargestWork(true);
    PaintOnce(view);
    const int64_t work = IESoftShadowLargestWork(false);
    EXPECT_GT(work, 0);
    EXPECT_LE(work, (300 + 2 * reach) * (200 + 2 * reach));
  }
}
