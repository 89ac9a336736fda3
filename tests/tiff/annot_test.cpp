// Imaging annotations: the block's layout, its round trip through a TIFF page, the conversion
// to and from vector objects, and drawing the marks into an image.
#include "tiff_helpers.h"

#include "imaging/core/ieglobals.h"
#include "imaging/core/ieimagingannot.h"
#include "imaging/core/iereadcheck.h"
#include "imaging/vect/vavevodvect.h"

namespace {

std::vector<uint8_t> Block(const TIEImagingAnnot& a)
{
  void* buf = nullptr;
  int32_t len = 0;
  a.SaveToStandardBuffer(buf, len);
  std::vector<uint8_t> out(static_cast<uint8_t*>(buf), static_cast<uint8_t*>(buf) + len);
  std::free(buf);
  return out;
}

TIEImagingObject* AddMark(TIEImagingAnnot& a, int Type, std::vector<uint8_t>& Keep)
{
  // Marks are added through a block of one mark, as a reader would.
  std::vector<uint8_t> b;
  auto p32 = [&](int32_t v) {
    for (int i = 0; i < 4; i++)
      b.push_back(uint8_t(v >> (8 * i)));
  };
  p32(0), p32(1), p32(5), p32(164);
  TIEMarkAttributes attr;
  attr.MarkType = Type;
  attr.Bounds[0] = 10, attr.Bounds[1] = 20, attr.Bounds[2] = 50, attr.Bounds[3] = 40;
  attr.Color1[2] = 255; // red
  attr.LineSize = 3;
  attr.Font.Height = -12;
  std::memcpy(attr.Font.FaceName, "DejaVu Sans", 11);
  uint8_t rec[164];
  attr.Save(rec);
  b.insert(b.end(), rec, rec + 164);
  Keep = b;
  a.LoadFromStandardBuffer(b.data(), int32_t(b.size()));
  return a.GetObject(a.GetObjectsCount() - 1);
}

} // namespace

TEST(Annotations, BlockLayoutAndRoundTrip)
{
  TIEImagingAnnot empty;
  void* buf = reinterpret_cast<void*>(1);
  int32_t len = 5;
  empty.SaveToStandardBuffer(buf, len);
  EXPECT_EQ(buf, nullptr);
  EXPECT_EQ(len, 0);

  TIEImagingAnnot a;
  std::vector<uint8_t> keep;
  TIEImagingObject* line = AddMark(a, 3, keep);
  line->FPoints = {TPoint{0, 0}, TPoint{40, 20}};
  line->FPointCount = 2;
  const std::vector<uint8_t> b = Block(a);
  // 8 header bytes, two 22-byte group blocks, the 172-byte attributes, the 44-byte point list
  // and the two 22-byte per-mark blocks.
  EXPECT_EQ(b.size(), size_t(8 + 22 + 22 + 172 + 44 + 22 + 22));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[8 + 8]), 7), "OiGroup");
  TIEImagingAnnot back;
  back.LoadFromStandardBuffer(b.data(), int32_t(b.size()));
  ASSERT_EQ(back.GetObjectsCount(), 1);
  EXPECT_EQ(back.GetObject(0)->FMarkAttributes.MarkType, 3);
  EXPECT_EQ(back.GetObject(0)->FPointCount, 2);
  EXPECT_EQ(back.GetObject(0)->FPoints[1].X, 40);
  EXPECT_TRUE(back.GetObject(0)->FText.empty());
  // A text mark on a 96-dpi screen: creation scale 750, the font height comes back unchanged.
  const int32_t dpi = gSystemDPIY;
  gSystemDPIY = 96;
  TIEImagingAnnot t;
  TIEImagingObject* note = AddMark(t, 7, keep);
  note->FText = "Hello\r\nWorld";
  const std::vector<uint8_t> tb = Block(t);
  TIEImagingAnnot tback;
  tback.LoadFromStandardBuffer(tb.data(), int32_t(tb.size()));
  ASSERT_EQ(tback.GetObjectsCount(), 1);
  EXPECT_EQ(tback.GetObject(0)->FText, "Hello\r\nWorld");
  EXPECT_EQ(tback.GetObject(0)->FMarkAttributes.Font.Height, -12);
  const size_t at = std::string(tb.begin(), tb.end()).find("OiAnText");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(IEGetInt32LE(&tb[at + 8 + 4 + 8]), 750);
  gSystemDPIY = dpi;
  // Truncated blocks keep the marks before the fault.
  TIEImagingAnnot cut;
  cut.LoadFromStandardBuffer(b.data(), int32_t(b.size() - 30));
  EXPECT_EQ(cut.GetObjectsCount(), 1);
}

TEST(Annotations, ThroughATiffPage)
{
  TIEImagingAnnot a;
  std::vector<uint8_t> keep;
  AddMark(a, 6, keep)->FMarkAttributes.Highlighting = 1;
  TIEBitmap pic;
  MakePicture(pic, 64, 48);
  TIOParamsVals p(nullptr);
  p.GetImagingAnnot()->Assign(&a);
  TMemoryStream m;
  std::atomic<bool> aborting{false};
  TProgressRec pr;
  pr.Aborting = &aborting;
  TIFFWriteStream(&m, false, &pic, p, pr);
  const std::string f = Scratch("annot.tif");
  m.SaveToFile(f);
  // libtiff knows no annotation tag: its note on the private tag is the only one.
  EXPECT_EQ(
      ToolOutput("tiffinfo -D " + f + " 2>&1 >/dev/null | grep -i -E 'warn|error' | grep -vc 'tag 32932'"),
      "0\n");
  TTiffPage page;
  LoadTiff(f, page);
  ASSERT_EQ(page.Params.GetImagingAnnot()->GetObjectsCount(), 1);
  EXPECT_EQ(page.Params.GetImagingAnnot()->GetObject(0)->FMarkAttributes.MarkType, 6);
  EXPECT_EQ(page.Params.GetImagingAnnot()->GetObject(0)->FMarkAttributes.Highlighting, 1);
}

