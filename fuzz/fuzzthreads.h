// The worker threads a run of a harness may use for the library's band loops (conversions,
// renders, filters): one, except for an eighth of the inputs (those whose length is a multiple
// of 8, which libFuzzer's mutations reach as often as any other), which get two, so that the
// loops' band paths (several bands, their edges, the pool's hand-offs) stay covered.
//
// Why not the machine's count: every thread bumps the same coverage counters, so a band loop
// run on eight threads made the counters' cache lines bounce between the cores at every branch,
// and the workers that spin for the next job kept the cores busy between the loops. procops ran
// 1500 inputs in 73 s of wall time (67 s of CPU) that way, against 20 s (15 s) on one thread;
// bitmapops 500 in 93 s (299 s of CPU) against 20 s (18 s). Harnesses whose runs are mostly
// drawing and blurring of larger targets (vectops, ievbody) ran slower on one thread and do not
// use this.
#pragma once

#include <cstddef>

#include "platform/rtl/threadpool.h"

inline void FuzzSetBandThreads(size_t InputSize)
{
  RtlSetThreadCount(InputSize % 8 == 0 ? 2 : 1);
}
