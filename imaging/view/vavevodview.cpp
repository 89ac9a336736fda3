/*
 * Shows an image zoomed and scrolled inside a control. Update does the layout: it syncs the
 * layers, applies an automatic zoom, derives the zoomed extent, drawn size and centring offset,
 * holds the origin to its limits and marks the back buffer dirty. CalcPaintCoordsAndLUT turns that
 * layout into the visible source rectangle and the tables behind the screen-to-image conversions.
 * The zoom and origin setters build on these two, under counted locks. OnViewChange handlers may
 * free the view, so methods that continue after firing it hold a weak life token and return once
 * it has expired.
 */
#include "imaging/view/vavevodview.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>

#include "imaging/core/iecolor.h"
#include "imaging/core/ieconversions.h"
#include "imaging/core/ieglobals.h"
#include "imaging/core/iequantizer.h"
#include "imaging/formats/iedibconv.h"
#include "imaging/io/vavevodio.h"
#include "imaging/proc/vavevodproc.h"
#include "platform/graphics/gdi.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/saturate.h"
#include "platform/rtl/sysutils.h"
#include "platform/ui/forms.h"
#include "platform/ui/scrollbar.h"
#include "platform/ui/timer.h"

namespace {
// Zoom limits: below 0.01 % or above 1,000,000 % a zoomed extent no longer fits an int32 for any
// image a view can hold, so such values are refused like non-positive ones.
constexpr double kMinZoom = 0.01;
constexpr double kMaxZoom = 1000000;

// The zoom setters test this first, because ZoomChanged divides by the zoom and extents are
// computed from it.
bool ZoomAcceptable(double z)
{
  return std::isfinite(z) && z >= kMinZoom && z <= kMaxZoom;
}

// The view's cursors: our own small pictures, 'X' black, '.' white.
const char* const kCross[] = {"      .X.      ", "      .X.      ", "      .X.      ", "      .X.      ",
                              "      .X.      ", "       .       ", "XXXXX.   .XXXXX", "      ...      ",
                              "XXXXX.   .XXXXX", "       .       ", "      .X.      ", "      .X.      ",
                              "      .X.      ", "      .X.      ", "      .X.      "};
const char* const kZoomIn[] = {"   XXXXX      ", "  X.....X     ", " X...X...X    ", " X...X...X    ",
                               " X.XXXXX.X    ", " X...X...X    ", " X...X...X    ", "  X.....X     ",
                               "   XXXXXXX    ", "        XXX   ", "         XXX  ", "          XXX ",
                               "           XX "};
const char* const kZoomOut[] = {"   XXXXX      ", "  X.....X     ", " X.......X    ", " X.......X    ",
                                " X.XXXXX.X    ", " X.......X    ", " X.......X    ", "  X.....X     ",
                                "   XXXXXXX    ", "        XXX   ", "         XXX  ", "          XXX ",
                                "           XX "};
const char* const kMove[] = {"      X      ", "     XXX     ", "    X.X.X    ", "      X      ",
                             "  X   X   X  ", " XX   X   XX ", "XXXXXXXXXXXXX", " XX   X   XX ",
                             "  X   X   X  ", "      X      ", "    X.X.X    ", "     XXX     ",
                             "      X      "};
const char* const kHand[] = {"    XX      ", "   X..X     ", "   X..X     ", "   X..XXX   ",
                             "   X..X..XX ", "XX X..X..X.X", "X.XX.......X", "X..X.......X",
                             " X.........X", "  X........X", "   X......X ", "    XXXXXXX "};

// Resizing arrows: corner to corner down the main diagonal (1786), vertical (1787), the other
// diagonal (1788), horizontal (1789); crosses with a plus (1791, adding) and a minus (1792,
// taking away).
const char* const kSizeNWSE[] = {"XXXXXX       ", "X....X       ", "X...X        ", "X....X       ",
                                 "X.X..X.X     ", "XX X..X.X    ", "     X...X   ", "    X.X..X XX",
                                 "     X.X..X.X", "       X....X", "        X...X", "       X....X",
                                 "       XXXXXX"};
const char* const kSizeNS[] = {"    X    ", "   X.X   ", "  X...X  ", " X.....X ", "XXXX.XXXX", "   X.X   ",
                               "   X.X   ", "   X.X   ", "   X.X   ", "   X.X   ", "   X.X   ", "XXXX.XXXX",
                               " X.....X ", "  X...X  ", "   X.X   ", "    X    "};
const char* const kSizeNESW[] = {"       XXXXXX", "       X....X", "        X...X", "       X....X",
                                 "     X.X..X.X", "    X.X..X XX", "   X...X     ", "XX X..X.X    ",
                                 "X.X..X.X     ", "X....X       ", "X...X        ", "X....X       ",
                                 "XXXXXX       "};
const char* const kSizeWE[] = {"    X      X    ", "   XX      XX   ", "  X.X      X.X  ",
                               " X..XXXXXXXX..X ", "X..............X", " X..XXXXXXXX..X ",
                               "  X.X      X.X  ", "   XX      XX   ", "    X      X    "};
const char* const kCrossPlus[] = {"      .X.          ", "      .X.          ", "      .X.          ",
                                  "      .X.          ", "      .X.          ", "       .           ",
                                  "XXXXX.   .XXXXX    ", "      ...          ", "XXXXX.   .XXXXX    ",
                                  "       .       X   ", "      .X.      X   ", "      .X.    XXXXX ",
                                  "      .X.      X   ", "      .X.      X   ", "      .X.          "};
const char* const kCrossMinus[] = {"      .X.          ", "      .X.          ", "      .X.          ",
                                   "      .X.          ", "      .X.          ", "       .           ",
                                   "XXXXX.   .XXXXX    ", "      ...          ", "XXXXX.   .XXXXX    ",
                                   "       .           ", "      .X.          ", "      .X.    XXXXX ",
                                   "      .X.          ", "      .X.          ", "      .X.          "};

void RegisterViewCursors()
{
  // Ids 1778 to 1810: zoom out, zoom in, crosses, eraser, hand, pen, moves.
  for (TCursor id = 1778; id <= 1810; ++id) {
    // An id without a branch below, such as 1785 that the constructor selects, keeps this cross.
    // The array decays to a bare pointer, so n has to equal its number of strings; hx and hy are
    // the hot spot, here the middle of 15 x 15.
    const char* const* rows = kCross;
    int n = 15, hx = 7, hy = 7;
    if (id == 1778)
      rows = kZoomOut, n = 13, hx = 5, hy = 5;
    else if (id == 1779)
      rows = kZoomIn, n = 13, hx = 5, hy = 5;
    else if (id == 1782)
      rows = kHand, n = 12, hx = 5, hy = 1;
    else if (id == 1786)
      rows = kSizeNWSE, n = 13, hx = 6, hy = 6;
    else if (id == 1787)
      rows = kSizeNS, n = 16, hx = 4, hy = 8;
    else if (id == 1788)
      rows = kSizeNESW, n = 13, hx = 6, hy = 6;
    else if (id == 1789)
      rows = kSizeWE, n = 9, hx = 8, hy = 4;
    else if (id == 1790)
      rows = kMove, n = 13, hx = 6, hy = 6;
    else if (id == 1791)
      rows = kCrossPlus, n = 15, hx = 7, hy = 7;
    else if (id == 1792)
      rows = kCrossMinus, n = 15, hx = 7, hy = 7;
    RegisterCursor(id, rows, n, hx, hy);
  }
}
} // namespace

// ---- construction -----------------------------------------------------------------------------

