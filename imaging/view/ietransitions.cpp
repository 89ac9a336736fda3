// The transition engine: timing, the frame loop and the engine's own 30 kinds, which work on
// the rows of the three 24-bit pictures with the position on a 1024 scale (every blend a
// multiply and a shift by 10).
#include "imaging/view/ietransitions.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iecolor.h"
#include "imaging/core/ieconvrows.h"
#include "imaging/core/ieparallel.h"
#include "imaging/core/ieview.h"
#include "imaging/view/vavevodview.h"
#include "platform/graphics/canvas.h"
#include "platform/graphics/gdi.h"
#include "platform/rtl/saturate.h"
#include "platform/rtl/sysutils.h"
#include "platform/ui/timer.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {
std::mt19937& Generator()
{
  static std::mt19937 g(0x1E7A5u);
  return g;
}

void MakeOneByOne(TBitmap* b)
{
  b->SetPixelFormat(pf24bit);
  b->SetSize(1, 1);
}
} // namespace

int IETransitionRandom(int N)
{
  if (N <= 0) return 0;
  return static_cast<int>(Generator()() % static_cast<uint32_t>(N));
}

void IETransitionRandomize(uint32_t Seed)
{
  Generator().seed(Seed);
}

uint32_t IETickCount()
{
  using namespace std::chrono;
  return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

TIETransitionEffects::TIETransitionEffects(TIEView* View) : FView(View)
{
  FStartBitmap = std::make_unique<TBitmap>();
  FEndBitmap = std::make_unique<TBitmap>();
  FFrameBitmap = std::make_unique<TBitmap>();
  MakeOneByOne(FStartBitmap.get());
  MakeOneByOne(FEndBitmap.get());
  MakeOneByOne(FFrameBitmap.get());
  FTimer = std::make_unique<TTimer>(nullptr);
  FTimer->SetEnabled(false);
  FTimer->SetInterval(1);
  FTimer->OnTimer = [this](TObject* Sender) { TimerEvent(Sender); };
}

TIETransitionEffects::~TIETransitionEffects()
{
  // A running transition is not stopped: the engine goes with its view.
  FTimer->SetEnabled(false);
}

void TIETransitionEffects::SetSizes(int Width, int Height)
{
  Stop();
  // The row arrays point into the pictures about to be reallocated: they go too, so that no
  // frame is drawn from them before the next Run or PrepareBitmap builds them again.
  FStartRows.clear();
  FEndRows.clear();
  FFrameRows.clear();
  FFrameWidth = std::max(Width, 0);
  FFrameHeight = std::max(Height, 0);
  for (TBitmap* b : {FFrameBitmap.get(), FStartBitmap.get(), FEndBitmap.get()}) {
    b->SetPixelFormat(pf24bit);
    b->SetSize(FFrameWidth, FFrameHeight);
  }
}

void TIETransitionEffects::BuildRows()
{
  const size_t h = static_cast<size_t>(FFrameHeight);
  FStartRows.assign(h, nullptr);
  FEndRows.assign(h, nullptr);
  FFrameRows.assign(h, nullptr);
  for (int i = 0; i < FFrameHeight; ++i) {
    FStartRows[static_cast<size_t>(i)] = static_cast<uint8_t*>(FStartBitmap->ScanLine(i));
    FEndRows[static_cast<size_t>(i)] = static_cast<uint8_t*>(FEndBitmap->ScanLine(i));
    FFrameRows[static_cast<size_t>(i)] = static_cast<uint8_t*>(FFrameBitmap->ScanLine(i));
  }
}

// The effects read the pictures' rows at the frame's size: all three must be 24-bit pictures of
// exactly that size, or nothing plays.
static bool Fits(TBitmap* b, int w, int h)
{
  return b->PixelFormat() == pf24bit && b->Width() == w && b->Height() == h;
}

void TIETransitionEffects::Run(bool AUpdateOnStop)
{
  if (Transition == iettNone) return;
  if (FRunning && FHoldsLock) {
    FView->NPUnLockPaint();
    FHoldsLock = false;
  }
  UpdateOnStop = AUpdateOnStop;
  FRunning = true;
  FPosition = 0;
  FPointsDone = 0;
  const int w = FFrameWidth, h = FFrameHeight;
  if ((w > 1 || h > 1) && Fits(FStartBitmap.get(), w, h) && Fits(FEndBitmap.get(), w, h) &&
      Fits(FFrameBitmap.get(), w, h)) {
    FView->LockPaint();
    FHoldsLock = true;
    BuildRows();
    FStartTick = TickCount();
    FTimer->SetEnabled(true);
  } else {
    FRunning = false;
    FTimer->SetEnabled(false);
  }
}

int TIETransitionEffects::PositionAt(uint32_t t, uint32_t d, TIETransitionTiming Timing)
{
  const double r = d == 0 ? 1.0 : double(t) / double(d);
  double v;
  switch (Timing) {
  case iettExponential:
    v = std::exp(r * 5 - 2.718) / 10 * 1024;
    break;
  case iettLogarithmic:
    v = t == 0 ? 0 : (std::log(r * 10) + 2.718) / 5 * 1024;
    break;
  default:
    v = r * 1024;
    break;
  }
  if (!(v > 0)) return 0;
  if (v > 1024) return 1024;
  return static_cast<int>(v);
}

void TIETransitionEffects::TimerEvent(TObject*)
{
  if (!FRunning) return;
  DrawFrame(FPosition);
  TCanvas* c = FView->GetCanvas();
  const TRect r = Rect(0, 0, FFrameWidth, FFrameHeight);
  c->CopyRect(r, FFrameBitmap->Canvas(), r);
  // The window shows its surface in its paint event; the view itself does not paint meanwhile
  // (the engine holds its paint lock).
  FView->Invalidate();
  const uint32_t t = TickCount() - FStartTick;
  if (t >= Duration) {
    if (UpdateOnStop) c->CopyRect(r, FEndBitmap->Canvas(), r);
    Stop();
    return;
  }
  FPosition = PositionAt(t, Duration, Timing);
}

void TIETransitionEffects::Stop()
{
  if (!FRunning || Transition == iettNone) return;
  FTimer->SetEnabled(false);
  FRunning = false;
  MakeOneByOne(FFrameBitmap.get());
  MakeOneByOne(FStartBitmap.get());
  MakeOneByOne(FEndBitmap.get());
  FFrameRows.clear();
  FStartRows.clear();
  FEndRows.clear();
  if (FHoldsLock) {
    FHoldsLock = false;
    FView->NPUnLockPaint();
  }
  if (UpdateOnStop) {
    const std::weak_ptr<bool> life = FLife;
    FView->Update();
    if (life.expired()) return;
  }
  if (OnTransitionStop) {
    TNotifyEvent keep = OnTransitionStop;
    keep(FView);
  }
}

void TIETransitionEffects::PrepareBitmap(TBitmap* Before, TBitmap* After)
{
  if (Transition == iettNone || !Before || !After) return;
  // Frame-by-frame rendering neither plays nor stops a transition: a running one is ended
  // through Stop, and no paint lock the engine does not hold is released.
  Stop();
  FPosition = 0;
  FPointsDone = 0;
  SetSizes(Before->Width(), Before->Height());
  FStartBitmap->Assign(Before);
  FFrameBitmap->Assign(Before);
  FEndBitmap->Assign(After);
  // The row effects need three 24-bit pictures of one size.
  for (TBitmap* b : {FStartBitmap.get(), FFrameBitmap.get(), FEndBitmap.get()}) {
    if (b->PixelFormat() != pf24bit) b->SetPixelFormat(pf24bit);
    if (b->Width() != FFrameWidth || b->Height() != FFrameHeight) b->SetSize(FFrameWidth, FFrameHeight);
  }
  if (FFrameWidth > 1 || FFrameHeight > 1)
    BuildRows();
  else {
    FStartRows.clear();
    FEndRows.clear();
    FFrameRows.clear();
  }
}

void TIETransitionEffects::CreateBitmapFrame(int Step, TBitmap* Dest)
{
  if (!Dest) return;
  Dest->SetPixelFormat(pf24bit);
  Dest->SetSize(FFrameWidth, FFrameHeight);
  FPosition = std::clamp(static_cast<int>(int64_t(Step) * 1024 / 1000), 0, 1024);
  if (Transition != iettNone && FFrameRows.size() == static_cast<size_t>(FFrameHeight) && FFrameHeight > 0) {
    // The fades and the cross-dissolve write every pixel of a frame from the two pictures alone:
    // they draw straight into Dest's rows, which spares a copy of the whole frame. The other
    // kinds draw into the kept frame (some draw only what changed since the last one).
    const bool whole = Transition == iettCrossDissolve || Transition == iettFadeOut ||
                       Transition == iettFadeIn || Transition == iettFadeOutIn;
    if (whole && Dest->Width() == FFrameWidth && Dest->Height() == FFrameHeight) {
      std::vector<uint8_t*> kept(static_cast<size_t>(FFrameHeight));
      for (int i = 0; i < FFrameHeight; ++i)
        kept[static_cast<size_t>(i)] = static_cast<uint8_t*>(Dest->ScanLine(i));
      FFrameRows.swap(kept);
      try {
        DrawFrame(FPosition);
      } catch (...) {
        FFrameRows.swap(kept);
        throw;
      }
      FFrameRows.swap(kept);
      return;
    }
    DrawFrame(FPosition);
  }
  const TRect r = Rect(0, 0, FFrameWidth, FFrameHeight);
  Dest->Canvas()->CopyRect(r, FFrameBitmap->Canvas(), r);
}

void TIETransitionEffects::DrawFrame(int P)
{
  using TMethod = void (TIETransitionEffects::*)(int);
  static const TMethod own[30] = {
      &TIETransitionEffects::CrossDissolve,  &TIETransitionEffects::FadeOut,
      &TIETransitionEffects::FadeIn,         &TIETransitionEffects::FadeOutIn,
      &TIETransitionEffects::LeftRight1,     &TIETransitionEffects::LeftRight2,
      &TIETransitionEffects::RightLeft1,     &TIETransitionEffects::RightLeft2,
      &TIETransitionEffects::UpDown1,        &TIETransitionEffects::UpDown2,
      &TIETransitionEffects::DownUp1,        &TIETransitionEffects::DownUp2,
      &TIETransitionEffects::FromUpLeft,     &TIETransitionEffects::FromUpRight,
      &TIETransitionEffects::FromBottomLeft, &TIETransitionEffects::FromBottomRight,
      &TIETransitionEffects::MoveLeftRight1, &TIETransitionEffects::MoveLeftRight2,
      &TIETransitionEffects::MoveRightLeft1, &TIETransitionEffects::MoveRightLeft2,
      &TIETransitionEffects::MoveUpDown1,    &TIETransitionEffects::MoveUpDown2,
      &TIETransitionEffects::MoveDownUp1,    &TIETransitionEffects::MoveDownUp2,
      &TIETransitionEffects::RandomPoints,   &TIETransitionEffects::RandomBoxes,
      &TIETransitionEffects::Center1,        &TIETransitionEffects::Center2,
      &TIETransitionEffects::CenterZoom1,    &TIETransitionEffects::CenterZoom2};
  const int t = Transition;
  if (FFrameWidth < 1 || FFrameHeight < 1) return;
  // The end of a transition shows the end picture whole, whichever kind leads there (random
  // points, sweeps that stop short of a full turn, fades through the background).
  if (P >= 1024 && t >= 1 && t <= 163) {
    FrameFrom(FEndRows);
    return;
  }
  if (t >= 1 && t <= 30) {
    (this->*own[t - 1])(P);
  } else if (t == iettPanZoom) {
    PanZoom(P);
  } else if (t >= 31 && t <= 163) {
    // The table's effects draw the end picture through a shape of this position only; the
    // shapes of some are not contained in those of later positions (blinds whose period grows,
    // triangles): each frame starts from the start picture, so it shows its own position and
    // nothing of the frames drawn before it.
    FrameFrom(FStartRows);
    if (P == 0) return;
    if (TEffectProc proc = IETransitionList[t].Effect) {
      TCanvas* c = FFrameBitmap->Canvas();
      SetStretchBltMode(c->Handle(), HALFTONE);
      proc(c, FStartBitmap.get(), FEndBitmap.get(), Rect(0, 0, FFrameWidth, FFrameHeight), 1,
           Round(P / 1024.0 * 100));
    }
  }
}

// ---- row helpers -----------------------------------------------------------------------------

void TIETransitionEffects::FrameFrom(const std::vector<uint8_t*>& Src)
{
  const size_t n = static_cast<size_t>(FFrameWidth) * 3;
  IEParallelRows(IEParallelBands(FFrameHeight, 2 * int64_t(n)), FFrameHeight, [&](int i) {
    std::memcpy(FFrameRows[static_cast<size_t>(i)], Src[static_cast<size_t>(i)], n);
  });
}

void TIETransitionEffects::CopyRows(const std::vector<uint8_t*>& Src, int sx, int sy, int dx, int dy, int w,
                                    int h)
{
  // Clip against the source and the frame (both W x H).
  const int W = FFrameWidth, H = FFrameHeight;
  if (sx < 0) {
    dx -= sx;
    w += sx;
    sx = 0;
  }
  if (sy < 0) {
    dy -= sy;
    h += sy;
    sy = 0;
  }
  if (dx < 0) {
    sx -= dx;
    w += dx;
    dx = 0;
  }
  if (dy < 0) {
    sy -= dy;
    h += dy;
    dy = 0;
  }
  w = std::min({w, W - sx, W - dx});
  h = std::min({h, H - sy, H - dy});
  if (w <= 0 || h <= 0) return;
  for (int i = 0; i < h; ++i)
    std::memmove(FFrameRows[static_cast<size_t>(dy + i)] + size_t(dx) * 3,
                 Src[static_cast<size_t>(sy + i)] + size_t(sx) * 3, size_t(w) * 3);
}

void TIETransitionEffects::RedLine(int x1, int y1, int x2, int y2)
{
  TCanvas* c = FFrameBitmap->Canvas();
  c->Pen()->SetColor(static_cast<TColor>(255));
  c->MoveTo(x1, y1);
  c->LineTo(x2, y2);
}

void TIETransitionEffects::Fade(const std::vector<uint8_t*>& Src, int P, bool FadeIn)
{
  // FadeOut: S x (1024 - P) + B x P; FadeIn: E x P + B x (1024 - P).
  const TRGB bg = TColor2TRGB(FView ? FView->Background() : 0);
  const int ws = FadeIn ? P : 1024 - P, wb = 1024 - ws;
  const int n = FFrameWidth * 3;
  const uint8_t bgb[3] = {bg.b, bg.g, bg.r};
  IEParallelRows(IEParallelBands(FFrameHeight, 4 * int64_t(n)), FFrameHeight, [&](int i) {
    const uint8_t* s = Src[static_cast<size_t>(i)];
    uint8_t* f = FFrameRows[static_cast<size_t>(i)];
    for (int x = 0; x < n; ++x)
      f[x] = static_cast<uint8_t>((s[x] * ws + bgb[x % 3] * wb) >> 10);
  });
}

// ---- the engine's own kinds ------------------------------------------------------------------

// (S x (1024 - P) + E x P) >> 10 over a row. The loop is asked to be vectorised (the
// compiler's default at -O2 leaves loops of unknown length scalar), and built a second time for
// AVX2, whose multiply-add of 16-bit pairs does a whole blend in one instruction; the form is
// chosen once at run time. Both give the same bytes (integer arithmetic).
#if defined(__GNUC__) && !defined(__clang__)
#define IE_VECTORISE __attribute__((optimize("tree-vectorize")))
#else
#define IE_VECTORISE
#endif
#define IE_DISSOLVE_BODY                                                                                     \
  const int q = 1024 - P;                                                                                    \
  for (int x = 0; x < n; ++x)                                                                                \
    f[x] = static_cast<uint8_t>((s[x] * q + e[x] * P) >> 10);

IE_VECTORISE void IEDissolveRow(const uint8_t* __restrict s, const uint8_t* __restrict e,
                                uint8_t* __restrict f, int n, int P)
{
  IE_DISSOLVE_BODY
}

#if defined(__x86_64__)
// With 0 <= P <= 1024 the blend is s + floor((e - s) x P / 1024) exactly (s x 1024 divides by
// 1024), and (e - s) x P fits 19 bits: its high and low 16-bit halves give the quotient in 16-bit
// lanes, 32 bytes a step, where 32-bit products took four times the lanes.
IE_VECTORISE __attribute__((target("avx2"))) void IEDissolveRowAVX2(const uint8_t* __restrict s,
                                                                    const uint8_t* __restrict e,
                                                                    uint8_t* __restrict f, int n, int P)
{
  int x = 0;
  if (P >= 0 && P <= 1024) {
    const __m256i weight = _mm256_set1_epi16(static_cast<int16_t>(P));
    auto blend = [&](__m128i a8, __m128i b8) __attribute__((target("avx2")))
    {
      const __m256i a = _mm256_cvtepu8_epi16(a8), d = _mm256_sub_epi16(_mm256_cvtepu8_epi16(b8), a);
      const __m256i q = _mm256_or_si256(_mm256_slli_epi16(_mm256_mulhi_epi16(d, weight), 6),
                                        _mm256_srli_epi16(_mm256_mullo_epi16(d, weight), 10));
      return _mm256_add_epi16(a, q);
    };
    for (; x + 32 <= n; x += 32) {
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + x));
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(e + x));
      const __m256i lo = blend(_mm256_castsi256_si128(a), _mm256_castsi256_si128(b));
      const __m256i hi = blend(_mm256_extracti128_si256(a, 1), _mm256_extracti128_si256(b, 1));
      // The pack works within 128-bit lanes: the quarters come out as 0 2 1 3.
      const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(lo, hi), 0xD8);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(f + x), packed);
    }
  }
  const int q = 1024 - P;
  for (; x < n; ++x)
    f[x] = static_cast<uint8_t>((s[x] * q + e[x] * P) >> 10);
}

