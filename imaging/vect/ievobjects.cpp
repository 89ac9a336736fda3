// The vector object store (see the header).
#include "imaging/vect/ievobjects.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>

#include <zlib.h>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iecolor.h"
#include "imaging/proc/iehistogram.h"
#include "imaging/vect/iecp1252.h"
#include "platform/rtl/saturate.h"

// Stores vector objects, their draw order, their selection and a pool of reference-counted
// bitmaps. A handle is an index into Objs, and an object refers to its image by an index into
// Pool, so removal empties records and pool slots in place instead of shifting them. Images enter
// through SetObjBitmapNU or SetObjBitmapIdxNU, which release the old entry, then share an existing
// one or copy, depending on ShareBitmaps. Pool indexes change only in PackBMP, which renumbers the
// objects, and in RemoveAll. The rest hashes bitmaps and does polyline and angle geometry.
const char* const strunits[8] = {"pixels", "inches", "km", "mt", "cm", "mm", "microns", "nanometers"};

// ---- user block ----

TIEVUserData& TIEVUserData::operator=(const TIEVUserData& Other)
{
  (void)Other;
  // Nothing is taken from the source: the target just drops its own block, so two objects never
  // own and free the same memory.
  Release();
  return *this;
}

TIEVUserData::TIEVUserData(TIEVUserData&& Other) noexcept : Data(Other.Data), Length(Other.Length)
{
  Other.Data = nullptr;
  Other.Length = 0;
}

TIEVUserData& TIEVUserData::operator=(TIEVUserData&& Other) noexcept
{
  // Without this test a self-move would free the block and then keep the pointer to it.
  if (this != &Other) {
    Release();
    Data = Other.Data;
    Length = Other.Length;
    Other.Data = nullptr;
    Other.Length = 0;
  }
  return *this;
}

void TIEVUserData::Release()
{
  // Data goes to free(), so a block with a positive Length has to come from the malloc family.
  if (Length > 0) std::free(Data);
  Data = nullptr;
  Length = 0;
}

// ---- pool hash ----

namespace {
// Chains two checksums over the rows, each starting from one half of Seed: CRC-32 fills the low 32
// bits of the result and Adler-32 the high ones. The Adler sum leaves out the last byte of each
// row.
uint64_t HashRows(TIEBitmap* B, uint64_t Seed)
{
  const int w = B->GetWidth(), bits = B->GetBitCount();
  const size_t bytes = (size_t(w) * size_t(bits) + 7) / 8;
  // Unused bits at the end of a 1-bit row may differ between equal images, so they are masked out.
  // With w = 10 a row has 2 bytes and the mask is 0xFF00 >> 2, cut to 0xC0, which keeps the two
  // real pixels.
  const uint8_t lastMask = bits == 1 && w % 8 ? uint8_t(0xFF00 >> (w % 8)) : 0xFF;
  uLong a = uLong(Seed), c = uLong(Seed >> 32);
  for (int y = 0; y < B->GetHeight() && bytes; ++y) {
    const auto* row = static_cast<const uint8_t*>(B->GetScanLine(y));
    a = crc32(a, row, uInt(bytes - 1));
    const uint8_t last = row[bytes - 1] & lastMask;
    a = crc32(a, &last, 1);
    c = adler32(c, row, uInt(bytes - 1));
  }
  return uint64_t(a & 0xFFFFFFFFu) | uint64_t(c & 0xFFFFFFFFu) << 32;
}
} // namespace

// Size, pixel format and the alpha flag form the seed, so equal bytes in differently shaped images
// start from different values. FindBitmap relies on equal images giving equal hashes; a null
// bitmap gives 0.
uint64_t IEVBitmapHash(TIEBitmap* Bitmap)
{
  if (!Bitmap) return 0;
  uint64_t h = uint64_t(uint32_t(Bitmap->GetWidth())) * 0x9E3779B97F4A7C15ull ^
               uint64_t(uint32_t(Bitmap->GetHeight())) << 17 ^ uint64_t(Bitmap->GetPixelFormat()) << 40 ^
               uint64_t(Bitmap->GetHasAlphaChannel()) << 48;
  h = HashRows(Bitmap, h);
  if (Bitmap->GetHasAlphaChannel()) h ^= HashRows(Bitmap->GetAlphaChannel(), h) * 31;
  return h;
}

