// TIEBitmap: the raster image of the whole library. Width, height, one pixel format, rows padded
// to a bit alignment, a palette, an optional alpha channel (itself an ie8g TIEBitmap) and a
// place for the pixels:
//   ieMemory   one heap block aligned to 32 bytes, rows bottom-up;
//   ieFile     a temporary file (TIEFileBuffer), rows top-down, one row mapped at a time;
//   ieTBitmap  a platform TBitmap (ie1g, ie8p, ie8g and ie24RGB only), rows through a table.
// Memory and file are chosen by size: an image larger than the bitmap's minimum file size goes
// to a file, a smaller one stays in memory. Rows are always reached through GetScanLine; for a
// file-located image the address is valid until the next GetScanLine on the same bitmap, and
// GetRow/FreeRow hold several rows at once.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "imaging/core/ieblend.h"
#include "imaging/core/iedefs.h"
#include "imaging/core/iefilebuffer.h"
#include "imaging/core/ieresamplefilter.h"
#include "platform/rtl/types.h"

class TCanvas;
class TIEMask;
class TIEBitmap;
class TIEDibbitmap;

// Whether a platform bitmap (ieTBitmap) can hold an image of the format: floating point, CMYK,
// 48-bit and Lab images cannot.
bool IETBitmapHoldsFormat(TIEPixelFormat Format);

// Row and column tables of a render call. Rows (one address per destination row), XTable
// (entry k: the source column drawn at destination column xDst + k) and YTable (entry k: the
// source row of destination row yDst + k) are used as given when set. When nullptr they are
// built for the call; with FreeResources false the built ones stay in the Own vectors and the
// pointers are set to them, so the caller can pass them again while the geometry stays.
struct TIERenderTables
{
  uint8_t* const* Rows = nullptr;
  const int32_t* XTable = nullptr;
  const int32_t* YTable = nullptr;
  std::vector<uint8_t*> OwnRows;
  std::vector<int32_t> OwnX, OwnY;
};

// What one renderer draws: destination rows Top..Bottom, columns Left..Right (inclusive);
// XTable entry k is column Left + k, YTable entry k row Top + k (both nullptr on the 1:1
// copy, which reads source column Left - xDst + xSrc). Steps are 16384 for 1:1.
struct TIERenderSpan
{
  uint8_t* const* RowTable;
  TIEBitmap* Dest;
  const int32_t* XTable;
  const int32_t* YTable;
  int xSrc, ySrc, xDst, yDst, Left, Top, Right, Bottom, xStep, yStep;
  bool SolidBackground;
  TIERenderOperation RenderOperation;
  // The _alpha renderers: constant opacity 0..255, and whether the alpha channel weighs too.
  int Transparency;
  bool UseAlpha;
};

class TIEBitmap : public TIEBaseBitmap
{
public:
  TIEBitmap();
  TIEBitmap(int ImageWidth, int ImageHeight, TIEPixelFormat ImagePixelFormat);
  // The alpha-channel constructor: an ie8g image all 255 (opaque), marked as an alpha channel;
  // ieTBitmap is taken as ieMemory.
  TIEBitmap(int ImageWidth, int ImageHeight, TIELocation ImageLocation);
  ~TIEBitmap() override;
  // A bitmap deleted while an operation works on it (TIEBitmapLife) is destroyed when the
  // operation lets go, so code still on its rows (other bands of a split kernel) never meets
  // freed memory.
  static void operator delete(TIEBitmap* Bitmap, std::destroying_delete_t);
  TIEBitmap(const TIEBitmap&) = delete;
  TIEBitmap& operator=(const TIEBitmap&) = delete;

