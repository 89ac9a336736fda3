// The table of the library's dialog words in nineteen language slots, its lookup iemsg and the
// built-in words of seventeen languages. Texts are UTF-8 (the Linux desktop's encoding) in every
// row, so one string type carries every script.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

enum TMsgLanguage : uint8_t
{
  msSystem, // not a language: iemsg follows the user's locale
  msEnglish,
  msItalian,
  msGerman,
  msSpanish,
  msFrench,
  msPortuguese,
  msGreek,
  msRussian,
  msDutch,
  msSwedish,
  msPolish,
  msJapanese,
  msCzech,
  msFinnish,
  msFarsi,
  msChinese, // simplified characters
  msChineseTraditional,
  msUser // left to the application
};

// The identifiers are kept as the dialogs know them, IEMSG_SCANNDEDDOCUMENTINFO included.
enum TMsgLanguageWords : uint8_t
{
  IEMSG_PREVIEW,
  IEMSG_SOURCE,
  IEMSG_RESULT,
  IEMSG_OK,
  IEMSG_CANCEL,
  IEMSG_LOCKPREVIEW,
  IEMSG_COPYRESULTTOSOURCE,
  IEMSG_CONTRAST,
  IEMSG_BRIGHTNESS,
  IEMSG_HUE,
  IEMSG_SATURATION,
  IEMSG_VALUE,
  IEMSG_BASECOLOR,
  IEMSG_NEWCOLOR,
  IEMSG_LUMINOSITY,
  IEMSG_RED,
  IEMSG_GREEN,
  IEMSG_BLUE,
  IEMSG_FILTERVALUES,
  IEMSG_PRESETS,
  IEMSG_DIVISOR,
  IEMSG_LOAD,
  IEMSG_SAVE,
  IEMSG_EQUALIZATION,
  IEMSG_THRESHOLD,
  IEMSG_EQUALIZE,
  IEMSG_HISTOGRAM,
  IEMSG_GRAY,
  IEMSG_LIGHT,
  IEMSG_LEFT,
  IEMSG_TOP,
  IEMSG_WIDTH,
  IEMSG_HEIGHT,
  IEMSG_COLOR,
  IEMSG_SOURCEIMAGEQUANTITY,
  IEMSG_LENS,
  IEMSG_REFRACTION,
  IEMSG_PARAMETERSPREVIEW,
  IEMSG_QUALITY,
  IEMSG_DCTMETHOD,
  IEMSG_SMOOTHINGFACTOR,
  IEMSG_GRAYSCALE,
  IEMSG_OPTIMALHUFFMAN,
  IEMSG_ORIGINALSIZE,
  IEMSG_COMPRESSEDSIZE,
  IEMSG_ADVANCED,
  IEMSG_PROGRESSIVE,
  IEMSG_COMPRESSION,
  IEMSG_IMAGEINDEX,
  IEMSG_PHOTOMETRIC,
  IEMSG_SCANNDEDDOCUMENTINFO,
  IEMSG_NAME,
  IEMSG_DESCRIPTION,
  IEMSG_PAGENAME,
  IEMSG_PAGENUMBER,
  IEMSG_OF,
  IEMSG_HORIZPOSITIONINCH,
  IEMSG_VERTPOSITIONINCH,
  IEMSG_COLORS,
  IEMSG_TRANSPARENT,
  IEMSG_TRANSPARENTCOLOR,
  IEMSG_INTERLACED,
  IEMSG_BACKGROUND,
  IEMSG_HORIZPOSITION,
  IEMSG_VERTPOSITION,
  IEMSG_DELAYTIME,
  IEMSG_FILTER,
  IEMSG_WAVE,
  IEMSG_AMPLITUDE,
  IEMSG_WAVELENGTH,
  IEMSG_PHASE,
  IEMSG_REFLECTIVE,
  IEMSG_USERFILTER,
  IEMSG_MORPHFILTER,
  IEMSG_WINDOWSIZE,
  IEMSG_MAXIMUM,
  IEMSG_MINIMUM,
  IEMSG_OPEN,
  IEMSG_CLOSE,
  IEMSG_ROTATE,
  IEMSG_FLIP,
  IEMSG_FLIPHOR,
  IEMSG_FLIPVER,
  IEMSG_FREQUENCYDOMAINIMAGE,
  IEMSG_SELECTTHEREGIONTOCLEAR,
  IEMSG_CLEAR,
  IEMSG_RESET,
  IEMSG_ANIMATE,
  IEMSG_LOADFILTER,
  IEMSG_SAVEFILTER,
  IEMSG_BUMPMAP,
  IEMSG_PRINT,
  IEMSG_MARGINS,
  IEMSG_INCHES,
  IEMSG_RIGHT,
  IEMSG_BOTTOM,
  IEMSG_POSITION,
  IEMSG_SIZE,
  IEMSG_NORMAL,
  IEMSG_FITTOPAGE,
  IEMSG_STRETCHTOPAGE,
  IEMSG_SPECIFIEDSIZE,
  IEMSG_GAMMACORRECTION,
  IEMSG_VALUE2,
  IEMSG_PRINTSETUP,
  IEMSG_LEFTMARGIN,
  IEMSG_TOPMARGIN,
  IEMSG_RIGHTMARGIN,
  IEMSG_BOTTOMMARGIN,
  IEMSG_LOCATIONSIZE,
  IEMSG_TOPLEFT,
  IEMSG_TOPCENTER,
  IEMSG_TOPRIGHT,
  IEMSG_CENTERLEFT,
  IEMSG_CENTER,
  IEMSG_CENTERRIGHT,
  IEMSG_BOTTOMLEFT,
  IEMSG_BOTTOMCENTER,
  IEMSG_BOTTOMRIGHT,
  IEMSG_CLOSE2,
  IEMSG_APPLY,
  IEMSG_MEASUREUNITS,
  IEMSG_UNITS,
  IEMSG_RATE,
  IEMSG_ALLGRAPHICS,
  IEMSG_VIDEOFORWINDOWS,
  IEMSG_FILE,
  IEMSG_MEM,
  IEMSG_LOCKPREVIEWHINT,
  IEMSG_PRINTALL,
  IEMSG_PRINTSELECTED,
  IEMSG_COMMONGRAPHICFILES,
  IEMSG_ALLFILES
};

