// Format plug-ins: the sample plug-in registers two formats that save, load and are found by
// content like built-in ones; broken plug-ins are refused with a reason, and a plug-in's
// absurd answer never reaches the image.
#include <gtest/gtest.h>

#include <fstream>

#include "imaging/core/iebitmap.h"
#include "imaging/io/ieformats.h"
#include "imaging/io/ieplugins.h"
#include "imaging/io/vavevodio.h"
#include "platform/rtl/streams.h"
#include "tests/core/tempdir.h"

namespace {
// IE_TEST_PLUGIN_DIR is a string literal the build must define. Variant completes the file name,
// so "sample" gives libieplugin_sample.so in that directory.
std::string Plugin(const char* Variant)
{
  return std::string(IE_TEST_PLUGIN_DIR) + "/libieplugin_" + Variant + ".so";
}

// The sample plug-in, loaded once for the whole program: (first id, last id).
std::pair<int, int> SampleIds()
{
  // The static local runs the lambda on the first call only. Loading the same plug-in twice
  // returns 0, so a load per test would lose the ids.
  static std::pair<int, int> ids = [] {
    const int before = static_cast<int>(iegFileFormats.size());
    // The loader returns the id of the last format it registered. The sample registers two with
    // consecutive ids, so the first is last - 1; a refused load returns 0 and gives (-1, 0), which
    // SetUp checks against ioUSER.
    const int last = IEAddExtIOPlugin(Plugin("sample"));
    (void)before;
    return std::pair<int, int>{last - 1, last};
  }();
  return ids;
}

std::string Bytes(const std::string& Path)
{
  std::ifstream f(Path, std::ios::binary);
  // Stream-buffer iterators copy every byte, white space included. A file that can't be opened
  // gives an empty string.
  return std::string(std::istreambuf_iterator<char>(f), {});
}

void WriteFile(const std::string& Path, const std::string& Data)
{
  std::ofstream(Path, std::ios::binary) << Data;
}

std::string U32(uint32_t v)
{
  // Least significant byte first, so U32(7) is 07 00 00 00. The braces build the string from a
  // character list, which keeps the zero bytes that a C string would end at.
  return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
}

struct Plugins : testing::Test
{
  TPrivateTempDir dir;
  TVavevOdIO io{nullptr};
  // Every test needs the sample formats, so each can run alone. A fatal failure here keeps the
  // test body from running.
  void SetUp() override { ASSERT_GE(SampleIds().first, ioUSER) << IEExtIOPluginError(); }
};
} // namespace

TEST_F(Plugins, RegistersEachFormatOnceWithConsecutiveIds)
{
  const auto [first, last] = SampleIds();
  EXPECT_EQ(last, first + 1);
  EXPECT_EQ(IEFileFormatGetInfo(first)->FullName, "Sample image");
  EXPECT_EQ(IEFileFormatGetInfo(first)->Extensions, "smp;smq");
  EXPECT_EQ(IEFileFormatGetInfo(last)->WriteFunction, nullptr);
  // The path differs from the one loaded, yet it matches: a plug-in is recognised by its file
  // name, not by its directory.
  EXPECT_TRUE(IEIsExtIOPluginLoaded("/elsewhere/libieplugin_sample.so"));
  EXPECT_EQ(IEAddExtIOPlugin(Plugin("sample")), 0);
  EXPECT_NE(IEExtIOPluginError().find("loaded already"), std::string::npos);
  // FormatIndex counts from 0 within the plug-in, while the ids are global.
  EXPECT_EQ(FindExtIOPlugin(first)->FormatIndex, 0);
  EXPECT_EQ(FindExtIOPlugin(last)->FormatIndex, 1);
}

TEST_F(Plugins, SavesLoadsAndIsFoundByContent)
{
  TIEBitmap* b = io.IEBitmap();
  b->Allocate(7, 5, ie24RGB);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x)
      b->SetPixels_ie24RGB(x, y, CreateRGB(uint8_t(x * 30), uint8_t(y * 50), uint8_t(x + y)));
  // Longer than the file's 8-byte name field, so the plug-in has to keep "a-long-" and a closing
  // zero, as checked below.
  io.Params()->FILENAME = "a-long-file-name-the-plug-in-cuts";
  const std::string path = dir.Path + "pic.smp";
  io.SaveToFile(path);
  ASSERT_FALSE(io.Aborting);
  EXPECT_EQ(io.Params()->JPEG_QUALITY, 77); // set through the plug-in's parameter callback
  const std::string file = Bytes(path);
  // The header is 4 bytes of signature, 4 of width, 4 of height, 1 of pixel format and 8 of name,
  // 21 in all. The rows follow without padding: 7 * 3 * 5 = 105 bytes, 126 together.
  ASSERT_EQ(file.size(), 21u + 7 * 3 * 5);
  EXPECT_EQ(file.substr(0, 13), "SMP1" + U32(7) + U32(5) + char(ie24RGB));
  EXPECT_EQ(file.substr(13, 8), std::string("a-long-") + '\0');
  EXPECT_EQ(file.substr(21, 3), std::string(3, char(0))); // red first
  // Offset 24 is the red byte of pixel (1, 0), painted as 1 * 30.
  EXPECT_EQ(uint8_t(file[21 + 3]), 30);

  TVavevOdIO in(nullptr);
  // The extension no longer names the format, so only the content can lead to the plug-in.
  const std::string renamed = dir.Path + "pic.dat";
  WriteFile(renamed, file);
  in.LoadFromFileAuto(renamed);
  ASSERT_FALSE(in.Aborting);
  EXPECT_EQ(in.Params()->FILETYPE, SampleIds().first);
  ASSERT_EQ(in.IEBitmap()->GetWidth(), 7);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x)
      ASSERT_EQ(in.IEBitmap()->GetPixels_ie24RGB(x, y), b->GetPixels_ie24RGB(x, y));
  TFileStream s(renamed, fmOpenRead);
  EXPECT_EQ(FindStreamFormat(&s), SampleIds().first);
  // Detection has to put the stream back where it was, or a load that follows would start in the
  // middle of the header.
  EXPECT_EQ(s.Position(), 0);
}

