// Cells in every look the view offers: styles, selection styles, borders, roundness, the soft
// shadow, captions, backgrounds and alpha. Each case is painted twice (the second time from the
// thumbnail cache) with the same result, keeps to its cell and its gaps, and shows what the
// setting promises at a probe pixel. A contact sheet of all cases is written when
// IE_MVIEW_CONTACT_SHEET names a file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "imaging/io/vavevodio.h"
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
      if (A->GetPixel(x, y) != B->GetPixel(x, y))
        return false;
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
      {"selection around, focused width or not", [](TVavevOdMView* v) { v->SetSelectedItem(1); }, -1, 50, 0x00FF00},
      {"selection highlight", [](TVavevOdMView* v) {
         v->SetSelectionStyle(iessACD);
         v->SetSelectedItem(1);
       }, -1, 50, clNone},
      {"thumbnail border", [](TVavevOdMView* v) {
         v->SetThumbnailsBorderWidth(2);
         v->SetThumbnailsBorderColor(0xFF00FF);
       }, -2, 50, 0xFF00FF},
      {"round border and picture", [](TVavevOdMView* v) { // the picture's corner is cut off
         v->ThumbnailsRoundness = 4;
         v->SetThumbnailsBorderWidth(1);
         v->SetThumbnailsBorderColor(0xFF00FF);
       }, 1, 26, 0x00FF00},
      {"internal border", [](TVavevOdMView* v) {
         v->SetStyle(iemsFlat);
         v->SetThumbnailsInternalBorder(true);
         v->SetThumbnailsInternalBorderColor(0x00FFFF);
       }, 0, 25, 0x00FFFF},
      {"soft shadow", [](TVavevOdMView* v) {
         v->SetStyle(iemsFlat);
         v->SoftShadow.Enabled = true;
       }, 50, 50, clNone},
      {"captions", [](TVavevOdMView* v) {
         v->GetImageTopText(1)->SetCaption("top");
         v->GetImageInfoText(1)->SetCaption("info");
         v->GetImageBottomText(1)->SetCaption("a bottom caption far wider than the cell");
       }, 50, 50, clNone},
      {"captions hidden", [](TVavevOdMView* v) {
         v->GetImageBottomText(1)->SetCaption("bottom");
         v->SetShowText(false);
       }, 50, 50, 0x0000FF},
      {"chessboard cell", [](TVavevOdMView* v) {
         v->SetThumbnailsBackgroundStyle(iebsChessboard);
         v->SetChessboardStyle(8, bsSolid);
       }, 50, 50, clNone},
      {"image background", [](TVavevOdMView* v) {
         v->SetStyle(iemsFlat);
         v->SetDrawImageBackground(true);
         v->SetImageBackground(1, 0x112233);
       }, 50, 2, 0x112233},
      {"no fill", [](TVavevOdMView* v) {
         v->SetStyle(iemsFlat);
         v->SetFillThumbnail(false);
       }, 50, 2, 0x445566}, // the view's own background shows through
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
