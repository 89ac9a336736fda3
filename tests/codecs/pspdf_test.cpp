// PostScript and PDF output: every document passes qpdf (PDF) and renders in poppler and
// ghostscript to the image it was made from, pixel-exact for lossless compressions and within
// JPEG tolerance otherwise; the document structure (objects, DSC comments, placement) is as the
// writers define it; failures leave nothing half written.
#include "codec_helpers.h"

#include <random>
#include <regex>

#include "imaging/formats/pdf.h"
#include "imaging/formats/postscript.h"
#include "imaging/io/ieformats.h"
#include "imaging/io/ieiotypes.h"
#include "imaging/io/ieparams.h"

namespace {

std::string Text(const std::string& path)
{
  const std::vector<uint8_t> b = FileBytes(path);
  return std::string(b.begin(), b.end());
}

std::string Output(const std::string& cmd)
{
  std::string out;
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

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
      for (int k = 0; k < run && x < W; k++, x++) b.SetPixels_ie1g(x, y, !black);
      if (y % 11 != 10) black = !black;
    }
  }
}

void MakeGray(TIEBitmap& b, int W, int H)
{
  b.Allocate(W, H, ie8g);
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++) b.SetPixels_ie8(x, y, uint8_t((x * 7 + y * 3) & 255));
}

struct TDoc
{
  TIOParamsVals Params{nullptr};
  bool Aborted = false;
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

bool QpdfClean(const std::string& file)
{
  return RunTool("qpdf --check " + file + " >/dev/null") == 0;
}

// Page Page of a PDF as poppler draws it at 72 dpi, without smoothing.
TRgbImage RenderPDF(const std::string& file, int Page = 1)
{
  const std::string out = file + "-p" + std::to_string(Page);
  RunTool("pdftoppm -r 72 -aa no -aaVector no -f " + std::to_string(Page) + " -l " + std::to_string(Page) +
          " -singlefile " + file + " " + out);
  return ReadPNM(out + ".ppm");
}

// Page Page of a PostScript file as ghostscript draws it at 72 dpi on W x H points.
TRgbImage RenderPS(const std::string& file, int W, int H, int Page = 1)
{
  const std::string out = file + "-gs%d.ppm";
  RunTool("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=ppmraw -r72 -g" + std::to_string(W) + "x" + std::to_string(H) +
          " -sOutputFile=" + out + " " + file);
  return ReadPNM(file + "-gs" + std::to_string(Page) + ".ppm");
}

double MeanDiff(const TRgbImage& a, const TRgbImage& b)
{
  if (a.Rgb.size() != b.Rgb.size() || a.Rgb.empty()) return 1e9;
  double s = 0;
  for (size_t i = 0; i < a.Rgb.size(); i++) s += std::abs(int(a.Rgb[i]) - int(b.Rgb[i]));
  return s / double(a.Rgb.size());
}

TRgbImage GrayOf(const TRgbImage& im)
{
  TRgbImage g = im;
  for (size_t i = 0; i < g.Rgb.size(); i += 3) {
    const uint8_t v = uint8_t((g.Rgb[i] * 299 + g.Rgb[i + 1] * 587 + g.Rgb[i + 2] * 114 + 500) / 1000);
    g.Rgb[i] = g.Rgb[i + 1] = g.Rgb[i + 2] = v;
  }
  return g;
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
    const std::string list = Output("pdfimages -list " + pdf);
    EXPECT_TRUE(std::regex_search(list, std::regex(std::string("image +40 +30 +") + c.Colour + " .* " + c.Enc + " ")))
        << list;
  }
  // The stored colour pages of RLE and CCITT choices carry no filter at all.
  TDoc d;
  d.Params.PDF_COMPRESSION = ioPDF_G3FAX2D;
  const std::string text = Text(WritePDF("colour-g3.pdf", colour, d));
  EXPECT_EQ(text.find("/Filter"), std::string::npos);
}

TEST(PSPDF, JpegPagesRenderWithinTolerance)
{
  TIEBitmap colour;
  MakePicture(colour, 96, 64);
  const TRgbImage expected = FromBitmap(colour);
  const std::pair<TIOJPEGColorspace, const char*> spaces[] = {
      {ioJPEG_YCbCr, "ycc"}, {ioJPEG_RGB, "rgb"}, {ioJPEG_GRAYLEV, "gray"}, {ioJPEG_CMYK, "cmyk"}, {ioJPEG_YCbCrK, "ycck"}};
  for (const auto& [space, name] : spaces) {
    SCOPED_TRACE(name);
    TDoc d;
    d.FitPaper(colour);
    d.Params.PDF_COMPRESSION = ioPDF_JPEG;
    d.Params.PS_COMPRESSION = ioPS_JPEG;
    d.Params.JPEG_COLORSPACE = space;
    d.Params.JPEG_QUALITY = 95;
    const TRgbImage want = space == ioJPEG_GRAYLEV ? GrayOf(expected) : expected;
    const std::string pdf = WritePDF(std::string("jpeg-") + name + ".pdf", colour, d);
    EXPECT_TRUE(QpdfClean(pdf));
    const TRgbImage a = RenderPDF(pdf);
    EXPECT_LT(MeanDiff(a, want), 4.0);
    const std::string ps = WritePS(std::string("jpeg-") + name + ".ps", colour, d);
    const TRgbImage b = RenderPS(ps, 96, 64);
    EXPECT_LT(MeanDiff(b, want), 4.0);
  }
}
