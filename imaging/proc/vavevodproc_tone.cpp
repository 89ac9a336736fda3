// The colour and tone operations of the processing component: 3x3 filters, colour and tone
// operations, histograms and measurements, colour balance, automatic enhancement and tone and
// channel adjustments. Each runs its kernel inside the processing bracket.
#include "imaging/proc/vavevodproc.h"

#include "imaging/core/iemask.h"
#include "imaging/proc/iefilter3x3.h"
#include "imaging/proc/iehistogram.h"
#include "imaging/proc/ieprocbase.h"
#include "imaging/proc/ietone.h"
#include "platform/graphics/graphics.h"

namespace {
std::string Join(std::initializer_list<int> Values)
{
  std::string s;
  for (int v : Values)
    s += (s.empty() ? "" : ",") + std::to_string(v);
  return s;
}
} // namespace

void TVavevOdProc::RunInBracket(TIEPixelFormatSet Formats, const std::string& Caption, bool Finish,
                                const std::function<void(TIEBitmap*, int, int, int, int)>& Kernel)
{
  int x1, y1, x2, y2;
  TIEBitmap* proc = nullptr;
  TIEMask* mask = nullptr;
  if (!BeginImageProcessing(Formats, x1, y1, x2, y2, Caption, proc, mask))
    return;
  try {
    Kernel(proc, x1, y1, x2, y2);
  } catch (...) {
    // The box copy of a masked selection is the bracket's to free.
    if (proc != FIEBitmap)
      delete proc;
    throw;
  }
  EndImageProcessing(proc, mask);
  if (Finish)
    DoFinishWork();
}

// ---- 3x3 filters ----

void TVavevOdProc::ApplyFilter(const TGraphFilter& Filter)
{
  RunInBracket({ie24RGB}, "ApplyFilter", false, [&](TIEBitmap* b, int x1, int y1, int x2, int y2) {
    TProgressRec r = Progress();
    _ApplyFilter(b, Filter, x1, y1, x2, y2, r);
  });
}

void TVavevOdProc::ApplyFilterPreset(int Index)
{
  if (const TGraphFilter* f = IEGetFilter(Index))
    ApplyFilter(*f);
}

// ---- colour and tone ----

void TVavevOdProc::HSLvar(int Hue, int Saturation, int Lightness)
{
  RunInBracket({ie24RGB}, "HSLvar " + Join({Hue, Saturation, Lightness}), true,
               [&](TIEBitmap* b, int x1, int y1, int x2, int y2) {
                 _HSLvar(b, Hue, Saturation, Lightness, x1, y1, x2, y2, OnProgress, this);
               });
}

void TVavevOdProc::HSVvar(int Hue, int Saturation, int Value)
{
  RunInBracket({ie24RGB}, "HSVvar " + Join({Hue, Saturation, Value}), true,
               [&](TIEBitmap* b, int x1, int y1, int x2, int y2) {
                 _HSVvar(b, Hue, Saturation, Value, x1, y1, x2, y2, OnProgress, this);
               });
}

void TVavevOdProc::Contrast(int Amount)
{
  RunInBracket({ie24RGB}, "Contrast " + std::to_string(Amount), true,
               [&](TIEBitmap* b, int x1, int y1, int x2, int y2) {
                 int32_t r, g, bl;
                 _GetMediaContrastRGB(FIEBitmap, r, g, bl);
                 _ContrastRGB(b, Amount, r, g, bl, x1, y1, x2, y2, OnProgress, this);
               });
}

void TVavevOdProc::IntensityRGBall(int Red, int Green, int Blue)
{
  RunInBracket({ie24RGB}, "IntensityRGBall " + Join({Red, Green, Blue}), true,
               [&](TIEBitmap* b, int x1, int y1, int x2, int y2) {
                 _IntensityRGBall(b, Red, Green, Blue, x1, y1, x2, y2, OnProgress, this);
               });
}

