// The clock's picture depends on the state it shows, not on the pictures before it: the dial
// with its hands and the read-out, drawn for a time, a style, the date and the AM mark, are
// the same bytes on a clock just started and on one that showed other states first.
#include <functional>
#include <string>
#include <vector>

#include "clock_fixture.h"
#include "imaging/view/vavevodview.h"
#include "platform/graphics/canvas.h"

namespace {

struct TShown
{
  const char* Name;
  int H, M, S;
  const char* Style;
  bool Date, AM;
};

void AppendPixels(std::vector<uint32_t>& Out, TBitmap* B)
{
  for (int y = 0; y < B->Height(); ++y)
    for (int x = 0; x < B->Width(); ++x)
      Out.push_back(B->GetPixel(x, y) & 0xFFFFFF);
}

} // namespace

TEST_F(ClockTest, APictureDependsOnTheStateShownAloneAndNotOnThePicturesBefore)
{
  const std::vector<TShown> shown = {
      {"13:45:07 plain", 13, 45, 7, "None", true, false},
      {"08:18:58 red", 8, 18, 58, "Red", true, false},
      {"23:59:59 blue, no date", 23, 59, 59, "Blue", false, false},
      {"11:11:11 white, AM", 11, 11, 11, "White", true, true},
      {"00:00:00 green, PM mark off", 0, 0, 0, "Green", false, false},
  };
  // Shows a state: its time ticked, its style, date and mark; the colon in its first phase.
  auto show = [&](TForm1* f, const TShown& s) {
    FTime = EncodeDate(2024, 3, 5) + EncodeTime(uint16_t(s.H), uint16_t(s.M), uint16_t(s.S), 0);
    f->FShowAM = s.AM;
    if (f->FShowDate != s.Date) f->PMShowDateClick(nullptr);
    f->ApplyStyle(s.Style);
    f->Timer1Timer(nullptr);
    f->FColonPhase = false;
    f->FLastSecond = f->FSecond;
    f->Redraw();
    // The dial's paint: the view renders its back buffer and the hands go over it.
    f->ImageAnalog->PaintRect(f->ImageAnalog->ClientRect());
    std::vector<uint32_t> out;
    AppendPixels(out, f->ImageAnalog->BackBuffer());
    TIEBitmap* digital = f->ImageDigital->GetIEBitmap();
    for (int y = 0; y < digital->GetHeight(); ++y)
      for (int x = 0; x < digital->GetWidth(); ++x) {
        const TRGB c = digital->GetPixels(x, y);
        out.push_back(uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b);
      }
    return out;
  };
  std::vector<std::vector<uint32_t>> alone;
  for (const TShown& s : shown)
    alone.push_back(show(Start(), s));
  for (size_t b = 0; b < shown.size(); ++b)
    for (size_t a = 0; a < shown.size(); ++a) {
      TForm1* f = Start();
      show(f, shown[a]);
      EXPECT_TRUE(show(f, shown[b]) == alone[b]) << shown[b].Name << " after " << shown[a].Name;
    }
}
