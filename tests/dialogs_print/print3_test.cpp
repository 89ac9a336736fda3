// The multi-image print form: its list, the pages it prints and in which order.
#include <gtest/gtest.h>

#include <QPageLayout>
#include <QPageSize>
#include <QPrinter>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>

#include "imaging/core/iebitmap.h"
#include "imaging/dialogs/ieprint.h"
#include "imaging/mview/vavevodmio.h"
#include "imaging/mview/vavevodmview.h"
#include "imaging/vect/vavevodvect.h"
#include "platform/ui/printers.h"
#include "tests/support/programs.h"

namespace {

// Four images in a view, the multi-image component attached to it and the form over that
// component, with the process's printer set to write a PDF file. The members are declared in the
// order they depend on each other, so the form is destroyed first and the view last. The printer
// is shared by the whole process, so its settings outlast this object.
struct Four
{
  TVavevOdMView View{nullptr};
  TVavevOdMIO Mio{nullptr};
  TfiePrnForm3 Form{nullptr};
  std::string Pdf;
  Four()
  {
    // Widths 10, 20, 30, 40 tell the pages apart.
    for (int k = 0; k < 4; ++k) {
      TIEBitmap b(10 * (k + 1), 8, ie24RGB);
      b.Fill(0x404040 * (k + 1));
      View.SetIEBitmap(View.AppendImage(), &b);
    }
    Mio.SetAttachedMView(&View);
    Form.Component = &Mio;
    Form.JobTitle = "Four";
    const std::string dir = std::string(std::getenv("HOME")) + "/print3";
    std::filesystem::create_directories(dir);
    Pdf = dir + "/four.pdf";
    // A file left by an earlier run would break the check that printing without a selection writes
    // nothing.
    std::filesystem::remove(Pdf);
    TPrinter* p = Printer();
    p->SetPrinterName("");
    p->SetOutputFileName(Pdf);
    p->Handle()->setPageSize(QPageSize(QPageSize::Letter));
  }
  // The widths of the images of each page, in page order.
  std::vector<int> PageImageWidths()
  {
    std::istringstream in(TestCommandOutput("pdfimages -list '" + Pdf + "'"));
    std::string line;
    std::vector<int> widths;
    while (std::getline(in, line)) {
      std::istringstream l(line);
      int page, num, w, h;
      std::string type;
      // The heading and the dashed rule of the pdfimages table do not start with a number, so the
      // extraction fails and they are skipped. Each line has its own stream, so a failure does not
      // carry over to the next. A row starting "1 0 image 10 8" adds 10.
      if (l >> page >> num >> type >> w >> h && type == "image") widths.push_back(w);
    }
    return widths;
  }
};

} // namespace

TEST(PrintForm3, ListsAndPrintsInOrder)
{
  if (!TestProgramOnPath("pdfimages")) GTEST_SKIP() << "poppler missing";
  Four f;
  f.Form.FormActivate();
  f.Form.FormActivate(); // a second activation appends nothing
  ASSERT_EQ(f.Form.List()->GetImageCount(), 4);
  for (int k = 0; k < 4; ++k)
    EXPECT_EQ(f.Form.List()->GetImageTopText(k)->Caption(), "Image " + std::to_string(k + 1));
  EXPECT_EQ(f.Form.List()->SelectedItem(), 0);
  EXPECT_EQ(f.Form.PageHolder()->GetIEBitmap()->GetWidth(), 10);
  EXPECT_GT(f.Form.PreviewBitmap()->Width(), 0);

  // "Print selected" without a selection starts no job.
  f.Form.List()->Deselect();
  // Index 1 is "print selected" and index 0 is "print all", the order in which the form fills this
  // list.
  f.Form.C["ComboBox2"].ItemIndex = 1;
  f.Form.PrintPreview(true);
  EXPECT_FALSE(std::filesystem::exists(f.Pdf));

  // Both picks are made between Begin and End to form one selection of two. The later image is
  // picked first, so that selection order and list order differ.
  f.Form.List()->BeginSelectImages();
  f.Form.List()->SetSelectedItem(3);
  f.Form.List()->SetSelectedItem(1);
  f.Form.List()->EndSelectImages();
  ASSERT_EQ(f.Form.List()->GetMultiSelectedImagesCount(), 2);
  f.Form.PrintPreview(true);
  // Pages follow the order of picking: index 3 is 10 * (3 + 1) = 40 wide and index 1 is 20.
  EXPECT_EQ(f.PageImageWidths(), (std::vector<int>{40, 20}));
  // The preview shows the selected image again.
  EXPECT_EQ(f.Form.PageHolder()->GetIEBitmap()->GetWidth(), 20);

  f.Form.C["ComboBox2"].ItemIndex = 0;
  f.Form.PrintPreview(true);
  EXPECT_EQ(f.PageImageWidths(), (std::vector<int>{10, 20, 30, 40}));
  // pdfinfo pads its columns, so runs of blanks are squeezed to one for the searches below. The
  // newline in "Pages: 4\n" keeps a count such as 40 from matching.
  const std::string info = TestCommandOutput("pdfinfo '" + f.Pdf + "' | tr -s ' '");
  EXPECT_NE(info.find("Pages: 4\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Title: Four\n"), std::string::npos) << info;
}

