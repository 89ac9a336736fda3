// Every filter operation of the component in unusual situations: a 0 x 0 and a 1 x 1 image, a
// selection of one pixel and an allocated but empty selection, each pixel format the operation
// takes and ones it refuses (with and without automatic conversion), and undo after each. Run
// under ASan, this finds reads and writes outside the images; the checks say what must hold:
// undo gives back the image exactly, a refused format changes nothing, and a one-pixel selection
// leaves every other pixel alone.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "filtersfixture.h"
#include "imaging/proc/iefft.h"
#include "imaging/proc/iemedian.h"

namespace {

struct TOp
{
  const char* Name;
  TIEPixelFormatSet Takes; // empty: any format
  bool OnSelection;        // works inside the selection (others take the whole image)
  std::function<void(TVavevOdProc&)> Run;
};

const std::vector<TOp>& Ops()
{
  static const std::vector<TOp> ops = {
      {"PaintMark",
       {},
       true,
       [](TVavevOdProc& p) {
         p.PaintMark(1, TRGB{1, 2, 3});
       }},
      {"PaintPenMarker",
       {ie24RGB},
       false,
       [](TVavevOdProc& p) { p.PaintPenMarker(0, 0, 6, 0x0000FF, 0, 255); }},
      {"WriteHiddenText",
       {ie24RGB},
       false,
       [](TVavevOdProc& p) {
         p.WriteHiddenText("a");
         (void)p.ReadHiddenText();
       }},
      {"ClearHiddenText", {ie24RGB}, false, [](TVavevOdProc& p) { p.ClearHiddenText(); }},
      {"Fourier",
       {ie24RGB},
       false,
       [](TVavevOdProc& p) {
         std::unique_ptr<TIEFtImage> ft = p.FTCreateImage(ieitRGB, -1, -1);
         if (!ft) return;
         ft->ClearZone(-5, -5, 1, 1);
         p.FTDisplayFrom(ft.get());
         p.FTConvertFrom(ft.get());
       }},
      {"Blur", {ie8g, ie24RGB}, true, [](TVavevOdProc& p) { p.Blur(2); }},
      {"Sharpen", {ie24RGB}, true, [](TVavevOdProc& p) { p.Sharpen(10, 4); }},
      {"EdgeDetect", {ie24RGB}, false, [](TVavevOdProc& p) { p.EdgeDetect_ShenCastan(); }},
      {"Maximum", {}, true, [](TVavevOdProc& p) { p.Maximum(1); }},
      {"Minimum", {}, true, [](TVavevOdProc& p) { p.Minimum(3); }},
      {"Opening", {}, true, [](TVavevOdProc& p) { p.Opening(2); }},
      {"Closing", {}, true, [](TVavevOdProc& p) { p.Closing(1); }},
      {"RemoveIsolatedPixels", {ie1g}, true, [](TVavevOdProc& p) { p.RemoveIsolatedPixels(1, 2); }},
      {"RemoveNoise", {ie1g}, true, [](TVavevOdProc& p) { p.RemoveNoise(3, true); }},
      {"MedianFilter",
       {ie24RGB},
       true,
       [](TVavevOdProc& p) { p.MedianFilter(3, 3, 50, 5, 10, 0, mfMedianFilter); }},
      {"MedianEdges",
       {ie24RGB},
       true,
       [](TVavevOdProc& p) { p.MedianFilter(5, 3, 50, 5, 10, 40, mfEdgeExtract); }},
      {"WallisFilter",
       {ie24RGB},
       true,
       [](TVavevOdProc& p) { p.WallisFilter(20, 20, 50, 50, 2, 40, 80, false); }},
      {"AddSoftShadow", {}, false, [](TVavevOdProc& p) { p.AddSoftShadow(2, 3, -2, true, 0); }},
      {"AddInnerShadow", {}, false, [](TVavevOdProc& p) { p.AddInnerShadow(3, -4, 1, 0x00FF00); }},
      {"RoundImage", {}, true, [](TVavevOdProc& p) { p.RoundImage(3, 2); }},
  };
  return ops;
}

enum TShape
{
  kEmpty,
  kOnePixel,
  kWhole,
  kOnePixelSelected,
  kEmptySelection
};

} // namespace