  // ---- the bitmap base ----
  void* GetScanLine(int Row) override;
  int GetBitCount() override;
  int GetHeight() override;
  int GetWidth() override;
  TIEPixelFormat GetPixelFormat() override;
  int GetRowLen() override;
  TRGB GetPalette(int Index) override;
  void SetPalette(int Index, TRGB Value) override;
  int GetPaletteLen() override;
  // The number of palette entries an ie8p image uses (1..256; a 4-bit file's 16), which
  // writers of indexed formats keep. The entries stay stored, so any index reads safely;
  // those at or beyond the length read black. Other formats have no palette to size.
  void SetPaletteLen(int Count);
  // New size and format; the old pixels are not kept and the new ones are not cleared. A
  // negative size or a row of 2^32 bits or more raises EInvalidOperation, and storage that
  // cannot be had raises EOutOfMemory; either way the previous image stays as it was. The
  // image's byte size is a 64-bit count: it may pass 2 GiB.
  void Allocate(int ImageWidth, int ImageHeight, TIEPixelFormat ImagePixelFormat) override;
  // Raises what Allocate would raise for a new image placed as this one's would be (a row too
  // long, or neither the free memory nor the temporary folder holding it), changing nothing: an
  // operation checks its result before its first step.
  void CheckAllocate(int ImageWidth, int ImageHeight, TIEPixelFormat ImagePixelFormat) const;
  // A TIEBitmap source copies size, format, pixels, palette and alpha channel; a TBitmap
  // source goes to CopyFromTBitmap.
  void Assign(TPersistent* Source) override;

  int GetChannelCount();
  bool IsEmpty();

  // ---- storage ----
  void AllocateImage();
  void FreeImage(bool FreeAlpha);
  void EncapsulateTBitmap(TBitmap* Bitmap, bool FreeFirst);
  void EncapsulateMemory(void* Buffer, int ImageWidth, int ImageHeight, TIEPixelFormat ImagePixelFormat,
                         bool FreeFirst);
  TIELocation Location() const { return FLocation; }
  // True while an event of an operation working on the rows runs (TIEBitmapHold): every change
  // of storage (size, format, location, alpha channel removed, image replaced, freed) raises
  // EInvalidOperation then, with the image unchanged.
  bool Held() const { return FHold && FHold->Count > 0; }
  void SetLocation(TIELocation Value);
  // Hands this image to Target without copying pixels; this bitmap is left empty.
  void SwitchTo(TIEBitmap* Target);
  // What Assign(Source) gives, without the copy where that can be had: this bitmap takes
  // Source's pixel block (its alpha channel takes Source's alpha block the same way) and its
  // palette, and keeps its own settings as Assign does; Source is left empty. Only between
  // memory-located images of this class owning their blocks, when this bitmap would keep the
  // image in memory and its allocator made the block; false, with both unchanged, otherwise.
  bool TakeImageFrom(TIEBitmap* Source);
  TCanvas* GetCanvas();
  TBitmap* GetVclBitmap();
  void UpdateFromTBitmap();
  void BuildBitmapScanlines();
  void FreeBitmapScanlines();

  // ---- rows ----
  void* GetRow(int Row);
  void FreeRow(int Row);
  void FreeAllMaps();

  void UpdateTBitmapPalette();

  // ---- alpha channel ----
  // Created all 255 on first use; nullptr on an alpha channel itself.
  TIEBitmap* GetAlphaChannel();
  bool GetHasAlphaChannel() const { return FAlphaBitmap != nullptr; }
  void RemoveAlphaChannel();
  // Full = every byte of every row (padding included) is 255.
  void SyncFull();
  uint8_t GetAlpha(int x, int y);
  void SetAlpha(int x, int y, uint8_t Value);

  // ---- copying ----
  // Like Assign, but nothing for an empty source, the alpha channel and the row alignment of
  // this bitmap are kept, Full becomes false and the dither method is not copied.
  void AssignImage(TIEBitmap* Source);
  // AssignImage from a bitmap that is no longer needed: its pixels move here without a copy
  // where both are plain memory blocks (else they are copied); Source is left empty.
  void TakeImage(TIEBitmap* Source);
  // Copies a rectangle into Dest (which may be this bitmap), clipped to both. Pairs: equal
  // formats; ie1g into ie24RGB (set bits white). Other pairs: nothing. No alpha is copied.
  void CopyRectTo(TIEBitmap* Dest, int SrcX, int SrcY, int DstX, int DstY, int Width, int Height);
  void CopyFromTBitmap(TBitmap* Bitmap);

