// The vector view: store operations with their events, properties, accessors and drawing into a
// bitmap (see the header).
#include "imaging/vect/vavevodvect.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <type_traits>

#include "imaging/core/iebitmap.h"
#include "imaging/core/ieglobals.h"
#include "imaging/core/ieutils.h"
#include "imaging/io/vavevodio.h"
#include "platform/graphics/canvas.h"
#include "platform/graphics/graphics.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/saturate.h"

namespace {
// The stock icons as this layer draws them: a disc in the icon's colour with its sign in white.
void DrawStockIcon(TIEBitmap* B, int32_t Ico)
{
  // The rows are written as TRGB below, so the bitmap must be 24-bit; SetObjBitmapICO creates it
  // as ie24RGB.
  const int w = B->GetWidth(), h = B->GetHeight();
  TRGB disc;
  switch (Ico) {
  case 32513:
    disc = TRGB{0x20, 0x20, 0xD8};
    break; // error: red (b, g, r)
  case 32514:
    disc = TRGB{0xD0, 0x70, 0x20};
    break; // question: blue
  case 32515:
    disc = TRGB{0x00, 0xC0, 0xF0};
    break; // warning: amber
  case 32516:
    disc = TRGB{0xD0, 0x70, 0x20};
    break; // information: blue
  // An identifier without a case draws nothing, so SetObjBitmapICO then stores the bitmap as its
  // Fill(0) left it.
  default:
    return;
  }
  // The centre lies between pixels when a side is even, which keeps the disc symmetrical. A 64 x
  // 64 icon gets cx = cy = 31.5, r = 30.08 and stroke = 4.48.
  const double cx = (w - 1) / 2.0, cy = (h - 1) / 2.0, r = std::min(w, h) * 0.47,
               stroke = std::min(w, h) * 0.07;
  for (int y = 0; y < h; y++) {
    auto* row = static_cast<TRGB*>(B->GetScanLine(y));
    for (int x = 0; x < w; x++) {
      const double dx = x - cx, dy = y - cy;
      // Pixels outside the disc are skipped and keep the background the caller filled in.
      if (dx * dx + dy * dy > r * r) continue;
      bool sign;
      // The distance from a point to a diagonal is |dx - dy| / sqrt(2), so the factor 1.41 gives
      // the arms of the cross the same half-width, stroke, as the bar in the other branch. The
      // first test cuts the arms off at half of r, about 15 pixels from the centre on a 64-pixel
      // icon.
      if (Ico == 32513) {
        // A cross of two strokes, inside 0.55 of the radius.
        sign = std::max(std::abs(dx), std::abs(dy)) < r * 0.5 &&
               (std::abs(dx - dy) < stroke * 1.41 || std::abs(dx + dy) < stroke * 1.41);
      } else {
        // A bar with a dot below (warning, information) or above (question).
        const double dir = Ico == 32514 ? -1 : 1;
        // Multiplying by dir mirrors the sign vertically, so one formula serves both shapes. At 64
        // pixels and dir = 1 the bar runs from dy = -16.5 to 6.0, with a dot of radius 5.4 centred
        // at dy = 13.5. With dir = -1 the bar runs from -6.0 to 16.5 and the dot sits at -13.5.
        sign = std::abs(dx) < stroke && ((dir * dy > -r * 0.55 && dir * dy < r * 0.2) ||
                                         std::hypot(dx, dy - dir * r * 0.45) < stroke * 1.2);
      }
      row[x] = sign ? TRGB{0xFF, 0xFF, 0xFF} : disc;
    }
  }
}
} // namespace

// Handle -1 stands for FStore.Default, the template AddNewObject passes to the store. The
// constructor can therefore fill in the defaults through the ordinary setters, and UpdateUnless
// keeps those calls from redrawing.
TVavevOdVect::TVavevOdVect(TComponent* Owner) : TVavevOdView(Owner)
{
  // ---- mouse ----
  FHintFont.SetColor(clBlack);
  FHintFont.SetStyle(fsBold);
  FHintBrush.SetColor(TColor(0x60FFFF));
  FHintBrush.SetStyle(bsSolid);
  TIEVObject& d = FStore.Default;
  d.RulerUnit = FMUnit;
  // Without a canvas there is no TFont to copy from, so the other branch builds the default font
  // record by hand.
  TFont* font = GetCanvas() ? GetCanvas()->Font() : nullptr;
  if (font) {
    font->SetName("Arial");
    // SetObjFont also copies the font's colour into PenColor, so on this path the default pen
    // colour comes from the canvas font.
    SetObjFont(-1, font);
  } else {
    LOGFONTA lf;
    std::strncpy(lf.lfFaceName, "Arial", LF_FACESIZE - 1);
    d.LogFont = lf;
  }
  SetObjBitmapICO(-1, 32513, 64, 64);
  // The cached coefficients depend on the unit, resolution and scale, so they are worked out once
  // here before anything measures with them.
  RecalcCoef();
}

