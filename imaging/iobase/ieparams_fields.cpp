// The table of the parameter record's fields and the operations each member type brings: how it
// is copied, compared, reset, written, read and shown as text.
//
// Stream primitives: little-endian int32; bool and byte enumerations one byte; TRGB three bytes
// (blue, green, red); double eight bytes IEEE; string an int32 byte length and the bytes; string
// list an int32 count and the strings; arrays element by element; the owned containers in their
// own stream forms. Every length and count is checked against what remains before anything is
// allocated.
#include "imaging/iobase/ieparams_fields.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <type_traits>

#include "imaging/core/iebitmap.h"
#include "imaging/core/ieicc.h"
#include "imaging/core/ieimagingannot.h"
#include "imaging/core/iemarkers.h"
#include "imaging/core/iereadcheck.h"
#include "imaging/core/iestreamhelpers.h"
#include "imaging/core/iesupport.h"
#include "imaging/core/ietagshandler.h"
#include "imaging/iobase/ieioglobals.h"
#include "imaging/iobase/ieparams.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/lists.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/sysutils.h"
#include "platform/rtl/textnumbers.h"

// Binds the members of TIOParamsVals to table rows, where a row holds a name, a stream version,
// flags, defaults and a pointer to functions picked at compile time from the member's type. Put,
// Get, SameValue, CopyValue, ResetValue, ToText and FromText branch on that type; TFieldOps wraps
// them for one member, Row checks and builds the entry, and kRows lists the entries. Callers loop
// over IEParamRows and call through Ops, so table order is the order in which fields are reset,
// copied and compared. That order matters in a copy, because a row copied through its setter also
// changes the fields linked to it.
static_assert(sizeof(TRGB) == 3, "a colour is three bytes in the stream");

namespace {

// ---- Stream primitives ----

void Need(TStream* S, int64_t Count, const char* What)
{
  const int64_t left = IEKnownRemaining(S);
  // A negative remainder stands for a stream that cannot tell its size. The check then passes, and
  // running out of data has to be caught by the read itself.
  if (left >= 0 && left < Count) {
    throw EReadError(FormatMsg("Parameter stream: %s needs %lld bytes, %lld left", What,
                               static_cast<long long>(Count), static_cast<long long>(left)));
  }
}

// Checking before reading means that a stream of known size that is too short is reported with the
// field's name, and Buffer is not touched.
void ReadExactly(TStream* S, void* Buffer, int64_t Count, const char* What)
{
  Need(S, Count, What);
  S->ReadBuffer(Buffer, Count);
}

uint8_t ReadByte(TStream* S, const char* What)
{
  uint8_t v = 0;
  ReadExactly(S, &v, 1, What);
  return v;
}

// The colour map: its count, then its entries, read in bounded steps so that a stream that
// cannot tell its size gets no more memory than it delivers.
void ReadColorMap(TStream* S, TIOParamsVals& P)
{
  // Freed first, so a count of zero or less leaves an empty map with COLORMAPCOUNT 0. If a later
  // step throws, the record also has an empty map, never a partly read one.
  P.FreeColorMap();
  const int32_t colors = IEReadInt32LE(S, "COLORMAPCOUNT");
  if (colors <= 0) {
    return;
  }
  // The product is formed in 64 bits because three bytes an entry pass int32's range from
  // 715,827,883 entries on.
  Need(S, int64_t(colors) * 3, "ColorMap");
  // A step is at most 262,144 entries, or 786,432 bytes. A map of 600,000 colours is read in steps
  // of 262,144, 262,144 and 75,712 entries, and the vector grows only after the step before has
  // arrived in full.
  constexpr int32_t kChunk = 1 << 18;
  std::vector<TRGB> map;
  while (int32_t(map.size()) < colors) {
    const size_t done = map.size();
    const int32_t n = std::min(kChunk, colors - int32_t(done));
    map.resize(done + size_t(n));
    if (S->Read(map.data() + done, int64_t(n) * 3) != int64_t(n) * 3) {
      throw EReadError(
          FormatMsg("Parameter stream: the stream ends inside a colour map of %d entries", colors));
    }
  }
  // The local map is handed over only once complete, and the count is set with it, since
  // COLORMAPCOUNT must equal the size of ColorMap.
  P.ColorMap = std::move(map);
  P.COLORMAPCOUNT = colors;
}

// Dates as text: "YYYY-MM-DD" whatever the locale, so a value written is read back the same.
constexpr std::chrono::sys_days kDateEpoch{std::chrono::year(1899) / 12 / 30};

// The cast drops any time of day held in the fraction: 45000.75 and 45000 both give "2023-03-15",
// and 0 gives the epoch, "1899-12-30".
std::string DateToText(double Days)
{
  const std::chrono::year_month_day d{kDateEpoch + std::chrono::days(static_cast<int64_t>(Days))};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(d.year()),
                static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()));
  return buf;
}

// Days is written only on success, so FromText can leave a field alone when the text is no date.
// For "2023-03-15" the dashes are found at 4 and 7, the pieces are 2023, 3 and 15, and the result
// is 45000. The search starts at 1 so that a minus sign in front of the year is not taken for a
// separator.
bool TextToDate(const std::string& Text, double& Days)
{
  // "YYYY-MM-DD": a year (its sign kept) and two numbers, each piece a whole number.
  const size_t first = Text.find('-', 1),
               second = first == std::string::npos ? first : Text.find('-', first + 1);
  int y = 0;
  unsigned m = 0, dd = 0;
  // The test for a missing dash has to come first: the substr calls after it compute their
  // positions from first and second and would cut the wrong pieces from npos.
  if (second == std::string::npos || !TryTextToInt(std::string_view(Text).substr(0, first), y) ||
      !TryTextToInt(std::string_view(Text).substr(first + 1, second - first - 1), m) ||
      !TryTextToInt(std::string_view(Text).substr(second + 1), dd)) {
    return false;
  }
  const std::chrono::year_month_day d{std::chrono::year(y), std::chrono::month(m), std::chrono::day(dd)};
  // Without this test the conversion to sys_days would roll an impossible day over into the next
  // month, so "2023-02-30" would become 2 March.
  if (!d.ok()) {
    return false;
  }
  Days = static_cast<double>((std::chrono::sys_days(d) - kDateEpoch).count());
  return true;
}

