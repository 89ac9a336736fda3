// What the TIFF page reader shares, private to this folder: the page's tag values (TTIFFVars),
// the failure it throws, the shared start of old-style JPEG strips, and TPageReader, the decoder
// of one page's pixels (tiffdecode.cpp), which tiffread.cpp drives page by page.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <iterator>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <sys/stat.h>

#include <libdeflate.h>
#include <zlib.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "imaging/core/iebitmap.h"
#include "imaging/core/ieglobals.h"
#include "imaging/core/ieicc.h"
#include "imaging/core/ieimagingannot.h"
#include "imaging/core/iemarkers.h"
#include "imaging/core/iemask.h"
#include "imaging/core/ieparallel.h"
#include "imaging/core/ietagshandler.h"
#include "imaging/core/tiffdir.h"
#include "imaging/formats/ieexif.h"
#include "imaging/formats/jpegcodec.h"
#include "imaging/formats/tifccitt.h"
#include "imaging/formats/tiff.h"
#include "imaging/formats/tiflzw.h"
#include "imaging/iobase/iecolorconvert.h"
#include "imaging/iobase/ieioglobals.h"
#include "imaging/iobase/ieparams.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"

namespace tiffread {

struct TTIFFFail
{
  std::string Message;
};
[[noreturn]] inline void Fail(std::string Message)
{
  throw TTIFFFail{std::move(Message)};
}

// What the tags say about the page.
// The shared start of the JPEG streams an old-style JPEG page's strips are decoded as, when each
// strip holds only its scan data (see BuildOldJpegFrame).
struct TOldJpegFrame
{
  std::vector<uint8_t> Head; // SOI, the tables, the frame header
  size_t SizeAt = 0;         // the frame header's height and width within Head
  std::vector<uint8_t> Scan; // the scan header
};

struct TTIFFVars
{
  int64_t Width = 0, Height = 0;
  int SamplesPerPixel = 1, BitsPerSample = 1;
  int64_t RowsPerStrip = 0, TileWidth = -1, TileLength = -1;
  int Photometric = 2, Planar = 1, Orientation = 1, Compression = 1;
  std::vector<int64_t> StripOffsets, StripByteCounts, TileOffsets, TileByteCounts;
  std::vector<TRGB> ColorMap;
  int ResolutionUnit = 2;
  double XResolution = 0, YResolution = 0;
  int Predictor = 1;
  std::vector<uint8_t> JpegTables;
  int T4Options = 0, FillOrder = 1;
  double XPosition = 0, YPosition = 0;
  std::string Software;
  int JPEGProc = 0;
  int64_t JPEGInterchange = 0, JPEGInterchangeLength = 0;
  int ExtraSamples = 0;
  int SampleFormat = 1;
  std::shared_ptr<const TOldJpegFrame> OldJpeg; // set when the strips are bare scans
};

constexpr int kDeflate = 8, kAdobeDeflate = 32946, kPackBits = 32773;

// ---- the page decoder (tiffdecode.cpp) ----

enum TOutMode
{
  omBits,   // packed 1-bit rows into ie1g
  omGray8,  // gray into ie8g
  omGray16, // 16-bit gray into ie16g
  omGray24, // gray into 24-bit
  omPal8,   // indexes into ie8p
  omPal24,  // palette lookup into 24-bit
  omRGB24,  // RGB into 24-bit
  omRGB48,  // 16-bit RGB into ie48RGB
  omRGB555, // 15-bit RGB in one 16-bit sample
  omCMYK,   // CMYK into ieCMYK
  omCMYK24, // CMYK into 24-bit
  omLab24   // CIELab into 24-bit
};

// The unpacked samples of the row being converted; one per thread that decodes chunks.
struct TRowScratch
{
  std::vector<uint8_t> F8;           // widened samples, bits <= 8 (values as stored)
  const uint8_t* Samples8 = nullptr; // the 8-bit samples of the row: F8, or the row itself
  std::vector<uint16_t> F16;         // widened samples, bits > 8 (scaled to 16 bits, host order)
  std::vector<uint8_t> Work;
  std::vector<uint8_t> Row; // a row part made for a file-located image
};

// How a chunk decodes on a worker: reads of the stream under the lock, the band's rows for the
// stop request (progress is reported on the calling thread, chunk by chunk).
struct TChunkBand
{
  std::mutex* StreamLock;
  TIEBandRows* Rows;
};

class TPageReader
{
public:
  TPageReader(TStream* S, const TTIFFEnv& Env, const TTIFFVars& V, TIOParamsVals& P, TIEBitmap* B,
              TProgressRec& Progress, TIEMask* Mask, bool Thumbnail)
      : FS(S), FEnv(Env), FV(V), FP(P), FB(B), FProgress(Progress), FMask(Mask), FThumbnail(Thumbnail)
  {
  }
  void Decode();
  // What Decode does before it allocates: the page's fields and size checked, and its bytes
  // charged to the load; the image's pixel format.
  TIEPixelFormat Admit();
  // The load this page belongs to (its directory at Directory): the ranges earlier pages
  // decoded from, to which this page's own are added once its size is accepted.
  void ChargeTo(TTIFFPages* Pages, int64_t Directory)
  {
    FPages = Pages;
    FDirectory = Directory;
  }
  // What Decode found wrong with the chunks' data: Why names the first such chunk in page order,
  // Chunks counts them. Every pixel of the image is written all the same: blank where the data is
  // missing or ends, what the damaged data gave where it is damaged.
  struct TFault
  {
    int64_t Chunks = 0;
    int64_t First = INT64_MAX;
    std::string Why;
  };
  // Chunks with no data at all (not listed, outside the stream, a byte count of 0), or none the
  // JPEG codec can decode.
  const TFault& Missing() const { return FMissing; }
  // Chunks whose data ends before their rows, or holds what their coding cannot decode.
  const TFault& Damage() const { return FDamage; }

private:
  void Check();
  TIEPixelFormat ChooseFormat();
  void CheckSize(TIEPixelFormat Format);
  int64_t ChunkDataBytes(std::vector<std::pair<int64_t, int64_t>>& Ranges) const;
  void DecodeChunks();
  void DecodeChunksOrClear();
  bool ChunksSplit(int64_t Chunks, int64_t ChunkBytes) const;
  void DecodeChunk(int64_t Index, int64_t X0, int64_t Y0, int64_t W, int64_t H, int64_t PlaneStride,
                   TRowScratch& S, const TChunkBand* Band);
  void DecodeJpegChunk(int64_t Index, int64_t Offset, int64_t Count, int64_t X0, int64_t Y0, int64_t W,
                       int64_t H, const TChunkBand* Band);
  const char* ChunkName() const;
  std::string ChunkFault(int64_t Chunk, const char* What) const;
  void NoteFault(int64_t Chunk, std::string Why, bool Missing = false);
  void UndoPredictor(uint8_t* Row, int64_t Pixels, int Samples);
  void Widen(const uint8_t* Row, int64_t Pixels, int Samples, int Plane, int Stride, TRowScratch& S);
  // Into row Y of the image, or into Out when given (the row's pixels from X0 on).
  void Convert(int64_t X0, int64_t Y, int64_t N, TRowScratch& S, uint8_t* Out = nullptr);
  void ReportRow();
  void ReportRows(int64_t Rows);
  void PrepareBlankRow();
  void CopyBlankRow(int64_t X0, int64_t Y, int64_t N);
  // Bytes bytes at byte Offset of row Y of the image. A file-located image maps its rows
  // write-only while a page decodes: the part is written alone, so the parts other tiles wrote
  // stay.
  void PutRowPart(int64_t Y, size_t Offset, const uint8_t* Data, size_t Bytes);
  // The same bytes read back from a file-located image's file.
  void GetRowPart(int64_t Y, size_t Offset, uint8_t* Data, size_t Bytes);

