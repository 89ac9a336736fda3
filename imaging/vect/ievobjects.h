// The vector object store: the object record TIEVObject, the pool of object images shared by
// reference count, and TIEVStore, which holds the records, the drawing list (what is drawn,
// hit, saved and counted, bottom first), the selection list, the pool and the default object
// that seeds new objects.
//
// Handles: 0 and up index the record array (which only shrinks at its end, so the handles of
// present objects never change), -1 names the default object, -2 the newest record; -3 and -4
// name no record (they mean "all" or "none" to some operations).
//
// Texts are UTF-8 here; the stream formats carry Windows-1252 (see Cp1252FromUtf8).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/core/ievsoftshadow.h"
#include "imaging/vect/ietextformat.h"
#include "platform/graphics/canvas.h"
#include "platform/graphics/gdi.h"
#include "platform/rtl/types.h"

class TIEBitmap;

enum TIEVObjectKind : uint8_t
{
  iekNONE,
  iekLINE,
  iekBOX,
  iekELLIPSE,
  iekARC,
  iekBITMAP,
  iekTEXT,
  iekRULER,
  iekPOLYLINE,
  iekANGLE,
  iekMEMO,
  iekLINELABEL
};
constexpr int IEVKindCount = 12;

enum TIEShape : uint8_t
{
  iesNONE,
  iesINARROW,
  iesOUTARROW
};
enum TIELabelPos : uint8_t
{
  ielBegin,
  ielEnd
};
enum TIEVRulerType : uint8_t
{
  iertRULER,
  iertQUOTEBEGIN,
  iertQUOTECENTER,
  iertQUOTEEND
};
enum TIEUnits : uint8_t
{
  ieuPIXELS,
  ieuINCHES,
  ieuKM,
  ieuMETERS,
  ieuCENTIMETERS,
  ieuMILLIMETERS,
  ieuMICRONS,
  ieuNANOMETERS
};
// The display names of the units, in the order of TIEUnits.
extern const char* const strunits[8];

using TIEVStyle = uint8_t;
constexpr TIEVStyle ievsSelectable = 1;
constexpr TIEVStyle ievsMoveable = 2;
constexpr TIEVStyle ievsSizeable = 4;
constexpr TIEVStyle ievsVisible = 8;
constexpr TIEVStyle ievsAll = 15;

struct TDPoint
{
  double X = 0, Y = 0;
  bool operator==(const TDPoint&) const = default;
};

// A caller's block attached to an object. With a Length above 0 the block belongs to the object:
// it must come from std::malloc and is freed with std::free together with the object (and
// written to streams). A block with Length 0 or less stays the caller's. Copies of an object
// never carry the block.
class TIEVUserData
{
public:
  TIEVUserData() = default;
  TIEVUserData(const TIEVUserData&) {}
  TIEVUserData& operator=(const TIEVUserData& Other);
  TIEVUserData(TIEVUserData&& Other) noexcept;
  TIEVUserData& operator=(TIEVUserData&& Other) noexcept;
  ~TIEVUserData() { Release(); }
  void Release();

  void* Data = nullptr;
  int32_t Length = 0;
};

// One object. Fields follow the record of the layer; owned data are value members, so a copy of
// a record is deep, except for the pool reference (BitmapIdx is only a number: the store takes
// and releases references) and the user block (never copied).
struct TIEVObject
{
  int32_t x1 = 0, y1 = 0, x2 = 63, y2 = 63;
  TIEVObjectKind Kind = iekNONE;
  int32_t Transparency = 255;
  TIEVUserData UserData;
  TIEShape BeginShape = iesNONE, EndShape = iesNONE;
  int32_t ShapeWidth = 10, ShapeHeight = 20;
  TColor LabelBrushColor = 0xFFFFFF;
  TBrushStyle LabelBrushStyle = bsSolid;
  TIELabelPos LabelPos = ielEnd;
  TColor PenColor = clWindowText;
  TPenStyle PenStyle = psSolid;
  int32_t PenWidth = 1;
  TColor BrushColor = 0xFFFFFF;
  TBrushStyle BrushStyle = bsClear;
  bool BoxHighLight = false;
  double ArcStartingAngle = 0, ArcEndingAngle = 6.283185307179586;
  int32_t BitmapIdx = -1;
  bool BitmapBorder = false;
  std::string Text; // UTF-8, no carriage returns when set through the accessors
  std::optional<LOGFONTA> LogFont;
  TIEAlignment TextAlign = iejLeft;
  bool TextAutoSize = false;
  bool FontLocked = true;
  std::vector<TDPoint> CurvePoints; // relative coordinates
  int32_t CurveCharRot = -10;       // tenths of a degree
  bool TextEditable = true;
  // One format index per character of a memo's text, and the formats.
  std::optional<std::vector<int32_t>> MemoCharIndexes;
  std::optional<std::vector<TIECharInfo>> MemoCharInfo;
  int32_t MemoLineSpace = 0;
  TColor MemoBorderColor = 0xFFFFFF;
  TPenStyle MemoBorderStyle = psSolid;
  int32_t MemoFixedHeight = 0;
  bool MemoHasBitmap = false;
  double MemoMarginLeft = 0, MemoMarginTop = 0, MemoMarginRight = 0, MemoMarginBottom = 0;
  std::string Name;
  int32_t ID = 0;
  TIEVStyle Style = ievsAll;
  TIEUnits RulerUnit = ieuPIXELS;
  TIEVRulerType RulerType = iertQUOTECENTER;
  std::vector<TPoint> PolyPoints; // in point-box space
  TRect PolyBox;                  // bx1, by1, bx2, by2
  bool PolyClosed = false;
  std::vector<TPoint> DrawnPolyPoints;
  TPoint AnglePoints[3] = {{0, 0}, {50, 0}, {50, 50}};
  TRect SavedRect;
  TRect DrawnArea;
  int32_t DrawnPenWidth = 0;
  TIEVSoftShadow SoftShadow;