bool SameBytes(TMemoryStream& A, TMemoryStream& B)
{
  // Sizes are compared first so that memcmp never runs past the shorter buffer, and two empty
  // streams are equal without their Memory() pointers being used.
  return A.Size() == B.Size() &&
         (A.Size() == 0 || std::memcmp(A.Memory(), B.Memory(), size_t(A.Size())) == 0);
}

// Gives an object's stream form as a byte string, so that SameValue can compare containers by what
// they would write instead of looking into them.
template <typename T> std::string StreamBytes(const T& Object)
{
  TMemoryStream s;
  Object.SaveToStream(&s);
  return std::string(static_cast<const char*>(s.Memory()), size_t(s.Size()));
}

// ---- Member types ----

template <typename T> struct TOwned : std::false_type
{
};
// Object is the pointee type. Get and CopyValue use it to create a missing object when they know
// only the member's unique_ptr type.
template <typename T> struct TOwned<std::unique_ptr<T>> : std::true_type
{
  using Object = T;
};

// Owned objects the record may lack: a copy follows the source, a reset frees them.
template <typename T>
constexpr bool kOptional = std::is_same_v<T, TIEICC> || std::is_same_v<T, TIEImagingAnnot>;
// Carries kOptional over from the object type to the unique_ptr that holds it, so the branches
// below can ask about the member type itself. A type that is not a unique_ptr gives false.
template <typename T> constexpr bool kOptionalOwned = false;
template <typename T> constexpr bool kOptionalOwned<std::unique_ptr<T>> = kOptional<T>;

// The containers that write and read their own stream forms.
template <typename T>
constexpr bool kSelfStreaming =
    std::is_same_v<T, std::unique_ptr<TIEMarkerList>> || std::is_same_v<T, std::unique_ptr<TIEIPTCInfoList>>;

// These types, together with std::string, are the ones ToText and FromText can handle; Row refuses
// a text key on anything else. A type added here needs a branch in both of those functions.
template <typename T> constexpr bool IsScalar()
{
  return std::is_same_v<T, int32_t> || std::is_same_v<T, bool> || std::is_enum_v<T> ||
         std::is_same_v<T, double> || std::is_same_v<T, TRGB>;
}

// Whether the type has a stream form.
template <typename T> constexpr bool Streamable()
{
  // An array can be stored if its element can. This must agree with the branches of Put and Get:
  // those have no final else, so a type accepted here but not handled there would silently write
  // and read nothing.
  if constexpr (std::is_array_v<T>) {
    return Streamable<std::remove_extent_t<T>>();
  } else if constexpr (TOwned<T>::value) {
    // The thumbnail bitmap and the maker note handler fall through to false here, which is why
    // their rows carry kNotStored.
    return std::is_same_v<T, std::unique_ptr<TStringList>> || kSelfStreaming<T> || kOptionalOwned<T>;
  } else {
    return IsScalar<T>() || std::is_same_v<T, std::string> || std::is_same_v<T, TIOICOSize> ||
           std::is_same_v<T, std::vector<TRGB>>;
  }
}

// Writes one member in the form Get reads back; the two must keep the same widths and the same
// order of parts. It is instantiated for members without a stream form as well, because TFieldOps
// takes the address of Write for any member; for those no branch applies and the body is empty.
template <typename T> void Put(TStream* S, const T& v)
{
  if constexpr (std::is_array_v<T>) {
    for (const auto& e : v)
      Put(S, e);
  } else if constexpr (std::is_same_v<T, int32_t>) {
    IEWriteInt32LE(S, v);
  } else if constexpr (std::is_same_v<T, bool> || std::is_enum_v<T>) {
    // Only the low eight bits are kept, so the values of a stored enumeration must lie in 0 to
    // 255; 256 would be written as 0.
    const uint8_t b = static_cast<uint8_t>(v);
    S->WriteBuffer(&b, 1);
  } else if constexpr (std::is_same_v<T, TRGB>) {
    // Writes the structure's memory as it lies, which is right only while TRGB has no padding; the
    // static_assert at the top guards that.
    S->WriteBuffer(&v, 3);
  } else if constexpr (std::is_same_v<T, double>) {
    uint8_t b[8];
    std::memcpy(b, &v, 8); // IEEE 64-bit, little-endian on every supported machine
    S->WriteBuffer(b, 8);
  } else if constexpr (std::is_same_v<T, std::string>) {
    SaveStringToStream(S, v);
  } else if constexpr (std::is_same_v<T, TIOICOSize>) {
    IEWriteInt32LE(S, v.Width);
    IEWriteInt32LE(S, v.Height);
  } else if constexpr (std::is_same_v<T, std::vector<TRGB>>) {
    // The count comes from the vector and not from COLORMAPCOUNT, so the number written always
    // matches the entries that follow.
    IEWriteInt32LE(S, static_cast<int32_t>(v.size()));
    if (!v.empty()) S->WriteBuffer(v.data(), static_cast<int64_t>(v.size()) * 3);
  } else if constexpr (std::is_same_v<T, std::unique_ptr<TStringList>>) {
    SaveStringListToStream(S, v.get());
  } else if constexpr (std::is_same_v<T, std::unique_ptr<TIEICC>>) {
    // The profile must exist at this point, since v is dereferenced without a test for null.
    v->SaveToStream(S, false);
  } else if constexpr (std::is_same_v<T, std::unique_ptr<TIEImagingAnnot>>) {
    // The annotations take no bytes in this form.
  } else if constexpr (kSelfStreaming<T>) {
    v->SaveToStream(S);
  }
}

