// TIOParamsVals persistence: the version-26 stream and file forms, and text access by key.
//
// Stream: little-endian; strings are an int32 byte length and the bytes; each row is read only
// when the stream's version carries it (older streams leave the other fields as they were).
// Every length and count is checked against what remains before anything is allocated, and a
// stream is first read into a scratch record, so a damaged one raises EReadError and changes
// nothing.
#include <chrono>
#include <cstdio>
#include <cstring>

#include "imaging/core/ieicc.h"
#include "imaging/core/ieimagingannot.h"
#include "imaging/core/iemarkers.h"
#include "imaging/core/iereadcheck.h"
#include "imaging/core/iestreamhelpers.h"
#include "imaging/core/iesupport.h"
#include "imaging/iobase/ieparams.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/lists.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/sysutils.h"


static void WriteByte(TStream* S, uint8_t v) { S->WriteBuffer(&v, 1); }
static void WriteBool(TStream* S, bool v) { WriteByte(S, v ? 1 : 0); }
static void WriteInt(TStream* S, int32_t v) { IEWriteInt32LE(S, v); }
static void WriteRGB(TStream* S, TRGB v) { S->WriteBuffer(&v, 3); }
static void WriteDouble(TStream* S, double v)
{
  uint8_t b[8];
  std::memcpy(b, &v, 8); // IEEE 64-bit, little-endian on every supported machine
  S->WriteBuffer(b, 8);
}

static void Need(TStream* S, int64_t Count, const char* What)
{
  const int64_t left = IEKnownRemaining(S);
  if (left >= 0 && left < Count) {
    throw EReadError(FormatMsg("Parameter stream: %s needs %lld bytes, %lld left", What,
                               static_cast<long long>(Count), static_cast<long long>(left)));
  }
}
static uint8_t ReadByte(TStream* S, const char* What)
{
  Need(S, 1, What);
  uint8_t v = 0;
  S->ReadBuffer(&v, 1);
  return v;
}
static bool ReadBool(TStream* S, const char* What) { return ReadByte(S, What) != 0; }
static int32_t ReadInt(TStream* S, const char* What) { return IEReadInt32LE(S, What); }
static TRGB ReadRGB(TStream* S, const char* What)
{
  Need(S, 3, What);
  TRGB v{};
  S->ReadBuffer(&v, 3);
  return v;
}
static double ReadDouble(TStream* S, const char* What)
{
  Need(S, 8, What);
  uint8_t b[8];
  S->ReadBuffer(b, 8);
  double v;
  std::memcpy(&v, b, 8);
  return v;
}
template <typename E>
static E ReadEnum(TStream* S, const char* What)
{
  return static_cast<E>(ReadByte(S, What));
}