// The same quotient 64 bytes a step. Bytes widened by interleaving with zeros within each 128-bit
// lane, so the saturating pack, which also works within lanes, puts them back in order.
__attribute__((target("avx512f,avx512bw"))) void IEDissolveRowAVX512(const uint8_t* s, const uint8_t* e,
                                                                     uint8_t* f, int n, int P)
{
  int x = 0;
  if (P >= 0 && P <= 1024) {
    const __m512i weight = _mm512_set1_epi16(static_cast<int16_t>(P)), zero = _mm512_setzero_si512();
    auto blend = [&](__m512i a, __m512i b) __attribute__((target("avx512f,avx512bw")))
    {
      const __m512i d = _mm512_sub_epi16(b, a);
      const __m512i q = _mm512_or_si512(_mm512_slli_epi16(_mm512_mulhi_epi16(d, weight), 6),
                                        _mm512_srli_epi16(_mm512_mullo_epi16(d, weight), 10));
      return _mm512_add_epi16(a, q);
    };
    for (; x + 64 <= n; x += 64) {
      const __m512i a = _mm512_loadu_si512(s + x), b = _mm512_loadu_si512(e + x);
      const __m512i lo = blend(_mm512_unpacklo_epi8(a, zero), _mm512_unpacklo_epi8(b, zero));
      const __m512i hi = blend(_mm512_unpackhi_epi8(a, zero), _mm512_unpackhi_epi8(b, zero));
      _mm512_storeu_si512(f + x, _mm512_packus_epi16(lo, hi));
    }
  }
  IEDissolveRowAVX2(s + x, e + x, f + x, n - x, P);
}