  // ---- copies, merges and stretches (iecopy.cpp) ----
  // Each destination alpha byte of the rectangle becomes the larger of itself and the source's
  // (both alpha channels created when missing), clipped as CopyRectTo.
  void MergeAlphaRectTo(TIEBitmap* Dest, int SrcX, int SrcY, int DstX, int DstY, int Width, int Height);
  // Draws the source rectangle scaled into the destination rectangle of an ie24RGB Dest and sets
  // Dest's alpha there (the source's alpha, at most Transparency). Source pixels outside this
  // bitmap are not drawn.
  void StretchRectTo(TIEBitmap* Dest, int xDst, int yDst, int dxDst, int dyDst, int xSrc, int ySrc, int dxSrc,
                     int dySrc, TResampleFilter Filter, int Transparency);
  // CMYK, 48-bit and CIELab images raise Exception.
  void CopyToTBitmap(TBitmap* Bitmap);
  // DIB-section bitmaps of 1 or 24 bits (8 into a memory or file image). CopyFrom allocates at
  // the Dib's size; Merge copies the Dib with its corner at (x, y), CopyTo the rectangle at
  // (x, y) of w x h into the Dib's corner; both cut to the two images and need equal depths.
  void CopyFromTDibBitmap(TIEDibbitmap* Dib);
  void MergeFromTDibBitmap(TIEDibbitmap* Dib, int x, int y);
  void CopyToTDibBitmap(TIEDibbitmap* Dib, int x, int y, int w, int h);
  // nullptr fills this bitmap with 255.
  void CopyFromTIEMask(TIEMask* Mask);
  void CopyToTIEMask(TIEMask* Mask);
  // Cut-out: Dest becomes the mask's box, Background where nothing is selected.
  void CopyWithMask1(TIEBitmap* Dest, TIEMask* Mask, TColor Background);
  // Paste-back of a cut-out into Dest at the selected places.
  void CopyWithMask2(TIEBitmap* Dest, TIEMask* Mask);

  // ---- dimensions ----
  void SetWidth(int Value);
  void SetHeight(int Value);
  // Row alignment in bits, a positive multiple of 8; only memory images change.
  void SetBitAlignment(int Value);
  int BitAlignment() const { return FBitAlignment; }
  void Resize(int NewWidth, int NewHeight, int Background, int AlphaBackground, TIEHAlign HorizAlign,
              TIEVAlign VertAlign);
  void MoveRegion(int x1, int y1, int x2, int y2, int DstX, int DstY, int Background);

  // ---- pixels (no range checks) ----
  bool GetPixels_ie1g(int x, int y);
  void SetPixels_ie1g(int x, int y, bool Value);
  uint8_t GetPixels_ie8(int x, int y);
  void SetPixels_ie8(int x, int y, uint8_t Value);
  uint16_t GetPixels_ie16g(int x, int y);
  void SetPixels_ie16g(int x, int y, uint16_t Value);
  float GetPixels_ie32f(int x, int y);
  void SetPixels_ie32f(int x, int y, float Value);
  TCMYK GetPixels_ieCMYK(int x, int y);
  void SetPixels_ieCMYK(int x, int y, TCMYK Value);
  TCIELab GetPixels_ieCIELab(int x, int y);
  void SetPixels_ieCIELab(int x, int y, TCIELab Value);
  TRGB GetPixels_ie24RGB(int x, int y);
  void SetPixels_ie24RGB(int x, int y, TRGB Value);
  TRGB48 GetPixels_ie48RGB(int x, int y);
  void SetPixels_ie48RGB(int x, int y, TRGB48 Value);
  TRGB* GetPPixels_ie24RGB(int x, int y);
  TRGB48* GetPPixels_ie48RGB(int x, int y);
  // Any format as colour.
  TRGB GetPixels(int x, int y);

