// The selection mask: storage, pixels, polygon fill, moves, alpha combination, copies through
// the mask and the drawing of its inversion, outline and outside dimming.
#include "imaging/core/iemask.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "imaging/core/iebitmap.h"
#include "platform/graphics/canvas.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/rowbytes.h"
#include "platform/rtl/saturate.h"
#include "platform/rtl/sysutils.h"

namespace {

// A box start at the largest int lets a plain min and max take in the first pixel: after UnsetBox,
// selecting pixel (5, 3) gives FX1 = min(2147483647, 5) = 5 and FX2 = max(0, 5) = 5.
constexpr int BoxUnset = 2147483647;

// Pixels are stored with the leftmost one in the high bit. For x = 10 the byte is 10 >> 3 = 1 and
// the shift is 7 - 2 = 5, so the bit tested is 0x20.
inline bool GetBit(const uint8_t* row, int x)
{
  return (row[x >> 3] >> (7 - (x & 7))) & 1;
}

inline void SetBit(uint8_t* row, int x, bool v)
{
  uint8_t m = static_cast<uint8_t>(0x80 >> (x & 7));
  if (v)
    row[x >> 3] |= m;
  else
    row[x >> 3] &= static_cast<uint8_t>(~m);
}

// Sets (or clears) the bits X1..X2 of a row, whole bytes at a time in the middle.
void FillBits(uint8_t* row, int X1, int X2, bool v)
{
  int x = X1;
  for (; x <= X2 && (x & 7); ++x)
    SetBit(row, x, v);
  // For X1 = 3 and X2 = 20 the first loop sets bits 3..7, one whole byte covers 8..15 and the last
  // loop sets 16..20. When the run ends before a byte boundary, or X2 < X1, the count is not
  // positive and the memset is skipped.
  int bytes = (X2 + 1 - x) >> 3;
  if (bytes > 0) {
    std::memset(row + (x >> 3), v ? 0xFF : 0, static_cast<size_t>(bytes));
    x += bytes * 8;
  }
  for (; x <= X2; ++x)
    SetBit(row, x, v);
}

// Copies Count bits from bit SrcBit of Src to bit DstBit of Dst; bits around the run stay.
void CopyBitRun(uint8_t* Dst, int DstBit, const uint8_t* Src, int SrcBit, int Count)
{
  for (int i = 0; i < Count; ++i)
    SetBit(Dst, DstBit + i, GetBit(Src, SrcBit + i));
}

// The raster's byte size, a 64-bit count: a mask may pass 2 GiB as its image does. A row must
// fit an int (RowLen), and a raster larger than the free memory is refused before its block is
// asked for (a block the kernel promises would end the process at its first touch).
size_t CheckedRasterSize(int Width, int Height, int Bits, int& RowLen)
{
  if (Width < 0 || Height < 0)
    throw EInvalidOperation(FormatMsg("Mask size %d x %d is negative", Width, Height));
  if (Bits != 1 && Bits != 8) throw EInvalidOperation(FormatMsg("Mask depth %d is not 1 or 8", Bits));
  const int64_t rowLen = DIBRowBytes(Width, Bits);
  if (rowLen > INT32_MAX)
    throw EInvalidOperation(
        FormatMsg("Mask of %d x %d pixels is too large: a row of %lld bytes is longer than a "
                  "row holds (2147483647 bytes)",
                  Width, Height, static_cast<long long>(rowLen)));
  const int64_t size = rowLen * Height;
  // The free memory is asked for only above 1 GiB, so ordinary masks don't pay for the query. A
  // result of 0 is taken as unknown and refuses nothing.
  if (size > (int64_t(1) << 30)) {
    const uint64_t freeMem = GetFreePhysicalMemory();
    if (freeMem > 0 && static_cast<uint64_t>(size) > freeMem)
      throw EOutOfMemory(
          FormatMsg("Out of memory for a mask of %d x %d pixels (%lld bytes; %llu bytes are free)", Width,
                    Height, static_cast<long long>(size), static_cast<unsigned long long>(freeMem)));
  }
  RowLen = static_cast<int>(rowLen);
  return static_cast<size_t>(size);
}

// Blocks come from calloc, so whoever drops one must use std::free. Zero bytes mean unselected
// pixels and clear row padding. A size of 0 still asks for one byte, so a null result can only
// mean failure.
uint8_t* ZeroBlock(size_t Size)
{
  void* p = std::calloc(Size ? Size : 1, 1);
  if (!p) throw EOutOfMemory(FormatMsg("Out of memory for a mask of %zu bytes", Size));
  return static_cast<uint8_t*>(p);
}

} // namespace

TIEMask::TIEMask()
{
  FBitmapInfo.bmiHeader.biSize = 40;
  FBitmapInfo.bmiHeader.biPlanes = 1;
  FBitmapInfo.bmiHeader.biBitCount = 1;
  FBitmapInfo.bmiHeader.biCompression = 0;
  // The two palette entries serve InvertCanvas, which XORs the mask onto the canvas: black (0)
  // leaves a pixel as it is, white (1) inverts it.
  FBitmapInfo.bmiColors[0] = TRGBQuad{0, 0, 0, 0};
  FBitmapInfo.bmiColors[1] = TRGBQuad{255, 255, 255, 0};
}

TIEMask::~TIEMask()
{
  FreeBits();
}

void TIEMask::UnsetBox()
{
  Changed();
  FX1 = FY1 = BoxUnset;
  FX2 = FY2 = 0;
}

// Clips the box to the raster. With a width of 100, a box of columns 120..130 becomes 120..99,
// which is reversed, so it is unset rather than kept as a box of no pixels.
void TIEMask::CutBox()
{
  Changed();
  if (IsEmpty()) return;
  FX1 = std::max(FX1, 0);
  FY1 = std::max(FY1, 0);
  FX2 = std::min(FX2, FWidth - 1);
  FY2 = std::min(FY2, FHeight - 1);
  if (FX2 < FX1 || FY2 < FY1) UnsetBox();
}

// ---- storage ----------------------------------------------------------------------------------

void TIEMask::AllocateBits(int Width, int Height, int BitsPerPixel)
{
  int rowLen = 0;
  size_t size = CheckedRasterSize(Width, Height, BitsPerPixel, rowLen);
  // The size check and the allocation both come before FreeBits, so an exception from either
  // leaves the old raster and its sizes in place.
  uint8_t* bits = ZeroBlock(size);
  FreeBits();
  FBits = bits;
  FWidth = Width;
  FHeight = Height;
  FBitsPerPixel = BitsPerPixel;
  FRowLen = rowLen;
  // FreeBits does not touch the box, so it is unset here to match the cleared raster.
  UnsetBox();
  FFull = false;
}

