// Large pixel blocks are kept for reuse with the pixels of the image that had them. Whatever
// an operation or a reader makes must not show those: its result is the same whether its new
// bitmaps come from fresh memory or from blocks an earlier image filled.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "imaging/core/ieblockcache.h"
#include "imaging/io/vavevodio.h"
#include "imaging/iobase/ieparams.h"
#include "imaging/proc/vavevodproc.h"
#include "platform/rtl/exceptions.h"
#include "tests/callstate/callstate_fixture.h"

namespace {

constexpr int W = 1100, H = 800; // 24-bit: 2.6 MB; one byte a pixel: 0.9 MB

// Frees bitmaps of these sizes and formats full of a pattern, so the next ones of their size
// class get those blocks back.
void Litter(const std::vector<std::tuple<int, int, TIEPixelFormat>>& Sizes)
{
  std::vector<std::unique_ptr<TIEBitmap>> kept;
  for (auto [w, h, f] : Sizes) {
    auto b = std::make_unique<TIEBitmap>();
    b->SetLocation(ieMemory);
    b->Allocate(w, h, f);
    for (int y = 0; y < h; ++y)
      std::memset(b->GetScanLine(y), 0xA5, size_t(b->GetRowLen()));
    kept.push_back(std::move(b));
  }
}

void Paint(TIEBitmap& B, bool Alpha)
{
  B.SetLocation(ieMemory);
  B.Allocate(W, H, ie24RGB);
  for (int y = 0; y < H; ++y) {
    auto* p = static_cast<uint8_t*>(B.GetScanLine(y));
    for (int x = 0; x < W; ++x) {
      p[3 * x] = uint8_t(x * 255 / W);
      p[3 * x + 1] = uint8_t(y * 255 / H);
      p[3 * x + 2] = uint8_t((x / 16 + y / 16) % 2 ? 200 : 40);
    }
  }
  if (Alpha) {
    TIEBitmap* a = B.GetAlphaChannel();
    for (int y = 0; y < H; ++y)
      std::memset(a->GetScanLine(y), y < H / 2 ? 255 : 90, size_t(W));
    a->SetFull(false);
  }
}

struct TOpCase
{
  std::string Name;
  std::function<void(TIEBitmap&)> Run; // on the painted image, leaving the result in it
};

TBytes Result(const TOpCase& C, bool Littered)
{
  TIEBitmap image;
  Paint(image, true);
  IEPixelBlockCacheClear();
  if (Littered) {
    // Blocks of every size class near the image's: same, somewhat larger, one byte a pixel.
    Litter({{W, H, ie24RGB}, {W + 100, H + 100, ie24RGB}, {W, H, ie8g}, {W * 2, H, ie24RGB}});
  }
  C.Run(image);
  IEPixelBlockCacheClear();
  return ImageBytes(image);
}

void WithProc(TIEBitmap& B, const std::function<void(TVavevOdProc&)>& Op)
{
  TVavevOdProc p(nullptr);
  p.SetAttachedIEBitmap(&B);
  p.SetAutoUndo(false);
  Op(p);
}

// A file of the image in Format, cut to Keep of its bytes (all when 1).
TBytes FileOf(TIEFileFormat Format, double Keep, const std::function<void(TIOParamsVals&)>& Params = nullptr)
{
  TIEBitmap image;
  Paint(image, Format == ioPNG || Format == ioTIFF || Format == ioTGA);
  TVavevOdIO io(nullptr);
  io.SetAttachedIEBitmap(&image);
  if (Params) Params(*io.Params());
  TMemoryStream s;
  io.SaveToStream(&s, Format);
  TBytes b = StreamBytes(s);
  b.resize(size_t(double(b.size()) * Keep));
  return b;
}

} // namespace

