// Types shared by the I/O component, the format registry and every codec: the progress record
// handed to readers and writers, the file-type ids, the small enumerations of the parameter
// record, the LZW hook types and the messages the component posts to a view.
#pragma once

#include <cstdint>
#include <functional>

#include "imaging/core/ieprogress.h"
#include "platform/rtl/classes.h"

class TStream;

// File-type ids, shared by the registry, the parameter record and every "...Format" operation.
using TIEFileFormat = int32_t;
constexpr TIEFileFormat ioUnknown = 0;
constexpr TIEFileFormat ioTIFF = 1;
constexpr TIEFileFormat ioGIF = 2;
constexpr TIEFileFormat ioJPEG = 3;
constexpr TIEFileFormat ioPCX = 4;
constexpr TIEFileFormat ioBMP = 5;
constexpr TIEFileFormat ioICO = 6;
constexpr TIEFileFormat ioCUR = 7;
constexpr TIEFileFormat ioPNG = 8;
constexpr TIEFileFormat ioWMF = 9;
constexpr TIEFileFormat ioEMF = 10;
constexpr TIEFileFormat ioTGA = 11;
constexpr TIEFileFormat ioPXM = 12;
constexpr TIEFileFormat ioJP2 = 13;
constexpr TIEFileFormat ioJ2K = 14;
constexpr TIEFileFormat ioAVI = 15;
constexpr TIEFileFormat ioWBMP = 16;
constexpr TIEFileFormat ioPS = 17;
constexpr TIEFileFormat ioPDF = 18;
constexpr TIEFileFormat ioDCX = 19;
constexpr TIEFileFormat ioRAW = 20;
constexpr TIEFileFormat ioBMPRAW = 21;
constexpr TIEFileFormat ioUSER = 4096; // first id of the plug-in formats

enum TIOTIFFCompression : uint8_t
{
  ioTIFF_UNCOMPRESSED,
  ioTIFF_CCITT1D,
  ioTIFF_G3FAX1D,
  ioTIFF_G3FAX2D,
  ioTIFF_G4FAX,
  ioTIFF_LZW,
  ioTIFF_OLDJPEG,
  ioTIFF_JPEG,
  ioTIFF_PACKBITS,
  ioTIFF_UNKNOWN,
  ioTIFF_DEFLATE // Deflate (zlib) strips, TIFF compression 8
};
enum TIOTIFFPhotometInterpret : uint8_t
{
  ioTIFF_WHITEISZERO,
  ioTIFF_BLACKISZERO,
  ioTIFF_RGB,
  ioTIFF_RGBPALETTE,
  ioTIFF_TRANSPMASK,
  ioTIFF_CMYK,
  ioTIFF_YCBCR,
  ioTIFF_CIELAB
};
enum TIOJPEGColorspace : uint8_t
{
  ioJPEG_RGB,
  ioJPEG_GRAYLEV,
  ioJPEG_YCbCr,
  ioJPEG_CMYK,
  ioJPEG_YCbCrK
};
enum TIOJPEGDctMethod : uint8_t
{
  ioJPEG_ISLOW,
  ioJPEG_IFAST,
  ioJPEG_FLOAT
};
enum TIOJPEGScale : uint8_t
{
  ioJPEG_AUTOCALC,
  ioJPEG_FULLSIZE,
  ioJPEG_HALF,
  ioJPEG_QUARTER,
  ioJPEG_EIGHTH
};
enum TIOJ2000ColorSpace : uint8_t
{
  ioJ2000_GRAYLEV,
  ioJ2000_RGB,
  ioJ2000_YCbCr
};
enum TIOJ2000ScalableBy : uint8_t
{
  ioJ2000_Rate,
  ioJ2000_Resolution
};
enum TIOPCXCompression : uint8_t
{
  ioPCX_UNCOMPRESSED,
  ioPCX_RLE
};
enum TIOBMPVersion : uint8_t
{
  ioBMP_BM,
  ioBMP_BM3,
  ioBMP_BMOS2V1,
  ioBMP_BMOS2V2
};
enum TIOBMPCompression : uint8_t
{
  ioBMP_UNCOMPRESSED,
  ioBMP_RLE
};
enum TIOPNGFilter : uint8_t
{
  ioPNG_FILTER_NONE,
  ioPNG_FILTER_SUB,
  ioPNG_FILTER_PAETH
};
enum TIEGIFAction : uint8_t
{
  ioGIF_None,
  ioGIF_DontRemove,
  ioGIF_DrawBackground,
  ioGIF_RestorePrev
};
enum TIOPSCompression : uint8_t
{
  ioPS_RLE,
  ioPS_G4FAX,
  ioPS_G3FAX2D,
  ioPS_JPEG
};
enum TIOPDFCompression : uint8_t
{
  ioPDF_UNCOMPRESSED,
  ioPDF_RLE,
  ioPDF_G4FAX,
  ioPDF_G3FAX2D,
  ioPDF_JPEG,
  ioPDF_LZW
};
enum TIOBMPRAWChannelOrder : uint8_t
{
  coRGB,
  coBGR
};
enum TIOBMPRAWPlanes : uint8_t
{
  plInterleaved,
  plPlanar
};

// Pages of the format-parameters dialog a format owns (a 16-bit set, bit n for value n).
enum TPreviewParam : uint8_t
{
  ppALL,
  ppAUTO,
  ppJPEG,
  ppTIFF,
  ppGIF,
  ppBMP,
  ppPCX,
  ppPNG,
  ppTGA,
  ppJ2000
};
using TPreviewParams = uint16_t;
constexpr TPreviewParams PreviewSet(TPreviewParam p)
{
  return static_cast<TPreviewParams>(1u << p);
}

// LZW hooks. The TIFF decoder works a row at a time over one strip (DataLength bytes) with a
// state handle: Handle 0 creates the decoder, Data nullptr frees it; the result is the next
// row of RowLength bytes or nullptr on corrupt data. The encoder is created by the first call,
// continued by the next ones and flushed and freed by a call with Data nullptr.
using TTIFFLZWDecompFunc = uint8_t* (*)(const uint8_t* Data, int64_t DataLength, int32_t RowLength,
                                        intptr_t& Handle);
using TTIFFLZWCompFunc = void (*)(const uint8_t* Data, int32_t Length, TStream* Stream, intptr_t& Handle);
// The GIF pair reads or writes one frame's image data at the stream position; the decoder sets
// the stream back where it found it on failure.
using TGIFLZWDecompFunc = void (*)(TStream* Stream, int32_t Height, int32_t Width, bool Interlaced,
                                   uint8_t* Buffer);
using TGIFLZWCompFunc = void (*)(TStream* Stream, int32_t Height, int32_t Width, bool Interlaced,
                                 const uint8_t* Buffer, int32_t BitsPerPixel);

// Messages the I/O component and the capture objects post to the window of their view.
constexpr uint32_t IEM_UPDATE = 8024;        // the image changed: repaint
constexpr uint32_t IEM_DSHOWNEWFRAME = 8025; // lParam = the capture object's id: a new frame
constexpr uint32_t IEM_DSHOWEVENT = 8026;    // lParam = the capture object's id: an event
constexpr uint32_t IEM_PROGRESS = 8027;      // wParam = percent
constexpr uint32_t IEM_FINISHWORK = 8028;    // an operation ended
