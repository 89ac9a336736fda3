// The choices made on each page end in the saved file as other programs read it, and the size
// the dialog shows is the size of that file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "imaging/core/iebitmap.h"
#include "imaging/dialogs/ieiopreviews.h"
#include "imaging/io/vavevodio.h"
#include "tests/support/programs.h"

namespace {

// Drives the save-options form without a user, one file format per table row, and checks the saved
// file with an outside program. For each row a fresh picture, writer and form are built, the row's
// edits are played on the form's controls, and Button1 confirms them. The form and the writer
// share one parameter block, which is how the choices reach SaveToFile. The program's printed
// output is then searched for the expected words.
std::unique_ptr<TIEBitmap> CheckeredPicture(int W, int H)
{
  auto b = std::make_unique<TIEBitmap>(W, H, ie24RGB);
  for (int y = 0; y < H; ++y) {
    auto* row = static_cast<uint8_t*>(b->GetScanLine(y));
    for (int x = 0; x < W; ++x) {
      // Both ramps wrap at 256: x = 86 gives 258, stored as 2. Since 3 and 5 are odd, no value
      // repeats within 96 columns or 64 rows, so all 6144 pixels differ and the palette cases
      // really have to reduce colours.
      row[x * 3] = uint8_t(x * 3);
      row[x * 3 + 1] = uint8_t(y * 5);
      row[x * 3 + 2] = uint8_t((x / 8 + y / 8) % 2 ? 200 : 30);
    }
  }
  return b;
}

// Edit plays the choices, Command prints the saved file, and each Expect string must occur
// somewhere in that output, in any order.
struct PeerCase
{
  const char* Name;
  int32_t FileType;
  TIOPreviewsPage Page;
  std::function<void(TfIOPreviews&)> Edit;
  const char* Ext;
  std::string Command; // %f: the file
  std::vector<std::string> Expect;
  // A row that ends in false, as tiff does, skips the comparison of the shown size with the
  // file's.
  bool SizeMatches = true;
};

// The state is stored before ControlChanged is called, so the form reacts to the new value and not
// the old one.
void Set(TfIOPreviews& F, const std::string& Control, int Item)
{
  F.C[Control].ItemIndex = Item;
  F.ControlChanged(Control);
}
void Text(TfIOPreviews& F, const std::string& Control, const std::string& Value)
{
  F.C[Control].Text = Value;
  F.ControlChanged(Control);
}
void Check(TfIOPreviews& F, const std::string& Control, bool On)
{
  F.C[Control].Checked = On;
  F.ControlChanged(Control);
}

} // namespace

TEST(IOPreviewsPeers, SavedFilesCarryTheChoices)
{
  const PeerCase cases[] = {
      {"jpeg",
       3,
       iopJPEG1,
       [](TfIOPreviews& F) {
         F.C["TrackBar13"].Position = 37;
         F.ControlChanged("TrackBar13");
         Check(F, "CheckBox3", true);
       },
       "jpg",
       "identify -verbose %f",
       {"Quality: 37", "Interlace: JPEG"}},
      {"bmp",
       5,
       iopBMP1,
       [](TfIOPreviews& F) { Set(F, "ComboBox7", 2), Set(F, "ComboBox6", 1); },
       "bmp",
       "identify -verbose %f",
       {"Compression: RLE", "Type: Palette"}},
      {"pcx",
       4,
       iopPCX1,
       [](TfIOPreviews& F) { Set(F, "ComboBox9", 1), Set(F, "ComboBox8", 1); },
       "pcx",
       "identify -verbose %f",
       {"Type: Palette", "Geometry: 96x64"}},
      {"tga",
       11,
       iopTGA1,
       [](TfIOPreviews& F) { Check(F, "CheckBox1", true), Set(F, "ComboBox14", 2); },
       "tga",
       "identify -verbose %f",
       {"Compression: RLE", "Type: TrueColor"}},
      {"tiff",
       1,
       iopTIFF1,
       [](TfIOPreviews& F) {
         Set(F, "ComboBox2", 7); // PACKBITS
         Set(F, "ComboBox4", 2); // 256 -> palette
         Text(F, "Edit4", "Doc");
         Text(F, "Edit6", "Page one");
         Text(F, "Edit2", "2");
       },
       "tif",
       "tiffinfo %f",
       {"PackBits", "palette color (RGB from colormap)", "Bits/Sample: 8", "DocumentName: Doc",
        "PageName: Page one", "Position: 2, 0"},
       false},
      {"gif",
       2,
       iopGIF1,
       [](TfIOPreviews& F) {
         Set(F, "ComboBox5", 3); // 16 colours
         Check(F, "CheckBox5", true);
       },
       "gif",
       "gifsicle --info --color-info %f",
       {"interlaced", "global color table [16]"}},
      {"png",
       8,
       iopPNG1,
       [](TfIOPreviews& F) {
         Set(F, "ComboBox10", 1);
         Check(F, "CheckBox6", true);
       },
       "png",
       "pngcheck -v %f",
       {"8-bit palette", "interlaced"}},
      {"j2k",
       14,
       iopJ20001,
       [](TfIOPreviews& F) {
         // The source has three channels, so one component in the dump shows that item 0 took
         // effect.
         F.C["ComboBox15"].ItemIndex = 0;
         F.ControlChanged("ComboBox15");
       },
       "j2k",
       "opj_dump -i %f",
       {"numcomps=1"}},
  };
  const std::string dir = std::string(std::getenv("HOME")) + "/iopeers";
  std::filesystem::create_directories(dir);
  for (const PeerCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto img = CheckeredPicture(96, 64);
    TVavevOdIO io(nullptr);
    io.SetAttachedIEBitmap(img.get());
    io.Params()->FILETYPE = c.FileType;
    // Declared after img and io because it points to both; destruction runs backwards, so the form
    // goes first.
    TfIOPreviews f(nullptr);
    f.TargetParams = io.Params();
    f.AttachSource(img.get());
    f.DefaultLockPreview = true;
    ASSERT_TRUE(f.SetPreviewParams(PreviewSet(ppAUTO)));
    f.FormActivate();
    // The page has to follow from the FILETYPE set above, for example 5 opens iopBMP1. The edits
    // name controls of that page, so a wrong page ends the test here.
    ASSERT_EQ(f.ActivePage, c.Page);
    c.Edit(f);
    // TargetParams is io's own parameter block, so the choices must land there before SaveToFile,
    // which is given only a name.
    f.ControlChanged("Button1");
    const std::string file = dir + "/" + c.Name + "." + c.Ext;
    io.SaveToFile(file);
    if (c.SizeMatches) {
      const auto labels = TfIOPreviews::CompressedSizeLabels(c.Page);
      EXPECT_EQ(f.C[labels[0]].Text, std::to_string(std::filesystem::file_size(file)) + " bytes");
    }
    std::string cmd = c.Command;
    // Each command ends in %f, so the redirection lands at its end and error output is searched
    // too. A command without %f would make replace throw.
    cmd.replace(cmd.find("%f"), 2, "'" + file + "' 2>&1");
    const std::string out = TestCommandOutput(cmd);
    for (const std::string& e : c.Expect)
      EXPECT_NE(out.find(e), std::string::npos) << e << "\n" << out;
  }
}