void TVavevOdProc::Threshold(TRGB DownLimit, TRGB UpLimit, TRGB DownValue, TRGB UpValue)
{
  RunInBracket({ie24RGB}, "Threshold", true, [&](TIEBitmap* b, int x1, int y1, int x2, int y2) {
    _Threshold(b, DownLimit, UpLimit, DownValue, UpValue, x1, y1, x2, y2, OnProgress, this);
  });
}

void TVavevOdProc::Threshold2(int First, int Second, bool Red, bool Green, bool Blue)
{
  RunInBracket({ie24RGB}, "Threshold2", true, [&](TIEBitmap* b, int x1, int y1, int x2, int y2) {
    _Threshold2(b, First, Second, Red, Green, Blue, x1, y1, x2, y2, OnProgress, this);
  });
}

void TVavevOdProc::HistAutoEqualize()
{
  RunInBracket({ie24RGB}, "HistAutoEqualize", true, [&](TIEBitmap* b, int x1, int y1, int x2, int y2) {
    _HistAutoEqualize(b, x1, y1, x2, y2, OnProgress, this);
  });
}

void TVavevOdProc::HistEqualize(TRGB LowColor, TRGB HighColor)
{
  RunInBracket({ie24RGB}, "HistEqualize", true, [&](TIEBitmap* b, int x1, int y1, int x2, int y2) {
    _HistEqualize(b, LowColor, HighColor, x1, y1, x2, y2, OnProgress, this);
  });
}

void TVavevOdProc::MergeIEBitmap(TIEBitmap* Source, int Percent)
{
  RunInBracket({ie24RGB}, "Merge " + std::to_string(Percent), true,
               [&](TIEBitmap* b, int x1, int y1, int x2, int y2) {
                 _Merge(b, Source, Percent, x1, y1, x2, y2, OnProgress, this);
               });
}

void TVavevOdProc::Merge(TBitmap* Source, int Percent)
{
  if (!Source)
    return;
  TIEBitmap wrapped;
  wrapped.EncapsulateTBitmap(Source, true);
  MergeIEBitmap(&wrapped, Percent);
  DoFinishWork();
}

void TVavevOdProc::CastColorRange(TRGB BeginColor, TRGB EndColor, TRGB CastColor)
{
  RunInBracket({ie24RGB}, "CastColorRange", true, [&](TIEBitmap* b, int x1, int y1, int x2, int y2) {
    _CastColorRange(b, BeginColor, EndColor, CastColor, x1, y1, x2, y2, OnProgress, this);
  });
}

void TVavevOdProc::Fill(TRGB Color)
{
  RunInBracket({}, "Fill", true, [&](TIEBitmap* b, int x1, int y1, int x2, int y2) {
    _Fill(b, x1, y1, x2, y2, Color, OnProgress, this);
  });
}

void TVavevOdProc::GammaCorrect(double Gamma, TIEChannels Channels)
{
  // The table is one byte per channel of ie24RGB pixels: other rows would be read past their
  // end, so the image is converted (or refused) as for every ie24RGB operation.
  RunInBracket({ie24RGB}, "GammaCorrect", true,
               [&](TIEBitmap* b, int, int, int, int) { _IEGammaCorrect(b, Channels, OnProgress, this, Gamma); });
}

void TVavevOdProc::SetTransparentColors(TRGB MinColor, TRGB MaxColor, int Alpha)
{
  RunInBracket({}, "SetTransparentColors", true, [&](TIEBitmap* b, int x1, int y1, int x2, int y2) {
    _SetTransparentColors(b, x1, y1, x2, y2, MinColor, MaxColor, Alpha, OnProgress, this);
  });
}

void TVavevOdProc::RemoveRedEyes()
{
  RunInBracket({ie24RGB}, "RemoveRedEyes", true, [&](TIEBitmap* b, int x1, int y1, int x2, int y2) {
    _IERemoveRedEyes(b, x1, y1, x2, y2, OnProgress, this);
  });
}

// ---- measurements ----

