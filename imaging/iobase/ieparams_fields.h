// The fields of the parameter record as data: one row per field, in the order of the stream, that
// copying (Assign, AssignCompressionInfo), comparing, resetting (SetDefaultParams, ResetInfo,
// ResetEXIF), the stream writer and reader and the text keys all walk. A row names the field
// (its text key where it has one), the oldest stream version that carries it, what a copy and a
// reset do with it, its default and its text form; the operations on the member itself come from
// its type (ieparams_fields.cpp), so a field is added in one place.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "imaging/core/iedefs.h"

class TIOParamsVals;
class TStream;

// clang-format off
// Flags of a row.
enum : uint32_t {
  // Copying (Assign).
  kPfCopyBySetter = 1u << 0, // through the row's setter, so linked fields and the view follow
  kPfNoCopy = 1u << 1,       // not copied: a linked field set by another row, or one Assign keeps
  kPfCompression = 1u << 2,  // also copied by AssignCompressionInfo
  // Resetting.
  kPfKeep = 1u << 3,         // SetDefaultParams leaves it (the owner's size and resolution, counters)
  kPfInfo = 1u << 4,         // ResetInfo clears it: what a file reports of itself
  kPfExif = 1u << 5,         // ResetEXIF clears it
  kPfToday = 1u << 6,        // the default is today's date
  // Stream.
  kPfByteBeforeV2 = 1u << 7, // a single byte in streams older than version 2
  kPfOldIconRow = 1u << 8,   // in version 0 absent (zero), and read by every other version
  kPfV0Pair = 1u << 9,       // version 0 holds two int32 in its place, read and dropped
  // Text keys.
  kPfKey = 1u << 10,         // has a text key: the row's name
  kPfKeyReadOnly = 1u << 11, // the key reads but is never written
  kPfKeyBoolInt = 1u << 12,  // written only from "0" or "1"; other text leaves it
  kPfKeyDate = 1u << 13,     // "YYYY-MM-DD"; text that is no date leaves it
};
// clang-format on

// A default value: the member of the field's type is used (an array's first element takes it
// and the rest are zero; an icon size is square).
struct TIEParamValue
{
  int32_t Int = 0;
  double Real = 0;
  TRGB Color{0, 0, 0};
  const char* Text = "";
  constexpr TIEParamValue() = default;
  constexpr TIEParamValue(int32_t v) : Int(v) {}
  constexpr TIEParamValue(double v) : Real(v) {}
  constexpr TIEParamValue(TRGB v) : Color(v) {}
  constexpr TIEParamValue(const char* v) : Text(v) {}
};

struct TIEParamRow;

// The operations on one member, made from its type.
struct TIEParamOps
{
  void (*Copy)(TIOParamsVals& To, TIOParamsVals& From, const TIEParamRow& Row);
  bool (*Same)(TIOParamsVals& A, TIOParamsVals& B);
  void (*Reset)(TIOParamsVals& P, const TIEParamRow& Row);
  void (*Write)(TStream* S, TIOParamsVals& P);
  void (*Read)(TStream* S, TIOParamsVals& P, const TIEParamRow& Row, int32_t Version);
  std::string (*GetText)(TIOParamsVals& P, const TIEParamRow& Row);
  void (*SetText)(TIOParamsVals& P, const TIEParamRow& Row, const std::string& Text);
};

inline constexpr int8_t kNotStored = -1;

struct TIEParamRow
{
  const char* Name;
  int8_t Since; // the oldest stream version that carries the field, or kNotStored
  uint32_t Flags;
  TIEParamValue Default;
  int32_t KeyDefault; // what a key of an integer field takes from text that is no number
  const TIEParamOps* Ops;

  bool Has(uint32_t Flag) const { return (Flags & Flag) != 0; }
  // Whether a stream of Version carries the row (version-0 rows are in every stream).
  bool StoredIn(int32_t Version) const
  {
    return Since != kNotStored && (Since == 0 || Version >= Since || (Has(kPfOldIconRow) && Version != 0));
  }
};

// The rows, in the order of the stream.
std::span<const TIEParamRow> IEParamRows();

// The name of the first field in which A and B differ, or nullptr when they hold the same
// values (owned objects compare by content).
const char* IEParamsFirstDifference(TIOParamsVals& A, TIOParamsVals& B);
