// The vector view's queries, measures, copies out, saves and paints read: the background image
// (pixels, format, alpha, palette), the objects (as their stream), the selected objects, the
// changed flag, the object undo list, the view's undo list and resolution stay as they were,
// on a background of several formats in memory and in a temporary file; and a query answers
// the same twice and after any other query.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imaging/io/vavevodio.h"
#include "imaging/iobase/ieparams.h"
#include "imaging/proc/vavevodproc.h"
#include "imaging/vect/vavevodvect.h"
#include "platform/graphics/graphics.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"
#include "platform/ui/application.h"
#include "platform/ui/controls.h"
#include "tests/callstate/callstate_fixture.h"
#include "tests/codecs/codec_helpers.h"

namespace {

// Runs the vector view's queries, copies, saves and paints over a prepared scene and checks that
// they leave it alone and answer consistently. SetUp() makes one view per test; Build() puts the
// scene on it again and again, and State() condenses it into a TVectState that compares field by
// field. VectQueries() lists the calls under test, and Describe() names the fields that differ.
// The last two tests compare drawings instead: one draws a second view from inside a drawing
// handler, the other draws text after other shapes have used the same view.
struct TVectState
{
  TBytes Image, Objects;
  std::vector<int32_t> Selected;
  bool Changed = false;
  int ObjUndo = 0, Undo = 0, DpiX = 0, DpiY = 0, Count = 0;
  double Zoom = 0;
  bool operator==(const TVectState&) const = default;
};

class VectorReads : public testing::Test
{
protected:
  void SetUp() override
  {
    EnsureApplication();
    Form = std::make_unique<TCustomControl>(nullptr);
    Form->SetBounds(0, 0, 220, 160);
    View = new TVavevOdVect(Form.get());
    View->SetParent(Form.get());
    View->SetBorderStyle(bsNone);
    View->SetScrollBars(ssNone);
    View->SetBounds(0, 0, 220, 160);
    Form->Show();
    // Done before Build(), which sets the background's format and location through GetIEBitmap().
    View->SetLegacyBitmap(false);
    // Keeps the image undo in memory, so the cases with a file concern the background itself.
    View->GetVavevOdProc()->SetUndoLocation(ieMemory);
  }

