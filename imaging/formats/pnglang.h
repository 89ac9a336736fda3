// The picture class's messages and the exception class each one is raised with. Every class
// descends from Exception directly; EPngError is a sibling of the others, not their base.
#pragma once

#include "platform/rtl/exceptions.h"

// Declares the exception types and message pointers through which PNG failures are reported. Types
// and texts are separate: nothing here binds a message to a class, so the code that raises an
// error picks both. Because the classes share only Exception, a handler meant for every PNG
// failure has to catch that, or list them one by one. The pointers' values are not visible to
// including files, so they cannot serve in constant expressions there.
IE_DECLARE_EXCEPTION(EPngError, Exception)
IE_DECLARE_EXCEPTION(EPngUnexpectedEnd, Exception)
IE_DECLARE_EXCEPTION(EPngInvalidCRC, Exception)
IE_DECLARE_EXCEPTION(EPngInvalidIHDR, Exception)
IE_DECLARE_EXCEPTION(EPNGMissingMultipleIDAT, Exception)
IE_DECLARE_EXCEPTION(EPNGZLIBError, Exception)
IE_DECLARE_EXCEPTION(EPNGInvalidPalette, Exception)
IE_DECLARE_EXCEPTION(EPNGInvalidFileHeader, Exception)
IE_DECLARE_EXCEPTION(EPNGIHDRNotFirst, Exception)
IE_DECLARE_EXCEPTION(EPNGNotExists, Exception)
IE_DECLARE_EXCEPTION(EPNGSizeExceeds, Exception)
IE_DECLARE_EXCEPTION(EPNGMissingPalette, Exception)
IE_DECLARE_EXCEPTION(EPNGUnknownCriticalChunk, Exception)
IE_DECLARE_EXCEPTION(EPNGUnknownCompression, Exception)
IE_DECLARE_EXCEPTION(EPNGUnknownInterlace, Exception)
IE_DECLARE_EXCEPTION(EPNGNoImageData, Exception)
IE_DECLARE_EXCEPTION(EPNGCouldNotLoadResource, Exception)
IE_DECLARE_EXCEPTION(EPNGOutMemory, Exception)
IE_DECLARE_EXCEPTION(EPNGCannotChangeTransparent, Exception)
IE_DECLARE_EXCEPTION(EPNGHeaderNotPresent, Exception)

extern const char* const _EPngInvalidCRCText;
// The prefix's case does not carry over from class to text: EPngInvalidIHDR goes with this _EPNG
// name, so look names up instead of deriving them.
extern const char* const _EPNGInvalidIHDRText;
extern const char* const _EPNGMissingMultipleIDATText;
extern const char* const _EPNGZLIBErrorText;
extern const char* const _EPNGInvalidPaletteText;
extern const char* const _EPNGInvalidFileHeaderText;
extern const char* const _EPNGIHDRNotFirstText;
extern const char* const _EPNGNotExistsText;
extern const char* const _EPNGSizeExceedsText;
// No exception class above carries this name, so the raising code has to choose one of the others.
extern const char* const _EPNGUnknownPalEntryText;
extern const char* const _EPNGMissingPaletteText;
extern const char* const _EPNGUnknownCriticalChunkText;
extern const char* const _EPNGUnknownCompressionText;
extern const char* const _EPNGUnknownInterlaceText;
extern const char* const _EPNGCannotAssignChunkText;
extern const char* const _EPNGUnexpectedEndText;
extern const char* const _EPNGNoImageDataText;
extern const char* const _EPNGCannotChangeSizeText;
extern const char* const _EPNGCannotAddChunkText;
extern const char* const _EPNGCannotAddInvalidImageText;
extern const char* const _EPNGCouldNotLoadResourceText;
extern const char* const _EPNGOutMemoryText;
extern const char* const _EPNGCannotChangeTransparentText;
extern const char* const _EPNGHeaderNotPresentText;
// Messages of this system's own checks, in the same voice.
extern const char* const _EPNGTextTooLongText;
// Differs from the name before it by one letter: this one is about all compressed texts together,
// the other about a single text.
extern const char* const _EPNGTextsTooLongText;
extern const char* const _EPNGImageTooLargeText;
extern const char* const _EPNGChunkTooLongText;
