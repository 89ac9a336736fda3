// TRulerBox: a graduated scale with grips the user drags along it. Positions are ruler units,
// mapped to pixels by DotPerUnit and the scroll offset ViewPos; every grip keeps to its own
// range and the view to its own. All drawing goes into an off-screen 24-bit bitmap that Paint
// copies to the window.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/graphics/canvas.h"
#include "platform/ui/controls.h"

class TTimer;

enum TGripKind : uint8_t
{
  gkTriangle,
  gkLeftTriangle,
  gkRightTriangle,
  gkArrow,
  gkArrow2
};
enum TGripsDir : uint8_t
{
  gdUp,
  gdDown
};
enum TRulerDir : uint8_t
{
  rdHorizontal,
  rdVertical
};

struct TRulerGrip
{
  double GripPos = 0;
  TColor GripColor = clBtnFace;
  TGripKind GripKind = gkTriangle;
  double GripMin = 0;
  // No limits while GripMax <= GripMin.
  double GripMax = 0;
};
static_assert(sizeof(TRulerGrip) == 32);

using TRulerPosChangeEvent = std::function<void(TObject* Sender, int Grip)>;
using TRulerGripClickEvent = std::function<void(TObject* Sender, int Grip)>;
using TRulerGripDblClickEvent = std::function<void(TObject* Sender, int Grip)>;
using TRulerClickEvent = std::function<void(TObject* Sender, double ps)>;

class TRulerBox : public TCustomControl
{
public:
  explicit TRulerBox(TComponent* AOwner);
  ~TRulerBox() override;

  double ViewPos() const { return FViewPos; }
  void SetViewPos(double Value);
  TColor Background() const { return FBackground; }
  void SetBackground(TColor Value);
  int GripBaseDim() const { return FGripBaseDim; }
  void SetGripBaseDim(int Value);
  TGripsDir GripsDir() const { return FGripsDir; }
  void SetGripsDir(TGripsDir Value);
  bool Ruler() const { return FRuler; }
  void SetRuler(bool Value);
  // Scale, tick and label spacings must be positive and finite: other values are ignored, so
  // the scale never divides by zero nor draws an endless series of ticks.
  double DotPerUnit() const { return FDotPerUnit; }
  void SetDotPerUnit(double Value);
  double Frequency() const { return FFrequency; }
  void SetFrequency(double Value);
  double LabelFreq() const { return FLabelFreq; }
  void SetLabelFreq(double Value);
  TColor RulerColor() const { return FRulerColor; }
  void SetRulerColor(TColor Value);
  TRulerDir RulerDir() const { return FRulerDir; }
  void SetRulerDir(TRulerDir Value);
  // The view's range; no limits while ViewMin >= ViewMax. Setting one also sets every grip's
  // limit of that side (without moving the grips).
  double ViewMin() const { return FViewMin; }
  void SetViewMin(double Value);
  double ViewMax() const { return FViewMax; }
  void SetViewMax(double Value);
  // DotPerUnit follows the size so that ViewMin .. ViewMax fills the control (while that range
  // is empty, DotPerUnit stays as it is).
  bool FitInView() const { return FFitInView; }
  void SetFitInView(bool Value);
  int GripsCount() const { return static_cast<int>(FGrips.size()); }
  void SetGripsCount(int Value);
  bool HexLabels() const { return FHexLabels; }
  void SetHexLabels(bool Value);
  // The labels' font; a change redraws. A font set on the control
  // (or reached from its parent, ParentFont) becomes it.
  TFont* Font() { return &FFont; }

  TRulerPosChangeEvent OnRulerPosChange;
  TRulerGripClickEvent OnRulerGripClick;
  TRulerGripDblClickEvent OnRulerGripDblClick;
  TRulerClickEvent OnRulerClick;