// ---- store ----

TIEVStore::TIEVStore() = default;
TIEVStore::~TIEVStore() = default;

void TIEVStore::Swap(TIEVStore& Other) noexcept
{
  // Objects hold indexes into Pool, so records, default object and pool have to change hands
  // together.
  std::swap(Default, Other.Default);
  Objs.swap(Other.Objs);
  DrawList.swap(Other.DrawList);
  SelList.swap(Other.SelList);
  Pool.swap(Other.Pool);
  std::swap(ShareBitmaps, Other.ShareBitmaps);
}

// Handle -2 stands for the last record. In an empty store it becomes -1, the default object's
// handle, so callers that resolve first must reject negative results.
int32_t TIEVStore::Resolve(int32_t hobj) const
{
  return hobj == -2 ? int32_t(Objs.size()) - 1 : hobj;
}

TIEVObject* TIEVStore::GetObj(int32_t hobj)
{
  // Tested before Resolve, so that -2 on an empty store yields null and not the default object.
  if (hobj == -1) return &Default;
  hobj = Resolve(hobj);
  return hobj >= 0 && size_t(hobj) < Objs.size() ? &Objs[size_t(hobj)] : nullptr;
}

const TIEVObject* TIEVStore::GetObj(int32_t hobj) const
{
  return const_cast<TIEVStore*>(this)->GetObj(hobj);
}

bool TIEVStore::IsListed(int32_t hobj) const
{
  return std::find(DrawList.begin(), DrawList.end(), hobj) != DrawList.end();
}

int32_t TIEVStore::AddVObject(TIEVObject&& Record)
{
  // Taken over first: the source of a copy may be a record of this array, which growing moves.
  TIEVObject rec = std::move(Record);
  const int32_t sourceIdx = rec.BitmapIdx;
  const TIEVObjectKind k = rec.Kind;
  // If the index stayed in the record, SetObjBitmapIdxNU would take the entry as already assigned
  // and return without counting the new reference.
  rec.BitmapIdx = -1;
  rec.DrawnPolyPoints.clear();
  // What each kind keeps of the owned data. A bitmap object keeps its text (its caption).
  const bool keepText = k == iekTEXT || k == iekLINELABEL || k == iekMEMO || k == iekBITMAP;
  const bool keepFont = k == iekTEXT || k == iekLINELABEL || k == iekMEMO || k == iekRULER || k == iekANGLE;
  if (!keepText) rec.Text.clear();
  if (!keepFont) rec.LogFont.reset();
  if (k != iekTEXT && k != iekLINELABEL) rec.CurvePoints.clear();
  if (k != iekMEMO) {
    rec.MemoCharIndexes.reset();
    rec.MemoCharInfo.reset();
  }
  // These four kinds keep their end points in the order given; the corners of the others are put
  // in order.
  if (k != iekLINE && k != iekRULER && k != iekPOLYLINE && k != iekLINELABEL)
    OrdCor(rec.x1, rec.y1, rec.x2, rec.y2);
  if (k != iekPOLYLINE) {
    rec.PolyPoints.clear();
    rec.PolyBox = TRect{};
  }
  Objs.push_back(std::move(rec));
  const int32_t h = int32_t(Objs.size()) - 1;
  DrawList.push_back(h);
  // Done after the push because the setter finds the record by its handle.
  if (Objs.back().HasImage()) SetObjBitmapIdxNU(h, sourceIdx);
  return h;
}

void TIEVStore::RemoveMemoTextData(TIEVObject& Obj)
{
  Obj.Text.clear();
  Obj.MemoCharIndexes.reset();
  Obj.MemoCharInfo.reset();
}

void TIEVStore::RemoveVObjData(TIEVObject& Obj)
{
  // Gives up one reference only; an image shared with other objects stays in the pool.
  FreeBitmap(Obj.BitmapIdx);
  Obj.BitmapIdx = -1;
  Obj.Name.clear();
  Obj.LogFont.reset();
  RemoveMemoTextData(Obj);
  Obj.CurvePoints.clear();
  Obj.PolyPoints.clear();
  Obj.PolyBox = TRect{};
  Obj.DrawnPolyPoints.clear();
  Obj.SoftShadow = TIEVSoftShadow{};
  Obj.UserData.Release();
}

