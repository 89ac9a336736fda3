// EXIF blocks and the orientation turn (see ieexif.h).
#include "imaging/formats/ieexif.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/core/iebitmap.h"
#include "imaging/core/ieflip.h"
#include "imaging/core/iemask.h"
#include "imaging/core/ieqrotate.h"
#include "imaging/core/ietagshandler.h"
#include "imaging/core/tiffdir.h"
#include "imaging/formats/tiff.h"
#include "imaging/iobase/ieparams.h"
#include "platform/rtl/streams.h"

void IEAdjustEXIFOrientation(TIEBitmap* Bitmap, int32_t Orientation)
{
  if (Bitmap == nullptr || Bitmap->GetWidth() == 0 || Bitmap->GetHeight() == 0) return;
  // Quarter turns: positive counts counter-clockwise.
  switch (Orientation) {
  case 2:
    _FlipEx(Bitmap, fdHorizontal);
    break;
  case 3:
    _FlipEx(Bitmap, fdVertical);
    _FlipEx(Bitmap, fdHorizontal);
    break;
  case 4:
    _FlipEx(Bitmap, fdVertical);
    break;
  case 5:
    IERotateQuarters(Bitmap, -1);
    _FlipEx(Bitmap, fdHorizontal);
    break;
  case 6:
    IERotateQuarters(Bitmap, -1);
    break;
  case 7:
    IERotateQuarters(Bitmap, 1);
    _FlipEx(Bitmap, fdHorizontal);
    break;
  case 8:
    IERotateQuarters(Bitmap, 1);
    break;
  default:
    break;
  }
}

// ---- EXIF blocks ----

void IECopyEXIFFields(TIOParamsVals* Source, TIOParamsVals* Dest)
{
  TIOParamsVals& s = *Source;
  TIOParamsVals& d = *Dest;
  d.EXIF_IMAGEDESCRIPTION = s.TIFF_IMAGEDESCRIPTION;
  d.EXIF_MAKE = s.EXIF_MAKE;
  d.EXIF_MODEL = s.EXIF_MODEL;
  d.SetEXIF_Orientation(s.EXIF_ORIENTATION);
  d.SetEXIF_XResolution(s.EXIF_XRESOLUTION);
  d.SetEXIF_YResolution(s.EXIF_YRESOLUTION);
  // The file's own numbers (the setters above keep whole dots per inch for DPIX and DPIY).
  d.EXIF_XRESOLUTION = s.EXIF_XRESOLUTION;
  d.EXIF_YRESOLUTION = s.EXIF_YRESOLUTION;
  d.EXIF_RESOLUTIONUNIT = s.EXIF_RESOLUTIONUNIT;
  d.EXIF_SOFTWARE = s.EXIF_SOFTWARE;
  d.EXIF_XPTitle = s.EXIF_XPTitle;
  d.EXIF_XPComment = s.EXIF_XPComment;
  d.EXIF_XPAuthor = s.EXIF_XPAuthor;
  d.EXIF_XPKeywords = s.EXIF_XPKeywords;
  d.EXIF_XPSubject = s.EXIF_XPSubject;
  d.EXIF_Artist = s.EXIF_Artist;
  d.EXIF_DATETIME = s.EXIF_DATETIME;
  for (int i = 0; i < 2; i++)
    d.SetEXIF_WhitePoint(i, s.GetEXIF_WhitePoint(i));
  for (int i = 0; i < 6; i++)
    d.SetEXIF_PrimaryChromaticities(i, s.GetEXIF_PrimaryChromaticities(i));
  for (int i = 0; i < 3; i++)
    d.SetEXIF_YCbCrCoefficients(i, s.GetEXIF_YCbCrCoefficients(i));
  d.EXIF_YCbCrPositioning = s.EXIF_YCbCrPositioning;
  for (int i = 0; i < 6; i++)
    d.SetEXIF_ReferenceBlackWhite(i, s.GetEXIF_ReferenceBlackWhite(i));
  d.EXIF_COPYRIGHT = s.EXIF_COPYRIGHT;
  d.EXIF_EXPOSURETIME = s.EXIF_EXPOSURETIME;
  d.EXIF_FNUMBER = s.EXIF_FNUMBER;
  d.EXIF_EXPOSUREPROGRAM = s.EXIF_EXPOSUREPROGRAM;
  for (int i = 0; i < 2; i++)
    d.SetEXIF_ISOSpeedRatings(i, s.GetEXIF_ISOSpeedRatings(i));
  d.EXIF_EXIFVERSION = s.EXIF_EXIFVERSION;
  d.EXIF_DATETIMEORIGINAL = s.EXIF_DATETIMEORIGINAL;
  d.EXIF_DATETIMEDIGITIZED = s.EXIF_DATETIMEDIGITIZED;
  d.EXIF_COMPRESSEDBITSPERPIXEL = s.EXIF_COMPRESSEDBITSPERPIXEL;
  d.EXIF_SHUTTERSPEEDVALUE = s.EXIF_SHUTTERSPEEDVALUE;
  d.EXIF_APERTUREVALUE = s.EXIF_APERTUREVALUE;
  d.EXIF_BRIGHTNESSVALUE = s.EXIF_BRIGHTNESSVALUE;
  d.EXIF_EXPOSUREBIASVALUE = s.EXIF_EXPOSUREBIASVALUE;
  d.EXIF_MAXAPERTUREVALUE = s.EXIF_MAXAPERTUREVALUE;
  d.EXIF_SUBJECTDISTANCE = s.EXIF_SUBJECTDISTANCE;
  d.EXIF_METERINGMODE = s.EXIF_METERINGMODE;
  d.EXIF_LIGHTSOURCE = s.EXIF_LIGHTSOURCE;
  d.EXIF_FLASH = s.EXIF_FLASH;
  d.EXIF_FOCALLENGTH = s.EXIF_FOCALLENGTH;
  d.EXIF_SUBSECTIME = s.EXIF_SUBSECTIME;
  d.EXIF_SUBSECTIMEORIGINAL = s.EXIF_SUBSECTIMEORIGINAL;
  d.EXIF_SUBSECTIMEDIGITIZED = s.EXIF_SUBSECTIMEDIGITIZED;
  d.EXIF_FLASHPIXVERSION = s.EXIF_FLASHPIXVERSION;
  d.EXIF_COLORSPACE = s.EXIF_COLORSPACE;
  d.EXIF_EXIFIMAGEWIDTH = s.EXIF_EXIFIMAGEWIDTH;
  d.EXIF_EXIFIMAGEHEIGHT = s.EXIF_EXIFIMAGEHEIGHT;
  d.EXIF_RELATEDSOUNDFILE = s.EXIF_RELATEDSOUNDFILE;
  d.EXIF_FOCALPLANEXRESOLUTION = s.EXIF_FOCALPLANEXRESOLUTION;
  d.EXIF_FOCALPLANEYRESOLUTION = s.EXIF_FOCALPLANEYRESOLUTION;
  d.EXIF_FOCALPLANERESOLUTIONUNIT = s.EXIF_FOCALPLANERESOLUTIONUNIT;
  d.EXIF_EXPOSUREINDEX = s.EXIF_EXPOSUREINDEX;
  d.EXIF_SENSINGMETHOD = s.EXIF_SENSINGMETHOD;
  d.EXIF_FILESOURCE = s.EXIF_FILESOURCE;
  d.EXIF_SCENETYPE = s.EXIF_SCENETYPE;
  d.EXIF_USERCOMMENT = s.EXIF_USERCOMMENT;
  d.EXIF_USERCOMMENTCODE = s.EXIF_USERCOMMENTCODE;
  d.EXIF_MakerNote->Assign(s.EXIF_MakerNote.get());
}

