// Operations on whole objects: lookup, drawing order, copies into another view, rotation, the
// object undo list (each step all objects as an IEV stream) and the change notifications.
#include <cmath>
#include <numbers>
#include <set>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iecolor.h"
#include "imaging/proc/vavevodproc.h"
#include "imaging/vect/vavevodvect.h"
#include "platform/rtl/saturate.h"
#include "platform/rtl/streams.h"

// ---- lookup ----

int32_t TVavevOdVect::GetObjFromName(const std::string& Name) const
{
  int32_t found = -1;
  for (int32_t h : FStore.DrawList)
    if (const TIEVObject* o = FStore.GetObj(h); o && o->Name == Name) found = h;
  return found;
}

int32_t TVavevOdVect::GetObjFromID(int32_t ID) const
{
  int32_t found = -1;
  for (int32_t h : FStore.DrawList)
    if (const TIEVObject* o = FStore.GetObj(h); o && o->ID == ID) found = h;
  return found;
}

int32_t TVavevOdVect::GetObjPos(int32_t hobj) const
{
  for (size_t i = 0; i < FStore.DrawList.size(); i++)
    if (FStore.DrawList[i] == hobj) return int32_t(i);
  return -1;
}

// ---- drawing order ----

void TVavevOdVect::ReInsertVObject(int32_t hobj, int32_t Position)
{
  // The list holds each object once: a handle that names no object is not listed (drawing and
  // hit testing would find nothing behind it), and a listed one moves instead of being listed
  // twice (removing it would leave its second entry naming a freed object).
  hobj = FStore.Resolve(hobj);
  if (hobj < 0 || !FStore.GetObj(hobj)) return;
  FStore.RemoveVObject(hobj);
  std::vector<int32_t>& l = FStore.DrawList;
  const size_t at = size_t(std::clamp<int64_t>(Position, 0, int64_t(l.size())));
  l.insert(l.begin() + ptrdiff_t(at), hobj);
}

void TVavevOdVect::SetObjFrontOf(int32_t hobj, int32_t hOther)
{
  hobj = FStore.Resolve(hobj);
  if (!FStore.IsListed(hobj)) return;
  FStore.RemoveVObject(hobj);
  // Above hOther; on top for a negative one; at the bottom when hOther is not listed.
  ReInsertVObject(hobj, hOther < 0 ? ObjectsCount() : GetObjPos(hOther) + 1);
  Update();
}

void TVavevOdVect::SetObjBackTo(int32_t hobj, int32_t hOther)
{
  hobj = FStore.Resolve(hobj);
  if (!FStore.IsListed(hobj)) return;
  FStore.RemoveVObject(hobj);
  const int32_t pos = hOther < 0 ? 0 : GetObjPos(hOther);
  ReInsertVObject(hobj, pos < 0 ? 0 : pos);
  Update();
}

// ---- copies ----

namespace {
int32_t CopyOne(TIEVStore& From, int32_t hobj, TIEVStore& To)
{
  const TIEVObject* o = From.GetObj(hobj);
  if (!o) return -1;
  TIEVObject rec = *o;
  // Read before the add: copied into its own view, the source record moves when the array grows.
  const int32_t sourceIdx = rec.BitmapIdx;
  rec.BitmapIdx = -1; // the destination pools its own copy
  const int32_t h = To.AddVObject(std::move(rec));
  if (To.Objs[size_t(h)].HasImage())
    if (TIEBitmap* b = From.GetBitmap(sourceIdx)) {
      // A pool entry of its own (never shared with the source's view).
      const bool share = To.ShareBitmaps;
      To.ShareBitmaps = false;
      To.SetObjBitmapNU(h, b);
      To.ShareBitmaps = share;
    }
  return h;
}
} // namespace

int32_t TVavevOdVect::CopyObjectTo(int32_t hobj, TVavevOdVect* Dest)
{
  if (!Dest) return -1;
  const int32_t h = CopyOne(FStore, FStore.Resolve(hobj), Dest->FStore);
  Dest->Update();
  return h;
}

void TVavevOdVect::CopyAllObjectsTo(TVavevOdVect* Dest)
{
  if (!Dest) return;
  // The list is copied first: Dest may be this view.
  const std::vector<int32_t> listed = FStore.DrawList;
  for (int32_t h : listed)
    CopyOne(FStore, h, Dest->FStore);
  Dest->Update();
}

void TVavevOdVect::CopySelectedObjectsTo(TVavevOdVect* Dest)
{
  if (!Dest) return;
  const std::vector<int32_t> selected = FStore.SelList;
  for (int32_t h : selected)
    CopyOne(FStore, h, Dest->FStore);
  Dest->Update();
}

