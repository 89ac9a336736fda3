// The print forms of one image: the field rules (units, steps, defaults for text that is no
// number), and the page as it reaches a PDF file, read back by poppler, ghostscript and qpdf.
#include <gtest/gtest.h>

#include <QPageLayout>
#include <QPageSize>
#include <QPrinter>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "imaging/core/iebitmap.h"
#include "imaging/core/ieimagingannot.h"
#include "imaging/core/iewindows.h"
#include "imaging/core/iewords_messages.h"
#include "imaging/dialogs/ieprint.h"
#include "imaging/io/vavevodio.h"
#include "imaging/vect/ievobjects.h"
#include "imaging/vect/vavevodvect.h"
#include "platform/rtl/exceptions.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/printdialogs.h"
#include "platform/ui/printers.h"
#include "tests/support/commalocale.h"
#include "tests/support/programs.h"

namespace {

std::unique_ptr<TIEBitmap> Picture(int W, int H, uint8_t Grey = 0)
{
  auto b = std::make_unique<TIEBitmap>(W, H, ie24RGB);
  for (int y = 0; y < H; ++y) {
    auto* row = static_cast<uint8_t*>(b->GetScanLine(y));
    for (int x = 0; x < W * 3; ++x)
      row[x] = Grey ? Grey : uint8_t((x + y) & 0x7F);
  }
  return b;
}

// The process's printer as a Letter PDF sheet without margins, writing File.
void LetterPdf(const std::string& File)
{
  TPrinter* p = Printer();
  p->SetPrinterName("");
  p->SetOutputFileName(File);
  p->Handle()->setPageSize(QPageSize(QPageSize::Letter));
  p->Handle()->setFullPage(true);
  p->Handle()->setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Inch);
}

std::string Scratch(const std::string& Name)
{
  const std::string dir = std::string(std::getenv("HOME")) + "/print";
  std::filesystem::create_directories(dir);
  return dir + "/" + Name;
}

// pdfinfo's report with each run of blanks made one.
std::string PdfInfo(const std::string& Pdf)
{
  return TestCommandOutput("pdfinfo '" + Pdf + "' | tr -s ' '");
}

struct Form2
{
  std::unique_ptr<TIEBitmap> Image = Picture(300, 150);
  TVavevOdIO IO{nullptr};
  TfiePrnForm2 Form{nullptr};
  explicit Form2(TIEDialogsMeasureUnit Unit = ieduInches)
  {
    IO.SetAttachedIEBitmap(Image.get());
    IO.Params()->DPIX = IO.Params()->DPIY = 150;
    Form.IO = &IO;
    Form.Params = &IO.PrintPreviewParams;
    Form.MeasureUnit = Unit;
    Form.SetLanguage(msEnglish);
  }
};

} // namespace

TEST(PrintForms, NumberFormat)
{
  EXPECT_EQ(IEFloatToStrG(2.54, 4, 4), "2.54");
  EXPECT_EQ(IEFloatToStrG(1 * 0.3937007874015748, 4, 4), "0.3937");
  EXPECT_EQ(IEFloatToStrG(6, 4, 4), "6");
  EXPECT_EQ(IEFloatToStrG(0.005 - 0.01 < 0 ? 0 : 1, 4, 4), "0");
  EXPECT_EQ(IEFloatToStrG(12346, 4, 4), "1.235E+0004");
  EXPECT_EQ(IEFieldToFloat("nan", 7), 7);
  EXPECT_EQ(IEFieldToFloat("1e308", 7), 7);
  EXPECT_EQ(IEFieldToFloat("-inf", 7), 7);
  EXPECT_EQ(IEFieldToFloat("2.5", 7), 2.5);
  // "." whatever the locale, its zeros cut (printf wrote "6,000" and "2,54" under de_DE).
  IE_NEED_COMMA_LOCALE(comma);
  EXPECT_EQ(IEFloatToStrG(2.54, 4, 4), "2.54");
  EXPECT_EQ(IEFloatToStrG(6, 4, 4), "6");
  EXPECT_EQ(IEFloatToStrG(12346, 4, 4), "1.235E+0004");
}

