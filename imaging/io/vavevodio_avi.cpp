// AVI files through the OS layer's FFmpeg reader and writer: one frame at a time into the
// working image, and frames appended to a new file. Failures set Aborting and say why in
// LastErrorText; a frame that cannot be decoded leaves the working image as it was.
#include <cmath>
#include <cstring>
#include <vector>

#include "imaging/core/iebitmap.h"
#include "imaging/core/ieglobals.h"
#include "imaging/core/iewindowed.h"
#include "imaging/io/ieformats.h"
#include "imaging/io/iegifio.h"
#include "imaging/io/vavevodio.h"
#include "platform/graphics/graphic.h"
#include "platform/rtl/sysutils.h"
#include "platform/system/media.h"

// Keeps at most one AVI open per component: FAVI is null when there is none, and otherwise owns a
// state holding either a reader or a writer. Opening and creating both close what was open before.
// Reading goes from OpenAVIFile through LoadFromAVI to CloseAVIFile, and LoadFromFileAVI runs all
// three for one frame. Writing starts with CreateAVIFile, which fixes the frame size and whether
// frames are paletted; each SaveToAVI must then match that size, and CloseAVIFile completes the
// file. A separate function counts the frames of a file by its extension.
struct TVavevOdIO::TIEAVIState
{
  std::unique_ptr<TAVIReader> Reader;
  std::unique_ptr<TAVIWriter> Writer;
  int32_t Width = 0, Height = 0;
  bool Paletted = false;
};

// The first character lands in the lowest byte, and a short text is padded with spaces: "AVI"
// gives 0x20495641. Characters after the fourth are ignored.
int32_t mmioFOURCC(const std::string& Text)
{
  uint32_t code = 0;
  for (int i = 0; i < 4; ++i) {
    const auto c =
        static_cast<uint8_t>(i < static_cast<int>(Text.size()) ? Text[static_cast<size_t>(i)] : ' ');
    code |= uint32_t(c) << (8 * i);
  }
  return static_cast<int32_t>(code);
}

// True only while reading. A file being written answers false, so LoadFromAVI refuses it.
bool TVavevOdIO::IsOpenAVI() const
{
  return FAVI != nullptr && FAVI->Reader != nullptr;
}

int32_t TVavevOdIO::OpenAVIFile(const std::string& FileName)
{
  const TKeep op(this);
  Aborting = false;
  // Aborting is cleared before this call, not after, because completing an earlier written file
  // can fail and set it.
  CloseAVIFile();
  FParams->AVI_FrameCount = 0;
  FParams->FILENAME = FileName;
  FParams->FILETYPE = 0;
  std::string why;
  auto reader = TAVIReader::Open(FileName, why);
  if (!reader) {
    Aborting = true;
    FLastError = -1;
    FLastErrorText = "Cannot open the AVI file " + FileName + ": " + why;
    return 0;
  }
  FAVI = new TIEAVIState;
  FAVI->Reader = std::move(reader);
  // The reader counts in 64 bits and the record in 32, so a larger count is capped, not wrapped
  // into a negative one.
  const auto frames = static_cast<int32_t>(std::min<int64_t>(FAVI->Reader->FrameCount(), INT32_MAX));
  FParams->AVI_FrameCount = frames;
  FParams->AVI_FrameDelayTime = 0;
  return frames;
}

void TVavevOdIO::CloseAVIFile()
{
  const TKeep op(this);
  if (FAVI == nullptr) {
    return;
  }
  // Ownership moves to a local and FAVI is cleared first, so the state is freed however this
  // function ends and a second call finds nothing to do.
  std::unique_ptr<TIEAVIState> avi(FAVI);
  FAVI = nullptr;
  if (avi->Writer) {
    std::string why;
    if (!avi->Writer->Close(why)) {
      Aborting = true;
      FLastError = -1;
      FLastErrorText = "The AVI file could not be completed: " + why;
    }
  }
}

