// The component's GIF operations: frame N of an animation equals ImageMagick's coalesced frame
// N for every disposal method; GIF through the dispatch by extension and by content; frames
// inserted, replaced, deleted and counted; optimised animations play the same as the originals.
#include "../codecs/gif_helpers.h"

#include "imaging/core/iemask.h"
#include "imaging/formats/gif.h"
#include "imaging/io/iegifio.h"
#include "imaging/io/vavevodio.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/lists.h"

namespace {

std::string Frame(int i)
{
  return Scratch("fr" + std::to_string(i) + ".gif");
}

// Frames of 40 x 30 drawn by ImageMagick in a few colours on white (white becomes transparent
// where a test asks gifsicle for it).
void MakeFrames(int n)
{
  const char* fills[] = {"red", "blue", "green", "yellow", "magenta", "cyan", "orange", "black"};
  for (int i = 0; i < n; i++)
    RunTool(std::string(CONVERT " -size 40x30 xc:white -fill ") + fills[i % 8] + " -draw 'rectangle " +
            std::to_string(2 + 3 * i) + "," + std::to_string(1 + 2 * i) + " " + std::to_string(14 + 4 * i) +
            ",18' -fill " + fills[(i + 5) % 8] + " -draw 'circle 28,20 " + std::to_string(31 + i % 4) +
            ",24' " + Frame(i));
}

// Our frame i of a file as the component reads it.
TRgbaImage OurFrame(const std::string& path, int i, int32_t* count = nullptr)
{
  TVavevOdIO io(nullptr);
  io.Params()->SetImageIndex(i);
  const int32_t n = io.LoadFromFileGIF(path);
  if (count) *count = n;
  EXPECT_FALSE(io.Aborting) << path << " frame " << i;
  return RgbaOf(*io.IEBitmap());
}

void ExpectPlaysLikeImageMagick(const std::string& path, const std::string& what)
{
  const auto magick = MagickFrames(path, true);
  ASSERT_FALSE(magick.empty()) << what;
  for (size_t i = 0; i < magick.size(); i++) {
    int32_t count = 0;
    EXPECT_EQ(FrameDiff(OurFrame(path, int(i), &count), magick[i]), "") << what << " frame " << i;
    EXPECT_EQ(count, int(magick.size()));
  }
}

} // namespace

