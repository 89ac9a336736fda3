// The processing and I/O components working on a caller's platform bitmap: a measurement, a
// copy out, a preview or a save leaves that bitmap's pixels, format, colour table and size as
// they were and does not report it modified; the component's undo list and the resolution the
// next save writes stay too.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "imaging/io/vavevodio.h"
#include "imaging/iobase/ieparams.h"
#include "imaging/proc/iefft.h"
#include "imaging/proc/iehistogram.h"
#include "imaging/proc/vavevodproc.h"
#include "platform/graphics/graphics.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"
#include "tests/callstate/callstate_fixture.h"
#include "tests/codecs/codec_helpers.h"

namespace {

// Flattens a bitmap into one byte vector, so that a single == covers size, pixel format, pixels
// and colour table. The test takes it before and after an operation and wants the same bytes.
TBytes BitmapBytes(const TBitmap& B)
{
  TBytes out;
  const int head[4] = {B.Width(), B.Height(), int(B.PixelFormat()), B.ColorTableSize()};
  Append(out, head, sizeof head);
  // Bits per row rounded up to whole bytes: 53 pixels take 159 bytes at 24 bits and (53 + 7) / 8 =
  // 7 bytes at 1 bit. Row bytes beyond that hold no pixels and stay out of the comparison.
  const int used = (B.Width() * B.BitCount() + 7) / 8;
  for (int y = 0; y < B.Height(); ++y)
    Append(out, B.ScanLine(y), size_t(used));
  // The number of entries is already in head, so a table that grows or goes away differs there
  // too.
  if (B.ColorTableSize() > 0) Append(out, B.ColorTable(), sizeof(TRGBQuad) * size_t(B.ColorTableSize()));
  return out;
}

// One operation under test. Both components are passed in, so one list can hold processing and I/O
// calls alike; a lambda leaves the one it does not use unnamed.
struct TAttachedRead
{
  std::string Name;
  std::function<void(TVavevOdProc&, TVavevOdIO&)> Call;
};

} // namespace

