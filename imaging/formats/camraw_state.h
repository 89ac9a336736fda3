// The state one camera RAW decode works on, shared by identification (camraw_ident.cpp), the
// sensor loaders (camraw_loaders.cpp) and development (camraw_develop.cpp). Everything is per
// call: decodes run in parallel without locks.
//
// Reads past the end of the file give zero bytes but are counted; a loader that needed more
// than a few such bytes fails as truncated (the bit readers look a few bytes ahead, so a handful
// is normal at the very end).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "imaging/core/iebytes.h"
#include "imaging/core/ieprogress.h"
#include "imaging/formats/iecodecio.h"
#include "platform/rtl/streams.h"

struct TRawState;
using TRawLoader = void (*)(TRawState&);

struct TRawState
{
  // Input through a buffer of our own (the loaders read bytes and bits one at a time).
  TStream* Stream = nullptr;
  int64_t Size = 0;
  // Read ahead; filled before it is read, so never cleared.
  static constexpr int64_t kBufSize = 65536;
  std::unique_ptr<uint8_t[]> Buf = std::make_unique_for_overwrite<uint8_t[]>(kBufSize);
  int64_t BufStart = 0; // stream position of Buf[0]
  int BufFill = 0, BufIndex = 0;
  // The bytes the next refill reads: small after a seek and doubling while the reading goes on,
  // so that a directory walk that jumps for every field (a few bytes each) does not copy the
  // whole buffer each time, and sensor data still comes in whole buffers.
  int64_t BufNext = 4096;
  int64_t Overrun = 0; // bytes asked for past the end of the file

  uint16_t Order = 0x4949;
  std::string Make, Model, Model2;
  int32_t Timestamp = 0;
  int64_t DataOffset = 0, CurveOffset = 0, CurveLength = 0, StripOffset = 0;
  int32_t Compression = 0, Photometric = 0;
  int32_t RawHeight = 0, RawWidth = 0, TopMargin = 0, LeftMargin = 0, Height = 0, Width = 0;
  int32_t Colors = 3, Black = 0, Maximum = 0x4000;
  bool IsCanon = false, UseSecondary = false, IsFoveon = false, UseMatrix = false, IsCIFF = false;
  int32_t Flip = 0, XMag = 1, YMag = 1;
  bool ZeroAfterFF = false;
  uint32_t Filters = 0;
  int16_t White[8][8] = {};
  TRawLoader Loader = nullptr;
  float CameraRed = 0, CameraBlue = 0;
  float PreMul[4] = {1, 1, 1, 1};
  float Coeff[3][4] = {};
  int32_t CanonTable = 0;
  int32_t LastIFDWidth = 0, LastIFDHeight = 0;

  // User options.
  float Gamma = 0.6f, Bright = 1, RedScale = 1, BlueScale = 1;
  bool FourColorRGB = false, QuickInterpolate = true, UseAutoWB = false, UseCameraWB = false;
  bool DocumentMode = false;
  TProgressRec Progress;

  // The sensor samples: IHeight x IWidth pixels of four 16-bit channels.
  std::vector<std::array<uint16_t, 4>> Image;
  int32_t IHeight = 0, IWidth = 0, Shrink = 0;
  bool FujiLayout = false;

  // Bit reader.
  uint32_t BitBuf = 0;
  int VBits = 0;
  // Huffman trees: nodes of (branch 0, branch 1, leaf value); -1 no branch.
  struct TNode
  {
    int32_t B[2] = {-1, -1};
    int32_t Leaf = 0;
  };
  std::vector<TNode> Tree;
  std::vector<uint16_t> Curve = std::vector<uint16_t>(4096);