  // ---- filling ----
  void Fill(double Value);
  void FillRect(int x1, int y1, int x2, int y2, double Value);
  bool IsGrayScale();

  // ---- pixel-format conversion (ieconvert.cpp) ----
  // Converts the image in place when Value differs from the current format.
  void SetPixelFormat(TIEPixelFormat Value);
  void ConvertToPixelFormat(TIEPixelFormat Format);
  // Fills this bitmap (already allocated, Source's size) from Source, converting the pixels;
  // takes over Source's alpha channel. Nothing for other sizes or a platform-bitmap target.
  void CopyAndConvertFormat(TIEBitmap* Source);
  // Smallest and largest value of an ie8g, ie16g or ie32f image into BlackValue and WhiteValue.
  void AutoCalcBWValues();
  // Every byte of every row, padding included, is 0.
  bool IsAllBlack();

  // ---- raw dump "TIEBITMAPRAW" (ierawdump.cpp) ----
  // Size of the dump in bytes.
  int64_t CalcRAWSize();
  // Writes the dump into Buffer (CalcRAWSize bytes) when given, else into Stream.
  void SaveRAWToBufferOrStream(void* Buffer, TStream* Stream);
  // Reads a dump from Buffer (BufferSize bytes) when given, else from Stream. False, with the
  // bitmap unchanged, for a wrong magic or a negative version; a damaged or truncated dump
  // raises EReadError naming the field, before anything is allocated when the size shows it.
  bool LoadRAWFromBufferOrStream(const void* Buffer, int64_t BufferSize, TStream* Stream);

  // ---- rendering into a 24-bit image (ierender.cpp) ----
  // Draws the source rectangle (xSrc, ySrc, dxSrc x dySrc) of this image scaled into the
  // destination rectangle of an ie24RGB Dest held in memory or in a platform bitmap (other
  // destinations: nothing), clipped to Dest and to UpdateRect (nullptr, or inclusive
  // coordinates), through the alpha channel when EnableAlpha, the constant Transparency (255
  // opaque), the channel offsets, the contrast and RenderOperation. Filter other than rfNone
  // resamples the visible rectangle first (ie1g and ie24RGB images). SolidBackground: Dest rows
  // were equal before, so a row whose source row repeats is copied from the previous one.
  void RenderToTIEBitmap(TIEBitmap* Dest, TIERenderTables& Tables, const TRect* UpdateRect, int xDst,
                         int yDst, int dxDst, int dyDst, int xSrc, int ySrc, int dxSrc, int dySrc,
                         bool EnableAlpha, bool SolidBackground, int Transparency, TResampleFilter Filter,
                         bool FreeResources, TIERenderOperation RenderOperation);
  // The same into a pf24bit platform bitmap (other pixel formats: nothing).
  void RenderToTBitmap(TBitmap* Dest, TIERenderTables& Tables, const TRect* UpdateRect, int xDst, int yDst,
                       int dxDst, int dyDst, int xSrc, int ySrc, int dxSrc, int dySrc, bool EnableAlpha,
                       bool SolidBackground, int Transparency, TResampleFilter Filter, bool FreeResources,
                       TIERenderOperation RenderOperation);
  // Fresh tables, whole destination, alpha honoured, no solid background.
  void RenderToTIEBitmapEx(TIEBitmap* Dest, int xDst, int yDst, int dxDst, int dyDst, int xSrc, int ySrc,
                           int dxSrc, int dySrc, int Transparency, TResampleFilter Filter,
                           TIERenderOperation RenderOperation);
  void RenderToTBitmapEx(TBitmap* Dest, int xDst, int yDst, int dxDst, int dyDst, int xSrc, int ySrc,
                         int dxSrc, int dySrc, int Transparency, TResampleFilter Filter,
                         TIERenderOperation RenderOperation);
  // The whole image stretched onto a canvas, optionally resampled and gamma-corrected (Gamma 0
  // or 1: none), drawn in strips of about MinFileSize bytes.
  void RenderToCanvas(TCanvas* ACanvas, int xDst, int yDst, int dxDst, int dyDst, TResampleFilter Filter,
                      double Gamma);
  void DrawToCanvas(TCanvas* ACanvas, int xDst, int yDst);