TEST(AttachedBitmap, ReadsLeaveTheCallersBitmapUnmodified)
{
  TBitmap other;
  other.SetPixelFormat(pf24bit);
  other.SetSize(41, 29);
  // What these calls return or fill in is dropped: only their effect on the bitmap, the undo list
  // and the resolution is checked.
  const std::vector<TAttachedRead> reads = {
      {"GetHistogram",
       [](TVavevOdProc& p, TVavevOdIO&) {
         THistogramItem h[256];
         p.GetHistogram(h);
       }},
      {"CalcImageNumColors", [](TVavevOdProc& p, TVavevOdIO&) { p.CalcImageNumColors(); }},
      {"GetDominantColor",
       [](TVavevOdProc& p, TVavevOdIO&) {
         TRGB c;
         p.GetDominantColor(c);
       }},
      {"CalcImagePalette",
       [](TVavevOdProc& p, TVavevOdIO&) {
         TRGB pal[16];
         p.CalcImagePalette(pal, 16);
       }},
      {"SkewDetection", [](TVavevOdProc& p, TVavevOdIO&) { p.SkewDetection(60, 10, 1); }},
      {"CalcOrientation", [](TVavevOdProc& p, TVavevOdIO&) { p.CalcOrientation(); }},
      {"GetRGBChannel", [](TVavevOdProc& p, TVavevOdIO&) { p.GetRGBChannel(1); }},
      {"GetHSVChannelAll",
       [](TVavevOdProc& p, TVavevOdIO&) {
         TIEBitmap h, s, v;
         p.GetHSVChannelAll(&h, &s, &v);
       }},
      {"ComputeImageEquality",
       [](TVavevOdProc& p, TVavevOdIO&) {
         TIEBitmap o(53, 37, ie24RGB);
         double v[10];
         p.ComputeImageEquality(&o, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9]);
       }},
      {"CompareWith",
       [](TVavevOdProc& p, TVavevOdIO&) {
         TIEBitmap o(53, 37, ie24RGB), d;
         p.CompareWith(&o, &d);
       }},
      {"ReadHiddenText", [](TVavevOdProc& p, TVavevOdIO&) { p.ReadHiddenText(); }},
      {"FTCreateImage", [](TVavevOdProc& p, TVavevOdIO&) { p.FTCreateImage(ieitGrayscale, 32, 32); }},
      {"ResampleTo",
       [](TVavevOdProc& p, TVavevOdIO&) {
         TIEBitmap d;
         p.ResampleTo(&d, 20, 15, rfLanczos3);
       }},
      {"CopyToClipboard", [](TVavevOdProc& p, TVavevOdIO&) { p.CopyToClipboard(true); }},
      {"PreviewPrintImage",
       [](TVavevOdProc&, TVavevOdIO& io) {
         TBitmap d;
         io.PreviewPrintImage(&d, 200, 260, nullptr, 1, 1, 1, 1, ievpCENTER, iehpCENTER, iesFITTOPAGE, 0, 0,
                              1.4);
       }},
      {"SaveToText",
       [](TVavevOdProc&, TVavevOdIO& io) { io.SaveToText(Scratch("text.txt"), ioPNG, ietfBase64); }},
      {"SaveToFile", [](TVavevOdProc&, TVavevOdIO& io) { io.SaveToFile(Scratch("file.tif")); }},
  };
  // The 17 calls above and 13 file formats at 3 depths make 56 operations, each run on 4 platform
  // formats.
  std::vector<TAttachedRead> all = reads;
  for (TIEFileFormat format :
       {ioBMP, ioPNG, ioJPEG, ioTIFF, ioGIF, ioPCX, ioTGA, ioPXM, ioICO, ioWBMP, ioPS, ioPDF, ioJ2K})
    for (int bps : {0, 1, 8})
      all.push_back({"SaveToStream " + std::to_string(format) + " at " + std::to_string(bps),
                     [format, bps](TVavevOdProc&, TVavevOdIO& io) {
                       // At 0 the record keeps the depth it has; 1 and 8 ask for a single sample
                       // per pixel, so the writer must reduce a colour picture without doing so in
                       // the caller's bitmap.
                       if (bps) {
                         io.Params()->BITSPERSAMPLE = bps;
                         io.Params()->SAMPLESPERPIXEL = 1;
                       }
                       TMemoryStream s;
                       io.SaveToStream(&s, format);
                     }});

  for (TPixelFormat format : {pf24bit, pf1bit, pf8bit, pf32bit})
    for (const TAttachedRead& r : all) {
      SCOPED_TRACE(testing::Message() << r.Name << " on platform format " << int(format));
      // Bitmap and components are made anew for each operation, so a change made by one cannot
      // hide or cause a failure in the next.
      TBitmap b;
      b.SetPixelFormat(pf24bit);
      b.SetSize(53, 37);
      for (int y = 0; y < 37; ++y)
        for (int x = 0; x < 53; ++x)
          b.SetPixel(x, y,
                     TColor(((x * 5) & 0xFF) | (((y * 7) & 0xFF) << 8) | ((((x + y) / 5 % 3) * 90) << 16)));
      // Converting after drawing gives the four formats the same picture to start from.
      if (format != pf24bit) b.SetPixelFormat(format);
      TVavevOdProc proc(nullptr);
      TVavevOdIO io(nullptr);
      proc.SetAttachedBitmap(&b);
      io.SetAttachedBitmap(&b);
      proc.SetUndoLocation(ieMemory);
      // Automatic undo is off, so the entry saved next is the only one the test makes, and a call
      // that adds or clears entries moves the count away from 1.
      proc.SetAutoUndo(false);
      proc.SaveUndoCaptioned("before");
      // Two unequal values, so that swapped resolutions show as well as overwritten ones.
      io.Params()->SetDpiX(123);
      io.Params()->SetDpiY(77);
      int changes = 0;
      // Hooked up only after drawing, converting and attaching, so that the changes counted are
      // those of the operation alone.
      b.OnChange = [&](TObject*) { ++changes; };
      const TBytes before = BitmapBytes(b);
      try {
        r.Call(proc, io);
      } catch (const Exception&) {
        // Refusing a format is fine; changing the caller's bitmap is not.
      }
      // In the message, "alone" is the size of the bytes taken before the call.
      EXPECT_TRUE(BitmapBytes(b) == before) << FirstDifference(BitmapBytes(b), before);
      EXPECT_EQ(changes, 0) << "the bitmap was reported modified";
      EXPECT_EQ(proc.GetUndoCount(), 1);
      EXPECT_EQ(io.Params()->DPIX, 123);
      EXPECT_EQ(io.Params()->DPIY, 77);
    }
  // Each platform format's round writes to these same two names, so removing them once at the end
  // is enough.
  std::remove(Scratch("text.txt").c_str());
  std::remove(Scratch("file.tif").c_str());
}
