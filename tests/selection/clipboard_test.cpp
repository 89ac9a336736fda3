// Copy, cut, paste, clear and crop of the processing component through the clipboard (the
// toolkit's own clipboard in the offscreen session), and processing confined to the view's
// selection, with selection undo entries.
#include <vector>

#include "imaging/core/iedib.h"
#include "imaging/proc/ieclipboard.h"
#include "imaging/proc/vavevodproc.h"
#include "platform/ui/clipboard.h"
#include "tests/selection/selection_fixture.h"

namespace {
struct ClipboardFixture : SelectionFixture
{
  TVavevOdProc* Proc = nullptr;
  void SetUp() override
  {
    SelectionFixture::SetUp();
    Proc = View->GetVavevOdProc();
    View->SetBackGround(0x00FF00); // lime green
    View->SelectionBase = iesbBitmap;
  }
  TIEBitmap* Image() { return View->GetIEBitmap(); }
  TRGB At(int x, int y) { return Image()->GetPixels_ie24RGB(x, y); }
  static TRGB Orig(int x, int y) { return TRGB{static_cast<uint8_t>(x), static_cast<uint8_t>(y), 100}; }
  // Puts a solid w x h image of colour c on the clipboard (with an alpha channel when given).
  void PutImage(int w, int h, TRGB c, const std::vector<uint8_t>* alpha = nullptr)
  {
    TIEBitmap b(w, h, ie24RGB);
    b.Fill(static_cast<double>(TRGB2TColor(c)));
    if (alpha) {
      TIEBitmap* a = b.GetAlphaChannel();
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          static_cast<uint8_t*>(a->GetScanLine(y))[x] = (*alpha)[static_cast<size_t>(y * w + x)];
    }
    ASSERT_TRUE(OpenClipboard(0));
    EmptyClipboard();
    SetClipboardData(IEClipboardRawFormat(), IERawDumpOf(&b));
    CloseClipboard();
  }
};
} // namespace

TEST_F(ClipboardFixture, CopyAndPasteWholeImages)
{
  Image()->SetPixelFormat(ie8g);
  Image()->GetAlphaChannel()->Fill(77);
  Proc->CopyToClipboard(true);
  Load(10, 10);
  Proc->PasteFromClipboard();
  EXPECT_EQ(Image()->GetPixelFormat(), ie8g);
  EXPECT_EQ(Image()->GetWidth(), 100);
  ASSERT_TRUE(Image()->GetHasAlphaChannel());
  EXPECT_EQ(Image()->GetAlpha(5, 5), 77);
  EXPECT_EQ(Proc->GetUndoCount(), 1);

  Load(100, 80);
  Proc->CopyToClipboard(false);
  Load(10, 10);
  Proc->PasteFromClipboard();
  EXPECT_EQ(Image()->GetPixelFormat(), ie24RGB);
  EXPECT_FALSE(Image()->GetHasAlphaChannel());
  EXPECT_EQ(At(40, 30), Orig(40, 30));
  // Without a selection SelCopyToClip copies the whole image; SelCutToClip does nothing.
  Load(100, 80);
  Proc->ClearUndo();
  Proc->SelCutToClip();
  EXPECT_EQ(Proc->GetUndoCount(), 0);
  EXPECT_EQ(At(1, 1), Orig(1, 1));
  Proc->SelCopyToClip();
  Load(3, 3);
  Proc->PasteFromClipboard();
  EXPECT_EQ(Image()->GetWidth(), 100);
}

TEST_F(ClipboardFixture, CutCropAndClearTheSelection)
{
  View->SelectEllipse(50, 40, 40, 30);
  Proc->SelCutToClip(false);
  EXPECT_EQ(At(50, 40), (TRGB{0, 255, 0}));
  EXPECT_EQ(At(50, 20), Orig(50, 20));
  // The clipboard holds the ellipse's box, background round the ellipse.
  View->DeSelect();
  Load(5, 5);
  Proc->PasteFromClipboard();
  EXPECT_EQ(Image()->GetWidth(), Mask()->Width());
  EXPECT_GE(Image()->GetWidth(), 38);

  Load(100, 80);
  View->SelectEllipse(50, 40, 40, 30);
  const int w = Mask()->X2() - Mask()->X1() + 1, h = Mask()->Y2() - Mask()->Y1() + 1;
  Proc->CropSel();
  EXPECT_EQ(Image()->GetWidth(), w);
  EXPECT_EQ(Image()->GetHeight(), h);
  EXPECT_EQ(At(0, 0), (TRGB{0, 255, 0}));

  Load(100, 80);
  int finished = 0;
  Proc->OnFinishWork = [&](TObject*) { ++finished; };
  Proc->ClearSel();
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(At(10, 10), Orig(10, 10));
  View->Select(10, 10, 20, 20);
  Proc->ClearSel();
  EXPECT_EQ(At(15, 15), (TRGB{0, 255, 0}));
  EXPECT_EQ(At(25, 15), Orig(25, 15));
}

