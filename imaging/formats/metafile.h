// Windows metafiles (WMF) and enhanced metafiles (EMF): our own record player, drawing through the
// platform's GDI layer onto a device context.
//
// WMF, little-endian 16-bit words: an optional 22-byte placeable header (key 0x9AC6CDD7, handle,
// bounding box left, top, right, bottom, units per inch, reserved, checksum), the 18-byte header
// (type, header size 9, version, size, number of objects, largest record, 0), then records of a
// 32-bit size in words, a 16-bit function and its 16-bit parameters (points y before x in most).
// EMF: records of a 32-bit type and a 32-bit byte size; the first is the header (bounds in device
// pixels, frame in 0.01 mm, " EMF", version, size, record count, handle count, the reference
// device's size in pixels and millimetres). Coordinates pass a world transform, the window and
// viewport mapping, and the reference device's pixels to the frame.
// Pitfalls: record sizes and counts that disagree with the data (every one is checked; a bad
// record ends the playback, what was drawn stays), object indexes outside the table, huge
// coordinates (clamped before they reach the rasteriser), metafiles without any size.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/graphics/gdi.h"

class TStream;

struct TIEMetafile
{
  bool Enhanced = false;
  // The picture's own size in pixels at 96 pixels an inch (0 when the file gives none).
  int Width = 0, Height = 0;
  std::vector<uint8_t> Data;
};

// Reads a whole WMF or EMF from the stream position; false with Error when the header is not one.
bool IELoadMetafile(TStream* Stream, TIEMetafile& Metafile, std::string& Error);
// Draws the metafile so that its frame fills (0, 0)-(Width, Height) of DC.
void IEPlayMetafile(const TIEMetafile& Metafile, HDC DC, int Width, int Height);
