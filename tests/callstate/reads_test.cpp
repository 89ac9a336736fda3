// Calls that only read or measure leave everything a user sees alone: the image's pixels,
// format, size and alpha channel, the undo and redo stacks, the selection, and the view's zoom
// and scroll position. Each call of the table runs on a view holding an image of each pixel
// format, with a selection, a zoom and a scroll position.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imaging/io/vavevodio.h"
#include "imaging/iobase/ieparams.h"
#include "imaging/proc/iefft.h"
#include "imaging/proc/iehistogram.h"
#include "imaging/proc/vavevodproc.h"
#include "imaging/view/vavevodview.h"
#include "platform/graphics/graphics.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"
#include "tests/callstate/callstate_fixture.h"
#include "tests/view/view_fixture.h"

namespace {

// Runs a table of calls against one view and compares two snapshots of it, taken just before and
// just after each call. For each image and each call, Load rebuilds the picture, alpha, selection,
// zoom and undo stack, the I/O parameters are reset, State copies what must stay, and the call
// runs. A refusal by exception does not skip the second snapshot. When the two differ, Describe
// puts the difference into words for the failure message. The table's closures share the fixture's
// View, Proc and IO, so each round has to start from a new Load and parameter reset.
struct TReadView : TVavevOdView
{
  using TVavevOdView::TVavevOdView;
};

// The state a read must leave as it found it.
struct TState
{
  // A copy of the bytes, so the snapshot taken before a call cannot follow what the call does to
  // the bitmap.
  TBytes Image;
  int Undo = 0, Redo = 0;
  bool Selected = false;
  std::vector<TPoint> Polygon;
  // Stays empty when the view has no selection mask, so a mask that appears or vanishes during a
  // call compares as different.
  TBytes Mask;
  double ZoomX = 0, ZoomY = 0;
  int ViewX = 0, ViewY = 0, Layers = 0;
  // The resolution, the view's and the one the next save writes.
  int DpiX = 0, DpiY = 0, ParamsDpiX = 0, ParamsDpiY = 0;
  // Compares member by member, so a field added here is checked at once. Describe lists the fields
  // by hand and needs its own line for it, or the failure message names nothing.
  bool operator==(const TState&) const = default;
};

class Reads : public testing::Test
{
protected:
  void SetUp() override
  {
    // Form keeps ownership; the pointers to the view and its components are only borrowed and are
    // never deleted here.
    View = PlaceTestView<TReadView>(Form, 200, 150);
    View->SetBounds(0, 0, 200, 150);
    Form->Show();
    Proc = View->GetVavevOdProc();
    IO = View->GetVavevOdIO();
    Proc->SetUndoLocation(ieMemory);
    // An image in plain memory: a platform bitmap holds only some of the formats.
    View->SetLegacyBitmap(false);
  }

  void Load(TIEPixelFormat Format, TIELocation Location)
  {
    TIEBitmap* b = View->GetIEBitmap();
    b->SetLocation(ieMemory);
    // Painted as 24-bit first and converted afterwards, so every format starts from the same
    // picture. The largest values are 89 * 2 = 178 and 69 * 3 = 207, so no gradient wraps past
    // 255. The third component is a checkerboard of 9 by 7 cells: x = 9, y = 0 gives (1 + 0) % 2 =
    // 1, hence 200.
    b->Allocate(90, 70, ie24RGB);
    for (int y = 0; y < 70; ++y)
      for (int x = 0; x < 90; ++x)
        b->SetPixels_ie24RGB(x, y,
                             TRGB{uint8_t(x * 2), uint8_t(y * 3), uint8_t(((x / 9 + y / 7) % 2) * 200)});
    if (Format != ie24RGB) b->SetPixelFormat(Format);
    // A small image goes to a temporary file only below its own threshold.
    b->SetMinFileSize(Location == ieFile ? 0 : INT32_MAX);
    // Comes after the conversion and the threshold; the check at the end of Load confirms that the
    // bitmap is still where the test asked for it.
    b->SetLocation(Location);
    // Part transparent, and colours under the transparent part that a conversion would lose.
    TIEBitmap* a = b->GetAlphaChannel();
    // Columns 0 to 19 are fully transparent; the others fall from 255 in the top row to 255 - 69 =
    // 186 in the last one.
    for (int y = 0; y < 70; ++y)
      for (int x = 0; x < 90; ++x)
        a->SetPixels_ie8(x, y, uint8_t(x < 20 ? 0 : 255 - y));
    // The channel now holds values below 255, so its full flag is cleared to match.
    a->SetFull(false);
    View->SetEnableAlphaChannel(true);
    View->Update();
    View->SelectionBase = iesbBitmap;
    View->Select(10, 5, 61, 41);
    View->SetZoom(150);
    View->SetViewXY(12, 7);
    // Load runs many times on the same Proc, so steps left by earlier rounds are dropped. One step
    // is then saved, so that a call which clears the undo stack shows as well as one which adds to
    // it.
    Proc->ClearAllUndo();
    Proc->ClearAllRedo();
    Proc->SaveUndoCaptioned("before");
    // Not fatal: a bitmap that ended up elsewhere is reported under the current trace, and the
    // round goes on.
    EXPECT_EQ(int(View->GetIEBitmap()->Location()), int(Location));
  }

