// THSVBox: picks a colour in the HSV model. The square on the left shows saturation across and
// value upwards for the current hue; the bar on the right shows every hue (red at the bottom).
// Hue is 0..359, saturation and value 0..99, converted with the library's HSV2RGB/RGB2HSV.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/graphics/canvas.h"
#include "platform/ui/controls.h"

class THSVBox : public TCustomControl
{
public:
  explicit THSVBox(TComponent* AOwner);
  ~THSVBox() override;

  // The setters clamp into range and fire no OnChange: only the user's picking does.
  int Hue() const { return FHue; }
  void SetHue(int Value);
  int Sat() const { return FSat; }
  void SetSat(int Value);
  int Val() const { return FVal; }
  void SetVal(int Value);
  uint8_t Red() const { return FRed; }
  uint8_t Green() const { return FGreen; }
  uint8_t Blue() const { return FBlue; }
  // The colour as given to SetColor (a system colour stays one), else the picked one.
  TColor Color() const { return FColor; }
  void SetColor(TColor Value);
  void SetRGB(uint8_t R, uint8_t G, uint8_t B);
  TColor Background() const { return FBackground; }
  void SetBackground(TColor Value);
  // Negative widths are ignored.
  int HueBarWidth() const { return FHueBarWidth; }
  void SetHueBarWidth(int Value);
  int BarsDistance() const { return FBarsDistance; }
  void SetBarsDistance(int Value);
  TNotifyEvent OnChange;

  // The colour of the square at a client point (the current colour right of the square).
  TColor GetColorAt(int X, int Y) const;
  // The square's width: the control's less the gap and the bar.
  int SquareWidth() const;
  TBitmap* Bitmap() const { return FBitmap.get(); }

  void DrawHue();
  void DrawValSat();
  // Inverts the grips' outlines, so a second call removes them.
  void DrawGrips();
  void XMouseMove(int X, int Y);

protected:
  void Paint() override;
  void Resize() override;
  void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
  void MouseMove(TShiftState Shift, int X, int Y) override;
  void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) override;

private:
  enum class TDrag : uint8_t
  {
    None,
    Square,
    Hue
  };
  void UpdateRGB();
  void RedrawAll();

  std::unique_ptr<TBitmap> FBitmap;
  int FHue = 0, FSat = 0, FVal = 0;
  uint8_t FRed = 0, FGreen = 0, FBlue = 0;
  TColor FColor = clBlack;
  TColor FBackground = clBtnFace;
  int FHueBarWidth = 20;
  int FBarsDistance = 5;
  TDrag FDrag = TDrag::None;
};