  // A background of the format at the location, objects of every kind, two of them selected,
  // a polygon selection, an unusual resolution, and the undo lists and changed flag at rest.
  void Build(TIEPixelFormat Format, TIELocation Location)
  {
    // The view is reused between scenes, so the objects and the selection of the former one go
    // first.
    View->RemoveAllObjects();
    View->DeSelect();
    TIEBitmap* b = View->GetIEBitmap();
    // The former scene may have left the background in a file; it returns to memory before being
    // allocated and filled anew.
    b->SetLocation(ieMemory);
    b->Allocate(131, 97, ie24RGB);
    FillRandom(*b, 5, false);
    if (Format != ie24RGB) b->SetPixelFormat(Format);
    // The threshold comes before the location, since it decides whether an image of this size goes
    // to a file: 0 lets it, INT32_MAX keeps it in memory.
    b->SetMinFileSize(Location == ieFile ? 0 : INT32_MAX);
    b->SetLocation(Location);
    // Written after the format and the location are settled. The first 15 columns are fully
    // transparent; elsewhere alpha falls with the row, from 255 at the top to 159 at y = 96.
    TIEBitmap* a = b->GetAlphaChannel();
    for (int y = 0; y < 97; ++y)
      for (int x = 0; x < 131; ++x)
        a->SetPixels_ie8(x, y, uint8_t(x < 15 ? 0 : 255 - y));
    a->SetFull(false);
    View->SetEnableAlphaChannel(true);
    // The two values differ, so a query that swaps them or makes them equal is noticed.
    View->SetDPI(123, 77);
    View->Update();

    const int32_t box = Add(iekBOX, 5, 5, 50, 40, clRed, 2);
    View->SetObjBrushStyle(box, bsSolid);
    View->SetObjTransparency(box, 140);
    const int32_t ellipse = Add(iekELLIPSE, 40, 20, 100, 70, clBlue, 3);
    // The shadow is edited in place through the pointer the view hands out.
    TIEVSoftShadow* shadow = View->GetObjSoftShadow(ellipse);
    shadow->Enabled = true;
    shadow->Radius = 3;
    shadow->OffsetX = shadow->OffsetY = 4;
    const int32_t line = Add(iekLINE, 10, 80, 120, 60, clGreen, 3);
    View->SetObjEndShape(line, iesINARROW);
    Add(iekARC, 20, 40, 60, 90, clMaroon, 2);
    const int32_t poly = Add(iekPOLYLINE, 70, 50, 125, 95, clNavy, 2);
    // These points span x 70 to 125 and y 50 to 95, exactly the rectangle the polyline was created
    // with.
    const TPoint points[] = {{70, 50}, {125, 70}, {100, 95}, {80, 80}};
    View->SetObjPolylinePoints(poly, points);
    View->SetObjPolylineClosed(poly, true);
    View->SetObjText(Add(iekTEXT, 60, 5, 125, 30, clBlack, 1), "Wq 42");
    const int32_t memo = Add(iekMEMO, 5, 45, 60, 75, clBlack, 1);
    View->SetObjText(memo, "two\nlines");
    View->SetObjText(Add(iekLINELABEL, 30, 30, 90, 10, clPurple, 1), "label");
    Add(iekRULER, 10, 90, 120, 90, clTeal, 1);
    const int32_t angle = Add(iekANGLE, 50, 50, 90, 90, clOlive, 1);
    // The angle's three points are written straight into the object; they lie within its rectangle
    // of 50 to 90 on both axes.
    TIEVObject* o = View->GetObj(angle);
    o->AnglePoints[0] = TPoint{50, 50};
    o->AnglePoints[1] = TPoint{90, 60};
    o->AnglePoints[2] = TPoint{60, 90};
    const int32_t picture = Add(iekBITMAP, 90, 10, 125, 45, clPurple, 2);
    TIEBitmap image(13, 9, ie24RGB);
    FillRandom(image, 9, true);
    // The local image ends with Build(), while the queries read and draw the object's picture
    // after that.
    View->SetObjBitmap(picture, &image);
    // Cleared first, so that exactly the two objects added next are selected. Queries that use
    // GetSelObjects(0) rely on there being at least one.
    View->UnSelAllObjects();
    View->AddSelObject(poly);
    View->AddSelObject(ellipse);
    // Set before the points, so that they are taken as image coordinates. The triangle they form
    // covers 1425 square pixels: (60 * 50 - 30 * 5) / 2.
    View->SelectionBase = iesbBitmap;
    View->AddSelPoint(10, 10);
    View->AddSelPoint(70, 15);
    View->AddSelPoint(40, 60);
    View->EndSelect();
    View->SetZoom(140);
    // Both undo lists are emptied and then given one save each, after the scene is complete.
    // Starting above zero lets a lost entry show as well as an added one.
    View->ObjClearAllUndo();
    View->ObjSaveUndo();
    View->GetVavevOdProc()->ClearAllUndo();
    View->GetVavevOdProc()->SaveUndo();
    // From the second Build() on, the handler of the former call is still attached and counts
    // changes reported while building, so the count is zeroed after those steps.
    Changed = 0;
    View->OnVectorialChanged = [this](TObject*) { ++Changed; };
  }

  // Returns the new object's handle, which the setters take. A handle is not an index: code that
  // walks the objects turns each index into a handle with GetObjFromIndex().
  int32_t Add(TIEVObjectKind Kind, int x1, int y1, int x2, int y2, TColor Pen, int Width)
  {
    const int32_t h = View->AddNewObject();
    View->SetObjKind(h, Kind);
    View->SetObjRect(h, TRect{x1, y1, x2, y2});
    View->SetObjPenColor(h, Pen);
    View->SetObjPenWidth(h, Width);
    return h;
  }

  // Objects count as unchanged when their IEV streams match byte for byte. The selected handles
  // are compared in list order, so a reordered selection is a difference too.
  TVectState State()
  {
    TVectState s;
    s.Image = ImageBytes(*View->GetIEBitmap());
    TMemoryStream objects;
    View->SaveToStreamIEV(&objects);
    s.Objects = StreamBytes(objects);
    for (int i = 0; i < View->SelObjectsCount(); ++i)
      s.Selected.push_back(View->GetSelObjects(i));
    s.Changed = View->VectorialChangedFlag();
    s.ObjUndo = View->GetObjUndoCount();
    s.Undo = View->GetVavevOdProc()->GetUndoCount();
    s.DpiX = View->DPIX();
    s.DpiY = View->DPIY();
    s.Count = View->ObjectsCount();
    s.Zoom = View->Zoom();
    return s;
  }

