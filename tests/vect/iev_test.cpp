// IEV object streams: the layout of what we write (checked with zlib-flate, pngcheck and
// ImageMagick), round trips of every kind, streams of every older version written here by the
// format's table, and damaged streams that must change nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iezlib.h"
#include "imaging/io/vavevodio.h"
#include "imaging/vect/ietextcontrol.h"
#include "imaging/vect/vavevodvect.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"
#include "tests/support/programs.h"
#include "tests/vect/vect_helpers.h"

namespace {

// The "vect_" prefix keeps these files apart from those of other tests in the shared temporary
// directory.
std::string VectTmp(const std::string& Name)
{
  return testing::TempDir() + "/vect_" + Name;
}

// The length is passed explicitly, so zero bytes in a stream are written too. The temporary closes
// the file before the function returns and an external program opens it.
void WriteFile(const std::string& Path, const std::string& Bytes)
{
  std::ofstream(Path, std::ios::binary).write(Bytes.data(), std::streamsize(Bytes.size()));
}

// Reads from the start of a fresh stream. There are two kinds of failure: false for bytes that are
// not an IEV stream of a known version, and EReadError for a recognised stream that is damaged.
bool Load(TVavevOdVect& V, const std::string& Bytes)
{
  TStringStream s(Bytes);
  return V.LoadFromStreamIEV(&s);
}

// memcpy is used because At need not be aligned for an int32_t. There is no bounds check: the
// caller must make sure that four bytes exist at At.
int32_t I32At(const std::string& S, size_t At)
{
  int32_t v;
  std::memcpy(&v, S.data() + At, 4);
  return v;
}

// A view holding one object of every kind with fields away from their defaults.
void FillEveryKind(TVavevOdVect& V)
{
  // The pixel values differ by column and row, so swapped axes or a wrong row length would show.
  // The alpha of 0x80 makes the image neither opaque nor fully transparent.
  auto img = std::make_unique<TIEBitmap>(7, 5, ie24RGB);
  for (int y = 0; y < 5; y++)
    for (int x = 0; x < 7; x++)
      static_cast<TRGB*>(img->GetScanLine(y))[x] = TRGB{uint8_t(x * 30), uint8_t(y * 50), 200};
  img->GetAlphaChannel()->Fill(0x80);
  // Kind 0 is iekNONE and is left out. In an empty view the handles start at 0, so kind k gets
  // handle k - 1; the obj lambdas here and in EveryKindRoundTrips rely on that.
  for (int k = 1; k < IEVKindCount; k++) {
    const int32_t h = V.AddNewObject();
    V.SetObjKind(h, TIEVObjectKind(k));
    V.SetObjRect(h, TRect{k, 2 * k, 40 + k, 30 + 3 * k});
    V.SetObjPenColor(h, 0x102030 + k);
    V.SetObjPenStyle(h, psDash);
    V.SetObjPenWidth(h, k);
    V.SetObjBrushColor(h, 0x405060);
    V.SetObjBrushStyle(h, bsCross);
    V.SetObjTransparency(h, 100 + k);
    V.SetObjName(h, "name é " + std::to_string(k));
    V.SetObjID(h, 1000 + k);
    V.SetObjTextEditable(h, false);
    V.GetObjSoftShadow(h)->Enabled = true;
    V.GetObjSoftShadow(h)->Radius = 4.5;
    V.GetObjSoftShadow(h)->OffsetX = -3;
    V.GetObjSoftShadow(h)->OffsetY = 6;
    // A new block is made for each object and is not freed here. It contains a zero byte in the
    // middle, so the length must be set separately and cannot be found as for a C string.
    void* block = std::malloc(4);
    std::memcpy(block, "ud\0!", 4);
    V.SetObjUserData(h, block);
    V.SetObjUserDataLength(h, 4);
  }
  // Maps a kind to the handle the loop above gave it, which holds only if V was empty when this
  // function was called.
  auto obj = [&](TIEVObjectKind k) { return int32_t(k) - 1; };
  V.SetObjBoxHighLight(obj(iekBOX), true);
  V.SetObjBeginShape(obj(iekLINE), iesINARROW);
  V.SetObjEndShape(obj(iekLINE), iesOUTARROW);
  V.SetObjShapeWidth(obj(iekLINE), 7);
  V.SetObjArcStartingAngle(obj(iekARC), 0.25);
  V.SetObjArcEndingAngle(obj(iekARC), 4.5);
  V.SetObjBitmap(obj(iekBITMAP), img.get());
  V.SetObjBitmapBorder(obj(iekBITMAP), true);
  V.SetObjText(obj(iekBITMAP), "caption");
  const int32_t t = obj(iekTEXT);
  V.SetObjText(t, "straight\ntext €");
  V.SetObjTextAlign(t, iejCenter);
  V.SetObjTextAutoSize(t, true);
  V.SetObjFontStyles(t, fsItalic);
  V.GetObj(t)->CurvePoints = {{0.5, 1.5}, {2, 3}, {-4, 5.25}};
  V.SetObjTextCurveCharRot(t, 4.5);
  V.SetObjRulerUnit(obj(iekRULER), ieuCENTIMETERS);
  V.SetObjRulerType(obj(iekRULER), iertQUOTEEND);
  V.SetObjFontHeight(obj(iekRULER), 17);
  const TPoint pts[] = {{1, 1}, {9, 3}, {4, 12}};
  V.SetObjPolylinePoints(obj(iekPOLYLINE), pts);
  V.SetObjPolylineClosed(obj(iekPOLYLINE), true);
  V.GetObj(obj(iekANGLE))->AnglePoints[0] = TPoint{-5, 7};
  V.SetObjFontHeight(obj(iekANGLE), 21);
  const int32_t m = obj(iekMEMO);
  V.SetObjText(m, "memo");
  // One index per character of "memo", pointing into MemoCharInfo below: 'm' and 'o' use format 0,
  // and "em" in the middle uses format 1, the Courier one.
  V.GetObj(m)->MemoCharIndexes = std::vector<int32_t>{0, 1, 1, 0};
  TIECharInfo ci;
  ci.SetFontNameBytes("Courier");
  ci.FontHeight = 11;
  V.GetObj(m)->MemoCharInfo = std::vector<TIECharInfo>{TIECharInfo{}, ci};
  V.SetObjMemoLineSpace(m, 3);
  V.SetObjMemoBorderColor(m, 0x111111);
  V.SetObjMemoBorderStyle(m, psDot);
  V.SetObjTextAlign(m, iejJustify);
  V.SetObjMemoFixedHeight(m, 44);
  V.SetObjMemoHasBitmap(m, true);
  V.SetObjBitmap(m, img.get()); // shares the bitmap object's entry
  V.SetObjMemoMarginLeft(m, 1.5);
  V.SetObjMemoMarginBottom(m, 2.5);
  V.SetObjFontLocked(m, false);
  const int32_t l = obj(iekLINELABEL);
  V.SetObjText(l, "label");
  V.SetObjLabelBrushColor(l, 0x00AA00);
  V.SetObjLabelBrushStyle(l, bsDiagCross);
  V.SetObjLabelPos(l, ielBegin);
}

// The header is the signature with the version letter (0), the total size (4), the scale as a
// double (8) and the pool count (16). Pool entries follow from 20, and the deflated body comes
// last.
TEST(VectIEV, EmptyViewLayoutAndPeers)
{
  TVavevOdVect v(nullptr);
  v.SetScale(2.5);
  const std::string s = Save(v);
  ASSERT_GE(s.size(), 24u);
  EXPECT_EQ(s.substr(0, 4), "IEVK");
  // The size field counts the whole stream, signature included.
  EXPECT_EQ(I32At(s, 4), int32_t(s.size()));
  double scale;
  std::memcpy(&scale, s.data() + 8, 8);
  EXPECT_EQ(scale, 2.5);
  EXPECT_EQ(I32At(s, 16), 1); // the default object's entry ...
  EXPECT_EQ(I32At(s, 20), 0); // ... written without its image
  const std::string body = ZDecompressStr(s.substr(24));
  // The body starts with its object count. With no objects, that count of four zero bytes is all
  // there is.
  EXPECT_EQ(body, std::string(4, '\0'));
  // zlib-flate is a separate reader of the same body. The comparison is left out where the program
  // is not installed.
  if (TestProgramOnPath("zlib-flate")) {
    WriteFile(VectTmp("empty.z"), s.substr(24));
    EXPECT_EQ(
        TestCommandOutput("zlib-flate -uncompress < " + VectTmp("empty.z") + " | od -An -tx1 | tr -d ' \\n'"),
        "00000000");
  }
  TIEBitmap* icon = v.GetObjBitmap(-1);
  TVavevOdVect w(nullptr);
  // The object added here must be gone after loading, because a load replaces the view's objects
  // and does not append to them.
  w.AddNewObject();
  ASSERT_TRUE(Load(w, s));
  EXPECT_EQ(w.ObjectsCount(), 0);
  EXPECT_EQ(w.Scale(), 2.5);
  // The stream marks the default object's entry as having no image, so the loading view has to
  // supply its own icon for handle -1.
  ASSERT_NE(w.GetObjBitmap(-1), nullptr);
  EXPECT_EQ(w.GetObjBitmap(-1)->GetWidth(), icon->GetWidth());
  // Handles other than an object or -3 write nothing.
  TStringStream none;
  v.SaveObj(&none, -1);
  v.SaveObj(&none, -2);
  EXPECT_EQ(none.Size(), 0);
}

// The body is deflated with a window sized to it: bodies from a few bytes to past the full
// window inflate to the records (our reader, zlib-flate's) and come out no larger than with
// deflate's full state.
TEST(VectIEV, BodiesOfEverySizeDeflate)
{
  for (int count : {1, 40, 400, 5000}) {
    TVavevOdVect v(nullptr);
    for (int i = 0; i < count; i++) {
      const int32_t h = v.AddNewObject();
      v.SetObjKind(h, TIEVObjectKind(1 + i % 4));
      v.SetObjRect(h, TRect{i, i % 97, i + 10 + i % 13, 50});
      // The product is computed unsigned, so its overflow wraps by definition, and the mask keeps
      // 24 bits. Neighbouring objects get unrelated colours, which keeps the records from being
      // near copies that deflate to almost nothing.
      v.SetObjPenColor(h, TColor(i * 2654435761u & 0xFFFFFF));
    }
    const std::string s = Save(v);
    ASSERT_EQ(I32At(s, 16), 1);
    ASSERT_EQ(I32At(s, 20), 0); // no pool image: the body starts at 24
    const std::string packed = s.substr(24);
    const std::string body = ZDecompressStr(packed);
    ASSERT_EQ(I32At(body, 0), count);
    // ZCompressStr provides the reference size. The 16 bytes of slack let the two encodings differ
    // slightly while still catching a window that is too small to find the repeats.
    EXPECT_LE(packed.size(), ZCompressStr(body).size() + 16) << count;
    if (TestProgramOnPath("zlib-flate")) {
      WriteFile(VectTmp("body.z"), packed);
      EXPECT_EQ(TestCommandOutput("zlib-flate -uncompress < " + VectTmp("body.z") + " | wc -c"),
                std::to_string(body.size()) + "\n")
          << count;
    }
    TVavevOdVect w(nullptr);
    ASSERT_TRUE(Load(w, s));
    ASSERT_EQ(w.ObjectsCount(), count);
    // The last object is the one that suffers if the end of the body is lost, so its position and
    // colour are compared.
    const int32_t last = w.GetObjFromIndex(count - 1);
    EXPECT_EQ(w.GetObjRect(last).Left, count - 1);
    EXPECT_EQ(w.GetObjPenColor(last), v.GetObjPenColor(v.GetObjFromIndex(count - 1)));
  }
}

// Equal streams alone could hide a field that neither save writes, so selected fields are also
// checked by value after the load.
TEST(VectIEV, EveryKindRoundTrips)
{
  TVavevOdVect v(nullptr);
  FillEveryKind(v);
  const std::string s = Save(v);
  TVavevOdVect w(nullptr);
  ASSERT_TRUE(Load(w, s));
  ASSERT_EQ(w.ObjectsCount(), IEVKindCount - 1);
  // Written again, the stream is the same byte for byte: every field came back.
  EXPECT_EQ(Save(w), s);
  auto obj = [&](TIEVObjectKind k) { return int32_t(k) - 1; };
  EXPECT_EQ(w.GetObjText(obj(iekBITMAP)), "caption");
  EXPECT_EQ(w.GetObjText(obj(iekTEXT)), "straight\ntext €");
  EXPECT_EQ(w.GetObjName(obj(iekBOX)), "name é 2");
  ASSERT_EQ(w.GetObjUserDataLength(obj(iekARC)), 4);
  EXPECT_EQ(std::memcmp(w.GetObjUserData(obj(iekARC)), "ud\0!", 4), 0);
  EXPECT_EQ(w.GetObj(obj(iekMEMO))->MemoCharInfo->at(1).FontNameBytes(), "Courier");
  EXPECT_EQ(*w.GetObj(obj(iekMEMO))->MemoCharIndexes, (std::vector<int32_t>{0, 1, 1, 0}));
  EXPECT_EQ(w.GetObjPolylinePoints(obj(iekPOLYLINE), 2), v.GetObjPolylinePoints(obj(iekPOLYLINE), 2));
  // The bitmap and the memo share one entry, written once with R = 2, alpha included.
  EXPECT_EQ(w.GetObjBitmap(obj(iekBITMAP)), w.GetObjBitmap(obj(iekMEMO)));
  EXPECT_EQ(w.PoolRefCount(w.GetObj(obj(iekBITMAP))->BitmapIdx), 2);
  EXPECT_EQ(w.GetObjBitmap(obj(iekBITMAP))->GetAlphaChannel()->GetPixels_ie8(3, 3), 0x80);
  // Entry 0 takes four bytes because no image follows its count. Entry 1 therefore starts at 24
  // and its picture at 28; "PNG" is found at 29 because a PNG file starts with one other byte.
  EXPECT_EQ(I32At(s, 20), 0); // entry 0: the default object's image alone
  EXPECT_EQ(I32At(s, 24), 2); // entry 1: shared by two objects, a PNG follows
  EXPECT_EQ(s.substr(29, 3), "PNG");
  // The pooled image passes pngcheck and reads in ImageMagick.
  TReadOnlyMemoryStream in(s.data() + 28, int64_t(s.size() - 28));
  // The stream stores no length for the picture. Decoding it from offset 28 leaves the stream at
  // the end of the PNG, and that position gives the number of bytes to cut out.
  TIEBitmap probe;
  TVavevOdIO io(nullptr);
  io.SetAttachedIEBitmap(&probe);
  io.LoadFromStreamPNG(&in);
  ASSERT_FALSE(io.Aborting);
  WriteFile(VectTmp("pool.png"), s.substr(28, size_t(in.Position())));
  if (TestProgramOnPath("pngcheck")) {
    EXPECT_NE(TestCommandOutput("pngcheck " + VectTmp("pool.png")).find("OK"), std::string::npos);
  }
  if (TestProgramOnPath("identify")) {
    // The output is lowercased because the spelling of the boolean differs between ImageMagick
    // versions. "false" shows that the alpha channel was written with the picture.
    EXPECT_EQ(
        TestCommandOutput("identify -format '%w %h %[opaque]' " + VectTmp("pool.png") + " | tr A-Z a-z"),
        "7 5 false");
  }
}

// A memo's character format from a stream or from the editor's clipboard block keeps a font
// height a font can have: INT_MIN would be negated when the memo is painted.
TEST(VectIEV, MemoFormatHeightsAreBoundedByBothReaders)
{
  // Stored is the height put into the format and Read the one expected back. Values within
  // -4096..4096 pass unchanged and others move to the nearer limit, so -4097 becomes -4096.
  // INT32_MIN has no positive counterpart in 32 bits.
  const struct
  {
    int32_t Stored, Read;
  } rows[] = {{INT32_MIN, -4096}, {-4097, -4096}, {-4096, -4096},   {-12, -12}, {0, 0},
              {30, 30},           {4097, 4096},   {INT32_MAX, 4096}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.Stored);
    TIECharInfo ci;
    ci.SetFontNameBytes("DejaVu Sans");
    ci.FontHeight = r.Stored;
    TVavevOdVect v(nullptr);
    const int32_t m = v.AddNewObject();
    v.SetObjKind(m, iekMEMO);
    v.SetObjRect(m, TRect{0, 0, 60, 30});
    v.SetObjText(m, "ab");
    v.GetObj(m)->MemoCharIndexes = std::vector<int32_t>{0, 0};
    v.GetObj(m)->MemoCharInfo = std::vector<TIECharInfo>{ci};
    // First reader: the height travels through a saved IEV stream. The setup writes FontHeight
    // directly, so the limit is applied when the stream is read.
    TVavevOdVect w(nullptr);
    ASSERT_TRUE(Load(w, Save(v)));
    EXPECT_EQ(w.GetObj(0)->MemoCharInfo->at(0).FontHeight, r.Read);
    w.GetMemoFormattedString(0); // painted with the height read
    // Second reader: the same format goes through the memo block's own bytes, with one character
    // and one format. Both readers must give the same result.
    TIETextMemoBlock block{"a", {ci}}, back;
    const std::vector<uint8_t> bytes = block.Write();
    ASSERT_TRUE(back.Parse(bytes.data(), bytes.size()));
    EXPECT_EQ(back.Formats.at(0).FontHeight, r.Read);
  }
}