TEST(ReusedMemory, OperationsAndReadersShowNoPixelsOfAnEarlierImage)
{
  std::vector<TOpCase> cases = {
      {"rotate 30",
       [](TIEBitmap& b) { WithProc(b, [](TVavevOdProc& p) { p.Rotate(30, true, ierFast, 0x00FF00); }); }},
      {"rotate 90", [](TIEBitmap& b) { WithProc(b, [](TVavevOdProc& p) { p.Rotate(90); }); }},
      {"image resize",
       [](TIEBitmap& b) {
         WithProc(b, [](TVavevOdProc& p) { p.ImageResize(W + 100, H + 100, iehCenter, ievCenter); });
       }},
      {"resample",
       [](TIEBitmap& b) { WithProc(b, [](TVavevOdProc& p) { p.Resample(W + 100, H + 100, rfLanczos3); }); }},
      {"resample none",
       [](TIEBitmap& b) { WithProc(b, [](TVavevOdProc& p) { p.Resample(W * 2, H, rfNone); }); }},
      {"flip", [](TIEBitmap& b) { WithProc(b, [](TVavevOdProc& p) { p.Flip(fdHorizontal); }); }},
      {"make tile", [](TIEBitmap& b) { WithProc(b, [](TVavevOdProc& p) { p.MakeTile(2, 1); }); }},
      {"soft shadow", [](TIEBitmap& b) { WithProc(b, [](TVavevOdProc& p) { p.AddSoftShadow(4, 6, 6); }); }},
      {"inner shadow", [](TIEBitmap& b) { WithProc(b, [](TVavevOdProc& p) { p.AddInnerShadow(4, 3, 3); }); }},
      {"round image", [](TIEBitmap& b) { WithProc(b, [](TVavevOdProc& p) { p.RoundImage(80, 80); }); }},
      {"blur", [](TIEBitmap& b) { WithProc(b, [](TVavevOdProc& p) { p.Blur(3); }); }},
      {"sharpen", [](TIEBitmap& b) { WithProc(b, [](TVavevOdProc& p) { p.Sharpen(20, 4); }); }},
      {"lens", [](TIEBitmap& b) { WithProc(b, [](TVavevOdProc& p) { p.Lens(300, 300, 400, 300, 1.6); }); }},
      {"wave", [](TIEBitmap& b) { WithProc(b, [](TVavevOdProc& p) { p.Wave(9, 40, 0, true); }); }},
      {"to gray", [](TIEBitmap& b) { b.SetPixelFormat(ie8g); }},
      {"to 48-bit", [](TIEBitmap& b) { b.SetPixelFormat(ie48RGB); }},
      {"to palette", [](TIEBitmap& b) { WithProc(b, [](TVavevOdProc& p) { p.ConvertTo(64); }); }},
  };
  // Readers, whole and cut short (the rows the file lacks must not show an earlier image).
  const std::vector<std::pair<const char*, TIEFileFormat>> formats = {
      {"bmp", ioBMP}, {"png", ioPNG}, {"tiff", ioTIFF}, {"jpeg", ioJPEG}, {"gif", ioGIF},
      {"pcx", ioPCX}, {"tga", ioTGA}, {"pnm", ioPXM},   {"j2k", ioJ2K}};
  for (const auto& [name, format] : formats)
    for (double keep : {1.0, 0.6}) {
      const TBytes file = FileOf(format, keep);
      cases.push_back({std::string("load ") + name + (keep < 1 ? " cut short" : ""),
                       [file, format = format](TIEBitmap& b) {
                         TVavevOdIO io(nullptr);
                         io.SetAttachedIEBitmap(&b);
                         TMemoryStream s;
                         s.Write(file.data(), int64_t(file.size()));
                         s.SetPosition(0);
                         try {
                           io.LoadFromStreamFormat(&s, format);
                         } catch (const Exception&) {
                         }
                       }});
    }
  for (const TOpCase& c : cases) {
    const TBytes fresh = Result(c, false);
    EXPECT_TRUE(Result(c, true) == fresh) << c.Name;
  }
}
