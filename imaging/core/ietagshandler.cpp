// The TIFF tag readers and the whole-file tag handler (see the header).
#include "imaging/core/ietagshandler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_set>

#include "imaging/core/iebytes.h"
#include "imaging/core/iereadcheck.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/sysutils.h"

// ---- the shared readers ----

std::string TIETagReader::GetMiniString(int Tag) const
{
  std::string s;
  TIFFReadMiniString(FEnv, Tag, s);
  return s;
}

std::string TIETagReader::GetString(int Tag) const
{
  std::string s;
  TIFFReadString(FEnv, Tag, s);
  return s;
}

std::vector<uint8_t> TIETagReader::GetRawData(int Tag) const
{
  std::vector<uint8_t> d;
  // With no stream the result stays empty, the same answer as for a missing tag.
  if (FEnv.Stream) TIFFReadRawData(FEnv, Tag, d);
  return d;
}

int32_t TIETagReader::GetIntegerArray(int Tag, std::vector<int64_t>& Values) const
{
  // Without a stream the count is 0 and Values keeps what the caller had in it, so go by the
  // count.
  return FEnv.Stream ? TIFFReadArrayIntegers(FEnv, Values, Tag) : 0;
}

int32_t TIETagReader::GetIntegerIndexed(int Tag, int Index) const
{
  return FEnv.Stream ? int32_t(TIFFReadIndexValN(FEnv, Tag, Index)) : 0;
}

double TIETagReader::GetRationalIndexed(int Tag, int Index) const
{
  return FEnv.Stream ? TIFFReadRationalIndex(FEnv, Tag, Index) : 0;
}

double TIETagReader::GetRational(int Tag) const
{
  return FEnv.Stream ? TIFFReadSingleRational(FEnv, Tag) : 0;
}

int32_t TIETagReader::GetInteger(int Tag) const
{
  return int32_t(TIFFReadSingleValDef(FEnv, Tag, 0));
}

int32_t TIETagReader::TagLength(int Tag) const
{
  return int32_t(TIFFGetDataLength(FEnv, Tag));
}

bool TIETagReader::TagExists(int Tag) const
{
  return TIFFFindTAG(Tag, FEnv) >= 0;
}

// ---- TIETagsHandler ----

TIETagsHandler::TIETagsHandler() : FData(std::make_unique<TMemoryStream>())
{
  // The environment points straight at the handler's own stream, so the shared readers see
  // whatever a writer puts there. The byte order must agree with Update, which decodes the entries
  // as little-endian.
  FEnv.IntelOrder = true;
  FEnv.Stream = FData.get();
  FEnv.BaseOffset = 0;
}

// Defined here because the header only forward-declares TMemoryStream, and the unique_ptr needs
// the complete type to delete it.
TIETagsHandler::~TIETagsHandler() = default;

void TIETagsHandler::Update()
{
  const auto* p = static_cast<const uint8_t*>(FData->Memory());
  const int64_t size = FData->Size();
  // Fewer than two bytes cannot hold the entry count, so the table is left empty.
  if (p == nullptr || size < 2) {
    FEnv.Entries.clear();
    return;
  }
  const int32_t count = IEGet16LE(p);
  FEnv.Entries.clear();
  // The stored count is not relied on alone: each entry must end inside the stream. With a count
  // of 5 in 30 bytes, entries end at 14, 26 and 38, so two are loaded.
  for (int32_t i = 0; i < count && 2 + int64_t(i + 1) * 12 <= size; i++) {
    const uint8_t* e = p + 2 + i * 12;
    FEnv.Entries.push_back(
        {IEGet16(e, true), IEGet16(e + 2, true), IEGet32(e + 4, true), IEGet32(e + 8, true)});
  }
}

static void CheckTagIndex(int32_t Index, size_t Count)
{
  if (Index < 0 || static_cast<size_t>(Index) >= Count) {
    throw EListError(FormatMsg("Tag index %d out of bounds (%zu tags)", Index, Count));
  }
}

uint16_t TIETagsHandler::GetTagCode(int32_t Index) const
{
  CheckTagIndex(Index, FEnv.Entries.size());
  return FEnv.Entries[size_t(Index)].IdTag;
}

uint16_t TIETagsHandler::GetTagType(int32_t Index) const
{
  CheckTagIndex(Index, FEnv.Entries.size());
  return FEnv.Entries[size_t(Index)].DataType;
}

int32_t TIETagsHandler::GetTagLength(int32_t Index) const
{
  CheckTagIndex(Index, FEnv.Entries.size());
  // This is the number of values, not of bytes: a SHORT tag with 3 values gives 3 although it
  // takes 6 bytes.
  return int32_t(FEnv.Entries[size_t(Index)].DataNum);
}

void TIETagsHandler::Assign(TIETagsHandler* Source)
{
  FData->Clear();
  if (Source != nullptr && Source != this && Source->FData->Size() > 0) {
    FData->WriteBuffer(Source->FData->Memory(), Source->FData->Size());
    FData->SetPosition(0);
  }
  // The table is separate from the stream's bytes, so it must be rebuilt after they change; a null
  // or empty Source leaves both empty.
  Update();
}

// ---- TIETIFTagsReader ----

TIETIFTagsReader::TIETIFTagsReader(const std::string& FileName, int ImageIndex)
    : FOwnStream(std::make_unique<TFileStream>(FileName, fmOpenRead))
{
  FStream = FOwnStream.get();
  TIFFLoadTags(FStream, FDirectoriesRead, ImageIndex, FEnv);
}

// FOwnStream stays null here, so the caller must keep the stream alive while the reader is in use.
TIETIFTagsReader::TIETIFTagsReader(TStream* Stream, int ImageIndex) : FStream(Stream)
{
  TIFFLoadTags(FStream, FDirectoriesRead, ImageIndex, FEnv);
}

// The stream is borrowed from Parent, so whoever owns it, possibly Parent itself, must outlive
// this reader.
TIETIFTagsReader::TIETIFTagsReader(TIETIFTagsReader* Parent, int Tag) : FStream(Parent->FStream)
{
  FEnv.Stream = FStream;
  FEnv.IntelOrder = Parent->FEnv.IntelOrder;
  FEnv.BaseOffset = 0;
  // A missing tag reads as 0, which cannot be a directory's offset because the TIFF header lies
  // there; no directory is then read.
  const int64_t at = TIFFReadSingleValDef(Parent->FEnv, Tag, 0);
  if (at > 0) TIFFReadIFD(0, at, FEnv, FDirectoriesRead);
}

TIETIFTagsReader::~TIETIFTagsReader()
{
  // Members are destroyed after this body, so an owned stream still exists while the tags are
  // freed.
  TIFFFreeTags(FEnv);
}
