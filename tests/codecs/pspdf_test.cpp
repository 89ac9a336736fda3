// PostScript and PDF output: every document passes qpdf (PDF) and renders in poppler and
// ghostscript to the image it was made from, pixel-exact for lossless compressions and within
// JPEG tolerance otherwise; the document structure (objects, DSC comments, placement) is as the
// writers define it; failures leave nothing half written.
#include "codec_helpers.h"

#include <cctype>
#include <iterator>
#include <random>
#include <sstream>

#include "imaging/formats/jpeg.h"
#include "imaging/formats/pdf.h"
#include "imaging/formats/postscript.h"
#include "imaging/io/ieformats.h"
#include "imaging/iobase/ieiotypes.h"
#include "imaging/iobase/ieparams.h"

namespace {

// Runs of every length from 1 up, white and black in turn, shifted per row; some rows blank.
void MakeBilevel(TIEBitmap& b, int W, int H, unsigned Seed)
{
  b.Allocate(W, H, ie1g);
  std::mt19937 gen(Seed);
  for (int y = 0; y < H; y++) {
    bool black = y % 7 == 3;
    int x = 0;
    while (x < W) {
      int run = y % 5 == 0 ? int(gen() % 3000) + 1 : int(gen() % 70) + 1;
      for (int k = 0; k < run && x < W; k++, x++)
        b.SetPixels_ie1g(x, y, !black);
      if (y % 11 != 10) black = !black;
    }
  }
}

void MakeGray(TIEBitmap& b, int W, int H)
{
  b.Allocate(W, H, ie8g);
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++)
      b.SetPixels_ie8(x, y, uint8_t((x * 7 + y * 3) & 255));
}

struct TDoc
{
  TIOParamsVals Params{nullptr};
  std::atomic<bool> Aborted{false};
  TProgressRec Progress;
  TDoc() { Progress.Aborting = &Aborted; }
  // Paper of the image's size, so that one point is one pixel at 72 dpi.
  void FitPaper(TIEBitmap& b)
  {
    Params.PDF_PAPERWIDTH = Params.PS_PAPERWIDTH = b.GetWidth();
    Params.PDF_PAPERHEIGHT = Params.PS_PAPERHEIGHT = b.GetHeight();
  }
};

std::string WritePDF(const std::string& name, TIEBitmap& b, TDoc& d)
{
  const std::string file = Scratch(name);
  TFileStream f(file, fmCreate);
  IEPDFSaveOneStep(&f, &b, d.Params, d.Progress);
  return file;
}

std::string WritePS(const std::string& name, TIEBitmap& b, TDoc& d)
{
  const std::string file = Scratch(name);
  TFileStream f(file, fmCreate);
  IEPostScriptSaveOneStep(&f, &b, d.Params, d.Progress);
  return file;
}

// Whether Text at Pos is shaped like Shape: 'a' a letter, '9' a digit, '#' a digit or a space,
// anything else itself.
bool ShapedAt(const std::string& Text, size_t Pos, const std::string& Shape)
{
  if (Pos > Text.size() || Text.size() - Pos < Shape.size()) return false;
  for (size_t i = 0; i < Shape.size(); i++) {
    const unsigned char c = Text[Pos + i];
    const bool ok = Shape[i] == 'a'   ? std::isalpha(c) != 0
                    : Shape[i] == '9' ? std::isdigit(c) != 0
                    : Shape[i] == '#' ? std::isdigit(c) != 0 || c == ' '
                                      : c == static_cast<unsigned char>(Shape[i]);
    if (!ok) return false;
  }
  return true;
}

// Whether pdfimages -list names an image of 40 x 30 pixels in Colour, encoded as Enc.
bool ListsImage(const std::string& List, const std::string& Colour, const std::string& Enc)
{
  std::istringstream lines(List);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::vector<std::string> w{std::istream_iterator<std::string>(words), {}};
    // page, number, type, width, height, colour, components, bits, encoding, ...
    if (w.size() > 8 && w[2] == "image" && w[3] == "40" && w[4] == "30" && w[5] == Colour && w[8] == Enc)
      return true;
  }
  return false;
}

bool QpdfClean(const std::string& file)
{
  return RunTool("qpdf --check " + file + " >/dev/null") == 0;
}

