// The transform runs through FFTW (single precision): the same unitary-per-dimension DFT as a
// radix-2 butterfly with 1/sqrt(N) per pass, X[k] = (1/N) sum x[n] e^(-+i 2 pi n.k / N), computed
// faster. The planes keep their split layout (N real parts, then N imaginary parts per row);
// the transform takes 16 rows, then 16 columns, at a time into a small interleaved buffer that
// stays in cache, so no pass walks memory a whole row apart. Plans are made once per size and
// kept: planning is not thread-safe in FFTW and goes through one lock; running a plan on another
// buffer of the same alignment is.
#include "imaging/proc/iefft.h"

#include <fftw3.h>
#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iecolor.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/sysutils.h"

namespace {

// Rows or columns transformed together: one cache line of floats from each line.
constexpr int kBlock = 16;

struct TFtPlans
{
  // Per direction (forward, backward): a block of rows, each line contiguous in the buffer, and
  // a block of columns, the block's values of one row side by side.
  fftwf_plan Rows[2] = {}, Columns[2] = {};
  int Block = 0;
  ~TFtPlans()
  {
    for (fftwf_plan p : {Rows[0], Rows[1], Columns[0], Columns[1]})
      if (p) fftwf_destroy_plan(p);
  }
};

struct TFftwFree
{
  void operator()(void* p) const { fftwf_free(p); }
};
using TFtBuffer = std::unique_ptr<fftwf_complex, TFftwFree>;

std::mutex gPlanLock;

[[noreturn]] void NoMemory(int N)
{
  throw EOutOfMemory(FormatMsg("Out of memory for a Fourier plane of %d x %d", N, N));
}

TFtBuffer NewBuffer(int N, int B)
{
  TFtBuffer b(static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * size_t(N) * B)));
  if (!b) NoMemory(N);
  return b;
}

// The plans for side N, made on a buffer like the ones they run on (fftwf_malloc aligns them all
// alike).
const TFtPlans& PlansFor(int N)
{
  static std::map<int, std::unique_ptr<TFtPlans>> cache;
  std::lock_guard<std::mutex> lock(gPlanLock);
  auto it = cache.find(N);
  if (it != cache.end()) return *it->second;
  auto plans = std::make_unique<TFtPlans>();
  const int B = std::min(N, kBlock);
  plans->Block = B;
  TFtBuffer buf = NewBuffer(N, B);
  int n = N;
  for (int d = 0; d < 2; ++d) {
    const int sign = d ? FFTW_BACKWARD : FFTW_FORWARD;
    plans->Rows[d] = fftwf_plan_many_dft(1, &n, B, buf.get(), nullptr, 1, N, buf.get(), nullptr, 1, N, sign,
                                         FFTW_ESTIMATE);
    plans->Columns[d] = fftwf_plan_many_dft(1, &n, B, buf.get(), nullptr, B, 1, buf.get(), nullptr, B, 1,
                                            sign, FFTW_ESTIMATE);
    if (!plans->Rows[d] || !plans->Columns[d])
      throw EOutOfMemory("The Fourier transform could not be planned");
  }
  return *cache.emplace(N, std::move(plans)).first->second;
}

TIEFtPlane NewPlane(int N)
{
  try {
    return TIEFtPlane(size_t(N) * size_t(N) * 2);
  } catch (const std::bad_alloc&) {
    NoMemory(N);
  }
}

constexpr size_t kHugePage = size_t(2) << 20;

size_t AlignmentFor(size_t Bytes)
{
  return Bytes >= 2 * kHugePage ? kHugePage : 64;
}

} // namespace

void* IEFtAllocate(size_t Bytes)
{
  const size_t a = AlignmentFor(Bytes);
  void* p = ::operator new (Bytes, std::align_val_t{a});
  if (a == kHugePage) madvise(p, Bytes & ~(kHugePage - 1), MADV_HUGEPAGE); // a hint: fine if refused
  return p;
}

void IEFtFree(void* P, size_t Bytes)
{
  ::operator delete (P, std::align_val_t{AlignmentFor(Bytes)});
}

void TIEFtImage::Assign(const TIEFtImage* Source)
{
  if (!Source || Source == this) return;
  for (int p = 0; p < 4; ++p)
    FPlane[p] = Source->FPlane[p];
  FN = Source->FN;
  FWidth = Source->FWidth;
  FHeight = Source->FHeight;
  FX0 = Source->FX0;
  FY0 = Source->FY0;
  FType = Source->FType;
  OnProgress = Source->OnProgress;
}