TEST(PrintForm3, MarginsInCmAndThumbnailZoom)
{
  Four f;
  f.Form.MeasureUnit = ieduCm;
  f.Form.C["Edit1"].Text = "2.54";
  // Margins are read back in inches whatever the unit of the field: 2.54 cm is 1.
  EXPECT_DOUBLE_EQ(f.Form.ReadArgs().MarginTop, 1.0);
  f.Form.Delete1Click();
  EXPECT_EQ(f.Form.List()->ThumbWidth(), 140);
  EXPECT_EQ(f.Form.List()->ThumbHeight(), 180);
  // Far more clicks than the size has room for, so the lower limit must hold.
  for (int i = 0; i < 100; ++i)
    f.Form.Delete1Click();
  EXPECT_GE(f.Form.List()->ThumbWidth(), 20);
  EXPECT_GE(f.Form.List()->ThumbHeight(), 20);
  f.Form.Add1Click();
  // One step up shows at once: clicks made at the lower limit are not saved up to be undone first.
  EXPECT_EQ(f.Form.List()->ThumbWidth(), 70);
}

// The component's own dialog hands the form its unit, its printing filter and its language.
TEST(PrintForm3, TheComponentHandsTheFormItsSettings)
{
  Four f;
  f.Mio.DialogsMeasureUnit = ieduCm;
  f.Mio.PrintFilter = rfLanczos3;
  f.Mio.MsgLanguage = msGerman;
  f.Mio.AutoResetPrinter = false;
  // Takes the place of the window: activates the form, lets the test look at it, then answers OK.
  struct Host : TIEPrintFormHost
  {
    std::function<void(TIEPrintFormBase&)> Look;
    TModalResult ShowModal(TIEPrintFormBase& F) override
    {
      F.FormWidth = F.FormHeight = 500;
      F.FormActivate();
      Look(F);
      return mrOk;
    }
    bool PrinterSetup(TIEPrintFormBase&) override { return true; }
  };
  // The expectations run inside a callback. Without this flag the test would pass even if no form
  // were ever shown.
  bool looked = false;
  IEPrintFormHostFactory = [&](TIEPrintFormBase&) {
    auto h = std::make_unique<Host>();
    h->Look = [&](TIEPrintFormBase& F) {
      looked = true;
      // A cast to a reference throws if another kind of form arrives, so no null check is needed.
      auto& form = dynamic_cast<TfiePrnForm3&>(F);
      EXPECT_EQ(form.MeasureUnit, ieduCm);
      form.C["Edit1"].Text = "2.54";
      EXPECT_DOUBLE_EQ(form.ReadArgs().MarginTop, 1.0);
      EXPECT_EQ(form.PrintFilter, rfLanczos3);
      EXPECT_EQ(form.C["ComboBox2"].Items, (std::vector<std::string>{iemsg(IEMSG_PRINTALL, msGerman),
                                                                     iemsg(IEMSG_PRINTSELECTED, msGerman)}));
      EXPECT_EQ(form.Caption, "Mine");
    };
    return h;
  };
  EXPECT_TRUE(f.Mio.DoPrintPreviewDialog("t", false, "Mine"));
  // The factory is global and captures locals of this test by reference, so it must be cleared
  // before they go out of scope.
  IEPrintFormHostFactory = nullptr;
  EXPECT_TRUE(looked);
}

// The list keeps thumbnails, not copies of every image at full size, and looks as designed.
TEST(PrintForm3, TheListKeepsThumbnails)
{
  TVavevOdMView view(nullptr);
  TVavevOdMIO mio(nullptr);
  // Larger than a thumbnail both ways, so a full-size copy in the list would fail the limits
  // below.
  TIEBitmap big(1200, 900, ie24RGB);
  big.Fill(0x2080C0);
  view.SetIEBitmap(view.AppendImage(), &big);
  mio.SetAttachedMView(&view);
  TfiePrnForm3 form(nullptr);
  form.Component = &mio;
  form.FormActivate();
  TVavevOdMView* list = form.List();
  ASSERT_EQ(list->GetImageCount(), 1);
  TIEBitmap* kept = list->GetTIEBitmap(0);
  ASSERT_NE(kept, nullptr);
  EXPECT_LE(kept->GetWidth(), 150);
  EXPECT_LE(kept->GetHeight(), 190);
  // Pairs with GetTIEBitmap above; the pointer is not used after this.
  list->ReleaseBitmap(0);
  // The page itself is printed from the source, at full size.
  EXPECT_EQ(form.PageHolder()->GetIEBitmap()->GetWidth(), 1200);
  EXPECT_EQ(list->SelectionColor(), clGreen);
  EXPECT_EQ(list->SelectionWidth(), 3);
  EXPECT_EQ(list->Style(), iemsFlat);
  EXPECT_EQ(list->BottomGap(), 5);
}