// Page Page of a PDF as poppler draws it, one sample per point. Poppler smooths images drawn
// at less than four times their size, so the page is drawn at 288 dpi and each 4 x 4 block's
// centre taken.
TRgbImage RenderPDF(const std::string& file, int Page = 1)
{
  const std::string out = file + "-p" + std::to_string(Page);
  RunTool("pdftoppm -r 288 -f " + std::to_string(Page) + " -l " + std::to_string(Page) + " -singlefile " +
          file + " " + out);
  const TRgbImage big = ReadPNM(out + ".ppm");
  TRgbImage im;
  im.W = big.W / 4, im.H = big.H / 4;
  im.Rgb.resize(size_t(im.W) * im.H * 3);
  for (int y = 0; y < im.H; y++)
    for (int x = 0; x < im.W; x++)
      for (int c = 0; c < 3; c++)
        im.Rgb[(size_t(y) * im.W + x) * 3 + c] = big.Rgb[(size_t(4 * y + 2) * big.W + 4 * x + 2) * 3 + c];
  return im;
}

// Page Page of a PostScript file as ghostscript draws it at 72 dpi on W x H points.
TRgbImage RenderPS(const std::string& file, int W, int H, int Page = 1)
{
  const std::string out = file + "-gs%d.ppm";
  RunTool("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=ppmraw -r72 -g" + std::to_string(W) + "x" +
          std::to_string(H) + " -sOutputFile=" + out + " " + file);
  return ReadPNM(file + "-gs" + std::to_string(Page) + ".ppm");
}

double MeanDiff(const TRgbImage& a, const TRgbImage& b)
{
  if (a.Rgb.size() != b.Rgb.size() || a.Rgb.empty()) return 1e9;
  double s = 0;
  for (size_t i = 0; i < a.Rgb.size(); i++)
    s += std::abs(int(a.Rgb[i]) - int(b.Rgb[i]));
  return s / double(a.Rgb.size());
}

} // namespace

// Every compression of each writer on bilevel, gray and colour images: pixel-exact where lossless.
TEST(PSPDF, LosslessPagesRenderExactly)
{
  TIEBitmap bilevel, wide, gray, colour;
  MakeBilevel(bilevel, 203, 61, 1);
  MakeBilevel(wide, 3100, 23, 2); // runs beyond 2560 (the longest make-up code) and long rows
  MakeGray(gray, 77, 40);
  MakePicture(colour, 90, 57);
  struct Case
  {
    const char* Name;
    TIEBitmap* Image;
    TIOPDFCompression Pdf;
    TIOPSCompression Ps;
  };
  const Case cases[] = {
      {"bilevel-none", &bilevel, ioPDF_UNCOMPRESSED, ioPS_RLE},
      {"bilevel-rle", &bilevel, ioPDF_RLE, ioPS_RLE},
      {"bilevel-g4", &bilevel, ioPDF_G4FAX, ioPS_G4FAX},
      {"bilevel-g3", &bilevel, ioPDF_G3FAX2D, ioPS_G3FAX2D},
      {"bilevel-jpeg", &bilevel, ioPDF_JPEG, ioPS_JPEG}, // bilevel pages take the fax coding
      {"bilevel-lzw", &bilevel, ioPDF_LZW, ioPS_RLE},
      {"wide-g4", &wide, ioPDF_G4FAX, ioPS_G4FAX},
      {"wide-g3", &wide, ioPDF_G3FAX2D, ioPS_G3FAX2D},
      {"gray-none", &gray, ioPDF_UNCOMPRESSED, ioPS_RLE},
      {"colour-none", &colour, ioPDF_UNCOMPRESSED, ioPS_RLE},
      {"colour-lzw", &colour, ioPDF_LZW, ioPS_G4FAX}, // CCITT is for bilevel: colour run length
      {"colour-rle", &colour, ioPDF_RLE, ioPS_G3FAX2D},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TRgbImage expected = FromBitmap(*c.Image);
    TDoc d;
    d.FitPaper(*c.Image);
    d.Params.PDF_COMPRESSION = c.Pdf;
    d.Params.PS_COMPRESSION = c.Ps;
    const std::string pdf = WritePDF(std::string(c.Name) + ".pdf", *c.Image, d);
    EXPECT_FALSE(d.Aborted);
    EXPECT_TRUE(QpdfClean(pdf));
    EXPECT_EQ(MaxDiff(RenderPDF(pdf), expected), 0);
    const std::string ps = WritePS(std::string(c.Name) + ".ps", *c.Image, d);
    EXPECT_FALSE(d.Aborted);
    EXPECT_EQ(MaxDiff(RenderPS(ps, c.Image->GetWidth(), c.Image->GetHeight()), expected), 0);
  }
}