// The frame delay is stored in whole milliseconds, cut down: a rate of 30000 with a scale of 1001
// gives 33.37 and is kept as 33.
void TVavevOdIO::LoadFromAVI(int32_t FrameIndex)
{
  const TKeep op(this);
  if (RunAsync(ieLoadSaveIndex, [this, FrameIndex]() { LoadFromAVI(FrameIndex); })) {
    return;
  }
  Aborting = false;
  // A return inside the lambda leaves only the lambda, so control still comes back to Finished
  // after a refusal.
  Finished([&] {
    if (!MakeConsistentBitmap({}) || !IsOpenAVI()) {
      Aborting = true;
      return;
    }
    TAVIReader& r = *FAVI->Reader;
    // The cast lets one comparison catch both ends: in a file of 100 frames, index -1 becomes
    // 4294967295 and is refused just as 100 is.
    if (static_cast<uint32_t>(FrameIndex) >= static_cast<uint64_t>(r.FrameCount())) {
      Aborting = true; // a frame the file does not have: nothing is loaded
      FLastErrorText = "The AVI file has no frame " + std::to_string(FrameIndex);
      return;
    }
    FParams->AVI_FrameCount = static_cast<int32_t>(std::min<int64_t>(r.FrameCount(), INT32_MAX));
    // A stream that gives no rate has no delay to tell.
    FParams->AVI_FrameDelayTime =
        r.Rate() > 0 ? static_cast<int32_t>(std::trunc(1.0 / (double(r.Rate()) / r.Scale()) * 1000)) : 0;
    // Rows are packed without padding, so a width of 5 gives 15 bytes. The arithmetic is in 64
    // bits to keep large frames from overflowing.
    const int64_t stride = int64_t(r.Width()) * 3;
    std::vector<uint8_t> rows(static_cast<size_t>(stride * r.Height()));
    std::string why;
    if (!r.ReadFrame(FrameIndex, rows.data(), stride, why)) {
      Aborting = true;
      FLastError = -1;
      FLastErrorText = "AVI frame " + std::to_string(FrameIndex) + ": " + why;
      return;
    }
    // Must stay after ReadFrame has succeeded: allocating earlier would lose the old picture when
    // decoding fails.
    FIEBitmap->Allocate(r.Width(), r.Height(), ie24RGB);
    for (int32_t y = 0; y < r.Height(); ++y) {
      std::memcpy(FIEBitmap->GetScanLine(y), rows.data() + stride * y, static_cast<size_t>(stride));
    }
    FParams->BITSPERSAMPLE = 8;
    FParams->SAMPLESPERPIXEL = 3;
    FParams->SetDpiX(gDefaultDPIX);
    FParams->SetDpiY(gDefaultDPIY);
    FParams->WIDTH = r.Width();
    FParams->HEIGHT = r.Height();
    FParams->FreeColorMap();
    Update();
  });
}

void TVavevOdIO::LoadFromFileAVI(const std::string& FileName)
{
  const TKeep op(this);
  if (RunAsync(ieLoadSaveFile, [this, FileName]() { LoadFromFileAVI(FileName); })) {
    return;
  }
  if (OpenAVIFile(FileName) > 0) {
    LoadFromAVI(FParams->IMAGEINDEX);
  } else {
    // LoadFromAVI, which runs the finish step through Finished, is not reached on this path, so
    // the step is called directly.
    DoFinishWork();
  }
  const bool failed = Aborting;
  CloseAVIFile();
  Aborting = failed || Aborting;
  // OpenAVIFile zeroed FILETYPE and LoadFromAVI sets neither field, so they are filled in here,
  // after a failed load too.
  FParams->FILENAME = FileName;
  FParams->FILETYPE = ioAVI;
}

namespace {
// The user's choice of compressor; false when cancelled or when the program has no dialogs.
bool ChooseCompressor(std::string& Code)
{
  const TIEWindowedParts* windowed = IEWindowedParts();
  return windowed != nullptr && windowed->AVICompressorDialog(IEAVICompressors(), Code);
}
} // namespace

// An empty result means either that the user cancelled or that the program has no dialogs.
std::string IEAVISelectCodec()
{
  std::string code;
  return ChooseCompressor(code) ? code : std::string();
}

