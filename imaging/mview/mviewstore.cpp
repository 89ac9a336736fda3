// The image store of the multi-image view: bitmaps stored whole or fitted to the thumbnail,
// check-out and release, original sizes, and the cache of drawn thumbnails. Every change of a
// record's store handles happens under gThreadCS, which the cell drawing also holds.
#include <algorithm>
#include <mutex>

#include "imaging/core/iebitmap.h"
#include "imaging/core/ieglobals.h"
#include "imaging/core/ieresample.h"
#include "imaging/core/iestretch.h"
#include "imaging/core/ieutils.h"
#include "imaging/core/ievirtuallist.h"
#include "imaging/mview/vavevodmview.h"

namespace {

bool DrawableFormat(TIEPixelFormat f)
{
  return f == ie1g || f == ie24RGB;
}

// A 24-bit copy of Source with its alpha channel, for pictures the store cannot keep as they
// are (a palette it would lose) or must change (transparent pixels grayed, not in the caller's
// bitmap).
std::unique_ptr<TIEBitmap> Copy24(TIEBitmap* Source)
{
  const int w = Source->GetWidth(), h = Source->GetHeight();
  auto copy = std::make_unique<TIEBitmap>(w, h, ie24RGB);
  // The conversion takes the source's alpha channel over: a copy of it goes back afterwards.
  std::unique_ptr<TIEBitmap> alpha;
  if (Source->GetHasAlphaChannel()) {
    alpha = std::make_unique<TIEBitmap>(w, h, ie8g);
    Source->GetAlphaChannel()->CopyRectTo(alpha.get(), 0, 0, 0, 0, w, h);
    alpha->SetFull(Source->GetAlphaChannel()->Full());
  }
  if (Source->GetPixelFormat() == ie24RGB)
    Source->CopyRectTo(copy.get(), 0, 0, 0, 0, w, h);
  else
    copy->CopyAndConvertFormat(Source);
  if (alpha) {
    for (TIEBitmap* target : {Source, copy.get()}) {
      alpha->CopyRectTo(target->GetAlphaChannel(), 0, 0, 0, 0, w, h);
      target->GetAlphaChannel()->SetFull(alpha->Full());
    }
  }
  return copy;
}

} // namespace

// Whether the store keeps a picture of Width x Height as it is; else W x H is the size it fits it to.
bool TVavevOdMView::StoresWhole(TIEStoreType Type, int ThumbWidth, int ThumbHeight, bool ResampleOnMinor,
                                int Width, int Height, int& W, int& H)
{
  W = ThumbWidth;
  H = ThumbHeight;
  if (Type == ietNormal || (!ResampleOnMinor && Width <= ThumbWidth && Height <= ThumbHeight)) return true;
  if (Width > 0 && Height > 0) IEFitResample(Width, Height, ThumbWidth, ThumbHeight, W, H);
  return W == Width && H == Height;
}

// The picture as the store keeps it whole: formats the cells cannot draw become a 24-bit copy
// (nullptr: Source is kept as it is).
std::unique_ptr<TIEBitmap> TVavevOdMView::StorableCopy(TIEBitmap* Source)
{
  if (Source->IsEmpty() || DrawableFormat(Source->GetPixelFormat())) return nullptr;
  return Copy24(Source);
}

// Deletes the stored image of a record. A bitmap a caller checked out of it stays with the store,
// cut off from the image, until the view goes: the caller may still be drawing on it, and its
// index now names another image.
void TVavevOdMView::DropStored(TIEImageInfo& Info, bool Thumbnail)
{
  std::lock_guard lock(gThreadCS);
  DropHeld(Info, true, Thumbnail);
}

void TVavevOdMView::DropHeld(TIEImageInfo& Info, bool Image, bool Thumbnail)
{
  if (Image && Info.StoreImage) {
    if (FCheckedOutBitmap && FSelectedItem >= 0 && ImageInfo(FSelectedItem) == &Info)
      FCheckedOutBitmap = nullptr;
    FImageList->Delete(Info.StoreImage);
    Info.StoreImage = nullptr;
  }
  if (Thumbnail && Info.CacheImage) {
    FCacheList->Delete(Info.CacheImage);
    Info.CacheImage = nullptr;
  }
}

