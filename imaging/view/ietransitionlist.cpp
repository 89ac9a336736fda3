// The table of transition kinds, the extents every table effect shares, and the 54 effects
// that copy rectangles of the next image (and of the previous one) onto the frame.
#include <algorithm>
#include <cstdlib>

#include "imaging/view/ietransitioneffects.h"
#include "platform/graphics/canvas.h"
#include "platform/graphics/gdi.h"

// Draws one frame of a transition from plain rectangle copies, and holds the table that ties a
// transition's index to its name and drawing function. An effect turns the frame's size, Step and
// Progress into pixel extents with CalcTransitionExtents, which rounds through IEMulDiv, and then
// picks a destination and a source rectangle. Scaled or moved copies go through N, copies in place
// through Same, and folded ones through MirrorCopyRect. No effect keeps anything between calls, so
// a frame follows from its arguments and, where an effect leaves part of the frame alone, from
// what the canvas already holds there.
int IEMulDiv(int A, int B, int C)
{
  // Tested before the division below, so a zero divisor gives -1 instead of an integer division by
  // zero. A caller that wants 0 must test the divisor itself, as CalcTransitionExtents does.
  if (C == 0) return -1;
  // The first factor is widened before multiplying, so the product of two ints cannot overflow.
  const int64_t p = int64_t(A) * B;
  // Division truncates toward zero and the remainder takes the sign of p. For 7, 50 and 100, p is
  // 350, q is 3 and r is 50; twice 50 reaches 100, so the result is 4. With -7, q is -3 and r is
  // -50, and the step goes down to -4.
  const int64_t q = p / C, r = p % C;
  // Half away from zero.
  if (2 * std::llabs(r) >= std::llabs(int64_t(C)))
    return static_cast<int>(q + (((p < 0) != (C < 0)) ? -1 : 1));
  return static_cast<int>(q);
}

// Scales the longer side by Progress percent and derives the other extent from that rounded value.
// A 640 x 480 frame at Progress 25 gives X = 160 and Y = 160 x 480 / 640 = 120; at 100 the extents
// equal W and H. Rect's position is dropped: the effects receive sizes.
TTransitionExtents CalcTransitionExtents(const TRect& Rect, int Step, int Progress)
{
  TTransitionExtents e{};
  e.W = Rect.Right - Rect.Left;
  e.H = Rect.Bottom - Rect.Top;
  if (e.W >= e.H) {
    e.X = IEMulDiv(e.W, Progress, 100);
    // The test on W gives 0 for an empty frame, where IEMulDiv would return -1 and so a negative
    // extent.
    e.Y = e.W ? IEMulDiv(e.X, e.H, e.W) : 0;
  } else {
    // A tall frame swaps the roles: 480 x 640 at Progress 25 gives Y = 160 first, then X = 160 x
    // 480 / 640 = 120.
    e.Y = IEMulDiv(e.H, Progress, 100);
    e.X = e.H ? IEMulDiv(e.Y, e.W, e.H) : 0;
  }
  // A frame whose longer side is under 45 pixels would have a unit of 0, by which several
  // effects divide.
  e.U = std::max(IEMulDiv(std::max(e.W, e.H), Step, 90), 1);
  // For a longer side of 640, U is 7 at Step 1 (7.1 rounded) and 14 at Step 2 (14.2 rounded).
  return e;
}