TEST(IOGIF, AnimationsReadAsAPlayerShowsThem)
{
  MakeFrames(6);
  struct Case
  {
    const char* Name;
    std::string Cmd;
  };
  // Frames placed inside the screen: gifsicle takes the first frame's size as the screen.
  const std::string p = " --position 6,5 --crop 0,0+30x20 ";
  const Case cases[] = {
      {"dispose-none", "gifsicle --disposal none " + Frame(0) + " --transparent '#ffffff'" + p + Frame(1) +
                           " --transparent '#ffffff'" + p + Frame(2)},
      {"dispose-background", "gifsicle --disposal background " + Frame(0) + " --transparent '#ffffff'" + p +
                                 Frame(1) + " --transparent '#ffffff' " + Frame(2)},
      {"dispose-previous", "gifsicle " + Frame(0) + " --disposal previous --transparent '#ffffff'" + p +
                               Frame(1) + " --transparent '#ffffff' --disposal none " + Frame(2) +
                               " --disposal previous " + Frame(3)},
      {"mixed-interlaced",
       "gifsicle --interlace --loopcount=forever --transparent '#ffffff' --disposal background " + Frame(0) +
           " --disposal previous" + p + Frame(1) + " --disposal asis " + Frame(2) + " --disposal background" +
           p + Frame(3) + " --disposal previous " + Frame(4) + " --disposal none" + p + Frame(5)},
      {"magick", std::string(CONVERT) + " -delay 5 -dispose Background " + Frame(0) + " -dispose Previous " +
                     Frame(1) + " -dispose None " + Frame(2) + " -dispose Background " + Frame(3) +
                     " -loop 0"},
  };
  for (const Case& c : cases) {
    const std::string out = Scratch(std::string(c.Name) + ".gif");
    const std::string cmd = c.Cmd + (c.Cmd.rfind("gifsicle", 0) == 0 ? " > " : " ") + out;
    ASSERT_EQ(RunTool(cmd), 0) << cmd;
    ExpectPlaysLikeImageMagick(out, c.Name);
  }
  // Frame 0 of an animation: drawn over the background on the screen's size, whole picture fields.
  TVavevOdIO io(nullptr);
  io.Params()->SetImageIndex(0);
  EXPECT_EQ(io.LoadFromFileGIF(Scratch("dispose-none.gif")), 3);
  EXPECT_EQ(io.Params()->GIF_XPOS, 0);
  EXPECT_EQ(io.Params()->GIF_Action, ioGIF_DrawBackground);
  EXPECT_EQ(io.Params()->FILETYPE, ioGIF);
  EXPECT_EQ(io.Params()->FILENAME, Scratch("dispose-none.gif"));
  // Past the last frame: the last frame, composed; the index read back as asked.
  io.Params()->SetImageIndex(9);
  EXPECT_EQ(io.LoadFromFileGIF(Scratch("dispose-none.gif")), 3);
  EXPECT_EQ(FrameDiff(RgbaOf(*io.IEBitmap()), MagickFrames(Scratch("dispose-none.gif"), true)[2]), "");
  EXPECT_EQ(io.Params()->GIF_IMAGEINDEX, 9);
  // Where no frame has drawn yet the screen is transparent (ImageMagick paints the background
  // colour there instead).
  const std::string small = Scratch("small-first.gif");
  ASSERT_EQ(RunTool("gifsicle --logical-screen 60x50 --position 10,10 " + Frame(0) + " " + Frame(1) + " > " +
                    small),
            0);
  TVavevOdIO first(nullptr);
  EXPECT_EQ(first.LoadFromFileGIF(small), 2);
  ASSERT_EQ(first.IEBitmap()->GetWidth(), 60);
  EXPECT_EQ(first.IEBitmap()->GetAlphaChannel()->GetPixels_ie8(5, 5), 0);
  EXPECT_EQ(first.IEBitmap()->GetAlphaChannel()->GetPixels_ie8(15, 15), 255);
}

TEST(IOGIF, SingleFrameKeepsItsOwnFormatPlaceAndTransparency)
{
  MakeFrames(1);
  const std::string path = Scratch("single.gif");
  ASSERT_EQ(RunTool("gifsicle --transparent '#ffffff' --position 3,2 " + Frame(0) + " > " + path), 0);
  TVavevOdIO io(nullptr);
  EXPECT_EQ(io.LoadFromFileGIF(path), 1);
  EXPECT_FALSE(io.Aborting);
  EXPECT_EQ(io.IEBitmap()->GetWidth(), 40);
  EXPECT_EQ(io.Params()->GIF_XPOS, 3);
  EXPECT_EQ(io.Params()->GIF_YPOS, 2);
  EXPECT_TRUE(io.IEBitmap()->GetHasAlphaChannel());
  EXPECT_EQ(FrameDiff(RgbaOf(*io.IEBitmap()), MagickFrames(path, false)[0]), "");
  EXPECT_EQ(io.GetReBackground(), TColor(0xFFFFFF)); // the transparent colour
}

TEST(IOGIF, DispatchByExtensionAndContent)
{
  TVavevOdIO io(nullptr);
  MakeFewColors(*io.IEBitmap(), 33, 21, 20);
  TIEBitmap original;
  original.Assign(io.IEBitmap());
  const std::string path = Scratch("dispatch.gif");
  io.SaveToFile(path);
  ASSERT_FALSE(io.Aborting);
  EXPECT_EQ(io.Params()->FILENAME, path);
  TVavevOdIO back(nullptr);
  back.LoadFromFile(path);
  EXPECT_FALSE(back.Aborting);
  EXPECT_EQ(FrameDiff(RgbaOf(*back.IEBitmap()), RgbaOf(original)), "");
  TMemoryStream m;
  io.SaveToStream(&m, ioGIF);
  m.SetPosition(0);
  TVavevOdIO fromStream(nullptr);
  fromStream.LoadFromStream(&m);
  EXPECT_EQ(fromStream.Params()->FILETYPE, ioGIF);
  EXPECT_EQ(FrameDiff(RgbaOf(*fromStream.IEBitmap()), RgbaOf(original)), "");
  const std::string renamed = Scratch("dispatch.bin");
  WriteBytes(renamed, FileBytes(path));
  TVavevOdIO autoIo(nullptr);
  autoIo.LoadFromFileAuto(renamed);
  EXPECT_EQ(autoIo.Params()->FILETYPE, ioGIF);
  TVavevOdIO params(nullptr);
  params.ParamsFromFile(path);
  EXPECT_EQ(params.Params()->FILETYPE, ioGIF);
  EXPECT_EQ(params.Params()->WIDTH, 33);
  EXPECT_EQ(params.Params()->GIF_IMAGECOUNT, 1);
}

