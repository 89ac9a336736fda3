// The version reader against binutils: blocks written into ELF files by objcopy (32 and 64
// bits, both byte orders, and a real program) and the clock program's own block are read back,
// and readelf shows the same bytes. Damaged files give 101 and never more than an error.
#include <gtest/gtest.h>

#include <cstring>
#include <elf.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "app/clockversion.h"
#include "app/ssbase.h"
#include "app/ssconst.h"
#include "app/sself.h"
#include "app/ssversion.h"
#include "app/ssversionblock.h"
#include "helpers.h"
#include "platform/ui/shell.h"

namespace {
// Version blocks are built in memory, placed in a named section of an ELF file by objcopy, and
// read back through TSsVersionInfo. Each file's section is also fetched directly and through
// readelf, so the reader is compared with an independent tool. Setting a file name and reading its
// block are separate steps with separate errors: a bad name fails at once, damaged content only at
// the first getter. The damage tests start from one good file and change a few bytes per case.
// ErrorOf turns the exception into its number and checks its text.
constexpr TSsVersionString kStrings[] = {{"FileVersion", "2.5.1.7"},
                                         {"ProductVersion", "3.10"},
                                         {"CompanyName", "Example Makers"},
                                         {"FileDescription", "Test program"}};

TSsVersionBlockContents TestContents()
{
  TSsVersionBlockContents s;
  s.Fixed.FileVersionMS = 0x00020005;
  s.Fixed.FileVersionLS = 0x00010007;
  s.Fixed.ProductVersionMS = 0x0003000A;
  s.Fixed.FileOS = ssvosLinux;
  // Only a pointer is stored; it stays valid after the return because kStrings lives as long as
  // the program.
  s.Strings = kStrings;
  s.StringCount = std::size(kStrings);
  return s;
}

// The section's bytes as "readelf -x" dumps them: after each line's address, 35 columns of
// up to four groups of eight hexadecimal digits.
std::vector<uint8_t> ReadelfBytes(const std::string& File)
{
  std::string dump = Capture("readelf -x .tivorra_version '" + File + "' 2>/dev/null");
  std::vector<uint8_t> out;
  size_t at = 0;
  // A dump line begins with two blanks and the address. The search from at + 3 skips those blanks,
  // so the next blank found is the one that ends the address.
  while ((at = dump.find("\n  0x", at)) != std::string::npos) {
    size_t start = dump.find(' ', at + 3) + 1;
    std::string hex;
    // Four groups of eight digits and the three blanks between them make 35 columns; stopping
    // there keeps the readable text at the end of the line out of the bytes.
    for (char c : dump.substr(start, 35))
      if (c != ' ') hex += c;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
      out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    // Moving past the address lets the next search find the following line instead of this one
    // again.
    at = start;
  }
  return out;
}

// An ELF file of the given BFD target whose only content is Block in our section.
std::string MakeElf(const std::string& Name, const std::string& Target, const std::vector<uint8_t>& Block)
{
  std::string bin = Scratch(Name + ".bin"), elf = Scratch(Name);
  WriteBytes(bin, Block);
  // With binary input objcopy puts the whole file into .data, so renaming that section is enough
  // to place the block.
  EXPECT_EQ(Shell("objcopy -I binary -O " + Target + " --rename-section .data=.tivorra_version '" + bin +
                  "' '" + elf + "'"),
            0);
  return elf;
}

// 0 means that no version error was raised. The message is compared with the table entry for its
// number, so every expected error checks both.
int32_t ErrorOf(const std::function<void()>& F)
{
  try {
    F();
  } catch (const ESsVersionInfoError& e) {
    EXPECT_EQ(std::string(e.what()), SsMessageStr(e.ErrorCode));
    return e.ErrorCode;
  }
  return 0;
}

std::vector<uint8_t> SectionOf(const std::string& File)
{
  // Goes around TSsVersionInfo and returns the section's raw bytes, to be compared with the block
  // written or with readelf's dump.
  TSsFileSource src(File);
  std::vector<uint8_t> bytes;
  EXPECT_EQ(SsReadElfSection(src, kSsVersionSection, kSsMaxVersionBlock, bytes), erFound) << File;
  return bytes;
}
} // namespace

