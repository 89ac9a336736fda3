// Imaging annotations (see the header).
#include "imaging/core/ieimagingannot.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iedib.h"
#include "imaging/core/ieglobals.h"
#include "imaging/core/ieimagingannotkit.h"
#include "imaging/core/iereadcheck.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"

using namespace IEAnnotKit;

// Reads a fixed record of 164 bytes, which P must hold in full: the last field, ten reserved
// integers, starts at 124. Fields are taken one by one at their offsets, so the record does not
// depend on how the compiler lays out the class.
void TIEMarkAttributes::Load(const uint8_t* P)
{
  MarkType = I32(P);
  for (int i = 0; i < 4; i++)
    Bounds[i] = I32(P + 4 + 4 * i);
  std::memcpy(Color1, P + 20, 4);
  std::memcpy(Color2, P + 24, 4);
  Highlighting = I32(P + 28);
  Transparent = I32(P + 32);
  LineSize = I32(P + 36);
  StartingPoint = I32(P + 40);
  EndPoint = I32(P + 44);
  // The font block is 60 bytes: five integers (20), eight single bytes and a 32-byte face name. It
  // ends at 48 + 60 = 108, where Minimizable starts.
  const uint8_t* f = P + 48;
  Font.Height = I32(f), Font.Width = I32(f + 4), Font.Escapement = I32(f + 8), Font.Orientation = I32(f + 12);
  Font.Weight = I32(f + 16);
  Font.Italic = f[20], Font.Underline = f[21], Font.StrikeOut = f[22], Font.CharSet = f[23];
  Font.OutPrecision = f[24], Font.ClipPrecision = f[25], Font.Quality = f[26], Font.PitchAndFamily = f[27];
  std::memcpy(Font.FaceName, f + 28, 32);
  Minimizable = I32(P + 108);
  Time = I32(P + 112);
  Visible = I32(P + 116);
  Permissions = I32(P + 120);
  for (int i = 0; i < 10; i++)
    Reserved[i] = I32(P + 124 + 4 * i);
}

// Must use the same offsets as Load. The fields cover all 164 bytes without gaps, so P needs room
// for them but no clearing first, and the reserved values survive a load and save.
void TIEMarkAttributes::Save(uint8_t* P) const
{
  IEPutInt32LE(P, MarkType);
  for (int i = 0; i < 4; i++)
    IEPutInt32LE(P + 4 + 4 * i, Bounds[i]);
  std::memcpy(P + 20, Color1, 4);
  std::memcpy(P + 24, Color2, 4);
  IEPutInt32LE(P + 28, Highlighting);
  IEPutInt32LE(P + 32, Transparent);
  IEPutInt32LE(P + 36, LineSize);
  IEPutInt32LE(P + 40, StartingPoint);
  IEPutInt32LE(P + 44, EndPoint);
  uint8_t* f = P + 48;
  IEPutInt32LE(f, Font.Height), IEPutInt32LE(f + 4, Font.Width), IEPutInt32LE(f + 8, Font.Escapement);
  IEPutInt32LE(f + 12, Font.Orientation), IEPutInt32LE(f + 16, Font.Weight);
  f[20] = Font.Italic, f[21] = Font.Underline, f[22] = Font.StrikeOut, f[23] = Font.CharSet;
  f[24] = Font.OutPrecision, f[25] = Font.ClipPrecision, f[26] = Font.Quality, f[27] = Font.PitchAndFamily;
  std::memcpy(f + 28, Font.FaceName, 32);
  IEPutInt32LE(P + 108, Minimizable);
  IEPutInt32LE(P + 112, Time);
  IEPutInt32LE(P + 116, Visible);
  IEPutInt32LE(P + 120, Permissions);
  for (int i = 0; i < 10; i++)
    IEPutInt32LE(P + 124 + 4 * i, Reserved[i]);
}

TIEImagingObject::TIEImagingObject() = default;
TIEImagingObject::~TIEImagingObject() = default;

TIEImagingAnnot::TIEImagingAnnot() = default;
TIEImagingAnnot::~TIEImagingAnnot() = default;

void TIEImagingAnnot::Clear()
{
  // Destroys the marks, so pointers obtained from GetObject are no longer valid.
  FObjects.clear();
}

// The list keeps ownership of the returned mark. A bad index raises and does not give null: with 3
// marks, 0 to 2 are accepted.
TIEImagingObject* TIEImagingAnnot::GetObject(int32_t Index) const
{
  if (Index < 0 || Index >= GetObjectsCount())
    throw EListError(
        FormatMsg("Imaging annotations: index %d out of bounds (%d marks)", Index, GetObjectsCount()));
  return FObjects[size_t(Index)].get();
}

void TIEImagingAnnot::Assign(const TIEImagingAnnot* Source)
{
  // Without this test, Clear would empty the list about to be copied.
  if (Source == this) return;
  Clear();
  // A null Source leaves this list empty.
  if (!Source) return;
  for (const auto& s : Source->FObjects) {
    auto o = std::make_unique<TIEImagingObject>();
    o->FMarkAttributes = s->FMarkAttributes;
    o->FPoints = s->FPoints;
    o->FPointCount = s->FPointCount;
    o->FText = s->FText;
    // A mark may have no image; its copy then has none either. Otherwise the copy owns a separate
    // TIEBitmap, so either list can be cleared without destroying the other's bitmap object.
    if (s->FImage) {
      o->FImage = std::make_unique<TIEBitmap>();
      o->FImage->Assign(s->FImage.get());
    }
    // Added only once complete, so an exception while copying a mark leaves no half-filled one in
    // the list.
    FObjects.push_back(std::move(o));
  }
}
