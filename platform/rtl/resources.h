// Resources of a module: named blocks of bytes that a program carries with it, looked up by the
// module's instance, the resource's name ("#12" for number 12) and its type. A program
// registers its blocks at start-up (from data compiled into it); TResourceStream reads one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"

IE_DECLARE_EXCEPTION(EResNotFound, Exception)

using HINSTANCE = uintptr_t;
constexpr uint16_t RT_RCDATA = 10; // raw data

// Adds (or replaces) a resource; the bytes are copied.
void RegisterResource(HINSTANCE Instance, const std::string& Name, uint16_t Type, const void* Data,
                      size_t Size);
void UnregisterResource(HINSTANCE Instance, const std::string& Name, uint16_t Type);

// A read-only stream over a registered resource; a missing one raises EResNotFound.
class TResourceStream : public TCustomMemoryStream
{
public:
  TResourceStream(HINSTANCE Instance, const std::string& Name, uint16_t Type);
  int64_t Write(const void* Buffer, int64_t Count) override;

private:
  std::vector<uint8_t> FData;
};
