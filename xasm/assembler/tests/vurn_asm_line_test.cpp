// Line assembly: labels, statements, the "Instruction Not Found" fallback, the acting opcodes
// and the bit-merging emission of encodings.
#include <string>
#include <vector>

#include "labels.h"
#include "listing.h"
#include "vurn_asm_fixture.h"

using namespace vurn;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Feeds whole source lines to AssembleLine through the fixture's Assemble and checks what they
// leave in the shared assembler state: image bytes, CurAddr, labels, the first error and the
// status bits. Each test first compiles a command file, either the Z80 set or a few templates of
// its own, because the templates decide which lines match and what they emit. That state lives on
// between Assemble calls, so tests with independent cases reset the core or the output image
// between them.
class vurn_asm_line : public vurn_test::AsmTest {};

TEST_F(vurn_asm_line, vurn_LabelOnlyLineDefinesTheLabel) {
  CompileZ80();
  // Neither label line emits a byte, so both labels take the ORG address and only the NOP moves
  // CurAddr, to 101H. The colon after a label is optional.
  Assemble({" ORG 100H", "LOOP:", "NEXT", " NOP"}, 0x100);
  EXPECT_FLOAT_EQ(GetLabelValue("LOOP"), 0x100);
  EXPECT_FLOAT_EQ(GetLabelValue("NEXT"), 0x100);
  EXPECT_EQ(CurAddr, 0x101u);
  EXPECT_TRUE(FirstError.text.empty()) << FirstMessage();
}

TEST_F(vurn_asm_line, vurn_StatementsSplitAtColonsShareOneLineNumber) {
  CompileZ80();
  CfgOptions[6] = '1';
  // The quoted colon is data (3EH 3AH); the two outer ones separate statements. One source line
  // thus holds three statements: LineNumber counts the line, TotalLines the statements.
  EXPECT_EQ(Assemble({"NOP:LD A,\":\":NOP"}), (Bytes{0x00, 0x3E, ':', 0x00}));
  EXPECT_EQ(LineNumber, 1u);
  EXPECT_EQ(TotalLines, 3u);
}

TEST_F(vurn_asm_line, vurn_InstructionNotFoundStillAdvancesByTheRecordLength) {
  CompileZ80();
  Assemble({" LD A,300", " NOP"});
  // 300 does not fit the byte operand, yet the two bytes of the record are still reserved. The NOP
  // lands at 2 and CurAddr ends at 3, so later labels keep their places.
  EXPECT_EQ(CurAddr, 3u);
  EXPECT_EQ(FirstMessage(), "Instruction Not Found");
  EXPECT_EQ(AssemblyStatus & (kStatusError | kStatusUnresolved), kStatusError | kStatusUnresolved);
}

TEST_F(vurn_asm_line, vurn_FailedOrgKeepsTheAddress) {
  CompileZ80();
  // 70000 is above 0FFFFH, so the second ORG is rejected and the address of the first one stands.
  Assemble({" ORG 200H", " ORG 70000"});
  EXPECT_EQ(CurAddr, 0x200u);
  EXPECT_EQ(FirstMessage(), "Instruction Not Found");
}

TEST_F(vurn_asm_line, vurn_DataAndFill) {
  CompileZ80();
  struct {
    const char* line;
    // DW gives each character a word of its own, low byte first. An expression after a string
    // changes its last character only: "ABC"+128 ends in 43H + 80H = 0C3H.
    Bytes bytes;
  } cases[] = {
      {" DS 3,0E5H", {0xE5, 0xE5, 0xE5}},
      {" DW \"AB\"", {0x41, 0x00, 0x42, 0x00}},
      {" DB \"ABC\"+128", {0x41, 0x42, 0xC3}},
      {" DB -1,7FH,'x'", {0xFF, 0x7F, 'x'}},
      {" DW -2,1234H", {0xFE, 0xFF, 0x34, 0x12}},
      {" DS 2", {0, 0}},
  };
  for (const auto& c : cases) {
    // Assemble returns the bytes from 0 to CurAddr, so without a reset the result would include
    // the bytes of the cases before.
    vurn_test::ResetCore();
    CurAddr = 0;
    EXPECT_EQ(Assemble({c.line}), c.bytes) << c.line;
    EXPECT_TRUE(FirstError.text.empty()) << c.line << ": " << FirstMessage();
  }
}

