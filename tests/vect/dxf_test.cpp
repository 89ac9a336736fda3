// DXF import: small drawings written here, and drawings written by ezdxf (R12 and R2000), whose
// entities ezdxf reads back for the expected mapping.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>

#include "imaging/core/iebitmap.h"
#include "imaging/vect/vavevodvect.h"

namespace {

// Paths share the "dxf_" prefix in gtest's temporary directory. A name used twice points at the
// same file, and WriteDxf then replaces its contents.
std::string Tmp(const std::string& Name)
{
  return testing::TempDir() + "/dxf_" + Name;
}

// A DXF group is two lines, the numeric code and then its value, so {0, "LINE"} becomes
// "0\nLINE\n". Values are pasted in unchecked, which lets the tests below store text such as "1,5"
// or "1e400" where a number belongs.
std::string Dxf(std::initializer_list<std::pair<int, std::string>> Pairs, const char* Eol = "\n")
{
  std::string s;
  for (const auto& [code, value] : Pairs)
    s += std::to_string(code) + Eol + value + Eol;
  return s;
}

// Binary mode keeps the line ends exactly as Dxf made them. The stream is a temporary that closes
// at the end of its statement, so the file is complete on disk before the path is returned.
std::string WriteDxf(const std::string& Name, const std::string& Text)
{
  const std::string path = Tmp(Name);
  std::ofstream(path, std::ios::binary) << Text;
  return path;
}

// The import scales a drawing to the view's image, so the image must have its size before
// ImportDXF is called. The expected pixel values in the tests depend on W and H.
struct TView
{
  TVavevOdVect v{nullptr};
  TView(int W, int H) { v.GetIEBitmap()->Allocate(W, H, ie24RGB); }
};

// Without a HEADER section the extents are taken as 0..1000. On a 1001 x 1001 image the scale is
// 1001 / (1000 - 0 + 1) = 1, so drawing units equal pixels.
const std::string kLine = Dxf({{0, "SECTION"},
                               {2, "ENTITIES"},
                               {0, "LINE"},
                               {8, "0"},
                               {10, "0.0"},
                               {20, "0.0"},
                               {11, "1000.0"},
                               {21, "1000.0"},
                               {0, "ENDSEC"},
                               {0, "EOF"}});

// The three texts describe the same line and must give the same object. Besides their line ends
// they differ in spelling: "blanks" pads its numbers and writes 1000 as 1e3 and as +1000, and the
// last two leave out the layer and the EOF group.
TEST(VectDXF, WithoutHeaderLineEndsAndLocale)
{
  struct Case
  {
    const char* name;
    std::string text;
  } cases[] = {{"lf", kLine},
               {"crlf", Dxf({{0, "SECTION"},
                             {2, "ENTITIES"},
                             {0, "LINE"},
                             {10, "0.0"},
                             {20, "0.0"},
                             {11, "1000.0"},
                             {21, "1000.0"},
                             {0, "ENDSEC"}},
                            "\r\n")},
               {"blanks", Dxf({{0, "SECTION"},
                               {2, "ENTITIES"},
                               {0, "LINE"},
                               {10, "  0.0"},
                               {20, "0"},
                               {11, " 1e3 "},
                               {21, "+1000"},
                               {0, "ENDSEC"}})}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh view per case keeps the object count at 1; imported objects are added to the view
    // and would otherwise pile up.
    TView t(1001, 1001);
    ASSERT_TRUE(t.v.ImportDXF(WriteDxf(c.name, c.text)));
    ASSERT_EQ(t.v.ObjectsCount(), 1);
    EXPECT_EQ(t.v.GetObjKind(0), iekLINE);
    const TRect r = t.v.GetObjRect(0);
    EXPECT_EQ(r.Left, 0);
    // Rows count downwards while DXF's y counts upwards, so y = 0 lands on row 1000 and y = 1000
    // on row 0. A line's rectangle holds its start and end points in order, which is why Top may
    // exceed Bottom.
    EXPECT_EQ(r.Top, 1000);
    EXPECT_EQ(r.Right, 1000);
    EXPECT_EQ(r.Bottom, 0);
    EXPECT_EQ(t.v.GetObjPenWidth(0), 1);
  }
  // A comma-decimal locale reads the same numbers.
  const std::string old = std::setlocale(LC_ALL, nullptr);
  // setlocale returns null when a locale is not installed, so the French one is tried next and the
  // check is skipped if both are missing. The old name was copied into a string because a later
  // setlocale call may overwrite the returned buffer.
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") || std::setlocale(LC_ALL, "fr_FR.UTF-8")) {
    TView t(1001, 1001);
    // This text stops right after the last coordinate, with neither ENDSEC nor EOF. The line must
    // still be stored when the file ends.
    ASSERT_TRUE(t.v.ImportDXF(WriteDxf("half", Dxf({{0, "SECTION"},
                                                    {2, "ENTITIES"},
                                                    {0, "LINE"},
                                                    {10, "500.5"},
                                                    {20, "0.5"},
                                                    {11, "1000"},
                                                    {21, "1000"}}))));
    // The locale is global to the process, so it is put back before the remaining checks and the
    // tests that follow.
    std::setlocale(LC_ALL, old.c_str());
    // At scale 1 the start x of 500.5 is truncated, not rounded up, to 500.
    EXPECT_EQ(t.v.GetObjRect(0).Left, 500);
  } else {
    std::setlocale(LC_ALL, old.c_str());
  }
}

