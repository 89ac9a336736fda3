// Multi-frame files into the thumbnail view and the view's images out as one document: frames
// as the peers decode them, the insert position, delays, records, aborts, the dispatch, and the
// documents read back by the peers.
#include "../codecs/gif_helpers.h"
#include "../mview/mview_fixture.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sys/inotify.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's count of the bytes the program holds (its header is not installed here).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

#include "imaging/core/ieglobals.h"
#include "imaging/core/iemask.h"
#include "imaging/formats/tiff.h"
#include "imaging/io/ieformats.h"
#include "imaging/io/vavevodio.h"
#include "imaging/mview/vavevodmio.h"
#include "platform/rtl/exceptions.h"

namespace {

std::string Frame(int i)
{
  return Scratch("mf" + std::to_string(i) + ".gif");
}

void MakeFrames(int n)
{
  const char* fills[] = {"red", "blue", "green", "yellow", "magenta", "cyan", "orange", "black"};
  for (int i = 0; i < n; i++)
    RunTool(std::string(CONVERT " -size 40x30 xc:white -fill ") + fills[i % 8] + " -draw 'rectangle " +
            std::to_string(2 + 3 * i) + "," + std::to_string(1 + 2 * i) + " " + std::to_string(14 + 4 * i) +
            ",18' -fill " + fills[(i + 5) % 8] + " -draw 'circle 28,20 " + std::to_string(31 + i % 4) +
            ",24' " + Frame(i));
}

void WritePPM(TIEBitmap* b, const std::string& path)
{
  std::FILE* f = std::fopen(path.c_str(), "wb");
  std::fprintf(f, "P6\n%d %d\n255\n", b->GetWidth(), b->GetHeight());
  for (int y = 0; y < b->GetHeight(); ++y)
    for (int x = 0; x < b->GetWidth(); ++x) {
      const TRGB c = b->GetPixels_ie24RGB(x, y);
      const uint8_t px[3] = {c.r, c.g, c.b};
      std::fwrite(px, 1, 3, f);
    }
  std::fclose(f);
}

TRgbaImage Image(TVavevOdMView* view, int idx)
{
  TIEBitmap b;
  view->CopyToIEBitmap(idx, &b);
  return RgbaOf(b);
}

struct FinishLog
{
  int Finishes = 0;
  std::vector<int> Percents;
  void Attach(TVavevOdMIO* mio)
  {
    mio->OnFinishWork = [this](TObject*) { ++Finishes; };
    mio->OnProgress = [this](TObject*, int p) { Percents.push_back(p); };
  }
};

} // namespace

class MIOTest : public MViewTest
{
protected:
  TVavevOdMIO* mio() { return view->GetVavevOdMIO(); }
};

TEST_F(MIOTest, AnimatedGIFsGiveEveryFrameAsAPlayerShowsIt)
{
  MakeFrames(6);
  const std::string p = " --position 6,5 --crop 0,0+30x20 ";
  const std::pair<const char*, std::string> cases[] = {
      {"none", "gifsicle --disposal none " + Frame(0) + " --transparent '#ffffff'" + p + Frame(1) +
                   " --transparent '#ffffff'" + p + Frame(2)},
      {"background", "gifsicle --disposal background " + Frame(0) + " --transparent '#ffffff'" + p +
                         Frame(1) + " --transparent '#ffffff' " + Frame(2)},
      {"previous", "gifsicle " + Frame(0) + " --disposal previous --transparent '#ffffff'" + p + Frame(1) +
                       " --transparent '#ffffff' --disposal none " + Frame(2) + " --disposal previous " +
                       Frame(3)},
      {"mixed", "gifsicle --interlace --transparent '#ffffff' --disposal background " + Frame(0) +
                    " --disposal previous" + p + Frame(1) + " --disposal asis " + Frame(2) +
                    " --disposal background" + p + Frame(3) + " --disposal previous " + Frame(4) +
                    " --disposal none" + p + Frame(5)},
      {"magick", std::string(CONVERT) + " -delay 5 -dispose Background " + Frame(0) + " -dispose Previous " +
                     Frame(1) + " -dispose None " + Frame(2) + " -loop 0"},
  };
  for (const auto& [name, cmd] : cases) {
    const std::string out = Scratch(std::string(name) + ".anim.gif");
    ASSERT_EQ(RunTool(cmd + (cmd.rfind("gifsicle", 0) == 0 ? " > " : " ") + out), 0) << cmd;
    view->Clear();
    mio()->LoadFromFile(out);
    EXPECT_FALSE(mio()->Aborted) << name << ": " << mio()->LastErrorText();
    const auto magick = MagickFrames(out, true);
    ASSERT_EQ(view->GetImageCount(), int(magick.size())) << name;
    for (int i = 0; i < view->GetImageCount(); ++i) {
      EXPECT_EQ(FrameDiff(Image(view, i), magick[size_t(i)]), "") << name << " image " << i;
      TIOParamsVals* r = mio()->GetParams(i);
      EXPECT_EQ(r->GIF_XPOS, 0);
      EXPECT_EQ(r->GIF_Action, ioGIF_DrawBackground);
      EXPECT_EQ(r->FILETYPE, ioGIF);
      EXPECT_EQ(r->GIF_IMAGEINDEX, i);
    }
  }
}

TEST_F(MIOTest, FramesGoBeforeTheSelectedImageWithTheirDelays)
{
  MakeFrames(3);
  Fill(5);
  for (int i = 0; i < 5; ++i)
    mio()->GetParams(i)->FILENAME = "old" + std::to_string(i);
  view->SetSelectedItem(2);
  ASSERT_EQ(view->GetIEBitmap()->GetPixels_ie24RGB(0, 0).r, 2); // image 2 checked out
  const std::string gif = Scratch("delays.gif");
  // A first frame without delay, then 7, then 0 (keeps 7).
  ASSERT_EQ(RunTool("gifsicle --delay 0 " + Frame(0) + " --delay 7 " + Frame(1) + " --delay 0 " + Frame(2) +
                    " > " + gif),
            0);
  FinishLog log;
  log.Attach(mio());
  mio()->LoadFromFileGIF(gif);
  ASSERT_FALSE(mio()->Aborted) << mio()->LastErrorText();
  ASSERT_EQ(view->GetImageCount(), 8);
  const int tags[] = {0, 1, -2, -2, -2, 2, 3, 4};
  for (int i = 0; i < 8; ++i)
    if (tags[i] >= 0) {
      EXPECT_EQ(Tag(i), tags[i]) << i;
      EXPECT_EQ(mio()->GetParams(i)->FILENAME, "old" + std::to_string(tags[i]));
    }
  EXPECT_EQ(view->SelectedItem(), 5);                           // still the image that was selected
  EXPECT_EQ(view->GetIEBitmap()->GetPixels_ie24RGB(0, 0).r, 2); // and the one checked out
  EXPECT_EQ(view->GetImageDelayTime(2), 100);
  EXPECT_EQ(view->GetImageDelayTime(3), 70);
  EXPECT_EQ(view->GetImageDelayTime(4), 70);
  EXPECT_EQ(log.Finishes, 1);
  EXPECT_EQ(log.Percents, (std::vector<int>{0, 33, 66, 100}));
}

