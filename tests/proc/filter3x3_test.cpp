// 3x3 convolution: the kernels against a plain per-pixel reference on random images, kernels and
// regions (small kernels take the 16-bit path, large ones the 64-bit path), the presets and
// their edge cases, the component's operation on a masked selection, and the filter file.
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <random>

#include "../core/tempdir.h"
#include "imaging/core/iecolor.h"
#include "imaging/proc/iefilter3x3.h"
#include "platform/rtl/exceptions.h"
#include "procfixture.h"

namespace {

// The definition, one pixel at a time on a copy of the unfiltered image.
void ReferenceFilter(TIEBitmap& img, const TGraphFilter& f, int x1, int y1, int x2, int y2)
{
  TIEBitmap src;
  // The output overwrites img row by row, so the sums must read from src; otherwise later pixels
  // would see neighbours that are already filtered.
  src.Assign(&img);
  const int w = img.GetWidth(), h = img.GetHeight(), bpp = img.GetPixelFormat() == ie24RGB ? 3 : 1;
  // The region is half-open and may spill over the image. Clipping it can leave nothing, as with
  // x1 = -1 and x2 = 0, and then no pixel changes.
  x1 = std::max(x1, 0), y1 = std::max(y1, 0), x2 = std::min(x2, w), y2 = std::min(y2, h);
  // A zero divisor counts as 1. The 64-bit type also keeps INT32_MIN harmless as a divisor.
  const int64_t d = f.Divisor == 0 ? 1 : f.Divisor;
  for (int y = y1; y < y2; ++y)
    for (int x = x1; x < x2; ++x)
      for (int c = 0; c < bpp; ++c) {
        int64_t s = 0;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            // Neighbours beyond the border repeat the nearest edge pixel: at x = 0, dx = -1 reads
            // column 0 again.
            int yy = std::clamp(y + dy, 0, h - 1), xx = std::clamp(x + dx, 0, w - 1);
            s += int64_t(f.Values[dy + 1][dx + 1]) * static_cast<uint8_t*>(src.GetScanLine(yy))[xx * bpp + c];
          }
        // The absolute value is taken before the division, so the divisor's sign survives: s =
        // -300 with d = 2 gives 150, while d = -3 gives -100, clamped to 0.
        static_cast<uint8_t*>(img.GetScanLine(y))[x * bpp + c] =
            static_cast<uint8_t>(std::clamp<int64_t>((s < 0 ? -s : s) / d, 0, 255));
      }
}

TGraphFilter Preset(int i)
{
  // Returns a copy, so callers can alter it without touching the registry. The index must be a
  // registered one, because the pointer is not checked.
  return *IEGetFilter(i);
}

std::vector<uint8_t> FileBytes(const std::string& path)
{
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& b)
{
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

} // namespace

// Each trial filters two equal images, one by the reference and one by the kernel for its format.
// The fixed seed repeats the same trials on every run, so the trial number in the trace identifies
// a failure.
TEST(Filter3x3, KernelsMatchTheDefinitionOnRandomImagesKernelsAndRegions)
{
  std::mt19937 rng(5);
  const int32_t divisors[] = {0, 1, -3, 2, 7, 9, 16, 1000, INT32_MAX, INT32_MIN};
  for (int trial = 0; trial < 120; ++trial) {
    const TIEPixelFormat fmt = trial % 2 ? ie24RGB : ie8g;
    // Heights and widths start at 1, so some images have no inner pixels and depend wholly on the
    // repeated edges.
    const int w = 1 + int(rng() % 70), h = 1 + int(rng() % 9);
    TIEBitmap img(w, h, fmt), want(w, h, fmt);
    FillRandom(img, rng(), false);
    want.Assign(&img);
    TGraphFilter f;
    // A third of the kernels too large for 16-bit sums, a few at the int32 limits.
    const int range = trial % 3 == 0 ? 100000 : 9;
    // Values fall in -range..range. With 9, the largest sum is 9 x 9 x 255 = 20655, which fits a
    // signed 16-bit integer; with 100000, a single product can already exceed it.
    for (auto& row : f.Values)
      for (auto& v : row)
        v = int32_t(rng() % (2 * range + 1)) - range;
    if (trial % 17 == 0) f.Values[1][1] = trial % 2 ? INT32_MIN : INT32_MAX;
    f.Divisor = divisors[trial % std::size(divisors)];
    // x1 runs from -1 to w - 2 and x2 from x1 + 1 to x1 + w + 2, so regions can overhang either
    // side. The rows work the same way.
    int x1 = int(rng() % w) - 1, y1 = int(rng() % h) - 1;
    int x2 = x1 + 1 + int(rng() % (w + 2)), y2 = y1 + 1 + int(rng() % (h + 2));
    SCOPED_TRACE(testing::Message() << "trial " << trial << " " << w << "x" << h << " region " << x1 << ","
                                    << y1 << "-" << x2 << "," << y2);
    ReferenceFilter(want, f, x1, y1, x2, y2);
    if (fmt == ie24RGB) {
      TProgressRec r;
      _ApplyFilter(&img, f, x1, y1, x2, y2, r);
    } else {
      _ApplyFilter8(&img, f, x1, y1, x2, y2);
    }
    // The snapshots are compared beyond the region too, so a kernel that writes outside it fails
    // here.
    ASSERT_EQ(Snap(img), Snap(want));
  }
}

