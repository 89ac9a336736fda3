// GIF through the parameter record: the reader of one frame (all frames counted), the writer of
// a one-frame file, and the editing of the frames of an existing file (insert, delete, the
// looping extension). The image data goes through the LZW hooks of the record
// (GIF_LZWDecompFunc, GIF_LZWCompFunc) or, when they are nil, the I/O unit's defaults.
//
// Layout (16-bit numbers little-endian): "GIF87a" or "GIF89a"; logical screen descriptor
// (width, height, packed byte: bit 7 global table, bits 0-2 size s for 2^(s+1) entries,
// background index, aspect byte); the global colour table (red, green, blue per entry); blocks:
// extensions 0x21 (0xF9 graphic control: size 4, packed byte with the disposal in bits 2-4 and
// the transparency flag in bit 0, delay, transparent index, 0; 0xFE comment; 0xFF application,
// "NETSCAPE2.0" for looping), images 0x2C (left, top, width, height, packed byte: bit 7 local
// table, bit 6 interlaced, bits 0-2 size; the local table; the LZW data), and the trailer 0x3B.
// Extension and image data come as sub-blocks: a length byte 1-255 and the bytes, ended by a
// length byte 0.
// Pitfalls: LZW codes may use indexes past a short colour table; a small file may claim a frame
// of 65535 x 65535; files end early, often inside the last frame; a graphic control extension
// may have another size than 4.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class TStream;
class TIEBitmap;
class TIEMask;
class TIOParamsVals;
struct TProgressRec;

// Decodes frame GIF_IMAGEINDEX of the GIF at the stream position and counts all frames
// (NumFrames and GIF_IMAGECOUNT). Unless IgnoreTransparency, the transparent pixels come back in
// an 8-bit mask (255 opaque, 0 transparent; created when AlphaMask is empty, freed when no pixel
// is transparent). Preview fills the record only. Failures (not a GIF, no frame GIF_IMAGEINDEX,
// damaged image data, a frame the data cannot fill) set the abort flag; nothing is raised. The
// stream is left after the blocks read.
void ReadGIFStream(TStream* Stream, TIEBitmap* Bitmap, int32_t& NumFrames, TIOParamsVals& Params,
                   TProgressRec& Progress, bool Preview, std::unique_ptr<TIEMask>& AlphaMask,
                   bool IgnoreTransparency);
// The frames of a GIF in one pass, each decoded as ReadGIFStream decodes its frame: the
// constructor reads the logical screen and counts the frames (the stream position is where the
// GIF starts); each Next decodes the following frame into Bitmap and Params (the screen's fields
// included, GIF_IMAGEINDEX set to the frame's number). Next answers false after the last frame,
// and sets the abort flag when the stream is no GIF or a frame cannot be decoded.
class TIEGIFFrameReader
{
public:
  explicit TIEGIFFrameReader(TStream* Stream);
  ~TIEGIFFrameReader();
  TIEGIFFrameReader(const TIEGIFFrameReader&) = delete;
  TIEGIFFrameReader& operator=(const TIEGIFFrameReader&) = delete;

  bool IsGIF() const;
  int32_t FrameCount() const;
  int32_t FramesRead() const;
  bool Next(TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress,
            std::unique_ptr<TIEMask>& AlphaMask);
  // The width and height of the frame Next would decode, read from its descriptor without
  // decoding it (the stream is left where it was); false when no frame follows.
  bool PeekFrameSize(int32_t& Width, int32_t& Height);
  // The logical screen's width and height (0 when the stream holds no GIF).
  int32_t ScreenWidth() const;
  int32_t ScreenHeight() const;
  // Adds the comments of the blocks not read yet to GIF_Comments (frames are passed over).
  void ReadComments(TIOParamsVals& Params);

  struct TState;

private:
  std::unique_ptr<TState> F;
};

// Opens the file for reading and calls ReadGIFStream with Preview false.
void ReadGIF(const std::string& FileName, TIEBitmap* Bitmap, int32_t& NumFrames, TIOParamsVals& Params,
             TProgressRec& Progress, std::unique_ptr<TIEMask>& AlphaMask, bool IgnoreTransparency);

// Writes Bitmap as a one-frame GIF at the stream position, reduced to a palette of
// 2^BITSPERSAMPLE entries (1 to 8); an alpha channel becomes the transparent index (the last
// entry). A failed write or no LZW encoder sets the abort flag.
void WriteGIFStream(TStream* Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress);
// Writes the file through a new file beside it, renamed over FileName only when the write
// succeeded.
void WriteGIF(const std::string& FileName, TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress);

// ---- Frame editing ----

// Inserts Bitmap as frame GIF_IMAGEINDEX (appended when the index is at or past the frame count)
// of the GIF at the stream position, with a local colour table and no comment; the result has
// the version "89a". Returns the frame count of the result. Failures (not a GIF, a damaged or
// truncated file, no LZW encoder, a negative index) set the abort flag, return 0 and leave the
// stream as it was.
int32_t _InsertGIFImStream(TStream* Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress);
// Appends Bitmap as a new last frame (local colour table, its control extension from Params) to
// the GIF that starts at Start and ends at the stream's end with its trailer, in time
// proportional to the frame alone; the version becomes "89a". False, with the abort flag set,
// when there is no such GIF or the frame cannot be made.
bool IEGIFAppendFrameStream(TStream* Stream, int64_t Start, TIEBitmap* Bitmap, TIOParamsVals& Params,
                            TProgressRec& Progress);
// The same on a file (which must exist and be writable): the new content goes to a new file
// beside it, renamed over it only on success.
int32_t _InsertGIFIm(const std::string& FileName, TIEBitmap* Bitmap, TIOParamsVals& Params,
                     TProgressRec& Progress);
// Copies the file without frame Index (and its graphic control extension); with Save the copy
// replaces the file (through a new file beside it). Returns the frames copied; Index -1 removes
// nothing and gives the frame count. A file that is not a GIF gives 0; a truncated one gives 0
// and is left unchanged when saving.
int32_t _DeleteGIFIm(const std::string& FileName, int32_t Index, bool Save);
// Rewrites the file with the version "89a", the logical screen grown to at least Width x Height
// (never shrunk: frames already placed would be cut) and the looping extension "NETSCAPE2.0"
// with LoopCount (0: for ever) first after the global colour table, replacing any looping
// extension already there. A file that is not a GIF is left unchanged.
void _GIFMakeAnimate(const std::string& FileName, uint16_t LoopCount, int32_t Width, int32_t Height);
// The loop count of the file's looping extension (0: for ever); -1 when it has none, or when the
// file is not a GIF or ends before one is found.
int32_t IEGIFLoopCount(const std::string& FileName);
// True when the first block after the header and the global colour table is the looping
// extension.
bool _CheckGIFAnimate(const std::string& FileName);
