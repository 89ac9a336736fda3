// Leaks this test program accepts beside the system libraries': the SANE library and the
// strings its backends duplicate stay loaded once a scan has run.
extern "C" const char* IETestLsanExtraSuppressions()
{
  return "leak:LoadSane\nleak:IESaneAcquire\nleak:libsane\nleak:strdup\n";
}