TEST_F(vurn_asm_line, vurn_DuplicateLabels) {
  CompileZ80();
  Assemble({"X NOP", "X NOP"});
  EXPECT_EQ(FirstMessage(), "Dublicate Label: X");
  vurn_test::ResetCore();
  // $PAGE exists before the source defines anything, so already its first use as a label is a
  // duplicate.
  Assemble({"$PAGE NOP"});
  EXPECT_EQ(FirstMessage(), "Dublicate Label: $PAGE");
  EXPECT_TRUE(AssemblyStatus & kStatusError);
}

TEST_F(vurn_asm_line, vurn_UnknownInstruction) {
  CompileZ80();
  Assemble({" FOO 1,2"});
  EXPECT_EQ(FirstMessage(), "Label Not Found Or Instruction Error");
  // The whole status is compared, not a masked part: kStatusError must stay clear here, while an
  // operand out of range sets both bits.
  EXPECT_EQ(AssemblyStatus, kStatusUnresolved);
}

TEST_F(vurn_asm_line, vurn_EncodingFieldsMergeIntoSharedBytes) {
  // An encoding field is a bit offset, a value, then a width and a right shift in bits: 0:nn.8.8
  // stores the high byte of nn. BITS 5,3 merges three fields into one byte: 0C0H + 5*8 + 3 = 0EBH.
  Compile({"W32 nn", " 0:0AAH 8:nn.32", "HI nn", " 0:nn.8.8", "BITS m,n", " 0:0C0H 3:m.3 0:n.3",
           "NEG n", " 4:n.12"});
  struct {
    const char* line;
    Bytes bytes;
  } cases[] = {
      {"W32 0FFFFFF00H", {0xAA, 0x00, 0xFF, 0xFF, 0xFF}},
      {"W32 -2", {0xAA, 0xFE, 0xFF, 0xFF, 0xFF}},
      {"HI 1234H", {0x12}},
      {"BITS 5,3", {0xEB}},
      // a negative value fills its field only: bits 4..15
      {"NEG -1", {0xF0, 0xFF}},
  };
  for (const auto& c : cases) {
    ResetOutputImage();
    EXPECT_EQ(Assemble({c.line}), c.bytes) << c.line;
  }
}

TEST_F(vurn_asm_line, vurn_SharedBytesAreListedOnce) {
  CompileZ80();
  OpenListCapture(&list);
  Assemble({" BIT 3,B"});
  CloseListFile();
  // BIT 3,B builds its second byte from several fields: 40H + 3*8 = 58H. The line end straight
  // after CB58 proves that the shared byte was not listed again for each field.
  EXPECT_NE(list.find("|CB58\r\n"), std::string::npos) << list;
}

