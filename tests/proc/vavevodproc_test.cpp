// The processing component's frame: attachment to every kind of holder, the bracket and the
// analysis bracket, the format check, undo and redo with their captions, limit and locations.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "../core/tempdir.h"
#include "imaging/core/ieglobals.h"
#include "imaging/core/iemask.h"
#include "imaging/proc/vavevodproc.h"
#include "platform/ui/extctrls.h"
#include "procfixture.h"

namespace {

// A stand-in operation on the bracket: inverts every byte of the region's rows and halves the
// alpha channel, so both pixels and alpha change.
void InvertOp(TVavevOdProc& p, const std::string& Caption, TIEPixelFormatSet Formats = {})
{
  int x1, y1, x2, y2;
  TIEBitmap* b = nullptr;
  TIEMask* m = nullptr;
  if (!p.BeginImageProcessing(Formats, x1, y1, x2, y2, Caption, b, m)) return;
  int bytes = (b->GetWidth() * b->GetBitCount() + 7) / 8;
  for (int y = y1; y < y2; ++y) {
    auto* row = static_cast<uint8_t*>(b->GetScanLine(y));
    for (int i = 0; i < bytes; ++i)
      row[i] = static_cast<uint8_t>(~row[i]);
  }
  if (b->GetHasAlphaChannel()) {
    TIEBitmap* a = b->GetAlphaChannel();
    for (int y = 0; y < a->GetHeight(); ++y) {
      auto* row = static_cast<uint8_t*>(a->GetScanLine(y));
      for (int x = 0; x < a->GetWidth(); ++x)
        row[x] = static_cast<uint8_t>(row[x] / 2);
    }
  }
  p.EndImageProcessing(b, m);
  p.DoFinishWork();
}

class ProcTest : public ::testing::Test
{
protected:
  TPrivateTempDir Temp;
};

} // namespace

// Undo and redo give back the exact pixels, palette and alpha of every format, for copies in
// memory and in temporary files.
TEST_F(ProcTest, UndoAndRedoRestoreExactStateInEveryFormatAndLocation)
{
  const TIEPixelFormat formats[] = {ie1g, ie8p, ie8g, ie16g, ie24RGB, ie32f, ieCMYK, ie48RGB, ieCIELab};
  for (TIELocation loc : {ieMemory, ieFile}) {
    for (TIEPixelFormat f : formats) {
      SCOPED_TRACE(testing::Message() << "location " << int(loc) << " format " << int(f));
      TIEBitmap img(37, 23, f);
      FillRandom(img, 7u + f, true);
      TVavevOdProc p(nullptr);
      p.SetAttachedIEBitmap(&img);
      p.SetUndoLocation(loc);
      TSnapshot before = Snap(img);
      InvertOp(p, "Invert");
      TSnapshot after = Snap(img);
      ASSERT_NE(before, after);
      ASSERT_EQ(p.GetUndoCount(), 1);
      p.SaveRedoCaptioned("Invert");
      p.Undo();
      EXPECT_EQ(Snap(img), before);
      p.Redo();
      EXPECT_EQ(Snap(img), after);
      EXPECT_EQ(p.GetRedoCaptions(0), "Invert");
      // Undo does not pop: twice gives the same state.
      p.Undo();
      p.Undo();
      EXPECT_EQ(Snap(img), before);
      EXPECT_EQ(p.GetUndoCount(), 1);
    }
  }
}

TEST_F(ProcTest, UndoLimitKeepsTheNewestEntriesAndDropsTheOldestFirst)
{
  TIEBitmap img(8, 8, ie24RGB);
  FillRandom(img, 1, false);
  TVavevOdProc p(nullptr);
  p.SetAttachedIEBitmap(&img);
  EXPECT_EQ(p.UndoLimit(), 1);
  for (int v : {0, -5}) {
    p.SetUndoLimit(v);
    EXPECT_EQ(p.UndoLimit(), 1);
  }
  // Default limit: three operations leave the state before the third.
  std::vector<TSnapshot> states;
  for (int i = 0; i < 3; ++i) {
    states.push_back(Snap(img));
    InvertOp(p, "op" + std::to_string(i));
    FillRandom(img, 100 + i, false); // a new state after each operation
  }
  EXPECT_EQ(p.GetUndoCount(), 1);
  EXPECT_EQ(p.GetUndoCaptions(0), "op2");
  p.Undo();
  EXPECT_EQ(Snap(img), states[2]);

  p.ClearAllUndo();
  p.SetUndoLimit(3);
  states.clear();
  for (int i = 0; i < 5; ++i) {
    states.push_back(Snap(img));
    InvertOp(p, "op" + std::to_string(i));
  }
  ASSERT_EQ(p.GetUndoCount(), 3);
  EXPECT_EQ(p.GetUndoCaptions(0), "op4");
  EXPECT_EQ(p.GetUndoCaptions(2), "op2");
  EXPECT_EQ(p.GetUndoCaptions(3), "");
  EXPECT_EQ(p.GetUndoCaptions(-1), "");
  // Peek counts from the oldest entry, the rest from the newest.
  EXPECT_EQ(p.UndoPeekAt(0), ieuImage);
  EXPECT_EQ(p.UndoPeekAt(3), ieuUnknown);
  for (int i = 0; i < 3; ++i) {
    p.UndoAt(i);
    EXPECT_EQ(Snap(img), states[4 - i]) << i;
  }
  p.SetUndoCaptions(1, "renamed");
  p.SetUndoCaptions(7, "ignored");
  EXPECT_EQ(p.GetUndoCaptions(1), "renamed");
  p.ClearUndoAt(1);
  EXPECT_EQ(p.GetUndoCount(), 2);
  EXPECT_EQ(p.GetUndoCaptions(1), "op2");
  p.ClearUndoAt(5);
  p.ClearUndo();
  EXPECT_EQ(p.GetUndoCaptions(0), "op2");
  p.UndoAt(1); // outside: nothing
  EXPECT_EQ(p.GetUndoCount(), 1);
}

