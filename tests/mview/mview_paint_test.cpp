// Painting the grid and loading on demand: cells, selection frames, the question mark of a
// picture that cannot be read, folders with things that are no pictures, unloading far images.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "imaging/core/ievirtuallist.h"
#include "imaging/io/vavevodio.h"
#include "tests/mview/mview_fixture.h"

namespace fs = std::filesystem;

namespace {

// Gives each test a fresh directory of its own for the files it writes, and removes it with its
// contents afterwards.
class MViewFiles : public MViewTest
{
protected:
  void SetUp() override
  {
    MViewTest::SetUp();
    // A writable array, because mkdtemp puts the final name in place of the X characters.
    char tmpl[] = "/tmp/ie-mview-files-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override
  {
    // The form is freed while the files still exist; the other order would take them away from
    // under a live form.
    form.reset();
    fs::remove_all(dir);
  }

  // Writes a W x H picture of one colour into the test's directory and returns its full path,
  // ready for SetImageFileName.
  std::string WritePicture(const std::string& Name, int W, int H, TRGB Color)
  {
    TIEBitmap b(W, H, ie24RGB);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x)
        b.SetPixels_ie24RGB(x, y, Color);
    TVavevOdIO io(nullptr);
    io.SetAttachedIEBitmap(&b);
    const std::string path = dir + "/" + Name;
    io.SaveToFile(path);
    return path;
  }

  // Writes raw bytes under any name, for files whose content does not match their extension. The
  // temporary stream is closed at the end of its statement, so the bytes are in the file before
  // the path is returned.
  std::string WriteBytes(const std::string& Name, const std::string& Bytes)
  {
    const std::string path = dir + "/" + Name;
    std::ofstream(path, std::ios::binary) << Bytes;
    return path;
  }

  std::string dir;
};

// The view painted into a bitmap of its client size.
std::unique_ptr<TBitmap> Painted(TVavevOdMView* View)
{
  // Painting does more than draw: it can load pictures, drop corrupted entries and fire events.
  // Several tests call this for those effects and ignore the bitmap.
  auto b = std::make_unique<TBitmap>();
  b->SetPixelFormat(pf24bit);
  b->SetSize(View->ClientWidth(), View->ClientHeight());
  View->PaintTo(b.get());
  return b;
}

// X2 and Y2 are exclusive, so neighbouring areas can be tested without overlap. The match is
// exact; a blended shade of C does not count.
bool HasColor(TBitmap* B, int X1, int Y1, int X2, int Y2, TColor C)
{
  for (int y = Y1; y < Y2; ++y)
    for (int x = X1; x < X2; ++x)
      if (B->GetPixel(x, y) == C) return true;
  return false;
}

} // namespace

// 200 x 100 fits a cell of 100 x 100 at half size, 100 x 50, which leaves (100 - 50) / 2 = 25 rows
// above and below. The picture covers rows 29 to 78, and the rows 28 and 79 next to it must show
// the background.
TEST_F(MViewTest, ACellShowsItsImageFittedAndCentred)
{
  view->SetStyle(iemsFlat);
  view->ThumbnailsBackground = 0x00FF00;
  const int idx = view->AppendImage();
  TIEBitmap wide(200, 100, ie24RGB);
  wide.Fill(0xFFFFFF); // white
  view->SetIEBitmap(idx, &wide);
  auto b = Painted(view);
  // Cell at (4, 4): the picture 100 x 50 at y 4 + 25, the cell's colour above and below.
  EXPECT_EQ(b->GetPixel(54, 4 + 25), clWhite);
  EXPECT_EQ(b->GetPixel(54, 4 + 74), clWhite);
  EXPECT_EQ(b->GetPixel(54, 4 + 24), 0x00FF00);
  EXPECT_EQ(b->GetPixel(54, 4 + 75), 0x00FF00);
  ASSERT_NE(view->ImageInfo(idx)->CacheImage, nullptr); // drawn once, then copied
  // The second paint has the cached image to draw from and must give the same pixels.
  auto again = Painted(view);
  EXPECT_EQ(again->GetPixel(54, 4 + 25), clWhite);
  EXPECT_EQ(again->GetPixel(54, 4 + 24), 0x00FF00);
}