TVavevOdVect::~TVavevOdVect()
{
  // ---- mouse ----
  // The open editor's text is kept; nothing else (size, focus, events) happens any more.
  FDestroying = true;
  RemoveTextEdit();
  // The editors are deleted after RemoveTextEdit, which has to save the text of an open one first.
  delete FTextEdit;
  FTextEdit = nullptr;
  delete FMemoEdit;
  FMemoEdit = nullptr;
}

void TVavevOdVect::UpdateUnless(int32_t hobj)
{
  // The default object is not drawn, so changing it needs no redraw.
  if (hobj != -1) Update();
}

// Returns false when the handler has freed the view. A caller that gets false must return at once
// without touching a member.
bool TVavevOdVect::FireSelect()
{
  // Copies: a handler may free the view, and with it the event.
  const auto life = Life();
  if (auto keep = OnSelectObject) keep(this);
  return !life.expired();
}

// Ends a change that DoBeforeVectorialChange announced. Both flags are set before the event
// because the handler may free the view, after which no member may be written.
void TVavevOdVect::DoVectorialChanged()
{
  FChanged = true;
  FBeforeLatch = false;
  if (auto keep = OnVectorialChanged) keep(this);
}

// Fires once per change: the first call sets the latch, and further calls stay silent until
// DoVectorialChanged clears it. The latch is also set when no handler is assigned, so a handler
// attached halfway through a change first hears of the next one.
void TVavevOdVect::DoBeforeVectorialChange()
{
  const bool fire = !FBeforeLatch;
  FBeforeLatch = true;
  if (auto keep = OnBeforeVectorialChanged; fire && keep) keep(this);
}

// ---- store ----

int32_t TVavevOdVect::AddNewObject()
{
  const int32_t h = FStore.AddVObject(FStore.Default);
  Update();
  return h;
}

int32_t TVavevOdVect::GetObjFromIndex(int32_t Index) const
{
  // Index is a position in the draw list, not a handle, so the same index can yield another object
  // once the list changes.
  return Index >= 0 && Index < ObjectsCount() ? FStore.DrawList[size_t(Index)] : -1;
}

void TVavevOdVect::RemoveObject(int32_t hobj)
{
  // The handle is resolved once, so the checks, the selection test and the removal all work on the
  // same value; a negative result ends the call.
  hobj = FStore.Resolve(hobj);
  if (hobj < 0 || !FStore.GetObj(hobj)) return;
  // Closing an open editor fires events whose handlers may free the view or remove the object.
  const auto life = Life();
  CancelInteracts();
  if (life.expired() || !FStore.GetObj(hobj)) return;
  // The undo step is saved after the open interaction is closed and before the data goes, so it
  // still holds the object.
  if (ObjAutoUndo) ObjSaveUndo();
  // This must be read before the removal, which also takes the object off the selection list.
  const bool wasSelected = FStore.IsSel(hobj);
  FStore.RemoveObjectData(hobj);
  if (wasSelected && !FireSelect()) return;
  DoVectorialChanged();
  if (!life.expired()) Update();
}

// Returns false when a handler has freed the view.
bool TVavevOdVect::RemoveSelectedObjects()
{
  const auto life = Life();
  // The front is fetched anew each round because RemoveObject shortens the list and its handlers
  // may change the selection too. An iterator or saved index would not survive that. With
  // ObjAutoUndo on, each object removed gets its own undo step.
  while (!FStore.SelList.empty()) {
    RemoveObject(FStore.SelList.front());
    if (life.expired()) return false;
  }
  return true;
}

void TVavevOdVect::RemoveAllObjects()
{
  const auto life = Life();
  CancelInteracts();
  if (life.expired()) return;
  // One undo step covers the whole removal, unlike RemoveSelectedObjects, which saves one per
  // object.
  if (ObjAutoUndo) ObjSaveUndo();
  FStore.RemoveAll();
  DoVectorialChanged();
  if (!life.expired()) Update();
}

// ---- selection ----

void TVavevOdVect::AddSelObjectEx(int32_t hobj)
{
  // A removed object keeps its record (handles stay put) but is no longer listed or selectable.
  if (FStore.IsListed(FStore.Resolve(hobj))) FStore.AddSelNS(hobj);
  FireSelect();
}

// Does nothing, and fires nothing, for an object that is already selected or no longer listed.
// AddSelObjectEx fires its event in either case and leaves the redraw to the caller.
void TVavevOdVect::AddSelObject(int32_t hobj)
{
  if (FStore.IsSel(hobj) || !FStore.IsListed(FStore.Resolve(hobj))) return;
  FStore.AddSelNS(hobj);
  if (FireSelect()) Update();
}

void TVavevOdVect::UnSelObject(int32_t hobj)
{
  // The event fires only if the object really was selected. No redraw follows, so the caller sees
  // to that.
  if (FStore.UnSel(hobj)) FireSelect();
}

bool TVavevOdVect::ClearSelection()
{
  // Swapping with an empty vector releases the list's memory as well, which clear() would keep.
  std::vector<int32_t>().swap(FStore.SelList);
  return FireSelect();
}

