// TIFF directory access: finding one image file directory (IFD) of a TIFF held in a stream,
// loading its 12-byte entries and reading tag values of every shape.
//
// Layout: an 8-byte header ("II" little-endian or "MM" big-endian, the magic 42, the offset of
// the first IFD), then IFDs anywhere in the file: a 16-bit entry count, the entries (tag code,
// field type, value count, value or offset), a 32-bit offset of the next IFD (0 ends the
// chain). A value of at most 4 bytes sits in the entry itself, left-justified in file order.
// Pitfalls: hostile chains loop (A -> B -> A) and counts promise gigabytes; the walk keeps the
// offsets it visited and every count is held against what the stream holds before anything is
// allocated. Loaded entries keep the value field as one 32-bit number in host order, so for a
// big-endian file an inline SHORT lies in the high 16 bits.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/core/iebytes.h"

class TStream;

// One directory entry as stored in the file.
struct TTIFFTAG
{
  uint16_t IdTag = 0;
  uint16_t DataType = 0;
  uint32_t DataNum = 0;
  uint32_t DataPos = 0;
};

// One loaded directory.
struct TTIFFEnv
{
  bool IntelOrder = true;
  TStream* Stream = nullptr;
  std::vector<TTIFFTAG> Entries;
  int64_t BaseOffset = 0; // added to every offset read from the file
  int EntryCount() const { return static_cast<int>(Entries.size()); }
};

// Bytes per value of field types 1 to 12 (BYTE ... DOUBLE); 0 for any other type.
int IETagTypeSize(int DataType);

int TIFFFindTAG(int Tag, const TTIFFEnv& Env);
int64_t TIFFGetDataLength(const TTIFFEnv& Env, int Tag);
// The inline value: SHORT the 16 bits of the first value, BYTE the first byte, any other type
// the whole 32-bit field; Default when missing.
int64_t TIFFReadSingleValDef(const TTIFFEnv& Env, int Tag, int64_t Default);
double TIFFReadSingleRational(const TTIFFEnv& Env, int Tag);
double TIFFReadRationalIndex(const TTIFFEnv& Env, int Tag, int Index);
// Value number Index of a SHORT or LONG tag; 0 when missing, out of range or of another type.
int64_t TIFFReadIndexValN(const TTIFFEnv& Env, int Tag, int Index);
// All values of a SHORT or LONG tag; the count is cut to the values the stream holds. Returns
// the count (0 when missing, Values emptied).
int TIFFReadArrayIntegers(const TTIFFEnv& Env, std::vector<int64_t>& Values, int Tag);
// Count bytes of the tag's value whatever its type (ByteCount bytes when given, for values
// counted in units of their type); false (Data emptied) when missing or not inside the stream.
bool TIFFReadRawData(const TTIFFEnv& Env, int Tag, std::vector<uint8_t>& Data, int64_t ByteCount = -1);
// An ASCII value without its final NUL; Text is left untouched when missing or larger than
// 1,048,575 bytes.
void TIFFReadString(const TTIFFEnv& Env, int Tag, std::string& Text);
// A value of at most 4 bytes held inside the entry.
void TIFFReadMiniString(const TTIFFEnv& Env, int Tag, std::string& Text);
// The directories of one chain as one walk found them, so that loading directory n of a chain
// walked before costs one directory read, not n. It describes the bytes it was walked on only.
struct TTIFFChain
{
  bool IntelOrder = true;
  int64_t BaseOffset = 0;
  int64_t FirstOffset = 0;
  // Offsets (without the base) of the directories that can be loaded, in chain order, and
  // their entry counts as the walk read them.
  std::vector<int64_t> Directories;
  std::vector<uint16_t> EntryCounts;
  // The directories counted (one cut off before its next-offset field is loadable, not counted).
  int Count = 0;
  bool Describes(bool Intel, int64_t Base, int64_t First) const
  {
    return IntelOrder == Intel && BaseOffset == Base && FirstOffset == First;
  }
};
// Walks the chain starting at Offset once, ending at a directory seen before, an empty one, an
// offset outside the stream or before the header.
TTIFFChain TIFFWalkChain(TStream* Stream, bool IntelOrder, int64_t Base, int64_t Offset);
// Loads directory Index of a walked chain of Env's stream; false when there is none such.
bool TIFFLoadDirectory(const TTIFFChain& Chain, int Index, TTIFFEnv& Env);
// Loads the directory at Offset alone, without walking the chain it heads (a sub-directory read
// once per page must not cost a walk of a chain as long as the file); false when there is none.
bool TIFFLoadDirectoryAt(int64_t Offset, TTIFFEnv& Env);
// Loads directory number Index of the chain starting at Offset; Count receives the number of
// directories in the chain (a directory cut off before its next-offset field is not counted).
// Index -1 only counts. True when the directory was loaded.
bool TIFFReadIFD(int Index, int64_t Offset, TTIFFEnv& Env, int& Count);
// Reads the header at the stream position (base 0) and loads directory Index.
bool TIFFLoadTags(TStream* Stream, int& Count, int Index, TTIFFEnv& Env);
void TIFFFreeTags(TTIFFEnv& Env);

// The offsets of the chain's directories in order (without their base), at most Limit of them;
// a cycle or an offset outside the stream ends the list.
std::vector<int64_t> TIFFDirectoryOffsets(TStream* Stream, bool IntelOrder, int64_t Base, int64_t FirstOffset,
                                          int64_t Limit = INT64_MAX);
