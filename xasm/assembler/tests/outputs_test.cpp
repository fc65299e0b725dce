// Output writers and binary includes: HEX, TAP, raw blocks, the image dump, Hobeta, binary and
// archive-member includes, the character table and the output gate.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "archive.h"
#include "assemble_line.h"
#include "bytecode_ops.h"
#include "command_match.h"
#include "core_fixture.h"
#include "outputs.h"
#include "packer.h"

namespace {

using namespace vurn;
using vurn_test::ReadFile;
using vurn_test::TempPath;
using vurn_test::WriteFile;

// Exit code passed to FinishProgramHook, or -1 while the hook has not been called. It lives at
// namespace scope so that the hook can be a lambda without captures.
int g_finished = -1;

// Gives the writer and include tests a core in which a request to end the program is recorded and
// not carried out, so a test can go on and look at the error that led to it.
class vurn_outputs : public vurn_test::CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    // The label has to exist before SetSkipCheck is used, since that helper looks it up and uses
    // the result as an index without a check.
    DefineLabel("$VURN.SKIPCHECKERROR", 0, kKeySkipCheck, 1);
    g_finished = -1;
    FinishProgramHook = [](int code) { g_finished = code; };
  }
  void TearDown() override {
    // The hook and the program archive outlive a test, so both are put back here; otherwise a
    // later test in the same process could still find this test's archive members.
    FinishProgramHook = nullptr;
    ProgramArchive().Clear();
    CoreTest::TearDown();
  }

  static void Emit(std::uint32_t address, std::initializer_list<int> bytes) {
    for (int b : bytes) EmitByte(address++, static_cast<std::uint8_t>(b));
  }
  static void SetSkipCheck(Real v) {
    SetLabelValue(static_cast<std::uint32_t>(FindCompletedLabel("$VURN.SKIPCHECKERROR")), v);
  }
  // Builds binary strings from a list, so zero bytes are kept; a plain string literal would end at
  // the first one.
  static std::string Bytes(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes) s += static_cast<char>(b);
    return s;
  }
  static std::string Run(const std::string& command) {
    // Success is an empty string, so an ASSERT_EQ against "" prints the failed command along with
    // its status.
    int rc = std::system(command.c_str());
    return rc == 0 ? std::string() : "command failed (" + std::to_string(rc) + "): " + command;
  }
};

// ---- Intel HEX ----

struct HexRecordCase {
  std::vector<std::uint8_t> data;
  std::uint32_t address;
  const char* line;
};

// The checksum is the two's complement of the sum of all record bytes. For the first case 02 + 80
// + 00 + 00 + 3E + 01 = C1, which gives 3F. An empty block still makes a complete record.
TEST_F(vurn_outputs, vurn_HexRecordsAndChecksums) {
  const HexRecordCase cases[] = {
      {{0x3E, 0x01}, 0x8000, ":028000003E013F"},
      {{}, 0x0000, ":0000000000"},
      {{0xFF}, 0xFFFF, ":01FFFF00FF02"},
      // the address is taken as 16 bits
      {{0x00, 0x01, 0x02}, 0x12345, ":0323450000010292"},
  };
  for (const HexRecordCase& c : cases)
    EXPECT_EQ(BuildHexRecord(c.data.data(), c.data.size(), c.address), c.line) << c.line;
}

TEST_F(vurn_outputs, vurn_HexFileEndsRecordsAtUnusedBytesAndAtTheRecordSize) {
  const std::string path = TempPath("gaps.hex");
  Emit(0x8000, {1, 2, 3});
  Emit(0x8004, {4, 5, 6, 7, 8});
  // The unused byte at 0x8003 ends the first record after three bytes. The five bytes from 0x8004
  // are then split by the size limit of 4 into a full record and one of a single byte. The unused
  // rest of the 16 bytes adds nothing but the end record.
  SaveHexFile(path, 0x8000, 16, 4);
  EXPECT_EQ(ReadFile(path),
            ":0380000001020377\r\n"
            ":048004000405060762\r\n"
            ":01800800086F\r\n"
            ":00000001FF\r\n");
  EXPECT_TRUE(NoErrorPending());

  Emit(0x9000, {0x3E, 0x01});
  // Saving to the same path replaces the file; none of the earlier records remain.
  SaveHexFile(path, 0x9000, 2, 16);
  EXPECT_EQ(ReadFile(path), ":029000003E012F\r\n:00000001FF\r\n");
}