void TVavevOdVect::Assign(TPersistent* Source)
{
  // Each step fires events: a handler that frees this view (or the source) ends the copy.
  const auto life = Life();
  auto* src = dynamic_cast<TVavevOdVect*>(Source);
  const auto srcLife = src ? src->Life() : std::weak_ptr<bool>();
  TVavevOdView::Assign(Source);
  if (Source == this || life.expired()) return;
  if (Source && !src) return;
  CancelInteracts();
  if (life.expired()) return;
  // With automatic undo the removal saves a step: the objects replaced can be had back.
  RemoveAllObjects();
  if (life.expired()) return;
  if (!src || srcLife.expired()) return;
  src->CopyAllObjectsTo(this);
  if (life.expired() || srcLife.expired()) return;
  SetScale(src->Scale());
  if (life.expired()) return;
  DoVectorialChanged();
  if (!life.expired()) Update();
}

// ---- rotation ----

void TVavevOdVect::CalcRotateValues(const TIEVObject& Obj, double Angle, TIERotateCenter Center, int32_t& cx,
                                    int32_t& cy, double& Sin, double& Cos)
{
  const double r = Angle * std::numbers::pi / 180;
  Sin = std::sin(r);
  Cos = std::cos(r);
  if (Center == ierObject) {
    cx = int32_t((int64_t(Obj.x1) + Obj.x2) / 2);
    cy = int32_t((int64_t(Obj.y1) + Obj.y2) / 2);
    return;
  }
  // The objects follow an image that has been turned already: a quarter turn swapped its sides,
  // so the side the centre is taken from (the width for 90, the height for 270, before the
  // turn) is now the other one. A square image is the same either way.
  TIEBitmap* b = GetIEBitmap();
  const int32_t w = b ? b->GetWidth() : 0, h = b ? b->GetHeight() : 0;
  const double t = std::trunc(Angle);
  if (t == 90) {
    cx = cy = h / 2;
  } else if (t == 180) {
    cx = w / 2;
    cy = h / 2;
  } else if (t == 270) {
    cx = cy = w / 2;
  } else {
    // No centre carries objects along with the image for other angles: they stay.
    Sin = 0;
    Cos = 1;
    cx = cy = 0;
  }
}

namespace {
TPoint Turn(TPoint p, int32_t cx, int32_t cy, double Sin, double Cos)
{
  const double dx = double(p.X) - cx, dy = double(p.Y) - cy;
  return TPoint{SatInt32(cx + std::nearbyint(dx * Cos + dy * Sin), TRound::HalfEven),
                SatInt32(cy + std::nearbyint(-dx * Sin + dy * Cos), TRound::HalfEven)};
}
} // namespace

void TVavevOdVect::RotateObjectEx(int32_t hobj, double Angle, double Sin, double Cos, int32_t cx, int32_t cy,
                                  std::set<int32_t>* Turned)
{
  TIEVObject* o = FStore.GetObj(hobj);
  if (!o || (Sin == 0 && Cos == 1)) return;
  if (o->Kind == iekPOLYLINE) {
    // The shown points turn; they become the new points with their box.
    std::vector<TPoint> pts(o->PolyPoints.size());
    TRect box{1000000, 1000000, -1000000, -1000000};
    for (size_t i = 0; i < pts.size(); i++) {
      pts[i] = Turn(PolylinePointShown(*o, int32_t(i)), cx, cy, Sin, Cos);
      box = TRect{std::min(box.Left, pts[i].X), std::min(box.Top, pts[i].Y), std::max(box.Right, pts[i].X),
                  std::max(box.Bottom, pts[i].Y)};
    }
    o->PolyPoints = std::move(pts);
    o->PolyBox = box;
    o->x1 = box.Left, o->y1 = box.Top, o->x2 = box.Right, o->y2 = box.Bottom;
    return;
  }
  const TPoint a = Turn(TPoint{o->x1, o->y1}, cx, cy, Sin, Cos),
               b = Turn(TPoint{o->x2, o->y2}, cx, cy, Sin, Cos);
  o->x1 = a.X, o->y1 = a.Y, o->x2 = b.X, o->y2 = b.Y;
  // Segments keep their direction; every other kind is stored ordered.
  if (o->Kind != iekLINE && o->Kind != iekRULER && o->Kind != iekLINELABEL && o->Kind != iekANGLE)
    OrdCor(o->x1, o->y1, o->x2, o->y2);
  if (o->Kind == iekBITMAP && o->BitmapIdx >= 0 && (!Turned || Turned->insert(o->BitmapIdx).second))
    if (TIEBitmap* img = FStore.GetBitmap(o->BitmapIdx)) {
      // A shared image turns once for all its users.
      TVavevOdProc proc(nullptr);
      proc.SetAttachedIEBitmap(img);
      proc.SetAutoUndo(false);
      proc.Rotate(Angle, true, ierFast, -1);
      FStore.Pool[size_t(o->BitmapIdx)].Hash = IEVBitmapHash(img);
    }
  // Only a text object turns its letters: a label's box and a memo stay upright, and a turned
  // font would only cut the label's text in its box.
  if (o->Kind == iekTEXT && o->LogFont) {
    o->LogFont->lfEscapement =
        SatInt32(double(o->LogFont->lfEscapement) + std::trunc(Angle * 10), TRound::Trunc);
  }
  if (o->Kind == iekANGLE)
    for (TPoint& p : o->AnglePoints)
      if (p.X != -1000000) p = Turn(p, cx, cy, Sin, Cos);
}

