// What LeakSanitizer accepts in a test program that scans through SANE or lists cameras through
// gphoto2: those libraries' own allocations, told by the library call they happen in, and
// nothing of the program's own. Included by one file of such a program, which returns
// IESaneLeakSuppressions from its IETestLsanExtraSuppressions.
//
// SANE unloads its backends at sane_exit and gphoto2 its drivers and port libraries after each
// use, so by the time leaks are checked their frames have no module or name left (an address
// may even be named after a library mapped there later). What stays named is the call that led
// into them: every allocation's stack is therefore unwound in full (frame pointers stop at the
// first library built without them), and the allocations are matched by those calls:
//   LoadSane                  sane_init: the backends' configuration strings and bus state
//   IESaneGetDevices          sane_get_devices: the backends' bus probes
//   gp_abilities_list_load    the drivers' libraries' constructors, once a process
//   gp_port_info_list_load    the same for the port libraries
//   gp_abilities_list_detect  the USB port library's device lists (libusb's list of no device
//                             is never freed), at each listing
// SANE's test backend reads on threads of its own and cancels them (pthread_cancel) at the end of
// each frame and at sane_cancel, losing the thread's buffer; nothing on those threads' stacks
// names anything once the backend is gone, so the threads a SANE backend starts allocate
// unchecked (pthread_create below). Keeping the backend mapped to keep its names is no way out:
// its state then outlives sane_exit and the next session fails.
#pragma once

#include <dlfcn.h>
#include <pthread.h>
#include <sanitizer/lsan_interface.h>

#include <cstring>

inline const char* IESaneLeakSuppressions()
{
  return "leak:LoadSane\nleak:IESaneGetDevices\nleak:gp_abilities_list_load\nleak:gp_port_info_list_load\n"
         "leak:gp_abilities_list_detect\n";
}

// Only LeakSanitizer needs any of this; other builds (ThreadSanitizer's, which intercepts
// pthread_create itself) start the backends' threads as they are.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __asan_default_options()
{
  return "fast_unwind_on_malloc=0";
}

namespace {
struct TIESaneThreadStart
{
  void* (*Routine)(void*);
  void* Arg;
};

void* IESaneBackendThread(void* Start)
{
  const TIESaneThreadStart s = *static_cast<TIESaneThreadStart*>(Start);
  delete static_cast<TIESaneThreadStart*>(Start);
  __lsan_disable();
  return s.Routine(s.Arg);
}
} // namespace

// Every thread of the program starts here (the program's definition comes before the C
// library's); those started from a SANE backend's code run with leak checking off.
extern "C" int pthread_create(pthread_t* Thread, const pthread_attr_t* Attr, void* (*Routine)(void*),
                              void* Arg)
{
  using TCreate = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const auto next = reinterpret_cast<TCreate>(dlsym(RTLD_NEXT, "pthread_create"));
  Dl_info caller{};
  if (dladdr(__builtin_return_address(0), &caller) != 0 && caller.dli_fname != nullptr &&
      std::strstr(caller.dli_fname, "/sane/libsane-") != nullptr) {
    auto* start = new TIESaneThreadStart{Routine, Arg};
    const int rc = next(Thread, Attr, &IESaneBackendThread, start);
    if (rc != 0) delete start;
    return rc;
  }
  return next(Thread, Attr, Routine, Arg);
}
#endif