// A double that a stream cannot hold is refused by its setter: the value stays, every save reads
// back, and undo (whose steps are IEV streams) brings the objects back.
TEST(VectIEV, DoublesThatCannotBeSavedAreRefusedWhereSet)
{
  using TSet = void (*)(TVavevOdVect&, int32_t, double);
  using TGet = double (*)(TVavevOdVect&, int32_t);
  // Each row pairs a setter with the getter that shows its value, so one loop covers them. The
  // lambdas capture nothing and so convert to plain function pointers. The scale belongs to the
  // view, and its row ignores the handle.
  const struct
  {
    const char* Name;
    TIEVObjectKind Kind;
    TSet Set;
    TGet Get;
  } rows[] = {
      {"scale", iekBOX, [](TVavevOdVect& V, int32_t, double D) { V.SetScale(D); },
       [](TVavevOdVect& V, int32_t) { return V.Scale(); }},
      {"arc start", iekARC, [](TVavevOdVect& V, int32_t H, double D) { V.SetObjArcStartingAngle(H, D); },
       [](TVavevOdVect& V, int32_t H) { return V.GetObjArcStartingAngle(H); }},
      {"arc end", iekARC, [](TVavevOdVect& V, int32_t H, double D) { V.SetObjArcEndingAngle(H, D); },
       [](TVavevOdVect& V, int32_t H) { return V.GetObjArcEndingAngle(H); }},
      {"left margin", iekMEMO, [](TVavevOdVect& V, int32_t H, double D) { V.SetObjMemoMarginLeft(H, D); },
       [](TVavevOdVect& V, int32_t H) { return V.GetObjMemoMarginLeft(H); }},
      {"top margin", iekMEMO, [](TVavevOdVect& V, int32_t H, double D) { V.SetObjMemoMarginTop(H, D); },
       [](TVavevOdVect& V, int32_t H) { return V.GetObjMemoMarginTop(H); }},
      {"right margin", iekMEMO, [](TVavevOdVect& V, int32_t H, double D) { V.SetObjMemoMarginRight(H, D); },
       [](TVavevOdVect& V, int32_t H) { return V.GetObjMemoMarginRight(H); }},
      {"bottom margin", iekMEMO, [](TVavevOdVect& V, int32_t H, double D) { V.SetObjMemoMarginBottom(H, D); },
       [](TVavevOdVect& V, int32_t H) { return V.GetObjMemoMarginBottom(H); }},
      {"curve x", iekTEXT, [](TVavevOdVect& V, int32_t H, double D) { V.SetObjTextCurve(H, D, 0.5); },
       [](TVavevOdVect& V, int32_t H) { return V.GetObj(H)->CurvePoints.back().X; }},
      {"curve y", iekTEXT, [](TVavevOdVect& V, int32_t H, double D) { V.SetObjTextCurve(H, 0.5, D); },
       [](TVavevOdVect& V, int32_t H) { return V.GetObj(H)->CurvePoints.back().Y; }},
  };
  // Infinities and NaN are tested separately since a check by comparison may catch one and miss
  // the other: a NaN compares false with everything.
  const double bad[] = {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                        std::nan("")};
  for (const auto& r : rows) {
    for (double d : bad) {
      SCOPED_TRACE(std::string(r.Name) + " " + std::to_string(d));
      TVavevOdVect v(nullptr);
      // With automatic undo on, the removal below is recorded and ObjUndo can take it back.
      v.ObjAutoUndo = true;
      const int32_t h = v.AddNewObject();
      v.SetObjKind(h, r.Kind);
      v.SetObjText(h, "m");
      // 0.25 is exact in binary, so the checks can use plain equality. For the curve rows this
      // call appends a point; the refused call must append nothing, or back() would return the bad
      // point.
      r.Set(v, h, 0.25);
      r.Set(v, h, d);
      EXPECT_EQ(r.Get(v, h), 0.25);
      TVavevOdVect w(nullptr);
      ASSERT_TRUE(Load(w, Save(v)));
      EXPECT_EQ(r.Get(w, h), 0.25);
      v.RemoveAllObjects();
      ASSERT_EQ(v.ObjectsCount(), 0);
      // Undo reads a saved stream, so a value that the reader rejects would raise here and the
      // removed object would be lost.
      ASSERT_NO_THROW(v.ObjUndo());
      EXPECT_EQ(v.ObjectsCount(), 1);
    }
  }
}

