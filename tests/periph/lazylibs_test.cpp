// FFmpeg and libcurl load on first use: a program that never reads a video or a URL does not map
// them (their 160-odd shared objects cost a short-lived process tens of milliseconds to load),
// and the first call into them loads them and works. Checked in a fresh child process, since
// other tests of this program may have loaded them already.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/system/http.h"
#include "platform/system/media.h"

namespace {

bool Mapped(const std::string& Name)
{
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);)
    if (line.find(Name) != std::string::npos) return true;
  return false;
}

} // namespace

TEST(LazyLibraries, FFmpegAndCurlLoadOnFirstUse)
{
  if (!std::getenv("IE_LAZY_CHILD")) {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = 0;
    const std::string cmd = std::string("IE_LAZY_CHILD=1 '") + self +
                            "' --gtest_filter=LazyLibraries.FFmpegAndCurlLoadOnFirstUse >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0)
        << "the child's checks failed; run with IE_LAZY_CHILD=1 to see them";
    return;
  }
  EXPECT_FALSE(Mapped("libavformat.so"));
  EXPECT_FALSE(Mapped("libavcodec.so"));
  EXPECT_FALSE(Mapped("libcurl.so"));
  // Not an AVI: the demuxer, called through its stub, loads and refuses it.
  const uint8_t junk[64] = {'R', 'I', 'F', 'F', 56, 0, 0, 0, 'A', 'V', 'I', ' '};
  std::string error;
  EXPECT_EQ(TAVIReader::OpenBuffer(junk, sizeof junk, error), nullptr);
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(Mapped("libavformat.so"));
  EXPECT_FALSE(Mapped("libcurl.so"));
  // A refused connection (port 1 of this machine) is the first call into libcurl.
  THttpLimits limits;
  limits.ConnectTimeoutMs = 2000;
  THttpRequest request;
  request.Url = "http://127.0.0.1:1/";
  const THttpResponse r = IEHttpGet(request, limits, [](const void*, size_t) { return true; }, {});
  EXPECT_EQ(r.Result, hrNoConnection);
  EXPECT_TRUE(Mapped("libcurl.so"));
}