void TIEVStore::RemoveVObject(int32_t hobj)
{
  // Only takes the handle off the draw list; the record and its data stay.
  auto it = std::find(DrawList.begin(), DrawList.end(), hobj);
  if (it != DrawList.end()) DrawList.erase(it);
}

void TIEVStore::RemoveObjectData(int32_t hobj)
{
  hobj = Resolve(hobj);
  TIEVObject* o = GetObj(hobj);
  // Resolve can yield -1, for which GetObj returns the default object; the sign test keeps that
  // one from being wiped.
  if (!o || hobj < 0) return;
  // AddSelNS doesn't check for duplicates, so a handle may be selected several times, and UnSel
  // drops one occurrence per call.
  while (UnSel(hobj)) {
  }
  RemoveVObjData(*o);
  RemoveVObject(hobj);
  // Only the last record can go without changing other handles. With records 0, 1 and 2, removing
  // 1 leaves an emptied record so that 2 stays valid.
  if (size_t(hobj) + 1 == Objs.size()) Objs.pop_back();
}

void TIEVStore::RemoveAll()
{
  for (int32_t h : DrawList)
    if (TIEVObject* o = GetObj(h)) RemoveVObjData(*o);
  // Swapping with an empty temporary also gives back the capacity, which clear() would keep.
  std::vector<int32_t>().swap(DrawList);
  std::vector<int32_t>().swap(SelList);
  std::vector<TIEVObject>().swap(Objs);
  // The default object's image is taken out of its entry (the entry's reference dropped with
  // it, so nothing frees it twice) and given back in a fresh pool.
  std::unique_ptr<TIEBitmap> kept;
  if (Default.BitmapIdx >= 0 && size_t(Default.BitmapIdx) < Pool.size())
    kept = std::move(Pool[size_t(Default.BitmapIdx)].Bitmap);
  Default.BitmapIdx = -1;
  std::vector<TIEVBitmap>().swap(Pool);
  // The setter stores a copy, so the kept bitmap can be destroyed on return.
  if (kept) SetObjBitmapNU(-1, kept.get());
}

void TIEVStore::AddPolyLinePoint(int32_t hobj, int32_t x, int32_t y)
{
  TIEVObject* o = GetObj(hobj);
  if (!o) return;
  // A point equal to the previous one is dropped; the same point later in the line is accepted.
  if (!o->PolyPoints.empty() && o->PolyPoints.back() == TPoint{x, y}) return;
  o->PolyPoints.push_back(TPoint{x, y});
  // The corners only grow, so their values before the first point count too. Corners 10,10,20,20
  // with point (25,5) become 10,5,25,20. PolyBox is then set to the same rectangle, which puts the
  // scale of CalcZxZyPolyline at 1.
  o->x1 = std::min(o->x1, x);
  o->x2 = std::max(o->x2, x);
  o->y1 = std::min(o->y1, y);
  o->y2 = std::max(o->y2, y);
  o->PolyBox = TRect{o->x1, o->y1, o->x2, o->y2};
}

// ---- selection ----

bool TIEVStore::AddSelNS(int32_t hobj)
{
  // SelList holds resolved indexes, since -2 would mean another object once one is added.
  hobj = Resolve(hobj);
  const TIEVObject* o = hobj >= 0 ? GetObj(hobj) : nullptr;
  if (!o || !(o->Style & ievsSelectable)) return false;
  SelList.push_back(hobj);
  return true;
}

bool TIEVStore::UnSel(int32_t hobj)
{
  hobj = Resolve(hobj);
  auto it = std::find(SelList.begin(), SelList.end(), hobj);
  if (it == SelList.end()) return false;
  SelList.erase(it);
  return true;
}

bool TIEVStore::IsSel(int32_t hobj) const
{
  hobj = Resolve(hobj);
  return std::find(SelList.begin(), SelList.end(), hobj) != SelList.end();
}