namespace {

// The page writer describes the thumbnail as a TIFF page: marked full-resolution
// (NewSubfileType 0) and with its strip and sample tags. A block's second directory takes only
// what a JPEG thumbnail's may hold, and is marked as the reduced-resolution image it is.
void TrimThumbnailDirectory(TMemoryStream& M)
{
  auto* d = static_cast<uint8_t*>(M.Memory());
  const int64_t size = M.Size();
  if (d == nullptr || size < 8) return;
  const int64_t first = IEGet32(d + 4, true);
  if (first < 8 || first + 2 > size) return;
  const int64_t link = first + 2 + int64_t(IEGet16(d + first, true)) * 12;
  if (link + 4 > size) return;
  const int64_t second = IEGet32(d + link, true);
  if (second < 8 || second + 2 > size) return;
  const int n = IEGet16(d + second, true);
  if (second + 2 + int64_t(n) * 12 + 4 > size) return;
  uint8_t* entries = d + second + 2;
  int kept = 0;
  for (int i = 0; i < n; i++) {
    uint8_t* e = entries + i * 12;
    const uint16_t tag = IEGet16(e, true);
    if (tag != 254 && tag != 259 && tag != 274 && tag != 282 && tag != 283 && tag != 296 && tag != 513 &&
        tag != 514)
      continue;
    if (tag == 254) IEPut32(e + 8, 1, true);
    std::memmove(entries + kept * 12, e, 12);
    kept++;
  }
  const uint32_t next = IEGet32(entries + n * 12, true);
  IEPut16(d + second, uint16_t(kept), true);
  IEPut32(entries + kept * 12, next, true);
}

// A read of an EXIF block's TIFF: its fields first, then the pages the thumbnail is taken from,
// with one set of reader parameters.
class TEXIFRead
{
public:
  TEXIFRead() { FProgress.Aborting = &FAborting; }
  TEXIFRead(const TEXIFRead&) = delete;
  TEXIFRead& operator=(const TEXIFRead&) = delete;

  // The EXIF fields of the TIFF at S's position into Params, whose thumbnail is emptied.
  void Fields(TStream* S, TIOParamsVals* Params)
  {
    if (!Params->EXIF_Bitmap) Params->EXIF_Bitmap = std::make_unique<TIEBitmap>();
    Params->EXIF_Bitmap->FreeImage(true);
    FTemp.SetImageIndex(0);
    TIFFReadStream(nullptr, S, FPages, &FTemp, FProgress, true, FNone, true, true, false);
    IECopyEXIFFields(&FTemp, Params);
    Params->EXIF_HASEXIF = true;
  }