  // Runs on both sides of a call, so whatever it reads must come out the same twice when nothing
  // happened in between.
  TState State()
  {
    TState s;
    s.Image = ImageBytes(*View->GetIEBitmap());
    s.Undo = Proc->GetUndoCount();
    s.Redo = Proc->GetRedoCount();
    s.Selected = View->SelectionExists();
    for (int i = 0; i < View->GetPolySelCount(); ++i)
      s.Polygon.push_back(View->GetPolySel(i));
    // The mask is read through GetPixel, row by row, so the snapshot does not depend on how the
    // mask packs its pixels.
    if (TIEMask* m = View->SelectionMask())
      for (int y = 0; y < m->Height(); ++y)
        for (int x = 0; x < m->Width(); ++x)
          s.Mask.push_back(uint8_t(m->GetPixel(x, y)));
    s.ZoomX = View->ZoomX();
    s.ZoomY = View->ZoomY();
    s.ViewX = View->ViewX();
    s.ViewY = View->ViewY();
    s.Layers = View->LayersCount();
    s.DpiX = View->DPIX();
    s.DpiY = View->DPIY();
    // Of the parameter record only the resolution is kept, which leaves a call free to set other
    // fields, as the depth entries of the table do.
    s.ParamsDpiX = IO->Params()->DPIX;
    s.ParamsDpiY = IO->Params()->DPIY;
    return s;
  }

  // HOME has to be set before the test runs, because the result of getenv goes straight into a
  // std::string. The same name gives the same path, which is how the cleanup at the end finds the
  // files.
  std::string TempFile(const std::string& Name)
  {
    // The scratch home the test main made.
    return std::string(std::getenv("HOME")) + "/callstate_" + Name;
  }

  std::unique_ptr<TCustomControl> Form;
  TReadView* View = nullptr;
  TVavevOdProc* Proc = nullptr;
  TVavevOdIO* IO = nullptr;
};

// One row of the table. Call runs once for every image, so it makes its own output objects each
// time and keeps nothing between runs.
struct TRead
{
  std::string Name;
  std::function<void()> Call;
};

// Returns an empty string for equal states, otherwise one word for each part that differs. An undo
// count that went from 1 to 2 gives " undo 1->2".
std::string Describe(const TState& A, const TState& B)
{
  std::string d;
  if (A.Image != B.Image) d += " image";
  if (A.Undo != B.Undo) d += " undo " + std::to_string(A.Undo) + "->" + std::to_string(B.Undo);
  if (A.Redo != B.Redo) d += " redo";
  if (A.Selected != B.Selected || A.Polygon != B.Polygon || A.Mask != B.Mask) d += " selection";
  if (A.ZoomX != B.ZoomX || A.ZoomY != B.ZoomY) d += " zoom";
  if (A.ViewX != B.ViewX || A.ViewY != B.ViewY) d += " scroll";
  if (A.Layers != B.Layers) d += " layers";
  if (A.DpiX != B.DpiX || A.DpiY != B.DpiY || A.ParamsDpiX != B.ParamsDpiX || A.ParamsDpiY != B.ParamsDpiY)
    d += " resolution";
  return d;
}

} // namespace

