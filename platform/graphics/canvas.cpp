/*
 * Implements the pen, brush and font objects and the canvas that uses them to draw on a bitmap
 * through a GDI-style device context. The three tool objects hold plain attributes and build a
 * handle only when asked; a changed attribute drops the handle and fires OnChange. The canvas
 * answers OnChange by clearing a valid flag, and RequiredState later selects whatever is out of
 * date into the context. Drawing calls therefore fetch the context through Handle(), while calls
 * that need no tool use it directly. Bitmaps marked transparent bypass the context and have their
 * pixels copied one by one.
 */
#include "platform/graphics/canvas.h"

#include <QApplication>
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/graphics/gdiprivate.h"
#include "platform/rtl/saturate.h"

void EnsureGuiApplication()
{
  // Threads that arrive together wait in call_once until the first has finished, so each returns
  // with an application in place.
  static std::once_flag once;
  std::call_once(once, [] {
    // An application is there once it has started (asked out of line: the inline instance()
    // reads Qt's data, which a program that loads Qt on first use cannot refer to).
    if (!QCoreApplication::startingUp()) return;
    // Headless programs (tests, command-line conversions) draw text offscreen.
    if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
      setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // QApplication keeps references to argc and argv for its whole life, so they are static rather
    // than locals of the lambda.
    static int argc = 1;
    static char name[] = "tivorra";
    static char* argv[] = {name, nullptr};
    // A widget application, since windows and text share the one instance a process may have.
    static QApplication* app = new QApplication(argc, argv);
    (void)app;
  });
}

void TGraphicsObject::Changed()
{
  // The handle goes before the notice, so a listener that asks for Handle() gets one built from
  // the new values.
  FreeHandle();
  if (OnChange) OnChange(this);
}

// ---------------------------------------------------------------------------------------------

TPen::~TPen()
{
  FreeHandle();
}

void TPen::FreeHandle()
{
  // Clearing the pointer makes a repeated call harmless and tells Handle() to build anew.
  if (FHandle) DeleteObject(FHandle);
  FHandle = nullptr;
}

// Setting a value that is already there returns early, which keeps the handle and sends no notice.
#define IE_SETTER(Class, Name, Type, Field)                                                                  \
  void Class::Set##Name(Type Value)                                                                          \
  {                                                                                                          \
    if (Field == Value) return;                                                                              \
    Field = Value;                                                                                           \
    Changed();                                                                                               \
  }

// Pen mode and font colour are not part of any handle, but their setters must still call Changed:
// the notice is what makes RequiredState pass them to the context again.
IE_SETTER(TPen, Color, TColor, FColor)
IE_SETTER(TPen, Width, int, FWidth)
IE_SETTER(TPen, Style, TPenStyle, FStyle)
IE_SETTER(TPen, Mode, TPenMode, FMode)
IE_SETTER(TBrush, Color, TColor, FColor)
IE_SETTER(TBrush, Style, TBrushStyle, FStyle)
IE_SETTER(TFont, Height, int, FHeight)
IE_SETTER(TFont, Color, TColor, FColor)
IE_SETTER(TFont, Style, TFontStyles, FStyle)
IE_SETTER(TFont, Charset, uint8_t, FCharset)
IE_SETTER(TFont, Orientation, int, FOrientation)
IE_SETTER(TFont, Name, const std::string&, FName)
#undef IE_SETTER

HPEN TPen::Handle()
{
  if (!FHandle) {
    // Indexed by FStyle, so the order here must follow TPenStyle.
    static const int kStyles[] = {PS_SOLID,      PS_DASH, PS_DOT,        PS_DASHDOT,
                                  PS_DASHDOTDOT, PS_NULL, PS_INSIDEFRAME};
    FHandle = CreatePen(kStyles[FStyle], FWidth, FColor);
  }
  return FHandle;
}

void TPen::Assign(TPersistent* Source)
{
  // A null source or one of another class fails the cast and is left to the base class.
  auto* p = dynamic_cast<TPen*>(Source);
  if (!p) {
    TPersistent::Assign(Source);
    return;
  }
  // The fields are written directly, not through the setters, so the whole copy sends one notice.
  // The handle is not shared: each pen builds and deletes its own.
  FColor = p->FColor;
  FWidth = p->FWidth;
  FStyle = p->FStyle;
  FMode = p->FMode;
  Changed();
}