// The filter each choice gives, as pdfimages and the PostScript operators show it.
TEST(PSPDF, FiltersAndColourSpacesFollowTheImage)
{
  TIEBitmap bilevel, colour;
  MakeBilevel(bilevel, 40, 30, 3);
  MakePicture(colour, 40, 30);
  struct Case
  {
    TIEBitmap* Image;
    TIOPDFCompression Pdf;
    TIOJPEGColorspace Space;
    const char* Enc; // pdfimages' encoding column
    const char* Colour;
  };
  const Case cases[] = {
      {&bilevel, ioPDF_UNCOMPRESSED, ioJPEG_YCbCr, "image", "gray"},
      {&bilevel, ioPDF_RLE, ioJPEG_YCbCr, "image", "gray"},
      {&bilevel, ioPDF_G4FAX, ioJPEG_YCbCr, "ccitt", "gray"},
      {&bilevel, ioPDF_JPEG, ioJPEG_YCbCr, "ccitt", "gray"},
      {&colour, ioPDF_RLE, ioJPEG_YCbCr, "image", "rgb"},
      {&colour, ioPDF_G4FAX, ioJPEG_YCbCr, "image", "rgb"},
      {&colour, ioPDF_JPEG, ioJPEG_YCbCr, "jpeg", "rgb"},
      {&colour, ioPDF_JPEG, ioJPEG_GRAYLEV, "jpeg", "gray"},
      {&colour, ioPDF_JPEG, ioJPEG_CMYK, "jpeg", "cmyk"},
      {&colour, ioPDF_JPEG, ioJPEG_YCbCrK, "jpeg", "cmyk"},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(i);
    TDoc d;
    d.Params.PDF_COMPRESSION = c.Pdf;
    d.Params.JPEG_COLORSPACE = c.Space;
    const std::string pdf = WritePDF("filters" + std::to_string(i++) + ".pdf", *c.Image, d);
    const std::string list = ToolOutput("pdfimages -list " + pdf);
    EXPECT_TRUE(ListsImage(list, c.Colour, c.Enc)) << list;
  }
  // The stored colour pages of RLE and CCITT choices carry no filter at all.
  TDoc d;
  d.Params.PDF_COMPRESSION = ioPDF_G3FAX2D;
  const std::string text = FileText(WritePDF("colour-g3.pdf", colour, d));
  EXPECT_EQ(text.find("/Filter"), std::string::npos);
}

// The picture a JPEG page should show: our own decoding of the same JPEG stream.
TRgbImage OwnJpegDecode(TIEBitmap& b, TIOParamsVals& Params)
{
  TMemoryStream m;
  std::atomic<bool> aborted{false};
  TProgressRec p;
  p.Aborting = &aborted;
  WriteJPegStream(&m, &b, Params, p);
  m.SetPosition(0);
  TIEBitmap out;
  TIOParamsVals q(nullptr);
  ReadJPegStream(&m, nullptr, &out, q, p, false, false, false, false, true);
  EXPECT_FALSE(aborted);
  return FromBitmap(out);
}

