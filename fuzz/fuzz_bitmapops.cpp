// Runs a sequence of the image bitmap's own operations, taken from the bytes, on three bitmaps
// that copy into one another and into themselves: allocations (sizes at the ends of the int
// range included), copies and merges of rectangles anywhere, stretches, resizes, region moves,
// format changes, alpha channels made and dropped, storage moved between memory, a temporary
// file and a platform bitmap, fills, row alignments, raw dumps read back, masks and held images.
// Nothing may crash, overflow or allocate beyond what was asked of it, and after each step every
// bitmap's rows must be readable (the first, middle and last after each step, all at the end),
// its alpha channel as large as it.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "fuzz/fuzzflags.h"
#include "fuzz/fuzzlimits.h"
#include "fuzz/fuzzscript.h"
#include "fuzz/fuzzthreads.h"
#include "imaging/core/iebitmap.h"
#include "imaging/core/iemask.h"
#include "imaging/core/iestartup.h"
#include "platform/graphics/canvas.h"
#include "platform/graphics/graphics.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"

namespace {

// Pixels a bitmap may be given: enough for every path, small enough for sequences of whole
// copies under the sanitizers. A size beyond it is asked only at the ends of the range, where it
// must be refused.
constexpr int64_t kMaxPixels = int64_t(1) << 14;

struct TArgs : TFuzzScript
{
  int Coord()
  {
    const uint8_t k = U8();
    int v;
    if (k < 220)
      v = int(U8()) - 64;
    else {
      static const int kEdges[] = {INT32_MIN, INT32_MAX, INT32_MIN + 1, INT32_MAX - 1,
                                   -1,        0,         1 << 20,       -(1 << 20)};
      v = kEdges[k % 8];
    }
    if (Trace) std::fprintf(stderr, "  coord %d\n", v);
    return v;
  }
  // A side: mostly small, sometimes 0, sometimes an end of the range (to be refused).
  int Side()
  {
    const uint8_t k = U8();
    int v;
    if (k < 230)
      v = k % 48;
    else if (k < 245)
      v = 1 + U16() % 400;
    else {
      static const int kEdges[] = {-1, INT32_MIN, INT32_MAX, 1 << 16, -(1 << 16)};
      v = kEdges[k % 5];
    }
    if (Trace) std::fprintf(stderr, "  side %d\n", v);
    return v;
  }
};

TIEPixelFormat Format(TArgs& A)
{
  return static_cast<TIEPixelFormat>(1 + A.U8() % (IEPixelFormatCount - 1));
}

// Sides the harness may ask of B in format F: within the pixel and byte budgets, or a row too
// long to hold (an end of the range), which is refused. Any other size is an image, however
// large (a temporary file past the free memory), so a huge one is not asked.
bool Affordable(TIEBitmap& B, int W, int H, TIEPixelFormat F)
{
  if (W <= 0 || H <= 0) return true;
  const int bits = IEBitsPerPixel[F < IEPixelFormatCount ? F : ienull], align = B.BitAlignment();
  if (int64_t(W) * bits + align > int64_t(UINT32_MAX)) return true;
  return int64_t(W) * H <= kMaxPixels && int64_t(IEBitmapRowLen(W, bits, align)) * H <= (int64_t(1) << 26);
}

// Every row of B (All) or its first, middle and last rows read whole, its sizes sane, its alpha
// channel as large as it.
void Touch(TIEBitmap& B, bool All)
{
  if (B.GetWidth() < 0 || B.GetHeight() < 0) std::abort();
  if (B.IsEmpty()) return;
  const int64_t need = (int64_t(B.GetWidth()) * B.GetBitCount() + 7) / 8;
  if (B.GetRowLen() < need) {
    std::fprintf(stderr, "row of %d bytes for %lld\n", B.GetRowLen(), static_cast<long long>(need));
    std::abort();
  }
  // Each row read whole by one copy, which the sanitizer checks as one range: a loop over the
  // bytes had its every comparison traced, and took a third of the harness's time.
  std::vector<uint8_t> row(static_cast<size_t>(need));
  volatile uint8_t last = 0;
  const int h = B.GetHeight();
  auto read = [&](int y) {
    const auto* r = static_cast<const uint8_t*>(B.GetScanLine(y));
    if (r == nullptr) std::abort();
    std::memcpy(row.data(), r, size_t(need));
    last = row[size_t(need) - 1];
  };
  if (All)
    for (int y = 0; y < h; ++y)
      read(y);
  else
    for (int y : {0, h / 2, h - 1})
      read(y);
  (void)last;
  if (B.GetHasAlphaChannel()) {
    TIEBitmap* a = B.GetAlphaChannel();
    if (a->GetWidth() != B.GetWidth() || a->GetHeight() != B.GetHeight() || a->GetPixelFormat() != ie8g) {
      std::fprintf(stderr, "alpha %d x %d format %d under %d x %d\n", a->GetWidth(), a->GetHeight(),
                   int(a->GetPixelFormat()), B.GetWidth(), B.GetHeight());
      std::abort();
    }
    Touch(*a, All);
  }
}

void Run(TIEBitmap* const* Bs, TArgs& A)
{
  const uint8_t op = A.U8() % 24;
  TIEBitmap& b = *Bs[A.U8() % 3];
  TIEBitmap& o = *Bs[A.U8() % 3]; // may be b itself
  if (A.Trace)
    std::fprintf(stderr, "op %d on %d x %d format %d (location %d) with %d x %d format %d\n", op,
                 b.GetWidth(), b.GetHeight(), int(b.GetPixelFormat()), int(b.Location()), o.GetWidth(),
                 o.GetHeight(), int(o.GetPixelFormat()));
  switch (op) {
  case 0: {
    const int w = A.Side(), h = A.Side();
    const TIEPixelFormat f = Format(A);
    if (Affordable(b, w, h, f)) b.Allocate(w, h, f);
    break;
  }
  case 1:
    b.Assign(&o);
    break;
  case 2:
    switch (A.Pick(4)) {
    case 0:
      b.AssignImage(&o);
      break;
    case 1:
      b.TakeImage(&o);
      break;
    case 2:
      b.TakeImageFrom(&o);
      break;
    default:
      b.SwitchTo(&o);
      break;
    }
    break;
  case 3:
    IE_DRAWN_CALL(b.CopyRectTo, &o, A.Coord(), A.Coord(), A.Coord(), A.Coord(), A.Coord(), A.Coord());
    break;
  case 4:
    IE_DRAWN_CALL(b.MergeAlphaRectTo, &o, A.Coord(), A.Coord(), A.Coord(), A.Coord(), A.Coord(), A.Coord());
    break;
  case 5: {
    const int x = A.Coord(), y = A.Coord(), w = A.Coord(), h = A.Coord();
    const int sx = A.Coord(), sy = A.Coord(), sw = A.Coord(), sh = A.Coord();
    const auto filter = static_cast<TResampleFilter>(A.U8() % 16);
    const int transparency = A.Coord();
    // The destination rectangle is what the caller pays for: a huge one is not asked.
    if (std::abs(int64_t(w)) * std::abs(int64_t(h)) <= kMaxPixels)
      b.StretchRectTo(&o, x, y, w, h, sx, sy, sw, sh, filter, transparency);
    break;
  }
  case 6: {
    const int w = A.Side(), h = A.Side();
    if (!Affordable(b, w, h, b.GetPixelFormat())) break;
    // A new width keeps the height, and the reverse: the size asked is the one that results (an
    // image of no width may have 2^31 rows).
    switch (A.Pick(3)) {
    case 0:
      if (Affordable(b, w, b.GetHeight(), b.GetPixelFormat())) b.SetWidth(w);
      break;
    case 1:
      if (Affordable(b, b.GetWidth(), h, b.GetPixelFormat())) b.SetHeight(h);
      break;
    default:
      IE_DRAWN_CALL(b.Resize, w, h, A.Coord(), A.Coord(), static_cast<TIEHAlign>(A.U8() % 3),
                    static_cast<TIEVAlign>(A.U8() % 3));
      break;
    }
    break;
  }
  case 7:
    IE_DRAWN_CALL(b.MoveRegion, A.Coord(), A.Coord(), A.Coord(), A.Coord(), A.Coord(), A.Coord(), A.Coord());
    break;
  case 8:
    switch (A.Pick(3)) {
    case 0:
      b.SetPixelFormat(Format(A));
      break;
    case 1:
      b.ConvertToPixelFormat(Format(A));
      break;
    default:
      b.CopyAndConvertFormat(&o);
      break;
    }
    break;
  case 9:
    switch (A.Pick(4)) {
    case 0:
      b.GetAlphaChannel();
      break;
    case 1:
      b.RemoveAlphaChannel();
      break;
    case 2:
      b.SyncFull();
      break;
    default:
      if (b.GetWidth() > 0 && b.GetHeight() > 0)
        IE_DRAWN_CALL(b.SetAlpha, A.U8() % b.GetWidth(), A.U8() % b.GetHeight(), A.U8());
      break;
    }
    break;
  case 10:
    b.SetLocation(static_cast<TIELocation>(A.U8() % 3));
    break;
  case 11: {
    const uint8_t k = A.U8();
    const double v = k < 200 ? k : k < 230 ? A.Coord() : std::numeric_limits<double>::quiet_NaN();
    if (A.Bool())
      b.Fill(v);
    else
      IE_DRAWN_CALL(b.FillRect, A.Coord(), A.Coord(), A.Coord(), A.Coord(), v);
    break;
  }
  case 12:
    b.SetBitAlignment(A.U8() < 200 ? 8 * (A.U8() % 9) : A.Coord());
    break;
  case 13: {
    TBitmap t;
    switch (A.Pick(3)) {
    case 0:
      b.CopyToTBitmap(&t);
      o.CopyFromTBitmap(&t);
      break;
    case 1:
      if (b.GetCanvas())
        b.GetCanvas()->FillRect(IE_DRAWN_CALL(Rect, A.Coord(), A.Coord(), A.Coord(), A.Coord()));
      break;
    default:
      b.UpdateFromTBitmap();
      break;
    }
    break;
  }
  case 14: {
    // While an operation holds the image, a change of its storage is refused and changes nothing.
    TIEBitmapHold hold(&b);
    const int w = b.GetWidth(), h = b.GetHeight();
    const TIEPixelFormat f = b.GetPixelFormat();
    try {
      switch (A.Pick(5)) {
      case 0:
        b.Allocate(1, 1, ie24RGB);
        break;
      case 1:
        b.SetLocation(static_cast<TIELocation>(A.U8() % 3));
        break;
      case 2:
        b.FreeImage(true);
        break;
      case 3:
        o.SwitchTo(&b);
        break;
      default:
        b.Assign(&o);
        break;
      }
    } catch (const EInvalidOperation&) {
    }
    if (b.GetWidth() != w || b.GetHeight() != h || b.GetPixelFormat() != f) {
      std::fprintf(stderr, "a held image changed\n");
      std::abort();
    }
    break;
  }
  case 15: {
    // The raw dump read back into another bitmap of the same description.
    TMemoryStream s;
    b.SaveRAWToBufferOrStream(nullptr, &s);
    s.SetPosition(0);
    if (Affordable(o, b.GetWidth(), b.GetHeight(), b.GetPixelFormat())) {
      o.Allocate(b.GetWidth(), b.GetHeight(), b.GetPixelFormat());
      o.LoadRAWFromBufferOrStream(nullptr, A.Bool() ? s.Size() : s.Size() / 2, &s);
    }
    break;
  }
  case 16: {
    TIEMask m;
    const int w = A.Side(), h = A.Side();
    if (w > 0 && h > 0 && int64_t(w) * h <= kMaxPixels) {
      m.AllocateBits(w, h, A.Bool() ? 1 : 8);
      for (int n = A.U8() % 8; n > 0; --n)
        if (m.Width() > 0 && m.Height() > 0)
          IE_DRAWN_CALL(m.SetPixel, A.U8() % m.Width(), A.U8() % m.Height(), 255);
      m.SyncRect();
    }
    switch (A.Pick(4)) {
    case 0:
      b.CopyFromTIEMask(A.Bool() ? &m : nullptr);
      break;
    case 1:
      b.CopyToTIEMask(&m);
      break;
    case 2:
      b.CopyWithMask1(&o, &m, static_cast<TColor>(A.U32() & 0xffffff));
      break;
    default:
      b.CopyWithMask2(&o, &m);
      break;
    }
    break;
  }
  case 17:
    switch (A.Pick(3)) {
    case 0:
      b.SetPaletteLen(A.U8() < 200 ? A.U8() + 1 : A.Coord());
      break;
    case 1:
      if (b.GetPaletteLen() > 0)
        IE_DRAWN_CALL(b.SetPalette, A.U8() % b.GetPaletteLen(), TRGB{A.U8(), A.U8(), A.U8()});
      break;
    default:
      b.IsGrayScale(), b.IsAllBlack(), b.CalcRAWSize(), b.AutoCalcBWValues();
      break;
    }
    break;
  case 18:
    if (b.GetWidth() > 0 && b.GetHeight() > 0) {
      const int x = A.U8() % b.GetWidth(), y = A.U8() % b.GetHeight();
      switch (b.GetPixelFormat()) {
      case ie1g:
        b.SetPixels_ie1g(x, y, !b.GetPixels_ie1g(x, y));
        break;
      case ie8g:
      case ie8p:
        b.SetPixels_ie8(x, y, uint8_t(b.GetPixels_ie8(x, y) + 1));
        break;
      case ie16g:
        b.SetPixels_ie16g(x, y, uint16_t(b.GetPixels_ie16g(x, y) + 1));
        break;
      case ie32f:
        b.SetPixels_ie32f(x, y, A.Bool() ? std::numeric_limits<float>::quiet_NaN() : 0.5f);
        break;
      default:
        b.GetPixels(x, y);
        break;
      }
    }
    break;
  case 19:
    b.FreeImage(A.Bool());
    break;
  case 20:
    b.SetFull(A.Bool());
    break;
  case 21: {
    const int w = A.Side(), h = A.Side();
    const TIEPixelFormat f = Format(A);
    if (Affordable(b, w, h, f)) b.Allocate(w, h, f);
    // Written from the bytes, so that later copies and conversions see varied pixels (rows of no
    // bytes take none, and an image of no width may have 2^31 of them).
    for (int y = 0; y < b.GetHeight() && b.GetRowLen() > 0 && !A.Empty(); ++y)
      A.Fill(static_cast<uint8_t*>(b.GetScanLine(y)), size_t(std::min(b.GetRowLen(), 16)));
    if (b.GetPixelFormat() == ie32f)
      for (int y = 0; y < b.GetHeight(); ++y)
        for (int x = 0; x < b.GetWidth(); ++x)
          b.SetPixels_ie32f(x, y, float(x + y) / 64);
    break;
  }
  case 22:
    b.SetMinFileSize(A.U8() < 128 ? 0 : INT32_MAX);
    break;
  default: {
    TBitmap t;
    IE_DRAWN_CALL(t.Recreate, 1 + A.U8() % 40, 1 + A.U8() % 40, pf24bit);
    IE_DRAWN_CALL(b.DrawToCanvas, t.Canvas(), A.Coord(), A.Coord());
    break;
  }
  }
}

} // namespace

