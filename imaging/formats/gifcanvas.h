// The picture a GIF player shows, frame after frame: each frame drawn at its place over what
// the frames before left, after the disposal of the frame before (nothing, keep, clear to the
// background, or restore what was there). The canvas is 24-bit with an alpha channel, in memory,
// as large as the logical screen and every frame seen.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "imaging/core/iebitmap.h"
#include "imaging/iobase/ieparams.h"

// The picture a player shows, frame after frame: 24-bit with an alpha channel, in memory.
class TIEGIFCanvas
{
public:
  bool Empty() const { return !FImage || FImage->GetWidth() == 0 || FImage->GetHeight() == 0; }
  TIEBitmap* Image() { return FImage.get(); }

  // The canvas's width and height once a FrameW x FrameH frame is composed on a ScreenW x
  // ScreenH logical screen: known before the frame is decoded, so its cost can be charged first.
  void SizeAfter(int FrameW, int FrameH, int ScreenW, int ScreenH, int& W, int& H) const
  {
    W = std::max(ScreenW, FrameW);
    H = std::max(ScreenH, FrameH);
    // A header may claim a 65535 x 65535 screen for frames of a few pixels: the canvas grows
    // with the frames then, so what it costs stays bounded by the data the frames hold.
    const int64_t limit = std::max<int64_t>(int64_t(1) << 24, int64_t(FrameW) * FrameH + Pixels());
    if (int64_t(W) * H > limit) {
      W = FrameW;
      H = FrameH;
    }
    if (Empty()) {
      return;
    }
    const int cw = FImage->GetWidth(), ch = FImage->GetHeight();
    // A growth past the limit is refused: the frame is drawn clipped to the canvas.
    if ((cw < W || ch < H) && int64_t(std::max(W, cw)) * std::max(H, ch) <= limit) {
      W = std::max(W, cw);
      H = std::max(H, ch);
    } else {
      W = cw;
      H = ch;
    }
  }
  int64_t Pixels() const { return Empty() ? 0 : int64_t(FImage->GetWidth()) * FImage->GetHeight(); }

  // Draws Frame (its alpha, when it has one, tells the visible pixels) at its place, after the
  // disposal of the frame before.
  void Compose(TIEBitmap* Frame, TIOParamsVals& Params)
  {
    int W = 0, H = 0;
    SizeAfter(Frame->GetWidth(), Frame->GetHeight(), Params.GIF_WINWIDTH, Params.GIF_WINHEIGHT, W, H);
    const TRGB bg = Params.GIF_BACKGROUND;
    if (FPrevDisposal == ioGIF_DrawBackground && !Empty()) {
      FillRect(FPrevX, FPrevY, FPrevW, FPrevH, bg, 0);
    } else if (FPrevDisposal == ioGIF_RestorePrev && FSaved) {
      Put(FSaved.get());
    }
    FSaved.reset();
    if (Empty()) {
      FImage = NewImage(W, H, bg, 0);
    } else if (FImage->GetWidth() != W || FImage->GetHeight() != H) {
      Enlarge(W, H, bg);
    }
    const int x = Params.GIF_XPOS, y = Params.GIF_YPOS;
    if (Params.GIF_Action == ioGIF_RestorePrev) {
      FSaved = Cut(x, y, Frame->GetWidth(), Frame->GetHeight());
    }
    Draw(Frame, x, y);
    FPrevX = x;
    FPrevY = y;
    FPrevW = Frame->GetWidth();
    FPrevH = Frame->GetHeight();
    FPrevDisposal = Params.GIF_Action;
    // The result is a whole picture.
    Params.GIF_Action = ioGIF_DrawBackground;
    Params.GIF_XPOS = 0;
    Params.GIF_YPOS = 0;
  }

private:
  static std::unique_ptr<TIEBitmap> NewImage(int W, int H, TRGB Color, uint8_t Alpha)
  {
    auto b = std::make_unique<TIEBitmap>();
    b->SetLocation(ieMemory);
    b->Allocate(W, H, ie24RGB);
    for (int y = 0; y < H && W > 0; y++) {
      auto* row = static_cast<TRGB*>(b->GetScanLine(y));
      std::fill(row, row + W, Color);
      std::memset(b->GetAlphaChannel()->GetScanLine(y), Alpha, static_cast<size_t>(W));
    }
    b->GetAlphaChannel()->SetFull(false);
    return b;
  }

  // The part of the rectangle that lies on the canvas.
  bool Clip(int& X, int& Y, int& W, int& H) const
  {
    const int x2 = std::min(X + W, FImage->GetWidth()), y2 = std::min(Y + H, FImage->GetHeight());
    X = std::max(X, 0);
    Y = std::max(Y, 0);
    W = x2 - X;
    H = y2 - Y;
    return W > 0 && H > 0;
  }

