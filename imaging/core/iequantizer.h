// The colour quantizer: chooses a palette of at most N colours for an image and maps colours
// of that image to palette indexes. By the image it takes its own palette (ie8p), an even gray
// ramp (gray images), the exact list of its colours when they fit, a median cut (fewer than 128
// colours) or a NeuQuant self-organising network (128 and more).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/core/iedefs.h"

class TIEBitmap;
struct TIEMedianCut;
struct TIENeuQuant;

class TIEQuantizer : public TObject
{
public:
  // Writes the palette into ColorMap[0 .. min(NCol, ColorMapHigh + 1) - 1] (entries past the
  // colours produced keep their values). Quality -1 chooses the sampling factor from the image
  // size; Method is kept for callers and changes nothing.
  TIEQuantizer(TIEBitmap* Bitmap, TRGB* ColorMap, int ColorMapHigh, int NCol, int Quality, int Method);
  ~TIEQuantizer() override;
  TIEQuantizer(const TIEQuantizer&) = delete;
  TIEQuantizer& operator=(const TIEQuantizer&) = delete;

  // The palette index for a colour of the image (-1 for a colour the exact table lacks).
  int GetRGBIndex(TRGB Color);

  // Which way was taken (for tests): 0 NeuQuant, 1 median cut, 2 exact, 3 gray ramp, 4 palette.
  int Way() const { return FWay; }
  int SampleFactor() const { return FSampleFactor; }

private:
  bool BuildExactTable(TRGB* ColorMap, int Room);

  TIEBitmap* FBitmap;
  int FWay = 4;
  int FN = 0;
  int FSampleFactor = 0;
  int FExactCount = 0;
  std::unique_ptr<TRGB[]> FExact;
  std::unique_ptr<TIEMedianCut> FMedianCut;
  std::unique_ptr<TIENeuQuant> FNeuQuant;
  std::unique_ptr<TRGB[]> FPalette; // the ie8p image's palette
  int FPaletteLen = 0;
  std::vector<int> FGrayIndex; // the gray ramp's entry nearest each level
  // One-entry cache of the exact table's last answer.
  uint32_t FLastColor = 0xFFFFFFFF;
  int FLastIndex = -1;
};

// The median cut on its own, over a TIEBitmap or a platform TBitmap of 24-bit rows.
TIEMedianCut* CreateMedianCutQuantizer(TObject* Image, TRGB* ColorMap, int NCol);
int MedianCutFindIndex(TIEMedianCut* State, TRGB Color);
void FreeMedianCutQuantizer(TIEMedianCut* State);

// The automatic sampling factor of NeuQuant for an image of Pixels pixels (Quality -1), or the
// factor of an explicit quality.
int IEQuantizerSampleFactor(int64_t Pixels, int Quality);
