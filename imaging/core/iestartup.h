// Library start-up and shutdown. Each unit of the library that has process-wide state to set
// registers an initialisation and a finalisation at a fixed step; IEInitialize runs the
// initialisations once, in step order, and IEFinalize runs the finalisations in exactly the
// reverse of the order in which the initialisations ran.
//
// A unit registers with one static object in its own source file:
//
//   static TIEUnitRegistrar Registrar(IEStepIO, 0, "Vavevodio", &InitIO, &FiniIO);
//
// Units of one step run by sub-step, then by name. A unit registered after start-up (a late
// static initialiser) has its initialisation run at once, so it is never skipped.
//
// Who calls IEInitialize: every component constructor calls IEEnsureInitialized (cheap once
// done), so start-up has run before any component exists; a program may also bracket its
// main with IEInitialize/IEFinalize (or a TIELibrary object) to choose the moment itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using TIEUnitProc = void (*)();

// Steps of the start-up order.
enum TIEStartupStep : int32_t
{
  IEStepPlatform = 1,    // platform units, sound player, PNG picture class
  IEStepLcms = 2,        // colour management bookkeeping
  IEStepDefs = 3,        // gThreadCS, the gray weights
  IEStepFilters = 4,     // format filters, acquisition, dialogs, quantizers, word table unit
  IEStepUtils = 5,       // default words, IEDefDialogCenter, IEDefMinFileSize, IECosTable
  IEStepZlib = 6,        // compression streams
  IEStepVect = 7,        // text control, vector layer, preset images, multi-image view
  IEStepView = 8,        // base view control
  IEStepCodecs = 9,      // raw, LZW codecs, JPEG 2000, print forms, TGA, PNG filters
  IEStepIO = 10,         // format registry, default LZW routines, temporary path
  IEStepControls = 11,   // ruler, histogram, HSV box, previews, transitions, processing
  IEStepImageView = 12,  // view metrics, gDefaultDPIX/Y, view cursors
  IEStepApplication = 13 // tray icon and the program's own units
};

class TIEUnitRegistrar
{
public:
  // Init and Fini may be nullptr. Name is kept (a string literal is expected).
  TIEUnitRegistrar(int32_t Step, int32_t SubStep, const char* Name, TIEUnitProc Init, TIEUnitProc Fini);
  // Takes the unit out of later start-ups; a running unit is still finalised.
  ~TIEUnitRegistrar();
  TIEUnitRegistrar(const TIEUnitRegistrar&) = delete;
  TIEUnitRegistrar& operator=(const TIEUnitRegistrar&) = delete;
};

// Counted: the first call initialises, each call needs one IEFinalize. An initialisation that
// raises undoes the units already initialised (in reverse) and passes the error on.
void IEInitialize();
// The call that balances the first IEInitialize runs the finalisations; extra calls do nothing.
void IEFinalize();
bool IEInitialized();
// Initialises when nothing has yet; that start-up is undone when the process exits.
void IEEnsureInitialized();
// Names of the initialised units in the order their initialisations ran.
std::vector<std::string> IEInitializedUnits();

// Brackets a program's life with IEInitialize and IEFinalize.
class TIELibrary
{
public:
  TIELibrary() { IEInitialize(); }
  ~TIELibrary() { IEFinalize(); }
  TIELibrary(const TIELibrary&) = delete;
  TIELibrary& operator=(const TIELibrary&) = delete;
};
