// The picture class's message texts.
#include "imaging/formats/pnglang.h"

// Defines the fixed English texts that go with failures of loading, editing and saving a PNG. Each
// is a constant pointer to a string literal, set before any dynamic initializer runs, so start-up
// code can use it too. The header must stay included here: a namespace-scope const has internal
// linkage unless an extern declaration comes first, and without it other files would fail to link.
// Long texts are split into adjacent literals that the compiler joins, so the space at the end of
// a piece is part of the message.
const char* const _EPngInvalidCRCText = "This \"Portable Network Graphics\" image is not valid because it "
                                        "contains invalid pieces of data (crc error)";
const char* const _EPNGInvalidIHDRText = "The \"Portable Network Graphics\" image could not be loaded "
                                         "because one of its main piece of data (ihdr) might "
                                         "be corrupted";
const char* const _EPNGMissingMultipleIDATText =
    "This \"Portable Network Graphics\" image is invalid because it has missing image parts.";
// Ends in an open label with a trailing space, so a specific reason can be appended directly;
// alone it reads as unfinished.
const char* const _EPNGZLIBErrorText =
    "Could not decompress the image because it contains invalid compressed data.\r\n Description: ";
const char* const _EPNGInvalidPaletteText =
    "The \"Portable Network Graphics\" image contains an invalid palette.";
const char* const _EPNGInvalidFileHeaderText = "The file being readed is not a valid \"Portable Network "
                                               "Graphics\" image because it contains an invalid header. "
                                               "This file may be corruped, try obtaining it again.";
// The \r\n is inside the message, so a display that takes only one line has to cope with the
// break.
const char* const _EPNGIHDRNotFirstText = "This \"Portable Network Graphics\" image is not supported or it "
                                          "might be invalid.\r\n(IHDR chunk is not the "
                                          "first)";
const char* const _EPNGNotExistsText = "The png file could not be loaded because it does not exists.";
// The limit is written out as digits, so a changed limit has to be edited here as well. 65535 is
// the largest 16-bit unsigned value; the PNG format itself allows larger sides.
const char* const _EPNGSizeExceedsText = "This \"Portable Network Graphics\" image is not supported because "
                                         "either it's width or height exceeds the "
                                         "maximum size, which is 65535 pixels length.";
const char* const _EPNGUnknownPalEntryText = "There is no such palette entry.";
const char* const _EPNGMissingPaletteText =
    "This \"Portable Network Graphics\" could not be loaded because it uses a color table which is missing.";
// In PNG a chunk is critical when the first letter of its type is upper case (bit 0x20 clear):
// IDAT starts with 0x49 and is critical, tEXt starts with 0x74 and may be skipped when unknown.
const char* const _EPNGUnknownCriticalChunkText =
    "This \"Portable Network Graphics\" image contains an unknown critical part which could not be decoded.";
const char* const _EPNGUnknownCompressionText = "This \"Portable Network Graphics\" image is encoded with an "
                                                "unknown compression scheme which could not be "
                                                "decoded.";
const char* const _EPNGUnknownInterlaceText =
    "This \"Portable Network Graphics\" image uses an unknown interlace scheme which could not be decoded.";
const char* const _EPNGCannotAssignChunkText = "The chunks must be compatible to be assigned.";
const char* const _EPNGUnexpectedEndText = "This \"Portable Network Graphics\" image is invalid because the "
                                           "decoder found an unexpected end of the file.";
const char* const _EPNGNoImageDataText = "This \"Portable Network Graphics\" image contains no data.";
const char* const _EPNGCannotChangeSizeText = "The \"Portable Network Graphics\" image can not be resize by "
                                              "changing width and height properties. Try assigning "
                                              "the image from a bitmap.";
const char* const _EPNGCannotAddChunkText =
    "The program tried to add a existent critical chunk to the current image which is not allowed.";
const char* const _EPNGCannotAddInvalidImageText =
    "It's not allowed to add a new chunk because the current image is invalid.";
const char* const _EPNGCouldNotLoadResourceText = "The png image could not be loaded from the resource ID.";
const char* const _EPNGOutMemoryText = "Some operation could not be performed because the system is out of "
                                       "resources. Close some windows and try again.";
// These two colour types store alpha in every pixel, and PNG forbids a tRNS chunk beside them, so
// there is no single transparent colour to set.
const char* const _EPNGCannotChangeTransparentText =
    "Setting bit transparency color is not allowed for png images containing alpha value for each pixel "
    "(COLOR_RGBALPHA and COLOR_GRAYSCALEALPHA)";
const char* const _EPNGHeaderNotPresentText =
    "This operation is not valid because the current image contains no valid header.";
// 1048576 bytes is 1 MiB (1024 * 1024), half of the joint limit quoted in the next message.
const char* const _EPNGTextTooLongText = "This \"Portable Network Graphics\" image contains a compressed "
                                         "text longer than 1048576 bytes, which is more than "
                                         "is allowed.";
// The two figures meet at 8192 compressed bytes, since 8192 * 256 = 2097152, which is 2 MiB.
const char* const _EPNGTextsTooLongText =
    "This \"Portable Network Graphics\" image contains compressed texts that inflate to more than 2 MiB "
    "together "
    "(or 256 times their compressed size), which is more than is allowed.";
// Covers two separate causes. Deflate expands by roughly 1032 to 1 at most, so a small file cannot
// hold the pixels of a huge declared size.
const char* const _EPNGImageTooLargeText = "This \"Portable Network Graphics\" image is too large to be "
                                           "loaded: its pixels could not come from the data of "
                                           "the file, or would need more than 2 GB of memory.";
const char* const _EPNGChunkTooLongText = "This \"Portable Network Graphics\" image is invalid because one "
                                          "of its pieces of data is longer than the file.";
