// TIOParamsVals: the parameter record of one image as read from or written to a file. Readers
// fill it, writers honour it; an I/O component owns one. Fields with a text key carry the key's
// name; linked fields (resolution, image indexes and counts, orientation, thumbnail flags) are
// changed through their setters so they stay in step. Persistence: a versioned stream and file
// form, and text access by upper-case key. Copies, resets, comparison, the stream and the keys
// walk one table of the fields (ieparams_fields.h), where a new field is added.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imaging/core/iedefs.h"
#include "imaging/iobase/ieiotypes.h"
#include "platform/rtl/classes.h"

class TStream;
class TStringList;
class TIEMarkerList;
class TIEIPTCInfoList;
class TIEICC;
class TIEBitmap;
class TIETagsHandler;
class TIEImagingAnnot;
class TVavevOdIO;

// Whole dots per inch from a resolution a file states (a rational, possibly scaled from
// centimetres): truncated, bounded to int's range, 0 for NaN.
int32_t IEWholeDpi(double DotsPerInch);

// One size of an icon image to write.
struct TIOICOSize
{
  int32_t Width = 0;
  int32_t Height = 0;
};

class TIOParamsVals : public TObject
{
public:
  explicit TIOParamsVals(TVavevOdIO* AOwner);
  ~TIOParamsVals() override;
  TIOParamsVals(const TIOParamsVals&) = delete;
  TIOParamsVals& operator=(const TIOParamsVals&) = delete;

  TVavevOdIO* Owner() const { return FOwner; }

  void SetDefaultParams();
  void ResetEXIF();
  void ResetInfo();
  void Assign(TIOParamsVals* Source);
  void AssignCompressionInfo(TIOParamsVals* Source);

  void SetDpi(int32_t v);
  void SetDpiX(int32_t v);
  void SetDpiY(int32_t v);
  void SetEXIF_XResolution(double v);
  void SetEXIF_YResolution(double v);
  void SetImageIndex(int32_t v);
  void SetImageCount(int32_t v);
  void SetGetThumbnail(bool v);
  void SetJPEG_GetExifThumbnail(bool v);
  void SetRAW_GetExifThumbnail(bool v);
  void SetTIFF_Orientation(int32_t v);
  void SetEXIF_Orientation(int32_t v);

  // Element access of the EXIF arrays; an index outside the array raises EListError.
  void SetEXIF_ISOSpeedRatings(int32_t Index, int32_t v);
  int32_t GetEXIF_ISOSpeedRatings(int32_t Index) const;
  void SetEXIF_WhitePoint(int32_t Index, double v);
  double GetEXIF_WhitePoint(int32_t Index) const;
  void SetEXIF_PrimaryChromaticities(int32_t Index, double v);
  double GetEXIF_PrimaryChromaticities(int32_t Index) const;
  void SetEXIF_YCbCrCoefficients(int32_t Index, double v);
  double GetEXIF_YCbCrCoefficients(int32_t Index) const;
  void SetEXIF_ReferenceBlackWhite(int32_t Index, double v);
  double GetEXIF_ReferenceBlackWhite(int32_t Index) const;

  // Created on first use; a new output profile holds the sRGB profile.
  TIEICC* GetInputICC();
  TIEICC* GetOutputICC();
  TIEImagingAnnot* GetImagingAnnot();
  bool HasInputICC() const { return FInputICC != nullptr; }
  bool HasOutputICC() const { return FOutputICC != nullptr; }
  bool HasImagingAnnot() const { return FImagingAnnot != nullptr; }

  std::string GetFileTypeStr() const;

  // The colour map: Count entries, all black (Count 0 or less frees it).
  void AllocColorMap(int32_t Count);
  void FreeColorMap();

  // Persistence (version 26). LoadFromStream checks every length against what the stream holds
  // and changes nothing unless the whole record could be read.
  void SaveToStream(TStream* Stream);
  void LoadFromStream(TStream* Stream);
  void SaveToFile(const std::string& FileName);
  void LoadFromFile(const std::string& FileName);
  std::string GetProperty(const std::string& Key) const;
  void SetProperty(const std::string& Key, const std::string& Value);