TEST(IOGIF, InsertReplaceDeleteAndCount)
{
  MakeFrames(3);
  const std::string path = Scratch("built.gif");
  TVavevOdIO io(nullptr);
  MakeFewColors(*io.IEBitmap(), 60, 30, 7); // the first frame covers the screen the others make
  io.SaveToFileGIF(path);
  ASSERT_FALSE(io.Aborting);
  EXPECT_FALSE(CheckAniGIF(path));
  for (int i = 1; i < 3; i++) {
    TVavevOdIO f(nullptr);
    f.LoadFromFileGIF(Frame(i));
    f.Params()->SetImageIndex(i);
    f.Params()->GIF_XPOS = 10 * i;
    EXPECT_EQ(f.InsertToFileGIF(path), i + 1);
    EXPECT_FALSE(f.Aborting);
  }
  EXPECT_TRUE(CheckAniGIF(path));
  EXPECT_EQ(EnumGIFIm(path), 3);
  EXPECT_EQ(RunTool("gifsicle --info " + path + " > /dev/null"), 0);
  // The screen covers the frame placed furthest right.
  TVavevOdIO probe(nullptr);
  probe.ParamsFromFile(path);
  EXPECT_EQ(probe.Params()->GIF_WINWIDTH, 60);
  ExpectPlaysLikeImageMagick(path, "built");
  // Replace frame 1, then delete frame 0.
  TVavevOdIO r(nullptr);
  MakeFewColors(*r.IEBitmap(), 40, 30, 5, 9);
  r.Params()->SetImageIndex(1);
  EXPECT_EQ(r.ReplaceFileGIF(path), 3);
  EXPECT_EQ(FrameDiff(MagickFrames(path, false)[1], RgbaOf(*r.IEBitmap())), "");
  EXPECT_EQ(DeleteGIFIm(path, 0), 2);
  EXPECT_EQ(EnumGIFIm(path), 2);
  EXPECT_EQ(EnumGIFIm(Scratch("nothing-here.gif")), 0);
  EXPECT_FALSE(CheckAniGIF(Scratch("nothing-here.gif")));
  WriteBytes(Scratch("text.gif"), {'h', 'e', 'l', 'l', 'o'});
  EXPECT_EQ(EnumGIFIm(Scratch("text.gif")), 0);
  EXPECT_THROW(DeleteGIFIm(Scratch("nothing-here.gif"), 0), Exception);
}

// ---- Optimisation ----

