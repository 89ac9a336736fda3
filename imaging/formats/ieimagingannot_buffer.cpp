// The imaging annotations' standard buffer (the block an image file's annotation tag holds): read
// and written here, beside the DIB conversion its image marks go through.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iedib.h"
#include "imaging/core/ieglobals.h"
#include "imaging/core/ieimagingannot.h"
#include "imaging/core/ieimagingannotkit.h"
#include "imaging/core/iereadcheck.h"
#include "imaging/formats/iedibconv.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/saturate.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/sysutils.h"

using namespace IEAnnotKit;

namespace {

// A named block: its name (8 bytes, zero-padded), the data size patched in after the data.
void NamedBlock(std::vector<uint8_t>& o, int32_t Type, const char* Name, const std::vector<uint8_t>& Data)
{
  // Each block opens with its type and the length of its fixed part: 12 covers the 8 name bytes
  // and the 4-byte data size. An "OiIndex" block holding "1" and a zero therefore takes 4 + 4 + 12
  // + 2 = 22 bytes.
  P32(o, Type);
  P32(o, 12);
  char name[8] = {};
  std::memcpy(name, Name, std::min<size_t>(8, std::strlen(Name)));
  o.insert(o.end(), name, name + 8);
  P32(o, int32_t(Data.size()));
  o.insert(o.end(), Data.begin(), Data.end());
}

// The closing zero is part of the data and is counted in the block's size, so "0" is stored as 2
// bytes.
std::vector<uint8_t> TextData(const std::string& S)
{
  std::vector<uint8_t> d(S.begin(), S.end());
  d.push_back(0);
  return d;
}

} // namespace

// A mark is a type 5 record followed by its named blocks, so it can only be built once the next
// record or the end of the data is reached; finish() does that. Marks are added to those already
// in FObjects.
void TIEImagingAnnot::LoadFromStandardBuffer(const void* Buffer, int32_t Length)
{
  const auto* p = static_cast<const uint8_t*>(Buffer);
  if (!p || Length < 8) return;
  const int64_t n = Length;
  // A zero here means that each named block has 4 more bytes between its size and its data.
  // SaveToStandardBuffer writes 1, so its own output is read without them.
  const bool older = I32(p + 4) == 0;
  TIEMarkAttributes cur;
  std::map<std::string, std::vector<uint8_t>> named; // of the current mark
  auto finish = [&]() {
    if (cur.MarkType < 1) return;
    auto o = std::make_unique<TIEImagingObject>();
    o->FMarkAttributes = cur;
    const int type = cur.MarkType;
    if (type == 1 && named.count("OiDIB")) {
      const auto& dib = named["OiDIB"];
      auto image = std::make_unique<TIEBitmap>();
      // A DIB that cannot be converted costs the mark only its image; the mark itself is still
      // added.
      try {
        _CopyDIB2BitmapEx(dib.data(), dib.size(), image.get());
        o->FImage = std::move(image);
      } catch (const Exception&) {
      }
    }
    if ((type == 3 || type == 4) && named.count("OiAnoDat")) {
      const auto& d = named["OiAnoDat"];
      if (d.size() >= 8) {
        // The count is cut to what the block can hold: a 24-byte block gives at most (24 - 8) / 8
        // = 2 points.
        const int64_t count = std::clamp<int64_t>(I32(d.data() + 4), 0, int64_t(d.size() - 8) / 8);
        for (int64_t i = 0; i < count; i++)
          o->FPoints.push_back(TPoint{I32(&d[8 + size_t(i) * 8]), I32(&d[12 + size_t(i) * 8])});
        o->FPointCount = int32_t(o->FPoints.size());
      }
    }
    if (type >= 7 && type <= 10 && named.count("OiAnText")) {
      const auto& d = named["OiAnText"];
      if (d.size() >= 16) {
        const int64_t len = std::clamp<int64_t>(I32(d.data() + 12), 0, int64_t(d.size() - 16));
        o->FText.assign(reinterpret_cast<const char*>(d.data() + 16), size_t(len));
        const size_t zero = o->FText.find('\0');
        if (zero != std::string::npos) o->FText.resize(zero);
        // Rescales the font height from the writing screen's DPI to this one's. A scale of 600
        // means 72000 / 600 = 120 DPI, so a height of -20 becomes -25 at 96 DPI.
        const int32_t scale = I32(d.data() + 8);
        if (scale != 0 && gSystemDPIY != 0)
          o->FMarkAttributes.Font.Height =
              SatInt32(72000.0 / scale * o->FMarkAttributes.Font.Height / gSystemDPIY, TRound::HalfEven);
      }
    }
    FObjects.push_back(std::move(o));
  };
  int64_t pos = 8;
  while (pos + 8 <= n) {
    const int32_t type = I32(p + pos);
    pos += 8;
    if (type == 2 || type == 6) {
      if (pos + 12 + (older ? 4 : 0) > n) break;
      char name[9] = {};
      std::memcpy(name, p + pos, 8);
      pos += 8;
      const int64_t size = I32(p + pos);
      pos += 4 + (older ? 4 : 0);
      // A size that does not fit ends the reading, and the current mark is finished with the
      // blocks found so far.
      if (size < 0 || size > n - pos) break;
      // Type 2 blocks are stepped over. A repeated name within one mark replaces the earlier data.
      if (type == 6) named[name].assign(p + pos, p + pos + size);
      pos += size;
    } else if (type == 5) {
      // The previous mark must be finished before cur and named are reused for the new one.
      finish();
      named.clear();
      if (pos + TIEMarkAttributes::Size > n) {
        // Without this reset the finish() after the loop would add the preceding mark a second
        // time.
        cur = TIEMarkAttributes{};
        break;
      }
      cur.Load(p + pos);
      pos += TIEMarkAttributes::Size;
    }
  }
  finish();
}

