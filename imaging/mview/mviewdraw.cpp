// Drawing of one thumbnail cell into the back buffer: cell background, the image fitted into
// the cell (rounded and shadowed on request), the internal border, the captions, the 3D edges,
// the thumbnail border and the selection frame. A finished fitted picture goes into the
// thumbnail cache, so later paints only copy it; a cell whose shadowed picture could not show
// whole in the view keeps the shadow out of it and draws the shadow over the part that shows,
// at each paint, so the cost follows the view rather than the cell. The whole cell is drawn
// under gThreadCS so no loader replaces the record's pixels meanwhile.
#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

#include "imaging/core/iebitmap.h"
#include "imaging/core/ieblend.h"
#include "imaging/core/iecolor.h"
#include "imaging/core/ieglobals.h"
#include "imaging/core/ieresample.h"
#include "imaging/core/ieshadows.h"
#include "imaging/core/ieutils.h"
#include "imaging/core/ievirtuallist.h"
#include "imaging/io/vavevodio.h"
#include "imaging/mview/vavevodmview.h"
#include "imaging/proc/iesoftshadow.h"
#include "imaging/proc/vavevodproc.h"
#include "imaging/view/iepresetimages.h"
#include "platform/rtl/sysutils.h"

namespace {

// How many of n frames round the cell (X, Y, W, H) can touch Dest: a frame that already lies
// wholly outside it hides every wider one.
int VisibleFrames(int n, int X, int Y, int W, int H, TBitmap* Dest)
{
  const int64_t reach = std::max({int64_t(X), int64_t(Y), int64_t(Dest->Width()) - X - W,
                                  int64_t(Dest->Height()) - Y - H, int64_t(0)}) +
                        1;
  return static_cast<int>(std::min<int64_t>(n, reach));
}

void FillSolid(TCanvas* Canvas, TColor Color, int X1, int Y1, int X2, int Y2)
{
  if (X2 <= X1 || Y2 <= Y1) return;
  Canvas->Brush()->SetStyle(bsSolid);
  Canvas->Brush()->SetColor(Color);
  Canvas->FillRect(Rect(X1, Y1, X2, Y2));
}

} // namespace

std::string IETruncateCaption(TCanvas* Canvas, const std::string& Caption, int Width, TIEMTruncSide Side)
{
  // Characters, not bytes, are dropped: a cut inside a UTF-8 sequence would draw a broken one.
  std::vector<size_t> starts;
  for (size_t i = 0; i < Caption.size(); ++i)
    if (i == 0 || (static_cast<uint8_t>(Caption[i]) & 0xC0) != 0x80) starts.push_back(i);
  std::string text = Caption;
  const int len = static_cast<int>(starts.size());
  for (int k = 2; Canvas->TextWidth(text) > Width && len >= 2; ++k) {
    std::string piece = Side == iemtsLeft
                            ? (len - k > 0 ? Caption.substr(0, starts[static_cast<size_t>(len - k)]) : "")
                            : (k - 1 < len ? Caption.substr(starts[static_cast<size_t>(k - 1)]) : "");
    if (piece.empty()) break;
    text = Side == iemtsLeft ? piece + "..." : "..." + piece;
  }
  return text;
}

const std::string& TIEMText::CutCaption(TCanvas* Canvas, int Width)
{
  const TFont* f = Canvas->Font();
  if (!FCut.Valid || FCut.Caption != FCaption || FCut.Width != Width || FCut.Side != TruncSide ||
      FCut.FontName != f->Name() || FCut.FontHeight != f->Height() || FCut.Style != f->Style() ||
      FCut.Orientation != f->Orientation() || FCut.PixelsPerInch != f->PixelsPerInch()) {
    FCut.Text = IETruncateCaption(Canvas, FCaption, Width, TruncSide);
    FCut.Caption = FCaption;
    FCut.Width = Width;
    FCut.Side = TruncSide;
    FCut.FontName = f->Name();
    FCut.FontHeight = f->Height();
    FCut.Style = f->Style();
    FCut.Orientation = f->Orientation();
    FCut.PixelsPerInch = f->PixelsPerInch();
    FCut.Valid = true;
  }
  return FCut.Text;
}