void TVavevOdVect::UnSelAllObjectsNU()
{
  // The result is dropped, so nothing that touches the view may be added after this call.
  ClearSelection();
}

void TVavevOdVect::UnSelAllObjects()
{
  if (ClearSelection()) Update();
}

// Fires OnSelectObject twice, first with the selection empty and then with the objects selected,
// so a handler must expect the empty state in between.
void TVavevOdVect::SelAllObjects()
{
  if (!ClearSelection()) return;
  // The layout may fire OnViewChange, whose handler may free the view too.
  const auto life = Life();
  Update();
  if (life.expired()) return;
  FStore.SelInRect(-3, 0, 0, 1000000, 1000000);
  if (!FireSelect()) return;
  Update();
}

int32_t TVavevOdVect::GetSelObjects(int32_t Index) const
{
  return Index >= 0 && size_t(Index) < FStore.SelList.size() ? FStore.SelList[size_t(Index)] : -1;
}

TRect TVavevOdVect::GetSelectedObjectsRect()
{
  TIEBitmap* b = GetIEBitmap();
  // The rectangle starts inside out, so the first object's corners replace the start values. An
  // empty selection on an 800 x 600 bitmap returns (800, 600, 0, 0), which a caller must recognise
  // as no area. The start values also act as limits: Left and Top do not exceed the bitmap's size,
  // and Right and Bottom do not fall below 0.
  TRect r{b ? b->GetWidth() : 0, b ? b->GetHeight() : 0, 0, 0};
  for (int32_t h : FStore.SelList) {
    const TIEVObject* o = FStore.GetObj(h);
    if (!o) continue;
    // Corners may be stored in either order, so both are compared: x1 = 300 and x2 = 100 give Left
    // 100 and Right 300.
    r.Left = std::min({r.Left, o->x1, o->x2});
    r.Top = std::min({r.Top, o->y1, o->y2});
    r.Right = std::max({r.Right, o->x1, o->x2});
    r.Bottom = std::max({r.Bottom, o->y1, o->y2});
  }
  return r;
}

// ---- pool ----

TIEBitmap* TVavevOdVect::GetBitmapAlpha(int32_t Index) const
{
  TIEBitmap* b = FStore.GetBitmap(Index);
  return b ? b->GetAlphaChannel() : nullptr;
}

int32_t TVavevOdVect::PoolRefCount(int32_t Index) const
{
  // An index outside the pool reads as 0 references.
  return Index >= 0 && size_t(Index) < FStore.Pool.size() ? FStore.Pool[size_t(Index)].RefCount : 0;
}

// ---- properties ----

void TVavevOdVect::CalcCoef(double& cx, double& cy, TIEUnits Unit) const
{
  // The result is the length of one pixel in Unit, multiplied by FScale. For pixels that is FScale
  // alone.
  cx = cy = 1.0;
  if (Unit != ieuPIXELS) {
    // A view without a resolution yet measures at the library's default one.
    const int dx = DPIX() > 0 ? DPIX() : (gDefaultDPIX > 0 ? gDefaultDPIX : 96);
    // The last fallback, 96, keeps both divisors above zero.
    const int dy = DPIY() > 0 ? DPIY() : (gDefaultDPIY > 0 ? gDefaultDPIY : 96);
    // Units per inch, indexed by the numeric value of TIEUnits, so the order here must follow the
    // enum. The entry 2.54 * 10 at 96 dpi gives 25.4 / 96, about 0.2646 per pixel. A value past
    // the table counts as 1 per inch.
    static constexpr double kPerInch[8] = {1,    1,         2.54 / 100000, 2.54 / 100,
                                           2.54, 2.54 * 10, 2.54 * 10000,  2.54 * 10000000};
    const double f = Unit < 8 ? kPerInch[Unit] : 1;
    cx = f / dx;
    cy = f / dy;
  }
  cx *= FScale;
  cy *= FScale;
}

// Must run after any change to FMUnit, FScale or the resolution, or measurements go on using the
// old factors.
void TVavevOdVect::RecalcCoef()
{
  CalcCoef(FCoefX, FCoefY, FMUnit);
}

void TVavevOdVect::SetMUnit(TIEUnits Value)
{
  // The default object takes the unit too, so rulers made from it later start with it; objects
  // that already exist keep their own RulerUnit.
  FStore.Default.RulerUnit = Value;
  FMUnit = Value;
  RecalcCoef();
  UpdateHint(-1000000, -1000000);
}

void TVavevOdVect::SetScale(double Value)
{
  // Only a number can be saved (an IEV stream, and so an undo step, refuses any other).
  if (!std::isfinite(Value)) return;
  FScale = Value;
  RecalcCoef();
  // A hint on show measures in the new scale at once.
  const auto life = Life();
  UpdateHint(-1000000, -1000000);
  if (!life.expired()) Update();
}

void TVavevOdVect::SetFloatDigits(int32_t Value)
{
  FloatDigits = Value;
  UpdateHint(-1000000, -1000000);
}

void TVavevOdVect::SetFloatPrecision(int32_t Value)
{
  FloatPrecision = Value;
  UpdateHint(-1000000, -1000000);
}

