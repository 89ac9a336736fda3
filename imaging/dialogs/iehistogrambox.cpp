/*
 * Keeps the histogram as a finished picture in an off-screen bitmap, which Paint only copies to
 * the screen. Changed settings, a new size or a new font lead to Update, which rebuilds the
 * picture from scratch: background, labels and axes, colour bar, then the curves. Update takes the
 * counts afresh from the attached source, and its margins shrink the plot area step by step, so
 * the order of its drawing steps matters.
 */
#include "imaging/dialogs/iehistogrambox.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "imaging/core/iebitmap.h"
#include "imaging/proc/iehistogram.h"
#include "imaging/proc/vavevodproc.h"
#include "platform/rtl/saturate.h"

namespace {

uint32_t Count(const THistogramItem& e, int Channel)
{
  switch (Channel) {
  case 0:
    return e.r;
  case 1:
    return e.g;
  case 2:
    return e.b;
  default:
    return e.gray;
  }
}

// The channels in drawing order: their set bit and pen colour (gray's is GrayColor).
constexpr THistogramKind ChannelBits[4] = {hkRed, hkGreen, hkBlue, hkGray};
// TColor holds red in its low byte, so 0x0000FF is red and 0xFF0000 is blue.
constexpr TColor ChannelPens[3] = {0x0000FF, 0x008000, 0xFF0000};

} // namespace

THistogramBox::THistogramBox(TComponent* AOwner)
    : TCustomControl(AOwner), FBitmap(std::make_unique<TBitmap>())
{
  // The colour bar writes three bytes per pixel straight into the scan lines, so it depends on
  // this format.
  FBitmap->SetPixelFormat(pf24bit);
  FFont.OnChange = [this](TObject*) { Update(); };
  // A hidden control hears of its first size at once: Resize draws the picture.
  SetBounds(0, 0, 256, 105);
}

THistogramBox::~THistogramBox()
{
  // The handler captures this, so it is dropped before the members are destroyed.
  FFont.OnChange = nullptr;
  if (FProc) FProc->RemoveFreeNotification(this);
}

void THistogramBox::SetAttachedVavevOdProc(TVavevOdProc* Value)
{
  if (Value == FProc) return;
  if (FProc) FProc->RemoveFreeNotification(this);
  FProc = Value;
  if (FProc) FProc->FreeNotification(this);
}

void THistogramBox::Notification(TComponent* AComponent, TOperation Operation)
{
  TCustomControl::Notification(AComponent, Operation);
  if (Operation == opRemove && AComponent == FProc) FProc = nullptr;
}

void THistogramBox::SetBackground(TColor Value)
{
  FBackground = Value;
  Update();
}

void THistogramBox::SetHistogramKind(THistogramKind Value)
{
  if (Value != FKind) {
    FKind = Value;
    Update();
  }
}

void THistogramBox::SetLabels(THistogramLabels Value)
{
  if (Value != FLabels) {
    FLabels = Value;
    Update();
  }
}

void THistogramBox::SetCompBar(bool Value)
{
  if (Value != FCompBar) {
    FCompBar = Value;
    Update();
  }
}

void THistogramBox::SetHistogramStyle(THistogramStyle Value)
{
  if (Value != FStyle) {
    FStyle = Value;
    Update();
  }
}

void THistogramBox::Paint()
{
  Canvas()->Draw(0, 0, FBitmap.get());
}

void THistogramBox::Resize()
{
  int w = 0, h = 0;
  BoundedSurfaceSize(ClientWidth(), ClientHeight(), w, h);
  FBitmap->SetSize(w, h);
  TCustomControl::Resize();
  Update();
}

