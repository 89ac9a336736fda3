// TIOParamsVals: defaults, resets, copies and the linked setters of the parameter record.
#include "imaging/iobase/ieparams.h"

#include <chrono>
#include <cmath>
#include <ctime>

#include "imaging/core/iebitmap.h"
#include "imaging/core/ieglobals.h"
#include "imaging/core/ieicc.h"
#include "imaging/core/ieimagingannot.h"
#include "imaging/core/iemarkers.h"
#include "imaging/core/ietagshandler.h"
#include "imaging/iobase/ieioglobals.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/lists.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/sysutils.h"

double IEToday()
{
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // Days from 1899-12-30 to the local calendar date.
  const std::chrono::year_month_day day{std::chrono::year(local.tm_year + 1900),
                                        std::chrono::month(static_cast<unsigned>(local.tm_mon + 1)),
                                        std::chrono::day(static_cast<unsigned>(local.tm_mday))};
  const std::chrono::year_month_day epoch{std::chrono::year(1899), std::chrono::month(12), std::chrono::day(30)};
  return static_cast<double>((std::chrono::sys_days(day) - std::chrono::sys_days(epoch)).count());
}

TIOParamsVals::TIOParamsVals(TVavevOdIO* AOwner)
    : GIF_Comments(std::make_unique<TStringList>()),
      JPEG_MarkerList(std::make_unique<TIEMarkerList>()),
      PNG_TextKeys(std::make_unique<TStringList>()),
      PNG_TextValues(std::make_unique<TStringList>()),
      IPTC_Info(std::make_unique<TIEIPTCInfoList>()),
      PXM_Comments(std::make_unique<TStringList>()),
      EXIF_MakerNote(std::make_unique<TIETagsHandler>()),
      FOwner(AOwner)
{
  SetDefaultParams();
}

TIOParamsVals::~TIOParamsVals() = default;

void TIOParamsVals::AllocColorMap(int32_t Count)
{
  ColorMap.assign(static_cast<size_t>(std::max(Count, 0)), TRGB{0, 0, 0});
  COLORMAPCOUNT = static_cast<int32_t>(ColorMap.size());
}

void TIOParamsVals::FreeColorMap()
{
  ColorMap.clear();
  ColorMap.shrink_to_fit();
  COLORMAPCOUNT = 0;
}