TEST_F(Reads, ReadsAndMeasuresLeaveTheImageTheSelectionAndTheViewAlone)
{
  // Declared ahead of the table because the closures capture it by reference. It is null while the
  // table is built; the loop fills it before each call, and other.get() is evaluated only when the
  // call runs.
  std::unique_ptr<TIEBitmap> other;
  const std::vector<TRead> reads = {
      // measurements
      {"GetHistogram",
       [&] {
         THistogramItem h[256];
         Proc->GetHistogram(h);
       }},
      {"CalcImageNumColors", [&] { Proc->CalcImageNumColors(); }},
      {"GetDominantColor",
       [&] {
         TRGB c;
         Proc->GetDominantColor(c);
       }},
      {"CalcDensityHistogram",
       [&] {
         std::vector<int32_t> r, c;
         Proc->CalcDensityHistogram(r, c, 100, 100);
       }},
      {"GetRGBChannel", [&] { Proc->GetRGBChannel(1); }},
      {"GetHSVChannel", [&] { Proc->GetHSVChannel(2); }},
      {"GetRGBChannelAll",
       [&] {
         TIEBitmap r, g, b;
         Proc->GetRGBChannelAll(&r, &g, &b);
       }},
      {"GetHSVChannelAll",
       [&] {
         TIEBitmap h, s, v;
         Proc->GetHSVChannelAll(&h, &s, &v);
       }},
      {"CalcImagePalette",
       [&] {
         TRGB pal[16];
         Proc->CalcImagePalette(pal, 16);
       }},
      {"SkewDetection", [&] { Proc->SkewDetection(60, 10, 1); }},
      {"SkewDetectionFine", [&] { Proc->SkewDetectionFine(0, 1, 5, true); }},
      {"CalcOrientation", [&] { Proc->CalcOrientation(); }},
      {"CompareWith",
       [&] {
         TIEBitmap diff;
         Proc->CompareWith(other.get(), &diff);
       }},
      {"ComputeImageEquality",
       [&] {
         double v[10];
         Proc->ComputeImageEquality(other.get(), v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9]);
       }},
      {"ReadHiddenText", [&] { Proc->ReadHiddenText(); }},
      {"GetHiddenDataSpace", [&] { Proc->GetHiddenDataSpace(); }},
      {"FTCreateImage", [&] { Proc->FTCreateImage(ieitGrayscale, 32, 32); }},
      {"ResampleTo another bitmap",
       [&] {
         TIEBitmap d;
         Proc->SetAutoUndo(false);
         Proc->ResampleTo(&d, 40, 30, rfLanczos3);
         // The entries after this one use the same Proc, hence the switch back on.
         Proc->SetAutoUndo(true);
       }},
      // copies
      {"CopyToClipboard", [&] { Proc->CopyToClipboard(true); }},
      {"SelCopyToClip", [&] { Proc->SelCopyToClip(true); }},
      {"CopySelectionToIEBitmap",
       [&] {
         TIEBitmap d;
         View->CopySelectionToIEBitmap(&d);
       }},
      {"CopySelectionToBitmap",
       [&] {
         TBitmap d;
         View->CopySelectionToBitmap(&d);
       }},
      {"CopyToBitmapWithAlpha",
       [&] {
         TBitmap d;
         d.SetPixelFormat(pf24bit);
         // The size of the image that Load makes.
         d.SetSize(90, 70);
         View->CopyToBitmapWithAlpha(&d, 0, 0);
       }},
      // the view's own reads
      {"GetIdealZoom", [&] { View->GetIdealZoom(); }},
      {"GetFitValue", [&] { View->GetFitValue(); }},
      {"GetMaxViewXY",
       [&] {
         int x, y;
         View->GetMaxViewXY(x, y);
       }},
      {"GetRenderRectangles",
       [&] {
         int v[8];
         View->GetRenderRectangles(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
       }},
      {"GetIdealComponentWidth",
       [&] {
         View->GetIdealComponentWidth();
         View->GetIdealComponentHeight();
       }},
      {"PaintRect", [&] { View->PaintRect(View->ClientRect()); }},
      {"DrawTo",
       [&] {
         TBitmap d;
         d.SetPixelFormat(pf24bit);
         // The size SetUp gives the view.
         d.SetSize(200, 150);
         View->DrawTo(d.Canvas());
       }},
      // printing's previews
      {"PreviewPrintImage",
       [&] {
         TBitmap d;
         IO->PreviewPrintImage(&d, 200, 260, nullptr, 1, 1, 1, 1, ievpCENTER, iehpCENTER, iesFITTOPAGE, 0, 0,
                               1.4);
       }},
      {"PrintImagePosEx",
       [&] {
         TBitmap d;
         d.SetPixelFormat(pf24bit);
         d.SetSize(120, 120);
         IO->PrintImagePosEx(d.Canvas(), 50, 50, 0.1, 0.1, 1.5, 1, 2.2);
       }},
      {"SaveToText", [&] { IO->SaveToText(TempFile("text.txt"), ioPNG, ietfBase64); }},
      {"SaveToFile", [&] { IO->SaveToFile(TempFile("file.png")); }},
  };
  std::vector<TRead> all = reads;
  // Every writer: a save reads the image.
  const std::vector<std::pair<const char*, TIEFileFormat>> writers = {
      {"BMP", ioBMP}, {"PNG", ioPNG}, {"JPEG", ioJPEG}, {"TIFF", ioTIFF},    {"GIF", ioGIF}, {"PCX", ioPCX},
      {"TGA", ioTGA}, {"PXM", ioPXM}, {"ICO", ioICO},   {"WBMP", ioWBMP},    {"PS", ioPS},   {"PDF", ioPDF},
      {"DCX", ioDCX}, {"J2K", ioJ2K}, {"JP2", ioJP2},   {"BMPRAW", ioBMPRAW}};
  // The format is copied into the closure, while the name is needed only for building the entry's
  // title.
  for (const auto& [name, format] : writers)
    all.push_back({std::string("SaveToStream ") + name, [&, format = format] {
                     TMemoryStream s;
                     IO->SaveToStream(&s, format);
                   }});
  // Writers asked for other depths than the image's.
  const std::vector<std::pair<int, int>> depths = {{1, 1}, {4, 1}, {8, 1}, {16, 1}, {8, 4}};
  // bps and spp are copies local to one turn of the loop, so the closure takes them by value; a
  // reference would dangle by the time it runs. Five depths with three formats add fifteen
  // entries.
  for (auto [bps, spp] : depths)
    for (TIEFileFormat format : {ioTIFF, ioPNG, ioBMP})
      all.push_back({"SaveToStream " + std::to_string(format) + " at " + std::to_string(bps) + "x" +
                         std::to_string(spp),
                     [&, bps = bps, spp = spp, format] {
                       // Set inside the call, after the first snapshot. It does not count as a
                       // change, since State reads no depth, and SetDefaultParams clears it before
                       // the next call.
                       IO->Params()->BITSPERSAMPLE = bps;
                       IO->Params()->SAMPLESPERPIXEL = spp;
                       TMemoryStream s;
                       IO->SaveToStream(&s, format);
                     }});

  std::vector<std::pair<TIEPixelFormat, TIELocation>> images;
  for (TIEPixelFormat format : {ie24RGB, ie1g, ie8p, ie8g, ie16g, ie32f, ieCMYK, ie48RGB, ieCIELab})
    images.emplace_back(format, ieMemory);
  // Rows in a temporary file (mapped one at a time) and in a platform bitmap.
  for (TIEPixelFormat format : {ie24RGB, ie1g, ie8p, ie48RGB})
    images.emplace_back(format, ieFile);
  for (TIEPixelFormat format : {ie24RGB, ie1g})
    images.emplace_back(format, ieTBitmap);
  for (const auto& [format, location] : images) {
    for (const TRead& r : all) {
      SCOPED_TRACE(testing::Message()
                   << r.Name << " on format " << int(format) << " at location " << int(location));
      // Reloaded for each call, not once per image, so damage done by one call is not blamed on
      // the next.
      Load(format, location);
      other = std::make_unique<TIEBitmap>();
      // An equal copy in a separate bitmap, made anew each round, so the comparing calls meet the
      // same size and format on both sides.
      other->Assign(View->GetIEBitmap());
      // Must precede the two resolution setters, or the defaults would overwrite their values.
      IO->Params()->SetDefaultParams();
      // Unequal and unusual: a save or a preview that takes it for a default shows.
      IO->Params()->SetDpiX(123);
      IO->Params()->SetDpiY(77);
      // Taken last, when all the preparation is done, so only the call lies between the two
      // snapshots.
      const TState before = State();
      try {
        r.Call();
      } catch (const Exception&) {
        // Refusing a format is fine; changing what the user sees is not.
      } catch (const std::exception& e) {
        // The library's own Exception is accepted as a refusal; another standard exception fails
        // the test. In both cases control goes on to the second snapshot.
        ADD_FAILURE() << "raised " << e.what();
      }
      const TState after = State();
      // Compared as a plain condition, so a failure prints the words from Describe and not the
      // bytes of two images.
      EXPECT_TRUE(after == before) << "changed:" << Describe(before, after);
    }
  }
  // Reached after failed expectations too, as those do not stop the test. The result is ignored,
  // since a refused save may have left no file.
  std::remove(TempFile("text.txt").c_str());
  std::remove(TempFile("file.png").c_str());
}