  // Page Page of the TIFF at S's position into Bitmap; false when the read failed.
  bool Page(TStream* S, int Page, TIEBitmap* Bitmap)
  {
    FTemp.SetImageIndex(Page);
    FAborting = false;
    TIFFReadStream(Bitmap, S, FPages, &FTemp, FProgress, false, FNone, true, true, true);
    return !FAborting;
  }

private:
  TIOParamsVals FTemp{nullptr};
  std::atomic<bool> FAborting{false};
  TProgressRec FProgress;
  std::unique_ptr<TIEMask> FNone;
  int32_t FPages = 0;
};

} // namespace

void SaveEXIFToStandardBuffer(TIOParamsVals* Params, void*& Buffer, int32_t& Length)
{
  TMemoryStream m;
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  progress.Aborting = &aborting;
  TIFFWriteStream(&m, false, nullptr, *Params, progress);
  if (Params->EXIF_Bitmap && !Params->EXIF_Bitmap->IsEmpty()) {
    TIOParamsVals thumb(nullptr);
    thumb.SetImageIndex(1);
    thumb.TIFF_COMPRESSION = ioTIFF_OLDJPEG;
    thumb.SetDpiX(Params->DPIX);
    thumb.SetDpiY(Params->DPIY);
    m.SetPosition(0);
    // The thumbnail was turned upright when read: it goes back as the orientation tag says it
    // is stored, or viewers would turn it twice.
    const int32_t o = Params->TIFF_ORIENTATION;
    if (o >= 2 && o <= 8) {
      TIEBitmap stored;
      stored.Assign(Params->EXIF_Bitmap.get());
      IEAdjustEXIFOrientation(&stored, o == 6 ? 8 : o == 8 ? 6 : o);
      TIFFWriteStream(&m, true, &stored, thumb, progress);
    } else {
      TIFFWriteStream(&m, true, Params->EXIF_Bitmap.get(), thumb, progress);
    }
  }
  TrimThumbnailDirectory(m);
  Length = int32_t(m.Size() + 6);
  Buffer = std::malloc(size_t(Length));
  if (Buffer == nullptr) throw std::bad_alloc();
  std::memcpy(Buffer, "Exif\0\0", 6);
  std::memcpy(static_cast<uint8_t*>(Buffer) + 6, m.Memory(), size_t(m.Size()));
}

bool LoadEXIFFromStandardBuffer(const void* Buffer, int32_t Length, TIOParamsVals* Params)
{
  const auto* b = static_cast<const uint8_t*>(Buffer);
  if (b == nullptr || Length < 6 || std::memcmp(b, "Exif\0", 5) != 0) return false;
  TReadOnlyMemoryStream m(b + 6, Length - 6);
  TEXIFRead read;
  read.Fields(&m, Params);
  m.SetPosition(0);
  if (!read.Page(&m, 1, Params->EXIF_Bitmap.get())) Params->EXIF_Bitmap->FreeImage(true);
  IEAdjustEXIFOrientation(Params->EXIF_Bitmap.get(), Params->TIFF_ORIENTATION);
  return true;
}

bool IELoadEXIFFromTIFF(TStream* Stream, TIOParamsVals* Params)
{
  const int64_t p = Stream->Position();
  TEXIFRead read;
  read.Fields(Stream, Params);
  // A first page of up to 400 x 400 is the thumbnail; an all-black one gives way to the second.
  TIEBitmap* thumb = Params->EXIF_Bitmap.get();
  for (int page = 0; page < 2; page++) {
    Stream->SetPosition(p);
    if (read.Page(Stream, page, thumb) && !thumb->IsEmpty() && !thumb->IsAllBlack()) break;
    thumb->FreeImage(true);
  }
  Stream->SetPosition(p);
  return true;
}

int64_t IESearchEXIFInfo(TStream* Stream)
{
  const int64_t p = Stream->Position();
  const int64_t size = Stream->Size();
  // The first 128 KB; the block is read into, so it is not cleared first.
  const size_t want = size_t(std::clamp<int64_t>(size - p, 0, 0x20000));
  const auto d = std::make_unique_for_overwrite<uint8_t[]>(want);
  const size_t got = size_t(std::max<int64_t>(0, Stream->Read(d.get(), int64_t(want))));
  Stream->SetPosition(p);
  for (size_t i = 0; i + 8 <= got; i++) {
    const bool intel = d[i] == 'I' && d[i + 1] == 'I';
    if (!intel && !(d[i] == 'M' && d[i + 1] == 'M')) continue;
    const uint16_t magic = IEGet16(&d[i + 2], intel);
    const int64_t first = IEGet32(&d[i + 4], intel);
    if (first < size && (magic == 42 || magic == 0x4F52 || magic == 0x5352)) return int64_t(i);
  }
  return -1;
}
