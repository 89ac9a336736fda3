// TIFF through the parameter record: the page reader, the page writer and the page editors
// that move directories between files without decoding them. Directory access is tiffdir.h,
// the CCITT and LZW codecs tifccitt.h and tiflzw.h.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class TStream;
class TIEBitmap;
class TIEMask;
class TIOParamsVals;
struct TProgressRec;
struct TTIFFChain;

// What a reader of many pages of one stream keeps between the pages: the directory chain, walked
// once, so that page n costs one directory and not n. Valid while the stream's bytes stay as
// they were. Files need none: their chains are remembered by the file's identity.
struct TTIFFPages
{
  std::shared_ptr<const TTIFFChain> Chain;
  // The stream ranges [from, to) whose bytes earlier pages of this load decoded from, by their
  // start, disjoint: a byte lets one page of the load claim its expansion, so pages sharing one
  // strip cannot each claim it again. A map, so that page n of a load costs what page 1 does.
  std::map<int64_t, int64_t> Charged;
  // What each page read so far was allowed to decode from, by its directory's offset: reading a
  // page again grants the same and charges nothing more (its ranges are charged already).
  std::map<int64_t, int64_t> Granted;
  // What a page may take whatever its data holds (a picture whose data is cut short, or missing,
  // still loads): pixel and decoding bytes, chunk rows, chunks past those it lists.
  static constexpr int64_t kFloorBytes = int64_t(64) << 20, kFloorRows = 1 << 18, kFloorChunks = 1 << 12;
  // A page read on its own has the whole floor; the pages of a load share one, so that pages
  // naming one strip, or none, cannot each make a floor's worth from nothing. What is left of it:
  std::array<int64_t, 3> FloorLeft = {kFloorBytes, kFloorRows, kFloorChunks};
};

// Decodes page TIFF_IMAGEINDEX of Params (-1, only counting, when Params is nullptr) into Bitmap
// and Params. PageCount receives the directories passed while looking for the page. With
// RelativeOffsets the file's offsets count from the stream position at entry, else from the
// stream's start. ParamsOnly stops before any pixel work; NoAlpha makes no alpha mask;
// Thumbnail reads an EXIF thumbnail (at most 400 x 400, cleared first). AlphaMask receives an
// 8-bit mask of the image's size when the page has alpha. Failures set the abort flag and,
// when Error is given, say why there; nothing is raised. Pages, when given, carries the chain
// from one read of the stream to the next, and the bytes the pages read so far decoded from: a
// page may claim the expansion only of the bytes no earlier page of the load claimed.
void TIFFReadStream(TIEBitmap* Bitmap, TStream* Stream, int32_t& PageCount, TIOParamsVals* Params,
                    TProgressRec& Progress, bool ParamsOnly, std::unique_ptr<TIEMask>& AlphaMask,
                    bool RelativeOffsets, bool NoAlpha, bool Thumbnail, std::string* Error = nullptr,
                    TTIFFPages* Pages = nullptr);
// What TIFFReadStream with Pages does to page Index (offsets from the stream's start) before it
// allocates the page: its fields and size checked, and the page charged to Pages. False, with
// Error saying why, when the page would be refused; a page admitted before is admitted again and
// charged nothing more. For pages the load decodes elsewhere, one at a time.
bool TIFFAdmitPage(TStream* Stream, int32_t Index, TTIFFPages& Pages, std::string* Error = nullptr);
// The number of pages of the TIFF at the stream position.
int32_t _EnumTIFFImStream(TStream* Stream);

// Writes Bitmap as one page: a new TIFF at the stream position, or (Append) a page linked into
// the little-endian TIFF the stream holds, before page TIFF_IMAGEINDEX or after the last. Bitmap
// nullptr writes only the descriptive tags. Returns the page count afterwards (0 when the
// stream holds no little-endian TIFF to append to). Failures set the abort flag.
int32_t TIFFWriteStream(TStream* Stream, bool Append, TIEBitmap* Bitmap, TIOParamsVals& Params,
                        TProgressRec& Progress);

// Page editing (offsets of both files taken from stream position 0).
// Rebuilds the TIFF without the listed pages (ascending); returns the pages kept, 0 when the
// stream holds no TIFF.
int32_t _DeleteTIFFImStream(TStream* Stream, int32_t Index);
int32_t _DeleteTIFFImStreamGroup(TStream* Stream, const std::vector<int32_t>& Indexes);
// Writes page Index of Source as a one-page TIFF at Dest's position; returns 1, or 0 (nothing
// written) when Source is no TIFF or has no such page.
int32_t _ExtractTIFFImStream(TStream* Source, int32_t Index, TStream* Dest);
// Writes Target with all pages of Inserted placed before page Index (after the last when Index
// is the page count). Pages of the other byte order are converted. Returns the position of the
// last next-directory link, 0 when nothing was written (no TIFF, an index past the end, or a
// page whose samples cannot change byte order).
int32_t _InsertTIFFImStream(TStream* Target, TStream* Inserted, int32_t Index, TStream* Dest);
// Copies the directory at Offset of Source (offsets from its start) with everything it points
// to, sub-directories included, to Dest's position, in Dest's byte order with offsets counted
// from DestBase; its next-directory link is 0. Budget is the number of bytes the copy may write
// and is lowered by what it wrote. Returns the directory's position in Dest, or -1 when it
// cannot be copied (damaged, or larger than the budget).
int64_t _CopyTIFFDirectory(TStream* Source, bool SourceIntel, int64_t Offset, TStream* Dest, bool DestIntel,
                           int64_t DestBase, int64_t& Budget);
