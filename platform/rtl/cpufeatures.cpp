#include "platform/rtl/cpufeatures.h"

TRtlCpuFeatures RtlReadCpuFeatures()
{
  TRtlCpuFeatures f;
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
  // A global's constructor may ask before the runtime has filled the table these read.
  __builtin_cpu_init();
  f.MMX = __builtin_cpu_supports("mmx");
  f.SSSE3 = __builtin_cpu_supports("ssse3");
  f.AVX2 = __builtin_cpu_supports("avx2");
  f.FMA = __builtin_cpu_supports("fma");
  f.BMI2 = __builtin_cpu_supports("bmi2");
  f.AVX512F = __builtin_cpu_supports("avx512f");
  f.AVX512BW = __builtin_cpu_supports("avx512bw");
  f.AVX512DQ = __builtin_cpu_supports("avx512dq");
  f.AVX512VL = __builtin_cpu_supports("avx512vl");
  f.AVX512VBMI = __builtin_cpu_supports("avx512vbmi");
  f.AVX512VNNI = __builtin_cpu_supports("avx512vnni");
#ifndef __clang__ // the name is GCC's alone among the compilers this builds with
  f.AVXVNNI = __builtin_cpu_supports("avxvnni");
#endif
#endif
  return f;
}
