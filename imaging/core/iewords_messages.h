// The messages the library's dialogs show (a refusal, a file that could not be read, a print
// that could not be made) and the few words they need beyond the word table, in the seventeen
// languages of the dialog word table and chosen by the same rule. They sit beside ieMessages
// rather than in it: that table's 133 words are numbered and sized for every application that
// fills or reads it.
#pragma once

#include <cstdint>
#include <string>

#include "imaging/core/iewords.h"

enum TIEDialogMessage : uint8_t
{
  IEDLG_IMAGETOOTHINFORFFT, // the image would pad to an absurd square for the Fourier transform
  IEDLG_NOTAFILTERFILE,
  IEDLG_FILENOTREAD,
  IEDLG_FILENOTWRITTEN,
  IEDLG_PRINTFAILED,
  IEDLG_NOPRINTER,
  // Words the dialogs show that the 133 words lack.
  IEDLG_SHARPEN, // the sharpening page's tab
  IEDLG_IMAGE,   // an image of a list, before its number ("Image 3")
  IEDLG_ZOOMIN,  // the thumbnails' menu: larger thumbnails
  IEDLG_ZOOMOUT, // and smaller ones
  IEDLG_MESSAGE_COUNT
};

// The message in a language: msSystem follows the user's locale as iemsg does; a language
// without a row of its own (msUser) gives English. Raises EListError for a value out of range.
std::string iedlgmsg(TIEDialogMessage Message, TMsgLanguage Language);

// Whether a language is written right to left: its dialogs are mirrored (msSystem follows
// the user's locale). The one rule every dialog of the library follows.
bool IEWrittenRightToLeft(TMsgLanguage Language);

// Shows Text in a message box in a language: its button says that language's OK, and the box
// runs in its direction.
void IEShowMessageIn(const std::string& Text, TMsgLanguage Language);