// A 40 x 30 picture keeps its size and is centred: (100 - 40) / 2 = 30 columns and (100 - 30) / 2
// = 35 rows from the cell's corner. The checks take its first and last pixel and the columns just
// outside. Enlarged, it would fill the cell's width and cover those columns.
TEST_F(MViewTest, SmallImagesStayUnscaledWhenAsked)
{
  view->SetStyle(iemsFlat);
  view->ThumbnailsBackground = 0x00FF00;
  view->SetEnableResamplingOnMinor(false);
  const int idx = view->AppendImage();
  TIEBitmap small(40, 30, ie24RGB);
  small.Fill(0xFFFFFF);
  view->SetIEBitmap(idx, &small);
  auto b = Painted(view);
  EXPECT_EQ(b->GetPixel(4 + 30, 4 + 35), clWhite);
  EXPECT_EQ(b->GetPixel(4 + 69, 4 + 64), clWhite);
  EXPECT_EQ(b->GetPixel(4 + 29, 4 + 35), 0x00FF00);
  EXPECT_EQ(b->GetPixel(4 + 70, 4 + 35), 0x00FF00);
}

// Cells are 104 pixels apart, so the second starts at 4 + 104 = 108. The unfocused frame is the
// column 107 just outside it; 106 must be free, as must the first cell's area.
TEST_F(MViewTest, SelectionFrameWidthFollowsFocusAndStyle)
{
  view->SetStyle(iemsFlat);
  view->SetSelectionColor(0x0000FF);
  Fill(3);
  view->SetSelectedItem(1); // cell at x 108
  auto b = Painted(view);
  // Without the focus: one pixel.
  EXPECT_EQ(b->GetPixel(107, 50), 0x0000FF);
  EXPECT_NE(b->GetPixel(106, 50), 0x0000FF);
  EXPECT_FALSE(HasColor(b.get(), 0, 0, 104, 108, 0x0000FF));
  // With this style the selection colour must not appear anywhere in the view.
  view->SetSelectionStyle(iessACD);
  b = Painted(view);
  EXPECT_FALSE(HasColor(b.get(), 0, 0, b->Width(), b->Height(), 0x0000FF));
}

TEST_F(MViewTest, CaptionsAreCutToTheCell)
{
  view->SetStyle(iemsFlat);
  // Differs from the red of the letters, so a selection frame cannot pass for text in the searches
  // below.
  view->SetSelectionColor(0x00FFFF);
  Fill(1);
  TIEMText* top = view->GetImageTopText(0);
  top->TruncSide = iemtsRight;
  top->Font()->SetColor(0x0000FF);
  top->BackgroundStyle = bsClear;
  top->SetCaption(std::string(80, 'W') + "END");
  auto b = Painted(view);
  // Drawn, and nothing of it outside the cell's columns.
  EXPECT_TRUE(HasColor(b.get(), 4, 4, 104, 4 + view->UpperGap(), 0x0000FF));
  EXPECT_FALSE(HasColor(b.get(), 104, 0, b->Width(), b->Height(), 0x0000FF));
  EXPECT_FALSE(HasColor(b.get(), 0, 0, 4, b->Height(), 0x0000FF));
}