void TIOParamsVals::SaveToStream(TStream* Stream)
{
  TStream* s = Stream;
  GetImagingAnnot();
  GetInputICC();
  GetOutputICC();
  WriteInt(s, StreamVersion);
  SaveStringToStream(s, FILENAME);
  WriteInt(s, FILETYPE);
  for (int32_t v : {BITSPERSAMPLE, SAMPLESPERPIXEL, WIDTH, HEIGHT, DPIX, DPIY}) {
    WriteInt(s, v);
  }
  WriteInt(s, static_cast<int32_t>(ColorMap.size()));
  if (!ColorMap.empty()) {
    s->WriteBuffer(ColorMap.data(), static_cast<int64_t>(ColorMap.size()) * 3);
  }
  WriteInt(s, IMAGEINDEX);
  WriteInt(s, IMAGECOUNT);
  WriteBool(s, GETTHUMBNAIL);
  WriteByte(s, TIFF_COMPRESSION);
  WriteInt(s, TIFF_IMAGEINDEX);
  WriteByte(s, TIFF_PHOTOMETINTEPRET);
  WriteInt(s, TIFF_PLANARCONF);
  WriteInt(s, TIFF_XPOS);
  WriteInt(s, TIFF_YPOS);
  SaveStringToStream(s, TIFF_DOCUMENTNAME);
  SaveStringToStream(s, TIFF_IMAGEDESCRIPTION);
  SaveStringToStream(s, TIFF_PAGENAME);
  WriteInt(s, TIFF_PAGENUMBER);
  WriteInt(s, TIFF_PAGECOUNT);
  WriteInt(s, TIFF_IMAGECOUNT);
  WriteInt(s, TIFF_ORIENTATION);
  WriteInt(s, TIFF_JPEGQUALITY);
  WriteByte(s, TIFF_JPEGCOLORSPACE);
  WriteInt(s, TIFF_FILLORDER);
  SaveStringToStream(s, GIF_VERSION);
  for (int32_t v : {GIF_IMAGEINDEX, GIF_XPOS, GIF_YPOS, GIF_DELAYTIME}) {
    WriteInt(s, v);
  }
  WriteBool(s, GIF_TRANSPARENT);
  WriteRGB(s, GIF_TRANSPCOLOR);
  WriteBool(s, GIF_INTERLACED);
  WriteInt(s, GIF_WINWIDTH);
  WriteInt(s, GIF_WINHEIGHT);
  WriteRGB(s, GIF_BACKGROUND);
  WriteInt(s, GIF_RATIO);
  WriteInt(s, GIF_IMAGECOUNT);
  SaveStringListToStream(s, GIF_Comments.get());
  WriteByte(s, GIF_Action);
  WriteByte(s, JPEG_COLORSPACE);
  WriteInt(s, JPEG_QUALITY);
  WriteByte(s, JPEG_DCTMETHOD);
  WriteBool(s, JPEG_OPTIMALHUFFMAN);
  WriteInt(s, JPEG_SMOOTH);
  WriteBool(s, JPEG_PROGRESSIVE);
  WriteByte(s, JPEG_SCALE);
  JPEG_MarkerList->SaveToStream(s);
  WriteInt(s, JPEG_ORIGINALWIDTH);
  WriteInt(s, JPEG_ORIGINALHEIGHT);
  WriteBool(s, JPEG_ENABLEADJUSTORIENTATION);
  WriteBool(s, JPEG_GETEXIFTHUMBNAIL);
  WriteByte(s, J2000_COLORSPACE);
  WriteDouble(s, J2000_RATE);
  WriteByte(s, J2000_SCALABLEBY);
  WriteInt(s, PCX_VERSION);
  WriteByte(s, PCX_COMPRESSION);
  WriteByte(s, BMP_VERSION);
  WriteByte(s, BMP_COMPRESSION);
  WriteInt(s, ICO_IMAGEINDEX);
  WriteRGB(s, ICO_BACKGROUND);
  for (const TIOICOSize& z : ICO_Sizes) {
    WriteInt(s, z.Width);
    WriteInt(s, z.Height);
  }
  for (int32_t b : ICO_BitCount) {
    WriteInt(s, b);
  }
  WriteInt(s, CUR_IMAGEINDEX);
  WriteInt(s, CUR_XHOTSPOT);
  WriteInt(s, CUR_YHOTSPOT);
  WriteRGB(s, CUR_BACKGROUND);
  WriteBool(s, PNG_INTERLACED);
  WriteRGB(s, PNG_BACKGROUND);
  WriteByte(s, PNG_FILTER);
  WriteInt(s, PNG_COMPRESSION);
  SaveStringListToStream(s, PNG_TextKeys.get());
  SaveStringListToStream(s, PNG_TextValues.get());
  WriteInt(s, TGA_XPOS);
  WriteInt(s, TGA_YPOS);
  WriteBool(s, TGA_COMPRESSED);
  SaveStringToStream(s, TGA_DESCRIPTOR);
  SaveStringToStream(s, TGA_AUTHOR);
  WriteDouble(s, TGA_DATE);
  SaveStringToStream(s, TGA_IMAGENAME);
  WriteRGB(s, TGA_BACKGROUND);
  WriteDouble(s, TGA_ASPECTRATIO);
  WriteDouble(s, TGA_GAMMA);
  WriteBool(s, TGA_GRAYLEVEL);
  IPTC_Info->SaveToStream(s);
  SaveStringListToStream(s, PXM_Comments.get());
  WriteInt(s, AVI_FrameCount);
  WriteInt(s, AVI_FrameDelayTime);
  WriteInt(s, PS_PAPERWIDTH);
  WriteInt(s, PS_PAPERHEIGHT);
  WriteByte(s, PS_COMPRESSION);
  SaveStringToStream(s, PS_TITLE);
  WriteInt(s, PDF_PAPERWIDTH);
  WriteInt(s, PDF_PAPERHEIGHT);
  WriteByte(s, PDF_COMPRESSION);
  for (const std::string* t : {&PDF_TITLE, &PDF_AUTHOR, &PDF_SUBJECT, &PDF_KEYWORDS, &PDF_CREATOR, &PDF_PRODUCER}) {
    SaveStringToStream(s, *t);
  }
  WriteInt(s, DCX_IMAGEINDEX);
  // The annotations take no bytes in this form.
  FInputICC->SaveToStream(s, false);
  FOutputICC->SaveToStream(s, false);
  WriteBool(s, RAW_HALFSIZE);
  for (double d : {RAW_GAMMA, RAW_BRIGHT, RAW_REDSCALE, RAW_BLUESCALE}) {
    WriteDouble(s, d);
  }
  WriteBool(s, RAW_QUICKINTERPOLATE);
  WriteBool(s, RAW_USEAUTOWB);
  WriteBool(s, RAW_USECAMERAWB);
  WriteBool(s, RAW_FOURCOLORRGB);
  SaveStringToStream(s, RAW_CAMERA);
  WriteBool(s, RAW_GETEXIFTHUMBNAIL);
  WriteBool(s, RAW_AUTOADJUSTCOLORS);
  WriteInt(s, MEDIAFILE_FRAMECOUNT);
  WriteInt(s, MEDIAFILE_FRAMEDELAYTIME);
  WriteByte(s, BMPRAW_ChannelOrder);
  WriteByte(s, BMPRAW_Planes);
  WriteInt(s, BMPRAW_RowAlign);
  WriteInt(s, BMPRAW_DataPosition);
}

namespace {
// Reads through a stream that cannot go back (a decompression filter) and keeps what it read,
// so the record checked in a first reading can be read again from the copy.
class TKeepingReader : public TStream
{
public:
  explicit TKeepingReader(TStream* Source) : FSource(Source) {}
  int64_t Read(void* Buffer, int64_t Count) override
  {
    const int64_t n = FSource->Read(Buffer, Count);
    if (n > 0) {
      Copy.WriteBuffer(Buffer, n);
    }
    return n;
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t Offset, uint16_t Origin) override
  {
    if (Offset != 0 || Origin != soCurrent) {
      throw EReadError("Parameter stream: the source cannot seek");
    }
    return Copy.Size();
  }
  TMemoryStream Copy;

private:
  TStream* FSource;
};
} // namespace

void TIOParamsVals::LoadFromStream(TStream* Stream)
{
  // A trial read into a scratch record first: a damaged stream raises there and changes nothing.
  if (IEKnownRemaining(Stream) < 0) {
    TKeepingReader reader(Stream);
    {
      TIOParamsVals scratch(nullptr);
      scratch.ReadRows(&reader);
    }
    reader.Copy.SetPosition(0);
    ReadRows(&reader.Copy);
    return;
  }
  const int64_t start = Stream->Position();
  {
    TIOParamsVals scratch(nullptr);
    scratch.ReadRows(Stream);
  }
  Stream->SetPosition(start);
  ReadRows(Stream);
}