void TIOParamsVals::SetDefaultParams()
{
  FreeColorMap();
  FILENAME.clear();
  FILETYPE = 0;
  BITSPERSAMPLE = 8;
  SAMPLESPERPIXEL = 3;
  TakeOwnersDefaults();
  IMAGECOUNT = 0;
  GETTHUMBNAIL = false;
  ISNATIVEPIXELFORMAT = false;
  AVI_FrameCount = 0;
  AVI_FrameDelayTime = 0;

  TIFF_COMPRESSION = ioTIFF_UNCOMPRESSED;
  TIFF_PHOTOMETINTEPRET = ioTIFF_RGB;
  TIFF_PLANARCONF = 1;
  TIFF_XPOS = TIFF_YPOS = 0;
  TIFF_DOCUMENTNAME.clear();
  TIFF_IMAGEDESCRIPTION.clear();
  TIFF_PAGENAME.clear();
  TIFF_PAGENUMBER = -1;
  TIFF_PAGECOUNT = -1;
  SetTIFF_Orientation(1);
  TIFF_LZWDecompFunc = DefTIFF_LZWDECOMPFUNC;
  TIFF_LZWCompFunc = DefTIFF_LZWCOMPFUNC;
  TIFF_ENABLEADJUSTORIENTATION = false;
  TIFF_JPEGQUALITY = 80;
  TIFF_JPEGCOLORSPACE = ioJPEG_YCbCr;
  TIFF_IMAGECOUNT = 0;
  TIFF_FILLORDER = 1;
  SetImageIndex(0);

  GIF_VERSION = "GIF89a";
  GIF_XPOS = GIF_YPOS = 0;
  GIF_DELAYTIME = 0;
  GIF_TRANSPARENT = false;
  GIF_TRANSPCOLOR = TRGB{0, 0, 0};
  GIF_INTERLACED = false;
  GIF_WINWIDTH = GIF_WINHEIGHT = 0;
  GIF_BACKGROUND = TRGB{0, 0, 0};
  GIF_RATIO = 0;
  GIF_Comments->Clear();
  GIF_Action = ioGIF_DrawBackground;
  GIF_LZWDecompFunc = DefGIF_LZWDECOMPFUNC;
  GIF_LZWCompFunc = DefGIF_LZWCOMPFUNC;
  GIF_IMAGECOUNT = 0;

  JPEG_COLORSPACE = ioJPEG_YCbCr;
  JPEG_QUALITY = 80;
  JPEG_DCTMETHOD = ioJPEG_ISLOW;
  JPEG_OPTIMALHUFFMAN = false;
  JPEG_SMOOTH = 0;
  JPEG_PROGRESSIVE = false;
  JPEG_SCALE = ioJPEG_FULLSIZE;
  JPEG_MarkerList->Clear();
  JPEG_SCALE_USED = 1;
  JPEG_ORIGINALWIDTH = JPEG_ORIGINALHEIGHT = 0;
  JPEG_ENABLEADJUSTORIENTATION = false;
  SetGetThumbnail(false);
  J2000_COLORSPACE = ioJ2000_RGB;
  J2000_RATE = 1.0;
  J2000_SCALABLEBY = ioJ2000_Rate;

  PCX_VERSION = 5;
  PCX_COMPRESSION = ioPCX_RLE;
  BMP_VERSION = ioBMP_BM3;
  BMP_COMPRESSION = ioBMP_UNCOMPRESSED;
  ICO_BACKGROUND = TRGB{255, 255, 255};
  for (int i = 0; i < 16; i++) {
    ICO_Sizes[i] = TIOICOSize{};
    ICO_BitCount[i] = 0;
  }
  ICO_Sizes[0] = TIOICOSize{64, 64};
  ICO_BitCount[0] = 8;
  CUR_XHOTSPOT = CUR_YHOTSPOT = 0;
  CUR_BACKGROUND = TRGB{255, 255, 255};

  PNG_INTERLACED = false;
  PNG_BACKGROUND = TRGB{0, 0, 0};
  PNG_FILTER = ioPNG_FILTER_NONE;
  PNG_COMPRESSION = 5;
  PNG_TextKeys->Clear();
  PNG_TextValues->Clear();
  TGA_XPOS = TGA_YPOS = 0;
  TGA_COMPRESSED = true;
  TGA_DESCRIPTOR.clear();
  TGA_AUTHOR.clear();
  TGA_IMAGENAME.clear();
  TGA_DATE = IEToday();
  TGA_BACKGROUND = TRGB{0, 0, 0};
  TGA_ASPECTRATIO = 1.0;
  TGA_GAMMA = 2.2;
  TGA_GRAYLEVEL = false;

  IPTC_Info->Clear();
  PXM_Comments->Clear();
  ResetEXIF();

  PS_PAPERWIDTH = 595;
  PS_PAPERHEIGHT = 842;
  PS_COMPRESSION = ioPS_G4FAX;
  PS_TITLE = "No Title";
  PDF_PAPERWIDTH = 595;
  PDF_PAPERHEIGHT = 842;
  PDF_COMPRESSION = ioPDF_G4FAX;
  PDF_TITLE.clear();
  PDF_AUTHOR.clear();
  PDF_SUBJECT.clear();
  PDF_KEYWORDS.clear();
  PDF_CREATOR.clear();
  PDF_PRODUCER.clear();
  FImagingAnnot.reset();
  FInputICC.reset();
  FOutputICC.reset();

  RAW_HALFSIZE = false;
  RAW_GAMMA = 0.6;
  RAW_BRIGHT = 1.0;
  RAW_REDSCALE = RAW_BLUESCALE = 1.0;
  RAW_QUICKINTERPOLATE = true;
  RAW_USEAUTOWB = RAW_USECAMERAWB = RAW_FOURCOLORRGB = false;
  RAW_CAMERA.clear();
  RAW_AUTOADJUSTCOLORS = false;
  BMPRAW_ChannelOrder = coRGB;
  BMPRAW_Planes = plInterleaved;
  BMPRAW_RowAlign = 8;
  BMPRAW_DataPosition = 0;
}