// The picture of a cell fitted from a stored image for the cell's image area and look (Key):
// the same pixels whichever thread makes it, so a background load can make it before the paint
// needs it. False (fw, fh 0) when there is nothing to draw.
bool TVavevOdMView::FitCellPicture(TIEBitmap* Stored, const TIEImageInfo::TCacheKey& Key,
                                   bool ResampleOnMinor, TIEBitmap& Dest, TRect& InternalRect, int& fw,
                                   int& fh)
{
  const int W = Key.Width, IH = Key.Height, Radius = Key.Radius;
  const int iw = Stored->GetWidth(), ihs = Stored->GetHeight();
  if (ResampleOnMinor || iw > W || ihs > IH)
    IEFitResample(iw, ihs, std::max(W, 1), std::max(IH, 1), fw, fh);
  else {
    fw = iw;
    fh = ihs;
  }
  if (iw < 1 || ihs < 1 || fw < 1 || fh < 1) return false;
  Dest.SetLocation(ieMemory);
  const bool reduce1 = Stored->GetPixelFormat() == ie1g && (iw > fw || fh < ihs);
  const TIEPixelFormat format = reduce1 ? ie24RGB : Stored->GetPixelFormat();
  Dest.Allocate(fw, fh, format);
  if (fw == iw && fh == ihs)
    Stored->CopyRectTo(&Dest, 0, 0, 0, 0, iw, ihs);
  else
    _IEResampleIEBitmap(Stored, &Dest, reduce1 ? rfFastLinear : Key.Filter, nullptr, nullptr);
  if (Stored->GetHasAlphaChannel() && !Dest.GetHasAlphaChannel() && fw == iw && fh == ihs) {
    TIEBitmap* a = Stored->GetAlphaChannel();
    a->CopyRectTo(Dest.GetAlphaChannel(), 0, 0, 0, 0, iw, ihs);
    Dest.GetAlphaChannel()->SetFull(a->Full());
  }
  if (Radius > 0) _IERoundImage(&Dest, Radius, Radius, nullptr, nullptr);
  InternalRect = Rect(0, 0, fw, fh);
  if (Key.Shadow.Enabled) {
    if (Dest.GetPixelFormat() != ie24RGB) Dest.ConvertToPixelFormat(ie24RGB);
    const int g = IEShadowMargin(Key.Shadow.Radius, Key.Shadow.OffsetX, Key.Shadow.OffsetY);
    const int sw = fw + g, sh = fh + g;
    if (!Key.ShadowAtPaint) {
      TIEBitmap shadowed;
      Dest.SwitchTo(&shadowed);
      _IEAddSoftShadow(&shadowed, Key.Shadow.Radius, Key.Shadow.OffsetX, Key.Shadow.OffsetY, true,
                       TRGB{0, 0, 0}, nullptr, nullptr);
      Dest.Allocate(fw, fh, ie24RGB);
      _IEResampleIEBitmap(&shadowed, &Dest, rfNone, nullptr, nullptr);
    }
    const double sx = static_cast<double>(fw) / sw, sy = static_cast<double>(fh) / sh;
    const int ox = (sw - fw) / 2, oy = (sh - fh) / 2;
    InternalRect = Rect(static_cast<int>(ox * sx), static_cast<int>(oy * sy),
                        static_cast<int>((fw + ox) * sx) + 1, static_cast<int>((fh + oy) * sy) + 1);
  }
  return true;
}