bool IEHaveAVX512BW()
{
  static const bool have = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
  return have;
}
#else
void IEDissolveRowAVX2(const uint8_t* s, const uint8_t* e, uint8_t* f, int n, int P)
{
  IEDissolveRow(s, e, f, n, P);
}
void IEDissolveRowAVX512(const uint8_t* s, const uint8_t* e, uint8_t* f, int n, int P)
{
  IEDissolveRow(s, e, f, n, P);
}
bool IEHaveAVX512BW()
{
  return false;
}
#endif

using TDissolveRow = void (*)(const uint8_t*, const uint8_t*, uint8_t*, int, int);
static TDissolveRow DissolveRow()
{
  static const TDissolveRow row = IEHaveAVX512BW() ? IEDissolveRowAVX512
                                  : IEHaveAVX2()   ? IEDissolveRowAVX2
                                                   : IEDissolveRow;
  return row;
}

void TIETransitionEffects::CrossDissolve(int P)
{
  const int n = FFrameWidth * 3;
  const TDissolveRow row = DissolveRow();
  IEParallelRows(IEParallelBands(FFrameHeight, 3 * int64_t(n)), FFrameHeight, [&](int i) {
    row(FStartRows[static_cast<size_t>(i)], FEndRows[static_cast<size_t>(i)],
        FFrameRows[static_cast<size_t>(i)], n, P);
  });
}

