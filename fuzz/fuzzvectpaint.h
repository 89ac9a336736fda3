// Paints the objects a harness has loaded into a vector view: through the plain path and the
// alpha renderer (antialiased), in bitmap coordinates and on the view's back buffer at a zoom,
// and into a small image of another pixel format. The targets are small, so a paint costs what
// the objects reach there, and what a loaded stream can make a painter do is fuzzed with it.
// The fonts the objects ask for are first mapped onto a small fixed set (FuzzBoundFonts), so a
// paint does not search the font database for every fuzzed face and size.
#pragma once

#include "fuzz/fuzzsharedview.h"
#include "imaging/core/iebitmap.h"
#include "imaging/vect/vavevodvect.h"
#include "platform/graphics/graphics.h"
#include "platform/rtl/exceptions.h"

inline void FuzzPaintObjects(TVavevOdVect& V)
{
  FuzzBoundFonts(V);
  try {
    V.GetIEBitmap()->Allocate(64, 48, ie24RGB);
    V.GetIEBitmap()->Fill(0xFFFFFF);
    TBitmap target;
    target.Recreate(64, 48, pf24bit);
    for (const bool render : {false, true}) {
      V.SetObjGraphicRender(render);
      V.DrawObjectAll(V.GetIEBitmap(), true, &target, render, -1);
    }
    V.SetZoom(300);
    V.DrawObjectAll(V.GetIEBitmap(), false, &target, true, -1);
    V.SetObjGraphicRender(false);
    TIEBitmap gray(40, 30, ie8g);
    V.DrawObjectsToBitmap(&gray, true);
  } catch (const Exception&) {
  }
}