namespace {

// The part V (in the picture's pixels) of the picture FitCellPicture makes with the shadow S
// from its Picture without one: the shadow grows the picture by its margin, and the grown
// picture is stretched back to the picture's size, nearest pixel, with the colour of fully
// transparent pixels gray (as _IEResampleIEBitmap leaves them). Only the grown pixels the part
// shows are made.
void ShadowedPart(TIEBitmap* Picture, const TIEVSoftShadow& S, const TRect& V, TIEBitmap& Out)
{
  const int fw = Picture->GetWidth(), fh = Picture->GetHeight();
  const int g = IEShadowMargin(S.Radius, S.OffsetX, S.OffsetY);
  const int sw = fw + g, sh = fh + g;
  // The stretch's own mapping (_IEBmpStretchEx).
  const double xr = static_cast<double>(sw) / fw, yr = static_cast<double>(sh) / fh;
  auto mapX = [&](int x) { return imin(Trunc(xr * x), sw - 1); };
  auto mapY = [&](int y) { return imin(Trunc(yr * y), sh - 1); };
  const TRect grownPart = Rect(mapX(V.Left), mapY(V.Top), mapX(V.Right - 1) + 1, mapY(V.Bottom - 1) + 1);
  TIEBitmap grown;
  grown.SetLocation(ieMemory);
  _IESoftShadowWindow(Picture, S.Radius, S.OffsetX, S.OffsetY, TRGB{0, 0, 0}, grownPart, &grown);
  if (grown.GetWidth() != grownPart.Right - grownPart.Left ||
      grown.GetHeight() != grownPart.Bottom - grownPart.Top)
    return; // nothing made (a picture the shadow cannot take): nothing drawn
  const int w = V.Right - V.Left, h = V.Bottom - V.Top;
  Out.SetLocation(ieMemory);
  Out.Allocate(w, h, ie24RGB);
  TIEBitmap* alpha = Out.GetAlphaChannel();
  TIEBitmap* grownAlpha = grown.GetAlphaChannel();
  std::vector<int> columns(static_cast<size_t>(w));
  for (int x = 0; x < w; ++x)
    columns[static_cast<size_t>(x)] = mapX(V.Left + x) - grownPart.Left;
  const TRGB gray = CreateRGB(128, 128, 128);
  for (int y = 0; y < h; ++y) {
    const int gy = mapY(V.Top + y) - grownPart.Top;
    const auto* gr = static_cast<const TRGB*>(grown.GetScanLine(gy));
    const auto* ga = static_cast<const uint8_t*>(grownAlpha->GetScanLine(gy));
    auto* o = static_cast<TRGB*>(Out.GetScanLine(y));
    auto* oa = static_cast<uint8_t*>(alpha->GetScanLine(y));
    for (int x = 0; x < w; ++x) {
      const int gx = columns[static_cast<size_t>(x)];
      oa[x] = ga[gx];
      o[x] = ga[gx] ? gr[gx] : gray;
    }
  }
  alpha->SetFull(false);
}

} // namespace

TIEImageInfo::TCacheKey TVavevOdMView::CellKey(int W, int IH, int Radius) const
{
  TIEImageInfo::TCacheKey key{W, IH, Radius, ThumbnailDisplayFilter, SoftShadow};
  if (key.Shadow.Enabled) {
    // Baked into the fitted picture while the grown picture could show whole in the view.
    const int64_t g = IEShadowMargin(key.Shadow.Radius, key.Shadow.OffsetX, key.Shadow.OffsetY);
    key.ShadowAtPaint =
        (std::max(W, 1) + g) * (std::max(IH, 1) + g) > int64_t(ClientWidth()) * ClientHeight();
  }
  return key;
}

void TVavevOdMView::DrawCellPicture(TBitmap* Dest, TIEBitmap* Picture, const TIEImageInfo::TCacheKey& Key,
                                    int ix, int iy)
{
  const int fw = Picture->GetWidth(), fh = Picture->GetHeight();
  TIERenderTables tables;
  if (!Key.Shadow.Enabled || !Key.ShadowAtPaint || Picture->GetPixelFormat() != ie24RGB) {
    // With the alpha channel as the first drawing used it: a cached cell looks as a fresh one.
    Picture->RenderToTBitmap(Dest, tables, nullptr, ix, iy, fw, fh, 0, 0, fw, fh, FEnableAlphaChannel, false,
                             255, rfNone, true, ielNormal);
    return;
  }
  // The part of the picture inside Dest, in the picture's pixels.
  const TRect part = Rect(int(std::max<int64_t>(0, -int64_t(ix))), int(std::max<int64_t>(0, -int64_t(iy))),
                          int(std::min<int64_t>(fw, int64_t(Dest->Width()) - ix)),
                          int(std::min<int64_t>(fh, int64_t(Dest->Height()) - iy)));
  if (part.Right <= part.Left || part.Bottom <= part.Top) return;
  TIEBitmap shown;
  ShadowedPart(Picture, Key.Shadow, part, shown);
  if (shown.IsEmpty()) return;
  const int w = part.Right - part.Left, h = part.Bottom - part.Top;
  shown.RenderToTBitmap(Dest, tables, nullptr, ix + part.Left, iy + part.Top, w, h, 0, 0, w, h,
                        FEnableAlphaChannel, false, 255, rfNone, true, ielNormal);
}