TVavevOdView::TVavevOdView(TComponent* Owner) : TIEView(Owner)
{
  // Held to the end of the constructor: a layout asked for by the calls below returns at once,
  // since Update uses the selection mask, which is created last.
  LockUpdate();
  // Layer 0: the view's own image, held in a platform bitmap (the legacy form).
  auto* image = new TIEBitmap();
  image->SetLocation(ieTBitmap);
  image->Allocate(0, 0, ie24RGB);
  FIEBitmap = image;
  FBitmap = image->GetVclBitmap();
  FImageWidth = image->GetWidth();
  FImageHeight = image->GetHeight();
  // The layer owns the image from here on (the true argument). FIEBitmap and FBitmap only borrow
  // it, which is why the destructor never deletes them itself.
  FLayers.push_back(std::make_unique<TIELayer>(this, image, true));
  FLayers[0]->VisibleBox = false;
  FLayers[0]->Locked = true;
  FScrollBarObjects = std::make_unique<TWindowScrollBars>(this);
  RegisterViewCursors();
  FDrawDib = IEDrawDibOpen();
  SetCursor(1785);
  SetBounds(Left(), Top(), 105, 105);
  SetDPI(gDefaultDPIX, gDefaultDPIY);
  // The timer drives the delayed filtered repaint and the selection outlines; it runs only
  // while one of them needs it.
  FAntsTimer = std::make_unique<TTimer>(nullptr);
  FAntsTimer->SetEnabled(false);
  FAntsTimer->SetInterval(210);
  FAntsTimer->OnTimer = [this](TObject* Sender) { TimerEvent(Sender); };
  // The selection outline is the first animated outline, hidden until something is selected.
  FSelectionPolygon = AnimPolygonNew(FSelColor1, FSelColor2, true, true);
  if (!(ComponentState() & csDesigning)) HideSelectionEx(false);
  FBackBuffer = std::make_unique<TBitmap>();
  FBackBuffer->SetPixelFormat(pf24bit);
  FSelectionMask = std::make_unique<TIEMask>();
  // Sized like the image; Update allocates it again whenever the bitmap's size differs from the
  // last one it saw.
  FSelectionMask->AllocateBits(FImageWidth, FImageHeight, FSelectionMaskDepth);
  // Once the count is back at zero this runs the first layout, with all the members it needs in
  // place.
  UnLockUpdate();
}

TVavevOdView::~TVavevOdView()
{
  // Expires the weak pointers handed out by Life(). A method further up the stack whose event
  // handler deleted this view then returns without touching its members.
  FLife.reset();
  // A navigator showing this view's image gets one of its own before the image goes.
  SetNavigator(nullptr);
  DoLayersSync();
  // The owned components detach from this view while it is still whole.
  delete FVavevOdIO;
  FVavevOdIO = nullptr;
  delete FVavevOdProc;
  FVavevOdProc = nullptr;
  FBackBuffer.reset();
  FAntsTimer.reset();
  FScrollBarObjects.reset();
  IEDrawDibClose(FDrawDib);
  FSelectionMask.reset();
  FAnimatedPolygons.clear();
  FSelectionPolygon = nullptr;
  // Borrowed pointers, dropped before the layers go: the bitmaps that the layers own are freed by
  // the clear below, while one supplied through SetExternalBitmap remains the caller's.
  FBitmap = nullptr;
  FIEBitmap = nullptr;
  FLayers.clear();
}

// ---- image as a whole -------------------------------------------------------------------------

HPALETTE TVavevOdView::_CreatePalette()
{
  // Zeroed first, so an entry the quantizer leaves alone is black and not random.
  TRGB map[256] = {};
  TIEQuantizer q(FIEBitmap, map, 255, 256, -1, 0);
  return _CreateWinPalette(map, 256);
}

bool TVavevOdView::PaletteChanged(bool)
{
  TForm* main = MainForm();
  if (main && main->Canvas()) {
    // A repaint is needed only when realizing the palette reports a result above zero. Without a
    // main form canvas there is nothing to ask, so the view repaints regardless.
    if (IEDrawDibRealize(FDrawDib, main->Canvas()->Handle(), false) > 0) Invalidate();
  } else
    Invalidate();
  return true;
}

void TVavevOdView::Clear()
{
  // ColorToRGB resolves a system colour to a real one, and the mask keeps just its 24 colour bits.
  FIEBitmap->Fill(static_cast<double>(ColorToRGB(Background()) & 0xFFFFFF));
  // No merge is needed, as each pixel already has the background colour.
  RemoveAlphaChannel(false);
  Update();
}

void TVavevOdView::Blank()
{
  AbortTransition();
  // The pixel format survives blanking, except that an image with no format yet becomes 24-bit.
  // The 1 x 1 result counts as empty for GetIsEmpty.
  FIEBitmap->Allocate(1, 1, FIEBitmap->GetPixelFormat() == ienull ? ie24RGB : FIEBitmap->GetPixelFormat());
  Clear();
}

bool TVavevOdView::GetIsEmpty()
{
  // Both sides must be under 2 pixels: 1 x 1 is empty, 1 x 2 is not.
  return FIEBitmap->GetWidth() < 2 && FIEBitmap->GetHeight() < 2;
}

void TVavevOdView::ImageChange()
{
  TIEView::ImageChange();
  if (OnImageChange) OnImageChange(this);
}

void TVavevOdView::SetBackGround(TColor Value)
{
  TIEView::SetBackGround(Value);
  // While designing, the image is a mere placeholder in the background colour and is filled again;
  // at run time its pixels stay as they are.
  if (ComponentState() & csDesigning) Clear();
  Update();
  ImageChange();
}

void TVavevOdView::Assign(TPersistent* Source)
{
  // A null source fills the present image with the background, keeps its size and skips the
  // ImageChange below. A source of another class than the two handled here changes nothing.
  if (!Source) {
    Clear();
    return;
  }
  // A new image ends a transition still playing over the old one.
  if (dynamic_cast<TVavevOdView*>(Source) || dynamic_cast<TBitmap*>(Source)) AbortTransition();
  if (auto* v = dynamic_cast<TVavevOdView*>(Source)) {
    FIEBitmap->Assign(v->GetIEBitmap());
    TIEView::SetBackGround(v->Background());
    SetDPI(v->DPIX(), v->DPIY());
  } else if (auto* b = dynamic_cast<TBitmap*>(Source)) {
    FIEBitmap->CopyFromTBitmap(b);
    TIEPixelFormat pf = FIEBitmap->GetPixelFormat();
    if (pf != ie1g && pf != ie24RGB) {
      // Only the two formats the view draws fastest are kept as they came.
      auto tmp = std::make_unique<TIEBitmap>(FIEBitmap->GetWidth(), FIEBitmap->GetHeight(), ie24RGB);
      for (int y = 0; y < tmp->GetHeight(); ++y)
        for (int x = 0; x < tmp->GetWidth(); ++x)
          tmp->SetPixels_ie24RGB(x, y, FIEBitmap->GetPixels(x, y));
      FIEBitmap->Assign(tmp.get());
    }
  } else
    return;
  Update();
  ImageChange();
}

void TVavevOdView::SetLegacyBitmap(bool Value)
{
  if (Value == FLegacyBitmap) return;
  FLegacyBitmap = Value;
  if (!Value) {
    // Once the pixels leave the platform bitmap, the pointer to it is no longer valid and has to
    // go too.
    FIEBitmap->SetLocation(ieFile);
    FBitmap = nullptr;
  } else {
    FIEBitmap->SetLocation(ieTBitmap);
    FBitmap = FIEBitmap->GetVclBitmap();
  }
  CallBitmapChangeEvents();
  Update();
}

void TVavevOdView::SetExternalBitmap(TIEBitmap* Bitmap)
{
  // The bitmap is replaced in the current layer, so without a valid current layer there is nothing
  // to do.
  if (FLayersCurrent < 0 || FLayersCurrent >= LayersCount()) return;
  // The engine reads the image it was given; that one may be freed from here on.
  AbortTransition();
  TIELayer* layer = CurrentLayer();
  if (!Bitmap) {
    auto* own = new TIEBitmap();
    // The second argument says who frees the bitmap: true for this new one, which the layer then
    // owns, false below for the caller's, which must outlive its use here.
    layer->SetBitmap(own, true);
    FIEBitmap = own;
    FBitmap = nullptr;
  } else {
    layer->SetBitmap(Bitmap, false);
    FIEBitmap = Bitmap;
    FBitmap = Bitmap->Location() == ieTBitmap ? Bitmap->GetVclBitmap() : nullptr;
  }
  // Either way the attached components must let go of the former image, which the caller may
  // free now.
  CallBitmapChangeEvents();
  Update();
}

void TVavevOdView::SetBounds(int ALeft, int ATop, int AWidth, int AHeight)
{
  // The resize this fires lays the view out, whose OnViewChange handler may free it.
  const auto life = Life();
  TIEView::SetBounds(ALeft, ATop, AWidth, AHeight);
  if (life.expired()) return;
  if (FIEBitmap && (ComponentState() & (csReading | csLoading | csDesigning))) {
    // While the form is loaded or designed, the image follows the control's size as a blank
    // placeholder, so its former pixels are discarded. At run time a resize leaves the image
    // alone.
    FIEBitmap->Allocate(Width(), Height(),
                        FIEBitmap->GetPixelFormat() == ienull ? ie24RGB : FIEBitmap->GetPixelFormat());
    Clear();
  }
}

