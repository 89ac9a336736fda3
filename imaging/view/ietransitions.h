// The transition engine: plays the change from one picture of a view to the next. It keeps a
// start, an end and a frame picture (24-bit), and on every tick of a 1 ms timer draws the frame
// for the current position (0 to 1024 along one of three timing curves), puts it on the view's
// surface and has the view's paint event show it, until the duration has passed. Kinds 1 to 30
// are drawn here from the pictures' rows, 31 to 163 by the procedures of IETransitionList
// (ietransitionlist.cpp, ietransitionregions.cpp), 164 moves a rectangle across the view's
// full-resolution image. Frames can also be rendered one by one into a caller's bitmap.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/graphics/graphics.h"
#include "platform/rtl/classes.h"
#include "platform/rtl/types.h"

class TIEView;
class TIEBitmap;
class TTimer;
class TCanvas;

enum TIETransitionType : uint8_t
{
  iettNone,
  iettCrossDissolve,
  iettFadeOut,
  iettFadeIn,
  iettFadeOutIn,
  iettLeftRight1,
  iettLeftRight2,
  iettRightLeft1,
  iettRightLeft2,
  iettUpDown1,
  iettUpDown2, // 10
  iettDownUp1,
  iettDownUp2,
  iettFromUpLeft,
  iettFromUpRight,
  iettFromBottomLeft,
  iettFromBottomRight,
  iettMoveLeftRight1,
  iettMoveLeftRight2,
  iettMoveRightLeft1,
  iettMoveRightLeft2, // 20
  iettMoveUpDown1,
  iettMoveUpDown2,
  iettMoveDownUp1,
  iettMoveDownUp2,
  iettRandomPoints,
  iettRandomBoxes,
  iettCenter1,
  iettCenter2,
  iettCenterZoom1,
  iettCenterZoom2, // 30
  iettExpandFromLeft,
  iettExpandFromRight,
  iettExpandFromTop,
  iettExpandFromBottom,
  iettExpandFromTopLeft,
  iettExpandFromTopRight,
  iettExpandFromBottomLeft,
  iettExpandFromBottomRight,
  iettExpandInFromLeft,
  iettExpandInFromRight, // 40
  iettExpandInFromTop,
  iettExpandInFromBottom,
  iettExpandInToVerticalCenter,
  iettExpandInToHorizon,
  iettExpandInFromSides,
  iettExpandInFromTopAndBottom,
  iettExpandOutFromHorizon,
  iettExpandOutFromVerticalCenter,
  iettWipeFromTopLeft,
  iettWipeFromTopRight, // 50
  iettWipeFromBottomLeft,
  iettWipeFromBottomRight,
  iettWipeFromHorizon,
  iettWipeInFromSides,
  iettWipeOutFromVerticalCenter,
  iettBuildUpFromLeft,
  iettBuildUpFromRight,
  iettBuildUpFromTop,
  iettBuildUpFromBottom,
  iettUnrollFromLeft, // 60
  iettUnrollFromRight,
  iettUnrollFromTop,
  iettUnrollFromBottom,
  iettSlideInFromLeft,
  iettSlideInFromRight,
  iettSlideInFromTop,
  iettSlideInFromBottom,
  iettSlideInFromTopAndBottom,
  iettShrinkToTopLeft,
  iettShrinkToTopRight, // 70
  iettShrinkToBottomLeft,
  iettShrinkToBottomRight,
  iettShrinkToCenter,
  iettQuartersWipeInToCenter,
  iettQuartersExpandToCenter,
  iettQuartersSlideInToCenter,
  iettCurvedWipeFromLeft,
  iettCurvedWipeFromRight,
  iettCurvedWipeFromTop,
  iettCurvedWipeFromBottom, // 80
  iettBarsInFromLeft,
  iettBarsInFromRight,
  iettBarsFromTop,
  iettBarsFromBottom,
  iettBarsLeftThenRight,
  iettBarsRightThenLeft,
  iettBarsTopThenBottom,
  iettBarsBottomThenTop,
  iettBarsFromBothSides,
  iettBarsFromTopAndBottom, // 90
  iettShreddedFromLeft,
  iettShreddedFromRight,
  iettShreddedFromTop,
  iettShreddedFromBottom,
  iettShreddedFromTopAndLeft,
  iettShreddedFromTopAndRight,
  iettShreddedFromBottomAndLeft,
  iettShreddedFromBottomAndRight,
  iettShreddedFromHorizonAndLeft,
  iettShreddedFromHorizonAndRight, // 100
  iettShreddedFromTopAndVerticalCenter,
  iettShreddedFromBottomAndVerticalCenter,
  iettShreddedToCenter,
  iettShreddedFromCenter,
  iettShreddedInToHorizon,
  iettShreddedInToVerticalCenter,
  iettShreddedOutFromHorizon,
  iettShreddedOutFromVerticalCenter,
  iettRectangularShred,
  iettTriangularShredToTopLeft, // 110
  iettCurvedWipeFromTopLeft,
  iettCurvedWipeFromTopRight,
  iettCurvedWipeFromBottomLeft,
  iettCurvedWipeFromBottomRight,
  iettCircularWipeFromCenter,
  iettCircularWipeToCenter,
  iettCrisscrossWipeFromTopLeft,
  iettCrisscrossWipeFromTopRight,
  iettCrisscrossWipeFromBottomLeft,
  iettCrisscrossWipeFromBottomRight, // 120
  iettCrisscrossWipeBounceFromTopLeft,
  iettCrisscrossWipeBounceFromTopRight,
  iettCrisscrossWipeBounceFromBottomLeft,
  iettCrisscrossWipeBounceFromBottomRight,
  iettCrisscrossWipeFromLeftRightAndTop,
  iettCrisscrossWipeFromLeftRightAndBottom,
  iettCrisscrossWipeFromLeftTopAndBottom,
  iettCrisscrossWipeFromTopLeftRightAndBottom,
  iettCrisscrossWipeFromRightTopAndBottom,
  iettCrisscrossWipeFromBottomLeftTopRight, // 130
  iettWipeDiagonalFromTopLeft,
  iettWipeDiagonalFromTopRight,
  iettWipeDiagonalFromBottomLeft,
  iettWipeDiagonalFromBottomRight,
  iettDiagonalSweepClockwise,
  iettDiagonalSweepCounterClockwise,
  iettSweepClockwise,
  iettSweepCounterClockwise,
  iettStarburstClockwiseFromCenter,
  iettRotationalRectangle, // 140
  iettRotationalStar,
  iettSpeckledWipeFromLeft,
  iettSpeckledWipeFromRight,
  iettSpeckledWipeFromTop,
  iettSpeckledWipeFromBottom,
  iettPushLeftAndSlideOut,
  iettPushRightAndSlideOut,
  iettPushUpAndSlideOut,
  iettPushDownAndSlideOut,
  iettPushAndSqueezeLeft, // 150
  iettPushAndSqueezeRight,
  iettPushAndSqueezeUp,
  iettPushAndSqueezeDown,
  iettHorizontalBlinds,
  iettVerticalBlinds,
  iettUnevenBlindsFromLeft,
  iettUnevenBlindsFromRight,
  iettUnevenBlindsFromTop,
  iettUnevenBlindsFromBottom,
  iettRectanglesFromTheLeft, // 160
  iettRectanglesFromTheRight,
  iettRectanglesFromTheTop,
  iettRectanglesFromTheBottom,
  iettPanZoom
};