  static constexpr int32_t StreamVersion = 26;

  // Common fields.
  std::string FILENAME;
  int32_t FILETYPE = 0;
  int32_t BITSPERSAMPLE = 8;
  int32_t SAMPLESPERPIXEL = 3;
  int32_t WIDTH = 0;
  int32_t HEIGHT = 0;
  int32_t DPIX = 0; // set through SetDpiX
  int32_t DPIY = 0; // set through SetDpiY
  int32_t IMAGEINDEX = 0;
  int32_t IMAGECOUNT = 0;
  bool GETTHUMBNAIL = false;
  bool ISNATIVEPIXELFORMAT = false;
  std::vector<TRGB> ColorMap; // COLORMAPCOUNT entries
  int32_t COLORMAPCOUNT = 0;
  int32_t AVI_FrameCount = 0;
  int32_t AVI_FrameDelayTime = 0;
  int32_t MEDIAFILE_FRAMECOUNT = 0;
  int32_t MEDIAFILE_FRAMEDELAYTIME = 0;

  // TIFF, DCX.
  TIOTIFFCompression TIFF_COMPRESSION = ioTIFF_UNCOMPRESSED;
  int32_t TIFF_IMAGEINDEX = 0;
  TIOTIFFPhotometInterpret TIFF_PHOTOMETINTEPRET = ioTIFF_RGB;
  int32_t TIFF_PLANARCONF = 1;
  int32_t TIFF_XPOS = 0;
  int32_t TIFF_YPOS = 0;
  std::string TIFF_DOCUMENTNAME;
  std::string TIFF_IMAGEDESCRIPTION;
  std::string TIFF_PAGENAME;
  int32_t TIFF_PAGENUMBER = -1;
  int32_t TIFF_PAGECOUNT = -1;
  int32_t TIFF_ORIENTATION = 1;
  TTIFFLZWDecompFunc TIFF_LZWDecompFunc = nullptr;
  TTIFFLZWCompFunc TIFF_LZWCompFunc = nullptr;
  bool TIFF_ENABLEADJUSTORIENTATION = false;
  int32_t TIFF_JPEGQUALITY = 80;
  TIOJPEGColorspace TIFF_JPEGCOLORSPACE = ioJPEG_YCbCr;
  int32_t TIFF_IMAGECOUNT = 0;
  int32_t TIFF_FILLORDER = 1;
  // Strips or tiles of the page read last whose data ended early or was damaged (the page was
  // kept as far as it decoded), as JPEG_WARNINGTOT counts the JPEG reader's warnings.
  int32_t TIFF_WARNINGTOT = 0;
  int32_t DCX_IMAGEINDEX = 0;

  // GIF.
  std::string GIF_VERSION = "GIF89a";
  int32_t GIF_IMAGEINDEX = 0;
  int32_t GIF_XPOS = 0;
  int32_t GIF_YPOS = 0;
  int32_t GIF_DELAYTIME = 0;
  bool GIF_TRANSPARENT = false;
  TRGB GIF_TRANSPCOLOR{0, 0, 0};
  bool GIF_INTERLACED = false;
  int32_t GIF_WINWIDTH = 0;
  int32_t GIF_WINHEIGHT = 0;
  TRGB GIF_BACKGROUND{0, 0, 0};
  int32_t GIF_RATIO = 0;
  std::unique_ptr<TStringList> GIF_Comments;
  TIEGIFAction GIF_Action = ioGIF_DrawBackground;
  TGIFLZWDecompFunc GIF_LZWDecompFunc = nullptr;
  TGIFLZWCompFunc GIF_LZWCompFunc = nullptr;
  int32_t GIF_IMAGECOUNT = 0;