TEST(VersionText, NumberRule)
{
  struct Case
  {
    const char* Text;
    char Sep;
    double Want;
  } cases[] = {
      {"1.21", '.', 1.21},
      {"6.4.2", '.', 6.4},
      {"1.21.0.0", '.', 1.21},
      {"2.10.3", '.', 2.1},
      {"1,5", ',', 1.5},
      {"1.21", ',', 1.21},
      {"6.4.2", ',', 6.4},
      {" -2.5 ", '.', -2.5},
      {"1e3", '.', 1000},
      {"+7", '.', 7},
      {"5.", '.', 5},
      {".5", '.', 0.5},
      // a second dot beyond the sixth character is not cut, so the text is no number
      {"10.100.1", '.', 0},
      {"12345.6.7", '.', 0},
      {"abc", '.', 0},
      {"", '.', 0},
      {"inf", '.', 0},
      {"nan", '.', 0},
      {"1.2.3", ',', 1.2},
      {"1,2", '.', 0},
  };
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(SsVersionTextToFloat(c.Text, c.Sep), c.Want) << '"' << c.Text << "\" with " << c.Sep;
}

TEST(VersionText, ShellVersionIsTheToolkitsMajorAndMinor)
{
  std::string v = ShellToolkitVersion();
  // Finds the second dot, so that "6.4.2" is cut to "6.4". With a single dot the search finds
  // nothing and substr takes the whole text.
  size_t dot2 = v.find('.', v.find('.') + 1);
  TSsShellComponent c(nullptr);
  EXPECT_GE(c.ShellVersion(), 6.0);
  EXPECT_DOUBLE_EQ(c.ShellVersion(), std::stod(v.substr(0, dot2))) << v;
}

TEST(VersionInfo, TheClockProgramsOwnBlock)
{
  TSsVersionInfo v;
  v.SetFileName(TIVORRA_EXE);
  EXPECT_EQ(v.GetFileVersion(), kClockVersionText);
  EXPECT_EQ(v.GetFileVersion(), "1.21");
  EXPECT_EQ(v.GetProductVersion(), "1.21");
  EXPECT_DOUBLE_EQ(v.GetFileVersionFloat(), 1.21);
  EXPECT_DOUBLE_EQ(v.GetProductVersionFloat(), 1.21);
  // The high half is 1 and the low half 0x15, which is 21: the same 1.21 as the text.
  EXPECT_EQ(v.GetFileMajorVersion(), 0x00010015u);
  EXPECT_EQ(v.GetFileMinorVersion(), 0u);
  EXPECT_EQ(v.GetProductMajorVersion(), 0x00010015u);
  EXPECT_EQ(v.GetFileOS(), ssvosLinux);
  EXPECT_EQ(v.LoadVersionInfo("ProductName"), "Tivorra");
  // Keys are found whatever their case.
  EXPECT_EQ(v.LoadVersionInfo("productname"), "Tivorra");
  EXPECT_FALSE(v.LoadVersionInfo("CompanyName").empty());
  // A key absent from a readable block has its own number, 134, unlike a file without a block
  // (100) or a damaged one (101).
  EXPECT_EQ(ErrorOf([&] { v.LoadVersionInfo("Comments"); }), 134);

  std::vector<uint8_t> ours = SectionOf(TIVORRA_EXE);
  EXPECT_EQ(ours, ReadelfBytes(TIVORRA_EXE));
  ASSERT_GE(ours.size(), 8u);
  EXPECT_EQ(std::memcmp(ours.data(), "SsVI", 4), 0);
}

