/*
 * Builds a translator for one locale that answers each text from a chain of sources. The
 * constructor picks the sources once: a catalog from Qt's translations directory, a built-in word
 * table for Greek, Swedish or German, and a row of the program's own texts. Lookups then only read
 * them, and end at the English source when nothing matches. MakeToolkitTranslator is the entry
 * point and hands out a translator only if it has something to answer for the locale.
 */
#include "platform/ui/toolkitwords.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

namespace {

// Both pointers refer to string literals, so copying a row copies two addresses and the texts
// outlive any translator.
struct TWord
{
  // Matched byte for byte, so ampersands, line breaks and trailing spaces count: "&Open" and
  // "Open" need a row each.
  const char* Source;
  // Decoded as UTF-8. Place markers such as %1 must stay in the translation, since the caller puts
  // the file name there afterwards.
  const char* Text;
};

// Contexts whose texts Qt 6 looks up where the catalogs of Qt 5's day keep them.
struct TAlias
{
  // The context the lookup arrives with.
  const char* Context;
  // The context to ask the catalog for when it has nothing under the first.
  const char* Older;
};
// For example, "Folder" asked under QAbstractFileIconProvider and not found there is asked again
// under QFileDialog.
constexpr TAlias kAliases[] = {
    {"QAbstractFileIconProvider", "QFileDialog"},
    {"QPlatformTheme", "QDialogButtonBox"},
};

// What every file dialog of ours shows, for the languages Debian has no Qt 6 catalog of.
// A text is looked up by its English form whatever its context: the dialogs use each one in
// one sense only.
constexpr TWord kGreek[] = {
    {"Look in:", "Αναζήτηση σε:"},
    {"Back", "Πίσω"},
    {"Forward", "Εμπρός"},
    {"Parent Directory", "Γονικός φάκελος"},
    {"Create New Folder", "Δημιουργία νέου φακέλου"},
    {"List View", "Προβολή λίστας"},
    {"Detail View", "Προβολή λεπτομερειών"},
    {"File &name:", "Όνομα &αρχείου:"},
    {"Files of type:", "Αρχεία τύπου:"},
    {"&Open", "Άν&οιγμα"},
    {"&Save", "&Αποθήκευση"},
    {"&Choose", "&Επιλογή"},
    {"Open", "Άνοιγμα"},
    {"Save As", "Αποθήκευση ως"},
    {"Go back", "Μετάβαση πίσω"},
    {"Go forward", "Μετάβαση εμπρός"},
    {"Go to the parent directory", "Μετάβαση στον γονικό φάκελο"},
    {"Create a New Folder", "Δημιουργία νέου φακέλου"},
    {"Change to list view mode", "Αλλαγή σε προβολή λίστας"},
    {"Change to detail view mode", "Αλλαγή σε προβολή λεπτομερειών"},
    {"Sidebar", "Πλευρική στήλη"},
    {"List of places and bookmarks", "Λίστα τοποθεσιών και σελιδοδεικτών"},
    {"Recent Places", "Πρόσφατες τοποθεσίες"},
    {"My Computer", "Ο υπολογιστής μου"},
    {"Computer", "Υπολογιστής"},
    {"&Rename", "&Μετονομασία"},
    {"&Delete", "&Διαγραφή"},
    {"Show &hidden files", "Εμφάνιση &κρυφών αρχείων"},
    {"&New Folder", "&Νέος φάκελος"},
    {"New Folder", "Νέος φάκελος"},
    {"Remove", "Αφαίρεση"},
    {"Delete", "Διαγραφή"},
    {"Directory:", "Φάκελος:"},
    {"Find Directory", "Εύρεση φακέλου"},
    {"All Files (*)", "Όλα τα αρχεία (*)"},
    {"All files (*)", "Όλα τα αρχεία (*)"},
    {"Files", "Αρχεία"},
    {"Directories", "Φάκελοι"},
    {"Show ", "Εμφάνιση "},
    {"%1 already exists.\nDo you want to replace it?", "Το %1 υπάρχει ήδη.\nΝα αντικατασταθεί;"},
    {"%1\nFile not found.\nPlease verify the correct file name was given.",
     "%1\nΤο αρχείο δεν βρέθηκε.\nΕλέγξτε ότι δόθηκε το σωστό όνομα αρχείου."},
    {"%1\nDirectory not found.\nPlease verify the correct directory name was given.",
     "%1\nΟ φάκελος δεν βρέθηκε.\nΕλέγξτε ότι δόθηκε το σωστό όνομα φακέλου."},
    {"Are you sure you want to delete '%1'?", "Να διαγραφεί σίγουρα το «%1»;"},
    {"'%1' is write protected.\nDo you want to delete it anyway?",
     "Το «%1» προστατεύεται από εγγραφή.\nΝα διαγραφεί παρ' όλα αυτά;"},
    {"Could not delete directory.", "Δεν ήταν δυνατή η διαγραφή του φακέλου."},
    {"Folder", "Φάκελος"},
    {"File Folder", "Φάκελος αρχείων"},
    {"File", "Αρχείο"},
    {"%1 File", "Αρχείο %1"},
    {"Drive", "Μονάδα δίσκου"},
    {"Alias", "Ψευδώνυμο"},
    {"Shortcut", "Συντόμευση"},
    {"Unknown", "Άγνωστο"},
    {"Name", "Όνομα"},
    {"Size", "Μέγεθος"},
    {"Type", "Τύπος"},
    {"Date Modified", "Ημερομηνία τροποποίησης"},
    {"Kind", "Είδος"},
    {"Invalid filename", "Μη έγκυρο όνομα αρχείου"},
    {"<b>The name \"%1\" cannot be used.</b><p>Try using another name, with fewer characters or no "
     "punctuation marks.",
     "<b>Το όνομα «%1» δεν μπορεί να χρησιμοποιηθεί.</b><p>Δοκιμάστε άλλο όνομα, με λιγότερους χαρακτήρες ή "
     "χωρίς σημεία στίξης."},
    {"OK", "ΟΚ"},
    {"Save", "Αποθήκευση"},
    {"Save All", "Αποθήκευση όλων"},
    {"&Yes", "&Ναι"},
    {"Yes to &All", "Ναι σε &όλα"},
    {"&No", "Ό&χι"},
    {"N&o to All", "Όχι σε ό&λα"},
    {"Abort", "Ματαίωση"},
    {"Retry", "Επανάληψη"},
    {"Ignore", "Παράβλεψη"},
    {"Close", "Κλείσιμο"},
    {"Cancel", "Άκυρο"},
    {"Discard", "Απόρριψη"},
    {"Help", "Βοήθεια"},
    {"Apply", "Εφαρμογή"},
    {"Reset", "Επαναφορά"},
    {"Restore Defaults", "Επαναφορά προεπιλογών"},
    {"&Undo", "&Αναίρεση"},
    {"&Redo", "Α&κύρωση αναίρεσης"},
    {"Cu&t", "Απο&κοπή"},
    {"&Copy", "Αντι&γραφή"},
    {"&Paste", "Επι&κόλληση"},
    {"Select All", "Επιλογή όλων"},
    {"Show Details...", "Εμφάνιση λεπτομερειών..."},
    {"Hide Details...", "Απόκρυψη λεπτομερειών..."},
};

// Has the same English keys as the Greek table. A text that is neither here nor in the loaded
// catalog comes out in English, so a new key belongs in both tables.
constexpr TWord kSwedish[] = {
    {"Look in:", "Leta i:"},
    {"Back", "Bakåt"},
    {"Forward", "Framåt"},
    {"Parent Directory", "Överordnad mapp"},
    {"Create New Folder", "Skapa ny mapp"},
    {"List View", "Listvy"},
    {"Detail View", "Detaljvy"},
    {"File &name:", "Fil&namn:"},
    {"Files of type:", "Filer av typen:"},
    {"&Open", "&Öppna"},
    {"&Save", "&Spara"},
    {"&Choose", "&Välj"},
    {"Open", "Öppna"},
    {"Save As", "Spara som"},
    {"Go back", "Gå bakåt"},
    {"Go forward", "Gå framåt"},
    {"Go to the parent directory", "Gå till överordnad mapp"},
    {"Create a New Folder", "Skapa en ny mapp"},
    {"Change to list view mode", "Byt till listvy"},
    {"Change to detail view mode", "Byt till detaljvy"},
    {"Sidebar", "Sidopanel"},
    {"List of places and bookmarks", "Lista över platser och bokmärken"},
    {"Recent Places", "Senaste platser"},
    {"My Computer", "Min dator"},
    {"Computer", "Dator"},
    {"&Rename", "&Byt namn"},
    {"&Delete", "&Ta bort"},
    {"Show &hidden files", "Visa &dolda filer"},
    {"&New Folder", "&Ny mapp"},
    {"New Folder", "Ny mapp"},
    {"Remove", "Ta bort"},
    {"Delete", "Ta bort"},
    {"Directory:", "Mapp:"},
    {"Find Directory", "Hitta mapp"},
    {"All Files (*)", "Alla filer (*)"},
    {"All files (*)", "Alla filer (*)"},
    {"Files", "Filer"},
    {"Directories", "Mappar"},
    {"Show ", "Visa "},
    {"%1 already exists.\nDo you want to replace it?", "%1 finns redan.\nVill du ersätta den?"},
    {"%1\nFile not found.\nPlease verify the correct file name was given.",
     "%1\nFilen hittades inte.\nKontrollera att rätt filnamn angavs."},
    {"%1\nDirectory not found.\nPlease verify the correct directory name was given.",
     "%1\nMappen hittades inte.\nKontrollera att rätt mappnamn angavs."},
    {"Are you sure you want to delete '%1'?", "Vill du verkligen ta bort \"%1\"?"},
    {"'%1' is write protected.\nDo you want to delete it anyway?",
     "\"%1\" är skrivskyddad.\nVill du ta bort den ändå?"},
    {"Could not delete directory.", "Det gick inte att ta bort mappen."},
    {"Folder", "Mapp"},
    {"File Folder", "Filmapp"},
    {"File", "Fil"},
    {"%1 File", "%1-fil"},
    {"Drive", "Enhet"},
    {"Alias", "Alias"},
    {"Shortcut", "Genväg"},
    {"Unknown", "Okänd"},
    {"Name", "Namn"},
    {"Size", "Storlek"},
    {"Type", "Typ"},
    {"Date Modified", "Ändringsdatum"},
    {"Kind", "Sort"},
    {"Invalid filename", "Ogiltigt filnamn"},
    {"<b>The name \"%1\" cannot be used.</b><p>Try using another name, with fewer characters or no "
     "punctuation marks.",
     "<b>Namnet \"%1\" kan inte användas.</b><p>Försök med ett annat namn, med färre tecken eller utan "
     "skiljetecken."},
    {"OK", "OK"},
    {"Save", "Spara"},
    {"Save All", "Spara alla"},
    {"&Yes", "&Ja"},
    {"Yes to &All", "Ja till &alla"},
    {"&No", "&Nej"},
    {"N&o to All", "N&ej till alla"},
    {"Abort", "Avbryt"},
    {"Retry", "Försök igen"},
    {"Ignore", "Ignorera"},
    {"Close", "Stäng"},
    {"Cancel", "Avbryt"},
    {"Discard", "Förkasta"},
    {"Help", "Hjälp"},
    {"Apply", "Verkställ"},
    {"Reset", "Återställ"},
    {"Restore Defaults", "Återställ standardvärden"},
    {"&Undo", "&Ångra"},
    {"&Redo", "&Gör om"},
    {"Cu&t", "Klipp &ut"},
    {"&Copy", "&Kopiera"},
    {"&Paste", "Klistra &in"},
    {"Select All", "Markera allt"},
    {"Show Details...", "Visa detaljer..."},
    {"Hide Details...", "Dölj detaljer..."},
};

// German has the file list's words under the newer context, all but this one.
constexpr TWord kGerman[] = {
    {"%1 File", "%1-Datei"},
};

// Our own texts, in every language of the library's dialogs.
struct TOwnWords
{
  // Either a bare language, which serves all its regions, or a full locale where the regions
  // differ in writing.
  const char* Locale;
  // Answer to kZoomSource, in UTF-8.
  const char* Zoom;
  // Answer to kCreateSource; it must keep %1, where the file name goes.
  const char* CreatePrompt;
};
// Searched from the top, first match taken. "pt_BR" finds "pt" through its language. "zh_TW"
// passes over "zh_CN", because neither the whole name nor "zh" equals it, and stops at its own
// row; a bare "zh" finds none.
constexpr TOwnWords kOwn[] = {
    {"it", "Zoom", "%1 non esiste.\nCrearlo?"},
    {"de", "Zoom", "%1 existiert nicht.\nSoll die Datei angelegt werden?"},
    {"es", "Zoom", "%1 no existe.\n¿Desea crearlo?"},
    {"fr", "Zoom", "%1 n'existe pas.\nVoulez-vous le créer ?"},
    {"pt", "Zoom", "%1 não existe.\nDeseja criá-lo?"},
    {"el", "Μεγέθυνση", "Το %1 δεν υπάρχει.\nΝα δημιουργηθεί;"},
    {"ru", "Масштаб", "%1 не существует.\nСоздать?"},
    {"nl", "Zoomen", "%1 bestaat niet.\nWilt u het aanmaken?"},
    {"sv", "Zoom", "%1 finns inte.\nVill du skapa den?"},
    {"pl", "Powiększenie", "%1 nie istnieje.\nCzy utworzyć?"},
    {"ja", "ズーム", "%1 は存在しません。\n作成しますか?"},
    {"cs", "Lupa", "%1 neexistuje.\nVytvořit?"},
    {"fi", "Zoomaus", "%1 ei ole olemassa.\nLuodaanko se?"},
    {"fa", "بزرگنمایی", "%1 وجود ندارد.\nایجاد شود؟"},
    {"zh_CN", "缩放", "%1 不存在。\n要创建吗?"},
    {"zh_TW", "縮放", "%1 不存在。\n要建立嗎?"},
};
// These two are keys as well as English texts: the code that asks must pass exactly the same
// bytes, or it gets its own text back untranslated.
constexpr const char* kZoomSource = "Zoom";
constexpr const char* kCreateSource = "%1 does not exist.\nCreate it?";

// Holds the sources of a single language, fixed at construction; another language needs another
// object.
class TToolkitTranslator : public QTranslator
{
public:
  // Finding no catalog, table or row is no error here: the members stay empty and Usable reports
  // the result.
  explicit TToolkitTranslator(const std::string& Locale) : FLocale(Locale)
  {
    // The part before the underscore: "pt_BR" gives "pt". Without an underscore find returns npos,
    // and substr then keeps the whole name, so "el" stays "el".
    const std::string language = Locale.substr(0, Locale.find('_'));
    const QString dir = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    // Qt 6's catalog first; Qt 5's complete one where Debian ships no other (Swedish).
    for (const char* base : {"qtbase", "qt"}) {
      // A new object for each attempt; one that fails to load is destroyed at the end of its
      // round.
      auto t = std::make_unique<QTranslator>();
      // Qt builds the file name from the base, the separator and the locale's language names, so
      // "de" leads to qtbase_de in that directory.
      if (t->load(QLocale(QString::fromStdString(Locale)), base, "_", dir)) {
        FCatalog = std::move(t);
        // The first catalog that loads is the only one used; the two are not merged.
        break;
      }
    }
    // Chosen by language alone, so "sv" and "sv_FI" share a table. Other languages leave FTable
    // empty and rely on their catalog.
    if (language == "el")
      FTable.assign(std::begin(kGreek), std::end(kGreek));
    else if (language == "sv")
      FTable.assign(std::begin(kSwedish), std::end(kSwedish));
    else if (language == "de")
      FTable.assign(std::begin(kGerman), std::end(kGerman));
    for (const TOwnWords& w : kOwn)
      if (Locale == w.Locale || language == w.Locale) {
        // Points into the constant table, which lives as long as the program, so nothing is copied
        // or freed.
        FOwn = &w;
        break;
      }
  }

