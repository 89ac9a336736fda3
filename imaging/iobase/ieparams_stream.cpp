// TIOParamsVals persistence: the version-26 stream and file forms, and text access by key.
//
// Stream: the rows of the field table (ieparams_fields.cpp) that carry a stream version, in its
// order; each is read only when the stream's version carries it (older streams leave the other
// fields as they were). Every length and count is checked against what remains before anything is
// allocated, and a stream is first read into a scratch record, so a damaged one raises EReadError
// and changes nothing.
#include <algorithm>
#include <string>

#include "imaging/core/iereadcheck.h"
#include "imaging/core/iesupport.h"
#include "imaging/iobase/ieparams.h"
#include "imaging/iobase/ieparams_fields.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/sysutils.h"

void TIOParamsVals::SaveToStream(TStream* Stream)
{
  // A saved record always carries its annotations and both profiles.
  GetImagingAnnot();
  GetInputICC();
  GetOutputICC();
  IEWriteInt32LE(Stream, StreamVersion);
  for (const TIEParamRow& r : IEParamRows()) {
    if (r.Since != kNotStored) {
      r.Ops->Write(Stream, *this);
    }
  }
}

namespace {
// Reads through a stream that cannot go back (a decompression filter) and keeps what it read,
// so the record checked in a first reading can be read again from the copy.
class TKeepingReader : public TStream
{
public:
  explicit TKeepingReader(TStream* Source) : FSource(Source) {}
  int64_t Read(void* Buffer, int64_t Count) override
  {
    const int64_t n = FSource->Read(Buffer, Count);
    if (n > 0) {
      Copy.WriteBuffer(Buffer, n);
    }
    return n;
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t Offset, uint16_t Origin) override
  {
    if (Offset != 0 || Origin != soCurrent) {
      throw EReadError("Parameter stream: the source cannot seek");
    }
    return Copy.Size();
  }
  TMemoryStream Copy;

private:
  TStream* FSource;
};
} // namespace

void TIOParamsVals::LoadFromStream(TStream* Stream)
{
  // A trial read into a scratch record first: a damaged stream raises there and changes nothing.
  if (IEKnownRemaining(Stream) < 0) {
    TKeepingReader reader(Stream);
    {
      TIOParamsVals scratch(nullptr);
      scratch.ReadRows(&reader);
    }
    reader.Copy.SetPosition(0);
    ReadRows(&reader.Copy);
    return;
  }
  const int64_t start = Stream->Position();
  {
    TIOParamsVals scratch(nullptr);
    scratch.ReadRows(Stream);
  }
  Stream->SetPosition(start);
  ReadRows(Stream);
}

void TIOParamsVals::ReadRows(TStream* Stream)
{
  const int32_t version = std::min(IEReadInt32LE(Stream, "version"), StreamVersion);
  for (const TIEParamRow& r : IEParamRows()) {
    if (r.Has(kPfOldIconRow) && version == 0) {
      // Version 0 had other numbers here: dropped, and the field is zero.
      if (r.Has(kPfV0Pair)) {
        IEReadInt32LE(Stream, r.Name);
        IEReadInt32LE(Stream, r.Name);
      }
      r.Ops->Reset(*this, r);
    } else if (r.StoredIn(version)) {
      r.Ops->Read(Stream, *this, r, version);
    }
  }
}

void TIOParamsVals::SaveToFile(const std::string& FileName)
{
  // A failed save leaves the old file whole.
  TReplacingFileStream f(FileName);
  SaveToStream(&f);
  f.Commit();
}

void TIOParamsVals::LoadFromFile(const std::string& FileName)
{
  TFileStream f(FileName, fmOpenRead);
  LoadFromStream(&f);
}

// ---- Text keys ----

// The colour-map index of a "COLORMAPITEM<n>" key, or -1 when the key is not one.
static int32_t ColorMapKeyIndex(const std::string& Key)
{
  if (Key.compare(0, 12, "COLORMAPITEM") != 0) {
    return -1;
  }
  return std::max(StrToIntDef(Key.substr(12), 0), 0);
}

// The row whose text key is Key (already upper case), or nullptr.
static const TIEParamRow* KeyRow(const std::string& Key)
{
  for (const TIEParamRow& r : IEParamRows()) {
    if (r.Has(kPfKey) && Key == r.Name) {
      return &r;
    }
  }
  return nullptr;
}

std::string TIOParamsVals::GetProperty(const std::string& Key) const
{
  auto& p = const_cast<TIOParamsVals&>(*this);
  const std::string k = UpperCase(IERemoveCtrlChars(Key));
  if (k == "FILETYPESTR") {
    return GetFileTypeStr();
  }
  if (const int32_t item = ColorMapKeyIndex(k); item >= 0) {
    // An index outside the map reads as black rather than outside the block.
    return IErgb2str(static_cast<size_t>(item) < ColorMap.size() ? ColorMap[item] : TRGB{0, 0, 0});
  }
  const TIEParamRow* r = KeyRow(k);
  return r != nullptr ? r->Ops->GetText(p, *r) : "INVALID PROPERTY";
}

void TIOParamsVals::SetProperty(const std::string& Key, const std::string& Value)
{
  const std::string k = UpperCase(IERemoveCtrlChars(Key));
  const std::string v = IERemoveCtrlChars(Value);
  if (const int32_t item = ColorMapKeyIndex(k); item >= 0) {
    // Only an entry of the existing map is written; any other index is ignored.
    if (static_cast<size_t>(item) < ColorMap.size()) {
      IEstr2rgb(v, ColorMap[item]);
    }
    return;
  }
  const TIEParamRow* r = KeyRow(k);
  if (r != nullptr && !r->Has(kPfKeyReadOnly)) {
    r->Ops->SetText(*this, *r, v);
  }
}