TEST_F(vurn_asm_line, vurn_ActingOpcodes) {
  // A line opening with > is bytecode for the template above it: opcode, colon, operands separated
  // by dots. Operands are captured variables, as in PHASE, or numbers of quoted strings counted
  // from 0, as in TAB. Words run in order, so COPY sets P to 256 before opcode 81 reads it.
  Compile({"DEC nn", ">43:nn", "NOLEN", " 0:0C9H", ">31:0", "PHASE nn,mm", ">64:nn.mm", "NOP", " 0:0",
           "OPT \x7F", ">85:0", "TAB \x7F,\x7F", ">66:0.1", "COPY nn,mm,n", ">7:P.256 81:nn.mm.P.n",
           "CHARS \"", ">50:0", "DB \"", ">33:0"});
  EXPECT_EQ(Assemble({"DEC -12"}), (Bytes{'-', '1', '2'}));

  vurn_test::ResetCore();
  Assemble({"NOLEN"});
  // The byte is written but the address stands still, so it has to be read directly: Assemble
  // would return nothing for an empty range.
  EXPECT_EQ(CurAddr, 0u);
  EXPECT_EQ(ReadImageByte(0), 0xC9);

  vurn_test::ResetCore();
  Assemble({"PHASE 8000H,100H", "NOP", "X"});
  EXPECT_EQ(CurAddr, 0x8001u);
  // Displacement is added to CurAddr to get the image index: 8000H - 7F00H = 100H for the NOP,
  // while labels such as X follow CurAddr.
  EXPECT_EQ(Displacement, 0x100 - 0x8000);
  EXPECT_TRUE(ImageIndexUsed(0x100));
  EXPECT_FLOAT_EQ(GetLabelValue("X"), 0x8001);

  vurn_test::ResetCore();
  Assemble({"OPT \"6:1\""});
  EXPECT_EQ(CfgOptions[6], '1');
  CfgOptions[6] = '0';

  vurn_test::ResetCore();
  // The bytes follow the order of the keys in the first string, not of the table: K2 gives 3, then
  // K1 gives 1 and 2. The literal is split after \xF9 because the digits behind it would otherwise
  // be read as part of the hex escape.
  EXPECT_EQ(Assemble({"TAB \"K2,K1\",\"K1\xF9" "1,2 K2\xF9" "3\""}), (Bytes{3, 1, 2}));
  Assemble({"TAB \"K3\",\"K1\xF9" "1\""});
  EXPECT_EQ(FirstMessage(), "Undefind Symbol K3 In Array");

  vurn_test::ResetCore();
  // DB fills 0 to 2 and COPY repeats them at 10H to 12H, so 11H holds the second byte.
  Assemble({"DB 1,2,3", "COPY 0,10H,3"});
  EXPECT_EQ(ReadImageByte(0x11), 2);
  EXPECT_TRUE(ImageIndexUsed(0x12));

  // the character table from the line's data: "A" and "B" now give 41h and 42h + 1
  vurn_test::ResetCore();
  Assemble({"CHARS 41H,\"AC\""});
  EXPECT_EQ(CurAddr, 0u);
  EXPECT_EQ(Assemble({"DB \"AB\""}), (Bytes{'A', 'C'}));
}

TEST_F(vurn_asm_line, vurn_IncludeAssemblesTheFileInPlace) {
  CompileZ80();
  std::string inc = vurn_test::TempPath("inc.asm");
  vurn_test::WriteFile(inc, "INNER: NOP\r\n LD A,1\r\n");
  // The included lines take addresses 1 to 3, so HALT lands at 4. Afterwards the line number and
  // the file name must be those of the outer source again.
  Assemble({" NOP", " INCLUDE \"" + inc + "\"", " HALT"});
  EXPECT_EQ(CurAddr, 5u);
  EXPECT_EQ(ReadImageByte(4), 0x76);
  EXPECT_FLOAT_EQ(GetLabelValue("INNER"), 1);
  EXPECT_EQ(LineNumber, 3u);
  EXPECT_EQ(CurrentFileName.view(), "T.ASM");
}

// Joins texts (keeps the string building out of operator+ chains).
std::string Cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) out.append(p);
  return out;
}

std::string IncludeLine(const std::string& file) { return Cat({" INCLUDE \"", file, "\""}); }