// Gray and colour JPEGs show what our decoder shows (renderers differ in upsampling and rounding
// only); CMYK ones show the picture through each renderer's own CMYK conversion, so only
// roughly, but never inverted.
TEST(PSPDF, JpegPagesRenderWithinTolerance)
{
  TIEBitmap colour;
  MakePicture(colour, 96, 64);
  const TRgbImage original = FromBitmap(colour);
  const std::pair<TIOJPEGColorspace, const char*> spaces[] = {{ioJPEG_YCbCr, "ycc"},
                                                              {ioJPEG_RGB, "rgb"},
                                                              {ioJPEG_GRAYLEV, "gray"},
                                                              {ioJPEG_CMYK, "cmyk"},
                                                              {ioJPEG_YCbCrK, "ycck"}};
  for (const auto& [space, name] : spaces) {
    SCOPED_TRACE(name);
    TDoc d;
    d.FitPaper(colour);
    d.Params.PDF_COMPRESSION = ioPDF_JPEG;
    d.Params.PS_COMPRESSION = ioPS_JPEG;
    d.Params.JPEG_COLORSPACE = space;
    d.Params.JPEG_QUALITY = 95;
    const bool cmyk = space == ioJPEG_CMYK || space == ioJPEG_YCbCrK;
    const TRgbImage want = cmyk ? original : OwnJpegDecode(colour, d.Params);
    const double tolerance = cmyk ? 45.0 : 1.0; // inverted CMYK is off by more than 100
    const std::string pdf = WritePDF(std::string("jpeg-") + name + ".pdf", colour, d);
    EXPECT_TRUE(QpdfClean(pdf));
    EXPECT_LT(MeanDiff(RenderPDF(pdf), want), tolerance);
    const std::string ps = WritePS(std::string("jpeg-") + name + ".ps", colour, d);
    EXPECT_LT(MeanDiff(RenderPS(ps, 96, 64), want), tolerance);
  }
}

// Two pages: objects in the order catalog, resources, then image, content and page per page, then
// the page tree and the information dictionary; images named lm1 and lm2; the placement of a
// 1000 x 500 image on 612 x 792 points; information keys only for texts given.
TEST(PSPDF, PDFDocumentStructure)
{
  TIEBitmap first, second;
  MakePicture(first, 1000, 500);
  MakeBilevel(second, 30, 40, 4);
  TIOParamsVals params(nullptr);
  params.PDF_PAPERWIDTH = 612;
  params.PDF_PAPERHEIGHT = 792;
  params.PDF_COMPRESSION = ioPDF_JPEG;
  params.PDF_KEYWORDS = "a(b)c \\ d";
  params.PDF_SUBJECT = "Gr\xC3\xBC\xC3\x9F"
                       "e \xE2\x9C\x93 \xF0\x9F\x98\x80"; // UTF-8, one character outside the BMP
  std::atomic<bool> aborted{false};
  TProgressRec progress;
  progress.Aborting = &aborted;
  TIEPDFState* state = IEPDFCreate(params);
  IEPDFSave(state, &first, params, progress);
  IEPDFSave(state, &second, params, progress);
  const std::string file = Scratch("structure.pdf");
  {
    TFileStream f(file, fmCreate);
    IEPDFClose(state, &f, params);
  }
  ASSERT_FALSE(aborted);
  ASSERT_TRUE(QpdfClean(file));
  const std::string text = FileText(file);
  const char* kinds[] = {"/Type /Catalog", "/ProcSet [/PDF /ImageB ]",
                         "/Type /XObject", "<< /Length",
                         "/Type /Page\n",  "/Type /XObject",
                         "<< /Length",     "/Type /Page\n",
                         "/Type /Pages",   "<< /Subject"};
  for (int i = 0; i < 10; i++) {
    const std::string head = std::to_string(i + 1) + " 0 obj\n";
    const size_t at = text.find(head);
    ASSERT_NE(at, std::string::npos) << i;
    EXPECT_NE(text.substr(at + head.size(), 40).find(kinds[i]), std::string::npos)
        << i << ": " << text.substr(at, 60);
  }
  EXPECT_EQ(text.find("11 0 obj"), std::string::npos);
  EXPECT_NE(text.find("/XObject << /lm1 3 0 R\n/lm2 6 0 R\n>>"), std::string::npos);
  EXPECT_NE(text.find("stream\nq\n612 0 0 306 0 486 cm\n/lm1 Do\nQ\nendstream"), std::string::npos);
  EXPECT_NE(text.find("/Filter /CCITTFaxDecode\n/DecodeParms << /K 1\n/BlackIs1 true\n/Columns 30\n/Rows 40\n"
                      "/EndOfLine false\n/Uncompressed true\n/EncodedByteAlign false\n/EndOfBlock false\n>>"),
            std::string::npos);
  EXPECT_EQ(text.find("/Title"), std::string::npos);
  EXPECT_EQ(text.find("/Author"), std::string::npos);
  EXPECT_NE(text.find("/Keywords (a\\(b\\)c \\\\ d)"), std::string::npos);
  const std::string info = ToolOutput("pdfinfo -enc UTF-8 " + file);
  EXPECT_NE(info.find("Pages:           2"), std::string::npos) << info;
  EXPECT_NE(info.find("Page size:       612 x 792 pts"), std::string::npos) << info;
  EXPECT_NE(info.find(" a(b)c \\ d\n"), std::string::npos) << info;
  EXPECT_NE(info.find(" Gr\xC3\xBC\xC3\x9F"
                      "e \xE2\x9C\x93 \xF0\x9F\x98\x80\n"),
            std::string::npos)
      << info;
  const size_t date = info.find_first_not_of(' ', info.find("CreationDate:") + 13);
  EXPECT_TRUE(ShapedAt(info, date, "aaa aaa ## 99:99:99 9999")) << info;
}