namespace {

// An animation of 60 x 50 frames given as pictures with alpha (0 or 255), written whole.
std::string WriteAnimation(const std::string& name, const std::vector<TIEBitmap*>& frames)
{
  const std::string path = Scratch(name);
  for (size_t i = 0; i < frames.size(); i++) {
    TVavevOdIO io(nullptr);
    io.IEBitmap()->Assign(frames[i]);
    io.Params()->GIF_DELAYTIME = int(10 + i);
    io.Params()->GIF_Action = ioGIF_DrawBackground;
    io.Params()->SetImageIndex(int(i));
    if (i == 0)
      io.SaveToFileGIF(path);
    else
      io.InsertToFileGIF(path);
    EXPECT_FALSE(io.Aborting);
  }
  return path;
}

void Paint(TIEBitmap& b, int x0, int y0, int w, int h, TRGB c, uint8_t alpha = 255)
{
  for (int y = y0; y < y0 + h; y++)
    for (int x = x0; x < x0 + w; x++) {
      b.SetPixels_ie24RGB(x, y, c);
      b.SetAlpha(x, y, alpha);
    }
}

struct TStored
{
  int X, Y, W, H;
  TIEGIFAction Action;
};

// Each frame as stored in the file (position, size, disposal).
std::vector<TStored> Stored(const std::string& path)
{
  std::vector<TStored> out;
  const auto bytes = FileBytes(path);
  for (int i = 0;; i++) {
    TReadOnlyMemoryStream m(bytes.data(), int64_t(bytes.size()));
    TIEBitmap b;
    TIOParamsVals params(nullptr);
    params.GIF_IMAGEINDEX = i;
    std::atomic<bool> aborted{false};
    TProgressRec p;
    p.Aborting = &aborted;
    std::unique_ptr<TIEMask> mask;
    int32_t n = 0;
    ReadGIFStream(&m, &b, n, params, p, true, mask, true);
    if (aborted) break;
    out.push_back({params.GIF_XPOS, params.GIF_YPOS, params.WIDTH, params.HEIGHT, params.GIF_Action});
  }
  return out;
}

} // namespace

TEST(IOGIF, OptimisedAnimationsPlayTheSame)
{
  std::vector<std::unique_ptr<TIEBitmap>> pics;
  auto pic = [&](TRGB bg) {
    pics.push_back(std::make_unique<TIEBitmap>(60, 50, ie24RGB));
    Paint(*pics.back(), 0, 0, 60, 50, bg);
    return pics.back().get();
  };
  TIEBitmap* f0 = pic({200, 200, 200});
  Paint(*f0, 0, 0, 5, 5, {0, 0, 0}, 0); // a transparent corner
  TIEBitmap* f1 = pic({200, 200, 200});
  f1->Assign(f0);
  Paint(*f1, 50, 40, 10, 10, {0, 0, 255}); // a 10 x 10 change at (50, 40)
  TIEBitmap* f2 = pic({0, 0, 0});
  f2->Assign(f1); // the same again
  TIEBitmap* f3 = pic({0, 0, 0});
  f3->Assign(f2);
  Paint(*f3, 2, 2, 3, 3, {200, 200, 200}); // pixels of the transparent corner become visible
  TIEBitmap* f4 = pic({0, 0, 0});
  f4->Assign(f3);
  Paint(*f4, 20, 20, 4, 4, {0, 0, 0}, 0); // visible pixels turn transparent
  const std::string src = WriteAnimation("opt-src.gif", {f0, f1, f2, f3, f4});
  const std::string dst = Scratch("opt-dst.gif");
  IEOptimizeGIF(src, dst);
  EXPECT_EQ(RunTool("gifsicle --info " + dst + " > /dev/null"), 0);
  const auto want = MagickFrames(src, true);
  const auto got = MagickFrames(dst, true);
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); i++) {
    EXPECT_EQ(FrameDiff(got[i], want[i]), "") << "frame " << i;
    EXPECT_EQ(FrameDiff(OurFrame(dst, int(i)), want[i]), "") << "frame " << i;
  }
  const auto s = Stored(dst);
  ASSERT_EQ(s.size(), 5u);
  EXPECT_EQ(s[0].Action, ioGIF_DontRemove); // frame 1 is drawn over it
  EXPECT_EQ((std::vector<int>{s[1].X, s[1].Y, s[1].W, s[1].H}), (std::vector<int>{50, 40, 10, 10}));
  EXPECT_EQ(s[1].Action, ioGIF_DrawBackground); // frame 2 is whole (nothing changed)
  EXPECT_EQ((std::vector<int>{s[2].W, s[2].H}), (std::vector<int>{60, 50}));
  // Frame 4 turns visible pixels transparent: it is whole over a cleared screen, so frame 3
  // (a 3 x 3 change at (2, 2)) is stored whole too, as only a whole frame's disposal clears it all.
  EXPECT_EQ((std::vector<int>{s[3].X, s[3].Y, s[3].W, s[3].H}), (std::vector<int>{0, 0, 60, 50}));
  EXPECT_EQ(s[3].Action, ioGIF_DrawBackground);
  EXPECT_EQ((std::vector<int>{s[4].W, s[4].H}), (std::vector<int>{60, 50}));
  EXPECT_LT(FileBytes(dst).size(), FileBytes(src).size());
  // A one-frame GIF stays one frame.
  const std::string one = WriteAnimation("opt-one.gif", {f0});
  IEOptimizeGIF(one, Scratch("opt-one-dst.gif"));
  EXPECT_EQ(EnumGIFIm(Scratch("opt-one-dst.gif")), 1);
}