void TIOParamsVals::ReadRows(TStream* Stream)
{
  TStream* s = Stream;
  int32_t ver = ReadInt(s, "version");
  if (ver > StreamVersion) {
    ver = StreamVersion;
  }
  LoadStringFromStream(s, FILENAME);
  FILETYPE = ver >= 2 ? ReadInt(s, "FILETYPE") : ReadByte(s, "FILETYPE");
  BITSPERSAMPLE = ReadInt(s, "BITSPERSAMPLE");
  SAMPLESPERPIXEL = ReadInt(s, "SAMPLESPERPIXEL");
  WIDTH = ReadInt(s, "WIDTH");
  HEIGHT = ReadInt(s, "HEIGHT");
  DPIX = ReadInt(s, "DPIX");
  DPIY = ReadInt(s, "DPIY");
  FreeColorMap();
  const int32_t colors = ReadInt(s, "COLORMAPCOUNT");
  if (colors > 0) {
    Need(s, int64_t(colors) * 3, "ColorMap");
    // In bounded steps: a stream that cannot tell its size gets no more memory than it delivers.
    constexpr int32_t kChunk = 1 << 18;
    std::vector<TRGB> map;
    while (int32_t(map.size()) < colors) {
      const size_t done = map.size();
      const int32_t n = std::min(kChunk, colors - int32_t(done));
      map.resize(done + size_t(n));
      if (s->Read(map.data() + done, int64_t(n) * 3) != int64_t(n) * 3) {
        throw EReadError(FormatMsg("Parameter stream: the stream ends inside a colour map of %d entries", colors));
      }
    }
    ColorMap = std::move(map);
    COLORMAPCOUNT = colors;
  }
  if (ver >= 25) {
    IMAGEINDEX = ReadInt(s, "IMAGEINDEX");
    IMAGECOUNT = ReadInt(s, "IMAGECOUNT");
    GETTHUMBNAIL = ReadBool(s, "GETTHUMBNAIL");
  }
  TIFF_COMPRESSION = ReadEnum<TIOTIFFCompression>(s, "TIFF_COMPRESSION");
  TIFF_IMAGEINDEX = ReadInt(s, "TIFF_IMAGEINDEX");
  TIFF_PHOTOMETINTEPRET = ReadEnum<TIOTIFFPhotometInterpret>(s, "TIFF_PHOTOMETINTEPRET");
  TIFF_PLANARCONF = ReadInt(s, "TIFF_PLANARCONF");
  TIFF_XPOS = ReadInt(s, "TIFF_XPOS");
  TIFF_YPOS = ReadInt(s, "TIFF_YPOS");
  LoadStringFromStream(s, TIFF_DOCUMENTNAME);
  LoadStringFromStream(s, TIFF_IMAGEDESCRIPTION);
  LoadStringFromStream(s, TIFF_PAGENAME);
  TIFF_PAGENUMBER = ReadInt(s, "TIFF_PAGENUMBER");
  TIFF_PAGECOUNT = ReadInt(s, "TIFF_PAGECOUNT");
  if (ver >= 4) {
    TIFF_IMAGECOUNT = ReadInt(s, "TIFF_IMAGECOUNT");
  }
  if (ver >= 6) {
    TIFF_ORIENTATION = ReadInt(s, "TIFF_ORIENTATION");
  }
  if (ver >= 10) {
    TIFF_JPEGQUALITY = ReadInt(s, "TIFF_JPEGQUALITY");
  }
  if (ver >= 16) {
    TIFF_JPEGCOLORSPACE = ReadEnum<TIOJPEGColorspace>(s, "TIFF_JPEGCOLORSPACE");
  }
  if (ver >= 26) {
    TIFF_FILLORDER = ReadInt(s, "TIFF_FILLORDER");
  }
  LoadStringFromStream(s, GIF_VERSION);
  GIF_IMAGEINDEX = ReadInt(s, "GIF_IMAGEINDEX");
  GIF_XPOS = ReadInt(s, "GIF_XPOS");
  GIF_YPOS = ReadInt(s, "GIF_YPOS");
  GIF_DELAYTIME = ReadInt(s, "GIF_DELAYTIME");
  GIF_TRANSPARENT = ReadBool(s, "GIF_TRANSPARENT");
  GIF_TRANSPCOLOR = ReadRGB(s, "GIF_TRANSPCOLOR");
  GIF_INTERLACED = ReadBool(s, "GIF_INTERLACED");
  GIF_WINWIDTH = ReadInt(s, "GIF_WINWIDTH");
  GIF_WINHEIGHT = ReadInt(s, "GIF_WINHEIGHT");
  GIF_BACKGROUND = ReadRGB(s, "GIF_BACKGROUND");
  GIF_RATIO = ReadInt(s, "GIF_RATIO");
  if (ver >= 4) {
    GIF_IMAGECOUNT = ReadInt(s, "GIF_IMAGECOUNT");
  }
  if (ver >= 9) {
    LoadStringListFromStream(s, GIF_Comments.get());
  }
  if (ver >= 12) {
    GIF_Action = ReadEnum<TIEGIFAction>(s, "GIF_Action");
  }
  JPEG_COLORSPACE = ReadEnum<TIOJPEGColorspace>(s, "JPEG_COLORSPACE");
  JPEG_QUALITY = ReadInt(s, "JPEG_QUALITY");
  JPEG_DCTMETHOD = ReadEnum<TIOJPEGDctMethod>(s, "JPEG_DCTMETHOD");
  JPEG_OPTIMALHUFFMAN = ReadBool(s, "JPEG_OPTIMALHUFFMAN");
  JPEG_SMOOTH = ReadInt(s, "JPEG_SMOOTH");
  JPEG_PROGRESSIVE = ReadBool(s, "JPEG_PROGRESSIVE");
  if (ver >= 1) {
    JPEG_SCALE = ReadEnum<TIOJPEGScale>(s, "JPEG_SCALE");
  }
  if (ver >= 4) {
    JPEG_MarkerList->LoadFromStream(s);
  }
  if (ver >= 7) {
    JPEG_ORIGINALWIDTH = ReadInt(s, "JPEG_ORIGINALWIDTH");
    JPEG_ORIGINALHEIGHT = ReadInt(s, "JPEG_ORIGINALHEIGHT");
  }
  if (ver >= 20) {
    JPEG_ENABLEADJUSTORIENTATION = ReadBool(s, "JPEG_ENABLEADJUSTORIENTATION");
    JPEG_GETEXIFTHUMBNAIL = ReadBool(s, "JPEG_GETEXIFTHUMBNAIL");
  }
  if (ver >= 8) {
    J2000_COLORSPACE = ReadEnum<TIOJ2000ColorSpace>(s, "J2000_COLORSPACE");
    J2000_RATE = ReadDouble(s, "J2000_RATE");
    J2000_SCALABLEBY = ReadEnum<TIOJ2000ScalableBy>(s, "J2000_SCALABLEBY");
  }
  PCX_VERSION = ReadInt(s, "PCX_VERSION");
  PCX_COMPRESSION = ReadEnum<TIOPCXCompression>(s, "PCX_COMPRESSION");
  BMP_VERSION = ReadEnum<TIOBMPVersion>(s, "BMP_VERSION");
  BMP_COMPRESSION = ReadEnum<TIOBMPCompression>(s, "BMP_COMPRESSION");
  if (ver == 0) {
    // Version 0 held two numbers here and two more in the cursor's place; both are dropped.
    ReadInt(s, "ICO (version 0)");
    ReadInt(s, "ICO (version 0)");
    ICO_IMAGEINDEX = 0;
  } else {
    ICO_IMAGEINDEX = ReadInt(s, "ICO_IMAGEINDEX");
  }
  if (ver >= 3) {
    ICO_BACKGROUND = ReadRGB(s, "ICO_BACKGROUND");
  }
  if (ver >= 11) {
    for (TIOICOSize& z : ICO_Sizes) {
      z.Width = ReadInt(s, "ICO_Sizes");
      z.Height = ReadInt(s, "ICO_Sizes");
    }
    for (int32_t& b : ICO_BitCount) {
      b = ReadInt(s, "ICO_BitCount");
    }
  }
  if (ver == 0) {
    ReadInt(s, "CUR (version 0)");
    ReadInt(s, "CUR (version 0)");
    CUR_IMAGEINDEX = CUR_XHOTSPOT = CUR_YHOTSPOT = 0;
  } else {
    CUR_IMAGEINDEX = ReadInt(s, "CUR_IMAGEINDEX");
    CUR_XHOTSPOT = ReadInt(s, "CUR_XHOTSPOT");
    CUR_YHOTSPOT = ReadInt(s, "CUR_YHOTSPOT");
  }
  if (ver >= 3) {
    CUR_BACKGROUND = ReadRGB(s, "CUR_BACKGROUND");
  }
  PNG_INTERLACED = ReadBool(s, "PNG_INTERLACED");
  PNG_BACKGROUND = ReadRGB(s, "PNG_BACKGROUND");
  PNG_FILTER = ReadEnum<TIOPNGFilter>(s, "PNG_FILTER");
  PNG_COMPRESSION = ReadInt(s, "PNG_COMPRESSION");
  if (ver >= 23) {
    LoadStringListFromStream(s, PNG_TextKeys.get());
    LoadStringListFromStream(s, PNG_TextValues.get());
  }
  if (ver >= 3) {
    TGA_XPOS = ReadInt(s, "TGA_XPOS");
    TGA_YPOS = ReadInt(s, "TGA_YPOS");
    TGA_COMPRESSED = ReadBool(s, "TGA_COMPRESSED");
    LoadStringFromStream(s, TGA_DESCRIPTOR);
    LoadStringFromStream(s, TGA_AUTHOR);
    TGA_DATE = ReadDouble(s, "TGA_DATE");
    LoadStringFromStream(s, TGA_IMAGENAME);
    TGA_BACKGROUND = ReadRGB(s, "TGA_BACKGROUND");
    TGA_ASPECTRATIO = ReadDouble(s, "TGA_ASPECTRATIO");
    TGA_GAMMA = ReadDouble(s, "TGA_GAMMA");
    TGA_GRAYLEVEL = ReadBool(s, "TGA_GRAYLEVEL");
  }
  if (ver >= 4) {
    IPTC_Info->LoadFromStream(s);
  }
  if (ver >= 5) {
    LoadStringListFromStream(s, PXM_Comments.get());
  }
  if (ver >= 6) {
    AVI_FrameCount = ReadInt(s, "AVI_FrameCount");
    AVI_FrameDelayTime = ReadInt(s, "AVI_FrameDelayTime");
  }
  if (ver >= 14) {
    PS_PAPERWIDTH = ReadInt(s, "PS_PAPERWIDTH");
    PS_PAPERHEIGHT = ReadInt(s, "PS_PAPERHEIGHT");
    PS_COMPRESSION = ReadEnum<TIOPSCompression>(s, "PS_COMPRESSION");
    LoadStringFromStream(s, PS_TITLE);
    PDF_PAPERWIDTH = ReadInt(s, "PDF_PAPERWIDTH");
    PDF_PAPERHEIGHT = ReadInt(s, "PDF_PAPERHEIGHT");
    PDF_COMPRESSION = ReadEnum<TIOPDFCompression>(s, "PDF_COMPRESSION");
  }
  if (ver >= 15) {
    for (std::string* t : {&PDF_TITLE, &PDF_AUTHOR, &PDF_SUBJECT, &PDF_KEYWORDS, &PDF_CREATOR, &PDF_PRODUCER}) {
      LoadStringFromStream(s, *t);
    }
  }
  if (ver >= 18) {
    DCX_IMAGEINDEX = ReadInt(s, "DCX_IMAGEINDEX");
  }
  if (ver >= 13) {
    GetImagingAnnot(); // no bytes in this form
  }
  if (ver >= 17) {
    GetInputICC()->LoadFromStream(s, false);
    if (FOutputICC == nullptr) {
      FOutputICC = std::make_unique<TIEICC>();
    }
    FOutputICC->LoadFromStream(s, false);
  }
  if (ver >= 18) {
    RAW_HALFSIZE = ReadBool(s, "RAW_HALFSIZE");
    RAW_GAMMA = ReadDouble(s, "RAW_GAMMA");
    RAW_BRIGHT = ReadDouble(s, "RAW_BRIGHT");
    RAW_REDSCALE = ReadDouble(s, "RAW_REDSCALE");
    RAW_BLUESCALE = ReadDouble(s, "RAW_BLUESCALE");
    RAW_QUICKINTERPOLATE = ReadBool(s, "RAW_QUICKINTERPOLATE");
    RAW_USEAUTOWB = ReadBool(s, "RAW_USEAUTOWB");
    RAW_USECAMERAWB = ReadBool(s, "RAW_USECAMERAWB");
    RAW_FOURCOLORRGB = ReadBool(s, "RAW_FOURCOLORRGB");
    LoadStringFromStream(s, RAW_CAMERA);
    RAW_GETEXIFTHUMBNAIL = ReadBool(s, "RAW_GETEXIFTHUMBNAIL");
  }
  if (ver >= 22) {
    RAW_AUTOADJUSTCOLORS = ReadBool(s, "RAW_AUTOADJUSTCOLORS");
  }
  if (ver >= 21) {
    MEDIAFILE_FRAMECOUNT = ReadInt(s, "MEDIAFILE_FRAMECOUNT");
    MEDIAFILE_FRAMEDELAYTIME = ReadInt(s, "MEDIAFILE_FRAMEDELAYTIME");
  }
  if (ver >= 23) {
    BMPRAW_ChannelOrder = ReadEnum<TIOBMPRAWChannelOrder>(s, "BMPRAW_ChannelOrder");
    BMPRAW_Planes = ReadEnum<TIOBMPRAWPlanes>(s, "BMPRAW_Planes");
    BMPRAW_RowAlign = ReadInt(s, "BMPRAW_RowAlign");
    BMPRAW_DataPosition = ReadInt(s, "BMPRAW_DataPosition");
  }
}