template <typename T> void Get(TStream* S, TIOParamsVals& P, T& v, const TIEParamRow& Row, int32_t Version)
{
  const char* what = Row.Name;
  if constexpr (std::is_array_v<T>) {
    for (auto& e : v)
      Get(S, P, e, Row, Version);
  } else if constexpr (std::is_same_v<T, int32_t>) {
    // A field marked kPfByteBeforeV2, such as FILETYPE, takes one byte in versions 0 and 1 and
    // four from version 2 on. Reading the wrong width would shift every field after it.
    v = Row.Has(kPfByteBeforeV2) && Version < 2 ? ReadByte(S, what) : IEReadInt32LE(S, what);
  } else if constexpr (std::is_same_v<T, bool>) {
    v = ReadByte(S, what) != 0;
  } else if constexpr (std::is_enum_v<T>) {
    v = static_cast<T>(ReadByte(S, what));
  } else if constexpr (std::is_same_v<T, TRGB> || std::is_same_v<T, double>) {
    // The bytes go to a local buffer first, so v keeps its old value if the read throws.
    uint8_t b[sizeof(T)];
    ReadExactly(S, b, sizeof b, what);
    std::memcpy(&v, b, sizeof b);
  } else if constexpr (std::is_same_v<T, std::string>) {
    LoadStringFromStream(S, v);
  } else if constexpr (std::is_same_v<T, TIOICOSize>) {
    v.Width = IEReadInt32LE(S, what);
    v.Height = IEReadInt32LE(S, what);
  } else if constexpr (std::is_same_v<T, std::vector<TRGB>>) {
    // The whole record is passed because COLORMAPCOUNT has to change together with the vector; v
    // is the same ColorMap member.
    ReadColorMap(S, P);
  } else if constexpr (std::is_same_v<T, std::unique_ptr<TStringList>>) {
    LoadStringListFromStream(S, v.get());
  } else if constexpr (kOptionalOwned<T>) {
    // Reading creates a missing object, after which the record's Has... query for it returns true.
    // That holds for the annotations too, although no bytes are read for them. An output profile
    // made here does not start from sRGB as one made by GetOutputICC does, because its content is
    // loaded next.
    if (v == nullptr) v = std::make_unique<typename TOwned<T>::Object>();
    if constexpr (std::is_same_v<T, std::unique_ptr<TIEICC>>) v->LoadFromStream(S, false);
  } else if constexpr (kSelfStreaming<T>) {
    v->LoadFromStream(S);
  }
}

template <typename T> bool SameValue(const T& a, const T& b)
{
  if constexpr (std::is_array_v<T>) {
    return std::equal(std::begin(a), std::end(a), std::begin(b),
                      [](const auto& x, const auto& y) { return SameValue(x, y); });
  } else if constexpr (std::is_same_v<T, double>) {
    // Comparing bits also means that 0.0 and -0.0 count as different.
    return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); // NaN equals itself
  } else if constexpr (std::is_same_v<T, TRGB>) {
    return std::memcmp(&a, &b, 3) == 0;
  } else if constexpr (std::is_same_v<T, TIOICOSize>) {
    return a.Width == b.Width && a.Height == b.Height;
  } else if constexpr (std::is_same_v<T, std::vector<TRGB>>) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * 3) == 0);
  } else if constexpr (TOwned<T>::value) {
    using O = typename TOwned<T>::Object;
    // Two missing objects are equal and a missing one differs from a present one. Past this line
    // both pointers can be dereferenced.
    if (a == nullptr || b == nullptr) return a == b;
    if constexpr (std::is_same_v<O, TStringList>) {
      // With equal counts the index is valid in both lists. The order of the strings matters: the
      // same strings in another order make the lists different.
      if (a->Count() != b->Count()) return false;
      for (int i = 0; i < a->Count(); i++)
        if (a->Strings(i) != b->Strings(i)) return false;
      return true;
    } else if constexpr (std::is_same_v<O, TIEMarkerList> || std::is_same_v<O, TIEIPTCInfoList>) {
      return StreamBytes(*a) == StreamBytes(*b);
    } else if constexpr (std::is_same_v<O, TIEICC>) {
      TMemoryStream x, y;
      a->SaveToStream(&x, false);
      b->SaveToStream(&y, false);
      return SameBytes(x, y);
    } else if constexpr (std::is_same_v<O, TIETagsHandler>) {
      return SameBytes(*a->GetData(), *b->GetData());
    } else if constexpr (std::is_same_v<O, TIEBitmap>) {
      // Only size and pixel format are compared, not the pixels. Two thumbnails of 160 x 120 in
      // the same format count as equal even if they show different pictures.
      return a->GetWidth() == b->GetWidth() && a->GetHeight() == b->GetHeight() &&
             a->GetPixelFormat() == b->GetPixelFormat();
    } else {
      return true; // the annotations: by presence
    }
  } else {
    return a == b;
  }
}

