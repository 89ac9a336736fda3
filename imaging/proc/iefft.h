// The Fourier transform image: the two-dimensional discrete Fourier transform of an ie24RGB
// image as complex single-precision planes (red, green and blue, or one gray plane) on an
// N x N square, N a power of two, with the image centred in it and the spectrum centred on
// (N div 2, N div 2); frequencies can be cleared, the log spectrum shown and the image rebuilt.
#pragma once

#include <cstdint>
#include <new>
#include <utility>
#include <vector>

#include "imaging/core/ieprogress.h"
#include "platform/rtl/classes.h"

class TIEBitmap;

// Plane storage: aligned for the transform's vector code, in huge pages when large (a plane of
// 4096 x 4096 is 128 MB: small pages cost a fault every 4 KB), and left uninitialised, since
// every value is written before it is read.
void* IEFtAllocate(size_t Bytes);
void IEFtFree(void* P, size_t Bytes);
template <class T> struct TIEFtAllocator
{
  using value_type = T;
  TIEFtAllocator() = default;
  template <class U> TIEFtAllocator(const TIEFtAllocator<U>&) {}
  T* allocate(size_t n) { return static_cast<T*>(IEFtAllocate(n * sizeof(T))); }
  void deallocate(T* p, size_t n) { IEFtFree(p, n * sizeof(T)); }
  template <class U> void construct(U* p) { ::new (static_cast<void*>(p)) U; }
  template <class U, class... A> void construct(U* p, A&&... a)
  {
    ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
  }
  template <class U> bool operator==(const TIEFtAllocator<U>&) const { return true; }
};
using TIEFtPlane = std::vector<float, TIEFtAllocator<float>>;

enum TIEFtImageType : uint8_t
{
  ieitUnknown,
  ieitRGB,
  ieitGrayscale
};

// Pointers to one frequency's values; absent planes leave theirs empty.
struct TIEComplexPointers
{
  float* real_Red = nullptr;
  float* imag_Red = nullptr;
  float* real_Blue = nullptr;
  float* imag_Blue = nullptr;
  float* real_Green = nullptr;
  float* imag_Green = nullptr;
  float* imag_gray = nullptr;
  float* real_gray = nullptr;
};

class TIEFtImage : public TObject
{
public:
  TIEFtImage() = default;
  virtual ~TIEFtImage() = default;
  TIEFtImage(const TIEFtImage&) = delete;
  TIEFtImage& operator=(const TIEFtImage&) = delete;

  void Assign(const TIEFtImage* Source);
  // Forward transform of an ie24RGB Bitmap (another format, an empty image or one that does
  // not fit builds nothing: ComplexSize is 0 then).
  void BuildFT(TIEBitmap* Bitmap, TIEFtImageType ImageType);
  // The side of the square of a Width x Height image: the next power of two of its larger side.
  static int SquareSide(int Width, int Height);
  // Whether a Width x Height image may be transformed: its square holds at most kMaxPadding
  // times its pixels, or is no larger than kFreeSide^2. A long thin image (20000 x 20) would
  // pad to 32768^2, 8 GB a plane for 400,000 pixels.
  static bool Fits(int Width, int Height);
  static constexpr int kFreeSide = 2048;
  static constexpr int64_t kMaxPadding = 16;
  // Bitmap becomes an N x N ie24RGB picture of ln(sqrt(|X|)), stretched to 0..255 per plane.
  void GetFTImage(TIEBitmap* Bitmap);
  // Inverse transform into an ie24RGB Bitmap of the source's size, each plane's magnitudes
  // stretched to 0..255.
  void BuildBitmap(TIEBitmap* Bitmap);
  // Clear the frequencies at a distance (truncated) of at most Radius from the centre
  // (HiPass), or beyond it (LoPass); ClearZone clears x1..x2, y1..y2, cut to 0..N-1.
  void HiPass(int Radius);
  void LoPass(int Radius);
  void ClearZone(int x1, int y1, int x2, int y2);
  // All pointers empty outside 0..N-1.
  TIEComplexPointers GetComplexImage(int x, int y);

  int ComplexSize() const { return FN; }
  TIEFtImageType ImageType() const { return FType; }
  int SourceWidth() const { return FWidth; }
  int SourceHeight() const { return FHeight; }
  int OffsetX() const { return FX0; }
  int OffsetY() const { return FY0; }

  TIEProgressEvent OnProgress;

private:
  enum
  {
    kRed,
    kGreen,
    kBlue,
    kGray
  };
  // Rows of 2N floats: N real parts, then N imaginary parts.
  TIEFtPlane FPlane[4];
  int FN = 0, FWidth = 0, FHeight = 0, FX0 = 0, FY0 = 0;
  TIEFtImageType FType = ieitUnknown;
  bool FBusy = false;

  template <class F> void Clear(F Inside);
};