void TIOParamsVals::SaveToFile(const std::string& FileName)
{
  // A failed save leaves the old file whole.
  TReplacingFileStream f(FileName);
  SaveToStream(&f);
  f.Commit();
}

void TIOParamsVals::LoadFromFile(const std::string& FileName)
{
  TFileStream f(FileName, fmOpenRead);
  LoadFromStream(&f);
}

// ---- Text keys ----

enum TKeyKind : uint8_t { kInt, kEnum, kBool, kBoolInt, kRGB, kDouble, kString, kDate };

struct TKeyField
{
  const char* Key;
  TKeyKind Kind;
  void* Field;
  int32_t Default; // for integer keys given text that is not a number
};

// Dates as text: "YYYY-MM-DD" whatever the locale, so a value written is read back the same.
static std::string DateToText(double Days)
{
  const std::chrono::sys_days epoch = std::chrono::sys_days(std::chrono::year(1899) / 12 / 30);
  const std::chrono::year_month_day d{epoch + std::chrono::days(static_cast<int64_t>(Days))};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                static_cast<unsigned>(d.day()));
  return buf;
}

static bool TextToDate(const std::string& Text, double& Days)
{
  int y = 0;
  unsigned m = 0, dd = 0;
  char tail = 0;
  if (std::sscanf(Text.c_str(), "%d-%u-%u%c", &y, &m, &dd, &tail) != 3) {
    return false;
  }
  const std::chrono::year_month_day d{std::chrono::year(y), std::chrono::month(m), std::chrono::day(dd)};
  if (!d.ok()) {
    return false;
  }
  const std::chrono::sys_days epoch = std::chrono::sys_days(std::chrono::year(1899) / 12 / 30);
  Days = static_cast<double>((std::chrono::sys_days(d) - epoch).count());
  return true;
}