void TIEMask::FreeBits()
{
  Changed();
  std::free(FOutline);
  FOutline = nullptr;
  FOutlineRows.reset();
  // BuildOutline reuses its block only when the cached width and height match the wanted ones.
  // Zero sizes therefore force a new allocation after FOutline is released.
  FOutlineWidth = FOutlineHeight = FOutlineRowLen = 0;
  FBorderRuns = {};
  std::free(FBits);
  FBits = nullptr;
  FWidth = FHeight = FBitsPerPixel = FRowLen = 0;
}

// Keeps the top left part of the picture and clears what is added at the right and below. A mask
// that has no depth yet becomes an 8-bit one.
void TIEMask::Resize(int NewWidth, int NewHeight)
{
  Changed();
  int bits = FBitsPerPixel ? FBitsPerPixel : 8;
  int rowLen = 0;
  size_t size = CheckedRasterSize(NewWidth, NewHeight, bits, rowLen);
  uint8_t* nb = ZeroBlock(size);
  // Rows of no bytes (a mask of no width, maybe of half a billion rows) are not walked.
  size_t len = static_cast<size_t>(std::min(FRowLen, rowLen));
  int rows = len > 0 ? std::min(FHeight, NewHeight) : 0;
  // Rows are stored bottom-up, so picture row y has a different offset once the height changes and
  // the rows must move one by one. Row(y) still addresses the old raster here, which is why the
  // members are switched only after this loop.
  for (int y = 0; y < rows; ++y)
    std::memcpy(nb + static_cast<size_t>(NewHeight - y - 1) * rowLen, Row(y), len);
  std::free(FBits);
  FBits = nb;
  FWidth = NewWidth;
  FHeight = NewHeight;
  FBitsPerPixel = bits;
  FRowLen = rowLen;
  CutBox();
}

void TIEMask::Assign(TIEMask* Source)
{
  // Assigning a mask to itself must stop here, since AllocateBits would free the very bits that
  // are to be copied.
  if (!Source || Source == this) return;
  AllocateBits(Source->FWidth, Source->FHeight, Source->FBitsPerPixel ? Source->FBitsPerPixel : 8);
  if (Source->FBits) std::memcpy(FBits, Source->FBits, static_cast<size_t>(FRowLen) * FHeight);
  // The box and the full flag are copied last because AllocateBits resets both.
  FX1 = Source->FX1;
  FY1 = Source->FY1;
  FX2 = Source->FX2;
  FY2 = Source->FY2;
  FFull = Source->FFull;
}

void* TIEMask::GetScanLine(int Y)
{
  // The caller may write through the returned pointer, so the mask counts as changed even if it
  // only reads. The box and FFull don't follow such writes; SyncRect, SyncFull or WidenBox bring
  // them up to date.
  Changed();
  if (!FBits || Y < 0 || Y >= FHeight) return nullptr;
  return Row(Y);
}

// ---- pixels and state -------------------------------------------------------------------------

int TIEMask::GetPixel(int X, int Y)
{
  if (!FBits || X < 0 || Y < 0 || X >= FWidth || Y >= FHeight) return 0;
  const uint8_t* r = Row(Y);
  // A 1-bit mask returns the isolated bit, not 1: a selected pixel at X = 2 gives 0x20 = 32.
  // Callers should test for nonzero only.
  if (FBitsPerPixel == 1) return r[X >> 3] & (0x80 >> (X & 7));
  return r[X];
}

void TIEMask::SetPixel(int X, int Y, int Value)
{
  Changed();
  if (!FBits || X < 0 || Y < 0 || X >= FWidth || Y >= FHeight) return;
  // The box only grows here. Clearing a pixel on its border does not shrink it, so it can be
  // larger than the selection until SyncRect walks the raster.
  if (Value != 0) {
    FX1 = std::min(FX1, X);
    FY1 = std::min(FY1, Y);
    FX2 = std::max(FX2, X);
    FY2 = std::max(FY2, Y);
    CutBox();
  }
  uint8_t* r = Row(Y);
  if (FBitsPerPixel == 1) {
    // FFull is only ever lowered here; setting the last unselected pixel does not raise it, as
    // that would need the scan SyncFull makes.
    if (Value == 0) FFull = false;
    SetBit(r, X, Value != 0);
  } else {
    if ((Value & 0xFF) != 255) FFull = false;
    r[X] = static_cast<uint8_t>(Value);
  }
}

// Value is written as a raw byte over whole rows, padding included. On a 1-bit mask one byte is
// eight pixels, so 255 selects them all while 1 selects just the last of each eight. The box is
// left alone, which is why Empty unsets it separately.
void TIEMask::Fill(int Value)
{
  Changed();
  if (FBits) std::memset(FBits, Value & 0xFF, static_cast<size_t>(FRowLen) * FHeight);
  FFull = (Value & 0xFF) == 255;
}

void TIEMask::Empty()
{
  Fill(0);
  UnsetBox();
}

// Rebuilds the box from the pixels, taking the first and last selected column of each row. A mask
// with nothing selected ends with the box unset. FFull is not touched.
void TIEMask::SyncRect()
{
  UnsetBox();
  // A mask of no width selects nothing, however many rows it has: they are not walked.
  for (int y = 0; y < (FWidth > 0 ? FHeight : 0); ++y) {
    const uint8_t* r = Row(y);
    int first = -1, last = -1;
    if (FBitsPerPixel == 1) {
      for (int x = 0; x < FWidth; ++x) {
        if (!r[x >> 3]) { // skip a clear byte at once
          // A clear byte is always met at its first pixel, so x |= 7 goes to its last one and the
          // loop's ++x enters the next byte: 8 becomes 15, then 16.
          x |= 7;
          continue;
        }
        if (GetBit(r, x)) {
          if (first < 0) first = x;
          last = x;
        }
      }
    } else {
      for (int x = 0; x < FWidth; ++x)
        if (r[x]) {
          if (first < 0) first = x;
          last = x;
        }
    }
    if (first >= 0) {
      FX1 = std::min(FX1, first);
      FX2 = std::max(FX2, last);
      FY1 = std::min(FY1, y);
      FY2 = std::max(FY2, y);
    }
  }
}