TEST_F(vurn_outputs, vurn_HexWithGapsGivesTheImageBackThroughObjcopy) {
  const std::string hex = TempPath("objcopy.hex"), bin = TempPath("objcopy.bin");
  std::string expected(0x300, '\0');
  for (std::uint32_t a = 0x6000; a < 0x6300; ++a) {
    // Block 0x6000 >> 5 is 768, divisible by 3, so the first hole is 0x6020..0x603F. The first and
    // the last of the 24 blocks are both filled. This matters because objcopy trims the binary to
    // the addresses present, and a hole at either end would make it shorter than the expected
    // 0x300 bytes.
    if ((a >> 5) % 3 == 1) continue;  // holes of 32 bytes
    std::uint8_t v = static_cast<std::uint8_t>(a * 7 + 3);
    EmitByte(a, v);
    expected[a - 0x6000] = static_cast<char>(v);
  }
  // The range begins 0x1000 bytes before the data and ends after it. Unused bytes make no records,
  // so the binary still starts at 0x6000.
  SaveHexFile(hex, 0x5000, 0x2000, 32);
  ASSERT_EQ(Run("objcopy -I ihex -O binary '" + hex + "' '" + bin + "'"), "");
  EXPECT_EQ(ReadFile(bin), expected);
}

// Assembles a small program with pasmo, places its bytes into the image and compares the
// writers' output with pasmo's own HEX and TAP files.
class vurn_outputs_pasmo : public vurn_outputs {
 protected:
  void SetUp() override {
    vurn_outputs::SetUp();
    src_ = TempPath("prog.asm");
    WriteFile(src_,
              "ORG 8000H\n"
              "START: LD HL,TEXT\n LD B,40\nLOOP: LD A,(HL)\n RST 10H\n INC HL\n DJNZ LOOP\n RET\n"
              "TEXT: DEFS 40,'*'\n DEFB 1,2,3,4,5,6,7,8,9,10,11,12,13\n");
    // A fatal failure in SetUp makes googletest skip the test body, so the comparisons never run
    // on an empty program.
    ASSERT_EQ(Run("pasmo --bin '" + src_ + "' '" + src_ + ".bin'"), "");
    code_ = ReadFile(src_ + ".bin");
    ASSERT_GT(code_.size(), 60u);
    // The bytes go to 0x8000, the ORG of the source, so that addresses in the written files agree
    // with pasmo's. The program has 11 bytes of instructions, 40 stars and 13 numbers, 64 in all,
    // which is four full HEX records of 16.
    for (std::size_t i = 0; i < code_.size(); ++i)
      EmitByte(static_cast<std::uint32_t>(0x8000 + i), static_cast<std::uint8_t>(code_[i]));
  }
  std::string src_, code_;
};

TEST_F(vurn_outputs_pasmo, vurn_HexIsIdenticalToPasmo) {
  ASSERT_EQ(Run("pasmo --hex '" + src_ + "' '" + src_ + ".hex'"), "");
  const std::string ours = TempPath("ours.hex");
  SaveHexFile(ours, 0x8000, static_cast<Real>(code_.size()), 16);
  EXPECT_EQ(ReadFile(ours), ReadFile(src_ + ".hex"));
}

TEST_F(vurn_outputs_pasmo, vurn_TapIsIdenticalToPasmoAndListedByTzxlist) {
  ASSERT_EQ(Run("pasmo --tap --name DEMO '" + src_ + "' '" + src_ + ".tap'"), "");
  const std::string ours = TempPath("ours.tap");
  // SaveTapBlocks only appends, so the file has to be emptied first or a second run would leave
  // two copies in it.
  CreateOutputFile(ours, "", true);
  SaveTapBlocks(ours, "DEMO.B", 0, 0x8000, static_cast<Real>(code_.size()));
  EXPECT_EQ(ReadFile(ours), ReadFile(src_ + ".tap"));
  ASSERT_EQ(Run("tzxlist '" + ours + "' > '" + ours + ".txt'"), "");
  std::string listing = ReadFile(ours + ".txt");
  EXPECT_NE(listing.find("Bytes: \"DEMO      \" CODE  32768, " + std::to_string(code_.size())),
            std::string::npos)
      << listing;
  EXPECT_EQ(listing.find("FAIL"), std::string::npos) << listing;
}

// ---- TAP ----

