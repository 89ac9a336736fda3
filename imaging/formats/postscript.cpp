#include "imaging/formats/postscript.h"

#include <memory>
#include <string>
#include <vector>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iepdf.h"
#include "imaging/core/iesupport.h"
#include "imaging/formats/pagecodec.h"
#include "imaging/iobase/ieparams.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"

namespace {

// Width of the page count on the "%%Pages:" line, which is rewritten in place.
constexpr size_t kPagesWidth = 6;

std::string PadRight(std::string S, size_t Width)
{
  if (S.size() < Width) {
    S.append(Width - S.size(), ' ');
  }
  return S;
}

// A title that is plain 7-bit text goes as it is; any other (a line break would end the comment
// and start PostScript code, other bytes break "Clean7Bit") as a string with octal escapes.
std::string TitleText(const std::string& Title)
{
  bool plain = true;
  for (const char ch : Title) {
    const auto c = static_cast<uint8_t>(ch);
    plain = plain && c >= 32 && c < 127;
  }
  if (plain) {
    return Title;
  }
  std::string s = "(";
  for (const char ch : Title) {
    const auto c = static_cast<uint8_t>(ch);
    if (c == '(' || c == ')' || c == '\\') {
      s += '\\';
      s += ch;
    } else if (c < 32 || c >= 127) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\%03o", c);
      s += esc;
    } else {
      s += ch;
    }
  }
  return s + ")";
}

// One ASCII85 block (with its end mark) appended to Out; returns the data characters.
int32_t AppendA85(std::string& Out, const uint8_t* Data, size_t Size)
{
  if (Size > static_cast<size_t>(INT32_MAX / 5) * 4 - 4) {
    throw EInvalidOperation(
        FormatMsg("PostScript page: %zu bytes of image data are more than one page can hold", Size));
  }
  const size_t at = Out.size();
  Out.resize(at + static_cast<size_t>(IEASCII85MaxEncodedSize(static_cast<int64_t>(Size))));
  const uint8_t* src = Data;
  char* dst = Out.data() + at;
  int32_t counter = 0;
  const int32_t n = IEASCII85EncodeBlock(src, static_cast<int32_t>(Size), dst, counter);
  Out.resize(at + static_cast<size_t>(n));
  return counter;
}

std::vector<uint8_t> RunLength(const uint8_t* Data, size_t Size)
{
  std::vector<uint8_t> out(static_cast<size_t>(IEPSRunLengthMaxEncodedSize(static_cast<int64_t>(Size))));
  out.resize(static_cast<size_t>(IEPSRunLengthEncode(Data, static_cast<int64_t>(Size), out.data())));
  return out;
}

// Colour run length: per row, the red, green and blue bytes each as a block of their own, read
// by the three procedures of the colorimage operator in that order.
std::string ColourRunLength(TIEBitmap* Bitmap, TProgressRec& Progress)
{
  const int32_t w = Bitmap->GetWidth(), h = Bitmap->GetHeight();
  std::string out;
  std::vector<uint8_t> channel(static_cast<size_t>(w));
  for (int32_t y = 0; y < h; y++) {
    const auto* row = static_cast<const uint8_t*>(Bitmap->GetScanLine(y));
    for (int c = 2; c >= 0; c--) { // stored blue, green, red
      for (int32_t x = 0; x < w; x++) {
        channel[static_cast<size_t>(x)] = row[3 * static_cast<size_t>(x) + static_cast<size_t>(c)];
      }
      const std::vector<uint8_t> rle = RunLength(channel.data(), channel.size());
      AppendA85(out, rle.data(), rle.size());
    }
    Progress.Report(static_cast<int32_t>(int64_t(y + 1) * 100 / h));
  }
  return out;
}

void Line(std::string& Out, const std::string& S)
{
  Out += S;
  Out += "\r\n";
}

} // namespace