void TVavevOdIO::CreateAVIFile(const std::string& FileName, int32_t Rate, const std::string& Codec)
{
  const TKeep op(this);
  Aborting = false;
  CloseAVIFile();
  std::string codec = Codec;
  // No compressor named: the user picks one; cancelling makes no file.
  if (codec.empty() && !ChooseCompressor(codec)) {
    Aborting = true;
    // A cancelled dialog sets only Aborting; missing dialogs also leave an error text.
    if (IEWindowedParts() == nullptr) {
      FLastError = -1;
      FLastErrorText =
          std::string("No compressor named and no dialog to choose one: ") + IEWindowedPartsMissing;
    }
    return;
  }
  const bool paletted = FParams->BITSPERSAMPLE == 8 && FParams->SAMPLESPERPIXEL == 1;
  std::string why;
  auto writer = TAVIWriter::Create(FileName, FParams->WIDTH, FParams->HEIGHT, Rate, codec, paletted, why);
  if (!writer) {
    // Unlike OpenAVIFile, a failure here raises. Aborting is set first, and FAVI is still null.
    Aborting = true;
    throw EInvalidGraphic("unable to create AVI file " + FileName + ": " + why);
  }
  FAVI = new TIEAVIState;
  FAVI->Writer = std::move(writer);
  // The size is kept apart from FParams, which a later load can change while the file is still
  // open.
  FAVI->Width = FParams->WIDTH;
  FAVI->Height = FParams->HEIGHT;
  FAVI->Paletted = paletted;
}

void TVavevOdIO::SaveToAVI()
{
  const TKeep op(this);
  if (!MakeConsistentBitmap({})) {
    return;
  }
  if (FAVI == nullptr || !FAVI->Writer) {
    Aborting = true;
    FLastErrorText = "No AVI file is open for writing";
    return;
  }
  if (FIEBitmap->GetWidth() != FAVI->Width || FIEBitmap->GetHeight() != FAVI->Height) {
    Aborting = true;
    FLastErrorText = "The image is " + std::to_string(FIEBitmap->GetWidth()) + " x " +
                     std::to_string(FIEBitmap->GetHeight()) + ", the AVI's frames " +
                     std::to_string(FAVI->Width) + " x " + std::to_string(FAVI->Height);
    return;
  }
  // This converts the working image itself; the conversions further down touch only the copy.
  if (FIEBitmap->GetPixelFormat() != ie24RGB && FIEBitmap->GetPixelFormat() != ie1g) {
    FIEBitmap->SetPixelFormat(ie24RGB);
  }
  TIEBitmap frame;
  frame.SetLocation(ieMemory);
  frame.Assign(FIEBitmap);
  const int32_t w = frame.GetWidth(), h = frame.GetHeight();
  // Four bytes an entry, blue first, the fourth left zero: entry 2 with red 10, green 20, blue 30
  // fills bytes 8 to 11 with 30, 20, 10, 0. Entries past the image's palette stay black.
  uint8_t palette[256 * 4] = {};
  int64_t stride = int64_t(w) * 3;
  if (FAVI->Paletted) {
    frame.ConvertToPixelFormat(ie8p);
    for (int i = 0; i < std::min(256, frame.GetPaletteLen()); ++i) {
      const TRGB c = frame.GetPalette(i);
      palette[4 * i] = c.b, palette[4 * i + 1] = c.g, palette[4 * i + 2] = c.r;
    }
    // One index byte a pixel instead of three colour bytes.
    stride = w;
  } else if (frame.GetPixelFormat() != ie24RGB) {
    // Only ie1g gets here, since every other format was made ie24RGB above.
    frame.ConvertToPixelFormat(ie24RGB);
  }
  std::vector<uint8_t> rows(static_cast<size_t>(stride * h));
  for (int32_t y = 0; y < h; ++y) {
    std::memcpy(rows.data() + stride * y, frame.GetScanLine(y), static_cast<size_t>(stride));
  }
  std::string why;
  if (!FAVI->Writer->WriteFrame(rows.data(), stride, FAVI->Paletted ? palette : nullptr, why)) {
    Aborting = true;
    FLastErrorText = "The AVI frame could not be written: " + why;
  }
}

// The extension alone picks the counter; the content is not probed first.
int32_t IEGetFileFramesCount(const std::string& FileName)
{
  const TIEFileFormatInfo* info = IEFileFormatGetInfo2(ExtractFileExtLower(FileName));
  if (info != nullptr && info->FileType != 0 && info->FileType != ioAVI) {
    switch (info->FileType) {
    case ioTIFF:
      return EnumTIFFIm(FileName);
    case ioGIF:
      return EnumGIFIm(FileName);
    case ioICO:
      return EnumICOIm(FileName);
    case ioDCX:
      return EnumDCXIm(FileName);
    default:
      // Other registered formats count as one frame without the file being opened, so a missing
      // file also gives 1.
      return 1;
    }
  }
  // AVI and unregistered files are counted as media files by a component of their own.
  TVavevOdIO io(nullptr);
  const int32_t frames = io.OpenMediaFile(FileName);
  io.CloseMediaFile();
  return frames;
}
