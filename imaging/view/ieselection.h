// The selection vocabulary of the views: how a new shape combines with the selection, where
// selection coordinates come from, the option and mouse-gesture sets, and the animated outline
// record (points in bitmap coordinates; a point whose x is IEPolygonSeparator ends one polygon
// and starts the next). Also the selection stream: the outline and the mask as one headerless
// little-endian record, read back with every count and size checked against the stream.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "imaging/core/iemask.h"
#include "platform/graphics/graphics.h"
#include "platform/rtl/types.h"

class TStream;

enum TIESelOp : uint8_t
{
  iespReplace,
  iespAdd
};
enum TIEMagicWandMode : uint8_t
{
  iewInclusive,
  iewExclusive,
  iewGlobal
};

// A set over an enumeration of at most 16 values: bit i stands for value i.
template <class E> struct TIEEnumSet
{
  uint16_t Bits = 0;
  constexpr TIEEnumSet() = default;
  constexpr TIEEnumSet(std::initializer_list<E> l)
  {
    for (auto e : l)
      Bits |= static_cast<uint16_t>(1u << e);
  }
  constexpr bool Contains(E e) const { return (Bits >> e) & 1u; }
  constexpr void Include(E e) { Bits |= static_cast<uint16_t>(1u << e); }
  constexpr void Exclude(E e) { Bits &= static_cast<uint16_t>(~(1u << e)); }
  constexpr bool Empty() const { return Bits == 0; }
  constexpr TIEEnumSet operator&(TIEEnumSet o) const
  {
    TIEEnumSet r;
    r.Bits = Bits & o.Bits;
    return r;
  }
  constexpr bool operator==(const TIEEnumSet&) const = default;
};

enum TIESelectionOption : uint8_t
{
  iesoAnimated,   // the outline's dashes move
  iesoSizeable,   // grips shown and working on a rectangular outline
  iesoMoveable,   // the selection can be dragged
  iesoFilled,     // the painter inverts the selected area
  iesoCutBorders, // a moved selection may leave the image partly
  iesoMarkOuter,  // the painter marks the area outside the selection
  iesoCanScroll,  // the view scrolls while a selection is dragged past its edge
  iesoSelectTranspLayers
};
using TIESelectionOptions = TIEEnumSet<TIESelectionOption>;

enum TIEMouseInteractItems : uint8_t
{
  miZoom,
  miScroll,
  miSelect,
  miSelectPolygon,
  miSelectCircle,
  miSelectZoom,
  miSelectMagicWand,
  miSelectLasso,
  miMoveLayers,
  miResizeLayers
};
using TIEMouseInteract = TIEEnumSet<TIEMouseInteractItems>;

// One animated outline. The box follows the added points (see AddPoint); X2 and Y2 of a
// rectangle made by the view are one past its last column and row.
struct TIEAnimatedPolygon
{
  std::vector<TPoint> Points;
  TColor Color1 = 0, Color2 = 0xFFFFFF;
  bool Animated = true;
  int32_t Phase = 0;       // 0 to 9
  int32_t DashCounter = 0; // position in the dash pattern while a line is drawn
  int32_t X1 = 0, Y1 = 0, X2 = 0, Y2 = 0;
  bool Visible = true;
  bool Sizeable = true;

  int Count() const { return static_cast<int>(Points.size()); }
  // Appends a point and widens the box (the first two points set it).
  void AddPoint(int32_t X, int32_t Y);
  // Appends a break unless the last point is one.
  void AddBreak();
  // Frees the points (the outline then has no array until a point is added).
  void Clear();
  // Removes the last polygon (up to and with the break before it); false when empty.
  bool RemoveLast();
  // Removes the last point and every break left last; false when empty.
  bool RemoveLastPoint();
  bool IsRectangle() const;
};

inline bool IEIsBreak(const TPoint& P)
{
  return P.X == IEPolygonSeparator;
}

// Writes the selection record of Polygon, the exists flag and Mask at Stream's position.
void IEWriteSelection(TStream* Stream, const TIEAnimatedPolygon& Polygon, bool Exists, TIEMask* Mask);

// A selection record as read: the outline, its box, the flag and the mask (its box the stored
// one, widened over any selected pixel it leaves out). The stored mask box is kept as read, for
// fitting the selection to an image.
struct TIESelectionRecord
{
  int32_t Width = 0, Height = 0;
  std::vector<TPoint> Points;
  int32_t X1 = 0, Y1 = 0, X2 = 0, Y2 = 0;
  bool Exists = false;
  int32_t StoredMaskBox[4] = {0, 0, 0, 0};
  bool Full = false;
  TIEMask Mask;
};

// Reads a record at Stream's position. A record that the stream cannot hold (sizes or counts
// beyond what remains, a size with one side 0 or beyond 1048575, a depth other than 1 or 8, a
// coordinate beyond +-1048575, a mask box outside the mask) raises EReadError naming the field;
// the stream's position is then unspecified and nothing else has changed.
void IEReadSelection(TStream* Stream, TIESelectionRecord& Record);
