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
  if (A.Width() != B.Width() || A.Height() != B.Height())
    return false;
  for (int y = 0; y < A.Height(); ++y)
    if (std::memcmp(A.ScanLine(y), B.ScanLine(y), size_t(A.Width()) * 3) != 0)
      return false;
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