  // ---- settings ----
  bool Full() const { return FFull; }
  void SetFull(bool Value) { FFull = Value; }
  bool IsAlphaChannel() const { return FIsAlphaChannel; }
  // Byte size from which an image is kept in a temporary file.
  int64_t MinFileSize() const { return FMinFileSize; }
  void SetMinFileSize(int64_t Value) { FMinFileSize = Value; }
  TIEDataAccess DataAccess() const { return FDataAccess; }
  void SetDataAccess(TIEDataAccess Value) { FDataAccess = Value; }
  TIEDitherMethod DitherMethod() const { return FDitherMethod; }
  void SetDitherMethod(TIEDitherMethod Value) { FDitherMethod = Value; }
  int QuantizeColors() const { return FQuantizeColors; }
  void SetQuantizeColors(int Value) { FQuantizeColors = Value; }
  double BlackValue() const { return FBlackValue; }
  void SetBlackValue(double Value) { FBlackValue = Value; }
  double WhiteValue() const { return FWhiteValue; }
  void SetWhiteValue(double Value) { FWhiteValue = Value; }
  int Contrast() const { return FContrast; }
  // Display offsets added to red (0), green (1) and blue (2) when rendering; index 3 is kept.
  void SetChannelOffset(int Index, int Value)
  {
    if (Index >= 0 && Index <= 3) FChannelOffsets[Index] = Value;
    FChannelOffsetsOn = FChannelOffsets[0] || FChannelOffsets[1] || FChannelOffsets[2] || FChannelOffsets[3];
  }
  int GetChannelOffset(int Index) const { return Index >= 0 && Index <= 3 ? FChannelOffsets[Index] : 0; }
  void SetContrast(int Value) { FContrast = Value; }
  TIEMemoryAllocator MemoryAllocator() const { return FMemoryAllocator; }
  void SetMemoryAllocator(TIEMemoryAllocator Value) { FMemoryAllocator = Value; }
  // The pixel block as allocated (memory location), for callers that must see it.
  void* PixelBlock() const { return FPixelBlock; }
  void* Pixels() const { return FPixels; }
  // The temporary file of a file-located image (for tests and the image list).
  TIEFileBuffer* TempStore() const { return FTempStore.get(); }

protected:
  // The renderers, one pair per source format, overridable by descendants that store their
  // pixels otherwise. The _alpha forms weigh each pixel by Transparency and the alpha channel.
  virtual void Render_ie24RGB(const TIERenderSpan& S);
  virtual void Render_ie24RGB_alpha(const TIERenderSpan& S);
  virtual void Render_ie48RGB(const TIERenderSpan& S);
  virtual void Render_ie48RGB_alpha(const TIERenderSpan& S);
  virtual void Render_ie1g(const TIERenderSpan& S);
  virtual void Render_ie1g_alpha(const TIERenderSpan& S);
  virtual void Render_ie8p(const TIERenderSpan& S);
  virtual void Render_ie8p_alpha(const TIERenderSpan& S);
  virtual void Render_ie8g(const TIERenderSpan& S);
  virtual void Render_ie8g_alpha(const TIERenderSpan& S);
  virtual void Render_ie16g(const TIERenderSpan& S);
  virtual void Render_ie16g_alpha(const TIERenderSpan& S);
  virtual void Render_ie32f(const TIERenderSpan& S);
  virtual void Render_ie32f_alpha(const TIERenderSpan& S);
  virtual void Render_ieCMYK(const TIERenderSpan& S);
  virtual void Render_ieCMYK_alpha(const TIERenderSpan& S);
  virtual void Render_ieCIELab(const TIERenderSpan& S);
  virtual void Render_ieCIELab_alpha(const TIERenderSpan& S);