// For callers that write pixels by means that leave the box alone, such as GetScanLine or
// DrawHorizontalLine. A reversed range is ignored.
void TIEMask::WidenBox(int X1, int Y1, int X2, int Y2)
{
  Changed();
  if (X2 < X1 || Y2 < Y1) return;
  FX1 = std::min(FX1, X1);
  FY1 = std::min(FY1, Y1);
  FX2 = std::max(FX2, X2);
  FY2 = std::max(FY2, Y2);
  CutBox();
}

void TIEMask::SyncFull()
{
  FFull = true;
  if (FBitsPerPixel != 1 && FBitsPerPixel != 8) return;
  // A mask of no width has no pixel that is not selected (and its rows are not walked).
  for (int y = 0; y < FHeight && FWidth > 0 && FFull; ++y) {
    const uint8_t* r = Row(y);
    if (FBitsPerPixel == 8) {
      for (int x = 0; x < FWidth; ++x)
        if (r[x] != 255) {
          FFull = false;
          break;
        }
    } else {
      // Padding bits must not count, so only bytes made wholly of pixels are compared with 255.
      // With a width of 10, byte 0 is compared whole and pixels 8 and 9 are tested singly.
      int whole = FWidth >> 3;
      for (int i = 0; i < whole && FFull; ++i)
        if (r[i] != 255) FFull = false;
      for (int x = whole * 8; x < FWidth && FFull; ++x)
        if (!GetBit(r, x)) FFull = false;
    }
  }
}

void TIEMask::Negative(int Value)
{
  Changed();
  // A mask with nothing selected stays that way; inverting it does not select the whole image.
  if (IsEmpty() || !FBits) return;
  FFull = false;
  UnsetBox();
  for (int y = 0; y < FHeight; ++y) {
    uint8_t* r = Row(y);
    if (FBitsPerPixel == 1) {
      // Whole bytes flip; the padding after the last pixel stays clear.
      if (Value != 0) {
        int whole = FWidth >> 3;
        for (int i = 0; i < whole; ++i)
          r[i] = static_cast<uint8_t>(~r[i]);
        for (int x = whole * 8; x < FWidth; ++x)
          SetBit(r, x, !GetBit(r, x));
      } else {
        std::memset(r, 0, static_cast<size_t>(FRowLen));
      }
    } else {
      uint8_t v = static_cast<uint8_t>(Value);
      // This is a swap of selected and unselected, not 255 minus the value: a half-selected pixel
      // of 100 becomes 0, and a pixel of 0 becomes Value.
      for (int x = 0; x < FWidth; ++x)
        r[x] = r[x] ? 0 : v;
    }
  }
  SyncRect();
}

// Returns the number of pixels inside the mask that were written, which DrawSinglePolygon uses to
// learn whether a polygon touched the mask at all. The box is not widened here; that is left to
// the caller.
int TIEMask::DrawHorizontalLine(int Value, int X1, int X2, int Y)
{
  Changed();
  // A row outside the mask writes nothing (held inside, it would smear outside spans onto the
  // first or last row).
  if (!FBits || Y < 0 || Y >= FHeight) return 0;
  X1 = std::max(X1, 0);
  X2 = std::min(X2, FWidth - 1);
  if (X2 < X1) return 0;
  uint8_t* r = Row(Y);
  if (FBitsPerPixel == 1) {
    if (Value == 0) FFull = false;
    FillBits(r, X1, X2, Value != 0);
  } else {
    if ((Value & 0xFF) != 255) FFull = false;
    std::memset(r + X1, Value & 0xFF, static_cast<size_t>(X2 - X1 + 1));
  }
  return X2 - X1 + 1;
}

void TIEMask::DrawPolygon(int Value, const TPoint* Points, int Count)
{
  if (!Points || Count <= 0) return;
  int start = 0;
  // The pass with i == Count closes the last polygon and, being tested first, keeps Points[Count]
  // from being read. Three points, a separator and four points give runs starting at 0 and 4. Each
  // run is filled on its own, so where two polygons overlap the area stays filled instead of
  // cancelling out.
  for (int i = 0; i <= Count; ++i)
    if (i == Count || Points[i].X == IEPolygonSeparator) {
      if (i > start) DrawSinglePolygon(Value, Points + start, i - start);
      start = i + 1;
    }
  // The line fill can only lower FFull, so a polygon that completes the selection is noticed only
  // by this scan.
  SyncFull();
}

namespace {
// An edge of the scanline fill, from its upper end; x steps by dx / dy per row with an error
// term kept in -dy..dy.
struct TEdge
{
  int64_t x;
  int64_t yEnd;
  int64_t dx, dy;
  int64_t err;
};

// Needs dy > 0. The x stays at the rounded position of the edge: for dx = 5 and dy = 3, q is 1 and
// r2 is 4, so the first step gives err 4 > 3, corrected to -2, and x moves by 2 (1.67 rounded).
// The next steps bring x to 3 and then to 5, with err back at 0.
void StepEdge(TEdge& e, int64_t Steps)
{
  int64_t q = e.dx / e.dy;
  int64_t r2 = 2 * (e.dx - q * e.dy);
  e.x += q * Steps;
  if (r2 == 0) return;
  if (Steps == 1) {
    e.err += r2;
    if (e.err > e.dy) {
      e.err -= 2 * e.dy;
      ++e.x;
    } else if (e.err < -e.dy) {
      e.err += 2 * e.dy;
      --e.x;
    }
    return;
  }
  // Many rows at once (an edge that starts above the mask): the corrections the row-by-row
  // steps would make, counted in closed form.
  __int128 total = static_cast<__int128>(r2) * Steps + e.err;
  // The same edge (dx 5, dy 3) taken two rows at once has total = 8 and twoDy = 6, so m = (8 - 3 +
  // 5) / 6 = 1, err = 2 and x = 2 + 1 = 3, as two single steps give. The 128-bit type keeps r2 *
  // Steps from overflowing.
  __int128 twoDy = 2 * e.dy;
  int64_t m = 0;
  if (total > e.dy)
    m = static_cast<int64_t>((total - e.dy + twoDy - 1) / twoDy);
  else if (total < -e.dy)
    m = -static_cast<int64_t>((-total - e.dy + twoDy - 1) / twoDy);
  e.err = static_cast<int64_t>(total - static_cast<__int128>(m) * twoDy);
  e.x += m;
}
} // namespace