// Each file copy has its own temporary file, removed when its entry is dropped and when the
// component goes; memory copies make none.
TEST_F(ProcTest, TemporaryUndoFilesGoWithTheirEntriesAndTheComponent)
{
  TIEBitmap img(64, 64, ie24RGB);
  img.SetMinFileSize(1 << 30);
  img.SetLocation(ieMemory);
  FillRandom(img, 3, true);
  ASSERT_TRUE(Temp.Files().empty());
  {
    TVavevOdProc p(nullptr);
    p.SetAttachedIEBitmap(&img);
    p.SetUndoLimit(3);
    for (int i = 0; i < 4; ++i)
      InvertOp(p, "op");
    EXPECT_EQ(p.GetUndoCount(), 3);
    // Three entries, each with its image file and its alpha channel's.
    size_t perEntry = Temp.Files().size() / 3;
    EXPECT_GE(perEntry, 1u);
    EXPECT_EQ(Temp.Files().size(), 3 * perEntry);
    p.ClearUndo();
    EXPECT_EQ(Temp.Files().size(), 2 * perEntry);
    p.SaveRedo();
    EXPECT_EQ(Temp.Files().size(), 3 * perEntry);
  }
  EXPECT_TRUE(Temp.Files().empty());
  {
    TVavevOdProc p(nullptr);
    p.SetAttachedIEBitmap(&img);
    p.SetUndoLocation(ieMemory);
    InvertOp(p, "op");
    EXPECT_EQ(p.GetUndoCount(), 1);
    EXPECT_TRUE(Temp.Files().empty());
  }
}

TEST_F(ProcTest, ImagesUnderTwoByTwoMakeNoUndoEntry)
{
  for (auto [w, h] : {std::pair{1, 9}, std::pair{9, 1}}) {
    TIEBitmap img(w, h, ie8g);
    FillRandom(img, 5, false);
    TSnapshot before = Snap(img);
    TVavevOdProc p(nullptr);
    p.SetAttachedIEBitmap(&img);
    InvertOp(p, "op");
    EXPECT_NE(Snap(img), before); // the operation ran
    EXPECT_EQ(p.GetUndoCount(), 0);
    EXPECT_EQ(p.GetUndoCaptions(0), "");
  }
}

TEST_F(ProcTest, AutoUndoOffAndAnalysisBracketMakeNoEntry)
{
  TIEBitmap img(8, 8, ie8g);
  FillRandom(img, 9, false);
  TVavevOdProc p(nullptr);
  p.SetAttachedIEBitmap(&img);
  p.SetAutoUndo(false);
  InvertOp(p, "op");
  EXPECT_EQ(p.GetUndoCount(), 0);
  p.SetAutoUndo(true);
  int x1, y1, x2, y2;
  TIEBitmap* b = nullptr;
  TIEMask* m = nullptr;
  ASSERT_TRUE(p.BeginImageAnalysis({}, x1, y1, x2, y2, b, m));
  EXPECT_EQ(b, &img);
  EXPECT_EQ(m, nullptr);
  EXPECT_EQ(x1, 0);
  EXPECT_EQ(y1, 0);
  EXPECT_EQ(x2, 8);
  EXPECT_EQ(y2, 8);
  p.EndImageAnalysis(b);
  EXPECT_EQ(p.GetUndoCount(), 0);
}