// The cell look a background load should fit its picture for: that of the last cell drawn, or
// before any, the plain cell's (no handler, no info caption). A guess that proves wrong only
// costs the fit at paint time.
TIEImageInfo::TCacheKey TVavevOdMView::ExpectedCellKey() const
{
  if (FDrawnCellKey) return *FDrawnCellKey;
  const int topGap = FShowText ? FUpperGap : FBaseUpperGap;
  const int bottomGap = FShowText ? FBottomGap : FBaseBottomGap;
  int W = FThumbWidth, H = FThumbHeight;
  if (HasPresetFrame()) {
    W = FPresetFrameRect.Right - FPresetFrameRect.Left;
    H = FPresetFrameRect.Bottom - FPresetFrameRect.Top;
  }
  const int radius = ThumbnailsRoundness > 0 ? std::min(W, H) / ThumbnailsRoundness : 0;
  return CellKey(W, H - bottomGap - topGap, radius);
}

// The image part of a cell: from the cache when a finished thumbnail exists, else fitted from
// the stored image (and cached). Gives the picture's place and size.
void TVavevOdMView::DrawCellImage(TBitmap* Dest, TIEImageInfo& Info, int X, int Y, int W, int IH, int TopGap,
                                  int Radius, int& ix, int& iy, int& fw, int& fh)
{
  fw = fh = 0;
  ix = X;
  iy = Y + TopGap;
  // A thumbnail cached for another cell size or look is drawn again from the stored image (one
  // whose pixels were given back keeps showing the old thumbnail rather than nothing).
  const TIEImageInfo::TCacheKey key = CellKey(W, IH, Radius);
  FDrawnCellKey = key;
  if (Info.CacheImage && Info.StoreImage && !(Info.CacheKey == key)) {
    FCacheList->Delete(Info.CacheImage);
    Info.CacheImage = nullptr;
  }
  if (Info.StoreImage && !Info.CacheImage) {
    TIEBitmap* stored = FImageList->GetBitmap(Info.StoreImage);
    if (!stored) return;
    TIEBitmap dest;
    const bool drawn = FitCellPicture(stored, key, FEnableResamplingOnMinor, dest, Info.InternalRect, fw, fh);
    FImageList->ReleaseBitmap(stored, false);
    ix = X + std::abs(W - fw) / 2;
    iy = Y + TopGap + std::abs(IH - fh) / 2;
    if (!drawn) {
      fw = fh = 0;
      return;
    }
    DrawCellPicture(Dest, &dest, key, ix, iy);
    if (FEnableImageCaching) {
      Info.CacheImage = FCacheList->AddIEBitmap(&dest);
      Info.CacheKey = key;
      FCacheList->SetImageOriginalWidth(Info.CacheImage, FImageList->GetImageOriginalWidth(Info.StoreImage));
      FCacheList->SetImageOriginalHeight(Info.CacheImage,
                                         FImageList->GetImageOriginalHeight(Info.StoreImage));
    }
  } else if (Info.CacheImage) {
    fw = FCacheList->GetImageWidth(Info.CacheImage);
    fh = FCacheList->GetImageHeight(Info.CacheImage);
    ix = X + std::abs(W - fw) / 2;
    iy = Y + TopGap + std::abs(IH - fh) / 2;
    const int bits = FCacheList->GetImageBitCount(Info.CacheImage);
    if (bits != 1 && bits != 24) return;
    if (TIEBitmap* cached = FCacheList->GetBitmap(Info.CacheImage)) {
      // As the picture was made (kept for another look, it shows until the stored image is back).
      DrawCellPicture(Dest, cached, Info.CacheKey, ix, iy);
      FCacheList->ReleaseBitmap(cached, false);
    }
  }
}