// Captions are cut by whole characters: a name in accented letters never loses half of one.
TEST_F(MViewTest, CaptionsAreCutOnWholeCharacters)
{
  // Checks that a string is whole UTF-8. The lead byte gives the length of the character, and the
  // bytes after it must have the form 10xxxxxx. The euro sign starts with 0xE2, so n is 3 and two
  // such bytes must follow. A stray continuation byte gives n 0 and fails, as does a character
  // that runs past the end.
  auto valid = [](const std::string& s) {
    for (size_t i = 0; i < s.size();) {
      const auto c = uint8_t(s[i]);
      const size_t n = c < 0x80             ? 1
                       : (c & 0xE0) == 0xC0 ? 2
                       : (c & 0xF0) == 0xE0 ? 3
                       : (c & 0xF8) == 0xF0 ? 4
                                            : 0;
      if (n == 0 || i + n > s.size()) return false;
      for (size_t k = 1; k < n; ++k)
        if ((uint8_t(s[i + k]) & 0xC0) != 0x80) return false;
      i += n;
    }
    return true;
  };
  // Only its canvas is needed, to measure text; nothing is drawn on it.
  TBitmap b;
  b.SetSize(10, 10);
  TCanvas* canvas = b.Canvas();
  std::string accents;
  // Twenty characters of two bytes and ten of three make 70 bytes, so a cut at an arbitrary byte
  // would often land inside a character.
  for (int i = 0; i < 30; ++i)
    accents += i % 3 == 2 ? "\u20AC" : "\u00E9"; // two and three bytes
  // Widths down to one that holds nothing: the last piece tried is then a single character.
  for (const std::string& right : {accents + "END", accents})
    for (int w = 1; w <= 200; w += 7) {
      // iemtsRight keeps the end of the caption and puts the dots in front, even at width 1, where
      // nothing else fits.
      const std::string r = IETruncateCaption(canvas, right, w, iemtsRight);
      EXPECT_TRUE(valid(r)) << w;
      EXPECT_EQ(r.substr(0, 3), "...") << w;
      // r.size() - 3 is the number of bytes kept after the dots. They must equal that many bytes
      // at the end of the caption, so the cut neither changes nor skips a character.
      EXPECT_EQ(right.substr(right.size() - (r.size() - 3)), r.substr(3)) << w;
    }
  for (const std::string& left : {"START" + accents, accents})
    for (int w = 1; w <= 200; w += 7) {
      // The mirror case: iemtsLeft keeps the beginning and puts the dots behind it.
      const std::string l = IETruncateCaption(canvas, left, w, iemtsLeft);
      EXPECT_TRUE(valid(l)) << w;
      EXPECT_EQ(l.substr(l.size() - 3), "...") << w;
      EXPECT_EQ(left.substr(0, l.size() - 3), l.substr(0, l.size() - 3)) << w;
    }
  // What fits stays whole.
  EXPECT_EQ(IETruncateCaption(canvas, "\u00E9t\u00E9", 500, iemtsRight), "\u00E9t\u00E9");
}

// The cut a caption keeps between paints is made again when the caption, its side, the font or
// the width changes.
TEST_F(MViewTest, AKeptCaptionCutFollowsItsCaptionFontAndWidth)
{
  TBitmap b;
  b.SetSize(10, 10);
  TCanvas* canvas = b.Canvas();
  canvas->Font()->SetHeight(-12);
  TIEMText t(nullptr, iemtpBottom);
  // Compares the kept cut with one made afresh from the same inputs. An outdated cut shows up as a
  // difference.
  auto check = [&](const char* what, int w) {
    EXPECT_EQ(t.CutCaption(canvas, w), IETruncateCaption(canvas, t.Caption(), w, t.TruncSide)) << what;
  };
  t.SetCaption("a caption much wider than the cell it is drawn in");
  check("first", 60);
  // A cut kept from width 60 would be too short here, and one kept from 200 too long for the 40
  // that follows. From then on the width stays, so each later check depends on the one input
  // changed before it.
  check("wider", 200);
  check("narrower", 40);
  t.SetCaption("another caption, just as wide as the first one was");
  check("caption", 40);
  t.TruncSide = iemtsLeft;
  check("side", 40);
  // The font is changed on the canvas and the text object is not told, so CutCaption has to notice
  // the difference itself when called.
  canvas->Font()->SetHeight(-6);
  check("smaller font", 40);
  canvas->Font()->SetStyle(fsBold);
  check("bold", 40);
  canvas->Font()->SetName("DejaVu Serif");
  check("face", 40);
}

// Drawing progress: one report per cell and a last one at 100 when the pass visits more than
// one cell; a single frame reports nothing.
TEST_F(MViewTest, DrawProgressReportsEachCellOfAPass)
{
  Fill(4);
  std::vector<std::pair<int, int>> heard;
  view->OnDrawProgress = [&](TObject*, int per, int idx) { heard.emplace_back(per, idx); };
  Painted(view);
  // The percentage is the share of cells done before the current one: cell 1 of 4 reports 1 * 100
  // / 4 = 25. The closing report has 100 and index 0.
  EXPECT_EQ(heard, (std::vector<std::pair<int, int>>{{0, 0}, {25, 1}, {50, 2}, {75, 3}, {100, 0}}));
  heard.clear();
  view->SetDisplayMode(mdSingle);
  Painted(view);
  EXPECT_TRUE(heard.empty());
}

