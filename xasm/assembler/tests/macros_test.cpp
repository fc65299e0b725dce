// Macro table: name patterns, substitutions, definitions, repeat blocks and expansion.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "assemble_line.h"
#include "assembler_main.h"
#include "command_file.h"
#include "core_fixture.h"
#include "host/process.h"
#include "labels.h"
#include "macros.h"
#include "output_image.h"

namespace vurn_test {
namespace {

using namespace vurn;

// Supplies the instruction set to the tests that assemble whole lines; those tests emit nothing
// useful without it.
const std::string kZ80Cmd = std::string(PROJECT_ROOT_DIR) + "/xasm/isa/z80.cmd";

// Reads every argument slot and drops the empty ones at the end, so a row lists only the arguments
// it expects. An empty slot between filled ones is kept.
std::vector<std::string> Arguments() {
  std::vector<std::string> args;
  for (unsigned k = 0; k < kMacroArguments; ++k) args.emplace_back(MacroArgument(k));
  while (!args.empty() && args.back().empty()) args.pop_back();
  return args;
}

// ---- name patterns ----

struct PatternCase {
  // Becomes part of the test name, so it must be unique and use only letters, digits and
  // underscores.
  const char* name;
  const char* pattern;
  const char* line;
  bool matches;
  // Compared only when the pattern matches; rows that expect a mismatch leave it empty.
  std::vector<std::string> args;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// PatternCase.
void PrintTo(const PatternCase& c, std::ostream* os) { *os << c.name; }

class vurn_macro_pattern : public ::testing::TestWithParam<PatternCase> {};

// The match fills the shared argument slots as a side effect, so they are read after it and only
// on success.
TEST_P(vurn_macro_pattern, vurn_WalksThePatternAgainstTheLine) {
  const PatternCase& c = GetParam();
  EXPECT_EQ(MatchMacroPattern(c.pattern, c.line), c.matches) << c.line;
  if (c.matches) {
    EXPECT_EQ(Arguments(), c.args) << c.line;
  }
}

// Byte 7F captures text up to the pattern byte that follows it. In ADD1 A+2+1 the first plus is
// followed by 2 instead of 1, so it joins the argument and the result is A+2. Byte FB starts a
// tail the line may omit. Comma arguments need a blank before them, and an eleventh argument makes
// the match fail.
INSTANTIATE_TEST_SUITE_P(
    vurn_cases, vurn_macro_pattern,
    ::testing::Values(
        PatternCase{"plain", "PUSHALL", "PUSHALL", true, {}},
        PatternCase{"longer_name", "PUSHALL", "PUSHALLX", false, {}},
        PatternCase{"shorter_line", "PUSHALL", "PUSH", false, {}},
        // name, a blank, then comma-separated arguments
        PatternCase{"comma_args", "LDAB", "LDAB 1,2", true, {"1", "2"}},
        PatternCase{"quoted_and_parens", "LDAB", "LDAB (IX+1),\"A,B\",3", true, {"(IX+1)", "\"A,B\"", "3"}},
        PatternCase{"ten_args", "M", "M 1,2,3,4,5,6,7,8,9,10", true, {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}},
        PatternCase{"eleven_args", "M", "M 1,2,3,4,5,6,7,8,9,10,11", false, {}},
        // captures stop at the byte after the mark
        PatternCase{"two_captures", "MOV \x7F,\x7F", "MOV A,B", true, {"A", "B"}},
        PatternCase{"capture_words", "MOV \x7F TO \x7F", "MOV 1+2 TO (HL)", true, {"1+2", "(HL)"}},
        PatternCase{"capture_to_end", "PR \x7F", "PR \"A,B\",1", true, {"\"A,B\",1"}},
        PatternCase{"quoted_stop", "SAY \x7F!", "SAY \"HI!\"!", true, {"\"HI!\""}},
        // a stop that was part of the argument joins it
        PatternCase{"stop_joins", "ADD1 \x7F+1", "ADD1 A+2+1", true, {"A+2"}},
        PatternCase{"stop_never_fits", "ADD1 \x7F+1", "ADD1 A+2", false, {}},
        PatternCase{"paren_stop", "AT \x7F)", "AT (A)+(B)", true, {"(A)+(B"}},
        // captures and comma arguments together
        PatternCase{"capture_then_no_blank", "W\x7F=", "WX=1,2", false, {}},
        PatternCase{"capture_then_args", "W\x7F=", "WX= 1,2", true, {"X", "1", "2"}},
        // an optional tail
        PatternCase{"tail_absent", "INCX\xFB \x7F", "INCX", true, {}},
        PatternCase{"tail_present", "INCX\xFB \x7F", "INCX HL", true, {"HL"}},
        PatternCase{"no_tail", "INCX \x7F", "INCX", false, {}},
        PatternCase{"eleven_captures", "\x7F\x7F\x7F\x7F\x7F\x7F\x7F\x7F\x7F\x7F\x7F", "A", false, {}}),
    [](const ::testing::TestParamInfo<PatternCase>& info) { return std::string(info.param.name); });

// ---- substitutions ----

class vurn_macro_subst : public CoreTest {
 protected:
  // The arguments are set last, after both resets, so that neither can clear them.
  void SetUp() override {
    CoreTest::SetUp();
    InitMacroTable();
    SetMacroArgument(0, "ALPHA");
    SetMacroArgument(1, "2");
    // This slot supplies the text for a bare "@.", also when other characters follow: "@.X" gives
    // 32768X.
    SetMacroArgument(kAddressSlot, "32768");
    MacroRepetition = 3;
  }
};

TEST_F(vurn_macro_subst, vurn_ReplacesTheAtForms) {
  // A local name is byte FE, the expansion number in eight digits and an at sign. The literal is
  // split because the hex escape would otherwise swallow the digits that follow it.
  const std::string local7 = std::string("\xFE") + "00000007@";
  // A name at the start of the line is being defined and becomes local at once; the second @LOOP
  // stays, since no such local label exists yet. A quote right after @.0 puts the argument in
  // quotes, forms inside a string stay untouched, and an unset argument gives nothing.
  struct Case {
    const char* body;
    std::string expected;
  } cases[] = {
      {"LD A,@.1", "LD A,2"},
      {"DB @.0\"", "DB \"ALPHA\""},
      {"DB @.C*2", "DB 3*2"},
      {"DW @.", "DW 32768"},
      {"DW @.X", "DW 32768X"},
      {"@LOOP DJNZ @LOOP", local7 + "LOOP DJNZ @LOOP"},
      {"DB \"@.0 @X\",@.9", "DB \"@.0 @X\","},
      {"JR @..", "JR " + local7 + ".."},
  };
  for (const Case& c : cases) EXPECT_EQ(SubstituteMacroParams(7, c.body).view(), c.expected) << c.body;
}

// The label exists for expansion 9 only, so the same reference in expansion 10 stays as written.
TEST_F(vurn_macro_subst, vurn_LocalNameOnlyForAnExistingLocalLabel) {
  ASSERT_TRUE(DefineLabel(LocalLabelName(9, "LOOP").view(), 5, 1, 1));
  EXPECT_EQ(SubstituteMacroParams(9, "DJNZ @LOOP+1").view(), "DJNZ " + std::string(LocalLabelName(9, "LOOP")) + "+1");
  EXPECT_EQ(SubstituteMacroParams(10, "DJNZ @LOOP").view(), "DJNZ @LOOP");
}

// Inside an open definition the forms belong to a later expansion; replacing them now would fix
// the inner body to the outer arguments.
TEST_F(vurn_macro_subst, vurn_BodiesOfOpenDefinitionsStayAsWritten) {
  MacroDefinitionDepth = 1;
  EXPECT_EQ(SubstituteMacroParams(1, "@L LD A,@.0").view(), "@L LD A,@.0");
  MacroDefinitionDepth = 0;
}

// The full text would take 3 + 200 + 1 + 200 = 404 characters.
TEST_F(vurn_macro_subst, vurn_OverlongResultIsReportedAndCut) {
  SetMacroArgument(0, std::string(200, 'A'));
  Str255 s = SubstituteMacroParams(1, "DB @.0,@.0");
  EXPECT_EQ(s.size(), 255u);
  EXPECT_EQ(FirstError.message.view(), "To Long Line");
}

// ---- whole lines through the line assembler ----

class vurn_macro_asm : public ::testing::Test {
 protected:
  ConsoleCapture console_;
  // Holds the listing of the latest pass only.
  std::string list_;