TIEPostScriptState* IEPostScriptCreate(TStream* Stream, TIOParamsVals& Params)
{
  auto state = std::make_unique<TIEPostScriptState>();
  IEWriteStrLn(Stream, "%!PS-Adobe-3.0");
  IEWriteStrLn(Stream, "%%Creator: VavevOd");
  IEWriteStrLn(Stream, "%%Title: " + TitleText(Params.PS_TITLE));
  IEWriteStrLn(Stream, "%%CreationDate: " + IEPostScriptDate());
  IEWriteStrLn(Stream, "%%DocumentData: Clean7Bit");
  IEWriteStrLn(Stream, "%%LanguageLevel: 2");
  state->PagesLine = Stream->Position();
  IEWriteStrLn(Stream, "%%Pages: " + PadRight("0", kPagesWidth));
  IEWriteStrLn(Stream, "%%BoundingBox: 0 0 " + std::to_string(Params.PS_PAPERWIDTH - 1) + " " +
                           std::to_string(Params.PS_PAPERHEIGHT - 1));
  IEWriteStrLn(Stream, "%%EndComments");
  IEWriteStrLn(Stream, "%%BeginProlog");
  IEWriteStrLn(Stream, "10 dict begin");
  IEWriteStrLn(Stream, "%%EndProlog");
  state->NextPage = Stream->Position();
  return state.release();
}