// Top, info and bottom captions; gives the bottom caption's text height and band height.
void TVavevOdMView::DrawCaptions(TBitmap* Dest, TIEImageInfo& Info, bool Selected, int X, int Y, int W, int H,
                                 int BottomGap, int ih, int& th, int& bh)
{
  th = 0;
  bh = 0;
  if (!FShowText) return;
  TCanvas* canvas = Dest->Canvas();
  const bool highlight = Selected && FSelectionStyle == iessACD;
  auto prepare = [&](TIEMText* t) {
    canvas->Font()->Assign(t->Font());
    canvas->Brush()->SetStyle(t->BackgroundStyle);
    if (highlight) {
      canvas->Font()->SetColor(clHighlightText);
      if (t->BackgroundStyle != bsClear) canvas->Brush()->SetColor(clHighlight);
    } else if (t->BackgroundStyle != bsClear) {
      canvas->Brush()->SetColor(t->Background);
    }
    return t->CutCaption(canvas, W);
  };
  if (TIEMText* t = Info.TopText.get(); !t->Caption().empty()) {
    const std::string text = prepare(t);
    if (FStyle == iemsFlat && t->BackgroundStyle != bsSolid)
      canvas->FillRect(Rect(X, Y, X + W, Y + canvas->TextHeight(text)));
    canvas->TextOut(X + (W - canvas->TextWidth(text)) / 2, Y, text);
  }
  if (TIEMText* t = Info.InfoText.get(); !t->Caption().empty()) {
    const std::string text = prepare(t);
    if (FStyle == iemsFlat && t->BackgroundStyle == bsSolid)
      canvas->FillRect(Rect(X, Y + H - BottomGap - ih, X + W, Y + H - BottomGap));
    canvas->TextOut(X + (W - canvas->TextWidth(text)) / 2, Y + H - BottomGap - ih, text);
  }
  if (TIEMText* t = Info.BottomText.get(); !t->Caption().empty()) {
    const std::string text = prepare(t);
    th = canvas->TextHeight(text);
    if (t->BackgroundStyle == bsSolid) canvas->FillRect(Rect(X, Y + H - th - 1, X + W, Y + H));
    canvas->TextOut(X + 1 + (W - canvas->TextWidth(text) - 2) / 2, Y + H - th - 1, text);
    bh = th + 3;
  }
}