// Header extents, y flipping, section filtering and angle conversion are checked on one drawing.
// The same group codes 10 and 20 occur in the header, in BLOCKS and in ENTITIES, so their meaning
// depends on the section being read.
TEST(VectDXF, ExtentsCirclesArcsAndSections)
{
  TView t(500, 500);
  // The extents run from (100, 100) to (200, 300). The first imported line goes from the top left
  // corner of that area to the bottom right one, and the arc uses the circle's centre and radius.
  const std::string text =
      Dxf({{0, "SECTION"}, {2, "HEADER"},  {9, "$EXTMIN"},  {10, "100"},  {20, "100"},   {30, "0"},
           {9, "$EXTMAX"}, {10, "200"},    {20, "300"},     {30, "0"},    {0, "ENDSEC"}, {0, "SECTION"},
           {2, "BLOCKS"},  {0, "LINE"},    {10, "0"},       {20, "0"},    {11, "1"},     {21, "1"},
           {0, "ENDSEC"},  {0, "SECTION"}, {2, "ENTITIES"}, {0, "LINE"},  {10, "100"},   {20, "300"},
           {11, "200"},    {21, "100"},    {0, "CIRCLE"},   {10, "150"},  {20, "200"},   {40, "20"},
           {0, "ARC"},     {10, "150"},    {20, "200"},     {40, "20"},   {50, "0"},     {51, "90"},
           {0, "POINT"},   {10, "1"},      {20, "1"},       {0, "ENDSEC"}});
  ASSERT_TRUE(t.v.ImportDXF(WriteDxf("ext", text)));
  ASSERT_EQ(t.v.ObjectsCount(), 3); // the BLOCKS line and the point are not imported
  // The drawing counts as 101 units wide and 201 high, both edges included. 500 / 101 is about
  // 4.95 and 500 / 201 about 2.488; the smaller one wins, so the whole height fits.
  const double s = std::min(500.0 / 101, 500.0 / 201);
  const TRect line = t.v.GetObjRect(0);
  EXPECT_EQ(line.Top, 0); // the drawing's top edge is row 0
  // x = 200 lies 100 units from the left extent: 100 * 2.488 = 248.8, truncated to 248.
  EXPECT_EQ(line.Right, int(std::trunc(100 * s)));
  EXPECT_EQ(t.v.GetObjKind(1), iekELLIPSE);
  EXPECT_EQ(t.v.GetObjKind(2), iekARC);
  const TRect c = t.v.GetObjRect(1), a = t.v.GetObjRect(2);
  // An arc stores the box of its full circle, not that of the quarter it draws, so it agrees with
  // the circle's box here.
  EXPECT_EQ(c.Left, a.Left);
  EXPECT_EQ(c.Bottom, a.Bottom);
  // Unlike a line's rectangle, a circle's box is ordered: Top is the smaller row even though it
  // comes from the larger y.
  EXPECT_LE(c.Left, c.Right);
  EXPECT_LE(c.Top, c.Bottom);
  // DXF measures angles in degrees counterclockwise with y upwards. Flipping y turns an angle a
  // into 2 * pi - a, so 0 becomes 2 * pi and 90 degrees becomes 2 * pi - pi / 2.
  EXPECT_DOUBLE_EQ(t.v.GetObjArcStartingAngle(2), 2 * std::numbers::pi);
  EXPECT_DOUBLE_EQ(t.v.GetObjArcEndingAngle(2), 2 * std::numbers::pi - std::numbers::pi / 2);
}