TEST_F(MIOTest, PagesOfTIFFIconAndDCXFilesAsThePeersDecodeThem)
{
  for (int i = 0; i < 3; ++i) {
    TIEBitmap b;
    MakeFewColors(b, 24 + 8 * i, 16 + 8 * i, 12, i + 1);
    WritePPM(&b, Scratch("pg" + std::to_string(i) + ".ppm"));
    RunTool(CONVERT " " + Scratch("pg" + std::to_string(i) + ".ppm") + " " +
            Scratch("pg" + std::to_string(i) + ".tif"));
    RunTool(CONVERT " " + Scratch("pg" + std::to_string(i) + ".ppm") +
            " -resize 32x32! PNG32:" + Scratch("ic" + std::to_string(i) + ".png"));
  }
  const std::string pages = Scratch("pg0.ppm") + " " + Scratch("pg1.ppm") + " " + Scratch("pg2.ppm");
  ASSERT_EQ(RunTool("tiffcp " + Scratch("pg0.tif") + " " + Scratch("pg1.tif") + " " + Scratch("pg2.tif") +
                    " " + Scratch("multi.tif")),
            0);
  ASSERT_EQ(RunTool("icotool -c -o " + Scratch("multi.ico") + " " + Scratch("ic0.png") + " " +
                    Scratch("ic1.png") + " " + Scratch("ic2.png")),
            0);
  ASSERT_EQ(RunTool(CONVERT " " + pages + " " + Scratch("multi.dcx")), 0);
  for (const char* name : {"multi.tif", "multi.ico", "multi.dcx"}) {
    view->Clear();
    mio()->LoadFromFile(Scratch(name));
    EXPECT_FALSE(mio()->Aborted) << name << ": " << mio()->LastErrorText();
    const auto magick = MagickFrames(Scratch(name), false);
    ASSERT_EQ(view->GetImageCount(), int(magick.size())) << name;
    for (int i = 0; i < view->GetImageCount(); ++i) {
      EXPECT_EQ(FrameDiff(Image(view, i), magick[size_t(i)]), "") << name << " page " << i;
      EXPECT_EQ(view->GetImageDelayTime(i), 100);
      EXPECT_EQ(mio()->GetParams(i)->IMAGEINDEX, i);
    }
  }
  // A TIFF without a resolution gets the default one.
  ASSERT_EQ(
      RunTool(CONVERT " " + Scratch("pg0.ppm") + " -units undefined -density 0 " + Scratch("nores.tif")), 0);
  view->Clear();
  mio()->LoadFromFileTIFF(Scratch("nores.tif"));
  ASSERT_EQ(view->GetImageCount(), 1);
  EXPECT_EQ(mio()->GetParams(0)->DPIX, gDefaultDPIX);
  EXPECT_EQ(mio()->GetParams(0)->DPIY, gDefaultDPIY);
  // Stopped from the progress handler: the frames so far stay.
  view->Clear();
  mio()->OnProgress = [this](TObject*, int p) {
    if (p == 33) mio()->Aborted = true;
  };
  mio()->LoadFromFile(Scratch("multi.tif"));
  EXPECT_TRUE(mio()->Aborted);
  EXPECT_EQ(view->GetImageCount(), 2);
}

// Multi-page files whose directory names the same page data many times: each page is loaded
// once (a few kilobytes naming one page a thousand times cost seconds and hundreds of megabytes).
TEST_F(MIOTest, PageDataNamedManyTimesLoadsOnce)
{
  for (int i = 0; i < 2; ++i) {
    TIEBitmap b;
    MakeFewColors(b, 16 + 8 * i, 16, 4, i + 1);
    WritePPM(&b, Scratch("sh" + std::to_string(i) + ".ppm"));
    RunTool(CONVERT " " + Scratch("sh" + std::to_string(i) + ".ppm") +
            " PNG32:" + Scratch("sh" + std::to_string(i) + ".png"));
  }
  ASSERT_EQ(RunTool(CONVERT " " + Scratch("sh0.ppm") + " " + Scratch("sh1.ppm") + " " + Scratch("two.dcx")),
            0);
  ASSERT_EQ(
      RunTool("icotool -c -o " + Scratch("two.ico") + " " + Scratch("sh0.png") + " " + Scratch("sh1.png")),
      0);
  auto u32 = [](const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
  };
  auto put32 = [](std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i)
      b.push_back(uint8_t(v >> (8 * i)));
  };
  constexpr uint32_t kRepeats = 500;
  // DCX: the first page named 500 times, then the second; the pages move behind the longer table.
  const std::vector<uint8_t> dcx = FileBytes(Scratch("two.dcx"));
  const uint32_t first = u32(dcx, 4), second = u32(dcx, 8), shift = 4 * (kRepeats + 3) - first;
  std::vector<uint8_t> sharedDcx(dcx.begin(), dcx.begin() + 4);
  for (uint32_t i = 0; i < kRepeats; ++i)
    put32(sharedDcx, first + shift);
  put32(sharedDcx, second + shift);
  put32(sharedDcx, 0);
  sharedDcx.insert(sharedDcx.end(), dcx.begin() + first, dcx.end());
  // Icon: the two images, then the first named again 500 times.
  const std::vector<uint8_t> ico = FileBytes(Scratch("two.ico"));
  const uint32_t dirShift = 16 * kRepeats;
  std::vector<uint8_t> sharedIco(ico.begin(), ico.begin() + 4);
  sharedIco.push_back(uint8_t((kRepeats + 2) & 0xFF));
  sharedIco.push_back(uint8_t((kRepeats + 2) >> 8));
  for (uint32_t e = 0; e < kRepeats + 2; ++e) {
    const size_t at = 6 + 16 * (e < 2 ? e : 0);
    sharedIco.insert(sharedIco.end(), ico.begin() + long(at), ico.begin() + long(at) + 12);
    put32(sharedIco, u32(ico, at + 12) + dirShift);
  }
  sharedIco.insert(sharedIco.end(), ico.begin() + 6 + 32, ico.end());
  for (bool icon : {false, true}) {
    SCOPED_TRACE(icon ? "icon" : "DCX");
    const std::vector<uint8_t>& bytes = icon ? sharedIco : sharedDcx;
    view->Clear();
    TMemoryStream m;
    m.WriteBuffer(bytes.data(), int64_t(bytes.size()));
    m.SetPosition(0);
    if (icon)
      mio()->LoadFromStreamICO(&m);
    else
      mio()->LoadFromStreamDCX(&m);
    EXPECT_FALSE(mio()->Aborted) << mio()->LastErrorText();
    ASSERT_EQ(view->GetImageCount(), 2);
    for (int i = 0; i < 2; ++i) {
      TIEBitmap b;
      view->CopyToIEBitmap(i, &b);
      EXPECT_EQ(b.GetWidth(), 16 + 8 * i);
    }
  }
}

