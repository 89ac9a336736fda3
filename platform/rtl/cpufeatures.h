// The processor's instruction-set extensions that kernels choose their versions by, read once
// per process, so every kernel of the library and the platform asks the same question the same
// way. All false on other processors and compilers.
#pragma once

struct TRtlCpuFeatures
{
  bool MMX = false, SSSE3 = false, AVX2 = false, FMA = false, BMI2 = false, AVXVNNI = false;
  bool AVX512F = false, AVX512BW = false, AVX512DQ = false, AVX512VL = false, AVX512VBMI = false,
       AVX512VNNI = false;

  // The sets whole families of kernels are built for (their target attributes).
  bool HasAVX2FMA() const { return AVX2 && FMA; }
  bool HasAVX512BW() const { return AVX512F && AVX512BW; }
  bool HasAVX512VBMI() const { return HasAVX512BW() && AVX512VBMI; }
};

TRtlCpuFeatures RtlReadCpuFeatures();

// Inline: a kernel that chooses its version per row pays one test of a local static.
inline const TRtlCpuFeatures& RtlCpu()
{
  static const TRtlCpuFeatures features = RtlReadCpuFeatures();
  return features;
}
