// Shows one of the library's interactive components in a window, for checking by hand under a
// private X server (xdotool drives it, screenshots show it). Built with the tests only.
//   show_components vect|mview <folder>|view|acquire  <command file>  <answer file>
// Every 50 ms it reads and empties the command file (one command a line: "mode 3", "zoom 250",
// "undo", "dump", "quit", ...) and appends what it finds to the answer file. "dump" also gives
// the longest gap between two ticks so far, so a window frozen by work on its thread shows.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "imaging/core/iebitmap.h"
#include "imaging/io/vavevodio.h"
#include "imaging/mview/vavevodmview.h"
#include "imaging/vect/vavevodvect.h"
#include "imaging/view/vavevodview.h"
#include "platform/rtl/textnumbers.h"
#include "platform/ui/application.h"
#include "platform/ui/timer.h"

#include <QWidget>

namespace {
using TClock = std::chrono::steady_clock;

// Holds the window under test and the script channel to it. main sets one of Vect, MView and View;
// the other two stay null, and Run picks the command set by the pointer that is not null.
struct TShow
{
  std::string Kind, CommandFile, AnswerFile;
  std::unique_ptr<TCustomControl> Form;
  TVavevOdVect* Vect = nullptr;
  TVavevOdMView* MView = nullptr;
  TVavevOdView* View = nullptr;
  TVavevOdIO* IO = nullptr;
  // Counting starts when TShow is built, so the first Beat also measures the making of the window.
  // Send "gap" once before a test to drop that start-up time.
  TClock::time_point Last = TClock::now();
  double LongestGapMs = 0;

