// The view's list of bitmap-change callbacks, apart from the view's window code: the components
// that attach to a view register here, and a program that only reads and writes images links
// these without the windowed control under them.
#include "imaging/core/ieview.h"

#include <algorithm>

intptr_t TIEView::RegisterBitmapChangeEvent(TIEBitmapChangeEvent Event)
{
  auto* c = new TCallback{std::move(Event)};
  FBitmapChangeEvents.push_back(c);
  return reinterpret_cast<intptr_t>(c);
}

void TIEView::RemoveBitmapChangeEvent(intptr_t Handle)
{
  if (Handle < 0) return;
  auto it =
      std::find(FBitmapChangeEvents.begin(), FBitmapChangeEvents.end(), reinterpret_cast<TCallback*>(Handle));
  if (it == FBitmapChangeEvents.end()) return;
  delete *it;
  FBitmapChangeEvents.erase(it);
}