void TIEMask::DrawSinglePolygon(int Value, const TPoint* Points, int Count)
{
  Changed();
  // A mask of no width has no pixel to write, whatever rows the polygon spans (it left the box
  // as it was after walking them).
  if (!Points || Count <= 0 || !FBits || FWidth <= 0) return;
  // The box is widened from the vertices before any pixel is written, so the old one is kept for
  // the case where the polygon turns out to write nothing.
  int sx1 = FX1, sy1 = FY1, sx2 = FX2, sy2 = FY2;
  int64_t ymin = INT64_MAX, ymax = INT64_MIN;
  for (int i = 0; i < Count; ++i) {
    if (Value != 0) {
      FX1 = std::min(FX1, Points[i].X);
      FY1 = std::min(FY1, Points[i].Y);
      // The right and bottom sides are exclusive: a rectangle with corners at 10 and 20 fills
      // 10..19, and the box must say the same. The subtraction is done in 64 bits so that the
      // smallest int does not wrap.
      FX2 = static_cast<int>(std::max<int64_t>(FX2, int64_t(Points[i].X) - 1));
      FY2 = static_cast<int>(std::max<int64_t>(FY2, int64_t(Points[i].Y) - 1));
    }
    ymin = std::min<int64_t>(ymin, Points[i].Y);
    ymax = std::max<int64_t>(ymax, Points[i].Y);
  }
  if (Value != 0) CutBox();

  // Edge table, bucketed by the y of the upper end (only rows from the first one inside).
  int64_t yStart = std::max<int64_t>(ymin, 0), yStop = std::min<int64_t>(ymax, FHeight);
  // A polygon wholly above or below the mask makes yStop - yStart + 1 zero or negative, hence the
  // minimum of one bucket. Its edges are then rejected below and the row loop does not run.
  std::vector<std::vector<TEdge>> buckets(static_cast<size_t>(std::max<int64_t>(yStop - yStart + 1, 1)));
  for (int i = 0; i < Count; ++i) {
    TPoint a = Points[i], b = Points[(i + 1) % Count];
    // A horizontal edge adds no crossing, since the edges next to it already bound the row, and
    // its dy of 0 would divide by zero in StepEdge. The swap that follows makes dy positive for
    // the others.
    if (a.Y == b.Y) continue;
    if (b.Y < a.Y) std::swap(a, b);
    TEdge e{a.X, b.Y, int64_t(b.X) - a.X, int64_t(b.Y) - a.Y, 0};
    if (e.yEnd <= yStart || a.Y > yStop) continue;
    // An edge that starts above the first row is advanced to it in one call and goes into bucket
    // 0, instead of walking rows that are not drawn.
    if (a.Y < yStart) StepEdge(e, yStart - a.Y);
    buckets[static_cast<size_t>(std::max<int64_t>(a.Y, yStart) - yStart)].push_back(e);
  }

  std::vector<TEdge> active;
  int64_t written = 0;
  // The order within a row matters: edges that end here go first, so the bottom row is exclusive;
  // the remaining ones step; new edges join last, so that they are used at their own starting x
  // without a step.
  for (int64_t y = yStart; y <= yStop && y < FHeight; ++y) {
    // Edges ending here leave; the others step to this row.
    active.erase(std::remove_if(active.begin(), active.end(), [y](const TEdge& e) { return e.yEnd == y; }),
                 active.end());
    for (TEdge& e : active)
      StepEdge(e, 1);
    for (const TEdge& e : buckets[static_cast<size_t>(y - yStart)])
      active.push_back(e);
    // Edges that meet at the same x, as at a shared vertex, are ordered by slope. The comparison
    // dx1 / dy1 < dx2 / dy2 is cross-multiplied, which is exact because dy is positive, and it
    // needs 128 bits for extreme coordinates.
    std::stable_sort(active.begin(), active.end(), [](const TEdge& p, const TEdge& q) {
      if (p.x != q.x) return p.x < q.x;
      return static_cast<__int128>(p.dx) * q.dy < static_cast<__int128>(q.dx) * p.dy;
    });
    // Sorted crossings are taken in pairs, which gives the even-odd rule: the area between the
    // first and second is inside, between the second and third outside.
    for (size_t k = 0; k + 1 < active.size(); k += 2) {
      // The clamp to -1..FWidth makes the cast to int possible and still leaves a span that lies
      // wholly outside outside: -1..-1 and FWidth..FWidth both come out empty in
      // DrawHorizontalLine.
      int64_t x1 = std::clamp<int64_t>(active[k].x, -1, FWidth);
      int64_t x2 = std::clamp<int64_t>(active[k + 1].x - 1, -1, FWidth);
      written += DrawHorizontalLine(Value, static_cast<int>(x1), static_cast<int>(x2), static_cast<int>(y));
    }
  }
  // A polygon that wrote nothing leaves the box as it found it (unsetting it would drop the
  // selection of the polygons drawn before it).
  if (written == 0) {
    FX1 = sx1;
    FY1 = sy1;
    FX2 = sx2;
    FY2 = sy2;
  }
}

// With Cut, whatever leaves the mask is dropped and DX and DY stay as passed. Without it the move
// is shortened so that the box stays inside, and the distance really moved is returned in DX and
// DY.
void TIEMask::TranslateBitmap(int& DX, int& DY, bool Cut)
{
  Changed();
  if (IsEmpty() || !FBits) return;
  int64_t dx = DX, dy = DY;
  int64_t x1 = FX1, y1 = FY1, x2 = FX2, y2 = FY2;
  if (Cut) {
    // The box is trimmed in source coordinates. With a width of 100, box columns 80..90 and DX =
    // 15, x2 becomes 99 - 15 = 84, so 80..84 land on 95..99. Without Cut the same move is limited
    // to 100 - 90 - 1 = 9.
    if (x1 + dx < 0) x1 = -dx;
    if (x2 + dx >= FWidth) x2 = FWidth - 1 - dx;
    if (y1 + dy < 0) y1 = -dy;
    if (y2 + dy >= FHeight) y2 = FHeight - 1 - dy;
  } else {
    if (x1 + dx < 0) dx = -x1;
    if (x2 + dx >= FWidth) dx = FWidth - x2 - 1;
    if (y1 + dy < 0) dy = -y1;
    if (y2 + dy >= FHeight) dy = FHeight - y2 - 1;
    DX = static_cast<int>(dx);
    DY = static_cast<int>(dy);
  }
  if (dx == 0 && dy == 0) return;
  if (x2 < x1 || y2 < y1) { // everything moves out
    Empty();
    return;
  }
  // The kept part of the box goes into a fresh raster at its new place; the rest is cleared.
  size_t size = static_cast<size_t>(FRowLen) * FHeight;
  // A separate raster is needed because the old and new places of the box may overlap, and copying
  // in place could overwrite pixels not yet read.
  uint8_t* nb = ZeroBlock(size);
  int w = static_cast<int>(x2 - x1 + 1);
  for (int64_t y = y1; y <= y2; ++y) {
    const uint8_t* s = Row(static_cast<int>(y));
    uint8_t* d = nb + static_cast<size_t>(FHeight - (y + dy) - 1) * FRowLen;
    if (FBitsPerPixel == 1)
      CopyBitRun(d, static_cast<int>(x1 + dx), s, static_cast<int>(x1), w);
    else
      std::memcpy(d + x1 + dx, s + x1, static_cast<size_t>(w));
  }
  std::free(FBits);
  FBits = nb;
  FFull = false;
  FX1 = static_cast<int>(x1 + dx);
  FY1 = static_cast<int>(y1 + dy);
  FX2 = static_cast<int>(x2 + dx);
  FY2 = static_cast<int>(y2 + dy);
  CutBox();
}