TEST(PSPDF, PDFTextStrings)
{
  EXPECT_EQ(IEPDFTextString("plain"), "plain");
  EXPECT_EQ(IEPDFTextString("\xC3\xA9"), std::string("\xFE\xFF\x00\xE9", 4));
  EXPECT_EQ(IEPDFTextString("\xF0\x9F\x98\x80"), std::string("\xFE\xFF\xD8\x3D\xDE\x00", 6));
  // Not UTF-8 (a lone continuation byte, an overlong form, a cut sequence): one U+FFFD per byte.
  EXPECT_EQ(IEPDFTextString("\x80"), std::string("\xFE\xFF\xFF\xFD", 4));
  EXPECT_EQ(IEPDFTextString("\xC0\xAF"), std::string("\xFE\xFF\xFF\xFD\xFF\xFD", 6));
  EXPECT_EQ(IEPDFTextString("a\xE2\x9C"), std::string("\xFE\xFF\x00"
                                                      "a\xFF\xFD\xFF\xFD",
                                                      8));
}

// The header, the placement of a 200 x 100 image on 595 x 842 points, page comments and the page
// count of a two-page document; a colour page asked for CCITT is run-length coded; a title
// cannot end its comment line; the data count lands a DSC reader on "%%EndData".
TEST(PSPDF, PostScriptDocumentStructure)
{
  TIEBitmap colour, bilevel;
  MakePicture(colour, 200, 100);
  MakeBilevel(bilevel, 64, 64, 5);
  TIOParamsVals params(nullptr);
  params.PS_TITLE = "two\r\nshowpage (pages)";
  params.PS_COMPRESSION = ioPS_G4FAX;
  std::atomic<bool> aborted{false};
  TProgressRec progress;
  progress.Aborting = &aborted;
  TMemoryStream m;
  TIEPostScriptState* state = IEPostScriptCreate(&m, params);
  IEPostScriptSave(state, &m, &colour, params, progress);
  EXPECT_EQ(params.BITSPERSAMPLE, 8);
  EXPECT_EQ(params.SAMPLESPERPIXEL, 3);
  IEPostScriptSave(state, &m, &bilevel, params, progress);
  EXPECT_EQ(params.BITSPERSAMPLE, 1);
  EXPECT_EQ(params.SAMPLESPERPIXEL, 1);
  IEPostScriptClose(state, &m);
  ASSERT_FALSE(aborted);
  const std::string text(static_cast<const char*>(m.Memory()), size_t(m.Size()));
  EXPECT_EQ(text.substr(0, 78),
            "%!PS-Adobe-3.0\r\n%%Creator: VavevOd\r\n%%Title: (two\\015\\012showpage \\(pages\\))\r\n");
  const size_t date = text.find("%%CreationDate: ") + 16;
  EXPECT_TRUE(ShapedAt(text, date, "aaa aaa 99 99:99:99 9999")) << text.substr(0, 200);
  const std::string comments = "\r\n%%DocumentData: Clean7Bit\r\n%%LanguageLevel: 2\r\n%%Pages: 2     \r\n"
                               "%%BoundingBox: 0 0 594 841\r\n%%EndComments\r\n%%BeginProlog\r\n"
                               "10 dict begin\r\n%%EndProlog\r\n%%Page: 1 1\r\n";
  EXPECT_EQ(text.compare(date + 24, comments.size(), comments), 0) << text.substr(0, 400);
  EXPECT_NE(
      text.find("%%Page: 1 1\r\n0 842 translate\r\n595 -297 scale\r\n200 100 8\r\n[ 200 0 0 100 0 0 ]\r\n"
                "/rstr 200 string def\r\n/gstr 200 string def\r\n/bstr 200 string def\r\n"
                "{currentfile /ASCII85Decode filter /RunLengthDecode filter rstr readstring pop}\r\n"),
      std::string::npos);
  EXPECT_NE(text.find("%%Page: 2 2\r\n0 842 translate\r\n595 -595 scale\r\n64 64 1\r\n[ 64 0 0 64 0 0 ]\r\n"
                      "currentfile /ASCII85Decode filter << /K -1 /BlackIs1 true /Columns 64 /Rows 64"),
            std::string::npos);
  const std::string trailer = "showpage\r\n%%Trailer\r\nend\r\n%%EOF\r\n";
  EXPECT_TRUE(text.size() > trailer.size() && text.substr(text.size() - trailer.size()) == trailer);
  for (size_t at = text.find("%%BeginData:"); at != std::string::npos;
       at = text.find("%%BeginData:", at + 1)) {
    const size_t eol = text.find("\r\n", at) + 2;
    const long count = std::stol(text.substr(at + 12));
    EXPECT_EQ(text.substr(eol + size_t(count), 11), "%%EndData\r\n");
  }
  const std::string file = Scratch("structure.ps");
  m.SaveToFile(file);
  EXPECT_EQ(MaxDiff(RenderPS(file, 595, 842, 2), TRgbImage{}), -1); // a page 2 exists...
  EXPECT_EQ(ReadPNM(file + "-gs3.ppm").W, 0);                       // ...and no third
}