void TVavevOdVect::SetDPIX(int Value)
{
  // The base class stores the value first, because RecalcCoef reads it back through DPIX().
  TVavevOdView::SetDPIX(Value);
  RecalcCoef();
  UpdateHint(-1000000, -1000000);
  Update();
}

void TVavevOdVect::SetDPIY(int Value)
{
  TVavevOdView::SetDPIY(Value);
  RecalcCoef();
  UpdateHint(-1000000, -1000000);
  Update();
}

void TVavevOdVect::SetMouseInteractVt(TIEMouseInteractVt Value)
{
  const auto life = Life();
  CancelInteracts();
  // Setting the current value again still cancels a running interaction, since CancelInteracts
  // comes before this comparison.
  if (life.expired() || Value == FMouseInteractVt) return;
  // The view is redrawn when miEditPolyline was on before or is the item switched on now.
  bool update = (FMouseInteractVt & IEVMI(miEditPolyline)) != 0;
  // The order of precedence when several modes are switched on at once: the first one listed here
  // wins.
  static constexpr TIEMouseInteractVtItems kOrder[] = {
      miArea,       miLineLen,   miPutLine,     miPutLineLabel, miPutBox,
      miPutEllipse, miPutBitmap, miPutText,     miPutMemo,      miObjectSelect,
      miDragLen,    miPutRuler,  miPutPolyLine, miPutAngle,     miEditPolyline};
  // The modes the caller is switching on, without those already active. With miPutLine active, a
  // Value of miPutLine and miPutBox adds miPutBox, and stored becomes miPutBox alone, plus
  // miUnStampMode if Value has it. When no item of kOrder is added, as when modes are only taken
  // away, Value is stored as given.
  const TIEMouseInteractVt added = Value & ~FMouseInteractVt;
  TIEMouseInteractVt stored = Value;
  for (TIEMouseInteractVtItems item : kOrder) {
    if (!(added & IEVMI(item))) continue;
    if (item == miEditPolyline) update = true;
    stored = TIEMouseInteractVt(IEVMI(item) | (Value & IEVMI(miUnStampMode)));
    break;
  }
  // Every insertion and editing mode takes the mouse from the view's own selection modes.
  if (stored & ~TIEMouseInteractVt(IEVMI(miArea) | IEVMI(miLineLen) | IEVMI(miUnStampMode)) & added) {
    // Clearing the view's own modes can run handlers, so the view's life is checked again before a
    // member is touched.
    SetMouseInteract(TIEMouseInteract{});
    if (life.expired()) return;
  }
  // Assigned after SetMouseInteract, so code run by that call still sees the previous set.
  FMouseInteractVt = stored;
  // ---- view slots ----
  FLastMeasure = 0;
  HintRestore();
  FHintVisible = (stored & (IEVMI(miArea) | IEVMI(miLineLen))) != 0;
  // The hint starts at the centre of the view.
  if (FHintVisible) HintShow(Width() / 2, Height() / 2);
  if (update && !life.expired()) Update();
}

// ---- accessors ----

namespace {
// A double that is saved with the objects must be a number: what a stream cannot hold is
// refused where it is set, so every save (and every undo step) reads back.
template <class T> bool IEVSaveable(const T& Value)
{
  // The constexpr test keeps std::isfinite out of the instantiations for colours, enums, flags and
  // integers, which pass unchecked.
  if constexpr (std::is_floating_point_v<T>)
    return std::isfinite(Value);
  else
    return true;
}
} // namespace

// Generates a getter and setter pair for a property that is a plain field. An unknown handle reads
// as Type{}, that is 0, false or the enum's zero value, and writing to one is ignored. Integers
// and enums are stored without a range check.
#define IE_VOBJ_PLAIN(Name, Field, Type)                                                                     \
  Type TVavevOdVect::GetObj##Name(int32_t hobj) const                                                        \
  {                                                                                                          \
    const TIEVObject* o = FStore.GetObj(hobj);                                                               \
    return o ? o->Field : Type{};                                                                            \
  }                                                                                                          \
  void TVavevOdVect::SetObj##Name(int32_t hobj, Type Value)                                                  \
  {                                                                                                          \
    TIEVObject* o = FStore.GetObj(hobj);                                                                     \
    if (!o || !IEVSaveable(Value)) return;                                                                   \
    o->Field = Value;                                                                                        \
    UpdateUnless(hobj);                                                                                      \
  }
