// LeakSanitizer suppressions of this test program: fontconfig's configuration cache and the
// per-process state of libdbus and Qt D-Bus (the tray icon's own connection) are not leaks of
// ours.
extern "C" const char* __lsan_default_suppressions()
{
  return "leak:libfontconfig.so\nleak:libdbus-1.so\nleak:libQt6DBus.so\n";
}