// Keys whose field is read and written plainly (the others are handled by name first).
static std::vector<TKeyField> PlainKeys(TIOParamsVals& p)
{
  return {
      {"COLORMAPCOUNT", kInt, &p.COLORMAPCOUNT, 0},
      {"ISNATIVEPIXELFORMAT", kBool, &p.ISNATIVEPIXELFORMAT, 0},
      {"TIFF_COMPRESSION", kEnum, &p.TIFF_COMPRESSION, 0},
      {"TIFF_IMAGECOUNT", kInt, &p.TIFF_IMAGECOUNT, 0},
      {"TIFF_JPEGQUALITY", kInt, &p.TIFF_JPEGQUALITY, 0},
      {"TIFF_PHOTOMETINTEPRET", kEnum, &p.TIFF_PHOTOMETINTEPRET, 0},
      {"TIFF_PLANARCONF", kInt, &p.TIFF_PLANARCONF, 0},
      {"TIFF_XPOS", kInt, &p.TIFF_XPOS, 0},
      {"TIFF_YPOS", kInt, &p.TIFF_YPOS, 0},
      {"TIFF_DOCUMENTNAME", kString, &p.TIFF_DOCUMENTNAME, 0},
      {"TIFF_IMAGEDESCRIPTION", kString, &p.TIFF_IMAGEDESCRIPTION, 0},
      {"TIFF_PAGENAME", kString, &p.TIFF_PAGENAME, 0},
      {"TIFF_PAGENUMBER", kInt, &p.TIFF_PAGENUMBER, 0},
      {"TIFF_PAGECOUNT", kInt, &p.TIFF_PAGECOUNT, 0},
      {"TIFF_JPEGCOLORSPACE", kEnum, &p.TIFF_JPEGCOLORSPACE, 0},
      {"TIFF_FILLORDER", kInt, &p.TIFF_FILLORDER, 1},
      {"TIFF_ENABLEADJUSTORIENTATION", kBool, &p.TIFF_ENABLEADJUSTORIENTATION, 0},
      {"GIF_VERSION", kString, &p.GIF_VERSION, 0},
      {"GIF_IMAGECOUNT", kInt, &p.GIF_IMAGECOUNT, 0},
      {"GIF_XPOS", kInt, &p.GIF_XPOS, 0},
      {"GIF_YPOS", kInt, &p.GIF_YPOS, 0},
      {"GIF_DELAYTIME", kInt, &p.GIF_DELAYTIME, 0},
      {"GIF_TRANSPARENT", kBoolInt, &p.GIF_TRANSPARENT, 0},
      {"GIF_TRANSPCOLOR", kRGB, &p.GIF_TRANSPCOLOR, 0},
      {"GIF_INTERLACED", kBoolInt, &p.GIF_INTERLACED, 0},
      {"GIF_WINWIDTH", kInt, &p.GIF_WINWIDTH, 0},
      {"GIF_WINHEIGHT", kInt, &p.GIF_WINHEIGHT, 0},
      {"GIF_BACKGROUND", kRGB, &p.GIF_BACKGROUND, 0},
      {"GIF_RATIO", kInt, &p.GIF_RATIO, 0},
      {"JPEG_COLORSPACE", kEnum, &p.JPEG_COLORSPACE, 0},
      {"JPEG_QUALITY", kInt, &p.JPEG_QUALITY, 0},
      {"JPEG_DCTMETHOD", kEnum, &p.JPEG_DCTMETHOD, 0},
      {"JPEG_OPTIMALHUFFMAN", kBoolInt, &p.JPEG_OPTIMALHUFFMAN, 0},
      {"JPEG_SMOOTH", kInt, &p.JPEG_SMOOTH, 0},
      {"JPEG_PROGRESSIVE", kBoolInt, &p.JPEG_PROGRESSIVE, 0},
      {"JPEG_SCALE_USED", kInt, &p.JPEG_SCALE_USED, 0},
      {"JPEG_SCALE", kEnum, &p.JPEG_SCALE, 0},
      {"JPEG_ENABLEADJUSTORIENTATION", kBool, &p.JPEG_ENABLEADJUSTORIENTATION, 0},
      {"JPEG_WARNINGTOT", kInt, &p.JPEG_WARNINGTOT, 0},
      {"JPEG_WARNINGCODE", kInt, &p.JPEG_WARNINGCODE, 0},
      {"JPEG_ORIGINALWIDTH", kInt, &p.JPEG_ORIGINALWIDTH, 0},
      {"JPEG_ORIGINALHEIGHT", kInt, &p.JPEG_ORIGINALHEIGHT, 0},
      {"PCX_VERSION", kInt, &p.PCX_VERSION, 0},
      {"PCX_COMPRESSION", kEnum, &p.PCX_COMPRESSION, 0},
      {"BMP_VERSION", kEnum, &p.BMP_VERSION, 0},
      {"BMP_COMPRESSION", kEnum, &p.BMP_COMPRESSION, 0},
      {"ICO_BACKGROUND", kRGB, &p.ICO_BACKGROUND, 0},
      {"CUR_XHOTSPOT", kInt, &p.CUR_XHOTSPOT, 0},
      {"CUR_YHOTSPOT", kInt, &p.CUR_YHOTSPOT, 0},
      {"CUR_BACKGROUND", kRGB, &p.CUR_BACKGROUND, 0},
      {"PNG_INTERLACED", kBoolInt, &p.PNG_INTERLACED, 0},
      {"PNG_BACKGROUND", kRGB, &p.PNG_BACKGROUND, 0},
      {"PNG_FILTER", kEnum, &p.PNG_FILTER, 0},
      {"PNG_COMPRESSION", kInt, &p.PNG_COMPRESSION, 1},
      {"TGA_XPOS", kInt, &p.TGA_XPOS, 0},
      {"TGA_YPOS", kInt, &p.TGA_YPOS, 0},
      {"TGA_COMPRESSED", kBoolInt, &p.TGA_COMPRESSED, 0},
      {"TGA_DESCRIPTOR", kString, &p.TGA_DESCRIPTOR, 0},
      {"TGA_AUTHOR", kString, &p.TGA_AUTHOR, 0},
      {"TGA_DATE", kDate, &p.TGA_DATE, 0},
      {"TGA_IMAGENAME", kString, &p.TGA_IMAGENAME, 0},
      {"TGA_BACKGROUND", kRGB, &p.TGA_BACKGROUND, 0},
      {"TGA_ASPECTRATIO", kDouble, &p.TGA_ASPECTRATIO, 0},
      {"TGA_GAMMA", kDouble, &p.TGA_GAMMA, 0},
      {"TGA_GRAYLEVEL", kBoolInt, &p.TGA_GRAYLEVEL, 0},
      {"J2000_COLORSPACE", kEnum, &p.J2000_COLORSPACE, 0},
      {"J2000_RATE", kDouble, &p.J2000_RATE, 0},
      {"J2000_SCALABLEBY", kEnum, &p.J2000_SCALABLEBY, 0},
      {"PS_PAPERWIDTH", kInt, &p.PS_PAPERWIDTH, 595},
      {"PS_PAPERHEIGHT", kInt, &p.PS_PAPERHEIGHT, 842},
      {"PS_COMPRESSION", kEnum, &p.PS_COMPRESSION, 0},
      {"PS_TITLE", kString, &p.PS_TITLE, 0},
      {"PDF_PAPERWIDTH", kInt, &p.PDF_PAPERWIDTH, 595},
      {"PDF_PAPERHEIGHT", kInt, &p.PDF_PAPERHEIGHT, 842},
      {"PDF_COMPRESSION", kEnum, &p.PDF_COMPRESSION, 0},
      {"PDF_TITLE", kString, &p.PDF_TITLE, 0},
      {"PDF_AUTHOR", kString, &p.PDF_AUTHOR, 0},
      {"PDF_SUBJECT", kString, &p.PDF_SUBJECT, 0},
      {"PDF_KEYWORDS", kString, &p.PDF_KEYWORDS, 0},
      {"PDF_CREATOR", kString, &p.PDF_CREATOR, 0},
      {"PDF_PRODUCER", kString, &p.PDF_PRODUCER, 0},
      {"EXIF_HASEXIF", kBool, &p.EXIF_HASEXIF, 0},
      {"EXIF_IMAGEDESCRIPTION", kString, &p.EXIF_IMAGEDESCRIPTION, 0},
      {"EXIF_MAKE", kString, &p.EXIF_MAKE, 0},
      {"EXIF_MODEL", kString, &p.EXIF_MODEL, 0},
      {"EXIF_RESOLUTIONUNIT", kInt, &p.EXIF_RESOLUTIONUNIT, 0},
      {"EXIF_SOFTWARE", kString, &p.EXIF_SOFTWARE, 0},
      {"EXIF_DATETIME", kString, &p.EXIF_DATETIME, 0},
      {"EXIF_COPYRIGHT", kString, &p.EXIF_COPYRIGHT, 0},
      {"EXIF_EXPOSURETIME", kDouble, &p.EXIF_EXPOSURETIME, 0},
      {"EXIF_FNUMBER", kDouble, &p.EXIF_FNUMBER, 0},
      {"EXIF_EXPOSUREPROGRAM", kInt, &p.EXIF_EXPOSUREPROGRAM, 0},
      {"EXIF_EXIFVERSION", kString, &p.EXIF_EXIFVERSION, 0},
      {"EXIF_DATETIMEORIGINAL", kString, &p.EXIF_DATETIMEORIGINAL, 0},
      {"EXIF_DATETIMEDIGITIZED", kString, &p.EXIF_DATETIMEDIGITIZED, 0},
      {"EXIF_COMPRESSEDBITSPERPIXEL", kDouble, &p.EXIF_COMPRESSEDBITSPERPIXEL, 0},
      {"EXIF_SHUTTERSPEEDVALUE", kDouble, &p.EXIF_SHUTTERSPEEDVALUE, 0},
      {"EXIF_APERTUREVALUE", kDouble, &p.EXIF_APERTUREVALUE, 0},
      {"EXIF_BRIGHTNESSVALUE", kDouble, &p.EXIF_BRIGHTNESSVALUE, 0},
      {"EXIF_EXPOSUREBIASVALUE", kDouble, &p.EXIF_EXPOSUREBIASVALUE, 0},
      {"EXIF_MAXAPERTUREVALUE", kDouble, &p.EXIF_MAXAPERTUREVALUE, 0},
      {"EXIF_SUBJECTDISTANCE", kDouble, &p.EXIF_SUBJECTDISTANCE, 0},
      {"EXIF_METERINGMODE", kInt, &p.EXIF_METERINGMODE, 0},
      {"EXIF_LIGHTSOURCE", kInt, &p.EXIF_LIGHTSOURCE, 0},
      {"EXIF_FLASH", kInt, &p.EXIF_FLASH, 0},
      {"EXIF_FOCALLENGTH", kDouble, &p.EXIF_FOCALLENGTH, 0},
      {"EXIF_SUBSECTIME", kString, &p.EXIF_SUBSECTIME, 0},
      {"EXIF_SUBSECTIMEORIGINAL", kString, &p.EXIF_SUBSECTIMEORIGINAL, 0},
      {"EXIF_SUBSECTIMEDIGITIZED", kString, &p.EXIF_SUBSECTIMEDIGITIZED, 0},
      {"EXIF_FLASHPIXVERSION", kString, &p.EXIF_FLASHPIXVERSION, 0},
      {"EXIF_COLORSPACE", kInt, &p.EXIF_COLORSPACE, 0},
      {"EXIF_EXIFIMAGEWIDTH", kInt, &p.EXIF_EXIFIMAGEWIDTH, 0},
      {"EXIF_EXIFIMAGEHEIGHT", kInt, &p.EXIF_EXIFIMAGEHEIGHT, 0},
      {"EXIF_RELATEDSOUNDFILE", kString, &p.EXIF_RELATEDSOUNDFILE, 0},
      {"EXIF_FOCALPLANEXRESOLUTION", kDouble, &p.EXIF_FOCALPLANEXRESOLUTION, 0},
      {"EXIF_FOCALPLANEYRESOLUTION", kDouble, &p.EXIF_FOCALPLANEYRESOLUTION, 0},
      {"EXIF_FOCALPLANERESOLUTIONUNIT", kInt, &p.EXIF_FOCALPLANERESOLUTIONUNIT, 0},
      {"EXIF_EXPOSUREINDEX", kDouble, &p.EXIF_EXPOSUREINDEX, 0},
      {"EXIF_SENSINGMETHOD", kInt, &p.EXIF_SENSINGMETHOD, 0},
      {"EXIF_FILESOURCE", kInt, &p.EXIF_FILESOURCE, 0},
      {"EXIF_SCENETYPE", kInt, &p.EXIF_SCENETYPE, 0},
      {"EXIF_USERCOMMENT", kString, &p.EXIF_USERCOMMENT, 0},
      {"EXIF_USERCOMMENTCODE", kString, &p.EXIF_USERCOMMENTCODE, 0},
      {"RAW_HALFSIZE", kBool, &p.RAW_HALFSIZE, 0},
      {"RAW_GAMMA", kDouble, &p.RAW_GAMMA, 0},
      {"RAW_BRIGHT", kDouble, &p.RAW_BRIGHT, 0},
      {"RAW_REDSCALE", kDouble, &p.RAW_REDSCALE, 0},
      {"RAW_BLUESCALE", kDouble, &p.RAW_BLUESCALE, 0},
      {"RAW_QUICKINTERPOLATE", kBool, &p.RAW_QUICKINTERPOLATE, 0},
      {"RAW_USEAUTOWB", kBool, &p.RAW_USEAUTOWB, 0},
      {"RAW_USECAMERAWB", kBool, &p.RAW_USECAMERAWB, 0},
      {"RAW_FOURCOLORRGB", kBool, &p.RAW_FOURCOLORRGB, 0},
      {"RAW_CAMERA", kString, &p.RAW_CAMERA, 0},
      {"RAW_AUTOADJUSTCOLORS", kBool, &p.RAW_AUTOADJUSTCOLORS, 0},
      {"MEDIAFILE_FRAMECOUNT", kInt, &p.MEDIAFILE_FRAMECOUNT, 0},
      {"MEDIAFILE_FRAMEDELAYTIME", kInt, &p.MEDIAFILE_FRAMEDELAYTIME, 0},
  };
}