// Frames that cost far more than their bytes: TIFF pages that all name one PackBits strip of a
// 2048 x 2048 page, 1-pixel GIF frames each shown on a 2000 x 2000 screen, and a 65535 x 255
// screen whose composition canvas alone is as large as the budget. The load stops with a reason
// once the frames pass what a source of this size can hold (the pages, what their data can
// supply), and keeps the frames before; the canvas counts, and is charged before it is made.
namespace {
// A TIFF of Pages 8-bit gray pages of Side x Side that all name one PackBits strip of the file.
std::vector<uint8_t> SharedStripTIFF(uint32_t kSide, uint32_t kPages)
{
  std::vector<uint8_t> tif = {'I', 'I', 42, 0, 0, 0, 0, 0};
  auto put16 = [&](uint16_t v) { tif.push_back(uint8_t(v)), tif.push_back(uint8_t(v >> 8)); };
  auto put32 = [&](uint32_t v) { put16(uint16_t(v)), put16(uint16_t(v >> 16)); };
  for (uint32_t i = 0; i < kSide * kSide / 128; ++i)
    tif.insert(tif.end(), {0x81, 0x00});
  const uint32_t stripBytes = uint32_t(tif.size()) - 8, ifdSize = 2 + 9 * 12 + 4;
  const uint32_t firstIfd = uint32_t(tif.size());
  for (int k = 0; k < 4; ++k)
    tif[4 + k] = uint8_t(firstIfd >> (8 * k));
  for (uint32_t p = 0; p < kPages; ++p) {
    put16(9);
    const uint32_t entries[9][3] = {{256, 4, kSide}, {257, 4, kSide}, {258, 3, 8},
                                    {259, 3, 32773}, {262, 3, 1},     {273, 4, 8},
                                    {277, 3, 1},     {278, 4, kSide}, {279, 4, stripBytes}};
    for (const auto& e : entries) {
      put16(uint16_t(e[0])), put16(uint16_t(e[1])), put32(1);
      e[1] == 3 ? (put16(uint16_t(e[2])), put16(0)) : put32(e[2]);
    }
    put32(p + 1 < kPages ? firstIfd + (p + 1) * ifdSize : 0);
  }
  return tif;
}
} // namespace

TEST_F(MIOTest, FramesThatShareTheirBytesStopWithinABudget)
{
  constexpr uint32_t kSide = 2048, kPages = 60;
  std::vector<uint8_t> tif = SharedStripTIFF(kSide, kPages);
  constexpr int64_t kScreen = 2000;
  TGifBytes gif, wide;
  gif.Head(int(kScreen), int(kScreen), {{0, 0, 0}, {255, 255, 255}});
  wide.Head(65535, 255, {{0, 0, 0}, {255, 255, 255}});
  for (int i = 0; i < 12; ++i)
    gif.Image(i, i, 1, 1, 2, {0x44, 0x01}), wide.Image(i, i, 1, 1, 2, {0x44, 0x01});
  gif.Trailer();
  wide.Trailer();
  for (const std::vector<uint8_t>* source : {&tif, &gif.B, &wide.B}) {
    const bool isGif = source != &tif;
    SCOPED_TRACE(source == &tif ? "TIFF" : source == &gif.B ? "GIF" : "wide GIF");
    view->Clear();
    const std::vector<uint8_t>& bytes = *source;
    TMemoryStream m;
    m.WriteBuffer(bytes.data(), int64_t(bytes.size()));
    m.SetPosition(0);
    if (isGif)
      mio()->LoadFromStreamGIF(&m);
    else
      mio()->LoadFromStreamTIFF(&m);
    EXPECT_TRUE(mio()->Aborted);
    EXPECT_NE(mio()->LastErrorText().find(isGif ? "what a source of this size can hold"
                                                : "what a load may make without data"),
              std::string::npos)
        << mio()->LastErrorText();
    // The page the strip's expansion answers for, then as many 24-bit pages of 12 MiB as the
    // load's one floor holds (the pages after the first make them from no data of their own); as
    // many copies of the screen (24 bits and alpha) as the budget holds beside the canvas.
    const int64_t budget = IEMIOFrameBudget(int64_t(bytes.size()));
    const int64_t page = int64_t(kSide) * kSide * 3;
    const int64_t expected = source == &tif     ? 1 + TTIFFPages::kFloorBytes / page
                             : source == &gif.B ? (budget - 4 * kScreen * kScreen) / (4 * kScreen * kScreen)
                                                : 0;
    EXPECT_EQ(view->GetImageCount(), int(expected));
    EXPECT_EQ(mio()->GetParamsCount(), view->GetImageCount());
  }
  view->Clear();
}

// Pages whose data is not in the file: a TIFF of 2000 x 2000 gray pages all naming one strip of
// 64 bytes whose count runs past the file's end, behind enough other bytes that the frame budget
// (2048 times the file) holds every page. Each page was built whole from its 64 bytes (a 2.3 MB
// file of 20,000 such pages of 4000 x 4000 made 96 pages, 32 s); what the pages make without data
// now comes out of one floor for the load, and the load stops with the reason once it is spent.
// Pages with data of their own pass that floor many times over.
namespace {
std::vector<uint8_t> PagesTIFF(uint32_t Side, uint32_t Pages, bool OwnStrips, uint32_t Padding)
{
  std::vector<uint8_t> tif = {'I', 'I', 42, 0, 8, 0, 0, 0};
  auto put16 = [&](uint32_t v) { tif.push_back(uint8_t(v)), tif.push_back(uint8_t(v >> 8)); };
  auto put32 = [&](uint32_t v) { put16(v & 0xFFFF), put16(v >> 16); };
  constexpr uint32_t kDirectory = 2 + 9 * 12 + 4;
  const uint32_t stripsAt = 8 + Pages * kDirectory + Padding, page = Side * Side;
  for (uint32_t p = 0; p < Pages; ++p) {
    const uint32_t strip = OwnStrips ? stripsAt + p * page : stripsAt;
    const uint32_t e[9][3] = {{256, 4, Side}, {257, 4, Side}, {258, 3, 8},
                              {259, 3, 1},    {262, 3, 1},    {273, 4, strip},
                              {277, 3, 1},    {278, 4, Side}, {279, 4, OwnStrips ? page : 0x7FFFFFFF}};
    put16(9);
    for (const auto& x : e) {
      put16(x[0]), put16(x[1]), put32(1);
      x[1] == 3 ? (put16(x[2]), put16(0)) : put32(x[2]);
    }
    put32(p + 1 < Pages ? 8 + (p + 1) * kDirectory : 0);
  }
  tif.resize(stripsAt, 0);
  const size_t data = OwnStrips ? size_t(page) * Pages : 64;
  for (size_t i = 0; i < data; ++i)
    tif.push_back(uint8_t(i * 7 + i / Side));
  return tif;
}
} // namespace