// The pool starts as entry 0 for the default object, 1 for a and 2 for b. Clearing h1's bitmap
// frees entry 1, and the save closes the gap: b moves to 1 and two entries remain. The saving view
// itself is changed, not just the file.
TEST(VectIEV, FilesAndSavingPacksThePool)
{
  TVavevOdVect v(nullptr);
  auto a = std::make_unique<TIEBitmap>(4, 4, ie24RGB), b = std::make_unique<TIEBitmap>(4, 4, ie24RGB);
  a->Fill(0x0000FF);
  b->Fill(0x00FF00);
  const int32_t h1 = v.AddNewObject(), h2 = v.AddNewObject();
  v.SetObjKind(h1, iekBITMAP);
  v.SetObjKind(h2, iekBITMAP);
  v.SetObjBitmap(h1, a.get());
  v.SetObjBitmap(h2, b.get());
  v.SetObjBitmap(h1, nullptr); // entry 1 free: saving renumbers h2's entry
  v.SaveToFileIEV(VectTmp("two.iev"));
  EXPECT_EQ(v.GetObj(h2)->BitmapIdx, 1);
  EXPECT_EQ(v.PoolCount(), 2);
  TVavevOdVect w(nullptr);
  ASSERT_TRUE(w.LoadFromFileIEV(VectTmp("two.iev")));
  // Read through the handle, this shows that the renumbered entry still leads to the green picture
  // and not to the red one that was freed.
  EXPECT_EQ(w.GetObjBitmap(h2)->GetPixels(1, 1), (TRGB{0, 0xFF, 0}));
  // A missing file raises, while bytes that are not IEV just return false; callers have to handle
  // both.
  EXPECT_THROW(w.LoadFromFileIEV(VectTmp("missing.iev")), EFOpenError);
  // Not IEV, or a later version: false and nothing changes.
  EXPECT_FALSE(Load(w, "IEVL........"));
  EXPECT_FALSE(Load(w, "XYZK"));
  EXPECT_FALSE(Load(w, ""));
  // The three refused loads leave the two objects from the file in place.
  EXPECT_EQ(w.ObjectsCount(), 2);
}