static std::string ReadField(const TKeyField& f)
{
  switch (f.Kind) {
  case kInt:
    return std::to_string(*static_cast<int32_t*>(f.Field));
  case kEnum:
    return std::to_string(*static_cast<uint8_t*>(f.Field));
  case kBool:
  case kBoolInt:
    return IEbool2str(*static_cast<bool*>(f.Field));
  case kRGB:
    return IErgb2str(*static_cast<TRGB*>(f.Field));
  case kDouble:
    return IEFloatToStr(*static_cast<double*>(f.Field));
  case kString:
    return *static_cast<std::string*>(f.Field);
  case kDate:
    return DateToText(*static_cast<double*>(f.Field));
  }
  return "";
}

static void WriteField(const TKeyField& f, const std::string& v)
{
  switch (f.Kind) {
  case kInt:
    *static_cast<int32_t*>(f.Field) = StrToIntDef(v, f.Default);
    break;
  case kEnum:
    *static_cast<uint8_t*>(f.Field) = static_cast<uint8_t>(StrToIntDef(v, f.Default) & 0xFF);
    break;
  case kBool:
    *static_cast<bool*>(f.Field) = IEstr2bool(v);
    break;
  case kBoolInt: {
    const int32_t n = StrToIntDef(v, 0);
    if (n == 0 || n == 1) {
      *static_cast<bool*>(f.Field) = n == 1;
    }
    break;
  }
  case kRGB:
    IEstr2rgb(v, *static_cast<TRGB*>(f.Field));
    break;
  case kDouble:
    *static_cast<double*>(f.Field) = static_cast<double>(IEStrToFloatDef(v, 0));
    break;
  case kString:
    *static_cast<std::string*>(f.Field) = v;
    break;
  case kDate: {
    double d = 0;
    if (TextToDate(v, d)) {
      *static_cast<double*>(f.Field) = d;
    }
    break;
  }
  }
}