TEST(IOGIF, MendedFramesScreenAndLooping)
{
  MakeFrames(2);
  // A two-colour black and white overlay on a colour frame: the picture stays in colour.
  const std::string bw = Scratch("bw-overlay.gif"), mixed = Scratch("mixed-depth.gif");
  ASSERT_EQ(RunTool(CONVERT " -size 12x8 xc:white -fill black -draw 'rectangle 2,2 6,5' -type bilevel " + bw),
            0);
  ASSERT_EQ(RunTool("gifsicle " + Frame(0) + " --position 5,4 " + bw + " > " + mixed), 0);
  ExpectPlaysLikeImageMagick(mixed, "1-bit overlay");
  TVavevOdIO last(nullptr);
  last.Params()->SetImageIndex(1);
  last.LoadFromFileGIF(mixed);
  EXPECT_EQ(last.IEBitmap()->GetPixelFormat(), ie24RGB);

  // Inserting a small frame keeps the larger screen the file has.
  const std::string wide = Scratch("wide-screen.gif");
  ASSERT_EQ(RunTool("gifsicle --logical-screen 60x50 " + Frame(0) + " > " + wide), 0);
  TVavevOdIO small(nullptr);
  MakeFewColors(*small.IEBitmap(), 10, 10, 3);
  small.Params()->SetImageIndex(1);
  EXPECT_EQ(small.InsertToFileGIF(wide), 2);
  TVavevOdIO probe(nullptr);
  probe.ParamsFromFile(wide);
  EXPECT_EQ(probe.Params()->GIF_WINWIDTH, 60);
  EXPECT_EQ(probe.Params()->GIF_WINHEIGHT, 50);

  // One-colour frames, an opaque alpha channel and a palette longer than the table come out as
  // they went in.
  TVavevOdIO one(nullptr);
  one.IEBitmap()->Allocate(9, 7, ie24RGB);
  for (int y = 0; y < 7; y++)
    for (int x = 0; x < 9; x++)
      one.IEBitmap()->SetPixels_ie24RGB(x, y, CreateRGB(200, 30, 60));
  for (int bits : {1, 2, 8}) {
    one.Params()->BITSPERSAMPLE = bits;
    const std::string path = Scratch("one-colour-" + std::to_string(bits) + ".gif");
    one.SaveToFileGIF(path);
    ASSERT_FALSE(one.Aborting);
    EXPECT_EQ(FrameDiff(MagickFrames(path, false)[0], RgbaOf(*one.IEBitmap())), "") << bits;
  }
  TVavevOdIO four(nullptr);
  MakeFewColors(*four.IEBitmap(), 16, 8, 4);
  four.IEBitmap()->GetAlphaChannel()->Fill(255); // present, every pixel opaque
  four.Params()->BITSPERSAMPLE = 2;
  const std::string fourPath = Scratch("four-opaque.gif");
  four.SaveToFileGIF(fourPath);
  ASSERT_FALSE(four.Aborting);
  four.IEBitmap()->RemoveAlphaChannel();
  EXPECT_EQ(FrameDiff(MagickFrames(fourPath, false)[0], RgbaOf(*four.IEBitmap())), "");
  // A palette image of 16 entries, its pixels using the last four, written at 2 bits.
  TVavevOdIO pal(nullptr);
  TIEBitmap* p = pal.IEBitmap();
  p->Allocate(8, 4, ie8p);
  for (int i = 0; i < 16; i++)
    p->SetPalette(i, CreateRGB(uint8_t(i * 16), uint8_t(255 - i * 16), uint8_t(i * 5)));
  p->SetPaletteLen(16);
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 8; x++)
      p->SetPixels_ie8(x, y, uint8_t(12 + (x + y) % 4));
  pal.Params()->BITSPERSAMPLE = 2;
  const std::string palPath = Scratch("palette-2bit.gif");
  pal.SaveToFileGIF(palPath);
  ASSERT_FALSE(pal.Aborting);
  EXPECT_EQ(FrameDiff(MagickFrames(palPath, false)[0], RgbaOf(*p)), "");

  // The optimiser: a one-colour frame, and the source's loop count (or none) kept; every frame
  // plays as ImageMagick coalesces the source.
  const std::string red = Scratch("all-red.gif");
  ASSERT_EQ(RunTool(CONVERT " -size 40x30 xc:red " + red), 0);
  struct
  {
    const char* Name;
    const char* Loop;
    int32_t Count;
  } loops[] = {{"thrice", "--loopcount=3 ", 3}, {"forever", "--loopcount=forever ", 0}, {"once", "", -1}};
  for (const auto& l : loops) {
    SCOPED_TRACE(l.Name);
    const std::string src = Scratch(std::string("opt-loop-") + l.Name + ".gif");
    const std::string dst = Scratch(std::string("opt-loop-") + l.Name + "-out.gif");
    ASSERT_EQ(RunTool(std::string("gifsicle ") + l.Loop + red + " " + Frame(0) + " " + red + " " + Frame(1) +
                      " > " + src),
              0);
    ASSERT_EQ(IEGIFLoopCount(src), l.Count);
    IEOptimizeGIF(src, dst);
    EXPECT_EQ(IEGIFLoopCount(dst), l.Count);
    const auto want = MagickFrames(src, true);
    const auto got = MagickFrames(dst, true);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); i++)
      EXPECT_EQ(FrameDiff(got[i], want[i]), "") << "frame " << i;
  }
}