void TVavevOdMView::DrawImage(TBitmap* Dest, TIEImageInfo& Info, int idx, bool Selected)
{
  std::lock_guard lock(gThreadCS);
  // A handler may delete the entry (or clear the list): the cell is then left as it is.
  const TEntryWatch watch(this, idx);
  auto gone = [&] { return !watch.Here(); };
  TCanvas* canvas = Dest->Canvas();
  const int topGap = FShowText ? FUpperGap : FBaseUpperGap;
  const int bottomGap = FShowText ? FBottomGap : FBaseBottomGap;
  int W = FThumbWidth, H = FThumbHeight, X = Info.X - FViewX, Y = Info.Y - FViewY;
  if (auto keep = OnBeforeImageDraw) {
    keep(this, idx, X, Y, canvas);
    if (gone()) return;
  }
  const bool framed = HasPresetFrame();
  if (framed) {
    TIEBitmap* frame = idx == FSelectedItem ? FPresetFrameSelected.get() : FPresetFrame.get();
    frame->RenderToTBitmapEx(Dest, X, Y, FThumbWidth, FThumbHeight, 0, 0, frame->GetWidth(),
                             frame->GetHeight(), 255, rfNone, ielNormal);
    W = FPresetFrameRect.Right - FPresetFrameRect.Left;
    H = FPresetFrameRect.Bottom - FPresetFrameRect.Top;
    X += FPresetFrameRect.Left;
    Y += FPresetFrameRect.Top;
  }
  if (auto keep = OnBeforeImageDrawEx) {
    TRect thumb = Rect(0, 0, W, H);
    keep(this, idx, X, Y, Dest, thumb);
    if (gone()) return;
    W = thumb.Right - thumb.Left;
    H = thumb.Bottom - thumb.Top;
    X += thumb.Left;
    Y += thumb.Top;
  }
  int ih = 0;
  if (FShowText && !Info.InfoText->Caption().empty()) {
    canvas->Font()->Assign(Info.InfoText->Font());
    ih = canvas->TextHeight(Info.InfoText->Caption());
  }
  const int IH = H - bottomGap - topGap - ih;
  TColor cellColor = ThumbnailsBackground;
  if (Selected && FSelectionStyle == iessACD)
    cellColor = clHighlight;
  else if (FDrawImageBackground)
    cellColor = Info.Background;
  if (FFillThumbnail)
    IEDrawBackground(ComponentState(), canvas, Dest, FThumbnailsBackgroundStyle, cellColor, X, Y, W, H, 0, 0,
                     0, 0, FChessboardSize, FChessboardBrushStyle, FGradientEndColor, nullptr, iewoNormal);
  int ix, iy, fw, fh;
  const bool hasImage = Info.StoreImage || Info.CacheImage;
  const int radius = ThumbnailsRoundness > 0 ? std::min(W, H) / ThumbnailsRoundness : 0;
  DrawCellImage(Dest, Info, X, Y, W, IH, topGap, radius, ix, iy, fw, fh);
  if (hasImage) {
    if (FThumbnailsInternalBorder) {
      canvas->Pen()->SetColor(FThumbnailsInternalBorderColor);
      canvas->Pen()->SetWidth(1);
      canvas->Pen()->SetStyle(psSolid);
      canvas->Brush()->SetStyle(bsClear);
      canvas->Rectangle(ix + Info.InternalRect.Left, iy + Info.InternalRect.Top, ix + Info.InternalRect.Right,
                        iy + Info.InternalRect.Bottom);
    }
    if (FFillThumbnail) {
      FillSolid(canvas, cellColor, X, Y, ix, Y + H);
      FillSolid(canvas, cellColor, ix + fw, Y, X + W, Y + H);
      FillSolid(canvas, cellColor, ix, Y, ix + fw, iy);
      FillSolid(canvas, cellColor, ix, iy + fh, ix + fw, Y + H);
    }
  }
  int th, bh;
  DrawCaptions(Dest, Info, Selected, X, Y, W, H, bottomGap, ih, th, bh);
  if (FStyle == iemsACD) {
    if (hasImage && fw > 0 && fh > 0)
      IEDraw3DRect(canvas, ix, iy, ix + fw - 1, iy + fh - 1, 0x808080, clWhite);
    if (topGap + bottomGap > 0 || (FShowText && !Info.InfoText->Caption().empty()))
      IEDraw3DRect(canvas, X, Y, X + W - 1, Y + H - 1 - bh, clWhite, clBlack);
    if (FShowText && !Info.BottomText->Caption().empty())
      IEDraw3DRect(canvas, X, Y + H - th - 1, X + W - 1, Y + H - 1, 0x808080, clWhite);
  }
  if (auto keep = OnImageDraw) {
    keep(this, idx, X, Y, canvas);
    if (watch.ViewGone()) return;
  }
  canvas->Brush()->SetStyle(bsClear);
  canvas->Pen()->SetStyle(psSolid);
  canvas->Pen()->SetWidth(1);
  if (FThumbnailsBorderWidth > 0) {
    canvas->Pen()->SetColor(FThumbnailsBorderColor);
    for (int i = 1, n = VisibleFrames(FThumbnailsBorderWidth, X, Y, W, H, Dest); i <= n; ++i) {
      if (radius > 0)
        canvas->RoundRect(X - i, Y - i, X + W + i, Y + H + i, radius, radius);
      else
        canvas->Rectangle(X - i, Y - i, X + W + i, Y + H + i);
    }
  }
  if (Selected && FSelectionStyle != iessACD && !OnBeforeImageDrawEx && !framed) {
    canvas->Pen()->SetColor(FSelectionColor);
    const int n = VisibleFrames(Focused() ? FSelectionWidth : FSelectionWidthNoFocus, X, Y, W, H, Dest);
    for (int i = 1; i <= n; ++i)
      canvas->Rectangle(X - i, Y - i, X + W + i, Y + H + i);
  }
}

