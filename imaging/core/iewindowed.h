// The windowed parts of the library (dialogs, acquisition sources, the screen, the window
// messages) as the floors without windows reach them: through one table, which the program links
// only when it links the windowed parts. A program that reads, processes and writes images alone
// links none of them and never loads the windowing toolkit (its libraries cost a short-lived
// process most of its start-up); every other program links the table, which the library's link
// interface names by default (`tivorra_windowed_parts`, imaging/dialogs/iewindowedparts.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/screen.h"

class TVavevOdIO;

struct TIEWindowedParts
{
  // The screen's metrics; false when no GUI application runs.
  bool (*ReadScreen)(TScreenMetrics& Metrics);
  // Posts a message to a window by its handle; false when there is no such window.
  bool (*PostMessage)(uintptr_t Window, uint32_t Msg, intptr_t WParam, intptr_t LParam);
  // The I/O component's previews dialog, after its handler declined (`DoPreviews`).
  bool (*IOPreviews)(TVavevOdIO& IO, uint16_t Pages); // TPreviewParams (iobase)
  // Ends a scanner session an I/O component holds open.
  void (*AcquireClose)(void*& Session);
  // The video compressor chooser; false when cancelled.
  bool (*AVICompressorDialog)(const std::vector<std::pair<std::string, std::string>>& Compressors,
                              std::string& Chosen);
};

// The table, or null in a program linked without the windowed parts.
const TIEWindowedParts* IEWindowedParts();

// The reason a floor without windows gives when the program did not link what a call needs.
extern const char* const IEWindowedPartsMissing;

// Posts through the table: false in a program without windows (where no handle can name one).
bool IEPostToWindow(uintptr_t Window, uint32_t Msg, intptr_t WParam, intptr_t LParam);
