#include "imaging/core/iewindowed.h"

// Weak: a program linked without the windowed parts has no such table, and its address is null.
// Referencing it weakly pulls nothing from the archive.
extern "C" const TIEWindowedParts tivorra_windowed_parts __attribute__((weak));

const TIEWindowedParts* IEWindowedParts()
{
  return &tivorra_windowed_parts;
}

const char* const IEWindowedPartsMissing =
    "this program was linked without the library's windowed parts (dialogs, acquisition, screen)";

bool IEPostToWindow(uintptr_t Window, uint32_t Msg, intptr_t WParam, intptr_t LParam)
{
  const TIEWindowedParts* parts = IEWindowedParts();
  return parts != nullptr && parts->PostMessage(Window, Msg, WParam, LParam);
}