// A tile of zero width or height would never move a tiling loop forward. That the first paint
// returns at all is the main check.
TEST_F(MViewTest, AnEmptyWallpaperNeverHangs)
{
  TBitmap empty;
  view->SetWallPaper(&empty);
  view->SetWallPaperStyle(iewoTile);
  Fill(2);
  auto b = Painted(view);
  EXPECT_EQ(b->Width(), view->ClientWidth());
  TBitmap tile;
  tile.SetPixelFormat(pf24bit);
  // The last pixel of the view has the tile's colour, so tiling reaches the far corner without
  // depending on a view size that is a multiple of 7 x 5.
  tile.SetSize(7, 5);
  tile.Canvas()->Brush()->SetColor(0x123456);
  tile.Canvas()->FillRect(Rect(0, 0, 7, 5));
  view->SetWallPaper(&tile);
  b = Painted(view);
  EXPECT_EQ(b->GetPixel(b->Width() - 1, b->Height() - 1), 0x123456);
}

TEST_F(MViewFiles, OnDemandImagesLoadWhenPainted)
{
  view->StoreType = ietThumb;
  // Without loader threads the picture is loaded inside the paint, so the results can be checked
  // right after it.
  view->ThreadPoolSize = 0;
  const std::string a = WritePicture("a.png", 400, 200, TRGB{0, 0, 255});
  const int idx = view->AppendImage();
  view->SetImageFileName(idx, a);
  EXPECT_EQ(view->ImageInfo(idx)->StoreImage, nullptr);
  Painted(view);
  // ietThumb stores the picture reduced to the cell, 400 x 200 becoming 100 x 50, while the size
  // in the file is remembered separately.
  EXPECT_EQ(view->GetImageWidth(idx), 100);
  EXPECT_EQ(view->GetImageHeight(idx), 50);
  EXPECT_EQ(view->GetImageOriginalWidth(idx), 400);
  EXPECT_EQ(view->GetImageOriginalHeight(idx), 200);
}

TEST_F(MViewFiles, ThingsThatAreNoPicturesGiveTheQuestionMark)
{
  // Opening a FIFO for reading blocks until a writer comes, and none does here: an attempt to read
  // it like a file would hang the test.
  ASSERT_EQ(mkfifo((dir + "/fifo.png").c_str(), 0600), 0);
  // A link to itself can never be resolved, so opening it fails.
  fs::create_symlink(dir + "/loop.png", dir + "/loop.png");
  WriteBytes("empty.png", "");
  WriteBytes("garbage.png", std::string(5000, 'x'));
  // The length is given because the literal contains zero bytes; without it the string would end
  // at the first one.
  WriteBytes("truncated.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\x01\0\0\0\x01\0\0", 24));
  const char* names[] = {"fifo.png", "loop.png", "empty.png", "garbage.png", "truncated.png", "missing.png"};
  for (const char* n : names) {
    const int idx = view->AppendImage();
    view->SetImageFileName(idx, dir + "/" + n);
    // The call reports failure and still leaves an image in the entry: the mark takes the
    // picture's place, at the full cell size of 100 x 100.
    EXPECT_FALSE(view->ObtainImageNow(idx)) << n;
    ASSERT_NE(view->ImageInfo(idx)->StoreImage, nullptr) << n; // not tried again
    TIEBitmap got;
    view->CopyToIEBitmap(idx, &got);
    ASSERT_EQ(got.GetWidth(), 100) << n;
    ASSERT_EQ(got.GetHeight(), 100) << n;
    // The blue mark is there, and the picture's edges are white: the mark fits inside.
    bool blue = false, edge = false;
    for (int y = 0; y < 100; ++y)
      for (int x = 0; x < 100; ++x) {
        const TRGB p = got.GetPixels_ie24RGB(x, y);
        // TRGB lists blue first, so {255, 0, 0} is pure blue.
        blue |= p == TRGB{255, 0, 0};
        if ((x == 0 || y == 0 || x == 99 || y == 99) && !(p == TRGB{255, 255, 255})) edge = true;
      }
    EXPECT_TRUE(blue) << n;
    EXPECT_FALSE(edge) << n;
  }
}

