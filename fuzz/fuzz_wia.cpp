// TIEWia against a device scripted by the input: banded transfers with any sequence of headers,
// data bands, new pages and terminations (memory bitmaps, and files of any format told by
// content), property attributes with any flags and vectors, thumbnails of any claimed size.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz/fuzzlimits.h"
#include "fuzz/fuzzscript.h"
#include "imaging/acquire/iewia.h"
#include "imaging/core/iebitmap.h"
#include "imaging/core/iestartup.h"

namespace {

using TScript = TFuzzScript;

// Shared by all the fake items, so script bytes are used up in call order: an extra read in one
// method shifts what every later one gets.
TScript gS;

struct TItem : IAcqItem
{
  bool Root;
  explicit TItem(bool R) : Root(R) {}
  uint32_t ItemType() override { return Root ? WiaItemTypeRoot | WiaItemTypeFolder : WiaItemTypeImage; }
  std::vector<std::shared_ptr<IAcqItem>> Children() override
  {
    if (!Root) return {};
    // Only the root has children, and the child returns an empty list, so a recursive walk of the
    // tree ends after one level.
    return {std::make_shared<TItem>(false)};
  }
  bool ReadProperty(uint32_t Id, TAcqValue& V) override
  {
    if (Id == WIA_IPC_THUMBNAIL) {
      V.Kind = TAcqValue::avBytes;
      // The byte count is drawn apart from the width and height below, so the three may disagree.
      V.Bytes.resize(gS.U16());
      for (uint8_t& b : V.Bytes)
        b = gS.U8();
      return true;
    }
    V = TAcqValue::OfInt(Id == WIA_IPC_THUMB_WIDTH || Id == WIA_IPC_THUMB_HEIGHT ? gS.I32() : 0);
    // V is already filled when this fails; only a script byte of 1 makes the read fail.
    return gS.U8() != 1;
  }
  bool WriteProperty(uint32_t, const TAcqValue&) override { return true; }
  bool PropertyAttributes(uint32_t, uint32_t& Flags, TAcqValue& V) override
  {
    Flags = static_cast<uint32_t>(gS.I32());
    V.Kind = gS.U8() & 1 ? TAcqValue::avGuidVector : TAcqValue::avIntVector;
    const size_t n = gS.U8();
    for (size_t i = 0; i < n; ++i) {
      V.Ints.push_back(gS.I32());
      // A GUID vector fills Ints as well, so both lists end with n entries of unrelated values.
      if (V.Kind == TAcqValue::avGuidVector) V.Guids.push_back(TAcqGUID{static_cast<uint32_t>(gS.I32())});
    }
    return true;
  }
  bool DeviceCommand(const TAcqGUID&, std::shared_ptr<IAcqItem>&) override { return true; }
  bool DeleteItem() override { return true; }
  int32_t GetBandedData(IAcqDataCallback* C) override
  {
    static const TAcqGUID formats[] = {WiaImgFmt_MEMORYBMP, WiaImgFmt_BMP, WiaImgFmt_JPEG, TAcqGUID{}};
    std::vector<uint8_t> buf;
    while (gS.N > 0) {
      const int32_t msg = gS.U8() % 6;
      const size_t len = gS.U16() % 4096;
      // At least 28 bytes, since the header case writes 16 bytes at offset 4 (up to byte 20) even
      // when len is 0.
      buf.assign(std::max<size_t>(len, 28), 0);
      if (msg == IT_MSG_DATA_HEADER) {
        std::memcpy(buf.data() + 4, &formats[gS.U8() % 4], 16);
      } else {
        for (size_t i = 0; i < len; ++i)
          buf[i] = gS.U8();
      }
      // The callback is told len, not the buffer size: a header with len 3 still comes with 28
      // bytes behind it. Any answer but ACQ_S_OK ends the transfer.
      if (C->BandedDataCallback(msg, 0, gS.U8(), 0, static_cast<int32_t>(len), buf.data()) != ACQ_S_OK)
        return ACQ_S_FALSE;
    }
    return ACQ_S_OK;
  }
};

struct TManager : IAcqDeviceManager
{
  std::vector<TAcqDeviceEntry> EnumDevices() override { return {TAcqDeviceEntry{"f", "f"}}; }
  std::shared_ptr<IAcqItem> CreateDevice(const std::string&) override
  {
    return std::make_shared<TItem>(true);
  }
  void SetEventSink(std::function<void(const TAcqGUID&)>) override {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  IEEnsureInitialized();
  FuzzKeepImagesInMemory();
  IEAcqReplaceDeviceManager(true, [] { return std::make_shared<TManager>(); });
  // gS outlives a run, so it is set anew before the first call that reads it.
  gS = TScript{data, size};
  {
    TIEWia wia(nullptr);
    TIEBitmap target, thumb;
    wia.TargetBitmap = &target;
    wia.PageHandler = [](TIEBitmap*, TIOParamsVals*&) {};
    TIEWiaAttrib attrib = 0;
    // The attribute and thumbnail calls come first and take their bytes from the front of the
    // input; the transfer loop runs on what remains.
    wia.GetItemPropertyAttrib(6147, nullptr, attrib);
    wia.GetItemThumbnail(nullptr, &thumb);
    wia.Transfer(nullptr, true);
  }
  // Comes after the inner block, so wia is destroyed while the scripted manager is still
  // installed.
  IEAcqReplaceDeviceManager(false, nullptr);
  return 0;
}
