// Printing: the page arithmetic on a canvas of known resolution, the print-preview settings
// and their stream, a job printed into a PDF file (checked with pdfinfo and rendered back with
// pdftoppm), and the page preview.
#include <gtest/gtest.h>

#include <QPageLayout>
#include <QPrinter>

#include <cstdio>
#include <fstream>

#include "imaging/core/iebitmap.h"
#include "imaging/io/vavevodio.h"
#include "platform/graphics/canvas.h"
#include "platform/graphics/graphics.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"
#include "platform/ui/printers.h"
#include "tests/core/tempdir.h"
#include "tests/support/magick.h"
#include "tests/support/programs.h"

namespace {
// The bounding box of the pixels of bitmap B that satisfy Is.
template <typename F> TRect Box(TBitmap& B, F Is)
{
  // The box starts inside out, so the first matching pixel sets all four sides. With no match it
  // stays that way, with Right and Bottom at -1.
  TRect r{B.Width(), B.Height(), -1, -1};
  for (int y = 0; y < B.Height(); ++y)
    for (int x = 0; x < B.Width(); ++x)
      if (Is(B.GetPixel(x, y))) {
        r.Left = std::min(r.Left, x), r.Top = std::min(r.Top, y);
        // Right and Bottom lie one past the last match, so Right - Left is the width in pixels.
        r.Right = std::max(r.Right, x + 1), r.Bottom = std::max(r.Bottom, y + 1);
      }
  return r;
}

bool Red(TColor c)
{
  // TColor keeps red in the low byte, then green, then blue. The thresholds leave room for colours
  // softened by scaling or rendering.
  return (c & 0xFF) > 200 && ((c >> 8) & 0xFF) < 60 && ((c >> 16) & 0xFF) < 60;
}

struct Print : testing::Test
{
  TPrivateTempDir dir;
  TVavevOdIO io{nullptr};
  void SetUp() override
  {
    io.IEBitmap()->Allocate(300, 150, ie24RGB);
    io.IEBitmap()->Fill(0);
    for (int y = 0; y < 150; ++y)
      for (int x = 0; x < 300; ++x)
        io.IEBitmap()->SetPixels_ie24RGB(x, y, CreateRGB(255, 0, 0));
    // At 150 per inch the 300 x 150 image has a natural size of 2 x 1 inches. The positions
    // expected below rest on this.
    io.Params()->SetDpiX(150);
    io.Params()->SetDpiY(150);
  }
};
} // namespace

TEST_F(Print, PlacesTheImageByThePageArithmetic)
{
  // Letter at 100 per inch, 1-inch margins: 300 x 150 at 150 per inch is 2 x 1 inches.
  TBitmap page;
  page.SetPixelFormat(pf24bit);
  page.SetSize(850, 1100);
  // The margins leave 6.5 inches of width, so centring puts the left edge at 1 + (6.5 - 2) / 2 =
  // 3.25 inches, pixel 325. The top edge sits on the 1-inch margin, pixel 100.
  io.PrintImageEx(page.Canvas(), 100, 100, 8.5, 11, 1, 1, 1, 1, ievpTOP, iehpCENTER, iesNORMAL, 0, 0, 1);
  TRect r = Box(page, Red);
  EXPECT_EQ(r.Left, 325);
  EXPECT_EQ(r.Top, 100);
  EXPECT_EQ(r.Right, 525);
  EXPECT_EQ(r.Bottom, 200);

  // Passing through 0 x 0 drops the first drawing, whose red pixels would otherwise enlarge the
  // second box.
  page.SetSize(0, 0);
  page.SetSize(850, 1100);
  // Fitting to 6.5 inches of width gives a height of 3.25 inches, 325 pixels. Bottom alignment
  // ends it at 11 - 1 = 10 inches, pixel 1000.
  io.PrintImageEx(page.Canvas(), 100, 100, 8.5, 11, 1, 1, 1, 1, ievpBOTTOM, iehpRIGHT, iesFITTOPAGE, 0, 0, 1);
  r = Box(page, Red); // 6.5 inches wide keeps 2:1 and touches the sides of the usable area
  EXPECT_EQ(r.Left, 100);
  EXPECT_EQ(r.Right, 750);
  EXPECT_EQ(r.Bottom, 1000);
  EXPECT_EQ(r.Bottom - r.Top, 325);
}