// Swaps a pair of edges to get a negative extent, which makes StretchBlt mirror the picture on
// that axis. The source is cut to the bitmap first while Dest keeps its size, so what remains of
// the source is stretched over the whole of Dest.
void MirrorCopyRect(TCanvas* Canvas, TRect Dest, TBitmap* Bitmap, TRect Src, bool MirrorX, bool MirrorY)
{
  Src.Left = std::max(Src.Left, 0);
  Src.Top = std::max(Src.Top, 0);
  Src.Right = std::min(Src.Right, Bitmap->Width());
  Src.Bottom = std::min(Src.Bottom, Bitmap->Height());
  // An empty source ends the call before anything is drawn. The roll effects get here at Progress
  // 100, when their source starts and ends at the same edge.
  if (Src.Right <= Src.Left || Src.Bottom <= Src.Top) return;
  // With Dest running from 10 to 20, Left becomes 21 and Right 9, so the width handed on is -12:
  // mirrored, and one pixel wider at each end.
  if (MirrorX) Dest = Rect(Dest.Right + 1, Dest.Top, Dest.Left - 1, Dest.Bottom);
  if (MirrorY) Dest = Rect(Dest.Left, Dest.Bottom + 1, Dest.Right, Dest.Top - 1);
  // HALFTONE averages source pixels when shrinking instead of dropping them. The mode is not put
  // back afterwards.
  SetStretchBltMode(Canvas->Handle(), HALFTONE);
  StretchBlt(Canvas->Handle(), Dest.Left, Dest.Top, Dest.Right - Dest.Left, Dest.Bottom - Dest.Top,
             Bitmap->Canvas()->Handle(), Src.Left, Src.Top, Src.Width(), Src.Height(), SRCCOPY);
}

namespace {
// Stretches Src of the next image into Dest; an empty rectangle copies nothing (a negative
// extent would mirror).
void N(TCanvas* C, TBitmap* Next, const TRect& Dest, const TRect& Src)
{
  // Effects rely on this at the ends of a transition: at Progress 0 many pass a rectangle of zero
  // width, and the canvas then stays as it is.
  if (Dest.Width() <= 0 || Dest.Height() <= 0 || Src.Width() <= 0 || Src.Height() <= 0) return;
  // Dest may reach beyond the frame, as in the slides and the enlarging effects; what falls
  // outside the canvas is clipped.
  C->CopyRect(Dest, Next->Canvas(), Src);
}
// The same rectangle of the next image.
void Same(TCanvas* C, TBitmap* Next, const TRect& R)
{
  N(C, Next, R, R);
}
} // namespace

// Opens each effect below. It relies on the parameter names that IE_EFFECT gives (R, Step,
// Progress, Prev) and declares the extents as short locals, so an effect cannot declare those
// names again. The casts to void quiet warnings about names an effect leaves unused. The rectangle
// whole starts at 0, 0 whatever R's position is.
#define EXT                                                                                                  \
  const TTransitionExtents e = CalcTransitionExtents(R, Step, Progress);                                     \
  const int W = e.W, H = e.H, X = e.X, Y = e.Y, U = e.U;                                                     \
  (void)Prev;                                                                                                \
  (void)U;                                                                                                   \
  (void)X;                                                                                                   \
  (void)Y;                                                                                                   \
  const TRect whole = Rect(0, 0, W, H);                                                                      \
  (void)whole