TEST(PrintForms, FieldRules)
{
  {
    Form2 f(ieduSelectableDefCm);
    f.Form.FormActivate();
    EXPECT_TRUE(f.Form.C["GroupBox6"].Visible);
    EXPECT_EQ(f.Form.C["ComboBox2"].ItemIndex, 1);
    EXPECT_EQ(f.Form.C["Edit1"].Text, "2.54"); // one inch, kept in inches
    EXPECT_DOUBLE_EQ(f.Form.ReadArgs().MarginTop, 1.0);
    EXPECT_EQ(f.Form.C["GroupBox1"].Text, " Margins (cm) ");
  }
  {
    Form2 f(ieduSelectableDefInches);
    f.Form.FormActivate();
    f.Form.C["ComboBox2"].ItemIndex = 1;
    f.Form.ComboBox2Change();
    EXPECT_EQ(f.Form.C["Edit2"].Text, "2.54");
    EXPECT_EQ(f.Form.C["GroupBox1"].Text, " Margins (cm) ");
    // OK in cm, shown again in inches: still one inch.
    f.Form.SaveParameters();
    EXPECT_DOUBLE_EQ(f.IO.PrintPreviewParams.MarginLeft, 1.0);
    TfiePrnForm2 again(nullptr);
    again.IO = &f.IO;
    again.Params = &f.IO.PrintPreviewParams;
    again.MeasureUnit = ieduInches;
    again.FormActivate();
    EXPECT_EQ(again.C["Edit2"].Text, "1");
  }
  {
    Form2 f;
    f.IO.PrintPreviewParams.Width = -1;
    f.Form.FormActivate();
    EXPECT_EQ(f.Form.C["Edit5"].Text, "2"); // 300 pixels at 150 per inch
    f.Form.C["Edit5"].Text = "3";
    f.Form.SaveParameters();
    EXPECT_EQ(f.IO.PrintPreviewParams.Width, -1);
    f.IO.PrintPreviewParams.Width = 5;
    f.Form.SaveParameters();
    EXPECT_EQ(f.IO.PrintPreviewParams.Width, 3);
  }
  {
    Form2 f;
    f.IO.Params()->DPIX = f.IO.Params()->DPIY = 0; // no resolution: measured at the default
    f.IO.PrintPreviewParams.Width = -1;
    f.Form.FormActivate();
    EXPECT_TRUE(std::isfinite(std::stod(f.Form.C["Edit5"].Text)));
  }
  {
    Form2 f;
    f.Form.FormActivate();
    f.Form.C["ComboBox1"].ItemIndex = 3;
    f.Form.ComboBox1Change();
    EXPECT_TRUE(f.Form.C["Edit5"].Visible && f.Form.C["Label7"].Visible);
    f.Form.C["Edit5"].Text = "0";
    EXPECT_DOUBLE_EQ(f.Form.ReadArgs().Width, 0.001);
    f.Form.C["Edit1"].Text = "0.005";
    f.Form.UpDownClick(1, false);
    EXPECT_EQ(f.Form.C["Edit1"].Text, "0");
    f.Form.UpDownClick(7, true);
    EXPECT_EQ(f.Form.C["Edit7"].Text, "1.1");
    // Nothing absurd reaches the printer.
    for (const char* t : {"nan", "1e308", "0", "-3"}) {
      f.Form.C["Edit7"].Text = t;
      f.Form.C["Edit2"].Text = t;
      const TIEPrintArgs a = f.Form.ReadArgs();
      EXPECT_EQ(a.Gamma, 1) << t;
      EXPECT_TRUE(a.MarginLeft >= 0 && a.MarginLeft <= 10000) << t;
    }
    f.Form.C["Edit7"].Text = "0";
    f.Form.SaveParameters();
    EXPECT_EQ(f.IO.PrintPreviewParams.Gamma, 1);
  }
  {
    TVavevOdIO io(nullptr);
    auto img = Picture(10, 10);
    io.SetAttachedIEBitmap(img.get());
    TfiePrnForm1 f(nullptr);
    f.IO = &io;
    f.Params = &io.PrintPreviewParams;
    f.FormActivate();
    f.C["Edit1"].Text = "3";
    f.Exit1Click();
    EXPECT_EQ(f.ModalResult, mrOk);
    EXPECT_EQ(io.PrintPreviewParams.MarginTop, 1);
    f.SpeedButton12Click();
    EXPECT_EQ(io.PrintPreviewParams.MarginTop, 3);
  }
}