void THistogramBox::Update()
{
  ++FUpdateCount;
  Invalidate();
  // The background is filled before the source is checked, so without an image the old plot is
  // still erased.
  if (FBitmap->Empty()) return;
  TCanvas* c = FBitmap->Canvas();
  c->Brush()->SetStyle(bsSolid);
  c->Brush()->SetColor(FBackground);
  c->FillRect(Rect(0, 0, FBitmap->Width(), FBitmap->Height()));
  TIEBitmap* image = FProc ? FProc->IEBitmap() : nullptr;
  if (!image || image->GetWidth() <= 0 || image->GetHeight() <= 0) return;
  THistogramItem hist[256] = {};
  FProc->GetHistogram(hist);

  // One maximum over the selected channels gives them a common scale. It stays 0 when no channel
  // is selected, and the exit below then prevents a division by zero.
  uint32_t M = 0;
  for (const THistogramItem& e : hist)
    for (int ch = 0; ch < 4; ++ch)
      if (FKind & ChannelBits[ch]) M = std::max(M, Count(e, ch));
  if (M == 0) return;

  int W = FBitmap->Width(), H = FBitmap->Height(), X0 = 0;
  const int f = std::abs(FFont.Height());
  // A font height of 11 gives a bar of 13 rows and takes 15 from the plot height, two of them as a
  // gap.
  const int B = static_cast<int>(f * 1.2);
  if (FCompBar) H -= B + 2;
  c->SetFont(&FFont);
  c->Brush()->SetStyle(bsClear);
  // No bin can exceed the pixel count, so its text sizes the left margin, which stays put when
  // other channels are selected. The 64-bit product avoids overflow on huge images.
  const TSize S = c->TextExtent(std::to_string(static_cast<int64_t>(image->GetWidth()) * image->GetHeight()));
  // The axes take the font's colour, so the picture never depends on what was drawn before.
  c->Pen()->SetMode(pmCopy);
  c->Pen()->SetStyle(psSolid);
  c->Pen()->SetWidth(1);
  c->Pen()->SetColor(FFont.Color());
  if (FLabels & hlVertical) {
    c->TextOut(0, H / 2, std::to_string(M / 2));
    c->TextOut(0, 0, std::to_string(M));
    W -= S.cx + 2;
    X0 += S.cx + 2;
  }
  if (FLabels & hlHorizontal) {
    for (int level : {0, 64, 128, 192})
      c->TextOut(X0 + SatInt32(level / 256.0 * W, TRound::HalfEven), H - f - 1, std::to_string(level));
    c->TextOut(X0 + W - c->TextWidth("255"), H - f - 1, "255");
    // H shrinks only after the level labels are drawn, leaving them below the axis.
    H -= S.cy + 2;
    c->MoveTo(X0 - 1, 0);
    c->LineTo(X0 - 1, H);
    c->LineTo(X0 + W, H);
  }
  c->Brush()->SetStyle(bsSolid);
  PlotLeft = Left() + X0;
  if (W <= 0) return;

  if (FCompBar) {
    // Clamped so that a control lower than the bar never asks for a scan line above the bitmap.
    const int rows = std::min(B, FBitmap->Height());
    const int lastCol = std::min(X0 + W, FBitmap->Width());
    for (int r = 0; r < rows; ++r) {
      auto* row = static_cast<uint8_t*>(FBitmap->ScanLine(FBitmap->Height() - 1 - r));
      for (int x = std::max(0, -X0); X0 + x < lastCol; ++x) {
        const auto v = static_cast<uint8_t>(SatInt32(x / double(W) * 256, TRound::HalfEven) & 0xFF);
        uint8_t* px = row + 3 * (X0 + x);
        px[2] = (FKind & (hkRed | hkGray)) ? v : 0;
        px[1] = (FKind & (hkGreen | hkGray)) ? v : 0;
        px[0] = (FKind & (hkBlue | hkGray)) ? v : 0;
      }
    }
    FBitmap->Modified();
  }

  for (int ch = 0; ch < 4; ++ch) {
    if (!(FKind & ChannelBits[ch])) continue;
    c->Pen()->SetColor(ch < 3 ? ChannelPens[ch] : GrayColor);
    if (FStyle == hsBars) {
      for (int x = 0; x < W; ++x) {
        // The column is scaled to a bin and truncated: with W 512 column 3 reads bin 1, with W 128
        // it reads bin 6. Since x stays below W, the index never passes 255.
        const uint32_t n = Count(hist[static_cast<int>(x / double(W) * 256)], ch);
        int h = SatInt32(n / double(M) * H, TRound::HalfEven);
        // Keeps rare levels visible: 10 of a maximum 10000 at height 90 rounds to 0 and is raised
        // to 1.
        if (n != 0 && h < 1) h = 1;
        c->MoveTo(X0 + x, H - 1);
        c->LineTo(X0 + x, H - 1 - h);
      }
    } else {
      c->MoveTo(X0, H - 1);
      for (int x = 0; x < W; ++x) {
        const uint32_t n = Count(hist[static_cast<int>(x / double(W) * 256)], ch);
        // The maximum count lands on row 0 and an empty bin on row H, where the horizontal axis
        // runs.
        c->LineTo(X0 + x, H - SatInt32(n / double(M) * H, TRound::HalfEven));
      }
    }
  }
}

void THistogramBox::FontChanged()
{
  TCustomControl::FontChanged();
  FFont.Assign(TCustomControl::Font()); // redraws
}
