// The palette dialog: its window, the cells it paints, hover and click, Escape, and a run
// without an answer hook on the offscreen platform.
#include <gtest/gtest.h>

#include <vector>

#include "imaging/core/iecolor.h"
#include "imaging/core/iepalettedialog.h"
#include "platform/graphics/graphics.h"
#include "platform/ui/application.h"

namespace {
std::vector<TRGB> Ramp()
{
  // The first two components run in opposite directions, so all 256 entries differ and a chosen
  // colour identifies one cell.
  std::vector<TRGB> p(256);
  for (int i = 0; i < 256; ++i)
    p[i] = TRGB{static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), 77};
  return p;
}

struct PaletteDialogTest : testing::Test
{
  void SetUp() override { EnsureApplication(); }
  // The hook is global and one test's lambda captures locals by reference, so it must not outlive
  // the test that set it.
  void TearDown() override { PaletteDialogHook = nullptr; }
};
} // namespace

TEST_F(PaletteDialogTest, WindowAndCancelButton)
{
  TVavevOdPaletteDialog d(nullptr);
  EXPECT_EQ(d.Caption(), "Palette");
  EXPECT_EQ(d.Width(), 520);
  EXPECT_EQ(d.Height(), 199);
  EXPECT_EQ(d.Position(), poScreenCenter);
  EXPECT_EQ(d.CancelButton()->Caption(), "&Cancel");
  EXPECT_EQ(d.CancelButton()->Left(), 4);
  EXPECT_EQ(d.CancelButton()->Top(), 136);
  // -1 stands for no highlighted cell, the state before any mouse move.
  EXPECT_EQ(d.HighlightedIndex(), -1);
}

TEST_F(PaletteDialogTest, HoverAndClickChooseTheColourUnderTheMouse)
{
  std::vector<TRGB> pal = Ramp();
  struct Case
  {
    // Cells are 16 pixels wide and high, 32 to a row, starting at pixel 1, so the index is (x - 1)
    // / 16 + 32 * ((y - 1) / 16). For (500, 100) that is 31 + 32 * 6 = 223; (16, 16) is still cell
    // 0 and (17, 1) is already cell 1.
    int x, y, cell;
  } cases[] = {{17, 1, 1}, {1, 17, 32}, {16, 16, 0}, {512, 128, 255}, {500, 100, 31 + 6 * 32}};
  for (const Case& c : cases) {
    // A new dialog for each case keeps an earlier highlight from passing for this one's.
    TVavevOdPaletteDialog d(nullptr);
    d.SetPalette(pal.data(), 256);
    // Execute runs the hook in place of a user, so the move must set the highlight before the
    // click accepts it.
    PaletteDialogHook = [&](TVavevOdPaletteDialog* D) {
      D->MouseMove(0, c.x, c.y);
      D->Click();
    };
    EXPECT_TRUE(d.Execute()) << c.x << "," << c.y;
    EXPECT_EQ(d.HighlightedIndex(), c.cell);
    EXPECT_EQ(d.ChosenColor(), TRGB2TColor(pal[c.cell]));
  }
}

TEST_F(PaletteDialogTest, OutsideTheCellsNothingIsChosen)
{
  std::vector<TRGB> pal = Ramp();
  TVavevOdPaletteDialog d(nullptr);
  d.SetPalette(pal.data(), 40); // cells 0..39: two rows, the second one short
  PaletteDialogHook = [](TVavevOdPaletteDialog* D) {
    D->MouseMove(0, 200, 20); // cell 44: past the palette
    D->MouseMove(0, 516, 5);  // right of the 32nd column
    D->MouseMove(0, 0, 0);    // the border: -1 div 16 is 0
    D->Click();
  };
  EXPECT_TRUE(d.Execute());
  EXPECT_EQ(d.HighlightedIndex(), 0);
  TVavevOdPaletteDialog fresh(nullptr);
  fresh.SetPalette(pal.data(), 40);
  PaletteDialogHook = [](TVavevOdPaletteDialog* D) { D->Click(); }; // nothing highlighted yet
  EXPECT_FALSE(fresh.Execute());
}

TEST_F(PaletteDialogTest, EscapeAndNoAnswerCancel)
{
  std::vector<TRGB> pal = Ramp();
  TVavevOdPaletteDialog d(nullptr);
  d.SetPalette(pal.data(), 256);
  PaletteDialogHook = [](TVavevOdPaletteDialog* D) {
    // Cell 33 is highlighted first, so Escape has to cancel even with a colour ready to be chosen.
    D->MouseMove(0, 20, 20);
    uint16_t key = 27;
    D->KeyDown(key, 0);
  };
  EXPECT_FALSE(d.Execute());
  EXPECT_EQ(d.ModalResult(), mrCancel);
  PaletteDialogHook = nullptr;
  EXPECT_FALSE(d.Execute()); // offscreen: nobody can answer, so no modal loop
}

TEST_F(PaletteDialogTest, CellsAre16PixelsWithTheHighlightOutlinedInBlack)
{
  std::vector<TRGB> pal = Ramp();
  TVavevOdPaletteDialog d(nullptr);
  d.SetPalette(pal.data(), 256);
  d.MouseMove(0, 17, 17); // cell 33
  TBitmap b;
  b.SetPixelFormat(pf24bit);
  b.SetSize(520, 140);
  // Grey differs from both outline colours, so a pixel left unpainted can be told from a painted
  // one.
  b.Canvas()->Brush()->SetColor(clGray);
  b.Canvas()->FillRect(Rect(0, 0, 520, 140));
  d.PaintCells(b.Canvas());
  for (int i : {0, 31, 32, 33, 255}) {
    // Cell 33 gives x = 16, y = 16: its outline is probed at (17, 17) and (31, 31), its fill at
    // (24, 24) and the gap at (16, 24).
    const int x = 16 * (i % 32), y = 16 * (i / 32);
    const TColor outline = i == 33 ? clBlack : clWhite;
    SCOPED_TRACE(i);
    EXPECT_EQ(b.Canvas()->Pixels(x + 1, y + 1), outline);
    EXPECT_EQ(b.Canvas()->Pixels(x + 15, y + 15), outline);
    EXPECT_EQ(b.Canvas()->Pixels(x + 8, y + 8), TRGB2TColor(pal[i]));
    EXPECT_EQ(b.Canvas()->Pixels(x, y + 8), clGray); // the column between cells
  }
  EXPECT_EQ(b.Canvas()->Pixels(8, 16 * 8 + 4), clGray); // 8 rows only
}