  std::unique_ptr<TIEFileBuffer> FTempStore;
  // The row GetScanLine mapped last (file location). Two row blocks are used in turn and kept
  // for the next rows; the one not in use is poisoned for AddressSanitizer, so a stale row
  // address is caught in tests.
  void* FScanLineMap = nullptr;
  int FScanLineRow = 0;
  TIEDataAccess FScanLineAccess = 0;
  struct TRowBlock
  {
    void* Data = nullptr;
    size_t Size = 0;
  };
  TRowBlock FRowBlocks[2];
  int FNextRowBlock = 0;
  std::unique_ptr<TRGB[]> FPalette;
  int FPaletteCount = 0;
  std::unique_ptr<TIEBitmap> FAlphaBitmap;
  uint8_t* FPixels = nullptr;
  void* FPixelBlock = nullptr;
  TBitmap* FVclBitmap = nullptr;
  std::vector<uint8_t*> FVclRows;
  struct THeldRow
  {
    int Row;
    void* Block;
  };
  std::vector<THeldRow> FHeldRows;
  int FBitmapWidth = 0;
  int FBitmapHeight = 0;
  int FBitsPerPixel = 0;
  int FChannels = 0;
  int FRowBytes = 0;
  TIEPixelFormat FFormat = ienull;
  bool FIsAlphaChannel = false;
  TIELocation FLocation = ieFile;
  bool FFull = false;
  bool FWrapsVclBitmap = false;
  bool FWrapsMemory = false;
  int64_t FMinFileSize = 0;
  TIEDitherMethod FDitherMethod = ieThreshold;
  int FQuantizeColors = 256;
  double FBlackValue = 0;
  double FWhiteValue = 0;
  int FChannelOffsets[4] = {0, 0, 0, 0};
  bool FChannelOffsetsOn = false;
  int FContrast = 0;
  int FBitAlignment = 32;
  TIEMemoryAllocator FMemoryAllocator = iemaVCL;

private:
  friend class TIEBitmapLife;
  friend class TIEBitmapHold;
  struct THoldState
  {
    int Count = 0; // holds: storage changes refused
    int Keeps = 0; // lives and holds: destruction deferred
    bool Alive = true;
    // Deleted while kept: the bitmap itself, destroyed when the last keeper lets go.
    TIEBitmap* Deferred = nullptr;
    // Destroyed (not deleted) while kept: the storage, freed when the last keeper lets go.
    std::unique_ptr<TIEBitmap> Remains;
  };
  std::shared_ptr<THoldState> FHold;
  void CheckNotHeld() const;
  void ReleaseStorage(bool FreeAlpha);
  void MoveStorageTo(TIEBitmap* Target);

  bool StretchFiltered(TIEBitmap* Dest, int xDst, int yDst, int dxDst, int dyDst, int xSrc, int ySrc,
                       int dxSrc, int dySrc, TResampleFilter Filter, int Transparency);
  void DibRows(TIEDibbitmap* Dib, int x, int y, int Cols, int Rows, bool ToDib);
  friend void IECopyTBitmapPaletteToTIEBitmap(TBitmap* Bitmap, TIEBitmap* Target);
  friend class TIEAccessGuard;
  // The allocator that gave FPixelBlock (FMemoryAllocator may change while a block lives).
  TIEMemoryAllocator FBlockAllocator = iemaVCL;
  size_t FPixelBlockBytes = 0; // the block's size, given back with it
  // The last filtered render's resampled rectangle, reused by the next one.
  std::unique_ptr<TIEBitmap> FFilteredRender;

  struct TInternal
  {
  };
  // An empty bitmap for internal temporaries: the minimum file size is given, not asked of the
  // system.
  TIEBitmap(TInternal, int64_t MinFileSize);
  std::unique_ptr<TIEBitmap> NewTemporary() const;