void TIETransitionEffects::FadeOut(int P)
{
  Fade(FStartRows, P, false);
}
void TIETransitionEffects::FadeIn(int P)
{
  Fade(FEndRows, P, true);
}
void TIETransitionEffects::FadeOutIn(int P)
{
  if (P < 512)
    FadeOut(2 * P);
  else
    FadeIn(2 * P - 1024);
}

void TIETransitionEffects::LeftRight1(int P)
{
  if (P == 0) FrameFrom(FStartRows);
  const int x = (P * FFrameWidth) >> 10;
  CopyRows(FEndRows, 0, 0, 0, 0, x, FFrameHeight);
}
void TIETransitionEffects::LeftRight2(int P)
{
  LeftRight1(P);
  const int x = (P * FFrameWidth) >> 10;
  RedLine(x, 0, x, FFrameHeight);
}
void TIETransitionEffects::RightLeft1(int P)
{
  if (P == 0) FrameFrom(FStartRows);
  const int x = Round(FFrameWidth * (1024 - P) / 1024.0);
  CopyRows(FEndRows, x, 0, x, 0, Round(P * FFrameWidth / 1024.0), FFrameHeight);
}
void TIETransitionEffects::RightLeft2(int P)
{
  RightLeft1(P);
  const int x = Round(FFrameWidth * (1024 - P) / 1024.0);
  RedLine(x, 0, x, FFrameHeight);
}
void TIETransitionEffects::UpDown1(int P)
{
  if (P == 0) FrameFrom(FStartRows);
  CopyRows(FEndRows, 0, 0, 0, 0, FFrameWidth, Round(P * FFrameHeight / 1024.0));
}
void TIETransitionEffects::UpDown2(int P)
{
  UpDown1(P);
  const int y = Round(P * FFrameHeight / 1024.0);
  RedLine(0, y, FFrameWidth, y);
}
void TIETransitionEffects::DownUp1(int P)
{
  if (P == 0) FrameFrom(FStartRows);
  const int y = Round(FFrameHeight * (1024 - P) / 1024.0);
  CopyRows(FEndRows, 0, y, 0, y, FFrameWidth, Round(P * FFrameHeight / 1024.0));
}
void TIETransitionEffects::DownUp2(int P)
{
  DownUp1(P);
  const int y = Round(FFrameHeight * (1024 - P) / 1024.0);
  RedLine(0, y, FFrameWidth, y);
}