TEST_F(vurn_outputs, vurn_TapHeaderAndDataBlocks) {
  const std::string path = TempPath("demo.tap");
  Emit(0x8000, {1, 2, 3});
  CreateOutputFile(path, "", true);
  SaveTapBlocks(path, "DEMO.B", 0, 0x8000, 3);
  // The length word 13H counts flag, type, ten name bytes, three parameter words and the checksum:
  // 1 + 1 + 10 + 6 + 1 = 19. Each checksum is the XOR of the bytes from the flag on. In the data
  // block FF ^ 01 ^ 02 ^ 03 is FF again. With a name the data block has flag FF although 0 was
  // passed.
  std::string expected = Bytes({0x13, 0x00, 0x00, 0x03}) + "DEMO      " +
                         Bytes({0x03, 0x00, 0x00, 0x80, 0x00, 0x80, 0x03}) +
                         Bytes({0x05, 0x00, 0xFF, 0x01, 0x02, 0x03, 0xFF});
  EXPECT_EQ(ReadFile(path), expected);

  // a second call appends; without a name string only a data block with flag B is written
  SaveTapBlocks(path, std::nullopt, 255, 0x8000, 3);
  expected += Bytes({0x05, 0x00, 0xFF, 0x01, 0x02, 0x03, 0xFF});
  SaveTapBlocks(path, std::nullopt, 0x42, 0x8001, 1);
  // The length 3 covers the flag, one data byte and the checksum; 42 ^ 02 gives 40.
  expected += Bytes({0x03, 0x00, 0x42, 0x02, 0x40});
  EXPECT_EQ(ReadFile(path), expected);
  EXPECT_TRUE(NoErrorPending());
}

// Expected header fields for one type letter: the type number and the two parameter words that
// follow the length, each split into low and high byte.
struct TapeTypeCase {
  const char* name;
  int type;
  int param1_low, param1_high, param2_low, param2_high;
};

TEST_F(vurn_outputs, vurn_TapHeaderParametersByTypeLetter) {
  // Type P stores 0 and the block length, here 2, in the parameter words; the other types store
  // the start address in both. A lower-case letter counts like its capital.
  const TapeTypeCase cases[] = {
      {"PROG.P", 0, 0x00, 0x00, 0x02, 0x00},
      {"NUMS.N", 1, 0x00, 0x80, 0x00, 0x80},
      {"CHRS.c", 2, 0x00, 0x80, 0x00, 0x80},
      {"CODE.B", 3, 0x00, 0x80, 0x00, 0x80},
      {"NOTYPE", 3, 0x00, 0x80, 0x00, 0x80},  // no ".X": code
  };
  Emit(0x8000, {0xAA, 0xBB});
  for (const TapeTypeCase& c : cases) {
    const std::string path = TempPath("types.tap");
    CreateOutputFile(path, "", true);
    SaveTapBlocks(path, c.name, 0, 0x8000, 2);
    std::string tap = ReadFile(path);
    // The header block is 2 + 19 bytes. The data block is a length word, a flag, two bytes and a
    // checksum, 6 in all.
    ASSERT_EQ(tap.size(), 21u + 6u) << c.name;
    EXPECT_EQ(tap[3], static_cast<char>(c.type)) << c.name;
    EXPECT_EQ(tap.substr(4, 4), std::string(c.name, 4));
    EXPECT_EQ(Bytes({2, 0, c.param1_low, c.param1_high, c.param2_low, c.param2_high}), tap.substr(14, 6))
        << c.name;
    unsigned x = 0;
    // Offset 2 is the flag, behind the length word, and offset 20 holds the checksum itself, so
    // the XOR runs over 2 to 19.
    for (int i = 2; i < 20; ++i) x ^= static_cast<unsigned char>(tap[i]);
    EXPECT_EQ(static_cast<unsigned char>(tap[20]), x) << c.name;
  }
}

// The field has a fixed width of 11: ten characters of name, padded with spaces or cut off, then
// the type letter. Without a type, even for an empty name, the letter is B.
TEST_F(vurn_outputs, vurn_TapeNameField) {
  EXPECT_EQ(TapeNameField("DEMO.B").view(), "DEMO      B");
  EXPECT_EQ(TapeNameField("ABCDEFGHIJKL.C").view(), "ABCDEFGHIJC");
  EXPECT_EQ(TapeNameField("255.D").view(), "255       D");
  EXPECT_EQ(TapeNameField("X").view(), "X         B");
  EXPECT_EQ(TapeNameField("").view(), "          B");
}