// The arguments are the method suffix, the TIEVObject field and the type; for PolylineClosed the
// first two differ. A property whose setter must do more than store a value is written out below
// instead.
IE_VOBJ_PLAIN(PenColor, PenColor, TColor)
IE_VOBJ_PLAIN(PenStyle, PenStyle, TPenStyle)
IE_VOBJ_PLAIN(PenWidth, PenWidth, int32_t)
IE_VOBJ_PLAIN(BrushColor, BrushColor, TColor)
IE_VOBJ_PLAIN(BrushStyle, BrushStyle, TBrushStyle)
IE_VOBJ_PLAIN(Transparency, Transparency, int32_t)
IE_VOBJ_PLAIN(ID, ID, int32_t)
IE_VOBJ_PLAIN(BoxHighLight, BoxHighLight, bool)
IE_VOBJ_PLAIN(BeginShape, BeginShape, TIEShape)
IE_VOBJ_PLAIN(EndShape, EndShape, TIEShape)
IE_VOBJ_PLAIN(ShapeWidth, ShapeWidth, int32_t)
IE_VOBJ_PLAIN(ShapeHeight, ShapeHeight, int32_t)
IE_VOBJ_PLAIN(LabelBrushColor, LabelBrushColor, TColor)
IE_VOBJ_PLAIN(LabelBrushStyle, LabelBrushStyle, TBrushStyle)
IE_VOBJ_PLAIN(LabelPos, LabelPos, TIELabelPos)
IE_VOBJ_PLAIN(ArcStartingAngle, ArcStartingAngle, double)
IE_VOBJ_PLAIN(ArcEndingAngle, ArcEndingAngle, double)
IE_VOBJ_PLAIN(BitmapBorder, BitmapBorder, bool)
IE_VOBJ_PLAIN(FontLocked, FontLocked, bool)
IE_VOBJ_PLAIN(TextAlign, TextAlign, TIEAlignment)
IE_VOBJ_PLAIN(TextAutoSize, TextAutoSize, bool)
IE_VOBJ_PLAIN(TextEditable, TextEditable, bool)
IE_VOBJ_PLAIN(MemoBorderColor, MemoBorderColor, TColor)
IE_VOBJ_PLAIN(MemoBorderStyle, MemoBorderStyle, TPenStyle)
IE_VOBJ_PLAIN(MemoHasBitmap, MemoHasBitmap, bool)
IE_VOBJ_PLAIN(MemoLineSpace, MemoLineSpace, int32_t)
IE_VOBJ_PLAIN(MemoMarginLeft, MemoMarginLeft, double)
IE_VOBJ_PLAIN(MemoMarginTop, MemoMarginTop, double)
IE_VOBJ_PLAIN(MemoMarginRight, MemoMarginRight, double)
IE_VOBJ_PLAIN(MemoMarginBottom, MemoMarginBottom, double)
IE_VOBJ_PLAIN(RulerUnit, RulerUnit, TIEUnits)
IE_VOBJ_PLAIN(RulerType, RulerType, TIEVRulerType)
IE_VOBJ_PLAIN(PolylineClosed, PolyClosed, bool)
#undef IE_VOBJ_PLAIN

void* TVavevOdVect::GetObjUserData(int32_t hobj) const
{
  const TIEVObject* o = FStore.GetObj(hobj);
  return o ? o->UserData.Data : nullptr;
}

void TVavevOdVect::SetObjUserData(int32_t hobj, void* Value)
{
  TIEVObject* o = FStore.GetObj(hobj);
  if (!o) return;
  // An owned block that is replaced is freed, not leaked; the new one is the caller's until a
  // length is set.
  if (o->UserData.Data != Value) o->UserData.Release();
  // Setting the pointer already held skips the release above; otherwise the object would be left
  // pointing at a freed block.
  o->UserData.Data = Value;
  UpdateUnless(hobj);
}

int32_t TVavevOdVect::GetObjUserDataLength(int32_t hobj) const
{
  const TIEVObject* o = FStore.GetObj(hobj);
  return o ? o->UserData.Length : 0;
}

void TVavevOdVect::SetObjUserDataLength(int32_t hobj, int32_t Value)
{
  TIEVObject* o = FStore.GetObj(hobj);
  if (!o) return;
  o->UserData.Length = Value;
  UpdateUnless(hobj);
}

TIEVObjectKind TVavevOdVect::GetObjKind(int32_t hobj) const
{
  const TIEVObject* o = FStore.GetObj(hobj);
  return o ? o->Kind : iekNONE;
}

void TVavevOdVect::SetObjKind(int32_t hobj, TIEVObjectKind Value)
{
  TIEVObject* o = FStore.GetObj(hobj);
  // A value past the known kinds is refused and the old kind stays.
  if (!o || Value >= IEVKindCount) return;
  o->Kind = Value;
  const bool needsFont =
      Value == iekTEXT || Value == iekLINELABEL || Value == iekRULER || Value == iekANGLE || Value == iekMEMO;
  // These kinds need a font, and the font setters below ignore an object without one. A font
  // already present is kept, and changing to another kind later does not remove it.
  if (needsFont && !o->LogFont) o->LogFont = FStore.Default.LogFont;
  UpdateUnless(hobj);
}

TIEVStyle TVavevOdVect::GetObjStyle(int32_t hobj) const
{
  const TIEVObject* o = FStore.GetObj(hobj);
  return o ? o->Style : 0;
}

void TVavevOdVect::SetObjStyle(int32_t hobj, TIEVStyle Value)
{
  TIEVObject* o = FStore.GetObj(hobj);
  if (!o) return;
  // An object that loses ievsSelectable must not stay in the selection.
  if (!(Value & ievsSelectable)) UnSelObject(hobj);
  o->Style = Value;
  UpdateUnless(hobj);
}