TEST_F(MIOTest, PagesStopAtWhatTheirDataCanSupply)
{
  constexpr uint32_t kSide = 2000, kPages = 40;
  const int64_t page = int64_t(kSide) * kSide * 3; // 24 bits in the view
  const std::vector<uint8_t> hostile = PagesTIFF(kSide, kPages, false, 1 << 20);
  ASSERT_GT(IEMIOFrameBudget(int64_t(hostile.size())), 2 * kPages * page)
      << "the budget alone holds every page";
  TMemoryStream m;
  m.WriteBuffer(hostile.data(), int64_t(hostile.size()));
  m.SetPosition(0);
  mio()->LoadFromStreamTIFF(&m);
  EXPECT_TRUE(mio()->Aborted);
  EXPECT_NE(mio()->LastErrorText().find("what a load may make without data"), std::string::npos)
      << mio()->LastErrorText();
  EXPECT_EQ(view->GetImageCount(), int(TTIFFPages::kFloorBytes / page));
  EXPECT_EQ(mio()->GetParamsCount(), view->GetImageCount());

  // Pages of 1500 x 1500 with strips of their own: all of them, past the floor.
  view->Clear();
  constexpr uint32_t kOwnSide = 1500, kOwnPages = 12;
  ASSERT_GT(int64_t(kOwnSide) * kOwnSide * 3 * kOwnPages, TTIFFPages::kFloorBytes);
  const std::vector<uint8_t> own = PagesTIFF(kOwnSide, kOwnPages, true, 0);
  TMemoryStream o;
  o.WriteBuffer(own.data(), int64_t(own.size()));
  o.SetPosition(0);
  mio()->LoadFromStreamTIFF(&o);
  EXPECT_FALSE(mio()->Aborted) << mio()->LastErrorText();
  ASSERT_EQ(view->GetImageCount(), int(kOwnPages));
  TIEBitmap last;
  view->CopyToIEBitmap(int(kOwnPages) - 1, &last);
  const size_t at = size_t(kOwnPages - 1) * kOwnSide * kOwnSide + 5 * kOwnSide + 9;
  EXPECT_EQ(last.GetPixels_ie24RGB(9, 5).r, uint8_t(at * 7 + at / kOwnSide));
  view->Clear();
}

TEST_F(MIOTest, BrokenAndEmptyInputsLoseNothing)
{
  Fill(2);
  FinishLog log;
  log.Attach(mio());
  struct Case
  {
    const char* Name;
    std::vector<uint8_t> Bytes;
    int Added;
    bool Fails;
  };
  MakeFrames(2);
  RunTool("gifsicle " + Frame(0) + " " + Frame(1) + " > " + Scratch("two.gif"));
  std::vector<uint8_t> two = FileBytes(Scratch("two.gif"));
  std::vector<uint8_t> cut(two.begin(), two.begin() + long(two.size() * 3 / 4));
  const Case cases[] = {
      {"not a gif", {'G', 'I', 'X', '8', '9', 'a'}, 0, true},
      {"gif without frames", TGifBytes().Head(10, 10, {{0, 0, 0}, {255, 255, 255}}).Trailer().B, 0, true},
      // A file that ends inside its last frame keeps what its data gave, as players show it.
      {"cut in the second frame", cut, 2, false},
      {"hostile screen",
       TGifBytes()
           .Head(65535, 65535, {{0, 0, 0}, {255, 255, 255}})
           .Image(0, 0, 1, 1, 2, {0x44, 0x01})
           .Image(60000, 60000, 1, 1, 2, {0x44, 0x01})
           .Trailer()
           .B,
       2, false},
  };
  for (const Case& c : cases) {
    const int before = view->GetImageCount();
    TMemoryStream m;
    m.WriteBuffer(c.Bytes.data(), int64_t(c.Bytes.size()));
    m.SetPosition(0);
    log.Finishes = 0;
    mio()->LoadFromStreamGIF(&m);
    EXPECT_EQ(view->GetImageCount() - before, c.Added) << c.Name;
    EXPECT_EQ(mio()->GetParamsCount(), view->GetImageCount()) << c.Name;
    EXPECT_EQ(log.Finishes, 1) << c.Name;
    if (c.Fails) {
      EXPECT_TRUE(mio()->Aborted) << c.Name;
      EXPECT_FALSE(mio()->LastErrorText().empty()) << c.Name;
    }
  }
  EXPECT_EQ(Tag(0), 0);
  EXPECT_EQ(Tag(1), 1);
  // A DCX of no page: nothing, and the finish step.
  TMemoryStream empty;
  log.Finishes = 0;
  mio()->LoadFromStreamDCX(&empty);
  EXPECT_EQ(log.Finishes, 1);
  // Blank names: Aborted, no event.
  log.Finishes = 0;
  log.Percents.clear();
  mio()->LoadFromFile("   ");
  EXPECT_TRUE(mio()->Aborted);
  mio()->SaveToFile(" ");
  EXPECT_TRUE(mio()->Aborted);
  EXPECT_EQ(log.Finishes, 0);
  EXPECT_TRUE(log.Percents.empty());
  // A missing file raises the stream's error before anything is inserted.
  const int count = view->GetImageCount();
  EXPECT_THROW(mio()->LoadFromFileGIF(Scratch("missing.gif")), EFOpenError);
  EXPECT_EQ(view->GetImageCount(), count);
}

TEST_F(MIOTest, AHandlerThatChangesTheListMidLoadStopsIt)
{
  MakeFrames(3);
  RunTool("gifsicle " + Frame(0) + " " + Frame(1) + " " + Frame(2) + " > " + Scratch("reenter.gif"));
  Fill(2);
  mio(); // the component's records follow the list before the handler below runs
  int inserts = 0;
  view->RegisterBitmapChangeEvent([&](TObject*, bool Destroying) {
    if (!Destroying && view->GetLastOp() == ieloInsert && ++inserts == 2) view->DeleteImage(0);
  });
  mio()->LoadFromFile(Scratch("reenter.gif"));
  EXPECT_TRUE(mio()->Aborted);
  EXPECT_EQ(mio()->GetParamsCount(), view->GetImageCount());
  for (int i = 0; i < view->GetImageCount(); ++i) {
    TIEBitmap b;
    view->CopyToIEBitmap(i, &b);
    EXPECT_GT(b.GetWidth(), 0) << i;
  }
  // A progress handler that empties the list during a save: the save stops, the old file stays.
  mio()->SaveToFile(Scratch("reenter-out.gif"));
  ASSERT_FALSE(mio()->Aborted);
  const std::vector<uint8_t> before = FileBytes(Scratch("reenter-out.gif"));
  mio()->OnProgress = [&](TObject*, int p) {
    if (p < 100) view->Clear();
  };
  mio()->SaveToFile(Scratch("reenter-out.gif"));
  EXPECT_TRUE(mio()->Aborted);
  EXPECT_EQ(FileBytes(Scratch("reenter-out.gif")), before);
}