// Expanding: the whole next image squeezed into the growing part.
IE_EFFECT(Effect002)
{
  EXT;
  // In a 640 x 480 frame at Progress 25 the whole picture is squeezed into columns 0 to 160. The
  // part right of X is not touched.
  N(Canvas, Next, Rect(0, 0, X, H), whole);
}
IE_EFFECT(Effect001)
{
  EXT;
  // The right edge is fixed here: at Progress 25 the strip runs from 640 - 160 = 480 to 640.
  N(Canvas, Next, Rect(W - X, 0, W, H), whole);
}
IE_EFFECT(Effect019)
{
  EXT;
  N(Canvas, Next, Rect(0, 0, W, Y), whole);
}
IE_EFFECT(Effect018)
{
  EXT;
  N(Canvas, Next, Rect(0, H - Y, W, H), whole);
}
IE_EFFECT(Effect037)
{
  EXT;
  // Both extents grow, so the shrunken picture keeps the frame's proportions: 160 x 120 at
  // Progress 25.
  N(Canvas, Next, Rect(0, 0, X, Y), whole);
}
IE_EFFECT(Effect036)
{
  EXT;
  N(Canvas, Next, Rect(W - X, 0, W, Y), whole);
}
IE_EFFECT(Effect038)
{
  EXT;
  N(Canvas, Next, Rect(0, H - Y, X, H), whole);
}
IE_EFFECT(Effect035)
{
  EXT;
  N(Canvas, Next, Rect(W - X, H - Y, W, H), whole);
}
// Expanding in: a growing part of the next image stretched over more than the frame.
IE_EFFECT(Effect008)
{
  EXT;
  // The destination is 2W - X wide and the source X, so the enlargement falls as X grows: at
  // Progress 25, 160 columns cover 1120, seven times; at 100 both rectangles are the frame and the
  // scale is 1. Both end at W, which holds the right edge still.
  N(Canvas, Next, Rect(X - W, 0, W, H), Rect(W - X, 0, W, H));
}
IE_EFFECT(Effect007)
{
  EXT;
  // As Effect008, but with the left edge held still and the surplus hanging over on the right.
  N(Canvas, Next, Rect(0, 0, 2 * W - X, H), Rect(0, 0, X, H));
}
IE_EFFECT(Effect025)
{
  EXT;
  N(Canvas, Next, Rect(0, Y - H, W, H), Rect(0, H - Y, W, H));
}
IE_EFFECT(Effect024)
{
  EXT;
  N(Canvas, Next, Rect(0, 0, W, 2 * H - Y), Rect(0, 0, W, Y));
}
IE_EFFECT(Effect009)
{
  EXT;
  // The surplus W - X hangs over on both sides: at Progress 25, columns 240 to 400 are stretched
  // over -480 to 1120, ten times, about the frame's centre.
  N(Canvas, Next, Rect(X - W, 0, 2 * W - X, H), Rect((W - X) / 2, 0, (W + X) / 2, H));
}
IE_EFFECT(Effect026)
{
  EXT;
  N(Canvas, Next, Rect(0, Y - H, W, 2 * H - Y), Rect(0, (H - Y) / 2, W, (H + Y) / 2));
}
IE_EFFECT(Effect013)
{
  EXT;
  // At Progress 25 the left 321 source columns go into 81. Because of the extra pixel, a strip one
  // pixel wide shows at each side even at Progress 0.
  N(Canvas, Next, Rect(0, 0, X / 2 + 1, H), Rect(0, 0, W / 2 + 1, H));
  N(Canvas, Next, Rect(W - X / 2 - 1, 0, W, H), Rect(W / 2, 0, W, H));
}
IE_EFFECT(Effect030)
{
  EXT;
  N(Canvas, Next, Rect(0, 0, W, Y / 2 + 1), Rect(0, 0, W, H / 2 + 1));
  N(Canvas, Next, Rect(0, H - Y / 2 - 1, W, H), Rect(0, H / 2, W, H));
}
IE_EFFECT(Effect027)
{
  EXT;
  // Centred by halving what is left over: for H = 480 and Y = 120 the band runs from 180 to 300.
  N(Canvas, Next, Rect(0, (H - Y) / 2, W, (H + Y) / 2), whole);
}
IE_EFFECT(Effect010)
{
  EXT;
  N(Canvas, Next, Rect((W - X) / 2, 0, (W + X) / 2, H), whole);
}
// Wipes: the next image revealed in place.
IE_EFFECT(Effect043)
{
  EXT;
  Same(Canvas, Next, Rect(0, 0, X, Y));
}
IE_EFFECT(Effect046)
{
  EXT;
  Same(Canvas, Next, Rect(W - X, 0, W, Y));
}
IE_EFFECT(Effect044)
{
  EXT;
  Same(Canvas, Next, Rect(0, H - Y, X, H));
}
IE_EFFECT(Effect045)
{
  EXT;
  Same(Canvas, Next, Rect(W - X, H - Y, W, H));
}
IE_EFFECT(Effect028)
{
  EXT;
  Same(Canvas, Next, Rect(0, (H - Y) / 2, W, (H + Y) / 2));
}
IE_EFFECT(Effect012)
{
  EXT;
  // The extra pixel closes the middle: with W = X = 5 the strips are columns 0 to 3 and 2 to 5,
  // where X / 2 alone would leave column 2 bare.
  Same(Canvas, Next, Rect(0, 0, X / 2 + 1, H));
  Same(Canvas, Next, Rect(W - X / 2 - 1, 0, W, H));
}
IE_EFFECT(Effect011)
{
  EXT;
  Same(Canvas, Next, Rect((W - X) / 2, 0, (W + X) / 2, H));
}
// Build up: the revealed part in place, the strip beyond it stretched from a unit-wide band.
IE_EFFECT(Effect017)
{
  EXT;
  Same(Canvas, Next, Rect(W - X, 0, W, H));
  // Stretches the W / U columns just left of the edge over everything still to come. With W = 640,
  // X = 160 and U = 7 these are columns 389 to 480, pulled over 0 to 480. The max keeps the band
  // inside the picture near the end; at Progress 100 the rectangle is empty and N skips it.
  N(Canvas, Next, Rect(0, 0, W - X, H), Rect(std::max(W - X - W / U, 0), 0, W - X, H));
}
IE_EFFECT(Effect016)
{
  EXT;
  Same(Canvas, Next, Rect(0, 0, X, H));
  // The same from the other side: the band starts at X and the min stops it at W. The two copies
  // together cover the frame at any progress, so nothing of the former canvas shows through.
  N(Canvas, Next, Rect(X, 0, W, H), Rect(X, 0, std::min(W / U + X, W), H));
}
IE_EFFECT(Effect034)
{
  EXT;
  Same(Canvas, Next, Rect(0, H - Y, W, H));
  N(Canvas, Next, Rect(0, 0, W, H - Y), Rect(0, std::max(H - Y - H / U, 0), W, H - Y));
}
IE_EFFECT(Effect033)
{
  EXT;
  Same(Canvas, Next, Rect(0, 0, W, Y));
  N(Canvas, Next, Rect(0, Y, W, H), Rect(0, Y, W, std::min(H / U + Y, H)));
}