TEST(VectDXF, BadFilesAndAbsurdValues)
{
  TView t(100, 100);
  // A file that cannot be opened is reported through the return value, not by an exception, and
  // the view stays usable for the next import.
  EXPECT_FALSE(t.v.ImportDXF(Tmp("missing.dxf")));
  // A value that is no number ends the import; what was read stays.
  const std::string bad = Dxf({{0, "SECTION"},
                               {2, "ENTITIES"},
                               {0, "LINE"},
                               {10, "1"},
                               {20, "1"},
                               {11, "2"},
                               {21, "2"},
                               {0, "LINE"},
                               {10, "1,5"},
                               {20, "1"},
                               {11, "2"},
                               {21, "2"}});
  EXPECT_FALSE(t.v.ImportDXF(WriteDxf("bad", bad)));
  // The second LINE fails at "1,5" and is not added. The first was complete by then and remains,
  // so a false result does not mean an untouched view.
  EXPECT_EQ(t.v.ObjectsCount(), 1);
  // An empty drawing's extents (+1e20 .. -1e20) and extents of zero size fall back to 0..1000;
  // coordinates far past the image saturate instead of wrapping.
  for (const char* lo : {"1e+20", "1000"}) {
    // In both rounds the maximum lies far below the minimum, so the header's values cannot give a
    // scale. With 0..1000 in their place the scale on this image is 1.
    TView u(1001, 1001);
    const std::string text = Dxf({{0, "SECTION"},
                                  {2, "HEADER"},
                                  {9, "$EXTMIN"},
                                  {10, lo},
                                  {20, lo},
                                  {9, "$EXTMAX"},
                                  {10, "-1e+20"},
                                  {20, "-1e+20"},
                                  {0, "ENDSEC"},
                                  {0, "SECTION"},
                                  {2, "ENTITIES"},
                                  {0, "LINE"},
                                  {10, "0"},
                                  {20, "0"},
                                  {11, "1e300"},
                                  {21, "-1e300"}});
    ASSERT_TRUE(u.v.ImportDXF(WriteDxf("empty", text)));
    const TRect r = u.v.GetObjRect(0);
    EXPECT_EQ(r.Left, 0) << lo;
    EXPECT_EQ(r.Top, 1000);
    // 1e300 does not fit an int32_t, and converting such a double directly is undefined in C++.
    // The y of -1e300 becomes a huge positive row after the flip, so both ends are clamped to
    // INT32_MAX.
    EXPECT_EQ(r.Right, INT32_MAX);
    EXPECT_EQ(r.Bottom, INT32_MAX);
  }
  // Here the maximum x is one less than the minimum, so the width 4 - 5 + 1 is 0 and dividing by
  // it would give no usable scale. There are no entities; the import has to succeed on the header
  // alone.
  TView z(10, 10);
  ASSERT_TRUE(z.v.ImportDXF(WriteDxf("zero", Dxf({{0, "SECTION"},
                                                  {2, "HEADER"},
                                                  {9, "$EXTMIN"},
                                                  {10, "5"},
                                                  {20, "5"},
                                                  {9, "$EXTMAX"},
                                                  {10, "4"},
                                                  {20, "5"}}))));
}