TEST(VectIEV, ObjectsWithoutKindKeepTheStreamReadable)
{
  TVavevOdVect v(nullptr);
  v.AddNewObject(); // the default object has no kind yet
  const int32_t box = v.AddNewObject();
  v.SetObjKind(box, iekBOX);
  TVavevOdVect w(nullptr);
  // The default object is given no kind, so it comes back as nothing and the box moves up to
  // handle 0.
  ASSERT_TRUE(Load(w, Save(v)));
  ASSERT_EQ(w.ObjectsCount(), 1);
  EXPECT_EQ(w.GetObjKind(0), iekBOX);
}

// SaveObj writes bare records without the stream header, so ReadObj has to be told the version.
// Records are read one after another from the same stream, which requires each read to stop
// exactly at the end of its record.
TEST(VectIEV, ReadObjTakesOneRecordAtATime)
{
  TVavevOdVect v(nullptr);
  const int32_t text = v.AddNewObject();
  v.SetObjKind(text, iekTEXT);
  v.SetObjText(text, "first");
  v.SetObjName(text, "t");
  const int32_t image = v.AddNewObject();
  v.SetObjKind(image, iekBITMAP);
  const int32_t none = v.AddNewObject(); // no kind: written as an empty group
  TStringStream s;
  v.SaveObj(&s, text);
  v.SaveObj(&s, image);
  v.SaveObj(&s, none);
  const int64_t end = s.Position();

  TVavevOdVect w(nullptr);
  // The position is at the end after writing and must be reset, or there would be nothing to read.
  s.SetPosition(0);
  const int32_t a = w.ReadObj(&s, IEVVER, true);
  EXPECT_EQ(w.GetObjKind(a), iekTEXT);
  EXPECT_EQ(w.GetObjText(a), "first");
  EXPECT_EQ(w.GetObjName(a), "t");
  // Without its images a record's object has none; the stream stops right after each record.
  const int32_t b = w.ReadObj(&s, IEVVER, false);
  EXPECT_EQ(w.GetObjKind(b), iekBITMAP);
  EXPECT_EQ(w.GetObjBitmap(b), nullptr);
  // An empty group is a valid record that creates no object, so the result is -4 and no exception
  // is raised.
  EXPECT_EQ(w.ReadObj(&s, IEVVER, true), -4);
  EXPECT_EQ(s.Position(), end);
  EXPECT_EQ(w.ObjectsCount(), 2);

  // A record cut short, or a version the format does not have, adds nothing and keeps the place.
  const std::string whole = s.DataString();
  // 30 bytes cover the handle, the rectangle and the kind, but not the rest of the first record.
  TStringStream cut(whole.substr(0, 30));
  EXPECT_THROW(w.ReadObj(&cut, IEVVER, true), EReadError);
  EXPECT_EQ(cut.Position(), 0);
  s.SetPosition(0);
  // 'L' is the letter after 'K', the newest version. The refusal comes with the position
  // unchanged, so the caller can try again from the same place.
  EXPECT_THROW(w.ReadObj(&s, 'L', true), EReadError);
  EXPECT_EQ(s.Position(), 0);
  EXPECT_EQ(w.ObjectsCount(), 2);

  // A record that is damaged (a kind the format lacks), not short, is refused without reading
  // the rest of a large stream.
  struct TCounting : TStringStream
  {
    using TStringStream::TStringStream;
    // Sums the bytes actually delivered, not those requested, so it measures how far a reader
    // went.
    int64_t Got = 0;
    int64_t Read(void* Buffer, int64_t Count) override
    {
      const int64_t n = TStringStream::Read(Buffer, Count);
      Got += n;
      return n;
    }
  };
  std::string big = whole;
  // The handle takes 4 bytes and the rectangle 16, so the kind is the byte at offset 20.
  big[20] = char(200); // the first record's kind (after the handle and the rectangle)
  // Zeros extend the stream to 16 MiB. A reader that took every failure for a short record and
  // kept fetching more would go well past the limit of 4096 checked below.
  big.resize(16 << 20, '\0');
  TCounting counting(big);
  EXPECT_THROW(w.ReadObj(&counting, IEVVER, true), EReadError);
  EXPECT_LE(counting.Got, 4096);
  EXPECT_EQ(w.ObjectsCount(), 2);
}

