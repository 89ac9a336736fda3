/*
 * Keeps one layer's settings, bitmap and user data, and converts between view coordinates and the
 * layer's own bitmap pixels. Ownership of the bitmap hangs on FreeBitmapOnDestroy, that of the
 * user data on a positive UserDataLen. The conversions go through layer 0's coordinates: the owner
 * applies the view's zoom and scroll, and this code adds the layer's position and the ratio of
 * display size to bitmap size. They need a non-null Owner, while the destructor and SetBitmap do
 * without one.
 */
#include "imaging/view/ielayers.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "imaging/view/vavevodview.h"
#include "platform/rtl/saturate.h"
#include "platform/rtl/sysutils.h"

TIELayer::TIELayer(TVavevOdView* AOwner, TIEBitmap* Source, bool UseSource) : Owner(AOwner)
{
  if (UseSource) {
    FBitmap = Source;
    return;
  }
  auto* b = new TIEBitmap();
  if (Source) {
    b->SetLocation(Source->Location());
    b->Allocate(Source->GetWidth(), Source->GetHeight(), Source->GetPixelFormat());
  }
  FBitmap = b;
}

TIELayer::~TIELayer()
{
  if (Owner) Owner->LayerGoes(this, FreeBitmapOnDestroy ? FBitmap : nullptr);
  if (FreeBitmapOnDestroy) delete FBitmap;
  if (UserDataLen > 0) std::free(UserData);
}

void TIELayer::SetBitmap(TIEBitmap* Value, bool Owned)
{
  // Only the ownership changes here; going on would delete the very bitmap the layer is about to
  // keep.
  if (Value == FBitmap) {
    FreeBitmapOnDestroy = Owned;
    return;
  }
  if (FreeBitmapOnDestroy) {
    // The owner is told before the delete, while the pointer is still valid; the null layer says
    // that only the bitmap goes.
    if (Owner) Owner->LayerGoes(nullptr, FBitmap);
    delete FBitmap;
  }
  FBitmap = Value;
  FreeBitmapOnDestroy = Owned;
}

TIEBitmap* TIELayer::ReleaseBitmap()
{
  TIEBitmap* b = FBitmap;
  FBitmap = nullptr;
  FreeBitmapOnDestroy = false;
  return b;
}

void TIELayer::Assign(TIELayer* Source)
{
  Width = Source->Width;
  Height = Source->Height;
  // The content goes into this layer's own bitmap object, so FBitmap and its ownership stay as
  // they were.
  if (FBitmap && Source->FBitmap) FBitmap->Assign(Source->FBitmap);
  Visible = Source->Visible;
  VisibleBox = Source->VisibleBox;
  Selectable = Source->Selectable;
  Transparency = Source->Transparency;
  PosX = Source->PosX;
  PosY = Source->PosY;
  ClientAreaBox = Source->ClientAreaBox;
  Cropped = Source->Cropped;
  Locked = Source->Locked;
  Magnification = Source->Magnification;
  Name = Source->Name;
  IsMask = Source->IsMask;
  DrawOuter = Source->DrawOuter;
  Operation = Source->Operation;
  // The block is shared, not copied: only its first owner frees it, so it is released once.
  if (UserData != Source->UserData) {
    // Skipped when both layers already hold the same block, so a layer that owns it keeps its
    // length and still frees it.
    if (UserDataLen > 0) std::free(UserData);
    UserData = Source->UserData;
    UserDataLen = 0;
  }
  ResampleFilter = Source->ResampleFilter;
  UseResampleFilter = Source->UseResampleFilter;
}

int TIELayer::GetWidth() const
{
  return Width != 0 ? Width : (FBitmap ? FBitmap->GetWidth() : 0);
}

int TIELayer::GetHeight() const
{
  return Height != 0 ? Height : (FBitmap ? FBitmap->GetHeight() : 0);
}

// Positions may be anywhere in the int range (a file sets them): the arithmetic is done in
// doubles and the result held to the range.

int TIELayer::ConvXScr2Bmp(int x)
{
  int w = GetWidth();
  if (w == 0) return 0;
  // The position is scaled to screen pixels and taken off first: PosX 50 at zoom 150 is 75, so x =
  // 100 becomes 25.
  const int sx = SatInt32(double(x) - std::trunc(PosX * Owner->ZoomX() / 100), TRound::Trunc);
  return SatInt32(static_cast<double>(Owner->XScr2Bmp(sx)) * FBitmap->GetWidth() / w, TRound::Trunc);
}

int TIELayer::ConvYScr2Bmp(int y)
{
  int h = GetHeight();
  if (h == 0) return 0;
  const int sy = SatInt32(double(y) - std::trunc(PosY * Owner->ZoomY() / 100), TRound::Trunc);
  return SatInt32(static_cast<double>(Owner->YScr2Bmp(sy)) * FBitmap->GetHeight() / h, TRound::Trunc);
}

int TIELayer::ConvXBmp2Scr(int x)
{
  int bw = FBitmap ? FBitmap->GetWidth() : 0;
  // A layer 200 wide showing a 400-pixel bitmap turns x = 60 into 30; with no bitmap width the
  // result is the layer's left edge.
  int v = bw == 0 ? 0 : SatInt32(static_cast<double>(x) * GetWidth() / bw, TRound::Trunc);
  return SatInt32(double(Owner->XBmp2Scr(v)) + std::trunc(PosX * Owner->ZoomX() / 100), TRound::Trunc);
}

int TIELayer::ConvYBmp2Scr(int y)
{
  int bh = FBitmap ? FBitmap->GetHeight() : 0;
  int v = bh == 0 ? 0 : SatInt32(static_cast<double>(y) * GetHeight() / bh, TRound::Trunc);
  return SatInt32(double(Owner->YBmp2Scr(v)) + std::trunc(PosY * Owner->ZoomY() / 100), TRound::Trunc);
}