TEST(PrintForms, PreviewShowsThePage)
{
  Form2 f;
  LetterPdf(Scratch("unused.pdf"));
  f.Form.FormActivate();
  TBitmap* b = f.Form.PreviewBitmap();
  ASSERT_GT(b->Width(), 0);
  // The page's aspect (8.5 x 11) fills the room's height.
  EXPECT_NEAR(double(b->Width()) / b->Height(), 8.5 / 11, 0.01);
  EXPECT_LE(b->Height(), f.Form.PreviewHeight - 5);
}

// Where the image lands on a Letter sheet, as ghostscript measures it, against the page
// arithmetic done here in inches.
TEST(PrintForms, PdfPlacement)
{
  if (!TestProgramOnPath("gs") || !TestProgramOnPath("pdfinfo"))
    GTEST_SKIP() << "ghostscript or poppler missing";
  struct Row
  {
    int Button, Size;
    TIEDialogsMeasureUnit Unit;
  };
  std::vector<Row> rows;
  for (int b = 1; b <= 9; ++b)
    rows.push_back({b, 1, ieduInches});
  for (int s = 0; s <= 3; ++s)
    rows.push_back({3, s, ieduInches});
  rows.push_back({7, 3, ieduCm});
  rows.push_back({5, 0, ieduCm});
  for (const Row& r : rows) {
    SCOPED_TRACE("button " + std::to_string(r.Button) + " size " + std::to_string(r.Size) +
                 (r.Unit == ieduCm ? " cm" : " in"));
    Form2 f(r.Unit);
    const std::string pdf = Scratch("place.pdf");
    LetterPdf(pdf);
    f.Form.JobTitle = "Placement";
    f.Form.FormActivate();
    const double u = r.Unit == ieduCm ? 2.54 : 1;
    f.Form.C["Edit1"].Text = IEFloatToStrG(1.5 * u, 4, 4);
    f.Form.C["Edit2"].Text = IEFloatToStrG(1 * u, 4, 4);
    f.Form.C["Edit3"].Text = IEFloatToStrG(0.5 * u, 4, 4);
    f.Form.C["Edit4"].Text = IEFloatToStrG(2 * u, 4, 4);
    f.Form.C["Edit5"].Text = IEFloatToStrG(3 * u, 4, 4);
    f.Form.C["Edit6"].Text = IEFloatToStrG(2.5 * u, 4, 4);
    f.Form.SpeedButtonClick(r.Button);
    f.Form.C["ComboBox1"].ItemIndex = r.Size;
    f.Form.Button1Click();
    // The expected rectangle in inches.
    const double pw = 8.5, ph = 11, ml = 1, mt = 1.5, mr = 0.5, mb = 2;
    const double uw = pw - ml - mr, uh = ph - mt - mb;
    double w = 0, h = 0;
    if (r.Size == 0) w = 2, h = 1; // 300 x 150 at 150 per inch
    if (r.Size == 1) {
      const double k = std::min(uw / 300, uh / 150);
      w = 300 * k, h = 150 * k;
    }
    if (r.Size == 2) w = uw, h = uh;
    if (r.Size == 3) w = 3, h = 2.5;
    const int col = (r.Button - 1) % 3, row = (r.Button - 1) / 3;
    const double x = col == 0 ? ml : col == 1 ? (uw - w) / 2 + ml : ml + uw - w;
    const double y = row == 0 ? mt : row == 1 ? (uh - h) / 2 + mt : mt + uh - h;
    const std::string bbox = TestCommandOutput("gs -q -dBATCH -dNOPAUSE -sDEVICE=bbox '" + pdf + "' 2>&1");
    const size_t at = bbox.find("%%HiResBoundingBox:");
    ASSERT_NE(at, std::string::npos) << bbox;
    std::istringstream in(bbox.substr(at + 19));
    double llx, lly, urx, ury;
    in >> llx >> lly >> urx >> ury;
    const double tol = 72.0 / 300 * 2; // two device pixels
    EXPECT_NEAR(llx, x * 72, tol);
    EXPECT_NEAR(urx, (x + w) * 72, tol);
    EXPECT_NEAR(ury, (ph - y) * 72, tol);
    EXPECT_NEAR(lly, (ph - y - h) * 72, tol);
    const std::string info = PdfInfo(pdf);
    EXPECT_NE(info.find("Pages: 1\n"), std::string::npos) << info;
    EXPECT_NE(info.find("612 x 792 pts"), std::string::npos) << info;
    EXPECT_NE(info.find("Title: Placement\n"), std::string::npos) << info;
  }
}