// ---- streams of older versions, written by the format's table ----

struct TOld
{
  // Bytes are collected here in the order of the calls. An object of this type holds either a
  // whole stream or just the body before compression.
  std::string Out;
  // The version letter, compared as a character. ASCII runs '1'..'9', then : ; < = > ? @ and then
  // 'A'..'K', so a test such as V >= '=' means "since version '='" and covers the letters too.
  char V;
  void I32(int32_t x) { Out.append(reinterpret_cast<const char*>(&x), 4); }
  void U8(uint8_t x) { Out += char(x); }
  void F64(double x) { Out.append(reinterpret_cast<const char*>(&x), 8); }
  // Strings carry their byte count in front and have no terminating zero.
  void Str(const std::string& s)
  {
    I32(int32_t(s.size()));
    Out += s;
  }
  // A flag byte, the height, four integers, eight single bytes and a 32-byte face name: 61 bytes
  // in all. The array initialiser fills the rest of the name with zeros, so the size does not
  // depend on its length.
  void Font(int32_t Height)
  {
    U8(1);
    I32(Height);
    for (int i = 0; i < 4; i++)
      I32(i == 3 ? 700 : 0);
    Out.append(8, '\0');
    char face[32] = "Tahoma";
    Out.append(face, 32);
  }
  // Writes the fields shared by the kinds, in stream order. A field that came with a later version
  // is left out for older ones, which moves what follows; the order of these lines is therefore
  // the format itself.
  void Common(TIEVObjectKind K, int32_t Id)
  {
    if (V >= '<') I32(Id);
    I32(1), I32(2), I32(30), I32(40);
    U8(K);
    // The soft shadow: enabled, radius 5 and offsets of 1. EveryVersionReads expects other values
    // for streams older than '=', so a default cannot pass for a value that was read.
    if (V >= '=') U8(1), F64(5.0), I32(1), I32(1);
    Str('n' + std::to_string(Id));
    I32(Id);
    I32(0x0000FF), U8(psSolid), I32(2), I32(0xFFFFFF), U8(bsClear), U8(ievsAll);
    if (V >= '=') I32(200);
    if (V >= '@') U8(0);
    if (V >= 'I') I32(0);
  }
  // Writes what follows the kind's own first fields, so it must be called after them. OldStream
  // writes the fields of bitmaps, texts and groups itself between Common and Tail.
  void Tail(TIEVObjectKind K)
  {
    if (V >= 'J') U8(0); // not editable
    if (K == iekRULER) {
      if (V >= '5') U8(ieuMILLIMETERS), U8(iertRULER);
      if (V >= 'A') Font(15);
    }
    if (K == iekPOLYLINE && V >= '8') {
      // The count of 2 is followed by two sets of two points, both (0, 0) and (10, 10).
      I32(2), I32(0), I32(0), I32(10), I32(10);
      I32(0), I32(0), I32(10), I32(10);
      if (V >= ';') U8(1);
    }
    if (K == iekANGLE) {
      // Three points: (1, 1), (20, 1) and (20, 20). The third is the one checked after loading.
      if (V >= ':') I32(1), I32(1), I32(20), I32(1), I32(20), I32(20);
      if (V >= 'K') Font(9);
    }
  }
};

