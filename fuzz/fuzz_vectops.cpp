// Runs a sequence of the vector view's object operations, taken from the bytes: objects added,
// removed, selected, reordered, copied between two views and into themselves, rotated, given
// properties at the ends of their ranges, bitmaps shared and packed, undone, saved and read
// back, pasted, measured, drawn and edited in place, while the image under them changes size
// and format. Handles are mostly live objects, sometimes removed ones, the special handles or
// anything. Nothing may crash, overflow, hang or allocate out of proportion to the objects, and
// after each step the view's lists must agree: every listed and selected handle an object, no
// handle twice, every pool entry's count what the objects hold.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "fuzz/fuzzflags.h"
#include "fuzz/fuzzlimits.h"
#include "fuzz/fuzzscript.h"
#include "imaging/core/iebitmap.h"
#include "imaging/core/iestartup.h"
#include "imaging/vect/ietextcontrol.h"
#include "imaging/vect/vavevodvect.h"
#include "platform/graphics/graphics.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"

// fontconfig keeps its configuration cache for the life of the process once text is measured;
// that is not a leak of ours.
extern "C" const char* __lsan_default_suppressions()
{
  return "leak:libfontconfig.so\n";
}

namespace {

// Turns the input into typed arguments, each draw taking the next bytes. C++ leaves the evaluation
// order of call arguments open, so calls that draw more than once in their arguments go through
// IE_DRAWN_CALL; braced lists such as TRect{...} are evaluated left to right and need no such
// help.
struct TArgs : TFuzzScript
{
  int Int() { return EdgeInt(); }
  double Real() { return EdgeReal(3.0); }
  // Coordinates mostly over the image, sometimes anywhere in int32.
  int Coord()
  {
    const uint8_t k = U8();
    // Gives -32 to 223, so points fall a little outside the image on both sides as well as on it.
    if (k < 220) return int(U8()) - 32;
    return Int();
  }
  // The mask keeps the high byte zero, leaving plain 24-bit colours.
  TColor Color() { return static_cast<TColor>(U32() & 0xffffff); }
  std::string Text()
  {
    std::string s;
    const int n = U8() % 24;
    for (int i = 0; i < n; ++i) {
      // Bytes below 200 become letters (30 gives 'e'), 200 and 201 the line breaks, and the rest
      // pass as they are. Those raw bytes, 202 to 255, are never followed by a UTF-8 continuation
      // byte, so a text holding one is not valid UTF-8.
      const uint8_t c = U8();
      s += c < 200 ? char('a' + c % 26) : c == 200 ? '\n' : c == 201 ? '\r' : char(c);
    }
    return s;
  }
};

// Handles the step works on: mostly listed objects, else a removed one, the special handles
// (-1 the default object, -2 the last added) or anything.
int32_t Handle(TVavevOdVect& V, TArgs& A, const std::vector<int32_t>& Removed)
{
  // One byte picks both the group and the entry in it: with five objects, 17 gives the object at
  // index 2. A group that is empty falls through to the next test, so in an empty view with
  // nothing removed a low byte gives -1. Only the first 200 list positions can be reached this
  // way.
  const uint8_t k = A.U8();
  int32_t h;
  if (k < 200 && V.ObjectsCount() > 0)
    h = V.GetObjFromIndex(k % V.ObjectsCount());
  else if (k < 215 && !Removed.empty())
    h = Removed[k % Removed.size()];
  else if (k < 225)
    h = -1;
  else if (k < 240)
    h = -2;
  else
    h = A.Int();
  if (A.Trace) std::fprintf(stderr, "  handle %d\n", h);
  return h;
}

std::vector<TPoint> Points(TArgs& A)
{
  // Zero to 39 points, so the setters also get empty and one-point lists.
  std::vector<TPoint> p(A.U8() % 40);
  for (auto& q : p)
    q = TPoint{A.Coord(), A.Coord()};
  return p;
}

// The caller owns the result and must delete it. Either side may be 0, in which case the bitmap
// has no pixels to fill.
TIEBitmap* SmallBitmap(TArgs& A)
{
  static const TIEPixelFormat kFormats[] = {ie1g, ie8g, ie8p, ie24RGB, ieCMYK};
  auto* b = new TIEBitmap();
  IE_DRAWN_CALL(b->Allocate, A.U8() % 40, A.U8() % 40, kFormats[A.U8() % 5]);
  // The pattern comes from the position and costs no input. It wraps at 256: x 30, y 10 makes 340,
  // stored as 84. Filling by row length covers rows of every format, packed ones included.
  for (int y = 0; y < b->GetHeight(); ++y) {
    auto* r = static_cast<uint8_t*>(b->GetScanLine(y));
    for (int x = 0; x < b->GetRowLen(); ++x)
      r[x] = static_cast<uint8_t>(x * 7 + y * 13);
  }
  return b;
}

// Sets one property chosen by a byte: 0 to 30 name a setter each and 31 falls to the default. The
// handle comes from Handle, so a setter may be given one that names no object.
void SetProperty(TVavevOdVect& V, int32_t h, TArgs& A)
{
  switch (A.U8() % 32) {
  case 0:
    V.SetObjPenColor(h, A.Color());
    break;
  case 1:
    V.SetObjPenStyle(h, TPenStyle(A.U8() % 8));
    break;
  case 2:
    V.SetObjPenWidth(h, A.Int());
    break;
  case 3:
    V.SetObjBrushStyle(h, TBrushStyle(A.U8() % 8));
    break;
  case 4:
    V.SetObjTransparency(h, A.Int());
    break;
  case 5:
    V.SetObjBeginShape(h, TIEShape(A.U8() % 3));
    break;
  case 6:
    V.SetObjEndShape(h, TIEShape(A.U8() % 3));
    break;
  case 7:
    V.SetObjShapeWidth(h, A.Int());
    break;
  case 8:
    V.SetObjShapeHeight(h, A.Int());
    break;
  case 9:
    V.SetObjArcStartingAngle(h, A.Real());
    break;
  case 10:
    V.SetObjArcEndingAngle(h, A.Real());
    break;
  case 11:
    V.SetObjTextAlign(h, TIEAlignment(A.U8() % 4));
    break;
  case 12:
    V.SetObjTextAutoSize(h, A.Bool());
    break;
  case 13:
    V.SetObjMemoLineSpace(h, A.Int());
    break;
  case 14:
    V.SetObjMemoMarginLeft(h, A.Real());
    break;
  case 15:
    V.SetObjMemoMarginTop(h, A.Real());
    break;
  case 16:
    V.SetObjMemoMarginRight(h, A.Real());
    break;
  case 17:
    V.SetObjMemoMarginBottom(h, A.Real());
    break;
  case 18:
    V.SetObjRulerUnit(h, TIEUnits(A.U8() % 8));
    break;
  case 19:
    V.SetObjRulerType(h, TIEVRulerType(A.U8() % 4));
    break;
  case 20:
    V.SetObjPolylineClosed(h, A.Bool());
    break;
  case 21:
    V.SetObjKind(h, TIEVObjectKind(A.U8() % IEVKindCount));
    break;
  case 22:
    // The whole byte is passed as the style, with no mask, so bit combinations of all sorts
    // arrive.
    V.SetObjStyle(h, TIEVStyle(A.U8()));
    break;
  case 23:
    V.SetObjLeft(h, A.Coord());
    break;
  case 24:
    V.SetObjTop(h, A.Coord());
    break;
  case 25:
    V.SetObjWidth(h, A.Coord());
    break;
  case 26:
    V.SetObjHeight(h, A.Coord());
    break;
  case 27:
    V.SetObjMemoFixedHeight(h, A.Int());
    break;
  case 28:
    // The remainder keeps the sign and limits the height to -399 to 399; -1000 becomes -200.
    V.SetObjFontHeight(h, A.Int() % 400);
    break;
  case 29:
    V.SetObjFontAngle(h, A.Real());
    break;
  case 30:
    V.SetObjTextCurveCharRot(h, A.Real());
    break;
  default: {
    V.SetObjRect(h, TRect{A.Coord(), A.Coord(), A.Coord(), A.Coord()});
    // The pointer is tested because h may name no object, and then there is no shadow to change.
    if (TIEVSoftShadow* s = V.GetObjSoftShadow(h)) {
      s->Enabled = A.Bool();
      // A radius is usually 0 to 15; about one draw in sixteen takes any value Real gives.
      s->Radius = A.U8() < 240 ? A.U8() % 16 : A.Real();
      s->OffsetX = A.Coord();
      s->OffsetY = A.Coord();
    }
    break;
  }
  }
}

// The view's lists agree with its objects.
void Check(TVavevOdVect& V)
{
  // Runs after every step, so a broken list is reported at the operation that broke it rather than
  // at a later crash. The set collected here serves both the selection test and the bitmap tally
  // below.
  std::set<int32_t> listed;
  for (int i = 0; i < V.ObjectsCount(); ++i) {
    const int32_t h = V.GetObjFromIndex(i);
    // The order matters: a handle is entered in the set only once it is known to be an object and
    // not negative. The special handles are negative and have no place in the list.
    if (V.GetObj(h) == nullptr || h < 0 || !listed.insert(h).second) {
      std::fprintf(stderr, "listed handle %d (at %d) is not an object or listed twice\n", h, i);
      std::abort();
    }
  }
  // A handle may stand twice in the selection: AddSelObjectNS and AddSelObjectEx add without
  // looking for a repeat (UnSelObject then takes the first away), as the callers expect.
  for (int i = 0; i < V.SelObjectsCount(); ++i) {
    const int32_t h = V.GetSelObjects(i);
    if (!listed.count(h)) {
      std::fprintf(stderr, "selected handle %d is not listed\n", h);
      std::abort();
    }
  }
  // Tallies, for each pool entry, how many listed objects point at it.
  std::vector<int32_t> refs(static_cast<size_t>(V.PoolCount()));
  for (int32_t h : listed) {
    const TIEVObject* o = V.GetObj(h);
    if (o->BitmapIdx >= 0) {
      // Must come before the increment, which would otherwise write past the end of refs.
      if (o->BitmapIdx >= V.PoolCount()) std::abort();
      ++refs[static_cast<size_t>(o->BitmapIdx)];
    }
  }
  // Only a count below the tally is an error, since the entry could then be released while an
  // object still uses it. A higher count passes, because the tally covers listed objects alone.
  for (int i = 0; i < V.PoolCount(); ++i)
    if (V.PoolRefCount(i) < refs[static_cast<size_t>(i)]) {
      std::fprintf(stderr, "pool entry %d counts %d references, the objects hold %d\n", i, V.PoolRefCount(i),
                   refs[static_cast<size_t>(i)]);
      std::abort();
    }
}

// Carries out one operation on V, with Other as the second party for copies, reads and pastes. The
// first byte picks the operation; those that own two case labels (0 and 1, 5 and 6, 19 and 20)
// come up twice as often. An operation may throw partway, and the views must still pass Check.
void Run(TVavevOdVect& V, TVavevOdVect& Other, TArgs& A, std::vector<int32_t>& Removed)
{
  const uint8_t op = A.U8() % 30;
  if (A.Trace)
    std::fprintf(stderr, "op %d: %d objects, %d selected\n", op, V.ObjectsCount(), V.SelObjectsCount());
  switch (op) {
  case 0:
  case 1: {
    const int32_t h = V.AddNewObject();
    V.SetObjKind(h, TIEVObjectKind(A.U8() % IEVKindCount));
    V.SetObjRect(h, TRect{A.Coord(), A.Coord(), A.Coord(), A.Coord()});
    // Points and text are given to objects of any kind, not just to polylines and texts.
    if (A.Bool()) V.SetObjPolylinePoints(h, Points(A));
    if (A.Bool()) V.SetObjText(h, A.Text());
    break;
  }
  case 2: {
    const int32_t h = Handle(V, A, Removed);
    V.RemoveObject(h);
    // The store is asked instead of assuming the removal worked, so a handle still listed is not
    // recorded. One that named no object to begin with is recorded too.
    if (!V.Store().IsListed(h)) Removed.push_back(h);
    break;
  }
  case 3:
    // One time in eight, so that objects can build up over the steps.
    if (A.U8() < 32) V.RemoveAllObjects();
    break;
  case 4:
    switch (A.U8() % 6) {
    case 0:
      V.AddSelObject(Handle(V, A, Removed));
      break;
    case 1:
      V.AddSelObjectEx(Handle(V, A, Removed));
      break;
    case 2:
      V.UnSelObject(Handle(V, A, Removed));
      break;
    case 3:
      V.SelAllObjects();
      break;
    case 4:
      V.UnSelAllObjects();
      break;
    default:
      IE_DRAWN_CALL(V.SelInRect, Handle(V, A, Removed), A.Coord(), A.Coord(), A.Coord(), A.Coord());
      break;
    }
    break;
  case 5:
  case 6:
    SetProperty(V, Handle(V, A, Removed), A);
    break;
  case 7: {
    const int32_t h = Handle(V, A, Removed);
    switch (A.U8() % 6) {
    case 0:
      V.SetObjText(h, A.Text());
      break;
    case 1:
      V.SetObjName(h, A.Text());
      break;
    case 2:
      IE_DRAWN_CALL(V.SetObjTextCurve, h, A.Real(), A.Real());
      break;
    case 3:
      IE_DRAWN_CALL(V.SetObjTextCurveShape, h, TIECurve(A.U8() % 6), A.Int(), A.Bool());
      break;
    case 4:
      // The source may be the same object, a removed one or something other than a polyline.
      V.SetObjTextCurveFromPolyline(h, Handle(V, A, Removed));
      break;
    default:
      V.SetObjFontName(h, A.Bool() ? "Sans" : A.Text());
      break;
    }
    break;
  }
  case 8: {
    const int32_t h = Handle(V, A, Removed);
    if (A.Bool())
      V.SetObjPolylinePoints(h, Points(A));
    else
      for (int n = A.U8() % 8; n > 0; --n)
        IE_DRAWN_CALL(V.AddPolyLinePoint, h, A.Coord(), A.Coord());
    break;
  }
  case 9: {
    const int32_t h = Handle(V, A, Removed);
    if (A.Bool())
      V.SimplifyPolygon(h, A.Int());
    else
      V.RemovePolygonJaggedEdges(h);
    break;
  }
  case 10:
    switch (A.U8() % 3) {
    case 0:
      IE_DRAWN_CALL(V.ReInsertVObject, Handle(V, A, Removed), A.Int());
      break;
    case 1:
      // The two handles are drawn separately and may be equal, which asks for an object to be
      // placed relative to itself.
      IE_DRAWN_CALL(V.SetObjFrontOf, Handle(V, A, Removed), Handle(V, A, Removed));
      break;
    default:
      IE_DRAWN_CALL(V.SetObjBackTo, Handle(V, A, Removed), Handle(V, A, Removed));
      break;
    }
    break;
  case 11:
    // Copies run both ways between the views and from V into V, where the list being read is also
    // the one that grows. The Assign calls include V to itself. Removed is left alone, so its
    // handles may no longer match what V holds.
    switch (A.U8() % 7) {
    case 0:
      V.CopyObjectTo(Handle(V, A, Removed), &Other);
      break;
    case 1:
      V.CopyObjectTo(Handle(V, A, Removed), &V);
      break;
    case 2:
      V.CopyAllObjectsTo(&Other);
      break;
    case 3:
      V.CopySelectedObjectsTo(&V);
      break;
    case 4:
      Other.CopyAllObjectsTo(&V);
      break;
    case 5:
      V.Assign(&Other);
      break;
    default:
      V.Assign(&V);
      break;
    }
    break;
  case 12: {
    const TIERotateCenter c = A.Bool() ? ierObject : ierImage;
    if (A.Bool())
      IE_DRAWN_CALL(V.RotateObject, Handle(V, A, Removed), A.Real(), c);
    else
      V.RotateAllObjects(A.Real(), c);
    break;
  }
  case 13:
    switch (A.U8() % 4) {
    case 0:
      V.ObjSaveUndo();
      break;
    case 1:
      // The index is any int, including negative ones and ones past the saved states.
      V.ObjUndoAt(A.Int());
      break;
    case 2:
      V.ObjUndo();
      break;
    default:
      V.ObjClearUndo();
      break;
    }
    break;
  case 14: {
    const int32_t h = Handle(V, A, Removed);
    switch (A.U8() % 6) {
    case 0: {
      // The bitmap is deleted right after the call, so the view must have made its own copy. If it
      // kept the pointer, a later draw would read freed memory, which the sanitizer reports.
      TIEBitmap* b = SmallBitmap(A);
      V.SetObjBitmap(h, b);
      delete b;
      break;
    }
    case 1:
      V.SetObjBitmap(h, nullptr);
      break;
    case 2:
      // Sets a pool index directly from the input. Check then aborts if an object is left with one
      // at or beyond the pool's count.
      V.SetObjBitmapIdxNU(h, A.Int());
      break;
    case 3: {
      TIEBitmap* b = SmallBitmap(A);
      V.SetObjBitmapAlpha(h, b);
      delete b;
      break;
    }
    case 4:
      V.PackBMP();
      break;
    default:
      V.SetShareBitmaps(A.Bool());
      break;
    }
    break;
  }
  case 15: {
    // Written and read back, into this view or the other.
    TStringStream s;
    // The stream is written whole before it is read, so reading back into V itself works from a
    // finished copy. Each writer is paired with its own reader, and the position goes back to 0
    // because writing leaves it at the end.
    TVavevOdVect& into = A.Bool() ? V : Other;
    if (A.Bool()) {
      V.SaveToStreamIEV(&s);
      s.SetPosition(0);
      into.LoadFromStreamIEV(&s);
    } else {
      V.SaveToStreamAll(&s, A.U8() % 4);
      s.SetPosition(0);
      into.LoadFromStreamAll(&s);
    }
    break;
  }
  case 16: {
    // Up to three handles, which may repeat or name no object. The block is complete before the
    // paste starts, so V can be both source and target.
    std::vector<int32_t> handles;
    for (int n = A.U8() % 4; n > 0; --n)
      handles.push_back(Handle(V, A, Removed));
    const std::string block = V.ObjectsBlock(handles);
    TVavevOdVect& into = A.Bool() ? V : Other;
    IE_DRAWN_CALL(into.PasteObjectsBlock, std::vector<uint8_t>(block.begin(), block.end()), A.Coord(),
                  A.Coord());
    break;
  }
  case 17: {
    // The results are dropped; the point is that each measure returns for an object of any kind,
    // and for a selection that may be empty.
    const int32_t h = Handle(V, A, Removed);
    V.GetPolylineLen(h);
    V.GetPolylineArea(h);
    V.GetPolylineCentroid(h);
    V.GetAngleValue(h);
    V.GetObjDiagLen(h);
    V.GetSelectionLen();
    V.GetSelectionArea();
    V.GetSelectionCentroid();
    V.GetObjectsExtents();
    V.GetSelectedObjectsRect();
    V.GetMemoFormattedString(h);
    IE_DRAWN_CALL(V.MeasureHintText, A.Coord(), A.Coord());
    break;
  }
  case 18:
    switch (A.U8() % 5) {
    case 0:
      V.SetScale(A.Real());
      break;
    case 1:
      IE_DRAWN_CALL(V.SetScaleFromPixels, A.Int(), A.Real());
      break;
    case 2:
      V.SetScaleFromSelectionLen(A.Real());
      break;
    case 3:
      V.SetMUnit(TIEUnits(A.U8() % 8));
      break;
    default:
      V.SetDPIX(A.Int());
      V.SetDPIY(A.Int());
      break;
    }
    break;
  case 19:
  case 20: {
    // Drawn into the image, one object or all, and as the view shows them.
    const bool aa = A.Bool();
    switch (A.U8() % 5) {
    case 0: {
      TIEBitmap b;
      // Adding 1 keeps the sides at 1 to 64, so drawing always has a target with pixels.
      IE_DRAWN_CALL(b.Allocate, 1 + A.U8() % 64, 1 + A.U8() % 64, A.Bool() ? ie24RGB : ieCMYK);
      V.DrawObjectsToBitmap(&b, aa);
      break;
    }
    case 1: {
      TIEBitmap b;
      IE_DRAWN_CALL(b.Allocate, 1 + A.U8() % 64, 1 + A.U8() % 64, ie24RGB);
      V.DrawOneObjectToBitmap(Handle(V, A, Removed), &b, aa);
      break;
    }
    case 2:
      // Draws into the view's own image, so the change stays for the steps that follow.
      V.CopyObjectToBack(Handle(V, A, Removed), aa);
      break;
    case 3:
      if (A.U8() < 64) V.CopyObjectsToBack(aa);
      break;
    default: {
      TBitmap shown;
      shown.Recreate(160, 120, pf24bit);
      V.DrawObjectAll(V.GetIEBitmap(), A.Bool(), &shown, aa, -1);
      V.DrawSelGrips(shown.Canvas());
      break;
    }
    }
    break;
  }
  case 21: {
    // Editing in place, with the object changed or removed under the editor.
    const int32_t h = Handle(V, A, Removed);
    switch (A.U8() % 6) {
    case 0:
      V.SetObjTextEditMode(h);
      break;
    case 1: {
      uint16_t key = A.Bool() ? 27 : A.Bool() ? 113 : 13;
      V.KeyDown(key, TShiftState(0));
      break;
    }
    case 2:
      // The text is drawn only in edit mode; outside it the bytes go to the next operation
      // instead.
      if (V.IsEditMode()) V.TextEditor()->SetEditText(A.Text());
      break;
    case 3:
      if (V.IsEditMode()) {
        TIETextControl* c = V.MemoEditor();
        // The caret is set directly to any int, so typing may start from a position outside the
        // text.
        c->CaretPos = A.Int();
        c->TypeText(A.Text());
      }
      break;
    case 4:
      V.RemoveTextEdit();
      break;
    default:
      V.CancelInteracts();
      break;
    }
    break;
  }
  case 22:
    if (A.Bool())
      IE_DRAWN_CALL(V.CreatePolygonFromEdge, A.Coord(), A.Coord(), A.Bool(), A.Int());
    else
      IE_DRAWN_CALL(V.CreateImageFromSelectedArea, A.Int() % 64, A.Bool());
    break;
  case 23: {
    // The image under the objects changes size and format.
    static const TIEPixelFormat kFormats[] = {ie1g, ie8g, ie8p, ie16g, ie24RGB, ieCMYK, ieCMYK, ie48RGB};
    // Sides run from 0 to 95, so the image may become empty while objects still lie over it.
    // Update follows so that the view takes up the new size before the next step.
    IE_DRAWN_CALL(V.GetIEBitmap()->Allocate, A.U8() % 96, A.U8() % 96, kFormats[A.U8() % 8]);
    V.Update();
    break;
  }
  case 24: {
    // Usually a zoom of 5 to 1025 in steps of 4, otherwise whatever Real gives.
    const double z = A.U8() < 230 ? 5 + A.U8() * 4 : A.Real();
    V.SetZoom(z);
    IE_DRAWN_CALL(V.SetViewXY, A.Coord(), A.Coord());
    break;
  }
  case 25:
    switch (A.U8() % 3) {
    case 0:
      V.ObjCopyToClipboard();
      break;
    case 1:
      V.ObjCutToClipboard();
      break;
    default:
      IE_DRAWN_CALL(V.ObjPasteFromClipboard, A.Coord(), A.Coord());
      break;
    }
    break;
  case 26:
    switch (A.U8() % 4) {
    case 0:
      V.SetAllObjectsHidden(A.Bool());
      break;
    case 1:
      V.SetObjAntialias(A.Bool());
      break;
    case 2:
      V.SetZoomObjectsWidth(A.Bool());
      break;
    default:
      V.SetObjGraphicRender(A.Bool());
      break;
    }
    break;
  case 27:
    V.ObjAutoUndo = A.Bool();
    break;
  case 28: {
    double dist;
    int32_t grip;
    // dist and grip are out parameters, so the drawn arguments are named first.
    const auto [nx, ny, selected] = std::tuple{A.Coord(), A.Coord(), A.Bool()};
    V.FindNearObj(nx, ny, dist, selected);
    const auto [gx, gy] = std::tuple{A.Coord(), A.Coord()};
    V.FindSelGrip(gx, gy, grip);
    const auto [ox, oy] = std::tuple{A.Coord(), A.Coord()};
    V.FindObjectAt(ox, oy, dist);
    break;
  }
  default: {
    // The name and the ID are drawn freely, so the lookups mostly meet values that no object has.
    const std::string name = A.Text();
    V.GetObjFromName(name);
    V.GetObjFromID(A.Int());
    IE_DRAWN_CALL(V.SetObjID, Handle(V, A, Removed), A.Int());
    V.GetObjPos(Handle(V, A, Removed));
    break;
  }
  }
}

} // namespace