// A handler that inserts an image of its own when the load inserts the frame's: the load stops,
// and what goes again is the frame's empty entry, not the handler's image.
TEST_F(MIOTest, AHandlerThatInsertsMidLoadKeepsItsImage)
{
  MakeFrames(1);
  for (const std::string& file : {Frame(0), Scratch("one.png")}) {
    if (file != Frame(0)) RunTool(std::string(CONVERT " ") + Frame(0) + " " + file);
    view->Clear();
    Fill(2);
    mio();
    bool inserted = false;
    const intptr_t listener = view->RegisterBitmapChangeEvent([&](TObject*, bool Destroying) {
      if (!Destroying && view->GetLastOp() == ieloInsert && !inserted) {
        inserted = true;
        view->InsertImageEx(0);
        TIEBitmap b(3, 3, ie24RGB);
        for (int y = 0; y < 3; ++y)
          for (int x = 0; x < 3; ++x)
            b.SetPixels_ie24RGB(x, y, TRGB{9, 9, 9});
        view->SetIEBitmap(0, &b);
      }
    });
    mio()->LoadFromFile(file);
    view->RemoveBitmapChangeEvent(listener);
    EXPECT_TRUE(mio()->Aborted) << file;
    ASSERT_EQ(view->GetImageCount(), 3) << file;
    EXPECT_EQ(Tag(0), 9) << file;
    EXPECT_EQ(Tag(1), 0) << file;
    EXPECT_EQ(Tag(2), 1) << file;
    EXPECT_EQ(mio()->GetParamsCount(), 3) << file;
  }
}

// A handler of the frame's insert that detaches the component or raises: the load stops and
// leaves no empty image behind.
TEST_F(MIOTest, AHandlerThatDetachesOrRaisesMidLoadLeavesNoEmptyImage)
{
  MakeFrames(1);
  for (const bool raise : {false, true}) {
    view->Clear();
    Fill(2);
    mio();
    const intptr_t listener = view->RegisterBitmapChangeEvent([&](TObject*, bool Destroying) {
      if (Destroying || view->GetLastOp() != ieloInsert) return;
      if (raise) throw Exception("the handler failed");
      mio()->SetAttachedMView(nullptr);
    });
    if (raise)
      EXPECT_THROW(mio()->LoadFromFile(Frame(0)), Exception);
    else
      mio()->LoadFromFile(Frame(0));
    view->RemoveBitmapChangeEvent(listener);
    if (!raise) {
      EXPECT_TRUE(mio()->Aborted);
    }
    ASSERT_EQ(view->GetImageCount(), 2) << raise;
    EXPECT_EQ(Tag(0), 0);
    EXPECT_EQ(Tag(1), 1);
    mio()->SetAttachedMView(view);
  }
}

// A handler that moves the frame's new entry away when it is inserted: the load stops, and the
// image that came to the frame's place keeps its pixels.
TEST_F(MIOTest, AHandlerThatMovesTheFramesEntryMidLoadOverwritesNothing)
{
  MakeFrames(1);
  Fill(2);
  mio();
  bool moved = false;
  const intptr_t listener = view->RegisterBitmapChangeEvent([&](TObject*, bool Destroying) {
    if (!Destroying && view->GetLastOp() == ieloInsert && !moved) {
      moved = true;
      view->MoveImage(view->GetImageCount() - 1, 0);
    }
  });
  mio()->LoadFromFile(Frame(0));
  view->RemoveBitmapChangeEvent(listener);
  EXPECT_TRUE(mio()->Aborted);
  ASSERT_EQ(view->GetImageCount(), 2);
  EXPECT_EQ(Tag(0), 0);
  EXPECT_EQ(Tag(1), 1);
  EXPECT_EQ(mio()->GetParamsCount(), 2);
}

// A finish handler that raises: its error reaches the caller of a load or a save, whose work
// is done and whose view paints again.
TEST_F(MIOTest, AFinishHandlerThatRaisesReachesTheCaller)
{
  Fill(2);
  mio()->SaveToFileAVI(Scratch("two.avi"), "DIB ");
  ASSERT_FALSE(mio()->Aborted) << mio()->LastErrorText();
  mio()->OnFinishWork = [](TObject*) { throw Exception("the handler failed"); };
  const std::pair<const char*, std::function<void()>> calls[] = {
      {"AVI load", [&] { mio()->LoadFromFileAVI(Scratch("two.avi")); }},
      {"GIF stream save",
       [&] {
         TMemoryStream m;
         mio()->SaveToStreamGIF(&m);
       }},
      {"TIFF file save", [&] { mio()->SaveToFileTIFF(Scratch("two.tif")); }},
  };
  for (const auto& [name, call] : calls) {
    EXPECT_THROW(call(), Exception) << name;
    EXPECT_FALSE(mio()->Aborted) << name;
  }
  EXPECT_EQ(view->GetImageCount(), 4);
  EXPECT_EQ(view->UnLockPaint(), 0); // no lock left behind
  EXPECT_TRUE(std::filesystem::exists(Scratch("two.tif")));
}

TEST_F(MIOTest, OneImageFormatsLoadIntoThisComponentsRecord)
{
  TIEBitmap b;
  MakeFewColors(b, 30, 20, 8);
  WritePPM(&b, Scratch("one.ppm"));
  ASSERT_EQ(RunTool(CONVERT " " + Scratch("one.ppm") + " " + Scratch("one.png")), 0);
  TVavevOdMIO own(nullptr);
  own.SetAttachedMView(view);
  Fill(1);
  own.LoadFromFile(Scratch("one.png"));
  ASSERT_FALSE(own.Aborted);
  ASSERT_EQ(view->GetImageCount(), 2);
  EXPECT_EQ(own.GetParams(1)->WIDTH, 30);
  EXPECT_EQ(own.GetParams(1)->FILETYPE, ioPNG);
  EXPECT_EQ(FrameDiff(Image(view, 1), RgbaOf(b)), "");
  // A file of a known extension that is no picture: nothing inserted, the failure told.
  std::FILE* f = std::fopen(Scratch("bad.png").c_str(), "wb");
  std::fputs("not a png", f);
  std::fclose(f);
  own.LoadFromFile(Scratch("bad.png"));
  EXPECT_TRUE(own.Aborted);
  EXPECT_EQ(view->GetImageCount(), 2);
  // By content: a PNG named ".dat" is still a PNG.
  std::FILE* in = std::fopen(Scratch("one.png").c_str(), "rb");
  std::FILE* out = std::fopen(Scratch("one.dat").c_str(), "wb");
  for (int c; (c = std::fgetc(in)) != EOF;)
    std::fputc(c, out);
  std::fclose(in);
  std::fclose(out);
  own.LoadFromFileAuto(Scratch("one.dat"));
  EXPECT_FALSE(own.Aborted) << own.LastErrorText();
  EXPECT_EQ(view->GetImageCount(), 3);
  own.SetAttachedMView(nullptr);
}

