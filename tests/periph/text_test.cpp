// The image as source text: every byte form read back must give the encoded file byte for byte
// (Base64 through coreutils' base64), the Pascal and hexadecimal lines keep their shape, and
// ASCII art maps gray to the nine characters with white drawn as a blank.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "imaging/core/iebitmap.h"
#include "imaging/io/ieformats.h"
#include "imaging/io/vavevodio.h"
#include "platform/rtl/streams.h"
#include "tests/core/tempdir.h"
#include "tests/support/programs.h"

namespace {
std::string ReadText(const std::string& Path)
{
  // Binary mode keeps line ends as written, so comparisons hold byte for byte.
  std::ifstream f(Path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

std::string EncodedBMP(TVavevOdIO& io)
{
  TMemoryStream m;
  io.SaveToStream(&m, ioBMP);
  // The string copies the bytes, because the stream and its memory go away on return.
  return std::string(static_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size()));
}

// Every "<prefix>XX" item of Text in order.
std::string Bytes(const std::string& Text, const std::string& Prefix)
{
  std::string out;
  // Takes the two characters after each prefix as one hexadecimal byte, so "$4D" gives 0x4D. Every
  // occurrence of the prefix must be followed by a hex digit, or stoi throws; the prefix must
  // therefore not turn up in names or headers.
  for (size_t at = Text.find(Prefix); at != std::string::npos; at = Text.find(Prefix, at + 1))
    out += static_cast<char>(std::stoi(Text.substr(at + Prefix.size(), 2), nullptr, 16));
  return out;
}

struct TextIO : testing::Test
{
  TPrivateTempDir dir;
  TVavevOdIO io{nullptr};
  void SetUp() override
  {
    // At 24 bits, 13 pixels take 39 bytes, one short of a multiple of four, so BMP rows need
    // padding and the text must carry that too. The largest channel values, 12 * 19 = 228 and 6 *
    // 30 = 180, fit a byte.
    io.IEBitmap()->Allocate(13, 7, ie24RGB);
    for (int y = 0; y < 7; ++y)
      for (int x = 0; x < 13; ++x)
        io.IEBitmap()->SetPixels_ie24RGB(x, y, CreateRGB(uint8_t(x * 19), uint8_t(y * 30), 77));
  }
};
} // namespace

TEST_F(TextIO, PascalArrayHoldsTheEncodedFileInShortLines)
{
  const std::string bmp = EncodedBMP(io);
  const std::string path = dir.Path + "pic.bmp";
  io.SaveToText(path, ioBMP, ietfPascal);
  const std::string text = ReadText(path);
  std::string name = path;
  // The array's name is the whole path with its dot replaced, so pic.bmp ends as pic_bmp. Only the
  // first dot is replaced here, so the directory's path must not contain one.
  name[name.find('.')] = '_';
  std::istringstream lines(text);
  std::string l;
  std::getline(lines, l);
  EXPECT_EQ(l, "const");
  std::getline(lines, l);
  EXPECT_EQ(l, "  " + name + "_Size = " + std::to_string(bmp.size()) + ";");
  EXPECT_NE(name.find("pic_bmp"), std::string::npos);
  std::getline(lines, l);
  EXPECT_EQ(l, "  " + name + " : array [0.." + name + "_Size-1] of byte = (");
  std::string last;
  while (std::getline(lines, l)) {
    // No line may exceed 79 characters.
    EXPECT_LE(l.size(), 4u + 71 + 4) << l;
    // Searching backwards from position 0 can only match at the start, so this tests the line's
    // beginning.
    EXPECT_EQ(l.rfind("    $", 0), 0u) << l;
    // Kept because the closing bracket stands on the last line of values, not on a line of its
    // own.
    last = l;
  }
  EXPECT_EQ(last.substr(last.size() - 2), ");");
  EXPECT_EQ(Bytes(text, "$"), bmp);
  EXPECT_EQ(io.Params()->FILENAME, path);
}

TEST_F(TextIO, HexAndBase64GiveTheSameBytesBack)
{
  const std::string bmp = EncodedBMP(io);
  const std::string hex = dir.Path + "h.txt";
  io.SaveToText(hex, ioBMP, ietfHEX);
  const std::string text = ReadText(hex);
  // The escaped text is two backslashes, followed by the size of the encoded file.
  EXPECT_EQ(text.rfind("\\\\ Size=" + std::to_string(bmp.size()) + "\n", 0), 0u);
  EXPECT_EQ(Bytes(text, "0x"), bmp);
  // The text ends with a line feed, so the last value's final character is the one before it.
  EXPECT_NE(text[text.size() - 2], ','); // the last value has no comma

  const std::string b64 = dir.Path + "b.txt";
  io.SaveToText(b64, ioBMP, ietfBase64);
  std::istringstream lines(ReadText(b64));
  for (std::string l; std::getline(lines, l);)
    EXPECT_LE(l.size(), 76u);
  // The skip stands after the hexadecimal and line-length checks, so those run even without the
  // program.
  if (!TestProgramOnPath("base64")) GTEST_SKIP() << "coreutils' base64 is not installed";
  ASSERT_EQ(std::system(("base64 -d '" + b64 + "' > '" + dir.Path + "b.bmp'").c_str()), 0);
  EXPECT_EQ(ReadText(dir.Path + "b.bmp"), bmp);
}

TEST_F(TextIO, AsciiArtMapsGrayAndDrawsWhiteAsABlank)
{
  TIEBitmap* b = io.IEBitmap();
  b->Allocate(4, 2, ie24RGB);
  // Gray / 255 * 9 is cut to a whole number: black gives 0, "W", and 4.5 gives 4, "+". White gives
  // 9, one past the last of the nine characters, so it has to be held at 8, the blank.
  const TRGB row0[4] = {CreateRGB(0, 0, 0), CreateRGB(255, 255, 255), CreateRGB(128, 128, 128),
                        CreateRGB(250, 250, 250)};
  for (int x = 0; x < 4; ++x) {
    b->SetPixels_ie24RGB(x, 0, row0[x]);
    b->SetPixels_ie24RGB(x, 1, CreateRGB(255, 0, 0)); // gray 54: index 1
  }
  const std::string path = dir.Path + "art.txt";
  io.SaveToText(path, ioBMP, ietfASCIIArt);
  // 128 gray: 128 / 255 * 9 = 4.5 -> "+"; 250: 8.8 -> " ".
  EXPECT_EQ(ReadText(path), "W +" + std::string(" ") + "\n@@@@\n");
}

TEST_F(TextIO, AsciiArtOfAnImageThatIsNotRGBWritesAnEmptyFile)
{
  io.IEBitmap()->Allocate(4, 4, ie8g);
  const std::string path = dir.Path + "art.txt";
  io.SaveToText(path, ioBMP, ietfASCIIArt);
  EXPECT_EQ(ReadText(path), "");
  // The refused save does not record the path, unlike a successful one.
  EXPECT_EQ(io.Params()->FILENAME, "");
}

TEST_F(TextIO, ByteFormsEncodeSynchronouslyInAsyncMode)
{
  const std::string bmp = EncodedBMP(io);
  // Declared before the object it is attached to, so it is destroyed after it.
  TIEBitmap shared;
  shared.Assign(io.IEBitmap());
  TVavevOdIO attached(nullptr);
  attached.SetAttachedIEBitmap(&shared);
  attached.AsyncMode = true;
  const std::string path = dir.Path + "a.txt";
  attached.SaveToText(path, ioBMP, ietfHEX);
  // The file is read straight after the call with no wait, so it must be complete when SaveToText
  // returns.
  EXPECT_EQ(Bytes(ReadText(path), "0x"), bmp);
  // The caller's setting has to be the same after the save as before it.
  EXPECT_TRUE(attached.AsyncMode);
}