// Twenty pages, bilevel G4 and JPEG pages in turn: the viewers count them and draw the first and
// the last as they were.
TEST(PSPDF, TwentyPages)
{
  TIEBitmap bilevel, colour;
  MakeBilevel(bilevel, 120, 90, 6);
  MakePicture(colour, 120, 90);
  TIOParamsVals params(nullptr);
  params.PDF_PAPERWIDTH = params.PS_PAPERWIDTH = 120;
  params.PDF_PAPERHEIGHT = params.PS_PAPERHEIGHT = 90;
  std::atomic<bool> aborted{false};
  TProgressRec progress;
  progress.Aborting = &aborted;
  const std::string pdf = Scratch("twenty.pdf"), ps = Scratch("twenty.ps");
  {
    TFileStream fpdf(pdf, fmCreate), fps(ps, fmCreate);
    TIEPDFState* d = IEPDFCreate(params);
    TIEPostScriptState* s = IEPostScriptCreate(&fps, params);
    for (int i = 0; i < 20; i++) {
      const bool even = i % 2 == 0;
      params.PDF_COMPRESSION = even ? ioPDF_G4FAX : ioPDF_LZW;
      params.PS_COMPRESSION = even ? ioPS_G4FAX : ioPS_RLE;
      IEPDFSave(d, even ? &bilevel : &colour, params, progress);
      IEPostScriptSave(s, &fps, even ? &bilevel : &colour, params, progress);
    }
    IEPDFClose(d, &fpdf, params);
    IEPostScriptClose(s, &fps);
  }
  ASSERT_FALSE(aborted);
  EXPECT_TRUE(QpdfClean(pdf));
  EXPECT_NE(ToolOutput("pdfinfo " + pdf).find("Pages:           20\n"), std::string::npos);
  EXPECT_EQ(MaxDiff(RenderPDF(pdf, 1), FromBitmap(bilevel)), 0);
  EXPECT_EQ(MaxDiff(RenderPDF(pdf, 20), FromBitmap(colour)), 0);
  EXPECT_NE(FileText(ps).find("%%Pages: 20    \r\n"), std::string::npos);
  EXPECT_EQ(MaxDiff(RenderPS(ps, 120, 90, 1), FromBitmap(bilevel)), 0);
  EXPECT_EQ(MaxDiff(ReadPNM(ps + "-gs20.ppm"), FromBitmap(colour)), 0);
  EXPECT_EQ(ReadPNM(ps + "-gs21.ppm").W, 0);
}