// E slides in whole from a corner: sx and sy are the signs of its offset.
static void SlideOffsets(int P, int W, int H, int& dx, int& dy)
{
  dx = ((1024 - P) * W) >> 10;
  dy = ((1024 - P) * H) >> 10;
}
void TIETransitionEffects::FromUpLeft(int P)
{
  if (P == 0) FrameFrom(FStartRows);
  int dx, dy;
  SlideOffsets(P, FFrameWidth, FFrameHeight, dx, dy);
  CopyRows(FEndRows, 0, 0, -dx, -dy, FFrameWidth, FFrameHeight);
}
void TIETransitionEffects::FromUpRight(int P)
{
  if (P == 0) FrameFrom(FStartRows);
  int dx, dy;
  SlideOffsets(P, FFrameWidth, FFrameHeight, dx, dy);
  CopyRows(FEndRows, 0, 0, dx, -dy, FFrameWidth, FFrameHeight);
}
void TIETransitionEffects::FromBottomLeft(int P)
{
  if (P == 0) FrameFrom(FStartRows);
  int dx, dy;
  SlideOffsets(P, FFrameWidth, FFrameHeight, dx, dy);
  CopyRows(FEndRows, 0, 0, -dx, dy, FFrameWidth, FFrameHeight);
}
void TIETransitionEffects::FromBottomRight(int P)
{
  if (P == 0) FrameFrom(FStartRows);
  int dx, dy;
  SlideOffsets(P, FFrameWidth, FFrameHeight, dx, dy);
  CopyRows(FEndRows, 0, 0, dx, dy, FFrameWidth, FFrameHeight);
}

