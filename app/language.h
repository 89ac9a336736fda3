// The language files: language/<name>.ini beside the program, section "Interface", one key for
// each text of the clock's menu and dialogs, named by its component path with "->" between the
// levels ("PMExit->Caption", "FormAlarm->ComboBoxPeriod->Items->Strings[2]"). Files are UTF-8.
#pragma once

#include <functional>
#include <string>

#include "platform/rtl/datenames.h"

class TComponent;

// The 63 keys in the order they are applied.
extern const char* const kLanguageKeys[63];

// Finds the component a path's first name stands for (a menu item, a window), or nullptr.
using TLanguageRoot = std::function<TComponent*(const std::string& Name)>;

// Sets the text each key names, in the order of kLanguageKeys, reading the key with the
// current text as its default. A missing file, a missing key, a component that is not there
// and an item past the end of its list leave the text as it is; nothing is reported. Returns
// how many of the keys found their text.
int ApplyLanguageFile(const std::string& FileName, const TLanguageRoot& Root);

// The clock's own messages (what no control holds, such as a warning of the alarm dialog) are
// keys of the same section under "Messages->" ("Messages->WrongFilename"). Returns the key's
// text, or Default when the file or the key is missing or empty.
std::string ReadLanguageText(const std::string& FileName, const std::string& Key, const std::string& Default);

// The day and month names of the clock's dates are keys of the same section, each a list of
// names separated by commas, Sunday and January first: "Dates->ShortDayNames",
// "Dates->LongDayNames", "Dates->ShortMonthNames", "Dates->LongMonthNames". A list that is
// missing or has another number of names leaves those names of Names as they are.
// "Dates->Locale" names the language of the calendar's month and day names ("ru").
void ReadLanguageDateNames(const std::string& FileName, TDateNames& Names);