// libFuzzer's entropic schedule weighs every feature of every run; a run here reaches thousands
// (a sequence of calls), and the weighing took a fifth to two fifths of the time (fuzz/fuzzflags.h).
IE_FUZZ_DEFAULT_FLAGS("-entropic=0")

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  IEEnsureInitialized();
  FuzzKeepImagesInMemory();
  TArgs a;
  a.P = data;
  a.N = size;
  // Static, so the environment is read once for the process and not on every run.
  static const bool trace = std::getenv("VECTOPS_TRACE") != nullptr;
  a.Trace = trace;
  // Both views are new in each run, so no object, selection or undo state passes from one input to
  // the next.
  TVavevOdVect view(nullptr), other(nullptr);
  view.SetBounds(0, 0, 160, 120);
  IE_DRAWN_CALL(view.GetIEBitmap()->Allocate, 1 + a.U8() % 80, 1 + a.U8() % 80, ie24RGB);
  view.Update();
  other.GetIEBitmap()->Allocate(16, 16, ie24RGB);
  // The second view starts with three objects of kinds 1 to 3, so copying from it has something to
  // copy from the first step on. The last has the rectangle 2, 2, 12, 14.
  for (int i = 0; i < 3; ++i) {
    const int32_t h = other.AddNewObject();
    other.SetObjKind(h, TIEVObjectKind(1 + i));
    other.SetObjRect(h, TRect{i, i, 10 + i, 12 + i});
  }
  view.EditNewText = false;
  // Kept across the steps, so an operation can be given a handle removed many steps earlier.
  std::vector<int32_t> removed;
  // At most 32 operations, fewer when the input runs out, which bounds the cost of a run.
  for (int i = 0; i < 32 && !a.Empty(); ++i) {
    // The catch covers a single step: after an exception the views are still checked and the next
    // operation runs on what the failed one left behind.
    try {
      Run(view, other, a, removed);
    } catch (const Exception&) {
    }
    // Both views are checked, since a step on the first may also write to the second.
    Check(view);
    Check(other);
    // Objects are what the input pays for; a copy that doubles them each step is the caller's.
    if (view.ObjectsCount() > 2000 || other.ObjectsCount() > 2000) break;
  }
  return 0;
}
