// Points, sizes and rectangles in integer pixels, shaped as the drawing code calls them: a
// rectangle's Right and Bottom lie just outside it (half-open), as GDI's do.
#pragma once

#include <algorithm>
#include <cstdint>

struct TPoint
{
  int32_t X = 0, Y = 0;
  constexpr bool operator==(const TPoint&) const = default;
};

struct TSize
{
  int32_t cx = 0, cy = 0;
  constexpr bool operator==(const TSize&) const = default;
};

struct TRect
{
  int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
  constexpr int32_t Width() const { return Right - Left; }
  constexpr int32_t Height() const { return Bottom - Top; }
  constexpr bool IsEmpty() const { return Right <= Left || Bottom <= Top; }
  constexpr bool Contains(TPoint P) const { return P.X >= Left && P.X < Right && P.Y >= Top && P.Y < Bottom; }
  constexpr bool operator==(const TRect&) const = default;
};

constexpr TPoint Point(int32_t X, int32_t Y)
{
  return TPoint{X, Y};
}
constexpr TRect Rect(int32_t Left, int32_t Top, int32_t Right, int32_t Bottom)
{
  return TRect{Left, Top, Right, Bottom};
}
constexpr TRect Bounds(int32_t Left, int32_t Top, int32_t Width, int32_t Height)
{
  return TRect{Left, Top, Left + Width, Top + Height};
}

// Dest becomes the common part of A and B; false (and Dest empty) when they do not meet.
inline bool IntersectRect(TRect& Dest, const TRect& A, const TRect& B)
{
  TRect r{std::max(A.Left, B.Left), std::max(A.Top, B.Top), std::min(A.Right, B.Right),
          std::min(A.Bottom, B.Bottom)};
  if (r.IsEmpty()) {
    Dest = TRect{};
    return false;
  }
  Dest = r;
  return true;
}

inline bool UnionRect(TRect& Dest, const TRect& A, const TRect& B)
{
  if (A.IsEmpty()) {
    Dest = B;
  } else if (B.IsEmpty()) {
    Dest = A;
  } else {
    Dest = TRect{std::min(A.Left, B.Left), std::min(A.Top, B.Top), std::max(A.Right, B.Right),
                 std::max(A.Bottom, B.Bottom)};
  }
  return !Dest.IsEmpty();
}

inline void OffsetRect(TRect& R, int32_t DX, int32_t DY)
{
  R.Left += DX;
  R.Right += DX;
  R.Top += DY;
  R.Bottom += DY;
}

inline void InflateRect(TRect& R, int32_t DX, int32_t DY)
{
  R.Left -= DX;
  R.Right += DX;
  R.Top -= DY;
  R.Bottom += DY;
}

inline bool PtInRect(const TRect& R, TPoint P)
{
  return R.Contains(P);
}