TRect TVavevOdVect::GetObjRect(int32_t hobj) const
{
  const TIEVObject* o = FStore.GetObj(hobj);
  return o ? TRect{o->x1, o->y1, o->x2, o->y2} : TRect{};
}

void TVavevOdVect::SetObjRect(int32_t hobj, const TRect& Rect)
{
  TIEVObject* o = FStore.GetObj(hobj);
  if (!o) return;
  // The corners are stored as given, without sorting, so x1 may be greater than x2.
  o->x1 = Rect.Left;
  o->y1 = Rect.Top;
  o->x2 = Rect.Right;
  o->y2 = Rect.Bottom;
  UpdateUnless(hobj);
}

int32_t TVavevOdVect::GetObjLeft(int32_t hobj) const
{
  const TIEVObject* o = FStore.GetObj(hobj);
  return o ? o->x1 : 0;
}

void TVavevOdVect::SetObjLeft(int32_t hobj, int32_t Value)
{
  TIEVObject* o = FStore.GetObj(hobj);
  if (!o) return;
  // Moves the object and keeps its width. x2 must be worked out before x1 is overwritten: x1 = 10,
  // x2 = 29 and Value = 100 give x2 = 119. The sum is done in 64 bits and held to the int32 range,
  // so near the limit the width shrinks instead of x2 wrapping round.
  o->x2 = SatInt32(int64_t(o->x2) + Value - o->x1);
  o->x1 = Value;
  UpdateUnless(hobj);
}

int32_t TVavevOdVect::GetObjTop(int32_t hobj) const
{
  const TIEVObject* o = FStore.GetObj(hobj);
  return o ? o->y1 : 0;
}

void TVavevOdVect::SetObjTop(int32_t hobj, int32_t Value)
{
  TIEVObject* o = FStore.GetObj(hobj);
  if (!o) return;
  // The bottom edge moves by the same amount as the top, and is likewise computed from the old y1.
  o->y2 = SatInt32(int64_t(o->y2) + Value - o->y1);
  o->y1 = Value;
  UpdateUnless(hobj);
}

int32_t TVavevOdVect::GetObjWidth(int32_t hobj) const
{
  const TIEVObject* o = FStore.GetObj(hobj);
  // Both edges belong to the object, hence the + 1: 10 to 29 is 20 wide. Swapped corners give zero
  // or less, for example x1 = 29 and x2 = 10 give -18.
  return o ? SatInt32(int64_t(o->x2) - o->x1 + 1) : 0;
}

void TVavevOdVect::SetObjWidth(int32_t hobj, int32_t Value)
{
  TIEVObject* o = FStore.GetObj(hobj);
  if (!o) return;
  // The left edge stays and the right one moves: x1 = 10 with a width of 20 gives x2 = 29. A width
  // of 0 puts x2 one pixel left of x1.
  o->x2 = SatInt32(int64_t(o->x1) + Value - 1);
  UpdateUnless(hobj);
}

int32_t TVavevOdVect::GetObjHeight(int32_t hobj) const
{
  const TIEVObject* o = FStore.GetObj(hobj);
  return o ? SatInt32(int64_t(o->y2) - o->y1 + 1) : 0;
}

void TVavevOdVect::SetObjHeight(int32_t hobj, int32_t Value)
{
  TIEVObject* o = FStore.GetObj(hobj);
  if (!o) return;
  // The top edge stays; the - 1 matches the inclusive count in GetObjHeight, so a height of 1
  // makes y2 equal to y1.
  o->y2 = SatInt32(int64_t(o->y1) + Value - 1);
  UpdateUnless(hobj);
}

int32_t TVavevOdVect::GetObjMemoFixedHeight(int32_t hobj) const
{
  const TIEVObject* o = FStore.GetObj(hobj);
  return o ? o->MemoFixedHeight : 0;
}

void TVavevOdVect::SetObjMemoFixedHeight(int32_t hobj, int32_t Value)
{
  // Stored without a redraw, so a visible effect waits for the next one.
  if (TIEVObject* o = FStore.GetObj(hobj)) o->MemoFixedHeight = Value;
}

TIEVSoftShadow* TVavevOdVect::GetObjSoftShadow(int32_t hobj)
{
  TIEVObject* o = FStore.GetObj(hobj);
  // The pointer leads into the object's own record. Changes made through it take effect without a
  // redraw, and it must not be kept beyond the life of that record.
  return o ? &o->SoftShadow : nullptr;
}

std::string TVavevOdVect::GetObjText(int32_t hobj) const
{
  const TIEVObject* o = FStore.GetObj(hobj);
  return o ? o->Text : std::string();
}

void TVavevOdVect::SetObjText(int32_t hobj, const std::string& Text)
{
  TIEVObject* o = FStore.GetObj(hobj);
  if (!o) return;
  TIEVStore::RemoveMemoTextData(*o);
  o->Text.reserve(Text.size());
  // Carriage returns are dropped, so a Windows line break is stored as a single '\n'.
  for (char c : Text)
    if (c != '\r') o->Text += c;
  UpdateUnless(hobj);
}