  // The temporary stream closes at the end of the statement, so each answer is in the file before
  // the next command runs.
  void Answer(const std::string& Text) { std::ofstream(AnswerFile, std::ios::app) << Text << "\n"; }
  // On a timer of its own: the command timer does not fire again while a command runs.
  void Beat()
  {
    const TClock::time_point now = TClock::now();
    // A gap includes the normal timer interval. Beats at 0, 20 and 320 ms give 300, and an idle
    // window reads about 20, not 0.
    LongestGapMs = std::max(LongestGapMs, std::chrono::duration<double, std::milli>(now - Last).count());
    Last = now;
  }
  // Takes the whole command file as one batch and runs its lines in order. A missing or empty file
  // means nothing to do, so a script may create it later.
  void Tick()
  {
    std::ifstream in(CommandFile);
    if (!in) return;
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    if (all.empty()) return;
    // Emptied before the batch runs, not after: commands written while a long one is at work stay
    // in the file for a later tick.
    std::ofstream(CommandFile, std::ios::trunc);
    std::istringstream lines(all);
    for (std::string line; std::getline(lines, line);)
      if (!line.empty()) Run(line);
  }
  // Reads the first word as the command and leaves the rest of the line in the stream for the
  // handler to parse. A word no handler knows is passed over without an answer.
  void Run(const std::string& Line)
  {
    std::istringstream s(Line);
    std::string c;
    s >> c;
    try {
      if (c == "quit")
        Application->Terminate();
      else if (c == "gap") {
        // Reading the gap also resets it, so two "gap" commands around an action measure that
        // action alone.
        Answer("gap " + std::to_string(LongestGapMs));
        LongestGapMs = 0;
      } else if (Vect)
        RunVect(c, s);
      else if (MView)
        RunMView(c, s);
      else if (View)
        RunView(c, s);
    } catch (const std::exception& e) {
      // Caught for each line, so a failing command gives one "error" answer and the rest of the
      // batch still runs.
      Answer(std::string("error ") + e.what());
    }
  }
  // The command's next word as a number; a word that is none answers an error.
  template <typename T> static T Number(std::istringstream& S)
  {
    std::string word;
    S >> word;
    T v{};
    bool ok = false;
    if constexpr (std::is_integral_v<T>)
      ok = TryTextToInt(word, v);
    else
      ok = TryTextToFloat(word, v);
    // Thrown before the caller reaches its setter, so the component keeps its state. "zoom abc"
    // ends in Run as: error "abc" is not a number.
    if (!ok) throw std::runtime_error("\"" + word + "\" is not a number");
    return v;
  }
  void RunVect(const std::string& c, std::istringstream& s)
  {
    if (c == "mode") {
      const int m = Number<int>(s);
      // The number is the enumerator's value in TIEMouseInteractVtItems; one command selects a
      // single item.
      Vect->SetMouseInteractVt(IEVMI(TIEMouseInteractVtItems(m)));
    } else if (c == "zoom") {
      Vect->SetZoom(Number<double>(s));
    } else if (c == "viewxy") {
      // Two initialisers in one declaration run left to right, so x takes the first word. As two
      // arguments of one call their order would be unspecified.
      const int x = Number<int>(s), y = Number<int>(s);
      Vect->SetViewXY(x, y);
    } else if (c == "undo") {
      Vect->ObjUndo();
      Vect->ObjClearUndo();
    } else if (c == "rotate") {
      const double a = Number<double>(s);
      for (int i = 0; i < Vect->SelObjectsCount(); ++i)
        Vect->RotateObject(Vect->GetSelObjects(i), a, ierObject);
      Vect->Update();
    } else if (c == "dump") {
      std::ostringstream o;
      o << "objects " << Vect->ObjectsCount() << " selected " << Vect->SelObjectsCount() << " undo "
        << Vect->GetObjUndoCount() << " editing " << Vect->GetObjTextEditMode() << "\n";
      for (int i = 0; i < Vect->ObjectsCount(); ++i) {
        // The loop counts positions, but the other object calls take the handle, so each position
        // is turned into its handle first. The handle is also what the dump prints.
        const int32_t h = Vect->GetObjFromIndex(i);
        const TRect r = Vect->GetObjRect(h);
        o << "  " << h << " kind " << int(Vect->GetObjKind(h)) << " rect " << r.Left << "," << r.Top << ","
          << r.Right << "," << r.Bottom << (Vect->IsSelObject(h) ? " sel" : "") << " text '"
          << Vect->GetObjText(h) << "'\n";
      }
      Answer(o.str());
    }
  }
  void RunMView(const std::string& c, std::istringstream& s)
  {
    if (c == "fill") {
      std::string d;
      // Takes the rest of the line, not one word, so a folder name may contain spaces: "fill
      // /tmp/my pictures" passes "/tmp/my pictures".
      std::getline(s >> std::ws, d);
      MView->FillFromDirectory(d);
    } else if (c == "clear")
      MView->Clear();
    else if (c == "sortname")
      MView->Sort(
          [this](int a, int b) { return MView->GetImageFileName(a).compare(MView->GetImageFileName(b)); });
    else if (c == "multi")
      MView->SetEnableMultiSelect(true);
    else if (c == "grid") {
      MView->SetGridWidth(Number<int>(s));
    } else if (c == "viewy") {
      MView->SetViewY(Number<int>(s));
    } else if (c == "select") {
      const int i = Number<int>(s);
      // Any negative index clears the selection, as in "select -1".
      if (i < 0)
        MView->Deselect();
      else
        MView->SetSelectedItem(i);
    } else if (c == "dump") {
      // The running and waiting counts let a script repeat "dump" until both are 0 before it takes
      // a screenshot.
      std::ostringstream o;
      o << "count " << MView->GetImageCount() << " selected " << MView->SelectedItem() << " multi "
        << MView->GetMultiSelectedImagesCount() << " running " << MView->GetJobsRunning() << " waiting "
        << MView->GetJobsWaiting() << " viewy " << MView->ViewY();
      Answer(o.str());
    }
  }
  // Serves both "view" and "acquire". Each mouse command hands over a complete set of
  // interactions; only "layers" combines two.
  void RunView(const std::string& c, std::istringstream& s)
  {
    if (c == "select")
      View->SetMouseInteract({miSelect});
    else if (c == "polygon")
      View->SetMouseInteract({miSelectPolygon});
    else if (c == "circle")
      View->SetMouseInteract({miSelectCircle});
    else if (c == "lasso")
      View->SetMouseInteract({miSelectLasso});
    else if (c == "wand")
      View->SetMouseInteract({miSelectMagicWand});
    else if (c == "layers")
      View->SetMouseInteract({miMoveLayers, miResizeLayers});
    else if (c == "zoom") {
      View->SetZoom(Number<double>(s));
    } else if (c == "addlayer") {
      const int l = View->LayersAdd();
      // GetIEBitmap takes no layer index, so this counts on the layer just added being the current
      // one; the position below is set through the index l.
      View->GetIEBitmap()->Allocate(120, 80, ie24RGB);
      View->GetIEBitmap()->Fill(0x3060C0);
      View->Layers(l)->PosX = 60;
      View->Layers(l)->PosY = 60;
      View->Update();
    } else if (c == "load") {
      // The IO object is made by whichever command needs it first and then kept, so all later
      // commands share its settings.
      if (!IO) {
        IO = new TVavevOdIO(View);
        IO->SetAttachedVavevOd(View);
      }
      std::string f;
      std::getline(s >> std::ws, f);
      IO->LoadFromFile(f);
    } else if (c == "async") {
      if (!IO) {
        IO = new TVavevOdIO(View);
        IO->SetAttachedVavevOd(View);
      }
      // Stays on for the rest of the run, as no command clears it. Send "async" before the "load"
      // it should affect.
      IO->AsyncMode = true;
    } else if (c == "scan" || c == "choose" || c == "wia") {
      if (!IO) {
        IO = new TVavevOdIO(View);
        IO->SetAttachedVavevOd(View);
      }
      bool ok = false;
      if (c == "choose")
        ok = IO->SelectAcquireSource(ieaTWain);
      else
        ok = IO->Acquire(c == "wia" ? ieaWIA : ieaTWain);
      // The size is that of the view's current bitmap after the call and is given on failure too,
      // so a script can see whether the picture changed.
      Answer(c + (ok ? " ok " : " failed ") + IO->LastErrorText() + " " +
             std::to_string(View->GetIEBitmap()->GetWidth()) + "x" +
             std::to_string(View->GetIEBitmap()->GetHeight()));
    } else if (c == "dump") {
      std::ostringstream o;
      o << "layers " << View->LayersCount() << " current " << View->LayersCurrent() << " selected "
        << View->GetVisibleSelection();
      for (int i = 0; i < View->LayersCount(); ++i)
        o << " [" << View->Layers(i)->PosX << "," << View->Layers(i)->PosY << " "
          << View->Layers(i)->GetWidth() << "x" << View->Layers(i)->GetHeight() << "]";
      Answer(o.str());
    }
  }
};
} // namespace

