// LeakSanitizer suppressions of this test program: fontconfig's configuration cache and the
// per-process state of libdbus (the tray icon asks the session bus) are not leaks of ours.
extern "C" const char* __lsan_default_suppressions()
{
  return "leak:libfontconfig.so\nleak:libdbus-1.so\nleak:libQt6DBus.so\n";
}