// ---- cell settings ----------------------------------------------------------------------------

void TVavevOdMView::SetStyle(TIEMStyle Value)
{
  if (Value == FStyle) return;
  FStyle = Value;
  Update();
}

void TVavevOdMView::SetThumbnailsBorderWidth(int Value)
{
  if (Value == FThumbnailsBorderWidth) return;
  FThumbnailsBorderWidth = Value;
  Update();
}

void TVavevOdMView::SetThumbnailsBorderColor(TColor Value)
{
  if (Value == FThumbnailsBorderColor) return;
  FThumbnailsBorderColor = Value;
  Update();
}

void TVavevOdMView::SetThumbnailsInternalBorder(bool Value)
{
  if (Value == FThumbnailsInternalBorder) return;
  FThumbnailsInternalBorder = Value;
  Update();
}

void TVavevOdMView::SetThumbnailsInternalBorderColor(TColor Value)
{
  if (Value == FThumbnailsInternalBorderColor) return;
  FThumbnailsInternalBorderColor = Value;
  Update();
}

void TVavevOdMView::SetDrawImageBackground(bool Value)
{
  FDrawImageBackground = Value;
  Update();
}

void TVavevOdMView::SetEnableAlphaChannel(bool Value)
{
  FEnableAlphaChannel = Value;
  Update();
}

void TVavevOdMView::SetFillThumbnail(bool Value)
{
  FFillThumbnail = Value;
  Update();
}

void TVavevOdMView::SetShowText(bool Value)
{
  FShowText = Value;
  Update();
}

void TVavevOdMView::SetPresetThumbnailFrame(int Index, TColor Color, TColor SelectedColor)
{
  const std::vector<TIEPresetImage>& presets = iegPresetImages();
  if (Index < 0 || Index >= static_cast<int>(presets.size())) return;
  const TIEPresetImage& preset = presets[static_cast<size_t>(Index)];
  SetEnableAlphaChannel(true);
  SetFillThumbnail(false);
  SetSelectionWidth(0);
  SetShowText(false);
  SetStyle(iemsFlat);
  SetDrawImageBackground(false);
  auto frame = std::make_unique<TIEBitmap>();
  {
    TVavevOdIO io(this);
    io.SetAttachedIEBitmap(frame.get());
    io.LoadFromBuffer(preset.Data, preset.Size, preset.FileType);
    io.SetAttachedIEBitmap(nullptr);
    if (io.Aborting || frame->IsEmpty()) return;
  }
  auto selected = std::make_unique<TIEBitmap>();
  selected->Assign(frame.get());
  // White parts take the colour: every channel lowered by what the colour lacks of white.
  auto tint = [this](TIEBitmap* Bitmap, TColor C) {
    const TRGB rgb = TColor2TRGB(ColorToRGB(C));
    TVavevOdProc proc(this);
    proc.SetAutoUndo(false);
    proc.SetAttachedIEBitmap(Bitmap);
    proc.IntensityRGBall(rgb.r - 255, rgb.g - 255, rgb.b - 255);
    proc.SetAttachedIEBitmap(nullptr);
  };
  tint(selected.get(), SelectedColor);
  tint(frame.get(), Color);
  FPresetFrame = std::move(frame);
  FPresetFrameSelected = std::move(selected);
  FPresetFrameRect = preset.Rect;
  SetThumbWidth(FPresetFrame->GetWidth());
  SetThumbHeight(FPresetFrame->GetHeight());
  Update();
}