// The colour-map index of a "COLORMAPITEM<n>" key, or -1 when the key is not one.
static int32_t ColorMapKeyIndex(const std::string& Key)
{
  if (Key.compare(0, 12, "COLORMAPITEM") != 0) {
    return -1;
  }
  return std::max(StrToIntDef(Key.substr(12), 0), 0);
}

static bool IsIndexKey(const std::string& k)
{
  return k == "IMAGEINDEX" || k == "TIFF_IMAGEINDEX" || k == "DCX_IMAGEINDEX" || k == "GIF_IMAGEINDEX" ||
         k == "ICO_IMAGEINDEX" || k == "CUR_IMAGEINDEX";
}

std::string TIOParamsVals::GetProperty(const std::string& Key) const
{
  auto& p = const_cast<TIOParamsVals&>(*this);
  const std::string k = UpperCase(IERemoveCtrlChars(Key));
  if (k == "FILENAME") return FILENAME;
  if (k == "FILETYPESTR") return GetFileTypeStr();
  if (k == "FILETYPE") return std::to_string(FILETYPE);
  if (k == "BITSPERSAMPLE") return std::to_string(BITSPERSAMPLE);
  if (k == "SAMPLESPERPIXEL") return std::to_string(SAMPLESPERPIXEL);
  if (k == "WIDTH") return std::to_string(WIDTH);
  if (k == "HEIGHT") return std::to_string(HEIGHT);
  if (k == "DPIX") return std::to_string(DPIX);
  if (k == "DPIY") return std::to_string(DPIY);
  const int32_t item = ColorMapKeyIndex(k);
  if (item >= 0) {
    // An index outside the map reads as black rather than outside the block.
    return IErgb2str(static_cast<size_t>(item) < ColorMap.size() ? ColorMap[item] : TRGB{0, 0, 0});
  }
  if (k == "IMAGEINDEX") return std::to_string(IMAGEINDEX);
  if (k == "TIFF_IMAGEINDEX") return std::to_string(TIFF_IMAGEINDEX);
  if (k == "DCX_IMAGEINDEX") return std::to_string(DCX_IMAGEINDEX);
  if (k == "GIF_IMAGEINDEX") return std::to_string(GIF_IMAGEINDEX);
  if (k == "ICO_IMAGEINDEX") return std::to_string(ICO_IMAGEINDEX);
  if (k == "CUR_IMAGEINDEX") return std::to_string(CUR_IMAGEINDEX);
  if (k == "IMAGECOUNT") return std::to_string(IMAGECOUNT);
  if (k == "TIFF_ORIENTATION") return std::to_string(TIFF_ORIENTATION);
  if (k == "EXIF_ORIENTATION") return std::to_string(EXIF_ORIENTATION);
  if (k == "EXIF_XRESOLUTION") return IEFloatToStr(EXIF_XRESOLUTION);
  if (k == "EXIF_YRESOLUTION") return IEFloatToStr(EXIF_YRESOLUTION);
  if (k == "GETTHUMBNAIL") return IEbool2str(GETTHUMBNAIL);
  if (k == "JPEG_GETEXIFTHUMBNAIL") return IEbool2str(JPEG_GETEXIFTHUMBNAIL);
  if (k == "RAW_GETEXIFTHUMBNAIL") return IEbool2str(RAW_GETEXIFTHUMBNAIL);
  for (const TKeyField& f : PlainKeys(p)) {
    if (k == f.Key) {
      return ReadField(f);
    }
  }
  return "INVALID PROPERTY";
}