// Takes the smaller of mask and alpha for each pixel, so it can only reduce the selection; pixels
// the alpha bitmap does not cover keep their value. Without Sync the box may remain larger than
// what is still selected.
void TIEMask::CombineWithAlpha(TIEBitmap* Alpha, int X, int Y, bool Sync)
{
  Changed();
  if (!Alpha || !FBits) return;
  TIEPixelFormat f = Alpha->GetPixelFormat();
  if (f != ie8g && f != ie8p) return;
  int aw = Alpha->GetWidth(), ah = Alpha->GetHeight();
  int64_t xs = std::max<int64_t>(X, 0), xe = std::min<int64_t>(int64_t(X) + aw, FWidth);
  int64_t ys = std::max<int64_t>(Y, 0), ye = std::min<int64_t>(int64_t(Y) + ah, FHeight);
  for (int64_t y = ys; y < ye; ++y) {
    const uint8_t* a = static_cast<const uint8_t*>(Alpha->GetScanLine(static_cast<int>(y - Y)));
    uint8_t* m = Row(static_cast<int>(y));
    for (int64_t x = xs; x < xe; ++x) {
      uint8_t v = a[x - X];
      if (FBitsPerPixel == 1) {
        // A 1-bit mask cannot hold partial values, so only an alpha of 0 deselects; an alpha of 1
        // keeps the pixel selected.
        if (v == 0) SetBit(m, static_cast<int>(x), false);
      } else if (v < m[x]) {
        m[x] = v;
      }
    }
  }
  Alpha->FreeAllMaps();
  if (Sync) SyncRect();
  SyncFull();
}

// ---- copying through the mask -----------------------------------------------------------------

namespace {
// The part of the box that both bitmaps hold: row y of the box reads source row y - SOffY and
// writes destination row y - DOffY, columns likewise.
struct TMaskWalk
{
  int X1, X2, Y1, Y2;
  int SOffX, SOffY, DOffX, DOffY;
};

bool ClipWalk(TMaskWalk& w, int SrcW, int SrcH, int DstW, int DstH)
{
  w.X1 = std::max({w.X1, w.SOffX, w.DOffX});
  w.Y1 = std::max({w.Y1, w.SOffY, w.DOffY});
  // The limits are in box coordinates. For a box of 10..50, a source 20 pixels wide with offset 10
  // ends at 19 + 10 = 29, so X2 becomes 29. Rows and columns the walk keeps are therefore valid in
  // both bitmaps, and the 64-bit sums cannot overflow.
  w.X2 =
      static_cast<int>(std::min<int64_t>({w.X2, int64_t(SrcW) - 1 + w.SOffX, int64_t(DstW) - 1 + w.DOffX}));
  w.Y2 =
      static_cast<int>(std::min<int64_t>({w.Y2, int64_t(SrcH) - 1 + w.SOffY, int64_t(DstH) - 1 + w.DOffY}));
  return w.X1 <= w.X2 && w.Y1 <= w.Y2;
}

enum TCopyKind
{
  ckNone,
  ckBits,
  ckBytes,
  ckBlend
};

// One row: m the mask row, s and d the bitmap rows already offset so that index x of the box
// is pixel x - offset of each; Size the bytes per pixel.
void CopyRowThroughMask(int MaskBits, TCopyKind Kind, int Size, const uint8_t* m, const uint8_t* s, int sOff,
                        uint8_t* d, int dOff, int X1, int X2)
{
  for (int x = X1; x <= X2; ++x) {
    // A 1-bit mask yields 0 or 1 here, which serves only as a yes or no. It must not reach the
    // blend, where 1 would mean 1/256; both KindFor and CopyBitmap choose a plain copy for such
    // masks.
    int mv = MaskBits == 1 ? GetBit(m, x) : m[x];
    if (!mv) continue;
    int sx = x - sOff, dx = x - dOff;
    if (Kind == ckBits) {
      SetBit(d, dx, GetBit(s, sx));
    } else if (Kind == ckBytes) {
      std::memcpy(d + static_cast<size_t>(dx) * Size, s + static_cast<size_t>(sx) * Size,
                  static_cast<size_t>(Size));
    } else {
      // d moves toward s by m / 256 (floor of the signed step).
      const uint8_t* sp = s + static_cast<size_t>(sx) * Size;
      uint8_t* dp = d + static_cast<size_t>(dx) * Size;
      // Multiplying by 1024 and shifting by 18 divides by 256: with d = 100, s = 200 and a mask of
      // 128 the step is 50 and the result 150. The largest product, 255 * 255 * 1024, fits an int.
      for (int c = 0; c < Size; ++c)
        dp[c] = static_cast<uint8_t>(dp[c] + (((sp[c] - dp[c]) * mv * 1024) >> 18));
    }
  }
}

// Formats are never converted, so they must be equal. An 8-bit mask needs blending byte by byte,
// which only the three listed formats get; others give ckNone and their pixels are not copied.
TCopyKind KindFor(int MaskBits, TIEPixelFormat sf, TIEPixelFormat df)
{
  if (sf != df || sf == ienull) return ckNone;
  if (sf == ie1g) return ckBits;
  if (MaskBits == 1) return ckBytes;
  if (sf == ie24RGB || sf == ie8g || sf == ie8p) return ckBlend;
  return ckNone;
}
} // namespace