// Selects objects lying wholly within the rectangle, edges included. The rectangle is not
// reordered here, so x1 <= x2 and y1 <= y2 must hold. Handle -3 means all listed objects.
void TIEVStore::SelInRect(int32_t hobj, int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
  auto inside = [&](int32_t h) {
    const TIEVObject* o = GetObj(h);
    if (!o || h < 0) return;
    int32_t ox1 = o->x1, oy1 = o->y1, ox2 = o->x2, oy2 = o->y2;
    // Works on copies, because a line may run right to left and its stored direction must survive.
    OrdCor(ox1, oy1, ox2, oy2);
    if (ox1 >= x1 && ox2 <= x2 && oy1 >= y1 && oy2 <= y2 && !IsSel(h)) AddSelNS(h);
  };
  if (hobj == -3) {
    const std::vector<int32_t> listed = DrawList;
    for (int32_t h : listed)
      inside(h);
    return;
  }
  // A removed object keeps its record (handles stay put) but is no longer listed.
  if (const int32_t h = Resolve(hobj); IsListed(h)) inside(h);
}

// ---- pool ----

int32_t TIEVStore::AllocBitmap()
{
  // Reuses the first empty slot. The slot stays empty until the caller fills it, so a second call
  // before that returns the same index. Growing the pool invalidates references to its entries.
  for (size_t i = 0; i < Pool.size(); i++)
    if (!Pool[i].Bitmap) return int32_t(i);
  Pool.emplace_back();
  return int32_t(Pool.size()) - 1;
}

void TIEVStore::FreeBitmap(int32_t Index)
{
  if (Index < 0 || size_t(Index) >= Pool.size()) return;
  TIEVBitmap& e = Pool[size_t(Index)];
  // The last reference frees the image but leaves the slot, so other indexes stay valid and
  // AllocBitmap can reuse it.
  if (e.RefCount <= 1) {
    e.Bitmap.reset();
    e.RefCount = 0;
    e.Hash = 0;
  } else {
    e.RefCount--;
  }
}

int32_t TIEVStore::FindBitmap(TIEBitmap* Bitmap, uint64_t Hash)
{
  // The test comes before the decrement, so the unsigned index runs from the last entry down to 0.
  // Since different images can share a hash, a match is confirmed by comparing the bitmaps.
  for (size_t i = Pool.size(); i-- > 0;)
    if (Pool[i].Bitmap && Pool[i].Hash == Hash && _BitmapCompareXEx(Pool[i].Bitmap.get(), Bitmap))
      return int32_t(i);
  return -1;
}

TIEBitmap* TIEVStore::GetBitmap(int32_t Index) const
{
  return Index >= 0 && size_t(Index) < Pool.size() ? Pool[size_t(Index)].Bitmap.get() : nullptr;
}

void TIEVStore::SetObjBitmapNU(int32_t hobj, TIEBitmap* Bitmap)
{
  TIEVObject* o = GetObj(hobj);
  if (!o) return;
  // Given its own pooled image: nothing changes (releasing first would free what is copied).
  if (Bitmap && GetBitmap(o->BitmapIdx) == Bitmap) return;
  // Releasing before allocating lets the new image reuse the slot just emptied.
  FreeBitmap(o->BitmapIdx);
  o->BitmapIdx = -1;
  if (!Bitmap) return;
  const uint64_t hash = IEVBitmapHash(Bitmap);
  if (ShareBitmaps) {
    const int32_t found = FindBitmap(Bitmap, hash);
    if (found >= 0) {
      Pool[size_t(found)].RefCount++;
      o->BitmapIdx = found;
      return;
    }
  }
  auto copy = std::make_unique<TIEBitmap>();
  copy->Assign(Bitmap);
  const int32_t idx = AllocBitmap();
  Pool[size_t(idx)] = TIEVBitmap{std::move(copy), 1, hash};
  o->BitmapIdx = idx;
}