void TIOParamsVals::SetProperty(const std::string& Key, const std::string& Value)
{
  const std::string k = UpperCase(IERemoveCtrlChars(Key));
  const std::string v = IERemoveCtrlChars(Value);
  if (k == "FILENAME" || k == "FILETYPE" || k == "FILETYPESTR" || k == "COLORMAPCOUNT" || k == "TIFF_IMAGECOUNT" ||
      k == "GIF_IMAGECOUNT") {
    return; // read-only keys
  }
  if (k == "BITSPERSAMPLE") { BITSPERSAMPLE = StrToIntDef(v, 8); return; }
  if (k == "SAMPLESPERPIXEL") { SAMPLESPERPIXEL = StrToIntDef(v, 8); return; }
  if (k == "WIDTH") { WIDTH = StrToIntDef(v, 1); return; }
  if (k == "HEIGHT") { HEIGHT = StrToIntDef(v, 1); return; }
  if (k == "DPIX") { SetDpiX(StrToIntDef(v, 1)); return; }
  if (k == "DPIY") { SetDpiY(StrToIntDef(v, 1)); return; }
  const int32_t item = ColorMapKeyIndex(k);
  if (item >= 0) {
    // Only an entry of the existing map is written; any other index is ignored.
    if (static_cast<size_t>(item) < ColorMap.size()) {
      IEstr2rgb(v, ColorMap[item]);
    }
    return;
  }
  if (IsIndexKey(k)) { SetImageIndex(StrToIntDef(v, 0)); return; }
  if (k == "IMAGECOUNT") { SetImageCount(StrToIntDef(v, 0)); return; }
  if (k == "TIFF_ORIENTATION") { SetTIFF_Orientation(StrToIntDef(v, 1)); return; }
  if (k == "EXIF_ORIENTATION") { SetEXIF_Orientation(StrToIntDef(v, 0)); return; }
  if (k == "EXIF_XRESOLUTION") { SetEXIF_XResolution(static_cast<double>(IEStrToFloatDef(v, 0))); return; }
  if (k == "EXIF_YRESOLUTION") { SetEXIF_YResolution(static_cast<double>(IEStrToFloatDef(v, 0))); return; }
  if (k == "GETTHUMBNAIL") { SetGetThumbnail(IEstr2bool(v)); return; }
  if (k == "JPEG_GETEXIFTHUMBNAIL") { SetJPEG_GetExifThumbnail(IEstr2bool(v)); return; }
  if (k == "RAW_GETEXIFTHUMBNAIL") { SetRAW_GetExifThumbnail(IEstr2bool(v)); return; }
  for (const TKeyField& f : PlainKeys(*this)) {
    if (k == f.Key) {
      WriteField(f, v);
      return;
    }
  }
}
