// Imaging annotations: the marks (lines, high-lighter boxes, text notes, stamped images) that
// document-imaging software keeps in private TIFF tag 32932, in the Wang annotation format.
//
// Layout of the block (int32 little-endian): 0, the integer format (1; 0 is an older form whose
// named blocks carry 4 more size bytes), then blocks: a type (2 named block for all marks, 5
// mark attributes starting a new mark, 6 named block of the current mark), a size, and for type
// 5 the 164-byte attribute record, for types 2 and 6 an 8-byte name ("OiAnoDat", "OiFilNam",
// "OiDIB", "OiGroup", "OiIndex", "OiAnText"), a data size and the data.
// Pitfalls: sizes come from the file and are held against the block; a truncated block gives
// the marks read before the fault.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imaging/core/iedefs.h"
#include "platform/rtl/classes.h"
#include "platform/rtl/types.h"

class TIEBitmap;
class TVavevOdVect;

// The platform's LOGFONTA as the record stores it (60 bytes).
struct TIEAnnotFont
{
  int32_t Height = 0, Width = 0, Escapement = 0, Orientation = 0, Weight = 0;
  uint8_t Italic = 0, Underline = 0, StrikeOut = 0, CharSet = 0, OutPrecision = 0, ClipPrecision = 0,
          Quality = 0, PitchAndFamily = 0;
  char FaceName[32] = {};
};

// The 164-byte mark attribute record.
struct TIEMarkAttributes
{
  int32_t MarkType = 0;   // 1 embedded image ... 7 typed text, 10 note, 12 form
  int32_t Bounds[4] = {}; // left, top, right, bottom
  uint8_t Color1[4] = {}; // blue, green, red, 0
  uint8_t Color2[4] = {};
  int32_t Highlighting = 0, Transparent = 0, LineSize = 0, StartingPoint = 0, EndPoint = 0;
  TIEAnnotFont Font;
  int32_t Minimizable = 0, Time = 0, Visible = 0, Permissions = 0;
  int32_t Reserved[10] = {};

  static constexpr int Size = 164;
  void Load(const uint8_t* P);
  void Save(uint8_t* P) const;
};

class TIEImagingObject : public TObject
{
public:
  TIEImagingObject();
  ~TIEImagingObject() override;
  TIEImagingObject(const TIEImagingObject&) = delete;
  TIEImagingObject& operator=(const TIEImagingObject&) = delete;

  TIEMarkAttributes FMarkAttributes;
  std::vector<TPoint> FPoints; // relative to the top-left corner of Bounds
  int32_t FPointCount = 0;
  std::string FText;
  std::unique_ptr<TIEBitmap> FImage;
};

class TIEImagingAnnot : public TObject
{
public:
  TIEImagingAnnot();
  ~TIEImagingAnnot() override;
  TIEImagingAnnot(const TIEImagingAnnot&) = delete;
  TIEImagingAnnot& operator=(const TIEImagingAnnot&) = delete;

  void Clear();
  int32_t GetObjectsCount() const { return int32_t(FObjects.size()); }
  TIEImagingObject* GetObject(int32_t Index) const;
  // Deep copy of every mark of Source.
  void Assign(const TIEImagingAnnot* Source);
  // Appends the marks of an annotation block; nothing for a length of 0.
  void LoadFromStandardBuffer(const void* Buffer, int32_t Length);
  // The marks as an annotation block in a new block from std::malloc that the caller frees with
  // std::free; nullptr and 0 when there are no marks.
  void SaveToStandardBuffer(void*& Buffer, int32_t& Length) const;
  // One vector object per mark of a kind the vector layer has.
  void CopyToTVavevOdVect(TVavevOdVect* Target) const;
  // Clear, then one mark per line, polyline, box, bitmap, text or memo object of Source.
  void CopyFromTVavevOdVect(TVavevOdVect* Source);
  // The marks drawn onto Bitmap through a vector layer of their own.
  void DrawToBitmap(TIEBitmap* Bitmap, bool Flag) const;

private:
  std::vector<std::unique_ptr<TIEImagingObject>> FObjects;
};