namespace {

// Rows or columns lie 2N floats apart in a plane: the processor's own prefetching does not look
// that far, so the column pass asks for them a few rows ahead.
constexpr int kAhead = 8;

// The row pass: Fill(y, line) writes row y of the input as N complex values; the transformed
// rows go to Out in the split layout.
template <class FillRow> void RowPass(const TFtPlans& Plans, bool Inverse, int N, FillRow Fill, float* Out)
{
  const int B = Plans.Block;
  TFtBuffer buf = NewBuffer(N, B);
  fftwf_complex* c = buf.get();
  const size_t stride = size_t(2) * N;
  for (int y0 = 0; y0 < N; y0 += B) {
    for (int b = 0; b < B; ++b)
      Fill(y0 + b, c + size_t(b) * N);
    fftwf_execute_dft(Plans.Rows[Inverse], c, c);
    for (int b = 0; b < B; ++b) {
      float* re = Out + size_t(y0 + b) * stride;
      const fftwf_complex* from = c + size_t(b) * N;
      for (int x = 0; x < N; ++x) {
        re[x] = from[x][0];
        re[x + N] = from[x][1];
      }
    }
  }
}

// The column pass, in place over a plane, with the 1/N of the two passes; Store(out, from)
// writes one block row (B complex values) back. Done(x) follows each block.
template <class StoreRow, class Progress>
void ColumnPass(const TFtPlans& Plans, bool Inverse, int N, float* Plane, StoreRow Store, Progress Done)
{
  const int B = Plans.Block;
  TFtBuffer buf = NewBuffer(N, B);
  fftwf_complex* c = buf.get();
  const size_t stride = size_t(2) * N;
  for (int x0 = 0; x0 < N; x0 += B) {
    const float* re = Plane + x0;
    for (int y = 0; y < N; ++y, re += stride) {
      if (y + kAhead < N) {
        __builtin_prefetch(re + kAhead * stride);
        __builtin_prefetch(re + kAhead * stride + N);
      }
      fftwf_complex* to = c + size_t(y) * B;
      for (int b = 0; b < B; ++b) {
        to[b][0] = re[b];
        to[b][1] = re[b + N];
      }
    }
    fftwf_execute_dft(Plans.Columns[Inverse], c, c);
    float* out = Plane + x0;
    for (int y = 0; y < N; ++y, out += stride) {
      if (y + kAhead < N) __builtin_prefetch(out + kAhead * stride, 1);
      Store(out, c + size_t(y) * B);
    }
    Done(x0 + B - 1);
  }
}

} // namespace

int TIEFtImage::SquareSide(int Width, int Height)
{
  int64_t n = 1;
  while (n < std::max<int64_t>(Width, Height))
    n *= 2;
  return int(std::min<int64_t>(n, INT32_MAX));
}

bool TIEFtImage::Fits(int Width, int Height)
{
  if (Width <= 0 || Height <= 0) return false;
  const int64_t n = SquareSide(Width, Height);
  return n * n <= std::max<int64_t>(int64_t(kFreeSide) * kFreeSide, kMaxPadding * Width * Height);
}

