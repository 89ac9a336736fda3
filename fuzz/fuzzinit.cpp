// The libFuzzer flags every harness runs with by default (fuzz/fuzzflags.h), for the harnesses
// that name none of their own: a harness that defines LLVMFuzzerInitialize itself replaces this
// weak one, and calls FuzzDefaultFlags, which adds the common flags to its own. Linked into the
// libFuzzer programs only (the replays and cost programs read no libFuzzer flags).
#include "fuzz/fuzzflags.h"

extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv)
{
  FuzzDefaultFlags(argc, argv, {});
  return 0;
}