TEST(PrintForms, PdfCarriesTheImageItselfWithGamma)
{
  if (!TestProgramOnPath("pdfimages") || !TestProgramOnPath("pdftoppm") || !TestProgramOnPath("qpdf"))
    GTEST_SKIP() << "poppler or qpdf missing";
  Form2 f;
  f.Image = Picture(300, 150, 64); // flat grey 64
  f.IO.SetAttachedIEBitmap(f.Image.get());
  const std::string pdf = Scratch("gamma.pdf");
  LetterPdf(pdf);
  f.Form.FormActivate();
  f.Form.C["Edit7"].Text = "2";
  f.Form.C["ComboBox1"].ItemIndex = 0;
  f.Form.Button1Click();
  const std::string list = TestCommandOutput("pdfimages -list '" + pdf + "'");
  std::istringstream in(list);
  std::string line;
  int images = 0;
  while (std::getline(in, line)) {
    std::istringstream l(line);
    int page, num;
    std::string type;
    int w, h;
    if (l >> page >> num >> type >> w >> h && type == "image") {
      ++images;
      EXPECT_LE(w * h, 300 * 150) << line;
    }
  }
  EXPECT_EQ(images, 1) << list;
  EXPECT_EQ(std::system(("qpdf --check '" + pdf + "' >/dev/null 2>&1").c_str()), 0);
  // The centre of the sheet is the image: grey 64 after gamma 2 is 255 * (64/255)^(1/2) = 128.
  const std::string ppm =
      TestCommandOutput("pdftoppm -r 10 -x 40 -y 52 -W 4 -H 4 -gray '" + pdf + "' | tail -c 16");
  ASSERT_EQ(ppm.size(), 16u);
  for (unsigned char c : ppm)
    EXPECT_NEAR(int(c), 128, 8);
}

TEST(PrintForms, DoPrintPreviewDialogShowsTheChosenForm)
{
  auto img = Picture(40, 20);
  TVavevOdIO io(nullptr);
  io.SetAttachedIEBitmap(img.get());
  io.ResetPrinter = false;
  IEPrintFormHostFactory = nullptr;
  EXPECT_FALSE(io.DoPrintPreviewDialog(iedtDialog, "t", false, "c")); // no window to show it in
  struct Host : TIEPrintFormHost
  {
    std::function<TModalResult(TIEPrintFormBase&)> Script;
    TModalResult ShowModal(TIEPrintFormBase& F) override
    {
      F.FormWidth = F.FormHeight = 500;
      F.FormActivate();
      return Script(F);
    }
    bool PrinterSetup(TIEPrintFormBase&) override { return true; }
  };
  int form = 0;
  std::string caption;
  TModalResult answer = mrOk;
  IEPrintFormHostFactory = [&](TIEPrintFormBase&) {
    auto h = std::make_unique<Host>();
    h->Script = [&](TIEPrintFormBase& F) {
      form = F.FormNumber();
      caption = F.Caption;
      F.C["Edit1"].Text = "2";
      if (answer == mrOk) F.SpeedButton12Click();
      return answer;
    };
    return h;
  };
  EXPECT_TRUE(io.DoPrintPreviewDialog(iedtMaxi, "t", false, "Mine"));
  EXPECT_EQ(form, 1);
  EXPECT_EQ(caption, "Mine");
  EXPECT_EQ(io.PrintPreviewParams.MarginTop, 2);
  answer = mrCancel;
  EXPECT_FALSE(io.DoPrintPreviewDialog(iedtDialog, "t", false, "c"));
  EXPECT_EQ(form, 2);
  EXPECT_FALSE(io.DoPrintPreviewDialog(static_cast<TIEDialogType>(7), "t", false, "c"));
  IEPrintFormHostFactory = nullptr;
}