void TIOParamsVals::ResetEXIF()
{
  EXIF_HASEXIF = false;
  EXIF_Bitmap.reset();
  for (std::string* s : {&EXIF_IMAGEDESCRIPTION, &EXIF_MAKE, &EXIF_MODEL, &EXIF_SOFTWARE, &EXIF_Artist, &EXIF_DATETIME,
                         &EXIF_COPYRIGHT, &EXIF_EXIFVERSION, &EXIF_DATETIMEORIGINAL, &EXIF_DATETIMEDIGITIZED,
                         &EXIF_SUBSECTIME, &EXIF_SUBSECTIMEORIGINAL, &EXIF_SUBSECTIMEDIGITIZED, &EXIF_FLASHPIXVERSION,
                         &EXIF_RELATEDSOUNDFILE, &EXIF_USERCOMMENT, &EXIF_USERCOMMENTCODE}) {
    s->clear();
  }
  for (std::u16string* s : {&EXIF_XPTitle, &EXIF_XPComment, &EXIF_XPAuthor, &EXIF_XPKeywords, &EXIF_XPSubject}) {
    s->clear();
  }
  for (double* d : {&EXIF_XRESOLUTION, &EXIF_YRESOLUTION, &EXIF_EXPOSURETIME, &EXIF_FNUMBER,
                    &EXIF_COMPRESSEDBITSPERPIXEL, &EXIF_SHUTTERSPEEDVALUE, &EXIF_APERTUREVALUE,
                    &EXIF_BRIGHTNESSVALUE, &EXIF_EXPOSUREBIASVALUE, &EXIF_MAXAPERTUREVALUE, &EXIF_SUBJECTDISTANCE,
                    &EXIF_FOCALLENGTH, &EXIF_FOCALPLANEXRESOLUTION, &EXIF_FOCALPLANEYRESOLUTION,
                    &EXIF_EXPOSUREINDEX}) {
    *d = 0;
  }
  for (int32_t* n : {&EXIF_ORIENTATION, &EXIF_RESOLUTIONUNIT, &EXIF_YCbCrPositioning, &EXIF_EXPOSUREPROGRAM,
                     &EXIF_METERINGMODE, &EXIF_LIGHTSOURCE, &EXIF_FLASH, &EXIF_COLORSPACE, &EXIF_EXIFIMAGEWIDTH,
                     &EXIF_EXIFIMAGEHEIGHT, &EXIF_FOCALPLANERESOLUTIONUNIT, &EXIF_SENSINGMETHOD,
                     &EXIF_FILESOURCE, &EXIF_SCENETYPE}) {
    *n = 0;
  }
  std::fill(std::begin(EXIF_WhitePoint), std::end(EXIF_WhitePoint), 0.0);
  std::fill(std::begin(EXIF_PrimaryChromaticities), std::end(EXIF_PrimaryChromaticities), 0.0);
  std::fill(std::begin(EXIF_YCbCrCoefficients), std::end(EXIF_YCbCrCoefficients), 0.0);
  std::fill(std::begin(EXIF_ReferenceBlackWhite), std::end(EXIF_ReferenceBlackWhite), 0.0);
  std::fill(std::begin(EXIF_ISOSpeedRatings), std::end(EXIF_ISOSpeedRatings), 0);
  EXIF_MakerNote->GetData()->Clear();
  EXIF_MakerNote->Update();
  const int32_t app1 = JPEG_MarkerList->IndexOf(225);
  if (app1 >= 0) {
    JPEG_MarkerList->DeleteMarker(app1);
  }
}

void TIOParamsVals::ResetInfo()
{
  IPTC_Info->Clear();
  FImagingAnnot.reset();
  JPEG_MarkerList->Clear();
  ResetEXIF();
  GIF_Comments->Clear();
  PNG_TextKeys->Clear();
  PNG_TextValues->Clear();
  TIFF_DOCUMENTNAME.clear();
  TIFF_IMAGEDESCRIPTION.clear();
  TIFF_PAGENAME.clear();
  TGA_DESCRIPTOR.clear();
  TGA_AUTHOR.clear();
  TGA_IMAGENAME.clear();
  PXM_Comments->Clear();
  FInputICC.reset();
  // What a file reports of itself: a reader sets these only when its file has them, so the
  // file read before must not show through (a BMP after a TIFF of five pages has no five
  // images, a TGA without a colour map after a GIF has no palette). The AVI and media frame
  // counts belong to the open video file and stay.
  FreeColorMap();
  IMAGECOUNT = 0;
  TIFF_IMAGECOUNT = 0;
  GIF_IMAGECOUNT = 0;
}

// Copies an optional owned object: a copy when the source has one, none when it has none.
template <typename T, typename Copy>
static void CopyOptional(std::unique_ptr<T>& Own, const std::unique_ptr<T>& Src, Copy copy)
{
  if (Src == nullptr) {
    Own.reset();
    return;
  }
  if (Own == nullptr) {
    Own = std::make_unique<T>();
  }
  copy(Own.get(), Src.get());
}

