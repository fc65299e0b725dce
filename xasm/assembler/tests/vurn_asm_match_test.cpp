// Match phase: template comparison, captures, literal numbers, quoted operands, the opcode
// tests and arithmetic, FindCommand and the helpers of the bytecode.
#include <cmath>
#include <string>
#include <vector>

#include "vurn_asm_fixture.h"

using namespace vurn;
using vurn_test::Variable;

namespace {

// Checks which template record a prepared source line selects and which values it captures, for
// the most part without emitting anything. Match normalises the line, lets FindCommand set where
// the scan starts, and returns the record's number from 0, or the record count when no record
// accepts the line; Accepted reduces that to yes or no. Captures and opcode results are then read
// from CommandVariables. The file lookup test builds small file images first and checks the values
// read out of them.
class vurn_asm_match : public vurn_test::AsmTest {};

// One row of the opcode table. The operand is captured as n before the program runs; a row whose
// variable is 1 reads back n itself, which shows an opcode that changes its operand in place.
struct OpCase {
  const char* program;  // bytecode line of the template "T n" (encoding 2 bytes)
  const char* operand;
  bool accepted;
  char variable;        // 0: no value check
  double value;
};

// GoogleTest finds this overload through the namespace of OpCase, so it must stay beside the type;
// otherwise a failing row is printed as raw bytes.
void PrintTo(const OpCase& c, std::ostream* os) { *os << c.program << " with " << c.operand; }

class vurn_asm_opcode : public vurn_asm_match, public ::testing::WithParamInterface<OpCase> {};

TEST_P(vurn_asm_opcode, vurn_MatchPhaseOpcode) {
  const OpCase& c = GetParam();
  // The encoding makes the record two bytes long, and opcode 6 counts from the end of those bytes.
  Compile({"T n", " 0:18H 8:n", c.program});
  // State that the opcodes read: 15 returns CurAddr, 17 CurPage, 29 and 30 the load length and
  // start. The values all differ, so a mix-up would show.
  CurAddr = 0x100;
  CurPage = 3;
  LoadInfo.length = 513;
  LoadInfo.start = 0x8000;
  EXPECT_EQ(Accepted(std::string("T ") + c.operand), c.accepted);
  if (c.variable) {
    EXPECT_FLOAT_EQ(CommandVariables[static_cast<unsigned char>(c.variable)].value, c.value);
  }
}

// Opcode 7 loads a constant that later words on the line use. Opcodes 1 to 4 accept n below,
// above, at least and unequal to L. Opcode 20 turns 21H.7 into 131072 + (21H-20H)*8 + 7 = 131072 +
// 15 and rejects 30H, which is outside 20H to 2FH. Opcode 23 rounds up to a multiple of K: 1234H
// becomes 1300H, 1300H stays, and K = 0 rejects, as the zero divisor of opcode 14 does.
const OpCase kOpCases[] = {
    {">7:L.10 1:n.L", "5", true, 0, 0},
    {">7:L.10 1:n.L", "10", false, 0, 0},
    {">7:L.10 2:n.L", "11", true, 0, 0},
    {">7:L.10 2:n.L", "10", false, 0, 0},
    {">7:L.10 3:n.L", "10", true, 0, 0},
    {">7:L.10 3:n.L", "9", false, 0, 0},
    {">7:L.10 4:n.L", "10", false, 0, 0},
    {">5:n", "0", true, 0, 0},
    {">5:n", "-1", false, 0, 0},
    // relative displacement from the end of the 2-byte instruction at 100h
    {">6:n", "105H", true, 1, 3},
    {">6:n", "0FEH", true, 1, -4},
    {">7:A.-5", "0", true, 'A', -5},
    {">7:A.4660", "0", true, 'A', 4660},
    {">7:A.-129", "0", true, 'A', -129},
    {">8:n", "-128", true, 0, 0},
    {">8:n", "-129", false, 0, 0},
    {">8:n", "127", true, 0, 0},
    {">8:n", "128", false, 0, 0},
    {">9:n", "255", true, 0, 0},
    {">9:n", "256", false, 0, 0},
    {">9:n", "-1", false, 0, 0},
    {">10:A.n", "77", true, 'A', 77},
    {">11:A.n.n", "21", true, 'A', 42},
    {">7:K.3 12:A.n.K", "10", true, 'A', 7},
    {">13:A.n.n", "12", true, 'A', 144},
    {">7:K.4 14:A.n.K", "10", true, 'A', 2.5},
    {">7:K.0 14:A.n.K", "10", false, 0, 0},
    {">15:A", "0", true, 'A', 256},
    {">16:n", "7", true, 0, 0},
    {">16:n", "8", false, 0, 0},
    {">16:n", "-1", false, 0, 0},
    {">17:A", "0", true, 'A', 3},
    {">18:n.B.C", "0FFH.3", true, 'C', 3},
    {">18:n.B.C", "2.6", true, 'B', 2},
    {">18:n.B.C", "2.6", true, 'C', 6},
    {">20:A.n", "20H.3", true, 'A', 131072 + 3},
    {">20:A.n", "21H.7", true, 'A', 131072 + 15},
    {">20:A.n", "80H.1", true, 'A', 131072 + 0x81},
    {">20:A.n", "30H.1", false, 0, 0},
    {">20:A.n", "20H.8", false, 0, 0},
    {">7:K.0 22:n.K", "7FFH", true, 0, 0},
    {">7:K.7FFH 22:n.K", "800H", false, 0, 0},
    {">7:K.256 23:A.n.K", "1234H", true, 'A', 0x1300},
    {">7:K.256 23:A.n.K", "1300H", true, 'A', 0x1300},
    {">7:K.0 23:A.n.K", "1234H", false, 0, 0},
    {">29:A", "0", true, 'A', 513},
    {">30:A", "0", true, 'A', 0x8000},
    // unknown and acting opcodes do nothing while matching
    {">19:n 31:n 62:0 63:0", "1", true, 1, 1},
};

INSTANTIATE_TEST_SUITE_P(vurn_asm, vurn_asm_opcode, ::testing::ValuesIn(kOpCases));

TEST_F(vurn_asm_match, vurn_ParenthesisedOperandMatchesOnlyAsWholeOperand) {
  // The scan takes the first template that fits, so the parenthesised form has to stand first, and
  // a line such as (1+2)*3 has to fall past it.
  Compile({"LD A,(nn)", " 0:3AH 8:nn", "LD A,nn", " 0:3EH 8:nn"});
  EXPECT_EQ(Match("LD A,(1234H)"), 0u);
  EXPECT_FLOAT_EQ(CommandVariables[kPlaceNN].value, 0x1234);
  // a parenthesised part of a larger expression loses its parentheses
  EXPECT_EQ(Match("LD A,(1+2)*3"), 1u);
  EXPECT_FLOAT_EQ(CommandVariables[kPlaceNN].value, 9);
}

TEST_F(vurn_asm_match, vurn_LiteralNumbersMatchTokensOfTheirValue) {
  Compile({"IM 0", " 0:46H", "IM 1", " 0:56H", "IM 2", " 0:5EH", "X n,1", " 0:1", "X n,2", " 0:2"});
  EXPECT_EQ(Match("IM 1"), 1u);
  EXPECT_EQ(Match("IM 2"), 2u);
  EXPECT_FALSE(Accepted("IM 3"));
  // No template fits at all, so no record is remembered, unlike a template that fits and is then
  // rejected by its program.
  EXPECT_EQ(MatchedRecord, kNoRecord);
  // after an earlier capture on the same line
  EXPECT_EQ(Match("X 5,2"), 4u);
  EXPECT_FLOAT_EQ(CommandVariables[kPlaceN].value, 5);
}

TEST_F(vurn_asm_match, vurn_OneLetterWordsAreNotNumbers) {
  Compile({"LD B,n", " 0:06H 8:n", "LD B,B", " 0:40H"});
  // B could be read as a hex digit; taken as a number it would stop at record 0. Only the form
  // with a leading digit and H is a value.
  EXPECT_EQ(Match("LD B,B"), 1u);
  EXPECT_EQ(Match("LD B,0BH"), 0u);
}

TEST_F(vurn_asm_match, vurn_RestOfLineListsAndQuotedOperands) {
  // The quote code takes the rest of the line as a list of values and strings and needs at least
  // one item. The \x7F code takes a single closed string.
  Compile({"DB \"", ">33:0", "INC \x7F", ">63:0"});
  const char* lists[] = {"DB 1", "DB 1,\"AB\",2", "DB \"x,y\"", "DB \"A\"+1,2"};
  for (const char* l : lists) EXPECT_TRUE(Accepted(l)) << l;
  EXPECT_FALSE(Accepted("DB 1,UNKNOWN"));
  EXPECT_FALSE(Accepted("DB"));
  EXPECT_TRUE(Accepted("INC \"f.asm\""));
  EXPECT_FALSE(Accepted("INC \"f.asm"));
  EXPECT_FALSE(Accepted("INC 5"));
}

TEST_F(vurn_asm_match, vurn_RejectedProgramsFallBackToTheNextTemplate) {
  Compile({"JR n", " 0:18H 8:n", ">6:n 8:n", "JR nn", " 0:0C3H 8:nn", ">5:nn"});
  CurAddr = 0;
  // From address 0 the two-byte JR ends at 2: 129 - 2 = 127 still fits opcode 8, while 130 - 2 =
  // 128 does not and the line falls to the JP-like record.
  EXPECT_EQ(Match("JR 129"), 0u);
  EXPECT_FLOAT_EQ(CommandVariables[kPlaceN].value, 127);
  EXPECT_EQ(Match("JR 130"), 1u);
  // every program rejects: the record count, with the last matching record kept
  EXPECT_EQ(Match("JR -200"), 2u);
  // Both programs rejected the line, but its text did match record 1, which stays available as a
  // fallback.
  EXPECT_EQ(MatchedRecord, 1u);
}

TEST_F(vurn_asm_match, vurn_FindCommandStartsAtTheMnemonic) {
  Compile({"LDI", " 0:0A0H", "LD A,n", " 0:3EH 8:n", "JP (HL)", " 0:0E9H", "JP nn", " 0:0C3H 8:nn", "LD B,n",
           " 0:06H 8:n"});
  // The whole word is compared: LD skips LDI, and L finds nothing although three mnemonics begin
  // with it. A miss returns the record count, 5.
  EXPECT_EQ(FindCommand("LDI"), 0u);
  EXPECT_EQ(FindCommand("LD"), 1u);
  EXPECT_EQ(CmdScanStart, 1u);
  EXPECT_EQ(FindCommand("JP"), 2u);
  EXPECT_EQ(FindCommand("L"), 5u);
  EXPECT_EQ(FindCommand("XOR"), 5u);
  // the scan goes on past the mnemonic's templates
  EXPECT_EQ(Match("LD B,1"), 4u);
}

TEST_F(vurn_asm_match, vurn_IndexFollowsANewCommandFile) {
  Compile({"NOP", " 0:0"});
  EXPECT_EQ(FindCommand("NOP"), 0u);
  Compile({"HALT", " 0:76H", "NOP", " 0:0"});
  EXPECT_EQ(FindCommand("NOP"), 1u);
  LoadBuiltInCommandProgram();
  // Compile drops the old index itself; after loading tables directly this call is needed, or
  // lookups would use positions of the previous command file.
  InvalidateCommandIndex();
  EXPECT_EQ(FindCommand("NOP"), 1u);
  EXPECT_EQ(FindCommand("LOADCMD"), 0u);
}

TEST_F(vurn_asm_match, vurn_QuotedStringsAreCountedFromZero) {
  EXPECT_EQ(QuotedString("X \"a\",1,\"bc\"", 0), "a");
  EXPECT_EQ(QuotedString("X \"a\",1,\"bc\"", 1), "bc");
  EXPECT_EQ(QuotedString("X \"a\",1,\"bc\"", 2), "");
  // A number past the last string gives an empty result, and an unclosed string runs to the end of
  // the line. Unquoted operands are not counted.
  EXPECT_EQ(QuotedString("X \"open", 0), "open");
}

TEST_F(vurn_asm_match, vurn_IntelBitAddresses) {
  // The first decimal of x is the bit number: 47.7 gives 131072 + (47-32)*8 + 7 = 131072 + 127.
  // From 128 on only multiples of 8 hold bits, so 248.5 gives 131072 + 253 and 129 fails. Failure
  // is 0, which no valid result can be, and 131100, already converted, comes back unchanged.
  struct {
    Real x, expected;
  } cases[] = {{32.0f, 131072}, {32.7f, 131079}, {47.7f, 131072 + 127}, {128.0f, 131072 + 128},
               {248.5f, 131072 + 253}, {48.0f, 0}, {129.0f, 0}, {32.8f, 0}, {32.25f, 0},
               {-1.0f, 0}, {300.0f, 0}, {131100.0f, 131100}};
  for (const auto& c : cases) EXPECT_FLOAT_EQ(IntelBitAddress(c.x), c.expected) << c.x;
}

}  // namespace