TEST(PrintForms, PrinterSetupChoosesThePdfFile)
{
  const std::string pdf = Scratch("chosen.pdf");
  PrinterSetupDialogHook = [&](TPrinterSetupDialog*) {
    Printer()->Handle()->setOutputFormat(QPrinter::PdfFormat);
    Printer()->Handle()->setOutputFileName(QString::fromStdString(pdf));
    return true;
  };
  TPrinterSetupDialog dialog(nullptr);
  ASSERT_TRUE(dialog.Execute());
  EXPECT_EQ(Printer()->OutputFileName(), pdf);
  IEResetPrinter(); // a reset keeps the file chosen
  EXPECT_EQ(Printer()->OutputFileName(), pdf);
  PrinterSetupDialogHook = nullptr;
  Printer()->SetOutputFileName("");
  Printer()->SetTitle("none");
  EXPECT_THROW(Printer()->BeginDoc(), EInvalidOperation); // no file: a clear error
}

// With the annotations flag the image's imaging annotations are burnt into the printed page;
// without it the page shows the image alone.
TEST(PrintForms, AnnotationsBurntIntoThePrintedPage)
{
  if (!TestProgramOnPath("pdftoppm")) GTEST_SKIP() << "poppler missing";
  Form2 f;
  f.Image = Picture(300, 150, 200); // flat light grey
  f.IO.SetAttachedIEBitmap(f.Image.get());
  {
    TVavevOdVect marks(nullptr);
    marks.GetIEBitmap()->Allocate(300, 150, ie24RGB);
    TIEVObject box;
    box.Kind = iekBOX;
    box.x1 = 0, box.y1 = 0, box.x2 = 299, box.y2 = 149;
    box.BrushColor = 0x000000;
    box.BrushStyle = bsSolid;
    box.PenColor = 0x000000;
    marks.AddVObject(box);
    f.IO.Params()->GetImagingAnnot()->CopyFromTVavevOdVect(&marks);
  }
  ASSERT_EQ(f.IO.Params()->GetImagingAnnot()->GetObjectsCount(), 1);
  for (bool annotations : {false, true}) {
    SCOPED_TRACE(annotations ? "with annotations" : "without");
    const std::string pdf = Scratch(annotations ? "annot.pdf" : "plain.pdf");
    LetterPdf(pdf);
    f.Form.Annotations = annotations;
    f.Form.FormActivate();
    f.Form.C["ComboBox1"].ItemIndex = 0; // normal size, centred: 2 x 1 inch in the middle
    f.Form.Button1Click();
    const std::string ppm =
        TestCommandOutput("pdftoppm -r 10 -x 40 -y 52 -W 4 -H 4 -gray '" + pdf + "' | tail -c 16");
    ASSERT_EQ(ppm.size(), 16u);
    for (unsigned char c : ppm)
      EXPECT_NEAR(int(c), annotations ? 0 : 200, 12);
  }
  EXPECT_EQ(f.Image->GetPixelFormat(), ie24RGB); // the caller's image is not drawn on
  const auto* row = static_cast<const uint8_t*>(f.Image->GetScanLine(75));
  EXPECT_EQ(row[450], 200);
}