TEST_F(ClipboardFixture, PastesAtAPointAndIntoTheSelection)
{
  // A 4 x 2 red image whose left half is fully transparent.
  const std::vector<uint8_t> alpha = {0, 0, 255, 255, 0, 0, 255, 255};
  PutImage(4, 2, TRGB{0, 0, 255}, &alpha);
  Proc->PointPasteFromClip(10, 10, true);
  EXPECT_EQ(At(10, 10), Orig(10, 10));
  EXPECT_EQ(At(12, 11), (TRGB{0, 0, 255}));
  EXPECT_EQ(At(14, 10), Orig(14, 10));
  Proc->PointPasteFromClip(20, 10, false);
  EXPECT_EQ(At(20, 10), (TRGB{0, 0, 255}));
  // Partly outside the image: the rest is dropped.
  Proc->PointPasteFromClip(98, 79, false);
  EXPECT_EQ(At(99, 79), (TRGB{0, 0, 255}));

  PutImage(3, 3, TRGB{255, 0, 0});
  View->SelectEllipse(50, 40, 20, 20);
  Proc->SelPasteFromClip(false);
  EXPECT_EQ(At(50, 40), (TRGB{255, 0, 0}));
  EXPECT_EQ(At(41, 31), Orig(41, 31)); // a corner of the box, outside the ellipse
  // The raw dump goes through the mask in both forms; a DIB fills the whole box when stretched.
  Proc->SelPasteFromClipStretch(false);
  EXPECT_EQ(At(41, 31), Orig(41, 31));
  {
    TIEBitmap b(3, 3, ie24RGB);
    b.Fill(static_cast<double>(TRGB2TColor(TRGB{255, 0, 0})));
    ASSERT_TRUE(OpenClipboard(0));
    EmptyClipboard();
    SetClipboardData(CF_DIB, _CopyBitmaptoDIBEx(&b, 0, 0, 0, 0));
    CloseClipboard();
  }
  Proc->SelPasteFromClip(false);
  EXPECT_EQ(At(41, 31), Orig(41, 31));
  Proc->SelPasteFromClipStretch(false);
  EXPECT_EQ(At(41, 31), (TRGB{255, 0, 0}));
}

TEST_F(ClipboardFixture, BrokenClipboardDataPastesNothing)
{
  ASSERT_TRUE(OpenClipboard(0));
  EmptyClipboard();
  SetClipboardData(IEClipboardRawFormat(), std::vector<uint8_t>(300, 0xEE));
  CloseClipboard();
  Proc->PasteFromClipboard();
  Proc->PointPasteFromClip(0, 0, true);
  EXPECT_EQ(Image()->GetWidth(), 100);
  EXPECT_EQ(At(0, 0), Orig(0, 0));
  EXPECT_EQ(Proc->GetUndoCount(), 0);
  // A second open while one is open fails; closing twice too.
  ASSERT_TRUE(OpenClipboard(0));
  EXPECT_FALSE(OpenClipboard(0));
  EXPECT_TRUE(CloseClipboard());
  EXPECT_FALSE(CloseClipboard());
}

TEST_F(ClipboardFixture, ProcessingStaysInsideTheSelectionAndSelectionsUndo)
{
  View->Select(10, 10, 20, 20);
  Proc->Negative();
  EXPECT_EQ(At(15, 15), (TRGB{255 - 15, 255 - 15, 155}));
  EXPECT_EQ(At(25, 15), Orig(25, 15));
  Proc->ClearUndo();
  Proc->SaveUndo(ieuSelection);
  EXPECT_EQ(Proc->UndoPeekAt(0), ieuSelection);
  View->Select(50, 50, 60, 60);
  Proc->Undo();
  EXPECT_TRUE(MaskIsRect(10, 10, 20, 20));
}

TEST_F(ClipboardFixture, AThrowingProgressHandlerLeavesNoBoxCopyBehind)
{
  // The exception reaches the caller; the box copy is freed (LeakSanitizer) and the next
  // operation pastes its box back into the image as usual.
  View->Select(10, 10, 20, 20);
  struct TStop
  {
  };
  Proc->OnProgress = [](TObject*, int) { throw TStop{}; };
  EXPECT_THROW(Proc->Negative(), TStop);
  Proc->OnProgress = nullptr;
  Proc->Negative();
  const TRGB o = Orig(15, 15);
  EXPECT_EQ(At(15, 15), (TRGB{uint8_t(255 - o.b), uint8_t(255 - o.g), uint8_t(255 - o.r)}));
  EXPECT_EQ(At(25, 25), Orig(25, 25));
}

TEST_F(ClipboardFixture, AnImageAttachedDuringProcessingGetsNoBoxCopy)
{
  // A progress handler attaches a small image while a selected box is being processed: the
  // box copy belongs to the view's image and must not be pasted into the small one (it lies
  // outside it) nor be freed as if it were that image.
  View->Select(10, 10, 20, 20);
  TIEBitmap small(4, 4, ie24RGB);
  small.Fill(0);
  bool swapped = false;
  Proc->OnProgress = [&](TObject*, int) {
    if (!swapped) {
      swapped = true;
      Proc->SetAttachedIEBitmap(&small);
    }
  };
  Proc->Negative();
  Proc->OnProgress = nullptr;
  EXPECT_TRUE(swapped);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      EXPECT_EQ(small.GetPixels_ie24RGB(x, y), (TRGB{0, 0, 0}));
  Proc->SetAttachedIEBitmap(nullptr);
  EXPECT_EQ(At(15, 15), Orig(15, 15));
}
