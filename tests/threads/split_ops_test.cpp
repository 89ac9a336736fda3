// Every operation split over the worker pool gives the same bytes and the same progress events
// at 1 thread, 2 threads and the core count, on heights that do not divide into bands evenly;
// an abort from the progress event ends the operation the same way; two user threads running
// split operations at once get the results they would get alone.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "imaging/core/iebalance.h"
#include "imaging/core/iebitmap.h"
#include "imaging/core/iebw.h"
#include "imaging/core/ieconversions.h"
#include "imaging/core/ieflip.h"
#include "imaging/core/ieprocbase.h"
#include "imaging/core/ieprockit.h"
#include "imaging/core/ieqresample.h"
#include "imaging/core/ieqrotate.h"
#include "imaging/core/ieresample.h"
#include "imaging/proc/ieblur.h"
#include "imaging/proc/iefilter3x3.h"
#include "imaging/proc/iehistogram.h"
#include "imaging/proc/iemedian.h"
#include "imaging/proc/iemorph.h"
#include "imaging/proc/ierotation.h"
#include "imaging/proc/ietone.h"
#include "imaging/proc/iewarp.h"
#include "imaging/proc/vavevodproc.h"
#include "imaging/view/ielayermerge.h"
#include "imaging/view/ielayers.h"
#include "imaging/view/ietransitions.h"
#include "platform/graphics/gdi.h"
#include "platform/rtl/exceptions.h"
#include "tests/view/view_fixture.h"
#include "threads_fixture.h"