std::string TVavevOdVect::GetObjName(int32_t hobj) const
{
  const TIEVObject* o = FStore.GetObj(hobj);
  return o ? o->Name : std::string();
}

void TVavevOdVect::SetObjName(int32_t hobj, const std::string& Name)
{
  TIEVObject* o = FStore.GetObj(hobj);
  if (!o) return;
  o->Name = Name;
  UpdateUnless(hobj);
}

void TVavevOdVect::SetObjFont(int32_t hobj, TFont* Font)
{
  TIEVObject* o = FStore.GetObj(hobj);
  if (!o || !Font) return;
  o->LogFont = Font->LogFont();
  // A LOGFONT has no colour, so the font's colour goes into PenColor and replaces the pen colour
  // set before.
  o->PenColor = Font->Color();
  UpdateUnless(hobj);
}

int32_t TVavevOdVect::GetObjFontHeight(int32_t hobj) const
{
  const TIEVObject* o = FStore.GetObj(hobj);
  // An object without a font reads as 0, the same as an unknown handle.
  return o && o->LogFont ? o->LogFont->lfHeight : 0;
}

void TVavevOdVect::SetObjFontHeight(int32_t hobj, int32_t Value)
{
  TIEVObject* o = FStore.GetObj(hobj);
  // No font record is created here; the object must already have one from SetObjFont, SetObjKind
  // or the defaults.
  if (!o || !o->LogFont) return;
  o->LogFont->lfHeight = Value;
  UpdateUnless(hobj);
}

std::string TVavevOdVect::GetObjFontName(int32_t hobj) const
{
  const TIEVObject* o = FStore.GetObj(hobj);
  if (!o || !o->LogFont) return std::string();
  // strnlen stops at the end of the field, so a name that fills it without a terminator is still
  // read correctly.
  return std::string(o->LogFont->lfFaceName, strnlen(o->LogFont->lfFaceName, LF_FACESIZE));
}

void TVavevOdVect::SetObjFontName(int32_t hobj, const std::string& Name)
{
  TIEVObject* o = FStore.GetObj(hobj);
  if (!o || !o->LogFont) return;
  // One byte is kept for the terminator, which leaves 31 of the 32 in LF_FACESIZE. If a longer
  // name has a two-byte character at bytes 30 and 31, n starts at 31, finds a continuation byte
  // and drops to 30, so the whole character is left out.
  size_t n = std::min<size_t>(Name.size(), LF_FACESIZE - 1);
  // Not inside a UTF-8 character: back over continuation bytes.
  if (n < Name.size())
    while (n > 0 && (static_cast<unsigned char>(Name[n]) & 0xC0) == 0x80)
      n--;
  // Clearing the whole field supplies the terminator and removes what is left of a longer previous
  // name.
  std::memset(o->LogFont->lfFaceName, 0, LF_FACESIZE);
  std::memcpy(o->LogFont->lfFaceName, Name.data(), n);
  UpdateUnless(hobj);
}

TFontStyles TVavevOdVect::GetObjFontStyles(int32_t hobj) const
{
  const TIEVObject* o = FStore.GetObj(hobj);
  return o && o->LogFont ? IEExtractStylesFromLogFont(&*o->LogFont) : TFontStyles(0);
}

void TVavevOdVect::SetObjFontStyles(int32_t hobj, TFontStyles Value)
{
  TIEVObject* o = FStore.GetObj(hobj);
  if (!o || !o->LogFont) return;
  // The four styles are set as a group, so a flag missing from Value is switched off. Weights
  // other than 400 and 700 do not survive this call.
  o->LogFont->lfWeight = (Value & fsBold) ? 700 : 400;
  o->LogFont->lfItalic = (Value & fsItalic) ? 1 : 0;
  o->LogFont->lfUnderline = (Value & fsUnderline) ? 1 : 0;
  o->LogFont->lfStrikeOut = (Value & fsStrikeOut) ? 1 : 0;
  UpdateUnless(hobj);
}

namespace {
// Trunc(degrees x 10) kept inside int32 (NaN gives 0).
int32_t Tenths(double Degrees)
{
  // Digits past the first decimal are lost: 12.37 degrees is stored as 123 and reads back as 12.3.
  return SatInt32(Degrees * 10, TRound::Trunc);
}
} // namespace

double TVavevOdVect::GetObjFontAngle(int32_t hobj) const
{
  const TIEVObject* o = FStore.GetObj(hobj);
  return o && o->LogFont ? o->LogFont->lfEscapement / 10.0 : 0.0;
}

void TVavevOdVect::SetObjFontAngle(int32_t hobj, double Value)
{
  TIEVObject* o = FStore.GetObj(hobj);
  if (!o || !o->LogFont) return;
  // lfEscapement counts tenths of a degree. lfOrientation is left as it was.
  o->LogFont->lfEscapement = Tenths(Value);
  UpdateUnless(hobj);
}