  // The form is given to the view as its owner, so View is a plain pointer that is not deleted
  // here.
  std::unique_ptr<TCustomControl> Form;
  TVavevOdVect* View = nullptr;
  // Counts change events since the last Build(); the Changed field of TVectState is the view's own
  // flag instead.
  int Changed = 0;
};

struct TVectQuery
{
  std::string Name;
  // The answer as bytes (empty for a call whose effect is all that is checked).
  std::function<TBytes(TVavevOdVect&)> Run;
};

// Turns a single answer into bytes, so lengths, areas and centroids are compared exactly, without
// a tolerance.
template <class T> TBytes Value(const T& V)
{
  TBytes out;
  AppendValue(out, V);
  return out;
}

// Filled once and then addressed by index from the order test, so names and queries must keep the
// same order.
const std::vector<TVectQuery>& VectQueries()
{
  static const std::vector<TVectQuery> queries = {
      {"GetSelectedObjectsRect", [](TVavevOdVect& v) { return Value(v.GetSelectedObjectsRect()); }},
      {"GetObjectsExtents", [](TVavevOdVect& v) { return Value(v.GetObjectsExtents()); }},
      {"GetSelectionLen", [](TVavevOdVect& v) { return Value(v.GetSelectionLen()); }},
      {"GetSelectionArea", [](TVavevOdVect& v) { return Value(v.GetSelectionArea()); }},
      {"GetSelectionCentroid", [](TVavevOdVect& v) { return Value(v.GetSelectionCentroid()); }},
      {"polyline measures",
       [](TVavevOdVect& v) {
         TBytes out;
         // Every object is asked for every measure, including kinds such as a box or a text that
         // are not polylines.
         for (int i = 0; i < v.ObjectsCount(); ++i) {
           const int32_t h = v.GetObjFromIndex(i);
           AppendValue(out, v.GetPolylineLen(h));
           AppendValue(out, v.GetPolylineArea(h));
           AppendValue(out, v.GetPolylineCentroid(h));
           AppendValue(out, v.GetObjDiagLen(h));
           AppendValue(out, v.GetAngleValue(h));
         }
         return out;
       }},
      {"object getters",
       [](TVavevOdVect& v) {
         TBytes out;
         for (int i = 0; i < v.ObjectsCount(); ++i) {
           const int32_t h = v.GetObjFromIndex(i);
           AppendValue(out, v.GetObjRect(h));
           AppendValue(out, v.GetObjPos(h));
           // The bars keep neighbouring strings apart: without them, text "ab" with font "c" would
           // read the same as text "a" with font "bc".
           const std::string text = v.GetObjText(h) + "|" + v.GetObjFontName(h) + "|" + v.GetObjName(h);
           Append(out, text.data(), text.size());
           for (int p = 0; p < v.GetObjPolylinePointsCount(h); ++p)
             AppendValue(out, v.GetObjPolylinePoints(h, p));
           // Objects without a picture give null and add nothing.
           if (TIEBitmap* b = v.GetObjBitmap(h)) AppendImage(out, *b);
         }
         return out;
       }},
      {"GetMemoFormattedString",
       [](TVavevOdVect& v) {
         TBytes out;
         for (int i = 0; i < v.ObjectsCount(); ++i) {
           const int32_t h = v.GetObjFromIndex(i);
           // Other kinds are skipped, so the answer is the text of the scene's one memo.
           if (v.GetObjKind(h) != iekMEMO) continue;
           const std::string s = v.GetMemoFormattedString(h);
           Append(out, s.data(), s.size());
         }
         return out;
       }},
      {"DrawObjectsToBitmap",
       [](TVavevOdVect& v) {
         TIEBitmap target(131, 97, ie24RGB);
         // A known grey under the objects, so pixels that no object touches are equal from run to
         // run.
         target.Fill(0x808080);
         v.DrawObjectsToBitmap(&target, true);
         return ImageBytes(target);
       }},
      {"DrawOneObjectToBitmap",
       [](TVavevOdVect& v) {
         TIEBitmap target(131, 97, ie24RGB);
         target.Fill(0x808080);
         v.DrawOneObjectToBitmap(v.GetSelObjects(0), &target, false);
         return ImageBytes(target);
       }},
      {"PaintRect",
       [](TVavevOdVect& v) {
         v.Update();
         v.PaintRect(v.ClientRect());
         TBytes out;
         // Read after the paint that fills it. The mask keeps the low 24 bits, so 0xFF102030 and
         // 0x00102030 count as the same colour.
         TBitmap* b = v.BackBuffer();
         for (int y = 0; y < b->Height(); ++y)
           for (int x = 0; x < b->Width(); ++x)
             AppendValue(out, uint32_t(b->GetPixel(x, y) & 0xFFFFFF));
         return out;
       }},
      {"CopyAllObjectsTo",
       [](TVavevOdVect& v) {
         // The receiving view has neither owner nor parent and lives for this call. Its stream is
         // the answer, so what arrived is compared, not just what was sent.
         TVavevOdVect other(nullptr);
         v.CopyAllObjectsTo(&other);
         TMemoryStream s;
         other.SaveToStreamIEV(&s);
         return StreamBytes(s);
       }},
      {"CopySelectedObjectsTo",
       [](TVavevOdVect& v) {
         TVavevOdVect other(nullptr);
         // Depends on the selection made by Build(); with nothing selected there would be no
         // objects to compare.
         v.CopySelectedObjectsTo(&other);
         TMemoryStream s;
         other.SaveToStreamIEV(&s);
         return StreamBytes(s);
       }},
      {"SaveToStreamIEV",
       [](TVavevOdVect& v) {
         TMemoryStream s;
         v.SaveToStreamIEV(&s);
         return StreamBytes(s);
       }},
      {"SaveObj",
       [](TVavevOdVect& v) {
         TMemoryStream s;
         v.SaveObj(&s, v.GetSelObjects(0));
         return StreamBytes(s);
       }},
      {"SaveToStreamAll PNG",
       [](TVavevOdVect& v) {
         TMemoryStream s;
         v.SaveToStreamAll(&s, ioPNG);
         return StreamBytes(s);
       }},
      {"SaveToStreamAll BMP",
       [](TVavevOdVect& v) {
         TMemoryStream s;
         v.SaveToStreamAll(&s, ioBMP);
         return StreamBytes(s);
       }},
      {"ObjCopyToClipboard",
       [](TVavevOdVect& v) {
         // The result goes to the clipboard, outside the view, so the answer is empty and the
         // checks concern the view's state and the queries run after it.
         v.ObjCopyToClipboard();
         return TBytes{};
       }},
      {"SaveObjectsToTIFF",
       [](TVavevOdVect& v) {
         const std::string name = Scratch("objects.tif");
         {
           // A small one-page TIFF is written first for the objects to go into, at page index 0.
           // The block ends the writer and its page before the file is used again.
           TIEBitmap page(8, 8, ie24RGB);
           TVavevOdIO io(nullptr);
           io.SetAttachedIEBitmap(&page);
           io.SaveToFile(name);
         }
         v.SaveObjectsToTIFF(name, 0);
         std::remove(name.c_str());
         return TBytes{};
       }},
      {"image save",
       [](TVavevOdVect& v) {
         TMemoryStream s;
         v.GetVavevOdIO()->SaveToStream(&s, ioTIFF);
         return StreamBytes(s);
       }},
  };
  return queries;
}

// Lists the differences from A to B, with counts shown as "undo 1->2"; equal states give an empty
// string. A field added to TVectState needs a line here, or a difference in it would fail the test
// without being named.
std::string Describe(const TVectState& A, const TVectState& B)
{
  std::string d;
  if (A.Image != B.Image) d += " image";
  if (A.Objects != B.Objects) d += " objects";
  if (A.Selected != B.Selected) d += " selected objects";
  if (A.Changed != B.Changed) d += " changed flag";
  if (A.ObjUndo != B.ObjUndo)
    d += " object undo " + std::to_string(A.ObjUndo) + "->" + std::to_string(B.ObjUndo);
  if (A.Undo != B.Undo) d += " undo " + std::to_string(A.Undo) + "->" + std::to_string(B.Undo);
  if (A.DpiX != B.DpiX || A.DpiY != B.DpiY) d += " resolution";
  if (A.Count != B.Count) d += " object count";
  if (A.Zoom != B.Zoom) d += " zoom";
  return d;
}

} // namespace

