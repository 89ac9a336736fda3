// A graphic saved to a file replaces it as every saver does: the old file's permissions kept, a
// symbolic link written through, and a save that raises midway leaves the old file whole and no
// temporary beside it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "platform/graphics/graphic.h"
#include "platform/rtl/streams.h"
#include "tests/core/tempdir.h"

namespace {

// Its stored form is its text; FailAfter >= 0 raises after that many bytes are written.
class TTextGraphic : public TGraphic
{
public:
  IE_GRAPHIC_CLASS(TTextGraphic)
  std::string Text;
  int FailAfter = -1;

  void Draw(TCanvas*, const TRect&) override {}
  bool GetEmpty() override { return Text.empty(); }
  int GetHeight() override { return 1; }
  int GetWidth() override { return static_cast<int>(Text.size()); }
  void SetHeight(int) override {}
  void SetWidth(int) override {}
  void LoadFromStream(TStream*) override {}
  void SaveToStream(TStream* Stream) override
  {
    const size_t n = FailAfter < 0 ? Text.size() : std::min(Text.size(), size_t(FailAfter));
    Stream->WriteBuffer(Text.data(), static_cast<int64_t>(n));
    if (FailAfter >= 0) throw EWriteError("the encoder gave up");
  }
  void LoadFromClipboardFormat(uint16_t, const TClipboardData&, HPALETTE) override {}
  void SaveToClipboardFormat(uint16_t&, TClipboardData&, HPALETTE&) override {}
};

std::string ReadAll(const std::string& Path)
{
  std::ifstream in(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

TEST(GraphicSave, KeepsModeFollowsLinksAndLeavesTheOldFileOnFailure)
{
  TPrivateTempDir dir;
  const std::string real = dir.Path + "picture.bin";
  const std::string link = dir.Path + "link.bin";
  std::ofstream(real) << "old";
  ASSERT_EQ(::chmod(real.c_str(), 0600), 0);
  std::filesystem::create_symlink(real, link);

  TTextGraphic g;
  g.Text = "picture";
  g.SaveToFile(real);
  struct stat st
  {
  };
  ASSERT_EQ(::stat(real.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  g.Text = "new picture";
  g.SaveToFile(link);
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(ReadAll(real), "new picture");

  g.Text = "half of a newer picture";
  g.FailAfter = 4;
  EXPECT_THROW(g.SaveToFile(real), EWriteError);
  EXPECT_EQ(ReadAll(real), "new picture");
  std::vector<std::string> files = dir.Files();
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"link.bin", "picture.bin"}));
}