void TIETransitionEffects::MoveLeftRight1(int P)
{
  const int W = FFrameWidth, c = (P * W) >> 10;
  CopyRows(FEndRows, W - c, 0, 0, 0, c, FFrameHeight);
  CopyRows(FStartRows, 0, 0, c, 0, W - c, FFrameHeight);
}
void TIETransitionEffects::MoveLeftRight2(int P)
{
  const int W = FFrameWidth, c = (P * W) >> 10;
  CopyRows(FEndRows, 0, 0, 0, 0, c, FFrameHeight);
  CopyRows(FStartRows, 0, 0, c, 0, W - c, FFrameHeight);
}
void TIETransitionEffects::MoveRightLeft1(int P)
{
  const int W = FFrameWidth, c = ((1024 - P) * W) >> 10;
  CopyRows(FStartRows, W - c, 0, 0, 0, c, FFrameHeight);
  CopyRows(FEndRows, 0, 0, c, 0, W - c, FFrameHeight);
}
void TIETransitionEffects::MoveRightLeft2(int P)
{
  const int W = FFrameWidth, c = ((1024 - P) * W) >> 10;
  CopyRows(FStartRows, 0, 0, 0, 0, c, FFrameHeight);
  CopyRows(FEndRows, 0, 0, c, 0, W - c, FFrameHeight);
}
void TIETransitionEffects::MoveUpDown1(int P)
{
  const int H = FFrameHeight, n = (P * H) >> 10;
  CopyRows(FEndRows, 0, H - n, 0, 0, FFrameWidth, n);
  CopyRows(FStartRows, 0, 0, 0, n, FFrameWidth, H - n);
}
void TIETransitionEffects::MoveUpDown2(int P)
{
  const int H = FFrameHeight, n = (P * H) >> 10;
  CopyRows(FEndRows, 0, 0, 0, 0, FFrameWidth, n);
  CopyRows(FStartRows, 0, 0, 0, n, FFrameWidth, H - n);
}
void TIETransitionEffects::MoveDownUp1(int P)
{
  const int H = FFrameHeight, n = ((1024 - P) * H) >> 10;
  CopyRows(FStartRows, 0, H - n, 0, 0, FFrameWidth, n);
  CopyRows(FEndRows, 0, 0, 0, n, FFrameWidth, H - n);
}
void TIETransitionEffects::MoveDownUp2(int P)
{
  const int H = FFrameHeight, n = ((1024 - P) * H) >> 10;
  CopyRows(FStartRows, 0, H - n, 0, 0, FFrameWidth, n);
  CopyRows(FEndRows, 0, n, 0, n, FFrameWidth, H - n);
}

