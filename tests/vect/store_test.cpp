// The object store of the vector view: handles, growth, removal, selection, the shared image
// pool and the property accessors.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "imaging/core/iebitmap.h"
#include "imaging/vect/vavevodvect.h"
#include "platform/graphics/graphics.h"
#include "platform/rtl/streams.h"

namespace {

std::unique_ptr<TIEBitmap> Solid(int W, int H, TColor C)
{
  auto b = std::make_unique<TIEBitmap>(W, H, ie24RGB);
  b->Fill(C);
  return b;
}

int32_t AddKind(TVavevOdVect& V, TIEVObjectKind K, TRect R = TRect{5, 5, 14, 14})
{
  const int32_t h = V.AddNewObject();
  V.SetObjKind(h, K);
  V.SetObjRect(h, R);
  return h;
}

TEST(VectStore, DefaultObjectAndNewObjects)
{
  TVavevOdVect v(nullptr);
  // The default object: kind none, the stock icon pooled at 64 x 64, an Arial font.
  EXPECT_EQ(v.GetObjKind(-1), iekNONE);
  ASSERT_NE(v.GetObjBitmap(-1), nullptr);
  EXPECT_EQ(v.GetObjBitmap(-1)->GetWidth(), 64);
  EXPECT_EQ(v.GetObjFontName(-1), "Arial");
  EXPECT_EQ(v.GetObjBrushStyle(-1), bsClear);
  EXPECT_EQ(v.GetObjStyle(-1), ievsAll);
  EXPECT_EQ(v.GetObjRect(-1).Right, 63);
  EXPECT_EQ(v.PoolCount(), 1);
  EXPECT_EQ(v.PoolRefCount(0), 1);
  // A new object copies the default one; a kind without an image takes no pool reference.
  const int32_t h = v.AddNewObject();
  EXPECT_EQ(h, 0);
  EXPECT_EQ(v.GetObjRect(-2).Right, 63);
  EXPECT_EQ(v.PoolRefCount(0), 1);
  v.SetObjKind(-1, iekBITMAP);
  const int32_t b = v.AddNewObject();
  EXPECT_EQ(v.GetObjBitmap(b), v.GetObjBitmap(-1));
  EXPECT_EQ(v.PoolRefCount(0), 2);
  // Handles that name nothing are ignored and read as zero.
  for (int32_t bad : {-4, -3, 2, 1000000, INT32_MIN, INT32_MAX}) {
    v.SetObjPenWidth(bad, 9);
    EXPECT_EQ(v.GetObjPenWidth(bad), 0) << bad;
    EXPECT_EQ(v.GetObjBitmap(bad), nullptr);
  }
}

struct TVectAccess
{
  static size_t ObjRoom(TVavevOdVect& V) { return V.Store().Objs.capacity(); }
  static size_t ListRoom(TVavevOdVect& V) { return V.Store().DrawList.capacity(); }
};

TEST(VectStore, GrowthAndHandleReuse)
{
  // The records grow by doubling: a view of one object holds room for a few, thousands are
  // moved a dozen times over (not at every 512), and a load takes room for what it read.
  TVavevOdVect v(nullptr);
  v.AddNewObject();
  EXPECT_LE(TVectAccess::ObjRoom(v), 8u);
  EXPECT_LE(TVectAccess::ListRoom(v), 8u);
  int grown = 0;
  for (size_t room = TVectAccess::ObjRoom(v); v.ObjectsCount() < 4096; v.AddNewObject())
    if (TVectAccess::ObjRoom(v) != room) grown++, room = TVectAccess::ObjRoom(v);
  EXPECT_LE(grown, 13);
  EXPECT_LE(TVectAccess::ListRoom(v), 8192u);
  TVavevOdVect few(nullptr);
  for (int i = 0; i < 3; i++)
    AddKind(few, iekBOX);
  TStringStream s;
  few.SaveToStreamIEV(&s);
  s.SetPosition(0);
  ASSERT_TRUE(v.LoadFromStreamIEV(&s));
  EXPECT_EQ(v.ObjectsCount(), 3);
  EXPECT_LE(TVectAccess::ObjRoom(v), 8u);

  TVavevOdVect w(nullptr);
  for (int i = 0; i < 4; i++)
    w.AddNewObject();
  w.RemoveObject(3); // the highest handle comes back
  EXPECT_EQ(w.AddNewObject(), 3);
  w.RemoveObject(1); // any other does not
  EXPECT_EQ(w.AddNewObject(), 4);
  EXPECT_EQ(w.ObjectsCount(), 4);
  EXPECT_EQ(w.GetObjFromIndex(0), 0);
  EXPECT_EQ(w.GetObjFromIndex(1), 2);
  EXPECT_EQ(w.GetObjFromIndex(4), -1);
  w.Store().RemoveVObject(77); // not listed: nothing changes
  EXPECT_EQ(w.ObjectsCount(), 4);
}

// A copy into its own view whose array is full: the add moves the source record, whose image
// was read after the move (heap-use-after-free under the sanitizers).
TEST(VectStore, ACopyIntoItsOwnFullArrayKeepsItsImage)
{
  TVavevOdVect v(nullptr);
  const int32_t b = AddKind(v, iekBITMAP);
  v.SetObjBitmap(b, Solid(4, 3, 0x00FF00).get());
  while (TVectAccess::ObjRoom(v) != size_t(v.ObjectsCount()))
    v.AddNewObject();
  const int32_t c = v.CopyObjectTo(b, &v);
  ASSERT_GT(c, b);
  ASSERT_NE(v.GetObjBitmap(c), nullptr);
  EXPECT_NE(v.GetObjBitmap(c), v.GetObjBitmap(b));
  EXPECT_EQ(v.GetObjBitmap(c)->GetWidth(), 4);
  EXPECT_EQ(v.GetObjBitmap(c)->GetPixels(3, 2), (TRGB{0, 0xFF, 0}));
}

TEST(VectStore, Selection)
{
  TVavevOdVect v(nullptr);
  int fired = 0;
  v.OnSelectObject = [&](TObject*) { fired++; };
  const int32_t a = AddKind(v, iekBOX, TRect{0, 0, 10, 10});
  const int32_t b = AddKind(v, iekBOX, TRect{-1, 0, 10, 10});
  const int32_t c = AddKind(v, iekLINE, TRect{20, 20, 5, 5});
  v.SetObjStyle(c, ievsAll & ~ievsSelectable);
  v.AddSelObjectNS(c);
  EXPECT_EQ(v.SelObjectsCount(), 0);
  v.AddSelObjectEx(c); // fires even though nothing was added
  EXPECT_EQ(fired, 1);
  v.AddSelObjectNS(a);
  v.AddSelObjectNS(a); // listed twice; unselecting takes the first only
  v.UnSelObject(a);
  EXPECT_TRUE(v.IsSelObject(a));
  EXPECT_EQ(fired, 2);
  v.UnSelObject(b); // absent: no event
  EXPECT_EQ(fired, 2);
  v.SetObjStyle(c, ievsAll);
  v.SelAllObjects(); // b reaches x = -1 and stays out
  EXPECT_TRUE(v.IsSelObject(a));
  EXPECT_FALSE(v.IsSelObject(b));
  EXPECT_TRUE(v.IsSelObject(c));
  EXPECT_EQ(v.GetSelObjects(0), a);
  EXPECT_EQ(v.GetSelObjects(5), -1);
  // An object that stops being selectable leaves the selection and the event fires.
  const int before = fired;
  v.SetObjStyle(a, ievsVisible);
  EXPECT_FALSE(v.IsSelObject(a));
  EXPECT_GT(fired, before);
  // Removing a selected object takes every occurrence out of the selection.
  v.AddSelObjectNS(c);
  v.RemoveObject(c);
  EXPECT_FALSE(v.IsSelObject(c));
  // A removed object keeps its record (handles stay put) but is selected by no call.
  v.AddSelObject(c);
  v.AddSelObjectEx(c);
  v.SelInRect(c, -100, -100, 100, 100);
  EXPECT_FALSE(v.IsSelObject(c));
  for (int i = 0; i < v.SelObjectsCount(); ++i)
    EXPECT_NE(v.GetSelObjects(i), c);
}

TEST(VectStore, PoolSharingAndPacking)
{
  TVavevOdVect v(nullptr);
  auto red = Solid(8, 8, 0x0000FF), red2 = Solid(8, 8, 0x0000FF), green = Solid(8, 8, 0x00FF00);
  const int32_t a = AddKind(v, iekBITMAP), b = AddKind(v, iekBITMAP), c = AddKind(v, iekBITMAP);
  v.SetObjBitmap(a, red.get());
  v.SetObjBitmap(b, red2.get()); // equal pixels: shared
  EXPECT_EQ(v.GetObjBitmap(a), v.GetObjBitmap(b));
  EXPECT_EQ(v.PoolCount(), 2);
  EXPECT_EQ(v.PoolRefCount(1), 2);
  EXPECT_NE(v.GetObjBitmap(a), red.get()); // a copy, the caller keeps its own
  v.SetObjBitmap(a, v.GetObjBitmap(a));    // its own image again: nothing changes
  EXPECT_EQ(v.PoolRefCount(1), 2);
  v.RemoveObject(a);
  EXPECT_EQ(v.PoolRefCount(1), 1);
  v.RemoveObject(b);
  EXPECT_EQ(v.GetBitmap(1), nullptr);
  // Packing renumbers the remaining entries and every listed object.
  v.SetObjBitmap(c, green.get()); // takes the free entry 1
  const int32_t d = AddKind(v, iekBITMAP);
  v.SetObjBitmap(d, red.get()); // entry 2
  v.SetObjBitmap(c, nullptr);   // entry 1 free again
  v.PackBMP();
  EXPECT_EQ(v.PoolCount(), 2);
  EXPECT_EQ(v.Store().GetObj(d)->BitmapIdx, 1);
  EXPECT_EQ(v.Store().Default.BitmapIdx, 0);
  // Sharing off: equal images get their own entries.
  v.SetShareBitmaps(false);
  const int32_t e = AddKind(v, iekBITMAP);
  v.SetObjBitmap(e, red.get());
  EXPECT_NE(v.GetObjBitmap(e), v.GetObjBitmap(d));
  // Removing everything keeps the default object's image, alone in the pool.
  v.SetShareBitmaps(true);
  v.RemoveAllObjects();
  EXPECT_EQ(v.ObjectsCount(), 0);
  EXPECT_EQ(v.PoolCount(), 1);
  EXPECT_EQ(v.PoolRefCount(0), 1);
  ASSERT_NE(v.GetObjBitmap(-1), nullptr);
  EXPECT_EQ(v.GetObjBitmap(-1)->GetWidth(), 64);
}

TEST(VectStore, CopiesKeepWhatEachKindOwns)
{
  TVavevOdVect v(nullptr);
  const int32_t bm = AddKind(v, iekBITMAP, TRect{30, 30, 10, 10});
  v.SetObjText(bm, "caption");
  v.SetObjBitmap(bm, v.GetObjBitmap(-1)); // shares the default object's entry
  const int32_t memo = AddKind(v, iekMEMO);
  v.SetObjText(memo, "ab");
  TIEVObject& m = *v.GetObj(memo);
  m.MemoCharIndexes = std::vector<int32_t>{0, 0};
  m.MemoCharInfo = std::vector<TIECharInfo>(1);
  const int32_t box = AddKind(v, iekBOX);
  v.SetObjText(box, "dropped");
  void* block = std::malloc(3);
  std::memcpy(block, "xyz", 3);
  v.SetObjUserData(box, block);
  v.SetObjUserDataLength(box, 3); // owned now: freed with the object

  const int32_t bm2 = v.AddVObject(*v.GetObj(bm));
  EXPECT_EQ(v.GetObjText(bm2), "caption");
  EXPECT_EQ(v.GetObjRect(bm2).Left, 10);                  // ordered
  EXPECT_EQ(v.PoolRefCount(v.GetObj(bm2)->BitmapIdx), 3); // default, bm and the copy
  const int32_t memo2 = v.AddVObject(*v.GetObj(memo));
  ASSERT_TRUE(v.GetObj(memo2)->MemoCharIndexes.has_value());
  EXPECT_EQ(v.GetObj(memo2)->MemoCharInfo->size(), 1u);
  const int32_t box2 = v.AddVObject(*v.GetObj(box));
  EXPECT_EQ(v.GetObjText(box2), "");
  EXPECT_EQ(v.GetObjUserData(box2), nullptr);
  const int32_t line = AddKind(v, iekLINE, TRect{30, 30, 10, 10});
  EXPECT_EQ(v.GetObjRect(v.AddVObject(*v.GetObj(line))).Left, 30); // a segment keeps its direction
}

TEST(VectStore, Accessors)
{
  TVavevOdVect v(nullptr);
  const int32_t h = AddKind(v, iekTEXT, TRect{5, 5, 14, 14});
  v.SetObjWidth(h, 10);
  EXPECT_EQ(v.GetObjRect(h).Right, 14);
  EXPECT_EQ(v.GetObjWidth(h), 10);
  v.SetObjLeft(h, 0);
  EXPECT_EQ(v.GetObjRect(h).Left, 0);
  EXPECT_EQ(v.GetObjRect(h).Right, 9);
  v.SetObjTop(h, INT32_MAX); // saturates instead of wrapping
  EXPECT_EQ(v.GetObjRect(h).Bottom, INT32_MAX);
  v.SetObjText(h, "a\r\nb");
  EXPECT_EQ(v.GetObjText(h), "a\nb");
  v.SetObjFontName(h, std::string(40, 'x'));
  EXPECT_EQ(v.GetObjFontName(h), std::string(31, 'x'));
  v.SetObjFontName(h, std::string(30, 'x') + "é"); // 32 bytes: the two-byte character is not cut
  EXPECT_EQ(v.GetObjFontName(h), std::string(30, 'x'));
  v.SetObjFontAngle(h, 12.34);
  EXPECT_EQ(v.GetObj(h)->LogFont->lfEscapement, 123);
  EXPECT_DOUBLE_EQ(v.GetObjFontAngle(h), 12.3);
  v.SetObjFontAngle(h, std::nan(""));
  EXPECT_EQ(v.GetObj(h)->LogFont->lfEscapement, 0);
  v.SetObjFontStyles(h, fsBold | fsUnderline);
  EXPECT_EQ(v.GetObj(h)->LogFont->lfWeight, 700);
  EXPECT_EQ(v.GetObjFontStyles(h), fsBold | fsUnderline);
  v.SetObjTextCurveCharRot(h, -4.56);
  EXPECT_EQ(v.GetObj(h)->CurveCharRot, -45);
  // A kind without a font reads none and ignores font setters.
  const int32_t box = AddKind(v, iekBOX);
  EXPECT_EQ(v.GetObjFontHeight(box), 0);
  v.SetObjFontHeight(box, 20);
  EXPECT_EQ(v.GetObjFontHeight(box), 0);

  const int32_t p = AddKind(v, iekPOLYLINE);
  const TPoint pts[] = {{10, 10}, {10, 10}, {30, 20}};
  v.SetObjPolylinePoints(p, pts);
  EXPECT_EQ(v.GetObjPolylinePointsCount(p), 2);
  EXPECT_EQ(v.GetObjRect(p).Left, 10);
  EXPECT_EQ(v.GetObjRect(p).Right, 30);
  EXPECT_EQ(v.GetObjRect(p).Bottom, 20);
  // Resizing the rectangle scales the shown points, not the stored ones.
  v.SetObjRect(p, TRect{10, 10, 50, 30});
  EXPECT_EQ(v.GetObjPolylinePoints(p, 1), (TPoint{50, 30}));
  EXPECT_EQ(v.GetObj(p)->PolyPoints[1], (TPoint{30, 20}));
  EXPECT_EQ(v.GetObjPolylinePoints(p, 5), (TPoint{0, 0}));

  // The default object changes without a repaint; new objects take the change.
  v.SetObjPenColor(-1, 0x123456);
  EXPECT_EQ(v.GetObjPenColor(v.AddNewObject()), 0x123456);
  // A platform bitmap is copied into the pool.
  {
    TBitmap plat;
    plat.SetPixelFormat(pf24bit);
    plat.SetSize(3, 2);
    const int32_t pb = AddKind(v, iekBITMAP);
    v.ObjSetTBitmap(pb, &plat);
    ASSERT_NE(v.GetObjBitmap(pb), nullptr);
    EXPECT_EQ(v.GetObjBitmap(pb)->GetWidth(), 3);
    EXPECT_EQ(v.GetObjBitmap(pb)->GetHeight(), 2);
  }
  // A missing file leaves the image as it was.
  const int32_t b = AddKind(v, iekBITMAP);
  TIEBitmap* before = v.GetObjBitmap(b);
  EXPECT_FALSE(v.SetObjBitmapFromFile(b, "/nonexistent/none.png"));
  EXPECT_EQ(v.GetObjBitmap(b), before);
}

TEST(VectStore, MouseModesAndUnits)
{
  TVavevOdVect v(nullptr);
  v.SetMouseInteractVt(IEVMI(miPutBox) | IEVMI(miPutLine));
  EXPECT_EQ(v.MouseInteractVt(), IEVMI(miPutLine));
  v.SetMouseInteractVt(0);
  EXPECT_EQ(v.MouseInteractVt(), 0);
  v.SetMouseInteractVt(IEVMI(miArea) | IEVMI(miUnStampMode));
  EXPECT_EQ(v.MouseInteractVt(), IEVMI(miArea) | IEVMI(miUnStampMode));

  struct Case
  {
    TIEUnits unit;
    int dpi;
    double scale, expected;
  } cases[] = {{ieuMILLIMETERS, 254, 1, 0.1},
               {ieuPIXELS, 254, 2, 2},
               {ieuINCHES, 100, 1, 0.01},
               {ieuCENTIMETERS, 254, 1, 0.01}};
  for (const Case& c : cases) {
    v.SetDPIX(c.dpi);
    v.SetDPIY(c.dpi);
    v.SetScale(c.scale);
    double cx, cy;
    v.CalcCoef(cx, cy, c.unit);
    EXPECT_NEAR(cx, c.expected, 1e-12) << int(c.unit);
    EXPECT_NEAR(cy, c.expected, 1e-12);
  }
  v.SetMUnit(ieuMILLIMETERS);
  EXPECT_EQ(v.GetObjRulerUnit(-1), ieuMILLIMETERS);
}

} // namespace