TEST_F(MIOTest, ReattachingGivesOneRecordPerImage)
{
  TVavevOdMIO own(nullptr);
  Fill(4);
  own.SetAttachedMView(view);
  EXPECT_EQ(own.GetParamsCount(), 4);
  own.SetAttachedMView(nullptr);
  view->DeleteImage(0);
  view->DeleteImage(0);
  own.SetAttachedMView(view);
  EXPECT_EQ(own.GetParamsCount(), 2);
  view->InsertImageEx(0);
  EXPECT_EQ(own.GetParamsCount(), 3);
  own.SetAttachedMView(nullptr);
}

TEST_F(MIOTest, AllImagesSaveAsOneDocumentThePeersRead)
{
  for (int i = 0; i < 3; ++i) {
    const int idx = view->AppendImage();
    TIEBitmap b;
    MakeFewColors(b, 40, 30, 16, i + 3);
    view->SetIEBitmap(idx, &b);
    view->SetImageDelayTime(idx, 50 + 20 * i);
  }
  FinishLog log;
  log.Attach(mio());
  mio()->SaveToFile(Scratch("out.gif"));
  ASSERT_FALSE(mio()->Aborted) << mio()->LastErrorText();
  const std::string info = ToolOutput("gifsicle --info " + Scratch("out.gif"));
  EXPECT_NE(info.find("3 images"), std::string::npos) << info;
  EXPECT_NE(info.find("loop forever"), std::string::npos) << info;
  EXPECT_NE(info.find("delay 0.05s"), std::string::npos) << info;
  EXPECT_NE(info.find("delay 0.09s"), std::string::npos) << info;
  // Pillow plays it too: three frames, each delay, endless loop.
  EXPECT_EQ(ToolOutput("/usr/bin/python3 -c \"from PIL import Image, ImageSequence; im = Image.open('" +
                       Scratch("out.gif") +
                       "'); print([f.info.get('duration') for f in ImageSequence.Iterator(im)], "
                       "im.info.get('loop'))\""),
            "[50, 70, 90] 0\n");
  const auto back = MagickFrames(Scratch("out.gif"), true);
  ASSERT_EQ(back.size(), 3u);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(FrameDiff(back[size_t(i)], Image(view, i)), "") << i;

  mio()->SaveToFile(Scratch("out.tiff"));
  ASSERT_FALSE(mio()->Aborted);
  EXPECT_EQ(ToolOutput("tiffinfo " + Scratch("out.tiff") + " | grep -c 'TIFF Directory'"), "3\n");
  const auto tiff = MagickFrames(Scratch("out.tiff"), false);
  ASSERT_EQ(tiff.size(), 3u);
  EXPECT_EQ(FrameDiff(tiff[2], Image(view, 2)), "");

  mio()->SaveToFile(Scratch("out.dcx"));
  ASSERT_FALSE(mio()->Aborted);
  EXPECT_EQ(ToolOutput("identify " + Scratch("out.dcx") + " | wc -l"), "3\n");

  mio()->SaveToFile(Scratch("out.pdf"));
  ASSERT_FALSE(mio()->Aborted);
  EXPECT_EQ(RunTool("qpdf --check " + Scratch("out.pdf") + " >/dev/null"), 0);
  EXPECT_EQ(ToolOutput("pdfinfo " + Scratch("out.pdf") + " | grep Pages: | tr -s ' '"), "Pages: 3\n");
  EXPECT_NE(ToolOutput("pdftoppm -r 10 " + Scratch("out.pdf") + " " + Scratch("pdfpage") + " && ls " +
                       Scratch("pdfpage") + "* | wc -l"),
            "0\n");

  mio()->SaveToFile(Scratch("out.ps"));
  ASSERT_FALSE(mio()->Aborted);
  EXPECT_EQ(RunTool("gs -q -dNOPAUSE -dBATCH -sDEVICE=png16m -r20 -sOutputFile=" + Scratch("ps%d.png") + " " +
                    Scratch("out.ps")),
            0);
  EXPECT_EQ(ToolOutput("ls " + Scratch("ps") + "*.png | wc -l"), "3\n");
  EXPECT_EQ(log.Finishes, 5);

  // A delay and a place at the end of their range: the longest delay a GIF frame holds.
  view->SetImageDelayTime(1, INT32_MAX);
  mio()->GetParams(2)->GIF_XPOS = INT32_MAX;
  mio()->SaveToFile(Scratch("far.gif"));
  ASSERT_FALSE(mio()->Aborted) << mio()->LastErrorText();
  EXPECT_NE(ToolOutput("gifsicle --info " + Scratch("far.gif")).find("delay 655.35s"), std::string::npos);
  view->SetImageDelayTime(1, 70);
  mio()->GetParams(2)->GIF_XPOS = 0;

  // An extension that names no multi-image format raises; the file there stays.
  const std::vector<uint8_t> before = FileBytes(Scratch("out.gif"));
  EXPECT_THROW(mio()->SaveToFile(Scratch("out.xif")), EIEFormatNotAvailable);
  EXPECT_TRUE(mio()->Aborted);
  // An image without pixels fails the save and leaves the old file whole.
  view->InsertImageEx(1);
  mio()->SaveToFile(Scratch("out.gif"));
  EXPECT_TRUE(mio()->Aborted);
  EXPECT_FALSE(mio()->LastErrorText().empty());
  EXPECT_EQ(FileBytes(Scratch("out.gif")), before);
  // A view without images: only the finish step.
  view->Clear();
  log.Finishes = 0;
  log.Percents.clear();
  TMemoryStream m;
  mio()->SaveToStreamTIFF(&m);
  EXPECT_EQ(m.Size(), 0);
  EXPECT_EQ(log.Finishes, 1);
  EXPECT_EQ(log.Percents, std::vector<int>{100});
}

