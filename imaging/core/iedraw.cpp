// Drawing helpers and the hint window. DrawDib contexts are entries of a small table, so a
// stale or made-up handle is refused instead of followed.
#include "imaging/core/iedraw.h"

#include "imaging/core/ieglobals.h"
#include "imaging/core/ieshadows.h"

#include <algorithm>
#include <mutex>
#include <set>

namespace {
// Guards the context set, the handle counter and the palette owner. It is not recursive, so code
// already holding it must not call KnownContext.
std::mutex gDrawDibLock;
std::set<HDRAWDIB> gDrawDibContexts;
// Starts at 1 because 0 means no context. Handles count upward and closed ones are not handed out
// again, which keeps a stale handle from matching a newer context.
HDRAWDIB gNextDrawDib = 1;
// The context whose palette the screen shows (screens of 8 bits or fewer), 0 for none.
HDRAWDIB gScreenPaletteOwner = 0;

bool KnownContext(HDRAWDIB Context)
{
  std::lock_guard<std::mutex> lock(gDrawDibLock);
  return gDrawDibContexts.count(Context) != 0;
}
} // namespace

HDRAWDIB IEDrawDibOpen()
{
  std::lock_guard<std::mutex> lock(gDrawDibLock);
  HDRAWDIB h = gNextDrawDib++;
  gDrawDibContexts.insert(h);
  return h;
}

bool IEDrawDibClose(HDRAWDIB Context)
{
  std::lock_guard<std::mutex> lock(gDrawDibLock);
  // A closed context must not stay recorded as the owner of the screen's palette.
  if (gScreenPaletteOwner == Context) gScreenPaletteOwner = 0;
  return gDrawDibContexts.erase(Context) != 0;
}

bool IEDrawDibDraw(HDRAWDIB Context, HDC DC, int XDst, int YDst, int DstWidth, int DstHeight,
                   const BITMAPINFO* Header, const void* Bits, int XSrc, int YSrc, int SrcWidth,
                   int SrcHeight, uint32_t Flags)
{
  (void)Flags;
  // KnownContext releases the lock before returning, so the stretch itself runs without blocking
  // other contexts.
  if (!KnownContext(Context) || !DC || !Header || !Bits) return false;
  return StretchDIBits(DC, XDst, YDst, DstWidth, DstHeight, XSrc, YSrc, SrcWidth, SrcHeight, Bits, Header,
                       DIB_RGB_COLORS, SRCCOPY) != 0;
}

int IEDrawDibRealize(HDRAWDIB Context, HDC DC, bool Background)
{
  std::lock_guard<std::mutex> lock(gDrawDibLock);
  // Looks in the set directly because the lock is already held. On an 8-bit screen the first
  // foreground call for a context returns 256 and a repeat returns 0, until another context has
  // taken over the palette.
  if (!DC || gDrawDibContexts.count(Context) == 0 || gSystemColors > 8 || Background ||
      gScreenPaletteOwner == Context)
    return 0;
  gScreenPaletteOwner = Context;
  return kDrawDibPaletteSize;
}

void DrawDib(HDC DC, int XDst, int YDst, int DstWidth, int DstHeight, const BITMAPINFO* Header,
             const void* Bits, int XSrc, int YSrc, int SrcWidth, int SrcHeight)
{
  if (!DC || !Header || !Bits) return;
  SetStretchBltMode(DC, HALFTONE);
  StretchDIBits(DC, XDst, YDst, DstWidth, DstHeight, XSrc, YSrc, SrcWidth, SrcHeight, Bits, Header,
                DIB_RGB_COLORS, SRCCOPY);
}

