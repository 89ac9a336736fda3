// Handing an acquired page to the caller's bitmap, and what a cancelled transfer says.
#pragma once

#include "imaging/core/iebitmap.h"

// LastErrorText of a transfer the caller (or the user, in the device's own window) cancelled,
// whichever interface ran it.
inline constexpr const char* IEAcqCancelledText = "The transfer was cancelled";

// Page becomes Dest's image. When both live in plain memory (or Dest is empty) with the same
// row alignment, the page's storage moves over (no copy, and no second set of fresh pages for a
// large scan; Dest keeps its own dither method and allocator choice); otherwise the pixels are
// copied. Page may be left empty.
inline void IEAcqDeliverPage(TIEBitmap* Page, TIEBitmap* Dest)
{
  if (Page == nullptr || Dest == nullptr || Page == Dest) return;
  // An empty bitmap's location is only the default choice of where pixels will go.
  const bool destPlain = Dest->Location() == ieMemory || (Dest->Location() == ieFile && Dest->IsEmpty());
  if (Page->Location() == ieMemory && destPlain && Page->BitAlignment() == Dest->BitAlignment()) {
    const TIEDitherMethod dither = Dest->DitherMethod();
    const TIEMemoryAllocator allocator = Dest->MemoryAllocator();
    Page->SwitchTo(Dest);
    Dest->SetDitherMethod(dither);
    Dest->SetMemoryAllocator(allocator);
    return;
  }
  Dest->Assign(Page);
}
