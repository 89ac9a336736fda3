// Operations on whole objects (lookup, order, copies, rotation, undo, notifications) and the
// other containers: the clipboard block (the toolkit's own clipboard in the offscreen session),
// the objects tag of a TIFF page and All streams.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "imaging/core/iebitmap.h"
#include "imaging/proc/vavevodproc.h"
#include "imaging/vect/vavevodvect.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"
#include "platform/ui/clipboard.h"
#include "tests/support/programs.h"
#include "tests/vect/vect_helpers.h"

namespace {

std::string OpsTmp(const std::string& Name)
{
  return testing::TempDir() + "/ops_" + Name;
}

int32_t Add(TVavevOdVect& V, TIEVObjectKind K, TRect R = TRect{5, 5, 14, 14})
{
  const int32_t h = V.AddNewObject();
  V.SetObjKind(h, K);
  V.SetObjRect(h, R);
  return h;
}

std::vector<int32_t> Order(TVavevOdVect& V)
{
  std::vector<int32_t> o;
  for (int32_t i = 0; i < V.ObjectsCount(); i++)
    o.push_back(V.GetObjFromIndex(i));
  return o;
}

TEST(VectOperations, LookupAndOrder)
{
  TVavevOdVect v(nullptr);
  const int32_t a = Add(v, iekBOX), b = Add(v, iekBOX), c = Add(v, iekBOX);
  v.SetObjName(a, "same");
  v.SetObjName(c, "same");
  v.SetObjID(b, 42);
  EXPECT_EQ(v.GetObjFromName("same"), c); // the topmost
  EXPECT_EQ(v.GetObjFromName("SAME"), -1);
  EXPECT_EQ(v.GetObjFromID(42), b);
  EXPECT_EQ(v.GetObjFromID(7), -1);
  v.SetObjBackTo(c, -1);
  EXPECT_EQ(Order(v), (std::vector<int32_t>{c, a, b}));
  v.SetObjFrontOf(c, -1);
  EXPECT_EQ(Order(v), (std::vector<int32_t>{a, b, c}));
  v.SetObjFrontOf(c, a);
  EXPECT_EQ(Order(v), (std::vector<int32_t>{a, c, b}));
  v.SetObjBackTo(a, b);
  EXPECT_EQ(Order(v), (std::vector<int32_t>{c, a, b}));
  v.SetObjBackTo(a, a); // not listed after its removal: the bottom
  EXPECT_EQ(Order(v), (std::vector<int32_t>{a, c, b}));
  EXPECT_EQ(v.GetObjPos(b), 2);
  EXPECT_EQ(v.GetObjPos(99), -1);
  // Re-inserting at a growth boundary keeps the order.
  while (v.ObjectsCount() < 512)
    Add(v, iekLINE);
  const std::vector<int32_t> before = Order(v);
  v.SetObjFrontOf(a, -1);
  std::vector<int32_t> expected(before.begin() + 1, before.end());
  expected.push_back(a);
  EXPECT_EQ(Order(v), expected);
}

TEST(VectOperations, ReInsertingKeepsEachObjectListedOnce)
{
  TVavevOdVect v(nullptr);
  const int32_t a = Add(v, iekBOX), b = Add(v, iekBOX), c = Add(v, iekBOX);
  v.ReInsertVObject(c, 0); // listed: it moves
  EXPECT_EQ(Order(v), (std::vector<int32_t>{c, a, b}));
  v.ReInsertVObject(-2, 1); // the last added
  EXPECT_EQ(Order(v), (std::vector<int32_t>{a, c, b}));
  for (int32_t h : {-1, 3, 99, INT32_MIN, INT32_MAX}) // the default object, and no object
    v.ReInsertVObject(h, 1);
  EXPECT_EQ(Order(v), (std::vector<int32_t>{a, c, b}));
  // Removing a re-inserted object leaves nothing behind that names it.
  v.ReInsertVObject(b, 0);
  v.RemoveObject(b);
  EXPECT_EQ(Order(v), (std::vector<int32_t>{a, c}));
  TBitmap shown;
  shown.Recreate(40, 40, pf24bit);
  v.DrawObjectAll(v.GetIEBitmap(), false, &shown, false, -1);
}

TEST(VectOperations, UndoSteps)
{
  TVavevOdVect v(nullptr);
  Add(v, iekBOX);
  v.ObjSaveUndo();
  const std::string one = Save(v);
  Add(v, iekLINE);
  v.ObjSaveUndo(); // limit 1: only this step stays
  const std::string two = Save(v);
  EXPECT_EQ(v.GetObjUndoCount(), 1);
  Add(v, iekELLIPSE);
  v.ObjUndo();
  EXPECT_EQ(Save(v), two);
  Add(v, iekELLIPSE);
  v.ObjUndo(); // the step stays: the same state again
  EXPECT_EQ(Save(v), two);
  v.ObjUndoAt(5);
  v.ObjUndoAt(-1);
  EXPECT_EQ(Save(v), two);
  v.ObjUndoLimit = 0; // below 1: one step is kept
  v.ObjSaveUndo();
  EXPECT_EQ(v.GetObjUndoCount(), 1);
  v.ObjClearAllUndo();
  EXPECT_FALSE(v.GetObjCanUndo());
  (void)one;

  // With automatic undo, removing saves a step; cutting several objects saves one.
  TVavevOdVect w(nullptr);
  w.ObjAutoUndo = true;
  w.ObjUndoLimit = 10;
  for (int i = 0; i < 4; i++)
    Add(w, iekBOX);
  w.RemoveObject(3);
  EXPECT_EQ(w.GetObjUndoCount(), 1);
  w.AddSelObjectNS(0);
  w.AddSelObjectNS(1);
  w.ObjCutToClipboard();
  EXPECT_EQ(w.ObjectsCount(), 1);
  EXPECT_EQ(w.GetObjUndoCount(), 2);
  w.ObjUndo();
  EXPECT_EQ(w.ObjectsCount(), 3);
}

TEST(VectOperations, Notifications)
{
  TVavevOdVect v(nullptr);
  int before = 0, after = 0;
  v.OnBeforeVectorialChanged = [&](TObject*) { before++; };
  v.OnVectorialChanged = [&](TObject*) { after++; };
  v.DoBeforeVectorialChange();
  v.DoBeforeVectorialChange();
  EXPECT_EQ(before, 1);
  v.DoVectorialChanged();
  EXPECT_TRUE(v.VectorialChangedFlag());
  v.DoBeforeVectorialChange();
  EXPECT_EQ(before, 2);
  EXPECT_EQ(after, 1);
}

TEST(VectOperations, Rotation)
{
  TVavevOdVect v(nullptr);
  const int32_t box = Add(v, iekBOX, TRect{0, 0, 10, 0});
  v.RotateObject(box, 45, ierObject); // about (5, 0): corners (1, 4) and (9, -4), ordered
  EXPECT_EQ(v.GetObjRect(box).Left, 1);
  EXPECT_EQ(v.GetObjRect(box).Top, -4);
  EXPECT_EQ(v.GetObjRect(box).Right, 9);
  EXPECT_EQ(v.GetObjRect(box).Bottom, 4);
  const int32_t line = Add(v, iekLINE, TRect{0, 0, 10, 4});
  v.RotateObject(line, 180, ierObject); // the ends swap
  EXPECT_EQ(v.GetObjRect(line).Left, 10);
  EXPECT_EQ(v.GetObjRect(line).Top, 4);
  EXPECT_EQ(v.GetObjRect(line).Right, 0);
  EXPECT_EQ(v.GetObjRect(line).Bottom, 0);
  // Ellipses, arcs and texts stay ordered too.
  for (TIEVObjectKind k : {iekELLIPSE, iekARC, iekTEXT, iekMEMO}) {
    const int32_t h = Add(v, k, TRect{0, 0, 20, 10});
    v.RotateObject(h, 180, ierObject);
    const TRect r = v.GetObjRect(h);
    EXPECT_LE(r.Left, r.Right) << int(k);
    EXPECT_LE(r.Top, r.Bottom) << int(k);
  }
  const int32_t text = Add(v, iekTEXT);
  v.RotateObject(text, 30.5, ierObject);
  EXPECT_EQ(v.GetObj(text)->LogFont->lfEscapement, 305);
  // Only a text object's letters turn: a label's box and a memo stay upright, so their fonts do.
  for (TIEVObjectKind k : {iekLINELABEL, iekMEMO}) {
    const int32_t h = Add(v, k);
    v.RotateObject(h, 90, ierObject);
    EXPECT_EQ(v.GetObj(h)->LogFont->lfEscapement, 0) << int(k);
  }
  // An image shared by two objects turns once.
  TIEBitmap img(4, 2, ie24RGB);
  img.Fill(0xFF0000);
  const int32_t b1 = Add(v, iekBITMAP), b2 = Add(v, iekBITMAP);
  v.SetObjBitmap(b1, &img);
  v.SetObjBitmap(b2, &img);
  ASSERT_EQ(v.GetObjBitmap(b1), v.GetObjBitmap(b2));
  v.RotateAllObjects(90, ierObject);
  EXPECT_LT(v.GetObjBitmap(b1)->GetWidth(), v.GetObjBitmap(b1)->GetHeight()); // turned once, not twice
  // A polyline turns with its shown points.
  const int32_t p = Add(v, iekPOLYLINE);
  const TPoint pts[] = {{0, 0}, {10, 0}, {10, 4}};
  v.SetObjPolylinePoints(p, pts);
  v.RotateObject(p, 90, ierObject); // about (5, 2)
  EXPECT_EQ(v.GetObjPolylinePoints(p, 0), (TPoint{3, 7}));
  EXPECT_EQ(v.GetObjPolylinePoints(p, 1), (TPoint{3, -3}));
  // Angles other than 90, 180 and 270 leave objects in place with the image as the centre.
  const TRect keep = v.GetObjRect(box);
  v.RotateObject(box, 45, ierImage);
  EXPECT_EQ(v.GetObjRect(box).Left, keep.Left);
  v.RotateObject(box, std::nan(""), ierObject);
  EXPECT_EQ(v.GetObjRect(box).Left, keep.Left);
}

TEST(VectOperations, ObjectsFollowTheTurnedImage)
{
  // Objects turned with the image after it (odd sides: the centres are exact pixels) stay over
  // the same content; the quarter turns swap the image's sides first.
  for (int angle : {90, 180, 270}) {
    TVavevOdVect v(nullptr);
    TIEBitmap* image = v.GetIEBitmap();
    image->Allocate(21, 11, ie24RGB);
    image->Fill(0);
    for (int y = 2; y <= 4; y++)
      for (int x = 3; x <= 6; x++)
        static_cast<TRGB*>(image->GetScanLine(y))[x] = TRGB{0, 0, 255};
    const int32_t box = Add(v, iekBOX, TRect{3, 2, 6, 4});
    TVavevOdProc proc(nullptr);
    proc.SetAttachedIEBitmap(image);
    proc.SetAutoUndo(false);
    proc.Rotate(angle, false, ierFast, -1);
    v.RotateAllObjects(angle, ierImage);
    TRect red{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
    for (int y = 0; y < image->GetHeight(); y++)
      for (int x = 0; x < image->GetWidth(); x++)
        if (static_cast<TRGB*>(image->GetScanLine(y))[x].r == 255)
          red = TRect{std::min(red.Left, x), std::min(red.Top, y), std::max(red.Right, x),
                      std::max(red.Bottom, y)};
    const TRect r = v.GetObjRect(box);
    EXPECT_EQ(r.Left, red.Left) << angle;
    EXPECT_EQ(r.Top, red.Top) << angle;
    EXPECT_EQ(r.Right, red.Right) << angle;
    EXPECT_EQ(r.Bottom, red.Bottom) << angle;
  }
}

TEST(VectOperations, CopiesAndAssign)
{
  TVavevOdVect v(nullptr), w(nullptr);
  TIEBitmap img(3, 3, ie24RGB);
  img.Fill(0x00FF00);
  const int32_t b = Add(v, iekBITMAP);
  v.SetObjBitmap(b, &img);
  Add(v, iekLINE);
  Add(w, iekBOX);
  v.CopyAllObjectsTo(&w);
  ASSERT_EQ(w.ObjectsCount(), 3);
  EXPECT_EQ(w.GetObjKind(1), iekBITMAP);
  ASSERT_NE(w.GetObjBitmap(1), nullptr);
  EXPECT_NE(w.GetObjBitmap(1), v.GetObjBitmap(b));
  w.GetObjBitmap(1)->Fill(0x0000FF); // the copy's image changes, the source's does not
  EXPECT_EQ(v.GetObjBitmap(b)->GetPixels(1, 1), (TRGB{0, 0xFF, 0}));
  v.CopyAllObjectsTo(&v); // into itself: each object once
  EXPECT_EQ(v.ObjectsCount(), 4);
  v.SetScale(3);
  w.Assign(&v);
  EXPECT_EQ(w.ObjectsCount(), 4);
  EXPECT_EQ(w.Scale(), 3);
  w.Assign(nullptr);
  EXPECT_EQ(w.ObjectsCount(), 0);
  // With automatic undo, the objects an Assign replaced come back with one undo.
  w.ObjAutoUndo = true;
  Add(w, iekBOX);
  Add(w, iekELLIPSE);
  w.Assign(&v);
  EXPECT_EQ(w.ObjectsCount(), 4);
  EXPECT_EQ(w.GetObjUndoCount(), 1);
  w.ObjUndo();
  ASSERT_EQ(w.ObjectsCount(), 2);
  EXPECT_EQ(w.GetObjKind(w.GetObjFromIndex(1)), iekELLIPSE);
}

TEST(VectContainers, ClipboardBlocks)
{
  TVavevOdVect v(nullptr), w(nullptr);
  // Nothing selected: a block of N = 0 that removes the target's selection and adds nothing.
  v.ObjCopyToClipboard();
  ASSERT_TRUE(OpenClipboard(0));
  const std::vector<uint8_t> empty = GetClipboardData(RegisterClipboardFormatA("VAVEVOD VECT"));
  CloseClipboard();
  EXPECT_EQ(empty, std::vector<uint8_t>(4, 0));
  const int32_t sel = Add(w, iekBOX);
  w.AddSelObjectNS(sel);
  w.ObjPasteFromClipboard(0, 0);
  EXPECT_EQ(w.ObjectsCount(), 0);

  TIEBitmap img(5, 4, ie24RGB);
  img.Fill(0x123456);
  const int32_t b = Add(v, iekBITMAP, TRect{20, 30, 40, 50});
  v.SetObjBitmap(b, &img);
  const int32_t angle = Add(v, iekANGLE);
  v.AddSelObjectNS(b);
  v.AddSelObjectNS(angle);
  v.ObjCopyToClipboard();
  w.ObjPasteFromClipboard(10, 10);
  ASSERT_EQ(w.ObjectsCount(), 2);
  EXPECT_EQ(w.GetObjRect(0).Left, 30);
  EXPECT_EQ(w.GetObjRect(0).Top, 40);
  ASSERT_NE(w.GetObjBitmap(0), nullptr);
  EXPECT_NE(w.GetObjBitmap(0), v.GetObjBitmap(b));
  EXPECT_EQ(w.GetObjBitmap(0)->GetPixels(2, 2), img.GetPixels(2, 2));
  EXPECT_EQ(w.GetObj(1)->AnglePoints[2], (TPoint{60, 60}));
  EXPECT_TRUE(w.IsSelObject(0));
  EXPECT_TRUE(w.IsSelObject(1));
  // An image object without an image stays without one (its placeholder, not a black box).
  const int32_t bare = Add(v, iekBITMAP);
  v.SetObjBitmap(bare, nullptr);
  v.UnSelAllObjects();
  v.AddSelObjectNS(bare);
  v.ObjCopyToClipboard();
  w.ObjPasteFromClipboard(0, 0);
  ASSERT_EQ(w.ObjectsCount(), 1);
  EXPECT_EQ(w.GetObjBitmap(w.GetObjFromIndex(0)), nullptr);

  // Damaged blocks raise and change nothing.
  const std::string good = v.ObjectsBlock({b, angle});
  TStringStream before;
  w.SaveToStreamIEV(&before);
  auto patched = [&](size_t At, int32_t Value) {
    std::string s = good;
    std::memcpy(s.data() + At, &Value, 4);
    return s;
  };
  const std::string cases[] = {good.substr(0, good.size() / 2), good.substr(0, good.size() - 1),
                               patched(0, INT32_MAX), patched(0, -5), [&] {
                                 std::string s = good;
                                 const size_t png = s.find("IHDR");
                                 s[png + 4] = char(0x7F); // an absurd width
                                 return s;
                               }()};
  for (const std::string& c : cases) {
    EXPECT_THROW(w.PasteObjectsBlock(std::vector<uint8_t>(c.begin(), c.end()), 0, 0), EReadError);
    TStringStream after;
    w.SaveToStreamIEV(&after);
    EXPECT_EQ(after.DataString(), before.DataString());
  }
}

TEST(VectContainers, CutKeepsWhatTheClipboardDidNotTake)
{
  TVavevOdVect v(nullptr);
  v.ObjAutoUndo = true;
  const int32_t a = Add(v, iekBOX), b = Add(v, iekLINE);
  v.AddSelObjectNS(a);
  v.AddSelObjectNS(b);
  // Another user holds the clipboard: the cut copies nothing, so it removes nothing either.
  ASSERT_TRUE(OpenClipboard(0));
  v.ObjCutToClipboard();
  CloseClipboard();
  EXPECT_EQ(v.ObjectsCount(), 2);
  EXPECT_TRUE(v.IsSelObject(a) && v.IsSelObject(b));
  EXPECT_EQ(v.GetObjUndoCount(), 0);
  // Once the clipboard is free the cut moves them there.
  v.ObjCutToClipboard();
  EXPECT_EQ(v.ObjectsCount(), 0);
  EXPECT_EQ(v.GetObjUndoCount(), 1);
  TVavevOdVect w(nullptr);
  w.ObjPasteFromClipboard(0, 0);
  EXPECT_EQ(w.ObjectsCount(), 2);
}

TEST(VectContainers, ADamagedPasteKeepsTheUndoSteps)
{
  TVavevOdVect v(nullptr);
  v.ObjAutoUndo = true;
  v.ObjUndoLimit = 2;
  Add(v, iekBOX);
  v.ObjSaveUndo();
  const std::string first = Save(v);
  Add(v, iekLINE);
  v.ObjSaveUndo();
  // A block another program put there, cut short: the paste raises and the two steps stay.
  ASSERT_TRUE(OpenClipboard(0));
  EmptyClipboard();
  SetClipboardData(RegisterClipboardFormatA("VAVEVOD VECT"), std::vector<uint8_t>{5, 0, 0, 0, 1, 2});
  CloseClipboard();
  EXPECT_THROW(v.ObjPasteFromClipboard(0, 0), EReadError);
  EXPECT_EQ(v.GetObjUndoCount(), 2);
  v.ObjUndoAt(1);
  EXPECT_EQ(Save(v), first);
}

TEST(VectContainers, TiffTagAndAll)
{
  if (!TestProgramOnPath("convert") || !TestProgramOnPath("tiffcp") || !TestProgramOnPath("tiffdump"))
    GTEST_SKIP() << "ImageMagick or libtiff-tools missing";
  const std::string a = OpsTmp("a.tif"), f = OpsTmp("three.tif"), orig = OpsTmp("orig.tif");
  TestCommandOutput("convert -size 16x8 gradient:red-blue -depth 8 " + a + " && tiffcp " + a + " " + a + " " +
                    a + " " + f + " && cp " + f + " " + orig);
  TVavevOdVect v(nullptr);
  Add(v, iekBOX);
  v.SetObjText(Add(v, iekTEXT), "tagged");
  v.SaveObjectsToTIFF(f, 1);
  TStringStream iev;
  v.SaveToStreamIEV(&iev);
  const std::string bytes = iev.DataString();
  // tiffdump: tag 40101, BYTE, the IEV length, on page 1 only.
  const std::string dump = TestCommandOutput("tiffdump " + f);
  const size_t first = dump.find("Directory 1"), second = dump.find("Directory 2");
  ASSERT_NE(first, std::string::npos);
  const std::string tag = "40101 (0x9ca5) BYTE (1) " + std::to_string(bytes.size()) + "<";
  EXPECT_NE(dump.substr(first, second - first).find(tag), std::string::npos) << dump;
  EXPECT_EQ(dump.find("40101"), dump.find("40101", first));
  EXPECT_EQ(dump.find("40101", second), std::string::npos);
  // Every page's pixels stay.
  for (int page = 0; page < 3; page++)
    EXPECT_EQ(TestCommandOutput("compare -metric AE '" + f + "[" + std::to_string(page) + "]' '" + orig +
                                "[" + std::to_string(page) +
                                "]' null: 2>&1 | head -1 | sed -E 's/^([0-9.]+).*/\\1/' | tr -d '\\n'"),
              "0");
  if (TestCommandOutput("/usr/bin/python3 -c 'import PIL; print(1)' 2>/dev/null") == "1\n") {
    const std::string py = "from PIL import Image\nim = Image.open('" + f +
                           "')\nim.seek(1)\nv = im.tag_v2.get(40101)\nimport sys\n"
                           "sys.stdout.buffer.write(v if isinstance(v, bytes) else bytes(v))\n";
    std::ofstream(OpsTmp("tag.py")) << py;
    EXPECT_EQ(TestCommandOutput("/usr/bin/python3 " + OpsTmp("tag.py")), bytes);
  }
  TVavevOdVect w(nullptr);
  w.LoadObjectsFromTIFF(f, 0); // no tag there: nothing changes
  EXPECT_EQ(w.ObjectsCount(), 0);
  w.LoadObjectsFromTIFF(f, 1);
  ASSERT_EQ(w.ObjectsCount(), 2);
  EXPECT_EQ(w.GetObjText(1), "tagged");

  // All: layers and objects together; a layers part with a wrong magic changes nothing.
  v.GetIEBitmap()->Allocate(10, 10, ie24RGB);
  v.SaveToFileAll(OpsTmp("both.all"), -1); // raw layer images
  TVavevOdVect u(nullptr);
  ASSERT_TRUE(u.LoadFromFileAll(OpsTmp("both.all")));
  EXPECT_EQ(u.ObjectsCount(), 2);
  EXPECT_EQ(u.GetIEBitmap()->GetWidth(), 10);
  TStringStream all;
  v.SaveToStreamAll(&all, 8); // PNG layer images
  std::string broken = all.DataString();
  broken[5] ^= 0x55;
  TStringStream in(broken);
  TVavevOdVect x(nullptr);
  Add(x, iekLINE);
  EXPECT_FALSE(x.LoadFromStreamAll(&in));
  EXPECT_EQ(x.ObjectsCount(), 1);
  std::string cut = all.DataString();
  cut.resize(cut.size() - 3); // objects damaged: raises before the layers change
  TStringStream in2(cut);
  EXPECT_THROW(x.LoadFromStreamAll(&in2), EReadError);
  EXPECT_EQ(x.ObjectsCount(), 1);
}

} // namespace