constexpr int IEMSG_LANGUAGE_COUNT = 19;
constexpr int IEMSG_WORD_COUNT = 133;

// The table of words, ieMessages[Language][Word]: indexed and walked like an array of rows. Every
// entry is empty until the built-in words are stored (IESetDefaultTranslationWords). The
// library's start-up does not store them itself: it makes them due, and the first use of the
// table after it stores them (most programs never show a dialog, and 17 rows of 133 texts are
// the largest part of start-up's own work). The rows themselves are made on first use too.
// Written and read from the user-interface thread; only the storing that start-up made due is
// guarded, as it may happen on whichever thread uses the table first.
class TIEMessageTable
{
public:
  using TRow = std::array<std::string, IEMSG_WORD_COUNT>;
  using TRows = std::array<TRow, IEMSG_LANGUAGE_COUNT>;

  constexpr TIEMessageTable() = default;
  ~TIEMessageTable();
  TIEMessageTable(const TIEMessageTable&) = delete;
  TIEMessageTable& operator=(const TIEMessageTable&) = delete;

  TRow& operator[](size_t Language) { return Rows()[Language]; }
  TRow* begin() { return Rows().data(); }
  TRow* end() { return Rows().data() + IEMSG_LANGUAGE_COUNT; }
  static constexpr size_t size() { return IEMSG_LANGUAGE_COUNT; }

  // The built-in words become due: the next use of the table stores them.
  void DefaultsDue();
  // Stores the built-in words now.
  void StoreDefaults();

private:
  TRows& Rows();
  TRows& Storage();
  static void StoreDefaultsInto(TRows& Rows);
  std::atomic<TRows*> FRows{nullptr};
  std::atomic<bool> FDue{false};
  std::mutex FLock;
};

extern TIEMessageTable ieMessages;

// Stores Text in ieMessages[Language][Word]. Raises EListError for a value out of range.
void IESetTranslationWord(TMsgLanguage Language, TMsgLanguageWords Word, const std::string& Text);

// The word in a language. An explicit language whose entry is empty gives the English word;
// msSystem gives the entry of the locale's language as it stands, an empty one included.
// Raises EListError for a value out of range.
std::string iemsg(TMsgLanguageWords Word, TMsgLanguage Language);

// Stores the built-in words of msEnglish .. msChineseTraditional, replacing what the application
// wrote there; msSystem and msUser are left alone. The library's start-up makes this due (see
// TIEMessageTable): it happens at the table's next use.
void IESetDefaultTranslationWords();

// The user's locale for messages as POSIX ranks it: the first non-empty of LC_ALL, LC_MESSAGES
// and LANG ("" when none is set).
std::string IEUserLocaleName();

// The row msSystem stands for under a locale name "language[_territory][.codeset][@modifier]".
// Languages without a row, "C", "POSIX" and "" give msEnglish. Chinese is traditional for the
// territories TW, HK and MO and simplified otherwise (CN, SG, or none given).
TMsgLanguage IELanguageOfLocale(const std::string& Locale);
