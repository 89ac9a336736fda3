// The system clipboard, shaped as the library calls it: opened and closed around each use,
// emptied, given blocks of bytes by format number, asked for them back. Under it the desktop's
// clipboard through the toolkit: a packed DIB (CF_DIB) is offered to other programs as a BMP file
// ("image/bmp") and a PNG ("image/png"), and is read back from either (or from any image type
// the toolkit decodes); a registered format travels under a MIME type of its own. What is put
// between OpenClipboard and CloseClipboard reaches the desktop at CloseClipboard, all at once.
// Text (CF_TEXT) is UTF-8 ending in a zero byte; the desktop gets it as text/plain with line
// feeds only (a carriage return before a line feed is dropped, as Linux programs expect), and
// text of other programs comes back as they offer it, with a zero added.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/graphics/graphic.h" // CF_DIB
#include "platform/ui/controls.h"

constexpr uint32_t CF_TEXT = 1;

// A number for a named private format, the same for the same name (ASCII case ignored);
// 0 for an empty name.
uint32_t RegisterClipboardFormatA(const std::string& Name);

// False while the clipboard is open already or without a GUI application.
bool OpenClipboard(HWND Owner);
bool CloseClipboard();
// Empties the clipboard; what is set afterwards replaces everything at CloseClipboard.
bool EmptyClipboard();
bool IsClipboardFormatAvailable(uint32_t Format);
// Sets the data of a format (copied); needs the clipboard open.
bool SetClipboardData(uint32_t Format, const std::vector<uint8_t>& Data);
// The data of a format (empty when there is none); needs the clipboard open. A CF_DIB read
// from an image of another program is a packed DIB of 24 bits (32 with an alpha channel).
std::vector<uint8_t> GetClipboardData(uint32_t Format);
