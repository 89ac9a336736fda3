// Metadata that travels with an image's I/O parameters: the JPEG markers kept by the JPEG reader
// (so the writer can write them again) and the IPTC records (IIM datasets: caption, keywords,
// credits ...).
//
// Stream forms (little-endian, ours):
//   markers: byte 0, int32 count, then per marker: type byte, int32 length n (0..65535), n bytes.
//   IPTC:    int32 0, int32 count, then per item: int32 record, int32 dataset, int32 length n,
//            n bytes.
// IPTC standard buffer (big-endian, the IIM form JPEG APP13 and TIFF carry):
//   optional wrapper: "Photoshop 3.0\0" "8BIM" 04 04 00 00 and the 4-byte size of the datasets;
//   unwrapped: the record-version dataset 1C 02 00 00 02 00 02 first;
//   per dataset: 1C, record, dataset, then a 2-byte length up to 0x7FFF, or 80 04 and 4 bytes;
//   a pad byte makes the total even.
// Pitfalls: a wrapper's size field, and other image resources before 0x0404, may hold the byte
// 1C, so a wrapped buffer is walked resource by resource rather than scanned for the first 1C;
// an extended length can be 0x80000000, whose absolute value does not fit an int32.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/classes.h"

class TStream;
class TMemoryStream;

class TIEMarkerList : public TObject
{
public:
  TIEMarkerList();
  ~TIEMarkerList() override;
  TIEMarkerList(const TIEMarkerList&) = delete;
  TIEMarkerList& operator=(const TIEMarkerList&) = delete;

  int32_t GetCount() const { return static_cast<int32_t>(FMarkerType.size()); }
  int32_t Count() const { return GetCount(); }

  int32_t AddMarker(uint8_t Type, const void* Data, uint16_t Length);
  void InsertMarker(int32_t Index, const void* Data, uint8_t Type, uint16_t Length);
  void SetMarker(int32_t Index, uint8_t Type, const void* Data, uint16_t Length);
  void DeleteMarker(int32_t Index);
  void Clear();
  int32_t IndexOf(uint8_t Type) const;

  uint8_t GetMarkerType(int32_t Index) const;
  int32_t GetMarkerLength(int32_t Index) const;
  // Points into the marker's own stream; valid until the marker is changed or removed.
  void* GetMarkerData(int32_t Index) const;
  // The marker's memory stream, positioned at 0.
  TMemoryStream* GetMarkerStream(int32_t Index);

  void Assign(const TIEMarkerList* Source);

  void SaveToStream(TStream* Stream) const;
  // Raises EReadError on a count or length the stream cannot hold; the list is replaced only
  // when the whole form was read.
  void LoadFromStream(TStream* Stream);

private:
  void CheckIndex(int32_t Index, bool AllowEnd = false) const;

  std::vector<std::unique_ptr<TMemoryStream>> FMarkerData;
  std::vector<uint8_t> FMarkerType;
};

// Header of one IPTC item.
struct TIEIPTCInfo
{
  int32_t RecordNumber = 0;
  int32_t DataSet = 0;
  int32_t Length = 0;
};

class TIEIPTCInfoList : public TObject
{
public:
  TIEIPTCInfoList() = default;
  ~TIEIPTCInfoList() override = default;
  TIEIPTCInfoList(const TIEIPTCInfoList&) = delete;
  TIEIPTCInfoList& operator=(const TIEIPTCInfoList&) = delete;

  int32_t GetCount() const { return static_cast<int32_t>(FInfo.size()); }
  int32_t Count() const { return GetCount(); }

  int32_t AddStringItem(int32_t Record, int32_t DataSet, const std::string& Value);
  int32_t AddBufferItem(int32_t Record, int32_t DataSet, const void* Buffer, int32_t Length);
  void InsertStringItem(int32_t Index, int32_t Record, int32_t DataSet, const std::string& Value);

  // The item's bytes; empty for an index outside the list.
  std::string GetStrings(int32_t Index) const;
  void SetStrings(int32_t Index, const std::string& Value);
  int32_t GetRecordNumber(int32_t Index) const;
  void SetRecordNumber(int32_t Index, int32_t Value);
  int32_t GetDataSet(int32_t Index) const;
  void SetDataSet(int32_t Index, int32_t Value);

  int32_t IndexOf(int32_t Record, int32_t DataSet) const;
  void DeleteItem(int32_t Index);
  void Clear();
  void Assign(const TIEIPTCInfoList* Source);

  void SaveToStream(TStream* Stream) const;
  // Raises EReadError on a count or length the stream cannot hold; the list is replaced only
  // when the whole form was read.
  void LoadFromStream(TStream* Stream);

  // Builds the standard buffer in a new block from std::malloc that the caller frees with
  // std::free; nullptr and 0 for an empty list.
  void SaveToStandardBuffer(void*& Buffer, int32_t& Length, bool Wrapper) const;
  // Replaces the items by those of a standard buffer (wrapped or not); never raises: a
  // truncated or malformed buffer yields the items before the fault.
  void LoadFromStandardBuffer(const void* Buffer, int32_t Length);

  // Set by every change of the items; cleared by a successful LoadFromStandardBuffer. The JPEG
  // writer reads it to decide whether to renew the APP13 marker.
  bool FUserChanged = false;

private:
  void CheckIndex(int32_t Index, bool AllowEnd = false) const;
  void ParseDataSets(const uint8_t* p, int64_t Length);

  std::vector<std::vector<uint8_t>> FBuffers;
  std::vector<TIEIPTCInfo> FInfo;
};
