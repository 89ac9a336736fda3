// The picture framework: the abstract graphic TGraphic, the registry of graphic classes by file
// extension, and TPicture, which holds one graphic (or a plain TBitmap) and loads a file
// through the class its extension names.
//
// A graphic class is a TGraphicClassInfo: its name and how to make an empty instance. Classes
// are compared by that record's address, so each class keeps one static record (see
// IE_GRAPHIC_CLASS).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/graphics/gdi.h"
#include "platform/graphics/graphics.h"
#include "platform/rtl/classes.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/types.h"

class TCanvas;
class TStream;

// A picture's data is not what its class reads or writes.
IE_DECLARE_EXCEPTION(EInvalidGraphic, Exception)
// An operation the graphic does not support.
IE_DECLARE_EXCEPTION(EInvalidGraphicOperation, Exception)

class TGraphic;

struct TGraphicClassInfo
{
  const char* ClassName;
  TGraphic* (*Create)();
};
using TGraphicClass = const TGraphicClassInfo*;

// The class record of a graphic class T with a default constructor.
template <typename T> TGraphicClass GraphicClassOf(const char* Name)
{
  static const TGraphicClassInfo info{Name, []() -> TGraphic* { return new T(); }};
  return &info;
}
// Inside a class body: its class record and the override that answers it.
#define IE_GRAPHIC_CLASS(T)                                                                                  \
  static TGraphicClass StaticClass()                                                                         \
  {                                                                                                          \
    return GraphicClassOf<T>(#T);                                                                            \
  }                                                                                                          \
  TGraphicClass ClassType() const override                                                                   \
  {                                                                                                          \
    return StaticClass();                                                                                    \
  }

// Clipboard formats a graphic exchanges, and the clipboard's block of memory.
constexpr uint16_t CF_BITMAP = 2;
constexpr uint16_t CF_DIB = 8;
using TClipboardData = std::vector<uint8_t>;

class TGraphic : public TPersistent
{
public:
  TGraphic() = default;
  ~TGraphic() override = default;
  TGraphic(const TGraphic&) = delete;
  TGraphic& operator=(const TGraphic&) = delete;

  virtual TGraphicClass ClassType() const = 0;
  virtual void Draw(TCanvas* ACanvas, const TRect& Rect) = 0;
  virtual bool GetEmpty() = 0;
  virtual int GetHeight() = 0;
  virtual int GetWidth() = 0;
  virtual void SetHeight(int Value) = 0;
  virtual void SetWidth(int Value) = 0;
  virtual HPALETTE GetPalette() { return nullptr; }
  virtual void SetPalette(HPALETTE) {}
  virtual bool GetTransparent() { return FTransparent; }
  virtual void SetTransparent(bool Value);
  virtual void LoadFromStream(TStream* Stream) = 0;
  virtual void SaveToStream(TStream* Stream) = 0;
  virtual void LoadFromClipboardFormat(uint16_t AFormat, const TClipboardData& AData, HPALETTE APalette) = 0;
  virtual void SaveToClipboardFormat(uint16_t& AFormat, TClipboardData& AData, HPALETTE& APalette) = 0;
  // The stored form inside a component's properties.
  virtual void ReadData(TStream* Stream) { LoadFromStream(Stream); }
  virtual void WriteData(TStream* Stream) { SaveToStream(Stream); }

  void LoadFromFile(const std::string& FileName);
  // Written to a new file beside FileName and renamed over it once whole (TReplacingFileStream).
  void SaveToFile(const std::string& FileName);

  bool Modified() const { return FModified; }
  void SetModified(bool Value) { FModified = Value; }
  TNotifyEvent OnChange;

protected:
  virtual void Changed(TObject* Sender);

private:
  bool FTransparent = false;
  bool FModified = false;
};

// One registered file format.
struct TFileFormat
{
  std::string Extension; // without the dot, as registered
  std::string Description;
  TGraphicClass GraphicClass;
};

class TPicture : public TPersistent
{
public:
  TPicture() = default;
  ~TPicture() override;
  TPicture(const TPicture&) = delete;
  TPicture& operator=(const TPicture&) = delete;

  // The registry, process-wide; later registrations of an extension win.
  static void RegisterFileFormat(const std::string& Extension, const std::string& Description,
                                 TGraphicClass GraphicClass);
  static void UnregisterGraphicClass(TGraphicClass GraphicClass);
  // The class of an extension (with or without the dot, any case), nullptr when none.
  static TGraphicClass GraphicClassOfExtension(const std::string& Extension);
  static std::vector<TFileFormat> FileFormats();

  // The graphic held, nullptr when the picture holds a plain bitmap or nothing.
  TGraphic* Graphic() const { return FGraphic.get(); }
  // Holds a copy of Value (made through its class and Assign); nullptr empties the picture.
  void SetGraphic(TGraphic* Value);
  // The picture's bitmap. A picture that holds another graphic gives it up for a new bitmap.
  TBitmap* Bitmap();
  int Width();
  int Height();

  // Loads through the class registered for the file's extension; an unknown extension raises
  // EInvalidGraphic and leaves the picture as it was.
  void LoadFromFile(const std::string& FileName);
  void SaveToFile(const std::string& FileName);
  void Assign(TPersistent* Source) override;

  // Fired when the held graphic or bitmap announces a change.
  TNotifyEvent OnChange;

private:
  void Take(std::unique_ptr<TGraphic> Graphic);
  void Changed();
  std::unique_ptr<TGraphic> FGraphic;
  std::unique_ptr<TBitmap> FBitmap;
};

// A bitmap as a packed DIB (the clipboard's CF_DIB block: a 40-byte header, the colour table,
// bottom-up rows), and back. A block that is not a DIB of 1, 4, 8, 24 or 32 bits raises
// EInvalidGraphic and leaves the bitmap as it was.
void BitmapToClipboardDIB(TBitmap* Bitmap, TClipboardData& Data);
void BitmapFromClipboardDIB(TBitmap* Bitmap, const TClipboardData& Data);

// Lower-case extension of a file name without its dot ("" when none).
std::string GraphicExtensionOf(const std::string& FileName);
