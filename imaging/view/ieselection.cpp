// Outline records and the selection stream.
//
// Stream layout (little-endian, no header): mask width, height (int32); point count N (int32);
// N points of two int32; outline box X1, Y1, X2, Y2 (int32); exists flag (byte); mask depth, 1
// or 8 (int32); mask box (four int32; an empty mask has 2147483647, 2147483647, 0, 0); Full flag
// (byte); then the mask rows as the mask keeps them: bottom row first, each padded to 4 bytes.
#include "imaging/view/ieselection.h"

#include <algorithm>
#include <climits>

#include "imaging/core/iereadcheck.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/rowbytes.h"
#include "platform/rtl/streams.h"

void TIEAnimatedPolygon::AddPoint(int32_t X, int32_t Y)
{
  // At least 64 points more, and half as many again as the outline holds: the room grows
  // geometrically, so the 16 384 points a round rectangle adds one by one copy the outline a
  // handful of times.
  if (Points.size() == Points.capacity())
    Points.reserve(Points.size() + std::max<size_t>(64, Points.size() / 2));
  Points.push_back(Point(X, Y));
  if (Points.size() == 2) {
    X1 = std::min(Points[0].X, Points[1].X);
    X2 = std::max(Points[0].X, Points[1].X);
    Y1 = std::min(Points[0].Y, Points[1].Y);
    Y2 = std::max(Points[0].Y, Points[1].Y);
  } else if (Points.size() > 2) {
    X1 = std::min(X1, X);
    X2 = std::max(X2, X);
    Y1 = std::min(Y1, Y);
    Y2 = std::max(Y2, Y);
  }
}

void TIEAnimatedPolygon::AddBreak()
{
  if (!Points.empty() && IEIsBreak(Points.back())) return;
  if (Points.size() == Points.capacity())
    Points.reserve(Points.size() + std::max<size_t>(64, Points.size() / 2));
  Points.push_back(Point(IEPolygonSeparator, IEPolygonSeparator));
}

void TIEAnimatedPolygon::Clear()
{
  std::vector<TPoint>().swap(Points);
  // The box goes with the points, so a cleared outline writes an empty box.
  X1 = Y1 = X2 = Y2 = 0;
}

bool TIEAnimatedPolygon::RemoveLast()
{
  if (Points.empty()) return false;
  size_t i = Points.size();
  while (i > 0 && !IEIsBreak(Points[i - 1]))
    --i;
  Points.resize(i > 0 ? i - 1 : 0);
  return true;
}

bool TIEAnimatedPolygon::RemoveLastPoint()
{
  if (Points.empty()) return false;
  Points.pop_back();
  while (!Points.empty() && IEIsBreak(Points.back()))
    Points.pop_back();
  return true;
}

bool TIEAnimatedPolygon::IsRectangle() const
{
  if (Points.size() != 4) return false;
  for (size_t i = 0; i < 4; ++i) {
    const TPoint& a = Points[i];
    const TPoint& b = Points[(i + 1) % 4];
    const TPoint& c = Points[(i + 3) % 4];
    if (a == b) return false;
    // Each corner shares x with one neighbour and y with the other.
    if (!((a.X == b.X && a.Y == c.Y) || (a.Y == b.Y && a.X == c.X))) return false;
  }
  return true;
}

// ---- stream ------------------------------------------------------------------------------------

namespace {
void PutByte(TStream* S, uint8_t V)
{
  S->WriteBuffer(&V, 1);
}

// Reads Count bytes after checking that the stream holds them.
void Take(TStream* S, void* Buffer, int64_t Count, const char* Field)
{
  if (Count > S->Remaining())
    throw EReadError(FormatMsg("Selection stream: %s needs %lld bytes, %lld remain", Field,
                               static_cast<long long>(Count), static_cast<long long>(S->Remaining())));
  S->ReadBuffer(Buffer, Count);
}

int32_t TakeI32(TStream* S, const char* Field)
{
  uint8_t b[4];
  Take(S, b, 4, Field);
  return IEGetInt32LE(b);
}

uint8_t TakeByte(TStream* S, const char* Field)
{
  uint8_t b;
  Take(S, &b, 1, Field);
  return b;
}

constexpr int32_t kMaxCoord = IEPolygonSeparator;

} // namespace

