// Clipboard and selection editing of TVavevOdProc: copy, cut and paste (replacing the image, at a
// point, or into the selection), clearing and cropping. The clipboard gets a DIB, which other
// programs read, and with Raw the lossless raw dump; pastes take the raw dump when it is there.
#include <algorithm>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iedib.h"
#include "imaging/core/iemask.h"
#include "imaging/core/iestretch.h"
#include "imaging/core/ieview.h"
#include "imaging/proc/ieclipboard.h"
#include "imaging/proc/vavevodproc.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/sysutils.h"
#include "platform/ui/clipboard.h"

namespace {
// Opened for the time of a scope; Ok false when another user holds it.
struct TClipboardScope
{
  // The clipboard opens when the scope object is built, so callers test Ok before touching it.
  bool Ok = OpenClipboard(0);
  ~TClipboardScope()
  {
    // A failed open leaves nothing to close, and the close runs on early returns too.
    if (Ok) CloseClipboard();
  }
};

double FillValue(TColor C)
{
  // The mask drops the byte above the three colour channels: 0x020000FF from ColorToRGB gives
  // 255.0.
  return static_cast<double>(ColorToRGB(C) & 0xFFFFFF);
}

// A copy of Source in the pixel format of Like (the pastes keep the working image's format).
void MatchFormat(TIEBitmap* Source, TIEBitmap* Like)
{
  // Source is converted in place and Like is only read; equal formats skip the conversion.
  if (Source->GetPixelFormat() != Like->GetPixelFormat()) Source->SetPixelFormat(Like->GetPixelFormat());
}
} // namespace

void TVavevOdProc::CopyToClipboard(bool Raw)
{
  // The empty set asks for no particular pixel format, so the image is copied in the one it has.
  if (!MakeConsistentBitmap(TIEPixelFormatSet{})) return;
  TClipboardScope cb;
  if (!cb.Ok) return;
  // Emptying comes before the first SetClipboardData: it drops the formats of the previous owner,
  // so an old raw dump cannot sit beside the new DIB.
  EmptyClipboard();
  SetClipboardData(CF_DIB, _CopyBitmaptoDIBEx(FIEBitmap, 0, 0, 0, 0));
  if (Raw) SetClipboardData(IEClipboardRawFormat(), IERawDumpOf(FIEBitmap));
}

void TVavevOdProc::SelCopyToClip(bool Raw)
{
  if (!MakeConsistentBitmap(TIEPixelFormatSet{})) return;
  int x1, y1, x2, y2, n;
  TPoint* poly;
  TIEMask* mask;
  // Without a selection the whole image is copied. The call comes before this method's own scope,
  // because CopyToClipboard opens the clipboard itself.
  if (!GetReSel(x1, y1, x2, y2, poly, n, mask)) {
    CopyToClipboard(Raw);
    return;
  }
  TClipboardScope cb;
  if (!cb.Ok) return;
  EmptyClipboard();
  if (!mask || mask->IsEmpty()) {
    SetClipboardData(CF_DIB, _CopyBitmaptoDIBEx(FIEBitmap, x1, y1, x2, y2));
    if (Raw) {
      // x2 and y2 lie one past the selection, so a selection from x1 = 10 to x2 = 30 gives a
      // region 20 pixels wide.
      TIEBitmap region(x2 - x1, y2 - y1, FIEBitmap->GetPixelFormat());
      FIEBitmap->CopyRectTo(&region, x1, y1, 0, 0, x2 - x1, y2 - y1);
      SetClipboardData(IEClipboardRawFormat(), IERawDumpOf(&region));
    }
    return;
  }
  TIEBitmap cut;
  // The DIB takes the masked pixels with the background colour around them.
  FIEBitmap->CopyWithMask1(&cut, mask, Background());
  SetClipboardData(CF_DIB, _CopyBitmaptoDIBEx(&cut, 0, 0, 0, 0));
  if (Raw) {
    // Black round the selected pixels, whatever the background.
    TIEBitmap black;
    FIEBitmap->CopyWithMask1(&black, mask, 0);
    SetClipboardData(IEClipboardRawFormat(), IERawDumpOf(&black));
  }
}