void DrawDibDrawEmu(HDRAWDIB Context, HDC DC, int XDst, int YDst, int DstWidth, int DstHeight,
                    const BITMAPINFO* Header, const void* Bits, int XSrc, int YSrc, int SrcWidth,
                    int SrcHeight, uint32_t Flags)
{
  if (!DC || !Header || !Bits) return;
  // Only a context opened here is closed at the end; one passed in stays open. A non-zero but
  // unknown handle draws nothing, as IEDrawDibDraw refuses it and there is no fallback.
  bool own = Context == 0 && Header->bmiHeader.biBitCount == 24;
  if (own) Context = IEDrawDibOpen();
  if (Context)
    IEDrawDibDraw(Context, DC, XDst, YDst, DstWidth, DstHeight, Header, Bits, XSrc, YSrc, SrcWidth, SrcHeight,
                  Flags);
  else
    StretchDIBits(DC, XDst, YDst, DstWidth, DstHeight, XSrc, YSrc, SrcWidth, SrcHeight, Bits, Header,
                  DIB_RGB_COLORS, SRCCOPY);
  if (own) IEDrawDibClose(Context);
}

void IEDrawHint(TCanvas* Canvas, int& X, int& Y, const std::string& Text, TFont* Font, TBrush* Brush,
                TBitmap*& Saved, int MaxX, int MaxY, TColor Color1, TColor Color2)
{
  if (!Canvas) return;
  if (Font) Canvas->SetFont(Font);
  if (Brush) Canvas->SetBrush(Brush);
  // Measured after the font is set, since the size depends on it.
  int w = Canvas->TextWidth(Text) + 12, h = Canvas->TextHeight(Text) + 12;
  // For a text 100 wide, w is 112; with MaxX 640, an X of 600 moves back to 640 - 112 - 1 = 527.
  X = std::min(std::max(X, 0), MaxX - w - 1);
  Y = std::min(std::max(Y, 0), MaxY - h - 1);
  // A bitmap from an earlier call is reused. It remains with the caller, who can paint it back at
  // the returned X and Y to remove the hint.
  if (!Saved) Saved = new TBitmap;
  Saved->SetPixelFormat(pf24bit);
  Saved->SetSize(w, h);
  Saved->Canvas()->SetCopyMode(cmSrcCopy);
  // The background has to be saved before the fill below covers it.
  Saved->Canvas()->CopyRect(TRect{0, 0, w, h}, Canvas, TRect{X, Y, X + w, Y + h});
  // The box starts 6 pixels inside the saved area and the text 3 further in: for a text 100 wide
  // the box is 106 wide, with 3 pixels free on either side.
  Canvas->FillRect(TRect{X + 6, Y + 6, X + w, Y + h});
  IEDraw3DRect(Canvas, X + 6, Y + 6, X + w - 1, Y + h - 1, Color1, Color2);
  Canvas->TextOut(X + 9, Y + 9, Text);
}

// ---- TIEHint ----------------------------------------------------------------------------------

TIEHint::TIEHint(TComponent* Owner) : TCustomControl(Owner), FFont(std::make_unique<TFont>())
{
  FFont->SetColor(clBlack);
  SetVisible(false);
  SetColor(static_cast<TColor>(0xE0FFFF));
  SetFloatingPopup();
  Canvas()->Brush()->SetStyle(bsClear);
  // SetText measures with the canvas font, so it is put in place before any text arrives.
  Canvas()->SetFont(FFont.get());
}

TIEHint::~TIEHint() = default;

void TIEHint::SetText(const std::string& Text)
{
  FText = Text;
  TCanvas* c = Canvas();
  SetBounds(Left(), Top(), c->TextWidth(Text) + 4, c->TextHeight(Text) + 4);
  Invalidate();
}

void TIEHint::SetFont(TFont* Font)
{
  if (!Font) return;
  // FFont takes over the values while the caller keeps its own object. The window is sized in
  // SetText, so a new font affects the size only at the next SetText.
  FFont->Assign(Font);
  Canvas()->SetFont(FFont.get());
  Invalidate();
}

void TIEHint::Paint()
{
  TCanvas* c = Canvas();
  // Solid for the background fill, then clear again so the text is drawn without a box of its own.
  c->Brush()->SetStyle(bsSolid);
  c->Brush()->SetColor(Color());
  c->FillRect(TRect{0, 0, Width(), Height()});
  c->Brush()->SetStyle(bsClear);
  c->TextOut(1, 1, FText);
  // The raised outer edge round the whole window.
  TRect r{0, 0, Width(), Height()};
  // Drawn last, or the background fill would cover the edge.
  DrawEdge(c->Handle(), r, BDR_RAISEDOUTER, BF_RECT);
}
