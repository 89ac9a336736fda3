// Tags of TIFF directories without decoding images:
// - TIETagsHandler keeps one little-endian directory in a memory stream of its own (a writer
//   fills the stream with a 16-bit entry count, the 12-byte entries and their data, then calls
//   Update); the EXIF maker note is kept in one.
// - TIETIFTagsReader reads the tags of one page of a TIFF file or stream, or of a sub-directory
//   named by a tag of another reader (the EXIF directory, 34665).
// - TIETIFFHandler reads a whole TIFF into memory (every page, tag, value and strip, tile or
//   JPEG stream, and the sub-directories EXIF, GPS, interoperability and SubIFDs point at),
//   lets the caller insert and delete pages and tags and change values, and writes the result as
//   a new TIFF.
// Pitfalls: counts and offsets come from the file; a value that does not fit the stream is
// dropped, and a directory chain that comes back to any directory already read ends there. A
// block or sub-directory several entries or pages name is held and written once; a file whose
// values and blocks would still take more than twice its size is refused (the read gives false).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "imaging/core/tiffdir.h"
#include "platform/rtl/classes.h"

class TMemoryStream;
class TStream;

// TIFF 6.0 field types; sizes 0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8 bytes.
enum TIETagType : uint8_t
{
  ttUnknown,
  ttByte,
  ttAscii,
  ttShort,
  ttLong,
  ttRational,
  ttSByte,
  ttUndefined,
  ttSShort,
  ttSLong,
  ttSRational,
  ttFloat,
  ttDouble
};

// The readers shared by the maker-note handler and the page reader, over one loaded directory.
class TIETagReader : public TObject
{
public:
  std::string GetMiniString(int Tag) const;
  std::string GetString(int Tag) const;
  // The value's bytes (count of them, whatever the type); empty when missing.
  std::vector<uint8_t> GetRawData(int Tag) const;
  // The SHORT or LONG values; returns their count.
  int32_t GetIntegerArray(int Tag, std::vector<int64_t>& Values) const;
  int32_t GetIntegerIndexed(int Tag, int Index) const;
  double GetRationalIndexed(int Tag, int Index) const;
  double GetRational(int Tag) const;
  // 0 when missing.
  int32_t GetInteger(int Tag) const;
  int32_t TagLength(int Tag) const;
  bool TagExists(int Tag) const;
  const TTIFFEnv& Env() const { return FEnv; }

protected:
  TTIFFEnv FEnv;
};

class TIETagsHandler : public TIETagReader
{
public:
  TIETagsHandler();
  ~TIETagsHandler() override;
  TIETagsHandler(const TIETagsHandler&) = delete;
  TIETagsHandler& operator=(const TIETagsHandler&) = delete;

  TMemoryStream* GetData() { return FData.get(); }
  // Reloads the table from the stream (little-endian directory at offset 0). A directory whose
  // count or entries do not fit the stream is cut to the entries that do; an empty stream
  // leaves the table as it was.
  void Update();
  int32_t GetTagsCount() const { return FEnv.EntryCount(); }
  uint16_t GetTagCode(int32_t Index) const;
  uint16_t GetTagType(int32_t Index) const;
  int32_t GetTagLength(int32_t Index) const;
  // A copy of Source's whole stream, then Update.
  void Assign(TIETagsHandler* Source);

private:
  std::unique_ptr<TMemoryStream> FData;
};

class TIETIFTagsReader : public TIETagReader
{
public:
  // Opens the file for reading (EFOpenError when it cannot be) and loads page ImageIndex.
  TIETIFTagsReader(const std::string& FileName, int ImageIndex);
  // The same over a stream it does not own.
  TIETIFTagsReader(TStream* Stream, int ImageIndex);
  // The sub-directory whose offset is the value of Tag in Parent (34665: EXIF).
  TIETIFTagsReader(TIETIFTagsReader* Parent, int Tag);
  ~TIETIFTagsReader() override;
  TIETIFTagsReader(const TIETIFTagsReader&) = delete;
  TIETIFTagsReader& operator=(const TIETIFTagsReader&) = delete;
  int32_t DirectoriesRead() const { return FDirectoriesRead; }

private:
  std::unique_ptr<TStream> FOwnStream;
  TStream* FStream = nullptr;
  int32_t FDirectoriesRead = 0;
};

// A tag value of any type: nothing, an integer, a real or a text.
using TIETagValue = std::variant<std::monostate, int64_t, double, std::string>;

