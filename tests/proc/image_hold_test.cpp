// A progress handler that reaches the image of a running operation through the bitmap itself
// (not through the component, whose busy guard refuses it): a change of storage is refused and
// leaves the image as it was; a deletion ends the operation at once, the rows other bands work
// on staying valid until it ends.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "imaging/core/ieparallel.h"
#include "imaging/proc/iemedian.h"
#include "imaging/proc/vavevodproc.h"
#include "platform/rtl/exceptions.h"
#include "tests/proc/procfixture.h"

namespace {

// Kernels that keep rows across their events: in place by rows, in bands, whole-image.
const std::vector<TProcCall>& RowKeepingOperations()
{
  static const std::vector<TProcCall> ops = {
      {"Sharpen", [](TVavevOdProc& p) { p.Sharpen(20, 4); }},
      {"Blur", [](TVavevOdProc& p) { p.Blur(2.5); }},
      {"HSLvar", [](TVavevOdProc& p) { p.HSLvar(30, 10, 5); }},
      {"Negative", [](TVavevOdProc& p) { p.Negative(); }},
      {"Rotate", [](TVavevOdProc& p) { p.Rotate(17); }},
      {"MedianFilter", [](TVavevOdProc& p) { p.MedianFilter(5, 5, 0, 0, 100, 0, mfMedianFilter); }},
      {"ConvertTo", [](TVavevOdProc& p) { p.ConvertTo(16); }},
  };
  return ops;
}

struct TChange
{
  const char* Name;
  std::function<void(TIEBitmap&)> Run;
};

const std::vector<TChange>& Changes()
{
  static const std::vector<TChange> changes = {
      {"Allocate smaller", [](TIEBitmap& b) { b.Allocate(4, 3, ie24RGB); }},
      {"Allocate larger", [](TIEBitmap& b) { b.Allocate(300, 200, ie48RGB); }},
      {"SetWidth", [](TIEBitmap& b) { b.SetWidth(5); }},
      {"SetHeight", [](TIEBitmap& b) { b.SetHeight(2); }},
      {"Resize", [](TIEBitmap& b) { b.Resize(7, 7, 0, 255, iehLeft, ievTop); }},
      {"ConvertToPixelFormat", [](TIEBitmap& b) { b.ConvertToPixelFormat(ie8g); }},
      {"SetLocation", [](TIEBitmap& b) { b.SetLocation(ieFile); }},
      {"FreeImage", [](TIEBitmap& b) { b.FreeImage(true); }},
      {"Assign",
       [](TIEBitmap& b) {
         TIEBitmap small(3, 3, ie8g);
         b.Assign(&small);
       }},
      {"SwitchTo",
       [](TIEBitmap& b) {
         TIEBitmap other;
         b.SwitchTo(&other);
       }},
      {"TakeImage",
       [](TIEBitmap& b) {
         TIEBitmap small(3, 3, ie24RGB);
         b.TakeImage(&small);
       }},
      {"RemoveAlphaChannel", [](TIEBitmap& b) { b.RemoveAlphaChannel(); }},
      {"alpha channel Allocate", [](TIEBitmap& b) { b.GetAlphaChannel()->Allocate(2, 2, ie8g); }},
  };
  return changes;
}

// Kernels split in bands even on these small images.
struct TSmallBands
{
  int64_t Saved = gIEParallelMinCost;
  TSmallBands() { gIEParallelMinCost = 64; }
  ~TSmallBands() { gIEParallelMinCost = Saved; }
};
} // namespace

TEST(ImageHold, StorageChangesThroughTheBitmapAreRefusedFromProgress)
{
  TSmallBands bands;
  TIEBitmap source(64, 48, ie24RGB);
  FillRandom(source, 11, true);
  for (const TProcCall& op : RowKeepingOperations()) {
    TIEBitmap expected;
    expected.Assign(&source);
    {
      TVavevOdProc p(nullptr);
      p.SetAutoUndo(false);
      p.SetAttachedIEBitmap(&expected);
      op.Run(p);
    }
    for (const TChange& change : Changes()) {
      SCOPED_TRACE(std::string(op.Name) + ", the handler tries " + change.Name);
      TIEBitmap image;
      image.Assign(&source);
      TVavevOdProc p(nullptr);
      p.SetAutoUndo(false);
      p.SetAttachedIEBitmap(&image);
      int events = 0, refused = 0;
      std::string message;
      p.OnProgress = [&](TObject*, int) {
        ++events;
        try {
          change.Run(image);
        } catch (const EInvalidOperation& e) {
          ++refused;
          message = e.what();
        }
      };
      op.Run(p);
      p.OnProgress = nullptr;
      ASSERT_GT(events, 0);
      EXPECT_EQ(refused, events);
      EXPECT_NE(message.find("running operation"), std::string::npos) << message;
      EXPECT_TRUE(Snap(image) == Snap(expected));
      // The hold ends with the operation.
      EXPECT_FALSE(image.Held());
      change.Run(image);
    }
  }
}

TEST(ImageHold, AnImageDeletedFromProgressEndsTheOperation)
{
  TSmallBands bands;
  for (const TProcCall& op : RowKeepingOperations()) {
    for (int at : {1, 50}) {
      SCOPED_TRACE(std::string(op.Name) + " deleted at event " + std::to_string(at));
      auto* image = new TIEBitmap(96, 64, ie24RGB);
      FillRandom(*image, 3, true);
      TVavevOdProc p(nullptr);
      p.SetAutoUndo(false);
      p.SetAttachedIEBitmap(image);
      int events = 0, after = 0;
      p.OnProgress = [&](TObject*, int) {
        if (!image) {
          ++after;
          return;
        }
        if (++events == at) {
          delete image;
          image = nullptr;
        }
      };
      bool ended = false;
      try {
        op.Run(p);
      } catch (const EInvalidOperation& e) {
        ended = true;
        EXPECT_NE(std::string(e.what()).find("freed"), std::string::npos) << e.what();
      }
      p.OnProgress = nullptr;
      p.SetAttachedIEBitmap(nullptr);
      if (image) { // fewer events than asked for
        delete image;
        continue;
      }
      EXPECT_TRUE(ended);
      EXPECT_EQ(after, 0);
    }
  }
}

TEST(ImageHold, HoldsAndLivesOnTheBitmapItself)
{
  TIEBitmap* image = new TIEBitmap(8, 8, ie24RGB);
  {
    TIEBitmapLife life(image);
    {
      TIEBitmapHold hold(image);
      EXPECT_TRUE(image->Held());
      EXPECT_THROW(image->SetWidth(2), EInvalidOperation);
      EXPECT_EQ(image->GetWidth(), 8);
      {
        TIEBitmapHold nested(image);
      }
      EXPECT_TRUE(image->Held());
    }
    // Kept but not held: the operation's own changes go through.
    image->SetWidth(4);
    EXPECT_EQ(image->GetWidth(), 4);
    uint8_t* row = static_cast<uint8_t*>(image->GetScanLine(1));
    delete image;
    EXPECT_FALSE(life.Alive());
    EXPECT_EQ(life.Bitmap(), nullptr);
    EXPECT_THROW(life.CheckAlive(), EInvalidOperation);
    row[0] = 1; // still the image's memory until the life ends
  }
  TIEBitmapLife none(nullptr);
  EXPECT_TRUE(none.Alive());
}