TEST_F(MIOTest, RandomLoadsAndListOperationsKeepRecordIOnImageI)
{
  MakeFrames(3);
  RunTool("gifsicle " + Frame(0) + " " + Frame(1) + " " + Frame(2) + " > " + Scratch("three.gif"));
  RunTool(CONVERT " " + Frame(0) + " " + Frame(1) + " " + Scratch("two.tif"));
  int next = 0;
  // Each image carries its number in its first pixel and in its record's file name.
  auto number = [&](int i) {
    TIEBitmap b;
    view->CopyToIEBitmap(i, &b);
    const TRGB c = b.GetPixels(0, 0);
    return c.r + 256 * c.g;
  };
  auto label = [&] {
    for (int i = 0; i < view->GetImageCount(); ++i)
      if (mio()->GetParams(i)->FILENAME.empty()) {
        const int n = next++;
        TIEBitmap b(4, 3, ie24RGB);
        b.Fill(0);
        b.SetPixels_ie24RGB(0, 0, TRGB{0, uint8_t(n / 256), uint8_t(n % 256)});
        view->SetIEBitmap(i, &b);
        mio()->GetParams(i)->FILENAME = std::to_string(n);
      }
  };
  std::mt19937 rng(11);
  auto pick = [&](int n) { return n > 0 ? int(rng() % unsigned(n)) : 0; };
  for (int step = 0; step < 120; ++step) {
    const int count = view->GetImageCount();
    switch (pick(7)) {
    case 0:
      count > 0 && pick(2) ? view->SetSelectedItem(pick(count)) : view->Deselect();
      mio()->LoadFromFile(Scratch(pick(2) ? "three.gif" : "two.tif"));
      break;
    case 1:
      if (count > 0) view->DeleteImage(pick(count));
      break;
    case 2:
      if (count > 0) view->MoveImage(pick(count), pick(count + 3));
      break;
    case 3:
      if (count > 1) view->SwapImages(pick(count), pick(count));
      break;
    case 4:
      view->InsertImageEx(pick(count + 2));
      break;
    case 5:
      view->Sort([&](int a, int b) { return number(a) - number(b); });
      break;
    default:
      view->AppendImage();
      break;
    }
    label();
    ASSERT_EQ(mio()->GetParamsCount(), view->GetImageCount()) << step;
    for (int i = 0; i < view->GetImageCount(); ++i)
      ASSERT_EQ(mio()->GetParams(i)->FILENAME, std::to_string(number(i)))
          << "step " << step << " image " << i;
  }
}

// A GIF of one-pixel frames on a 2000 x 2000 screen: each frame is stored as the whole screen,
// so the frames of a 200-byte file stop at what a load may take, with the reason.
TEST_F(MIOTest, ManyTinyFramesStopAtWhatTheFileCanFill)
{
  view->StoreType = ietThumb;
  TGifBytes g;
  g.Head(2000, 2000, {{0, 0, 0}, {255, 255, 255}});
  for (int i = 0; i < 12; ++i)
    g.Image(i, i, 1, 1, 2, {0x44, 0x01});
  g.Trailer();
  ASSERT_LT(g.B.size(), 300u);
  TMemoryStream m;
  m.WriteBuffer(g.B.data(), int64_t(g.B.size()));
  m.SetPosition(0);
  mio()->LoadFromStreamGIF(&m);
  EXPECT_TRUE(mio()->Aborted);
  EXPECT_NE(mio()->LastErrorText().find("would take the frames past"), std::string::npos)
      << mio()->LastErrorText();
  // The frames before the one that did not fit stay, each with its record.
  EXPECT_GE(view->GetImageCount(), 1);
  EXPECT_LT(view->GetImageCount(), 12);
  EXPECT_EQ(mio()->GetParamsCount(), view->GetImageCount());
}

// Frames of a few bytes each still make an image with its records (some 10 KB): a GIF of
// one-pixel frames of 23 bytes and a TIFF of one-pixel pages of 122 bytes stop, with the reason,
// once their images' records pass what a source of this size may take; the images before stay,
// each with its record.
namespace {
std::vector<uint8_t> TinyPagesTIFF(uint32_t Pages)
{
  std::vector<uint8_t> b = {'I', 'I', 42, 0, 8, 0, 0, 0};
  auto put16 = [&](uint32_t v) { b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8)); };
  auto put32 = [&](uint32_t v) { put16(v & 0xFFFF), put16(v >> 16); };
  constexpr uint32_t kDirectory = 2 + 9 * 12 + 4, kPage = kDirectory + 4;
  for (uint32_t p = 0; p < Pages; ++p) {
    const uint32_t at = 8 + p * kPage;
    const uint32_t e[9][3] = {{256, 4, 1}, {257, 4, 1}, {258, 3, 8},
                              {259, 3, 1}, {262, 3, 1}, {273, 4, at + kDirectory},
                              {277, 3, 1}, {278, 4, 1}, {279, 4, 1}};
    put16(9);
    for (const auto& x : e) {
      put16(x[0]), put16(x[1]), put32(1);
      x[1] == 3 ? (put16(x[2]), put16(0)) : put32(x[2]);
    }
    put32(p + 1 < Pages ? at + kPage : 0);
    put32(p & 0xFF);
  }
  return b;
}

std::vector<uint8_t> TinyFramesGIF(int Frames)
{
  TGifBytes g;
  g.Head(1, 1, {{0, 0, 0}, {255, 255, 255}});
  for (int i = 0; i < Frames; ++i)
    g.Control(0, false, 1, 0).Image(0, 0, 1, 1, 2, {0x44, 0x01});
  g.Trailer();
  return g.B;
}
} // namespace

TEST_F(MIOTest, FramesOfAFewBytesStopAtWhatTheirImagesCost)
{
  const int fit = int(IEMIOEntryBudget(0) / IEMIOEntryBytes);
  const std::vector<uint8_t> gif = TinyFramesGIF(fit + 40), tif = TinyPagesTIFF(uint32_t(fit + 40));
  ASSERT_LT(int64_t(std::max(gif.size(), tif.size())) * 64, IEMIOEntryBudget(0)) << "the floor decides here";
  for (const std::vector<uint8_t>* bytes : {&gif, &tif}) {
    SCOPED_TRACE(bytes == &gif ? "GIF" : "TIFF");
    view->Clear();
    TReadOnlyMemoryStream m(bytes->data(), int64_t(bytes->size()));
    bytes == &gif ? mio()->LoadFromStreamGIF(&m) : mio()->LoadFromStreamTIFF(&m);
    EXPECT_TRUE(mio()->Aborted);
    EXPECT_NE(mio()->LastErrorText().find("records past what a source of this size can hold"),
              std::string::npos)
        << mio()->LastErrorText();
    EXPECT_EQ(view->GetImageCount(), fit);
    EXPECT_EQ(mio()->GetParamsCount(), fit);
    EXPECT_EQ(view->GetImageWidth(fit - 1), 1);
  }
  view->Clear();
}

#if defined(__SANITIZE_ADDRESS__)
// What an image of a load takes is no more than what the load charges it: the heap grown by 300
// one-pixel frames, less that grown by 100.
TEST_F(MIOTest, AnImageTakesNoMoreThanItIsCharged)
{
  auto grown = [&](int Frames) {
    view->Clear();
    const std::vector<uint8_t> gif = TinyFramesGIF(Frames);
    TReadOnlyMemoryStream m(gif.data(), int64_t(gif.size()));
    const size_t before = __sanitizer_get_current_allocated_bytes();
    mio()->LoadFromStreamGIF(&m);
    EXPECT_FALSE(mio()->Aborted) << mio()->LastErrorText();
    return int64_t(__sanitizer_get_current_allocated_bytes()) - int64_t(before);
  };
  grown(100); // what the first load makes once (the store's writer, the window)
  const int64_t more = grown(300), fewer = grown(100);
  const int64_t perImage = (more - fewer) / 200;
  EXPECT_GT(perImage, 0);
  EXPECT_LE(perImage, IEMIOEntryBytes);
  view->Clear();
}
#endif