TEST(IOGIF, UnusualCalls)
{
  MakeFrames(2);
  const std::string anim = Scratch("async.gif");
  ASSERT_EQ(RunTool("gifsicle " + Frame(0) + " " + Frame(1) + " > " + anim), 0);
  // In a worker thread: -1 at once, the frame once the worker is done.
  TIEBitmap image;
  TVavevOdIO io(nullptr);
  io.SetAttachedIEBitmap(&image);
  io.AsyncMode = true;
  io.Params()->SetImageIndex(1);
  EXPECT_EQ(io.LoadFromFileGIF(anim), -1);
  io.WaitThreads(false);
  EXPECT_FALSE(io.Aborting);
  EXPECT_EQ(FrameDiff(RgbaOf(image), MagickFrames(anim, true)[1]), "");
  EXPECT_EQ(io.InsertToFileGIF(anim), -1);
  io.WaitThreads(false);
  EXPECT_EQ(EnumGIFIm(anim), 3);
  // An empty image has nothing to write: refused, no file made, none inserted.
  TVavevOdIO empty(nullptr);
  const std::string none = Scratch("empty.gif");
  empty.SaveToFileGIF(none);
  EXPECT_TRUE(empty.Aborting);
  EXPECT_TRUE(FileBytes(none).empty());
  const auto animBefore = FileBytes(anim);
  empty.InsertToFileGIF(anim);
  EXPECT_TRUE(empty.Aborting);
  EXPECT_EQ(FileBytes(anim), animBefore);
  // Optimising what is not a GIF writes nothing; a missing source raises.
  WriteBytes(Scratch("not.gif"), {'n', 'o', 'p', 'e'});
  IEOptimizeGIF(Scratch("not.gif"), Scratch("not-out.gif"));
  EXPECT_TRUE(FileBytes(Scratch("not-out.gif")).empty());
  EXPECT_THROW(IEOptimizeGIF(Scratch("missing.gif"), Scratch("missing-out.gif")), Exception);
  // Two hundred bytes of one-pixel frames, each kept as a 2000 x 2000 picture until written:
  // refused with the reason once they pass what such a file may take, nothing written.
  TGifBytes tiny;
  tiny.Head(2000, 2000, {{0, 0, 0}, {255, 255, 255}});
  for (int i = 0; i < 12; ++i)
    tiny.Image(i, i, 1, 1, 2, {0x44, 0x01});
  WriteBytes(Scratch("tiny-frames.gif"), tiny.Trailer().B);
  EXPECT_THROW(IEOptimizeGIF(Scratch("tiny-frames.gif"), Scratch("tiny-out.gif")), EReadError);
  EXPECT_TRUE(FileBytes(Scratch("tiny-out.gif")).empty());
  // A stream that is not a GIF: nothing read, the abort flag set.
  TStringStream text("GIF89a but nothing else of a GIF");
  TVavevOdIO fromText(nullptr);
  EXPECT_EQ(fromText.LoadFromStreamGIF(&text), 0);
  EXPECT_TRUE(fromText.Aborting);
}

