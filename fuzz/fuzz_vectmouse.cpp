// Makes vector objects from the bytes (any kind, rectangle anywhere in int32, any pen, style and
// points), then runs hit tests and a sequence of mouse presses, moves and releases in every mode
// at a zoom and scroll taken from the bytes, and straightens polylines as traced outlines.
// Nothing may crash, overflow or hang. VECTMOUSE_TRACE=1 prints the view, each object made and
// each step.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/fuzzflags.h"
#include "fuzz/fuzzlimits.h"
#include "fuzz/fuzzvecttrace.h"
#include "imaging/core/iestartup.h"
#include "imaging/vect/vavevodvect.h"
#include "platform/graphics/graphics.h"

// fontconfig keeps its configuration cache for the life of the process once text is measured;
// that is not a leak of ours.
extern "C" const char* __lsan_default_suppressions()
{
  return "leak:libfontconfig.so\n";
}

namespace {
struct TBytes
{
  const uint8_t* P;
  size_t N;
  uint8_t U8()
  {
    if (!N) return 0;
    N--;
    return *P++;
  }
  int32_t I32()
  {
    uint32_t v = 0;
    for (int i = 0; i < 4; i++)
      v = v << 8 | U8();
    return int32_t(v);
  }
  // Mostly small values near the image, sometimes anything.
  int32_t Coord()
  {
    const uint8_t k = U8();
    if (k < 200) return int32_t(U8()) * 2 - 100;
    if (k < 230) return I32();
    static const int32_t kEdges[] = {INT32_MIN, INT32_MAX, -1000000, 1000000, -2000000, 0};
    return kEdges[k % 6];
  }
};

struct TFuzzView : TVavevOdVect
{
  using TVavevOdVect::TVavevOdVect;
};
} // namespace

// libFuzzer's entropic schedule weighs every feature of every run; a run here reaches thousands
// (a sequence of calls), and the weighing took a fifth to two fifths of the time (fuzz/fuzzflags.h).
IE_FUZZ_DEFAULT_FLAGS("-entropic=0")

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  IEEnsureInitialized();
  FuzzKeepImagesInMemory();
  TBytes b{data, size};
  TFuzzView v(nullptr);
  v.SetBounds(0, 0, 160, 120);
  static const bool trace = std::getenv("VECTMOUSE_TRACE") != nullptr;
  const int iw = 1 + b.U8() % 200, ih = 1 + b.U8() % 200;
  v.GetIEBitmap()->Allocate(iw, ih, ie24RGB);
  v.Update();
  static const double kZooms[] = {10, 25, 50, 100, 150, 200, 250, 400, 1600};
  v.SetZoom(kZooms[b.U8() % 9]);
  const int vx = b.U8() * 4, vy = b.U8() * 4;
  v.SetViewXY(vx, vy);
  v.MaxSelectionDistance = int8_t(b.U8());
  v.CenterMoveGrip = b.U8() & 1;
  v.AllowOutOfBitmapMoving = b.U8() & 1;
  v.ObjAutoUndo = b.U8() & 1;
  v.AltKeyAlways = b.U8() & 1;
  if (trace)
    std::fprintf(stderr, "image %d x %d view %d,%d\n", v.GetIEBitmap()->GetWidth(),
                 v.GetIEBitmap()->GetHeight(), v.ViewX(), v.ViewY());
  const int objects = b.U8() % 12;
  for (int i = 0; i < objects; i++) {
    const int32_t h = v.AddNewObject();
    TIEVObject* o = v.GetObj(h);
    o->Kind = TIEVObjectKind(b.U8() % IEVKindCount);
    o->x1 = b.Coord(), o->y1 = b.Coord(), o->x2 = b.Coord(), o->y2 = b.Coord();
    o->PenWidth = (b.U8() & 1) ? b.I32() : b.U8();
    o->BrushStyle = (b.U8() & 1) ? bsSolid : bsClear;
    o->Style = TIEVStyle(b.U8() & ievsAll);
    o->PolyClosed = b.U8() & 1;
    const int points = b.U8() % 64;
    for (int k = 0; k < points; k++)
      o->PolyPoints.push_back(TPoint{b.Coord(), b.Coord()});
    if (!o->PolyPoints.empty()) {
      o->PolyBox = TRect{b.Coord(), b.Coord(), b.Coord(), b.Coord()};
    }
    for (TPoint& p : o->AnglePoints)
      p = TPoint{b.Coord(), b.Coord()};
    o->TextEditable = false;
    if (b.U8() & 1) v.AddSelObjectNS(h);
    if (trace) FuzzTraceObject(*o);
  }
  double dist;
  int32_t grip;
  v.EditNewText = false;
  static const TIEMouseInteractVtItems kModes[] = {miPutLine,  miPutBox,       miPutEllipse,   miPutBitmap,
                                                   miPutRuler, miObjectSelect, miDragLen,      miPutPolyLine,
                                                   miPutAngle, miPutLineLabel, miEditPolyline, miArea,
                                                   miLineLen,  miPutText,      miPutMemo};
  const int ops = b.U8() % 48;
  for (int i = 0; i < ops && b.N; i++) {
    const uint8_t op = b.U8();
    const int x = int8_t(b.U8()) * 2, y = int8_t(b.U8()) * 2;
    TShiftState shift = TShiftState(b.U8() & (ssShift | ssAlt | ssCtrl));
    if (trace)
      std::fprintf(stderr, "op %d at %d,%d shift %d: %d objects, %d selected\n", op % 8, x, y, int(shift),
                   v.ObjectsCount(), v.SelObjectsCount());
    switch (op % 8) {
    case 0: {
      const TIEMouseInteractVtItems mode = kModes[b.U8() % 15];
      v.SetMouseInteractVt(TIEMouseInteractVt(IEVMI(mode) | ((b.U8() & 1) ? IEVMI(miUnStampMode) : 0)));
      break;
    }
    case 1:
      v.MouseDown(mbLeft, shift | ssLeft | ((op & 8) ? ssDouble : 0), x, y);
      break;
    case 2:
      v.MouseMove(shift | ssLeft, x, y);
      break;
    case 3:
      v.MouseUp(mbLeft, shift, x, y);
      break;
    case 4:
      v.MouseMove(shift, x, y);
      break;
    case 5: {
      const int32_t nx = b.Coord(), ny = b.Coord();
      v.FindNearObj(nx, ny, dist, op & 8);
      v.FindSelGrip(x, y, grip);
      v.FindPolylinePoint(x, y);
      v.FindPolylineIntraPoint(x, y);
      break;
    }
    case 6: {
      // What the view shows: the objects at the zoom and scroll, the grips, a band and the hint.
      TBitmap shown;
      shown.Recreate(160, 120, pf24bit);
      v.DrawObjectAll(v.GetIEBitmap(), false, &shown, op & 8, -1);
      v.DrawSelGrips(shown.Canvas());
      v.PaintMouseOverlay(shown.Canvas());
      v.SetZoom(kZooms[b.U8() % 9]);
      break;
    }
    default:
      if (op & 8)
        v.RemovePolygonJaggedEdges(v.GetObjFromIndex(b.U8() % 16));
      else
        v.CancelInteracts();
      break;
    }
  }
  return 0;
}