void TIOParamsVals::Assign(TIOParamsVals* Source)
{
  if (Source == nullptr || Source == this) {
    return;
  }
  TIOParamsVals& s = *Source;
  // 1. Identity and size; the resolution through the setters so an attached view follows.
  FILENAME = s.FILENAME;
  FILETYPE = s.FILETYPE;
  BITSPERSAMPLE = s.BITSPERSAMPLE;
  SAMPLESPERPIXEL = s.SAMPLESPERPIXEL;
  WIDTH = s.WIDTH;
  HEIGHT = s.HEIGHT;
  SetDpiX(s.DPIX);
  SetDpiY(s.DPIY);
  // 2. The colour map.
  ColorMap = s.ColorMap;
  COLORMAPCOUNT = static_cast<int32_t>(ColorMap.size());
  // 3. Indexes: each per-format index goes through SetImageIndex in turn, so the last (CUR) wins.
  IMAGEINDEX = s.IMAGEINDEX;
  IMAGECOUNT = s.IMAGECOUNT;
  GETTHUMBNAIL = s.GETTHUMBNAIL;
  TIFF_COMPRESSION = s.TIFF_COMPRESSION;
  SetImageIndex(s.TIFF_IMAGEINDEX);
  SetImageIndex(s.GIF_IMAGEINDEX);
  SetImageIndex(s.DCX_IMAGEINDEX);
  SetImageIndex(s.ICO_IMAGEINDEX);
  SetImageIndex(s.CUR_IMAGEINDEX);
  // 4. The per-format fields.
  TIFF_PHOTOMETINTEPRET = s.TIFF_PHOTOMETINTEPRET;
  TIFF_PLANARCONF = s.TIFF_PLANARCONF;
  TIFF_XPOS = s.TIFF_XPOS;
  TIFF_YPOS = s.TIFF_YPOS;
  TIFF_DOCUMENTNAME = s.TIFF_DOCUMENTNAME;
  TIFF_IMAGEDESCRIPTION = s.TIFF_IMAGEDESCRIPTION;
  TIFF_PAGENAME = s.TIFF_PAGENAME;
  TIFF_PAGENUMBER = s.TIFF_PAGENUMBER;
  TIFF_PAGECOUNT = s.TIFF_PAGECOUNT;
  SetTIFF_Orientation(s.TIFF_ORIENTATION);
  TIFF_LZWDecompFunc = s.TIFF_LZWDecompFunc;
  TIFF_LZWCompFunc = s.TIFF_LZWCompFunc;
  TIFF_ENABLEADJUSTORIENTATION = s.TIFF_ENABLEADJUSTORIENTATION;
  TIFF_JPEGQUALITY = s.TIFF_JPEGQUALITY;
  TIFF_JPEGCOLORSPACE = s.TIFF_JPEGCOLORSPACE;
  TIFF_IMAGECOUNT = s.TIFF_IMAGECOUNT;
  TIFF_FILLORDER = s.TIFF_FILLORDER;
  GIF_VERSION = s.GIF_VERSION;
  GIF_XPOS = s.GIF_XPOS;
  GIF_YPOS = s.GIF_YPOS;
  GIF_DELAYTIME = s.GIF_DELAYTIME;
  GIF_TRANSPARENT = s.GIF_TRANSPARENT;
  GIF_TRANSPCOLOR = s.GIF_TRANSPCOLOR;
  GIF_INTERLACED = s.GIF_INTERLACED;
  GIF_WINWIDTH = s.GIF_WINWIDTH;
  GIF_WINHEIGHT = s.GIF_WINHEIGHT;
  GIF_BACKGROUND = s.GIF_BACKGROUND;
  GIF_RATIO = s.GIF_RATIO;
  GIF_Comments->Assign(s.GIF_Comments.get());
  GIF_Action = s.GIF_Action;
  GIF_LZWDecompFunc = s.GIF_LZWDecompFunc;
  GIF_LZWCompFunc = s.GIF_LZWCompFunc;
  GIF_IMAGECOUNT = s.GIF_IMAGECOUNT;
  JPEG_COLORSPACE = s.JPEG_COLORSPACE;
  JPEG_QUALITY = s.JPEG_QUALITY;
  JPEG_DCTMETHOD = s.JPEG_DCTMETHOD;
  JPEG_OPTIMALHUFFMAN = s.JPEG_OPTIMALHUFFMAN;
  JPEG_SMOOTH = s.JPEG_SMOOTH;
  JPEG_PROGRESSIVE = s.JPEG_PROGRESSIVE;
  JPEG_SCALE = s.JPEG_SCALE;
  JPEG_MarkerList->Assign(s.JPEG_MarkerList.get());
  JPEG_SCALE_USED = s.JPEG_SCALE_USED;
  JPEG_ORIGINALWIDTH = s.JPEG_ORIGINALWIDTH;
  JPEG_ORIGINALHEIGHT = s.JPEG_ORIGINALHEIGHT;
  JPEG_ENABLEADJUSTORIENTATION = s.JPEG_ENABLEADJUSTORIENTATION;
  SetJPEG_GetExifThumbnail(s.JPEG_GETEXIFTHUMBNAIL);
  J2000_COLORSPACE = s.J2000_COLORSPACE;
  J2000_RATE = s.J2000_RATE;
  J2000_SCALABLEBY = s.J2000_SCALABLEBY;
  PCX_VERSION = s.PCX_VERSION;
  PCX_COMPRESSION = s.PCX_COMPRESSION;
  BMP_VERSION = s.BMP_VERSION;
  BMP_COMPRESSION = s.BMP_COMPRESSION;
  ICO_BACKGROUND = s.ICO_BACKGROUND;
  std::copy(std::begin(s.ICO_Sizes), std::end(s.ICO_Sizes), std::begin(ICO_Sizes));
  std::copy(std::begin(s.ICO_BitCount), std::end(s.ICO_BitCount), std::begin(ICO_BitCount));
  CUR_XHOTSPOT = s.CUR_XHOTSPOT;
  CUR_YHOTSPOT = s.CUR_YHOTSPOT;
  CUR_BACKGROUND = s.CUR_BACKGROUND;
  PNG_INTERLACED = s.PNG_INTERLACED;
  PNG_BACKGROUND = s.PNG_BACKGROUND;
  PNG_FILTER = s.PNG_FILTER;
  PNG_COMPRESSION = s.PNG_COMPRESSION;
  PNG_TextKeys->Assign(s.PNG_TextKeys.get());
  PNG_TextValues->Assign(s.PNG_TextValues.get());
  TGA_XPOS = s.TGA_XPOS;
  TGA_YPOS = s.TGA_YPOS;
  TGA_COMPRESSED = s.TGA_COMPRESSED;
  TGA_DESCRIPTOR = s.TGA_DESCRIPTOR;
  TGA_AUTHOR = s.TGA_AUTHOR;
  TGA_IMAGENAME = s.TGA_IMAGENAME;
  TGA_DATE = s.TGA_DATE;
  TGA_BACKGROUND = s.TGA_BACKGROUND;
  TGA_ASPECTRATIO = s.TGA_ASPECTRATIO;
  TGA_GAMMA = s.TGA_GAMMA;
  TGA_GRAYLEVEL = s.TGA_GRAYLEVEL;
  AVI_FrameCount = s.AVI_FrameCount;
  AVI_FrameDelayTime = s.AVI_FrameDelayTime;
  // 5. IPTC, annotations and profiles.
  IPTC_Info->Assign(s.IPTC_Info.get());
  CopyOptional(FImagingAnnot, s.FImagingAnnot,
               [](TIEImagingAnnot* d, TIEImagingAnnot* src) { d->Assign(src); });
  CopyOptional(FInputICC, s.FInputICC, [](TIEICC* d, TIEICC* src) { d->Assign(src); });
  CopyOptional(FOutputICC, s.FOutputICC, [](TIEICC* d, TIEICC* src) { d->Assign(src); });
  // 6. Comments and the EXIF thumbnail (a source without one keeps ours).
  PXM_Comments->Assign(s.PXM_Comments.get());
  EXIF_HASEXIF = s.EXIF_HASEXIF;
  if (s.EXIF_Bitmap != nullptr) {
    if (EXIF_Bitmap == nullptr) {
      EXIF_Bitmap = std::make_unique<TIEBitmap>();
    }
    EXIF_Bitmap->Assign(s.EXIF_Bitmap.get());
  }
  // 7. EXIF values and the maker note.
  CopyEXIF(Source);
  // 8. PostScript, PDF, camera RAW and raw buffers.
  PS_PAPERWIDTH = s.PS_PAPERWIDTH;
  PS_PAPERHEIGHT = s.PS_PAPERHEIGHT;
  PS_COMPRESSION = s.PS_COMPRESSION;
  PS_TITLE = s.PS_TITLE;
  PDF_PAPERWIDTH = s.PDF_PAPERWIDTH;
  PDF_PAPERHEIGHT = s.PDF_PAPERHEIGHT;
  PDF_COMPRESSION = s.PDF_COMPRESSION;
  PDF_TITLE = s.PDF_TITLE;
  PDF_AUTHOR = s.PDF_AUTHOR;
  PDF_SUBJECT = s.PDF_SUBJECT;
  PDF_KEYWORDS = s.PDF_KEYWORDS;
  PDF_CREATOR = s.PDF_CREATOR;
  PDF_PRODUCER = s.PDF_PRODUCER;
  RAW_HALFSIZE = s.RAW_HALFSIZE;
  RAW_GAMMA = s.RAW_GAMMA;
  RAW_BRIGHT = s.RAW_BRIGHT;
  RAW_REDSCALE = s.RAW_REDSCALE;
  RAW_BLUESCALE = s.RAW_BLUESCALE;
  RAW_QUICKINTERPOLATE = s.RAW_QUICKINTERPOLATE;
  RAW_USEAUTOWB = s.RAW_USEAUTOWB;
  RAW_USECAMERAWB = s.RAW_USECAMERAWB;
  RAW_FOURCOLORRGB = s.RAW_FOURCOLORRGB;
  RAW_CAMERA = s.RAW_CAMERA;
  RAW_GETEXIFTHUMBNAIL = s.RAW_GETEXIFTHUMBNAIL;
  RAW_AUTOADJUSTCOLORS = s.RAW_AUTOADJUSTCOLORS;
  BMPRAW_ChannelOrder = s.BMPRAW_ChannelOrder;
  BMPRAW_Planes = s.BMPRAW_Planes;
  BMPRAW_RowAlign = s.BMPRAW_RowAlign;
  BMPRAW_DataPosition = s.BMPRAW_DataPosition;
}