TEST(VersionInfo, BlocksWrittenByObjcopyInEveryElfKind)
{
  std::vector<uint8_t> block = SsMakeVersionBlock(TestContents());
  for (const char* target : {"elf32-little", "elf32-big", "elf64-little", "elf64-big"}) {
    SCOPED_TRACE(target);
    std::string elf = MakeElf(std::string("v-") + target, target, block);
    // The same bytes are expected for all four targets: the block keeps its own byte order and
    // does not follow that of the ELF file around it.
    EXPECT_EQ(SectionOf(elf), block);
    EXPECT_EQ(ReadelfBytes(elf), block);
    TSsVersionInfo v;
    v.SetFileName(elf);
    EXPECT_EQ(v.GetFileVersion(), "2.5.1.7");
    EXPECT_DOUBLE_EQ(v.GetFileVersionFloat(), 2.5);
    EXPECT_EQ(v.GetProductVersion(), "3.10");
    // As a decimal number "3.10" is 3.1, so the text and the fixed number 0x0003000A are needed to
    // tell version 3.10 from 3.1.
    EXPECT_DOUBLE_EQ(v.GetProductVersionFloat(), 3.1);
    EXPECT_EQ(v.GetFileMajorVersion(), 0x00020005u);
    EXPECT_EQ(v.GetFileMinorVersion(), 0x00010007u);
    EXPECT_EQ(v.GetProductMajorVersion(), 0x0003000Au);
    // TestContents leaves this part unset, so it must read as 0.
    EXPECT_EQ(v.GetProductMinorVersion(), 0u);
    EXPECT_EQ(v.LoadVersionInfo("CompanyName"), "Example Makers");
  }
}

TEST(VersionInfo, SectionAddedToARealProgram)
{
  // The test program itself has no block: the running program's own file answers 100.
  TSsVersionInfo self;
  EXPECT_EQ(ErrorOf([&] { self.GetFileVersion(); }), 100);
  std::string bin = Scratch("added.bin"), exe = Scratch("with-block");
  WriteBytes(bin, SsMakeVersionBlock(TestContents()));
  // The path names this process by its number; /proc/self/exe would be objcopy's own file, since
  // objcopy is the one opening it.
  ASSERT_EQ(Shell("objcopy --add-section .tivorra_version='" + bin + "' /proc/" + std::to_string(getpid()) +
                  "/exe '" + exe + "'"),
            0);
  EXPECT_EQ(SectionOf(exe), ReadBytes(bin));
  EXPECT_EQ(ReadelfBytes(exe), ReadBytes(bin));
  TSsVersionInfo v;
  v.SetFileName(exe);
  EXPECT_EQ(v.GetFileVersion(), "2.5.1.7");
  // Another file is read again; the running program's has nothing to give.
  v.SetFileName("");
  // The block loaded from the previous file must be dropped with its name, or the old version
  // would be returned here.
  EXPECT_EQ(ErrorOf([&] { v.GetFileVersion(); }), 100);
}

TEST(VersionInfo, FileNamesAndMissingInformation)
{
  TSsVersionInfo v;
  // A missing file and a folder are refused by SetFileName itself, and the object keeps its empty
  // name.
  EXPECT_EQ(ErrorOf([&] { v.SetFileName(Scratch("no-such-file")); }), 73);
  EXPECT_EQ(ErrorOf([&] { v.SetFileName(Scratch("")); }), 73); // a folder
  EXPECT_EQ(v.FileName(), "");

  // An ELF file with other sections only.
  std::string other = Scratch("other.bin"), elf = Scratch("other.o");
  WriteBytes(other, {1, 2, 3});
  ASSERT_EQ(Shell("objcopy -I binary -O elf64-little '" + other + "' '" + elf + "'"), 0);
  v.SetFileName(elf);
  // The file is sound but has no version section, which is 100 and not 101, and the object does
  // not count as loaded.
  EXPECT_EQ(ErrorOf([&] { v.GetFileOS(); }), 100);
  EXPECT_FALSE(v.Loaded());

  // A block without its version texts: empty texts, numbers 0.
  TSsVersionBlockContents contents = TestContents();
  // The strings stay attached but a count of 0 leaves them out of the block, while the fixed
  // numbers are still written.
  contents.StringCount = 0;
  v.SetFileName(MakeElf("no-texts", "elf64-little", SsMakeVersionBlock(contents)));
  EXPECT_EQ(v.GetFileVersion(), "");
  EXPECT_DOUBLE_EQ(v.GetFileVersionFloat(), 0);
  EXPECT_EQ(v.GetFileMajorVersion(), 0x00020005u);
}