  // JPEG, JPEG 2000.
  TIOJPEGColorspace JPEG_COLORSPACE = ioJPEG_YCbCr;
  int32_t JPEG_QUALITY = 80;
  TIOJPEGDctMethod JPEG_DCTMETHOD = ioJPEG_ISLOW;
  bool JPEG_OPTIMALHUFFMAN = false;
  int32_t JPEG_SMOOTH = 0;
  bool JPEG_PROGRESSIVE = false;
  TIOJPEGScale JPEG_SCALE = ioJPEG_FULLSIZE;
  std::unique_ptr<TIEMarkerList> JPEG_MarkerList;
  int32_t JPEG_SCALE_USED = 1;
  int32_t JPEG_WARNINGTOT = 0;
  int32_t JPEG_WARNINGCODE = 0;
  int32_t JPEG_ORIGINALWIDTH = 0;
  int32_t JPEG_ORIGINALHEIGHT = 0;
  bool JPEG_ENABLEADJUSTORIENTATION = false;
  bool JPEG_GETEXIFTHUMBNAIL = false;
  TIOJ2000ColorSpace J2000_COLORSPACE = ioJ2000_RGB;
  double J2000_RATE = 1.0;
  TIOJ2000ScalableBy J2000_SCALABLEBY = ioJ2000_Rate;

  // PCX, BMP, ICO, CUR.
  int32_t PCX_VERSION = 5;
  TIOPCXCompression PCX_COMPRESSION = ioPCX_RLE;
  TIOBMPVersion BMP_VERSION = ioBMP_BM3;
  TIOBMPCompression BMP_COMPRESSION = ioBMP_UNCOMPRESSED;
  int32_t ICO_IMAGEINDEX = 0;
  TRGB ICO_BACKGROUND{255, 255, 255};
  TIOICOSize ICO_Sizes[16];   // ends at the first entry whose width is not above 0
  int32_t ICO_BitCount[16]{}; // parallel to ICO_Sizes
  int32_t CUR_IMAGEINDEX = 0;
  int32_t CUR_XHOTSPOT = 0;
  int32_t CUR_YHOTSPOT = 0;
  TRGB CUR_BACKGROUND{255, 255, 255};

  // PNG, TGA, raw pixel buffers.
  bool PNG_INTERLACED = false;
  TRGB PNG_BACKGROUND{0, 0, 0};
  TIOPNGFilter PNG_FILTER = ioPNG_FILTER_NONE;
  int32_t PNG_COMPRESSION = 5;
  std::unique_ptr<TStringList> PNG_TextKeys;
  std::unique_ptr<TStringList> PNG_TextValues;
  int32_t TGA_XPOS = 0;
  int32_t TGA_YPOS = 0;
  bool TGA_COMPRESSED = true;
  std::string TGA_DESCRIPTOR;
  std::string TGA_AUTHOR;
  std::string TGA_IMAGENAME;
  double TGA_DATE = 0; // days since 1899-12-30
  TRGB TGA_BACKGROUND{0, 0, 0};
  double TGA_ASPECTRATIO = 1.0;
  double TGA_GAMMA = 2.2;
  bool TGA_GRAYLEVEL = false;
  TIOBMPRAWChannelOrder BMPRAW_ChannelOrder = coRGB;
  TIOBMPRAWPlanes BMPRAW_Planes = plInterleaved;
  int32_t BMPRAW_RowAlign = 8;
  int32_t BMPRAW_DataPosition = 0;

  // PostScript, PDF, camera RAW.
  int32_t PS_PAPERWIDTH = 595;
  int32_t PS_PAPERHEIGHT = 842;
  TIOPSCompression PS_COMPRESSION = ioPS_G4FAX;
  std::string PS_TITLE = "No Title";
  int32_t PDF_PAPERWIDTH = 595;
  int32_t PDF_PAPERHEIGHT = 842;
  TIOPDFCompression PDF_COMPRESSION = ioPDF_G4FAX;
  std::string PDF_TITLE, PDF_AUTHOR, PDF_SUBJECT, PDF_KEYWORDS, PDF_CREATOR, PDF_PRODUCER;
  bool RAW_HALFSIZE = false;
  double RAW_GAMMA = 0.6;
  double RAW_BRIGHT = 1.0;
  double RAW_REDSCALE = 1.0;
  double RAW_BLUESCALE = 1.0;
  bool RAW_QUICKINTERPOLATE = true;
  bool RAW_USEAUTOWB = false;
  bool RAW_USECAMERAWB = false;
  bool RAW_FOURCOLORRGB = false;
  std::string RAW_CAMERA;
  bool RAW_GETEXIFTHUMBNAIL = false;
  bool RAW_AUTOADJUSTCOLORS = false;