bool TVavevOdView::_IsRectangle(const TPoint* Points, int Count)
{
  if (Count != 4 || !Points) return false;
  // Going round, the edges alternate: vertical then horizontal, or horizontal then vertical.
  for (int start = 0; start < 2; ++start) {
    bool ok = true;
    for (int i = 0; i < 4 && ok; ++i) {
      const TPoint& a = Points[i];
      const TPoint& b = Points[(i + 1) % 4];
      // The first pass expects edges 0 and 2 to be vertical, the second edges 1 and 3. For (0,0),
      // (0,5), (9,5), (9,0) the first pass succeeds; the same corners listed the other way round
      // need the second. An edge of no length fails both, so a flat rectangle is refused.
      const bool vertical = (i + start) % 2 == 0;
      ok = vertical ? a.X == b.X && a.Y != b.Y : a.Y == b.Y && a.X != b.X;
    }
    if (ok) return true;
  }
  return false;
}

TBitmap* TVavevOdView::GetFBitmap()
{
  // Looked up anew on each call, because the image may have moved to another location since. Null
  // means that the image has no platform bitmap, and the polygon copies then do nothing to the
  // pixels.
  FBitmap = FIEBitmap && FIEBitmap->Location() == ieTBitmap ? FIEBitmap->GetVclBitmap() : nullptr;
  return FBitmap;
}

void TVavevOdView::CopyFromPolygon(TBitmap* Dest, const TPoint* Points, int Count, TPoint Offset)
{
  if (TBitmap* image = GetFBitmap(); image && Dest) _CopyPolygonToPoint(image, Points, Count, Dest, Offset);
  Update();
}

void TVavevOdView::CopyToPolygon(TBitmap* Source, const TPoint* Points, int Count, TPoint Offset)
{
  if (TBitmap* image = GetFBitmap(); image && Source)
    _CopyPointToPolygon(Source, Points, Count, image, Offset);
}

void TVavevOdView::DrawTo(TCanvas* Canvas)
{
  // Takes just the painted part of the back buffer: the centring margins are left out, and the
  // image lands at the canvas's origin.
  if (Canvas && FBackBuffer)
    Canvas->CopyRect(Rect(0, 0, FPaintWidth, FPaintHeight), FBackBuffer->Canvas(),
                     Rect(FOffX, FOffY, FOffX + FPaintWidth, FOffY + FPaintHeight));
}

int TVavevOdView::GetIdealComponentWidth()
{
  // The extra pixel covers the fraction that Trunc drops: 333 image pixels at 50 % are 166.5,
  // which gives 167.
  int w = Trunc(FImageWidth / 100.0 * FZoomX) + 1;
  if (FScrollBars == ssHorizontal || FScrollBars == ssBoth) w += Width() - ClientWidth();
  return w;
}

int TVavevOdView::GetIdealComponentHeight()
{
  int h = Trunc(FImageHeight / 100.0 * FZoomY) + 1;
  if (FScrollBars == ssVertical || FScrollBars == ssBoth) h += Height() - ClientHeight();
  return h;
}

// ---- locks ------------------------------------------------------------------------------------

void TVavevOdView::LockPaint()
{
  ++FLockPaintCount;
}

int TVavevOdView::UnLockPaint()
{
  // An unlock without a matching lock cannot push the count below zero, but it still runs the
  // Update below.
  if (FLockPaintCount > 0) --FLockPaintCount;
  if (FLockPaintCount == 0) Update();
  return FLockPaintCount;
}

int TVavevOdView::NPUnLockPaint()
{
  // For callers that repaint by themselves, such as EndZoomChange: the lock goes without the
  // Update that UnLockPaint would run.
  if (FLockPaintCount > 0) --FLockPaintCount;
  return FLockPaintCount;
}

void TVavevOdView::LockUpdate()
{
  ++FLockUpdateCount;
}

int TVavevOdView::UnLockUpdate()
{
  if (FLockUpdateCount > 0) --FLockUpdateCount;
  // Layouts asked for under the lock were skipped; this single one makes up for them.
  if (FLockUpdateCount == 0) Update();
  return FLockUpdateCount;
}

void TVavevOdView::UpdateNoPaint()
{
  // The former value is put back rather than false, also after an exception, so nested calls keep
  // the outer one's setting. The layout itself runs in full; what this flag suppresses is Update's
  // closing Invalidate.
  bool saved = FUpdateNoPaint;
  FUpdateNoPaint = true;
  try {
    Update();
  } catch (...) {
    FUpdateNoPaint = saved;
    throw;
  }
  FUpdateNoPaint = saved;
}

// ---- alpha channel ----------------------------------------------------------------------------

TIEBitmap* TVavevOdView::GetAlphaChannel()
{
  return FIEBitmap->GetAlphaChannel();
}

bool TVavevOdView::GetHasAlphaChannel()
{
  return FIEBitmap->GetHasAlphaChannel();
}

void TVavevOdView::RemoveAlphaChannel(bool Merge)
{
  // Merging is done for 24-bit images only; in other formats the alpha channel is dropped and the
  // colours stay as stored.
  if (Merge && FIEBitmap->GetPixelFormat() == ie24RGB && FIEBitmap->GetHasAlphaChannel()) {
    TRGB bg = TColor2TRGB(Background());
    TIEBitmap* a = FIEBitmap->GetAlphaChannel();
    for (int y = 0; y < FIEBitmap->GetHeight(); ++y) {
      auto* p = static_cast<TRGB*>(FIEBitmap->GetScanLine(y));
      auto* ar = static_cast<const uint8_t*>(a->GetScanLine(y));
      for (int x = 0; x < FIEBitmap->GetWidth(); ++x) {
        // An alpha of 0 gives the background exactly. The divisor is 256, so 255 can fall one
        // short of the pixel: over background 0, a value of 200 becomes 200 * 255 >> 8 = 199. Over
        // background 200, a value of 0 gives 200 - 200 = 0, because the shift rounds the negative
        // product down.
        int al = ar[x];
        // Floor division keeps the result within 0..255.
        p[x].r = static_cast<uint8_t>(bg.r + ((p[x].r - bg.r) * al >> 8));
        p[x].g = static_cast<uint8_t>(bg.g + ((p[x].g - bg.g) * al >> 8));
        p[x].b = static_cast<uint8_t>(bg.b + ((p[x].b - bg.b) * al >> 8));
      }
    }
  }
  FIEBitmap->RemoveAlphaChannel();
}

void TVavevOdView::SetEnableAlphaChannel(bool Value)
{
  FEnableAlphaChannel = Value;
  Update();
}

// ---- cursors ----------------------------------------------------------------------------------

void TVavevOdView::SetCursor(TCursor Value)
{
  // FViewCursor keeps the lasting choice that RestoreCursor goes back to; FCursor is the one shown
  // at the moment.
  FViewCursor = FCursor = Value;
  SetControlCursor(this, Value);
}

void TVavevOdView::SetTempCursor(TCursor Value)
{
  // Without an owner the call does nothing, and the same then holds for RestoreCursor, which comes
  // through here.
  if (!Owner()) return;
  FCursor = Value;
  SetControlCursor(this, Value);
}

void TVavevOdView::RestoreCursor()
{
  SetTempCursor(FViewCursor);
}

// ---- client geometry --------------------------------------------------------------------------

bool TVavevOdView::HasParentWindow()
{
  return Parent() != nullptr;
}

int TVavevOdView::ClientWidth() const
{
  int w = TIEView::ClientWidth();
  // The view's own scroll bars lie inside the base class's client area, so a shown vertical bar
  // takes its thickness off the width. The pointer is null early in the constructor and late in
  // the destructor.
  if (FScrollBarObjects && FScrollBarObjects->Shown(SB_VERT)) w -= FScrollBarObjects->Extent();
  return std::max(w, 0);
}

int TVavevOdView::ClientHeight() const
{
  int h = TIEView::ClientHeight();
  if (FScrollBarObjects && FScrollBarObjects->Shown(SB_HORZ)) h -= FScrollBarObjects->Extent();
  return std::max(h, 0);
}

int TVavevOdView::GetClientWidth()
{
  // Without a parent window there is no real client size; a fixed 50 keeps the zoom and origin
  // arithmetic working.
  return HasParentWindow() ? ClientWidth() : 50;
}

int TVavevOdView::GetClientHeight()
{
  return HasParentWindow() ? ClientHeight() : 50;
}

void TVavevOdView::ViewChange(int Change)
{
  // The navigator is brought up to date before the event. Change is 1 after a zoom or automatic
  // layout and 0 when just the origin moved. The handler may delete the view, so callers that go
  // on afterwards must check their life token.
  SetNavigatorRect();
  Fire(OnViewChange, this, Change);
}