TEST(Filter3x3, PresetsAreRegisteredInOrderAndTheRegistryGrows)
{
  const char* names[] = {"None",        "Blur",        "Edges",      "Emboss",    "High Pass 1",
                         "High Pass 2", "High Pass 3", "Low Pass 1", "Low Pass 2"};
  // A lower bound, not an exact count, because the registry is shared and this test itself adds an
  // entry it never removes.
  ASSERT_GE(IEGetFiltersCount(), 9);
  for (int i = 0; i < 9; ++i)
    EXPECT_EQ(IEGetFilterName(i), names[i]);
  EXPECT_EQ(Preset(4), (TGraphFilter{{{0, -1, 0}, {-1, 5, -1}, {0, -1, 0}}, 1}));
  EXPECT_EQ(Preset(8), (TGraphFilter{{{1, 2, 1}, {2, 4, 2}, {1, 2, 1}}, 16}));
  EXPECT_EQ(IEGetFilter(-1), nullptr);
  EXPECT_EQ(IEGetFilterName(IEGetFiltersCount()), "");

  const int before = IEGetFiltersCount();
  const TGraphFilter mine{{{1, 0, 0}, {0, 0, 0}, {0, 0, 0}}, 1};
  // Taken before the addition and compared after it, to show that pointers handed out earlier stay
  // usable as the registry grows.
  const TGraphFilter* first = IEGetFilter(0);
  EXPECT_EQ(IEAddNewFilter(mine, "Shift"), before);
  EXPECT_EQ(IEGetFiltersCount(), before + 1);
  EXPECT_EQ(*IEGetFilter(before), mine);
  EXPECT_EQ(IEGetFilterName(before), "Shift");
  EXPECT_EQ(IEGetFilter(0), first); // stored records do not move
}