void TVavevOdVect::RotateObject(int32_t hobj, double Angle, TIERotateCenter Center)
{
  const TIEVObject* o = FStore.GetObj(FStore.Resolve(hobj));
  if (!o || !std::isfinite(Angle)) return;
  int32_t cx, cy;
  double s, c;
  CalcRotateValues(*o, Angle, Center, cx, cy, s, c);
  std::set<int32_t> turned;
  RotateObjectEx(FStore.Resolve(hobj), Angle, s, c, cx, cy, &turned);
  Update();
}

void TVavevOdVect::RotateAllObjects(double Angle, TIERotateCenter Center)
{
  if (!std::isfinite(Angle)) return;
  std::set<int32_t> turned;
  for (int32_t h : FStore.DrawList) {
    const TIEVObject* o = FStore.GetObj(h);
    if (!o) continue;
    int32_t cx, cy;
    double s, c;
    CalcRotateValues(*o, Angle, Center, cx, cy, s, c);
    RotateObjectEx(h, Angle, s, c, cx, cy, &turned);
  }
  Update();
}

// ---- undo ----

void TVavevOdVect::ObjSaveUndo()
{
  TStringStream s;
  SaveToStreamIEV(&s);
  const size_t limit = size_t(std::max(1, ObjUndoLimit));
  FUndoPushedOut.clear();
  while (FUndo.size() >= limit) {
    FUndoPushedOut.push_back(std::move(FUndo.front()));
    FUndo.erase(FUndo.begin());
  }
  FUndo.push_back(s.DataString());
  ++FUndoSerial;
}

void TVavevOdVect::ObjUndoAt(int32_t Index)
{
  if (Index < 0 || size_t(Index) >= FUndo.size()) return;
  // A copy: loading may in turn save nothing, but the list must not change under the reader.
  const std::string step = FUndo[FUndo.size() - 1 - size_t(Index)];
  TReadOnlyMemoryStream s(step.data(), int64_t(step.size()));
  LoadFromStreamIEV(&s);
}

void TVavevOdVect::ObjClearUndo()
{
  if (!FUndo.empty()) FUndo.pop_back();
  ++FUndoSerial;
}

// ---- polyline box ----

void TVavevOdVect::RecalcPolylineBoxOf(TIEVObject& Obj)
{
  int32_t x1 = 1000000, y1 = 1000000, x2 = -1000000, y2 = -1000000;
  for (size_t i = 0; i < Obj.PolyPoints.size(); i++) {
    const TPoint p = PolylinePointShown(Obj, int32_t(i));
    x1 = std::min(x1, p.X), y1 = std::min(y1, p.Y), x2 = std::max(x2, p.X), y2 = std::max(y2, p.Y);
  }
  Obj.x1 = x1, Obj.y1 = y1, Obj.x2 = x2, Obj.y2 = y2;
  int32_t b1 = 1000000, b2 = 1000000, b3 = -1000000, b4 = -1000000;
  for (const TPoint& p : Obj.PolyPoints)
    b1 = std::min(b1, p.X), b2 = std::min(b2, p.Y), b3 = std::max(b3, p.X), b4 = std::max(b4, p.Y);
  Obj.PolyBox = TRect{b1, b2, b3, b4};
}

void TVavevOdVect::RecalcPolylineBox(int32_t hobj)
{
  if (TIEVObject* o = FStore.GetObj(hobj)) RecalcPolylineBoxOf(*o);
}