  void AllocateInTBitmap();
  void SetBitsFromFormat();
  void EnsurePalette();
  void CopyRowsFrom(TIEBitmap* Source);
  void CopyPaletteFrom(TIEBitmap* Source);
  // The clipping of CopyRectTo and MergeAlphaRectTo, in 64 bits so that no hostile value wraps;
  // false when nothing is left.
  static bool ClipCopyRect(int& SrcX, int& SrcY, int& DstX, int& DstY, int& Width, int& Height, int SrcW,
                           int SrcH, int DstW, int DstH);
  void AssignFrom(TIEBitmap* Source, bool ImageOnly);
  bool CanTakeImageFrom(TIEBitmap* Source);
  void AssignToTBitmapTarget(TIEBitmap* Source, bool ImageOnly);
  void ChangeDimension(int NewWidth, int NewHeight);
  void ConvertRows(TIEBitmap* Source);
  void ConvertInTBitmap(TIEPixelFormat Format);
  void FillRows(int x1, int y1, int x2, int y2, double Value, bool WholeImage);
  // Releases the row GetScanLine mapped last (file location, written back when mapped with
  // iedWrite), leaving held rows alone.
  void ReleaseScanLineMap();
  void* MapScanLine(int Row);
  void FreeRowBlocks();
  // A row about to be written whole: for a file-located image its block starts zeroed.
  uint8_t* OutRow(int y);
  uint8_t* Row(int y) { return static_cast<uint8_t*>(GetScanLine(y)); }
  bool RenderFiltered(TIEBitmap* Dest, const TRect* UpdateRect, int xDst, int yDst, int dxDst, int dyDst,
                      int xSrc, int ySrc, int dxSrc, int dySrc, bool EnableAlpha, bool SolidBackground,
                      int Transparency, TResampleFilter Filter, TIERenderOperation RenderOperation);
  void RenderUnfiltered(TIEBitmap* Dest, TIERenderTables& Tables, const TRect* UpdateRect, int xDst, int yDst,
                        int dxDst, int dyDst, int xSrc, int ySrc, int dxSrc, int dySrc, double xScale,
                        double yScale, bool EnableAlpha, bool SolidBackground, int Transparency,
                        bool FreeResources, TIERenderOperation RenderOperation);
};

// Keeps an image for the time of an operation that works on its rows across events it fires:
// an image deleted meanwhile stays in memory until the operation lets go. The operation asks
// Alive() after each event and ends at once, without touching the image, when it is gone.
class TIEBitmapLife
{
public:
  explicit TIEBitmapLife(TIEBitmap* Bitmap);
  ~TIEBitmapLife();
  TIEBitmapLife(const TIEBitmapLife&) = delete;
  TIEBitmapLife& operator=(const TIEBitmapLife&) = delete;
  // False once the image was deleted or destroyed (true for no image).
  bool Alive() const { return !FState || FState->Alive; }
  // Raises EInvalidOperation naming the event when the image is gone.
  void CheckAlive() const;
  // The image while it is alive, else nullptr.
  TIEBitmap* Bitmap() const { return Alive() ? FBitmap : nullptr; }

protected:
  static std::shared_ptr<TIEBitmap::THoldState> Keep(TIEBitmap* Bitmap);
  static void LetGo(std::shared_ptr<TIEBitmap::THoldState>& State, bool Held);

private:
  TIEBitmap* FBitmap;
  std::shared_ptr<TIEBitmap::THoldState> FState;
};

// Held around each event an operation fires while it works on an image's rows (the image and
// the alpha channel it has): storage changes are refused, and a deletion deferred, meanwhile.
class TIEBitmapHold : TIEBitmapLife
{
public:
  explicit TIEBitmapHold(TIEBitmap* Bitmap);
  ~TIEBitmapHold();
  using TIEBitmapLife::Alive;
  using TIEBitmapLife::CheckAlive;

private:
  std::shared_ptr<TIEBitmap::THoldState> FImage, FAlpha;
};