// A lone GIF frame is charged before it is decoded, as an animation's frames are: a few bytes
// naming a 4096 x 4096 frame are refused with the budget's reason before any entry is made for
// it; a lone frame that fits loads as before.
TEST_F(MIOTest, ALoneGIFFrameIsChargedBeforeItIsDecoded)
{
  TGifBytes big, small;
  big.Head(4096, 4096, {{0, 0, 0}, {255, 255, 255}});
  big.Image(0, 0, 4096, 4096, 2, {0x44, 0x01});
  big.Trailer();
  small.Head(40, 30, {{0, 0, 0}, {255, 255, 255}});
  small.Image(0, 0, 40, 30, 2, {0x44, 0x01});
  small.Trailer();
  for (const TGifBytes* g : {&big, &small}) {
    view->Clear();
    ops.clear();
    TMemoryStream m;
    m.WriteBuffer(g->B.data(), int64_t(g->B.size()));
    m.SetPosition(0);
    mio()->LoadFromStreamGIF(&m);
    if (g == &big) {
      EXPECT_TRUE(mio()->Aborted);
      EXPECT_NE(mio()->LastErrorText().find("what a source of this size can hold"), std::string::npos)
          << mio()->LastErrorText();
      EXPECT_EQ(view->GetImageCount(), 0);
      EXPECT_TRUE(ops.empty()) << "an entry was made, and the frame decoded, before the refusal";
    } else {
      EXPECT_FALSE(mio()->Aborted) << mio()->LastErrorText();
      ASSERT_EQ(view->GetImageCount(), 1);
      EXPECT_EQ(view->GetImageWidth(0), 40);
    }
  }
}

// The pages of one file loaded on demand share the budget a load of all of them has, and the
// floor for what pages make without data of their own: pages that all name one strip give
// pictures until either is spent, and the question mark after. A page loaded once loads again
// after giving its pixels back.
TEST_F(MIOTest, PagesLoadedOnDemandShareOneBudget)
{
  constexpr uint32_t kSide = 2048, kPages = 16;
  const std::vector<uint8_t> tif = SharedStripTIFF(kSide, kPages);
  const std::string path = Scratch("shared-strip-pages.tif");
  {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(tif.data()), std::streamsize(tif.size()));
  }
  view->ThreadPoolSize = 0;
  view->LoadFromFileOnDemand(path);
  ASSERT_EQ(view->GetImageCount(), int(kPages));
  // The budget's pages, or the page the strip's expansion answers for and those the floor the
  // pages share holds, whichever are fewer.
  const int64_t page = int64_t(kSide) * kSide * 3;
  const int64_t expected =
      std::min((IEMIOFrameBudget(int64_t(tif.size())) - page) / page, 1 + TTIFFPages::kFloorBytes / page);
  ASSERT_LT(expected, int64_t(kPages));
  for (int i = 0; i < int(kPages); ++i) {
    TIEBitmap b;
    view->CopyToIEBitmap(i, &b);
    EXPECT_EQ(b.GetWidth() == int(kSide), i < expected) << "page " << i << ": " << b.GetWidth();
  }
  view->ReloadImage(0);
  TIEBitmap again;
  view->CopyToIEBitmap(0, &again);
  EXPECT_EQ(again.GetWidth(), int(kSide));
  std::remove(path.c_str());
}

// Frames listed on demand cost their images' records as a load of them does: a file of more
// tiny frames than its size may hold is refused whole, with the reason, before the list is
// cleared; one that fits is listed whole.
TEST_F(MIOTest, FramesListedOnDemandAreChargedTheirRecords)
{
  const int fit = int(IEMIOEntryBudget(0) / IEMIOEntryBytes);
  view->ThreadPoolSize = 0;
  for (const char* kind : {"gif", "tif"}) {
    for (const int frames : {fit + 1, fit}) {
      SCOPED_TRACE(std::string(kind) + " " + std::to_string(frames));
      const std::vector<uint8_t> bytes =
          kind[0] == 'g' ? TinyFramesGIF(frames) : TinyPagesTIFF(uint32_t(frames));
      ASSERT_LT(int64_t(bytes.size()) * 64, IEMIOEntryBudget(0)) << "the floor decides here";
      const std::string path = Scratch(std::string("tiny-frames.") + kind);
      std::ofstream(path, std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
      view->Clear();
      view->AppendImage();
      view->SetImageFileName(0, "kept");
      if (frames > fit) {
        try {
          view->LoadFromFileOnDemand(path);
          ADD_FAILURE() << "listed " << view->GetImageCount() << " frames";
        } catch (const EOutOfMemory& e) {
          EXPECT_NE(std::string(e.what()).find("holds " + std::to_string(frames) + " frames"),
                    std::string::npos)
              << e.what();
        }
        ASSERT_EQ(view->GetImageCount(), 1);
        EXPECT_EQ(view->GetImageFileName(0), "kept");
      } else {
        view->LoadFromFileOnDemand(path);
        ASSERT_EQ(view->GetImageCount(), frames);
        EXPECT_EQ(view->GetImageFileName(frames - 1), path + "::" + std::to_string(frames - 1));
      }
      std::remove(path.c_str());
    }
  }
  view->Clear();
}

// The pages of a file listed on demand find the file's format from its content once: a later
// page opens the file fewer times than the first (to be charged and read, not to be told apart
// from every other format again). The opens are counted by the kernel (inotify).
TEST_F(MIOTest, PagesLoadedOnDemandProbeTheirFileOnce)
{
  constexpr int kPages = 12;
  const std::vector<uint8_t> tif = TinyPagesTIFF(kPages);
  const std::string path = Scratch("probed-once.tif");
  {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(tif.data()), std::streamsize(tif.size()));
  }
  view->ThreadPoolSize = 0;
  view->LoadFromFileOnDemand(path);
  ASSERT_EQ(view->GetImageCount(), kPages);
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, path.c_str(), IN_OPEN), 0);
  auto opens = [&] {
    int n = 0;
    alignas(inotify_event) char buf[4096];
    for (ssize_t got; (got = read(watch, buf, sizeof buf)) > 0;)
      for (char* p = buf; p < buf + got;
           p += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(p)->len)
        n += (reinterpret_cast<inotify_event*>(p)->mask & IN_OPEN) != 0;
    return n;
  };
  auto load = [&](int Page) {
    TIEBitmap b;
    view->CopyToIEBitmap(Page, &b);
    EXPECT_EQ(b.GetWidth(), 1) << "page " << Page;
  };
  load(0);
  const int first = opens();
  for (int i = 1; i < kPages; ++i)
    load(i);
  const int later = opens();
  close(watch);
  EXPECT_GT(first, 0);
  EXPECT_LT(later, first * (kPages - 1)) << "the first page opened the file " << first << " times";
  std::remove(path.c_str());
}