// ---- zoom -------------------------------------------------------------------------------------

void TVavevOdView::ArmDelayedFilter(bool ZoomNot100)
{
  // Each change refills the countdown, so quick successive zooms or scrolls keep pushing the
  // filtered repaint back until they stop.
  if (DelayZoomFilter && FZoomFilter != rfNone && ZoomNot100) FZoomFilterDelay = FZoomFilterDelayTicks;
  FAntsPause = FAntsPauseTicks;
}

void TVavevOdView::ZoomChanged()
{
  // Must follow every write to FZoomX or FZoomY, as the NoUpdate setters convert with these cached
  // factors. At 200 % FZoomD100X is 2 and FD100ZoomX is 0.5.
  FZoomD100X = FZoomX / 100;
  FD100ZoomX = 100 / FZoomX;
  FZoomD100Y = FZoomY / 100;
  FD100ZoomY = 100 / FZoomY;
}

void TVavevOdView::SetZoomXNoUpdate(double z)
{
  // Callable from outside: a zoom no view can show (NaN, 0, negative, huge) changes nothing.
  if (!ZoomAcceptable(z)) return;
  int cx = GetClientWidth() / 2;
  // Keeps the image point in the middle of the client where it is. With a client of 400, an origin
  // of 100 and no offset, going from 100 to 200 % finds image column 300 in the middle and asks
  // for origin 300 * 2 - 200 = 400, before limits. FD100ZoomX must still belong to the old zoom
  // here, so ZoomChanged comes last.
  int bx = Round((cx + FViewX - FOffX) * FD100ZoomX);
  int newX = SatInt32(bx * (z / 100) - cx, TRound::Trunc, -INT32_MAX, INT32_MAX);
  int maxX, maxY;
  GetMaxViewXY(maxX, maxY);
  FViewX = newX > maxX ? maxX : std::max(newX, 0);
  FZoomX = z;
  ZoomChanged();
}

void TVavevOdView::SetZoomYNoUpdate(double z)
{
  if (!ZoomAcceptable(z)) return;
  int cy = GetClientHeight() / 2;
  int by = Round((cy + FViewY - FOffY) * FD100ZoomY);
  int newY = SatInt32(by * (z / 100) - cy, TRound::Trunc, -INT32_MAX, INT32_MAX);
  int maxX, maxY;
  GetMaxViewXY(maxX, maxY);
  FViewY = newY > maxY ? maxY : std::max(newY, 0);
  FZoomY = z;
  ZoomChanged();
}

void TVavevOdView::SetZoomNoUpdate(double z)
{
  if (!ZoomAcceptable(z)) return;
  double f = z / 100;
  int cx = GetClientWidth() / 2, cy = GetClientHeight() / 2;
  // Both image coordinates are taken with the old factors before either zoom is written.
  int bx = Round((cx + FViewX - FOffX) * FD100ZoomX);
  int by = Round((cy + FViewY - FOffY) * FD100ZoomY);
  int newX = SatInt32(bx * f - cx, TRound::Trunc, -INT32_MAX, INT32_MAX),
      newY = SatInt32(by * f - cy, TRound::Trunc, -INT32_MAX, INT32_MAX);
  int maxX, maxY;
  GetMaxViewXY(maxX, maxY);
  FViewX = newX > maxX ? maxX : std::max(newX, 0);
  FViewY = newY > maxY ? maxY : std::max(newY, 0);
  FZoomX = FZoomY = z;
  ZoomChanged();
}

void TVavevOdView::SetZoom(double z)
{
  // An unchanged zoom ends here without an event, so an OnViewChange handler that sets the same
  // zoom again does not recurse.
  if (!ZoomAcceptable(z) || (z == FZoomX && z == FZoomY)) return;
  ArmDelayedFilter(FZoomX != 100 || FZoomY != 100);
  // EndZoomChange gives this lock back, so the two calls have to stay paired.
  LockPaint();
  SetZoomNoUpdate(z);
  EndZoomChange();
}

// The end of every zoom change made under a paint lock: layout, coordinates and tables follow,
// the lock goes without a repaint of its own, and the view repaints once and tells its owner.
void TVavevOdView::EndZoomChange()
{
  const auto life = Life();
  Update();
  if (life.expired()) return;
  // The first pass may show or hide a scroll bar and so change the client area; this one lays out
  // with what it left.
  Update();
  if (life.expired()) return;
  CalcPaintCoordsAndLUT();
  // Dropped before PaintNow, so the paint sees only the locks of outer callers. The coordinates
  // above are renewed first, so that painting and the event handlers convert with the new zoom.
  NPUnLockPaint();
  PaintNow();
  if (life.expired()) return;
  ViewChange(1);
}

void TVavevOdView::PaintNow()
{
  // Nothing can be painted without a window. A view that has a parent but is not showing is
  // painted directly rather than through Repaint.
  if (!HasParentWindow()) return;
  if (Showing())
    Repaint();
  else
    Paint();
}

void TVavevOdView::SetZoomX(double z)
{
  if (!ZoomAcceptable(z) || z == FZoomX) return;
  ArmDelayedFilter(FZoomX != 100);
  LockPaint();
  SetZoomXNoUpdate(z);
  EndZoomChange();
}

void TVavevOdView::SetZoomY(double z)
{
  if (!ZoomAcceptable(z) || z == FZoomY) return;
  ArmDelayedFilter(FZoomY != 100);
  LockPaint();
  SetZoomYNoUpdate(z);
  EndZoomChange();
}

void TVavevOdView::GetMaxViewXY(int& MaxX, int& MaxY)
{
  int cw = GetClientWidth(), ch = GetClientHeight();
  int w = SatInt32(FImageWidth * FZoomX / 100, TRound::Trunc, -INT32_MAX, INT32_MAX),
      h = SatInt32(FImageHeight * FZoomY / 100, TRound::Trunc, -INT32_MAX, INT32_MAX);
  // An image that overflows the client by more than 10 pixels gets one extra source pixel of
  // scroll range. At 200 % a 1000-pixel width counts as 2002, so with a client of 400 the limit is
  // 1602 instead of 1600. With equal zooms an overflow on either axis extends both; with different
  // zooms each axis is judged alone.
  if (FZoomX != FZoomY) {
    if (w > cw + 10) w = SatInt32((FImageWidth + 1.0) * FZoomX / 100, TRound::Trunc, -INT32_MAX, INT32_MAX);
    if (h > ch + 10) h = SatInt32((FImageHeight + 1.0) * FZoomY / 100, TRound::Trunc, -INT32_MAX, INT32_MAX);
  } else if (w > cw + 10 || h > ch + 10) {
    w = SatInt32((FImageWidth + 1.0) * FZoomX / 100, TRound::Trunc, -INT32_MAX, INT32_MAX);
    h = SatInt32((FImageHeight + 1.0) * FZoomY / 100, TRound::Trunc, -INT32_MAX, INT32_MAX);
  }
  MaxX = MaxY = 0;
  // An image zoomed to less than one pixel on either axis cannot be scrolled at all.
  if (w < 1 || h < 1) return;
  MaxX = w - cw;
  MaxY = h - ch;
  // The one-pixel margin must not carry the origin past the image's last zoomed pixel (a client
  // smaller than one zoomed pixel would then show no image at all).
  MaxX = std::min(MaxX, SatInt32(FImageWidth * FZoomX / 100, TRound::Trunc, -INT32_MAX, INT32_MAX) - 1);
  MaxY = std::min(MaxY, SatInt32(FImageHeight * FZoomY / 100, TRound::Trunc, -INT32_MAX, INT32_MAX) - 1);
  // A negative limit means that the image is smaller than the client; one that converts to the
  // first image column is treated as no range either.
  if (MaxX < 0 || XScr2Bmp(MaxX) == 0) MaxX = 0;
  if (MaxY < 0 || YScr2Bmp(MaxY) == 0) MaxY = 0;
  // Compared with the whole control and not the client, so the room taken by scroll bars cannot by
  // itself make a fitting image scrollable. With equal zooms both axes must fit before the range
  // is dropped.
  if (FZoomX != FZoomY) {
    if (w <= Width()) MaxX = 0;
    if (h <= Height()) MaxY = 0;
  } else if (w <= Width() && h <= Height())
    MaxX = MaxY = 0;
}