TEST(VersionInfo, AKeyReadFirstLeavesTheNumbersToBeRead)
{
  TSsVersionInfo v;
  v.SetFileName(MakeElf("key-first", "elf32-little", SsMakeVersionBlock(TestContents())));
  // The key is asked for before any number, so this lookup must not make the object believe that
  // the fixed numbers were read too.
  EXPECT_EQ(v.LoadVersionInfo("FileDescription"), "Test program");
  EXPECT_EQ(v.GetFileMajorVersion(), 0x00020005u);
}

namespace {
// A block by hand: Fixed present or not, the given translations, one table of Strings.
std::vector<uint8_t> HandBlock(bool Fixed, int Translations)
{
  // A four-byte mark, then four bytes for the total length, which is filled in at the end when the
  // size is known.
  std::vector<uint8_t> b = {'S', 's', 'V', 'I', 0, 0, 0, 0};
  // Low byte first, whatever the byte order of the ELF file that will hold the block.
  auto u16 = [&](uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
  };
  // Texts carry their length in front and have no terminating zero.
  auto text = [&](const std::string& s) {
    u16(static_cast<uint32_t>(s.size()));
    b.insert(b.end(), s.begin(), s.end());
  };
  // The length of the fixed part comes first, so 0 tells the reader that the part is absent;
  // otherwise 52 zero bytes follow.
  u16(Fixed ? 52 : 0);
  u16(0);
  if (Fixed) b.insert(b.end(), 52, 0);
  u16(static_cast<uint32_t>(Translations));
  for (int i = 0; i < Translations; ++i) {
    u16(0x0409);
    u16(0x04b0);
  }
  u16(1);
  // The table's name is the translation pair above written as eight hexadecimal digits: 0409 and
  // 04b0. With no translations the table is still written, but nothing refers to it.
  text("040904b0");
  u16(1);
  text("FileVersion");
  text("4.2");
  // One byte is enough: with the fixed part and one translation the block is 102 bytes, and the
  // other three length bytes stay 0.
  b[4] = static_cast<uint8_t>(b.size());
  return b;
}

// Overwrites Size bytes in place, low byte first, as the little-endian file needs. The range must
// lie inside the file, since nothing is extended.
void Patch(std::vector<uint8_t>& F, size_t At, uint64_t Value, size_t Size)
{
  for (size_t i = 0; i < Size; ++i)
    F[At + i] = static_cast<uint8_t>(Value >> (8 * i));
}

// The reverse of Patch: bytes 40 00 read with a size of 2 give 0x40, which is 64.
uint64_t Get(const std::vector<uint8_t>& F, size_t At, size_t Size)
{
  uint64_t v = 0;
  for (size_t i = 0; i < Size; ++i)
    v |= uint64_t(F[At + i]) << (8 * i);
  return v;
}
} // namespace