  void FillRect(int X, int Y, int W, int H, TRGB Color, uint8_t Alpha)
  {
    if (!Clip(X, Y, W, H)) {
      return;
    }
    for (int y = Y; y < Y + H; y++) {
      auto* row = static_cast<TRGB*>(FImage->GetScanLine(y));
      std::fill(row + X, row + X + W, Color);
      std::memset(static_cast<uint8_t*>(FImage->GetAlphaChannel()->GetScanLine(y)) + X, Alpha, size_t(W));
    }
  }

  void Enlarge(int W, int H, TRGB Color)
  {
    std::unique_ptr<TIEBitmap> big = NewImage(W, H, Color, 255);
    for (int y = 0; y < FImage->GetHeight(); y++) {
      std::memcpy(big->GetScanLine(y), FImage->GetScanLine(y), size_t(FImage->GetWidth()) * 3);
      std::memcpy(big->GetAlphaChannel()->GetScanLine(y), FImage->GetAlphaChannel()->GetScanLine(y),
                  size_t(FImage->GetWidth()));
    }
    FImage = std::move(big);
  }

  // A copy of a rectangle of the canvas (colours and alpha), to be put back later.
  std::unique_ptr<TIEBitmap> Cut(int X, int Y, int W, int H)
  {
    if (!Clip(X, Y, W, H)) {
      return nullptr;
    }
    auto part = NewImage(W, H, TRGB{0, 0, 0}, 0);
    for (int y = 0; y < H; y++) {
      std::memcpy(part->GetScanLine(y), static_cast<TRGB*>(FImage->GetScanLine(Y + y)) + X, size_t(W) * 3);
      std::memcpy(part->GetAlphaChannel()->GetScanLine(y),
                  static_cast<uint8_t*>(FImage->GetAlphaChannel()->GetScanLine(Y + y)) + X, size_t(W));
    }
    FSavedX = X;
    FSavedY = Y;
    return part;
  }

  void Put(TIEBitmap* Part)
  {
    for (int y = 0; y < Part->GetHeight(); y++) {
      std::memcpy(static_cast<TRGB*>(FImage->GetScanLine(FSavedY + y)) + FSavedX, Part->GetScanLine(y),
                  size_t(Part->GetWidth()) * 3);
      std::memcpy(static_cast<uint8_t*>(FImage->GetAlphaChannel()->GetScanLine(FSavedY + y)) + FSavedX,
                  Part->GetAlphaChannel()->GetScanLine(y), size_t(Part->GetWidth()));
    }
  }

  // The frame's visible pixels replace the canvas's and become visible there.
  void Draw(TIEBitmap* Frame, int X, int Y)
  {
    if (Frame->GetPixelFormat() != ie24RGB) {
      Frame->SetPixelFormat(ie24RGB);
    }
    int x0 = X, y0 = Y, w = Frame->GetWidth(), h = Frame->GetHeight();
    if (!Clip(x0, y0, w, h)) {
      return;
    }
    TIEBitmap* fa = Frame->GetHasAlphaChannel() ? Frame->GetAlphaChannel() : nullptr;
    TIEBitmap* ca = FImage->GetAlphaChannel();
    for (int y = y0; y < y0 + h; y++) {
      const TRGB* src = static_cast<const TRGB*>(Frame->GetScanLine(y - Y)) + (x0 - X);
      const uint8_t* sa =
          fa != nullptr ? static_cast<const uint8_t*>(fa->GetScanLine(y - Y)) + (x0 - X) : nullptr;
      TRGB* dst = static_cast<TRGB*>(FImage->GetScanLine(y)) + x0;
      uint8_t* da = static_cast<uint8_t*>(ca->GetScanLine(y)) + x0;
      if (sa == nullptr) {
        std::memcpy(dst, src, size_t(w) * 3);
        std::memset(da, 255, size_t(w));
        continue;
      }
      for (int x = 0; x < w; x++) {
        if (sa[x] == 255) {
          dst[x] = src[x];
        }
        da[x] = std::max(da[x], sa[x]);
      }
    }
    ca->SetFull(false);
  }

  std::unique_ptr<TIEBitmap> FImage;
  std::unique_ptr<TIEBitmap> FSaved;
  int FSavedX = 0, FSavedY = 0;
  TIEGIFAction FPrevDisposal = ioGIF_None;
  int FPrevX = 0, FPrevY = 0, FPrevW = 0, FPrevH = 0;
};