// Copies one member from s to d. The order of the branches matters: the bitmap and the optional
// objects may be null and must be dealt with before the general branch for owned objects, which
// dereferences both pointers.
template <typename T> void CopyValue(TIOParamsVals& To, T& d, T& s)
{
  if constexpr (std::is_array_v<T>) {
    std::copy(std::begin(s), std::end(s), std::begin(d));
  } else if constexpr (std::is_same_v<T, std::vector<TRGB>>) {
    d = s;
    // The row of COLORMAPCOUNT is marked kPfNoCopy, so the count is brought into step here.
    To.COLORMAPCOUNT = static_cast<int32_t>(d.size());
  } else if constexpr (std::is_same_v<T, std::unique_ptr<TIEBitmap>>) {
    // A source without a thumbnail keeps ours.
    if (s != nullptr) {
      if (d == nullptr) d = std::make_unique<TIEBitmap>();
      d->Assign(s.get());
    }
  } else if constexpr (kOptionalOwned<T>) {
    // A profile or annotation the source lacks is removed from the target as well, so that
    // HasInputICC and its like answer the same for both records after a copy.
    if (s == nullptr) {
      d.reset();
      return;
    }
    if (d == nullptr) d = std::make_unique<typename TOwned<T>::Object>();
    d->Assign(s.get());
  } else if constexpr (TOwned<T>::value) {
    // The objects that get here are the lists and containers made in the record's constructor and
    // emptied, not freed, by a reset, so both pointers are expected to be set.
    d->Assign(s.get());
  } else {
    d = s;
  }
}

template <typename T> void ResetValue(TIOParamsVals& P, T& v, const TIEParamRow& Row)
{
  const TIEParamValue& d = Row.Default;
  if constexpr (std::is_array_v<T>) {
    using E = std::remove_extent_t<T>;
    // Clears the whole array, after which the row's default goes into the first element alone. For
    // ICO_Sizes the default 64 gives 64 x 64 followed by 0 x 0 entries; as the list ends at the
    // first width not above 0, one size remains.
    std::fill(std::begin(v), std::end(v), E{});
    if constexpr (std::is_same_v<E, TIOICOSize>) {
      v[0] = TIOICOSize{d.Int, d.Int};
    } else if constexpr (std::is_same_v<E, double>) {
      v[0] = d.Real;
    } else {
      v[0] = d.Int;
    }
  } else if constexpr (std::is_same_v<T, int32_t>) {
    v = d.Int;
  } else if constexpr (std::is_same_v<T, bool>) {
    v = d.Int != 0;
  } else if constexpr (std::is_enum_v<T>) {
    v = static_cast<T>(d.Int);
  } else if constexpr (std::is_same_v<T, TRGB>) {
    v = d.Color;
  } else if constexpr (std::is_same_v<T, double>) {
    // A field marked kPfToday takes the date of the reset, so records reset on different days
    // differ in it although nothing else was changed.
    v = Row.Has(kPfToday) ? IEToday() : d.Real;
  } else if constexpr (std::is_same_v<T, std::string>) {
    v = d.Text;
  } else if constexpr (std::is_same_v<T, std::u16string>) {
    v.clear();
  } else if constexpr (std::is_same_v<T, TTIFFLZWDecompFunc>) {
    // The four coder functions are told apart by their pointer types alone. The types must stay
    // distinct: if two were the same, the first matching branch would give both fields its
    // default.
    v = DefTIFF_LZWDECOMPFUNC;
  } else if constexpr (std::is_same_v<T, TTIFFLZWCompFunc>) {
    v = DefTIFF_LZWCOMPFUNC;
  } else if constexpr (std::is_same_v<T, TGIFLZWDecompFunc>) {
    v = DefGIF_LZWDECOMPFUNC;
  } else if constexpr (std::is_same_v<T, TGIFLZWCompFunc>) {
    v = DefGIF_LZWCOMPFUNC;
  } else if constexpr (std::is_same_v<T, std::vector<TRGB>>) {
    // FreeColorMap is used instead of clearing v because it also sets COLORMAPCOUNT to 0.
    P.FreeColorMap();
  } else if constexpr (std::is_same_v<T, std::unique_ptr<TIETagsHandler>>) {
    // The handler stays allocated, as CopyValue and SameValue work on an existing one. Its data is
    // emptied first and Update is called after that.
    v->GetData()->Clear();
    v->Update();
  } else if constexpr (std::is_same_v<T, std::unique_ptr<TIEBitmap>> || kOptionalOwned<T>) {
    // Freed rather than emptied: the Has... queries then return false, and the getters create a
    // fresh profile or annotation on the next use.
    v.reset();
  } else {
    v->Clear();
  }
}

template <typename T> std::string ToText(const T& v, const TIEParamRow& Row)
{
  if constexpr (std::is_same_v<T, int32_t>) {
    return std::to_string(v);
  } else if constexpr (std::is_same_v<T, bool>) {
    return IEbool2str(v);
  } else if constexpr (std::is_enum_v<T>) {
    // The enumeration appears as its number. The value is cut to a byte as in the stream, and
    // to_string promotes it to int, so digits come out and not a character.
    return std::to_string(static_cast<uint8_t>(v));
  } else if constexpr (std::is_same_v<T, TRGB>) {
    return IErgb2str(v);
  } else if constexpr (std::is_same_v<T, double>) {
    return Row.Has(kPfKeyDate) ? DateToText(v) : IEFloatToStr(v);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return v;
  } else {
    // Members without a text form end here. Row allows no key on them, but GetText is still
    // instantiated for them and has to compile.
    return "";
  }
}