void TIOParamsVals::CopyEXIF(TIOParamsVals* Source)
{
  TIOParamsVals& s = *Source;
  EXIF_IMAGEDESCRIPTION = s.EXIF_IMAGEDESCRIPTION;
  EXIF_MAKE = s.EXIF_MAKE;
  EXIF_MODEL = s.EXIF_MODEL;
  EXIF_SOFTWARE = s.EXIF_SOFTWARE;
  EXIF_Artist = s.EXIF_Artist;
  EXIF_DATETIME = s.EXIF_DATETIME;
  EXIF_COPYRIGHT = s.EXIF_COPYRIGHT;
  EXIF_XRESOLUTION = s.EXIF_XRESOLUTION;
  EXIF_YRESOLUTION = s.EXIF_YRESOLUTION;
  EXIF_RESOLUTIONUNIT = s.EXIF_RESOLUTIONUNIT;
  std::copy(std::begin(s.EXIF_WhitePoint), std::end(s.EXIF_WhitePoint), std::begin(EXIF_WhitePoint));
  std::copy(std::begin(s.EXIF_PrimaryChromaticities), std::end(s.EXIF_PrimaryChromaticities),
            std::begin(EXIF_PrimaryChromaticities));
  std::copy(std::begin(s.EXIF_YCbCrCoefficients), std::end(s.EXIF_YCbCrCoefficients),
            std::begin(EXIF_YCbCrCoefficients));
  EXIF_YCbCrPositioning = s.EXIF_YCbCrPositioning;
  std::copy(std::begin(s.EXIF_ReferenceBlackWhite), std::end(s.EXIF_ReferenceBlackWhite),
            std::begin(EXIF_ReferenceBlackWhite));
  EXIF_EXPOSURETIME = s.EXIF_EXPOSURETIME;
  EXIF_FNUMBER = s.EXIF_FNUMBER;
  EXIF_EXPOSUREPROGRAM = s.EXIF_EXPOSUREPROGRAM;
  std::copy(std::begin(s.EXIF_ISOSpeedRatings), std::end(s.EXIF_ISOSpeedRatings), std::begin(EXIF_ISOSpeedRatings));
  EXIF_EXIFVERSION = s.EXIF_EXIFVERSION;
  EXIF_DATETIMEORIGINAL = s.EXIF_DATETIMEORIGINAL;
  EXIF_DATETIMEDIGITIZED = s.EXIF_DATETIMEDIGITIZED;
  EXIF_COMPRESSEDBITSPERPIXEL = s.EXIF_COMPRESSEDBITSPERPIXEL;
  EXIF_SHUTTERSPEEDVALUE = s.EXIF_SHUTTERSPEEDVALUE;
  EXIF_APERTUREVALUE = s.EXIF_APERTUREVALUE;
  EXIF_BRIGHTNESSVALUE = s.EXIF_BRIGHTNESSVALUE;
  EXIF_EXPOSUREBIASVALUE = s.EXIF_EXPOSUREBIASVALUE;
  EXIF_MAXAPERTUREVALUE = s.EXIF_MAXAPERTUREVALUE;
  EXIF_SUBJECTDISTANCE = s.EXIF_SUBJECTDISTANCE;
  EXIF_METERINGMODE = s.EXIF_METERINGMODE;
  EXIF_LIGHTSOURCE = s.EXIF_LIGHTSOURCE;
  EXIF_FLASH = s.EXIF_FLASH;
  EXIF_FOCALLENGTH = s.EXIF_FOCALLENGTH;
  EXIF_SUBSECTIME = s.EXIF_SUBSECTIME;
  EXIF_SUBSECTIMEORIGINAL = s.EXIF_SUBSECTIMEORIGINAL;
  EXIF_SUBSECTIMEDIGITIZED = s.EXIF_SUBSECTIMEDIGITIZED;
  EXIF_FLASHPIXVERSION = s.EXIF_FLASHPIXVERSION;
  EXIF_COLORSPACE = s.EXIF_COLORSPACE;
  EXIF_EXIFIMAGEWIDTH = s.EXIF_EXIFIMAGEWIDTH;
  EXIF_EXIFIMAGEHEIGHT = s.EXIF_EXIFIMAGEHEIGHT;
  EXIF_RELATEDSOUNDFILE = s.EXIF_RELATEDSOUNDFILE;
  EXIF_FOCALPLANEXRESOLUTION = s.EXIF_FOCALPLANEXRESOLUTION;
  EXIF_FOCALPLANEYRESOLUTION = s.EXIF_FOCALPLANEYRESOLUTION;
  EXIF_FOCALPLANERESOLUTIONUNIT = s.EXIF_FOCALPLANERESOLUTIONUNIT;
  EXIF_EXPOSUREINDEX = s.EXIF_EXPOSUREINDEX;
  EXIF_SENSINGMETHOD = s.EXIF_SENSINGMETHOD;
  EXIF_FILESOURCE = s.EXIF_FILESOURCE;
  EXIF_SCENETYPE = s.EXIF_SCENETYPE;
  EXIF_USERCOMMENT = s.EXIF_USERCOMMENT;
  EXIF_USERCOMMENTCODE = s.EXIF_USERCOMMENTCODE;
  EXIF_MakerNote->Assign(s.EXIF_MakerNote.get());
  EXIF_XPTitle = s.EXIF_XPTitle;
  EXIF_XPComment = s.EXIF_XPComment;
  EXIF_XPAuthor = s.EXIF_XPAuthor;
  EXIF_XPKeywords = s.EXIF_XPKeywords;
  EXIF_XPSubject = s.EXIF_XPSubject;
}

