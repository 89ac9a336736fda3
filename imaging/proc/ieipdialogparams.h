// The processing-previews dialog's settings: the set of pages it shows, and the record of the
// last values of every page, which a program keeps between showings, reads and writes by
// keyword, and stores as a fixed little-endian block of 221 bytes (no header).
#pragma once

#include <cstdint>
#include <string>

#include "imaging/core/iedefs.h"
#include "imaging/proc/iefilter3x3.h"
#include "platform/rtl/classes.h"

class TStream;

enum TPreviewEffect : uint8_t
{
  peAll,
  peContrast,
  peHSV,
  peHSL,
  peRGB,
  peUserFilt,
  peEqualize,
  peBumpMap,
  peLens,
  peWave,
  peMorph,
  peRotate,
  peFFT,
  peGamma,
  peSharpen
};

// A set of TPreviewEffect: bit i stands for value i.
using TPreviewEffects = uint16_t;
constexpr TPreviewEffects PreviewEffectBit(TPreviewEffect E)
{
  return static_cast<TPreviewEffects>(1u << E);
}

class TIPDialogParams : public TObject
{
public:
  static constexpr int BlockSize = 221;

  // Every field at its default.
  TIPDialogParams();

  int32_t CONTRAST_CONTRAST = 0;
  int32_t CONTRAST_BRIGHTNESS = 0;
  int32_t HSV_H = 0, HSV_S = 0, HSV_V = 0;
  int32_t HSL_H = 0, HSL_S = 0, HSL_L = 0;
  int32_t RGB_R = 0, RGB_G = 0, RGB_B = 0;
  TGraphFilter USERFILTER{{{0, 0, 0}, {0, 1, 0}, {0, 0, 0}}, 0};
  TRGB EQUALIZATION_THRESHOLDDOWN{0, 0, 0};
  TRGB EQUALIZATION_THRESHOLDUP{255, 255, 255};
  TRGB EQUALIZATION_EQDOWN{0, 0, 0};
  TRGB EQUALIZATION_EQUP{255, 255, 255};
  int32_t BUMPMAP_LEFT = 0, BUMPMAP_TOP = 0, BUMPMAP_WIDTH = 150, BUMPMAP_HEIGHT = 150;
  TRGB BUMPMAP_COL{255, 255, 255};
  int32_t BUMPMAP_SRC = 0;
  bool BUMPMAP_AUTO = true;
  int32_t LENS_LEFT = 0, LENS_TOP = 0, LENS_WIDTH = 150, LENS_HEIGHT = 150;
  double LENS_REF = 1.7;
  bool LENS_AUTO = true;
  int32_t WAVE_AMPLITUDE = 10, WAVE_WAVELENGTH = 10, WAVE_PHASE = 0;
  bool WAVE_REFLECT = false;
  int32_t MORPH_FILTER = 0, MORPH_WINSIZE = 1;
  double ROTATE_ANGLE = 0;
  double GAMMACORRECTION_VALUE = 1.0;
  int32_t SHARPEN_SHARPEN = 1, SHARPEN_SIZE = 4;
  int32_t FFT_LEFT = -1, FFT_TOP = -1, FFT_RIGHT = -1, FFT_BOTTOM = -1;
  bool FFT_GRAYSCALE = true;

  // The keyword is taken without control characters and in any case. An unknown keyword gives
  // "INVALID PROPERTY"; SetProperty ignores it. "USERFILTER_VALUES" followed by a row and a
  // column digit (each 0..2, a missing or other character counting as 0) addresses one value
  // of the kernel.
  std::string GetProperty(const std::string& Keyword) const;
  void SetProperty(const std::string& Keyword, const std::string& Value);

  // The 221-byte block at the stream's position; padding bytes are zero.
  void SaveToStream(TStream* Stream) const;
  // Reads what is there: a shorter stream fills only the leading part of the block. A Boolean
  // byte other than 0 reads as true.
  void LoadFromStream(TStream* Stream);
  // Written through a new file renamed over FileName only when whole (EFCreateError else).
  void SaveToFile(const std::string& FileName) const;
  // A file that cannot be opened raises EFOpenError and changes nothing.
  void LoadFromFile(const std::string& FileName);

  // The block as bytes, and the fields from (the leading part of) one.
  void ToBlock(uint8_t (&Block)[BlockSize]) const;
  void FromBlock(const uint8_t* Block, size_t Size);
};