void TIEVStore::SetObjBitmapIdxNU(int32_t hobj, int32_t Index)
{
  TIEVObject* o = GetObj(hobj);
  if (!o) return;
  if (Index >= 0 && Index == o->BitmapIdx) return; // already its entry
  FreeBitmap(o->BitmapIdx);
  o->BitmapIdx = -1;
  TIEBitmap* src = GetBitmap(Index);
  if (!src) return; // a negative or dangling index gives no image
  if (ShareBitmaps) {
    Pool[size_t(Index)].RefCount++;
    o->BitmapIdx = Index;
    return;
  }
  auto copy = std::make_unique<TIEBitmap>();
  copy->Assign(src);
  // The copy has the same content, so the source's hash is reused instead of computed again.
  const uint64_t hash = Pool[size_t(Index)].Hash;
  const int32_t idx = AllocBitmap();
  Pool[size_t(idx)] = TIEVBitmap{std::move(copy), 1, hash};
  o->BitmapIdx = idx;
}

void TIEVStore::PackBMP()
{
  // Maps old indexes to new ones, with -1 for empty slots. Used, empty, used gives {0, -1, 1}, so
  // an object with index 2 gets 1. Counts and hashes move along with their entries.
  std::vector<int32_t> map(Pool.size(), -1);
  std::vector<TIEVBitmap> packed;
  for (size_t i = 0; i < Pool.size(); i++) {
    if (!Pool[i].Bitmap) continue;
    map[i] = int32_t(packed.size());
    packed.push_back(std::move(Pool[i]));
  }
  auto renumber = [&](TIEVObject& o) {
    if (o.BitmapIdx >= 0) o.BitmapIdx = size_t(o.BitmapIdx) < map.size() ? map[size_t(o.BitmapIdx)] : -1;
  };
  renumber(Default);
  for (int32_t h : DrawList)
    if (TIEVObject* o = GetObj(h)) renumber(*o);
  Pool.swap(packed);
}

// ---- small routines ----

// The stream formats' one-byte text goes through the editor's code page table.
std::string Utf8FromCp1252(std::string_view Bytes)
{
  return IECp1252ToUtf8(Bytes);
}

std::string Cp1252FromUtf8(std::string_view Utf8)
{
  return IEUtf8ToCp1252(Utf8);
}

double SegmentDirection(int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
  // Subtracting as doubles avoids int32 overflow. From (0,0) to (0,-10) dy is 10, giving pi/2.
  const double dx = double(x2) - x1, dy = double(y1) - y2; // y up
  if (dx == 0 && dy == 0) return 0;
  double a = std::atan2(dy, dx);
  if (a < 0) a += 2 * std::numbers::pi;
  // Keeps the result below a full turn even if the addition rounds up to it.
  if (a >= 2 * std::numbers::pi) a = 0;
  return a;
}

void CalcZxZyPolyline(const TIEVObject& Obj, double& zx, double& zy)
{
  const double bw = double(Obj.PolyBox.Right) - Obj.PolyBox.Left,
               bh = double(Obj.PolyBox.Bottom) - Obj.PolyBox.Top;
  // The factor is current extent over PolyBox extent: box 0..100 shown at 11..61 gives 0.5. A box
  // without width or height gets 1 to avoid dividing by zero, and x2 < x1 gives a negative factor
  // that mirrors the points.
  zx = bw != 0 ? (double(Obj.x2) - Obj.x1) / bw : 1.0;
  zy = bh != 0 ? (double(Obj.y2) - Obj.y1) / bh : 1.0;
}

TPoint PolylinePointShown(const TIEVObject& Obj, int32_t Index)
{
  if (Index < 0 || size_t(Index) >= Obj.PolyPoints.size()) return TPoint{};
  double zx, zy;
  CalcZxZyPolyline(Obj, zx, zy);
  const TPoint p = Obj.PolyPoints[size_t(Index)];
  // Rounded (halves to even) before the corner is added, then kept inside int32.
  auto at = [](double v, int32_t corner) { return SatInt32(std::nearbyint(v) + corner, TRound::HalfEven); };
  // With that 0.5 and corner 11, X = 25 gives 12.5, rounded to 12, then 23. Adding the corner
  // first would give 23.5 and round to 24.
  return TPoint{at((double(p.X) - Obj.PolyBox.Left) * zx, Obj.x1),
                at((double(p.Y) - Obj.PolyBox.Top) * zy, Obj.y1)};
}