void IEWriteSelection(TStream* Stream, const TIEAnimatedPolygon& Polygon, bool Exists, TIEMask* Mask)
{
  IEWriteInt32LE(Stream, Mask->Width());
  IEWriteInt32LE(Stream, Mask->Height());
  IEWriteInt32LE(Stream, Polygon.Count());
  std::vector<uint8_t> pts(Polygon.Points.size() * 8);
  for (size_t i = 0; i < Polygon.Points.size(); ++i) {
    IEPutInt32LE(&pts[i * 8], Polygon.Points[i].X);
    IEPutInt32LE(&pts[i * 8 + 4], Polygon.Points[i].Y);
  }
  if (!pts.empty()) Stream->WriteBuffer(pts.data(), static_cast<int64_t>(pts.size()));
  IEWriteInt32LE(Stream, Polygon.X1);
  IEWriteInt32LE(Stream, Polygon.Y1);
  IEWriteInt32LE(Stream, Polygon.X2);
  IEWriteInt32LE(Stream, Polygon.Y2);
  PutByte(Stream, Exists ? 1 : 0);
  // A mask that was never allocated is written as an empty 1-bit one.
  IEWriteInt32LE(Stream, Mask->BitsPerPixel() ? Mask->BitsPerPixel() : 1);
  IEWriteInt32LE(Stream, Mask->X1());
  IEWriteInt32LE(Stream, Mask->Y1());
  IEWriteInt32LE(Stream, Mask->X2());
  IEWriteInt32LE(Stream, Mask->Y2());
  PutByte(Stream, Mask->Full() ? 1 : 0);
  for (int y = Mask->Height() - 1; y >= 0; --y)
    if (void* row = Mask->GetScanLine(y)) Stream->WriteBuffer(row, Mask->RowLen());
}

void IEReadSelection(TStream* Stream, TIESelectionRecord& R)
{
  R.Width = TakeI32(Stream, "mask width");
  R.Height = TakeI32(Stream, "mask height");
  // A mask of no width but some rows (the mask of an image of no width) is written as it is, so
  // it is read so: it holds no bytes, and its rows are not walked.
  if (R.Width < 0 || R.Height < 0 || R.Width > kMaxCoord || R.Height > kMaxCoord)
    throw EReadError(FormatMsg("Selection stream: mask size %d x %d is not a mask size", R.Width, R.Height));
  const int32_t n = TakeI32(Stream, "point count");
  if (n < 0 || static_cast<int64_t>(n) * 8 > Stream->Remaining())
    throw EReadError(FormatMsg("Selection stream: point count %d does not fit the %lld bytes left", n,
                               static_cast<long long>(Stream->Remaining())));
  std::vector<uint8_t> raw(static_cast<size_t>(n) * 8);
  if (n > 0) Take(Stream, raw.data(), static_cast<int64_t>(raw.size()), "points");
  R.Points.clear();
  R.Points.reserve(static_cast<size_t>(n) + 64);
  for (int32_t i = 0; i < n; ++i) {
    TPoint p{IEGetInt32LE(&raw[static_cast<size_t>(i) * 8]),
             IEGetInt32LE(&raw[static_cast<size_t>(i) * 8 + 4])};
    R.Points.push_back(p);
  }
  R.X1 = TakeI32(Stream, "outline box");
  R.Y1 = TakeI32(Stream, "outline box");
  R.X2 = TakeI32(Stream, "outline box");
  R.Y2 = TakeI32(Stream, "outline box");
  // Points and box are read as the view holds them, anywhere in the int range: a selection drawn
  // at a small zoom reaches far past any image, and the view saves it for undo and for its
  // saved-selection stack, which must read it back.
  R.Exists = TakeByte(Stream, "exists flag") != 0;
  const int32_t bpp = TakeI32(Stream, "mask depth");
  if (bpp != 1 && bpp != 8) throw EReadError(FormatMsg("Selection stream: mask depth %d is not 1 or 8", bpp));
  for (int k = 0; k < 4; ++k)
    R.StoredMaskBox[k] = TakeI32(Stream, "mask box");
  const int32_t* b = R.StoredMaskBox;
  const bool emptyBox = b[0] == INT32_MAX;
  if (!emptyBox &&
      !(b[0] >= 0 && b[0] <= b[2] && b[2] < R.Width && b[1] >= 0 && b[1] <= b[3] && b[3] < R.Height))
    throw EReadError(FormatMsg("Selection stream: mask box (%d, %d, %d, %d) lies outside the %d x %d mask",
                               b[0], b[1], b[2], b[3], R.Width, R.Height));
  R.Full = TakeByte(Stream, "full flag") != 0;
  const int64_t rowLen = DIBRowBytes(R.Width, bpp);
  const int64_t rows = rowLen * R.Height;
  if (rows > Stream->Remaining())
    throw EReadError(FormatMsg("Selection stream: %d x %d mask rows need %lld bytes, %lld remain", R.Width,
                               R.Height, static_cast<long long>(rows),
                               static_cast<long long>(Stream->Remaining())));
  try {
    R.Mask.AllocateBits(R.Width, R.Height, bpp);
  } catch (const EInvalidOperation& e) {
    throw EReadError(std::string("Selection stream: ") + e.Message());
  }
  if (rowLen > 0)
    for (int y = R.Height - 1; y >= 0; --y)
      Take(Stream, R.Mask.GetScanLine(y), rowLen, "mask rows");
  // The box is the stored one, as the view kept it: the polygon fill grows it over the outline's
  // points, which may reach past the pixels they select (a point far past the image, an edge of
  // no area), so a box taken from the pixels alone would differ from the one written (and with
  // it the size of a copy or of a layer made from the selection). A selected pixel that the
  // stored box leaves out (a stream the view did not write) widens it: the box holds every pixel.
  R.Mask.SyncRect();
  if (!emptyBox) R.Mask.WidenBox(b[0], b[1], b[2], b[3]);
  R.Mask.SetFull(R.Full && !R.Mask.IsEmpty());
}
