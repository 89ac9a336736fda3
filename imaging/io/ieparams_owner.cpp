// The parameter record's members that reach its owner, the I/O component (the attached image's
// size, the attached view's resolution) or the format registry. The record itself lies below the
// codecs (imaging/iobase); these members live here, beside what they reach.
#include <string>

#include "imaging/core/ieglobals.h"
#include "imaging/core/ieview.h"
#include "imaging/io/ieformats.h"
#include "imaging/io/vavevodio.h"
#include "imaging/iobase/ieparams.h"
#include "platform/rtl/sysutils.h"

void TIOParamsVals::TakeOwnersDefaults()
{
  if (FOwner != nullptr) {
    int32_t w = 0, h = 0;
    if (FOwner->GetAttachedBitmapSize(w, h)) {
      WIDTH = w;
      HEIGHT = h;
    }
    SetDpiX(gDefaultDPIX);
    SetDpiY(gDefaultDPIY);
  }
}

void TIOParamsVals::SetDpiX(int32_t v)
{
  DPIX = v;
  EXIF_XRESOLUTION = v;
  // A worker thread of the owner never calls the view.
  if (FOwner != nullptr && FOwner->AttachedVavevOd() != nullptr && !FOwner->IsInsideAsyncThreads()) {
    FOwner->AttachedVavevOd()->SetDPIX(v);
  }
}

void TIOParamsVals::SetDpiY(int32_t v)
{
  DPIY = v;
  EXIF_YRESOLUTION = v;
  // A worker thread of the owner never calls the view.
  if (FOwner != nullptr && FOwner->AttachedVavevOd() != nullptr && !FOwner->IsInsideAsyncThreads()) {
    FOwner->AttachedVavevOd()->SetDPIY(v);
  }
}

std::string TIOParamsVals::GetFileTypeStr() const
{
  std::string s;
  if (const TIEFileFormatInfo* info = IEFileFormatGetInfo(FILETYPE)) {
    s = info->FullName + " (" + UpperCase(IEFileFormatGetExt(FILETYPE, 0)) + ")";
  }
  static const char* const tiff[] = {" Uncompressed", " Huffman", " Group 3 Fax", " Group 3 Fax 2D", " Group 4 Fax",
                                     " LZW",          " Jpeg v.5", " Jpeg",       " PackBits RLE"};
  static const char* const jpeg[] = {"", " Gray level", " YCbCr", " CMYK", " YCbCrK"};
  static const char* const bmp[] = {" ver.1", " ver.3", " OS/2 v.1", " OS/2 v.2"};
  static const char* const j2k[] = {" Gray level", " RGB", " YCbCr"};
  switch (FILETYPE) {
  case ioTIFF:
    if (TIFF_COMPRESSION < 9) {
      s += tiff[TIFF_COMPRESSION];
    }
    break;
  case ioGIF:
    if (GIF_INTERLACED) {
      s += " Interlaced";
    }
    break;
  case ioJPEG:
    if (JPEG_COLORSPACE < 5) {
      s += jpeg[JPEG_COLORSPACE];
    }
    break;
  case ioPCX:
    if (PCX_COMPRESSION == ioPCX_UNCOMPRESSED) {
      s += " Uncompressed";
    }
    break;
  case ioBMP:
    if (BMP_VERSION < 4) {
      s += bmp[BMP_VERSION];
    }
    break;
  case ioPNG:
    if (PNG_INTERLACED) {
      s += " Interlaced";
    }
    break;
  case ioTGA:
    s += TGA_COMPRESSED ? " Compressed" : " Uncompressed";
    break;
  case ioJP2:
  case ioJ2K:
    if (J2000_COLORSPACE < 3) {
      s += j2k[J2000_COLORSPACE];
    }
    break;
  case ioRAW:
    s += " (" + RAW_CAMERA + ")";
    break;
  default:
    break;
  }
  return s;
}