int main(int argc, char** argv)
{
  if (argc < 4) {
    std::cerr << "usage: show_components vect|mview|view|acquire [folder] <command file> <answer file>\n";
    return 2;
  }
  TApplication app;
  Application = &app;
  // Must come before the first control is made: Qt allows no widget before its application object
  // exists.
  app.Initialize();
  TShow show;
  show.Kind = argv[1];
  // Index of the command file in argv. With "mview" the folder takes argv[2], so the files are
  // argv[3] and argv[4] and argc must be at least 5; the other kinds use argv[2] and argv[3].
  const int files = show.Kind == "mview" ? 3 : 2;
  if (argc < files + 2) return 2;
  show.CommandFile = argv[files];
  show.AnswerFile = argv[files + 1];
  show.Form = std::make_unique<TCustomControl>(nullptr);
  show.Form->SetBounds(0, 0, 800, 600);
  TIEView* shown = nullptr;
  if (show.Kind == "vect") {
    show.Vect = new TVavevOdVect(show.Form.get());
    show.Vect->GetIEBitmap()->Allocate(700, 500, ie24RGB);
    show.Vect->GetIEBitmap()->Fill(0xFFFFFF);
    show.Vect->ObjAutoUndo = true;
    show.Vect->ObjUndoLimit = 50;
    shown = show.Vect;
  } else if (show.Kind == "mview") {
    show.MView = new TVavevOdMView(show.Form.get());
    show.MView->SetGridWidth(-1);
    shown = show.MView;
  } else {
    // Every kind other than "vect" and "mview" lands here, a misspelt one included.
    show.View = new TVavevOdView(show.Form.get());
    show.View->GetIEBitmap()->Allocate(500, 400, ie24RGB);
    show.View->GetIEBitmap()->Fill(0xE0E0E0);
    shown = show.View;
  }
  shown->SetParent(show.Form.get());
  shown->SetBounds(0, 0, 800, 600);
  shown->Update();
  // Done after the control has its parent and size; argv[2] is the folder here, as the argc check
  // above has made sure.
  if (show.MView) show.MView->FillFromDirectory(argv[2]);
  // Both timers are declared after show, which their handlers capture by reference, so they are
  // destroyed before it.
  TTimer timer(nullptr);
  timer.SetInterval(50);
  timer.OnTimer = [&](TObject*) { show.Tick(); };
  TTimer beat(nullptr);
  // Shorter than the command timer's 50 ms, so that short stalls show as well.
  beat.SetInterval(20);
  beat.OnTimer = [&](TObject*) { show.Beat(); };
  show.Form->Show();
  show.Form->Widget()->show();
  app.Run();
  // Run has returned, so no timer event can call Tick while the form goes, and app still exists
  // for the widgets' destruction.
  show.Form.reset();
  return 0;
}