namespace {

class vurn_asm_files : public vurn_test::AsmTest {};

std::string HobetaFile(bool valid) {
  std::string h = "TEST    C";
  // The explicit count keeps the zero bytes; without it the literal would end at its first byte.
  h += std::string("\x00\x80\x03\x00\x00\x01", 6);  // start 8000h, length 3, sectors 1
  unsigned sum = 0;
  // Each of the 15 header bytes is added together with its index. The invalid variant is off by
  // one in this sum alone, so nothing else can cause its rejection.
  for (unsigned k = 0; k <= 14; ++k) sum += static_cast<unsigned char>(h[k]) + k;
  h += static_cast<char>(valid ? sum & 0xFF : (sum + 1) & 0xFF);
  h += '\0';
  return h + "abc";
}

std::string TrdCatalogue() {
  std::string image(4096, '\0');
  // Start 6000H and length 10H follow the name and type, low byte first; TSTART and TLEN must
  // return them. The search has to go past the unused entry 0.
  const char entry[16] = {'F', 'I', 'L', 'E', ' ', ' ', ' ', ' ', 'C', 0x00, 0x60, 0x10, 0x00, 1, 2, 1};
  image.replace(16, 16, entry, 16);  // entry 1; entry 0 stays an unused name
  return image;
}

TEST_F(vurn_asm_files, vurn_FileLookupsWhileMatching) {
  std::string hob = vurn_test::TempPath("f.hob");
  std::string bad = vurn_test::TempPath("bad.hob");
  std::string trd = vurn_test::TempPath("d.trd");
  vurn_test::WriteFile(hob, HobetaFile(true));
  vurn_test::WriteFile(bad, HobetaFile(false));
  vurn_test::WriteFile(trd, TrdCatalogue());
  Compile({"FSIZE \x7F", ">24:A.0", "HLEN \x7F", ">26:A.0", "HSTART \x7F", ">28:A.0", "HOB \x7F", ">45:0",
           "TLEN \x7F,\x7F", ">25:A.0.1", "TSTART \x7F,\x7F", ">27:A.0.1", "TINC \x7F,\x7F", ">46:0.1"});
  auto q = [](const std::string& s) { return "\"" + s + "\""; };

  EXPECT_TRUE(Accepted("FSIZE " + q(hob)));
  // The size of the whole file: 17 header bytes and 3 of data. HLEN reads the 3 from the header
  // instead.
  EXPECT_FLOAT_EQ(Variable('A').value, 20);
  EXPECT_TRUE(Accepted("HLEN " + q(hob)));
  EXPECT_FLOAT_EQ(Variable('A').value, 3);
  EXPECT_TRUE(Accepted("HSTART " + q(hob)));
  EXPECT_FLOAT_EQ(Variable('A').value, 0x8000);
  EXPECT_FLOAT_EQ(GetLabelValue("$VURN.LOAD.SIZE"), 3);
  EXPECT_TRUE(Accepted("HOB " + q(hob)));
  // an invalid header rejects without a fallback record
  EXPECT_FALSE(Accepted("HOB " + q(bad)));
  EXPECT_EQ(MatchedRecord, kNoRecord);
  EXPECT_FALSE(Accepted("HLEN " + q(bad)));
  EXPECT_EQ(MatchedRecord, kNoRecord);

  EXPECT_TRUE(Accepted("TLEN " + q(trd) + ",\"FILE.C\""));
  EXPECT_FLOAT_EQ(Variable('A').value, 16);
  EXPECT_TRUE(Accepted("TSTART " + q(trd) + ",\"FILE.C\""));
  EXPECT_FLOAT_EQ(Variable('A').value, 0x6000);
  EXPECT_TRUE(Accepted("TINC " + q(trd) + ",\"FILE.C\""));
  EXPECT_FALSE(Accepted("TLEN " + q(trd) + ",\"OTHER.C\""));
  EXPECT_EQ(MatchedRecord, kNoRecord);
  // Only the type letter differs from the stored entry, so the type must take part in the
  // comparison.
  EXPECT_FALSE(Accepted("TINC " + q(trd) + ",\"FILE.B\""));
  EXPECT_EQ(exit_code_, -1);
}

// A parenthesis code of a template captures a value token too: a candidate that fails after
// such a capture leaves the variable set, and a later record's encoding sees it.
TEST_F(vurn_asm_match, vurn_FailedCandidateCapturesThroughAParenthesis) {
  // For 0A7H the first template captures nn at its parenthesis and then fails at Q. The second
  // matches through n, but its encoding emits nn, so the byte 0A7H can only come from the failed
  // candidate.
  Compile({"SETV (Q", " 0:0", "SETV n", " 0:nn.8", "SETV B", " 0:0FFH"});
  EXPECT_EQ(Assemble({"SETV 0A7H", "SETV B"}), (std::vector<std::uint8_t>{0xA7, 0xFF}));
}

}  // namespace