TEST(Annotations, VectorObjectsBothWaysAndDrawing)
{
  TVavevOdVect v(nullptr);
  const int32_t box = v.AddNewObject();
  v.SetObjKind(box, iekBOX);
  v.SetObjRect(box, TRect{30, 25, 5, 5});
  v.SetObjBrushStyle(box, bsSolid);
  v.SetObjBrushColor(box, 0x00FFFF); // yellow
  const int32_t ellipse = v.AddNewObject();
  v.SetObjKind(ellipse, iekELLIPSE);
  const int32_t memo = v.AddNewObject();
  v.SetObjKind(memo, iekMEMO);
  v.SetObjBrushStyle(memo, bsClear);
  v.SetObjText(memo, "a\nb");
  v.SetObjFontHeight(memo, 16);
  TIEImagingAnnot a;
  a.CopyFromTVavevOdVect(&v);
  ASSERT_EQ(a.GetObjectsCount(), 2); // the ellipse has no mark
  const TIEMarkAttributes& boxMark = a.GetObject(0)->FMarkAttributes;
  EXPECT_EQ(boxMark.MarkType, 6);
  EXPECT_EQ(boxMark.Bounds[0], 5);
  EXPECT_EQ(boxMark.Bounds[2], 30);
  EXPECT_EQ(boxMark.Permissions, 0xFF83F);
  EXPECT_EQ(a.GetObject(1)->FMarkAttributes.MarkType, 7);
  EXPECT_EQ(a.GetObject(1)->FText, "a\r\nb");
  TVavevOdVect back(nullptr);
  a.CopyToTVavevOdVect(&back);
  ASSERT_EQ(back.ObjectsCount(), 2);
  EXPECT_EQ(back.GetObjKind(0), iekBOX);
  EXPECT_EQ(back.GetObjBrushStyle(0), bsSolid);
  EXPECT_EQ(back.GetObjPenStyle(0), psClear);
  EXPECT_EQ(back.GetObjBrushColor(0), 0x00FFFF);
  EXPECT_EQ(back.GetObjKind(1), iekMEMO);
  EXPECT_EQ(back.GetObjFontHeight(1), 16);
  // A red line mark drawn into a white image.
  TIEImagingAnnot lines;
  std::vector<uint8_t> keep;
  TIEImagingObject* l = AddMark(lines, 3, keep);
  l->FPoints = {TPoint{0, 0}, TPoint{40, 0}};
  TIEBitmap img(80, 60, ie24RGB);
  img.Fill(0xFFFFFF);
  lines.DrawToBitmap(&img, false);
  EXPECT_EQ(img.GetPixels(30, 20), CreateRGB(255, 0, 0));
  EXPECT_EQ(img.GetPixels(30, 40), CreateRGB(255, 255, 255));
}

// Points further from the mark's corner than 32 bits hold, both ways through a vector layer,
// end at the edge of the range (the offsets were computed in int and overflowed).
TEST(Annotations, PointsBeyondThirtyTwoBitsAreClamped)
{
  TIEImagingAnnot a;
  std::vector<uint8_t> keep;
  TIEImagingObject* poly = AddMark(a, 4, keep);
  poly->FMarkAttributes.Bounds[0] = 2000000000;
  poly->FMarkAttributes.Bounds[1] = -2000000000;
  poly->FPoints = {TPoint{0, 0}, TPoint{2000000000, -2000000000}, TPoint{-5, 7}};
  poly->FPointCount = 3;
  TVavevOdVect layer(nullptr);
  a.CopyToTVavevOdVect(&layer);
  ASSERT_EQ(layer.ObjectsCount(), 1);
  ASSERT_EQ(layer.GetObjPolylinePointsCount(0), 3);

  TVavevOdVect wide(nullptr);
  const int32_t h = wide.AddNewObject();
  wide.SetObjKind(h, iekPOLYLINE);
  wide.SetObjRect(h, TRect{-2000000000, -2000000000, 2000000000, 2000000000});
  const TPoint pts[] = {{-2000000000, -2000000000}, {2000000000, 2000000000}, {0, 0}};
  wide.SetObjPolylinePoints(h, pts, 2);
  const int32_t line = wide.AddNewObject();
  wide.SetObjKind(line, iekLINE);
  wide.SetObjRect(line, TRect{2000000000, 2000000000, -2000000000, -2000000000});
  TIEImagingAnnot back;
  back.CopyFromTVavevOdVect(&wide);
  ASSERT_EQ(back.GetObjectsCount(), 2);
  for (int i = 0; i < 2; i++) {
    const TIEImagingObject* m = back.GetObject(i);
    ASSERT_GE(m->FPoints.size(), 2u);
    for (const TPoint& p : m->FPoints) {
      EXPECT_GE(p.X, 0);
      EXPECT_GE(p.Y, 0);
    }
  }
  EXPECT_EQ(back.GetObject(1)->FPoints[0], (TPoint{INT32_MAX, INT32_MAX}));
}
