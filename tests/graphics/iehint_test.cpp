// The boxed hint drawn on a canvas (kept inside its area, covered pixels saved) and the floating
// hint window, offscreen.
#include <gtest/gtest.h>

#include <QWidget>
#include <memory>

#include "imaging/core/iedraw.h"
#include "platform/graphics/graphics.h"
#include "platform/ui/application.h"

namespace {
std::unique_ptr<TBitmap> Filled(int w, int h, TColor c)
{
  auto b = std::make_unique<TBitmap>();
  b->SetPixelFormat(pf24bit);
  b->SetSize(w, h);
  b->Canvas()->Brush()->SetColor(c);
  b->Canvas()->FillRect(TRect{0, 0, w, h});
  return b;
}
} // namespace

TEST(HintBox, StaysInsideSavesWhatItCoversAndDrawsItsFrame)
{
  EnsureApplication();
  auto b = Filled(200, 100, clGreen);
  TCanvas* c = b->Canvas();
  TBrush brush;
  brush.SetColor(clYellow);
  TFont font;
  c->SetFont(&font);
  const int w = c->TextWidth("Hint") + 12, h = c->TextHeight("Hint") + 12;
  int x = 190, y = -5;
  TBitmap* saved = nullptr;
  IEDrawHint(c, x, y, "Hint", &font, &brush, saved, 200, 100, clWhite, clBlack);
  std::unique_ptr<TBitmap> keep(saved);
  EXPECT_EQ(x, 200 - w - 1); // ends one pixel before MaxX
  EXPECT_EQ(y, 0);           // a negative Y becomes 0
  ASSERT_NE(saved, nullptr);
  EXPECT_EQ(saved->Width(), w);
  EXPECT_EQ(saved->Height(), h);
  EXPECT_EQ(saved->GetPixel(w - 1, h - 1), clGreen);
  // The box from (X + 6, Y + 6): its top-left edge in Color1, its bottom-right in Color2, the
  // brush inside below the text; the 6-pixel margin is left alone.
  EXPECT_EQ(b->GetPixel(x + 6, y + 6), clWhite);
  EXPECT_EQ(b->GetPixel(x + w - 1, y + h - 1), clBlack);
  EXPECT_EQ(b->GetPixel(x + 7, y + h - 2), clYellow);
  // The frame is the library's 3D rectangle: each line leaves out its end point, so the
  // top-right corner keeps the brush.
  EXPECT_EQ(b->GetPixel(x + w - 1, y + 6), clYellow);
  EXPECT_EQ(b->GetPixel(x + w - 1, y + 7), clBlack);
  EXPECT_EQ(b->GetPixel(x + w - 2, y + 6), clWhite);
  EXPECT_EQ(b->GetPixel(x + 2, y + 2), clGreen);
  // Drawing Saved back restores the area.
  c->Draw(x, y, saved);
  for (int yy = y; yy < y + h; ++yy)
    for (int xx = x; xx < x + w; ++xx)
      ASSERT_EQ(b->GetPixel(xx, yy), clGreen) << xx << "," << yy;
}

TEST(HintWindow, SizesToItsTextAndLetsTheMousePass)
{
  EnsureApplication();
  TIEHint hint(nullptr);
  EXPECT_FALSE(hint.Visible());
  EXPECT_EQ(hint.Color(), TColor(0xE0FFFF));
  hint.SetText("twelve o'clock");
  TCanvas* c = hint.Canvas();
  EXPECT_EQ(hint.Width(), c->TextWidth("twelve o'clock") + 4);
  EXPECT_EQ(hint.Height(), c->TextHeight("twelve o'clock") + 4);
  int before = hint.Width();
  hint.SetFont(nullptr); // ignored
  TFont big;
  big.SetSize(30);
  hint.SetFont(&big);
  EXPECT_EQ(hint.Font()->Size(), 30);
  hint.SetText("twelve o'clock");
  EXPECT_GT(hint.Width(), before);
  EXPECT_TRUE(hint.Widget()->testAttribute(Qt::WA_TransparentForMouseEvents));
}