namespace {
// The roll's far edge: a band wide at the start, a tenth in the middle, narrow at the end.
int RollEnd(int X, int W)
{
  // For W = 640 the limit is 128: X = 64 gives 96, X = 160 gives 224 and X = 600 gives 620. Each
  // branch keeps 2 x result - X at or below W, which is where the effects end their mirrored
  // source.
  if (X < W / 5) return X + X / 2;
  if (W < X + W / 5) return X + (W - X) / 2;
  return X + W / 10;
}
// Counterpart of RollEnd for a roll moving from right to left: X = 160 in 640 gives r = 480 and a
// start of 416, which is 640 - 224. Each branch keeps 2 x result - r at 0 or more, so the mirrored
// source does not begin before the picture.
int RollStart(int X, int W)
{
  const int r = W - X;
  if (X < W / 5) return r - X / 2;
  if (r < W / 5) return r - r / 2;
  return r - W / 10;
}
} // namespace

IE_EFFECT(Effect014)
{
  EXT;
  const int E = RollEnd(X, W);
  // Folds the strip beyond E back about column E: at X = 160, columns 224 to 288 appear mirrored
  // in 160 to 224.
  MirrorCopyRect(Canvas, Rect(X, 0, E, H), Next, Rect(E, 0, 2 * E - X, H), true, false);
  // Drawn after the roll, because the mirrored copy is a pixel wider at each end and would
  // otherwise spill over the flat part's last column.
  Same(Canvas, Next, Rect(0, 0, X, H));
}
IE_EFFECT(Effect015)
{
  EXT;
  const int L = RollStart(X, W);
  // Folds about L: at X = 160, columns 352 to 416 appear mirrored in 416 to 480.
  MirrorCopyRect(Canvas, Rect(L, 0, W - X, H), Next, Rect(2 * L - (W - X), 0, L, H), true, false);
  Same(Canvas, Next, Rect(W - X, 0, W, H));
}
IE_EFFECT(Effect031)
{
  EXT;
  const int E = RollEnd(Y, H);
  MirrorCopyRect(Canvas, Rect(0, Y, W, E), Next, Rect(0, E, W, 2 * E - Y), false, true);
  Same(Canvas, Next, Rect(0, 0, W, Y));
}
IE_EFFECT(Effect032)
{
  EXT;
  const int L = RollStart(Y, H);
  MirrorCopyRect(Canvas, Rect(0, L, W, H - Y), Next, Rect(0, 2 * L - (H - Y), W, L), false, true);
  Same(Canvas, Next, Rect(0, H - Y, W, H));
}
// Slides: the whole next image moved in.
IE_EFFECT(Effect004)
{
  EXT;
  // Source and destination are both W wide, so the picture moves without scaling: at Progress 25
  // it spans -480 to 160 and its last 160 columns are visible.
  N(Canvas, Next, Rect(X - W, 0, X, H), whole);
}
IE_EFFECT(Effect003)
{
  EXT;
  N(Canvas, Next, Rect(W - X, 0, 2 * W - X, H), whole);
}
IE_EFFECT(Effect021)
{
  EXT;
  N(Canvas, Next, Rect(0, Y - H, W, Y), whole);
}
IE_EFFECT(Effect020)
{
  EXT;
  N(Canvas, Next, Rect(0, H - Y, W, 2 * H - Y), whole);
}
IE_EFFECT(Effect029)
{
  EXT;
  // Both parts are revealed in place, as in Effect012 but by rows.
  Same(Canvas, Next, Rect(0, 0, W, Y / 2 + 1));
  Same(Canvas, Next, Rect(0, H - Y / 2 - 1, W, H));
}
// Shrinking: a growing corner of the next image stretched over more than the frame.
IE_EFFECT(Effect047)
{
  EXT;
  // The scale is the same on both axes: 160 x 120 over 1120 x 840 is seven times at Progress 25,
  // and it falls to 1 at Progress 100.
  N(Canvas, Next, Rect(0, 0, 2 * W - X, 2 * H - Y), Rect(0, 0, X, Y));
}
IE_EFFECT(Effect050)
{
  EXT;
  N(Canvas, Next, Rect(X - W, 0, W, 2 * H - Y), Rect(W - X, 0, W, Y));
}
IE_EFFECT(Effect048)
{
  EXT;
  N(Canvas, Next, Rect(0, Y - H, 2 * W - X, H), Rect(0, H - Y, X, H));
}
IE_EFFECT(Effect049)
{
  EXT;
  N(Canvas, Next, Rect(X - W, Y - H, W, H), Rect(W - X, H - Y, W, H));
}
IE_EFFECT(Effect051)
{
  EXT;
  N(Canvas, Next, Rect(X - W, Y - H, 2 * W - X, 2 * H - Y),
    Rect((W - X) / 2, (H - Y) / 2, (W + X) / 2, (H + Y) / 2));
}
// Quarters.
IE_EFFECT(Effect055)
{
  EXT;
  Same(Canvas, Next, Rect(0, 0, X / 2 + 1, Y / 2 + 1));
  Same(Canvas, Next, Rect(0, H - Y / 2 - 1, X / 2 + 1, H));
  Same(Canvas, Next, Rect(W - X / 2 - 1, H - Y / 2 - 1, W, H));
  Same(Canvas, Next, Rect(W - X / 2 - 1, 0, W, Y / 2 + 1));
}
IE_EFFECT(Effect056)
{
  EXT;
  // Each quarter of the picture is scaled into its own corner: at Progress 25 the first takes 321
  // x 241 source pixels into 81 x 61.
  N(Canvas, Next, Rect(0, 0, X / 2 + 1, Y / 2 + 1), Rect(0, 0, W / 2 + 1, H / 2 + 1));
  N(Canvas, Next, Rect(0, H - Y / 2, X / 2 + 1, H), Rect(0, H / 2 + 1, W / 2 + 1, H));
  N(Canvas, Next, Rect(W - X / 2, H - Y / 2, W, H), Rect(W / 2 + 1, H / 2 + 1, W, H));
  N(Canvas, Next, Rect(W - X / 2, 0, W, Y / 2 + 1), Rect(W / 2 + 1, 0, W, H / 2 + 1));
}
IE_EFFECT(Effect057)
{
  EXT;
  // The quarters enter over different sides: left, top, right and bottom in turn. At Progress 25
  // the first runs from -240 to 81, as wide as its 321 source columns, so it moves without
  // scaling.
  N(Canvas, Next, Rect((X - W) / 2, 0, X / 2 + 1, H / 2 + 1), Rect(0, 0, W / 2 + 1, H / 2 + 1));
  N(Canvas, Next, Rect(W / 2 - 1, (Y - H) / 2, W, Y / 2 + 1), Rect(W / 2 - 1, 0, W, H / 2 + 1));
  N(Canvas, Next, Rect(W - X / 2, H / 2 - 1, (W - X) / 2 + W, H), Rect(W / 2 + 1, H / 2 - 1, W, H));
  N(Canvas, Next, Rect(0, H - Y / 2, W / 2 + 1, (H - Y) / 2 + H), Rect(0, H / 2 + 1, W / 2 + 1, H));
}
// Push and slide out: the previous image moves on, the next image comes in behind it. Each
// frame is drawn from the two pictures alone, so it does not depend on the frames before it.
IE_EFFECT(Effect129)
{
  EXT;
  // At Progress 25, columns 160 to 640 of the previous image move to 0 to 480, and columns 0 to
  // 160 of the next fill 480 to 640. The destinations meet at W - X, so the two copies fill the
  // frame without overlapping.
  N(Canvas, Prev, Rect(0, 0, W - X, H), Rect(X, 0, W, H));
  N(Canvas, Next, Rect(W - X, 0, W, H), Rect(0, 0, X, H));
}
IE_EFFECT(Effect128)
{
  EXT;
  N(Canvas, Prev, Rect(X, 0, W, H), Rect(0, 0, W - X, H));
  N(Canvas, Next, Rect(0, 0, X, H), Rect(W - X, 0, W, H));
}
IE_EFFECT(Effect133)
{
  EXT;
  N(Canvas, Prev, Rect(0, 0, W, H - Y), Rect(0, Y, W, H));
  N(Canvas, Next, Rect(0, H - Y, W, H), Rect(0, 0, W, Y));
}
IE_EFFECT(Effect132)
{
  EXT;
  N(Canvas, Prev, Rect(0, Y, W, H), Rect(0, 0, W, H - Y));
  N(Canvas, Next, Rect(0, 0, W, Y), Rect(0, H - Y, W, H));
}
// Push and squeeze: the whole previous image squeezed into what is left.
IE_EFFECT(Effect131)
{
  EXT;
  // Unlike Effect129, this keeps the full width of the previous image in view: at Progress 25 its
  // 640 columns are squeezed into 480.
  N(Canvas, Prev, Rect(0, 0, W - X, H), whole);
  N(Canvas, Next, Rect(W - X, 0, W, H), Rect(0, 0, X, H));
}
IE_EFFECT(Effect130)
{
  EXT;
  N(Canvas, Prev, Rect(X, 0, W, H), whole);
  N(Canvas, Next, Rect(0, 0, X, H), Rect(W - X, 0, W, H));
}
IE_EFFECT(Effect135)
{
  EXT;
  N(Canvas, Prev, Rect(0, 0, W, H - Y), whole);
  N(Canvas, Next, Rect(0, H - Y, W, H), Rect(0, 0, W, Y));
}
IE_EFFECT(Effect134)
{
  EXT;
  N(Canvas, Prev, Rect(0, Y, W, H), whole);
  N(Canvas, Next, Rect(0, 0, W, Y), Rect(0, H - Y, W, H));
}