void TVavevOdProc::SelCutToClip(bool Raw)
{
  if (!MakeConsistentBitmap(TIEPixelFormatSet{})) return;
  int x1, y1, x2, y2, n;
  TPoint* poly;
  TIEMask* mask;
  if (!GetReSel(x1, y1, x2, y2, poly, n, mask)) return;
  {
    // A cut whose copy cannot reach the clipboard would only lose the pixels: it stops here.
    TClipboardScope probe;
    // The probe closes at the end of this block, before SelCopyToClip opens the clipboard again.
    // Returning here also comes before the undo entry, so a refused cut adds no step.
    if (!probe.Ok) return;
  }
  if (FAutoUndo) SaveUndoCaptioned("SelCutToClip", ieuImage);
  // The copy must precede the clearing below, or the clipboard would receive the background
  // instead of the selected pixels.
  SelCopyToClip(Raw);
  // FillRect takes inclusive corners, hence the minus one: x1 = 10 and x2 = 30 fill columns 10 to
  // 29.
  if (!mask || mask->IsEmpty())
    FIEBitmap->FillRect(x1, y1, x2 - 1, y2 - 1, FillValue(Background()));
  else
    _ClearSelMaskEx(FIEBitmap, mask, Background());
  Update();
}

void TVavevOdProc::PasteFromClipboard()
{
  if (!MakeConsistentBitmap(TIEPixelFormatSet{})) return;
  std::unique_ptr<TIEBitmap> pasted;
  bool raw = false;
  {
    TClipboardScope cb;
    if (!cb.Ok) return;
    // The image is fetched into an object owned here, so the clipboard can be released before the
    // undo entry and the assignment.
    pasted = IEClipboardImage(raw);
  }
  if (!pasted) return;
  if (FAutoUndo) SaveUndoCaptioned("PasteFromClipboard", ieuImage);
  // The pasted image replaces the current one without MatchFormat, unlike the pastes that write
  // into the existing image.
  FIEBitmap->Assign(pasted.get());
  Update();
}

void TVavevOdProc::PointPasteFromClip(int x, int y, bool MergeAlpha)
{
  if (!MakeConsistentBitmap(TIEPixelFormatSet{})) return;
  if (FAttachedView) {
    // With a view attached, x and y come in as view coordinates and are turned into bitmap ones;
    // without it they are taken as bitmap coordinates already. Everything below, the undo caption
    // included, uses the result.
    const TPoint p = FAttachedView->SelectionPointToBitmap(x, y);
    x = p.X;
    y = p.Y;
  }
  std::unique_ptr<TIEBitmap> pasted;
  bool raw = false;
  {
    TClipboardScope cb;
    if (!cb.Ok) return;
    pasted = IEClipboardImage(raw);
  }
  if (!pasted) return;
  if (FAutoUndo) SaveUndoCaptioned("PointPasteFromClip " + IntToStr(x) + "," + IntToStr(y), ieuImage);
  MatchFormat(pasted.get(), FIEBitmap);
  const int w = pasted->GetWidth(), h = pasted->GetHeight();
  // An image that did not come from the raw dump is copied as a plain rectangle, and MergeAlpha
  // has no effect on it.
  if (!raw) {
    pasted->CopyRectTo(FIEBitmap, 0, 0, x, y, w, h);
    Update();
    return;
  }
  // The part over the image, selected through a mask that the alpha channel may thin out.
  const int64_t ox1 = std::max<int64_t>(x, 0), oy1 = std::max<int64_t>(y, 0);
  // The sum is made in 64 bits so that a large x cannot overflow. With x = -10, a pasted width of
  // 50 and an image 100 wide, the overlap runs from 0 to 40.
  const int64_t ox2 = std::min<int64_t>(int64_t(x) + w, FIEBitmap->GetWidth());
  const int64_t oy2 = std::min<int64_t>(int64_t(y) + h, FIEBitmap->GetHeight());
  // A paste wholly outside the image draws nothing, though its undo entry is already saved and
  // Update still runs.
  if (ox1 < ox2 && oy1 < oy2) {
    TIEMask mask;
    // The mask covers the whole image, so the box and the alpha channel are placed in image
    // coordinates.
    mask.AllocateBits(FIEBitmap->GetWidth(), FIEBitmap->GetHeight(), 1);
    const TPoint box[4] = {Point(int(ox1), int(oy1)), Point(int(ox2), int(oy1)), Point(int(ox2), int(oy2)),
                           Point(int(ox1), int(oy2))};
    mask.DrawPolygon(1, box, 4);
    // The alpha is placed at the unclipped x and y, so it stays aligned with the pasted image even
    // when these are negative.
    if (MergeAlpha && pasted->GetHasAlphaChannel())
      mask.CombineWithAlpha(pasted->GetAlphaChannel(), x, y, false);
    // The cut-out addressed from the mask's box: the pasted image from the overlap's corner.
    TIEBitmap part(static_cast<int>(ox2 - ox1), static_cast<int>(oy2 - oy1), pasted->GetPixelFormat());
    // The source offset skips what hangs over the left or top edge: x = -10 gives ox1 - x = 10, so
    // copying starts at column 10 of the pasted image.
    pasted->CopyRectTo(&part, static_cast<int>(ox1 - x), static_cast<int>(oy1 - y), 0, 0, part.GetWidth(),
                       part.GetHeight());
    // Pixels of ie8p are palette indices, so the new bitmap needs the same palette for them to
    // keep their colours.
    if (pasted->GetPixelFormat() == ie8p)
      for (int i = 0; i < 256; ++i)
        part.SetPalette(i, pasted->GetPalette(i));
    // The alpha channel is cut with the same offsets as the pixels, which keeps the two in step.
    if (pasted->GetHasAlphaChannel())
      pasted->GetAlphaChannel()->CopyRectTo(part.GetAlphaChannel(), static_cast<int>(ox1 - x),
                                            static_cast<int>(oy1 - y), 0, 0, part.GetWidth(),
                                            part.GetHeight());
    part.CopyWithMask2(FIEBitmap, &mask);
  }
  Update();
}

