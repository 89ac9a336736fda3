// libFuzzer flags a harness runs best with, added before libFuzzer reads its command line
// (it reads the flags after LLVMFuzzerInitialize, which may change them). A flag given on the
// command line wins.
//
// -entropic=0: with the default (entropic) schedule libFuzzer updates a frequency for every
// feature of every run; a harness whose runs each reach tens of thousands of features (a view,
// its readers and painters) spent about half of its time there.
//
// Every harness also gets kFuzzCommonFlags (fuzz/fuzzinit.cpp gives the ones without flags of
// their own an LLVMFuzzerInitialize):
// -purge_allocator_interval=-1: once the peak RSS passes half of -rss_limit_mb, libFuzzer
// empties the sanitizer's quarantine and hands its free memory back to the system every second.
// Under ASan every harness passes that half (the quarantine alone holds 256 MB), so each second
// the blocks of the quarantine were unmapped (each unmapping flushes the TLBs of the other CPUs)
// and the next runs faulted their pages in again: vectdraw ran 11 inputs a second without the
// purge against 5 with it, side by side. Without it the quarantine keeps its bound (ASan's
// quarantine_size_mb), the RSS its limit, and a freed block stays poisoned longer, not shorter.
#pragma once

#include <cstring>
#include <string>
#include <vector>

inline const std::vector<std::string> kFuzzCommonFlags = {"-purge_allocator_interval=-1"};

inline void FuzzDefaultFlags(int* Argc, char*** Argv, std::vector<std::string> Flags)
{
  static std::vector<char*> args;
  static std::vector<std::string> kept;
  args.assign(*Argv, *Argv + *Argc);
  Flags.insert(Flags.end(), kFuzzCommonFlags.begin(), kFuzzCommonFlags.end());
  for (const std::string& f : Flags) {
    const std::string name = f.substr(0, f.find('=') + 1);
    bool given = false;
    for (int i = 1; i < *Argc; i++)
      given = given || std::strncmp((*Argv)[i], name.c_str(), name.size()) == 0;
    if (!given) kept.push_back(f);
  }
  // Flags go before the corpus folders (libFuzzer takes flags anywhere; kept after argv[0]).
  for (const std::string& f : kept)
    args.insert(args.begin() + 1, const_cast<char*>(f.c_str()));
  args.push_back(nullptr);
  *Argc = int(args.size() - 1);
  *Argv = args.data();
}

// A harness's own default flags: defines its LLVMFuzzerInitialize, which replaces the weak one of
// fuzz/fuzzinit.cpp. IE_FUZZ_DEFAULT_FLAGS("-entropic=0") at namespace scope.
#define IE_FUZZ_DEFAULT_FLAGS(...)                                                                           \
  extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)                                               \
  {                                                                                                          \
    FuzzDefaultFlags(argc, argv, {__VA_ARGS__});                                                             \
    return 0;                                                                                                \
  }