TEST(VersionInfo, DamagedFilesAndBlocksGive101)
{
  // objcopy -I binary puts our section at index 1 of a little-endian ELF64 file.
  std::string good = MakeElf("good", "elf64-little", SsMakeVersionBlock(TestContents()));
  std::vector<uint8_t> base = ReadBytes(good);
  // In an ELF64 header the offset of the section table is at 0x28. Entries are 64 bytes, so index
  // 1 starts 64 bytes into the table; the next check confirms that size before anything is
  // patched.
  const size_t shoff = Get(base, 0x28, 8), ours = shoff + 64;
  ASSERT_EQ(Get(base, 0x3A, 2), 64u);
  // Offsets from ours address fields of our section's header, small hexadecimal ones the file
  // header. Values are stored low byte first, so 0x464C457E puts 7E where an ELF file has 7F and
  // leaves the letters ELF intact.
  struct Case
  {
    const char* What;
    size_t At;
    uint64_t Value;
    size_t Size;
  } cases[] = {
      {"section data past the end", ours + 24, 0xFFFFFFFFFFFFFF00ull, 8},
      {"an absurd section size", ours + 32, uint64_t(1) << 40, 8},
      {"a section without data", ours + 4, SHT_NOBITS, 4},
      {"a section header table past the end", 0x28, base.size() - 10, 8},
      {"more section headers than the file holds", 0x3C, 0xFF00, 2},
      {"a header entry size too small", 0x3A, 16, 2},
      {"a names section out of range", 0x3E, 200, 2},
      {"a name outside the names section", ours, 0x7FFFFFFF, 4},
      {"a count in section 0 that does not fit", 0x3C, 0, 2},
      {"not an ELF file", 0, 0x464C457E, 4},
      {"an unknown ELF class", 4, 7, 1},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> f = base;
    Patch(f, c.At, c.Value, c.Size);
    // A section count of 0 in the file header means that the real count is in the size field of
    // section 0, at offset 32 of its header. This case therefore needs a second patch there, with
    // 2 to the power of 50.
    if (std::string(c.What) == "a count in section 0 that does not fit")
      Patch(f, shoff + 32, uint64_t(1) << 50, 8);
    std::string path = Scratch("damaged");
    WriteBytes(path, f);
    TSsVersionInfo v;
    // The name of a damaged file is accepted; the error is expected only from the getter, which
    // reads the content.
    v.SetFileName(path);
    EXPECT_EQ(ErrorOf([&] { v.GetFileVersion(); }), 101) << c.What;
  }

  // Forty bytes keep the ELF mark but end inside the 64-byte file header.
  std::vector<uint8_t> truncated(base.begin(), base.begin() + 40);
  std::vector<uint8_t> text = {'h', 'e', 'l', 'l', 'o', '\n'};
  std::vector<uint8_t> badBlock = SsMakeVersionBlock(TestContents());
  badBlock[4] = 0xFF; // longer than the section
  for (const auto& [name, bytes] : {std::pair{"truncated", truncated}, {"text", text}, {"empty", {}}}) {
    WriteBytes(Scratch(name), bytes);
    TSsVersionInfo v;
    v.SetFileName(Scratch(name));
    EXPECT_EQ(ErrorOf([&] { v.GetFileVersion(); }), 101) << name;
  }
  // The first block has a wrong total length; the other two are well formed but lack a part that
  // the version getter needs, a translation or the fixed numbers.
  for (const auto& [name, block] : {std::pair{"bad-length", badBlock},
                                    {"no-translation", HandBlock(true, 0)},
                                    {"no-fixed", HandBlock(false, 1)}}) {
    TSsVersionInfo v;
    v.SetFileName(MakeElf(name, "elf32-big", block));
    EXPECT_EQ(ErrorOf([&] { v.GetFileVersion(); }), 101) << name;
  }
  // Without fixed information a key is still found.
  TSsVersionInfo v;
  // The same block failed for GetFileVersion above. Looking up a key directly does not depend on
  // the fixed part.
  v.SetFileName(MakeElf("no-fixed", "elf32-big", HandBlock(false, 1)));
  EXPECT_EQ(v.LoadVersionInfo("FileVersion"), "4.2");
}

TEST(VersionInfo, APipeIsRefusedWithoutWaiting)
{
  std::string fifo = Scratch("pipe");
  // Opening a pipe for reading normally waits for a writer, and none ever comes here, so a reader
  // that simply opened the file would hang the test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  TSsVersionInfo v;
  v.SetFileName(fifo);
  EXPECT_EQ(ErrorOf([&] { v.GetFileVersion(); }), 101);
  // The scratch folder lives as long as the program: a repeated run makes the pipe again.
  ::unlink(fifo.c_str());
}
