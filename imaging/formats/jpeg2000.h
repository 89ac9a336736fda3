// JPEG 2000 over OpenJPEG: JP2 files (file type 13) and bare code streams (14), read and written
// through the caller's TStream by OpenJPEG's stream callbacks (no temporary files).
//
// Reading gives ie1g for one-bit gray images and ie24RGB otherwise: each sample is brought to
// 8 bits by keeping its top 8 bits (samples of fewer bits move up to the top of the byte);
// subsampled or offset components are spread over the image grid; YCbCr images are turned into
// RGB through integer tables. Writing makes one gray or three RGB components of BITSPERSAMPLE
// bits from an ie1g or ie24RGB image; J2000_RATE and J2000_SCALABLEBY become the option text
// "rate=R prg=lrcp|rlcp" that is then mapped onto OpenJPEG's encoder parameters.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "platform/rtl/streams.h"

class TIEBitmap;
class TIOParamsVals;
struct TProgressRec;

// Format ids of J2KWriteStream.
constexpr int32_t IEJ2K_FORMAT_JP2 = 0;
constexpr int32_t IEJ2K_FORMAT_J2K = 1;
extern const char* const IEJ2KFormatDescription[2];

// Preview: parameters only (WIDTH, HEIGHT, BITSPERSAMPLE, SAMPLESPERPIXEL, resolution), from the
// headers alone. A stream that is not JPEG 2000, cannot be decoded or is in a colour space other
// than gray, RGB or YCbCr sets the abort flag and leaves the bitmap as it was.
void J2KReadStream(TStream* Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress,
                   bool Preview);
// Format: IEJ2K_FORMAT_JP2 or IEJ2K_FORMAT_J2K. An ie1g image is written as one 1-bit gray
// component (BITSPERSAMPLE 1 and J2000_COLORSPACE gray are left in Params). A failure of the
// encoder, a BITSPERSAMPLE outside 1..16 or an unknown J2000_COLORSPACE set the abort flag.
void J2KWriteStream(TStream* Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress,
                    int32_t Format);

// The encoder's option text for Params: "rate=" + J2000_RATE with the user's decimal separator,
// then " prg=lrcp" (scalable by rate) or " prg=rlcp" (by resolution).
std::string J2KOptionText(const TIOParamsVals& Params);

// The encoder settings an option text stands for: Rate in (0, 1) is the size of the code stream
// as a fraction of the uncompressed samples (anything else: lossless); Order 0 LRCP, 1 RLCP
// (OpenJPEG's numbering), -1 when the text names none. Either decimal separator is read.
struct TJ2KOptions
{
  double Rate = 0;
  int Order = -1;
};
TJ2KOptions J2KParseOptions(const std::string& Text);

// A file stream on a new temporary file ("vavevod-XXXXXXXX.tmp" in DefTEMPPATH, else the system's
// temporary folder), created exclusively and deleted when the stream is destroyed. Raises
// EFCreateError when no file can be made.
class TIETmpStream : public TFileStream
{
public:
  TIETmpStream();
  ~TIETmpStream() override;

private:
  static std::pair<int, std::string> MakeFile();
  explicit TIETmpStream(std::pair<int, std::string> File);
};