// ---------------------------------------------------------------------------------------------

TBrush::~TBrush()
{
  FreeHandle();
}

void TBrush::FreeHandle()
{
  if (FHandle) DeleteObject(FHandle);
  FHandle = nullptr;
}

HBRUSH TBrush::Handle()
{
  if (!FHandle) {
    LOGBRUSH lb;
    lb.lbColor = FColor;
    if (FStyle == bsSolid) {
      lb.lbStyle = BS_SOLID;
    } else if (FStyle == bsClear) {
      lb.lbStyle = BS_NULL;
    } else {
      lb.lbStyle = BS_HATCHED;
      // The hatch number is the style's distance from bsHorizontal, which itself gives 0, so the
      // hatched styles must stay in one run in the order of the hatch constants.
      lb.lbHatch = static_cast<uintptr_t>(FStyle - bsHorizontal);
    }
    FHandle = CreateBrushIndirect(lb);
  }
  return FHandle;
}

void TBrush::Assign(TPersistent* Source)
{
  auto* b = dynamic_cast<TBrush*>(Source);
  if (!b) {
    TPersistent::Assign(Source);
    return;
  }
  FColor = b->FColor;
  FStyle = b->FStyle;
  Changed();
}

// ---------------------------------------------------------------------------------------------

TFont::TFont() : FName(DefaultFontFamily()) {}

TFont::~TFont()
{
  FreeHandle();
}

void TFont::FreeHandle()
{
  if (FHandle) DeleteObject(FHandle);
  FHandle = nullptr;
}

namespace {
// Points and pixels convert through doubles; a height or size near the ends of int (a hostile
// record, say) is held to what an int can hold negated, instead of overflowing.
int NegatedRound(double Value)
{
  // The lower limit is -INT32_MAX because INT32_MIN has no positive counterpart in an int.
  return -SatInt32(Value, TRound::HalfAway, -INT32_MAX, INT32_MAX);
}
} // namespace

int TFont::Size() const
{
  // Heights and sizes have opposite signs: at 96 pixels per inch a height of -16 gives -16 * 72 /
  // 96 = -12, returned as size 12.
  return NegatedRound(FHeight * 72.0 / FPixelsPerInch);
}

void TFont::SetSize(int Value)
{
  // Size 10 at 96 pixels per inch is 13.33 pixels, stored as height -13; Size() then finds -9.75
  // and rounds it back to 10. A size that lands on the present height changes nothing.
  SetHeight(NegatedRound(Value * static_cast<double>(FPixelsPerInch) / 72.0));
}

LOGFONT TFont::LogFont() const
{
  LOGFONT lf;
  lf.lfHeight = FHeight;
  lf.lfEscapement = FOrientation;
  lf.lfOrientation = FOrientation;
  lf.lfWeight = (FStyle & fsBold) ? FW_BOLD : FW_NORMAL;
  lf.lfItalic = (FStyle & fsItalic) ? 1 : 0;
  lf.lfUnderline = (FStyle & fsUnderline) ? 1 : 0;
  lf.lfStrikeOut = (FStyle & fsStrikeOut) ? 1 : 0;
  lf.lfCharSet = FCharset;
  lf.lfQuality = FQuality;
  // A name longer than LF_FACESIZE - 1 bytes is cut.
  std::strncpy(lf.lfFaceName, FName.c_str(), LF_FACESIZE - 1);
  return lf;
}

HFONT TFont::Handle()
{
  if (!FHandle) FHandle = CreateFontIndirect(LogFont());
  return FHandle;
}

void TFont::SetHandle(HFONT Value)
{
  // Only the description of the font behind Value is taken over. The handle itself is not kept,
  // and the next Handle() creates one from the fields. The colour stays, since a LOGFONT carries
  // none.
  LOGFONT lf;
  if (!GetObject(Value, sizeof(lf), &lf)) return;
  // The length is bounded because a name that fills the array may have no terminator.
  FName.assign(lf.lfFaceName, strnlen(lf.lfFaceName, LF_FACESIZE));
  FHeight = lf.lfHeight;
  FOrientation = lf.lfEscapement;
  FCharset = lf.lfCharSet;
  FQuality = lf.lfQuality;
  // Weights fold into a single bold flag: 700 sets it, while 500 does not and goes out as
  // FW_NORMAL from LogFont.
  FStyle = static_cast<TFontStyles>((lf.lfWeight >= 600 ? fsBold : 0) | (lf.lfItalic ? fsItalic : 0) |
                                    (lf.lfUnderline ? fsUnderline : 0) | (lf.lfStrikeOut ? fsStrikeOut : 0));
  Changed();
}