TEST_F(VectorReads, QueriesCopiesSavesAndPaintsLeaveImageObjectsAndUndoAlone)
{
  std::vector<std::pair<TIEPixelFormat, TIELocation>> images;
  // Five formats in memory and two in a file make seven backgrounds; with twenty queries, that is
  // 140 scenes.
  for (TIEPixelFormat format : {ie24RGB, ie8p, ie1g, ie8g, ie48RGB})
    images.emplace_back(format, ieMemory);
  for (TIEPixelFormat format : {ie24RGB, ie8p})
    images.emplace_back(format, ieFile);
  for (const auto& [format, location] : images)
    for (const TVectQuery& q : VectQueries()) {
      SCOPED_TRACE(testing::Message()
                   << q.Name << " on format " << int(format) << " at location " << int(location));
      // Built again for each query, so damage done by one is not blamed on the next.
      Build(format, location);
      const TVectState before = State();
      try {
        q.Run(*View);
      } catch (const Exception&) {
        // Refusing is fine; changing what the user sees is not.
      }
      const TVectState after = State();
      EXPECT_TRUE(after == before) << "changed:" << Describe(before, after);
      // The count runs from the end of Build(), so it also covers events raised while State()
      // reads the view.
      EXPECT_EQ(Changed, 0) << "a read reported a change of the objects";
    }
}