TEST(Filter3x3, PresetEdgeCases)
{
  TProgressRec r;
  TIEBitmap img(9, 7, ie24RGB);
  FillRandom(img, 3, false);
  TSnapshot before = Snap(img);
  _ApplyFilter(&img, Preset(0), 0, 0, 9, 7, r);
  EXPECT_EQ(Snap(img), before) << "None";

  // Uniform 77: Edges gives black, Emboss gives 77.
  for (auto [preset, want] : {std::pair{2, 0}, std::pair{3, 77}}) {
    // Refilled for each preset, since the previous round filtered the image in place. Repeated
    // edges keep the border uniform as well, so every pixel is checked.
    img.Fill(RGB2TColor(77, 77, 77));
    _ApplyFilter(&img, Preset(preset), 0, 0, 9, 7, r);
    for (int y = 0; y < 7; ++y)
      for (int x = 0; x < 9; ++x)
        ASSERT_EQ(img.GetPixels_ie24RGB(x, y), (TRGB{uint8_t(want), uint8_t(want), uint8_t(want)})) << preset;
  }
  // A white dot: Edges gives 255 at the dot and around it, 0 further away.
  img.Fill(0);
  img.SetPixels_ie24RGB(4, 3, TRGB{255, 255, 255});
  _ApplyFilter(&img, Preset(2), 0, 0, 9, 7, r);
  // These weights cancel on a uniform image yet give 255 at the dot and all around it, so some of
  // the sums are negative and their absolute value is what counts.
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 9; ++x)
      EXPECT_EQ(img.GetPixels_ie24RGB(x, y).g, std::abs(x - 4) <= 1 && std::abs(y - 3) <= 1 ? 255 : 0)
          << x << "," << y;
  // A negative divisor gives 0 everywhere.
  FillRandom(img, 4, false);
  TGraphFilter neg = Preset(1);
  neg.Divisor = -9;
  _ApplyFilter(&img, neg, 0, 0, 9, 7, r);
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 9; ++x)
      ASSERT_EQ(img.GetPixels_ie24RGB(x, y), (TRGB{0, 0, 0}));
  // Only ie24RGB and ie8g are filtered.
  TIEBitmap gray16(5, 5, ie16g);
  FillRandom(gray16, 9, false);
  TSnapshot g16 = Snap(gray16);
  // Both entry points must leave the unsupported format alone, so both run before the single
  // comparison.
  _ApplyFilter(&gray16, Preset(2), 0, 0, 5, 5, r);
  _ApplyFilter8(&gray16, Preset(2), 0, 0, 5, 5);
  EXPECT_EQ(Snap(gray16), g16);
}

TEST(Filter3x3, ProgressReachesOneHundredOnTheLastRowAndNeverPassesIt)
{
  TIEBitmap img(6, 8, ie24RGB);
  FillRandom(img, 1, false);
  std::vector<int> seen;
  TProgressRec r;
  r.fOnProgress = [&](TObject*, int p) { seen.push_back(p); };
  _ApplyFilter(&img, Preset(1), 0, 2, 6, 6, r);
  // One event for each of rows 2 to 5. The values are 200/7, 400/7 and 600/7 rounded down; the
  // same step again would give 114, so the last is held at 100.
  EXPECT_EQ(seen, (std::vector<int>{28, 57, 85, 100}));
}

// The operation filters a masked selection on a copy of its bounding box, so the box's edge
// pixels are their own neighbours; only the masked pixels change, and undo restores all.
TEST(Filter3x3, OperationFiltersTheMaskBoxAndKeepsTheRest)
{
  TIEBitmap img(16, 12, ie24RGB);
  FillRandom(img, 8, false);
  TSnapshot before = Snap(img);
  TMaskedProc p(nullptr);
  p.SetAttachedIEBitmap(&img);
  p.Mask.AllocateBits(16, 12, 1);
  // The selected pixels span x 2..10 and y 3..8, a 9 x 6 box. Skipping every fifth diagonal leaves
  // unselected pixels inside it, which must keep their old values.
  for (int y = 3; y <= 8; ++y)
    for (int x = 2; x <= 10; ++x)
      if ((x + y) % 5) p.Mask.SetPixel(x, y, 1);
  int finished = 0;
  p.OnFinishWork = [&](TObject*) { ++finished; };
  p.ApplyFilterPreset(5);
  EXPECT_EQ(finished, 0) << "ApplyFilter has no finish step";
  EXPECT_EQ(p.GetUndoCaptions(0), "ApplyFilter");

  TIEBitmap box(9, 6, ie24RGB), orig;
  // Despite its name, orig holds the operation's result, saved before Undo puts the unfiltered
  // pixels back into img.
  orig.Assign(&img);
  p.Undo();
  // Must hold before going on: both the box and the expected unmasked pixels are read from the
  // restored image.
  ASSERT_EQ(Snap(img), before);
  img.CopyRectTo(&box, 2, 3, 0, 0, 9, 6);
  TProgressRec r;
  _ApplyFilter(&box, Preset(5), 0, 0, 9, 6, r);
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 16; ++x) {
      // Box coordinates are the image's less (2, 3). They are used only for masked pixels, which
      // all lie inside the box.
      TRGB want = p.Mask.GetPixel(x, y) ? box.GetPixels_ie24RGB(x - 2, y - 3) : img.GetPixels_ie24RGB(x, y);
      ASSERT_EQ(orig.GetPixels_ie24RGB(x, y), want) << x << "," << y;
    }
  p.ApplyFilterPreset(99); // outside the registry: nothing, not even an undo entry
  EXPECT_EQ(Snap(img), before);
}