// No LZW compressor anywhere: the page is stored uncompressed instead of calling nothing.
TEST(PSPDF, LzwWithoutCompressorStoresThePage)
{
  TIEBitmap colour;
  MakePicture(colour, 33, 21);
  TDoc d;
  d.FitPaper(colour);
  d.Params.PDF_COMPRESSION = ioPDF_LZW;
  d.Params.TIFF_LZWCompFunc = nullptr;
  const TTIFFLZWCompFunc saved = DefTIFF_LZWCOMPFUNC;
  DefTIFF_LZWCOMPFUNC = nullptr;
  const std::string pdf = WritePDF("nolzw.pdf", colour, d);
  DefTIFF_LZWCOMPFUNC = saved;
  EXPECT_FALSE(d.Aborted);
  EXPECT_EQ(FileText(pdf).find("/Filter"), std::string::npos);
  EXPECT_EQ(MaxDiff(RenderPDF(pdf), FromBitmap(colour)), 0);
}

// A page that cannot be made (no image, no paper) aborts and leaves the one-step stream empty
// and a multi-page document as it was.
TEST(PSPDF, FailedPagesLeaveNothingBehind)
{
  TIEBitmap empty, good;
  MakePicture(good, 10, 10);
  for (int kind = 0; kind < 2; kind++) {
    SCOPED_TRACE(kind);
    TIEBitmap* image = kind == 0 ? &empty : &good;
    TDoc d;
    if (kind == 1) d.Params.PDF_PAPERWIDTH = d.Params.PS_PAPERWIDTH = 0;
    TMemoryStream a, b;
    IEPDFSaveOneStep(&a, image, d.Params, d.Progress);
    EXPECT_TRUE(d.Aborted);
    d.Aborted = false;
    IEPostScriptSaveOneStep(&b, image, d.Params, d.Progress);
    EXPECT_TRUE(d.Aborted);
    EXPECT_EQ(a.Size() + b.Size(), 0);
  }
  TDoc d;
  TMemoryStream m;
  TIEPostScriptState* s = IEPostScriptCreate(&m, d.Params);
  IEPostScriptSave(s, &m, &good, d.Params, d.Progress);
  IEPostScriptSave(s, &m, &empty, d.Params, d.Progress);
  IEPostScriptClose(s, &m);
  const std::string text(static_cast<const char*>(m.Memory()), size_t(m.Size()));
  EXPECT_NE(text.find("%%Pages: 1     "), std::string::npos);
  EXPECT_EQ(text.find("%%Page: 2"), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 6), "%EOF\r\n");
}

// The registry knows both formats as written only, and its write functions make documents.
TEST(PSPDF, RegistryRowsWriteOnly)
{
  TIEBitmap colour;
  MakePicture(colour, 16, 16);
  for (const int32_t id : {ioPS, ioPDF}) {
    const TIEFileFormatInfo* info = IEFileFormatGetInfo(id);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->ReadFunction, nullptr);
    ASSERT_NE(info->WriteFunction, nullptr);
    TDoc d;
    TMemoryStream m;
    info->WriteFunction(&m, &colour, d.Params, d.Progress);
    EXPECT_FALSE(d.Aborted);
    const std::string head(static_cast<const char*>(m.Memory()), 8);
    EXPECT_EQ(head, id == ioPS ? "%!PS-Ado" : "%PDF-1.4");
  }
}

// A document written after other data in a stream counts its offsets from its own header.
TEST(PSPDF, PDFAfterOtherDataInAStream)
{
  TIEBitmap colour;
  MakePicture(colour, 12, 12);
  TDoc d;
  TMemoryStream m;
  const std::string before(100, 'x');
  m.WriteBuffer(before.data(), 100);
  IEPDFSaveOneStep(&m, &colour, d.Params, d.Progress);
  ASSERT_FALSE(d.Aborted);
  const auto* p = static_cast<const uint8_t*>(m.Memory());
  const std::string file = Scratch("after-data.pdf");
  WriteBytes(file, std::vector<uint8_t>(p + 100, p + m.Size()));
  EXPECT_TRUE(QpdfClean(file)); // qpdf fails on offsets that miss their objects
}
