// The working image as text to paste into source code or mail: the bytes of an encoded file as
// a Pascal byte array, as C-style hexadecimal bytes or as Base64, or the pixels as ASCII art.
// The encoded bytes always come from the synchronous save path (a worker must not fill a stream
// that this function reads and frees), and the text goes to a new file renamed over the target.
#include <cstdio>
#include <sstream>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iecolor.h"
#include "imaging/core/ieutils.h"
#include "imaging/io/vavevodio.h"
#include "platform/rtl/streams.h"

namespace {
// Dark to light. A white pixel would index one past the table: it is drawn as the lightest.
constexpr char kArtChars[] = "W@#*+:., ";
constexpr int kArtCount = 9;

std::string Hex2(uint8_t b)
{
  char s[3];
  std::snprintf(s, sizeof s, "%02X", b);
  return s;
}

// The bytes as "<prefix>XX," items, a line whenever the pending text passes 70 characters; the
// last byte closes the last line with Close after it.
void WriteByteList(std::ostream& out, const uint8_t* p, int64_t n, const char* Prefix, const char* Indent,
                   const char* Close)
{
  std::string pending;
  for (int64_t i = 0; i + 1 < n; ++i) {
    pending += Prefix + Hex2(p[i]) + ",";
    if (pending.size() > 70) {
      out << Indent << pending << "\n";
      pending.clear();
    }
  }
  out << Indent << pending << Prefix << Hex2(n > 0 ? p[n - 1] : 0) << Close << "\n";
}
} // namespace

std::string IEAsciiArtRow(const TRGB* Row, int32_t Width)
{
  std::string line(static_cast<size_t>(Width), ' ');
  for (int32_t x = 0; x < Width; ++x) {
    const int gray =
        (Row[x].r * gRedToGrayCoef + Row[x].g * gGreenToGrayCoef + Row[x].b * gBlueToGrayCoef) / 100;
    int index = static_cast<int>(gray / 255.0 * kArtCount);
    index = index < 0 ? 0 : (index >= kArtCount ? kArtCount - 1 : index);
    line[static_cast<size_t>(x)] = kArtChars[index];
  }
  return line;
}

void TVavevOdIO::SaveToText(const std::string& FileName, int32_t ImageFormat, TIETextFormat TextFormat)
{
  const TKeep op(this);
  TReplacingFileStream file(FileName);
  std::ostringstream out;
  bool written = true;
  if (TextFormat == ietfASCIIArt) {
    written = MakeConsistentBitmap({ie24RGB});
    if (written) {
      for (int y = 0; y < FIEBitmap->GetHeight(); ++y) {
        out << IEAsciiArtRow(static_cast<const TRGB*>(FIEBitmap->GetScanLine(y)), FIEBitmap->GetWidth())
            << "\n";
      }
    }
  } else {
    std::string name = FileName;
    if (const size_t dot = name.find('.'); dot != std::string::npos) {
      name[dot] = '_';
    }
    const std::string sizeName = name + "_Size";
    TMemoryStream encoded;
    const bool async = AsyncMode;
    AsyncMode = false;
    try {
      SaveToStream(&encoded, ImageFormat);
    } catch (...) {
      AsyncMode = async;
      throw;
    }
    AsyncMode = async;
    encoded.SetPosition(0);
    const int64_t size = encoded.Size();
    const auto* bytes = static_cast<const uint8_t*>(encoded.Memory());
    switch (TextFormat) {
    case ietfPascal:
      out << "const\n  " << sizeName << " = " << size << ";\n  " << name << " : array [0.." << sizeName
          << "-1] of byte = (\n";
      WriteByteList(out, bytes, size, "$", "    ", ");");
      break;
    case ietfHEX:
      out << "\\\\ Size=" << size << "\n";
      WriteByteList(out, bytes, size, "0x", "", "");
      break;
    case ietfBase64:
      IEencode64(&encoded, out, 76);
      break;
    default:
      written = false;
      break;
    }
  }
  const std::string text = out.str();
  file.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
  file.Commit();
  if (written) {
    FParams->FILENAME = FileName;
  }
}
