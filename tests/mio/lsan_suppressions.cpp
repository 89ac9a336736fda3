// LeakSanitizer suppressions of this test program: fontconfig keeps its configuration cache
// for the life of the process (Qt never frees it), and the SANE backends the scanner test loads
// keep their device names until the process ends (a backend unloaded by then shows only as
// strdup from an unknown module; this program's own code has no strdup); neither is ours.
extern "C" const char* __lsan_default_suppressions()
{
  return "leak:libfontconfig.so\nleak:LoadSane\nleak:IESaneAcquire\nleak:libsane\nleak:strdup\n";
}
