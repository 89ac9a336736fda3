// LeakSanitizer suppressions of this test program: fontconfig's configuration cache, and the
// per-process state libdbus and libpulse keep until exit, are not leaks of ours.
extern "C" const char* __lsan_default_suppressions()
{
  return "leak:libfontconfig.so\nleak:libdbus-1.so\nleak:libpulse\nleak:libQt6DBus.so\n";
}
