// The parameter record's behaviour pinned against golden files made by an earlier writer
// (tests/io/data/ieparams/, README there): the version-26 bytes of a record whose every stored
// field differs from its default, streams of every version the reader accepts (built row by row
// from the layout's own table, below), the text keys, and what Assign, AssignCompressionInfo,
// SetDefaultParams, ResetInfo and ResetEXIF leave in a record. A record is described as text
// field by field (Describe), so a difference names the field.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>

#include "imaging/core/iebitmap.h"
#include "imaging/core/ieicc.h"
#include "imaging/core/iemarkers.h"
#include "imaging/core/iereadcheck.h"
#include "imaging/core/iestartup.h"
#include "imaging/core/iestreamhelpers.h"
#include "imaging/core/ietagshandler.h"
#include "imaging/iobase/ieioglobals.h"
#include "imaging/iobase/ieparams.h"
#include "imaging/iobase/ieparams_fields.h"
#include "platform/rtl/lists.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/sysutils.h"

namespace {

// IE_TEST_DATA is a macro that must come from the build as a path. The trailing slash lets
// ExpectGolden append a bare file name.
const std::string kDataDir = std::string(IE_TEST_DATA) + "/io/data/ieparams/";

// Reads the whole file in binary, so no line-end translation can alter the bytes. A file that
// can't be opened gives an empty string, not an error, so a missing golden file shows up in
// ExpectGolden as a difference at byte 0 with 0 bytes expected.
std::string ReadFile(const std::string& Name)
{
  std::ifstream f(Name, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Compares Actual with the golden file; on a difference the actual text is written beside the
// tests' working folder (ieparams_golden.actual/<name>) for a diff.
void ExpectGolden(const std::string& Name, const std::string& Actual)
{
  const std::string expected = ReadFile(kDataDir + Name);
  if (expected == Actual) {
    // A match leaves the disk alone: the folder and the actual file appear only after a
    // difference.
    return;
  }
  ::mkdir("ieparams_golden.actual", 0755);
  // The result of mkdir above is ignored because the folder usually exists from an earlier
  // failure. The text goes out in binary, byte for byte, so the offset reported below also holds
  // for the written file.
  std::ofstream("ieparams_golden.actual/" + Name, std::ios::binary) << Actual;
  // Counts the equal leading bytes. If one text is merely a longer copy of the other, the loop
  // stops at the shorter one's length: "ab" against "abc" reports byte 2.
  size_t at = 0;
  while (at < expected.size() && at < Actual.size() && expected[at] == Actual[at])
    at++;
  // ADD_FAILURE records the failure without leaving the test, so the checks after a golden
  // comparison still run.
  ADD_FAILURE() << Name << " differs from the golden file at byte " << at << " (expected " << expected.size()
                << " bytes, got " << Actual.size() << "); the actual bytes are in ieparams_golden.actual/"
                << Name;
}

// Every text key (COLORMAPITEM<n> and FILETYPESTR aside).
const char* const kKeys[] = {
    "FILENAME",
    "FILETYPE",
    "BITSPERSAMPLE",
    "SAMPLESPERPIXEL",
    "WIDTH",
    "HEIGHT",
    "DPIX",
    "DPIY",
    "IMAGEINDEX",
    "TIFF_IMAGEINDEX",
    "DCX_IMAGEINDEX",
    "GIF_IMAGEINDEX",
    "ICO_IMAGEINDEX",
    "CUR_IMAGEINDEX",
    "IMAGECOUNT",
    "TIFF_ORIENTATION",
    "EXIF_ORIENTATION",
    "EXIF_XRESOLUTION",
    "EXIF_YRESOLUTION",
    "GETTHUMBNAIL",
    "JPEG_GETEXIFTHUMBNAIL",
    "RAW_GETEXIFTHUMBNAIL",
    "COLORMAPCOUNT",
    "ISNATIVEPIXELFORMAT",
    "TIFF_COMPRESSION",
    "TIFF_IMAGECOUNT",
    "TIFF_JPEGQUALITY",
    "TIFF_PHOTOMETINTEPRET",
    "TIFF_PLANARCONF",
    "TIFF_XPOS",
    "TIFF_YPOS",
    "TIFF_DOCUMENTNAME",
    "TIFF_IMAGEDESCRIPTION",
    "TIFF_PAGENAME",
    "TIFF_PAGENUMBER",
    "TIFF_PAGECOUNT",
    "TIFF_JPEGCOLORSPACE",
    "TIFF_FILLORDER",
    "TIFF_ENABLEADJUSTORIENTATION",
    "GIF_VERSION",
    "GIF_IMAGECOUNT",
    "GIF_XPOS",
    "GIF_YPOS",
    "GIF_DELAYTIME",
    "GIF_TRANSPARENT",
    "GIF_TRANSPCOLOR",
    "GIF_INTERLACED",
    "GIF_WINWIDTH",
    "GIF_WINHEIGHT",
    "GIF_BACKGROUND",
    "GIF_RATIO",
    "JPEG_COLORSPACE",
    "JPEG_QUALITY",
    "JPEG_DCTMETHOD",
    "JPEG_OPTIMALHUFFMAN",
    "JPEG_SMOOTH",
    "JPEG_PROGRESSIVE",
    "JPEG_SCALE_USED",
    "JPEG_SCALE",
    "JPEG_ENABLEADJUSTORIENTATION",
    "JPEG_WARNINGTOT",
    "JPEG_WARNINGCODE",
    "JPEG_ORIGINALWIDTH",
    "JPEG_ORIGINALHEIGHT",
    "PCX_VERSION",
    "PCX_COMPRESSION",
    "BMP_VERSION",
    "BMP_COMPRESSION",
    "ICO_BACKGROUND",
    "CUR_XHOTSPOT",
    "CUR_YHOTSPOT",
    "CUR_BACKGROUND",
    "PNG_INTERLACED",
    "PNG_BACKGROUND",
    "PNG_FILTER",
    "PNG_COMPRESSION",
    "TGA_XPOS",
    "TGA_YPOS",
    "TGA_COMPRESSED",
    "TGA_DESCRIPTOR",
    "TGA_AUTHOR",
    "TGA_DATE",
    "TGA_IMAGENAME",
    "TGA_BACKGROUND",
    "TGA_ASPECTRATIO",
    "TGA_GAMMA",
    "TGA_GRAYLEVEL",
    "J2000_COLORSPACE",
    "J2000_RATE",
    "J2000_SCALABLEBY",
    "PS_PAPERWIDTH",
    "PS_PAPERHEIGHT",
    "PS_COMPRESSION",
    "PS_TITLE",
    "PDF_PAPERWIDTH",
    "PDF_PAPERHEIGHT",
    "PDF_COMPRESSION",
    "PDF_TITLE",
    "PDF_AUTHOR",
    "PDF_SUBJECT",
    "PDF_KEYWORDS",
    "PDF_CREATOR",
    "PDF_PRODUCER",
    "EXIF_HASEXIF",
    "EXIF_IMAGEDESCRIPTION",
    "EXIF_MAKE",
    "EXIF_MODEL",
    "EXIF_RESOLUTIONUNIT",
    "EXIF_SOFTWARE",
    "EXIF_DATETIME",
    "EXIF_COPYRIGHT",
    "EXIF_EXPOSURETIME",
    "EXIF_FNUMBER",
    "EXIF_EXPOSUREPROGRAM",
    "EXIF_EXIFVERSION",
    "EXIF_DATETIMEORIGINAL",
    "EXIF_DATETIMEDIGITIZED",
    "EXIF_COMPRESSEDBITSPERPIXEL",
    "EXIF_SHUTTERSPEEDVALUE",
    "EXIF_APERTUREVALUE",
    "EXIF_BRIGHTNESSVALUE",
    "EXIF_EXPOSUREBIASVALUE",
    "EXIF_MAXAPERTUREVALUE",
    "EXIF_SUBJECTDISTANCE",
    "EXIF_METERINGMODE",
    "EXIF_LIGHTSOURCE",
    "EXIF_FLASH",
    "EXIF_FOCALLENGTH",
    "EXIF_SUBSECTIME",
    "EXIF_SUBSECTIMEORIGINAL",
    "EXIF_SUBSECTIMEDIGITIZED",
    "EXIF_FLASHPIXVERSION",
    "EXIF_COLORSPACE",
    "EXIF_EXIFIMAGEWIDTH",
    "EXIF_EXIFIMAGEHEIGHT",
    "EXIF_RELATEDSOUNDFILE",
    "EXIF_FOCALPLANEXRESOLUTION",
    "EXIF_FOCALPLANEYRESOLUTION",
    "EXIF_FOCALPLANERESOLUTIONUNIT",
    "EXIF_EXPOSUREINDEX",
    "EXIF_SENSINGMETHOD",
    "EXIF_FILESOURCE",
    "EXIF_SCENETYPE",
    "EXIF_USERCOMMENT",
    "EXIF_USERCOMMENTCODE",
    "RAW_HALFSIZE",
    "RAW_GAMMA",
    "RAW_BRIGHT",
    "RAW_REDSCALE",
    "RAW_BLUESCALE",
    "RAW_QUICKINTERPOLATE",
    "RAW_USEAUTOWB",
    "RAW_USECAMERAWB",
    "RAW_FOURCOLORRGB",
    "RAW_CAMERA",
    "RAW_AUTOADJUSTCOLORS",
    "MEDIAFILE_FRAMECOUNT",
    "MEDIAFILE_FRAMEDELAYTIME",
};

// Only the address matters here: it is neither null nor the library's default, so FuncState
// reports "other". FillAll stores it in the record and nothing here decodes with it.
uint8_t* FakeTiffDecomp(const uint8_t*, int64_t, int32_t, intptr_t&)
{
  return nullptr;
}
// The compressing counterpart for GIF, again there just to be an address that differs from the
// default.
void FakeGifComp(TStream*, int32_t, int32_t, bool, const uint8_t*, int32_t) {}

// Sets every field of the record, each to a value that differs from its default and, with
// another Seed, from that record's; linked fields get values that their links would not give.
void FillAll(TIOParamsVals& p, int Seed)
{
  // Numbers are spaced a thousand apart per seed while the offsets added stay below 400, so the
  // values of two seeds can't meet: offset 5 is 1005 for seed 1 and 2005 for seed 2.
  const int k = Seed * 1000;
  // Booleans follow the parity of Seed + i, so consecutive seeds give opposite values: b(0) is
  // true for seed 1 and false for seed 2. Seeds 1 and 3 would agree on every boolean, which is why
  // tests that need all fields to differ must use neighbouring seeds.
  auto b = [&](int i) { return ((Seed + i) & 1) != 0; };
  // Each channel has its own multiplier, so swapped channels show. For seed 1, rgb(20) passes 27,
  // 31 and 33.
  auto rgb = [&](int i) {
    return CreateRGB(uint8_t(Seed * 7 + i), uint8_t(Seed * 11 + i), uint8_t(Seed * 13 + i));
  };
  auto txt = [&](const char* s) { return std::string(s) + "-" + std::to_string(Seed); };
  // Picks an enum value below n, which has to be the number of values the enum allows.
  // Neighbouring seeds differ whenever n is at least 2: e(1, 9) is 2 for seed 1 and 3 for seed 2.
  auto e = [&](int i, int n) { return uint8_t((Seed + i) % n); };
  p.FILENAME = txt("name.tif");
  p.FILETYPE = 3 + Seed;
  p.BITSPERSAMPLE = 16 + Seed;
  p.SAMPLESPERPIXEL = 4 + Seed;
  p.WIDTH = k + 1;
  p.HEIGHT = k + 2;
  p.DPIX = k + 3;
  p.DPIY = k + 4;
  // The length of the colour map depends on the seed too: four entries for seed 1, five for seed
  // 2. Reading one record's stream into the other therefore has to resize the map. The loop below
  // relies on the allocation having set COLORMAPCOUNT.
  p.AllocColorMap(3 + Seed);
  for (int i = 0; i < p.COLORMAPCOUNT; i++)
    p.ColorMap[i] = rgb(i);
  p.IMAGEINDEX = k + 5;
  p.IMAGECOUNT = k + 6;
  p.GETTHUMBNAIL = b(0);
  p.ISNATIVEPIXELFORMAT = b(1);
  p.AVI_FrameCount = k + 7;
  p.AVI_FrameDelayTime = k + 8;
  p.MEDIAFILE_FRAMECOUNT = k + 9;
  p.MEDIAFILE_FRAMEDELAYTIME = k + 10;
  p.TIFF_COMPRESSION = TIOTIFFCompression(e(1, 9));
  p.TIFF_IMAGEINDEX = k + 11;
  p.TIFF_PHOTOMETINTEPRET = TIOTIFFPhotometInterpret(e(2, 6));
  p.TIFF_PLANARCONF = 2 + Seed;
  p.TIFF_XPOS = k + 12;
  p.TIFF_YPOS = k + 13;
  p.TIFF_DOCUMENTNAME = txt("doc");
  p.TIFF_IMAGEDESCRIPTION = txt("desc");
  p.TIFF_PAGENAME = txt("page");
  p.TIFF_PAGENUMBER = k + 14;
  p.TIFF_PAGECOUNT = k + 15;
  p.TIFF_ORIENTATION = 5 + Seed;
  // One routine is a fake and the other null, and the GIF pair below has them the other way round.
  // Describe thus shows both "other" and "none" for each direction. The seed plays no part, so
  // ComparisonSeesEveryField expects these fields to be equal.
  p.TIFF_LZWDecompFunc = FakeTiffDecomp;
  p.TIFF_LZWCompFunc = nullptr;
  p.TIFF_ENABLEADJUSTORIENTATION = b(2);
  p.TIFF_JPEGQUALITY = 50 + Seed;
  p.TIFF_JPEGCOLORSPACE = TIOJPEGColorspace(e(3, 5));
  p.TIFF_IMAGECOUNT = k + 16;
  p.TIFF_FILLORDER = 2 + Seed;
  p.TIFF_WARNINGTOT = 3 + Seed;
  p.DCX_IMAGEINDEX = k + 17;
  p.GIF_VERSION = txt("GIF87a");
  p.GIF_IMAGEINDEX = k + 18;
  p.GIF_XPOS = k + 19;
  p.GIF_YPOS = k + 20;
  p.GIF_DELAYTIME = k + 21;
  p.GIF_TRANSPARENT = b(3);
  p.GIF_TRANSPCOLOR = rgb(20);
  p.GIF_INTERLACED = b(4);
  p.GIF_WINWIDTH = k + 22;
  p.GIF_WINHEIGHT = k + 23;
  p.GIF_BACKGROUND = rgb(21);
  p.GIF_RATIO = k + 24;
  // Lists are cleared before they are filled because FillAll may run twice on one record, as it
  // does in ComparisonSeesEveryField; without this the second filling would append to the first.
  p.GIF_Comments->Clear();
  p.GIF_Comments->Add(txt("gif comment"));
  // An empty line at the end checks that the list's stored form keeps it rather than dropping it.
  p.GIF_Comments->Add("");
  p.GIF_Action = TIEGIFAction(e(4, 4));
  p.GIF_LZWDecompFunc = nullptr;
  p.GIF_LZWCompFunc = FakeGifComp;
  p.GIF_IMAGECOUNT = k + 25;
  p.JPEG_COLORSPACE = TIOJPEGColorspace(e(5, 5));
  p.JPEG_QUALITY = 60 + Seed;
  p.JPEG_DCTMETHOD = TIOJPEGDctMethod(e(6, 3));
  p.JPEG_OPTIMALHUFFMAN = b(5);
  p.JPEG_SMOOTH = k + 26;
  p.JPEG_PROGRESSIVE = b(6);
  p.JPEG_SCALE = TIOJPEGScale(e(7, 5));
  p.JPEG_MarkerList->Clear();
  // The length is passed explicitly because the data holds two zero bytes: four letters, two zeros
  // and "ab" make 8. A string length taken up to the first zero would give 4.
  p.JPEG_MarkerList->AddMarker(0xE1, "Exif\0\0ab", 8);
  // The marker code moves with the seed, 0xE3 for seed 1 and 0xE4 for seed 2. The first marker is
  // the same for every seed, so this one makes the lists differ.
  p.JPEG_MarkerList->AddMarker(uint8_t(0xE2 + Seed), "m2", 2);
  p.JPEG_SCALE_USED = 2 + Seed;
  p.JPEG_WARNINGTOT = k + 27;
  p.JPEG_WARNINGCODE = k + 28;
  p.JPEG_ORIGINALWIDTH = k + 29;
  p.JPEG_ORIGINALHEIGHT = k + 30;
  p.JPEG_ENABLEADJUSTORIENTATION = b(7);
  p.JPEG_GETEXIFTHUMBNAIL = b(8);
  p.J2000_COLORSPACE = TIOJ2000ColorSpace(e(8, 3));
  // One eighth plus a whole number is exact in binary, so the eight stored bytes don't depend on
  // rounding: 1.125 for seed 1.
  p.J2000_RATE = 0.125 + Seed;
  p.J2000_SCALABLEBY = TIOJ2000ScalableBy(e(9, 2));
  p.PCX_VERSION = 3 + Seed;
  p.PCX_COMPRESSION = TIOPCXCompression(e(10, 2));
  p.BMP_VERSION = TIOBMPVersion(e(11, 4));
  p.BMP_COMPRESSION = TIOBMPCompression(e(12, 2));
  p.ICO_IMAGEINDEX = k + 31;
  p.ICO_BACKGROUND = rgb(22);
  // Widths, heights and bit counts come from separate hundreds, so an entry read from the wrong
  // slot or array is visible. For seed 1, entry 0 is 1100 by 1200 with 1300 bits.
  for (int i = 0; i < 16; i++) {
    p.ICO_Sizes[i] = TIOICOSize{k + 100 + i, k + 200 + i};
    p.ICO_BitCount[i] = k + 300 + i;
  }
  p.CUR_IMAGEINDEX = k + 32;
  p.CUR_XHOTSPOT = k + 33;
  p.CUR_YHOTSPOT = k + 34;
  p.CUR_BACKGROUND = rgb(23);
  p.PNG_INTERLACED = b(9);
  p.PNG_BACKGROUND = rgb(24);
  p.PNG_FILTER = TIOPNGFilter(e(13, 3));
  p.PNG_COMPRESSION = 7 + Seed;
  // One key goes with two values: the lists have different lengths, so the record must store each
  // with its own count.
  p.PNG_TextKeys->Clear();
  p.PNG_TextKeys->Add(txt("key"));
  p.PNG_TextValues->Clear();
  p.PNG_TextValues->Add(txt("value"));
  p.PNG_TextValues->Add(txt("value2"));
  p.TGA_XPOS = k + 35;
  p.TGA_YPOS = k + 36;
  p.TGA_COMPRESSED = b(10);
  p.TGA_DESCRIPTOR = txt("tga desc");
  p.TGA_AUTHOR = txt("tga author");
  p.TGA_IMAGENAME = txt("tga name");
  // The date is a number of days, compared with IEToday in fixDate. The half is part of a day, so
  // a reader that cut the value to whole days would be caught.
  p.TGA_DATE = 40000.5 + Seed;
  p.TGA_BACKGROUND = rgb(25);
  p.TGA_ASPECTRATIO = 1.5 + Seed;
  p.TGA_GAMMA = 1.8 + Seed;
  p.TGA_GRAYLEVEL = b(11);
  p.BMPRAW_ChannelOrder = TIOBMPRAWChannelOrder(e(14, 2));
  p.BMPRAW_Planes = TIOBMPRAWPlanes(e(15, 2));
  p.BMPRAW_RowAlign = 16 + Seed;
  p.BMPRAW_DataPosition = k + 37;
  p.PS_PAPERWIDTH = k + 38;
  p.PS_PAPERHEIGHT = k + 39;
  p.PS_COMPRESSION = TIOPSCompression(e(16, 4));
  p.PS_TITLE = txt("ps title");
  p.PDF_PAPERWIDTH = k + 40;
  p.PDF_PAPERHEIGHT = k + 41;
  p.PDF_COMPRESSION = TIOPDFCompression(e(17, 6));
  p.PDF_TITLE = txt("t");
  p.PDF_AUTHOR = txt("a");
  p.PDF_SUBJECT = txt("s");
  p.PDF_KEYWORDS = txt("k");
  p.PDF_CREATOR = txt("c");
  p.PDF_PRODUCER = txt("p");
  p.RAW_HALFSIZE = b(12);
  p.RAW_GAMMA = 0.25 + Seed;
  p.RAW_BRIGHT = 1.25 + Seed;
  p.RAW_REDSCALE = 1.5 + Seed;
  p.RAW_BLUESCALE = 1.75 + Seed;
  p.RAW_QUICKINTERPOLATE = b(13);
  p.RAW_USEAUTOWB = b(14);
  p.RAW_USECAMERAWB = b(15);
  p.RAW_FOURCOLORRGB = b(16);
  p.RAW_CAMERA = txt("camera");
  p.RAW_GETEXIFTHUMBNAIL = b(17);
  p.RAW_AUTOADJUSTCOLORS = b(18);
  p.IPTC_Info->Clear();
  p.IPTC_Info->AddStringItem(2, 120, txt("caption"));
  p.IPTC_Info->AddStringItem(2, 25, txt("keyword"));
  p.PXM_Comments->Clear();
  p.PXM_Comments->Add(txt("pnm"));
  // Not a real profile, just eight bytes ending in the seed, so the input profiles of two seeds
  // differ. The bytes must come through load and save without being parsed as a valid profile.
  const uint8_t input[] = {'n', 'o', 't', ' ', 'i', 'c', 'c', uint8_t(Seed)};
  TMemoryStream icc;
  // The loader expects a 32-bit little-endian length ahead of the data, so the stream holds 4 + 8
  // = 12 bytes. It is rewound before loading because the writes leave the position at the end.
  IEWriteInt32LE(&icc, sizeof input);
  icc.WriteBuffer(input, sizeof input);
  icc.SetPosition(0);
  p.GetInputICC()->LoadFromStream(&icc, false);
  // Called for their side effect: asking for the output profile and the annotations creates them
  // when missing. HasOutputICC and HasImagingAnnot are then true for a filled record. Their
  // content doesn't depend on the seed.
  p.GetOutputICC();
  p.GetImagingAnnot();
  // EXIF, kept in no stream.
  p.EXIF_HASEXIF = b(19);
  // The width follows the seed, 3 or 4 pixels, and the height is fixed. Describe prints only the
  // two sizes, so the pixels are left unset.
  p.EXIF_Bitmap = std::make_unique<TIEBitmap>();
  p.EXIF_Bitmap->Allocate(2 + Seed, 3, ie24RGB);
  // One counter runs through the four loops below, so each field gets its own number: 0 to 16 for
  // the strings, 17 to 21 for the wide strings, 22 to 36 for the doubles and 37 to 50 for the
  // integers. Inserting a field shifts all the later numbers and with them the golden files.
  int n = 0;
  for (std::string* s : {&p.EXIF_IMAGEDESCRIPTION, &p.EXIF_MAKE, &p.EXIF_MODEL, &p.EXIF_SOFTWARE,
                         &p.EXIF_Artist, &p.EXIF_DATETIME, &p.EXIF_COPYRIGHT, &p.EXIF_EXIFVERSION,
                         &p.EXIF_DATETIMEORIGINAL, &p.EXIF_DATETIMEDIGITIZED, &p.EXIF_SUBSECTIME,
                         &p.EXIF_SUBSECTIMEORIGINAL, &p.EXIF_SUBSECTIMEDIGITIZED, &p.EXIF_FLASHPIXVERSION,
                         &p.EXIF_RELATEDSOUNDFILE, &p.EXIF_USERCOMMENT, &p.EXIF_USERCOMMENTCODE}) {
    *s = txt("exif") + std::to_string(n++);
  }
  for (std::u16string* s :
       {&p.EXIF_XPTitle, &p.EXIF_XPComment, &p.EXIF_XPAuthor, &p.EXIF_XPKeywords, &p.EXIF_XPSubject}) {
    *s = u"xp\u00e9" + std::u16string(1, char16_t('0' + n++ % 10)) + std::u16string(1, char16_t('a' + Seed));
  }
  // The first double of seed 1 is 0.5 + 22 + 1 = 23.5. Halves print exactly in the short text form
  // that Describe uses.
  for (double* d : {&p.EXIF_XRESOLUTION, &p.EXIF_YRESOLUTION, &p.EXIF_EXPOSURETIME, &p.EXIF_FNUMBER,
                    &p.EXIF_COMPRESSEDBITSPERPIXEL, &p.EXIF_SHUTTERSPEEDVALUE, &p.EXIF_APERTUREVALUE,
                    &p.EXIF_BRIGHTNESSVALUE, &p.EXIF_EXPOSUREBIASVALUE, &p.EXIF_MAXAPERTUREVALUE,
                    &p.EXIF_SUBJECTDISTANCE, &p.EXIF_FOCALLENGTH, &p.EXIF_FOCALPLANEXRESOLUTION,
                    &p.EXIF_FOCALPLANEYRESOLUTION, &p.EXIF_EXPOSUREINDEX}) {
    *d = 0.5 + n++ + Seed;
  }
  for (int32_t* v :
       {&p.EXIF_ORIENTATION, &p.EXIF_RESOLUTIONUNIT, &p.EXIF_YCbCrPositioning, &p.EXIF_EXPOSUREPROGRAM,
        &p.EXIF_METERINGMODE, &p.EXIF_LIGHTSOURCE, &p.EXIF_FLASH, &p.EXIF_COLORSPACE, &p.EXIF_EXIFIMAGEWIDTH,
        &p.EXIF_EXIFIMAGEHEIGHT, &p.EXIF_FOCALPLANERESOLUTIONUNIT, &p.EXIF_SENSINGMETHOD, &p.EXIF_FILESOURCE,
        &p.EXIF_SCENETYPE}) {
    *v = k + n++;
  }
  // In the arrays below each element gets a different multiple, so a shifted index shows: the
  // white point of seed 1 is 1.25 and 1.5.
  for (int i = 0; i < 2; i++)
    p.EXIF_WhitePoint[i] = 0.25 * (i + 1) + Seed;
  for (int i = 0; i < 6; i++)
    p.EXIF_PrimaryChromaticities[i] = 0.125 * (i + 1) + Seed;
  for (int i = 0; i < 3; i++)
    p.EXIF_YCbCrCoefficients[i] = 0.375 * (i + 1) + Seed;
  for (int i = 0; i < 6; i++)
    p.EXIF_ReferenceBlackWhite[i] = 10.5 * (i + 1) + Seed;
  for (int i = 0; i < 2; i++)
    p.EXIF_ISOSpeedRatings[i] = 100 * (i + 1) + Seed;
  // A minimal little-endian TIFF block: the "II" mark, 42, the directory offset 8, and at that
  // offset an entry count of zero. The seed byte after it makes the notes of two seeds differ
  // without touching the structure.
  const uint8_t note[] = {'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0, uint8_t(Seed)};
  p.EXIF_MakerNote->GetData()->Clear();
  p.EXIF_MakerNote->GetData()->WriteBuffer(note, sizeof note);
  // The bytes were written straight into the data stream, behind the handler's back, so Update has
  // to come after them.
  p.EXIF_MakerNote->Update();
}

// Two lowercase digits a byte, high half first: 0xE9 becomes "e9". With a size of 0 Data isn't
// touched, so an empty buffer may be null.
std::string Hex(const void* Data, int64_t Size)
{
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (int64_t i = 0; i < Size; i++) {
    const uint8_t c = static_cast<const uint8_t*>(Data)[i];
    s += digits[c >> 4];
    s += digits[c & 15];
  }
  return s;
}

// Copies from the start of the buffer to its full size, whatever the current position, so callers
// needn't rewind after writing.
std::string Bytes(TMemoryStream& S)
{
  return std::string(static_cast<const char*>(S.Memory()), size_t(S.Size()));
}

// Names the state instead of printing the address, which can change from build to build and would
// spoil the golden text. Null is tested first, so it reads "none" even if the default were null
// too.
template <typename F> const char* FuncState(F f, F Default)
{
  return f == nullptr ? "none" : f == Default ? "default" : "other";
}

// The record as text, one field a line: first what no stream or key shows, then every key, then
// the stream (which makes the annotations and profiles if they are missing, so it comes last).
std::string Describe(TIOParamsVals& p)
{
  std::ostringstream o;
  // These three flags have to be read before anything below asks for a profile or saves the
  // record, since that creates the missing objects and would turn a 0 into a 1.
  o << "HasImagingAnnot " << p.HasImagingAnnot() << "\nHasInputICC " << p.HasInputICC() << "\nHasOutputICC "
    << p.HasOutputICC() << '\n';
  // The guard keeps GetInputICC from creating a profile merely to describe it.
  if (p.HasInputICC()) {
    TMemoryStream s;
    p.GetInputICC()->SaveToStream(&s, false);
    o << "InputICC " << Hex(s.Memory(), s.Size()) << '\n';
  }
  o << "TIFF_LZWDecompFunc " << FuncState(p.TIFF_LZWDecompFunc, DefTIFF_LZWDECOMPFUNC) << '\n';
  o << "TIFF_LZWCompFunc " << FuncState(p.TIFF_LZWCompFunc, DefTIFF_LZWCOMPFUNC) << '\n';
  o << "GIF_LZWDecompFunc " << FuncState(p.GIF_LZWDecompFunc, DefGIF_LZWDECOMPFUNC) << '\n';
  o << "GIF_LZWCompFunc " << FuncState(p.GIF_LZWCompFunc, DefGIF_LZWCOMPFUNC) << '\n';
  o << "EXIF_Bitmap ";
  if (p.EXIF_Bitmap == nullptr) {
    o << "none\n";
  } else {
    o << p.EXIF_Bitmap->GetWidth() << 'x' << p.EXIF_Bitmap->GetHeight() << '\n';
  }
  o << "EXIF_Artist " << p.EXIF_Artist << "\n";
  for (const std::u16string* s :
       {&p.EXIF_XPTitle, &p.EXIF_XPComment, &p.EXIF_XPAuthor, &p.EXIF_XPKeywords, &p.EXIF_XPSubject}) {
    o << "EXIF_XP " << Hex(s->data(), int64_t(s->size() * 2)) << '\n';
  }
  o << "EXIF_YCbCrPositioning " << p.EXIF_YCbCrPositioning << '\n';
  // Floating values go through the stream's default format of six significant digits, so a smaller
  // difference in these fields doesn't show in the golden text.
  for (int i = 0; i < 2; i++)
    o << "EXIF_WhitePoint " << p.GetEXIF_WhitePoint(i) << '\n';
  for (int i = 0; i < 6; i++)
    o << "EXIF_PrimaryChromaticities " << p.GetEXIF_PrimaryChromaticities(i) << '\n';
  for (int i = 0; i < 3; i++)
    o << "EXIF_YCbCrCoefficients " << p.GetEXIF_YCbCrCoefficients(i) << '\n';
  for (int i = 0; i < 6; i++)
    o << "EXIF_ReferenceBlackWhite " << p.GetEXIF_ReferenceBlackWhite(i) << '\n';
  for (int i = 0; i < 2; i++)
    o << "EXIF_ISOSpeedRatings " << p.GetEXIF_ISOSpeedRatings(i) << '\n';
  o << "EXIF_MakerNote " << Hex(p.EXIF_MakerNote->GetData()->Memory(), p.EXIF_MakerNote->GetData()->Size())
    << '\n';
  o << "AVI_FrameCount " << p.AVI_FrameCount << "\nAVI_FrameDelayTime " << p.AVI_FrameDelayTime << '\n';
  for (const char* k : kKeys)
    o << k << ' ' << p.GetProperty(k) << '\n';
  // Goes one index past the last entry, which also pins what the key returns when out of range.
  // With four entries it asks for COLORMAPITEM0 to COLORMAPITEM4.
  for (int i = 0; i < p.COLORMAPCOUNT + 1; i++) {
    const std::string key = "COLORMAPITEM" + std::to_string(i);
    o << key << ' ' << p.GetProperty(key) << '\n';
  }
  TMemoryStream s;
  p.SaveToStream(&s);
  o << "stream " << Hex(s.Memory(), s.Size()) << '\n';
  return o.str();
}

// ---- Streams of every version, built from the layout's table of rows ----

void PutByte(TStream* S, uint8_t v)
{
  // Booleans and enums reach this through conversion to uint8_t, so each takes one byte in the
  // stream whatever its size in memory.
  S->WriteBuffer(&v, 1);
}
void PutRGB(TStream* S, TRGB v)
{
  // Writes the struct's bytes in memory order. The colour map row does the same for a whole array,
  // so both depend on TRGB being exactly three bytes without padding.
  S->WriteBuffer(&v, 3);
}
void PutDouble(TStream* S, double v)
{
  // The double goes out in the machine's own byte order, unlike the integers, which are explicitly
  // little-endian. The golden bytes therefore assume a little-endian machine.
  S->WriteBuffer(&v, 8);
}
void PutList(TStream* S, TStringList* l)
{
  SaveStringListToStream(S, l);
}

struct TRow
{
  // BuildStream writes the row when the version is at least this. Zero means every version,
  // negative ones included.
  int Since;
  // Set for the icon and cursor index rows. For version 0 BuildStream writes two fillers instead
  // of calling Put; for any other version, even -1, the row is written regardless of Since.
  bool Version0Pair; // version 0 holds two int32 here, read and dropped
  std::function<void(TStream*, TIOParamsVals&)> Put;
};

// The rows of the stream, in order, each with the oldest version that carries it.
std::vector<TRow> Rows()
{
  using P = TIOParamsVals&;
  // The rows capture this helper by value ([=]) because they are returned and run after Rows has
  // ended; a capture by reference would dangle.
  auto i32 = [](TStream* s, int32_t v) { IEWriteInt32LE(s, v); };
  return {
      {0, false, [=](TStream* s, P p) { SaveStringToStream(s, p.FILENAME); }},
      {0, false, [=](TStream* s, P p) { i32(s, p.FILETYPE); }},
      {0, false,
       [=](TStream* s, P p) {
         for (int32_t v : {p.BITSPERSAMPLE, p.SAMPLESPERPIXEL, p.WIDTH, p.HEIGHT, p.DPIX, p.DPIY})
           i32(s, v);
       }},
      {0, false,
       [=](TStream* s, P p) {
         // The count comes first, then three bytes an entry: for seed 1 that is 4 + 12 = 16 bytes.
         i32(s, p.COLORMAPCOUNT);
         s->WriteBuffer(p.ColorMap.data(), p.COLORMAPCOUNT * 3);
       }},
      {25, false,
       [=](TStream* s, P p) { i32(s, p.IMAGEINDEX), i32(s, p.IMAGECOUNT), PutByte(s, p.GETTHUMBNAIL); }},
      {0, false,
       [=](TStream* s, P p) {
         // Within a row the order of the writes is the layout itself, so reordering them breaks
         // the match with the golden bytes even though every field is still there.
         PutByte(s, p.TIFF_COMPRESSION), i32(s, p.TIFF_IMAGEINDEX), PutByte(s, p.TIFF_PHOTOMETINTEPRET);
         i32(s, p.TIFF_PLANARCONF), i32(s, p.TIFF_XPOS), i32(s, p.TIFF_YPOS);
         SaveStringToStream(s, p.TIFF_DOCUMENTNAME), SaveStringToStream(s, p.TIFF_IMAGEDESCRIPTION);
         SaveStringToStream(s, p.TIFF_PAGENAME), i32(s, p.TIFF_PAGENUMBER), i32(s, p.TIFF_PAGECOUNT);
       }},
      {4, false, [=](TStream* s, P p) { i32(s, p.TIFF_IMAGECOUNT); }},
      {6, false, [=](TStream* s, P p) { i32(s, p.TIFF_ORIENTATION); }},
      {10, false, [=](TStream* s, P p) { i32(s, p.TIFF_JPEGQUALITY); }},
      {16, false, [=](TStream* s, P p) { PutByte(s, p.TIFF_JPEGCOLORSPACE); }},
      {26, false, [=](TStream* s, P p) { i32(s, p.TIFF_FILLORDER); }},
      {0, false,
       [=](TStream* s, P p) {
         SaveStringToStream(s, p.GIF_VERSION);
         for (int32_t v : {p.GIF_IMAGEINDEX, p.GIF_XPOS, p.GIF_YPOS, p.GIF_DELAYTIME})
           i32(s, v);
         PutByte(s, p.GIF_TRANSPARENT), PutRGB(s, p.GIF_TRANSPCOLOR), PutByte(s, p.GIF_INTERLACED);
         i32(s, p.GIF_WINWIDTH), i32(s, p.GIF_WINHEIGHT), PutRGB(s, p.GIF_BACKGROUND), i32(s, p.GIF_RATIO);
       }},
      {4, false, [=](TStream* s, P p) { i32(s, p.GIF_IMAGECOUNT); }},
      {9, false, [=](TStream* s, P p) { PutList(s, p.GIF_Comments.get()); }},
      {12, false, [=](TStream* s, P p) { PutByte(s, p.GIF_Action); }},
      {0, false,
       [=](TStream* s, P p) {
         PutByte(s, p.JPEG_COLORSPACE), i32(s, p.JPEG_QUALITY), PutByte(s, p.JPEG_DCTMETHOD);
         PutByte(s, p.JPEG_OPTIMALHUFFMAN), i32(s, p.JPEG_SMOOTH), PutByte(s, p.JPEG_PROGRESSIVE);
       }},
      {1, false, [=](TStream* s, P p) { PutByte(s, p.JPEG_SCALE); }},
      {4, false, [=](TStream* s, P p) { p.JPEG_MarkerList->SaveToStream(s); }},
      {7, false, [=](TStream* s, P p) { i32(s, p.JPEG_ORIGINALWIDTH), i32(s, p.JPEG_ORIGINALHEIGHT); }},
      {20, false,
       [=](TStream* s, P p) {
         PutByte(s, p.JPEG_ENABLEADJUSTORIENTATION), PutByte(s, p.JPEG_GETEXIFTHUMBNAIL);
       }},
      {8, false,
       [=](TStream* s, P p) {
         PutByte(s, p.J2000_COLORSPACE), PutDouble(s, p.J2000_RATE), PutByte(s, p.J2000_SCALABLEBY);
       }},
      {0, false,
       [=](TStream* s, P p) {
         i32(s, p.PCX_VERSION), PutByte(s, p.PCX_COMPRESSION), PutByte(s, p.BMP_VERSION);
         PutByte(s, p.BMP_COMPRESSION);
       }},
      // Version 0 holds two numbers in the icon's place and two in the cursor's (Put below).
      {1, true, [=](TStream* s, P p) { i32(s, p.ICO_IMAGEINDEX); }},
      {3, false, [=](TStream* s, P p) { PutRGB(s, p.ICO_BACKGROUND); }},
      {11, false,
       [=](TStream* s, P p) {
         // All the width and height pairs come before the first bit count; the two arrays are not
         // interleaved.
         for (const TIOICOSize& z : p.ICO_Sizes)
           i32(s, z.Width), i32(s, z.Height);
         for (int32_t v : p.ICO_BitCount)
           i32(s, v);
       }},
      {1, true,
       [=](TStream* s, P p) { i32(s, p.CUR_IMAGEINDEX), i32(s, p.CUR_XHOTSPOT), i32(s, p.CUR_YHOTSPOT); }},
      {3, false, [=](TStream* s, P p) { PutRGB(s, p.CUR_BACKGROUND); }},
      {0, false,
       [=](TStream* s, P p) {
         PutByte(s, p.PNG_INTERLACED), PutRGB(s, p.PNG_BACKGROUND), PutByte(s, p.PNG_FILTER);
         i32(s, p.PNG_COMPRESSION);
       }},
      {23, false,
       [=](TStream* s, P p) { PutList(s, p.PNG_TextKeys.get()), PutList(s, p.PNG_TextValues.get()); }},
      {3, false,
       [=](TStream* s, P p) {
         i32(s, p.TGA_XPOS), i32(s, p.TGA_YPOS), PutByte(s, p.TGA_COMPRESSED);
         SaveStringToStream(s, p.TGA_DESCRIPTOR), SaveStringToStream(s, p.TGA_AUTHOR),
             PutDouble(s, p.TGA_DATE);
         SaveStringToStream(s, p.TGA_IMAGENAME), PutRGB(s, p.TGA_BACKGROUND), PutDouble(s, p.TGA_ASPECTRATIO);
         PutDouble(s, p.TGA_GAMMA), PutByte(s, p.TGA_GRAYLEVEL);
       }},
      {4, false, [=](TStream* s, P p) { p.IPTC_Info->SaveToStream(s); }},
      {5, false, [=](TStream* s, P p) { PutList(s, p.PXM_Comments.get()); }},
      {6, false, [=](TStream* s, P p) { i32(s, p.AVI_FrameCount), i32(s, p.AVI_FrameDelayTime); }},
      {14, false,
       [=](TStream* s, P p) {
         i32(s, p.PS_PAPERWIDTH), i32(s, p.PS_PAPERHEIGHT), PutByte(s, p.PS_COMPRESSION);
         SaveStringToStream(s, p.PS_TITLE);
         i32(s, p.PDF_PAPERWIDTH), i32(s, p.PDF_PAPERHEIGHT), PutByte(s, p.PDF_COMPRESSION);
       }},
      {15, false,
       [=](TStream* s, P p) {
         for (const std::string* t :
              {&p.PDF_TITLE, &p.PDF_AUTHOR, &p.PDF_SUBJECT, &p.PDF_KEYWORDS, &p.PDF_CREATOR, &p.PDF_PRODUCER})
           SaveStringToStream(s, *t);
       }},
      {18, false, [=](TStream* s, P p) { i32(s, p.DCX_IMAGEINDEX); }},
      {17, false,
       [=](TStream* s, P p) {
         // Rows follow their place in the stream, not their version: this row of 17 lies between
         // two of 18. The getters create a missing profile, so both profiles are always written,
         // input first.
         p.GetInputICC()->SaveToStream(s, false);
         p.GetOutputICC()->SaveToStream(s, false);
       }},
      {18, false,
       [=](TStream* s, P p) {
         PutByte(s, p.RAW_HALFSIZE);
         for (double d : {p.RAW_GAMMA, p.RAW_BRIGHT, p.RAW_REDSCALE, p.RAW_BLUESCALE})
           PutDouble(s, d);
         for (bool v : {p.RAW_QUICKINTERPOLATE, p.RAW_USEAUTOWB, p.RAW_USECAMERAWB, p.RAW_FOURCOLORRGB})
           PutByte(s, v);
         SaveStringToStream(s, p.RAW_CAMERA), PutByte(s, p.RAW_GETEXIFTHUMBNAIL);
       }},
      {22, false, [=](TStream* s, P p) { PutByte(s, p.RAW_AUTOADJUSTCOLORS); }},
      {21, false,
       [=](TStream* s, P p) { i32(s, p.MEDIAFILE_FRAMECOUNT), i32(s, p.MEDIAFILE_FRAMEDELAYTIME); }},
      {23, false,
       [=](TStream* s, P p) {
         PutByte(s, p.BMPRAW_ChannelOrder), PutByte(s, p.BMPRAW_Planes);
         i32(s, p.BMPRAW_RowAlign), i32(s, p.BMPRAW_DataPosition);
       }},
  };
}

// The stream of Version that carries the record p (FILETYPE is a byte before version 2).
std::string BuildStream(TIOParamsVals& p, int Version)
{
  TMemoryStream s;
  IEWriteInt32LE(&s, Version);
  // The index exists to recognise the FILETYPE row by its position.
  int row = 0;
  for (const TRow& r : Rows()) {
    // Row 1 must stay FILETYPE: a row inserted ahead of it would make old versions lose the wrong
    // field. The value is cut to a byte, which is harmless for the small types FillAll sets, 4 for
    // seed 1.
    if (row == 1 && Version < 2) {
      PutByte(&s, uint8_t(p.FILETYPE));
    } else if (r.Version0Pair && Version == 0) {
      // Recognisable fillers: if a reader kept them instead of dropping them, 286331153
      // (0x11111111) would stand out in the described record.
      IEWriteInt32LE(&s, 0x11111111);
      IEWriteInt32LE(&s, 0x22222222);
    } else if (r.Version0Pair || r.Since == 0 || Version >= r.Since) {
      r.Put(&s, p);
    }
    row++;
  }
  return Bytes(s);
}

TEST(IOParamsGolden, TheStreamKeepsItsBytes)
{
  IEEnsureInitialized();
  TIOParamsVals p(nullptr);
  FillAll(p, 1);
  TMemoryStream s;
  p.SaveToStream(&s);
  ExpectGolden("v26.bin", Bytes(s));
  // The rows of the layout's table make the same bytes, so the older streams built from them
  // below are the ones the writer of each version made.
  EXPECT_EQ(BuildStream(p, 26), Bytes(s));
  // Read back into a record of other values, every stored field comes back.
  TIOParamsVals q(nullptr);
  // The target starts with seed 2, so a stored field that the reader skipped would keep its old
  // value and change the bytes saved again.
  FillAll(q, 2);
  s.SetPosition(0);
  q.LoadFromStream(&s);
  // Checks that the reader consumed the stream exactly; stopping early or running on would shift
  // whatever a caller stored behind the record.
  EXPECT_EQ(s.Position(), s.Size());
  TMemoryStream again;
  q.SaveToStream(&again);
  EXPECT_EQ(Bytes(again), Bytes(s));
}

// Each version reads its rows and leaves the others as the record held them; versions past the
// newest read as the newest, and a negative one as its rows say.
TEST(IOParamsGolden, EveryVersionReadsAsBefore)
{
  IEEnsureInitialized();
  TIOParamsVals source(nullptr);
  FillAll(source, 1);
  std::string all;
  // Runs one step beyond both ends of the known range, 0 to 26.
  for (int version = -1; version <= 27; version++) {
    const std::string bytes = BuildStream(source, version);
    TReadOnlyMemoryStream in(bytes.data(), int64_t(bytes.size()));
    TIOParamsVals p(nullptr);
    // Seed 2 marks what the stream didn't supply. For version 25, which has no fill order row,
    // TIFF_FILLORDER stays 4; from version 26 on it becomes the source's 3.
    FillAll(p, 2);
    p.LoadFromStream(&in);
    // A row read with the wrong length leaves the position off the end, and the message names the
    // version where it happens.
    EXPECT_EQ(in.Position(), in.Size()) << version;
    all += "[version " + std::to_string(version) + "]\n" + Describe(p);
  }
  ExpectGolden("versions.txt", all);
}

TEST(IOParamsGolden, RecordOperationsLeaveWhatTheyLeftBefore)
{
  IEEnsureInitialized();
  std::string all;
  auto fixDate = [](TIOParamsVals& p) {
    // A reset dates the record today; the day is no part of the golden text.
    EXPECT_NEAR(p.TGA_DATE, IEToday(), 1.0);
    p.TGA_DATE = 0;
  };
  {
    // Source and target have different seeds, so the text shows field by field what was copied (1)
    // and what the target kept (2).
    TIOParamsVals src(nullptr), dst(nullptr);
    FillAll(src, 1);
    FillAll(dst, 2);
    dst.Assign(&src);
    all += "[Assign]\n" + Describe(dst);
  }
  {
    // A source without thumbnail, annotations or profiles.
    TIOParamsVals src(nullptr), dst(nullptr);
    FillAll(src, 3);
    // The thumbnail is removed by hand so that the source has none whatever SetDefaultParams does
    // with it. The target has one, which shows how Assign treats an absent thumbnail.
    src.EXIF_Bitmap.reset();
    src.SetDefaultParams();
    // Done on the source before Assign, so that a copied date is the fixed zero and not today's.
    fixDate(src);
    FillAll(dst, 2);
    dst.Assign(&src);
    all += "[Assign from defaults]\n" + Describe(dst);
  }
  {
    TIOParamsVals src(nullptr), dst(nullptr);
    FillAll(src, 1);
    FillAll(dst, 2);
    dst.AssignCompressionInfo(&src);
    all += "[AssignCompressionInfo]\n" + Describe(dst);
  }
  {
    TIOParamsVals p(nullptr);
    FillAll(p, 1);
    p.SetDefaultParams();
    fixDate(p);
    all += "[SetDefaultParams]\n" + Describe(p);
  }
  {
    TIOParamsVals p(nullptr);
    FillAll(p, 1);
    // There is no fixDate here or for ResetEXIF: the date they leave goes into the golden text as
    // it is. If either began to date the record, the comparison would fail from one day to the
    // next.
    p.ResetInfo();
    all += "[ResetInfo]\n" + Describe(p);
  }
  {
    TIOParamsVals p(nullptr);
    FillAll(p, 1);
    p.ResetEXIF();
    all += "[ResetEXIF]\n" + Describe(p);
  }
  ExpectGolden("operations.txt", all);
}

// Every key read from a filled record, then each key written with texts of every form into a
// filled record: the keys whose value changed.
TEST(IOParamsGolden, TextKeysReadAndWriteAsBefore)
{
  IEEnsureInitialized();
  std::string all;
  TIOParamsVals base(nullptr);
  FillAll(base, 1);
  std::vector<std::string> keys(std::begin(kKeys), std::end(kKeys));
  // With seed 1 the colour map has entries 0 to 3, so items 0 and 3 are its ends, 9 lies past it
  // and X is no number. The golden text pins the answers for these and for the other names that
  // kKeys leaves out.
  for (const char* more : {"COLORMAPITEM0", "COLORMAPITEM3", "COLORMAPITEM9", "COLORMAPITEMX", "FILETYPESTR",
                           "EXIF_ARTIST", "AVI_FRAMECOUNT", "ICO_SIZES", "BMPRAW_ROWALIGN", "GIF_ACTION"}) {
    keys.push_back(more);
  }
  // Runs parallel to keys: before[i] is the unmodified value of keys[i], so the two must be filled
  // in the same order.
  std::vector<std::string> before;
  for (const std::string& k : keys) {
    before.push_back(base.GetProperty(k));
    all += k + '=' + before.back() + '\n';
  }
  for (const std::string& k : keys) {
    for (const char* text :
         {"7", "-3", "300", "x", "0", "1", "t", "0,5", "2.75", "9,8,7", "2024-02-29", ""}) {
      // A fresh record for each key and text, so one write can't influence the next. The seed has
      // to be the one used for base, or every line would list differences that the write didn't
      // cause.
      TIOParamsVals p(nullptr);
      FillAll(p, 1);
      p.SetProperty(k, text);
      all += k + " <- \"" + text + "\":";
      // All keys are read again, not just the one written, because a write may change linked
      // fields as well. A line with nothing after its colon means that the write changed no
      // visible value.
      for (size_t i = 0; i < keys.size(); i++) {
        const std::string now = p.GetProperty(keys[i]);
        if (now != before[i]) all += ' ' + keys[i] + '=' + now;
      }
      all += '\n';
    }
  }
  ExpectGolden("keys.txt", all);
}

// The comparison sees every field: two fillings differ in each (but the annotations, which
// compare by presence, the standard output profile and the LZW routines, which both fillings
// set alike); equal records are equal.
TEST(IOParamsGolden, ComparisonSeesEveryField)
{
  IEEnsureInitialized();
  TIOParamsVals a(nullptr), b(nullptr);
  // Takes the date out of the comparison, so that two new records can't differ merely by when they
  // were made.
  b.TGA_DATE = a.TGA_DATE;
  EXPECT_EQ(IEParamsFirstDifference(a, b), nullptr);
  FillAll(a, 1);
  FillAll(b, 2);
  // A field added to the record also needs a seeded value in FillAll; left at its default it is
  // equal in both records, and this loop fails with its name.
  for (const TIEParamRow& r : IEParamRows()) {
    const std::string name = r.Name;
    // The equality is checked in both directions: the rows named here must compare equal, and all
    // the others must differ.
    const bool alike = name == "ImagingAnnot" || name == "OutputICC" || name.find("LZW") != std::string::npos;
    EXPECT_EQ(r.Ops->Same(a, b), alike) << r.Name;
  }
  // Refilling b with the seed of a must leave nothing of seed 2 behind, which also tests that
  // FillAll clears every list before adding to it.
  FillAll(b, 1);
  EXPECT_EQ(IEParamsFirstDifference(a, b), nullptr);
  // A single extra line in one list must be enough, and the result must name that field, not the
  // PNG_TextKeys list beside it.
  b.PNG_TextValues->Add("more");
  EXPECT_STREQ(IEParamsFirstDifference(a, b), "PNG_TextValues");
}

} // namespace
