// Shows one of the library's dialogs in a language, for checking by hand under a private X
// server (xdotool drives it, screenshots show it). Built with the tests only.
//   show_dialogs previews|params|print|preview|mioprint|open|save <language number> [image or folder]
// The language is a TMsgLanguage number (1 English, 3 German, 7 Greek, 12 Japanese, 15 Farsi).
// The dialog runs modally; the program ends when it closes and says how it closed. The
// parameters dialog shows every page; with SIMPLE set in the environment, the simplified ones.
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iestartup.h"
#include "imaging/io/vavevodio.h"
#include "imaging/mview/vavevodmio.h"
#include "imaging/mview/vavevodmview.h"
#include "imaging/proc/vavevodproc.h"
#include "imaging/view/vavevodview.h"
#include "platform/rtl/textnumbers.h"
#include "platform/ui/application.h"

namespace {
void Gradient(TIEBitmap* B, int W, int H)
{
  B->Allocate(W, H, ie24RGB);
  for (int y = 0; y < H; ++y) {
    auto* row = static_cast<uint8_t*>(B->GetScanLine(y));
    for (int x = 0; x < W; ++x) {
      row[x * 3] = uint8_t(x * 255 / W);
      row[x * 3 + 1] = uint8_t(y * 255 / H);
      row[x * 3 + 2] = uint8_t((x + y) & 0xFF);
    }
  }
}
} // namespace

int main(int argc, char** argv)
{
  if (argc < 3) {
    std::cerr << "usage: show_dialogs previews|params|print|preview|mioprint|open|save <language> [file]\n";
    return 2;
  }
  TApplication app;
  Application = &app;
  app.Initialize();
  IEEnsureInitialized();
  const std::string kind = argv[1];
  int language = 0;
  if (!TryTextToInt(argv[2], language)) {
    std::cerr << "show_dialogs: " << argv[2] << ": not a language number\n";
    return 2;
  }
  const auto lang = static_cast<TMsgLanguage>(language);
  const std::string file = argc > 3 ? argv[3] : "";
  TVavevOdView view(nullptr);
  view.SetBounds(0, 0, 300, 200);
  if (!file.empty() && kind != "open" && kind != "save")
    view.GetVavevOdIO()->LoadFromFile(file);
  else
    Gradient(view.GetIEBitmap(), 300, 200);
  view.Update();
  bool ok = false;
  std::string name;
  if (kind == "previews") {
    view.GetVavevOdProc()->SetMsgLanguage(lang);
    ok = view.GetVavevOdProc()->DoPreviews(PreviewEffectBit(peAll));
  } else if (kind == "params") {
    TVavevOdIO* io = view.GetVavevOdIO();
    io->MsgLanguage = lang;
    io->Params()->FILETYPE = ioJPEG;
    io->SimplifiedParamsDialogs = std::getenv("SIMPLE") != nullptr;
    ok = io->DoPreviews(PreviewSet(ppALL));
  } else if (kind == "print" || kind == "preview") {
    TVavevOdIO* io = view.GetVavevOdIO();
    io->MsgLanguage = lang;
    ok = io->DoPrintPreviewDialog(kind == "print" ? iedtDialog : iedtMaxi, "show", false, "");
  } else if (kind == "mioprint") {
    TVavevOdMView mview(nullptr);
    TVavevOdMIO mio(nullptr);
    for (int k = 0; k < 5; ++k) {
      TIEBitmap b;
      Gradient(&b, 100 + 40 * k, 80 + 20 * k);
      mview.SetIEBitmap(mview.AppendImage(), &b);
    }
    mio.SetAttachedMView(&mview);
    mio.MsgLanguage = lang;
    ok = mio.DoPrintPreviewDialog("show", false, "");
  } else if (kind == "open" || kind == "save") {
    TVavevOdIO* io = view.GetVavevOdIO();
    io->MsgLanguage = lang;
    name = kind == "open" ? io->ExecuteOpenDialog(file, "", false, 1, "")
                          : io->ExecuteSaveDialog(file, "", false, 1, "");
    ok = !name.empty();
  }
  std::cout << kind << ": " << (ok ? "ok" : "cancelled") << " " << name << std::endl;
  return 0;
}
