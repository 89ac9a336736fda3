// Thread counts the split operations are compared at, and scopes that set the pool's count and
// the band threshold for one test.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "imaging/core/ieparallel.h"
#include "platform/rtl/threadpool.h"

inline int MaxThreads()
{
  RtlSetThreadCount(0);
  return std::max(RtlThreadCount(), 3);
}

// 1, 2 and the core count (at least 3, so the split differs from two bands even on a small
// machine).
inline std::vector<int> ThreadCounts()
{
  return {1, 2, MaxThreads()};
}

class TThreadCountScope
{
public:
  explicit TThreadCountScope(int Count) { RtlSetThreadCount(Count); }
  ~TThreadCountScope() { RtlSetThreadCount(0); }
};

class TMinCostScope
{
public:
  explicit TMinCostScope(int64_t Cost) : FOld(gIEParallelMinCost) { gIEParallelMinCost = Cost; }
  ~TMinCostScope() { gIEParallelMinCost = FOld; }

private:
  int64_t FOld;
};
