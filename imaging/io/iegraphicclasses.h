// Graphic classes of the picture framework whose loading and saving go through the library's
// I/O component, one per image format; IERegisterFormats adds them to the picture registry by
// the extensions their format's row gives. TIEMemStream is a read-only stream over a memory
// block the library hands to codecs.
#pragma once

#include <cstdint>
#include <memory>

#include "imaging/core/ieresamplefilter.h"
#include "platform/graphics/graphic.h"
#include "platform/rtl/streams.h"

class TIEBitmap;
class TVavevOdIO;

class TIEGraphicBase : public TGraphic
{
public:
  TIEGraphicBase();
  ~TIEGraphicBase() override;
  IE_GRAPHIC_CLASS(TIEGraphicBase)

  void Draw(TCanvas* ACanvas, const TRect& Rect) override;
  bool GetEmpty() override { return false; }
  int GetHeight() override;
  int GetWidth() override;
  void SetHeight(int Value) override;
  void SetWidth(int Value) override;
  void Assign(TPersistent* Source) override;
  // Through the I/O component in the class's file type; a load that fails raises EInvalidGraphic.
  void LoadFromStream(TStream* Stream) override;
  void SaveToStream(TStream* Stream) override;
  // Only CF_DIB is taken; other formats are ignored.
  void LoadFromClipboardFormat(uint16_t AFormat, const TClipboardData& AData, HPALETTE APalette) override;
  void SaveToClipboardFormat(uint16_t& AFormat, TClipboardData& AData, HPALETTE& APalette) override;
  // The stored form: an int32 length, then the saved file.
  void ReadData(TStream* Stream) override;
  void WriteData(TStream* Stream) override;

  TIEBitmap* Bitmap() const { return FBitmap.get(); }
  TVavevOdIO* IO() const { return FIO.get(); }
  int32_t FileType() const { return FFileType; }
  TResampleFilter Filter = rfNone;

protected:
  // Descendants name their file type.
  explicit TIEGraphicBase(int32_t FileType);

private:
  std::unique_ptr<TIEBitmap> FBitmap;
  std::unique_ptr<TVavevOdIO> FIO;
  int32_t FFileType = 0;
};

#define IE_FORMAT_GRAPHIC(Name, Type)                                                                        \
  class Name : public TIEGraphicBase                                                                         \
  {                                                                                                          \
  public:                                                                                                    \
    Name() : TIEGraphicBase(Type) {}                                                                         \
    IE_GRAPHIC_CLASS(Name)                                                                                   \
  };

IE_FORMAT_GRAPHIC(TIETIFFImage, 1)
IE_FORMAT_GRAPHIC(TIEGIFImage, 2)
IE_FORMAT_GRAPHIC(TIEJpegImage, 3)
IE_FORMAT_GRAPHIC(TIEPCXImage, 4)
IE_FORMAT_GRAPHIC(TIEBMPImage, 5)
IE_FORMAT_GRAPHIC(TIEICOImage, 6)
IE_FORMAT_GRAPHIC(TIEPNGImage, 8)
IE_FORMAT_GRAPHIC(TIETGAImage, 11)
IE_FORMAT_GRAPHIC(TIEPXMImage, 12)
IE_FORMAT_GRAPHIC(TIEJP2Image, 13)
IE_FORMAT_GRAPHIC(TIEJ2KImage, 14)

// Registers the format classes with the picture registry: each built-in row that names a class
// (ieformats.h, TIEBuiltinFormat::GraphicClass) has it registered under its name for its
// extensions (TIEICOImage is not registered). Nothing in the library calls it; an application
// does.
void IERegisterFormats();
// Removes the classes IERegisterFormats registered.
void IEUnregisterFormats();

// A stream over a block it neither copies nor owns; writes and size changes do nothing.
class TIEMemStream : public TCustomMemoryStream
{
public:
  TIEMemStream(void* Block, int Size);
  int64_t Write(const void* Buffer, int64_t Count) override;
  void SetSize(int64_t NewSize) override;
};