  // Per grip: an index past the list gives 0 from a getter and is ignored by a setter; a
  // negative index throws EListError.
  double GetGripsPos(int Index) const;
  void SetGripsPos(int Index, double Value);
  TColor GetGripsCol(int Index) const;
  void SetGripsCol(int Index, TColor Value);
  TGripKind GetGripsKind(int Index) const;
  void SetGripsKind(int Index, TGripKind Value);
  double GetGripsMin(int Index) const;
  void SetGripsMin(int Index, double Value);
  double GetGripsMax(int Index) const;
  void SetGripsMax(int Index, double Value);

  // The pixel along the ruler of a grip, of a value.
  int GetXGripPos(int Index) const;
  int ValueToPixel(double Value) const;
  // The last grip whose rectangle holds the point, or -1.
  int GetClickedGrip(int X, int Y) const;
  void GetGripRect(int Index, TRect& R) const;
  void GetGripPoly(int Index, std::vector<TPoint>& Points) const;
  int GetRulerHeight() const;
  double GetWidthInUnit() const;
  void AdjustGripLimits(int Index);
  void AdjustViewLimits();

  void Update() override;
  void RepaintGrips();
  void RepaintRuler();
  // The off-screen picture (24 bits per pixel, the control's client size as bounded by
  // BoundedSurfaceSize).
  TBitmap* Bitmap() const { return FBitmap.get(); }
  // True while a grip dragged past an end scrolls the view.
  bool AutoScrolling() const;
  // The label written at a ruler value.
  std::string LabelText(double Value) const;

protected:
  void FontChanged() override;
  void Paint() override;
  void Resize() override;
  void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
  void MouseMove(TShiftState Shift, int X, int Y) override;
  void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) override;

private:
  TRulerGrip* GripAt(int Index);
  const TRulerGrip* GripAt(int Index) const;
  int Length() const;
  int Along(int X, int Y) const { return FRulerDir == rdHorizontal ? X : Y; }
  // Update for a change that can only alter the grips' band (Scale false) or the scale's
  // (Grips false); both are drawn when either alone would differ from a full redraw.
  void Redraw(bool Grips, bool Scale);
  void DrawTicks(TCanvas* C, double F, int TickLen, bool Labels);
  int LabelWidth(TCanvas* C, const std::string& Text);
  void ScrollStep();

  std::unique_ptr<TBitmap> FBitmap;
  std::unique_ptr<TTimer> FScrollTimer;
  TFont FFont;
  std::vector<TRulerGrip> FGrips;
  double FViewPos = 0;
  TColor FBackground = clBtnFace;
  int FGripBaseDim = 12;
  TGripsDir FGripsDir = gdUp;
  bool FRuler = true;
  double FDotPerUnit = 1.0;
  double FFrequency = 10.0;
  double FLabelFreq = 40.0;
  TColor FRulerColor = clBtnFace;
  TRulerDir FRulerDir = rdHorizontal;
  double FViewMin = 0, FViewMax = 0;
  bool FFitInView = false;
  bool FHexLabels = false;
  // The drag: the grip pressed (-1 none), the press point, the grip's pixel at the press and
  // the pointer's last coordinate along the ruler.
  bool FCaptured = false;
  int FPressed = -1;
  TPoint FPressPt{};
  int FPressPix = 0;
  int FLastAlong = 0;
  // The labels' widths, by text, in the font they were measured in: every change of a grip or
  // of the view draws the same labels again, and measuring one shapes its text. Held in place;
  // another font (name, height, style, character set, turn, resolution) empties the table.
  struct TLabelWidth
  {
    std::array<char, 32> Text;
    uint8_t Length = 0;
    int Width = -1;
  };
  std::array<TLabelWidth, 128> FLabelWidths;
  std::string FLabelFontName;
  int FLabelFontHeight = 0, FLabelFontOrientation = 0, FLabelFontPPI = 0;
  TFontStyles FLabelFontStyle = 0;
  uint8_t FLabelFontCharset = 0;
  // The height of a label's cell in that font (-1 not measured yet), and whether the last
  // drawing of the scale kept its labels inside its band (see Redraw).
  int FLabelCellHeight = -1;
  bool FScaleApart = false;
};
