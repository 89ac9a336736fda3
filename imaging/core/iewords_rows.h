// The built-in word rows, one array of IEMSG_WORD_COUNT UTF-8 texts per language, in the order of
// TMsgLanguageWords. Only the word table reads them.
#pragma once

#include "imaging/core/iewords.h"

extern const char* const ieWordsEnglish[IEMSG_WORD_COUNT];
extern const char* const ieWordsItalian[IEMSG_WORD_COUNT];
extern const char* const ieWordsGerman[IEMSG_WORD_COUNT];
extern const char* const ieWordsSpanish[IEMSG_WORD_COUNT];
extern const char* const ieWordsFrench[IEMSG_WORD_COUNT];
extern const char* const ieWordsPortuguese[IEMSG_WORD_COUNT];
extern const char* const ieWordsGreek[IEMSG_WORD_COUNT];
extern const char* const ieWordsRussian[IEMSG_WORD_COUNT];
extern const char* const ieWordsDutch[IEMSG_WORD_COUNT];
extern const char* const ieWordsSwedish[IEMSG_WORD_COUNT];
extern const char* const ieWordsPolish[IEMSG_WORD_COUNT];
extern const char* const ieWordsJapanese[IEMSG_WORD_COUNT];
extern const char* const ieWordsCzech[IEMSG_WORD_COUNT];
extern const char* const ieWordsFinnish[IEMSG_WORD_COUNT];
extern const char* const ieWordsFarsi[IEMSG_WORD_COUNT];
extern const char* const ieWordsChinese[IEMSG_WORD_COUNT];
extern const char* const ieWordsChineseTraditional[IEMSG_WORD_COUNT];
