// Shared helpers of the processing tests: random images of every pixel format, an exact
// snapshot of an image (pixels of the visible width, palette, alpha) to compare states, and a
// test view that holds one image.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iemask.h"
#include "imaging/core/ieview.h"
#include "imaging/proc/vavevodproc.h"

// Every byte of every row random (the pixel values of ie32f included: they are only compared
// as bytes), a random palette for ie8p, and a random alpha channel when asked.
inline void FillRandom(TIEBitmap& b, uint32_t Seed, bool Alpha)
{
  std::mt19937 rng(Seed);
  int bytes = (b.GetWidth() * b.GetBitCount() + 7) / 8;
  for (int y = 0; y < b.GetHeight(); ++y) {
    auto* row = static_cast<uint8_t*>(b.GetScanLine(y));
    for (int i = 0; i < bytes; ++i)
      row[i] = static_cast<uint8_t>(rng());
    if (b.GetPixelFormat() == ie32f)
      for (int x = 0; x < b.GetWidth(); ++x)
        reinterpret_cast<float*>(row)[x] = static_cast<float>(rng() % 1000) / 1000.0f;
  }
  if (b.GetPixelFormat() == ie8p)
    for (int i = 0; i < 256; ++i)
      b.SetPalette(
          i, TRGB{static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng())});
  if (Alpha) {
    TIEBitmap* a = b.GetAlphaChannel();
    for (int y = 0; y < a->GetHeight(); ++y) {
      auto* row = static_cast<uint8_t*>(a->GetScanLine(y));
      for (int x = 0; x < a->GetWidth(); ++x)
        row[x] = static_cast<uint8_t>(rng());
    }
    a->SetFull(false);
  }
}

// b becomes an ie24RGB image of the given rows of colours.
inline void Put(TIEBitmap& b, const std::vector<std::vector<TRGB>>& rows)
{
  b.Allocate(int(rows[0].size()), int(rows.size()), ie24RGB);
  for (size_t y = 0; y < rows.size(); ++y)
    for (size_t x = 0; x < rows[y].size(); ++x)
      b.SetPixels_ie24RGB(int(x), int(y), rows[y][x]);
}

inline TRGB Gray(int v)
{
  return TRGB{uint8_t(v), uint8_t(v), uint8_t(v)};
}

struct TSnapshot
{
  int Width = 0, Height = 0;
  TIEPixelFormat Format = ienull;
  std::vector<uint8_t> Pixels, Palette, Alpha;
  bool HasAlpha = false;
  bool operator==(const TSnapshot&) const = default;
};

inline TSnapshot Snap(TIEBitmap& b)
{
  TSnapshot s;
  s.Width = b.GetWidth();
  s.Height = b.GetHeight();
  s.Format = b.GetPixelFormat();
  int bytes = (s.Width * b.GetBitCount() + 7) / 8;
  for (int y = 0; y < s.Height; ++y) {
    auto* row = static_cast<uint8_t*>(b.GetScanLine(y));
    s.Pixels.insert(s.Pixels.end(), row, row + bytes);
    // Bits past the width in the last byte of a 1-bit row are padding.
    if (b.GetBitCount() == 1 && s.Width % 8) s.Pixels.back() &= static_cast<uint8_t>(0xFF00 >> (s.Width % 8));
  }
  if (s.Format == ie8p)
    for (int i = 0; i < 256; ++i) {
      TRGB c = b.GetPalette(i);
      s.Palette.insert(s.Palette.end(), {c.r, c.g, c.b});
    }
  s.HasAlpha = b.GetHasAlphaChannel();
  if (s.HasAlpha) {
    TIEBitmap* a = b.GetAlphaChannel();
    for (int y = 0; y < a->GetHeight(); ++y) {
      auto* row = static_cast<uint8_t*>(a->GetScanLine(y));
      s.Alpha.insert(s.Alpha.end(), row, row + a->GetWidth());
    }
  }
  return s;
}

// A view that holds one image, as the image holders of the full view control do.
class TTestView : public TIEView
{
public:
  explicit TTestView(TComponent* Owner) : TIEView(Owner) {}
  TIEBitmap* GetIEBitmap() override { return &Image; }
  TIEBitmap* GetAlphaChannel() override { return Image.GetAlphaChannel(); }
  bool GetHasAlphaChannel() override { return Image.GetHasAlphaChannel(); }
  void RemoveAlphaChannel(bool) override { Image.RemoveAlphaChannel(); }
  void LockPaint() override {}
  int UnLockPaint() override { return 0; }
  int NPUnLockPaint() override { return 0; }
  void ImageChange() override { ++ImageChanges; }
  TIEBitmap Image;
  int ImageChanges = 0;
};

// A component whose selection is a mask set directly, as the full view's selection gives.
class TMaskedProc : public TVavevOdProc
{
public:
  using TVavevOdProc::TVavevOdProc;
  TIEMask Mask;

protected:
  bool GetReSel(int& x1, int& y1, int& x2, int& y2, TPoint*& PolySel, int& PolySelCount, TIEMask*& M) override
  {
    TVavevOdProc::GetReSel(x1, y1, x2, y2, PolySel, PolySelCount, M);
    M = &Mask;
    if (!Mask.IsEmpty()) {
      x1 = Mask.X1();
      y1 = Mask.Y1();
      x2 = Mask.X2() + 1;
      y2 = Mask.Y2() + 1;
    }
    return true;
  }
};

// A component attached to b, its undo entries kept in memory.
inline std::unique_ptr<TVavevOdProc> ProcOn(TIEBitmap& b)
{
  auto p = std::make_unique<TVavevOdProc>(nullptr);
  p->SetUndoLocation(ieMemory);
  p->SetAttachedIEBitmap(&b);
  return p;
}

// A named call of the component, for tables of operations.
struct TProcCall
{
  const char* Name;
  std::function<void(TVavevOdProc&)> Run;
};

// A region end past any test image, for the kernels that take a region.
inline constexpr int kAll = 1 << 20;