TEST_F(ProcTest, FinishStepReportsHundredThenFinishes)
{
  TIEBitmap img(4, 4, ie8g);
  TVavevOdProc p(nullptr);
  p.SetAttachedIEBitmap(&img);
  std::vector<std::string> events;
  p.OnProgress = [&](TObject* s, int per) {
    EXPECT_EQ(s, &p);
    events.push_back("progress " + std::to_string(per));
  };
  p.OnFinishWork = [&](TObject* s) {
    EXPECT_EQ(s, &p);
    events.push_back("finish");
  };
  InvertOp(p, "op");
  EXPECT_EQ(events, (std::vector<std::string>{"progress 100", "finish"}));
}

// The view's image is the working image; its changes are announced; when the view goes, the
// component forgets it and works on an empty image of its own.
TEST_F(ProcTest, AttachedViewIsWorkedOnAndForgottenWhenItGoes)
{
  auto* view = new TTestView(nullptr);
  view->Image.Allocate(6, 5, ie24RGB);
  FillRandom(view->Image, 11, false);
  TSnapshot before = Snap(view->Image);
  TVavevOdProc p(nullptr);
  p.SetAttachedVavevOd(view);
  EXPECT_EQ(p.AttachedVavevOd(), view);
  EXPECT_EQ(p.IEBitmap(), &view->Image);
  InvertOp(p, "op");
  EXPECT_NE(Snap(view->Image), before);
  EXPECT_EQ(view->ImageChanges, 1);
  view->SetBackGround(0x123456);
  EXPECT_EQ(p.Background(), 0x123456);
  p.Undo();
  EXPECT_EQ(Snap(view->Image), before);
  delete view;
  EXPECT_EQ(p.AttachedVavevOd(), nullptr);
  ASSERT_NE(p.IEBitmap(), nullptr);
  EXPECT_TRUE(p.IEBitmap()->IsEmpty());
  InvertOp(p, "after"); // nothing to do, nothing touched
  p.SetBackground(7);
  EXPECT_EQ(p.Background(), 7);
}

// A view that owns its component frees it; the component does not outlive it.
TEST_F(ProcTest, ComponentOwnedByTheViewGoesWithIt)
{
  auto* view = new TTestView(nullptr);
  view->Image.Allocate(4, 4, ie8g);
  auto* p = new TVavevOdProc(view);
  p->SetAttachedVavevOd(view);
  InvertOp(*p, "op");
  delete view; // LeakSanitizer checks the component and its entries went
}

TEST_F(ProcTest, DetachingTheViewWithNilGivesAnEmptyOwnedImage)
{
  TTestView view(nullptr);
  view.Image.Allocate(4, 4, ie8g);
  TVavevOdProc p(nullptr);
  p.SetAttachedVavevOd(&view);
  p.SetAttachedVavevOd(nullptr);
  EXPECT_NE(p.IEBitmap(), &view.Image);
  EXPECT_TRUE(p.IEBitmap()->IsEmpty());
  view.CallBitmapChangeEvents(); // no longer registered
}

// A platform bitmap is worked on in place; the change is announced and its alpha dropped.
TEST_F(ProcTest, AttachedPlatformBitmapIsChangedInPlace)
{
  TBitmap bmp;
  bmp.SetPixelFormat(pf24bit);
  bmp.SetSize(5, 4);
  bmp.SetPixel(1, 1, 0x000000);
  int changes = 0;
  bmp.OnChange = [&](TObject*) { ++changes; };
  TVavevOdProc p(nullptr);
  p.SetAttachedBitmap(&bmp);
  p.IEBitmap()->GetAlphaChannel();
  InvertOp(p, "op");
  EXPECT_EQ(bmp.GetPixel(1, 1), 0xFFFFFF);
  EXPECT_EQ(bmp.GetPixel(0, 0), 0x000000);
  EXPECT_EQ(changes, 1);
  EXPECT_FALSE(p.IEBitmap()->GetHasAlphaChannel());
  // The bitmap's size changed behind the component: the next operation sees the new size.
  bmp.SetSize(9, 3);
  InvertOp(p, "op2");
  EXPECT_EQ(p.IEBitmap()->GetWidth(), 9);
  p.Undo();
  EXPECT_EQ(bmp.GetPixel(8, 2), 0xFFFFFF);
}

TEST_F(ProcTest, AttachedImageControlAndItsRemoval)
{
  auto* image = new TImage(nullptr);
  TBitmap* pic = image->Picture()->Bitmap();
  pic->SetPixelFormat(pf24bit);
  pic->SetSize(3, 3);
  TVavevOdProc p(nullptr);
  p.SetTImage(image);
  EXPECT_EQ(p.AttachedTImage(), image);
  InvertOp(p, "op");
  EXPECT_EQ(pic->GetPixel(2, 2), 0x000000);
  delete image;
  EXPECT_EQ(p.AttachedTImage(), nullptr);
  InvertOp(p, "op");
}

