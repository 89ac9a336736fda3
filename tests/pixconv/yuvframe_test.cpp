// Packed and planar YUV frames into 24-bit images, directly and through a packed DIB naming
// the frame by its four characters.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "imaging/core/iebitmap.h"
#include "imaging/formats/iedibconv.h"
#include "platform/rtl/exceptions.h"

namespace {

using TCopy = void (*)(const void*, size_t, TIEBaseBitmap*, bool);

// A packed layout as its byte roles per group: Yn is the luma of pixel n, U/V the group's
// chroma, U0/V0 and U4/V4 the chroma of pixels 0-3 and 4-7 (Y41P).
struct TPacked
{
  const char* Name;
  TCopy Copy;
  int Group;
  const char* Roles;
};
const TPacked kPacked[] = {
    {"IYU1", _CopyIYU1ToBitmap, 4, "U Y0 Y1 V Y2 Y3"},
    {"IYU2", _CopyIYU2ToBitmap, 1, "U Y0 V"},
    {"UYVY", _CopyUYVYToBitmap, 2, "U Y0 V Y1"},
    {"YUY2", _CopyYUY2ToBitmap, 2, "Y0 U Y1 V"},
    {"YVYU", _CopyYVYUToBitmap, 2, "Y0 V Y1 U"},
    {"Y41P", _CopyY41PToBitmap, 8, "U0 Y0 V0 Y1 U4 Y2 V4 Y3 Y4 Y5 Y6 Y7"},
    {"Y211", _CopyY211ToBitmap, 4, "Y0 U Y2 V"},
};

int Luma(int x, int y)
{
  return 16 + 9 * x + 5 * y; // a gradient, different for every pixel of the small frames
}
int ChromaU(int group, int half)
{
  return 60 + 20 * group + 40 * half;
}
int ChromaV(int group, int half)
{
  return 200 - 15 * group - 50 * half;
}

std::vector<std::string> Split(const char* roles)
{
  std::istringstream in(roles);
  std::vector<std::string> r;
  for (std::string t; in >> t;)
    r.push_back(t);
  return r;
}

// Frame rows top to bottom, whole groups only, by the layout's roles.
std::vector<uint8_t> Encode(const TPacked& f, int w, int h)
{
  auto roles = Split(f.Roles);
  std::vector<uint8_t> out;
  for (int y = 0; y < h; ++y)
    for (int g = 0; g + f.Group <= w; g += f.Group)
      for (const std::string& r : roles) {
        int half = r.size() > 1 && r[0] != 'Y' && r[1] == '4';
        if (r[0] == 'Y')
          out.push_back(uint8_t(Luma(g + (r[1] - '0'), y)));
        else
          out.push_back(uint8_t(r[0] == 'U' ? ChromaU(g / f.Group, half) : ChromaV(g / f.Group, half)));
      }
  return out;
}

TRGB Expected(const TPacked& f, int x, int y)
{
  int g = x / f.Group * f.Group, n = x - g;
  if (std::string(f.Name) == "Y211") n &= ~1; // pixels 1 and 3 repeat the luma of 0 and 2
  int half = std::string(f.Name) == "Y41P" && n >= 4;
  TRGB c;
  YUV2RGB(Luma(g + n, y), ChromaU(x / f.Group, half), ChromaV(x / f.Group, half), c);
  return c;
}

const TRGB kMark = CreateRGB(1, 2, 3);

// A 24-bit image filled with kMark, so untouched pixels show.
std::unique_ptr<TIEBitmap> Target(int w, int h)
{
  auto b = std::make_unique<TIEBitmap>(w, h, ie24RGB);
  b->Fill(0x030201);
  return b;
}

std::vector<uint8_t> Dib(int w, int h, uint32_t code, int bpp, const std::vector<uint8_t>& pixels)
{
  std::vector<uint8_t> d(40, 0);
  auto put = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
      d[at + size_t(i)] = uint8_t(v >> (8 * i));
  };
  put(0, 40);
  put(4, uint32_t(w));
  put(8, uint32_t(h));
  d[12] = 1;
  d[14] = uint8_t(bpp);
  put(16, code);
  const size_t head = d.size();
  d.resize(head + pixels.size());
  std::copy(pixels.begin(), pixels.end(), d.begin() + static_cast<std::ptrdiff_t>(head));
  return d;
}

uint32_t Code(const char* c)
{
  uint32_t v;
  std::memcpy(&v, c, 4);
  return v;
}

} // namespace