  bool HasImage() const { return Kind == iekBITMAP || (Kind == iekMEMO && MemoHasBitmap); }
};

// One entry of the image pool; a null Bitmap is a free entry. Hash is the image's content hash
// when it entered the pool (a pre-filter before comparing pixels; a caller drawing into a pooled
// image afterwards only costs a missed share).
struct TIEVBitmap
{
  std::unique_ptr<TIEBitmap> Bitmap;
  int32_t RefCount = 0;
  uint64_t Hash = 0;
};

// A content hash over what _BitmapCompareXEx compares: size, format, alpha presence, the used
// bits of every row and of every alpha row.
uint64_t IEVBitmapHash(TIEBitmap* Bitmap);

class TIEVStore
{
public:
  TIEVStore();
  ~TIEVStore();
  TIEVStore(const TIEVStore&) = delete;
  TIEVStore& operator=(const TIEVStore&) = delete;
  void Swap(TIEVStore& Other) noexcept;

  // The record of a handle (0 and up, -1, -2), or null for any other value, for a handle past the
  // array and for an empty array's -2.
  TIEVObject* GetObj(int32_t hobj);
  const TIEVObject* GetObj(int32_t hobj) const;
  // -2 turned into the newest handle; other values unchanged.
  int32_t Resolve(int32_t hobj) const;

  // Appends a copy of Source (its owned data copied, the image shared or copied into the pool);
  // the new handle.
  int32_t AddVObject(const TIEVObject& Source) { return AddVObject(TIEVObject(Source)); }
  // The same with a record of the caller's that is taken over.
  int32_t AddVObject(TIEVObject&& Record);
  // Frees what the record owns and releases its pool reference.
  void RemoveVObjData(TIEVObject& Obj);
  // Takes the first occurrence of hobj out of the drawing list.
  void RemoveVObject(int32_t hobj);
  // Frees one object: selection, data, drawing list; the array shrinks when it was the last one.
  void RemoveObjectData(int32_t hobj);
  // Frees every object and every pool image but the default object's.
  void RemoveAll();
  static void RemoveMemoTextData(TIEVObject& Obj);
  void AddPolyLinePoint(int32_t hobj, int32_t x, int32_t y);
  bool IsListed(int32_t hobj) const;

  // Selection list (handles in selection order).
  bool AddSelNS(int32_t hobj); // false when the object is not selectable
  bool UnSel(int32_t hobj);    // false when it was not selected
  bool IsSel(int32_t hobj) const;
  // Adds every listed object (hobj = -3) or hobj whose ordered rectangle lies in the box.
  void SelInRect(int32_t hobj, int32_t x1, int32_t y1, int32_t x2, int32_t y2);

  // Pool.
  int32_t AllocBitmap();
  void FreeBitmap(int32_t Index);
  int32_t FindBitmap(TIEBitmap* Bitmap, uint64_t Hash);
  TIEBitmap* GetBitmap(int32_t Index) const;
  void SetObjBitmapNU(int32_t hobj, TIEBitmap* Bitmap);
  void SetObjBitmapIdxNU(int32_t hobj, int32_t Index);
  void PackBMP();

  TIEVObject Default;
  // The record array and the drawing list grow as vectors do, by doubling: adding n objects
  // moves O(n) records, and a view of a few objects holds room for a few. A record is over 500
  // bytes: room for 522 of them at the first object (and at every load) cost 290 KB a view.
  // Growing moves the records: a pointer to one is taken again after anything that may add.
  std::vector<TIEVObject> Objs;
  std::vector<int32_t> DrawList;
  std::vector<int32_t> SelList;
  std::vector<TIEVBitmap> Pool;
  bool ShareBitmaps = true;
};

// Copies of the string helpers of the layer.
// Windows-1252 bytes for UTF-8 text: characters the code page lacks become '?'; malformed UTF-8
// bytes are taken as Windows-1252 already.
std::string Cp1252FromUtf8(std::string_view Utf8);
std::string Utf8FromCp1252(std::string_view Bytes);

// Direction of the segment from (x1, y1) to (x2, y2) in radians in [0, 2 pi), counter-clockwise
// with screen y pointing down (straight up is pi / 2).
double SegmentDirection(int32_t x1, int32_t y1, int32_t x2, int32_t y2);

// The polyline's scale factors from its point box to its rectangle (1 for a zero extent), and a
// stored point as shown.
void CalcZxZyPolyline(const TIEVObject& Obj, double& zx, double& zy);
TPoint PolylinePointShown(const TIEVObject& Obj, int32_t Index);