void TIOParamsVals::AssignCompressionInfo(TIOParamsVals* Source)
{
  if (Source == nullptr || Source == this) {
    return;
  }
  TIOParamsVals& s = *Source;
  BITSPERSAMPLE = s.BITSPERSAMPLE;
  SAMPLESPERPIXEL = s.SAMPLESPERPIXEL;
  TIFF_COMPRESSION = s.TIFF_COMPRESSION;
  TIFF_PHOTOMETINTEPRET = s.TIFF_PHOTOMETINTEPRET;
  TIFF_PLANARCONF = s.TIFF_PLANARCONF;
  SetTIFF_Orientation(s.TIFF_ORIENTATION);
  TIFF_LZWDecompFunc = s.TIFF_LZWDecompFunc;
  TIFF_LZWCompFunc = s.TIFF_LZWCompFunc;
  TIFF_ENABLEADJUSTORIENTATION = s.TIFF_ENABLEADJUSTORIENTATION;
  TIFF_JPEGQUALITY = s.TIFF_JPEGQUALITY;
  TIFF_JPEGCOLORSPACE = s.TIFF_JPEGCOLORSPACE;
  TIFF_FILLORDER = s.TIFF_FILLORDER;
  GIF_INTERLACED = s.GIF_INTERLACED;
  GIF_LZWDecompFunc = s.GIF_LZWDecompFunc;
  GIF_LZWCompFunc = s.GIF_LZWCompFunc;
  JPEG_COLORSPACE = s.JPEG_COLORSPACE;
  JPEG_QUALITY = s.JPEG_QUALITY;
  JPEG_DCTMETHOD = s.JPEG_DCTMETHOD;
  JPEG_OPTIMALHUFFMAN = s.JPEG_OPTIMALHUFFMAN;
  JPEG_SMOOTH = s.JPEG_SMOOTH;
  JPEG_PROGRESSIVE = s.JPEG_PROGRESSIVE;
  J2000_COLORSPACE = s.J2000_COLORSPACE;
  J2000_RATE = s.J2000_RATE;
  J2000_SCALABLEBY = s.J2000_SCALABLEBY;
  PCX_VERSION = s.PCX_VERSION;
  PCX_COMPRESSION = s.PCX_COMPRESSION;
  BMP_VERSION = s.BMP_VERSION;
  BMP_COMPRESSION = s.BMP_COMPRESSION;
  PNG_INTERLACED = s.PNG_INTERLACED;
  PNG_FILTER = s.PNG_FILTER;
  PNG_COMPRESSION = s.PNG_COMPRESSION;
  TGA_COMPRESSED = s.TGA_COMPRESSED;
  TGA_GRAYLEVEL = s.TGA_GRAYLEVEL;
}