// Builds a complete stream of version V from a header, one pool entry and a compressed body. The
// body has a bitmap, a text, a group holding a ruler and a polyline, and an angle.
std::string OldStream(char V)
{
  TOld h{{}, V};
  h.Out = "IEV";
  h.Out += V;
  // The size field stays 0 for these streams, and they must load all the same.
  h.I32(0);
  // Version '1' stores the scale as a four-byte integer and later ones as a double. Both say 3, so
  // the test expects one value for them all.
  if (V == '1') {
    h.I32(3);
  } else {
    h.F64(3.0);
  }
  // One pool entry with a 2 x 2 image: BMP before '3', PNG after, a separate alpha block from
  // '7' to '<'.
  h.I32(1);
  h.I32(1); // used by one object
  TIEBitmap img(2, 2, ie24RGB);
  img.Fill(0x00FFFF);
  TStringStream pic;
  TVavevOdIO io(nullptr);
  io.SetAttachedIEBitmap(&img);
  if (V <= '2') {
    io.SaveToStreamBMP(&pic);
  } else {
    io.SaveToStreamPNG(&pic);
  }
  h.Out += pic.DataString();
  if (V >= '7' && V < '=') {
    TIEBitmap alpha(2, 2, ie8g);
    // GetRowLen may include padding beyond the two pixels, so the block is sized by full rows and
    // not by the width.
    const std::string rows(size_t(alpha.GetRowLen()) * 2, char(0x40));
    const std::string z = ZCompressStr(rows);
    h.I32(int32_t(z.size()));
    h.Out += z;
  }
  TOld b{{}, V};
  b.I32(4); // top-level records: the group's two nested ones are not counted
  b.Common(iekBITMAP, 0);
  b.I32(0); // pool entry
  if (V >= 'B') b.U8(1);
  if (V >= 'F') b.Str("cap");
  b.Tail(iekBITMAP);
  b.Common(iekTEXT, 1);
  if (V >= '4') b.U8(iejRight);
  if (V >= '9') b.U8(1);
  b.Str("hello");
  b.Font(-13);
  if (V >= '?') b.I32(0);
  b.Tail(iekTEXT);
  // A group of two nested records.
  b.Common(iekNONE, 2);
  // Two records belong to this group. Its tail comes before them, so the ruler and the polyline
  // start right after it.
  b.I32(2);
  b.Tail(iekNONE);
  b.Common(iekRULER, 3);
  b.Tail(iekRULER);
  b.Common(iekPOLYLINE, 4);
  b.Tail(iekPOLYLINE);
  b.Common(iekANGLE, 5);
  b.Tail(iekANGLE);
  h.Out += ZCompressStr(b.Out);
  return h.Out;
}