// Numbers past a double's range are bad numbers, as text that is no number is (from_chars left
// them unwritten: a line at 1e400 landed at whatever the stack held, a circle took the radius
// before it); numbers too small for a double read as 0. An arc angle whose radians overflow is
// refused as its setter refuses it.
TEST(VectDXF, NumbersPastADoublesRangeAreBad)
{
  // Puts a valid circle of radius 20 in front of the given pairs, so each text has one good object
  // before the entity under test. ENDSEC is left out, so the last entity is closed by the end of
  // the file.
  const auto entities = [](std::initializer_list<std::pair<int, std::string>> Pairs) {
    std::string s =
        Dxf({{0, "SECTION"}, {2, "ENTITIES"}, {0, "CIRCLE"}, {10, "500"}, {20, "500"}, {40, "20"}});
    return s + Dxf(Pairs);
  };
  struct Case
  {
    const char* name;
    std::string text;
  } bad[] = {
      {"line at 1e400", entities({{0, "LINE"}, {10, "1e400"}, {20, "0"}, {11, "1"}, {21, "1"}})},
      {"line at -1e400", entities({{0, "LINE"}, {10, "0"}, {20, "-1e400"}, {11, "1"}, {21, "1"}})},
      {"radius -1e999", entities({{0, "CIRCLE"}, {10, "100"}, {20, "100"}, {40, "-1e999"}})},
      {"long digits", entities({{0, "CIRCLE"}, {10, "100"}, {20, "100"}, {40, "1" + std::string(400, '0')}})},
      {"arc angle 1e308",
       entities({{0, "ARC"}, {10, "100"}, {20, "100"}, {40, "5"}, {50, "1e308"}, {51, "90"}})},
      {"arc end -1e308",
       entities({{0, "ARC"}, {10, "100"}, {20, "100"}, {40, "5"}, {50, "0"}, {51, "-1e308"}})},
  };
  for (const Case& c : bad) {
    SCOPED_TRACE(c.name);
    TView t(1001, 1001);
    EXPECT_FALSE(t.v.ImportDXF(WriteDxf("range", c.text)));
    // The circle before stays, as it is.
    ASSERT_EQ(t.v.ObjectsCount(), 1);
    const TRect r = t.v.GetObjRect(0);
    // The image is 1001 pixels wide and no header is given, so the scale is 1 and a radius of 20
    // gives a box 40 wide.
    EXPECT_EQ(r.Right - r.Left, 40);
  }
  // Both 1e-400 and -0.0...01 are below the smallest double and read as 0. They must be told apart
  // from 1e400, which is also out of range but makes the import fail.
  TView u(1001, 1001);
  ASSERT_TRUE(u.v.ImportDXF(WriteDxf("tiny", entities({{0, "LINE"},
                                                       {10, "1e-400"},
                                                       {20, "-0.0" + std::string(400, '0') + "1"},
                                                       {11, "1000"},
                                                       {21, "1000"},
                                                       {0, "ARC"},
                                                       {10, "500"},
                                                       {20, "500"},
                                                       {40, "10"},
                                                       {50, "1e306"},
                                                       {51, "2e-400"}}))));
  // The circle added by the entities lambda has handle 0, so the line is object 1 and the arc
  // object 2.
  ASSERT_EQ(u.v.ObjectsCount(), 3);
  const TRect line = u.v.GetObjRect(1);
  EXPECT_EQ(line.Left, 0);
  EXPECT_EQ(line.Top, 1000);
  // 1e306 times pi still fits a double, whose limit is about 1.8e308, so this angle is accepted,
  // while 1e308 above overflows.
  EXPECT_TRUE(std::isfinite(u.v.GetObjArcStartingAngle(2)));
  EXPECT_DOUBLE_EQ(u.v.GetObjArcEndingAngle(2), 2 * std::numbers::pi);
}

// Only a regular file is read: a FIFO nobody writes to would block the import for good, and a
// device such as /dev/zero would never end.
TEST(VectDXF, NonRegularFilesAreRefused)
{
  const std::string fifo = Tmp("fifo");
  // mkfifo fails if the path exists, so a FIFO left by an interrupted run is removed first.
  std::remove(fifo.c_str());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The third path is a directory, which exists and can be opened for reading on Linux, so a
  // successful open alone does not show that there is a file to read.
  for (const std::string& path : {fifo, std::string("/dev/zero"), testing::TempDir()}) {
    TView t(100, 100);
    EXPECT_FALSE(t.v.ImportDXF(path)) << path;
    EXPECT_EQ(t.v.ObjectsCount(), 0) << path;
  }
  std::remove(fifo.c_str());
}

// ---- drawings from ezdxf ----

