// The built-in rows: every word present in every language, valid UTF-8 in the language's own
// script, and the same accelerators and format placeholders as the English word.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <iconv.h>
#include <string>
#include <vector>

#include "imaging/core/iewords.h"
#include "imaging/core/iewords_messages.h"
#include "platform/rtl/exceptions.h"

// Decodes strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF); false on any
// malformed sequence.
static bool DecodeUtf8(const std::string& s, std::vector<char32_t>& out)
{
  out.clear();
  for (size_t i = 0; i < s.size();) {
    unsigned char c = s[i];
    int n = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
    if (n < 0 || i + n >= s.size()) return false;
    char32_t cp = n == 0 ? c : c & (0x3F >> n);
    for (int k = 1; k <= n; ++k) {
      unsigned char d = s[i + k];
      if ((d & 0xC0) != 0x80) return false;
      cp = cp << 6 | (d & 0x3F);
    }
    static const char32_t minimum[] = {0, 0x80, 0x800, 0x10000};
    if (cp < minimum[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    out.push_back(cp);
    i += n + 1;
  }
  return true;
}

// True when the text converts into the code page without loss.
static bool Representable(const std::string& text, const char* codepage)
{
  iconv_t cd = iconv_open(codepage, "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  std::string in = text;
  std::string out(in.size() * 4 + 8, '\0');
  char* ip = in.data();
  char* op = out.data();
  size_t il = in.size(), ol = out.size();
  bool ok = iconv(cd, &ip, &il, &op, &ol) != static_cast<size_t>(-1) && il == 0;
  iconv_close(cd);
  return ok;
}

// Accelerator markers ("&&" is a literal ampersand) and printf placeholders, in order.
static std::string Markers(const std::string& s)
{
  std::string m;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '&') {
      if (i + 1 < s.size() && s[i + 1] == '&')
        ++i;
      else
        m += "&";
    } else if (s[i] == '%') {
      size_t j = i + 1;
      while (j < s.size() && std::string("-+ #0123456789.*l").find(s[j]) != std::string::npos)
        ++j;
      if (j < s.size()) {
        m += '%';
        m += s[j];
      }
      i = j;
    }
  }
  return m;
}

struct RowInfo
{
  TMsgLanguage Language;
  const char* Name;
  const char* CodePage;             // the row's legacy code page; proves the row stays in its script
  char32_t ScriptFirst, ScriptLast; // a letter range of a non-Latin script, or 0, 0
};

static const RowInfo kRows[] = {
    {msEnglish, "English", "CP1252", 0, 0},
    {msItalian, "Italian", "CP1252", 0, 0},
    {msGerman, "German", "CP1252", 0, 0},
    {msSpanish, "Spanish", "CP1252", 0, 0},
    {msFrench, "French", "CP1252", 0, 0},
    {msPortuguese, "Portuguese", "CP1252", 0, 0},
    {msGreek, "Greek", "CP1253", 0x0370, 0x03FF},
    {msRussian, "Russian", "CP1251", 0x0400, 0x04FF},
    {msDutch, "Dutch", "CP1252", 0, 0},
    {msSwedish, "Swedish", "CP1252", 0, 0},
    {msPolish, "Polish", "CP1250", 0, 0},
    {msJapanese, "Japanese", "CP932", 0x3040, 0x9FFF},
    {msCzech, "Czech", "CP1250", 0, 0},
    {msFinnish, "Finnish", "CP1252", 0, 0},
    // Persian letters such as U+06CC and U+06A9 have no place in the old Arabic code page, so
    // the Farsi row is checked by its script alone.
    {msFarsi, "Farsi", nullptr, 0x0600, 0x06FF},
    // GB2312 holds simplified characters and Big5 traditional ones: each check also catches a
    // word written in the other form.
    {msChinese, "Chinese", "GB2312", 0x4E00, 0x9FFF},
    {msChineseTraditional, "ChineseTraditional", "BIG5", 0x4E00, 0x9FFF},
};

TEST(WordRows, EveryWordOfEveryLanguageIsPresentValidAndInItsScript)
{
  std::vector<char32_t> cps;
  // The checker itself: overlong, surrogate, truncated and stray continuation bytes fail.
  for (const char* bad : {"\xC0\xAF", "\xED\xA0\x80", "\xE4\xB8", "a\x80", "\xF4\x90\x80\x80"})
    EXPECT_FALSE(DecodeUtf8(bad, cps)) << bad;
  ASSERT_TRUE(DecodeUtf8("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", cps));
  EXPECT_EQ(cps, (std::vector<char32_t>{0xE9, 0x20AC, 0x1F600}));

  IESetDefaultTranslationWords();
  for (const auto& row : kRows) {
    for (int w = 0; w < IEMSG_WORD_COUNT; ++w) {
      const std::string& s = ieMessages[row.Language][w];
      SCOPED_TRACE(std::string(row.Name) + " word " + std::to_string(w) + " \"" + s + "\"");
      ASSERT_FALSE(s.empty());
      ASSERT_TRUE(DecodeUtf8(s, cps));
      EXPECT_NE(cps.front(), U' ');
      EXPECT_NE(cps.back(), U' ');
      bool ownScript = false;
      for (char32_t c : cps) {
        EXPECT_GE(c, U' ') << "control character";
        if (row.ScriptFirst && c >= row.ScriptFirst && c <= row.ScriptLast) ownScript = true;
        if (row.Language == msFarsi) {
          EXPECT_TRUE(c < 0x80 || (c >= 0x0600 && c <= 0x06FF) || c == 0x200C) << "U+" << std::hex << int(c);
        }
      }
      if (row.CodePage) {
        EXPECT_TRUE(Representable(s, row.CodePage)) << row.CodePage;
      }
      // Words that are the same in every script: "OK", the product name and the "/" of "1 / 3".
      bool shared = w == IEMSG_OK || w == IEMSG_VIDEOFORWINDOWS || s == "/";
      if (row.ScriptFirst && !shared) {
        EXPECT_TRUE(ownScript) << "no letter of the row's script";
      }
    }
  }
  for (TMsgLanguage empty : {msSystem, msUser})
    for (const auto& s : ieMessages[empty])
      EXPECT_TRUE(s.empty());
}

TEST(WordRows, AcceleratorsAndPlaceholdersMatchEnglish)
{
  IESetDefaultTranslationWords();
  for (const auto& row : kRows)
    for (int w = 0; w < IEMSG_WORD_COUNT; ++w)
      EXPECT_EQ(Markers(ieMessages[row.Language][w]), Markers(ieMessages[msEnglish][w]))
          << row.Name << " word " << w << " \"" << ieMessages[row.Language][w] << "\"";
  EXPECT_EQ(Markers("&Open %d of %s && more"), "&%d%s");
}

// Three words at three places of each row show that every row went to its own language and
// that no row is shifted against the word list.
TEST(WordRows, TellingWordsOfEachRow)
{
  IESetDefaultTranslationWords();
  const struct
  {
    TMsgLanguage Language;
    const char *Preview, *Ok, *Of;
  } cases[] = {
      {msEnglish, "Preview", "OK", "of"},
      {msItalian, "Anteprima", "OK", "di"},
      {msGerman, "Vorschau", "OK", "von"},
      {msSpanish, "Vista previa", "Aceptar", "de"},
      {msFrench, "Aperçu", "OK", "sur"},
      {msPortuguese, "Visualizar", "OK", "de"},
      {msGreek, "Προεπισκόπηση", "ΟΚ", "από"},
      {msRussian, "Просмотр", "OK", "из"},
      {msDutch, "Voorbeeld", "OK", "van"},
      {msSwedish, "Förhandsgranska", "OK", "av"},
      {msPolish, "Podgląd", "OK", "z"},
      {msJapanese, "プレビュー", "OK", "/"},
      {msCzech, "Náhled", "OK", "z"},
      {msFinnish, "Esikatselu", "OK", "/"},
      {msFarsi, "پیش\u200cنمایش", "تأیید", "از"},
      {msChinese, "预览", "确定", "/"},
      {msChineseTraditional, "預覽", "確定", "/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ieMessages[c.Language][IEMSG_PREVIEW], c.Preview) << int(c.Language);
    EXPECT_EQ(ieMessages[c.Language][IEMSG_OK], c.Ok) << int(c.Language);
    EXPECT_EQ(ieMessages[c.Language][IEMSG_OF], c.Of) << int(c.Language);
  }
  EXPECT_EQ(ieMessages[msEnglish][IEMSG_LOCKPREVIEWHINT],
            "Automatically updates your preview with the changes you have selected");
  EXPECT_EQ(ieMessages[msEnglish][IEMSG_ALLFILES], "All Files");
}

// The dialogs' messages and words: one for every language of the table, each in its language's
// script and code page and different from English (but where the word is the same); msSystem
// follows the locale and msUser reads English.
TEST(WordRows, DialogMessagesInEveryLanguage)
{
  std::vector<char32_t> cps;
  for (const auto& row : kRows) {
    for (int m = 0; m < IEDLG_MESSAGE_COUNT; ++m) {
      const std::string s = iedlgmsg(TIEDialogMessage(m), row.Language);
      SCOPED_TRACE(std::string(row.Name) + " message " + std::to_string(m) + " \"" + s + "\"");
      ASSERT_FALSE(s.empty());
      ASSERT_TRUE(DecodeUtf8(s, cps));
      bool ownScript = false;
      for (char32_t c : cps)
        if (row.ScriptFirst && c >= row.ScriptFirst && c <= row.ScriptLast) ownScript = true;
      EXPECT_TRUE(ownScript || !row.ScriptFirst);
      EXPECT_TRUE(!row.CodePage || Representable(s, row.CodePage)) << row.CodePage;
      // French names an image as English does.
      const bool sameWord = row.Language == msFrench && m == IEDLG_IMAGE;
      EXPECT_TRUE(row.Language == msEnglish || sameWord || s != iedlgmsg(TIEDialogMessage(m), msEnglish));
    }
  }
  EXPECT_EQ(iedlgmsg(IEDLG_NOPRINTER, msUser), "No printer is available");
  EXPECT_THROW(iedlgmsg(IEDLG_MESSAGE_COUNT, msEnglish), EListError);
  EXPECT_THROW(iedlgmsg(IEDLG_NOPRINTER, TMsgLanguage(19)), EListError);
  const char* was = std::getenv("LC_ALL");
  const std::string saved = was ? was : "";
  setenv("LC_ALL", "fa_IR.UTF-8", 1);
  EXPECT_EQ(iedlgmsg(IEDLG_NOPRINTER, msSystem), iedlgmsg(IEDLG_NOPRINTER, msFarsi));
  EXPECT_TRUE(IEWrittenRightToLeft(msSystem));
  setenv("LC_ALL", "ja_JP.UTF-8", 1);
  EXPECT_EQ(iedlgmsg(IEDLG_NOPRINTER, msSystem), iedlgmsg(IEDLG_NOPRINTER, msJapanese));
  EXPECT_FALSE(IEWrittenRightToLeft(msSystem));
  if (was)
    setenv("LC_ALL", saved.c_str(), 1);
  else
    unsetenv("LC_ALL");
  EXPECT_TRUE(IEWrittenRightToLeft(msFarsi));
  EXPECT_FALSE(IEWrittenRightToLeft(msEnglish));
}