void TIEMask::CopyIEBitmap(TIEBitmap* Dest, TIEBitmap* Source, bool DestAtBox, bool SourceAtBox,
                           bool WithAlpha)
{
  if (!Dest || !Source || IsEmpty() || !FBits) return;
  TIEPixelFormat sf = Source->GetPixelFormat();
  TCopyKind kind = KindFor(FBitsPerPixel, sf, Dest->GetPixelFormat());
  if (kind != ckNone) {
    TMaskWalk w{FX1,
                FX2,
                FY1,
                FY2,
                SourceAtBox ? FX1 : 0,
                SourceAtBox ? FY1 : 0,
                DestAtBox ? FX1 : 0,
                DestAtBox ? FY1 : 0};
    if (ClipWalk(w, Source->GetWidth(), Source->GetHeight(), Dest->GetWidth(), Dest->GetHeight())) {
      int size = IEBitsPerPixel[sf] / 8;
      // The source row goes through a copy: Dest may be Source, or share its row mapping.
      std::vector<uint8_t> srow(static_cast<size_t>(Source->GetRowLen()));
      for (int y = w.Y1; y <= w.Y2; ++y) {
        std::memcpy(srow.data(), Source->GetScanLine(y - w.SOffY), srow.size());
        uint8_t* d = static_cast<uint8_t*>(Dest->GetScanLine(y - w.DOffY));
        CopyRowThroughMask(FBitsPerPixel, kind, size, Row(y), srow.data(), w.SOffX, d, w.DOffX, w.X1, w.X2);
      }
      Source->FreeAllMaps();
      Dest->FreeAllMaps();
    }
  }
  // This runs even when the pixel formats gave ckNone, so the alpha can be carried over where the
  // colours were not.
  if (WithAlpha) CopyIEBitmapAlpha(Dest, Source, DestAtBox, SourceAtBox);
}

void TIEMask::CopyIEBitmapAlpha(TIEBitmap* Dest, TIEBitmap* Source, bool DestAtBox, bool SourceAtBox)
{
  if (!Dest || !Source || IsEmpty() || !FBits || Dest->IsAlphaChannel()) return;
  TIEBitmap* da = Dest->GetAlphaChannel();
  TIEBitmap* sa = Source->GetHasAlphaChannel() ? Source->GetAlphaChannel() : nullptr;
  TMaskWalk w{FX1,
              FX2,
              FY1,
              FY2,
              SourceAtBox ? FX1 : 0,
              SourceAtBox ? FY1 : 0,
              DestAtBox ? FX1 : 0,
              DestAtBox ? FY1 : 0};
  if (ClipWalk(w, Source->GetWidth(), Source->GetHeight(), da->GetWidth(), da->GetHeight())) {
    for (int y = w.Y1; y <= w.Y2; ++y) {
      const uint8_t* s = sa ? static_cast<const uint8_t*>(sa->GetScanLine(y - w.SOffY)) : nullptr;
      uint8_t* d = static_cast<uint8_t*>(da->GetScanLine(y - w.DOffY));
      const uint8_t* m = Row(y);
      for (int x = w.X1; x <= w.X2; ++x) {
        // A source without alpha counts as opaque. The result is the smaller of source alpha and
        // mask: 200 under a mask of 128 gives 128, under a selected 1-bit pixel 200. Unlike the
        // colour copy, unselected pixels within the walk are written too, as 0.
        int sv = s ? s[x - w.SOffX] : 255;
        int mv = FBitsPerPixel == 1 ? (GetBit(m, x) ? 255 : 0) : m[x];
        d[x - w.DOffX] = static_cast<uint8_t>(mv ? std::min(sv, mv) : 0);
      }
    }
    if (sa) sa->FreeAllMaps();
    da->FreeAllMaps();
  }
  // Values below 255 may have been written, so the destination's alpha can no longer claim to be
  // fully opaque.
  da->SetFull(false);
}

void TIEMask::CopyBitmap(TBitmap* Dest, TBitmap* Source, bool DestAtBox, bool SourceAtBox)
{
  if (!Dest || !Source || IsEmpty() || !FBits) return;
  TPixelFormat sf = Source->PixelFormat(), df = Dest->PixelFormat();
  if (sf != df || (sf != pf24bit && sf != pf1bit)) return;
  // Only 24-bit and 1-bit bitmaps get this far, which is why the row copy below can pass a fixed 3
  // bytes per pixel; ckBits does not use the size.
  TCopyKind kind = sf == pf1bit ? ckBits : (FBitsPerPixel == 1 ? ckBytes : ckBlend);
  TMaskWalk w{FX1,
              FX2,
              FY1,
              FY2,
              SourceAtBox ? FX1 : 0,
              SourceAtBox ? FY1 : 0,
              DestAtBox ? FX1 : 0,
              DestAtBox ? FY1 : 0};
  if (!ClipWalk(w, Source->Width(), Source->Height(), Dest->Width(), Dest->Height())) return;
  std::vector<uint8_t> srow(static_cast<size_t>(Source->RowBytes()));
  for (int y = w.Y1; y <= w.Y2; ++y) {
    std::memcpy(srow.data(), Source->ScanLine(y - w.SOffY), srow.size());
    CopyRowThroughMask(FBitsPerPixel, kind, 3, Row(y), srow.data(), w.SOffX,
                       static_cast<uint8_t*>(Dest->ScanLine(y - w.DOffY)), w.DOffX, w.X1, w.X2);
  }
}

// ---- drawing ----------------------------------------------------------------------------------

void TIEMask::InvertCanvas(TCanvas* Canvas, int XDst, int YDst, int DstWidth, int DstHeight, int XSrc,
                           int YSrc, int SrcWidth, int SrcHeight)
{
  if (!Canvas || !FBits || FBitsPerPixel != 1 || IsEmpty()) return;
  FBitmapInfo.bmiHeader.biWidth = FWidth;
  FBitmapInfo.bmiHeader.biHeight = FHeight;
  FBitmapInfo.bmiHeader.biBitCount = 1;
  // YSrc counts from the top, but the source origin of a bottom-up bitmap is its lower left
  // corner. For a height of 100, YSrc = 10 and SrcHeight = 30 the value passed is 60. Since
  // SRCINVERT is an XOR, the same call made again restores the canvas.
  StretchDIBits(Canvas->Handle(), XDst, YDst, DstWidth, DstHeight, XSrc, FHeight - SrcHeight - YSrc, SrcWidth,
                SrcHeight, FBits, reinterpret_cast<const BITMAPINFO*>(&FBitmapInfo), DIB_RGB_COLORS,
                SRCINVERT);
}