std::string Python(const std::string& Script)
{
  // Running the script from a file avoids quoting Python code for the shell. Standard error is
  // merged into the result, so a traceback ends up in the returned text; if popen fails, the text
  // is empty.
  const std::string path = Tmp("script.py");
  std::ofstream(path) << Script;
  std::string out;
  if (FILE* p = popen(("/usr/bin/python3 " + path + " 2>&1").c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
      out.append(buf, n);
    pclose(p);
  }
  return out;
}

TEST(VectDXF, DrawingsFromEzdxf)
{
  // The output must equal "ok\n" exactly. An import error prints a traceback instead and skips the
  // test.
  if (Python("import ezdxf\nprint('ok')\n") != "ok\n") GTEST_SKIP() << "python3-ezdxf is not installed";
  for (const char* version : {"R12", "R2000"}) {
    for (bool extents : {true, false}) {
      SCOPED_TRACE(std::string(version) + (extents ? " with extents" : " without extents"));
      const std::string file = Tmp(std::string(version) + (extents ? "_ext.dxf" : ".dxf"));
      // ezdxf writes the drawing, reads it back and prints what it read.
      const std::string script =
          std::string("import ezdxf\n") + "doc = ezdxf.new('" + version + "')\n" +
          "msp = doc.modelspace()\n"
          "msp.add_line((10, 20), (350.5, 140.25))\n"
          "msp.add_circle((200, 100), 30)\n"
          "msp.add_arc((120, 60), 25, 30, 200)\n" +
          (extents ? "doc.header['$EXTMIN'] = (0, 0, 0)\ndoc.header['$EXTMAX'] = (400, 200, 0)\n"
                   : "for k in ('$EXTMIN', '$EXTMAX'):\n    del doc.header[k]\n") +
          "doc.saveas('" + file +
          "')\n"
          "d = ezdxf.readfile('" +
          file +
          "')\n"
          "h = d.header\n"
          "print(*(h['$EXTMIN'][:2] + h['$EXTMAX'][:2]) if '$EXTMAX' in h else (0, 0, 1000, 1000))\n"
          "for e in d.modelspace():\n"
          "    t = e.dxftype()\n"
          "    if t == 'LINE': print(t, e.dxf.start[0], e.dxf.start[1], e.dxf.end[0], e.dxf.end[1])\n"
          "    elif t == 'CIRCLE': print(t, e.dxf.center[0], e.dxf.center[1], e.dxf.radius)\n"
          "    elif t == 'ARC': print(t, e.dxf.center[0], e.dxf.center[1], e.dxf.radius, "
          "e.dxf.start_angle, e.dxf.end_angle)\n";
      std::istringstream out(Python(script));
      double minX, minY, maxX, maxY;
      // The script's first output line holds the four extents. If the script failed, its traceback
      // is no number, the read fails and the message shows that text.
      ASSERT_TRUE(out >> minX >> minY >> maxX >> maxY) << out.str();
      if (maxX < minX || maxY < minY) minX = minY = 0, maxX = maxY = 1000; // extents that enclose nothing
      const double W = 640, H = 480;
      // With extents of 400 x 200 this is min(640 / 401, 480 / 201), about 1.596. Without them it
      // is 480 / 1001, about 0.48.
      const double s = std::min(W / (maxX - minX + 1), H / (maxY - minY + 1));
      // yoff is the number of rows left over below the drawing; subtracting it in Y moves the top
      // edge to row 0. For 400 x 200, 200 * 1.596 truncates to 319 and yoff is 161, so y = 20
      // gives 480 - 31 - 161 = 288.
      const double yoff = H - std::trunc((maxY - minY) * s);
      auto X = [&](double x) { return int(std::trunc((x - minX) * s)); };
      auto Y = [&](double y) { return int(H - std::trunc((y - minY) * s) - yoff); };
      TView t{int(W), int(H)};
      ASSERT_TRUE(t.v.ImportDXF(file));
      std::string kind;
      int32_t h = 0;
      // Entities come out in the order in which the import must add them, so h serves both as the
      // running count and as the object's handle.
      while (out >> kind) {
        ASSERT_LT(h, t.v.ObjectsCount());
        const TRect r = t.v.GetObjRect(h);
        if (kind == "LINE") {
          double x1, y1, x2, y2;
          out >> x1 >> y1 >> x2 >> y2;
          EXPECT_EQ(t.v.GetObjKind(h), iekLINE);
          EXPECT_EQ(r.Left, X(x1));
          EXPECT_EQ(r.Top, Y(y1));
          EXPECT_EQ(r.Right, X(x2));
          EXPECT_EQ(r.Bottom, Y(y2));
        } else {
          double cx, cy, rad, a0 = 0, a1 = 0;
          out >> cx >> cy >> rad;
          if (kind == "ARC") out >> a0 >> a1;
          EXPECT_EQ(t.v.GetObjKind(h), kind == "ARC" ? iekARC : iekELLIPSE);
          // The box edges are scaled after adding the radius, not before. Truncating centre and
          // radius separately could be off by a pixel.
          EXPECT_EQ(r.Left, X(cx - rad));
          EXPECT_EQ(r.Right, X(cx + rad));
          EXPECT_EQ(r.Top, Y(cy + rad));
          EXPECT_EQ(r.Bottom, Y(cy - rad));
          if (kind == "ARC") {
            // The start of 30 degrees becomes 2 * pi - pi / 6. The tolerance allows for rounding
            // in the degrees written to the file and in the conversion.
            EXPECT_NEAR(t.v.GetObjArcStartingAngle(h), 2 * std::numbers::pi - a0 * std::numbers::pi / 180,
                        1e-9);
            EXPECT_NEAR(t.v.GetObjArcEndingAngle(h), 2 * std::numbers::pi - a1 * std::numbers::pi / 180,
                        1e-9);
          }
        }
        h++;
      }
      EXPECT_EQ(h, t.v.ObjectsCount());
      // Without this fixed count the test would also pass if ezdxf and the import both returned
      // nothing.
      EXPECT_EQ(h, 3);
    }
  }
}

} // namespace