void TVavevOdView::SetViewXY(int x, int y)
{
  if (x == FViewX && y == FViewY) return;
  int maxX, maxY;
  GetMaxViewXY(maxX, maxY);
  x = x > maxX ? maxX : std::max(x, 0);
  y = y > maxY ? maxY : std::max(y, 0);
  // Tested again after limiting: a scroll further past an edge ends up at the present origin and
  // causes neither a repaint nor an event.
  if (x == FViewX && y == FViewY) return;
  ArmDelayedFilter(FZoomX != 100 || FZoomY != 100);
  FViewX = x;
  FViewY = y;
  FBackBufferDirty = true;
  FRepaintAll = true;
  const auto life = Life();
  PaintNow();
  if (life.expired()) return;
  ViewChange(0);
  if (life.expired()) return;
  if (FSelectionExists) AniPolyFunc(this, true);
  // The bars count in units of the scroll factors, so the pixel origin is divided before it is
  // set.
  if (HasParentWindow()) {
    if (FScrollBars == ssHorizontal || FScrollBars == ssBoth)
      SetScrollPos(Handle(), SB_HORZ, Trunc(FViewX / FHScrollFactor), true);
    if (FScrollBars == ssVertical || FScrollBars == ssBoth)
      SetScrollPos(Handle(), SB_VERT, Trunc(FViewY / FVScrollFactor), true);
  }
}

void TVavevOdView::SetViewX(int v)
{
  SetViewXY(v, FViewY);
}

void TVavevOdView::SetViewY(int v)
{
  SetViewXY(FViewX, v);
}

void TVavevOdView::SetDrawVersion(bool Value)
{
  FDrawVersion = Value;
  Update();
}

void TVavevOdView::SetCenter(bool Value)
{
  if (Value == FCenter) return;
  FCenter = Value;
  Update();
}

double TVavevOdView::GetOptimalZoom(int bmpW, int bmpH, int availW, int availH, bool CanStretch,
                                    bool CanShrink)
{
  // A zero side would make the ratios below meaningless, so the answer is a plain 100 %.
  if (bmpW == 0 || bmpH == 0 || availW == 0 || availH == 0) return 100;
  double z;
  // The axis with the larger ratio of image to room decides. A 400 x 300 image in 200 x 200 has
  // ratios 2 and 1.5, so the width decides and does not fit: the image is shrunk if CanShrink
  // allows it, else shown at 100 %. The zoom value itself comes from GetFitValue, which measures
  // the view and not these arguments.
  bool fits = static_cast<double>(bmpW) / availW > static_cast<double>(bmpH) / availH ? availW >= bmpW
                                                                                      : availH >= bmpH;
  if (fits)
    z = CanStretch ? GetFitValue() : 100;
  else
    z = CanShrink ? GetFitValue() : 100;
  return std::isfinite(z) ? z : 100;
}

void TVavevOdView::CalcEdges(int& xEdge, int& yEdge, bool BorderX, bool BorderY)
{
  // These two background styles have fixed edges, whatever the border style and the two flags say.
  if (FBackgroundStyle == iebsCropped) {
    xEdge = gEdgeX, yEdge = gEdgeY;
    return;
  }
  if (FBackgroundStyle == iebsCropShadow) {
    xEdge = yEdge = 5;
    return;
  }
  // With the flag set, the edge follows from the border style alone. Without it, it is half of
  // what the control is wider than its client, so a visible vertical scroll bar counts as well;
  // FitToWidth relies on that.
  if (BorderX)
    xEdge = BorderStyle() == bsNone ? 0 : GetCtl3D() ? gEdgeX : gBorderX;
  else
    xEdge = (Width() - ClientWidth()) / 2;
  if (BorderY)
    yEdge = BorderStyle() == bsNone ? 0 : GetCtl3D() ? gEdgeY : gBorderY;
  else
    yEdge = (Height() - ClientHeight()) / 2;
}

void TVavevOdView::GetFitValueXY(double& zx, double& zy)
{
  int xe, ye;
  CalcEdges(xe, ye, true, true);
  // A control 500 wide with edges of 2 and an image of 1000 columns gives 496 / 10 = 49.6 %. An
  // image side of zero gives no finite value: Fit and Stretch return before that, and
  // GetOptimalZoom falls back to 100.
  zx = (Width() - 2 * xe) / (FImageWidth / 100.0);
  zy = (Height() - 2 * ye) / (FImageHeight / 100.0);
}

double TVavevOdView::GetFitValue()
{
  double zx, zy;
  GetFitValueXY(zx, zy);
  // The smaller of the two, so that the whole image is visible on both axes.
  return std::min(zx, zy);
}

double TVavevOdView::GetIdealZoom()
{
  // Measures the full control, without taking off edges or scroll bars as GetFitValueXY and
  // CalcEdges do for the edges.
  return std::min(Height() / (FImageHeight / 100.0), Width() / (FImageWidth / 100.0));
}

void TVavevOdView::Fit()
{
  if (FImageWidth == 0 || FImageHeight == 0) return;
  // The bars go first, so the layout that SetZoom makes starts from the full client area.
  HideHorizScrollBar();
  HideVertScrollBar();
  SetZoom(GetFitValue());
}

void TVavevOdView::Stretch()
{
  if (FImageWidth == 0 || FImageHeight == 0) return;
  HideHorizScrollBar();
  HideVertScrollBar();
  double zx, zy;
  GetFitValueXY(zx, zy);
  const auto life = Life();
  // An outer paint lock around both axis changes; each setter takes and drops its own inside it,
  // and UnLockPaint ends with a layout for the final pair of zooms.
  LockPaint();
  SetZoomX(zx);
  if (life.expired()) return;
  SetZoomY(zy);
  if (life.expired()) return;
  UnLockPaint();
  if (life.expired()) return;
  // Hidden once more, because the layouts above also update the scroll bars and may have brought
  // them back.
  HideHorizScrollBar();
  HideVertScrollBar();
}

void TVavevOdView::FitToWidth()
{
  if (FImageWidth == 0 || FImageHeight == 0) return;
  int xe, ye;
  CalcEdges(xe, ye, false, true);
  const auto life = Life();
  LockPaint();
  SetZoom((Width() - 2 * xe) / (FImageWidth / 100.0));
  if (life.expired()) return;
  // The first zoom settles whether a vertical bar is needed; this one fits the image to the client
  // width that remains. FitToHeight does the same with the axes exchanged.
  SetZoom(GetClientWidth() / (FImageWidth / 100.0));
  if (life.expired()) return;
  UnLockPaint();
}

void TVavevOdView::FitToHeight()
{
  if (FImageWidth == 0 || FImageHeight == 0) return;
  int xe, ye;
  CalcEdges(xe, ye, true, false);
  const auto life = Life();
  LockPaint();
  SetZoom((Height() - 2 * ye) / (FImageHeight / 100.0));
  if (life.expired()) return;
  SetZoom(GetClientHeight() / (FImageHeight / 100.0));
  if (life.expired()) return;
  UnLockPaint();
}

void TVavevOdView::ZoomAt(int x, int y, double z, bool Center)
{
  const auto life = Life();
  LockPaint();
  // The image point under (x, y) has to be read before SetZoom, which changes what the conversions
  // return.
  int bx = XScr2Bmp(x), by = YScr2Bmp(y);
  SetZoom(z);
  if (life.expired()) return;
  // Without Center the point stays near the mouse: column 50 at x = 100 and a new zoom of 400 %
  // gives f = 4 and origin 200 - 100 + 4 = 104. With Center, half the client is taken off instead
  // of x. SetViewXY holds either result to the scroll range.
  double f = FZoomX / 100;
  if (Center)
    SetViewXY(SatInt32(bx * f - GetClientWidth() / 2, TRound::Trunc, -INT32_MAX, INT32_MAX),
              SatInt32(by * f - GetClientHeight() / 2, TRound::Trunc, -INT32_MAX, INT32_MAX));
  else
    SetViewXY(SatInt32(bx * f - x + f, TRound::Trunc, -INT32_MAX, INT32_MAX),
              SatInt32(by * f - y + f, TRound::Trunc, -INT32_MAX, INT32_MAX));
  if (life.expired()) return;
  UnLockPaint();
  if (life.expired()) return;
  // Coordinates and tables are renewed before the event, so a handler can convert positions at the
  // new zoom and origin.
  CalcPaintCoordsAndLUT();
  ViewChange(1);
}

void TVavevOdView::CenterImage()
{
  SetViewXY((FIEBitmap->GetWidth() - Width()) / 2, (FIEBitmap->GetHeight() - Height()) / 2);
}

// ---- layout -----------------------------------------------------------------------------------