// The coordinates are destination pixels and are not checked: they must lie in the window that
// BuildOutline last cached.
int TIEMask::OutlinePixel(int c, int r) const
{
  return FOutlineRows[static_cast<size_t>(r - FOutlineR0)][c - FOutlineC0];
}

bool TIEMask::BuildOutline(int DstWidth, int DstHeight, int XSrc, int YSrc, int SrcWidth, int SrcHeight,
                           int C1, int R1, int C2, int R2, int64_t& sx, int64_t& sy)
{
  if (DstWidth < 1 || DstHeight < 1 || SrcWidth < 1 || SrcHeight < 1 || IsEmpty() || !FBits) return false;
  C1 = std::max(C1, 0), R1 = std::max(R1, 0), C2 = std::min(C2, DstWidth - 1),
  R2 = std::min(R2, DstHeight - 1);
  if (C1 > C2 || R1 > R2) return false;
  // The scale is mask pixels per destination pixel with 14 fraction bits. Showing 50 rows on 200
  // gives 0.25 * 16384 = 4096, so destination row 10 reads mask row 40960 >> 14 = 2. The minimum
  // of 1 matters because the callers divide by these values.
  sy = std::max<int64_t>(static_cast<int64_t>(double(SrcHeight) / DstHeight * 16384), 1);
  sx = std::max<int64_t>(static_cast<int64_t>(double(SrcWidth) / DstWidth * 16384), 1);
  TOutlineKey key{FVersion.load(std::memory_order_relaxed),
                  DstWidth,
                  DstHeight,
                  XSrc,
                  YSrc,
                  SrcWidth,
                  SrcHeight,
                  C1,
                  R1,
                  C2,
                  R2};
  // The scales are already set at this point, so a cache hit still hands the caller valid sx and
  // sy. When the function returns false they are not set.
  if (key == FOutlineKey) return true;
  FOutlineKey = TOutlineKey{}; // until the new cache is whole
  // The cache holds one byte per pixel (0 unselected), rows bottom-up, for the pixels drawn and
  // the one around them that the border test reads.
  const int c0 = std::max(C1 - 1, 0), r0 = std::max(R1 - 1, 0);
  const int cw = std::min(C2 + 1, DstWidth - 1) - c0 + 1, ch = std::min(R2 + 1, DstHeight - 1) - r0 + 1;
  if (cw != FOutlineWidth || ch != FOutlineHeight) {
    int rowLen = 0;
    size_t size = CheckedRasterSize(cw, ch, 8, rowLen);
    uint8_t* block = ZeroBlock(size);
    std::unique_ptr<uint8_t*[]> rows(new uint8_t*[static_cast<size_t>(ch)]);
    for (int r = 0; r < ch; ++r)
      rows[static_cast<size_t>(r)] = block + static_cast<size_t>(ch - r - 1) * rowLen;
    std::free(FOutline);
    FOutline = block;
    FOutlineRows = std::move(rows);
    FOutlineWidth = cw;
    FOutlineHeight = ch;
    FOutlineRowLen = rowLen;
  } else {
    std::memset(FOutline, 0, static_cast<size_t>(FOutlineRowLen) * FOutlineHeight);
  }
  FOutlineC0 = c0;
  FOutlineR0 = r0;
  // The box's part of the destination, within the cache.
  int64_t r1 =
      std::max<int64_t>(static_cast<int64_t>(double(int64_t(FY1) - YSrc) * DstHeight / SrcHeight), r0);
  int64_t r2 = std::min<int64_t>(
      static_cast<int64_t>(double(DstHeight) / SrcHeight * (int64_t(FY2) - YSrc + 1)), r0 + ch - 1);
  int64_t c1 = std::max<int64_t>(static_cast<int64_t>(double(int64_t(FX1) - XSrc) * DstWidth / SrcWidth), c0);
  int64_t c2 = std::min<int64_t>(
      static_cast<int64_t>(double(DstWidth) / SrcWidth * (int64_t(FX2) - XSrc + 1)), c0 + cw - 1);
  for (int64_t r = r1; r <= r2; ++r) {
    int64_t my = YSrc + ((sy * r) >> 14);
    // The source rectangle may reach beyond the mask. Such pixels are skipped and keep the 0 of
    // the cleared cache, meaning unselected.
    if (my < 0 || my >= FHeight) continue;
    const uint8_t* m = Row(static_cast<int>(my));
    // Shifting the row pointer by c0 lets the loop index it by destination column directly.
    uint8_t* o = FOutlineRows[static_cast<size_t>(r - r0)] - c0;
    for (int64_t c = c1; c <= c2; ++c) {
      int64_t mx = XSrc + ((sx * c) >> 14);
      if (mx < 0 || mx >= FWidth) continue;
      o[c] = FBitsPerPixel == 1 ? GetBit(m, static_cast<int>(mx)) : m[mx];
    }
  }
  FOutlineKey = key;
  return true;
}