struct BadTapeCase {
  const char* name;
  Real length;
  const char* message;
};

TEST_F(vurn_outputs, vurn_TapRejectsWhatItCannotWrite) {
  const BadTapeCase cases[] = {
      {"DEMO.Q", 3, "Unknown Tape Block Type: Q"},
      {"DEMO.B", 65534, "Tape Block Length Out Of Range"},  // the length word would wrap
      {"DEMO.B", -1, "Tape Block Length Out Of Range"},
  };
  for (const BadTapeCase& c : cases) {
    // A pending error closes the gate, so without clearing it the next case would be skipped by
    // the writer and would find the message of the case before.
    ClearFirstError();
    const std::string path = TempPath("bad.tap");
    CreateOutputFile(path, "", true);
    SaveTapBlocks(path, c.name, 0, 0x8000, c.length);
    EXPECT_EQ(FirstError.message.view(), c.message);
    // The check comes before any output: not even the header block is written when the data block
    // is rejected.
    EXPECT_EQ(ReadFile(path), "") << c.name;
  }
  ClearFirstError();
  const std::string path = TempPath("max.tap");
  CreateOutputFile(path, "", true);
  // This is the largest block. Flag and checksum bring 65533 to 65535, the highest value of the
  // length word, and the word itself makes the file 65537 bytes long. One byte more would need
  // 65536.
  SaveTapBlocks(path, std::nullopt, 1, 0, 65533);
  EXPECT_TRUE(NoErrorPending());
  EXPECT_EQ(ReadFile(path).size(), 65537u);
}

// ---- the gate ----

TEST_F(vurn_outputs, vurn_GatedWritersStaySilentWhileAnErrorIsPending) {
  Emit(0x8000, {1, 2, 3});
  const std::string hex = TempPath("g.hex"), bin = TempPath("g.bin"), tap = TempPath("g.tap");
  for (const std::string& p : {hex, bin, tap}) WriteFile(p, "old");
  // Any recorded error closes the gate. The files hold "old" beforehand, so the test can tell an
  // untouched file from one that was emptied, and CreateOutputFile must not truncate either.
  AssemblyError("LD A,,", "Instruction Not Found");
  SaveHexFile(hex, 0x8000, 3, 16);
  SaveImageBlock(bin, 0x8000, 3);
  CreateOutputFile(tap, "", true);
  SaveTapBlocks(tap, "DEMO.B", 0, 0x8000, 3);
  for (const std::string& p : {hex, bin, tap}) EXPECT_EQ(ReadFile(p), "old") << p;
  EXPECT_EQ(FirstError.message.view(), "Instruction Not Found");

  // the image dump is not gated
  DumpImage(TempPath("g.img"), TempPath("g.map"));
  EXPECT_EQ(ReadFile(TempPath("g.img")).size(), kImageBytes);
  std::remove(TempPath("g.img").c_str());
  std::remove(TempPath("g.map").c_str());

  // The error is still recorded at this point; the label alone opens the gate, and the write then
  // replaces "old" completely.
  SetSkipCheck(1);
  EXPECT_TRUE(OutputGateOpen());
  SaveImageBlock(bin, 0x8000, 3);
  EXPECT_EQ(ReadFile(bin), Bytes({1, 2, 3}));
}

// ---- raw block and dump ----

TEST_F(vurn_outputs, vurn_RawBlockReadsThroughTheDisplacement) {
  Displacement = 0x2000;  // assembled at 6000H, stored at 8000H
  Emit(0x6000, {0x11, 0x22, 0x33, 0x44});
  const std::string path = TempPath("block.bin");
  // 0x6001 is an assembly address. Adding 0x2000 reads storage from 0x8001, which yields the
  // second and third byte.
  SaveImageBlock(path, 0x6001, 2);
  EXPECT_EQ(ReadFile(path), Bytes({0x22, 0x33}));
  // A length of 0 is valid and still truncates the file, so the two bytes of the previous call are
  // gone.
  SaveImageBlock(path, 0x6000, 0);
  EXPECT_EQ(ReadFile(path), "");
  SaveImageBlock(path, 0, 1e9f);
  EXPECT_EQ(FirstError.message.view(), "Output Block Too Long");
}