TEST_F(MViewFiles, TheApplicationMayDrawTheWrongImage)
{
  std::vector<int> asked;
  // Setting handled keeps what the handler drew in place of the question mark. The load still
  // counts as failed, so SetImageFromFile returns false.
  view->OnWrongImage = [&](TObject*, TIEBitmap* out, int idx, bool& handled) {
    asked.push_back(idx);
    out->Fill(0);
    handled = true;
  };
  const int idx = view->AppendImage();
  view->SetImageFileName(idx, dir + "/none.png");
  EXPECT_FALSE(view->SetImageFromFile(idx, dir + "/none.png"));
  EXPECT_EQ(asked, std::vector<int>{idx});
  TIEBitmap got;
  view->CopyToIEBitmap(idx, &got);
  EXPECT_EQ(got.GetPixels_ie24RGB(50, 50), (TRGB{0, 0, 0}));
}

// The bad entry stands between two good ones. When it is dropped during the paint, the third moves
// down to index 1 and must be neither skipped nor lost.
TEST_F(MViewFiles, RemoveCorruptedDropsUnreadableEntriesAtTheFirstPaint)
{
  view->ThreadPoolSize = 0;
  view->SetRemoveCorrupted(true);
  const std::string good = WritePicture("good.png", 30, 20, TRGB{0, 255, 0});
  WriteBytes("bad.png", "not a picture");
  for (const std::string& n : {good, dir + "/bad.png", good}) {
    const int idx = view->AppendImage();
    view->SetImageFileName(idx, n);
  }
  Painted(view);
  ASSERT_EQ(view->GetImageCount(), 2);
  EXPECT_EQ(view->GetImageFileName(0), good);
  EXPECT_EQ(view->GetImageFileName(1), good);
}

TEST_F(MViewFiles, FillFromDirectoryTakesPicturesOnly)
{
  WritePicture("one.png", 10, 10, TRGB{1, 2, 3});
  WritePicture("two.bmp", 10, 10, TRGB{1, 2, 3});
  WritePicture(".hidden.png", 10, 10, TRGB{1, 2, 3});
  WriteBytes("notes.txt", "text");
  // From here on the names look like pictures but the things behind them are not: a folder, a FIFO
  // and a link to itself. The last link leads to a real picture and is taken.
  fs::create_directory(dir + "/folder.png");
  ASSERT_EQ(mkfifo((dir + "/fifo.jpg").c_str(), 0600), 0);
  fs::create_symlink(dir + "/loop.jpg", dir + "/loop.jpg");
  fs::create_symlink(dir + "/one.png", dir + "/link.png");
  view->ThreadPoolSize = 0;
  view->FillFromDirectory(dir);
  // A set, so the check does not depend on the order in which the directory is listed.
  std::set<std::string> names;
  for (int i = 0; i < view->GetImageCount(); ++i) {
    names.insert(fs::path(view->GetImageFileName(i)).filename().string());
    EXPECT_EQ(view->GetImageBottomText(i)->Caption(),
              fs::path(view->GetImageFileName(i)).filename().string());
  }
  EXPECT_EQ(names, (std::set<std::string>{"one.png", "two.bmp", "link.png"}));
  // A directory that does not exist adds nothing and raises nothing; the three entries stay.
  view->FillFromDirectory(dir + "/does-not-exist");
  EXPECT_EQ(view->GetImageCount(), 3);
  Painted(view); // every entry loads
  for (int i = 0; i < view->GetImageCount(); ++i)
    EXPECT_EQ(view->GetImageWidth(i), 10);
}

