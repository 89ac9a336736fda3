// Libraries loaded at run time (dlopen/dlsym): each load takes one more reference, each free
// drops one; symbols are looked up by their plain C names.
#pragma once

#include <string>

using TLibraryHandle = void*;

// nullptr when the library cannot be loaded; Error then says why.
TLibraryHandle IELoadLibrary(const std::string& FileName, std::string& Error);
void* IEGetProcAddress(TLibraryHandle Library, const char* Name);
void IEFreeLibrary(TLibraryHandle Library);
