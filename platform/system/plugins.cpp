#include "platform/system/plugins.h"

#include <dlfcn.h>

TLibraryHandle IELoadLibrary(const std::string& FileName, std::string& Error)
{
  // Symbols resolved now, so a library with a missing dependency fails here and not mid-read;
  // kept local, so two plug-ins may export the same names.
  void* h = dlopen(FileName.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr) {
    const char* e = dlerror();
    Error = e ? e : "cannot be loaded";
  }
  return h;
}

void* IEGetProcAddress(TLibraryHandle Library, const char* Name)
{
  return Library ? dlsym(Library, Name) : nullptr;
}

void IEFreeLibrary(TLibraryHandle Library)
{
  if (Library) {
    dlclose(Library);
  }
}