  // One source is enough. The search from position 0 tests for a prefix, so "en" and "en_GB" pass
  // with no source at all: the fallback to the source text is already their answer.
  bool Usable() const { return FCatalog || !FTable.empty() || FOwn || FLocale.rfind("en", 0) == 0; }

  // The base class would call this object empty, as the files are loaded into FCatalog and not
  // into it. QCoreApplication::installTranslator then sends no LanguageChange event.
  bool isEmpty() const override { return false; }

  // Qt asks the next installed translator when it gets a null string back. Each path past the
  // first check therefore returns a text, even if only the English one.
  QString translate(const char* Context, const char* Source, const char* Disambiguation, int N) const override
  {
    // Must come before the comparisons below, since strcmp needs a real string.
    if (Source == nullptr) return {};
    // Our own texts are settled before the catalog and FTable, so a Qt text with the same wording
    // can't answer for them.
    if (Context != nullptr && std::strcmp(Context, kToolkitOwnContext) == 0) {
      if (FOwn && std::strcmp(Source, kZoomSource) == 0) return QString::fromUtf8(FOwn->Zoom);
      if (FOwn && std::strcmp(Source, kCreateSource) == 0) return QString::fromUtf8(FOwn->CreatePrompt);
      // Reached for a locale without a row, English among them, and for a text that is neither of
      // the two keys.
      return QString::fromUtf8(Source);
    }
    if (FCatalog) {
      QString t = FCatalog->translate(Context, Source, Disambiguation, N);
      // An empty result means the catalog has no entry, so the search goes on.
      if (!t.isEmpty()) return t;
      // Each newer context stands once in the table, so at most one row is tried.
      for (const TAlias& a : kAliases)
        if (Context != nullptr && std::strcmp(Context, a.Context) == 0) {
          // The older context need not tell its texts apart by the same disambiguation, so the
          // plain entry is asked first and the caller's disambiguation only if that gives nothing.
          t = FCatalog->translate(a.Older, Source, nullptr, N);
          if (t.isEmpty()) t = FCatalog->translate(a.Older, Source, Disambiguation, N);
          if (!t.isEmpty()) return t;
        }
    }
    // Context, Disambiguation and N play no part here: a row has one form for every count. In
    // German, "%1 File" gives "%1-Datei" when the catalog had no answer.
    for (const TWord& w : FTable)
      if (std::strcmp(w.Source, Source) == 0) return QString::fromUtf8(w.Text);
    // English rather than the words of whatever language is installed below.
    return QString::fromUtf8(Source);
  }

private:
  // Kept for the English test in Usable.
  std::string FLocale;
  // Null when neither base name loaded.
  std::unique_ptr<QTranslator> FCatalog;
  // Empty for languages without a table of ours.
  std::vector<TWord> FTable;
  // Not owned; null when no row fits the locale.
  const TOwnWords* FOwn = nullptr;
};

} // namespace

std::unique_ptr<QTranslator> MakeToolkitTranslator(const std::string& Locale)
{
  // An empty name has no language to choose sources by.
  if (Locale.empty()) return nullptr;
  // Held by its own type until the check, because QTranslator has no Usable; the return converts
  // it to a pointer to the base, whose destructor is virtual.
  auto t = std::make_unique<TToolkitTranslator>(Locale);
  // "hu" without an installed catalog ends here, while "pt_BR" without one still passes through
  // its row in kOwn.
  if (!t->Usable()) return nullptr;
  return t;
}