enum TIETransitionTiming : uint8_t
{
  iettLinear,
  iettExponential,
  iettLogarithmic
};

// One frame of a table effect: draws onto Canvas (which holds the previous frame) what changes
// at Progress (0 to 100) from Prev to Next, both of the frame's size; Rect is (0, 0, W, H);
// Step is 1.
using TEffectProc = void (*)(TCanvas* Canvas, TBitmap* Prev, TBitmap* Next, const TRect& Rect, int Step,
                             int Progress);
struct TEffect
{
  const char* Name;
  TEffectProc Effect; // nullptr for the engine's own kinds
};
// Record n describes kind n (1 to 163); record 0 is unused.
extern const TEffect IETransitionList[164];
constexpr int IETransitionListCount = 163;

// The generator of the random effects and regions: Random(N) gives 0 to N - 1 (0 when N <= 0).
int IETransitionRandom(int N);
void IETransitionRandomize(uint32_t Seed);

// Milliseconds of a steady clock, wrapping at 2^32 as a tick count does.
uint32_t IETickCount();

class TIETransitionEffects
{
public:
  explicit TIETransitionEffects(TIEView* View);
  ~TIETransitionEffects();
  TIETransitionEffects(const TIETransitionEffects&) = delete;
  TIETransitionEffects& operator=(const TIETransitionEffects&) = delete;