// A fill lists the names and leaves the selection as it was; its first paint decodes nothing on
// the calling thread: every visible picture goes to the loader threads (none was selected, so
// none loads in the paint), and arrives with the events.
TEST_F(MViewFiles, FillFromDirectoryShowsNamesAndLeavesDecodingToTheLoaders)
{
  for (int i = 0; i < 6; ++i)
    WritePicture("p" + std::to_string(i) + ".png", 40, 30, TRGB{9, 9, 9});
  view->SetGridWidth(-1);
  ASSERT_EQ(view->SelectedItem(), -1);
  view->FillFromDirectory(dir);
  ASSERT_EQ(view->GetImageCount(), 6);
  EXPECT_EQ(view->SelectedItem(), -1);
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(view->GetImageVisibility(i), 2) << i;
  TBitmap b;
  b.SetPixelFormat(pf24bit);
  b.SetSize(view->ClientWidth(), view->ClientHeight());
  view->PaintTo(&b);
  // Checked before any events are processed, so a picture found here could only have been stored
  // by the paint itself.
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(view->ImageInfo(i)->StoreImage, nullptr) << "entry " << i << " was decoded in the paint";
  bool all = false;
  view->OnAllDisplayed = [&](TObject*) { all = true; };
  // Each round first lets finished pictures arrive with the events and then paints, until the view
  // reports that all are shown. The bound of 2000 rounds makes a picture that never arrives a
  // failed check, not an endless loop.
  for (int round = 0; round < 2000 && !all; ++round) {
    Application->ProcessMessages();
    view->PaintTo(&b);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_TRUE(all);
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(view->GetImageOriginalWidth(i), 40) << i;
  // Added to a view with a selection, the names leave it on its image.
  view->SetSelectedItem(2);
  view->FillFromDirectory(dir);
  EXPECT_EQ(view->GetImageCount(), 12);
  EXPECT_EQ(view->SelectedItem(), 2);
}

TEST_F(MViewFiles, FarImagesGiveTheirPixelsBack)
{
  // Room for one row of ten cells, so exactly ten of the hundred images are visible at a time.
  Place(10 * 104 + 4, 104);
  view->SetGridWidth(10);
  view->ThreadPoolSize = 0;
  const std::string p = WritePicture("p.png", 8, 8, TRGB{5, 5, 5});
  for (int i = 0; i < 100; ++i) {
    const int idx = view->AppendImage();
    view->SetImageFileName(idx, p);
    // All hundred are loaded up front, so a missing StoreImage after the paint means that it was
    // given back.
    view->ObtainImageNow(idx);
  }
  view->Deselect();
  view->SetViewY(4 * 104); // row 4: images 40 to 49
  Painted(view);
  for (int i = 0; i < 100; ++i) {
    // The images 40 to 49 are visible, and 15 on either side keep their pixels: 40 - 15 = 25 and
    // 49 + 15 = 64.
    const bool kept = i >= 25 && i <= 64;
    EXPECT_EQ(view->ImageInfo(i)->StoreImage != nullptr, kept) << i;
  }
  EXPECT_NE(view->ImageInfo(45)->CacheImage, nullptr);
}

// The later paints find the same images still displayed and must not report them again.
TEST_F(MViewFiles, AllDisplayedFiresOnceWhenTheLastVisibleImageArrived)
{
  view->ThreadPoolSize = 0;
  const std::string p = WritePicture("p.png", 8, 8, TRGB{5, 5, 5});
  int fired = 0;
  view->OnAllDisplayed = [&](TObject*) { ++fired; };
  for (int i = 0; i < 4; ++i)
    view->SetImageFileName(view->AppendImage(), p);
  Painted(view);
  Painted(view);
  Painted(view);
  EXPECT_EQ(fired, 1);
}

TEST_F(MViewFiles, FramesOfAMultiFrameFileNeedAFileBeforeTheirNumber)
{
  std::string file;
  int frame = -1;
  const std::string pic = WritePicture("x.png", 4, 4, TRGB{1, 1, 1});
  // A name is split at "::" when digits follow and the part before it is an existing file.
  EXPECT_TRUE(IESplitFrameName(pic + "::3", file, frame));
  EXPECT_EQ(file, pic);
  EXPECT_EQ(frame, 3);
  // "::" inside a Linux file name, no digits after it, or no such file: a plain name.
  EXPECT_FALSE(IESplitFrameName(dir + "/a::b.png", file, frame));
  EXPECT_FALSE(IESplitFrameName(pic + "::", file, frame));
  EXPECT_FALSE(IESplitFrameName(pic + "::x1", file, frame));
  EXPECT_FALSE(IESplitFrameName(dir + "/none.png::1", file, frame));
  // The number is larger than an int can hold, so the name is refused, not split with a wrapped
  // frame number.
  EXPECT_FALSE(IESplitFrameName(pic + "::99999999999", file, frame));
  // A real file whose own name ends like a frame number. Split, it would point to "odd", which
  // does not exist, so the whole name has to be used.
  const std::string odd = dir + "/odd::7";
  fs::rename(WritePicture("odd.png", 6, 6, TRGB{1, 1, 1}), odd);
  const int idx = view->AppendImage();
  view->SetImageFileName(idx, odd);
  EXPECT_TRUE(view->ObtainImageNow(idx));
  EXPECT_EQ(view->GetImageWidth(idx), 6);
}

TEST_F(MViewTest, PresetFramesSurroundEveryCell)
{
  // The presets run from 0 to 3; the indexes just outside must leave the cell at its width of 100.
  view->SetPresetThumbnailFrame(4, clWhite, clWhite); // no such preset: nothing changes
  view->SetPresetThumbnailFrame(-1, clWhite, clWhite);
  EXPECT_EQ(view->ThumbWidth(), 100);
  // For each preset, the cell size it sets and the picture's rectangle, counted from the cell's
  // corner.
  const struct
  {
    int index, w, h;
    TRect picture;
  } frames[] = {{0, 162, 159, {18, 29, 140, 119}},
                {1, 112, 100, {13, 1, 95, 98}},
                {2, 163, 108, {30, 14, 147, 92}},
                {3, 150, 150, {17, 17, 131, 131}}};
  for (const auto& f : frames) {
    Place(400, 400);
    view->ThumbnailsBackground = 0x00FF00;
    const int idx = view->AppendImage();
    // Larger than any of the picture rectangles, so it is scaled down into each of them.
    TIEBitmap red(500, 500, ie24RGB);
    red.Fill(0x0000FF);
    view->SetIEBitmap(idx, &red);
    // The first colour tints the frames of unselected images, the second that of the selected one.
    view->SetPresetThumbnailFrame(f.index, 0x808080, 0x00FFFF);
    EXPECT_EQ(view->ThumbWidth(), f.w);
    EXPECT_EQ(view->ThumbHeight(), f.h);
    EXPECT_FALSE(view->ShowText());
    EXPECT_EQ(view->Style(), iemsFlat);
    auto b = Painted(view);
    // For preset 0 the middle row is 4 + (29 + 119) / 2 = 78 and the picture is sampled at x 4 +
    // (18 + 140) / 2 = 83. The frame is sampled two pixels left of the picture, at 4 + 18 - 2 =
    // 20.
    const int x = 4, y = 4, midY = y + (f.picture.Top + f.picture.Bottom) / 2;
    // The picture fills the middle of the frame's picture rectangle.
    EXPECT_EQ(b->GetPixel(x + (f.picture.Left + f.picture.Right) / 2, midY), 0x0000FF) << f.index;
    // The frame beside it is tinted: yellow round the selected image (no blue left), gray
    // round the others.
    const TColor selected = b->GetPixel(x + f.picture.Left - 2, midY);
    // A TColor has red in its low byte and blue in bits 16 to 23, so yellow means a high low byte
    // and almost nothing in the blue one.
    EXPECT_LT((selected >> 16) & 0xFF, 30u) << f.index;
    EXPECT_GT(selected & 0xFF, 150u) << f.index;
    view->Deselect();
    auto plain = Painted(view);
    const TColor gray = plain->GetPixel(x + f.picture.Left - 2, midY);
    // Equal red, green and blue mean a neutral gray, and the upper limit tells a tinted frame from
    // a white one.
    EXPECT_EQ(gray & 0xFF, (gray >> 8) & 0xFF) << f.index;
    EXPECT_EQ(gray & 0xFF, (gray >> 16) & 0xFF) << f.index;
    EXPECT_LT(gray & 0xFF, 160u) << f.index;
  }
}