TEST(VectIEV, EveryVersionReads)
{
  // Runs through the characters from '1' to 'K', which includes the punctuation between '9' and
  // 'A'.
  for (char V = '1'; V <= 'K'; V++) {
    SCOPED_TRACE(std::string("version ") + V);
    const std::string stream = OldStream(V);
    TVavevOdVect v(nullptr);
    bool read = false;
    EXPECT_NO_THROW(read = Load(v, stream));
    ASSERT_TRUE(read);
    // The file numbers its records 0 to 5 with the group as 2. After loading, the objects have
    // handles 0 to 4, so the ruler written as 3 is found at 2.
    ASSERT_EQ(v.ObjectsCount(), 5); // the group itself adds nothing
    EXPECT_EQ(v.Scale(), 3.0);
    const int32_t bmp = 0, text = 1, ruler = 2, poly = 3, angle = 4;
    ASSERT_NE(v.GetObjBitmap(bmp), nullptr);
    EXPECT_EQ(v.GetObjBitmap(bmp)->GetPixels(1, 1), (TRGB{0, 0xFF, 0xFF}));
    // From here on the expectations switch at the version that introduced a field. Below it the
    // value must be the object's default, as with no border here.
    EXPECT_EQ(v.GetObjBitmapBorder(bmp), V >= 'B');
    EXPECT_EQ(v.GetObjText(bmp), V >= 'F' ? "cap" : "");
    if (V >= '7' && V < '=') {
      EXPECT_EQ(v.GetObjBitmapAlpha(bmp)->GetPixels_ie8(0, 0), 0x40);
    }
    EXPECT_EQ(v.GetObjText(text), "hello");
    EXPECT_EQ(v.GetObjTextAlign(text), V >= '4' ? iejRight : iejLeft);
    EXPECT_EQ(v.GetObjTextAutoSize(text), V >= '9');
    EXPECT_EQ(v.GetObjFontName(text), "Tahoma");
    EXPECT_EQ(v.GetObjTextCurveCharRot(text), -1.0);
    const TIEVSoftShadow sh = *v.GetObjSoftShadow(text);
    EXPECT_EQ(sh.Enabled, V >= '=');
    // Without stored shadow fields the defaults apply: disabled, radius 3 and an offset of 2.
    EXPECT_EQ(sh.Radius, V >= '=' ? 5.0 : 3.0);
    EXPECT_EQ(sh.OffsetX, V >= '=' ? 1 : 2);
    EXPECT_EQ(v.GetObjTransparency(text), V >= '=' ? 200 : 255);
    EXPECT_EQ(v.GetObjTextEditable(text), V < 'J');
    EXPECT_EQ(v.GetObjRulerUnit(ruler), V >= '5' ? ieuMILLIMETERS : ieuPIXELS);
    EXPECT_EQ(v.GetObjFontHeight(ruler), V >= 'A' ? 15 : 12);
    EXPECT_EQ(v.GetObjFontName(ruler), V >= 'A' ? "Tahoma" : "Arial");
    EXPECT_EQ(v.GetObjPolylinePointsCount(poly), V >= '8' ? 2 : 0);
    EXPECT_EQ(v.GetObjPolylineClosed(poly), V >= ';');
    // An angle from a stream older than ':' keeps its default third point (50, 50).
    EXPECT_EQ(v.GetObj(angle)->AnglePoints[2], V >= ':' ? (TPoint{20, 20}) : (TPoint{50, 50}));
    EXPECT_EQ(v.GetObjFontHeight(angle), V >= 'K' ? 9 : 10);
  }
}

