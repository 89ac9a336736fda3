// The format graphic classes over the I/O component, their registration, and TIEMemStream.
#include "imaging/io/iegraphicclasses.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iedib.h"
#include "imaging/io/ieformats.h"
#include "imaging/io/vavevodio.h"
#include "platform/rtl/sysutils.h"

// Lets the picture framework hold, draw, load and save images through the I/O component. Each
// graphic owns an image and a component attached to it, so loading and saving work on the same
// pixels that drawing and clipboard transfers use. The file type given at construction selects the
// format for both directions. Methods that alter the image call Changed afterwards. Registration
// walks the built-in rows, and a small memory stream refuses writes and resizing.
TIEGraphicBase::TIEGraphicBase() : TIEGraphicBase(0) {}

// The component gets a plain pointer to the image, which this object keeps owning; the
// destructor's order depends on that.
TIEGraphicBase::TIEGraphicBase(int32_t FileType)
    : FBitmap(std::make_unique<TIEBitmap>()), FIO(std::make_unique<TVavevOdIO>(nullptr)), FFileType(FileType)
{
  FIO->SetAttachedIEBitmap(FBitmap.get());
}

TIEGraphicBase::~TIEGraphicBase()
{
  FIO.reset(); // the component goes before the image it works on
  FBitmap.reset();
}

void TIEGraphicBase::Draw(TCanvas* ACanvas, const TRect& Rect)
{
  FBitmap->RenderToCanvas(ACanvas, Rect.Left, Rect.Top, Rect.Width(), Rect.Height(), Filter, 1.0);
}

int TIEGraphicBase::GetHeight()
{
  return FBitmap->GetHeight();
}
int TIEGraphicBase::GetWidth()
{
  return FBitmap->GetWidth();
}

void TIEGraphicBase::SetHeight(int Value)
{
  FBitmap->SetHeight(Value);
  Changed(this);
}

void TIEGraphicBase::SetWidth(int Value)
{
  FBitmap->SetWidth(Value);
  Changed(this);
}

void TIEGraphicBase::Assign(TPersistent* Source)
{
  if (auto* g = dynamic_cast<TIEGraphicBase*>(Source)) {
    // Assigning a graphic to itself skips the copy but still notifies.
    if (g != this) FBitmap->Assign(g->FBitmap.get());
    Changed(this);
  } else if (auto* b = dynamic_cast<TBitmap*>(Source)) {
    if (b->PixelFormat() != pf24bit && b->PixelFormat() != pf1bit) b->SetPixelFormat(pf24bit);
    FBitmap->CopyFromTBitmap(b);
    Changed(this);
  } else {
    TGraphic::Assign(Source);
  }
}

void TIEGraphicBase::LoadFromStream(TStream* Stream)
{
  FIO->LoadFromStreamFormat(Stream, FFileType);
  // A failed load can show only as this flag, so it is turned into an exception here, before
  // Changed is reached.
  if (FIO->Aborting) {
    const TIEFileFormatInfo* info = IEFileFormatGetInfo(FFileType);
    throw EInvalidGraphic(FormatMsg("The picture could not be read as %s",
                                    info != nullptr ? info->FullName.c_str() : "an image"));
  }
  Changed(this);
}

void TIEGraphicBase::SaveToStream(TStream* Stream)
{
  FIO->SaveToStream(Stream, FFileType);
}

void TIEGraphicBase::WriteData(TStream* Stream)
{
  // The length precedes the data but is known only after saving, so the file is built in memory
  // first.
  TMemoryStream m;
  SaveToStream(&m);
  const int32_t size = int32_t(m.Size());
  Stream->WriteBuffer(&size, 4);
  Stream->WriteBuffer(m.Memory(), size);
}

void TIEGraphicBase::ReadData(TStream* Stream)
{
  int32_t size = 0;
  // A short read or a length of zero or less leaves the current image untouched, with no
  // notification.
  if (Stream->Read(&size, 4) == 4 && size > 0) LoadFromStream(Stream);
}

void TIEGraphicBase::LoadFromClipboardFormat(uint16_t AFormat, const TClipboardData& AData, HPALETTE)
{
  if (AFormat != CF_DIB) return;
  TBitmap b;
  BitmapFromClipboardDIB(&b, AData);
  if (b.PixelFormat() != pf24bit && b.PixelFormat() != pf1bit) b.SetPixelFormat(pf24bit);
  FBitmap->CopyFromTBitmap(&b);
  Changed(this);
}

void TIEGraphicBase::SaveToClipboardFormat(uint16_t& AFormat, TClipboardData& AData, HPALETTE&)
{
  AData = _CopyBitmaptoDIBEx(FBitmap.get(), 0, 0, 0, 0);
  AFormat = CF_DIB;
}

// A class stands for each built-in row that names one, under the row's name and its graphic
// extensions (or all of its extensions).
void IERegisterFormats()
{
  for (const TIEBuiltinFormat* f : IEBuiltinFormats()) {
    if (f->GraphicClass == nullptr) continue;
    // One registration per extension: a list "tif;tiff" gives two, both with the same name and
    // class.
    for (const std::string& extension :
         SplitText(f->GraphicExtensions != nullptr ? f->GraphicExtensions : f->Extensions, ';'))
      TPicture::RegisterFileFormat(extension, f->Name, f->GraphicClass());
  }
}

void IEUnregisterFormats()
{
  for (const TIEBuiltinFormat* f : IEBuiltinFormats()) {
    if (f->GraphicClass == nullptr) continue;
    // An exception for one class must not keep the remaining ones registered.
    try {
      TPicture::UnregisterGraphicClass(f->GraphicClass());
    } catch (...) {
    }
  }
}

TIEMemStream::TIEMemStream(void* Block, int Size)
{
  // A negative size counts as an empty block: -5 becomes 0.
  SetPointer(Block, Size > 0 ? Size : 0);
}

int64_t TIEMemStream::Write(const void*, int64_t)
{
  return 0;
}

void TIEMemStream::SetSize(int64_t) {}