// A component that keeps its pass over a GIF gives every frame, loaded in order, jumped back to
// or after the file changed, the pixels and record a fresh component gives; in order, the frames
// are composed once each (counted by the component's progress, one event a composed frame),
// where fresh loads compose frame n after all n before it.
TEST(IOGIF, AKeptPassGivesWhatFreshLoadsGiveAtALinearCost)
{
  MakeFrames(6);
  const int kFrames = 40;
  const std::string file = Scratch("walk.gif");
  std::string cmd = "gifsicle --loopcount=forever --comment 'first' ";
  const char* disposals[] = {"none", "background", "previous", "asis"};
  for (int i = 0; i < kFrames; i++) {
    cmd += std::string(" --disposal ") + disposals[i % 4] + " --delay " + std::to_string(i % 7);
    if (i % 3 == 1)
      cmd += " --transparent '#ffffff' --position " + std::to_string(i % 9) + ",3 --crop 0,0+30x20";
    if (i == 20) cmd += " --comment 'middle'";
    cmd += ' ' + Frame(i % 6);
  }
  ASSERT_EQ(RunTool(cmd + " > " + file), 0) << cmd;
  auto recordOf = [](TVavevOdIO& io) {
    TMemoryStream s;
    io.Params()->SaveToStream(&s);
    return std::string(static_cast<const char*>(s.Memory()), size_t(s.Size()));
  };
  TVavevOdIO kept(nullptr);
  kept.KeepGIFFrameWalk = true;
  int events = 0;
  kept.OnProgress = [&](TObject*, int) { ++events; };
  auto expectSame = [&](int i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    TVavevOdIO fresh(nullptr);
    fresh.Params()->SetImageIndex(i);
    fresh.LoadFromFileGIF(file);
    kept.Params()->SetImageIndex(i);
    EXPECT_EQ(kept.LoadFromFileGIF(file), kFrames);
    EXPECT_FALSE(kept.Aborting);
    EXPECT_EQ(FrameDiff(RgbaOf(*kept.IEBitmap()), RgbaOf(*fresh.IEBitmap())), "");
    EXPECT_EQ(recordOf(kept), recordOf(fresh));
    EXPECT_EQ(kept.Params()->GIF_Comments->Count(), 2);
  };
  for (int i = 0; i < kFrames; i++)
    expectSame(i);
  EXPECT_LE(events, 4 * kFrames) << "fresh loads would take " << kFrames * (kFrames + 1) / 2;
  for (int i : {7, 3, 39, 39, 12})
    expectSame(i); // backwards, the same again
  // The file replaced by another animation: read anew.
  ASSERT_EQ(
      RunTool("gifsicle --disposal previous " + Frame(1) + " " + Frame(2) + " " + Frame(3) + " > " + file),
      0);
  TVavevOdIO fresh(nullptr);
  fresh.Params()->SetImageIndex(2);
  fresh.LoadFromFileGIF(file);
  kept.Params()->SetImageIndex(2);
  EXPECT_EQ(kept.LoadFromFileGIF(file), 3);
  EXPECT_EQ(FrameDiff(RgbaOf(*kept.IEBitmap()), RgbaOf(*fresh.IEBitmap())), "");
}