void TVavevOdView::Update()
{
  // Laid out only at run time or, while designed, with a window to lay out in.
  const uint8_t state = ComponentState();
  if (FLockUpdateCount > 0 || (state != 0 && state != csDesigning) ||
      (state == csDesigning && !HasParentWindow()))
    return;
  const bool designing = state == csDesigning;
  FUpdating = true;
  const auto life = Life();
  // Clears FUpdating on every way out, exceptions included, but not when a handler has freed the
  // view: F would then refer to memory that is gone.
  struct TDone
  {
    bool& F;
    const std::weak_ptr<bool>& Life;
    ~TDone()
    {
      if (!Life.expired()) F = false;
    }
  } done{FUpdating, life};
  DoLayersSync();
  if ((AutoStretch || AutoShrink || AutoFit) && FImageWidth != 0 && FImageHeight != 0) {
    int xe, ye;
    if (FBackgroundStyle == iebsCropped)
      xe = gEdgeX, ye = gEdgeY;
    else if (FBackgroundStyle == iebsCropShadow)
      xe = ye = 5;
    else
      xe = (Width() - ClientWidth()) / 2, ye = (Height() - ClientHeight()) / 2;
    // An image of at most 1 x 1 is shown at 100 % instead of being blown up to the whole client.
    if (FImageWidth >= 2 || FImageHeight >= 2)
      FZoomX = FZoomY =
          GetOptimalZoom(FImageWidth, FImageHeight, GetClientWidth() - 2 * xe, GetClientHeight() - 2 * ye,
                         AutoStretch || AutoFit, AutoShrink || AutoFit);
    else
      FZoomX = FZoomY = 100;
    // Automatic zooms are written straight to the fields, past the setters' check, so they are
    // held in range here: at least 1 %, which also keeps ZoomChanged from dividing by zero.
    FZoomX = std::clamp(FZoomX, 1.0, kMaxZoom);
    FZoomY = std::clamp(FZoomY, 1.0, kMaxZoom);
    ZoomChanged();
    UpdateLimits();
    CalcPaintCoordsAndLUT();
    // In the automatic modes this fires on each layout, even when the zoom came out the same.
    ViewChange(1);
    if (life.expired()) return;
    // Cancels the countdowns that ArmDelayedFilter may have started.
    FZoomFilterDelay = FAntsPause = 0;
  }
  const int bw = FIEBitmap->GetWidth(), bh = FIEBitmap->GetHeight();
  if (bw != FLastBitmapWidth || bh != FLastBitmapHeight) {
    // Recorded before the allocation, so one that fails is not tried again on every layout. At an
    // unchanged size the mask is left alone, and with it a selection it holds.
    FLastBitmapWidth = bw;
    FLastBitmapHeight = bh;
    try {
      FSelectionMask->AllocateBits(bw, bh, FSelectionMaskDepth);
    } catch (const Exception&) {
      // An image too large for a mask can still be shown; it just cannot be selected in.
      FSelectionMask->FreeBits();
    }
  }
  // An alpha channel of another size than its image is brought to the image's size (on every
  // layout, not only after a size change: painting skips an image whose alpha disagrees).
  if (FIEBitmap->GetHasAlphaChannel()) {
    TIEBitmap* a = FIEBitmap->GetAlphaChannel();
    if (a->GetWidth() != FIEBitmap->GetWidth() || a->GetHeight() != FIEBitmap->GetHeight()) {
      // The former alpha values are not scaled or kept: the whole image becomes opaque, and the
      // channel is marked as full.
      a->Allocate(FIEBitmap->GetWidth(), FIEBitmap->GetHeight(), ie8g);
      a->Fill(255);
      a->SetFull(true);
    }
  }
  if (!designing) {
    // Remembered to find out below whether UpdateScrollBars changed the client area.
    int cw = ClientWidth(), ch = ClientHeight();
    int maxX, maxY;
    UpdateLimits();
    GetMaxViewXY(maxX, maxY);
    bool lowered = false;
    // The origin is only ever lowered here, when the image or its zoom shrank. The event fires
    // just for such a move, not on each layout.
    if (FViewX > maxX) FViewX = maxX, lowered = true;
    if (FViewY > maxY) FViewY = maxY, lowered = true;
    if (lowered) {
      ViewChange(0);
      if (life.expired()) return;
    }
    if (HasParentWindow()) {
      try {
        // A failure in the scroll bars is swallowed, so that the rest of the layout still takes
        // place.
        UpdateScrollBars();
      } catch (...) {
      }
    }
    // A bar that came or went changes the client size, so the layout runs once more. FInnerUpdate
    // limits this to one nested pass; otherwise a bar that appears in one pass and disappears in
    // the next could keep it going.
    if ((cw != ClientWidth() || ch != ClientHeight()) && !FInnerUpdate) {
      FInnerUpdate = true;
      try {
        Update();
      } catch (...) {
        if (!life.expired()) FInnerUpdate = false;
        throw;
      }
      if (life.expired()) return;
      FInnerUpdate = false;
    }
  }
  // Worked out again, as the scroll bars may have changed the client area since the call above.
  UpdateLimits();
  FBackBufferDirty = true;
  FRepaintAll = true;
  if (HasParentWindow() && !FUpdateNoPaint) Invalidate();
  SetNavigatorRect();
}

void TVavevOdView::UpdateLimits()
{
  // For example, 300 columns at 50 % have an extent of 150. In a client of 400 the drawn width is
  // 150, and when centred the offset is (400 - 150) / 2 = 125. An image wider than the client is
  // cut to it and has offset 0.
  FExtentX = SatInt32(FImageWidth * FZoomX / 100, TRound::HalfEven, -INT32_MAX, INT32_MAX);
  FExtentY = SatInt32(FImageHeight * FZoomY / 100, TRound::HalfEven, -INT32_MAX, INT32_MAX);
  FOffX = FOffY = 0;
  // While designing, the whole control is the drawing area and nothing is centred.
  if (ComponentState() & csDesigning) {
    FDrawWidth = std::min(FExtentX, Width());
    FDrawHeight = std::min(FExtentY, Height());
    return;
  }
  int cw = GetClientWidth(), ch = GetClientHeight();
  FDrawWidth = std::min(FExtentX, cw);
  FDrawHeight = std::min(FExtentY, ch);
  if (FCenter) {
    if (FDrawWidth < cw) FOffX = (cw - FDrawWidth) / 2;
    if (FDrawHeight < ch) FOffY = (ch - FDrawHeight) / 2;
  }
}

void TVavevOdView::CalcPaintCoords()
{
  CalcPaintCoordsEx(FVisibleBmpX, FVisibleBmpY, FVisibleBmpW, FVisibleBmpH, FPaintWidth, FPaintHeight, FViewX,
                    FViewY);
}

void TVavevOdView::CalcPaintCoordsEx(int& BmpX, int& BmpY, int& BmpW, int& BmpH, int& PaintW, int& PaintH,
                                     int VX, int VY)
{
  BmpX = BmpY = BmpW = BmpH = 0;
  if (FExtentX != 0) {
    // Source columns per screen pixel. It uses the rounded extent rather than the zoom, so an
    // origin at the full extent lands exactly on the image's width.
    double r = static_cast<double>(FImageWidth) / FExtentX;
    // An origin past the image (a client narrower than one zoomed pixel, or any origin a
    // caller asks about) still gives a rectangle inside the image and no negative size; it is
    // held to the image before it becomes an int again.
    BmpX = Round(std::clamp(QuantizeViewX(VX) * r, 0.0, double(FImageWidth)));
    BmpW = std::clamp(Round(r * FDrawWidth), 0, FImageWidth - BmpX);
  }
  if (FExtentY != 0) {
    double r = static_cast<double>(FImageHeight) / FExtentY;
    BmpY = Round(std::clamp(QuantizeViewY(VY) * r, 0.0, double(FImageHeight)));
    BmpH = std::clamp(Round(r * FDrawHeight), 0, FImageHeight - BmpY);
  }
  if (FZoomX > 100) {
    PaintW = SatInt32(BmpW * FZoomX / 100, TRound::Trunc, -INT32_MAX, INT32_MAX);
    // When the whole source columns stop short of the drawn width, one more is taken if the image
    // has it. At 300 % and a drawn width of 400, 133 columns cover 399 pixels, so 134 are used and
    // the paint width becomes 402. It can thus exceed the client, whose edge cuts the last column.
    if (PaintW < FDrawWidth && BmpX + BmpW + 1 <= FImageWidth) {
      ++BmpW;
      PaintW = SatInt32(BmpW * FZoomX / 100, TRound::Trunc, -INT32_MAX, INT32_MAX);
    }
  } else
    PaintW = FDrawWidth;
  if (FZoomY > 100) {
    PaintH = SatInt32(BmpH * FZoomY / 100, TRound::Trunc, -INT32_MAX, INT32_MAX);
    if (PaintH < FDrawHeight && BmpY + BmpH + 1 <= FImageHeight) {
      ++BmpH;
      PaintH = SatInt32(BmpH * FZoomY / 100, TRound::Trunc, -INT32_MAX, INT32_MAX);
    }
  } else
    PaintH = FDrawHeight;
}