TEST_F(vurn_asm_line, vurn_RecursiveIncludesAreRefused) {
  CompileZ80();
  std::string self = vurn_test::TempPath("self.asm");
  std::string a = vurn_test::TempPath("a.asm");
  std::string b = vurn_test::TempPath("b.asm");
  // a file that includes itself twice would double its work at every level
  vurn_test::WriteFile(self, Cat({" NOP\r\n", IncludeLine(self), "\r\n", IncludeLine(self), "\r\n"}));
  // a and b include each other, so the repeat shows only at the third level: the check has to
  // cover the whole chain of open files, not just the current one.
  vurn_test::WriteFile(a, Cat({" NOP\r\n", IncludeLine(b), "\r\n"}));
  vurn_test::WriteFile(b, Cat({" NOP\r\n", IncludeLine(a), "\r\n"}));
  Assemble({IncludeLine(self)});
  EXPECT_EQ(FirstMessage(), Cat({"Recursive Include: ", self}));
  EXPECT_EQ(CurAddr, 1u);
  vurn_test::ResetCore();
  Assemble({IncludeLine(a), IncludeLine(a)});
  EXPECT_EQ(FirstMessage(), Cat({"Recursive Include: ", a}));
  // the same file twice in a row is fine: a and b once each, twice
  EXPECT_EQ(CurAddr, 4u);
}

TEST_F(vurn_asm_line, vurn_DeepIncludesStopAtTheNestingLimit) {
  CompileZ80();
  const int kFiles = 70;
  auto name = [](int k) { return vurn_test::TempPath(Cat({"d", std::to_string(k), ".asm"})); };
  // All names differ, so the recursion check cannot end the chain and only the nesting limit can.
  for (int k = 0; k < kFiles; ++k)
    vurn_test::WriteFile(name(k), Cat({" NOP\r\n", k + 1 < kFiles ? IncludeLine(name(k + 1)) : "", "\r\n"}));
  Assemble({IncludeLine(name(0))});
  EXPECT_EQ(FirstMessage().rfind("Include Nesting Too Deep: ", 0), 0u) << FirstMessage();
  // Each opened file adds one NOP, so CurAddr counts the levels reached. The bounds leave the
  // exact limit open.
  EXPECT_LT(CurAddr, 70u);
  EXPECT_GT(CurAddr, 30u);
}

TEST_F(vurn_asm_line, vurn_IncbinAndSavebin) {
  CompileZ80();
  std::string data = vurn_test::TempPath("data.bin");
  std::string saved = vurn_test::TempPath("saved.bin");
  vurn_test::WriteFile(data, std::string("\x01\x02\x03", 3));
  // INCBIN fills 10H to 12H and sets the size that the next line stores as 3 at 13H. E is then
  // 14H, and SAVEBIN writes E-S = 4 bytes.
  Assemble({" ORG 10H", "S: INCBIN \"" + data + "\"", " DB $VURN.LOAD.SIZE", "E:",
            " SAVEBIN \"" + saved + "\",S,E-S"},
           0x10);
  EXPECT_TRUE(FirstError.text.empty()) << FirstMessage();
  EXPECT_EQ(vurn_test::ReadFile(saved), std::string("\x01\x02\x03\x03", 4));
  EXPECT_FLOAT_EQ(GetLabelValue("$VURN.LOAD.SEC"), 1);
}

TEST_F(vurn_asm_line, vurn_SavebinWritesNothingWhileAnErrorIsPending) {
  CompileZ80();
  std::string saved = vurn_test::TempPath("gated.bin");
  // A file left by an earlier run would make the existence check below fail.
  std::remove(saved.c_str());
  Assemble({" LD A,300", " SAVEBIN \"" + saved + "\",0,2"});
  EXPECT_EQ(vurn_test::ReadFile(saved), "");
  // An empty file would also read as "", so its absence is checked separately.
  EXPECT_FALSE(FileExists(saved));
}

// A quoted-string operand that names no string of the line reads as an empty name.
TEST_F(vurn_asm_line, vurn_MissingQuotedOperandIsAnEmptyName) {
  Compile({"NOP", " 0:0", ">65:", "SCOPE", ">84:"});
  EXPECT_EQ(Assemble({"NOP", "SCOPE"}), (Bytes{0}));
  // SetUp stores -1 and the finish hook overwrites it, so -1 shows that the empty name did not end
  // the program.
  EXPECT_EQ(exit_code_, -1);
}

}  // namespace
