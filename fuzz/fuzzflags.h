// libFuzzer flags a harness runs best with, added before libFuzzer reads its command line
// (it reads the flags after LLVMFuzzerInitialize, which may change them). A flag given on the
// command line wins.
//
// -entropic=0: with the default (entropic) schedule libFuzzer updates a frequency for every
// feature of every run; a harness whose runs each reach tens of thousands of features (a view,
// its readers and painters) spent about half of its time there.
#pragma once

#include <cstring>
#include <string>
#include <vector>

inline void FuzzDefaultFlags(int* Argc, char*** Argv, const std::vector<std::string>& Flags)
{
  static std::vector<char*> args;
  static std::vector<std::string> kept;
  args.assign(*Argv, *Argv + *Argc);
  for (const std::string& f : Flags) {
    const std::string name = f.substr(0, f.find('=') + 1);
    bool given = false;
    for (int i = 1; i < *Argc; i++) given = given || std::strncmp((*Argv)[i], name.c_str(), name.size()) == 0;
    if (!given) kept.push_back(f);
  }
  // Flags go before the corpus folders (libFuzzer takes flags anywhere; kept after argv[0]).
  for (const std::string& f : kept) args.insert(args.begin() + 1, const_cast<char*>(f.c_str()));
  args.push_back(nullptr);
  *Argc = int(args.size() - 1);
  *Argv = args.data();
}