class TIETIFFHandler : public TObject
{
public:
  TIETIFFHandler();
  ~TIETIFFHandler() override;
  TIETIFFHandler(const TIETIFFHandler&) = delete;
  TIETIFFHandler& operator=(const TIETIFFHandler&) = delete;

  bool ReadFile(const std::string& FileName);
  bool ReadStream(TStream* Stream);
  // Reads the pages of another TIFF and inserts them from PageIndex on; its values are turned
  // into this handler's byte order (pages whose samples are wider than a byte are refused).
  bool InsertTIFFStream(TStream* Stream, int PageIndex);
  bool InsertTIFFFile(const std::string& FileName, int PageIndex);
  // An image of any format the I/O component reads, inserted as a TIFF page.
  bool InsertPageAsStream(TStream* Stream, int PageIndex);
  bool InsertPageAsFile(const std::string& FileName, int PageIndex);
  // Source is a view (its I/O component saves) or an I/O component; anything else gives false.
  bool InsertPageAsImage(TObject* Source, int PageIndex);
  bool ReadHeader(TStream* Stream);
  bool ReadIFD(TStream* Stream, int PageIndex);

  void FreeData();
  void DeletePage(int Page);
  void DeleteTag(int Page, int Tag);
  void SimpleDeleteTag(int Page, int Tag);
  int FindTag(int Page, int Code) const;
  void ChangeTagCode(int Page, int Tag, int NewCode);
  void SortTags(int Page);
  int GetPagesCount() const { return int(FPages.size()); }
  int GetTagsCount(int Page) const;
  int GetTagCode(int Page, int Tag) const;
  TIETagType GetTagType(int Page, int Tag) const;
  int GetTagLength(int Page, int Tag) const;
  int GetTagLengthInBytes(int Page, int Tag) const;
  // Address of value number Index in file byte order (inside the entry or its block).
  const uint8_t* GetValueRAWEx(int Page, int Tag, int Index, TIETagType& TagType) const;
  const uint8_t* GetValueRAW(int Page, int Tag, int Index) const;
  int32_t GetInteger(int Page, int Tag, int Index) const;
  int32_t GetIntegerByCode(int Page, int Code, int Index) const;
  double GetFloat(int Page, int Tag, int Index) const;
  std::string GetString(int Page, int Tag) const;
  TIETagValue GetValue(int Page, int Tag, int Index) const;
  void SetValue(int Page, int Code, TIETagType TagType, const TIETagValue& Value);
  void SetValueRAW(int Page, int Code, TIETagType TagType, int Count, const void* Data);
  std::string GetTagDescription(int Page, int Tag) const;
  void SaveTagToFile(int Page, int Tag, const std::string& FileName) const;
  void WriteFile(const std::string& FileName);
  void WriteStream(TStream* Stream);
  bool BigEndian() const { return FBigEndian; }

  uint16_t xword(uint16_t v) const;
  uint32_t xdword(uint32_t v) const;

private:
  struct TEntry
  {
    uint16_t Code = 0;
    TIETagType Type = ttUnknown;
    uint32_t Count = 0;
    uint8_t Value[4] = {};     // the value when it fits, file byte order
    std::vector<uint8_t> Data; // the value when it does not
    // Strips, tiles or the JPEG stream (273, 324, 513); a block several entries or pages use is
    // held once.
    std::vector<std::shared_ptr<const std::vector<uint8_t>>> Chunks;
    // The sub-directories the value points at (EXIF, GPS, interoperability, SubIFDs), each
    // copied into a block of its own in this handler's byte order, and where it lies in it.
    std::vector<std::pair<std::shared_ptr<TMemoryStream>, int64_t>> Dirs;
  };
  using TPage = std::vector<TEntry>;
  // What a write has put out already: a shared block or sub-directory goes out once.
  struct TWritten
  {
    std::unordered_map<const void*, int64_t> Blocks;
    std::map<std::pair<const void*, int64_t>, int64_t> Dirs;
  };

  const TEntry* Entry(int Page, int Tag) const;
  TEntry* Entry(int Page, int Tag);
  const uint8_t* Bytes(const TEntry& E) const;
  bool ReadIFDChain(TStream* Stream, int PageIndex, bool Intel);
  void WritePage(TStream* Stream, TPage& Page, bool Last, TWritten& Written);

  bool FBigEndian = false;
  bool FReadIntel = true; // the byte order of the file being read
  std::vector<std::unique_ptr<TPage>> FPages;
};