TEST_F(VectorReads, AQueryAnswersTheSameTwiceAndAfterAnyOther)
{
  std::vector<std::string> names;
  for (const TVectQuery& q : VectQueries())
    names.push_back(q.Name);
  // The view is the user-interface thread's: every run stays on it, on a view built afresh.
  ExpectOrderFree(
      names,
      [&](int b, int a) {
        // A negative a means that b runs alone on the new scene; otherwise a runs first and its
        // answer is dropped.
        Build(ie24RGB, ieMemory);
        if (a >= 0) VectQueries()[size_t(a)].Run(*View);
        return VectQueries()[size_t(b)].Run(*View);
      },
      true, true);
}

// A drawing handler may draw another view's objects (a preview, a magnifier): what the drawing
// keeps between objects (its alpha work image, pens, polyline buffers, measured fonts) is this
// view's alone.
TEST_F(VectorReads, ObjectsDrawTheSameWhenAHandlerDrawsAnotherViewMeanwhile)
{
  // Each drawing starts from the same grey with full alpha, so two results can differ only through
  // the drawing itself.
  const auto draw = [&](bool Antialias) {
    TIEBitmap target(131, 97, ie24RGB);
    target.Fill(0x808080);
    target.GetAlphaChannel()->Fill(255);
    View->DrawObjectsToBitmap(&target, Antialias);
    return ImageBytes(target);
  };
  for (bool antialias : {false, true}) {
    SCOPED_TRACE(antialias);
    Build(ie24RGB, ieMemory);
    // A handler that draws nothing: with draw events every object takes the work bitmaps
    // (antialiased shapes without events are drawn straight onto the target), so both
    // drawings compared here go the same road.
    View->OnAfterDrawObject = [](TObject*, int32_t, TBitmap*, const TRect&, bool, bool&) {};
    const TBytes alone = draw(antialias);
    // The other view: the same kinds, other sizes and fonts, on a larger image.
    TVavevOdVect other(nullptr);
    // The copies are then enlarged by moving the right and bottom edges further than the left and
    // top: the box at 5, 5, 50, 40 becomes 10, 10, 150, 120. The largest edges, 375 and 285, still
    // fit the 397 x 293 image below.
    View->CopyAllObjectsTo(&other);
    for (int i = 0; i < other.ObjectsCount(); ++i) {
      const int32_t h = other.GetObjFromIndex(i);
      const TRect r = other.GetObjRect(h);
      other.SetObjRect(h, TRect{r.Left * 2, r.Top * 2, r.Right * 3, r.Bottom * 3});
      other.SetObjPenWidth(h, 5);
      other.SetObjFontHeight(h, 31);
    }
    int calls = 0;
    // Runs in the middle of the outer drawing and draws the other view with the opposite
    // antialiasing, so both ways of drawing meet in each pass. No handler is set on the other view
    // here, so the nesting goes one level deep.
    View->OnAfterDrawObject = [&](TObject*, int32_t, TBitmap*, const TRect&, bool, bool&) {
      ++calls;
      TIEBitmap elsewhere(397, 293, ie24RGB);
      elsewhere.Fill(0x204060);
      other.DrawObjectsToBitmap(&elsewhere, !antialias);
    };
    const TBytes nested = draw(antialias);
    // The handler refers to other and calls, which end with this pass, while the view lives on; it
    // must be detached before they go.
    View->OnAfterDrawObject = nullptr;
    // Without this check, a handler that was never called would let the comparison pass without
    // testing anything.
    EXPECT_GT(calls, 0);
    EXPECT_TRUE(nested == alone) << FirstDifference(nested, alone);
  }
}