void TVavevOdProc::SelPasteFromClip(bool MergeAlpha)
{
  SelPasteEx(MergeAlpha, false);
}

void TVavevOdProc::SelPasteFromClipStretch(bool MergeAlpha)
{
  SelPasteEx(MergeAlpha, true);
}

// Both selection pastes end here. Stretch changes the outcome just for an image not from the raw
// dump over a non-empty mask; the other cases run alike.
void TVavevOdProc::SelPasteEx(bool MergeAlpha, bool Stretch)
{
  if (!MakeConsistentBitmap(TIEPixelFormatSet{})) return;
  int x1, y1, x2, y2, n;
  TPoint* poly;
  TIEMask* mask;
  // Without a selection the paste replaces the whole image, and both flags are dropped.
  if (!GetReSel(x1, y1, x2, y2, poly, n, mask)) {
    PasteFromClipboard();
    return;
  }
  // An empty box stops here, before a bitmap of zero width or height would be made and an undo
  // entry saved.
  if (x2 <= x1 || y2 <= y1) return;
  std::unique_ptr<TIEBitmap> pasted;
  bool raw = false;
  {
    TClipboardScope cb;
    if (!cb.Ok) return;
    pasted = IEClipboardImage(raw);
  }
  if (!pasted) return;
  if (FAutoUndo) SaveUndoCaptioned(Stretch ? "SelPasteFromClipStretch" : "SelPasteFromClip", ieuImage);
  MatchFormat(pasted.get(), FIEBitmap);
  TIEBitmap fitted(x2 - x1, y2 - y1, pasted->GetPixelFormat());
  if (pasted->GetPixelFormat() == ie8p)
    for (int i = 0; i < 256; ++i)
      fitted.SetPalette(i, pasted->GetPalette(i));
  // The image is scaled to the selection's box in both modes, without keeping proportions: 200 x
  // 100 into a 50 x 50 box becomes 50 x 50.
  _IEBmpStretchEx(pasted.get(), &fitted, nullptr, nullptr);
  const bool haveMask = mask && !mask->IsEmpty();
  if (raw) {
    if (pasted->GetHasAlphaChannel()) {
      TIEBitmap* fa = fitted.GetAlphaChannel();
      _IEBmpStretchEx(pasted->GetAlphaChannel(), fa, nullptr, nullptr);
      // The channel has just been rewritten, so it is marked as not fully opaque.
      fa->SetFull(false);
      // Merging needs a mask to combine with; over a plain rectangle the box is copied whole
      // below.
      if (MergeAlpha && haveMask) mask->CombineWithAlpha(fa, x1, y1, true);
    }
    if (haveMask)
      fitted.CopyWithMask2(FIEBitmap, mask);
    else
      fitted.CopyRectTo(FIEBitmap, 0, 0, x1, y1, fitted.GetWidth(), fitted.GetHeight());
  } else if (!Stretch && haveMask) {
    mask->CopyIEBitmap(FIEBitmap, &fitted, false, true, false);
  } else {
    // This fills the whole box, even when Stretch is set and a mask covers just part of it.
    fitted.CopyRectTo(FIEBitmap, 0, 0, x1, y1, fitted.GetWidth(), fitted.GetHeight());
  }
  Update();
}

