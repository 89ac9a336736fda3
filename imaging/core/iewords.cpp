// The word table of the library's dialogs: storage, lookup with the locale rule of msSystem,
// and the filling of the built-in rows.
#include "imaging/core/iewords.h"

#include <cctype>
#include <cstdlib>

#include "imaging/core/iewords_rows.h"
#include "platform/rtl/exceptions.h"

// CheckIndexes tests against these two counts, so a word added after IEMSG_ALLFILES or a language
// after msUser stops the build until the count follows.
static_assert(IEMSG_ALLFILES + 1 == IEMSG_WORD_COUNT);
static_assert(msUser + 1 == IEMSG_LANGUAGE_COUNT);

// Constant-initialised: start-up builds nothing here.
constinit TIEMessageTable ieMessages;

TIEMessageTable::~TIEMessageTable()
{
  delete FRows.load();
}

// Allocates the rows on first use. The release store pairs with the first acquire load, so a
// thread that sees the pointer also sees the constructed rows; the second load, under the lock,
// keeps two threads from allocating twice.
TIEMessageTable::TRows& TIEMessageTable::Storage()
{
  TRows* rows = FRows.load(std::memory_order_acquire);
  if (rows) return *rows;
  std::lock_guard g(FLock);
  rows = FRows.load(std::memory_order_relaxed);
  if (!rows) {
    rows = new TRows();
    FRows.store(rows, std::memory_order_release);
  }
  return *rows;
}

// Fills in the built-in words if they are due. Storage() may take FLock itself, so it is called
// before the guard here. FDue is cleared only after the fill, so a thread that reads false finds
// the words in place.
TIEMessageTable::TRows& TIEMessageTable::Rows()
{
  TRows& rows = Storage();
  if (FDue.load(std::memory_order_acquire)) {
    std::lock_guard g(FLock);
    if (FDue.load(std::memory_order_relaxed)) {
      StoreDefaultsInto(rows);
      FDue.store(false, std::memory_order_release);
    }
  }
  return rows;
}

// Only raises the flag; the next Rows() call does the fill, replacing the built-in languages'
// texts stored until then.
void TIEMessageTable::DefaultsDue()
{
  FDue.store(true, std::memory_order_release);
}

// Fills at once and clears FDue, so that a later Rows() does not fill again over texts set since.
void TIEMessageTable::StoreDefaults()
{
  TRows& rows = Storage();
  std::lock_guard g(FLock);
  StoreDefaultsInto(rows);
  FDue.store(false, std::memory_order_release);
}

// The enumerations are plain bytes, so a caller can hand in any value; refuse it rather than
// read outside the table.
static void CheckIndexes(const char* Caller, TMsgLanguage Language, TMsgLanguageWords Word)
{
  if (Language >= IEMSG_LANGUAGE_COUNT)
    throw EListError(
        FormatMsg("%s: language %d is out of range 0..%d", Caller, int(Language), IEMSG_LANGUAGE_COUNT - 1));
  if (Word >= IEMSG_WORD_COUNT)
    throw EListError(FormatMsg("%s: word %d is out of range 0..%d", Caller, int(Word), IEMSG_WORD_COUNT - 1));
}

void IESetTranslationWord(TMsgLanguage Language, TMsgLanguageWords Word, const std::string& Text)
{
  CheckIndexes("IESetTranslationWord", Language, Word);
  ieMessages[Language][Word] = Text;
}

std::string iemsg(TMsgLanguageWords Word, TMsgLanguage Language)
{
  CheckIndexes("iemsg", Language, Word);
  // The locale is read again on each msSystem call, so the choice follows the environment.
  if (Language == msSystem) return ieMessages[IELanguageOfLocale(IEUserLocaleName())][Word];
  const std::string& s = ieMessages[Language][Word];
  // An empty word falls back to English: msUser has no built-in row, so its words not yet set come
  // back in English.
  return s.empty() ? ieMessages[msEnglish][Word] : s;
}

// Takes no lock; both callers hold FLock. Rows not listed here, such as msUser, keep their texts.
void TIEMessageTable::StoreDefaultsInto(TRows& Rows)
{
  static const struct
  {
    TMsgLanguage Language;
    const char* const* Words;
  } rows[] = {
      {msEnglish, ieWordsEnglish},
      {msItalian, ieWordsItalian},
      {msGerman, ieWordsGerman},
      {msSpanish, ieWordsSpanish},
      {msFrench, ieWordsFrench},
      {msPortuguese, ieWordsPortuguese},
      {msGreek, ieWordsGreek},
      {msRussian, ieWordsRussian},
      {msDutch, ieWordsDutch},
      {msSwedish, ieWordsSwedish},
      {msPolish, ieWordsPolish},
      {msJapanese, ieWordsJapanese},
      {msCzech, ieWordsCzech},
      {msFinnish, ieWordsFinnish},
      {msFarsi, ieWordsFarsi},
      {msChinese, ieWordsChinese},
      {msChineseTraditional, ieWordsChineseTraditional},
  };
  for (const auto& row : rows)
    for (int w = 0; w < IEMSG_WORD_COUNT; ++w)
      Rows[row.Language][w] = row.Words[w];
}

void IESetDefaultTranslationWords()
{
  ieMessages.StoreDefaults();
}

std::string IEUserLocaleName()
{
  // The first variable that is set and not empty wins: with LC_ALL empty, LC_MESSAGES unset and
  // LANG "de_DE.UTF-8", the result is "de_DE.UTF-8".
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(name);
    if (v && *v) return v;
  }
  return "";
}

static std::string Lower(std::string s)
{
  // The cast matters: std::tolower is undefined for negative values, which a plain char may hold.
  for (char& c : s)
    c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// "zh_TW.UTF-8" splits into "zh" and "tw" and gives msChineseTraditional; "pt_BR" gives
// msPortuguese, its territory unused. "C" or an empty name matches no code and gives msEnglish.
TMsgLanguage IELanguageOfLocale(const std::string& Locale)
{
  // language: up to the first '_', '.' or '@'; territory: after '_', up to '.' or '@'.
  size_t langEnd = Locale.find_first_of("_.@");
  std::string language = Lower(Locale.substr(0, langEnd));
  std::string territory;
  if (langEnd != std::string::npos && Locale[langEnd] == '_') {
    size_t terrEnd = Locale.find_first_of(".@", langEnd + 1);
    territory = Lower(
        Locale.substr(langEnd + 1, terrEnd == std::string::npos ? std::string::npos : terrEnd - langEnd - 1));
  }

  static const struct
  {
    const char* Code;
    TMsgLanguage Language;
  } languages[] = {
      {"en", msEnglish},    {"it", msItalian},  {"de", msGerman},  {"es", msSpanish}, {"fr", msFrench},
      {"pt", msPortuguese}, {"el", msGreek},    {"ru", msRussian}, {"nl", msDutch},   {"sv", msSwedish},
      {"pl", msPolish},     {"ja", msJapanese}, {"cs", msCzech},   {"fi", msFinnish}, {"fa", msFarsi},
  };
  for (const auto& l : languages)
    if (language == l.Code) return l.Language;
  if (language == "zh")
    return territory == "tw" || territory == "hk" || territory == "mo" ? msChineseTraditional : msChinese;
  return msEnglish;
}
