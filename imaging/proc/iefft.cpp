// The transform runs through FFTW (single precision, split real and imaginary arrays over the
// planes' own layout, in place): the same unitary-per-dimension DFT as a radix-2 butterfly with
// 1/sqrt(N) per pass, X[k] = (1/N) sum x[n] e^(-+i 2 pi n.k / N), computed faster. Planning is
// not thread-safe in FFTW and goes through one lock; running a plan is.
#include "imaging/proc/iefft.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iecolor.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/sysutils.h"

namespace {

std::mutex gPlanLock;

std::vector<float> NewPlane(int N)
{
  try {
    return std::vector<float>(size_t(N) * size_t(N) * 2, 0.0f);
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory(FormatMsg("Out of memory for a Fourier plane of %d x %d", N, N));
  }
}

} // namespace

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

void TIEFtImage::Transform(std::vector<float>& Plane, bool Inverse)
{
  const int N = FN;
  float* re = Plane.data();
  float* im = Plane.data() + N;
  // The inverse DFT is the forward one with real and imaginary parts swapped.
  if (Inverse) std::swap(re, im);
  fftwf_iodim dims[2] = {{N, 2 * N, 2 * N}, {N, 1, 1}};
  fftwf_plan plan;
  {
    std::lock_guard<std::mutex> lock(gPlanLock);
    plan = fftwf_plan_guru_split_dft(2, dims, 0, nullptr, re, im, re, im, FFTW_ESTIMATE);
  }
  if (!plan) throw EOutOfMemory("The Fourier transform could not be planned");
  fftwf_execute(plan);
  {
    std::lock_guard<std::mutex> lock(gPlanLock);
    fftwf_destroy_plan(plan);
  }
  const float scale = 1.0f / float(N);
  for (float& v : Plane)
    v *= scale;
}

void TIEFtImage::BuildFT(TIEBitmap* Bitmap, TIEFtImageType ImageType)
{
  FType = ImageType;
  for (auto& p : FPlane)
    p = {};
  if (!Bitmap || Bitmap->GetPixelFormat() != ie24RGB || Bitmap->IsEmpty()) return;
  FWidth = Bitmap->GetWidth();
  FHeight = Bitmap->GetHeight();
  int N = 1;
  while (N < std::max(FWidth, FHeight))
    N *= 2;
  FN = N;
  FX0 = (N - FWidth) / 2;
  FY0 = (N - FHeight) / 2;
  std::vector<int> planes;
  if (ImageType == ieitRGB)
    planes = {kRed, kGreen, kBlue};
  else if (ImageType == ieitGrayscale)
    planes = {kGray};
  FBusy = true;
  int done = 0;
  for (int p : planes) {
    std::vector<float> plane = NewPlane(N);
    float largest = 1;
    for (int y = 0; y < FHeight; ++y) {
      const auto* row = static_cast<const TRGB*>(Bitmap->GetScanLine(y));
      float* re = &plane[size_t(FY0 + y) * 2 * N + FX0];
      for (int x = 0; x < FWidth; ++x) {
        const TRGB c = row[x];
        const int v = p == kRed ? c.r : p == kGreen ? c.g : p == kBlue ? c.b : _RGBToGray(c);
        re[x] = float(v);
        largest = std::max(largest, float(v));
      }
    }
    // Normalised, and (-1)^(x + y) puts the zero frequency at the centre.
    for (int y = 0; y < N; ++y) {
      float* re = &plane[size_t(y) * 2 * N];
      for (int x = 0; x < N; ++x)
        re[x] = ((x + y) & 1 ? -re[x] : re[x]) / largest;
    }
    Transform(plane, false);
    FPlane[p].swap(plane);
    ++done;
    if (OnProgress) OnProgress(this, int(done * 100 / int(planes.size())));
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
  std::vector<float> mag(size_t(N) * N);
  for (int p = 0; p < 4; ++p) {
    if (FPlane[p].empty()) continue;
    double lo = 1e20, hi = -1e20;
    for (int y = 0; y < N; ++y) {
      const float* re = &FPlane[p][size_t(y) * 2 * N];
      const float* im = re + N;
      for (int x = 0; x < N; ++x) {
        const double m = std::hypot(double(re[x]), double(im[x]));
        const double v = m > 0 ? std::log(std::sqrt(m)) : 0;
        mag[size_t(y) * N + x] = float(v);
        lo = std::min(lo, v);
        hi = std::max(hi, v);
      }
    }
    if (std::fabs(lo) < 0.00001) lo = 0;
    const double scale = hi == lo ? 0 : 255 / (hi - lo);
    for (int y = 0; y < N; ++y) {
      auto* row = static_cast<uint8_t*>(Bitmap->GetScanLine(y));
      for (int x = 0; x < N; ++x) {
        const double t = std::trunc((mag[size_t(y) * N + x] - lo) * scale);
        const uint8_t b = uint8_t(std::clamp(t, 0.0, 255.0));
        uint8_t* px = row + size_t(x) * 3;
        if (p == kGray)
          px[0] = px[1] = px[2] = b;
        else
          px[p == kRed ? 2 : p == kGreen ? 1 : 0] = b;
      }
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
  for (int p = 0; p < 4; ++p) {
    if (FPlane[p].empty()) continue;
    std::vector<float> plane = FPlane[p];
    Transform(plane, true);
    double lo = 1e300, hi = -1e300;
    for (int y = 0; y < N; ++y) {
      float* re = &plane[size_t(y) * 2 * N];
      for (int x = 0; x < N; ++x) {
        re[x] = std::fabs(re[x]);
        lo = std::min(lo, double(re[x]));
        hi = std::max(hi, double(re[x]));
      }
    }
    const double scale = hi == lo ? 0 : 255 / (hi - lo);
    for (int y = 0; y < FHeight; ++y) {
      const float* re = &plane[size_t(FY0 + y) * 2 * N + FX0];
      auto* row = static_cast<uint8_t*>(Bitmap->GetScanLine(y));
      for (int x = 0; x < FWidth; ++x) {
        const uint8_t b = uint8_t(std::clamp(std::trunc((re[x] - lo) * scale), 0.0, 255.0));
        uint8_t* px = row + size_t(x) * 3;
        if (p == kGray)
          px[0] = px[1] = px[2] = b;
        else
          px[p == kRed ? 2 : p == kGreen ? 1 : 0] = b;
      }
    }
    ++done;
    if (OnProgress) OnProgress(this, done * 100 / steps);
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
