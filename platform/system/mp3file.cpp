// MP3 decoding through libmpg123, forced to 16-bit signed samples so every sink takes one
// encoding. The whole file is scanned once at open so that the length is exact (a VBR file
// without a Xing header would otherwise be estimated). Pitfalls: mpg123 resyncs through
// garbage and may find no frame at all (then there is no format and the file is refused), and
// a stream may change its rate midway (the first format is kept).
#include <mpg123.h>

#include <mutex>

#include "platform/system/sound.h"

namespace {
class TMp3Decoder : public TSoundDecoder
{
public:
  explicit TMp3Decoder(const std::string& FileName)
  {
    static std::once_flag init;
    std::call_once(init, [] { mpg123_init(); });
    int err = MPG123_OK;
    FHandle = mpg123_new(nullptr, &err);
    if (!FHandle)
      throw ESoundError(sndErrHardware, std::string("MP3 decoder: ") + mpg123_plain_strerror(err));
    mpg123_param(FHandle, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
    mpg123_param(FHandle, MPG123_RESYNC_LIMIT, 65536, 0);
    mpg123_format_none(FHandle);
    const long* rates = nullptr;
    size_t nrates = 0;
    mpg123_rates(&rates, &nrates);
    for (size_t i = 0; i < nrates; ++i)
      mpg123_format(FHandle, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
    if (mpg123_open(FHandle, FileName.c_str()) != MPG123_OK) {
      mpg123_delete(FHandle);
      throw ESoundError(sndErrFileNotFound, SoundErrorText(sndErrFileNotFound) + ": " + FileName);
    }
    long rate = 0;
    int channels = 0, encoding = 0;
    if (mpg123_scan(FHandle) != MPG123_OK ||
        mpg123_getformat(FHandle, &rate, &channels, &encoding) != MPG123_OK || rate <= 0 || channels < 1 ||
        channels > 2) {
      mpg123_delete(FHandle);
      throw ESoundError(sndErrInvalidFile, "MP3 file: no playable MPEG audio frame in " + FileName);
    }
    off_t len = mpg123_length(FHandle);
    FFormat = {static_cast<int32_t>(rate), channels};
    FLength = len > 0 ? static_cast<int64_t>(len) : 0;
    if (FLength == 0) {
      mpg123_delete(FHandle);
      throw ESoundError(sndErrInvalidFile, "MP3 file: no samples in " + FileName);
    }
  }
  ~TMp3Decoder() override { mpg123_delete(FHandle); }

  size_t Read(int16_t* Buffer, size_t MaxFrames) override
  {
    size_t frameBytes = static_cast<size_t>(FFormat.Channels) * 2;
    size_t total = 0;
    while (total < MaxFrames) {
      size_t done = 0;
      int rc = mpg123_read(FHandle, reinterpret_cast<unsigned char*>(Buffer + total * FFormat.Channels),
                           (MaxFrames - total) * frameBytes, &done);
      total += done / frameBytes;
      if (rc == MPG123_NEW_FORMAT || (rc == MPG123_OK && done > 0)) continue;
      break; // the end, an error, or nothing more to give
    }
    return total;
  }

  void SeekFrame(int64_t Frame) override { mpg123_seek(FHandle, static_cast<off_t>(Frame), SEEK_SET); }

private:
  mpg123_handle* FHandle = nullptr;
};
} // namespace

std::unique_ptr<TSoundDecoder> OpenMp3Decoder(const std::string& FileName)
{
  return std::make_unique<TMp3Decoder>(FileName);
}
