// THistogramBox: draws the histogram of the image held by an attached TVavevOdProc: any of the
// red, green, blue and gray channels as bars or lines, scaled to the largest count shown, with
// count and level labels and a colour bar of the level scale under the plot. PlotLeft tells
// where the plot begins, so that a ruler can be lined up under it.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/graphics/canvas.h"
#include "platform/ui/controls.h"

class TVavevOdProc;

using THistogramKind = uint8_t;
constexpr THistogramKind hkRed = 1, hkGreen = 2, hkBlue = 4, hkGray = 8;
using THistogramLabels = uint8_t;
constexpr THistogramLabels hlVertical = 1, hlHorizontal = 2;
enum THistogramStyle : uint8_t
{
  hsBars,
  hsLines
};

class THistogramBox : public TCustomControl
{
public:
  explicit THistogramBox(TComponent* AOwner);
  ~THistogramBox() override;

  // The source; cleared when it is destroyed. Setting it draws nothing: the owner updates.
  TVavevOdProc* AttachedVavevOdProc() const { return FProc; }
  void SetAttachedVavevOdProc(TVavevOdProc* Value);
  TColor Background() const { return FBackground; }
  void SetBackground(TColor Value);
  // The setters below redraw only when the value changes.
  THistogramKind HistogramKind() const { return FKind; }
  void SetHistogramKind(THistogramKind Value);
  THistogramLabels Labels() const { return FLabels; }
  void SetLabels(THistogramLabels Value);
  bool CompBar() const { return FCompBar; }
  void SetCompBar(bool Value);
  THistogramStyle HistogramStyle() const { return FStyle; }
  void SetHistogramStyle(THistogramStyle Value);
  // The gray channel's pen; a change shows at the next update.
  TColor GrayColor = clBlack;
  // The labels' font (its height also sets the colour bar's). A font set on the control
  // (or reached from its parent, ParentFont) becomes it.
  TFont* Font() { return &FFont; }

  // After each update: the control's Left plus the plot's left edge inside it.
  int32_t PlotLeft = 0;
  // How many times the picture was recomputed.
  uint64_t UpdateCount() const { return FUpdateCount; }

  void Update() override;
  TBitmap* Bitmap() const { return FBitmap.get(); }

protected:
  void FontChanged() override;
  void Paint() override;
  void Resize() override;
  void Notification(TComponent* AComponent, TOperation Operation) override;

private:
  std::unique_ptr<TBitmap> FBitmap;
  TFont FFont;
  TVavevOdProc* FProc = nullptr;
  TColor FBackground = clWhite;
  THistogramKind FKind = hkGray;
  THistogramLabels FLabels = hlVertical | hlHorizontal;
  bool FCompBar = true;
  THistogramStyle FStyle = hsBars;
  uint64_t FUpdateCount = 0;
};
