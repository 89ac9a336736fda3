// TIOParamsVals: defaults, resets, copies and the linked setters of the parameter record.
#include "imaging/iobase/ieparams.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>

#include "imaging/core/iebitmap.h"
#include "imaging/core/ieglobals.h"
#include "imaging/core/ieicc.h"
#include "imaging/core/ieimagingannot.h"
#include "imaging/core/iemarkers.h"
#include "imaging/core/ietagshandler.h"
#include "imaging/iobase/ieparams_fields.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/lists.h"
#include "platform/rtl/saturate.h"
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
  const std::chrono::year_month_day epoch{std::chrono::year(1899), std::chrono::month(12),
                                          std::chrono::day(30)};
  return static_cast<double>((std::chrono::sys_days(day) - std::chrono::sys_days(epoch)).count());
}

TIOParamsVals::TIOParamsVals(TVavevOdIO* AOwner)
    : GIF_Comments(std::make_unique<TStringList>()), JPEG_MarkerList(std::make_unique<TIEMarkerList>()),
      PNG_TextKeys(std::make_unique<TStringList>()), PNG_TextValues(std::make_unique<TStringList>()),
      IPTC_Info(std::make_unique<TIEIPTCInfoList>()), PXM_Comments(std::make_unique<TStringList>()),
      EXIF_MakerNote(std::make_unique<TIETagsHandler>()), FOwner(AOwner)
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

// A reset, a copy and a comparison walk the table of fields (ieparams_fields.cpp) in its order;
// the setters of linked fields are named there.

void TIOParamsVals::SetDefaultParams()
{
  // The size and resolution come from the owner; the rest from the table, the EXIF fields (and
  // so the resolution and orientation they mirror) last.
  TakeOwnersDefaults();
  for (const TIEParamRow& r : IEParamRows()) {
    if (!r.Has(kPfKeep)) {
      r.Ops->Reset(*this, r);
    }
  }
}

void TIOParamsVals::ResetEXIF()
{
  for (const TIEParamRow& r : IEParamRows()) {
    if (r.Has(kPfExif)) {
      r.Ops->Reset(*this, r);
    }
  }
  const int32_t app1 = JPEG_MarkerList->IndexOf(225);
  if (app1 >= 0) {
    JPEG_MarkerList->DeleteMarker(app1);
  }
}

void TIOParamsVals::ResetInfo()
{
  // What a file reports of itself: a reader sets these only when its file has them, so the
  // file read before must not show through (a BMP after a TIFF of five pages has no five
  // images, a TGA without a colour map after a GIF has no palette). The AVI and media frame
  // counts belong to the open video file and stay.
  for (const TIEParamRow& r : IEParamRows()) {
    if (r.Has(kPfInfo)) {
      r.Ops->Reset(*this, r);
    }
  }
  ResetEXIF();
}

void TIOParamsVals::Assign(TIOParamsVals* Source)
{
  if (Source == nullptr || Source == this) {
    return;
  }
  for (const TIEParamRow& r : IEParamRows()) {
    if (!r.Has(kPfNoCopy)) {
      r.Ops->Copy(*this, *Source, r);
    }
  }
}

void TIOParamsVals::AssignCompressionInfo(TIOParamsVals* Source)
{
  if (Source == nullptr || Source == this) {
    return;
  }
  for (const TIEParamRow& r : IEParamRows()) {
    if (r.Has(kPfCompression)) {
      r.Ops->Copy(*this, *Source, r);
    }
  }
}

void TIOParamsVals::SetDpi(int32_t v)
{
  SetDpiX(v);
  SetDpiY(v);
}

int32_t IEWholeDpi(double DotsPerInch)
{
  // Rationals reach 4e9 and more: a plain conversion would be undefined past int's range.
  return SatInt32(DotsPerInch, TRound::Trunc);
}

void TIOParamsVals::SetEXIF_XResolution(double v)
{
  SetDpiX(IEWholeDpi(v));
}
void TIOParamsVals::SetEXIF_YResolution(double v)
{
  SetDpiY(IEWholeDpi(v));
}

void TIOParamsVals::SetImageIndex(int32_t v)
{
  IMAGEINDEX = TIFF_IMAGEINDEX = DCX_IMAGEINDEX = GIF_IMAGEINDEX = ICO_IMAGEINDEX = CUR_IMAGEINDEX = v;
}

void TIOParamsVals::SetImageCount(int32_t v)
{
  IMAGECOUNT = TIFF_IMAGECOUNT = AVI_FrameCount = GIF_IMAGECOUNT = MEDIAFILE_FRAMECOUNT = v;
}

void TIOParamsVals::SetGetThumbnail(bool v)
{
  GETTHUMBNAIL = JPEG_GETEXIFTHUMBNAIL = RAW_GETEXIFTHUMBNAIL = v;
}
void TIOParamsVals::SetJPEG_GetExifThumbnail(bool v)
{
  GETTHUMBNAIL = JPEG_GETEXIFTHUMBNAIL = v;
}
void TIOParamsVals::SetRAW_GetExifThumbnail(bool v)
{
  RAW_GETEXIFTHUMBNAIL = v;
}
void TIOParamsVals::SetTIFF_Orientation(int32_t v)
{
  TIFF_ORIENTATION = EXIF_ORIENTATION = v;
}
void TIOParamsVals::SetEXIF_Orientation(int32_t v)
{
  TIFF_ORIENTATION = EXIF_ORIENTATION = v;
}

template <typename T, size_t N> static T& ExifItem(T (&Array)[N], int32_t Index, const char* Name)
{
  if (Index < 0 || static_cast<size_t>(Index) >= N) {
    throw EListError(FormatMsg("%s: index %d is outside 0 to %zu", Name, Index, N - 1));
  }
  return Array[Index];
}

void TIOParamsVals::SetEXIF_ISOSpeedRatings(int32_t i, int32_t v)
{
  ExifItem(EXIF_ISOSpeedRatings, i, "EXIF_ISOSpeedRatings") = v;
}
int32_t TIOParamsVals::GetEXIF_ISOSpeedRatings(int32_t i) const
{
  return ExifItem(const_cast<int32_t(&)[2]>(EXIF_ISOSpeedRatings), i, "EXIF_ISOSpeedRatings");
}
void TIOParamsVals::SetEXIF_WhitePoint(int32_t i, double v)
{
  ExifItem(EXIF_WhitePoint, i, "EXIF_WhitePoint") = v;
}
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