TIEBitmap* TVavevOdProc::MeasuredImage(TIEPixelFormatSet Formats, TIEPixelFormat Target,
                                       std::unique_ptr<TIEBitmap>& Copy)
{
  if (!MakeConsistentBitmap({}))
    return nullptr;
  if (Formats.Empty() || Formats.Contains(FIEBitmap->GetPixelFormat()))
    return FIEBitmap;
  if (!FAutoConvertFormat)
    return nullptr;
  Copy = std::make_unique<TIEBitmap>();
  Copy->Assign(FIEBitmap);
  Copy->SetPixelFormat(Target);
  return Copy.get();
}

void TVavevOdProc::GetHistogram(THistogramItem (&Hist)[256])
{
  std::unique_ptr<TIEBitmap> copy;
  TIEBitmap* b = MeasuredImage({ie24RGB}, ie24RGB, copy);
  if (!b)
    return;
  int x1, y1, x2, y2, polyCount;
  TPoint* poly;
  TIEMask* mask;
  GetReSel(x1, y1, x2, y2, poly, polyCount, mask);
  _GetHistogram(b, Hist, x1, y1, x2, y2, mask);
}

int TVavevOdProc::CalcImageNumColors()
{
  if (!MakeConsistentBitmap({}))
    return 0;
  if (FIEBitmap->GetPixelFormat() == ie1g)
    return 2;
  if (FIEBitmap->GetPixelFormat() != ie24RGB)
    return 0;
  int x1, y1, x2, y2, polyCount;
  TPoint* poly;
  TIEMask* mask;
  GetReSel(x1, y1, x2, y2, poly, polyCount, mask);
  return _GetImageNumColors(FIEBitmap, x1, y1, x2, y2);
}

double TVavevOdProc::GetDominantColor(TRGB& Color)
{
  if (!MakeConsistentBitmap({}) || FIEBitmap->IsEmpty())
    return -1;
  double r = _GetDominantColor(FIEBitmap, Color);
  DoFinishWork();
  return r;
}

void TVavevOdProc::CalcDensityHistogram(std::vector<int32_t>& RowValues, std::vector<int32_t>& ColumnValues,
                                        int RowScale, int ColumnScale)
{
  int x1, y1, x2, y2;
  TIEBitmap* b = nullptr;
  TIEMask* mask = nullptr;
  if (!BeginImageAnalysis({}, x1, y1, x2, y2, b, mask))
    return;
  _CalcDensityHistogram(b, x1, y1, x2, y2, OnProgress, this, RowValues, ColumnValues, RowScale, ColumnScale);
  EndImageAnalysis(b);
  DoFinishWork();
}

std::unique_ptr<TIEBitmap> TVavevOdProc::GetRGBChannel(int Channel)
{
  std::unique_ptr<TIEBitmap> copy;
  TIEBitmap* b = MeasuredImage({ie24RGB}, ie24RGB, copy);
  if (!b)
    return nullptr;
  auto r = _GetRGBChannel(b, Channel, OnProgress, this);
  DoFinishWork();
  return r;
}

std::unique_ptr<TIEBitmap> TVavevOdProc::GetHSVChannel(int Channel)
{
  std::unique_ptr<TIEBitmap> copy;
  TIEBitmap* b = MeasuredImage({ie24RGB}, ie24RGB, copy);
  if (!b)
    return nullptr;
  auto r = _GetHSVChannel(b, Channel, OnProgress, this);
  DoFinishWork();
  return r;
}

void TVavevOdProc::GetRGBChannelAll(TIEBitmap* Red, TIEBitmap* Green, TIEBitmap* Blue)
{
  std::unique_ptr<TIEBitmap> copy;
  if (TIEBitmap* b = MeasuredImage({ie24RGB}, ie24RGB, copy)) {
    _GetRGBChannelAll(b, Red, Green, Blue, OnProgress, this);
    DoFinishWork();
  }
}

void TVavevOdProc::GetHSVChannelAll(TIEBitmap* Hue, TIEBitmap* Saturation, TIEBitmap* Value)
{
  std::unique_ptr<TIEBitmap> copy;
  if (TIEBitmap* b = MeasuredImage({ie24RGB}, ie24RGB, copy)) {
    _GetHSVChannelAll(b, Hue, Saturation, Value, OnProgress, this);
    DoFinishWork();
  }
}