void TIOParamsVals::SetDpi(int32_t v)
{
  SetDpiX(v);
  SetDpiY(v);
}

void TIOParamsVals::SetEXIF_XResolution(double v) { SetDpiX(Trunc(v)); }
void TIOParamsVals::SetEXIF_YResolution(double v) { SetDpiY(Trunc(v)); }

void TIOParamsVals::SetImageIndex(int32_t v)
{
  IMAGEINDEX = TIFF_IMAGEINDEX = DCX_IMAGEINDEX = GIF_IMAGEINDEX = ICO_IMAGEINDEX = CUR_IMAGEINDEX = v;
}

void TIOParamsVals::SetImageCount(int32_t v)
{
  IMAGECOUNT = TIFF_IMAGECOUNT = AVI_FrameCount = GIF_IMAGECOUNT = MEDIAFILE_FRAMECOUNT = v;
}

void TIOParamsVals::SetGetThumbnail(bool v) { GETTHUMBNAIL = JPEG_GETEXIFTHUMBNAIL = RAW_GETEXIFTHUMBNAIL = v; }
void TIOParamsVals::SetJPEG_GetExifThumbnail(bool v) { GETTHUMBNAIL = JPEG_GETEXIFTHUMBNAIL = v; }
void TIOParamsVals::SetRAW_GetExifThumbnail(bool v) { RAW_GETEXIFTHUMBNAIL = v; }
void TIOParamsVals::SetTIFF_Orientation(int32_t v) { TIFF_ORIENTATION = EXIF_ORIENTATION = v; }
void TIOParamsVals::SetEXIF_Orientation(int32_t v) { TIFF_ORIENTATION = EXIF_ORIENTATION = v; }