namespace {

// Counts entities without using the importer, as an independent reference. awk keeps the code from
// each odd line and looks at the value on the next, so a name is counted only under code 0. The
// n+0 prints 0 when nothing matched; a failed popen gives 0 too.
int CountEntities(const std::string& File, const std::string& Name)
{
  const std::string cmd =
      "awk 'NR%2==1{c=$1} NR%2==0{ if (c==\"0\" && $1==\"" + Name + "\") n++ } END{print n+0}' " + File;
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[64];
    while (fgets(buf, sizeof buf, p))
      out += buf;
    pclose(p);
  }
  return std::atoi(out.c_str());
}

TEST(VectDXF, DrawingsFromPstoeditAndOgr2ogr)
{
  if (std::system("command -v pstoedit >/dev/null && command -v ogr2ogr >/dev/null") != 0)
    GTEST_SKIP() << "pstoedit or gdal-bin is not installed";
  // pstoedit's R12 output: lines whose coordinates lie outside the header's extents.
  const std::string ps = Tmp("in.ps"), dxf = Tmp("ps.dxf");
  std::ofstream(ps)
      << "%!PS\nnewpath 10 10 moveto 200 150 lineto stroke\nnewpath 300 300 50 0 360 arc stroke\n"
         "showpage\n";
  ASSERT_EQ(std::system(("pstoedit -f 'dxf:-polyaslines' " + ps + " " + dxf + " >/dev/null 2>&1").c_str()),
            0);
  const int lines = CountEntities(dxf, "LINE");
  // The circle is flattened into many short lines. The lower bound makes sure that the comparison
  // below is not between two tiny or empty counts.
  ASSERT_GT(lines, 10);
  TView t(640, 480);
  ASSERT_TRUE(t.v.ImportDXF(dxf));
  // Lines outside the header's extents are kept, not clipped or dropped, so the counts must match.
  EXPECT_EQ(t.v.ObjectsCount(), lines);
  for (int32_t h = 0; h < t.v.ObjectsCount(); h++)
    EXPECT_EQ(t.v.GetObjKind(h), iekLINE);
  // ogr2ogr writes an R2000 drawing of LWPOLYLINE and text entities: nothing of it is imported.
  const std::string json = Tmp("in.geojson"), ogr = Tmp("ogr.dxf");
  // The second feature contains the characters )" in its label style, which would end a plain raw
  // string early; the delimiter j prevents that.
  std::ofstream(json)
      << R"({"type":"FeatureCollection","features":[)"
      << R"({"type":"Feature","properties":{},"geometry":{"type":"LineString","coordinates":[[0,0],[10,5],[20,0]]}},)"
      << R"j({"type":"Feature","properties":{"OGR_STYLE":"LABEL(t:\"hi\")"},"geometry":{"type":"Point","coordinates":[5,5]}}]})j";
  ASSERT_EQ(std::system(("ogr2ogr -f DXF " + ogr + " " + json + " >/dev/null 2>&1").c_str()), 0);
  // Shows that the file does hold an entity, so the zero objects below come from skipping an
  // unsupported type and not from an empty drawing.
  ASSERT_EQ(CountEntities(ogr, "LWPOLYLINE"), 1);
  TView u(200, 100);
  ASSERT_TRUE(u.v.ImportDXF(ogr));
  EXPECT_EQ(u.v.ObjectsCount(), 0);
}

} // namespace