TEST(YuvFrame, PackedLayoutsGiveEveryPixelItsOwnSamples)
{
  // Widths with an incomplete last group for every group size above one: its columns stay.
  for (const TPacked& f : kPacked)
    for (int w : {f.Group * 2, f.Group * 2 + f.Group / 2 + (f.Group == 1)}) {
      const int h = 3;
      auto frame = Encode(f, w, h);
      for (bool topDown : {true, false}) {
        auto bp = Target(w, h);
        TIEBitmap& b = *bp;
        f.Copy(frame.data(), frame.size(), &b, topDown);
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) {
            int row = topDown ? y : h - 1 - y;
            TRGB want = x < w / f.Group * f.Group ? Expected(f, x, y) : kMark;
            ASSERT_EQ(b.GetPixels_ie24RGB(x, row), want) << f.Name << " w " << w << " x " << x << " y " << y;
          }
      }
    }
}

TEST(YuvFrame, SolidColoursAndTheStudioRange)
{
  // Black, white and a saturated blue in every packed layout: all pixels the same colour.
  struct TCase
  {
    int Y, U, V;
    TRGB Want;
  } cases[] = {{16, 128, 128, CreateRGB(0, 0, 0)},
               {235, 128, 128, CreateRGB(255, 255, 255)},
               {41, 240, 110, CreateRGB(0, 0, 255)}};
  for (const TPacked& f : kPacked)
    for (const TCase& c : cases) {
      std::vector<uint8_t> frame;
      for (const std::string& r : Split(f.Roles))
        frame.push_back(uint8_t(r[0] == 'Y' ? c.Y : r[0] == 'U' ? c.U : c.V));
      auto bp = Target(f.Group, 1);
      TIEBitmap& b = *bp;
      f.Copy(frame.data(), frame.size(), &b, true);
      for (int x = 0; x < f.Group; ++x)
        ASSERT_EQ(b.GetPixels_ie24RGB(x, 0), c.Want) << f.Name << " " << c.Y;
    }
}

TEST(YuvFrame, ClJrWidensItsSamples)
{
  // Y0..Y3 = 0, 10, 20, 31 (5 bits), U = V = 32 (6 bits): 32 widens to 130, 31 to 255.
  uint32_t word = 32u | 32u << 6 | 0u << 12 | 10u << 17 | 20u << 22 | 31u << 27;
  uint8_t frame[4];
  std::memcpy(frame, &word, 4);
  auto bp = Target(5, 1);
  TIEBitmap& b = *bp;
  _CopyCLJRToBitmap(frame, sizeof frame, &b, true);
  const int luma[4] = {0, 82, 165, 255};
  for (int x = 0; x < 4; ++x) {
    TRGB c;
    YUV2RGB(luma[x], 130, 130, c);
    EXPECT_EQ(b.GetPixels_ie24RGB(x, 0), c) << x;
  }
  EXPECT_EQ(b.GetPixels_ie24RGB(4, 0), kMark);
}

TEST(YuvFrame, PlanarFramesShareChromaOverBlocks)
{
  struct TCase
  {
    TCopy Copy;
    int Sub;
    bool VFirst;
  } cases[] = {{_CopyI420ToBitmap, 2, false}, {_CopyYV12ToBitmap, 2, true}, {_CopyYVU9ToBitmap, 4, true}};
  for (const TCase& c : cases)
    for (int size : {2 * c.Sub, 2 * c.Sub + 1}) { // odd sizes: the edge pixels take the last samples
      int w = size, h = size + 1, cw = w / c.Sub, ch = h / c.Sub;
      std::vector<uint8_t> frame;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          frame.push_back(uint8_t(Luma(x, y)));
      std::vector<uint8_t> u, v;
      for (int i = 0; i < cw * ch; ++i) {
        u.push_back(uint8_t(ChromaU(i, 0)));
        v.push_back(uint8_t(ChromaV(i, 0)));
      }
      frame.insert(frame.end(), (c.VFirst ? v : u).begin(), (c.VFirst ? v : u).end());
      frame.insert(frame.end(), (c.VFirst ? u : v).begin(), (c.VFirst ? u : v).end());
      auto bp = Target(w, h);
      TIEBitmap& b = *bp;
      c.Copy(frame.data(), frame.size(), &b, false);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          int i = std::min(y / c.Sub, ch - 1) * cw + std::min(x / c.Sub, cw - 1);
          TRGB want;
          YUV2RGB(Luma(x, y), ChromaU(i, 0), ChromaV(i, 0), want);
          ASSERT_EQ(b.GetPixels_ie24RGB(x, h - 1 - y), want) << c.Sub << " " << x << "," << y;
        }
    }
  // Too small for one chroma sample: neutral chroma, so gray.
  uint8_t tiny[3] = {235, 235, 235};
  auto bp = Target(3, 1);
  TIEBitmap& b = *bp;
  _CopyI420ToBitmap(tiny, sizeof tiny, &b, true);
  EXPECT_EQ(b.GetPixels_ie24RGB(2, 0), CreateRGB(255, 255, 255));
}

