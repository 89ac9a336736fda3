// The file dialogs' preview pane: selecting a 6000 x 4000 JPEG until the pane has painted it,
// against libjpeg-turbo decoding the same file at 1/8 (the floor: the pane can do no less);
// and a JPEG with an EXIF thumbnail, against libjpeg-turbo decoding that thumbnail alone. The
// files are made once by ImageMagick and exiftool (skipped without them). Run:
//   ./scripts/build release bench_dialogs && build/release/bench/bench_dialogs
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "imaging/core/iebitmap.h"
#include "imaging/dialogs/iefiledialogs.h"
#include "imaging/dialogs/iepreviewpane.h"
#include "imaging/view/vavevodview.h"

namespace {

struct TFiles
{
  std::string Dir, Big, Thumbed, Thumb;
  bool Ok = false;
  TFiles()
  {
    Dir = (std::filesystem::temp_directory_path() / "ie-bench-filedialogs").string();
    std::filesystem::create_directories(Dir);
    Big = Dir + "/big.jpg";
    Thumbed = Dir + "/thumbed.jpg";
    Thumb = Dir + "/thumb.jpg";
    const std::string cmd =
        "cd '" + Dir +
        "' && ( [ -s big.jpg ] || convert -size 6000x4000 plasma:fractal -seed 7 -quality 85 "
        "big.jpg ) && ( [ -s thumbed.jpg ] || ( cp big.jpg thumbed.jpg && convert big.jpg "
        "-resize 160x107 tn.jpg && exiftool -q -overwrite_original '-ThumbnailImage<=tn.jpg' "
        "thumbed.jpg ) ) && exiftool -q -b -ThumbnailImage thumbed.jpg > thumb.jpg";
    Ok = std::system(("( " + cmd + " ) >/dev/null 2>&1").c_str()) == 0 &&
         std::filesystem::file_size(Thumb) > 0;
  }
};

const TFiles& Files()
{
  static const TFiles f;
  return f;
}

// libjpeg-turbo decoding a file at 1/Denom, rows into one buffer.
void DecodeWithLibjpeg(const std::string& File, unsigned Denom)
{
  FILE* f = std::fopen(File.c_str(), "rb");
  if (f == nullptr) {
    return;
  }
  jpeg_decompress_struct c{};
  jpeg_error_mgr e{};
  c.err = jpeg_std_error(&e);
  jpeg_create_decompress(&c);
  jpeg_stdio_src(&c, f);
  jpeg_read_header(&c, TRUE);
  c.scale_num = 1;
  c.scale_denom = Denom;
  jpeg_start_decompress(&c);
  std::vector<uint8_t> pixels(size_t(c.output_width) * c.output_height * c.output_components);
  while (c.output_scanline < c.output_height) {
    JSAMPROW row = pixels.data() + size_t(c.output_scanline) * c.output_width * c.output_components;
    jpeg_read_scanlines(&c, &row, 1);
  }
  jpeg_finish_decompress(&c);
  jpeg_destroy_decompress(&c);
  std::fclose(f);
  benchmark::DoNotOptimize(pixels.data());
}

void PaneSelect(benchmark::State& State, const std::string& File)
{
  if (!Files().Ok) {
    State.SkipWithError("ImageMagick or exiftool is missing");
    return;
  }
  TOpenVavevOdDialog dialog(nullptr);
  TIEPreviewPane& pane = dialog.Pane();
  TVavevOdView* view = pane.View();
  view->Show();
  for (auto _ : State) {
    pane.SelectionChange(File);
    view->Repaint();
  }
  if (view->GetIEBitmap()->GetWidth() < 100) {
    State.SkipWithError("the pane showed nothing");
  }
}

void BM_PaneJpeg6000x4000(benchmark::State& State)
{
  PaneSelect(State, Files().Big);
}
void BM_LibjpegEighth6000x4000(benchmark::State& State)
{
  for (auto _ : State) {
    DecodeWithLibjpeg(Files().Big, 8);
  }
}
void BM_PaneJpegExifThumbnail(benchmark::State& State)
{
  PaneSelect(State, Files().Thumbed);
}
void BM_LibjpegThumbnailAlone(benchmark::State& State)
{
  for (auto _ : State) {
    DecodeWithLibjpeg(Files().Thumb, 1);
  }
}

} // namespace

BENCHMARK(BM_PaneJpeg6000x4000)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_LibjpegEighth6000x4000)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_PaneJpegExifThumbnail)->Unit(benchmark::kMicrosecond)->MinTime(2);
BENCHMARK(BM_LibjpegThumbnailAlone)->Unit(benchmark::kMicrosecond)->MinTime(2);