void TIEFtImage::BuildFT(TIEBitmap* Bitmap, TIEFtImageType ImageType)
{
  FType = ImageType;
  for (auto& p : FPlane)
    p = {};
  if (!Bitmap || Bitmap->GetPixelFormat() != ie24RGB || Bitmap->IsEmpty()) return;
  if (!Fits(Bitmap->GetWidth(), Bitmap->GetHeight())) {
    FN = FWidth = FHeight = FX0 = FY0 = 0;
    return;
  }
  FWidth = Bitmap->GetWidth();
  FHeight = Bitmap->GetHeight();
  const int N = SquareSide(FWidth, FHeight);
  FN = N;
  FX0 = (N - FWidth) / 2;
  FY0 = (N - FHeight) / 2;
  std::vector<int> planes;
  if (ImageType == ieitRGB)
    planes = {kRed, kGreen, kBlue};
  else if (ImageType == ieitGrayscale)
    planes = {kGray};
  const TFtPlans& plans = PlansFor(N);
  const int B = plans.Block, steps = int(planes.size());
  const float scale = 1.0f / float(N);
  FBusy = true;
  int done = 0;
  for (int p : planes) {
    auto value = [p](TRGB c) {
      return p == kRed ? c.r : p == kGreen ? c.g : p == kBlue ? c.b : _RGBToGray(c);
    };
    int largest = 1;
    for (int y = 0; y < FHeight; ++y) {
      const auto* row = static_cast<const TRGB*>(Bitmap->GetScanLine(y));
      for (int x = 0; x < FWidth; ++x)
        largest = std::max(largest, int(value(row[x])));
    }
    const float top = float(largest);
    TIEFtPlane plane = NewPlane(N);
    // The rows of the square: the image at (x0, y0) normalised by its largest value, 0 around
    // it, and (-1)^(x + y) to put the zero frequency at the centre; imaginary parts 0.
    RowPass(
        plans, false, N,
        [&](int y, fftwf_complex* to) {
          std::memset(static_cast<void*>(to), 0, sizeof(fftwf_complex) * size_t(N));
          const int sy = y - FY0;
          if (sy < 0 || sy >= FHeight) return;
          const auto* row = static_cast<const TRGB*>(Bitmap->GetScanLine(sy));
          for (int x = 0; x < FWidth; ++x) {
            const float v = float(value(row[x])) / top;
            to[FX0 + x][0] = ((FX0 + x + y) & 1) ? -v : v;
          }
        },
        plane.data());
    ColumnPass(
        plans, false, N, plane.data(),
        [&](float* out, const fftwf_complex* from) {
          for (int b = 0; b < B; ++b) {
            out[b] = from[b][0] * scale;
            out[b + N] = from[b][1] * scale;
          }
        },
        [&](int column) {
          if (OnProgress) OnProgress(this, int(100.0 / (steps * N) * (column + done * N)));
        });
    FPlane[p].swap(plane);
    ++done;
  }
  FBusy = false;
}

void TIEFtImage::GetFTImage(TIEBitmap* Bitmap)
{
  if (!Bitmap) return;
  const int N = FN;
  if (N == 0) {
    Bitmap->Allocate(0, 0, ie24RGB);
    return;
  }
  Bitmap->Allocate(N, N, ie24RGB);
  Bitmap->Fill(0);
  TIEFtPlane mag(size_t(N) * N);
  std::vector<uint8_t> bytes(static_cast<size_t>(N));
  for (int p = 0; p < 4; ++p) {
    if (FPlane[p].empty()) continue;
    float lo = 1e20f, hi = -1e20f;
    for (int y = 0; y < N; ++y) {
      const float* re = &FPlane[p][size_t(y) * 2 * N];
      const float* im = re + N;
      float* m = &mag[size_t(y) * N];
      for (int x = 0; x < N; ++x) {
        // ln(sqrt(|X|)) = ln(|X|^2) / 4, in single precision (the planes' own) unless |X|^2
        // is too small for it.
        const double m2 = double(re[x]) * re[x] + double(im[x]) * im[x];
        const float v = m2 > 1e-30 ? 0.25f * std::log(float(m2)) : m2 > 0 ? float(0.25 * std::log(m2)) : 0.0f;
        m[x] = v;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
      }
    }
    if (std::fabs(lo) < 0.00001f) lo = 0;
    const double scale = hi == lo ? 0 : 255 / (double(hi) - lo);
    for (int y = 0; y < N; ++y) {
      const float* m = &mag[size_t(y) * N];
      for (int x = 0; x < N; ++x)
        bytes[x] = uint8_t(std::clamp(int((m[x] - double(lo)) * scale), 0, 255)); // truncated
      auto* px = static_cast<uint8_t*>(Bitmap->GetScanLine(y));
      if (p == kGray)
        for (int x = 0; x < N; ++x, px += 3)
          px[0] = px[1] = px[2] = bytes[x];
      else
        for (int x = 0, c = p == kRed ? 2 : p == kGreen ? 1 : 0; x < N; ++x)
          px[size_t(x) * 3 + c] = bytes[x];
    }
  }
}

void TIEFtImage::BuildBitmap(TIEBitmap* Bitmap)
{
  if (!Bitmap) return;
  Bitmap->Allocate(FWidth, FHeight, ie24RGB);
  if (Bitmap->IsEmpty()) return;
  Bitmap->Fill(0);
  const int N = FN;
  int steps = 0, done = 0;
  for (auto& p : FPlane)
    steps += !p.empty();
  if (!steps) return;
  const TFtPlans& plans = PlansFor(N);
  const int B = plans.Block;
  const float scale = 1.0f / float(N);
  TIEFtPlane work = NewPlane(N); // the inverse of one plane at a time; the planes stay as they are
  for (int p = 0; p < 4; ++p) {
    if (FPlane[p].empty()) continue;
    const float* source = FPlane[p].data();
    RowPass(
        plans, true, N,
        [&](int y, fftwf_complex* to) {
          const float* re = source + size_t(y) * 2 * N;
          for (int x = 0; x < N; ++x) {
            to[x][0] = re[x];
            to[x][1] = re[x + N];
          }
        },
        work.data());
    // Only the magnitudes of the real parts are kept, and their range over the whole square;
    // eight lanes so that the loop runs in vector registers.
    float lo8[8], hi8[8];
    std::fill(lo8, lo8 + 8, 3.4e38f);
    std::fill(hi8, hi8 + 8, -3.4e38f);
    ColumnPass(
        plans, true, N, work.data(),
        [&](float* out, const fftwf_complex* from) {
          for (int b = 0; b < B; ++b) {
            const float v = std::fabs(from[b][0] * scale);
            out[b] = v;
            lo8[b & 7] = v < lo8[b & 7] ? v : lo8[b & 7];
            hi8[b & 7] = v > hi8[b & 7] ? v : hi8[b & 7];
          }
        },
        [&](int column) {
          if (OnProgress) OnProgress(this, int(100.0 / (steps * N) * (column + done * N)));
        });
    const double lo = *std::min_element(lo8, lo8 + 8), hi = *std::max_element(hi8, hi8 + 8);
    const double range = hi == lo ? 0 : 255 / (hi - lo);
    std::vector<uint8_t> bytes(static_cast<size_t>(FWidth));
    for (int y = 0; y < FHeight; ++y) {
      const float* re = &work[size_t(FY0 + y) * 2 * N + FX0];
      for (int x = 0; x < FWidth; ++x)
        bytes[x] = uint8_t(std::clamp(int((re[x] - lo) * range), 0, 255)); // truncated, never negative
      auto* px = static_cast<uint8_t*>(Bitmap->GetScanLine(y));
      if (p == kGray)
        for (int x = 0; x < FWidth; ++x, px += 3)
          px[0] = px[1] = px[2] = bytes[x];
      else
        for (int x = 0, c = p == kRed ? 2 : p == kGreen ? 1 : 0; x < FWidth; ++x)
          px[size_t(x) * 3 + c] = bytes[x];
    }
    ++done;
  }
}

template <class F> void TIEFtImage::Clear(F Inside)
{
  const int N = FN;
  for (auto& plane : FPlane) {
    if (plane.empty()) continue;
    for (int y = 0; y < N; ++y) {
      float* re = &plane[size_t(y) * 2 * N];
      for (int x = 0; x < N; ++x)
        if (Inside(x, y)) re[x] = re[x + N] = 0;
    }
  }
}

namespace {
int Distance(int x, int y, int N)
{
  const double dx = x - N / 2, dy = y - N / 2;
  return int(std::trunc(std::sqrt(dx * dx + dy * dy)));
}
} // namespace

void TIEFtImage::HiPass(int Radius)
{
  Clear([&](int x, int y) { return Distance(x, y, FN) <= Radius; });
}

void TIEFtImage::LoPass(int Radius)
{
  Clear([&](int x, int y) { return Distance(x, y, FN) > Radius; });
}

void TIEFtImage::ClearZone(int x1, int y1, int x2, int y2)
{
  // Corners outside the square are cut to it.
  x1 = std::max(x1, 0);
  y1 = std::max(y1, 0);
  x2 = std::min(x2, FN - 1);
  y2 = std::min(y2, FN - 1);
  if (x2 < x1 || y2 < y1) return;
  Clear([&](int x, int y) { return x >= x1 && x <= x2 && y >= y1 && y <= y2; });
}

TIEComplexPointers TIEFtImage::GetComplexImage(int x, int y)
{
  TIEComplexPointers r;
  if (x < 0 || y < 0 || x >= FN || y >= FN) return r;
  auto at = [&](int p, bool imag) -> float* {
    return FPlane[p].empty() ? nullptr : &FPlane[p][size_t(y) * 2 * FN + x + (imag ? FN : 0)];
  };
  r.real_Red = at(kRed, false);
  r.imag_Red = at(kRed, true);
  r.real_Blue = at(kBlue, false);
  r.imag_Blue = at(kBlue, true);
  r.real_Green = at(kGreen, false);
  r.imag_Green = at(kGreen, true);
  r.imag_gray = at(kGray, true);
  r.real_gray = at(kGray, false);
  return r;
}
