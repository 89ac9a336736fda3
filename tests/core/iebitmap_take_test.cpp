// TakeImageFrom: where it takes the source's block, the result is what Assign gives (pixels,
// format, row layout, palette, alpha channel, flags) and the source is left empty; where it
// cannot, it refuses and neither bitmap changes.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iecolor.h"
#include "tempdir.h"

namespace {

// Checks TakeImageFrom from both sides: a take that succeeds must match Assign, and a refused one
// must leave both bitmaps as they were. Each table row holds makers rather than bitmaps, so a test
// can build fresh images with the same contents as often as it needs them. Pattern fills the
// pixels from position and seed, padding bytes included, and State turns a bitmap into a string,
// so that one string comparison covers settings, palette, pixels and alpha channel.
void Pattern(TIEBitmap& b, int Seed)
{
  for (int y = 0; y < b.GetHeight(); ++y) {
    auto* r = static_cast<uint8_t*>(b.GetScanLine(y));
    for (int x = 0; x < b.GetRowLen(); ++x)
      r[x] = static_cast<uint8_t>(x * 7 + y * 13 + Seed);
  }
}

// Everything Assign sets or keeps, as text, the alpha channel's too (but its minimum file size:
// an alpha channel made on first use takes half the memory free at that moment, which moves
// between two bitmaps).
std::string State(TIEBitmap& b, bool Alpha = false)
{
  // Full is read as stored, without a SyncFull, so a flag that disagrees with the pixels shows up
  // as a difference.
  std::string s = std::to_string(b.GetWidth()) + "x" + std::to_string(b.GetHeight()) + " f" +
                  std::to_string(int(b.GetPixelFormat())) + " row" + std::to_string(b.GetRowLen()) +
                  " align" + std::to_string(b.BitAlignment()) + " loc" + std::to_string(int(b.Location())) +
                  " full" + std::to_string(b.Full()) + " dither" + std::to_string(int(b.DitherMethod())) +
                  (Alpha ? "" : " min" + std::to_string(b.MinFileSize())) + " alloc" +
                  std::to_string(int(b.MemoryAllocator())) + " pal" + std::to_string(b.GetPaletteLen()) + ":";
  for (int i = 0; i < b.GetPaletteLen(); ++i) {
    const TRGB c = b.GetPalette(i);
    // Packs a colour into one number with red lowest: (1, 254, 0) gives 1 + 256 * 254 = 65025.
    s += std::to_string(c.r + 256 * c.g + 65536 * c.b) + ",";
  }
  s += " px:";
  for (int y = 0; y < b.GetHeight(); ++y) {
    auto* r = static_cast<const uint8_t*>(b.GetScanLine(y));
    // The explicit length keeps zero bytes from ending the text early, and GetRowLen brings in the
    // row padding.
    s.append(reinterpret_cast<const char*>(r), static_cast<size_t>(b.GetRowLen()));
  }
  // Asking for GetAlphaChannel creates a missing channel, so the test comes first; otherwise
  // taking the state would change the bitmap.
  if (b.GetHasAlphaChannel()) s += " alpha[" + State(*b.GetAlphaChannel(), true) + "]";
  return s;
}

using TMake = std::function<std::unique_ptr<TIEBitmap>()>;

// The high minimum file size and the memory location are set before Allocate, because they decide
// where the block goes.
std::unique_ptr<TIEBitmap> InMemory(int W, int H, TIEPixelFormat F, int Seed)
{
  auto b = std::make_unique<TIEBitmap>();
  b->SetMinFileSize(1 << 30);
  b->SetLocation(ieMemory);
  b->Allocate(W, H, F);
  Pattern(*b, Seed);
  return b;
}

// The first GetAlphaChannel call creates the channel, opaque and flagged full. Writing through row
// pointers does not touch that flag, so it is cleared by hand to suit the pattern.
std::unique_ptr<TIEBitmap> WithAlpha(std::unique_ptr<TIEBitmap> b, int Seed)
{
  Pattern(*b->GetAlphaChannel(), Seed);
  b->GetAlphaChannel()->SetFull(false);
  return b;
}

// Adds nothing to its base, so a refusal can come only from the class itself.
struct TDescendant : TIEBitmap
{
};

TEST(BitmapTake, GivesWhatAssignGivesWithoutACopy)
{
  struct TCase
  {
    const char* Name;
    TMake Target, Source;
  };
  const TCase cases[] = {
      {"24-bit over a larger 8-bit image", [] { return InMemory(40, 30, ie8g, 1); },
       [] { return InMemory(13, 7, ie24RGB, 2); }},
      {"paletted, the target's alpha channel dropped",
       [] { return WithAlpha(InMemory(9, 9, ie24RGB, 3), 4); },
       [] {
         auto b = InMemory(11, 5, ie8p, 5);
         for (int i = 0; i < 256; ++i)
           b->SetPalette(i, CreateRGB(uint8_t(i), uint8_t(255 - i), uint8_t(i / 2)));
         return b;
       }},
      {"both with alpha, full flags and dither kept as Assign keeps them",
       [] { return WithAlpha(InMemory(20, 20, ie24RGB, 6), 7); },
       [] {
         // The image's Full flag is set while its alpha channel's is clear, so the two flags must
         // be carried over separately.
         auto b = WithAlpha(InMemory(17, 3, ie24RGB, 8), 9);
         b->SetFull(true);
         b->SetDitherMethod(ieOrdered);
         return b;
       }},
      {"the source's row alignment", [] { return InMemory(5, 5, ie24RGB, 10); },
       [] {
         auto b = std::make_unique<TIEBitmap>();
         // With 8-bit alignment a row of 7 pixels takes 21 bytes; the default 32 bits would make
         // it 24. A result laid out with the target's own alignment would therefore differ.
         b->SetBitAlignment(8);
         b->Allocate(7, 4, ie24RGB);
         Pattern(*b, 11);
         return b;
       }},
      {"1-bit from the system allocator into a bitmap using it",
       [] {
         auto b = std::make_unique<TIEBitmap>();
         b->SetMemoryAllocator(iemaSystem);
         b->Allocate(3, 3, ie24RGB);
         return b;
       },
       [] {
         auto b = std::make_unique<TIEBitmap>();
         b->SetMemoryAllocator(iemaSystem);
         // 70 bits round up to three 32-bit words, so each row has 12 bytes, the last few bits
         // being padding.
         b->Allocate(70, 9, ie1g);
         Pattern(*b, 12);
         return b;
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto assigned = c.Target(), taken = c.Target();
    // Two equal sources are needed: Assign reads one, while the take empties the other.
    auto source = c.Source(), copy = c.Source();
    assigned->Assign(source.get());
    // The address must be noted before the take, since afterwards the source no longer has the
    // block. Finding it in the target proves that the pixels were moved, not copied.
    void* block = copy->PixelBlock();
    // A failure here ends the whole test, so the remaining cases do not run.
    ASSERT_TRUE(taken->TakeImageFrom(copy.get()));
    EXPECT_EQ(State(*taken), State(*assigned));
    EXPECT_EQ(taken->PixelBlock(), block);
    EXPECT_TRUE(copy->IsEmpty());
    EXPECT_FALSE(copy->GetHasAlphaChannel());
    // Both go on working as images of their own.
    taken->Allocate(4, 4, ie24RGB);
    // The source has no image yet at this point. A height left over from before the take would
    // make the loop ask for rows that are gone.
    Pattern(*copy, 0);
    copy->Allocate(6, 2, ie8g);
    Pattern(*copy, 1);
  }
}

TEST(BitmapTake, RefusesWhereAssignMustCopyAndChangesNothing)
{
  TPrivateTempDir dir;
  // Holds exactly 64 rows of 192 bytes. It is declared ahead of the bitmaps that wrap it, so it
  // outlives them.
  std::vector<uint8_t> outside(64 * 64 * 3);
  struct TCase
  {
    const char* Name;
    TMake Target, Source;
  };
  const auto fileLocated = [](int W, int H) {
    auto b = std::make_unique<TIEBitmap>();
    // A minimum of 0 keeps even these tiny images in a file.
    b->SetMinFileSize(0);
    b->SetLocation(ieFile);
    b->Allocate(W, H, ie24RGB);
    Pattern(*b, 3);
    return b;
  };
  const auto plain = [] { return InMemory(8, 8, ie24RGB, 1); };
  const TCase cases[] = {
      {"target in a file", [&] { return fileLocated(8, 8); }, plain},
      {"source in a file", plain, [&] { return fileLocated(9, 9); }},
      {"too large for the target's memory",
       [] {
         auto b = InMemory(8, 8, ie24RGB, 1);
         // Lowered after the target has its own block, so what counts is the incoming image: 8
         // rows of 24 bytes are 192, above the limit of 100.
         b->SetMinFileSize(100);
         return b;
       },
       plain},
      {"target wraps the caller's memory",
       [&] {
         auto b = std::make_unique<TIEBitmap>();
         b->EncapsulateMemory(outside.data(), 64, 64, ie24RGB, true);
         return b;
       },
       plain},
      {"source wraps the caller's memory", plain,
       [&] {
         auto b = std::make_unique<TIEBitmap>();
         b->EncapsulateMemory(outside.data(), 64, 64, ie24RGB, true);
         return b;
       }},
      {"another allocator", plain,
       [] {
         auto b = std::make_unique<TIEBitmap>();
         // The target keeps the default allocator, so the block would end up with an owner that
         // uses a different one.
         b->SetMemoryAllocator(iemaSystem);
         b->Allocate(5, 5, ie24RGB);
         return b;
       }},
      {"source alpha, none in the target", plain, [] { return WithAlpha(InMemory(6, 6, ie24RGB, 2), 3); }},
      {"source alpha in a file", [] { return WithAlpha(InMemory(6, 6, ie24RGB, 2), 3); },
       [] {
         auto b = InMemory(6, 6, ie24RGB, 4);
         // The image itself stays in memory and only its alpha channel goes to a file. The target
         // has an alpha channel too, so the refusal cannot come from a missing one.
         b->GetAlphaChannel()->SetMinFileSize(0);
         b->GetAlphaChannel()->SetLocation(ieFile);
         Pattern(*b->GetAlphaChannel(), 5);
         return b;
       }},
      {"a shortened palette", plain,
       [] {
         auto b = InMemory(4, 4, ie8p, 6);
         // Cuts the palette from the 256 entries an ie8p image starts with to 16.
         b->SetPaletteLen(16);
         return b;
       }},
      {"an empty source", plain, [] { return std::make_unique<TIEBitmap>(); }},
      {"a descendant class",
       [] {
         std::unique_ptr<TIEBitmap> b = std::make_unique<TDescendant>();
         b->Allocate(3, 3, ie24RGB);
         return b;
       },
       plain},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto target = c.Target(), source = c.Source();
    // Both states are recorded before the attempt, because a refusal must leave the source as
    // intact as the target.
    const std::string before = State(*target), sourceBefore = State(*source);
    EXPECT_FALSE(target->TakeImageFrom(source.get()));
    EXPECT_EQ(State(*target), before);
    EXPECT_EQ(State(*source), sourceBefore);
  }
  // Itself, nothing, its own alpha channel and the other way round.
  auto b = WithAlpha(plain(), 4);
  // The channel's own state is taken without the Alpha argument, so its minimum file size is
  // compared as well; that is sound here because the same channel is compared with itself.
  const std::string before = State(*b), alphaBefore = State(*b->GetAlphaChannel());
  EXPECT_FALSE(b->TakeImageFrom(b.get()));
  EXPECT_FALSE(b->TakeImageFrom(nullptr));
  EXPECT_FALSE(b->TakeImageFrom(b->GetAlphaChannel()));
  // Here the target is the channel and the source is the bitmap that holds it.
  EXPECT_FALSE(b->GetAlphaChannel()->TakeImageFrom(b.get()));
  EXPECT_EQ(State(*b), before);
  EXPECT_EQ(State(*b->GetAlphaChannel()), alphaBefore);
}

} // namespace
