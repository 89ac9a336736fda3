// The layers stream "VAVEVODLAYERS": every layer of a view with its settings and its image.
//
// Layout (little-endian): magic (13 bytes, no terminator), version int32 (6 written, 1 to 6
// read, newer read as 6), image format int32 (-1: each image a deflated raw dump; otherwise a
// file-type id whose bytes the I/O component writes), layer count int32; then one record per
// layer, layer 0 first, each ending with the 64-bit absolute position of its image; then the
// images. A record's fields arrived with versions: source of the magnifier, resample filter,
// name, user data and mask flag with 3, Selectable with 4, DrawOuter with 6; an older stream
// leaves them as the layer had them.
//
// Pitfalls: every length and offset comes from the file, so each is checked against what the
// stream holds before memory is taken; a deflated image can expand a thousandfold, so it is
// inflated only as far as its own header says the image needs.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/view/ielayers.h"

class TStream;
class TVavevOdView;

constexpr int32_t IELAYERS_STREAM_VERSION = 6;

// Reads a layers stream into fresh layers owned by Owner (which may be nullptr). Template gives
// layer 0 the values an older stream does not carry (nullptr: the defaults of layer 0). False,
// with Layers empty, for a wrong magic or a version below 1; a damaged stream raises EReadError
// (or the error of its image's codec) and leaves Layers empty. NativePixelFormat is the I/O
// setting images in file formats load with (mask layers always keep their gray format).
bool IEReadLayersStream(TStream* S, TVavevOdView* Owner, const TIELayer* Template, bool NativePixelFormat,
                        std::vector<std::unique_ptr<TIELayer>>& Layers);