TEST_F(vurn_outputs, vurn_ImageDumpWritesPagesAndBitmap) {
  CurPage = 3;
  EmitByte(0x1234, 0x5A);
  const std::string img = TempPath("d.img"), map = TempPath("d.map");
  DumpImage(img, map);
  std::string image = ReadFile(img), bitmap = ReadFile(map);
  ASSERT_EQ(image.size(), kImageBytes);
  ASSERT_EQ(bitmap.size(), kBitmapBytes);
  EXPECT_EQ(image[0x31234], 0x5A);
  EXPECT_EQ(bitmap[0x6246], 0x10);
  std::remove(img.c_str());
  std::remove(map.c_str());
}

TEST_F(vurn_outputs, vurn_WriterReportsAFileThatCannotBeCreated) {
  // The parent directory does not exist, so opening the file fails; the writer records this as an
  // ordinary error.
  const std::string path = TempPath("no_such_dir") + "/x.bin";
  SaveImageBlock(path, 0, 1);
  EXPECT_EQ(FirstError.message.view(), "Can't Create File: " + path);
}

// ---- includes ----

TEST_F(vurn_outputs, vurn_BinaryIncludeSetsLoadInformation) {
  struct Case {
    std::size_t size;
    Real sectors;
  };
  // The sector count is size / 256 + 1 with integer division. An exact multiple therefore counts
  // one more: 256 gives 2, 512 gives 3, and an empty file gives 1.
  for (Case c : {Case{100, 1}, Case{512, 3}, Case{256, 2}, Case{0, 1}}) {
    const std::string path = TempPath("inc.bin");
    std::string data;
    for (std::size_t i = 0; i < c.size; ++i) data += static_cast<char>(i * 3);
    WriteFile(path, data);
    // The 512-byte case marks addresses that lie behind the end of the smaller ones after it, so
    // the last check of the loop needs a cleared bitmap.
    ResetOutputImage();
    CurAddr = 0x7000;
    EXPECT_EQ(IncludeBinary(path), c.size);
    EXPECT_EQ(GetLabelValue("$VURN.LOAD.SIZE"), static_cast<Real>(c.size));
    EXPECT_EQ(GetLabelValue("$VURN.LOAD.SEC"), c.sectors);
    EXPECT_EQ(GetLabelValue("$VURN.LOAD.START"), 0x7000);
    for (std::size_t i = 0; i < c.size; ++i) {
      ImageByte b = ImageByteAndUsed(static_cast<std::uint32_t>(0x7000 + i));
      ASSERT_TRUE(b.used);
      ASSERT_EQ(b.value, static_cast<std::uint8_t>(i * 3));
    }
    EXPECT_FALSE(ImageByteAndUsed(static_cast<std::uint32_t>(0x7000 + c.size)).used);
  }
}

TEST_F(vurn_outputs, vurn_IncludeOfAnArchiveMember) {
  vurn_test::ConsoleCapture console;
  std::vector<std::uint8_t> program(100, 0x90);
  std::vector<pack::Member> members = {{"fun.txt", {'a', 'b', 'c'}}};
  std::string error;
  // The archive is built into the same vector that holds the 100 program bytes, and the result is
  // written out as the program file that Scan then reads.
  ASSERT_TRUE(pack::BuildArchive(program.size(), members, {}, program, error)) << error;
  const std::string path = TempPath("program");
  WriteFile(path, std::string(program.begin(), program.end()));
  ASSERT_TRUE(ProgramArchive().Scan(path)) << ProgramArchive().Error();

  // 77 is a marker value: a binary include from disk would overwrite the load information, and the
  // check below shows that a member does not.
  LoadInfo.length = 77;
  CurAddr = 0x4000;
  // The prefix sends the lookup to the archive, and the name matches regardless of case: the
  // member was stored as fun.txt.
  EXPECT_EQ(IncludeBinary("VURN:\\FUN.TXT"), 3u);
  EXPECT_EQ(ReadImageByte(0x4000), 'a');
  EXPECT_EQ(ReadImageByte(0x4002), 'c');
  EXPECT_EQ(LoadInfo.length, 77);  // a member leaves the load information alone
  EXPECT_EQ(g_finished, -1);

  IncludeBinary("VURN:\\none.txt");
  EXPECT_EQ(g_finished, 1);
  EXPECT_EQ(FirstError.message.view(), "File Not Found: VURN:\\none.txt");
}

