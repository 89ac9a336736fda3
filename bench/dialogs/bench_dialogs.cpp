// The dialogs' heavy jobs against a peer doing the same job on the same pixels:
//   a JPEG quality step of the parameters dialog on 4000 x 3000 (encode, decode into the result)
//     against TurboJPEG's compress and decompress;
//   the print preview of a 6000 x 4000 image (the page scaled into the form's room) against
//     vips_resize (linear) to the size the image takes in that preview;
//   that image printed to a PDF file against ImageMagick's convert -compress jpeg -quality 94
//     (its JPEG stream: Debian's policy forbids the PDF coder).
#include <benchmark/benchmark.h>
#include <turbojpeg.h>
#include <vips/vips.h>

#include <QPageLayout>
#include <QPageSize>
#include <QPrinter>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "imaging/core/iebitmap.h"
#include "imaging/dialogs/ieiopreviews.h"
#include "imaging/dialogs/ieprint.h"
#include "imaging/io/vavevodio.h"
#include "platform/graphics/graphics.h"
#include "platform/ui/printers.h"

namespace {

std::unique_ptr<TIEBitmap> Photo(int W, int H)
{
  auto b = std::make_unique<TIEBitmap>(W, H, ie24RGB);
  uint32_t s = 12345;
  for (int y = 0; y < H; ++y) {
    auto* row = static_cast<uint8_t*>(b->GetScanLine(y));
    for (int x = 0; x < W; ++x) {
      s = s * 1664525u + 1013904223u;
      const int n = int(s >> 29);
      row[x * 3] = uint8_t((x * 255 / W + n) & 0xFF);
      row[x * 3 + 1] = uint8_t((y * 255 / H + n) & 0xFF);
      row[x * 3 + 2] = uint8_t(((x + y) / 16 * 37 + n) & 0xFF);
    }
  }
  return b;
}

// Top-down RGB rows of the image, as the peers take them.
std::vector<uint8_t> Rgb(TIEBitmap* B)
{
  const int w = B->GetWidth(), h = B->GetHeight();
  std::vector<uint8_t> out(size_t(w) * h * 3);
  for (int y = 0; y < h; ++y) {
    const auto* row = static_cast<const uint8_t*>(B->GetScanLine(y));
    uint8_t* d = &out[size_t(y) * w * 3];
    for (int x = 0; x < w; ++x)
      d[x * 3] = row[x * 3 + 2], d[x * 3 + 1] = row[x * 3 + 1], d[x * 3 + 2] = row[x * 3];
  }
  return out;
}

std::string Scratch(const std::string& Name)
{
  const std::string dir = std::filesystem::temp_directory_path() / "bench_dialogs";
  std::filesystem::create_directories(dir);
  return dir + "/" + Name;
}

// ---- a JPEG quality step ----

void BM_JpegQualityStep(benchmark::State& state)
{
  auto img = Photo(4000, 3000);
  TIOParamsVals params(nullptr);
  params.FILETYPE = ioJPEG;
  params.JPEG_QUALITY = 80;
  TfIOPreviews form(nullptr);
  form.TargetParams = &params;
  form.AttachSource(img.get());
  form.DefaultLockPreview = true;
  form.SetPreviewParams(PreviewSet(ppJPEG));
  form.FormActivate();
  int q = 70;
  for (auto _ : state) {
    form.C["TrackBar13"].Position = q;
    form.ControlChanged("TrackBar13"); // locked: encode and decode into the result
    q = q == 70 ? 71 : 70;
  }
  state.SetItemsProcessed(state.iterations() * 4000 * 3000);
}
BENCHMARK(BM_JpegQualityStep)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TurboJpegQualityStep(benchmark::State& state)
{
  auto img = Photo(4000, 3000);
  const std::vector<uint8_t> rgb = Rgb(img.get());
  std::vector<uint8_t> out(rgb.size());
  tjhandle c = tjInitCompress(), d = tjInitDecompress();
  int q = 70;
  for (auto _ : state) {
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    tjCompress2(c, rgb.data(), 4000, 0, 3000, TJPF_RGB, &jpeg, &size, TJSAMP_420, q, 0);
    tjDecompress2(d, jpeg, size, out.data(), 4000, 0, 3000, TJPF_RGB, 0);
    tjFree(jpeg);
    q = q == 70 ? 71 : 70;
  }
  tjDestroy(c);
  tjDestroy(d);
  state.SetItemsProcessed(state.iterations() * 4000 * 3000);
}
BENCHMARK(BM_TurboJpegQualityStep)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- the print preview ----

void LetterPdf(const std::string& File)
{
  TPrinter* p = Printer();
  p->SetPrinterName("");
  p->SetOutputFileName(File);
  p->Handle()->setPageSize(QPageSize(QPageSize::Letter));
}

void BM_PrintPreviewRefresh(benchmark::State& state)
{
  auto img = Photo(6000, 4000);
  TVavevOdIO io(nullptr);
  io.SetAttachedIEBitmap(img.get());
  LetterPdf(Scratch("preview.pdf"));
  TfiePrnForm2 form(nullptr);
  form.IO = &io;
  form.Params = &io.PrintPreviewParams;
  form.FormActivate();
  for (auto _ : state)
    form.FieldChanged();
  state.counters["w"] = form.PreviewBitmap()->Width();
}
BENCHMARK(BM_PrintPreviewRefresh)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_VipsResizeToPreview(benchmark::State& state)
{
  auto img = Photo(6000, 4000);
  const std::vector<uint8_t> rgb = Rgb(img.get());
  if (VIPS_INIT("bench_dialogs")) state.SkipWithError("vips");
  // The image's size in the preview of the form's room (fit to page, 1-inch margins, Letter).
  TBitmap probe;
  TVavevOdIO io(nullptr);
  io.SetAttachedIEBitmap(img.get());
  LetterPdf(Scratch("preview.pdf"));
  io.PreviewPrintImage(&probe, 313, 330, nullptr, 1, 1, 1, 1, ievpCENTER, iehpCENTER, iesFITTOPAGE, 1, 1, 1);
  const double k = (probe.Width() - 2.0 * probe.Width() / 8.5) / 6000; // the usable 6.5 of 8.5 inches
  for (auto _ : state) {
    VipsImage* in = vips_image_new_from_memory(rgb.data(), rgb.size(), 6000, 4000, 3, VIPS_FORMAT_UCHAR);
    VipsImage* out = nullptr;
    vips_resize(in, &out, k, "kernel", VIPS_KERNEL_LINEAR, nullptr);
    void* mem = vips_image_write_to_memory(out, nullptr);
    g_free(mem);
    g_object_unref(out);
    g_object_unref(in);
  }
}
BENCHMARK(BM_VipsResizeToPreview)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- to PDF ----

void BM_PrintToPdf(benchmark::State& state)
{
  auto img = Photo(6000, 4000);
  TVavevOdIO io(nullptr);
  io.SetAttachedIEBitmap(img.get());
  const std::string pdf = Scratch("ours.pdf");
  LetterPdf(pdf);
  TfiePrnForm2 form(nullptr);
  form.IO = &io;
  form.Params = &io.PrintPreviewParams;
  form.FormActivate();
  for (auto _ : state)
    form.Print1Click();
  state.counters["bytes"] = double(std::filesystem::file_size(pdf));
}
BENCHMARK(BM_PrintToPdf)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_ConvertToPdf(benchmark::State& state)
{
  auto img = Photo(6000, 4000);
  const std::vector<uint8_t> rgb = Rgb(img.get());
  // Debian's ImageMagick policy forbids its PDF coder (and a private policy cannot lift it), so
  // the peer writes the JPEG stream its PDF would wrap: the cost of convert's PDF path minus the
  // few hundred bytes of PDF around it.
  const std::string ppm = Scratch("in.ppm"), pdf = Scratch("magick.jpg");
  {
    std::ofstream f(ppm, std::ios::binary);
    f << "P6\n6000 4000\n255\n";
    f.write(reinterpret_cast<const char*>(rgb.data()), std::streamsize(rgb.size()));
  }
  const std::string cmd = "convert '" + ppm + "' -compress jpeg -quality 94 'jpg:" + pdf + "'";
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("convert failed");
  }
  state.counters["bytes"] = double(std::filesystem::file_size(pdf));
}
BENCHMARK(BM_ConvertToPdf)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace
