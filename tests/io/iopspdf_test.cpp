// The component's PostScript and PDF documents: multi-page documents in three steps, one-page
// saves by name, by stream and on worker threads; documents appear whole or not at all.
#include <gtest/gtest.h>

#include <filesystem>

#include "../codecs/codec_helpers.h"
#include "imaging/io/ieformats.h"
#include "imaging/io/vavevodio.h"
#include "platform/rtl/exceptions.h"

namespace {

int PdfPages(const std::string& file)
{
  const std::string info = ToolOutput("pdfinfo " + file);
  const size_t at = info.find("Pages:");
  return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + 6);
}

// Pages ghostscript draws from a PostScript file.
int PsPages(const std::string& file)
{
  const std::string out = ToolOutput("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=bbox " + file);
  int n = 0;
  for (size_t at = out.find("%%BoundingBox"); at != std::string::npos; at = out.find("%%BoundingBox", at + 1))
    n++;
  return n;
}

// A folder of its own for each test, listed to see that no temporary file stays.
struct TFolder
{
  std::string Path;
  TFolder()
  {
    std::string t = ScratchDir() + "/ioXXXXXX";
    Path = mkdtemp(t.data());
  }
  std::string operator()(const std::string& name) const { return Path + "/" + name; }
  size_t Count() const
  {
    size_t n = 0;
    for (auto it = std::filesystem::directory_iterator(Path); it != std::filesystem::directory_iterator();
         ++it)
      n++;
    return n;
  }
};

} // namespace

// Three pages of different images; the file is there only after the close.
TEST(IOPSPDF, MultiPageDocuments)
{
  TFolder dir;
  TVavevOdIO io(nullptr);
  io.Params()->PS_COMPRESSION = ioPS_RLE;
  io.CreatePSFile(dir("three.ps"));
  io.CreatePDFFile(dir("three.pdf")); // both kinds open at once
  for (int i = 0; i < 3; i++) {
    MakePicture(*io.IEBitmap(), 40 + 10 * i, 30);
    io.SaveToPS();
    EXPECT_FALSE(io.Aborting);
    io.SaveToPDF();
    EXPECT_FALSE(io.Aborting);
  }
  EXPECT_FALSE(std::filesystem::exists(dir("three.ps")));
  EXPECT_FALSE(std::filesystem::exists(dir("three.pdf")));
  io.ClosePSFile();
  io.ClosePDFFile();
  io.ClosePSFile(); // closing twice does nothing
  io.ClosePDFFile();
  EXPECT_NE(FileText(dir("three.ps")).find("%%Pages: 3     \r\n"), std::string::npos);
  EXPECT_EQ(PsPages(dir("three.ps")), 3);
  EXPECT_EQ(PdfPages(dir("three.pdf")), 3);
  EXPECT_EQ(RunTool("qpdf --check " + dir("three.pdf") + " >/dev/null"), 0);
  EXPECT_EQ(dir.Count(), 2u);
}

// Pages without a document, and the page images: ie8p is written in 24 bits (the image itself
// stays ie8p), ie1g stays bilevel.
TEST(IOPSPDF, PagesWithoutDocumentAndPageFormats)
{
  TFolder dir;
  TVavevOdIO io(nullptr);
  MakePicture(*io.IEBitmap(), 20, 20);
  io.SaveToPS();
  io.SaveToPDF();
  EXPECT_EQ(dir.Count(), 0u);

  io.CreatePSFile(dir("formats.ps"));
  io.IEBitmap()->SetPixelFormat(ie8p);
  io.SaveToPS();
  EXPECT_EQ(io.IEBitmap()->GetPixelFormat(), ie8p);
  io.IEBitmap()->Allocate(16, 16, ie1g);
  io.IEBitmap()->Fill(1);
  io.SaveToPS();
  EXPECT_EQ(io.IEBitmap()->GetPixelFormat(), ie1g);
  io.ClosePSFile();
  const std::string text = FileText(dir("formats.ps"));
  EXPECT_NE(text.find("20 20 8\r\n"), std::string::npos);
  EXPECT_NE(text.find("16 16 1\r\n"), std::string::npos);
  EXPECT_EQ(PsPages(dir("formats.ps")), 2);
}

// A second document of the same kind completes the first; the destructor completes what is
// open (LeakSanitizer sees nothing left).
TEST(IOPSPDF, OpenDocumentsAreCompletedNotLost)
{
  TFolder dir;
  {
    TVavevOdIO io(nullptr);
    MakePicture(*io.IEBitmap(), 30, 20);
    io.CreatePDFFile(dir("first.pdf"));
    io.SaveToPDF();
    io.CreatePDFFile(dir("second.pdf"));
    EXPECT_EQ(PdfPages(dir("first.pdf")), 1);
    io.SaveToPDF();
    io.SaveToPDF();
    io.CreatePSFile(dir("open.ps"));
    io.SaveToPS();
    EXPECT_FALSE(std::filesystem::exists(dir("second.pdf")));
  }
  EXPECT_EQ(PdfPages(dir("second.pdf")), 2);
  EXPECT_EQ(PsPages(dir("open.ps")), 1);
  EXPECT_EQ(dir.Count(), 3u);
}