// ---- damage ----

TEST(VectIEV, DamagedStreamsChangeNothing)
{
  TVavevOdVect src(nullptr);
  FillEveryKind(src);
  const std::string good = Save(src);

  TVavevOdVect v(nullptr);
  const int32_t keep = v.AddNewObject();
  v.SetObjKind(keep, iekBOX);
  // Sharing is switched off in the view under test, so a failed load that altered the setting
  // would be noticed.
  v.SetShareBitmaps(false);
  const std::string before = Save(v);
  TIEBitmap* icon = v.GetObjBitmap(-1);
  // Equal saved bytes show that objects and scale are as before. The pointer check adds what the
  // bytes cannot show: that the default object's bitmap was not replaced by an equal one.
  auto unchanged = [&] {
    EXPECT_EQ(Save(v), before);
    EXPECT_FALSE(v.ShareBitmaps());
    EXPECT_EQ(v.GetObjBitmap(-1), icon);
  };
  // Every truncation either reads or raises EReadError; none changes the view when it raises.
  size_t raised = 0;
  // Cuts start at 4, because with less than the whole signature the result is false and not an
  // exception. The step keeps the number of cuts to a few hundred however long the stream is.
  for (size_t n = 4; n < good.size(); n += std::max<size_t>(1, good.size() / 400)) {
    try {
      if (Load(v, good.substr(0, n))) ADD_FAILURE() << "a stream cut at " << n << " read as whole";
    } catch (const EReadError&) {
      raised++;
      unchanged();
    }
  }
  // Guards the loop itself: if no cut had raised, the checks in the handler would not have run.
  EXPECT_GT(raised, 0u);
  // Hostile fields: a huge pool count, a negative string length in the body, a huge object count.
  auto patched = [&](size_t At, int32_t Value) {
    // Overwrites four bytes in a copy, leaving the good stream intact for the other cases. Offset
    // 16 is the pool count.
    std::string s = good;
    std::memcpy(s.data() + At, &Value, 4);
    return s;
  };
  struct Case
  {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"pool count", patched(16, INT32_MAX)},
      {"negative pool count", patched(16, -1)},
      {"scale NaN",
       [&] {
         std::string s = good;
         const double nan = std::nan("");
         // Offset 8 is the scale, directly after the signature and the size.
         std::memcpy(s.data() + 8, &nan, 8);
         return s;
       }()},
      {"body of garbage", good.substr(0, 24) + std::string(64, 'x')},
      {"huge object count", std::string(good.substr(0, 20)) + std::string(4, '\0') +
                                ZCompressStr(std::string("\xff\xff\xff\x7f", 4))},
      {"bad kind", std::string(good.substr(0, 20)) + std::string(4, '\0') +
                       ZCompressStr(std::string("\x01\0\0\0", 4) + std::string(20, '\0') + "\x0c" +
                                    std::string(64, '\0'))},
      {"nested groups never end", std::string(good.substr(0, 20)) + std::string(4, '\0') +
                                      [] {
                                        TOld g{{}, 'K'};
                                        g.I32(1);
                                        // A chain of 1000 groups, each claiming INT32_MAX nested
                                        // records and containing the next one.
                                        for (int i = 0; i < 1000; i++) {
                                          g.Common(iekNONE, i);
                                          g.I32(INT32_MAX);
                                          g.U8(1);
                                        }
                                        return ZCompressStr(g.Out);
                                      }()},
      // A few KB of compressed body whose identical boxes would fill more than 64 MiB of records.
      {"tiny records past what the stream can hold",
       std::string(good.substr(0, 20)) + std::string(4, '\0') +
           [] {
             // The count is derived from the size of an object in memory: as many as fit 64 MiB,
             // plus 1000. It follows sizeof, so the case stays just above the limit if the type
             // grows or shrinks.
             const int32_t n = int32_t((int64_t(64) << 20) / int64_t(sizeof(TIEVObject))) + 1000;
             TOld one{{}, 'K'};
             one.Common(iekBOX, 0);
             one.Tail(iekBOX);
             TOld g{{}, 'K'};
             g.I32(n);
             // Reserving the final size up front avoids repeated copying while the identical
             // records are appended.
             g.Out.reserve(4 + size_t(n) * one.Out.size());
             for (int32_t i = 0; i < n; i++)
               g.Out += one.Out;
             return ZCompressStr(g.Out);
           }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The type matters: a huge count that reached an allocation could raise something else, such
    // as std::bad_alloc, and callers catch EReadError.
    EXPECT_THROW(Load(v, c.bytes), EReadError);
    // The same view is used for all the cases, so checking after each one ties a change to the
    // case that made it.
    unchanged();
  }
}

} // namespace