TEST(Filter3x3, FileRoundTripLayoutAndRefusals)
{
  TPrivateTempDir dir;
  const std::string path = dir.Path + "my.flt";
  // Negative and multi-byte values make the byte order and the sign visible in the file.
  const TGraphFilter f{{{-1, 2, -3}, {4, -5, 6}, {-7, 8, 0x00012345}}, -16};
  SaveFilterToFile(path, f);
  std::vector<uint8_t> bytes = FileBytes(path);
  // Three leading bytes, nine 4-byte values and a 4-byte divisor: 3 + 36 + 4 = 43.
  ASSERT_EQ(bytes.size(), 43u);
  EXPECT_EQ((std::vector<uint8_t>(bytes.begin(), bytes.begin() + 7)),
            (std::vector<uint8_t>{1, 3, 3, 0xFF, 0xFF, 0xFF, 0xFF}));
  // Offset 35 is 3 + 8 x 4, the ninth value. It and the divisor are stored low byte first, so -16
  // becomes F0 FF FF FF.
  EXPECT_EQ((std::vector<uint8_t>(bytes.begin() + 35, bytes.end())),
            (std::vector<uint8_t>{0x45, 0x23, 0x01, 0x00, 0xF0, 0xFF, 0xFF, 0xFF}));
  TGraphFilter g{};
  EXPECT_TRUE(LoadFilterFromFile(path, g));
  EXPECT_EQ(g, f);
  EXPECT_EQ(dir.Files(), std::vector<std::string>{"my.flt"}) << "no temporary left beside it";

  // Saving again replaces the file whole.
  SaveFilterToFile(path, Preset(8));
  EXPECT_TRUE(LoadFilterFromFile(path, g));
  EXPECT_EQ(g, Preset(8));

  const TGraphFilter keep = Preset(4);
  struct
  {
    const char* what;
    std::vector<uint8_t> bytes;
    // True when loading must throw EReadError, false when it must just return false. A wrong or
    // absent first byte is a quiet refusal; a file that starts correctly but has a bad record
    // raises.
    bool raises;
  } cases[] = {
      {"first byte not 1",
       [&] {
         auto b = bytes;
         b[0] = 2;
         return b;
       }(),
       false},
      {"empty file", {}, false},
      {"header only", {1, 3, 3}, true},
      {"record cut short", std::vector<uint8_t>(bytes.begin(), bytes.end() - 1), true},
      {"kernel sums past 32 bits",
       [] {
         // Full length with a valid start, so only the size of the first value can cause the
         // refusal.
         std::vector<uint8_t> b(43, 0);
         b[0] = 1, b[1] = 3, b[2] = 3;
         b[3] = 0x00, b[4] = 0x00, b[5] = 0x81, b[6] = 0x00; // 8454144 x 255 > 2^31
         return b;
       }(),
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteBytes(path, c.bytes);
    TGraphFilter h = keep;
    if (c.raises) {
      EXPECT_THROW(LoadFilterFromFile(path, h), EReadError);
    } else {
      EXPECT_FALSE(LoadFilterFromFile(path, h));
    }
    // Whichever way loading fails, the caller's filter must stay as it was, with no partly read
    // values.
    EXPECT_EQ(h, keep);
  }
  // A file that cannot be opened raises, unlike one whose first byte is wrong.
  EXPECT_THROW(LoadFilterFromFile(dir.Path + "missing.flt", g), EFOpenError);
  EXPECT_THROW(SaveFilterToFile(dir.Path + "no/such/folder.flt", f), EFCreateError);
}