TEST_F(ProcTest, FormatRefusedWithoutConversionEndsAfterTheUndoEntry)
{
  TIEBitmap img(4, 4, ie8g);
  FillRandom(img, 2, false);
  TSnapshot before = Snap(img);
  TVavevOdProc p(nullptr);
  p.SetAttachedIEBitmap(&img);
  p.SetAutoConvertFormat(false);
  InvertOp(p, "op", {ie24RGB});
  EXPECT_EQ(Snap(img), before);
  EXPECT_EQ(p.GetUndoCount(), 1);
  EXPECT_TRUE(p.CheckFormat({}));
  EXPECT_TRUE(p.CheckFormat({ie8g, ie1g}));
  EXPECT_FALSE(p.CheckFormat({ie1g}));
}

// Inside a masked selection only the selected pixels change; an 8-bit mask moves each channel
// toward the result by its value / 256; the alpha channel stays when the box's alpha stays
// opaque; undo gives everything back.
TEST_F(ProcTest, MaskedSelectionChangesOnlySelectedPixels)
{
  for (int bits : {1, 8}) {
    SCOPED_TRACE(bits);
    TIEBitmap img(20, 16, ie24RGB);
    FillRandom(img, 21, true);
    TSnapshot before = Snap(img);
    TMaskedProc p(nullptr);
    p.SetAttachedIEBitmap(&img);
    p.Mask.AllocateBits(20, 16, bits);
    for (int y = 3; y < 11; ++y)
      for (int x = 5; x < 9 + y % 4; ++x)
        p.Mask.SetPixel(x, y, bits == 1 ? 1 : 40 + 20 * x);
    InvertOp(p, "op");
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 20; ++x) {
        int m = p.Mask.GetPixel(x, y);
        const uint8_t* now = reinterpret_cast<uint8_t*>(img.GetPPixels_ie24RGB(x, y));
        const uint8_t* old = &before.Pixels[static_cast<size_t>(y * 60 + x * 3)];
        for (int c = 0; c < 3; ++c) {
          int d = old[c], s = 255 - d;
          int want = m == 0 ? d : bits == 1 ? s : d + static_cast<int>(std::floor((s - d) * m / 256.0));
          ASSERT_EQ(now[c], want) << x << "," << y << " channel " << c;
        }
      }
    EXPECT_EQ(Snap(img).Alpha, before.Alpha);
    p.Undo();
    EXPECT_EQ(Snap(img), before);
  }
}

TEST_F(ProcTest, EmptyMaskWorksOnTheWholeImage)
{
  TIEBitmap img(6, 6, ie8g);
  FillRandom(img, 4, false);
  TMaskedProc p(nullptr);
  p.SetAttachedIEBitmap(&img);
  p.Mask.AllocateBits(6, 6, 8);
  int x1, y1, x2, y2;
  TIEBitmap* b = nullptr;
  TIEMask* m = nullptr;
  ASSERT_TRUE(p.BeginImageProcessing({}, x1, y1, x2, y2, "op", b, m));
  EXPECT_EQ(b, &img);
  EXPECT_EQ(x2, 6);
  EXPECT_EQ(y2, 6);
  p.EndImageProcessing(b, m);
}

// The preference table picks the conversion for each format an operation refuses.
TEST_F(ProcTest, RefusedFormatsAreConvertedByThePreferenceTable)
{
  struct TCase
  {
    TIEPixelFormat From;
    TIEPixelFormatSet Allowed;
    TIEPixelFormat Want;
  };
  const TCase cases[] = {
      {ie8p, {ie24RGB}, ie24RGB},      {ie1g, {ie24RGB}, ie24RGB},           {ie1g, {ie16g, ie24RGB}, ie16g},
      {ie8g, {ie48RGB, ie32f}, ie32f}, {ie24RGB, {ie8g, ie8p}, ie8p},        {ie24RGB, {ie1g}, ie1g},
      {ie16g, {ie8p}, ie8p},           {ieCMYK, {ie8g, ieCIELab}, ieCIELab}, {ie48RGB, {ie16g, ie8g}, ie16g},
      {ieCIELab, {ie32f}, ie32f},      {ie32f, {ie1g, ie8g}, ie8g},          {ie8p, {ie1g}, ie1g},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.From) << " -> " << int(c.Want));
    TIEBitmap img(5, 4, c.From);
    FillRandom(img, 8, false);
    TVavevOdProc p(nullptr);
    p.SetAttachedIEBitmap(&img);
    int x1, y1, x2, y2;
    TIEBitmap* b = nullptr;
    TIEMask* m = nullptr;
    ASSERT_TRUE(p.BeginImageProcessing(c.Allowed, x1, y1, x2, y2, "op", b, m));
    EXPECT_EQ(img.GetPixelFormat(), c.Want);
    p.EndImageProcessing(b, m);
    // The undo entry kept the format the image had.
    p.Undo();
    EXPECT_EQ(img.GetPixelFormat(), c.From);
  }
}