// libFuzzer's entropic schedule weighs every feature of every run; a run here reaches thousands
// (a sequence of calls), and the weighing took a twentieth of the time (fuzz/fuzzflags.h).
IE_FUZZ_DEFAULT_FLAGS("-entropic=0")

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  FuzzSetBandThreads(size);
  IEEnsureInitialized();
  TArgs a;
  a.P = data;
  a.N = size;
  static const bool trace = std::getenv("BITMAPOPS_TRACE") != nullptr;
  a.Trace = trace;
  // Temporary files are a location to move to, not the default for every image.
  FuzzKeepImagesInMemory();
  TIEBitmap b0, b1, b2;
  IE_DRAWN_CALL(b0.Allocate, 1 + a.U8() % 24, 1 + a.U8() % 24, Format(a));
  IE_DRAWN_CALL(b1.Allocate, 1 + a.U8() % 24, 1 + a.U8() % 24, Format(a));
  TIEBitmap* bs[3] = {&b0, &b1, &b2};
  for (int i = 0; i < 40 && !a.Empty(); ++i) {
    try {
      Run(bs, a);
    } catch (const Exception&) {
    }
    // After each step the shapes and the rows at the ends and the middle (a block that no longer
    // holds the rows shows at its end); every row once, after the last step: the state of any
    // step is the last one of a shorter input, which libFuzzer tries as well.
    for (TIEBitmap* b : bs)
      Touch(*b, false);
  }
  for (TIEBitmap* b : bs)
    Touch(*b, true);
  return 0;
}