TEST(FilterOrders, SmallImagesSelectionsFormatsAndUndo)
{
  const TIEPixelFormat formats[] = {ie1g, ie8p, ie8g, ie16g, ie24RGB, ie48RGB};
  for (const TOp& op : Ops())
    for (TIEPixelFormat f : formats)
      for (TShape shape : {kEmpty, kOnePixel, kWhole, kOnePixelSelected, kEmptySelection})
        for (bool convert : {true, false}) {
          SCOPED_TRACE(std::string(op.Name) + " format " + std::to_string(int(f)) + " shape " +
                       std::to_string(int(shape)) + (convert ? " converting" : ""));
          const int W = shape == kEmpty ? 0 : shape == kOnePixel ? 1 : 11, H = W == 11 ? 9 : W;
          TIEBitmap img;
          img.Allocate(W, H, f);
          FillRandom(img, uint32_t(W * 7 + int(f)), false);
          const TSnapshot before = Snap(img);
          TMaskedProc p(nullptr);
          p.SetUndoLocation(ieMemory);
          p.SetUndoLimit(8);
          p.SetAutoConvertFormat(convert);
          p.SetAttachedIEBitmap(&img);
          if (shape == kOnePixelSelected || shape == kEmptySelection) {
            p.Mask.AllocateBits(W, H, 1);
            if (shape == kOnePixelSelected) p.Mask.SetPixel(4, 3, 1);
          }
          const int undos = p.GetUndoCount();
          op.Run(p);
          if (shape == kEmpty) {
            EXPECT_EQ(img.GetWidth(), 0);
          }
          const bool takes = op.Takes.Empty() || op.Takes.Contains(f);
          if (!takes && !convert) {
            EXPECT_EQ(Snap(img), before) << "a refused format changes nothing";
          }
          if (shape == kOnePixelSelected && op.OnSelection && img.GetPixelFormat() == f) {
            // With the one selected pixel put back, nothing may differ.
            TIEBitmap check, orig;
            check.Assign(&img);
            orig.Allocate(W, H, f);
            FillRandom(orig, uint32_t(W * 7 + int(f)), false);
            orig.CopyRectTo(&check, 4, 3, 4, 3, 1, 1);
            // A selection made partly transparent gives the image an alpha channel, opaque
            // outside the selection.
            if (check.GetHasAlphaChannel()) {
              for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x)
                  if (x != 4 || y != 3) {
                    ASSERT_EQ(check.GetAlphaChannel()->GetPixels_ie8(x, y), 255) << x << "," << y;
                  }
              check.RemoveAlphaChannel();
            }
            EXPECT_EQ(Snap(check), before) << "only the selected pixel may change";
          }
          if (p.GetUndoCount() > undos) {
            // The oldest of the operation's entries holds the image from before it.
            p.UndoAt(p.GetUndoCount() - undos - 1);
            EXPECT_EQ(Snap(img), before) << "undo gives the image back";
          }
        }
}

TEST(FilterOrders, ProgressHandlerDetachesTheImage)
{
  // The handler takes the image away from the component mid-operation: the operation finishes
  // on the image it started with, nothing is freed under it, and the image can be attached
  // again and used.
  for (const TOp& op : Ops())
    for (TIEPixelFormat f : {ie1g, ie24RGB}) {
      SCOPED_TRACE(std::string(op.Name) + " format " + std::to_string(int(f)));
      TIEBitmap img(30, 24, f);
      FillRandom(img, 3, false);
      TProcOn on(img);
      TVavevOdProc& p = on.P;
      int calls = 0;
      p.OnProgress = [&](TObject*, int) {
        if (calls++ == 0) p.SetAttachedIEBitmap(nullptr);
      };
      op.Run(p);
      p.OnProgress = nullptr;
      p.SetAttachedIEBitmap(&img);
      EXPECT_GT(img.GetWidth(), 0);
      op.Run(p);
    }
}
