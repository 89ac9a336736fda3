// What the table effects share: the extents of a frame at a progress, the mirrored stretch, and
// the procedures of the region effects (ietransitionregions.cpp) that the table lists.
#pragma once

#include "imaging/view/ietransitions.h"

// Windows' MulDiv: A x B / C in 64 bits, rounded half away from zero; -1 when C is 0.
int IEMulDiv(int A, int B, int C);

// W and H of Rect; X and Y the extents reached at Progress, in the frame's proportions; U the
// effect unit, a ninetieth of the longer side (at least 1, so that frames under 45 pixels draw).
struct TTransitionExtents
{
  int W, H, X, Y, U;
};
TTransitionExtents CalcTransitionExtents(const TRect& Rect, int Step, int Progress);

// One row of the cross-dissolve, (S x (1024 - P) + E x P) >> 10 for n bytes: plain, AVX2
// (which may only run where IEHaveAVX2() is true) and AVX-512 (only where IEHaveAVX512BW() is);
// all give the same bytes.
void IEDissolveRow(const uint8_t* S, const uint8_t* E, uint8_t* F, int n, int P);
void IEDissolveRowAVX2(const uint8_t* S, const uint8_t* E, uint8_t* F, int n, int P);
void IEDissolveRowAVX512(const uint8_t* S, const uint8_t* E, uint8_t* F, int n, int P);
bool IEHaveAVX512BW();

// Stretches Src of Bitmap into Dest of Canvas, mirrored along x and/or y.
void MirrorCopyRect(TCanvas* Canvas, TRect Dest, TBitmap* Bitmap, TRect Src, bool MirrorX, bool MirrorY);

#define IE_EFFECT(name)                                                                                      \
  void name(TCanvas* Canvas, TBitmap* Prev, TBitmap* Next, const TRect& R, int Step, int Progress)
// clang-format off
#define IE_REGION_EFFECTS(X)                                                                                   \
  X(Effect058) X(Effect059) X(Effect069) X(Effect070) X(Effect080) X(Effect081) X(Effect082) X(Effect083)     \
  X(Effect084) X(Effect085) X(Effect110) X(Effect111) X(Effect112) X(Effect113) X(Effect115) X(Effect114)     \
  X(Effect116) X(Effect143) X(Effect144) X(Effect149) X(Effect150) X(Effect142) X(Effect117) X(Effect137)     \
  X(Effect136) X(Effect138) X(Effect139) X(Effect140) X(Effect141) X(Effect145) X(Effect146) X(Effect147)     \
  X(Effect148) X(Effect061) X(Effect060) X(Effect072) X(Effect071) X(Effect062) X(Effect063) X(Effect073)     \
  X(Effect074) X(Effect064) X(Effect075) X(Effect089) X(Effect087) X(Effect088) X(Effect086) X(Effect090)     \
  X(Effect092) X(Effect091) X(Effect093) X(Effect097) X(Effect096) X(Effect095) X(Effect098) X(Effect094)     \
  X(Effect099) X(Effect066) X(Effect065) X(Effect077) X(Effect076) X(Effect103) X(Effect101) X(Effect102)     \
  X(Effect100) X(Effect105) X(Effect104) X(Effect107) X(Effect106) X(Effect109) X(Effect108) X(Effect079)     \
  X(Effect068) X(Effect078) X(Effect067) X(Effect124) X(Effect123) X(Effect126) X(Effect125)
// clang-format on
#define IE_DECLARE_EFFECT(name) IE_EFFECT(name);
IE_REGION_EFFECTS(IE_DECLARE_EFFECT)