// Antialiased drawing works on a colour bitmap kept between drawings: an object's soft edges
// (its text) fade towards its own pen colour, never towards what an earlier object or drawing
// left there.
TEST(VectorDrawing, SoftEdgesDoNotShowWhatWasDrawnBefore)
{
  // This test does not use the fixture, so it has to set up the application itself.
  EnsureApplication();
  struct TKind
  {
    const char* Name;
    TIEVObjectKind Kind;
  };
  // All four kinds draw text, whose edges are blended and so would reveal a leftover colour.
  const TKind kinds[] = {
      {"text", iekTEXT}, {"ruler", iekRULER}, {"line label", iekLINELABEL}, {"memo", iekMEMO}};
  const auto add = [](TVavevOdVect& v, TIEVObjectKind Kind, TRect R, TColor Pen, TColor Brush) {
    const int32_t h = v.AddNewObject();
    v.SetObjKind(h, Kind);
    v.SetObjRect(h, R);
    v.SetObjPenColor(h, Pen);
    v.SetObjBrushColor(h, Brush);
    v.SetObjBrushStyle(h, bsSolid);
    return h;
  };
  // Draws antialiased on white, so a black object should leave greys and any tint points to a
  // foreign colour.
  const auto draw = [](TVavevOdVect& v) {
    TIEBitmap target(120, 60, ie24RGB);
    target.Fill(0xFFFFFF);
    v.DrawObjectsToBitmap(&target, true);
    return ImageBytes(target);
  };
  for (const TKind& k : kinds) {
    SCOPED_TRACE(k.Name);
    // Gives the fresh and the used view the same object. The brush becomes clear after add() made
    // it solid, so no filled background hides the edges of the text, and the shadow adds soft
    // edges of its own.
    const auto object = [&](TVavevOdVect& v) {
      const int32_t h = add(v, k.Kind, TRect{8, 8, 110, 50}, clBlack, clBlack);
      v.SetObjBrushStyle(h, bsClear);
      v.SetObjText(h, "Wq 42 gy");
      v.SetObjFontHeight(h, 24);
      v.GetObjSoftShadow(h)->Enabled = true;
      v.GetObjSoftShadow(h)->Radius = 2;
    };
    // The reference: a view that has drawn nothing else before.
    TVavevOdVect fresh(nullptr);
    object(fresh);
    const TBytes alone = draw(fresh);
    // Filled shapes of other colours drawn first over the same place, then removed.
    TVavevOdVect used(nullptr);
    // The red and lime box covers nearly the whole 120 x 60 target and the blue and fuchsia
    // ellipse lies over it, so the area of the later text has been painted in strong colours.
    add(used, iekBOX, TRect{0, 0, 119, 59}, clRed, clLime);
    add(used, iekELLIPSE, TRect{5, 5, 115, 55}, clBlue, clFuchsia);
    // The returned bytes are not needed; the call is made for what it leaves in the view's work
    // bitmaps.
    draw(used);
    // After the removal both views hold the same single object, so a difference in the bytes comes
    // from the earlier drawing.
    used.RemoveAllObjects();
    object(used);
    const TBytes after = draw(used);
    EXPECT_TRUE(after == alone) << FirstDifference(after, alone);
  }
}