namespace {

// Gradients with noise: smooth areas, edges and fine detail, so every kernel's branches run.
void FillPhoto(TIEBitmap& b, uint32_t Seed)
{
  // The seed fixes the noise, so two calls with the same seed, size and format write the same
  // bytes. The tests depend on that: a reference run and a threaded run each build their own
  // picture and must start from equal ones.
  std::mt19937 rng(Seed);
  // Bits per row rounded up to whole bytes: 53 pixels make 159 bytes at 24 bits and 7 bytes at 1
  // bit. Padding after them is not written.
  const int bytes = (b.GetWidth() * b.GetBitCount() + 7) / 8;
  for (int y = 0; y < b.GetHeight(); ++y) {
    auto* row = static_cast<uint8_t*>(b.GetScanLine(y));
    // The sum is taken modulo 256 before the XOR, because ^ binds looser than %. Rows alternate in
    // groups of seven between plain and 90 brighter, which makes the horizontal edges: at y = 7, i
    // = 10 the value is 50 + 21 + 90 = 161. About one byte in eight then has its low six bits
    // disturbed by a second draw from rng.
    for (int i = 0; i < bytes; ++i)
      row[i] = uint8_t((i * 5 + y * 3 + (y / 7 % 2) * 90) % 256 ^ (rng() % 8 == 0 ? rng() & 0x3F : 0));
  }
}

// Flattens an image into one comparable vector: a byte for the pixel format, width and height as
// four bytes each, lowest byte first, then the rows. The nine leading bytes make a wrong size or
// format show up even where the pixels agree or there are none; a width of 301 is stored as 45, 1,
// 0, 0.
std::vector<uint8_t> Bytes(TIEBitmap& b)
{
  std::vector<uint8_t> out;
  // The same rounding as in FillPhoto, so row padding stays out of the comparison. In a 1-bit row
  // of 53 pixels the three spare bits of the seventh byte are still compared.
  const int bytes = (b.GetWidth() * b.GetBitCount() + 7) / 8;
  out.push_back(uint8_t(b.GetPixelFormat()));
  for (int v : {b.GetWidth(), b.GetHeight()})
    for (int k = 0; k < 4; ++k)
      out.push_back(uint8_t(v >> (8 * k)));
  for (int y = 0; y < b.GetHeight(); ++y) {
    auto* row = static_cast<const uint8_t*>(b.GetScanLine(y));
    out.insert(out.end(), row, row + bytes);
  }
  return out;
}

// What one run is judged by: the result image flattened by Bytes, and the progress percentages in
// the order they arrived. Both must match the one-thread run.
struct TResult
{
  std::vector<uint8_t> Pixels;
  std::vector<int> Percents;
};

// An operation on a fresh w x h image; it returns the image that holds its result.
using TOp = std::function<TIEBitmap*(TIEBitmap& Image, TIEBitmap& Other, const TIEProgressEvent& Progress)>;

// One row of the table in Cases. Format is what RunCase allocates Image in, while Other starts as
// 24-bit whatever Format says. Name is a key as well as a label: several tests pick their cases by
// its exact text, so a renamed case has to be renamed in their lists too.
struct TCase
{
  const char* Name;
  TIEPixelFormat Format;
  TOp Op;
};

// Lets a lambda write the operation and its result in one return: the comma operator runs the call
// first, drops its value, and yields the pointer to the image changed in place.
TIEBitmap* Self(TIEBitmap& b)
{
  return &b;
}

// The image under a translucent copy of Other shifted by a few pixels (with alpha), the upper
// one combined by Op, through Mask when given; the result replaces Other.
TIEBitmap* Merge(TIEBitmap& Image, TIEBitmap& Other, TIERenderOperation Op, bool WithMask)
{
  // The upper layer works on a copy, because Other itself is the destination of the merge below
  // and would otherwise be read while it is being replaced.
  auto* upper = new TIEBitmap();
  upper->Assign(&Other);
  FillPhoto(*upper->GetAlphaChannel(), 4);
  // The alpha rows were written directly, so the mark that calls the channel full has to be
  // cleared by hand for the values to count.
  upper->GetAlphaChannel()->SetFull(false);
  TIELayer lower(nullptr, &Image, true), top(nullptr, upper, true);
  // Image is a local of RunCase and is only borrowed here, so the layer must not delete it. The
  // heap copy in upper is left to its own layer.
  lower.FreeBitmapOnDestroy = false;
  top.PosX = 3;
  // Placed so that the upper layer covers part of the lower one: for a 53 x 17 image Other is 29 x
  // 9, so it spans columns 3 to 31 and rows 5 to 13. Bands then meet rows above, inside and below
  // it. At heights 1 and 2 the division gives row 0.
  top.PosY = Image.GetHeight() / 3;
  top.Transparency = 200;
  top.Operation = Op;
  std::unique_ptr<TIELayer> mask;
  // The mask has the size of Image, not of the upper layer. Without one, mask.get() passes null to
  // the merge.
  if (WithMask) {
    auto* m = new TIEBitmap(Image.GetWidth(), Image.GetHeight(), ie8g);
    FillPhoto(*m, 8);
    mask = std::make_unique<TIELayer>(nullptr, m, true);
    mask->IsMask = true;
  }
  IELayersMerge(&lower, &top, mask.get(), &Other, rfNone, 0x404040, false);
  return &Other;
}

// Frame Step (of 1000) of a transition of kind Type from Image to a picture made from Other,
// copied into Other.
TIEBitmap* TransitionFrame(TIEBitmap& Image, TIEBitmap& Other, TIETransitionType Type, int Step)
{
  const int w = Image.GetWidth(), h = Image.GetHeight();
  TBitmap before, after, frame;
  // Both pictures get the size of Image and 24 bits, which the copies of three bytes per pixel
  // below rely on; Image has to be 24-bit as well.
  for (TBitmap* b : {&before, &after}) {
    b->SetPixelFormat(pf24bit);
    b->SetSize(w, h);
  }
  // The picture to change to is Image turned upside down, so row 0 of 17 comes from row 16;
  // Other's own pixels are not read. The test on w skips row access for an image that has rows but
  // no columns.
  for (int y = 0; y < h && w > 0; ++y) {
    std::memcpy(before.ScanLine(y), Image.GetScanLine(y), size_t(w) * 3);
    std::memcpy(after.ScanLine(y), Image.GetScanLine(h - 1 - y), size_t(w) * 3);
  }
  TIETransitionEffects t(nullptr);
  t.Transition = Type;
  t.PrepareBitmap(&before, &after);
  t.CreateBitmapFrame(Step, &frame);
  // The size is taken from the frame that came back and not assumed to be that of Image, so a
  // frame of another size changes the header written by Bytes.
  Other.Allocate(frame.Width(), frame.Height(), ie24RGB);
  for (int y = 0; y < frame.Height() && frame.Width() > 0; ++y)
    std::memcpy(Other.GetScanLine(y), frame.ScanLine(y), size_t(frame.Width()) * 3);
  return &Other;
}

// The table is a local static, built once on the first call, and its elements stay in place, so
// Named can hand out pointers to them. The lambdas capture nothing and work on the images passed
// in, which lets several threads run the same case at once on their own images.
const std::vector<TCase>& Cases()
{
  static const std::vector<TCase> cases = {
      {"blur sigma 2 (taps)", ie24RGB,
       [](TIEBitmap& b, TIEBitmap&, const TIEProgressEvent& p) {
         return _IEGBlur(&b, 2, p, nullptr), Self(b);
       }},
      {"blur sigma 8 (taps)", ie24RGB,
       [](TIEBitmap& b, TIEBitmap&, const TIEProgressEvent& p) {
         return _IEGBlur(&b, 8, p, nullptr), Self(b);
       }},
      {"blur sigma 18 (recursive)", ie24RGB,
       [](TIEBitmap& b, TIEBitmap&, const TIEProgressEvent& p) {
         return _IEGBlur(&b, 18, p, nullptr), Self(b);
       }},
      {"blur gray rectangle", ie8g,
       [](TIEBitmap& b, TIEBitmap&, const TIEProgressEvent&) {
         // This call takes no progress event, so Percents stays empty and the bytes alone decide.
         // The limits shrink with the image: at width 7 the right value is 2, below the left value
         // 3, so the narrow sizes also try a rectangle turned inside out.
         return _IEGBlurRect(&b, 3, 0, b.GetWidth() - 5, b.GetHeight() - 1, 1.5), Self(b);
       }},
      {"sharpen", ie24RGB,
       [](TIEBitmap& b, TIEBitmap&, const TIEProgressEvent& p) {
         return _Sharpen(&b, 1, 0, b.GetWidth(), b.GetHeight(), 12, 4, p, nullptr), Self(b);
       }},
      {"median 5x5", ie24RGB,
       [](TIEBitmap& b, TIEBitmap&, const TIEProgressEvent& p) {
         return _IEMedianFilter(&b, 5, 5, 50, 50, 50, 40, mfMedianFilter, p, nullptr), Self(b);
       }},
      {"median sharpen 3x3", ie24RGB,
       [](TIEBitmap& b, TIEBitmap&, const TIEProgressEvent& p) {
         return _IEMedianFilter(&b, 3, 3, 50, 50, 30, 0, mfSharpen, p, nullptr), Self(b);
       }},
      {"morphology opening r2", ie24RGB,
       [](TIEBitmap& b, TIEBitmap&, const TIEProgressEvent& p) {
         return _MorphFilter(&b, 2, 2, 0, 0, b.GetWidth(), b.GetHeight(), p, nullptr), Self(b);
       }},
      {"morphology maximum r1, region", ie24RGB,
       [](TIEBitmap& b, TIEBitmap&, const TIEProgressEvent& p) {
         return _MorphFilter(&b, 1, 0, 2, 0, b.GetWidth() - 3, b.GetHeight(), p, nullptr), Self(b);
       }},
      {"3x3 filter", ie24RGB,
       [](TIEBitmap& b, TIEBitmap&, const TIEProgressEvent& p) {
         // Some operations take a progress record instead of an event and a sender, so the event
         // is wrapped in one here.
         TProgressRec r;
         r.fOnProgress = p;
         return _ApplyFilter(&b, *IEGetFilter(0), 0, 0, b.GetWidth(), b.GetHeight(), r), Self(b);
       }},
      {"3x3 filter gray", ie8g,
       [](TIEBitmap& b, TIEBitmap&, const TIEProgressEvent&) {
         return _ApplyFilter8(&b, *IEGetFilter(1), 1, 0, b.GetWidth(), b.GetHeight()), Self(b);
       }},
      {"shear rotation 30", ie24RGB,
       [](TIEBitmap& b, TIEBitmap&, const TIEProgressEvent& p) {
         return _RotateEx(&b, 30, true, TRGB{10, 20, 30}, p, nullptr), Self(b);
       }},
      {"shear rotation 100 gray", ie8g,
       [](TIEBitmap& b, TIEBitmap&, const TIEProgressEvent& p) {
         return _RotateEx8(&b, 100, true, 77, p, nullptr), Self(b);
       }},
      {"bicubic rotation", ie24RGB,
       [](TIEBitmap& b, TIEBitmap&, const TIEProgressEvent& p) {
         return _IEQRotate(&b, -17.5, 0x102030, ierBicubic, p, nullptr), Self(b);
       }},
      {"bilinear rotation 16-bit", ie16g,
       [](TIEBitmap& b, TIEBitmap&, const TIEProgressEvent& p) {
         return IERotateAnyFormat(&b, 12, 0, ierBilinear, p, nullptr), Self(b);
       }},
      {"HSV shift", ie24RGB,
       [](TIEBitmap& b, TIEBitmap&, const TIEProgressEvent& p) {
         return _HSVvar(&b, 40, -10, 5, 0, 0, b.GetWidth(), b.GetHeight(), p, nullptr), Self(b);
       }},
      {"HSL shift", ie24RGB,
       [](TIEBitmap& b, TIEBitmap&, const TIEProgressEvent& p) {
         return _HSLvar(&b, 40, -10, 5, 1, 0, b.GetWidth() - 1, b.GetHeight(), p, nullptr), Self(b);
       }},
      {"contrast", ie24RGB,
       [](TIEBitmap& b, TIEBitmap&, const TIEProgressEvent& p) {
         return _ContrastRGB(&b, 30, 128, 120, 110, 0, 0, b.GetWidth(), b.GetHeight(), p, nullptr), Self(b);
       }},
      {"contrast about the image's mean", ie24RGB,
       [](TIEBitmap& b, TIEBitmap&, const TIEProgressEvent& p) {
         int32_t r, g, bl;
         // The means have to be read before the contrast call, which overwrites the same image.
         // This case makes two passes; the next one asks a single call for both.
         _GetMediaContrastRGB(&b, r, g, bl);
         return _ContrastRGB(&b, 30, r, g, bl, 0, 0, b.GetWidth(), b.GetHeight(), p, nullptr), Self(b);
       }},
      {"contrast about the image's mean in one job", ie24RGB,
       [](TIEBitmap& b, TIEBitmap&, const TIEProgressEvent& p) {
         return IEContrastAboutMean24(&b, 30, p, nullptr), Self(b);
       }},
      {"gamma", ie24RGB,
       [](TIEBitmap& b, TIEBitmap&, const TIEProgressEvent& p) {
         return _IEGammaCorrect(&b, TIEChannels{iecRed, iecGreen, iecBlue}, p, nullptr, 1.8), Self(b);
       }},
      {"HSV channels", ie24RGB,
       [](TIEBitmap& b, TIEBitmap& o, const TIEProgressEvent& p) {
         // The source is passed again as the last output, so the operation reads and writes b in
         // place, and the first output is left out with null.
         return _GetHSVChannelAll(&b, nullptr, &o, &b, p, nullptr), Self(b);
       }},
      {"histogram of a rectangle", ie24RGB,
       [](TIEBitmap& b, TIEBitmap& o, const TIEProgressEvent&) {
         THistogram h;
         _GetHistogram(&b, h, 1, 0, b.GetWidth() - 1, b.GetHeight(), nullptr);
         // The counts are passed off as a gray image of one row, as wide as the table has bytes,
         // so Bytes can compare them like any other result. A count lost or added when bands are
         // combined changes some byte.
         o.Allocate(int(sizeof h), 1, ie8g);
         std::memcpy(o.GetScanLine(0), h, sizeof h);
         return &o;
       }},
      {"merge", ie24RGB,
       [](TIEBitmap& b, TIEBitmap& o, const TIEProgressEvent& p) {
         return _Merge(&b, &o, 30, 0, 0, b.GetWidth(), b.GetHeight(), p, nullptr), Self(b);
       }},
      {"negative of a region", ie24RGB,
       [](TIEBitmap& b, TIEBitmap&, const TIEProgressEvent& p) {
         return _Negative(&b, 2, 0, b.GetWidth() - 1, b.GetHeight(), p, nullptr), Self(b);
       }},
      {"negative 48-bit", ie48RGB,
       [](TIEBitmap& b, TIEBitmap&, const TIEProgressEvent& p) {
         return _Negative(&b, 0, 0, b.GetWidth(), b.GetHeight(), p, nullptr), Self(b);
       }},
      {"colorize", ie24RGB,
       [](TIEBitmap& b, TIEBitmap&, const TIEProgressEvent& p) {
         return IEColorize(&b, 200, 60, 1.3, p, nullptr), Self(b);
       }},
      {"flip horizontal", ie24RGB,
       [](TIEBitmap& b, TIEBitmap&, const TIEProgressEvent&) { return _FlipEx(&b, fdHorizontal), Self(b); }},
      {"flip horizontal 1-bit", ie1g,
       [](TIEBitmap& b, TIEBitmap&, const TIEProgressEvent&) { return _FlipEx(&b, fdHorizontal), Self(b); }},
      {"flip vertical with alpha", ie24RGB,
       [](TIEBitmap& b, TIEBitmap& o, const TIEProgressEvent&) {
         FillPhoto(*b.GetAlphaChannel(), 6);
         _FlipEx(&b, fdVertical);
         // The alpha channel is returned in place of the colours, to check that it is flipped
         // along with them. The case after this one compares the colours.
         o.Assign(b.GetAlphaChannel());
         return &o;
       }},
      {"flip vertical", ie24RGB,
       [](TIEBitmap& b, TIEBitmap&, const TIEProgressEvent&) { return _FlipEx(&b, fdVertical), Self(b); }},
      {"quarter turn left", ie24RGB,
       [](TIEBitmap& b, TIEBitmap&, const TIEProgressEvent& p) {
         return _RotateEx(&b, 90, false, TRGB{1, 2, 3}, p, nullptr), Self(b);
       }},
      {"quarter turn right, gray", ie8g,
       [](TIEBitmap& b, TIEBitmap&, const TIEProgressEvent& p) {
         return _RotateEx8(&b, -90, true, 7, p, nullptr), Self(b);
       }},
      {"to gray", ie24RGB,
       [](TIEBitmap& b, TIEBitmap&, const TIEProgressEvent&) { return b.SetPixelFormat(ie8g), Self(b); }},
      {"to 1 bit, ordered", ie24RGB,
       [](TIEBitmap& b, TIEBitmap&, const TIEProgressEvent&) {
         // The method must be set before SetPixelFormat, since that call does the conversion.
         b.SetDitherMethod(ieOrdered);
         return b.SetPixelFormat(ie1g), Self(b);
       }},
      {"to 1 bit, threshold at the mean", ie24RGB,
       [](TIEBitmap& b, TIEBitmap& o, const TIEProgressEvent& p) {
         TProgressRec r;
         r.fOnProgress = p;
         o.Allocate(b.GetWidth(), b.GetHeight(), ie1g);
         return _ConvertToBWThresholdEx(&b, &o, -1, r), &o;
       }},
      {"to 48-bit", ie24RGB,
       [](TIEBitmap& b, TIEBitmap&, const TIEProgressEvent&) { return b.SetPixelFormat(ie48RGB), Self(b); }},
      {"gray to RGB", ie8g,
       [](TIEBitmap& b, TIEBitmap&, const TIEProgressEvent&) { return b.SetPixelFormat(ie24RGB), Self(b); }},
      {"resample Lanczos3 down", ie24RGB,
       [](TIEBitmap& b, TIEBitmap& o, const TIEProgressEvent& p) {
         // The destination's size sets the scale: 53 x 17 becomes 36 x 12. Adding 1 keeps the size
         // above zero, since a 1 x 1 source would otherwise give 0 x 0.
         o.Allocate(b.GetWidth() * 2 / 3 + 1, b.GetHeight() * 2 / 3 + 1, ie24RGB);
         return _IEResampleIEBitmap(&b, &o, rfLanczos3, p, nullptr), &o;
       }},
      {"resample triangle up", ie24RGB,
       [](TIEBitmap& b, TIEBitmap& o, const TIEProgressEvent& p) {
         // Enlarges by about one half: 53 x 17 becomes 79 x 26.
         o.Allocate(b.GetWidth() * 3 / 2, b.GetHeight() * 3 / 2 + 1, ie24RGB);
         return _IEResampleIEBitmap(&b, &o, rfTriangle, p, nullptr), &o;
       }},
      {"resample fast linear", ie24RGB,
       [](TIEBitmap& b, TIEBitmap& o, const TIEProgressEvent& p) {
         o.Allocate(b.GetWidth() / 3 + 1, b.GetHeight() / 3 + 1, ie24RGB);
         return _ResampleLinearEx(&b, &o, p, nullptr), &o;
       }},
      {"layer merge", ie24RGB,
       [](TIEBitmap& b, TIEBitmap& o, const TIEProgressEvent&) { return Merge(b, o, ielNormal, false); }},
      {"layer merge, operation and mask", ie24RGB,
       [](TIEBitmap& b, TIEBitmap& o, const TIEProgressEvent&) { return Merge(b, o, ielMul, true); }},
      {"area resample (bilinear down)", ie24RGB,
       [](TIEBitmap& b, TIEBitmap& o, const TIEProgressEvent& p) {
         o.Allocate(b.GetWidth() / 3 + 1, b.GetHeight() / 3 + 1, ie24RGB);
         return _IEQResample(&b, &o, 0, p, nullptr), &o;
       }},
      {"render zoomed out, bilinear", ie24RGB,
       [](TIEBitmap& b, TIEBitmap& o, const TIEProgressEvent&) {
         o.Allocate(b.GetWidth() / 3 + 2, b.GetHeight() / 3 + 1, ie24RGB);
         // The destination is filled first because the drawing starts at column 1: column 0 is
         // part of the compared result and needs known bytes. At 53 x 17 the destination is 19 x
         // 6, and the source is read from column 2 on.
         FillPhoto(o, 9);
         b.RenderToTIEBitmapEx(&o, 1, 0, o.GetWidth() - 1, o.GetHeight(), 2, 0, b.GetWidth() - 2,
                               b.GetHeight(), 255, rfBilinear, ielNormal);
         return &o;
       }},
      {"render zoomed out, bilinear, straight into the destination", ie24RGB,
       [](TIEBitmap& b, TIEBitmap& o, const TIEProgressEvent&) {
         o.Allocate(b.GetWidth() / 3 + 2, b.GetHeight() / 3 + 1, ie24RGB);
         FillPhoto(o, 9);
         // Here the target rectangle is the entire destination, unlike the case above, which
         // starts at column 1. The source still starts at column 1, so the two offsets differ.
         b.RenderToTIEBitmapEx(&o, 0, 0, o.GetWidth(), o.GetHeight(), 1, 0, b.GetWidth() - 1, b.GetHeight(),
                               255, rfBilinear, ielNormal);
         return &o;
       }},
      {"render zoomed in, Lanczos3, straight into the destination", ie24RGB,
       [](TIEBitmap& b, TIEBitmap& o, const TIEProgressEvent&) {
         o.Allocate(b.GetWidth() * 3 / 2, b.GetHeight() * 3 / 2 + 1, ie24RGB);
         FillPhoto(o, 9);
         b.RenderToTIEBitmapEx(&o, 0, 0, o.GetWidth(), o.GetHeight(), 0, 0, b.GetWidth(), b.GetHeight(), 255,
                               rfLanczos3, ielNormal);
         return &o;
       }},
      {"render zoomed out", ie24RGB,
       [](TIEBitmap& b, TIEBitmap& o, const TIEProgressEvent&) {
         o.Allocate(b.GetWidth() / 3 + 2, b.GetHeight() / 3 + 1, ie24RGB);
         FillPhoto(o, 9);
         b.RenderToTIEBitmapEx(&o, 1, 0, o.GetWidth() - 1, o.GetHeight(), 0, 0, b.GetWidth(), b.GetHeight(),
                               255, rfNone, ielNormal);
         return &o;
       }},
      {"render zoomed in, translucent", ie24RGB,
       [](TIEBitmap& b, TIEBitmap& o, const TIEProgressEvent&) {
         o.Allocate(b.GetWidth() * 2, b.GetHeight() * 5 / 2, ie24RGB);
         FillPhoto(o, 9);
         // Opacity 140 of 255 mixes in what the destination held, so its earlier fill affects the
         // result. The scales differ by direction: 53 x 17 becomes 106 x 42.
         b.RenderToTIEBitmapEx(&o, 0, 0, o.GetWidth(), o.GetHeight(), 0, 0, b.GetWidth(), b.GetHeight(), 140,
                               rfNone, ielNormal);
         return &o;
       }},
      {"quarter turn", ie24RGB,
       [](TIEBitmap& b, TIEBitmap& o, const TIEProgressEvent&) { return _Rot90Ex(&b, &o), &o; }},
      {"transition: cross dissolve", ie24RGB,
       [](TIEBitmap& b, TIEBitmap& o, const TIEProgressEvent&) {
         return TransitionFrame(b, o, iettCrossDissolve, 370);
       }},
      {"transition: fade out then in", ie24RGB,
       [](TIEBitmap& b, TIEBitmap& o, const TIEProgressEvent&) {
         return TransitionFrame(b, o, iettFadeOutIn, 640);
       }},
      {"transition: first frame of a wipe", ie24RGB,
       [](TIEBitmap& b, TIEBitmap& o, const TIEProgressEvent&) {
         return TransitionFrame(b, o, iettLeftRight1, 0);
       }},
      {"warp frame", ie24RGB,
       [](TIEBitmap& b, TIEBitmap& o, const TIEProgressEvent&) {
         const int h = b.GetHeight();
         // Two pairs of guide lines: the first moves 4 pixels to the right as a whole, the second
         // moves by 3 at one end and 5 at the other and follows the image's height. The 2 in the
         // call below is the length of both arrays.
         const TIELine from[2] = {{2, 0, 40, 0}, {0, 0, 20, h}}, to[2] = {{6, 0, 44, 0}, {3, 0, 25, h}};
         std::unique_ptr<TIEBitmap> frame = IEFields_warpFrame(&b, from, to, 2, 1, 3);
         // RunCase reads the returned image, so a missing frame becomes an exception here. The
         // tests with empty and narrow images accept that as a refusal.
         if (!frame) throw std::runtime_error("no warp frame");
         o.Assign(frame.get());
         return &o;
       }},
      {"table map into another image, from rows kept in a file", ie24RGB,
       [](TIEBitmap& b, TIEBitmap& o, const TIEProgressEvent&) {
         TIEBitmap file;
         // A minimum of zero lets even the smallest image go to a file. This and the location must
         // be set before Allocate, which creates the storage.
         file.SetMinFileSize(0);
         file.SetLocation(ieFile);
         file.Allocate(b.GetWidth(), b.GetHeight(), ie24RGB);
         for (int y = 0; y < b.GetHeight(); ++y)
           std::memcpy(file.GetScanLine(y), b.GetScanLine(y), size_t(b.GetWidth()) * 3);
         TIELut3 lut;
         // Each channel gets its own falling curve, so channels mixed up by a band would show:
         // input 200 maps to 55, 155 and 189 in channels 0, 1 and 2.
         for (int c = 0; c < 3; ++c)
           for (int i = 0; i < 256; ++i)
             lut.T[c][i] = uint8_t(255 - i / (c + 1));
         o.Allocate(b.GetWidth(), b.GetHeight(), ie24RGB);
         IEMapImage24To(&file, &o, lut);
         return &o;
       }},
      {"render gray 1:1 with alpha", ie8g,
       [](TIEBitmap& b, TIEBitmap& o, const TIEProgressEvent&) {
         TIEBitmap* a = b.GetAlphaChannel();
         FillPhoto(*a, 3);
         a->SetFull(false);
         o.Allocate(b.GetWidth(), b.GetHeight(), ie24RGB);
         FillPhoto(o, 9);
         b.RenderToTIEBitmapEx(&o, 0, 0, b.GetWidth(), b.GetHeight(), 0, 0, b.GetWidth(), b.GetHeight(), 255,
                               rfNone, ielNormal);
         return &o;
       }},
  };
  return cases;
}

// InFile: the image's rows live in a temporary file (mapped one at a time).
TResult RunCase(const TCase& c, int Width, int Height, std::function<void(int)> Hook = {},
                bool InFile = false)
{
  // Other is smaller than the image in the usual sizes, 29 x 9 beside 53 x 17, and is never empty,
  // even when Width and Height are 0 (3 x 1). The image is created without a size so that its
  // location can still be chosen before Allocate. Both live until Bytes has copied the result, to
  // which out may point.
  TIEBitmap image, other(Width / 2 + 3, Height / 2 + 1, ie24RGB);
  if (InFile) {
    image.SetMinFileSize(0);
    image.SetLocation(ieFile);
  }
  image.Allocate(Width, Height, c.Format);
  // The seed comes from the size (53 x 17 gives 1660), so repeated runs of one size start from the
  // same picture.
  FillPhoto(image, uint32_t(Width * 31 + Height));
  FillPhoto(other, 5);
  TResult r;
  // The percentage is stored before Hook runs, and without a lock, so events must arrive one at a
  // time. If Hook throws, r is lost with the exception; a test that aborts has to collect the
  // percentages itself.
  TIEBitmap* out = c.Op(image, other, [&](TObject*, int Percent) {
    r.Percents.push_back(Percent);
    if (Hook) Hook(Percent);
  });
  r.Pixels = Bytes(*out);
  return r;
}

// Tiny bands, so 17 rows split too.
TEST(SplitOperations, SameBytesAndProgressAtEveryThreadCount)
{
  TMinCostScope cost(1);
  for (const TCase& c : Cases())
    for (const int height : {1, 2, 17, 1001}) {
      // Both widths are odd, and 17 and 1001 rows leave one row over when halved.
      const int width = height == 1001 ? 61 : 53;
      TResult reference;
      for (const int threads : ThreadCounts()) {
        TThreadCountScope scope(threads);
        const TResult r = RunCase(c, width, height);
        // ThreadCounts must give 1 first: this pass fills the reference the later ones are held
        // to.
        if (threads == 1) {
          reference = r;
          continue;
        }
        // Compared inside EXPECT_TRUE so that a failure names the case instead of printing pixel
        // bytes. The percentages are few and worth printing, so they use EXPECT_EQ.
        EXPECT_TRUE(r.Pixels == reference.Pixels)
            << c.Name << ", " << height << " rows, " << threads << " threads";
        EXPECT_EQ(r.Percents, reference.Percents)
            << c.Name << ", " << height << " rows, " << threads << " threads";
      }
    }
}

// With the usual band threshold too (the image large enough to split on its own).
// The whole repaint of a view: the back buffer's composition (the layer resampled into it
// zoomed out, drawn by the banded renderer zoomed in) and its copy onto a 32-bit surface as the
// window gets it, both byte for byte at 1, 2 and the core count, at the usual thresholds.
TEST(SplitOperations, TheViewsRepaintIsTheSameAtEveryThreadCount)
{
  std::unique_ptr<TCustomControl> form;
  // PlaceTestView fills form, which has to stay alive for as long as the view pointer is used.
  TVavevOdView* view = PlaceTestView(form, 801, 603);
  view->SetBounds(0, 0, 801, 603);
  form->Show();
  TIEBitmap image(2417, 1803, ie24RGB);
  FillPhoto(image, 21);
  view->GetIEBitmap()->Assign(&image);
  // The image is about three times the view in each direction: at zoom 33 it comes to roughly 797
  // x 594 and nearly fills it, at 47.5 it is larger than the view, and at 400 the view shows some
  // 200 x 150 image pixels.
  struct Case
  {
    double zoom;
    TResampleFilter filter;
  } cases[] = {{33, rfBilinear}, {47.5, rfLanczos3}, {400, rfNone}};
  for (const Case& c : cases) {
    view->SetZoomFilter(c.filter);
    view->SetZoom(c.zoom);
    std::vector<uint8_t> buffer, window;
    for (const int threads : ThreadCounts()) {
      TThreadCountScope scope(threads);
      // The view is asked to refresh after the thread count is set, so that the buffer read below
      // belongs to this count and is not one left from the count before.
      view->Update();
      view->PaintRect(view->ClientRect());
      TBitmap* back = view->BackBuffer();
      TBitmap shown;
      shown.SetPixelFormat(pf32bit);
      shown.SetSize(back->Width(), back->Height());
      BitBlt(shown.Canvas()->Handle(), 0, 0, back->Width(), back->Height(), back->Canvas()->Handle(), 0, 0,
             SRCCOPY);
      std::vector<uint8_t> b, w;
      // The back buffer is read as 3 bytes per pixel and the copy as 4, without row padding: 2403
      // and 3204 bytes for a row of 801 pixels.
      for (int y = 0; y < back->Height(); ++y) {
        const auto* r = static_cast<const uint8_t*>(back->ScanLine(y));
        b.insert(b.end(), r, r + size_t(back->Width()) * 3);
        const auto* q = static_cast<const uint8_t*>(shown.ScanLine(y));
        w.insert(w.end(), q, q + size_t(back->Width()) * 4);
      }
      if (threads == 1) {
        // The first pass moves its bytes out, leaving b and w empty, and must skip the comparisons
        // below.
        buffer = std::move(b), window = std::move(w);
        continue;
      }
      EXPECT_EQ(b, buffer) << "zoom " << c.zoom << " at " << threads << " threads: back buffer";
      EXPECT_EQ(w, window) << "zoom " << c.zoom << " at " << threads << " threads: window copy";
    }
  }
}

TEST(SplitOperations, LargeImagesSplitUnderTheUsualThreshold)
{
  // Checks the premise first: 1001 rows of 3600 bytes have to split into more than one band at the
  // normal threshold, or the runs below would compare unsplit work with itself. For the same
  // reason this test sets no TMinCostScope.
  ASSERT_GT(IEParallelBands(1001, 3 * 1200), 1);
  for (const char* name : {"blur sigma 2 (taps)", "median 5x5", "resample Lanczos3 down", "render zoomed out",
                           "contrast about the image's mean", "contrast about the image's mean in one job",
                           "to 1 bit, threshold at the mean"})
    for (const TCase& c : Cases())
      if (std::string(c.Name) == name) {
        TResult reference;
        for (const int threads : {1, MaxThreads()}) {
          TThreadCountScope scope(threads);
          const TResult r = RunCase(c, 1200, 1001);
          if (threads == 1)
            reference = r;
          else
            EXPECT_TRUE(r.Pixels == reference.Pixels && r.Percents == reference.Percents) << name;
        }
      }
}

// An exception from the progress event reaches the caller after the same events at 1 and N
// threads, and the image is left usable.
TEST(SplitOperations, AnAbortFromProgressEndsTheSameWay)
{
  TMinCostScope cost(1);
  for (const char* name :
       {"blur sigma 2 (taps)", "median 5x5", "contrast", "morphology opening r2", "resample Lanczos3 down",
        "shear rotation 30", "contrast about the image's mean in one job", "to 1 bit, threshold at the mean"})
    for (const TCase& c : Cases())
      if (std::string(c.Name) == name) {
        std::vector<int> reference;
        for (const int threads : ThreadCounts()) {
          TThreadCountScope scope(threads);
          std::vector<int> seen;
          // The images in RunCase are destroyed as the exception passes through it, so the bands
          // must have stopped using them by then. EXPECT_THROW also fails if the operation ends
          // without reporting 30 percent or more.
          EXPECT_THROW(RunCase(c, 40, 1001,
                               [&](int Percent) {
                                 // Recorded before the throw, so the last entry is the event that
                                 // aborted. An event delivered after it would lengthen the list
                                 // and break the match with one thread.
                                 seen.push_back(Percent);
                                 if (Percent >= 30) throw std::runtime_error("stop");
                               }),
                       std::runtime_error)
              << name;
          if (threads == 1)
            reference = seen;
          else
            EXPECT_EQ(seen, reference) << name << ", " << threads << " threads";
        }
      }
}

// Two user threads, each with its own processing component, run split operations at once.
TEST(SplitOperations, TwoComponentsOnTwoThreadsAtOnce)
{
  TMinCostScope cost(1 << 12);
  // The count belongs to the pool both user threads share, so it is set once here and not inside
  // work.
  TThreadCountScope scope(MaxThreads());
  // The lambda captures nothing, and each call has its own image and component, so two calls have
  // only the pool and the library's own state in common. The image is declared before proc and
  // therefore outlives the component attached to it.
  auto work = [](int seed, std::vector<uint8_t>& out) {
    TIEBitmap image(301, 257, ie24RGB);
    FillPhoto(image, uint32_t(seed));
    TVavevOdProc proc(nullptr);
    proc.SetAttachedIEBitmap(&image);
    proc.SetAutoUndo(false);
    for (int rep = 0; rep < 3; ++rep) {
      proc.Blur(2);
      proc.MedianFilter(3, 3, 50, 50, 50, 30, mfMedianFilter);
      proc.HSVvar(10, 5, 0);
      // Shrinks to 280 x 240 and goes back to 301 x 257, so each round starts at the original size
      // and any error is carried into the next round.
      proc.Resample(280, 240, rfLanczos3);
      proc.Resample(301, 257, rfTriangle);
    }
    out = Bytes(image);
  };
  std::vector<uint8_t> alone[2], together[2];
  // The expected bytes come from running the same work one after the other, at the same thread
  // count.
  work(1, alone[0]);
  work(2, alone[1]);
  // std::thread copies its arguments, so the output vectors go through std::ref. They may be read
  // only after both joins.
  std::thread a(work, 1, std::ref(together[0])), b(work, 2, std::ref(together[1]));
  a.join();
  b.join();
  EXPECT_TRUE(together[0] == alone[0]);
  EXPECT_TRUE(together[1] == alone[1]);
}

} // namespace

