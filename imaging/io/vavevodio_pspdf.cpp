// The component's multi-page PostScript and PDF documents, built in three steps (create, add
// pages, close). The one-page documents of the file and stream forms are rows of
// vavevodio_formats.cpp.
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