// Adds Bitmap to the image store as the record's image, fitted to the thumbnail when the
// store type asks for it, and records Bitmap's size as the original size.
void TVavevOdMView::StoreFitted(TIEImageInfo& Info, TIEBaseBitmap* Bitmap)
{
  const int bw = Bitmap->GetWidth(), bh = Bitmap->GetHeight();
  auto* ie = dynamic_cast<TIEBitmap*>(Bitmap);
  int w = FThumbWidth, h = FThumbHeight;
  const bool whole =
      StoresWhole(StoreType, FThumbWidth, FThumbHeight, FEnableResamplingOnMinor, bw, bh, w, h);
  // Paletted and other formats the cells cannot draw are kept as 24-bit colour.
  std::unique_ptr<TIEBitmap> converted;
  if (ie && !ie->IsEmpty() && !DrawableFormat(ie->GetPixelFormat())) {
    converted = Copy24(ie);
    ie = converted.get();
  }
  TIEVirtualImageInfo* stored;
  if (whole || !ie || ie->IsEmpty()) {
    stored = FImageList->AddIEBitmap(ie ? ie : Bitmap);
  } else {
    TIEBitmap target(w, h, ie24RGB);
    TIEBitmap* source = ie;
    if (ie->GetHasAlphaChannel() && ie->GetPixelFormat() == ie24RGB) {
      if (!converted) converted = Copy24(ie);
      _IESetAlpha0Color(converted.get(), TRGB{128, 128, 128});
      source = converted.get();
    }
    if (source->GetPixelFormat() == ie1g && w <= bw && h <= bh) {
      _SubResample1bitFilteredEx(source, 0, 0, bw - 1, bh - 1, &target);
    } else {
      if (source->GetPixelFormat() != ie24RGB) {
        converted = Copy24(source);
        source = converted.get();
      }
      if (ThumbnailResampleFilter == rfNone)
        _IEBmpStretchEx(source, &target, nullptr, nullptr);
      else
        _ResampleEx(source, &target, ThumbnailResampleFilter, nullptr, nullptr);
    }
    if (source->GetHasAlphaChannel()) {
      TIEBitmap* a = source->GetAlphaChannel();
      TIEBitmap* ta = target.GetAlphaChannel();
      _ResampleAlphaEx(a, ta, ThumbnailResampleFilter == rfNone ? rfFastLinear : ThumbnailResampleFilter);
      ta->SetFull(a->Full());
    }
    stored = FImageList->AddIEBitmap(&target);
  }
  FImageList->SetImageOriginalWidth(stored, bw);
  FImageList->SetImageOriginalHeight(stored, bh);
  Info.StoreImage = stored;
}

void TVavevOdMView::SetIEBitmapEx(int idx, TIEBaseBitmap* Bitmap)
{
  if (!Bitmap || idx < 0 || idx >= GetImageCount()) return;
  TIEImageInfo& info = Info(idx);
  {
    std::lock_guard lock(gThreadCS);
    DropHeld(info, true, true);
    StoreFitted(info, Bitmap);
  }
  if (idx == FSelectedItem) {
    FCheckedOutBitmap = nullptr;
    CallBitmapChangeEvents();
  }
}

// A picture a worker packed as the store keeps it whole (see StoresWhole, StorableCopy): stored
// as SetIEBitmapEx would store it, its block taken over instead of copied here.
void TVavevOdMView::StorePacked(int idx, TIEVirtualPacked& Packed)
{
  if (idx < 0 || idx >= GetImageCount()) return;
  TIEImageInfo& info = Info(idx);
  {
    std::lock_guard lock(gThreadCS);
    DropHeld(info, true, true);
    const int w = Packed.Width, h = Packed.Height;
    info.StoreImage = FImageList->AddPacked(Packed);
    FImageList->SetImageOriginalWidth(info.StoreImage, w);
    FImageList->SetImageOriginalHeight(info.StoreImage, h);
  }
  if (idx == FSelectedItem) {
    FCheckedOutBitmap = nullptr;
    CallBitmapChangeEvents();
  }
}