// Without objects the result is a null Buffer and Length 0. Otherwise Buffer is a std::malloc
// block that passes to the caller.
void TIEImagingAnnot::SaveToStandardBuffer(void*& Buffer, int32_t& Length) const
{
  Buffer = nullptr;
  Length = 0;
  if (FObjects.empty()) return;
  std::vector<uint8_t> o;
  P32(o, 0);
  P32(o, 1);
  NamedBlock(o, 2, "OiGroup", TextData("0"));
  NamedBlock(o, 2, "OiIndex", TextData("1"));
  for (size_t i = 0; i < FObjects.size(); i++) {
    const TIEImagingObject& m = *FObjects[i];
    P32(o, 5);
    P32(o, TIEMarkAttributes::Size);
    uint8_t rec[TIEMarkAttributes::Size];
    m.FMarkAttributes.Save(rec);
    o.insert(o.end(), rec, rec + TIEMarkAttributes::Size);
    const int type = m.FMarkAttributes.MarkType;
    if (type == 1) {
      std::vector<uint8_t> ano;
      for (int32_t v : {1, 1000, gSystemDPIX, gSystemDPIY, gSystemDPIX, gSystemDPIY, 0, 0, 0, 0, 0, 0, 0, 0})
        P32(ano, v);
      NamedBlock(o, 6, "OiAnoDat", ano);
      if (m.FImage && !m.FImage->IsEmpty())
        NamedBlock(o, 6, "OiDIB", _CopyBitmaptoDIBEx(m.FImage.get(), 0, 0, 0, 0));
    } else if (type == 3 || type == 4) {
      std::vector<uint8_t> pts;
      // The count is written twice; LoadFromStandardBuffer uses the second one.
      P32(pts, int32_t(m.FPoints.size()));
      P32(pts, int32_t(m.FPoints.size()));
      for (const TPoint& q : m.FPoints)
        P32(pts, q.X), P32(pts, q.Y);
      NamedBlock(o, 6, "OiAnoDat", pts);
    } else if (type >= 7 && type <= 10) {
      std::vector<uint8_t> t;
      P32(t, 0);
      P32(t, 1000);
      // The scale is the one the loader divides by: 96 DPI gives 750, which is also used when the
      // DPI is unknown.
      P32(t, gSystemDPIY != 0 ? int32_t(72000 / gSystemDPIY) : 750);
      // The stored length leaves out the zero that follows the text.
      P32(t, int32_t(m.FText.size()));
      t.insert(t.end(), m.FText.begin(), m.FText.end());
      t.push_back(0);
      NamedBlock(o, 6, "OiAnText", t);
    }
    NamedBlock(o, 6, "OiGroup", TextData("0"));
    NamedBlock(o, 6, "OiIndex", TextData(std::to_string(i)));
  }
  Buffer = std::malloc(o.size());
  if (Buffer == nullptr)
    throw EOutOfMemory(FormatMsg("Imaging annotations: cannot allocate %zu bytes", o.size()));
  std::memcpy(Buffer, o.data(), o.size());
  Length = int32_t(o.size());
}