int TVavevOdView::QuantizeViewX(int v)
{
  if (v < 0) v = 0;
  // Snaps to the first screen pixel of the source column: at 400 % a coordinate of 7 lies in
  // column 1, which starts at 4, so 4 is returned. Without tables, or beyond the extent, the value
  // passes unchanged.
  if (v < FExtentX && FXScr2BmpLen > 0 && static_cast<size_t>(v) < FXScr2BmpTable.size()) {
    size_t b = static_cast<size_t>(FXScr2BmpTable[static_cast<size_t>(v)]);
    if (b < FXBmp2ScrTable.size()) return FXBmp2ScrTable[b];
  }
  return v;
}

int TVavevOdView::QuantizeViewY(int v)
{
  if (v < 0) v = 0;
  if (v < FExtentY && FYScr2BmpLen > 0 && static_cast<size_t>(v) < FYScr2BmpTable.size()) {
    size_t b = static_cast<size_t>(FYScr2BmpTable[static_cast<size_t>(v)]);
    if (b < FYBmp2ScrTable.size()) return FYBmp2ScrTable[b];
  }
  return v;
}

void TVavevOdView::FreeCoordTables()
{
  FXScr2BmpTable.clear(), FYScr2BmpTable.clear(), FXBmp2ScrTable.clear(), FYBmp2ScrTable.clear();
  // Clearing alone keeps the capacity, and these tables can be large.
  FXScr2BmpTable.shrink_to_fit(), FYScr2BmpTable.shrink_to_fit();
  FXBmp2ScrTable.shrink_to_fit(), FYBmp2ScrTable.shrink_to_fit();
  FXScr2BmpPtr = FYScr2BmpPtr = FXBmp2ScrPtr = FYBmp2ScrPtr = nullptr;
  FXScr2BmpLen = FYScr2BmpLen = FXBmp2ScrLen = FYBmp2ScrLen = 0;
  // No real zoom or size is -1, so the next CreateCoordConvLUT finds a difference and builds anew.
  // The pointers above went into the tables and must be reset together with them.
  FLutZoomX = FLutZoomY = -1;
  FLutPaintW = FLutPaintH = FLutImageW = FLutImageH = -1;
}

namespace {
// One axis of the coordinate tables. The zoomed extent can be huge (a 30000-pixel image at
// 6400 %): the screen-to-bitmap table covers only the zoomed coordinates a view origin can reach
// plus one paint width, and the bitmap-to-screen table the bitmap columns those reach.
void BuildAxis(double Zoom, int Extent, int Paint, int Image, std::vector<int32_t>& Scr2Bmp,
               std::vector<int32_t>& Bmp2Scr)
{
  // At 200 % with an extent of 200 and a paint width of 100, j is 301 and k is 151, so the tables
  // get 302 and 152 entries.
  int64_t j = static_cast<int64_t>(Extent) + Paint + 1;
  int64_t k = static_cast<int64_t>(j * 100.0 / Zoom) + 1;
  Scr2Bmp.assign(static_cast<size_t>(j + 1), 0);
  Bmp2Scr.assign(static_cast<size_t>(k + 1), 0);
  // Screen positions past the image map to its last column, so a table entry can always index a
  // pixel row of a non-empty image.
  const int32_t last = std::max(Image - 1, 0);
  if (Zoom > 100) {
    // Runs downwards so that the smallest screen position of each column is written last and
    // stays: at 400 % positions 7, 6, 5 and 4 all give column 1, and Bmp2Scr[1] ends as 4.
    // QuantizeViewX relies on this.
    for (int64_t s = j - 1; s >= 0; --s) {
      int64_t b = static_cast<int64_t>(s * 100.0 / Zoom);
      if (b <= k) Bmp2Scr[static_cast<size_t>(b)] = static_cast<int32_t>(s);
      Scr2Bmp[static_cast<size_t>(s)] = static_cast<int32_t>(std::min<int64_t>(b, last));
    }
  } else {
    // Here several columns share one screen pixel, and the lowest wins: at 50 % columns 7 and 6
    // both give position 3, which ends as 6. Steps of at most one pixel per column leave no gaps
    // in Scr2Bmp.
    for (int64_t t = k - 1; t >= 0; --t) {
      int64_t s = static_cast<int64_t>(t * Zoom / 100);
      Bmp2Scr[static_cast<size_t>(t)] = static_cast<int32_t>(s);
      if (s <= j) Scr2Bmp[static_cast<size_t>(s)] = static_cast<int32_t>(std::min<int64_t>(t, last));
    }
  }
}
} // namespace

// The view's origin is snapped to a source pixel through the coordinate tables, which follow
// the paint size the coordinates give: when the tables are made anew (a new zoom, client or
// image), the coordinates are worked out again from them. Otherwise the first paint after such
// a change used the former tables, or none, and the next paint of the same state showed the
// picture a pixel's width away.
void TVavevOdView::CalcPaintCoordsAndLUT()
{
  CalcPaintCoords();
  auto lut = [this] {
    return std::tuple{FLutZoomX,  FLutZoomY,  FLutPaintW,   FLutPaintH,
                      FLutImageW, FLutImageH, FXScr2BmpLen, FYScr2BmpLen};
  };
  const auto before = lut();
  CreateCoordConvLUT();
  if (lut() != before) {
    CalcPaintCoords();
    // The second coordinates may have another paint size or first column, so the keys and the
    // start pointers have to be matched to them.
    CreateCoordConvLUT();
  }
}

void TVavevOdView::CreateCoordConvLUT()
{
  // The view origin is not among these keys: scrolling keeps the tables and just moves the
  // pointers set below.
  if (FZoomX != FLutZoomX || FZoomY != FLutZoomY || FPaintWidth != FLutPaintW || FPaintHeight != FLutPaintH ||
      FImageWidth != FLutImageW || FImageHeight != FLutImageH) {
    FreeCoordTables();
    // Leaving here keeps the lengths at 0 and the keys at -1, so the conversions use their
    // formulas and the next call tries again.
    if (FPaintWidth == 0 || FPaintHeight == 0 || FIEBitmap->GetWidth() == 0 || FIEBitmap->GetHeight() == 0)
      return;
    // Tables of a zoomed extent beyond what memory can hold are not built; the conversions then
    // use their formulas.
    if (static_cast<int64_t>(FExtentX) + FPaintWidth > (1 << 26) ||
        static_cast<int64_t>(FExtentY) + FPaintHeight > (1 << 26))
      return;
    FXScr2BmpLen = FPaintWidth;
    FYScr2BmpLen = FPaintHeight;
    // The number of source columns across the paint width: 400 pixels at 200 % are 200 columns.
    FXBmp2ScrLen = Trunc(FPaintWidth * 100 / FZoomX);
    FYBmp2ScrLen = Trunc(FPaintHeight * 100 / FZoomY);
    BuildAxis(FZoomX, FExtentX, FPaintWidth, FImageWidth, FXScr2BmpTable, FXBmp2ScrTable);
    BuildAxis(FZoomY, FExtentY, FPaintHeight, FImageHeight, FYScr2BmpTable, FYBmp2ScrTable);
    FLutZoomX = FZoomX, FLutZoomY = FZoomY;
    FLutPaintW = FPaintWidth, FLutPaintH = FPaintHeight;
    FLutImageW = FImageWidth, FLutImageH = FImageHeight;
  }
  if (FXScr2BmpLen > 0) {
    // The table has FExtentX + FPaintWidth + 2 entries. Holding the start to FExtentX + 1 leaves a
    // full paint width readable from there.
    int qx = std::min<int>(QuantizeViewX(FViewX), static_cast<int>(FXScr2BmpTable.size()) - 1 - FPaintWidth);
    int qy = std::min<int>(QuantizeViewY(FViewY), static_cast<int>(FYScr2BmpTable.size()) - 1 - FPaintHeight);
    qx = std::max(qx, 0), qy = std::max(qy, 0);
    // XBmp2Scr indexes relative to the first visible column, so its table is read from near the
    // start. The shift only takes up a difference between the column the table gives for the
    // origin and the rounded FVisibleBmpX.
    size_t bx = static_cast<size_t>(std::max(0, FXScr2BmpTable[static_cast<size_t>(qx)] - FVisibleBmpX));
    size_t by = static_cast<size_t>(std::max(0, FYScr2BmpTable[static_cast<size_t>(qy)] - FVisibleBmpY));
    // The bitmap-to-screen pointers read FXBmp2ScrLen entries from there.
    bx = std::min(bx, FXBmp2ScrTable.size() -
                          static_cast<size_t>(std::min<int64_t>(FXBmp2ScrLen, FXBmp2ScrTable.size())));
    by = std::min(by, FYBmp2ScrTable.size() -
                          static_cast<size_t>(std::min<int64_t>(FYBmp2ScrLen, FYBmp2ScrTable.size())));
    FXBmp2ScrPtr = FXBmp2ScrTable.data() + bx;
    FYBmp2ScrPtr = FYBmp2ScrTable.data() + by;
    // This pointer starts at the view origin instead, and its entries are absolute image columns.
    FXScr2BmpPtr = FXScr2BmpTable.data() + qx;
    FYScr2BmpPtr = FYScr2BmpTable.data() + qy;
  }
}