TEST_F(Print, ShrinkingUsesThePrintingFilter)
{
  TIEBitmap* b = io.IEBitmap();
  // In a one-pixel checkerboard, averaging neighbours yields middle grays, while picking single
  // pixels yields only black and white. Counting grays thus tells whether a filter ran.
  for (int y = 0; y < 150; ++y)
    for (int x = 0; x < 300; ++x)
      b->SetPixels_ie24RGB(x, y, (x + y) % 2 ? CreateRGB(255, 255, 255) : CreateRGB(0, 0, 0));
  // Draws the board Inches wide and half as high, which keeps its 2:1 shape, and counts the middle
  // grays. At 100 per inch, 1.5 inches squeeze 300 pixels into 150, while 3.0 inches give each
  // pixel its own place.
  auto grays = [&](TResampleFilter Filter, double Inches) {
    io.PrintingFilter = Filter;
    TBitmap page;
    page.SetPixelFormat(pf24bit);
    page.SetSize(400, 400);
    io.PrintImagePosEx(page.Canvas(), 100, 100, 0, 0, Inches, Inches / 2, 1);
    int n = 0;
    // The sampled area, 90 * 40 = 3600 pixels, lies inside the smaller drawing of 150 x 75 and
    // clear of its edges.
    for (int y = 5; y < 45; ++y)
      for (int x = 5; x < 95; ++x)
        n += (page.GetPixel(x, y) & 0xFF) > 40 && (page.GetPixel(x, y) & 0xFF) < 215;
    return n;
  };
  EXPECT_GT(grays(rfFastLinear, 1.5), 1000); // shrunk by half: averaged
  EXPECT_EQ(grays(rfNone, 1.5), 0);
  EXPECT_EQ(grays(rfFastLinear, 3.0), 0); // enlarged: never filtered
}

TEST_F(Print, PreviewParamsKeepTheirValues)
{
  TIOPrintPreviewParams p;
  EXPECT_EQ(p.GetProperty("SIZE"), "1");
  // Property names match regardless of case, and the control character inside this one does not
  // stop the match.
  p.SetProperty("pOs\x01ition", "4");
  EXPECT_EQ(p.Position, ppCenter);
  p.SetProperty("POSITION", "99"); // no such position: ignored
  EXPECT_EQ(p.Position, ppCenter);
  p.SetProperty("marginleft", "0.75");
  p.SetProperty("GAMMA", "2.2");
  p.Size = psSpecifiedSize;
  p.Width = 3.5;
  TMemoryStream m;
  p.SaveToStream(&m);
  // Pins the length of the stored settings: a field added or resized changes it and breaks reading
  // of earlier files.
  EXPECT_EQ(m.Size(), 58);
  TIOPrintPreviewParams q;
  // Saving leaves the position at the end, so the stream must be rewound before it is read.
  m.SetPosition(0);
  q.LoadFromStream(&m);
  for (const char* k : {"MARGINTOP", "MARGINLEFT", "MARGINRIGHT", "MARGINBOTTOM", "POSITION", "SIZE", "WIDTH",
                        "HEIGHT", "GAMMA"})
    EXPECT_EQ(q.GetProperty(k), p.GetProperty(k)) << k;
  // An unknown key answers with an empty string instead of raising an error.
  EXPECT_EQ(q.GetProperty("NOSUCHKEY"), "");
  q.SaveToFile(dir.Path + "pp.bin");
  TIOPrintPreviewParams r;
  r.LoadFromFile(dir.Path + "pp.bin");
  EXPECT_DOUBLE_EQ(r.MarginLeft, 0.75);
  TMemoryStream shortStream;
  shortStream.WriteBuffer("abc", 3);
  shortStream.SetPosition(0);
  // Three bytes can't hold the settings, so the read raises an error. The Gamma loaded from the
  // file before must survive it.
  EXPECT_THROW(r.LoadFromStream(&shortStream), EReadError);
  EXPECT_DOUBLE_EQ(r.Gamma, 2.2);
}

