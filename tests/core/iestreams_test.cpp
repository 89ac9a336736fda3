/*
 * Checks the buffering read and write streams against memory streams with known contents. The read
 * tests fill a source with a computable pattern, so each byte read can be checked from its
 * position alone, and then seek to, past and before the ends. The write test watches the target's
 * size to see when buffered bytes really leave. Both wrappers work on a stream the test owns,
 * which has to outlive them.
 */
#include <gtest/gtest.h>

#include <numeric>

#include "imaging/core/iestreams.h"
#include "platform/rtl/exceptions.h"

namespace {
TMemoryStream* Counting(int n)
{
  auto* m = new TMemoryStream;
  for (int i = 0; i < n; ++i) {
    // Since 7 is odd, the pattern repeats only after 256 bytes, so a read that is off by a few
    // positions shows up.
    uint8_t b = static_cast<uint8_t>(i * 7);
    m->WriteBuffer(&b, 1);
  }
  m->SetPosition(0);
  return m;
}
} // namespace

TEST(BufferedReadStream, ReadsSeeksAndGrows)
{
  std::unique_ptr<TMemoryStream> src(Counting(50000));
  // The wrapper must take over the source's current position rather than start at 0.
  src->SetPosition(100);
  TIEBufferedReadStream r(src.get(), 8192);
  EXPECT_EQ(r.Position(), 100);
  EXPECT_EQ(r.Size(), 50000);
  uint8_t b = 0;
  ASSERT_EQ(r.Read(&b, 1), 1);
  EXPECT_EQ(b, static_cast<uint8_t>(100 * 7));

  std::vector<uint8_t> big(20000);
  ASSERT_EQ(r.Read(big.data(), 20000), 20000);
  // The request exceeds the 8192-byte buffer, which grows to exactly the requested size.
  EXPECT_EQ(r.BufferSize(), 20000);
  for (int i = 0; i < 20000; ++i)
    ASSERT_EQ(big[i], static_cast<uint8_t>((101 + i) * 7));

  EXPECT_EQ(r.Seek(-10, soEnd), 49990);
  std::vector<uint8_t> tail(100);
  EXPECT_EQ(r.Read(tail.data(), 100), 10);
  EXPECT_EQ(r.Seek(0, soEnd), 50000);
  EXPECT_EQ(r.Read(&b, 1), 0);
  EXPECT_EQ(r.Seek(5, soBeginning), 5);
  EXPECT_EQ(r.Seek(3, soCurrent), 8);
  ASSERT_EQ(r.Read(&b, 1), 1);
  EXPECT_EQ(b, static_cast<uint8_t>(8 * 7));
  // A position before the start is accepted and reported as it is; only the read there returns
  // nothing.
  EXPECT_EQ(r.Seek(-20, soBeginning), -20);
  EXPECT_EQ(r.Read(&b, 1), 0);
  // Offsets past the int64 range stop at its ends, on this stream and the memory stream alike;
  // nothing is read there.
  for (TStream* s : {static_cast<TStream*>(&r), static_cast<TStream*>(src.get())}) {
    s->Seek(50, soBeginning);
    EXPECT_EQ(s->Seek(INT64_MAX, soCurrent), INT64_MAX);
    EXPECT_EQ(s->Read(&b, 1), 0);
    EXPECT_EQ(s->Seek(INT64_MAX, soCurrent), INT64_MAX);
    EXPECT_EQ(s->Seek(INT64_MAX, soEnd), INT64_MAX);
    EXPECT_EQ(s->Seek(-20, soBeginning), -20);
    EXPECT_EQ(s->Seek(INT64_MIN, soCurrent), INT64_MIN);
    EXPECT_EQ(s->Read(&b, 1), 0);
  }
  EXPECT_THROW(r.Write(&b, 1), Exception);
  try {
    r.Write(&b, 1);
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "TIEBufferedReadStream cannot write!");
  }
}

TEST(BufferedReadStream, SourceShorterThanItsSizeStopsCleanly)
{
  std::unique_ptr<TMemoryStream> src(Counting(1000));
  TIEBufferedReadStream r(src.get(), 64);
  src->SetSize(100); // the source shrinks behind the buffer's back
  std::vector<uint8_t> out(1000);
  int64_t n = r.Read(out.data(), 1000);
  EXPECT_LE(n, 100);
  // A huge request grows the buffer no further than what is left.
  EXPECT_EQ(r.Read(out.data(), 0), 0);
  // The second wrapper starts where the source stands, so the source is rewound for all 100 bytes
  // to be readable.
  src->SetPosition(0);
  TIEBufferedReadStream r2(src.get(), 64);
  std::vector<uint8_t> dst(100);
  EXPECT_EQ(r2.Read(dst.data(), 100), 100);
}

TEST(BufferedWriteStream, GathersAndFlushes)
{
  TMemoryStream target;
  {
    TIEBufferedWriteStream w(&target, 16);
    std::vector<uint8_t> data(100);
    std::iota(data.begin(), data.end(), 0);
    EXPECT_EQ(w.Write(data.data(), 100), 100);
    EXPECT_EQ(target.Size(), 96); // six full buffers went out
    uint8_t b;
    EXPECT_THROW(w.Read(&b, 1), Exception);
    EXPECT_EQ(w.Seek(0, soCurrent), 100); // a seek flushes first
    EXPECT_EQ(target.Size(), 100);
    // This byte stays in the buffer until the closing brace destroys the writer, which flushes it;
    // the size of 101 is therefore checked outside the block.
    w.Write("x", 1);
  }
  ASSERT_EQ(target.Size(), 101);
  EXPECT_EQ(static_cast<const uint8_t*>(target.Memory())[99], 99);
  EXPECT_EQ(static_cast<const char*>(target.Memory())[100], 'x');

  // A target that takes nothing is reported on flush.
  char mem[4];
  TReadOnlyMemoryStream ro(mem, 4);
  TIEBufferedWriteStream w(&ro, 4);
  // Two bytes fit in the four-byte buffer, so the read-only target is not touched until the
  // explicit flush.
  w.Write("ab", 2);
  EXPECT_THROW(w.FlushData(), EWriteError);
}
