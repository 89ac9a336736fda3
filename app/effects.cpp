/*
 * Tints a view's picture in place, between the begin and end calls of the view's own processing
 * component, which hand over the bitmap and take it back.
 */
#include "app/effects.h"

#include "imaging/core/iebitmap.h"
#include "imaging/core/iesatbyte.h"
#include "imaging/proc/vavevodproc.h"
#include "imaging/view/vavevodview.h"

TVavevOdProc* ViewProc(TVavevOdView* View)
{
  return View->GetVavevOdProc();
}

void ColorMixer(TVavevOdView* View, int32_t Amount, TColor Color)
{
  TVavevOdProc* proc = ViewProc(View);
  int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  TIEBitmap* bmp = nullptr;
  TIEMask* mask = nullptr;
  if (!proc->BeginImageProcessing({ie24RGB}, x1, y1, x2, y2, "ColorMixer", bmp, mask)) return;
  // Single precision throughout, so every channel rounds as the tint was defined.
  const float k = 1.0f - static_cast<float>(Amount) * (1.0f / 255.0f);
  // k is the picture's share: Amount 64 gives k of about 0.749, so a channel of 200 under a tint
  // channel of 100 becomes 149.8 + 25.1, truncated to 174.
  const float r = static_cast<float>(Color & 0xFF) * (1.0f - k);
  const float g = static_cast<float>((Color >> 8) & 0xFF) * (1.0f - k);
  const float b = static_cast<float>((Color >> 16) & 0xFF) * (1.0f - k);
  const int w = bmp->GetWidth(), h = bmp->GetHeight();
  for (int y = 0; y < h; ++y) {
    auto* p = static_cast<uint8_t*>(bmp->GetScanLine(y));
    for (int x = 0; x < w; ++x, p += 3) {
      // Pixels hold blue first, while Color keeps red in its low byte.
      p[0] = IESatByte(static_cast<float>(p[0]) * k + b, TRound::Trunc);
      p[1] = IESatByte(static_cast<float>(p[1]) * k + g, TRound::Trunc);
      p[2] = IESatByte(static_cast<float>(p[2]) * k + r, TRound::Trunc);
    }
  }
  proc->EndImageProcessing(bmp, mask);
}