  // ---- stream services ----
  void Seek(int64_t Pos)
  {
    if (Pos >= BufStart && Pos <= BufStart + BufFill) {
      BufIndex = int(Pos - BufStart);
    } else {
      BufStart = Pos;
      BufFill = BufIndex = 0;
      BufNext = 4096;
    }
  }
  int64_t Tell() const { return BufStart + BufIndex; }
  int Get()
  {
    if (BufIndex >= BufFill && !Refill()) {
      if (++Overrun > 1024) IECodecFail("Camera RAW: the file ends inside the sensor data");
      return 0;
    }
    return Buf[size_t(BufIndex++)];
  }
  // -1 at the end of the file (for loaders that stop there).
  int GetOrEnd() { return BufIndex >= BufFill && !Refill() ? -1 : Buf[size_t(BufIndex++)]; }
  void Read(void* Out, int64_t Count)
  {
    auto* o = static_cast<uint8_t*>(Out);
    while (Count > 0) {
      if (BufIndex >= BufFill && !Refill()) {
        // Past the end: zeros, counted as the single-byte reads are.
        for (; Count > 0; Count--)
          *o++ = uint8_t(Get());
        return;
      }
      const int64_t n = std::min<int64_t>(Count, BufFill - BufIndex);
      std::memcpy(o, &Buf[size_t(BufIndex)], size_t(n));
      BufIndex += int(n);
      o += n;
      Count -= n;
    }
  }
  void Skip(int64_t Count) { Seek(Tell() + Count); }
  uint16_t Get2()
  {
    const uint8_t b[2] = {uint8_t(Get()), uint8_t(Get())};
    return IEGet16(b, Order == 0x4949);
  }
  uint32_t Get4()
  {
    const uint8_t b[4] = {uint8_t(Get()), uint8_t(Get()), uint8_t(Get()), uint8_t(Get())};
    return IEGet32(b, Order == 0x4949);
  }
  bool Refill();
  // A zero-terminated text of at most N bytes at the position.
  std::string Text(int N);

  // ---- bits and codes ----
  uint32_t GetBits(int N);
  void ResetBits() { GetBits(-1); }
  // Canonical Huffman tree from 16 counts and the Symbols symbols that follow; returns its root.
  int32_t MakeTree(const uint8_t* Source, int Symbols);
  int32_t NewNode();
  int32_t Decode(int32_t Root);
  // A difference of N bits with JPEG's sign rule.
  int32_t Diff(int N);

  // ---- storing samples ----
  int FC(int Row, int Col) const { return int(Filters >> ((((Row << 1) & 14) + (Col & 1)) << 1) & 3); }
  std::array<uint16_t, 4>& Px(int Row, int Col)
  {
    return Image[size_t(Row >> Shrink) * size_t(IWidth) + size_t(Col >> Shrink)];
  }
  // A sample at image position (Row, Col) when it lies inside the image, held to 16 bits (a
  // tone curve's entry shifted up may pass them; wrapped it would turn the brightest dark).
  void Put(int Row, int Col, int Value)
  {
    if (unsigned(Row) < unsigned(Height) && unsigned(Col) < unsigned(Width))
      Px(Row, Col)[size_t(FC(Row, Col))] = uint16_t(std::clamp(Value, 0, 0xFFFF));
  }
  void LoaderProgress(int Done, int Rows)
  {
    if (Progress.fOnProgress && Rows > 0) Progress.Report(int32_t(Done * (100.0 / Rows / 2)));
  }
  bool Starts(const std::string& S, const char* P) const { return S.rfind(P, 0) == 0; }
};

// Identification: true when the stream holds a camera RAW file this decoder knows, with the
// state filled and a loader chosen. A header number past its field's range fails (IECodecFail)
// with the field and the value.
bool IERawIdentify(TRawState& S);
// The loaders identification chooses from.
namespace rawload {
void CanonCompressed(TRawState&);
void LosslessJpeg(TRawState&);
void NikonCompressed(TRawState&);
void Nikon12(TRawState&);
void Canon600(TRawState&);
void CanonA5(TRawState&);
void Nikon950(TRawState&);
void Fuji45(TRawState&);
void FujiS5000(TRawState&);
void FujiS7000(TRawState&);
void FujiF700(TRawState&);
void UnpackedBE0(TRawState&);
void UnpackedBE2(TRawState&);
void UnpackedBEm2(TRawState&);
void UnpackedBEm4(TRawState&);
void UnpackedLE2(TRawState&);
void Plain12(TRawState&);
void Olympus12(TRawState&);
void EightBit(TRawState&);
void Nucore(TRawState&);
void KodakEasy(TRawState&);
void Ixpress(TRawState&);
void Foveon(TRawState&);
void KodakAdaptive(TRawState&);
void KodakYCbCr(TRawState&);
void Swapped12(TRawState&);
void Casio10(TRawState&);
void Rollei(TRawState&);
void KodakJpeg(TRawState&);
void DC120(TRawState&);
void KodakRadial(TRawState&);
// Data scrambled with a key of the camera's own (Sony DSC-F828, Phase One): identified, refused.
void Scrambled(TRawState&);
} // namespace rawload
// The interpolation Foveon sensors get in place of white balance and demosaicing.
void IERawFoveonInterpolate(TRawState& S);
// The bytes a loader needs at least for the image it is asked for, so that a header that
// promises more than the file holds is refused before anything is allocated.
int64_t IERawMinimumBytes(const TRawState& S);
