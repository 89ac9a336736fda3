// The component's PostScript and PDF operations: one-page documents in the file and stream forms,
// and multi-page documents built in three steps (create, add pages, close).
//
// A multi-page document is written into a new file beside its target (TReplacingFileStream),
// which replaces the target only when the document is closed whole; a close that fails leaves
// nothing open and the target as it was.
#include <utility>

#include "imaging/core/iebitmap.h"
#include "imaging/formats/pdf.h"
#include "imaging/formats/postscript.h"
#include "imaging/io/vavevodio.h"
#include "platform/rtl/streams.h"

TIEBitmap* TVavevOdIO::PreparePage(std::unique_ptr<TIEBitmap>& Copy)
{
  if (!MakeConsistentBitmap({})) {
    return nullptr;
  }
  return SaveImage(prepTo24, Copy);
}

void TVavevOdIO::CloseDocumentsQuietly() noexcept
{
  try {
    ClosePSFile();
  } catch (...) {
  }
  try {
    ClosePDFFile();
  } catch (...) {
  }
}

void TVavevOdIO::SyncSaveOnePage(TStream* Stream, TDocumentWriter Writer)
{
  const TKeep op(this);
  Finished([&] {
    Aborting = false;
    std::unique_ptr<TIEBitmap> copy;
    TIEBitmap* page = PreparePage(copy);
    if (!page) {
      Aborting = true;
      return;
    }
    TProgressRec progress = MakeProgress();
    Writer(Stream, page, *FParams, progress);
  }, "The document could not be written");
}

void TVavevOdIO::SaveOnePageFile(const std::string& FileName, TDocumentWriter Writer)
{
  RefuseFromOwnProgressEvent();
  Aborting = true;
  WriteFileSafely(FileName, [&](TStream* f) { SyncSaveOnePage(f, Writer); }, true);
}

// ---- PostScript ----

void TVavevOdIO::CreatePSFile(const std::string& FileName)
{
  const TKeep op(this);
  ClosePSFile(); // a document already open is completed, never left open
  Aborting = false;
  auto file = std::make_unique<TReplacingFileStream>(FileName);
  FPSDocument = IEPostScriptCreate(file.get(), *FParams);
  FPSFile = std::move(file);
}

void TVavevOdIO::SaveToPS()
{
  const TKeep op(this);
  std::unique_ptr<TIEBitmap> copy;
  TIEBitmap* page = FPSDocument == nullptr ? nullptr : PreparePage(copy);
  if (page == nullptr) {
    return;
  }
  Aborting = false;
  TProgressRec progress = MakeProgress();
  try {
    IEPostScriptSave(FPSDocument, FPSFile.get(), page, *FParams, progress);
  } catch (...) {
    Aborting = true;
    throw;
  }
}

void TVavevOdIO::ClosePSFile()
{
  const TKeep op(this);
  TIEPostScriptState* document = std::exchange(FPSDocument, nullptr);
  std::unique_ptr<TReplacingFileStream> file = std::move(FPSFile);
  if (document == nullptr || !file) {
    delete document;
    return;
  }
  IEPostScriptClose(document, file.get());
  file->Commit();
}

void TVavevOdIO::SyncSaveToStreamPS(TStream* Stream)
{
  const TKeep op(this);
  SyncSaveOnePage(Stream, IEPostScriptSaveOneStep);
}

void TVavevOdIO::SaveToStreamPS(TStream* Stream)
{
  const TKeep op(this);
  if (RunAsync(ieLoadSaveStream, [this, Stream]() { SaveToStreamPS(Stream); })) {
    return;
  }
  SyncSaveToStreamPS(Stream);
}

void TVavevOdIO::SaveToFilePS(const std::string& FileName)
{
  const TKeep op(this);
  if (RunAsync(ieLoadSaveFile, [this, FileName]() { SaveToFilePS(FileName); })) {
    return;
  }
  SaveOnePageFile(FileName, IEPostScriptSaveOneStep);
}

// ---- PDF ----

void TVavevOdIO::CreatePDFFile(const std::string& FileName)
{
  const TKeep op(this);
  ClosePDFFile();
  Aborting = false;
  auto file = std::make_unique<TReplacingFileStream>(FileName);
  FPDFDocument = IEPDFCreate(*FParams);
  FPDFFile = std::move(file);
}

void TVavevOdIO::SaveToPDF()
{
  const TKeep op(this);
  std::unique_ptr<TIEBitmap> copy;
  TIEBitmap* page = FPDFDocument == nullptr ? nullptr : PreparePage(copy);
  if (page == nullptr) {
    return;
  }
  Aborting = false;
  TProgressRec progress = MakeProgress();
  try {
    IEPDFSave(FPDFDocument, page, *FParams, progress);
  } catch (...) {
    Aborting = true;
    throw;
  }
}

void TVavevOdIO::ClosePDFFile()
{
  const TKeep op(this);
  TIEPDFState* document = std::exchange(FPDFDocument, nullptr);
  std::unique_ptr<TReplacingFileStream> file = std::move(FPDFFile);
  if (document == nullptr || !file) {
    delete document;
    return;
  }
  IEPDFClose(document, file.get(), *FParams);
  file->Commit();
}

void TVavevOdIO::SyncSaveToStreamPDF(TStream* Stream)
{
  const TKeep op(this);
  SyncSaveOnePage(Stream, IEPDFSaveOneStep);
}

void TVavevOdIO::SaveToStreamPDF(TStream* Stream)
{
  const TKeep op(this);
  if (RunAsync(ieLoadSaveStream, [this, Stream]() { SaveToStreamPDF(Stream); })) {
    return;
  }
  SyncSaveToStreamPDF(Stream);
}

void TVavevOdIO::SaveToFilePDF(const std::string& FileName)
{
  const TKeep op(this);
  if (RunAsync(ieLoadSaveFile, [this, FileName]() { SaveToFilePDF(FileName); })) {
    return;
  }
  SaveOnePageFile(FileName, IEPDFSaveOneStep);
}
