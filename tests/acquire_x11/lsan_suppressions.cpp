// LeakSanitizer suppressions of this test program: fontconfig keeps its configuration cache
// for the life of the process (Qt never frees it), which is not a leak of ours.
extern "C" const char* __lsan_default_suppressions()
{
  return "leak:libfontconfig.so\n";
}
