// bench_scale's job: loads a JPEG whole (no decoding at a reduced scale), resamples it to a
// quarter of each side (Lanczos3), blurs it at sigma 2 and saves it as JPEG. With STAGES=1 in
// the environment it prints each stage's seconds to standard output.
//   scale_job in.jpg out.jpg
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iestartup.h"
#include "imaging/io/vavevodio.h"
#include "imaging/proc/vavevodproc.h"
#include "platform/rtl/exceptions.h"

int main(int argc, char** argv)
{
  if (argc != 3) return 2;
  const bool stages = std::getenv("STAGES") != nullptr;
  auto t = std::chrono::steady_clock::now();
  auto stage = [&](const char* Name) {
    const auto now = std::chrono::steady_clock::now();
    if (stages) std::printf("%s %.3f\n", Name, std::chrono::duration<double>(now - t).count());
    t = now;
  };
  try {
    TIELibrary library;
    TIEBitmap image;
    TVavevOdIO io(nullptr);
    io.SetAttachedIEBitmap(&image);
    io.LoadFromFile(argv[1]);
    if (io.Aborting || image.IsEmpty()) {
      std::fprintf(stderr, "load: %s\n", io.LastErrorText().c_str());
      return 1;
    }
    stage("load");
    TVavevOdProc proc(nullptr);
    proc.SetAttachedIEBitmap(&image);
    proc.SetAutoUndo(false);
    proc.Resample(image.GetWidth() / 4, image.GetHeight() / 4, rfLanczos3);
    stage("resize");
    proc.Blur(2);
    stage("blur");
    io.SaveToFile(argv[2]);
    stage("save");
    return io.Aborting ? 1 : 0;
  } catch (const Exception& e) {
    std::fprintf(stderr, "%s\n", e.Message().c_str());
    return 1;
  }
}
