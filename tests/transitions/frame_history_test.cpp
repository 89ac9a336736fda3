// Push and squeeze transitions draw each frame from the two pictures: a frame is the same
// whether it is reached directly or after any number of earlier frames (so the result does not
// depend on the frame rate).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "../view/view_fixture.h"
#include "imaging/view/ietransitioneffects.h"
#include "imaging/view/ietransitions.h"

namespace {
void Picture(TBitmap* B, int W, int H, int Seed)
{
  B->SetPixelFormat(pf24bit);
  B->SetSize(W, H);
  for (int y = 0; y < H; ++y) {
    auto* p = static_cast<uint8_t*>(B->ScanLine(y));
    for (int x = 0; x < W * 3; ++x)
      p[x] = static_cast<uint8_t>((x * (Seed + 3)) ^ (y * (Seed + 7)));
  }
}

bool SameFrame(TBitmap& A, TBitmap& B)
{
  if (A.Width() != B.Width() || A.Height() != B.Height()) return false;
  for (int y = 0; y < A.Height(); ++y)
    if (std::memcmp(A.ScanLine(y), B.ScanLine(y), size_t(A.Width()) * 3) != 0) return false;
  return true;
}
} // namespace

TEST(FrameHistory, PushAndSqueezeFramesDependOnlyOnTheirProgress)
{
  std::unique_ptr<TCustomControl> form;
  TVavevOdView* view = PlaceTestView(form, 160, 120);
  TBitmap before, after;
  Picture(&before, 160, 120, 1);
  Picture(&after, 160, 120, 2);
  for (int kind = 146; kind <= 153; ++kind) {
    SCOPED_TRACE(std::string(IETransitionList[kind].Name));
    const auto type = static_cast<TIETransitionType>(kind);
    for (int step : {250, 600, 900}) {
      TBitmap direct, stepped;
      view->PrepareTransitionBitmap(&before, &after, type);
      view->CreateTransitionBitmapFrame(step, &direct);
      view->PrepareTransitionBitmap(&before, &after, type);
      for (int s = 50; s < step; s += 50)
        view->CreateTransitionBitmapFrame(s, &stepped);
      view->CreateTransitionBitmapFrame(step, &stepped);
      EXPECT_TRUE(SameFrame(direct, stepped)) << "at " << step;
    }
  }
}

// The kinds that draw a whole frame from the two pictures draw it into the caller's bitmap,
// whatever that bitmap held: a cross-dissolve frame is each byte's blend at its step's weight,
// and the fades end on the end picture.
TEST(FrameHistory, WholeFrameKindsDrawTheirFrameIntoTheCallersBitmap)
{
  std::unique_ptr<TCustomControl> form;
  TVavevOdView* view = PlaceTestView(form, 160, 120);
  TBitmap before, after;
  Picture(&before, 160, 120, 1);
  Picture(&after, 160, 120, 2);
  view->PrepareTransitionBitmap(&before, &after, iettCrossDissolve);
  for (int step : {0, 1, 333, 999, 1000}) {
    TBitmap out;
    out.SetPixelFormat(pf8bit);
    out.SetSize(7, 5);
    view->CreateTransitionBitmapFrame(step, &out);
    ASSERT_EQ(out.Width(), 160);
    ASSERT_EQ(out.Height(), 120);
    const int p = step * 1024 / 1000;
    for (int y = 0; y < 120; ++y) {
      const auto* s = static_cast<const uint8_t*>(before.ScanLine(y));
      const auto* e = static_cast<const uint8_t*>(after.ScanLine(y));
      const auto* f = static_cast<const uint8_t*>(out.ScanLine(y));
      for (int x = 0; x < 160 * 3; ++x)
        ASSERT_EQ(f[x], p >= 1024 ? e[x] : (s[x] * (1024 - p) + e[x] * p) >> 10)
            << step << " at " << x << "," << y;
    }
  }
  for (TIETransitionType type : {iettFadeOut, iettFadeIn, iettFadeOutIn}) {
    view->PrepareTransitionBitmap(&before, &after, type);
    TBitmap out;
    view->CreateTransitionBitmapFrame(1000, &out);
    EXPECT_TRUE(SameFrame(out, after)) << int(type);
  }
}
