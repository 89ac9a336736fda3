// The processing-previews dialog without its windows: the fourteen pages (their order, tags,
// captions and undo captions), the values each page works with, the load step that takes them
// from the caller's parameter record, the operation a page runs on a bitmap (the same kernels
// a program calls, with the values as given) and the write-back into the record. The dialog's
// form (iepreviews.h) keeps one TPreviewsValues and calls these.
#pragma once

#include <cstdint>
#include <string>

#include "imaging/core/iedefs.h"
#include "imaging/core/ieprogress.h"
#include "imaging/proc/iefilter3x3.h"
#include "imaging/proc/ieipdialogparams.h"
#include "imaging/proc/ietone.h"
#include "platform/graphics/graphics.h"
#include "platform/rtl/types.h"

class TIEBitmap;
struct TIELut3;
class TIEFtImage;

// The tags of the pages, as the form numbers them.
enum TPreviewsTag : uint8_t
{
  ptNone,
  ptContrast,
  ptHSL,
  ptRGB,
  ptUserFilter,
  ptHSV,
  ptEqualize,
  ptBumpMap,
  ptLens,
  ptWave,
  ptMorph,
  ptRotate,
  ptFFT,
  ptGamma,
  ptSharpen
};
constexpr int PreviewsPageCount = 14;

struct TPreviewsPageInfo
{
  TPreviewsTag Tag;
  const char* Caption; // designed tab caption
  TPreviewEffect Effect;
  const char* UndoCaption;
  // The source view may zoom on this page (else it is fitted and stays whole).
  bool Zoom;
};

// In page-control order.
extern const TPreviewsPageInfo PreviewsPages[PreviewsPageCount];
const TPreviewsPageInfo& PreviewsPageOf(TPreviewsTag Tag);

// The ranges the page controls keep values in.
namespace PreviewsRange {
constexpr int ContrastMin = -100, ContrastMax = 100;
constexpr int HueMin = -180, HueMax = 180;
constexpr int PercentMin = -100, PercentMax = 100;
constexpr int RGBMin = -255, RGBMax = 255;
constexpr int GammaMin = 1, GammaMax = 100; // tenths
constexpr int SharpenMin = 1, SharpenMax = 50;
constexpr int WindowMin = 1, WindowMax = 64;         // sharpen and morph windows
constexpr int RotateMin = -18000, RotateMax = 18000; // hundredths of a degree
constexpr int FilterMin = -100, FilterMax = 100;     // the up-downs of the kernel cells
} // namespace PreviewsRange

struct TPreviewsValues
{
  int32_t MeanRed = 0, MeanGreen = 0, MeanBlue = 0;
  int32_t ContrastValue = 0, BrightnessValue = 0;
  int32_t HslHue = 0, HslSat = 0, HslLum = 0;
  int32_t HsvHue = 0, HsvSat = 0, HsvVal = 0;
  int32_t RgbRed = 0, RgbGreen = 0, RgbBlue = 0;
  TGraphFilter UserFilter{{{0, 0, 0}, {0, 1, 0}, {0, 0, 0}}, 0};
  TRGB ThresholdDown{0, 0, 0}, ThresholdUp{255, 255, 255}, EqualizeDown{0, 0, 0}, EqualizeUp{255, 255, 255};
  bool AutoEqualize = false; // the "Equalize" button down
  int32_t BumpLeft = 0, BumpTop = 0, BumpWidth = 0, BumpHeight = 0;
  TRGB BumpColor{255, 255, 255};
  int32_t BumpSrc = 0;
  int32_t LensLeft = 0, LensTop = 0, LensWidth = 0, LensHeight = 0;
  double LensRef = 1.7;
  int32_t WaveAmplitude = 0, WaveLength = 0, WavePhase = 0;
  bool WaveReflect = false;
  int32_t MorphFilter = 0, MorphWinSize = 1;
  double RotateAngle = 0;
  bool FlipHor = false, FlipVer = false;
  int32_t GammaPos = 10; // the gamma trackbar, tenths
  TIEChannels GammaChannels{iecRed, iecGreen, iecBlue};
  int32_t SharpenAmount = 1, SharpenSize = 4;
  bool FFTGray = true;
  // The spectrum selection, in spectrum pixels; none while Left < 0.
  TRect FFTSel{-1, -1, -1, -1};
};

// Where the bitmap an operation runs on lies against the source image: the source itself
// (Result false), or the result view's copy of the source view's visible part at zoom Z
// percent scrolled to (VX, VY) displayed pixels.
struct TPreviewsScale
{
  bool Result = false;
  double Z = 100;
  int VX = 0, VY = 0;
};

// The page's load step: its values from the record, kept within what its controls can show
// (a record may hold any value). Source is the source view's image (the contrast means, the
// centred light and lens).
void PreviewsLoadPage(TPreviewsTag Tag, const TIPDialogParams& Record, TIEBitmap* Source, TPreviewsValues& V);
// The page's operation on a whole ie24RGB bitmap. Background fills what a rotation uncovers.
// The FFT page is run by PreviewsFFTTrial and PreviewsFFTCommit.
// The channel tables of a page whose run maps every pixel by its own channels (contrast,
// gamma): one pass through them gives the bytes of the page's kernels. False on other pages.
bool PreviewsPageLut(TPreviewsTag Tag, const TPreviewsValues& V, TIELut3& Lut);
void PreviewsApply(TPreviewsTag Tag, TIEBitmap* Bitmap, const TPreviewsValues& V, const TPreviewsScale& Scale,
                   TProgressRec& Progress, TColor Background);
// The page's values into the record.
void PreviewsWriteBack(TPreviewsTag Tag, const TPreviewsValues& V, TIPDialogParams& Record);

// The 128-pixel copy's size for a W x H source (at least one pixel each way).
void PreviewsSmallSize(int W, int H, int& SW, int& SH);
// The trial on the FFT page: the spectrum of Ft (with the selection cleared) into Spectrum and
// the inverse transform into Result; Ft itself is left as it was.
void PreviewsFFTTrial(TIEFtImage* Ft, const TRect& Sel, TIEBitmap* Spectrum, TIEBitmap* Result,
                      const TIEProgressEvent& OnProgress);
// The commit on the FFT page: Source transformed whole, the selection (taken on a spectrum of
// side SmallSide) cleared at the full transform's scale, transformed back into Source.
void PreviewsFFTCommit(TIEBitmap* Source, bool Gray, const TRect& Sel, int SmallSide,
                       const TIEProgressEvent& OnProgress);

// The HSV page's hue offset that turns BaseHue into NewHue, the shorter way round.
int PreviewsHueOffset(int BaseHue, int NewHue);
// A typed angle as the rotate page keeps it: hundredths cut toward zero, within -180..180
// (computed so that every two-decimal angle keeps its hundredths).
double PreviewsRotateAngle(double Typed);
// A real as the pages show it: general format, up to 15 significant digits, the user's decimal
// separator (the locale's, as the edits read it back).
std::string PreviewsRealText(double Value);