// Sets v from Text; Set is the row's setter (or nullptr), called with the value instead.
template <typename T, typename Setter>
void FromText(TIOParamsVals& P, T& v, Setter Set, const TIEParamRow& Row, const std::string& Text)
{
  // Going through the setter keeps linked fields in step when a key is set: text for IMAGEINDEX
  // reaches SetImageIndex, which changes the six image indexes. The if constexpr is needed because
  // calling through a nullptr setter would not compile. The branches for enumerations, colours,
  // dates and strings assign v directly, so a setter given to such a row would not be called for
  // text.
  auto store = [&](auto value) {
    if constexpr (std::is_null_pointer_v<Setter>) {
      v = value;
    } else {
      (P.*Set)(value);
    }
  };
  if constexpr (std::is_same_v<T, int32_t>) {
    // Text that is no number gives KeyDefault, which can differ from the reset value:
    // PNG_COMPRESSION becomes 1 for "abc", while a reset makes it 5.
    store(StrToIntDef(Text, Row.KeyDefault));
  } else if constexpr (std::is_same_v<T, bool>) {
    // For kPfKeyBoolInt fields "1" sets true and "0" sets false. Another number such as "2" leaves
    // the field as it was, whereas text that is no number reads as 0 and sets false.
    if (!Row.Has(kPfKeyBoolInt)) {
      store(IEstr2bool(Text));
    } else if (const int32_t n = StrToIntDef(Text, 0); n == 0 || n == 1) {
      store(n == 1);
    }
  } else if constexpr (std::is_enum_v<T>) {
    // The mask keeps the value within the byte that Put stores and ToText shows: 257 becomes 1 and
    // -1 becomes 255.
    v = static_cast<T>(StrToIntDef(Text, Row.KeyDefault) & 0xFF);
  } else if constexpr (std::is_same_v<T, TRGB>) {
    IEstr2rgb(Text, v);
  } else if constexpr (std::is_same_v<T, double>) {
    double days = 0;
    if (!Row.Has(kPfKeyDate)) {
      // Text that is no number gives 0. For EXIF_XRESOLUTION the value goes on to
      // SetEXIF_XResolution, which truncates it, so "72.9" is passed to SetDpiX as 72.
      store(static_cast<double>(IEStrToFloatDef(Text, 0)));
    } else if (TextToDate(Text, days)) {
      v = days;
    }
  } else if constexpr (std::is_same_v<T, std::string>) {
    v = Text;
  }
}

// ---- The operations of one member ----

template <auto M> using TMemberOf = std::remove_reference_t<decltype(std::declval<TIOParamsVals&>().*M)>;

// The member pointer and the setter are template arguments, so each pair gets its own set of plain
// static functions without any state. That lets rows for members of different types share one row
// type and lets the table be built at compile time.
template <auto M, auto Setter> struct TFieldOps
{
  using T = TMemberOf<M>;
  static void Copy(TIOParamsVals& To, TIOParamsVals& From, const TIEParamRow& Row)
  {
    // The compile-time test keeps the call out where there is no setter; the flag then decides at
    // run time, since many setters serve text keys only. Copying CUR_IMAGEINDEX calls
    // SetImageIndex and so sets the six indexes, while IMAGECOUNT is copied plainly and leaves
    // AVI_FrameCount to its own row.
    if constexpr (!std::is_null_pointer_v<decltype(Setter)>) {
      if (Row.Has(kPfCopyBySetter)) {
        (To.*Setter)(From.*M);
        return;
      }
    }
    CopyValue(To, To.*M, From.*M);
  }
  static bool Same(TIOParamsVals& A, TIOParamsVals& B) { return SameValue(A.*M, B.*M); }
  static void Reset(TIOParamsVals& P, const TIEParamRow& Row) { ResetValue(P, P.*M, Row); }
  static void Write(TStream* S, TIOParamsVals& P) { Put(S, P.*M); }
  static void Read(TStream* S, TIOParamsVals& P, const TIEParamRow& Row, int32_t Version)
  {
    Get(S, P, P.*M, Row, Version);
  }
  static std::string GetText(TIOParamsVals& P, const TIEParamRow& Row) { return ToText(P.*M, Row); }
  static void SetText(TIOParamsVals& P, const TIEParamRow& Row, const std::string& Text)
  {
    FromText(P, P.*M, Setter, Row, Text);
  }
  // Filled by position, so the order here must match the order of the members in TIEParamOps.
  static constexpr TIEParamOps kOps{&Copy, &Same, &Reset, &Write, &Read, &GetText, &SetText};
};

// Builds one table entry. Default is what a reset stores, KeyDefault what unreadable text gives
// for a number or an enumeration.
template <auto M, auto Setter = nullptr>
constexpr TIEParamRow Row(const char* Name, int8_t Since, uint32_t Flags, TIEParamValue Default = {},
                          int32_t KeyDefault = 0)
{
  using T = TMemberOf<M>;
  // The table is constexpr, so reaching this throw, or the one below, stops the build instead of
  // raising an exception at run time.
  if (Since != kNotStored && !Streamable<T>()) {
    throw "a stored field needs a type with a stream form";
  }
  if ((Flags & kPfKey) != 0 && !IsScalar<T>() && !std::is_same_v<T, std::string>) {
    throw "a text key needs a field of a plain type";
  }
  return TIEParamRow{Name, Since, Flags, Default, KeyDefault, &TFieldOps<M, Setter>::kOps};
}

constexpr TRGB kBlack{0, 0, 0};
constexpr TRGB kWhite{255, 255, 255};

} // namespace

// The members named here include private ones; the record makes this its friend.
struct TIEParamsTable
{
  using P = TIOParamsVals;
  // F: a field, FS: a field with a setter (used by text keys, and by copies that say so).
#define F(member, ...) Row<&P::member>(#member, __VA_ARGS__)
// The row's name is the member's spelling, so renaming a member also changes the name shown in
// read errors and returned by IEParamsFirstDifference. The private members further down call Row
// directly to be given a name without their leading F.
#define FS(member, setter, ...) Row<&P::member, &P::setter>(#member, __VA_ARGS__)
  // Frequent flag sets: a key, and a key whose field a writer also needs to encode like another.
  static constexpr uint32_t K = kPfKey;
  static constexpr uint32_t KC = kPfKey | kPfCompression;
  static constexpr int8_t N = kNotStored;