double TVavevOdVect::GetObjTextCurveCharRot(int32_t hobj) const
{
  const TIEVObject* o = FStore.GetObj(hobj);
  return o ? o->CurveCharRot / 10.0 : 0.0;
}

void TVavevOdVect::SetObjTextCurveCharRot(int32_t hobj, double Value)
{
  TIEVObject* o = FStore.GetObj(hobj);
  if (!o) return;
  o->CurveCharRot = Tenths(Value);
  UpdateUnless(hobj);
}

int32_t TVavevOdVect::GetObjPolylinePointsCount(int32_t hobj) const
{
  const TIEVObject* o = FStore.GetObj(hobj);
  return o ? int32_t(o->PolyPoints.size()) : 0;
}

TPoint TVavevOdVect::GetObjPolylinePoints(int32_t hobj, int32_t Index) const
{
  const TIEVObject* o = FStore.GetObj(hobj);
  return o ? PolylinePointShown(*o, Index) : TPoint{};
}

void TVavevOdVect::SetObjPolylinePoints(int32_t hobj, std::span<const TPoint> Points)
{
  // Checked here so that an unknown handle causes no redraw.
  if (!FStore.GetObj(hobj)) return;
  SetObjPolylinePointsNU(hobj, Points);
  Update();
}

void TVavevOdVect::SetObjPolylinePoints(int32_t hobj, const TPoint* Points, int32_t HighIndex)
{
  // HighIndex is the last valid index, not a count: 4 means five points. A null pointer or a
  // negative index gives an empty span. The cast to size_t comes before the + 1, so the largest
  // int32 does not overflow.
  SetObjPolylinePoints(hobj,
                       std::span<const TPoint>(Points, Points && HighIndex >= 0 ? size_t(HighIndex) + 1 : 0));
}

TIEBitmap* TVavevOdVect::GetObjBitmap(int32_t hobj) const
{
  const TIEVObject* o = FStore.GetObj(hobj);
  // Objects hold an index into the store's bitmap pool, so the bitmap returned belongs to the
  // store and the caller must not delete it.
  return o ? FStore.GetBitmap(o->BitmapIdx) : nullptr;
}

void TVavevOdVect::SetObjBitmap(int32_t hobj, TIEBitmap* Bitmap)
{
  FStore.SetObjBitmapNU(hobj, Bitmap);
  UpdateUnless(hobj);
}

void TVavevOdVect::ObjSetTBitmap(int32_t hobj, TBitmap* Bitmap)
{
  // A null bitmap is passed on as such, since there is nothing to wrap.
  if (!Bitmap) {
    SetObjBitmap(hobj, nullptr);
    return;
  }
  // The wrapper lives only until this method returns, so the store must not keep a pointer to it.
  TIEBitmap wrap;
  wrap.EncapsulateTBitmap(Bitmap, false);
  SetObjBitmap(hobj, &wrap);
}

TIEBitmap* TVavevOdVect::GetObjBitmapAlpha(int32_t hobj) const
{
  TIEBitmap* b = GetObjBitmap(hobj);
  return b ? b->GetAlphaChannel() : nullptr;
}

void TVavevOdVect::SetObjBitmapAlpha(int32_t hobj, TIEBitmap* Alpha)
{
  TIEBitmap* b = GetObjBitmap(hobj);
  if (!b || !Alpha) return;
  // The alpha is written into the pooled bitmap itself, so it shows in every object that has the
  // same BitmapIdx.
  b->GetAlphaChannel()->Assign(Alpha);
  UpdateUnless(hobj);
}

void TVavevOdVect::SetObjBitmapICO(int32_t hobj, int32_t Ico, int32_t Width, int32_t Height)
{
  // Sizes outside 1 to 1024 are ignored without an error, and the object keeps the bitmap it had.
  if (!FStore.GetObj(hobj) || Width <= 0 || Height <= 0 || Width > 1024 || Height > 1024) return;
  TIEBitmap icon(Width, Height, ie24RGB);
  icon.Fill(0);
  DrawStockIcon(&icon, Ico);
  FStore.SetObjBitmapNU(hobj, &icon);
  UpdateUnless(hobj);
}

bool TVavevOdVect::SetObjBitmapFromFile(int32_t hobj, const std::string& FileName)
{
  // Checked before the load, so an unknown handle does not cost reading and decoding a file.
  if (!FStore.GetObj(hobj)) return false;
  TIEBitmap loaded;
  try {
    // The file is loaded into a local bitmap, and the object is changed only after that succeeds;
    // a failed load leaves its old bitmap in place.
    TVavevOdIO io(nullptr);
    io.SetAttachedIEBitmap(&loaded);
    io.LoadFromFile(FileName);
    // A load can also end without an exception, by being aborted or by yielding no image; both
    // count as failure.
    if (io.Aborting || loaded.IsEmpty()) return false;
  } catch (const Exception&) {
    return false;
  }
  FStore.SetObjBitmapNU(hobj, &loaded);
  return true;
}
