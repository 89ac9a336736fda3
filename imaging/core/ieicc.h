// One ICC colour profile: the raw bytes found in an image file (JPEG APP2, TIFF profile tag) or
// the standard sRGB profile, and the conversion of pixel rows from this profile to another
// through the colour-management layer. The I/O parameters own an input profile (from the file)
// and an output profile (sRGB); the colour-conversion hook converts rows through them.
//
// Stream form: int32 length (little-endian) and the bytes, or, "raw only", the rest of the
// stream. The length is checked against what the stream holds before anything is allocated.
// Nothing here raises on a bad profile: it is refused (IsValid false, the reason in LastError)
// and the caller falls back to its own conversion.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/core/iedefs.h"

class TStream;

// Pixel layouts a conversion reads and writes.
enum TIEColorSpace : int32_t
{
  iecmsRGB = 0,      // 3 bytes red, green, blue
  iecmsBGR = 1,      // 3 bytes blue, green, red
  iecmsCMYK = 2,     // 4 bytes, inverted (255 = no ink)
  iecmsCMYK6 = 3,    // 6 bytes, the first four are C, M, Y, K
  iecmsCIELab = 4,   // 3 bytes L, a, b (a and b offset by 128)
  iecmsGray8 = 5,    // 1 byte
  iecmsRGB48 = 6,    // 3 words red, green, blue, native order
  iecmsRGB48_SE = 7, // the same with the bytes of each word swapped
  iecmsYCBCR = 8,    // 3 bytes
};

class TIEICC : public TObject
{
public:
  TIEICC();
  ~TIEICC() override;
  TIEICC(const TIEICC&) = delete;
  TIEICC& operator=(const TIEICC&) = delete;

  bool LoadFromBuffer(const void* Buffer, int Length);
  void Clear();
  bool IsValid() const { return FProfile != nullptr; }
  void SaveToStream(TStream* Stream, bool RawOnly) const;
  // Raises EReadError when the stored length is negative or beyond what the stream holds.
  bool LoadFromStream(TStream* Stream, bool RawOnly);
  bool Assign(const TIEICC* Source);

  bool OpenProfileFromRaw();
  void CloseProfileFromRaw();
  void FreeTransform();

  bool Assign_sRGBProfile();
  void Assign_LabProfile(double WhiteX, double WhiteY, double WhiteZ);
  void Assign_LabProfileFromTemp(int Temperature);
  void Assign_LabProfileD50();
  void Assign_XYZProfile();

  // Converts Count pixels of InputLayout at Input into OutputLayout at Output (which may be
  // Input itself) from this profile to Dest's.
  bool Transform(TIEICC* Dest, int InputLayout, int OutputLayout, int ParamA, int ParamB, const void* Input,
                 void* Output, int Count);
  // Row by row from Source into Target (given Source's size) or in place.
  bool Apply(TIEBaseBitmap* Source, int InputLayout, TIEBaseBitmap* Target, int OutputLayout, TIEICC* Dest,
             int ParamA, int ParamB);
  bool Apply2(TIEBaseBitmap* Bitmap, int InputLayout, int OutputLayout, TIEICC* Dest, int ParamA, int ParamB);

  const uint8_t* Raw() const { return FRaw.data(); }
  int RawLength() const { return static_cast<int>(FRaw.size()); }
  bool Applied() const { return FApplied; }
  // Why the last profile was refused or the last conversion failed; empty after success.
  const std::string& LastError() const { return FLastError; }

private:
  bool RowsFit(TIEBaseBitmap* Bitmap, int Layout, const char* Role);

  std::vector<uint8_t> FRaw;
  void* FProfile = nullptr;
  bool FApplied = false;
  int32_t FInputLayout = 0;
  int32_t FOutputLayout = 0;
  int32_t FParamA = 0;
  int32_t FParamB = 0;
  void* FTransform = nullptr;
  // Identity of the opened profile, so a cached transform is kept only for the same destination.
  uint64_t FSerial = 0;
  uint64_t FDestSerial = 0;
  // Making the transform for the remembered key failed; cleared with another key or profile.
  bool FTransformFailed = false;
  std::string FLastError;
};