TEST(YuvFrame, ShortBuffersAndOtherTargetsWriteNothing)
{
  TCopy all[] = {_CopyIYU1ToBitmap, _CopyIYU2ToBitmap, _CopyUYVYToBitmap, _CopyYUY2ToBitmap,
                 _CopyYVYUToBitmap, _CopyY41PToBitmap, _CopyY211ToBitmap, _CopyCLJRToBitmap,
                 _CopyYVU9ToBitmap, _CopyYV12ToBitmap, _CopyI420ToBitmap};
  std::vector<uint8_t> frame(16 * 8 * 2 - 1, 200); // one byte short of the largest need
  for (TCopy copy : all) {
    auto bp = Target(16, 8);
    TIEBitmap& b = *bp;
    EXPECT_THROW(copy(frame.data(), frame.size() / 2, &b, true), EReadError);
    EXPECT_THROW(copy(nullptr, 0, &b, true), EReadError);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 16; ++x)
        ASSERT_EQ(b.GetPixels_ie24RGB(x, y), kMark);
    TIEBitmap gray(16, 8, ie8g);
    gray.Fill(7);
    copy(frame.data(), frame.size(), &gray, true);
    EXPECT_EQ(gray.GetPixels_ie8(3, 3), 7);
  }
}

TEST(YuvFrame, PackedDibsNameTheirFrame)
{
  const TPacked& yuy2 = kPacked[3];
  auto frame = Encode(yuy2, 4, 2);
  // A positive height is top-down for YUY2, bottom-up for "cyuv" (UYVY bytes) and Y41P.
  TIEBitmap b;
  auto d = Dib(4, 2, Code("YUY2"), 16, {});
  EXPECT_EQ(_CopyDIB2BitmapEx(d.data(), d.size(), &b, frame.data(), frame.size()), 16);
  EXPECT_EQ(b.GetPixels_ie24RGB(1, 0), Expected(yuy2, 1, 0));
  auto framed = Dib(4, -2, Code("YUNV"), 16, frame); // no separate pixels: the block's own
  _CopyDIB2BitmapEx(framed.data(), framed.size(), &b);
  EXPECT_EQ(b.GetPixels_ie24RGB(1, 1), Expected(yuy2, 1, 0));
  const TPacked& uyvy = kPacked[2];
  auto u = Encode(uyvy, 4, 2);
  auto cyuv = Dib(4, 2, Code("cyuv"), 16, u);
  _CopyDIB2BitmapEx(cyuv.data(), cyuv.size(), &b);
  EXPECT_EQ(b.GetPixels_ie24RGB(3, 1), Expected(uyvy, 3, 0));
  auto uyvyDib = Dib(4, 2, Code("UYVY"), 16, u);
  _CopyDIB2BitmapEx(uyvyDib.data(), uyvyDib.size(), &b);
  EXPECT_EQ(b.GetPixels_ie24RGB(3, 0), Expected(uyvy, 3, 0));

  // Unknown codes fill nothing: refused, the image kept.
  auto other = Dib(5, 3, Code("ABCD"), 24, {});
  EXPECT_THROW(_CopyDIB2BitmapEx(other.data(), other.size(), &b), EReadError);
  EXPECT_EQ(b.GetWidth(), 4);
}

TEST(YuvFrame, HostileFrameSizesAreRefusedBeforeAllocating)
{
  struct TCase
  {
    const char* Code;
    int W, H;
    size_t Bytes;
  } cases[] = {
      {"I420", 1 << 20, 1 << 20, 64}, // a terabyte of luma claimed by 64 bytes
      {"YVU9", 8, 8, 64 + 7},         // one chroma byte short
      {"YUY2", 4, -2, 15},            // top-down and one byte short
      {"Y41P", 7, 1, 100},            // narrower than one group: nothing could be filled
      {"CLJR", 40000, 40000, 4},      // the image itself is too large
  };
  for (const TCase& c : cases) {
    TIEBitmap b(2, 2, ie8g);
    std::vector<uint8_t> pixels(c.Bytes, 128);
    auto d = Dib(c.W, c.H, Code(c.Code), 16, pixels);
    EXPECT_THROW(_CopyDIB2BitmapEx(d.data(), d.size(), &b), EReadError) << c.Code;
    EXPECT_EQ(b.GetWidth(), 2) << c.Code;
    EXPECT_EQ(b.GetPixelFormat(), ie8g) << c.Code;
  }
}