void TVavevOdProc::Clear()
{
  if (!MakeConsistentBitmap(TIEPixelFormatSet{})) return;
  // The undo entry has to be saved before the fill overwrites the pixels.
  if (FAutoUndo) SaveUndoCaptioned("Clear", ieuImage);
  FIEBitmap->Fill(FillValue(Background()));
  Update();
  DoFinishWork();
}

void TVavevOdProc::ClearSel()
{
  if (!MakeConsistentBitmap(TIEPixelFormatSet{})) return;
  if (FAutoUndo) SaveUndoCaptioned("ClearSel", ieuImage);
  int x1, y1, x2, y2, n;
  TPoint* poly;
  TIEMask* mask;
  GetReSel(x1, y1, x2, y2, poly, n, mask);
  if (mask && !mask->IsEmpty()) _ClearSelMaskEx(FIEBitmap, mask, Background());
  Update();
  DoFinishWork();
}

void TVavevOdProc::CropSel()
{
  if (!MakeConsistentBitmap(TIEPixelFormatSet{})) return;
  if (FAutoUndo) SaveUndoCaptioned("CropSel", ieuImage);
  int x1, y1, x2, y2, n;
  TPoint* poly;
  TIEMask* mask;
  // A mask larger than the image (the image was changed under the selection) is cut to it: the
  // crop keeps what is selected of the image and never grows it.
  TIEMask fitted;
  // With no selection the mask is set to null, so both blocks below are skipped and the image
  // keeps its size.
  if (!GetReSel(x1, y1, x2, y2, poly, n, mask)) mask = nullptr;
  if (mask && !mask->IsEmpty() &&
      (mask->Width() > FIEBitmap->GetWidth() || mask->Height() > FIEBitmap->GetHeight())) {
    // The trimming works on a copy, leaving the selection's own mask as it was.
    fitted.Assign(mask);
    // Each side is limited on its own: a mask of 800 x 300 over an image of 640 x 480 becomes 640
    // x 300.
    fitted.Resize(std::min(mask->Width(), FIEBitmap->GetWidth()),
                  std::min(mask->Height(), FIEBitmap->GetHeight()));
    fitted.SyncRect();
    // The pointer now refers to the local mask, which must therefore live until the crop is done.
    mask = &fitted;
  }
  // Emptiness is tested again because trimming may have removed all that was selected; the image
  // then stays uncropped.
  if (mask && !mask->IsEmpty()) {
    TIEBitmap cut;
    // The crop goes into a separate bitmap first, since the image is its source.
    FIEBitmap->CopyWithMask1(&cut, mask, Background());
    FIEBitmap->Assign(&cut);
    if (FIEBitmap->GetHasAlphaChannel()) {
      TIEBitmap* a = FIEBitmap->GetAlphaChannel();
      // The full flag is brought up to date before it is read; a channel that is opaque everywhere
      // carries no information and is removed.
      a->SyncFull();
      if (a->Full()) FIEBitmap->RemoveAlphaChannel();
    }
  }
  Update();
  DoFinishWork();
}