void TFont::Assign(TPersistent* Source)
{
  auto* f = dynamic_cast<TFont*>(Source);
  if (!f) {
    TPersistent::Assign(Source);
    return;
  }
  FName = f->FName;
  FHeight = f->FHeight;
  FColor = f->FColor;
  FStyle = f->FStyle;
  FCharset = f->FCharset;
  FOrientation = f->FOrientation;
  FQuality = f->FQuality;
  Changed();
}

// ---------------------------------------------------------------------------------------------

TCanvas::TCanvas(TBitmap* ABitmap) : FBitmap(ABitmap), FDC(std::make_unique<TDeviceContext>())
{
  FDC->Target = ABitmap;
  // The handlers only clear a flag, so several changes in a row cost one rebuild at the next
  // drawing. Replacing a handler would leave the context drawing with the old tool.
  FPen.OnChange = [this](TObject*) { FPenValid = false; };
  FBrush.OnChange = [this](TObject*) { FBrushValid = false; };
  FFont.OnChange = [this](TObject*) { FFontValid = false; };
}

TCanvas::~TCanvas()
{
  // The context holds copies only; put the stock objects back before the handles go.
  FPen.OnChange = nullptr;
  FBrush.OnChange = nullptr;
  FFont.OnChange = nullptr;
}

void TCanvas::RequiredState()
{
  HDC dc = FDC.get();
  if (!FPenValid) {
    // Indexed by the pen's mode, so the order must follow TPenMode.
    static const int kModes[] = {R2_BLACK,       R2_WHITE,      R2_NOP,         R2_NOT,
                                 R2_COPYPEN,     R2_NOTCOPYPEN, R2_MERGEPENNOT, R2_MASKPENNOT,
                                 R2_MERGENOTPEN, R2_MASKNOTPEN, R2_MERGEPEN,    R2_NOTMERGEPEN,
                                 R2_MASKPEN,     R2_NOTMASKPEN, R2_XORPEN,      R2_NOTXORPEN};
    // Handle() may create the pen but fires no OnChange, so the flag set below stays set.
    SelectObject(dc, FPen.Handle());
    SetROP2(dc, kModes[FPen.Mode()]);
    FPenValid = true;
  }
  if (!FBrushValid) {
    SelectObject(dc, FBrush.Handle());
    // A solid brush is also the background of text and of styled lines; other brushes leave
    // the background as it is.
    if (FBrush.Style() == bsSolid) {
      SetBkColor(dc, ColorToRGB(FBrush.Color()));
      SetBkMode(dc, OPAQUE);
    } else {
      // The inversion also sets the top byte, which the mask removes: 0x0000FF becomes 0xFFFF00.
      SetBkColor(dc, ~ColorToRGB(FBrush.Color()) & 0xFFFFFF);
      SetBkMode(dc, TRANSPARENT);
    }
    FBrushValid = true;
  }
  if (!FFontValid) {
    SelectObject(dc, FFont.Handle());
    SetTextColor(dc, ColorToRGB(FFont.Color()));
    FFontValid = true;
  }
}

HDC TCanvas::Handle()
{
  // The context is current only as of this call. A caller that keeps it and then changes the pen,
  // brush or font must call Handle() again for the change to arrive.
  RequiredState();
  return FDC.get();
}

TPoint TCanvas::PenPos()
{
  // The pen position, single pixels, the clip box and MoveTo depend on no tool, so they skip
  // RequiredState and leave pending changes pending.
  TPoint p;
  GetCurrentPositionEx(FDC.get(), &p);
  return p;
}

TColor TCanvas::Pixels(int X, int Y)
{
  return GetPixel(FDC.get(), X, Y);
}

void TCanvas::SetPixels(int X, int Y, TColor Value)
{
  SetPixel(FDC.get(), X, Y, ColorToRGB(Value));
}

