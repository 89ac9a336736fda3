// Media files made once per program by ffmpeg from its lavfi sources, and what ffmpeg itself
// decodes them to, for the media tests to compare against.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <stdlib.h>

#include "imaging/core/iebitmap.h"
#include "tests/support/programs.h"

inline bool TestHaveFFmpeg()
{
  return TestProgramOnPath("ffmpeg") && TestProgramOnPath("ffprobe");
}

// A folder of its own under the test's scratch temp folder, removed at exit.
inline const std::string& MediaTestDir()
{
  static const std::string dir = [] {
    std::string t = (std::filesystem::temp_directory_path() / "iemedia-XXXXXX").string();
    const char* made = ::mkdtemp(t.data());
    return std::string(made != nullptr ? made : "/tmp") + "/";
  }();
  static const struct TCleanup
  {
    ~TCleanup()
    {
      std::error_code ec;
      std::filesystem::remove_all(MediaTestDir(), ec);
    }
  } cleanup;
  return dir;
}

// Makes Name in the media folder with "ffmpeg -v error <Args> <file>" once; its path.
inline std::string MakeMedia(const std::string& Name, const std::string& Args)
{
  const std::string path = MediaTestDir() + Name;
  if (!std::filesystem::exists(path)) {
    const std::string cmd = "ffmpeg -nostdin -v error -y " + Args + " '" + path + "' 2>&1";
    const std::string out = TestCommandOutput(cmd);
    EXPECT_TRUE(std::filesystem::exists(path)) << cmd << "\n" << out;
  }
  return path;
}

// ffmpeg's own decode of File as top-down BGR24 frames of W x H.
inline std::vector<std::string> FFmpegFrames(const std::string& File, int W, int H)
{
  const std::string raw = TestCommandOutput("ffmpeg -nostdin -v error -i '" + File +
                                            "' -f rawvideo -pix_fmt bgr24 -vsync passthrough -");
  std::vector<std::string> frames;
  const size_t size = size_t(W) * H * 3;
  for (size_t at = 0; at + size <= raw.size(); at += size)
    frames.push_back(raw.substr(at, size));
  return frames;
}

// ffprobe's entries of the first video stream (count_frames: nb_read_frames is counted).
inline std::map<std::string, std::string> ProbeVideo(const std::string& File)
{
  std::map<std::string, std::string> m;
  std::istringstream in(TestCommandOutput("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                          "stream=codec_name,width,height,nb_read_frames -of default=nw=1 '" +
                                          File + "'"));
  for (std::string l; std::getline(in, l);)
    if (const size_t eq = l.find('='); eq != std::string::npos) m[l.substr(0, eq)] = l.substr(eq + 1);
  return m;
}

// A bitmap's pixels as top-down BGR24 rows without padding.
inline std::string BitmapBGR(TIEBitmap& B)
{
  std::string s;
  for (int y = 0; y < B.GetHeight(); ++y)
    s.append(static_cast<const char*>(B.GetScanLine(y)), size_t(B.GetWidth()) * 3);
  return s;
}

// Largest difference of two equal-sized byte strings (255 when their sizes differ).
inline int MaxDiff(const std::string& A, const std::string& B)
{
  if (A.size() != B.size()) return 255;
  int m = 0;
  for (size_t i = 0; i < A.size(); ++i)
    m = std::max(m, std::abs(int(uint8_t(A[i])) - int(uint8_t(B[i]))));
  return m;
}
