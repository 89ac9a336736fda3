// External format plug-ins: shared libraries that read, write or recognise further formats
// through nine exported C functions. A plug-in sees the image only as a block of rows and the
// stream only through callbacks, so it needs this header and nothing else of the library.
//
// The contract (all functions extern "C"):
//   void* IEX_Initialize(int32_t FormatIndex)          starts work on one format; opaque context
//   void  IEX_Finalize(void* Ctx)
//   void* IEX_GetInfo(void* Ctx, int32_t Code)          a pointer to the value of an info code
//   void  IEX_SetInfo(void* Ctx, int32_t Code, void* Value)
//   void  IEX_SetCallBacks(void* Ctx, progress, read, write, set position, get position,
//                          get size, get parameter, set parameter, void* Record)
//   void  IEX_ExecuteRead(void* Ctx, int32_t ParametersOnly)    -1 for true, 0 for false
//   void  IEX_ExecuteWrite(void* Ctx)
//   int32_t IEX_ExecuteTry(void* Ctx)                   non-zero: the stream holds this format
//   void  IEX_AddParameter(void*)                       never called, must be exported
// The get-parameter callback takes the size of the plug-in's buffer: the value is cut to fit,
// always ended by a zero byte.
#pragma once

#include <cstdint>
#include <string>

extern "C" {
using TIEXProgressCB = void (*)(int32_t Percent, void* Record);
using TIEXReadCB = int32_t (*)(void* Buffer, int32_t Count, void* Record);
using TIEXWriteCB = int32_t (*)(const void* Buffer, int32_t Count, void* Record);
using TIEXSetPositionCB = void (*)(int32_t Position, void* Record);
using TIEXGetPositionCB = int32_t (*)(void* Record);
using TIEXGetSizeCB = int32_t (*)(void* Record);
using TIEXGetParameterCB = void (*)(const char* Key, char* Destination, int32_t DestinationSize,
                                    void* Record);
using TIEXSetParameterCB = void (*)(const char* Key, const char* Value, void* Record);

using TIEX_Initialize = void* (*)(int32_t FormatIndex);
using TIEX_Finalize = void (*)(void* Ctx);
using TIEX_GetInfo = void* (*)(void* Ctx, int32_t Code);
using TIEX_SetInfo = void (*)(void* Ctx, int32_t Code, void* Value);
using TIEX_SetCallBacks = void (*)(void* Ctx, TIEXProgressCB, TIEXReadCB, TIEXWriteCB, TIEXSetPositionCB,
                                   TIEXGetPositionCB, TIEXGetSizeCB, TIEXGetParameterCB, TIEXSetParameterCB,
                                   void* Record);
using TIEX_ExecuteRead = void (*)(void* Ctx, int32_t ParametersOnly);
using TIEX_ExecuteWrite = void (*)(void* Ctx);
using TIEX_ExecuteTry = int32_t (*)(void* Ctx);
using TIEX_AddParameter = void (*)(void*);
}

// Info codes.
constexpr int32_t IEX_IMAGEWIDTH = 0;  // int32
constexpr int32_t IEX_IMAGEHEIGHT = 1; // int32
constexpr int32_t IEX_PIXELFORMAT = 2; // int32, the ordinal of TIEPixelFormat
constexpr int32_t IEX_IMAGEDATA = 4; // rows top to bottom, byte-aligned; RGB order; 16-bit samples big-endian
constexpr int32_t IEX_FORMATSUPPORT = 257;    // int32: flags below
constexpr int32_t IEX_FORMATDESCR = 258;      // zero-terminated text
constexpr int32_t IEX_FORMATEXTENSIONS = 259; // zero-terminated, ";"-separated, no dots
constexpr int32_t IEX_AUTOSEARCHEXIF = 260;   // int32, non-zero: the stream carries EXIF data
constexpr int32_t IEX_FORMATSCOUNT = 261;     // int32
constexpr int32_t IEX_MULTITHREADED = 0x100;
constexpr int32_t IEX_SUPPORTSREAD = 0x1;
constexpr int32_t IEX_SUPPORTSWRITE = 0x10;

#ifndef IEX_PLUGIN_SIDE
#include <memory>
#include <mutex>
#include <vector>

struct TIEIOPlugin
{
  void* Library = nullptr;
  TIEX_ExecuteRead ExecuteRead = nullptr;
  TIEX_ExecuteWrite ExecuteWrite = nullptr;
  TIEX_ExecuteTry ExecuteTry = nullptr;
  TIEX_AddParameter AddParameter = nullptr;
  TIEX_SetCallBacks SetCallBacks = nullptr;
  TIEX_Initialize Initialize = nullptr;
  TIEX_Finalize Finalize = nullptr;
  TIEX_GetInfo GetInfo = nullptr;
  TIEX_SetInfo SetInfo = nullptr;
  int32_t FileType = 0;
  std::unique_ptr<std::mutex> Lock; // none when the plug-in is thread-safe
  int32_t Capabilities = 0;
  int32_t FormatIndex = 0;
  std::string FileName;
};

// Loads the library and registers each of its formats (ids from 4096 up); the id of the last
// one, 0 when none was registered (then IEExtIOPluginError says why).
int32_t IEAddExtIOPlugin(const std::string& FileName);
// The same for entry points already in the program (Name stands for the library's name).
int32_t IEAddExtIOPluginEntries(const TIEIOPlugin& Entries, const std::string& Name);
bool IEIsExtIOPluginLoaded(const std::string& FileName);
TIEIOPlugin* FindExtIOPlugin(int32_t FileType);
const std::string& IEExtIOPluginError();
// Unregisters and unloads every plug-in (the I/O unit's shut-down).
void IEFreeExtIOPlugins();
#endif
