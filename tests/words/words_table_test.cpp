// The dialog word table: lookup rules of iemsg for explicit languages and for the user's locale,
// overwriting entries, and restoring the built-in words.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "imaging/core/iestartup.h"
#include "imaging/core/iewords.h"
#include "platform/rtl/exceptions.h"

// Each test starts from the built-in words and leaves the table and the locale variables as it
// found them, so tests do not see each other's changes.
class Words : public testing::Test
{
protected:
  void SetUp() override
  {
    for (const char* name : kVars) {
      const char* v = std::getenv(name);
      FSaved.push_back(v ? std::optional<std::string>(v) : std::nullopt);
      unsetenv(name);
    }
    ClearRows();
    IESetDefaultTranslationWords();
  }
  void TearDown() override
  {
    for (size_t i = 0; i < std::size(kVars); ++i) {
      if (FSaved[i])
        setenv(kVars[i], FSaved[i]->c_str(), 1);
      else
        unsetenv(kVars[i]);
    }
    ClearRows();
    IESetDefaultTranslationWords();
  }
  static void ClearRows()
  {
    for (auto& row : ieMessages)
      for (auto& s : row)
        s.clear();
  }
  static constexpr const char* kVars[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  std::vector<std::optional<std::string>> FSaved;
};

TEST_F(Words, ExplicitLanguageGivesItsWordAndFallsBackToEnglishWhenEmpty)
{
  EXPECT_EQ(iemsg(IEMSG_PREVIEW, msGerman), "Vorschau");
  EXPECT_EQ(iemsg(IEMSG_CANCEL, msJapanese), "キャンセル");
  EXPECT_EQ(iemsg(IEMSG_SOURCE, msEnglish), "Original");
  EXPECT_EQ(iemsg(IEMSG_SELECTTHEREGIONTOCLEAR, msEnglish), "Select the region to clean");
  // The application's row is empty until it writes it.
  EXPECT_EQ(iemsg(IEMSG_OK, msUser), "OK");
  IESetTranslationWord(msUser, IEMSG_OK, "Jawohl");
  EXPECT_EQ(iemsg(IEMSG_OK, msUser), "Jawohl");
  // An emptied entry of a built-in row falls back too.
  IESetTranslationWord(msPolish, IEMSG_RATE, "");
  EXPECT_EQ(iemsg(IEMSG_RATE, msPolish), "Rate");
}

TEST_F(Words, SetTranslationWordReplacesAndDefaultsRestoreAllButUserRow)
{
  IESetTranslationWord(msFrench, IEMSG_SAVE, "Sauver");
  IESetTranslationWord(msUser, IEMSG_SAVE, "Keep");
  EXPECT_EQ(ieMessages[msFrench][IEMSG_SAVE], "Sauver");
  IESetDefaultTranslationWords();
  EXPECT_EQ(iemsg(IEMSG_SAVE, msFrench), "Enregistrer");
  EXPECT_EQ(iemsg(IEMSG_SAVE, msUser), "Keep");
  for (const auto& s : ieMessages[msSystem])
    EXPECT_TRUE(s.empty());
}

// Start-up makes the built-in words due rather than storing them: the table's next use stores
// them over what the application wrote before, and a word written after that stays.
TEST_F(Words, StartUpsWordsReachTheTableAtItsNextUse)
{
  int held = 0;
  for (; IEInitialized(); ++held)
    IEFinalize();
  IESetTranslationWord(msGerman, IEMSG_PREVIEW, "Vorher");
  IEInitialize();
  EXPECT_EQ(iemsg(IEMSG_PREVIEW, msGerman), "Vorschau");
  IESetTranslationWord(msGerman, IEMSG_PREVIEW, "Nachher");
  EXPECT_EQ(ieMessages[msGerman][IEMSG_PREVIEW], "Nachher");
  // A second start-up makes them due again; the first entry read gives the built-in word.
  IEFinalize();
  IEInitialize();
  EXPECT_EQ(ieMessages[msGerman][IEMSG_PREVIEW], "Vorschau");
  IEFinalize();
  for (; held > 0; --held)
    IEInitialize();
}

TEST_F(Words, OutOfRangeValuesAreRefused)
{
  EXPECT_THROW(iemsg(TMsgLanguageWords(IEMSG_WORD_COUNT), msEnglish), EListError);
  EXPECT_THROW(iemsg(IEMSG_OK, TMsgLanguage(IEMSG_LANGUAGE_COUNT)), EListError);
  EXPECT_THROW(IESetTranslationWord(TMsgLanguage(255), IEMSG_OK, "x"), EListError);
  EXPECT_THROW(IESetTranslationWord(msUser, TMsgLanguageWords(200), "x"), EListError);
}

TEST(WordsLocale, LocaleNamesMapToRows)
{
  const struct
  {
    const char* Locale;
    TMsgLanguage Expected;
  } cases[] = {
      {"de_DE.UTF-8", msGerman},
      {"de_AT", msGerman},
      {"it_IT.UTF-8", msItalian},
      {"es_MX.UTF-8", msSpanish},
      {"fr_CA.UTF-8", msFrench},
      {"pt_BR.UTF-8", msPortuguese},
      {"el_GR.UTF-8", msGreek},
      {"ru_RU.UTF-8", msRussian},
      {"nl_BE.UTF-8", msDutch},
      {"sv_FI.UTF-8", msSwedish},
      {"pl_PL.UTF-8", msPolish},
      {"ja_JP.UTF-8", msJapanese},
      {"cs_CZ.UTF-8", msCzech},
      {"fi_FI.UTF-8", msFinnish},
      {"fa_IR.UTF-8", msFarsi},
      {"en_GB.UTF-8", msEnglish},
      {"zh_CN.UTF-8", msChinese},
      {"zh_SG.GB2312", msChinese},
      {"zh_TW.UTF-8", msChineseTraditional},
      {"zh_HK.UTF-8", msChineseTraditional},
      {"zh_MO", msChineseTraditional},
      {"zh", msChinese},
      {"ZH_tw.utf8", msChineseTraditional},
      {"de.UTF-8", msGerman},
      {"sr_RS@latin", msEnglish},
      {"tr_TR.UTF-8", msEnglish},
      {"C", msEnglish},
      {"POSIX", msEnglish},
      {"C.UTF-8", msEnglish},
      {"", msEnglish},
      {"dee_DE", msEnglish},
      {"_DE", msEnglish},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IELanguageOfLocale(c.Locale), c.Expected) << c.Locale;
}

TEST_F(Words, LocaleVariablesRankLcAllThenLcMessagesThenLang)
{
  EXPECT_EQ(IEUserLocaleName(), "");
  setenv("LANG", "de_DE.UTF-8", 1);
  EXPECT_EQ(IEUserLocaleName(), "de_DE.UTF-8");
  setenv("LC_MESSAGES", "fr_FR.UTF-8", 1);
  EXPECT_EQ(IEUserLocaleName(), "fr_FR.UTF-8");
  setenv("LC_ALL", "", 1); // set but empty counts as unset
  EXPECT_EQ(IEUserLocaleName(), "fr_FR.UTF-8");
  setenv("LC_ALL", "ja_JP.UTF-8", 1);
  EXPECT_EQ(IEUserLocaleName(), "ja_JP.UTF-8");
}

TEST_F(Words, SystemFollowsLocaleWithoutEnglishFallback)
{
  setenv("LANG", "de_DE.UTF-8", 1);
  EXPECT_EQ(iemsg(IEMSG_PREVIEW, msSystem), "Vorschau");
  // An empty entry is returned as it stands under msSystem.
  IESetTranslationWord(msGerman, IEMSG_RATE, "");
  EXPECT_EQ(iemsg(IEMSG_RATE, msSystem), "");
  EXPECT_EQ(iemsg(IEMSG_RATE, msGerman), "Rate");

  setenv("LANG", "tr_TR.UTF-8", 1);
  EXPECT_EQ(iemsg(IEMSG_PREVIEW, msSystem), "Preview");
  setenv("LC_MESSAGES", "zh_TW.UTF-8", 1);
  EXPECT_EQ(iemsg(IEMSG_PREVIEW, msSystem), "預覽");
  setenv("LC_ALL", "zh_CN.UTF-8", 1);
  EXPECT_EQ(iemsg(IEMSG_PREVIEW, msSystem), "预览");
}

TEST(WordTable, LibraryStartUpFillsTheDefaultWords)
{
  IESetTranslationWord(msEnglish, IEMSG_PREVIEW, "changed");
  IEInitialize();
  EXPECT_STRNE(iemsg(IEMSG_PREVIEW, msEnglish).c_str(), "changed");
  IEFinalize();
}