// Margins are measured from the paper's edge: on a printer whose printable area starts 10 pt
// in, a margin of half an inch still puts the image 36 pt from the edge (it was 46).
TEST(PrintForms, MarginsAreMeasuredFromThePaperEdge)
{
  if (!TestProgramOnPath("gs")) GTEST_SKIP() << "ghostscript missing";
  Form2 f;
  const std::string pdf = Scratch("margins.pdf");
  TPrinter* p = Printer();
  p->SetPrinterName("");
  p->SetOutputFileName(pdf);
  p->Handle()->setPageSize(QPageSize(QPageSize::Letter));
  p->Handle()->setPageMargins(QMarginsF(10, 10, 10, 10), QPageLayout::Point);
  f.Form.FormActivate();
  f.Form.C["Edit1"].Text = "0.5";
  f.Form.C["Edit2"].Text = "0.5";
  f.Form.SpeedButtonClick(1);
  f.Form.C["ComboBox1"].ItemIndex = 0;
  f.Form.Button1Click();
  const std::string bbox = TestCommandOutput("gs -q -dBATCH -dNOPAUSE -sDEVICE=bbox '" + pdf + "' 2>&1");
  const size_t at = bbox.find("%%HiResBoundingBox:");
  ASSERT_NE(at, std::string::npos) << bbox;
  std::istringstream in(bbox.substr(at + 19));
  double llx, lly, urx, ury;
  in >> llx >> lly >> urx >> ury;
  EXPECT_NEAR(llx, 36, 1);
  EXPECT_NEAR(ury, 792 - 36, 1);
}

// OK with no usable printer (the PDF printer without a file, as on a desktop without any) and a
// print that fails on the way: the form stays open, tells the user in the form's language, and
// the component's Aborting and LastErrorText carry the reason (it went only to stderr).
TEST(PrintForms, APrintThatCannotBeMadeIsToldInTheFormsLanguage)
{
  auto img = Picture(40, 20);
  TVavevOdIO io(nullptr);
  io.SetAttachedIEBitmap(img.get());
  io.ResetPrinter = false;
  io.MsgLanguage = msFarsi;
  Printer()->SetPrinterName("");
  Printer()->SetOutputFileName("");
  std::vector<std::string> said;
  ShowMessageHook = [&](const std::string& Msg) { said.push_back(Msg); };
  // The host answers as a user who pressed OK and then closed the form that stayed open.
  struct Host : TIEPrintFormHost
  {
    bool* Stayed = nullptr;
    TModalResult ShowModal(TIEPrintFormBase& F) override
    {
      F.FormActivate();
      F.Button1Click(); // OK
      *Stayed = F.ModalResult == mrNone;
      return *Stayed ? mrCancel : F.ModalResult;
    }
    bool PrinterSetup(TIEPrintFormBase&) override { return true; }
  };
  bool stayed = false;
  IEPrintFormHostFactory = [&](TIEPrintFormBase&) {
    auto h = std::make_unique<Host>();
    h->Stayed = &stayed;
    return h;
  };
  EXPECT_FALSE(io.DoPrintPreviewDialog(iedtDialog, "t", false, "c"));
  EXPECT_TRUE(stayed);
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(said[0], iedlgmsg(IEDLG_NOPRINTER, msFarsi));
  EXPECT_TRUE(io.Aborting);
  EXPECT_EQ(io.LastErrorText(), iedlgmsg(IEDLG_NOPRINTER, msFarsi));

  // A job the printer refuses to start (a file in a folder that does not exist).
  said.clear();
  io.Aborting = false;
  io.MsgLanguage = msGerman;
  Printer()->SetOutputFileName(Scratch("missing-folder/x/out.pdf"));
  stayed = false;
  EXPECT_FALSE(io.DoPrintPreviewDialog(iedtDialog, "t", false, "c"));
  EXPECT_TRUE(stayed);
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(said[0].rfind(iedlgmsg(IEDLG_PRINTFAILED, msGerman) + ":\n", 0), 0u) << said[0];
  EXPECT_TRUE(io.Aborting);
  EXPECT_EQ(io.LastErrorText(), said[0]);
  IEPrintFormHostFactory = nullptr;
  ShowMessageHook = nullptr;
  Printer()->SetOutputFileName("");
}