  // Metadata.
  std::unique_ptr<TIEIPTCInfoList> IPTC_Info;
  std::unique_ptr<TStringList> PXM_Comments;
  bool EXIF_HASEXIF = false;
  std::unique_ptr<TIEBitmap> EXIF_Bitmap;
  std::string EXIF_IMAGEDESCRIPTION, EXIF_MAKE, EXIF_MODEL, EXIF_SOFTWARE, EXIF_Artist, EXIF_DATETIME,
      EXIF_COPYRIGHT;
  int32_t EXIF_ORIENTATION = 0;
  double EXIF_XRESOLUTION = 0;
  double EXIF_YRESOLUTION = 0;
  int32_t EXIF_RESOLUTIONUNIT = 0;
  double EXIF_WhitePoint[2]{};
  double EXIF_PrimaryChromaticities[6]{};
  double EXIF_YCbCrCoefficients[3]{};
  int32_t EXIF_YCbCrPositioning = 0;
  double EXIF_ReferenceBlackWhite[6]{};
  double EXIF_EXPOSURETIME = 0;
  double EXIF_FNUMBER = 0;
  int32_t EXIF_EXPOSUREPROGRAM = 0;
  int32_t EXIF_ISOSpeedRatings[2]{};
  std::string EXIF_EXIFVERSION, EXIF_DATETIMEORIGINAL, EXIF_DATETIMEDIGITIZED;
  double EXIF_COMPRESSEDBITSPERPIXEL = 0, EXIF_SHUTTERSPEEDVALUE = 0, EXIF_APERTUREVALUE = 0,
         EXIF_BRIGHTNESSVALUE = 0, EXIF_EXPOSUREBIASVALUE = 0, EXIF_MAXAPERTUREVALUE = 0,
         EXIF_SUBJECTDISTANCE = 0;
  int32_t EXIF_METERINGMODE = 0, EXIF_LIGHTSOURCE = 0, EXIF_FLASH = 0;
  double EXIF_FOCALLENGTH = 0;
  std::string EXIF_SUBSECTIME, EXIF_SUBSECTIMEORIGINAL, EXIF_SUBSECTIMEDIGITIZED, EXIF_FLASHPIXVERSION;
  int32_t EXIF_COLORSPACE = 0, EXIF_EXIFIMAGEWIDTH = 0, EXIF_EXIFIMAGEHEIGHT = 0;
  std::string EXIF_RELATEDSOUNDFILE;
  double EXIF_FOCALPLANEXRESOLUTION = 0, EXIF_FOCALPLANEYRESOLUTION = 0;
  int32_t EXIF_FOCALPLANERESOLUTIONUNIT = 0;
  double EXIF_EXPOSUREINDEX = 0;
  int32_t EXIF_SENSINGMETHOD = 0, EXIF_FILESOURCE = 0, EXIF_SCENETYPE = 0;
  std::string EXIF_USERCOMMENT, EXIF_USERCOMMENTCODE;
  std::unique_ptr<TIETagsHandler> EXIF_MakerNote;
  std::u16string EXIF_XPTitle, EXIF_XPComment, EXIF_XPAuthor, EXIF_XPKeywords, EXIF_XPSubject;

private:
  friend struct TIEParamsTable; // the table of fields names the private ones too
  void ReadRows(TStream* Stream);
  // The attached image's size and the default resolution, when the record has an owner
  // (imaging/io/ieparams_owner.cpp).
  void TakeOwnersDefaults();
  TVavevOdIO* FOwner = nullptr;
  std::unique_ptr<TIEImagingAnnot> FImagingAnnot;
  std::unique_ptr<TIEICC> FInputICC;
  std::unique_ptr<TIEICC> FOutputICC;
};

// Today's date as the runtime's date value (whole days since 1899-12-30, local time).
double IEToday();