  // Prepares a whole assembler: core first, then the instruction set, then the macro services.
  // Tests that loop over several programs call it again to start each one afresh.
  void SetUp() override {
    InitAssembler();
    CompileCommandFile(kZ80Cmd, false);
    InstallMacroServices();
    SourceName.assign("MAIN.VZ8");
  }
  // The capture holds a pointer to list_, so the list must be closed before the fixture is
  // destroyed.
  void TearDown() override {
    CloseListFile();
    Macros = MacroServices{};
  }

  // Passes over the lines until no label changes (at most max_passes).
  void Run(const std::vector<std::string>& lines, unsigned max_passes = 6) {
    PassNumber = 0;
    do {
      InitPass();
      ++PassNumber;
      // Emptied and opened anew for each pass, after InitPass, since opening a list while one is
      // open is an error.
      list_.clear();
      OpenListCapture(&list_);
      for (const std::string& l : lines) {
        // A stop ends this pass only; the loop condition below decides whether another follows.
        if (AssemblyStatus & kStatusStop) break;
        AssembleLine(l);
      }
    } while (PassNeedsRepeat() && PassNumber < max_passes);
  }
  // The range excludes its upper end.
  std::vector<int> Bytes(std::uint32_t from, std::uint32_t to) {
    std::vector<int> out;
    for (std::uint32_t a = from; a < to; ++a) out.push_back(ReadImageByte(a));
    return out;
  }
  // Assumes the program starts at address 0, so it does not suit sources that set another origin.
  std::vector<int> Code() { return Bytes(0, CurAddr); }
  std::string Error() { return std::string(FirstError.message.view()); }
};

// Arguments are inserted as text and evaluated by the instruction: 4+1 reaches LD B whole and
// gives 5. No label is involved, so one pass is enough.
TEST_F(vurn_macro_asm, vurn_MacroWithParameters) {
  Run({".LDAB", " LD A,@.0", " LD B,@.1", "..", " LDAB 1,2", " LDAB 3,4+1"});
  EXPECT_EQ(Error(), "");
  EXPECT_EQ(Code(), (std::vector<int>{0x3E, 1, 0x06, 2, 0x3E, 3, 0x06, 5}));
  EXPECT_EQ(PassNumber, 1u);
}

// Slots follow the order of the captures, so @.0 is 5 and @.1 is A, which the body swaps into LD
// A,5.
TEST_F(vurn_macro_asm, vurn_MacroShapedCall) {
  Run({".MOVE \x7F TO \x7F", " LD @.1,@.0", "..", " MOVE 5 TO A", " MOVE 6 TO B"});
  EXPECT_EQ(Error(), "");
  EXPECT_EQ(Code(), (std::vector<int>{0x3E, 5, 0x06, 6}));
}

// @.C counts from 1.
TEST_F(vurn_macro_asm, vurn_DupBlockCountsItsRepetitions) {
  Run({" DUP 3", " DB @.C", " EDUP", " DB 0FFH"});
  EXPECT_EQ(Error(), "");
  EXPECT_EQ(Code(), (std::vector<int>{1, 2, 3, 0xFF}));
  EXPECT_EQ(MacroCount(), 0u);  // the block is dropped once expanded
  // The text buffer is back at its empty value, which is 1 and not 0.
  EXPECT_EQ(MacroTextUsed, 1u);
}

// A count of 0 skips the body. In the nested row the inner @.C belongs to the inner block: the
// outer round 1 gives 1, 10, 20 and round 2 gives 2, 10, 20.
TEST_F(vurn_macro_asm, vurn_RepeatCountsFromExpressionsZeroAndNesting) {
  struct Case {
    std::vector<std::string> lines;
    std::vector<int> code;
  } cases[] = {
      {{" DUP 0", " DB 1", " EDUP", " NOP"}, {0}},
      {{"N EQU 2", " DUP N*2", " NOP", " EDUP"}, {0, 0, 0, 0}},
      {{".2", " DB @.C", " DUP 2", " DB @.C*10", " EDUP", ".."}, {1, 10, 20, 2, 10, 20}},
      {{" REPT 2", " DB 7", " ENDM"}, {7, 7}},
      {{" REPT 3", " DB @.C", " ENDR"}, {1, 2, 3}},
  };
  for (const Case& c : cases) {
    SetUp();
    Run(c.lines);
    EXPECT_EQ(Error(), "") << c.lines[1];
    EXPECT_EQ(Code(), c.code) << c.lines[1];
    EXPECT_EQ(MacroCount(), 0u) << c.lines[1];
  }
}

// Each call gets its own LOOP. LD B takes two bytes, so the first label is at 2; the second
// expansion starts at 4 and has its label at 6. Both DJNZ jump to themselves, offset FEH. The
// labels are new in the first pass, so a second is needed.
TEST_F(vurn_macro_asm, vurn_LocalLabelsBelongToTheirExpansion) {
  Run({".WAIT", " LD B,@.0", "@LOOP DJNZ @LOOP", "..", " WAIT 10", " WAIT 20", " JR $"});
  EXPECT_EQ(Error(), "");
  EXPECT_EQ(Code(), (std::vector<int>{0x06, 10, 0x10, 0xFE, 0x06, 20, 0x10, 0xFE, 0x18, 0xFE}));
  EXPECT_GE(PassNumber, 2u);
  const std::int32_t first = FindLabel(LocalLabelName(1, "LOOP").view());
  const std::int32_t second = FindLabel(LocalLabelName(2, "LOOP").view());
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  EXPECT_EQ(LabelAt(static_cast<std::uint32_t>(first)).value, 2.0f);
  EXPECT_EQ(LabelAt(static_cast<std::uint32_t>(second)).value, 6.0f);
}

// "@.." names the address behind the expansion. JR ends at 2 and the data byte at 3, so the offset
// is 1.
TEST_F(vurn_macro_asm, vurn_EndLabelMarksTheAddressAfterTheExpansion) {
  Run({".SKIP", " JR @..", " DB @.0", "..", " SKIP 9", " NOP"});
  EXPECT_EQ(Error(), "");
  EXPECT_EQ(Code(), (std::vector<int>{0x18, 1, 9, 0}));
}

// The keyword forms lead to the same table entry as the dot forms. Recorded line numbers count
// from zero, so a definition on the first three lines runs from 0 to 2.
TEST_F(vurn_macro_asm, vurn_MacroKeywordsOfTheCommandFile) {
  Run({" MACRO FILL2", " DB @.0,@.0", " ENDM", "", " FILL2 7", " FILL2 8"});
  EXPECT_EQ(Error(), "");
  EXPECT_EQ(Code(), (std::vector<int>{7, 7, 8, 8}));
  ASSERT_EQ(MacroCount(), 1u);
  EXPECT_EQ(MacroName(0), "FILL2");
  EXPECT_EQ(MacroAt(0).definition_line, 0u);
  EXPECT_EQ(MacroAt(0).last_line, 2u);
}

TEST_F(vurn_macro_asm, vurn_CommandMacrosComeFirst) {
  const std::string path = TempPath("extra.cmd");
  WriteFile(path, ReadFile(kZ80Cmd) + ".LDHL \x7F\r\n LD H,@.0\r\n LD L,@.0\r\n..\r\n");
  // The core starts again because the fixture has already loaded the plain command file; this one
  // contains it plus LDHL.
  InitAssembler();
  CompileCommandFile(path, false);
  // Limited to one pass. The call yields four bytes, and the address stays at 4 because the error
  // keeps the last NOP from being assembled.
  Run({" LDHL 5", ".LDHL 1", " NOP", "..", " NOP"}, 1);
  EXPECT_EQ(Bytes(0, 4), (std::vector<int>{0x26, 5, 0x2E, 5}));
  // a source definition whose name the command macro's pattern matches is a second definition
  EXPECT_EQ(Error(), "Macro Close Not Found");
  EXPECT_EQ(CurAddr, 4u);
  std::remove(path.c_str());
}

// The body of OUTER contains a definition and a call of INNER, so OUTER 5 passes its argument on
// and emits a single 5.
TEST_F(vurn_macro_asm, vurn_NestedDefinitionsLiveForOneExpansion) {
  Run({".OUTER", ".INNER", " DB @.0", "..", " INNER @.0", "..", " OUTER 5", " INNER 6"});
  // INNER is gone after the expansion of OUTER: its call is a label line
  EXPECT_EQ(Bytes(0, 1), (std::vector<int>{5}));
  EXPECT_EQ(CurAddr, 1u);
  EXPECT_EQ(MacroCount(), 1u);
}

// The second call of OUTER defines INNER again. That works only because the first expansion
// removed it; otherwise it would be a duplicate definition. The results are 5+1 and 7+1.
TEST_F(vurn_macro_asm, vurn_NestedKeywordDefinitions) {
  Run({" MACRO OUTER", " MACRO INNER", " DB @.0", " ENDM", " INNER @.0+1", " ENDM", " OUTER 5", " OUTER 7"});
  EXPECT_EQ(Error(), "");
  EXPECT_EQ(Code(), (std::vector<int>{6, 8}));
  EXPECT_EQ(MacroCount(), 1u);
  EXPECT_EQ(MacroDefinitionDepth, 0u);
}

// The closing line belongs to the expansion: HERE is defined after the NOP, at address 1, and DW
// stores it low byte first.
TEST_F(vurn_macro_asm, vurn_ClosingLineAfterALabelDefinesTheLabel) {
  Run({".TWO", " NOP", "HERE ..", " TWO", " DW HERE"});
  EXPECT_EQ(Error(), "");
  EXPECT_EQ(Code(), (std::vector<int>{0, 1, 0}));
}

// The stop flag also asks for another pass, so only the limit of 2 ends the run.
TEST_F(vurn_macro_asm, vurn_CloseWithoutOpenOrSecondDefinitionStopsThePass) {
  struct Case {
    std::vector<std::string> lines;
  } cases[] = {
      {{" NOP", "..", " NOP"}},
      {{".A1", " NOP", "..", ".A1", " NOP", "..", " NOP"}},
      {{" ENDM", " NOP"}},
  };
  for (const Case& c : cases) {
    SetUp();
    Run(c.lines, 2);
    EXPECT_EQ(Error(), "Macro Close Not Found");
    EXPECT_TRUE(AssemblyStatus & kStatusStop);
    EXPECT_TRUE(PassNeedsRepeat());
    EXPECT_EQ(PassNumber, 2u);
  }
}

TEST_F(vurn_macro_asm, vurn_BlankBodyLinesKeepTheLineNumbers) {
  Run({".BAD", " NOP", "", "", " LD Q,1", "..", " BAD"});
  EXPECT_EQ(Error(), "Label Not Found Or Instruction Error");
  // the list file shows the error at source line 5, where LD Q,1 is written
  EXPECT_NE(list_.find("     5 !!!!!!! | !!! ERROR !!! --> Label Not Found Or Instruction Error"), std::string::npos)
      << list_;
  EXPECT_EQ(FirstError.line, 6u);  // the call
}

// The body calls itself twice. If only the innermost level gave up, every level above would go on
// with its second call and the work would grow exponentially. Instead all levels end at once,
// leaving one NOP for each, and the source goes on with DB 1 behind them.
TEST_F(vurn_macro_asm, vurn_SelfCallStopsAtTheNestingLimit) {
  Run({".REC", " NOP", " REC", " REC", "..", " REC", " DB 1"}, 1);
  EXPECT_EQ(Error(), "Macro Nesting Too Deep");
  // each level assembled its first line once before the limit unwound everything
  EXPECT_EQ(CurAddr, kMaxMacroNesting + 1);
  EXPECT_EQ(ReadImageByte(kMaxMacroNesting), 1);
}

// Lines are fed one by one because the scope has to be opened between InitPass and the first line.
TEST_F(vurn_macro_asm, vurn_DupInsideALocalScope) {
  InitPass();
  LocalScope("S.", 0);
  AssembleLine(" DUP 2");
  AssembleLine(" NOP");
  AssembleLine(" EDUP");
  EXPECT_EQ(Error(), "");
  EXPECT_EQ(CurAddr, 2u);
  EXPECT_EQ(MacroDefinitionDepth, 0u);
  // a closing line stays a closing line inside the scope
  AssembleLine("..");
  EXPECT_EQ(Error(), "Macro Close Not Found");
  // The depth must stay at 0 after a stray close; it is unsigned, so counting below zero would
  // wrap.
  EXPECT_EQ(MacroDefinitionDepth, 0u);
}

// One pass only, so the definition is still open when it is checked.
TEST_F(vurn_macro_asm, vurn_DefinitionOpenAtTheEndIsDroppedByTheNextPass) {
  Run({".OPEN", " NOP"}, 1);
  EXPECT_EQ(MacroDefinitionDepth, 1u);
  InitPass();
  EXPECT_EQ(MacroDefinitionDepth, 0u);
  EXPECT_EQ(MacroCount(), 0u);
}

// With the limit at 40, the second body line no longer fits, as each has 21 characters. The limit
// is a global and is put back before the checks.
TEST_F(vurn_macro_asm, vurn_FullTextBufferIsAnError) {
  const std::uint32_t top = MacroTextTop;
  MacroTextTop = 40;
  Run({".LONG", " DB 1,2,3,4,5,6,7,8,9", " DB 1,2,3,4,5,6,7,8,9", " DB 1,2,3,4,5,6,7,8,9", "..", " DB 0FFH", " LONG"},
      1);
  MacroTextTop = top;
  EXPECT_EQ(Error(), "Macro Buffer Overflow");
  // the body was dropped, not assembled; the line after it was
  EXPECT_EQ(Bytes(0, 1), (std::vector<int>{0xFF}));
  EXPECT_EQ(MacroDefinitionDepth, 0u);
  EXPECT_EQ(MacroCount(), 0u);
}

TEST_F(vurn_macro_asm, vurn_FullRecordTableIsAnError) {
  const std::uint32_t next = NextCmdMacro;
  InitPass();
  // Set after InitPass and restored afterwards. Record 0 takes M1; M2 finds no room, and its body
  // is skipped rather than assembled, so the address stays at 0.
  NextCmdMacro = 1;  // room for one source macro below the boundary record
  AssembleLine(".M1");
  AssembleLine("..");
  AssembleLine(".M2");
  AssembleLine(" NOP");
  AssembleLine("..");
  NextCmdMacro = next;
  EXPECT_EQ(Error(), "Macro Table Overflow");
  EXPECT_EQ(MacroName(0), "M1");
  EXPECT_TRUE(MacroIsFree(1));
  EXPECT_EQ(CurAddr, 0u);
}

// ---- the same bytes as pasmo ----

// Macros with parameters and local labels, repeat blocks, the keyword forms: vurn's source and
// the equivalent pasmo source.
const std::vector<std::string> kVurnSource = {
    " ORG 8000H",
    ".LDAB",
    " LD A,@.0",
    " LD B,@.1",
    "..",
    ".WAIT",
    " LD B,@.0",
    "@LOOP DJNZ @LOOP",
    " DEC @.1",
    " JR NZ,@LOOP",
    "..",
    ".MSG",
    " DB @.0\",0",
    "..",
    " MACRO PAIR",
    " DW @.0,@.1",
    "@NEXT NOP",
    " JR @NEXT",
    " ENDM",
    "START LDAB 1,2",
    " WAIT 10,C",
    " WAIT 20,D",
    " DUP 3",
    " DB @.C,@.C*2",
    " EDUP",
    " REPT 2",
    " LDAB 5,6",
    " ENDM",
    " PAIR START,$",
    " MSG HELLO",
    " JP START",
};
// Must be kept in step with kVurnSource statement by statement, since the tests compare the bytes
// of both. Here MSG receives a quoted string, while the other source adds the quotes inside the
// macro.
const char kPasmoSource[] =
    " ORG 8000H\n"
    "LDAB MACRO X,Y\n LD A,X\n LD B,Y\n ENDM\n"
    "WAIT MACRO CNT,REG\n LOCAL LOOP\n LD B,CNT\nLOOP: DJNZ LOOP\n DEC REG\n JR NZ,LOOP\n ENDM\n"
    "MSG MACRO T\n DB T,0\n ENDM\n"
    "PAIR MACRO P1,P2\n LOCAL NEXT\n DW P1,P2\nNEXT: NOP\n JR NEXT\n ENDM\n"
    "START: LDAB 1,2\n WAIT 10,C\n WAIT 20,D\n"
    " DB 1,2\n DB 2,4\n DB 3,6\n"  // pasmo's REPT has no repetition counter
    " REPT 2\n LDAB 5,6\n ENDM\n"
    " PAIR START,$\n MSG \"HELLO\"\n JP START\n";

// Adds a scratch directory in which the external programs run, so their relative file names stay
// out of the source tree.
class vurn_macro_pasmo : public vurn_macro_asm {
 protected:
  std::string dir_;
  void SetUp() override {
    vurn_macro_asm::SetUp();
    dir_ = TempPath("pasmo");
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    vurn_macro_asm::TearDown();
    std::filesystem::remove_all(dir_);
  }
  // Returns the raw bytes pasmo writes. A failed run is recorded without ending the test, because
  // a function with a return value cannot use ASSERT; the callers therefore check for an empty
  // result before comparing.
  std::string PasmoBytes() {
    WriteFile(dir_ + "/m.asm", kPasmoSource);
    EXPECT_EQ(RunProgram({"pasmo", "--bin", "m.asm", "m.bin"}, dir_), 0) << "pasmo is needed for this test";
    return ReadFile(dir_ + "/m.bin");
  }
};

TEST_F(vurn_macro_pasmo, vurn_SameBytesAsPasmo) {
  const std::string expected = PasmoBytes();
  ASSERT_FALSE(expected.empty());
  Run(kVurnSource);
  EXPECT_EQ(Error(), "");
  std::vector<int> want;
  // Plain char may be signed: without the cast, byte FEH would become -2 and never equal the 254
  // read from the image.
  for (char c : expected) want.push_back(static_cast<unsigned char>(c));
  // ORG puts the code at 8000H, so the comparison starts there and not at 0.
  EXPECT_EQ(Bytes(0x8000, CurAddr), want);
}

// Repeats the comparison through the built program, which also covers its command line, file
// reading and SAVEBIN.
TEST_F(vurn_macro_pasmo, vurn_ProgramWritesTheSameBytesAsPasmo) {
  const std::string expected = PasmoBytes();
  ASSERT_FALSE(expected.empty());
  std::string source;
  // Lines need CR LF, because the line reader does not treat a lone LF as a line end.
  for (const std::string& l : kVurnSource) source += l + "\r\n";
  // Comes last, so $ is the end of the code and $-8000H is its length.
  source += " SAVEBIN \"v.bin\",8000H,$-8000H\r\n";
  WriteFile(dir_ + "/v.asm", source);
  const std::string vurn = std::string(TEST_BINARY_DIR) + "/xasm/assembler/vurn";
  EXPECT_EQ(RunProgram({vurn, "v.asm", kZ80Cmd}, dir_), 0);
  EXPECT_EQ(ReadFile(dir_ + "/v.bin"), expected);
}

}  // namespace
}  // namespace vurn_test