TRect TCanvas::ClipRect()
{
  TRect r;
  GetClipBox(FDC.get(), &r);
  return r;
}

void TCanvas::MoveTo(int X, int Y)
{
  MoveToEx(FDC.get(), X, Y, nullptr);
}
// Here and in the shapes below, passing Handle() brings the tools up to date first, and the
// leading :: reaches the global function, since the plain name would find the method itself.
void TCanvas::LineTo(int X, int Y)
{
  ::LineTo(Handle(), X, Y);
}
void TCanvas::Rectangle(int X1, int Y1, int X2, int Y2)
{
  ::Rectangle(Handle(), X1, Y1, X2, Y2);
}
void TCanvas::RoundRect(int X1, int Y1, int X2, int Y2, int X3, int Y3)
{
  ::RoundRect(Handle(), X1, Y1, X2, Y2, X3, Y3);
}
void TCanvas::Ellipse(int X1, int Y1, int X2, int Y2)
{
  ::Ellipse(Handle(), X1, Y1, X2, Y2);
}
void TCanvas::Arc(int X1, int Y1, int X2, int Y2, int X3, int Y3, int X4, int Y4)
{
  ::Arc(Handle(), X1, Y1, X2, Y2, X3, Y3, X4, Y4);
}
void TCanvas::Pie(int X1, int Y1, int X2, int Y2, int X3, int Y3, int X4, int Y4)
{
  ::Pie(Handle(), X1, Y1, X2, Y2, X3, Y3, X4, Y4);
}
void TCanvas::Chord(int X1, int Y1, int X2, int Y2, int X3, int Y3, int X4, int Y4)
{
  ::Chord(Handle(), X1, Y1, X2, Y2, X3, Y3, X4, Y4);
}
void TCanvas::Polygon(const TPoint* Points, int Count)
{
  ::Polygon(Handle(), Points, Count);
}
void TCanvas::Polyline(const TPoint* Points, int Count)
{
  ::Polyline(Handle(), Points, Count);
}
// The brush is passed explicitly. Whichever argument is evaluated first, both use the same handle,
// because the second request finds it already built.
void TCanvas::FillRect(const TRect& R)
{
  ::FillRect(Handle(), R, FBrush.Handle());
}
void TCanvas::FrameRect(const TRect& R)
{
  ::FrameRect(Handle(), R, FBrush.Handle());
}
void TCanvas::DrawFocusRect(const TRect& R)
{
  ::DrawFocusRect(Handle(), R);
}

void TCanvas::TextOut(int X, int Y, const std::string& Text)
{
  ::ExtTextOut(Handle(), X, Y, 0, nullptr, Text);
  // The pen goes past the text, stopping at the end of the int range.
  MoveTo(SatInt32(int64_t(X) + TextWidth(Text)), Y);
}

void TCanvas::TextRect(const TRect& R, int X, int Y, const std::string& Text)
{
  // ETO_OPAQUE fills R with the context's background colour before the text: the brush colour for
  // a solid brush, its complement for a hatched one.
  uint32_t options = ETO_CLIPPED | (FBrush.Style() != bsClear ? ETO_OPAQUE : 0);
  ::ExtTextOut(Handle(), X, Y, options, &R, Text);
}

TSize TCanvas::TextExtent(const std::string& Text)
{
  TSize s;
  // Measuring goes through Handle() because the extent depends on the font selected in the
  // context.
  GetTextExtentPoint32(Handle(), Text, &s);
  return s;
}

void TCanvas::Draw(int X, int Y, TBitmap* Graphic)
{
  if (!Graphic || Graphic->Empty()) return;
  // A plain blit cannot leave pixels out, so a transparent bitmap goes to StretchDraw at its own
  // size, where FCopyMode plays no part.
  if (Graphic->Transparent) {
    StretchDraw(Rect(X, Y, X + Graphic->Width(), Y + Graphic->Height()), Graphic);
    return;
  }
  BitBlt(Handle(), X, Y, Graphic->Width(), Graphic->Height(), Graphic->Canvas()->Handle(), 0, 0, FCopyMode);
}