void IEPostScriptSave(TIEPostScriptState* State, TStream* Stream, TIEBitmap* Bitmap, TIOParamsVals& Params,
                      TProgressRec& Progress)
{
  if (State == nullptr) {
    return;
  }
  std::unique_ptr<TIEBitmap> copy;
  TIEBitmap* image = IEPageImage(Bitmap, copy);
  // The "%%Pages:" line is rewritten in place, so the count must keep within its width.
  if (image == nullptr || Params.PS_PAPERWIDTH < 1 || Params.PS_PAPERHEIGHT < 1 ||
      State->PageCount >= 999999) {
    Progress.Abort();
    return;
  }
  const bool bilevel = image->GetPixelFormat() == ie1g;
  Params.BITSPERSAMPLE = bilevel ? 1 : 8;
  Params.SAMPLESPERPIXEL = bilevel ? 1 : 3;
  const int32_t w = image->GetWidth(), h = image->GetHeight();
  const std::string ws = std::to_string(w), hs = std::to_string(h);

  // The data first: a page whose encoding fails writes nothing.
  std::string ops, data;
  bool cmykJpeg = false; // drawn by the dictionary form of "image", which takes no operands
  if (bilevel) {
    TIOPSCompression c = Params.PS_COMPRESSION;
    if (c == ioPS_JPEG) {
      c = ioPS_G3FAX2D; // DCT is for colour; bilevel pages take the fax coding, as in PDF
    }
    if (c == ioPS_RLE) {
      const std::vector<uint8_t> rows = IEPageBilevelRows(image, Progress);
      const std::vector<uint8_t> rle = RunLength(rows.data(), rows.size());
      AppendA85(data, rle.data(), rle.size());
      Line(ops, "currentfile /ASCII85Decode filter /RunLengthDecode filter");
    } else {
      const bool g4 = c == ioPS_G4FAX;
      const TIEPageData fax = IEPageCCITT(image, g4, Progress);
      AppendA85(data, static_cast<const uint8_t*>(fax->Memory()), static_cast<size_t>(fax->Size()));
      Line(ops, std::string("currentfile /ASCII85Decode filter << /K ") + (g4 ? "-1" : "1") +
                    " /BlackIs1 true /Columns " + ws + " /Rows " + hs +
                    " /EndOfLine false /Uncompressed true /EncodedByteAlign false /EndOfBlock false >> "
                    "/CCITTFaxDecode filter");
    }
  } else if (Params.PS_COMPRESSION == ioPS_JPEG) {
    const TIEPageData jpeg = IEPageJpeg(image, Params, Progress);
    AppendA85(data, static_cast<const uint8_t*>(jpeg->Memory()), static_cast<size_t>(jpeg->Size()));
    const int components = IEJpegComponents(Params.JPEG_COLORSPACE);
    cmykJpeg = components == 4;
    if (cmykJpeg) {
      // The JPEG writer keeps CMYK as Adobe's programs do, 255 meaning no ink; colorimage has no
      // decode array, so the image dictionary inverts it.
      Line(ops, "/DeviceCMYK setcolorspace");
      Line(ops, "<< /ImageType 1 /Width " + ws + " /Height " + hs +
                    " /BitsPerComponent 8 /Decode [1 0 1 0 1 0 1 0]");
      Line(ops, "/ImageMatrix [ " + ws + " 0 0 " + hs + " 0 0 ]");
      Line(ops, "/DataSource currentfile /ASCII85Decode filter << >> /DCTDecode filter >>");
    } else {
      Line(ops, "currentfile /ASCII85Decode filter << >> /DCTDecode filter");
      Line(ops, "false " + std::to_string(components));
    }
  } else {
    data = ColourRunLength(image, Progress);
    for (const char* s : {"/rstr ", "/gstr ", "/bstr "}) {
      Line(ops, s + ws + " string def");
    }
    for (const char* s : {"rstr", "gstr", "bstr"}) {
      Line(ops, std::string("{currentfile /ASCII85Decode filter /RunLengthDecode filter ") + s +
                    " readstring pop}");
    }
    Line(ops, "true 3");
  }
  if (Progress.Aborted()) {
    return;
  }
  // The count covers every byte between the "%%BeginData:" line and "%%EndData", so that a
  // reader skipping the data lands on "%%EndData".
  const std::string op = bilevel || cmykJpeg ? "image\r\n" : "colorimage\r\n";
  ops += "%%BeginData:      " + std::to_string(op.size() + data.size()) + " ASCII Bytes\r\n" + op;

  int32_t rx = 1, ry = 1;
  IEPageFit(image, Params.PS_PAPERWIDTH, Params.PS_PAPERHEIGHT, rx, ry);
  const int32_t n = State->PageCount + 1;
  std::string page;
  Line(page, "%%Page: " + std::to_string(n) + " " + std::to_string(n));
  Line(page, "0 " + std::to_string(Params.PS_PAPERHEIGHT) + " translate");
  Line(page, std::to_string(rx) + " -" + std::to_string(ry) + " scale");
  if (!cmykJpeg) {
    Line(page, ws + " " + hs + " " + (bilevel ? "1" : "8"));
    Line(page, "[ " + ws + " 0 0 " + hs + " 0 0 ]");
  }
  page += ops;
  Stream->SetPosition(State->NextPage);
  iepdf_Write(Stream, page);
  iepdf_Write(Stream, data);
  IEWriteStrLn(Stream, "%%EndData");
  IEWriteStrLn(Stream, "showpage");
  State->NextPage = Stream->Position();
  Stream->SetPosition(State->PagesLine);
  IEWriteStrLn(Stream, "%%Pages: " + PadRight(std::to_string(n), kPagesWidth));
  Stream->SetPosition(State->NextPage);
  State->PageCount = n;
}

void IEPostScriptClose(TIEPostScriptState* State, TStream* Stream)
{
  std::unique_ptr<TIEPostScriptState> owned(State);
  if (!owned) {
    return;
  }
  Stream->SetPosition(owned->NextPage);
  IEWriteStrLn(Stream, "%%Trailer");
  IEWriteStrLn(Stream, "end");
  IEWriteStrLn(Stream, "%%EOF");
  // A page whose writing failed half way may have left bytes beyond the trailer.
  if (Stream->Size() > Stream->Position()) {
    Stream->SetSize(Stream->Position());
  }
}

void IEPostScriptSaveOneStep(TStream* Stream, TIEBitmap* Bitmap, TIOParamsVals& Params,
                             TProgressRec& Progress)
{
  // Made in memory and copied out whole: a page that fails leaves the stream untouched.
  TMemoryStream m;
  std::unique_ptr<TIEPostScriptState> state(IEPostScriptCreate(&m, Params));
  IEPostScriptSave(state.get(), &m, Bitmap, Params, Progress);
  if (Progress.Aborted()) {
    return;
  }
  IEPostScriptClose(state.release(), &m);
  m.SetPosition(0);
  Stream->CopyFrom(&m, m.Size());
}
