// The other containers of the objects: the desktop clipboard (private format "VAVEVOD VECT",
// the block of iev.cpp), the objects tag of a TIFF page (the IEV stream as BYTE values) and the
// All stream (int32 position P of the objects, the layers stream, the IEV stream at P).
#include "imaging/core/ietagshandler.h"
#include "imaging/io/ieformats.h"
#include "imaging/vect/vavevodvect.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"
#include "platform/ui/clipboard.h"

namespace {
uint32_t VectClipboardFormat()
{
  static const uint32_t format = RegisterClipboardFormatA("VAVEVOD VECT");
  return format;
}

// Closes the clipboard however the scope ends.
struct TClipboardOpen
{
  bool Open = OpenClipboard(0);
  ~TClipboardOpen()
  {
    if (Open) CloseClipboard();
  }
};
} // namespace

// ---- clipboard ----

void TVavevOdVect::ObjCopyToClipboard()
{
  CopySelectionToClipboard();
}

bool TVavevOdVect::CopySelectionToClipboard()
{
  // The block is made before the clipboard is touched: a failure leaves it as it was.
  const std::string block = ObjectsBlock(FStore.SelList);
  TClipboardOpen clip;
  if (!clip.Open) return false;
  return EmptyClipboard() &&
         SetClipboardData(VectClipboardFormat(), std::vector<uint8_t>(block.begin(), block.end()));
}

void TVavevOdVect::ObjCutToClipboard()
{
  // Objects that did not reach the clipboard are not removed: a clipboard another program
  // holds makes the cut do nothing, as it makes the copy do nothing.
  if (!CopySelectionToClipboard()) return;
  if (ObjAutoUndo) ObjSaveUndo();
  // One undo step for the whole cut, not one per object.
  const bool undo = ObjAutoUndo;
  ObjAutoUndo = false;
  if (!RemoveSelectedObjects()) return;
  ObjAutoUndo = undo;
}

void TVavevOdVect::ObjPasteFromClipboard(int32_t dx, int32_t dy)
{
  std::vector<uint8_t> block;
  {
    TClipboardOpen clip;
    if (!clip.Open || !IsClipboardFormatAvailable(VectClipboardFormat())) return;
    block = GetClipboardData(VectClipboardFormat());
  }
  if (block.empty()) return;
  // The undo step is saved once the block has been read whole: a block that raises leaves the
  // undo list as it was (a step saved and dropped again would have pushed the oldest out).
  PasteObjectsBlock(block, dx, dy, ObjAutoUndo);
}

// ---- TIFF tag ----

void TVavevOdVect::SaveObjectsToTIFF(const std::string& FileName, int32_t ImageIndex)
{
  TIETIFFHandler tiff;
  if (!tiff.ReadFile(FileName))
    throw EReadError(FormatMsg("%s: not a TIFF file that can be read", FileName.c_str()));
  if (ImageIndex < 0 || ImageIndex >= tiff.GetPagesCount())
    throw EReadError(FormatMsg("%s: no page %d", FileName.c_str(), ImageIndex));
  TStringStream iev;
  SaveToStreamIEV(&iev);
  const std::string bytes = iev.DataString();
  tiff.SetValueRAW(ImageIndex, iegObjectsTIFFTag, ttByte, int(bytes.size()), bytes.data());
  tiff.WriteFile(FileName);
}

void TVavevOdVect::LoadObjectsFromTIFF(const std::string& FileName, int32_t ImageIndex)
{
  TIETIFFHandler tiff;
  if (!tiff.ReadFile(FileName))
    throw EReadError(FormatMsg("%s: not a TIFF file that can be read", FileName.c_str()));
  if (ImageIndex < 0 || ImageIndex >= tiff.GetPagesCount()) return;
  const int tag = tiff.FindTag(ImageIndex, iegObjectsTIFFTag);
  if (tag < 0) return;
  const int n = tiff.GetTagLengthInBytes(ImageIndex, tag);
  const uint8_t* raw = tiff.GetValueRAW(ImageIndex, tag, 0);
  if (!raw || n <= 0) return;
  TReadOnlyMemoryStream s(raw, n);
  LoadFromStreamIEV(&s);
}

// ---- All ----

void TVavevOdVect::SaveToStreamAll(TStream* Stream, int32_t ImageFormat)
{
  const int64_t start = Stream->Position();
  const int32_t zero = 0;
  Stream->WriteBuffer(&zero, 4);
  LayersSaveToStream(Stream, ImageFormat);
  const int64_t p = Stream->Position();
  if (p > INT32_MAX) throw EWriteError("All stream: the layers take more than 2 GiB");
  Stream->SetPosition(start);
  const int32_t p32 = int32_t(p);
  Stream->WriteBuffer(&p32, 4);
  Stream->SetPosition(p);
  SaveToStreamIEV(Stream);
}

bool TVavevOdVect::LoadFromStreamAll(TStream* Stream)
{
  int32_t p;
  if (Stream->Read(&p, 4) != 4) return false;
  if (p < 0 || p > Stream->Size())
    throw EReadError(FormatMsg("All stream: the objects' position %d is past the end", p));
  // The objects are read once aside first, so damaged objects raise before the layers change.
  const int64_t layers = Stream->Position();
  Stream->SetPosition(p);
  {
    TVavevOdVect probe(nullptr);
    probe.LoadFromStreamIEV(Stream);
  }
  Stream->SetPosition(layers);
  if (!LayersLoadFromStream(Stream)) return false;
  Stream->SetPosition(p);
  return LoadFromStreamIEV(Stream);
}

void TVavevOdVect::SaveToFileAll(const std::string& FileName, int32_t ImageFormat)
{
  TReplacingFileStream f(FileName);
  SaveToStreamAll(&f, ImageFormat);
  f.Commit();
}

bool TVavevOdVect::LoadFromFileAll(const std::string& FileName)
{
  TFileStream f(FileName, fmOpenRead);
  return LoadFromStreamAll(&f);
}