// The position in this array is the transition's index, so inserting or moving an entry renumbers
// those after it. The number in a function's name is not the index: Effect002 stands at 31.
// Entries 0 to 30 have no function, so test the pointer before calling through it. The bound is
// fixed: an extra entry does not compile, and a removed one leaves an empty entry at the end.
const TEffect IETransitionList[164] = {
    {nullptr, nullptr},
    {"Cross Fade", nullptr},
    {"Fade Out", nullptr},
    {"Fade In", nullptr},
    {"Fade Out then In", nullptr},
    {"Wipe Left to Right", nullptr},
    {"Wipe Left to Right 2", nullptr},
    {"Wipe Right to Left", nullptr},
    {"Wipe Right to Left 2", nullptr},
    {"Wipe Top to Bottom", nullptr},
    {"Wipe Top to Bottom 2", nullptr},
    {"Wipe Bottom to Top", nullptr},
    {"Wipe Bottom to Top 2", nullptr},
    {"Slide from Top Left", nullptr},
    {"Slide from Top Right", nullptr},
    {"Slide from Bottom Left", nullptr},
    {"Slide from Bottom Right", nullptr},
    {"Push Left to Right", nullptr},
    {"Slide Out Left to Right", nullptr},
    {"Push Right to Left", nullptr},
    {"Slide Out Right to Left", nullptr},
    {"Push Top to Bottom", nullptr},
    {"Slide Out Top to Bottom", nullptr},
    {"Push Bottom to Top", nullptr},
    {"Slide Out Bottom to Top", nullptr},
    {"Random Points", nullptr},
    {"Random Boxes", nullptr},
    {"Wipe Out from Center", nullptr},
    {"Wipe In to Center", nullptr},
    {"Expand Out from Center", nullptr},
    {"Expand In to Center", nullptr},
    {"Expand from Left", Effect002},
    {"Expand from Right", Effect001},
    {"Expand from Top", Effect019},
    {"Expand from Bottom", Effect018},
    {"Expand from Top Left", Effect037},
    {"Expand from Top Right", Effect036},
    {"Expand from Bottom Left", Effect038},
    {"Expand from Bottom Right", Effect035},
    {"Expand in from Left", Effect008},
    {"Expand in from Right", Effect007},
    {"Expand in from Top", Effect025},
    {"Expand in from Bottom", Effect024},
    {"Expand in to Vertical Center", Effect009},
    {"Expand in to Horizon", Effect026},
    {"Expand in from Sides", Effect013},
    {"Expand in from Top and Bottom", Effect030},
    {"Expand out from Horizon", Effect027},
    {"Expand out from Vertical Center", Effect010},
    {"Wipe from Top Left", Effect043},
    {"Wipe from Top Right", Effect046},
    {"Wipe from Bottom Left", Effect044},
    {"Wipe from Bottom Right", Effect045},
    {"Wipe from Horizon", Effect028},
    {"Wipe in from Sides", Effect012},
    {"Wipe out from Vertical Center", Effect011},
    {"Build up from Left", Effect017},
    {"Build up from Right", Effect016},
    {"Build up from Top", Effect034},
    {"Build up from Bottom", Effect033},
    {"Unroll from Left", Effect014},
    {"Unroll from Right", Effect015},
    {"Unroll from Top", Effect031},
    {"Unroll from Bottom", Effect032},
    {"Slide in from Left", Effect004},
    {"Slide in from Right", Effect003},
    {"Slide in from Top", Effect021},
    {"Slide in from Bottom", Effect020},
    {"Slide in from Top and Bottom", Effect029},
    {"Shrink to Top Left", Effect047},
    {"Shrink to Top Right", Effect050},
    {"Shrink to Bottom Left", Effect048},
    {"Shrink to Bottom Right", Effect049},
    {"Shrink to Center", Effect051},
    {"Quarters Wipe in to Center", Effect055},
    {"Quarters Expand to Center", Effect056},
    {"Quarters Slide in to Center", Effect057},
    {"Curved Wipe from Left", Effect058},
    {"Curved Wipe from Right", Effect059},
    {"Curved Wipe from Top", Effect069},
    {"Curved Wipe from Bottom", Effect070},
    {"Bars in from Left", Effect061},
    {"Bars in from Right", Effect060},
    {"Bars from Top", Effect072},
    {"Bars from Bottom", Effect071},
    {"Bars Left then Right", Effect062},
    {"Bars Right then Left", Effect063},
    {"Bars Top then Bottom", Effect073},
    {"Bars Bottom then Top", Effect074},
    {"Bars from both Sides", Effect064},
    {"Bars from Top and Bottom", Effect075},
    {"Shredded from Left", Effect066},
    {"Shredded from Right", Effect065},
    {"Shredded from Top", Effect077},
    {"Shredded from Bottom", Effect076},
    {"Shredded from Top and Left", Effect103},
    {"Shredded from Top and Right", Effect101},
    {"Shredded from Bottom and Left", Effect102},
    {"Shredded from Bottom and Right", Effect100},
    {"Shredded from Horizon and Left", Effect105},
    {"Shredded from Horizon and Right", Effect104},
    {"Shredded from Top and Vertical Center", Effect107},
    {"Shredded from Bottom and Vertical Center", Effect106},
    {"Shredded to Center", Effect109},
    {"Shredded from Center", Effect108},
    {"Shredded in to Horizon", Effect079},
    {"Shredded in to Vertical Center", Effect068},
    {"Shredded out from Horizon", Effect078},
    {"Shredded out from Vertical Center", Effect067},
    {"Rectangular Shred", Effect142},
    {"Triangular Shred to Top Left", Effect117},
    {"Curved Wipe from Top Left", Effect080},
    {"Curved Wipe from Top Right", Effect081},
    {"Curved Wipe from Bottom Left", Effect082},
    {"Curved Wipe from Bottom Right", Effect083},
    {"Circular Wipe from Center", Effect084},
    {"Circular Wipe to Center", Effect085},
    {"Crisscross Wipe from Top Left", Effect089},
    {"Crisscross Wipe from Top Right", Effect087},
    {"Crisscross Wipe from Bottom Left", Effect088},
    {"Crisscross Wipe from Bottom Right", Effect086},
    {"Crisscross Wipe Bounce from Top Left", Effect090},
    {"Crisscross Wipe Bounce from Top Right", Effect092},
    {"Crisscross Wipe Bounce from Bottom Left", Effect091},
    {"Crisscross Wipe Bounce from Bottom Right", Effect093},
    {"Crisscross Wipe from Left Right and Top", Effect097},
    {"Crisscross Wipe from Left Right and Bottom", Effect096},
    {"Crisscross Wipe from Left Top and Bottom", Effect095},
    {"Crisscross Wipe from Top Left Right and Bottom", Effect098},
    {"Crisscross Wipe from Right Top and Bottom", Effect094},
    {"Crisscross Wipe from Bottom Left Top Right", Effect099},
    {"Wipe diagonal from Top Left", Effect110},
    {"Wipe diagonal from Top Right", Effect111},
    {"Wipe diagonal from Bottom Left", Effect112},
    {"Wipe diagonal from Bottom Right", Effect113},
    {"Diagonal Sweep Clockwise", Effect115},
    {"Diagonal Sweep Counter-Clockwise", Effect114},
    {"Sweep Clockwise", Effect143},
    {"Sweep Counter-Clockwise", Effect144},
    {"Starburst Clockwise from Center", Effect116},
    {"Rotational Rectangle", Effect149},
    {"Rotational Star", Effect150},
    {"Speckled Wipe from Left", Effect124},
    {"Speckled Wipe from Right", Effect123},
    {"Speckled Wipe from Top", Effect126},
    {"Speckled Wipe from Bottom", Effect125},
    {"Push Left and Slide out", Effect129},
    {"Push Right and Slide out", Effect128},
    {"Push up and Slide out", Effect133},
    {"Push down and Slide out", Effect132},
    {"Push and Squeeze Left", Effect131},
    {"Push and Squeeze Right", Effect130},
    {"Push and Squeeze up", Effect135},
    {"Push and Squeeze down", Effect134},
    {"Horizontal Blinds", Effect137},
    {"Vertical Blinds", Effect136},
    {"Uneven Blinds from Left", Effect138},
    {"Uneven Blinds from Right", Effect139},
    {"Uneven Blinds from Top", Effect140},
    {"Uneven Blinds from Bottom", Effect141},
    {"Rectangles from the Left", Effect145},
    {"Rectangles from the Right", Effect146},
    {"Rectangles from the Top", Effect147},
    {"Rectangles from the Bottom", Effect148},
};
