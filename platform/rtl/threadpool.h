// The library's one pool of worker threads. A loop hands it a job of numbered bands; the calling
// thread runs bands of its own job too, so a job always finishes even when every worker is busy
// with another caller's job, and two user threads can use the pool at once. A band that asks for
// another parallel loop (or any call made from a worker) runs it inline: the pool never nests.
//
// Size: the processors the process may run on (sched_getaffinity), or TIVORRA_THREADS (1 keeps
// every loop on the calling thread). Workers are started on the first job that needs them.
#pragma once

#include <atomic>
#include <functional>

// Threads a loop may use, the calling one included (at least 1).
int RtlThreadCount();
// Sets that count (tests and benchmarks run the same loop at several); 0 (or less) goes back to
// the process's own (TIVORRA_THREADS or the processors it may use); above 1024 counts as 1024.
void RtlSetThreadCount(int Count);
// True on a pool worker, or on a calling thread while it runs a band: a loop started there runs
// inline.
bool RtlInParallelBand();

// Runs Band(b) for every b in [0, Bands) on up to RtlThreadCount() threads and returns when all
// are done. Pump, when given, is called on the calling thread between its bands and while it
// waits for the others (at least every millisecond and after each band finishes). The first
// exception of a band or of Pump sets Stop (bands are expected to test it between rows) and is
// rethrown on the calling thread once every started band has returned.
void RtlRunBands(int Bands, const std::function<void(int)>& Band, const std::function<void()>& Pump,
                 std::atomic<bool>& Stop);