void TIETransitionEffects::RandomPoints(int P)
{
  if (P == 0) {
    FrameFrom(FStartRows);
    return;
  }
  const int W = FFrameWidth;
  const int n = Round(double(P * W) * (P / 180.0) / 1024.0);
  const int k = n - FPointsDone;
  FPointsDone = n;
  for (int i = 0; i < FFrameHeight; ++i) {
    uint8_t* f = FFrameRows[static_cast<size_t>(i)];
    const uint8_t* e = FEndRows[static_cast<size_t>(i)];
    for (int j = 0; j < k; ++j) {
      const int x = IETransitionRandom(W) * 3;
      f[x] = e[x];
      f[x + 1] = e[x + 1];
      f[x + 2] = e[x + 2];
    }
  }
}

void TIETransitionEffects::RandomBoxes(int P)
{
  if (P == 0) {
    FrameFrom(FStartRows);
    return;
  }
  const int W = FFrameWidth, H = FFrameHeight;
  const int n = Round(double(int64_t(W) * H / 64 * P) * (P / 180.0) / 1024.0);
  const int k = n - FPointsDone;
  FPointsDone = n;
  for (int j = 0; j < k; ++j) {
    const int x = IETransitionRandom(W) & ~7, y = IETransitionRandom(H) & ~7;
    CopyRows(FEndRows, x, y, x, y, 8, 8);
  }
}