template <typename T, size_t N>
static T& ExifItem(T (&Array)[N], int32_t Index, const char* Name)
{
  if (Index < 0 || static_cast<size_t>(Index) >= N) {
    throw EListError(FormatMsg("%s: index %d is outside 0 to %zu", Name, Index, N - 1));
  }
  return Array[Index];
}

void TIOParamsVals::SetEXIF_ISOSpeedRatings(int32_t i, int32_t v) { ExifItem(EXIF_ISOSpeedRatings, i, "EXIF_ISOSpeedRatings") = v; }
int32_t TIOParamsVals::GetEXIF_ISOSpeedRatings(int32_t i) const
{
  return ExifItem(const_cast<int32_t(&)[2]>(EXIF_ISOSpeedRatings), i, "EXIF_ISOSpeedRatings");
}
void TIOParamsVals::SetEXIF_WhitePoint(int32_t i, double v) { ExifItem(EXIF_WhitePoint, i, "EXIF_WhitePoint") = v; }
double TIOParamsVals::GetEXIF_WhitePoint(int32_t i) const
{
  return ExifItem(const_cast<double(&)[2]>(EXIF_WhitePoint), i, "EXIF_WhitePoint");
}
void TIOParamsVals::SetEXIF_PrimaryChromaticities(int32_t i, double v)
{
  ExifItem(EXIF_PrimaryChromaticities, i, "EXIF_PrimaryChromaticities") = v;
}
double TIOParamsVals::GetEXIF_PrimaryChromaticities(int32_t i) const
{
  return ExifItem(const_cast<double(&)[6]>(EXIF_PrimaryChromaticities), i, "EXIF_PrimaryChromaticities");
}
void TIOParamsVals::SetEXIF_YCbCrCoefficients(int32_t i, double v)
{
  ExifItem(EXIF_YCbCrCoefficients, i, "EXIF_YCbCrCoefficients") = v;
}
double TIOParamsVals::GetEXIF_YCbCrCoefficients(int32_t i) const
{
  return ExifItem(const_cast<double(&)[3]>(EXIF_YCbCrCoefficients), i, "EXIF_YCbCrCoefficients");
}
void TIOParamsVals::SetEXIF_ReferenceBlackWhite(int32_t i, double v)
{
  ExifItem(EXIF_ReferenceBlackWhite, i, "EXIF_ReferenceBlackWhite") = v;
}
double TIOParamsVals::GetEXIF_ReferenceBlackWhite(int32_t i) const
{
  return ExifItem(const_cast<double(&)[6]>(EXIF_ReferenceBlackWhite), i, "EXIF_ReferenceBlackWhite");
}

TIEICC* TIOParamsVals::GetInputICC()
{
  if (FInputICC == nullptr) {
    FInputICC = std::make_unique<TIEICC>();
  }
  return FInputICC.get();
}

TIEICC* TIOParamsVals::GetOutputICC()
{
  if (FOutputICC == nullptr) {
    FOutputICC = std::make_unique<TIEICC>();
    FOutputICC->Assign_sRGBProfile();
  }
  return FOutputICC.get();
}

TIEImagingAnnot* TIOParamsVals::GetImagingAnnot()
{
  if (FImagingAnnot == nullptr) {
    FImagingAnnot = std::make_unique<TIEImagingAnnot>();
  }
  return FImagingAnnot.get();
}