TEST_F(Plugins, RowsOfOtherFormatsAreConvertedOrKeptNative)
{
  // 2 x 1 gray through the read-only format, and 1 x 1 48-bit with big-endian samples.
  WriteFile(dir.Path + "g.smg", "SMG1" + U32(2) + U32(1) + std::string("\x0A\xC8", 2));
  io.LoadFromFile(dir.Path + "g.smg");
  ASSERT_FALSE(io.Aborting);
  // Without the native flag the gray rows become 24-bit, so the sample 0xC8 turns into 200 in all
  // three channels. The parameters still describe the file: 8 bits, one sample.
  EXPECT_EQ(io.IEBitmap()->GetPixelFormat(), ie24RGB);
  EXPECT_EQ(io.IEBitmap()->GetPixels_ie24RGB(1, 0), CreateRGB(200, 200, 200));
  EXPECT_EQ(io.Params()->BITSPERSAMPLE, 8);
  EXPECT_EQ(io.Params()->SAMPLESPERPIXEL, 1);
  EXPECT_THROW(io.SaveToFile(dir.Path + "g.smg"), EIEFormatNotAvailable);

  WriteFile(dir.Path + "d.smp", "SMP1" + U32(1) + U32(1) + char(ie48RGB) + std::string(8, '\0') +
                                    std::string("\x12\x34\x00\xFF\xAB\xCD", 6));
  // From here on the loader keeps the file's own pixel format instead of converting to ie24RGB.
  io.SetNativePixelFormat(true);
  io.LoadFromFile(dir.Path + "d.smp");
  ASSERT_FALSE(io.Aborting);
  ASSERT_EQ(io.IEBitmap()->GetPixelFormat(), ie48RGB);
  const TRGB48 p = io.IEBitmap()->GetPixels_ie48RGB(0, 0);
  EXPECT_EQ(p.r, 0x1234);
  // The file holds 00 FF; a missed byte swap would read it as 0xFF00.
  EXPECT_EQ(p.g, 0x00FF);
  EXPECT_EQ(p.b, 0xABCD);
}

TEST_F(Plugins, BrokenPluginsAreRefusedWithAReason)
{
  // Why is only a fragment of the expected error text, so the rest of the message may change
  // freely.
  const struct
  {
    std::string File;
    const char* Why;
  } cases[] = {
      {Plugin("missing"), "IEX_SetInfo"},
      {Plugin("noformats"), "declares 0 formats"},
      {dir.Path + "libnothere.so", "libnothere.so"},
  };
  const size_t formats = iegFileFormats.size();
  for (const auto& c : cases) {
    EXPECT_EQ(IEAddExtIOPlugin(c.File), 0) << c.File;
    EXPECT_NE(IEExtIOPluginError().find(c.Why), std::string::npos) << IEExtIOPluginError();
  }
  // A refusal must leave no half-registered format behind.
  EXPECT_EQ(iegFileFormats.size(), formats);
  EXPECT_FALSE(IEIsExtIOPluginLoaded(Plugin("missing")));
}

TEST_F(Plugins, AbsurdSizesNeverReachTheImage)
{
  // The absurd plug-in claims the same extensions; its ids come after the sample's.
  const int id = IEAddExtIOPlugin(Plugin("absurd"));
  ASSERT_GT(id, SampleIds().second);
  const std::string path = dir.Path + "x.smp";
  // The file itself is sound: 8 name bytes and 2 * 2 * 3 = 12 pixel bytes. A failed load can
  // therefore only come from the plug-in's answer.
  WriteFile(path, "SMP1" + U32(2) + U32(2) + char(ie24RGB) + std::string(8 + 12, 'x'));
  // The 3 x 3 gray image is a marker: if its width is still 3 after the failed load, the image was
  // not touched.
  io.IEBitmap()->Allocate(3, 3, ie8g);
  io.LoadFromFileFormat(path, id - 1);
  EXPECT_TRUE(io.Aborting);
  EXPECT_EQ(io.IEBitmap()->GetWidth(), 3);
  io.ParamsFromFileFormat(path, id - 1);
  EXPECT_EQ(io.Params()->FILETYPE, 0);
  io.LoadFromFileFormat(path, SampleIds().first); // the sound plug-in reads the same file
  EXPECT_FALSE(io.Aborting);
  EXPECT_EQ(io.IEBitmap()->GetWidth(), 2);
}

TEST_F(Plugins, AStreamThatEndsEarlyLoadsNothing)
{
  // The header promises 100 * 100 * 3 = 30000 pixel bytes but only 50 follow, not even one row of
  // 300.
  WriteFile(dir.Path + "t.smp", "SMP1" + U32(100) + U32(100) + char(ie24RGB) + std::string(8 + 50, 'x'));
  io.IEBitmap()->Allocate(3, 3, ie8g);
  io.LoadFromFileFormat(dir.Path + "t.smp", SampleIds().first);
  EXPECT_TRUE(io.Aborting);
  EXPECT_EQ(io.IEBitmap()->GetWidth(), 3);
}