void TIETransitionEffects::Center1(int P)
{
  if (P == 0) FrameFrom(FStartRows);
  const int W = FFrameWidth, H = FFrameHeight;
  const int x = (W >> 1) - ((P * (W >> 1)) >> 10), y = (H >> 1) - ((P * (H >> 1)) >> 10);
  CopyRows(FEndRows, x, y, x, y, (P * W) >> 10, (P * H) >> 10);
}
void TIETransitionEffects::Center2(int P)
{
  FrameFrom(FEndRows);
  const int W = FFrameWidth, H = FFrameHeight, Q = 1024 - P;
  const int x = (W >> 1) - ((Q * (W >> 1)) >> 10), y = (H >> 1) - ((Q * (H >> 1)) >> 10);
  CopyRows(FStartRows, x, y, x, y, (Q * W) >> 10, (Q * H) >> 10);
}
void TIETransitionEffects::CenterZoom1(int P)
{
  if (P == 0) FrameFrom(FStartRows);
  const int W = FFrameWidth, H = FFrameHeight;
  const int x = (W >> 1) - ((P * (W >> 1)) >> 10), y = (H >> 1) - ((P * (H >> 1)) >> 10);
  TCanvas* c = FFrameBitmap->Canvas();
  SetStretchBltMode(c->Handle(), HALFTONE);
  c->CopyRect(Rect(x, y, x + ((P * W) >> 10), y + ((P * H) >> 10)), FEndBitmap->Canvas(), Rect(0, 0, W, H));
}
void TIETransitionEffects::CenterZoom2(int P)
{
  FrameFrom(FEndRows);
  const int W = FFrameWidth, H = FFrameHeight, Q = 1024 - P;
  const int x = (W >> 1) - ((Q * (W >> 1)) >> 10), y = (H >> 1) - ((Q * (H >> 1)) >> 10);
  TCanvas* c = FFrameBitmap->Canvas();
  SetStretchBltMode(c->Handle(), HALFTONE);
  c->CopyRect(Rect(x, y, x + ((Q * W) >> 10), y + ((Q * H) >> 10)), FStartBitmap->Canvas(), Rect(0, 0, W, H));
}

void TIETransitionEffects::PanZoom(int P)
{
  if (!SourceBitmap || SourceBitmap->GetWidth() < 1 || SourceBitmap->GetHeight() < 1) return;
  const int W = FFrameWidth, H = FFrameHeight;
  const int sw = SourceBitmap->GetWidth(), sh = SourceBitmap->GetHeight();
  TRect d = Rect(0, 0, W, H);
  bool fill = false;
  // In 64 bits and doubles: the rectangles may reach the ends of the int range.
  auto v = [P](int s, int e) { return static_cast<int64_t>(std::trunc(s - P * ((double(s) - e) / 1024.0))); };
  auto px = [](double f) { return SatInt32(f, TRound::HalfEven, -2000000000, 2000000000); };
  int64_t x = v(StartRect.Left, EndRect.Left), y = v(StartRect.Top, EndRect.Top);
  int64_t w = v(StartRect.Right, EndRect.Right) - x, h = v(StartRect.Bottom, EndRect.Bottom) - y;
  if (x < 0) {
    w += x;
    d.Left = px(double(-x) * H / sh);
    x = 0;
    fill = true;
  }
  if (w > sw) {
    d.Right = px(W - double(w - sw) * H / sh);
    w = sw;
    fill = true;
  }
  if (y < 0) {
    h += y;
    d.Top = px(double(-y) * W / sw);
    y = 0;
    fill = true;
  }
  if (h > sh) {
    d.Bottom = px(H - double(h - sh) * W / sw);
    h = sh;
    fill = true;
  }
  if (fill) {
    TCanvas* c = FFrameBitmap->Canvas();
    if (auto* view = dynamic_cast<TVavevOdView*>(FView)) {
      view->DrawBackgroundToCanvas(c);
    } else {
      c->Brush()->SetStyle(bsSolid);
      c->Brush()->SetColor(FView ? FView->Background() : 0);
      c->FillRect(Rect(0, 0, W, H));
    }
  }
  if (w <= 0 || h <= 0 || x >= sw || y >= sh || d.Right <= d.Left || d.Bottom <= d.Top ||
      int64_t(d.Right) - d.Left > INT32_MAX || int64_t(d.Bottom) - d.Top > INT32_MAX)
    return;
  SourceBitmap->RenderToTBitmapEx(FFrameBitmap.get(), d.Left, d.Top, d.Right - d.Left, d.Bottom - d.Top,
                                  int(x), int(y), int(w), int(h), 255, rfNone, ielNormal);
}