  TStream* FS;
  const TTIFFEnv& FEnv;
  const TTIFFVars& FV;
  TIOParamsVals& FP;
  TIEBitmap* FB;
  TProgressRec& FProgress;
  TIEMask* FMask;
  bool FThumbnail;
  TTIFFPages* FPages = nullptr;
  int64_t FDirectory = -1;
  TOutMode FMode = omRGB24;
  bool FInvert = false;                        // gray: 0 is white
  bool FAssociated = false;                    // colour premultiplied by the alpha
  bool FMolli = false;                         // 12-bit samples in 16-bit words
  int FAlphaSample = -1;                       // sample index of the alpha, -1 none
  TRowScratch FScratch;                        // the calling thread's
  std::vector<uint8_t> FScale;                 // n-bit value to 0..255
  std::vector<int64_t> FStarts;                // where the chunks begin in the stream, ascending
  std::vector<uint8_t> FBlankRow, FBlankAlpha; // a whole row of zero samples, converted
  static constexpr int64_t kBlankRowMinRows = 16;
  bool FBlankReady = false;
  int64_t FStreamSize = 0;
  int64_t FRowsDone = 0, FRowsTotal = 1;
  std::mutex FFaultLock;
  TFault FMissing, FDamage;
};

} // namespace tiffread
