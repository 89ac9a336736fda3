// Qt's own texts (file dialogs, message-box buttons, edit menus) in one language, complete.
//
// Debian's catalogs of Qt 6.4 leave holes the user sees: the file list's "Folder" and "%1 File"
// are looked up under a context that only the German catalog carries (the others hold them under
// the file dialog's older context), Greek has no catalog at all and Swedish only Qt 5's. The
// translator made here answers, in order: the language's catalog, the catalog under the older
// context of the same text, a table of our own, then the English text itself, so a dialog in
// one language never shows a word of another (say, of the desktop's language under it).
#pragma once

#include <memory>
#include <string>

class QTranslator;

// Locale: "de", "pt_BR", "zh_TW", "el", "en"... Installed in the application for the program's
// own language (SetToolkitLanguage); a window of another language queries it itself, since an
// installed translator speaks for every window. nullptr for an empty locale or one with neither
// a catalog nor a table of ours.
std::unique_ptr<QTranslator> MakeToolkitTranslator(const std::string& Locale);

// The context of the texts our own Qt code shows (the file dialog's zoom hint, its creation
// prompt); they are in the table for every language of the library's dialogs.
inline constexpr const char* kToolkitOwnContext = "TFileDialogHost";