TEST_F(vurn_outputs, vurn_MissingFilesEndTheProgram) {
  vurn_test::ConsoleCapture console;
  const std::string missing = TempPath("missing.bin");
  using Include = void (*)(const std::string&);
  // The three functions take different arguments, so each is wrapped in a lambda without captures,
  // which converts to the common function pointer type.
  const Include includes[] = {
      [](const std::string& n) { IncludeBinary(n); },
      [](const std::string& n) { IncludeHobeta(n, 10); },
      [](const std::string& n) { LoadCharTableFile(n, 0); },
  };
  for (Include include : includes) {
    // Set back for each function, so that every one of them has to call the hook itself.
    g_finished = -1;
    include(missing);
    EXPECT_EQ(g_finished, 1);
    EXPECT_EQ(FirstError.message.view(), "File Not Found: " + missing);
  }
}

// Builds a Hobeta file: a 17-byte header followed by the data. The header holds nine name
// characters, start and length with the low byte first, a zero, the sector count and the checksum.
// The name must have at least nine characters, or the later fields would shift.
std::string HobetaFile(const std::string& name9, std::uint16_t start, const std::string& data) {
  std::string h = name9.substr(0, 9);
  h += static_cast<char>(start & 0xFF);
  h += static_cast<char>(start >> 8);
  h += static_cast<char>(data.size() & 0xFF);
  h += static_cast<char>(data.size() >> 8);
  h += '\0';
  // Rounds up to whole sectors of 256 bytes: 5 and 40 bytes both give 1.
  h += static_cast<char>((data.size() + 255) / 256);
  unsigned sum = 0;
  // The sum adds each byte and its index over the first 15 bytes, and only its low 8 bits are
  // stored. The cast keeps bytes from 80H up from counting as negative.
  for (unsigned k = 0; k < 15; ++k) sum += static_cast<unsigned char>(h[k]) + k;
  h += static_cast<char>(sum & 0xFF);
  h += '\0';
  return h + data;
}

TEST_F(vurn_outputs, vurn_HobetaIncludeCopiesTheDataBehindTheHeader) {
  const std::string path = TempPath("code.$c");
  WriteFile(path, HobetaFile("CODE    C", 0x6000, "\x01\x02\x03\x04\x05"));
  ASSERT_TRUE(ReadHobetaHeader(path));
  EXPECT_EQ(GetLabelValue("$VURN.LOAD.START"), 0x6000);
  EXPECT_EQ(GetLabelValue("$VURN.LOAD.SIZE"), 5);
  CurAddr = 0x9000;
  // ReadHobetaHeader has to run first, because it fills LastHobetaHeader, from which the length
  // comes. The start address 0x6000 in the header only goes into the label; the data is placed at
  // CurAddr.
  EXPECT_EQ(IncludeHobeta(path, LastHobetaHeader.length), 5u);
  EXPECT_EQ(ReadImageByte(0x9000), 1);
  EXPECT_EQ(ReadImageByte(0x9004), 5);
  EXPECT_FALSE(ImageByteAndUsed(0x9005).used);
  EXPECT_TRUE(NoErrorPending());
}

TEST_F(vurn_outputs, vurn_DamagedHobetaFiles) {
  const std::string path = TempPath("bad.$c");
  std::string good = HobetaFile("CODE    C", 0x6000, std::string(40, 'x'));
  std::string bad_sum = good;
  // Byte 15 is the stored checksum, so this breaks it while the rest of the header stays correct.
  bad_sum[15] = static_cast<char>(bad_sum[15] + 1);
  WriteFile(path, bad_sum);
  EXPECT_FALSE(ReadHobetaHeader(path));
  WriteFile(path, good.substr(0, 12));  // short header
  EXPECT_FALSE(ReadHobetaHeader(path));

  // header says 40 bytes, the file holds 10 of them
  WriteFile(path, good.substr(0, 27));
  ASSERT_TRUE(ReadHobetaHeader(path));
  CurAddr = 0x9000;
  EXPECT_EQ(IncludeHobeta(path, LastHobetaHeader.length), 40u);
  EXPECT_EQ(FirstError.message.view(), "Hobeta File Too Short: " + path);
  EXPECT_TRUE(ImageByteAndUsed(0x9009).used);
  EXPECT_FALSE(ImageByteAndUsed(0x900A).used);
}