namespace {
// Nearest-neighbour copy that leaves the destination alone where the source shows the key.
void StretchKeyed(TBitmap* Dest, const TRect& R, TBitmap* Src, TColor Key)
{
  int w = R.Width(), h = R.Height();
  // An empty or reversed rectangle draws nothing, which also keeps the divisions below from
  // dividing by zero.
  if (w <= 0 || h <= 0) return;
  // Only the loop bounds are clipped to the destination. Source positions are still counted from
  // R's own corner, so a rectangle hanging over the edge shows the right part of the picture.
  int x0 = std::max(0, R.Left), x1 = std::min(Dest->Width(), R.Right);
  int y0 = std::max(0, R.Top), y1 = std::min(Dest->Height(), R.Bottom);
  int sw = Src->Width(), sh = Src->Height();
  bool fast =
      Src->PixelFormat() == pf24bit && (Dest->PixelFormat() == pf24bit || Dest->PixelFormat() == pf32bit);
  // The key holds red in its low byte, while the rows store blue first: 0xFF8040 gives kr 0x40, kg
  // 0x80 and kb 0xFF.
  uint8_t kr = Key & 0xFF, kg = (Key >> 8) & 0xFF, kb = (Key >> 16) & 0xFF;
  int dbpp = Dest->PixelFormat() == pf32bit ? 4 : 3;
  for (int y = y0; y < y1; ++y) {
    // Stretching 4 rows to 8 maps offset 5 to 5 * 4 / 8 = row 2. The offset stays below h, so the
    // result stays below sh, and the 64-bit product cannot overflow.
    int sy = static_cast<int>(static_cast<int64_t>(y - R.Top) * sh / h);
    if (fast) {
      auto* srow = static_cast<const uint8_t*>(Src->ScanLine(sy));
      auto* drow = static_cast<uint8_t*>(Dest->ScanLine(y));
      for (int x = x0; x < x1; ++x) {
        const uint8_t* sp = srow + 3 * static_cast<int>(static_cast<int64_t>(x - R.Left) * sw / w);
        if (sp[0] == kb && sp[1] == kg && sp[2] == kr) continue;
        uint8_t* dp = drow + dbpp * x;
        // On a 32-bit destination the fourth byte keeps its value.
        dp[0] = sp[0];
        dp[1] = sp[1];
        dp[2] = sp[2];
      }
    } else {
      for (int x = x0; x < x1; ++x) {
        TColor c = Src->GetPixel(static_cast<int>(static_cast<int64_t>(x - R.Left) * sw / w), sy);
        if (c != Key) Dest->SetPixel(x, y, c);
      }
    }
  }
}
} // namespace

void TCanvas::StretchDraw(const TRect& R, TBitmap* Graphic)
{
  if (!Graphic || Graphic->Empty()) return;
  // The keyed copy writes into the bitmap itself, so a canvas without one falls through to the
  // opaque StretchBlt.
  if (Graphic->Transparent && FBitmap) {
    // With clNone the bottom left pixel supplies the key colour.
    TColor key = Graphic->TransparentColor == clNone ? Graphic->GetPixel(0, Graphic->Height() - 1)
                                                     : ColorToRGB(Graphic->TransparentColor);
    StretchKeyed(FBitmap, R, Graphic, key & 0xFFFFFF);
    // These pixels were written without the context, so the bitmap is told of the change here.
    FBitmap->Modified();
    return;
  }
  StretchBlt(Handle(), R.Left, R.Top, R.Width(), R.Height(), Graphic->Canvas()->Handle(), 0, 0,
             Graphic->Width(), Graphic->Height(), FCopyMode);
}

void TCanvas::CopyRect(const TRect& Dest, TCanvas* Canvas, const TRect& Source)
{
  if (!Canvas) return;
  StretchBlt(Handle(), Dest.Left, Dest.Top, Dest.Width(), Dest.Height(), Canvas->Handle(), Source.Left,
             Source.Top, Source.Width(), Source.Height(), FCopyMode);
}

void TCanvas::Lock()
{
  // FLockCount is touched only while FLock is held, hence the increment after locking and the
  // decrement before unlocking. The drawing methods do not take the lock themselves; callers
  // sharing a canvas hold it around their drawing.
  FLock.lock();
  ++FLockCount;
}

void TCanvas::Unlock()
{
  --FLockCount;
  FLock.unlock();
}

bool TCanvas::TryLock()
{
  // On false nothing was taken, so Unlock must not follow.
  if (!FLock.try_lock()) return false;
  ++FLockCount;
  return true;
}
