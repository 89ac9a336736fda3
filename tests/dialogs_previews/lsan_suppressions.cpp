// LeakSanitizer suppressions of this test program: fontconfig keeps its configuration cache
// for the life of the process once a control measures text.
extern "C" const char* __lsan_default_suppressions()
{
  return "leak:libfontconfig.so\n";
}