TEST_F(vurn_outputs, vurn_CharacterTableFromAFile) {
  const std::string path = TempPath("chars.bin");
  std::string big;
  for (int i = 0; i < 300; ++i) big += static_cast<char>(255 - (i & 0xFF));
  WriteFile(path, big);
  // The file has 300 bytes, but the table takes only the first 256.
  LoadCharTableFile(path, 0);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(CharTable[i], 255 - i);

  WriteFile(path, "ABCDEFGHIJ");
  LoadCharTableFile(path, 3);
  // Entries past the ten loaded ones hold their own index and not the reversed values from before,
  // so the table is reset ahead of each load. Index 3 does not shift the entries: 'A' is at 0.
  for (int i = 0; i < 256; ++i) ASSERT_EQ(CharTable[i], i < 10 ? 'A' + i : i) << i;

  // an index of 10 or more, or an empty name, only resets the table
  CharTable[7] = 0;
  LoadCharTableFile(path, 10);
  // The file still exists and would have put 'H' here, so the 7 shows that it was not read.
  EXPECT_EQ(CharTable[7], 7);
  LoadCharTableFile("", 0);
  EXPECT_EQ(CharTable[0], 0);
}

// ---- new output files ----

TEST_F(vurn_outputs, vurn_NewOutputFileTapIsEmptiedAndTrdFormatted) {
  const std::string tap = TempPath("new.tap");
  WriteFile(tap, "old contents");
  CreateOutputFile(tap, "", true);
  EXPECT_EQ(ReadFile(tap), "");

  const std::string trd = TempPath("new.bin");
  // With false as the last argument the extension comes from the second string, so a file called
  // new.bin is formatted as a TRD image of 2560 sectors of 256 bytes.
  CreateOutputFile(trd, "trd", false);  // the extension from a second string
  std::string image = ReadFile(trd);
  ASSERT_EQ(image.size(), 655360u);
  EXPECT_EQ(image[0x8E3], 0x16);
  // The result begins with a dot and is in capitals, whatever the case of the input and whether or
  // not it had a dot.
  EXPECT_EQ(OutputFileExtension("A.tap", "", true).view(), ".TAP");
  EXPECT_EQ(OutputFileExtension("A.tap", "Trd", false).view(), ".TRD");
}

// ---- dispatch from an action-phase element ----

TEST_F(vurn_outputs, vurn_OpcodesTakeTheirStringsFromTheLine) {
  const std::string tap = TempPath("op.tap");
  Emit(0x8000, {1, 2, 3});
  Str255 line;
  line.assign("SAVETAP \"" + tap + "\",\"DEMO.B\"");
  // The operands carry indexes of command variables, not values: 2 and 4 below select the start
  // address and the length set here.
  CommandVariables[2].value = 0x8000;
  CommandVariables[4].value = 3;
  std::uint32_t length = 0;
  CreateOutputFile(tap, "", true);
  // 59:0.1.nn.mm: file = string 0, name = string 1 (raw b), C = nn, D = mm
  EXPECT_TRUE(ServeOutputOpcode(ActionOperands{op::kSaveTap, '0', 1, 2, 4, &line, &length}));
  EXPECT_EQ(ReadFile(tap).size(), 21u + 7u);
  EXPECT_EQ(ReadFile(tap).substr(4, 6), "DEMO  ");

  const std::string bin = TempPath("op.bin");
  WriteFile(bin, "xyz");
  line.assign("INCBIN \"" + bin + "\"");
  CurAddr = 0x5000;
  // The include adds its size to the running length: 2 + 3 = 5.
  length = 2;
  EXPECT_TRUE(ServeOutputOpcode(ActionOperands{op::kIncludeBinary, '0', 0, 0, 0, &line, &length}));
  EXPECT_EQ(length, 5u);
  EXPECT_EQ(ReadImageByte(0x5000), 'x');
  // False tells the caller that the opcode is not an output opcode and was not handled here.
  EXPECT_FALSE(ServeOutputOpcode(ActionOperands{op::kData8, '0', 0, 0, 0, &line, &length}));
}

TEST_F(vurn_outputs, vurn_QuotedStringIfAny) {
  // An empty quoted string counts as present and differs from no string at all, and an unquoted
  // argument is not a string. Indexes count from 0.
  EXPECT_EQ(QuotedStringIfAny("X \"a\",\"\"", 1).value_or("none"), "");
  EXPECT_FALSE(QuotedStringIfAny("X \"a\",1", 1).has_value());
  EXPECT_EQ(QuotedStringIfAny("X \"a\",1", 0).value_or("none"), "a");
}

}  // namespace
