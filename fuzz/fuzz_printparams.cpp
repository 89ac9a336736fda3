// Feeds arbitrary bytes to the print-preview settings record: as its 58-byte stream form and as
// its file (the memory file), then lays the working image out on a page of a bitmap with what
// was read, as the print dialogs do, and writes each key back through its text. A record that
// loads holds finite numbers only.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzzfile.h"
#include "imaging/core/iebitmap.h"
#include "imaging/core/iestartup.h"
#include "imaging/io/ieprintparams.h"
#include "imaging/io/vavevodio.h"
#include "platform/graphics/graphics.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"
#include "platform/ui/application.h"

namespace {
void Check(bool Ok)
{
  if (!Ok) std::abort();
}

bool Finite(const TIOPrintPreviewParams& P)
{
  for (double v : {P.MarginTop, P.MarginLeft, P.MarginRight, P.MarginBottom, P.Width, P.Height, P.Gamma})
    if (!std::isfinite(v)) return false;
  return true;
}

// The page arithmetic of the print dialogs on a 200 x 280 page of a bitmap at 20 dots an inch.
void Layout(const TIOPrintPreviewParams& P)
{
  static TBitmap* page = [] {
    auto* b = new TBitmap;
    b->SetPixelFormat(pf24bit);
    b->SetSize(200, 280);
    return b;
  }();
  TVavevOdIO io(nullptr);
  io.IEBitmap()->Allocate(8, 6, ie24RGB);
  const TIEVerticalPos v[] = {ievpTOP,    ievpTOP,    ievpTOP,    ievpCENTER, ievpCENTER,
                              ievpCENTER, ievpBOTTOM, ievpBOTTOM, ievpBOTTOM};
  const TIEHorizontalPos h[] = {iehpLEFT,  iehpCENTER, iehpRIGHT,  iehpLEFT, iehpCENTER,
                                iehpRIGHT, iehpLEFT,   iehpCENTER, iehpRIGHT};
  io.PrintImageEx(page->Canvas(), 20, 20, 10, 14, P.MarginLeft, P.MarginTop, P.MarginRight, P.MarginBottom,
                  v[P.Position], h[P.Position], TIESize(P.Size), P.Width, P.Height, P.Gamma);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  IEEnsureInitialized();
  EnsureApplication();
  TIOPrintPreviewParams p;
  TReadOnlyMemoryStream s(Data, int64_t(Size));
  bool loaded = true;
  try {
    p.LoadFromStream(&s);
  } catch (const EReadError&) {
    loaded = false;
  }
  Check(Finite(p));
  if (loaded) {
    Layout(p);
    // Written and read again, the record is the same.
    TMemoryStream m;
    p.SaveToStream(&m);
    m.SetPosition(0);
    TIOPrintPreviewParams q;
    q.LoadFromStream(&m);
    for (const char* k : {"MARGINTOP", "MARGINLEFT", "MARGINRIGHT", "MARGINBOTTOM", "POSITION", "SIZE",
                          "WIDTH", "HEIGHT", "GAMMA"})
      Check(q.GetProperty(k) == p.GetProperty(k));
  }
  // The same bytes as the record's file.
  const TFuzzFile file("printparams", Data, Size);
  if (!file.Path().empty()) {
    TIOPrintPreviewParams f;
    try {
      f.LoadFromFile(file.Path());
    } catch (const EReadError&) {
    }
    Check(Finite(f));
  }
  // The bytes past the record as key texts: each value written through its key.
  if (Size > 58) {
    const std::string rest(reinterpret_cast<const char*>(Data) + 58, Size - 58);
    TIOPrintPreviewParams t;
    for (const char* k : {"MARGINTOP", "MARGINLEFT", "WIDTH", "GAMMA", "POSITION", "SIZE"})
      t.SetProperty(k, rest);
    Check(Finite(t));
    Layout(t);
  }
  return 0;
}
