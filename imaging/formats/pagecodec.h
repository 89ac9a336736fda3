// The page data the PostScript and PDF writers share: a page's image as the writers take it
// (1-bit or 24-bit), its placement on the paper, its bilevel rows as stored, CCITT and JPEG
// encodings into memory, and the date stamps of both document formats.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imaging/core/iebitmap.h"
#include "imaging/core/ieprogress.h"
#include "imaging/iobase/ieiotypes.h"

class TIOParamsVals;
class TMemoryStream;

// A page's encoded data: a memory stream the PDF document keeps as it is.
using TIEPageData = std::unique_ptr<TMemoryStream>;

// Bitmap itself when it is ie1g or ie24RGB, else a 24-bit copy held in Copy. nullptr for an
// empty image.
TIEBitmap* IEPageImage(TIEBitmap* Bitmap, std::unique_ptr<TIEBitmap>& Copy);

// The largest size with the image's aspect ratio that fits the paper (each at least 1).
void IEPageFit(TIEBitmap* Bitmap, int32_t PaperWidth, int32_t PaperHeight, int32_t& Width, int32_t& Height);

// Bytes of one bilevel row as stored: width div 8, plus 1 for a remainder.
inline int32_t IEBilevelRowBytes(int32_t Width)
{
  return Width / 8 + (Width % 8 != 0 ? 1 : 0);
}

// Every row of an ie1g image as stored (1 bits white), top row first; progress per row.
std::vector<uint8_t> IEPageBilevelRows(TIEBitmap* Bitmap, TProgressRec& Progress);

// An ie1g image in CCITT Group 4 or Group 3 two-dimensional coding, fill order 1. The rows go in
// as stored, so the coder's black runs carry the white pixels (readers are told BlackIs1).
// Progress per row; a failing write sets the abort flag.
TIEPageData IEPageCCITT(TIEBitmap* Bitmap, bool Group4, TProgressRec& Progress);

// A 24-bit image as a JPEG stream, with the JPEG fields of Params.
TIEPageData IEPageJpeg(TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress);

// The components of the JPEG stream a colour space gives: 1 for gray levels, 4 for CMYK and
// YCbCrK, else 3.
int IEJpegComponents(TIOJPEGColorspace ColorSpace);

// The local time as "ddd mmm dd hh:nn:ss yyyy" with English names (PostScript comments are
// 7-bit text whatever the locale), and as "yyyymmddhhmmss".
std::string IEPostScriptDate();
std::string IEPDFDate();