void TVavevOdMView::SetIEBitmap(int idx, TIEBaseBitmap* Bitmap)
{
  if (!Bitmap) return;
  SetIEBitmapEx(idx, Bitmap);
  UpdateEx(false);
}

void TVavevOdMView::SetImageEx(int idx, TBitmap* Bitmap)
{
  if (!Bitmap) return;
  TIEBitmap wrapper;
  wrapper.EncapsulateTBitmap(Bitmap, true);
  SetIEBitmapEx(idx, &wrapper);
}

void TVavevOdMView::SetImage(int idx, TBitmap* Bitmap)
{
  if (!Bitmap) return;
  SetImageEx(idx, Bitmap);
  UpdateEx(false);
}

void TVavevOdMView::SetImageRect(int idx, TBitmap* Bitmap, int x1, int y1, int x2, int y2)
{
  if (!Bitmap || idx < 0 || idx >= GetImageCount() || Bitmap->Width() <= 0 || Bitmap->Height() <= 0) return;
  // Corners inside the bitmap and in order, so the rectangle is never empty or outside.
  x1 = std::clamp(x1, 0, Bitmap->Width() - 1);
  x2 = std::clamp(x2, 0, Bitmap->Width() - 1);
  y1 = std::clamp(y1, 0, Bitmap->Height() - 1);
  y2 = std::clamp(y2, 0, Bitmap->Height() - 1);
  if (x2 < x1) std::swap(x1, x2);
  if (y2 < y1) std::swap(y1, y2);
  TIEImageInfo& info = Info(idx);
  {
    std::lock_guard lock(gThreadCS);
    DropHeld(info, true, true);
    info.StoreImage = FImageList->AddBitmapRect(Bitmap, x1, y1, x2 - x1 + 1, y2 - y1 + 1);
    FImageList->SetImageOriginalWidth(info.StoreImage, Bitmap->Width());
    FImageList->SetImageOriginalHeight(info.StoreImage, Bitmap->Height());
  }
  if (idx == FSelectedItem) {
    FCheckedOutBitmap = nullptr;
    CallBitmapChangeEvents();
  }
  UpdateEx(false);
}

// Loads the image of an on-demand entry first; the load's handlers may delete the entry or free
// the view: then there is nothing to give.
TIEImageInfo* TVavevOdMView::ObtainStored(int idx)
{
  TIEImageInfo* info = &Info(idx);
  if (info->StoreImage) return info;
  const TEntryWatch watch(this, idx);
  ObtainImageNow(idx);
  return watch.Here() ? ImageInfo(idx) : nullptr;
}

TIEBitmap* TVavevOdMView::GetTIEBitmap(int idx)
{
  TIEImageInfo* info = ObtainStored(idx);
  if (!info) return nullptr;
  std::lock_guard lock(gThreadCS);
  return info->StoreImage ? FImageList->GetBitmap(info->StoreImage) : nullptr;
}

TBitmap* TVavevOdMView::GetBitmap(int idx)
{
  TIEBitmap* b = GetTIEBitmap(idx);
  return b ? b->GetVclBitmap() : nullptr;
}

void TVavevOdMView::ReleaseBitmap(int idx)
{
  TIEImageInfo& info = Info(idx);
  {
    std::lock_guard lock(gThreadCS);
    if (info.StoreImage && info.StoreImage->CheckedOut) {
      FImageList->ReleaseBitmapByImage(info.StoreImage, true);
      // The bitmap is gone once its last reference is released.
      if (!info.StoreImage->CheckedOut && FSelectedItem == idx) FCheckedOutBitmap = nullptr;
    }
  }
  ClearImageCache(idx);
}

void TVavevOdMView::CopyToIEBitmap(int idx, TIEBitmap* Dest)
{
  Info(idx); // raises for an index outside the list
  if (!Dest) return;
  TIEImageInfo* info = ObtainStored(idx);
  if (!info) return;
  std::lock_guard lock(gThreadCS);
  if (info->StoreImage) FImageList->CopyToIEBitmap(info->StoreImage, Dest);
}