namespace {

// Finds the cases by name and returns them in the order of Names, so that results can be matched
// by index. The count check catches a name that is missing from the table or stands in it twice.
std::vector<const TCase*> Named(std::initializer_list<const char*> Names)
{
  std::vector<const TCase*> picked;
  for (const char* name : Names)
    for (const TCase& c : Cases())
      if (std::string(c.Name) == name) picked.push_back(&c);
  EXPECT_EQ(picked.size(), Names.size());
  return picked;
}

// A split operation started inside a band of another loop runs inline there (the pool does not
// nest, so it cannot wait on itself) and gives the bytes and events it gives alone.
TEST(SplitOperations, AnOperationInsideABandRunsInline)
{
  TMinCostScope cost(1);
  TThreadCountScope scope(MaxThreads());
  const std::vector<const TCase*> picked =
      Named({"blur sigma 2 (taps)", "median 5x5", "resample Lanczos3 down", "render zoomed out, bilinear",
             "layer merge", "to gray"});
  // The vector inside has its full size from the start, so each band assigns its own element and
  // no lock is needed; growing it from the bands would be a race.
  std::vector<TResult> alone, inside(picked.size());
  for (const TCase* c : picked)
    alone.push_back(RunCase(*c, 61, 101));
  std::atomic<bool> stop{false};
  // One band for each picked case, so several whole operations run at once, each starting its own
  // split from within a band. The progress argument is empty and stop stays false, so nothing ends
  // the loop early.
  RtlRunBands(
      int(picked.size()), [&](int b) { inside[size_t(b)] = RunCase(*picked[size_t(b)], 61, 101); }, {}, stop);
  for (size_t i = 0; i < picked.size(); ++i) {
    EXPECT_TRUE(inside[i].Pixels == alone[i].Pixels) << picked[i]->Name;
    EXPECT_EQ(inside[i].Percents, alone[i].Percents) << picked[i]->Name;
  }
}

// Two user threads run split operations while a third keeps changing the pool's count: every
// operation still gives the bytes and events of one thread.
TEST(SplitOperations, TheThreadCountChangedWhileOperationsRun)
{
  TMinCostScope cost(1);
  const int most = MaxThreads();
  const std::vector<const TCase*> picked =
      Named({"blur sigma 18 (recursive)", "median sharpen 3x3", "resample triangle up",
             "render zoomed in, translucent", "to 1 bit, ordered", "3x3 filter", "bicubic rotation"});
  std::vector<TResult> reference;
  {
    // The references are finished, and this scope has ended, before the flipper starts to change
    // the count.
    TThreadCountScope one(1);
    for (const TCase* c : picked)
      reference.push_back(RunCase(*c, 61, 203));
  }
  std::atomic<bool> done{false};
  // Steps through the five settings about every 300 microseconds, so changes can fall in the
  // middle of an operation as well as between two. The modulus must equal the length of counts.
  std::thread flipper([&] {
    const int counts[] = {1, 2, most, 0, 3};
    for (int i = 0; !done.load(); ++i) {
      RtlSetThreadCount(counts[i % 5]);
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
  });
  std::atomic<int> mismatches{0};
  auto user = [&](int offset) {
    for (int rep = 0; rep < 3; ++rep)
      for (size_t i = 0; i < picked.size(); ++i) {
        // The offset keeps the two threads on different cases at the same step: with seven cases,
        // offset 3 visits 3, 4, 5, 6, 0, 1, 2. The references are only read here and can be shared
        // without a lock.
        const size_t k = (i + size_t(offset)) % picked.size();
        const TResult r = RunCase(*picked[k], 61, 203);
        if (r.Pixels != reference[k].Pixels || r.Percents != reference[k].Percents) {
          ADD_FAILURE() << picked[k]->Name;
          mismatches++;
        }
      }
  };
  std::thread a(user, 0), b(user, 3);
  a.join();
  b.join();
  // Set after both users have joined, so the count keeps changing for as long as they run.
  done = true;
  flipper.join();
  // The flipper must have been joined before this, or its last change could overwrite the setting
  // and carry over into the tests that follow.
  RtlSetThreadCount(0);
  EXPECT_EQ(mismatches.load(), 0);
}

// Copies three bytes per pixel, so Source must be a 24-bit image.
void ToTBitmap(TIEBitmap& Source, TBitmap& Dest)
{
  Dest.SetPixelFormat(pf24bit);
  Dest.SetSize(Source.GetWidth(), Source.GetHeight());
  for (int y = 0; y < Source.GetHeight(); ++y)
    std::memcpy(Dest.ScanLine(y), Source.GetScanLine(y), size_t(Source.GetWidth()) * 3);
}

// The counterpart for TBitmap: width and height take two bytes each, enough up to 65535, followed
// by rows of 24-bit pixels without padding.
std::vector<uint8_t> Bytes(TBitmap& b)
{
  std::vector<uint8_t> out{uint8_t(b.Width()), uint8_t(b.Width() >> 8), uint8_t(b.Height()),
                           uint8_t(b.Height() >> 8)};
  for (int y = 0; y < b.Height(); ++y) {
    const auto* row = static_cast<const uint8_t*>(b.ScanLine(y));
    out.insert(out.end(), row, row + size_t(b.Width()) * 3);
  }
  return out;
}

// A progress handler that starts another operation on its component gets the busy refusal at
// every thread count, and the operation ends with the bytes it gives without it. One that
// attaches another image or lets go of the one the component made around a TBitmap (the image
// the bands are writing) takes effect for the next operation: the running one ends on its image,
// which stays alive until it has.
TEST(SplitOperations, AProgressHandlerCannotPullTheImageFromUnderTheBands)
{
  TMinCostScope cost(1);
  TIEBitmap source(151, 233, ie24RGB), spare(20, 20, ie24RGB);
  FillPhoto(source, 13);
  const std::pair<const char*, std::function<void(TVavevOdProc&)>> ops[] = {
      {"Blur", [](TVavevOdProc& p) { p.Blur(3); }},
      {"MedianFilter", [](TVavevOdProc& p) { p.MedianFilter(3, 3, 50, 50, 50, 30, mfMedianFilter); }},
      {"HSVvar", [](TVavevOdProc& p) { p.HSVvar(10, 5, 0); }},
      {"Resample", [](TVavevOdProc& p) { p.Resample(120, 190, rfLanczos3); }},
      {"Contrast", [](TVavevOdProc& p) { p.Contrast(30); }},
  };
  TBitmap other;
  // The ways to detach the image in the middle of a run. The lambdas refer to spare and other,
  // which are declared outside the loops and so outlive the components they are attached to.
  const std::pair<const char*, std::function<void(TVavevOdProc&)>> lettingGo[] = {
      {"another image", [&](TVavevOdProc& p) { p.SetAttachedIEBitmap(&spare); }},
      {"no image", [](TVavevOdProc& p) { p.SetAttachedIEBitmap(nullptr); }},
      {"another TBitmap", [&](TVavevOdProc& p) { p.SetAttachedBitmap(&other); }},
      {"no TBitmap", [&](TVavevOdProc& p) { p.SetAttachedBitmap(nullptr); }},
  };
  for (const auto& [opName, op] : ops) {
    // The expected bytes come from one thread with no handler. The operation changes the attached
    // TBitmap itself, so they are read from picture; for Resample they include the new size of 120
    // x 190.
    std::vector<uint8_t> expected;
    {
      TThreadCountScope one(1);
      TBitmap picture;
      ToTBitmap(source, picture);
      TVavevOdProc p(nullptr);
      p.SetAutoUndo(false);
      p.SetAttachedBitmap(&picture);
      op(p);
      expected = Bytes(picture);
    }
    for (const int threads : ThreadCounts()) {
      TThreadCountScope scope(threads);
      {
        SCOPED_TRACE(std::string(opName) + " re-entered at " + std::to_string(threads) + " threads");
        TBitmap picture;
        ToTBitmap(source, picture);
        TVavevOdProc p(nullptr);
        p.SetAutoUndo(false);
        p.SetAttachedBitmap(&picture);
        int events = 0, refused = 0;
        p.OnProgress = [&](TObject*, int) {
          ++events;
          // The refusal is caught inside the handler. If it escaped, it would abort the outer
          // operation, as any exception from a progress event does, and there would be no finished
          // picture to compare.
          try {
            p.Blur(1);
          } catch (const EInvalidOperation&) {
            ++refused;
          }
        };
        op(p);
        EXPECT_GT(events, 0);
        // All events must be refused, not just the first: the component has to count as busy until
        // its last event. One Blur(1) that got through would also change the bytes compared next.
        EXPECT_EQ(refused, events);
        EXPECT_TRUE(Bytes(picture) == expected);
      }
      for (const auto& [callName, call] : lettingGo) {
        SCOPED_TRACE(std::string(opName) + ", handler attaches " + callName + " at " +
                     std::to_string(threads));
        TBitmap picture;
        ToTBitmap(source, picture);
        TVavevOdProc p(nullptr);
        p.SetAutoUndo(false);
        p.SetAttachedBitmap(&picture);
        int events = 0;
        p.OnProgress = [&](TObject*, int) {
          // The increment after the test makes the switch happen at the first event alone, while
          // bands may still be to come; later events are just counted.
          if (events++ == 0) call(p);
        };
        op(p);
        EXPECT_GT(events, 0);
        // The component works on what it was given last; attached to the picture again, it
        // runs the operation as usual.
        p.OnProgress = nullptr;
        // A fresh copy is needed because the operation has already run on picture. Matching
        // expected shows that the switch left nothing behind in the component.
        TBitmap again;
        ToTBitmap(source, again);
        p.SetAttachedBitmap(&again);
        op(p);
        EXPECT_TRUE(Bytes(again) == expected);
      }
    }
  }
}

} // namespace

namespace {
// Empty and one-pixel images through every split operation at the core count: an error or an
// empty result, never a fault.
TEST(SplitOperations, EmptyAndTinyImages)
{
  TMinCostScope cost(1);
  TThreadCountScope scope(MaxThreads());
  // The sizes cover no pixels at all, rows without columns, columns without rows, and a single
  // pixel. Several cases derive a destination or a rectangle from them, such as a right edge of
  // width - 5, which is then negative.
  for (const TCase& c : Cases())
    for (const auto& [w, h] : {std::pair{0, 0}, std::pair{0, 17}, std::pair{53, 0}, std::pair{1, 1}}) {
      try {
        // The result is dropped: finishing or throwing a std::exception both pass. A crash or an
        // exception of another type fails the test.
        RunCase(c, w, h);
      } catch (const std::exception&) {
      }
    }
}
} // namespace

namespace {
// Every operation on an image whose rows live in a temporary file, at the core count: the rows
// are mapped one at a time, so such loops stay on the calling thread, with the bytes and events
// of one thread on an image in memory.
TEST(SplitOperations, ImagesWhoseRowsLiveInAFile)
{
  TMinCostScope cost(1);
  for (const TCase& c : Cases()) {
    TResult reference;
    {
      TThreadCountScope one(1);
      // The reference differs from the run below in two ways, the storage and the thread count, so
      // a match covers both at once.
      reference = RunCase(c, 53, 67);
    }
    TThreadCountScope scope(MaxThreads());
    // The empty braces stand for no hook, which RunCase tests before calling it.
    const TResult r = RunCase(c, 53, 67, {}, true);
    EXPECT_TRUE(r.Pixels == reference.Pixels) << c.Name;
    EXPECT_EQ(r.Percents, reference.Percents) << c.Name;
  }
}
} // namespace

namespace {
// Images a few pixels wide (the recursive blur splits columns; vector loops have no full step):
// the same bytes and events at every thread count, or the same refusal.
TEST(SplitOperations, NarrowImagesAtEveryThreadCount)
{
  TMinCostScope cost(1);
  for (const TCase& c : Cases())
    for (const int width : {1, 2, 3, 7})
      for (const int height : {2, 17, 301}) {
        TResult reference;
        for (const int threads : ThreadCounts()) {
          TThreadCountScope scope(threads);
          TResult r;
          try {
            r = RunCase(c, width, height);
          } catch (const std::exception&) {
            // A refusal is stored as the single value -1 with no pixels, because the assignment to
            // r did not take place. A size refused at one thread count and accepted at another
            // therefore fails the comparison, while the same refusal at all counts passes.
            r.Percents = {-1};
          }
          if (threads == 1) {
            reference = r;
            continue;
          }
          EXPECT_TRUE(r.Pixels == reference.Pixels)
              << c.Name << " " << width << "x" << height << " " << threads;
          EXPECT_EQ(r.Percents, reference.Percents)
              << c.Name << " " << width << "x" << height << " " << threads;
        }
      }
}
} // namespace