int TVavevOdView::XScr2Bmp(int x)
{
  // 64 bits: any int coordinate may be asked, whatever the offset.
  const int64_t d = static_cast<int64_t>(x) - FOffX;
  // The table answers inside the paint width. Elsewhere the formula goes on past the image's
  // edges: at 200 % with first column 50, a position 10 pixels left of the image gives 50 - 5 =
  // 45. The result is not held to the image, so callers may get a negative or too large column.
  if (d >= 0 && d < FXScr2BmpLen && FXScr2BmpPtr) return FXScr2BmpPtr[d];
  return SatInt32(static_cast<double>(d) * 100.0 / FZoomX + FVisibleBmpX, TRound::Trunc, -INT32_MAX,
                  INT32_MAX);
}

int TVavevOdView::YScr2Bmp(int y)
{
  const int64_t d = static_cast<int64_t>(y) - FOffY;
  if (d >= 0 && d < FYScr2BmpLen && FYScr2BmpPtr) return FYScr2BmpPtr[d];
  return SatInt32(static_cast<double>(d) * 100.0 / FZoomY + FVisibleBmpY, TRound::Trunc, -INT32_MAX,
                  INT32_MAX);
}

int TVavevOdView::XBmp2Scr(int x)
{
  const int64_t d = static_cast<int64_t>(x) - FVisibleBmpX;
  if (d >= 0 && d < FXBmp2ScrLen && FXBmp2ScrPtr) return FXBmp2ScrPtr[d] + FOffX;
  // For columns off screen or without tables. At 200 % with origin 100 and no offset the first
  // visible column is 50, so column 40 is placed at (40 - 50) * 2 = -20.
  return SatInt32((x - std::nearbyint(QuantizeViewX(FViewX) * 100.0 / FZoomX)) * FZoomX / 100 + FOffX,
                  TRound::HalfEven, -INT32_MAX, INT32_MAX);
}

int TVavevOdView::YBmp2Scr(int y)
{
  const int64_t d = static_cast<int64_t>(y) - FVisibleBmpY;
  if (d >= 0 && d < FYBmp2ScrLen && FYBmp2ScrPtr) return FYBmp2ScrPtr[d] + FOffY;
  return SatInt32((y - std::nearbyint(QuantizeViewY(FViewY) * 100.0 / FZoomY)) * FZoomY / 100 + FOffY,
                  TRound::HalfEven, -INT32_MAX, INT32_MAX);
}

void TVavevOdView::GetRenderRectangles(int& xDst, int& yDst, int& dxDst, int& dyDst, int& xSrc, int& ySrc,
                                       int& dxSrc, int& dySrc)
{
  // The layers are synced and the coordinates worked out first, so the answer is current even if
  // no paint has happened since the last change.
  DoLayersSync();
  CalcPaintCoordsAndLUT();
  xDst = FOffX, yDst = FOffY, dxDst = FPaintWidth, dyDst = FPaintHeight;
  xSrc = FVisibleBmpX, ySrc = FVisibleBmpY, dxSrc = FVisibleBmpW, dySrc = FVisibleBmpH;
}

void TVavevOdView::SetZoomFilter(TResampleFilter Value)
{
  FSavedZoomFilter = Value;
  if (Value != FZoomFilter) {
    FZoomFilter = Value;
    Update();
  }
}

TRect TVavevOdView::AdjustRectToAspectRatio(const TRect& R)
{
  const int cw = GetClientWidth(), ch = GetClientHeight(), bw = FIEBitmap->GetWidth(),
            bh = FIEBitmap->GetHeight();
  if (GetIsEmpty() || cw < 1 || ch < 1) return R;
  // In 64 bits: a rectangle may span the whole int range.
  int64_t left = std::max(0, R.Left), top = std::max(0, R.Top);
  int64_t w = std::min<int64_t>(bw, int64_t(R.Right) - R.Left),
          h = std::min<int64_t>(bh, int64_t(R.Bottom) - R.Top);
  // The relatively shorter side grows around its middle until the shape matches the client. In a
  // client of 400 x 200, the rectangle (100, 100, 200, 200) widens to 200 and becomes (50, 100,
  // 250, 200). The left or top can turn negative; SetViewXY limits it later.
  if (static_cast<double>(w) / cw >= static_cast<double>(h) / ch) {
    const int64_t nh = std::llround(static_cast<double>(ch) * w / cw);
    top -= (nh - h) / 2;
    h = nh;
  } else {
    const int64_t nw = std::llround(static_cast<double>(cw) * h / ch);
    left -= (nw - w) / 2;
    w = nw;
  }
  return Rect(SatInt32(left), SatInt32(top), SatInt32(left + w), SatInt32(top + h));
}

void TVavevOdView::DisplayImageRect(const TRect& R)
{
  const TRect a = AdjustRectToAspectRatio(R);
  // An empty rectangle has no zoom that shows it. The height in 64 bits: a rectangle from one
  // end of int to the other is taller than an int.
  const int64_t height = int64_t(a.Bottom) - a.Top;
  if (height <= 0 || GetClientHeight() < 1) return;
  // The shape already matches the client, so the height alone gives the zoom. For (50, 100, 250,
  // 200) and a client height of 200, f is 2: the zoom is 200 % and the origin (100, 200). The zoom
  // is set first because the scroll limits depend on it.
  const double f = static_cast<double>(GetClientHeight()) / static_cast<double>(height);
  const auto life = Life();
  SetZoom(f * 100);
  if (life.expired()) return;
  SetViewX(SatInt32(a.Left * f, TRound::HalfEven, -INT32_MAX, INT32_MAX));
  if (life.expired()) return;
  SetViewY(SatInt32(a.Top * f, TRound::HalfEven, -INT32_MAX, INT32_MAX));
}

// ---- owned components -------------------------------------------------------------------------

TVavevOdIO* TVavevOdView::GetVavevOdIO()
{
  // Built on first use with the view as its owner, and given the event handlers that were set
  // before it existed.
  if (!FVavevOdIO) {
    FVavevOdIO = new TVavevOdIO(this);
    FVavevOdIO->SetAttachedVavevOd(this);
    FVavevOdIO->OnProgress = FOnProgress;
    FVavevOdIO->OnFinishWork = FOnFinishWork;
  }
  return FVavevOdIO;
}

TVavevOdProc* TVavevOdView::GetVavevOdProc()
{
  // Follows the same pattern as the I/O component, and likewise takes over the stored handlers.
  if (!FVavevOdProc) {
    FVavevOdProc = new TVavevOdProc(this);
    FVavevOdProc->SetAttachedVavevOd(this);
    FVavevOdProc->OnProgress = FOnProgress;
    FVavevOdProc->OnFinishWork = FOnFinishWork;
  }
  return FVavevOdProc;
}

void TVavevOdView::SetOnProgress(TIEProgressEvent Value)
{
  // Kept in the view too, so a component created later picks it up in its getter. Value is
  // empty-handed after the move, so the components copy the member.
  FOnProgress = std::move(Value);
  if (FVavevOdIO) FVavevOdIO->OnProgress = FOnProgress;
  if (FVavevOdProc) FVavevOdProc->OnProgress = FOnProgress;
}

void TVavevOdView::SetOnFinishWork(TNotifyEvent Value)
{
  // Stored first for the same reason; the components that already exist are then updated at once.
  FOnFinishWork = std::move(Value);
  if (FVavevOdIO) FVavevOdIO->OnFinishWork = FOnFinishWork;
  if (FVavevOdProc) FVavevOdProc->OnFinishWork = FOnFinishWork;
}