  void SetSizes(int Width, int Height);
  void Run(bool UpdateOnStop);
  void Stop();
  void PrepareBitmap(TBitmap* Before, TBitmap* After);
  void CreateBitmapFrame(int Step, TBitmap* Dest);
  void TimerEvent(TObject* Sender);

  // The engine's own kinds, each drawing position P into the frame.
  void CrossDissolve(int P);
  void FadeOut(int P);
  void FadeIn(int P);
  void FadeOutIn(int P);
  void LeftRight1(int P);
  void LeftRight2(int P);
  void RightLeft1(int P);
  void RightLeft2(int P);
  void UpDown1(int P);
  void UpDown2(int P);
  void DownUp1(int P);
  void DownUp2(int P);
  void FromUpLeft(int P);
  void FromUpRight(int P);
  void FromBottomLeft(int P);
  void FromBottomRight(int P);
  void MoveLeftRight1(int P);
  void MoveLeftRight2(int P);
  void MoveRightLeft1(int P);
  void MoveRightLeft2(int P);
  void MoveUpDown1(int P);
  void MoveUpDown2(int P);
  void MoveDownUp1(int P);
  void MoveDownUp2(int P);
  void RandomPoints(int P);
  void RandomBoxes(int P);
  void Center1(int P);
  void Center2(int P);
  void CenterZoom1(int P);
  void CenterZoom2(int P);
  void PanZoom(int P);

  TBitmap* StartBitmap() const { return FStartBitmap.get(); }
  TBitmap* EndBitmap() const { return FEndBitmap.get(); }
  TBitmap* FrameBitmap() const { return FFrameBitmap.get(); }
  int FrameWidth() const { return FFrameWidth; }
  int FrameHeight() const { return FFrameHeight; }
  bool Running() const { return FRunning; }
  int Position() const { return FPosition; }
  TTimer* Timer() const { return FTimer.get(); }
  // Position reached after t of d milliseconds along Timing (0 to 1024).
  static int PositionAt(uint32_t t, uint32_t d, TIETransitionTiming Timing);

  TIEBitmap* SourceBitmap = nullptr; // not owned: the image the pan-zoom shows
  TIETransitionType Transition = iettNone;
  uint32_t Duration = 1000;
  bool UpdateOnStop = false;
  TRect StartRect{0, 0, 0, 0}, EndRect{0, 0, 0, 0};
  TNotifyEvent OnTransitionStop;
  TIETransitionTiming Timing = iettLinear;
  // The clock the timer reads (tests replace it).
  std::function<uint32_t()> TickCount = IETickCount;

private:
  void DrawFrame(int P);
  void BuildRows();
  void FrameFrom(const std::vector<uint8_t*>& Src);
  // Copies the w x h rectangle at (sx, sy) of Src to (dx, dy) of the frame, clipped to both.
  void CopyRows(const std::vector<uint8_t*>& Src, int sx, int sy, int dx, int dy, int w, int h);
  void RedLine(int x1, int y1, int x2, int y2);
  void Fade(const std::vector<uint8_t*>& Src, int P, bool SrcWeightIsP);

  std::unique_ptr<TBitmap> FStartBitmap, FEndBitmap, FFrameBitmap;
  std::vector<uint8_t*> FStartRows, FEndRows, FFrameRows;
  int FFrameWidth = 0, FFrameHeight = 0;
  bool FRunning = false;
  // The engine holds one paint lock of the view while it plays, and releases only that one.
  bool FHoldsLock = false;
  TIEView* FView;
  std::unique_ptr<TTimer> FTimer;
  int FPosition = 0;
  int FPointsDone = 0;
  uint32_t FStartTick = 0;
  // Expires with the engine (it goes with its view): the view's update at the stop fires the
  // view's events, whose handlers may free the view.
  std::shared_ptr<bool> FLife = std::make_shared<bool>(true);
};
