// Leaks this test program accepts beside the system libraries': the SANE library and the
// strings its backends duplicate stay loaded once a scan has run, and SANE's test backend keeps
// the buffer of its reader thread when a scan is cancelled (malloc). sane_exit unloads the
// backend, so its frames have no names left to tell them by (kept mapped, its static state
// outlives sane_exit and the next session fails); this program's own code allocates through
// neither strdup nor malloc.
extern "C" const char* IETestLsanExtraSuppressions()
{
  return "leak:LoadSane\nleak:IESaneAcquire\nleak:libsane\nleak:strdup\nleak:malloc\n";
}