TIEBitmap* TVavevOdMView::GetIEBitmap()
{
  if (FSelectedItem < 0) return nullptr;
  if (!FCheckedOutBitmap) {
    const std::weak_ptr<bool> life = FLife;
    TIEBitmap* b = GetTIEBitmap(FSelectedItem);
    if (life.expired()) return nullptr;
    FCheckedOutBitmap = b;
  }
  return FCheckedOutBitmap;
}

TBitmap* TVavevOdMView::GetFBitmap()
{
  TIEBitmap* b = GetIEBitmap();
  return b ? b->GetVclBitmap() : nullptr;
}

int TVavevOdMView::GetImageWidth(int idx) const
{
  const TIEImageInfo* i = ImageInfo(idx);
  std::lock_guard lock(gThreadCS);
  return i && i->StoreImage ? FImageList->GetImageWidth(i->StoreImage) : 0;
}

int TVavevOdMView::GetImageHeight(int idx) const
{
  const TIEImageInfo* i = ImageInfo(idx);
  std::lock_guard lock(gThreadCS);
  return i && i->StoreImage ? FImageList->GetImageHeight(i->StoreImage) : 0;
}

int TVavevOdMView::GetImageOriginalWidth(int idx) const
{
  const TIEImageInfo* i = ImageInfo(idx);
  std::lock_guard lock(gThreadCS);
  if (!i) return 0;
  if (i->StoreImage) return FImageList->GetImageOriginalWidth(i->StoreImage);
  return i->CacheImage ? FCacheList->GetImageOriginalWidth(i->CacheImage) : 0;
}

int TVavevOdMView::GetImageOriginalHeight(int idx) const
{
  const TIEImageInfo* i = ImageInfo(idx);
  std::lock_guard lock(gThreadCS);
  if (!i) return 0;
  if (i->StoreImage) return FImageList->GetImageOriginalHeight(i->StoreImage);
  return i->CacheImage ? FCacheList->GetImageOriginalHeight(i->CacheImage) : 0;
}

void TVavevOdMView::SetImageOriginalWidth(int idx, int Value)
{
  const TIEImageInfo* i = ImageInfo(idx);
  std::lock_guard lock(gThreadCS);
  if (i && i->StoreImage) FImageList->SetImageOriginalWidth(i->StoreImage, Value);
}

void TVavevOdMView::SetImageOriginalHeight(int idx, int Value)
{
  const TIEImageInfo* i = ImageInfo(idx);
  std::lock_guard lock(gThreadCS);
  if (i && i->StoreImage) FImageList->SetImageOriginalHeight(i->StoreImage, Value);
}

int TVavevOdMView::GetImageBitCount(int idx) const
{
  const TIEImageInfo* i = ImageInfo(idx);
  std::lock_guard lock(gThreadCS);
  if (!i) return 0;
  if (i->StoreImage) return FImageList->GetImageBitCount(i->StoreImage);
  return i->CacheImage ? FCacheList->GetImageBitCount(i->CacheImage) : 0;
}

void TVavevOdMView::PrepareSpaceFor(int Width, int Height, int BitCount, int Count)
{
  std::lock_guard lock(gThreadCS);
  FImageList->PrepareSpaceFor(Width, Height, BitCount, Count);
}

void TVavevOdMView::SetImageCacheSize(int Value)
{
  FImageCacheSize = std::max(Value, 1);
  std::lock_guard lock(gThreadCS);
  FImageList->SetMaxMapped(FImageCacheSize);
}

void TVavevOdMView::ClearImageCache(int idx)
{
  TIEImageInfo* i = ImageInfo(idx);
  std::lock_guard lock(gThreadCS);
  if (i) DropHeld(*i, false, true);
}

void TVavevOdMView::ClearCache()
{
  for (int i = 0; i < GetImageCount(); ++i)
    ClearImageCache(i);
}

void TVavevOdMView::SetEnableImageCaching(bool Value)
{
  FEnableImageCaching = Value;
  if (!Value) {
    ClearCache();
    Update();
  }
}

void TVavevOdMView::SetEnableResamplingOnMinor(bool Value)
{
  FEnableResamplingOnMinor = Value;
  Update();
}