TEST_F(Print, AJobPrintedIntoAPDFFile)
{
  if (!TestProgramOnPath("pdfinfo") || !TestProgramOnPath("pdftoppm"))
    GTEST_SKIP() << "poppler-utils are not installed";
  const std::string pdf = dir.Path + "job.pdf";
  TPrinter* p = Printer();
  // The output file has to be named before BeginDoc, which starts the job.
  p->SetOutputFileName(pdf);
  p->SetTitle("periph test");
  p->BeginDoc();
  // With no canvas given, the image goes to the current page of the open print job.
  io.PrintImage(nullptr, 1, 1, 1, 1, ievpCENTER, iehpCENTER, iesSPECIFIEDSIZE, 2, 1, 1);
  p->NewPage();
  io.PrintImage(nullptr, 1, 1, 1, 1, ievpTOP, iehpLEFT, iesNORMAL, 0, 0, 1);
  // The job must be ended before the outside programs read the file, because the PDF is complete
  // only then.
  p->EndDoc();
  const std::string info = TestCommandOutput("pdfinfo '" + pdf + "'");
  const size_t pages = info.find("Pages:");
  ASSERT_NE(pages, std::string::npos) << info;
  // "Pages:" is six characters long, and stoi skips the blanks before the number.
  EXPECT_EQ(std::stoi(info.substr(pages + 6)), 2) << info;
  // The paper and its printable area are taken from the printer, since they depend on the
  // machine's defaults.
  const QPageLayout layout = p->Handle()->pageLayout();
  const QRectF full = layout.fullRect(QPageLayout::Inch), paint = layout.paintRect(QPageLayout::Inch);
  // Page 1 rendered at 50 per inch: the 2 x 1 inch image centred in the margins.
  ASSERT_EQ(std::system(("pdftoppm -r 50 -f 1 -l 1 '" + pdf + "' '" + dir.Path + "pg'").c_str()), 0);
  std::string ppm;
  // pdftoppm adds the page number to the name it is given, so the picture is looked up by
  // extension. Only one page was rendered, hence only one can match.
  for (const auto& f : std::filesystem::directory_iterator(dir.Path))
    if (f.path().extension() == ".ppm") ppm = f.path();
  int w = 0, h = 0;
  const std::vector<uint8_t> rgb = ReadPPM(ppm, w, h);
  ASSERT_GT(w, 0);
  EXPECT_NEAR(w, full.width() * 50, 1);
  int left = w, top = h, right = 0, bottom = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // The pixels lie row by row, three bytes each; size_t is applied before the last
      // multiplication.
      const uint8_t* q = &rgb[size_t(y * w + x) * 3];
      if (q[0] > 200 && q[1] < 60 && q[2] < 60)
        left = std::min(left, x), top = std::min(top, y), right = std::max(right, x + 1),
        bottom = std::max(bottom, y + 1);
    }
  // Equal margins on all sides leave the centre of the printable area where it was, so that is
  // where the image's centre must be, at 50 pixels per inch.
  const double cx = (paint.left() + paint.width() / 2) * 50, cy = (paint.top() + paint.height() / 2) * 50;
  // Two inches at 50 per inch are 100 pixels; the tolerance of 2 covers rounding and softened
  // edges.
  EXPECT_NEAR(right - left, 100, 2);
  EXPECT_NEAR(bottom - top, 50, 2);
  EXPECT_NEAR((left + right) / 2.0, cx, 2);
  EXPECT_NEAR((top + bottom) / 2.0, cy, 2);
}

TEST_F(Print, PreviewDrawsTheScaledPageWithItsMargins)
{
  TBitmap preview;
  // The room is 305 x 405, and the checks below expect the page to stay within 300 x 400.
  io.PreviewPrintImage(&preview, 305, 405, nullptr, 1, 1, 1, 1, ievpCENTER, iehpCENTER, iesFITTOPAGE, 0, 0,
                       1);
  EXPECT_LE(preview.Width(), 300);
  EXPECT_LE(preview.Height(), 400);
  EXPECT_TRUE(preview.Width() >= 298 || preview.Height() >= 398); // the page fills the room on one side
  const TRect r = Box(preview, Red);
  EXPECT_GT(r.Right - r.Left, preview.Width() / 2);
  EXPECT_NEAR((r.Left + r.Right) / 2.0, preview.Width() / 2.0, 2);
  int dark = 0; // the dashed outline, inverted over white
  // Only the top eighth is scanned, and only exact black counts, so the red image can't add to the
  // sum.
  for (int x = 0; x < preview.Width(); ++x)
    for (int y = 0; y < preview.Height() / 8; ++y)
      dark += preview.GetPixel(x, y) == clBlack;
  EXPECT_GT(dark, 20);
}

TEST_F(Print, PreviewDialogOfATinyImageIsRefused)
{
  io.IEBitmap()->Allocate(1, 1, ie24RGB);
  // The refusal must come back at once, as there is no user to close a dialog.
  EXPECT_FALSE(io.DoPrintPreviewDialog(iedtDialog, "task", false, "caption"));
}

TEST_F(Print, CallsInUnusualOrders)
{
  TPrinter* p = Printer();
  // Ending a job or turning a page without an open job is an error, not a silent no-op.
  EXPECT_THROW(p->EndDoc(), EInvalidOperation);
  EXPECT_THROW(p->NewPage(), EInvalidOperation);
  p->SetOutputFileName(dir.Path + "twice.pdf");
  p->BeginDoc();
  // The second BeginDoc throws without closing the first job, so Abort still has one to end.
  EXPECT_THROW(p->BeginDoc(), EInvalidOperation);
  p->Abort();
  EXPECT_FALSE(p->Printing());
  // The calls below get an empty image, a resolution of 0 and a null canvas. They must return
  // without raising anything and leave the page white.
  io.IEBitmap()->Allocate(0, 0, ie24RGB);
  TBitmap page;
  page.SetPixelFormat(pf24bit);
  page.SetSize(50, 50);
  io.PrintImageEx(page.Canvas(), 0, 0, 8.5, 11, 1, 1, 1, 1, ievpTOP, iehpLEFT, iesFITTOPAGE, 0, 0, 1);
  io.PrintImagePosEx(page.Canvas(), 100, 100, 0, 0, 1, 1, 1);
  io.PrintImagePosEx(nullptr, 100, 100, 0, 0, 1, 1, 1);
  EXPECT_EQ(page.GetPixel(10, 10), clWhite);
}