  // The place of a row matters where fields are linked: a copy through a setter overwrites linked
  // fields, and rows further down then have the last word. A default must suit the member's type,
  // because ResetValue takes Int for integers, bools and enumerations, Real for doubles, Color for
  // TRGB and Text for strings. A row without a default resets to whatever an empty TIEParamValue
  // holds.
  static constexpr TIEParamRow kRows[] = {
      // Common fields. The size and resolution keep their values on a reset: the owner gives them.
      F(FILENAME, 0, K | kPfKeyReadOnly),
      F(FILETYPE, 0, K | kPfKeyReadOnly | kPfByteBeforeV2),
      F(BITSPERSAMPLE, 0, KC, 8, 8),
      F(SAMPLESPERPIXEL, 0, KC, 3, 8),
      F(WIDTH, 0, K | kPfKeep, 0, 1),
      F(HEIGHT, 0, K | kPfKeep, 0, 1),
      FS(DPIX, SetDpiX, 0, K | kPfKeep | kPfCopyBySetter, 0, 1),
      FS(DPIY, SetDpiY, 0, K | kPfKeep | kPfCopyBySetter, 0, 1),
      F(ColorMap, 0, kPfInfo), // with its count; COLORMAPITEM<n> keys are handled by name
      F(COLORMAPCOUNT, N, K | kPfKeyReadOnly | kPfNoCopy),
      // The six image indexes move together (SetImageIndex): a copy takes the cursor's, the
      // last the copy sets.
      FS(IMAGEINDEX, SetImageIndex, 25, K | kPfNoCopy),
      FS(IMAGECOUNT, SetImageCount, 25, K | kPfInfo),
      FS(GETTHUMBNAIL, SetGetThumbnail, 25, K | kPfNoCopy), // follows JPEG_GETEXIFTHUMBNAIL
      F(ISNATIVEPIXELFORMAT, N, K | kPfNoCopy),
      // TIFF, DCX.
      F(TIFF_COMPRESSION, 0, KC, int32_t(ioTIFF_UNCOMPRESSED)),
      FS(TIFF_IMAGEINDEX, SetImageIndex, 0, K | kPfNoCopy),
      F(TIFF_PHOTOMETINTEPRET, 0, KC, int32_t(ioTIFF_RGB)),
      F(TIFF_PLANARCONF, 0, KC, 1),
      F(TIFF_XPOS, 0, K),
      F(TIFF_YPOS, 0, K),
      F(TIFF_DOCUMENTNAME, 0, K | kPfInfo),
      F(TIFF_IMAGEDESCRIPTION, 0, K | kPfInfo),
      F(TIFF_PAGENAME, 0, K | kPfInfo),
      F(TIFF_PAGENUMBER, 0, K, -1),
      F(TIFF_PAGECOUNT, 0, K, -1),
      F(TIFF_IMAGECOUNT, 4, K | kPfKeyReadOnly | kPfInfo),
      FS(TIFF_ORIENTATION, SetTIFF_Orientation, 6, KC | kPfCopyBySetter, 1, 1),
      F(TIFF_JPEGQUALITY, 10, KC, 80),
      F(TIFF_JPEGCOLORSPACE, 16, KC, int32_t(ioJPEG_YCbCr)),
      F(TIFF_FILLORDER, 26, KC, 1, 1),
      F(TIFF_WARNINGTOT, N, K | kPfKeep | kPfNoCopy),
      F(TIFF_LZWDecompFunc, N, kPfCompression), // default: the unit's coder
      F(TIFF_LZWCompFunc, N, kPfCompression),
      F(TIFF_ENABLEADJUSTORIENTATION, N, KC),
      // GIF.
      F(GIF_VERSION, 0, K, "GIF89a"),
      FS(GIF_IMAGEINDEX, SetImageIndex, 0, K | kPfNoCopy),
      F(GIF_XPOS, 0, K),
      F(GIF_YPOS, 0, K),
      F(GIF_DELAYTIME, 0, K),
      F(GIF_TRANSPARENT, 0, K | kPfKeyBoolInt),
      F(GIF_TRANSPCOLOR, 0, K, kBlack),
      F(GIF_INTERLACED, 0, KC | kPfKeyBoolInt),
      F(GIF_WINWIDTH, 0, K),
      F(GIF_WINHEIGHT, 0, K),
      F(GIF_BACKGROUND, 0, K, kBlack),
      F(GIF_RATIO, 0, K),
      F(GIF_IMAGECOUNT, 4, K | kPfKeyReadOnly | kPfInfo),
      F(GIF_Comments, 9, kPfInfo),
      F(GIF_Action, 12, 0, int32_t(ioGIF_DrawBackground)),
      F(GIF_LZWDecompFunc, N, kPfCompression),
      F(GIF_LZWCompFunc, N, kPfCompression),
      // JPEG, JPEG 2000.
      F(JPEG_COLORSPACE, 0, KC, int32_t(ioJPEG_YCbCr)),
      F(JPEG_QUALITY, 0, KC, 80),
      F(JPEG_DCTMETHOD, 0, KC, int32_t(ioJPEG_ISLOW)),
      F(JPEG_OPTIMALHUFFMAN, 0, KC | kPfKeyBoolInt),
      F(JPEG_SMOOTH, 0, KC),
      F(JPEG_PROGRESSIVE, 0, KC | kPfKeyBoolInt),
      F(JPEG_SCALE, 1, K, int32_t(ioJPEG_FULLSIZE)),
      F(JPEG_MarkerList, 4, kPfInfo),
      F(JPEG_SCALE_USED, N, K, 1),
      F(JPEG_WARNINGTOT, N, K | kPfKeep | kPfNoCopy),
      F(JPEG_WARNINGCODE, N, K | kPfKeep | kPfNoCopy),
      F(JPEG_ORIGINALWIDTH, 7, K),
      F(JPEG_ORIGINALHEIGHT, 7, K),
      F(JPEG_ENABLEADJUSTORIENTATION, 20, K),
      FS(JPEG_GETEXIFTHUMBNAIL, SetJPEG_GetExifThumbnail, 20, K | kPfCopyBySetter),
      F(J2000_COLORSPACE, 8, KC, int32_t(ioJ2000_RGB)),
      F(J2000_RATE, 8, KC, 1.0),
      F(J2000_SCALABLEBY, 8, KC, int32_t(ioJ2000_Rate)),
      // PCX, BMP, ICO, CUR. Version 0 had two numbers each where the icon's and the cursor's
      // rows are, which are dropped.
      F(PCX_VERSION, 0, KC, 5),
      F(PCX_COMPRESSION, 0, KC, int32_t(ioPCX_RLE)),
      F(BMP_VERSION, 0, KC, int32_t(ioBMP_BM3)),
      F(BMP_COMPRESSION, 0, KC, int32_t(ioBMP_UNCOMPRESSED)),
      FS(ICO_IMAGEINDEX, SetImageIndex, 1, K | kPfNoCopy | kPfOldIconRow | kPfV0Pair),
      F(ICO_BACKGROUND, 3, K, kWhite),
      F(ICO_Sizes, 11, 0, 64),   // the first size 64 x 64, the others none
      F(ICO_BitCount, 11, 0, 8), // the first 8, the others 0
      FS(CUR_IMAGEINDEX, SetImageIndex, 1, K | kPfCopyBySetter | kPfOldIconRow | kPfV0Pair),
      F(CUR_XHOTSPOT, 1, K | kPfOldIconRow),
      F(CUR_YHOTSPOT, 1, K | kPfOldIconRow),
      F(CUR_BACKGROUND, 3, K, kWhite),
      // PNG, TGA.
      F(PNG_INTERLACED, 0, KC | kPfKeyBoolInt),
      F(PNG_BACKGROUND, 0, K, kBlack),
      F(PNG_FILTER, 0, KC, int32_t(ioPNG_FILTER_NONE)),
      F(PNG_COMPRESSION, 0, KC, 5, 1),
      F(PNG_TextKeys, 23, kPfInfo),
      F(PNG_TextValues, 23, kPfInfo),
      F(TGA_XPOS, 3, K),
      F(TGA_YPOS, 3, K),
      F(TGA_COMPRESSED, 3, KC | kPfKeyBoolInt, 1),
      F(TGA_DESCRIPTOR, 3, K | kPfInfo),
      F(TGA_AUTHOR, 3, K | kPfInfo),
      F(TGA_DATE, 3, K | kPfKeyDate | kPfToday),
      F(TGA_IMAGENAME, 3, K | kPfInfo),
      F(TGA_BACKGROUND, 3, K, kBlack),
      F(TGA_ASPECTRATIO, 3, K, 1.0),
      F(TGA_GAMMA, 3, K, 2.2),
      F(TGA_GRAYLEVEL, 3, KC | kPfKeyBoolInt),
      // Metadata lists, video frames, PostScript, PDF.
      F(IPTC_Info, 4, kPfInfo),
      F(PXM_Comments, 5, kPfInfo),
      F(AVI_FrameCount, 6, 0),
      F(AVI_FrameDelayTime, 6, 0),
      F(PS_PAPERWIDTH, 14, K, 595, 595),
      F(PS_PAPERHEIGHT, 14, K, 842, 842),
      F(PS_COMPRESSION, 14, K, int32_t(ioPS_G4FAX)),
      F(PS_TITLE, 14, K, "No Title"),
      F(PDF_PAPERWIDTH, 14, K, 595, 595),
      F(PDF_PAPERHEIGHT, 14, K, 842, 842),
      F(PDF_COMPRESSION, 14, K, int32_t(ioPDF_G4FAX)),
      F(PDF_TITLE, 15, K),
      F(PDF_AUTHOR, 15, K),
      F(PDF_SUBJECT, 15, K),
      F(PDF_KEYWORDS, 15, K),
      F(PDF_CREATOR, 15, K),
      F(PDF_PRODUCER, 15, K),
      FS(DCX_IMAGEINDEX, SetImageIndex, 18, K | kPfNoCopy),
      // Annotations and profiles: made by their getters, freed by a reset.
      Row<&P::FImagingAnnot>("ImagingAnnot", 13, kPfInfo),
      Row<&P::FInputICC>("InputICC", 17, kPfInfo),
      Row<&P::FOutputICC>("OutputICC", 17, 0),
      // Camera RAW, media files, raw pixel buffers.
      F(RAW_HALFSIZE, 18, K),
      F(RAW_GAMMA, 18, K, 0.6),
      F(RAW_BRIGHT, 18, K, 1.0),
      F(RAW_REDSCALE, 18, K, 1.0),
      F(RAW_BLUESCALE, 18, K, 1.0),
      F(RAW_QUICKINTERPOLATE, 18, K, 1),
      F(RAW_USEAUTOWB, 18, K),
      F(RAW_USECAMERAWB, 18, K),
      F(RAW_FOURCOLORRGB, 18, K),
      F(RAW_CAMERA, 18, K),
      FS(RAW_GETEXIFTHUMBNAIL, SetRAW_GetExifThumbnail, 18, K),
      F(RAW_AUTOADJUSTCOLORS, 22, K),
      F(MEDIAFILE_FRAMECOUNT, 21, K | kPfKeep | kPfNoCopy),
      F(MEDIAFILE_FRAMEDELAYTIME, 21, K | kPfKeep | kPfNoCopy),
      F(BMPRAW_ChannelOrder, 23, 0, int32_t(coRGB)),
      F(BMPRAW_Planes, 23, 0, int32_t(plInterleaved)),
      F(BMPRAW_RowAlign, 23, 0, 8),
      F(BMPRAW_DataPosition, 23, 0),
      // EXIF: kept in no stream. The resolution follows DPIX and DPIY (copied after them), the
      // orientation TIFF_ORIENTATION.
      F(EXIF_HASEXIF, N, K | kPfExif),
      F(EXIF_Bitmap, N, kPfExif), // a copy from a source without one keeps ours
      F(EXIF_IMAGEDESCRIPTION, N, K | kPfExif),
      F(EXIF_MAKE, N, K | kPfExif),
      F(EXIF_MODEL, N, K | kPfExif),
      F(EXIF_SOFTWARE, N, K | kPfExif),
      F(EXIF_Artist, N, kPfExif),
      F(EXIF_DATETIME, N, K | kPfExif),
      F(EXIF_COPYRIGHT, N, K | kPfExif),
      FS(EXIF_ORIENTATION, SetEXIF_Orientation, N, K | kPfExif | kPfNoCopy),
      FS(EXIF_XRESOLUTION, SetEXIF_XResolution, N, K | kPfExif),
      FS(EXIF_YRESOLUTION, SetEXIF_YResolution, N, K | kPfExif),
      F(EXIF_RESOLUTIONUNIT, N, K | kPfExif),
      F(EXIF_WhitePoint, N, kPfExif, 0.0),
      F(EXIF_PrimaryChromaticities, N, kPfExif, 0.0),
      F(EXIF_YCbCrCoefficients, N, kPfExif, 0.0),
      F(EXIF_YCbCrPositioning, N, kPfExif),
      F(EXIF_ReferenceBlackWhite, N, kPfExif, 0.0),
      F(EXIF_EXPOSURETIME, N, K | kPfExif),
      F(EXIF_FNUMBER, N, K | kPfExif),
      F(EXIF_EXPOSUREPROGRAM, N, K | kPfExif),
      F(EXIF_ISOSpeedRatings, N, kPfExif),
      F(EXIF_EXIFVERSION, N, K | kPfExif),
      F(EXIF_DATETIMEORIGINAL, N, K | kPfExif),
      F(EXIF_DATETIMEDIGITIZED, N, K | kPfExif),
      F(EXIF_COMPRESSEDBITSPERPIXEL, N, K | kPfExif),
      F(EXIF_SHUTTERSPEEDVALUE, N, K | kPfExif),
      F(EXIF_APERTUREVALUE, N, K | kPfExif),
      F(EXIF_BRIGHTNESSVALUE, N, K | kPfExif),
      F(EXIF_EXPOSUREBIASVALUE, N, K | kPfExif),
      F(EXIF_MAXAPERTUREVALUE, N, K | kPfExif),
      F(EXIF_SUBJECTDISTANCE, N, K | kPfExif),
      F(EXIF_METERINGMODE, N, K | kPfExif),
      F(EXIF_LIGHTSOURCE, N, K | kPfExif),
      F(EXIF_FLASH, N, K | kPfExif),
      F(EXIF_FOCALLENGTH, N, K | kPfExif),
      F(EXIF_SUBSECTIME, N, K | kPfExif),
      F(EXIF_SUBSECTIMEORIGINAL, N, K | kPfExif),
      F(EXIF_SUBSECTIMEDIGITIZED, N, K | kPfExif),
      F(EXIF_FLASHPIXVERSION, N, K | kPfExif),
      F(EXIF_COLORSPACE, N, K | kPfExif),
      F(EXIF_EXIFIMAGEWIDTH, N, K | kPfExif),
      F(EXIF_EXIFIMAGEHEIGHT, N, K | kPfExif),
      F(EXIF_RELATEDSOUNDFILE, N, K | kPfExif),
      F(EXIF_FOCALPLANEXRESOLUTION, N, K | kPfExif),
      F(EXIF_FOCALPLANEYRESOLUTION, N, K | kPfExif),
      F(EXIF_FOCALPLANERESOLUTIONUNIT, N, K | kPfExif),
      F(EXIF_EXPOSUREINDEX, N, K | kPfExif),
      F(EXIF_SENSINGMETHOD, N, K | kPfExif),
      F(EXIF_FILESOURCE, N, K | kPfExif),
      F(EXIF_SCENETYPE, N, K | kPfExif),
      F(EXIF_USERCOMMENT, N, K | kPfExif),
      F(EXIF_USERCOMMENTCODE, N, K | kPfExif),
      F(EXIF_MakerNote, N, kPfExif),
      F(EXIF_XPTitle, N, kPfExif),
      F(EXIF_XPComment, N, kPfExif),
      F(EXIF_XPAuthor, N, kPfExif),
      F(EXIF_XPKeywords, N, kPfExif),
      F(EXIF_XPSubject, N, kPfExif),
  };
#undef F
#undef FS
};

// The span refers to a static constexpr array, so it stays valid for the whole run and callers may
// keep pointers to rows.
std::span<const TIEParamRow> IEParamRows()
{
  return TIEParamsTable::kRows;
}

// Returns the name of the first differing row in table order, or nullptr if none differs. Rows
// marked kPfNoCopy are compared too, so a record can differ from its source right after Assign,
// for example in TIFF_WARNINGTOT. A nullptr does not prove equal thumbnails or annotations, which
// SameValue compares only loosely.
const char* IEParamsFirstDifference(TIOParamsVals& A, TIOParamsVals& B)
{
  for (const TIEParamRow& r : IEParamRows()) {
    if (!r.Ops->Same(A, B)) {
      return r.Name;
    }
  }
  return nullptr;
}