// A close that fails (the name has become a folder) raises, leaves no file and nothing open;
// a document on a folder that cannot take files is refused at once; an old file stays as it
// was until a document replaces it whole.
TEST(IOPSPDF, FailedClosesLeaveNothing)
{
  TFolder dir;
  TVavevOdIO io(nullptr);
  MakePicture(*io.IEBitmap(), 30, 20);
  for (int kind = 0; kind < 2; kind++) {
    SCOPED_TRACE(kind);
    const std::string name = dir(kind == 0 ? "taken.pdf" : "taken.ps");
    if (kind == 0) {
      io.CreatePDFFile(name);
      io.SaveToPDF();
    } else {
      io.CreatePSFile(name);
      io.SaveToPS();
    }
    std::filesystem::create_directory(name);
    EXPECT_THROW(kind == 0 ? io.ClosePDFFile() : io.ClosePSFile(), Exception);
    EXPECT_TRUE(std::filesystem::is_directory(name));
    EXPECT_NO_THROW(kind == 0 ? io.ClosePDFFile() : io.ClosePSFile()); // nothing open any more
    std::filesystem::remove(name);
  }
  EXPECT_EQ(dir.Count(), 0u);
  EXPECT_THROW(io.CreatePDFFile(dir("missing/x.pdf")), EFCreateError);
  EXPECT_THROW(io.CreatePSFile(dir("missing/x.ps")), EFCreateError);
  io.SaveToPDF(); // nothing open: nothing happens

  const std::string old = dir("old.pdf");
  WriteBytes(old, {'o', 'l', 'd'});
  io.CreatePDFFile(old);
  io.SaveToPDF();
  EXPECT_EQ(FileText(old), "old");
  io.ClosePDFFile();
  EXPECT_EQ(PdfPages(old), 1);
  EXPECT_EQ(dir.Count(), 1u);
}

// One-page documents by file name (the extension picks the writer), by stream and by format id;
// an unwritable image leaves an old file alone.
TEST(IOPSPDF, OnePageSaves)
{
  TFolder dir;
  TVavevOdIO io(nullptr);
  int finished = 0;
  io.OnFinishWork = [&](TObject*) { finished++; };
  MakePicture(*io.IEBitmap(), 50, 40);
  io.Params()->PDF_TITLE = "One page";
  io.Params()->PDF_CREATOR = "tests";
  for (const char* name : {"a.pdf", "b.ps", "c.eps"}) {
    io.SaveToFile(dir(name));
    EXPECT_FALSE(io.Aborting) << name;
    EXPECT_EQ(io.Params()->FILENAME, dir(name));
  }
  EXPECT_EQ(finished, 3);
  const std::string info = ToolOutput("pdfinfo " + dir("a.pdf"));
  EXPECT_NE(info.find("One page"), std::string::npos) << info;
  EXPECT_NE(info.find("tests"), std::string::npos) << info;
  EXPECT_EQ(PsPages(dir("b.ps")), 1);
  EXPECT_EQ(PsPages(dir("c.eps")), 1);

  TMemoryStream pdf, ps;
  io.SaveToStream(&pdf, ioPDF);
  io.SaveToStream(&ps, ioPS);
  EXPECT_EQ(std::string(static_cast<const char*>(pdf.Memory()), 8), "%PDF-1.4");
  EXPECT_EQ(std::string(static_cast<const char*>(ps.Memory()), 8), "%!PS-Ado");
  io.SaveToFileFormat(dir("d.out"), ioPDF);
  EXPECT_EQ(PdfPages(dir("d.out")), 1);

  const std::string old = dir("keep.pdf");
  WriteBytes(old, {'o', 'l', 'd'});
  io.IEBitmap()->Allocate(0, 0, ie24RGB);
  io.SaveToFilePDF(old);
  EXPECT_TRUE(io.Aborting);
  EXPECT_EQ(FileText(old), "old");
  EXPECT_EQ(dir.Count(), 5u);
}

// With AsyncMode on a component working on a borrowed image, the file saves return at once and
// write on a worker thread.
TEST(IOPSPDF, AsyncSaves)
{
  TFolder dir;
  TIEBitmap image;
  MakePicture(image, 600, 400);
  TVavevOdIO io(nullptr);
  io.SetAttachedIEBitmap(&image);
  io.AsyncMode = true;
  io.SaveToFilePS(dir("async.ps"));
  // Two asynchronous calls on one component are not serialised: they would share its
  // parameters and its Aborting, so the second starts once the first is done.
  io.WaitThreads(false);
  io.SaveToFilePDF(dir("async.pdf"));
  io.WaitThreads(false);
  EXPECT_FALSE(io.Aborting);
  EXPECT_EQ(PsPages(dir("async.ps")), 1);
  EXPECT_EQ(PdfPages(dir("async.pdf")), 1);
}