void TIEMask::BuildBorderRuns(int DstWidth, int DstHeight, int XSrc, int YSrc, int SrcWidth, int SrcHeight,
                              int64_t sx, int64_t sy)
{
  FBorderKey = TOutlineKey{};
  FBorderRuns.clear();
  // Inverts the scaling to find the rows the box covers. With sy = 4096 and YSrc = 0, a box of
  // rows 20..29 gives r1 = 20 * 16384 / 4096 = 80 and r2 = 120 + 1 = 121, one extra row against
  // rounding.
  int64_t r1 = std::max<int64_t>(((int64_t(FY1) - YSrc) << 14) / sy, 0);
  int64_t r2 = std::min<int64_t>(((int64_t(FY2) - YSrc + 1) << 14) / sy + 1, DstHeight - 1);
  int64_t k1 = std::max<int64_t>(((int64_t(FX1) - XSrc) << 14) / sx, 0);
  int64_t k2 = std::min<int64_t>(((int64_t(FX2) - XSrc + 1) << 14) / sx + 1, DstWidth - 1);
  // Only the pixels drawn are walked (the box's first and last row and column keep their rule).
  const TOutlineKey& w = FOutlineKey;
  for (int64_t r = std::max<int64_t>(r1, w.R1); r <= std::min<int64_t>(r2, w.R2); ++r) {
    int runStart = -1;
    const int64_t cEnd = std::min<int64_t>(k2, w.C2);
    for (int64_t c = std::max<int64_t>(k1, w.C1); c <= cEnd; ++c) {
      bool border = false;
      if (OutlinePixel(static_cast<int>(c), static_cast<int>(r))) {
        // On the rim of the drawn area a neighbour may simply be out of view, so these cases
        // decide by the box instead of by neighbours. At c == 0 the pixel is border only if the
        // box starts in view; if it starts further left, the selection goes on outside and no line
        // is drawn.
        if (c == 0)
          border = FX1 >= XSrc;
        else if (c == k2)
          border = !(XSrc + ((sx * c) >> 14) < FX2 && SrcWidth != FWidth);
        else if (r == 0)
          border = FY1 >= YSrc;
        else if (r == r2)
          border = !(YSrc + ((sy * r) >> 14) < FY2 && SrcHeight != FHeight);
        else
          for (int64_t rr = std::max<int64_t>(r - 1, 0);
               rr <= std::min<int64_t>(r + 1, DstHeight - 1) && !border; ++rr)
            for (int64_t cc = std::max<int64_t>(c - 1, 0); cc <= std::min<int64_t>(c + 1, DstWidth - 1); ++cc)
              if (!OutlinePixel(static_cast<int>(cc), static_cast<int>(rr))) {
                border = true;
                break;
              }
      }
      if (border && runStart < 0) runStart = static_cast<int>(c);
      if (!border && runStart >= 0) {
        // The last field is the run's starting place in the 8-pixel dash pattern: a run from
        // column 13 in row 6 starts at 19 & 7 = 3. The destination offset and the phase are added
        // when drawing, so they need not be known here.
        FBorderRuns.push_back(
            {static_cast<int>(r), runStart, static_cast<int>(c) - 1, (runStart + static_cast<int>(r)) & 7});
        runStart = -1;
      }
    }
    // A run that is still open at the last column has no following pixel to close it, so it is
    // stored here.
    if (runStart >= 0)
      FBorderRuns.push_back(
          {static_cast<int>(r), runStart, static_cast<int>(cEnd), (runStart + static_cast<int>(r)) & 7});
  }
  // Set only once the list is whole, so an exception on the way leaves a blank key and the next
  // draw builds the runs again.
  FBorderKey = FOutlineKey;
}

void TIEMask::DrawOutline(TCanvas* Canvas, int XDst, int YDst, int DstWidth, int DstHeight, int XSrc,
                          int YSrc, int SrcWidth, int SrcHeight, int Phase, TColor Color1, TColor Color2)
{
  if (!Canvas) return;
  // The destination's pixels that lie on the canvas's clip.
  const TRect clip = Canvas->ClipRect();
  int64_t sx, sy;
  if (!BuildOutline(DstWidth, DstHeight, XSrc, YSrc, SrcWidth, SrcHeight, SatInt32(int64_t(clip.Left) - XDst),
                    SatInt32(int64_t(clip.Top) - YDst), SatInt32(int64_t(clip.Right) - 1 - XDst),
                    SatInt32(int64_t(clip.Bottom) - 1 - YDst), sx, sy))
    return;
  // The phase and the colours are not part of the key, so moving the dashes along redraws from the
  // kept runs without walking the mask.
  if (!(FBorderKey == FOutlineKey))
    BuildBorderRuns(DstWidth, DstHeight, XSrc, YSrc, SrcWidth, SrcHeight, sx, sy);
  const TColor c1 = ColorToRGB(Color1), c2 = ColorToRGB(Color2);
  Canvas->Pen()->SetStyle(psSolid);
  Canvas->Pen()->SetMode(pmCopy);
  // The dash pattern repeats every 8 pixels along x + y: 4 of Color2, then 4 of Color1. The
  // kept runs go to the surface in one call, which clips them once.
  const COLORREF pattern[8] = {c2, c2, c2, c2, c1, c1, c1, c1};
  // Masking the 64-bit sum with 7 gives a pattern place of 0..7 even for a negative one: a sum of
  // -3 gives 5.
  SetPixelRuns(Canvas->Handle(), FBorderRuns.data(), FBorderRuns.size(), pattern, 8, XDst, YDst,
               static_cast<int>((int64_t(XDst) + YDst + Phase) & 7));
}

void TIEMask::DrawOuter(TBitmap* Bitmap, int XDst, int YDst, int DstWidth, int DstHeight, int XSrc, int YSrc,
                        int SrcWidth, int SrcHeight)
{
  if (!Bitmap || Bitmap->PixelFormat() != pf24bit) return;
  // The destination's pixels that lie on the bitmap.
  int64_t sx, sy;
  if (!BuildOutline(DstWidth, DstHeight, XSrc, YSrc, SrcWidth, SrcHeight, SatInt32(-int64_t(XDst)),
                    SatInt32(-int64_t(YDst)), SatInt32(int64_t(Bitmap->Width()) - 1 - XDst),
                    SatInt32(int64_t(Bitmap->Height()) - 1 - YDst), sx, sy))
    return;
  const TOutlineKey& w = FOutlineKey;
  // Limits the rows to those that the mask covers: for YSrc = -5 and sy = 4096 the first is 5 *
  // 16384 / 4096 = 20. The limits from the key keep OutlinePixel inside the cache.
  int64_t r1 = std::max<int64_t>({-int64_t(YSrc) * 16384 / sy, 0, w.R1});
  int64_t r2 = std::min<int64_t>(
      {((int64_t(FHeight) - YSrc) << 14) / sy + 1, DstHeight - 1, Bitmap->Height() - 1, w.R2});
  int64_t k1 = std::max<int64_t>({-int64_t(XSrc) * 16384 / sx, 0, w.C1});
  int64_t k2 =
      std::min<int64_t>({((int64_t(FWidth) - XSrc) << 14) / sx + 1, DstWidth - 1, Bitmap->Width() - 1, w.C2});
  for (int64_t r = r1; r <= r2; ++r) {
    int64_t y = YDst + r;
    if (y < 0) continue;
    if (y >= Bitmap->Height()) break;
    uint8_t* row = static_cast<uint8_t*>(Bitmap->ScanLine(static_cast<int>(y)));
    for (int64_t c = k1; c <= k2; ++c) {
      int64_t x = XDst + c;
      if (x < 0) continue;
      if (x >= Bitmap->Width()) break;
      // Every second pixel, in a checkerboard counted from the destination's corner, turns dark
      // grey where the mask is unselected, so half of the picture still shows through. An empty
      // mask dims nothing, as BuildOutline has already returned false.
      if (((r + c) & 1) == 0 && !OutlinePixel(static_cast<int>(c), static_cast<int>(r)))
        std::memset(row + 3 * x, 97, 3);
    }
  }
}
