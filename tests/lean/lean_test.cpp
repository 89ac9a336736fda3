// A program linked without the windowed parts (IE_WITHOUT_WINDOWED_PARTS): it reads, processes and
// writes images without ever loading Qt, refuses what needs windows with a reason, and loads Qt
// at its first drawing call.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iestartup.h"
#include "imaging/io/vavevodio.h"
#include "imaging/proc/vavevodproc.h"
#include "platform/graphics/canvas.h"

namespace {

// Whether any Qt library is mapped into this process.
bool QtLoaded()
{
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line))
    if (line.find("libQt6") != std::string::npos) return true;
  return false;
}

std::string Scratch(const char* Name)
{
  const char* tmp = std::getenv("TMPDIR");
  return std::string(tmp ? tmp : "/tmp") + "/" + Name;
}

TEST(LeanProgram, ReadsProcessesAndWritesWithoutLoadingQt)
{
  EXPECT_FALSE(QtLoaded());
  TIELibrary library;
  TIEBitmap image;
  image.Allocate(40, 30, ie24RGB);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x)
      image.SetPixels_ie24RGB(x, y, TRGB{90, uint8_t(y * 8), uint8_t(x * 6)}); // b, g, r
  TVavevOdIO io(nullptr);
  io.SetAttachedIEBitmap(&image);
  const std::string jpeg = Scratch("lean.jpg"), png = Scratch("lean.png");
  io.SaveToFile(jpeg);
  ASSERT_FALSE(io.Aborting) << io.LastErrorText();
  io.LoadFromFile(jpeg);
  ASSERT_FALSE(io.Aborting) << io.LastErrorText();
  TVavevOdProc proc(nullptr);
  proc.SetAttachedIEBitmap(&image);
  proc.SetAutoUndo(false);
  proc.Resample(20, 15, rfLanczos3);
  io.SaveToFile(png);
  ASSERT_FALSE(io.Aborting) << io.LastErrorText();
  TIEBitmap back;
  io.SetAttachedIEBitmap(&back);
  io.LoadFromFile(png);
  ASSERT_FALSE(io.Aborting) << io.LastErrorText();
  EXPECT_EQ(back.GetWidth(), 20);
  EXPECT_EQ(back.GetHeight(), 15);
  EXPECT_NEAR(back.GetPixels_ie24RGB(10, 7).b, 90, 12);
  EXPECT_NEAR(back.GetPixels_ie24RGB(10, 7).r, 120, 12);
  EXPECT_FALSE(QtLoaded());
  std::remove(jpeg.c_str());
  std::remove(png.c_str());
}

TEST(LeanProgram, RefusesWhatNeedsWindowsAndSaysWhy)
{
  TIEBitmap image;
  image.Allocate(8, 8, ie24RGB);
  TVavevOdIO io(nullptr);
  io.SetAttachedIEBitmap(&image);
  EXPECT_FALSE(io.DoPreviews(PreviewSet(ppJPEG)));
  EXPECT_TRUE(io.Aborting);
  EXPECT_NE(io.LastErrorText().find("windowed parts"), std::string::npos) << io.LastErrorText();
  // Without a compressor named, a new AVI file needs the chooser dialog.
  io.CreateAVIFile(Scratch("lean.avi"), 25, "");
  EXPECT_TRUE(io.Aborting);
  EXPECT_NE(io.LastErrorText().find("windowed parts"), std::string::npos) << io.LastErrorText();
  EXPECT_FALSE(std::ifstream(Scratch("lean.avi")).good());
  EXPECT_FALSE(QtLoaded());
}

// Its own process (one per suite): Qt is loaded here.
TEST(LeanProgramDrawing, LoadsQtAtTheFirstDrawingCall)
{
  EXPECT_FALSE(QtLoaded());
  TIEBitmap image;
  image.Allocate(80, 30, ie24RGB);
  image.Fill(255);
  TCanvas* canvas = image.GetCanvas();
  canvas->Brush()->SetColor(clWhite);
  canvas->FillRect(TRect(0, 0, 80, 30));
  canvas->Rectangle(2, 2, 20, 20);
  canvas->TextOut(24, 4, "Tivorra");
  int dark = 0;
  for (int y = 0; y < 30; ++y)
    for (int x = 24; x < 80; ++x)
      dark += image.GetPixels_ie24RGB(x, y).r < 128;
  EXPECT_GT(dark, 20);                               // the text's strokes
  EXPECT_EQ(image.GetPixels_ie24RGB(2, 10).r, 0);    // the rectangle's left edge
  EXPECT_EQ(image.GetPixels_ie24RGB(10, 10).r, 255); // its inside, the white brush
  EXPECT_TRUE(QtLoaded());
}

} // namespace
