/*
 * Checks how a command file's text becomes records in the shared command pool: template text,
 * encoding fields, program bytes, options and macros. The fixture writes lines to a temporary
 * file, compiles it, and the tests then follow the offsets in each record back into the pool.
 * Tables, console and exit hook are global, so they are set up before each test and the pointers
 * dropped after it. Fatal errors arrive as an exit code through the hook, which returns, so a test
 * can inspect the state left behind.
 */
#include <string>
#include <vector>

#include "command_file.h"
#include "core_fixture.h"

using namespace vurn;

namespace {

class vurn_cmd_file : public vurn_test::CoreTest {
 protected:
  void SetUp() override {
    vurn_test::CoreTest::SetUp();
    InitMacroTable();
    ResetCommandTables();
    SetAssemblerConsole(&console_);
    FinishProgramHook = [](int code) { exit_code_ = code; };
    // -1 means the hook has not been called, which sets it apart from the 1 that fatal errors
    // pass.
    exit_code_ = -1;
  }
  void TearDown() override {
    FinishProgramHook = nullptr;
    // The console and its text belong to the fixture, so the global pointer must be cleared before
    // they are destroyed.
    SetAssemblerConsole(nullptr);
    vurn_test::CoreTest::TearDown();
  }
  // Writes the lines with CR LF ends and compiles them.
  void Compile(const std::vector<std::string>& lines, bool first_pass = false, const std::string& name = "cmd.cmd") {
    std::string text;
    for (const auto& l : lines) text += l + "\r\n";
    // Compiling an already loaded path again does nothing, so a test that compiles twice has to
    // pass a second name.
    path_ = vurn_test::TempPath(name);
    vurn_test::WriteFile(path_, text);
    CompileCommandFile(path_, first_pass);
  }
  // Copies n bytes starting at a pool offset, as held in a record's encoding or program; offset +
  // n must stay inside the pool.
  std::vector<std::uint8_t> PoolBytes(std::uint32_t offset, std::size_t n) {
    return std::vector<std::uint8_t>(CommandPoolData() + offset, CommandPoolData() + offset + n);
  }

  std::string out_;
  Console console_{&out_, false};
  std::string path_;
  // Static because the hook's lambda captures nothing and so cannot reach a fixture instance.
  static inline int exit_code_ = -1;
};

TEST_F(vurn_cmd_file, vurn_TemplateWithParenthesisedPlaceholder) {
  Compile({"LD A,(nn)", " 0:3AH 8:nn", ">1:nn"});
  ASSERT_EQ(CountCommandRecords(), 1u);
  EXPECT_EQ(CommandTemplateText(0), std::string_view("LD A,\x02\x02\x03", 8));
  const CommandRecord& r = CommandAt(0);
  EXPECT_EQ(r.length, 3);
  // A field takes five bytes: kind, first bit, width, second number after the dot, constant byte.
  // A zero kind ends the list. Here 3AH fills bits 0-7 and nn bits 8-23, giving length 3.
  EXPECT_EQ(PoolBytes(r.encoding, 11),
            (std::vector<std::uint8_t>{0x10, 0, 8, 0, 0x3A, kPlaceNN, 8, 16, 0, 0, 0}));
  EXPECT_EQ(PoolBytes(r.program, 6), (std::vector<std::uint8_t>{1, kPlaceNN, 0, 0, 0, 0}));
}

struct EncodingCase {
  const char* line;
  std::vector<std::uint8_t> fields;  // without the end byte
  std::uint8_t length;
};

// Constants are split into fields of at most 8 bits, low byte first: 4660 is 1234H, so 34H goes to
// bit 0 and 12H to bit 8. The length is the highest end bit rounded up to bytes: 14:n.3.1 ends at
// bit 17, so 3 bytes.
const EncodingCase kEncodings[] = {
    {" 0:4660", {0x10, 0, 8, 0, 0x34, 0x10, 8, 8, 0, 0x12}, 2},
    {" 3:y.3", {kPlaceY, 3, 3, 0, 0}, 1},
    {" 0:0CBH 14:n.3.1", {0x10, 0, 8, 0, 0xCB, kPlaceN, 14, 3, 1, 0}, 3},
    {" 0:xx", {kPlaceXX, 0, 16, 0, 0}, 2},
    {" 0:123456H", {0x10, 0, 8, 0, 0x56, 0x10, 8, 8, 0, 0x34, 0x10, 16, 8, 0, 0x12}, 3},
    {" 0:0.16", {0x10, 0, 8, 0, 0, 0x10, 8, 8, 0, 0}, 2},
    {" 4:1.1,0:0DDH.4", {0x10, 4, 1, 0, 1, 0x10, 0, 4, 0, 0xDD}, 1},
    {" 0:n 9:m", {kPlaceN, 0, 8, 0, 0, kPlaceM, 9, 8, 0, 0}, 3},
};

class vurn_cmd_encoding : public vurn_cmd_file, public ::testing::WithParamInterface<EncodingCase> {};

TEST_P(vurn_cmd_encoding, vurn_EncodingLines) {
  const EncodingCase& c = GetParam();
  Compile({"OP", c.line});
  const CommandRecord& r = CommandAt(0);
  std::vector<std::uint8_t> expected = c.fields;
  // Including the end byte also proves that no further field follows.
  expected.push_back(0);
  EXPECT_EQ(PoolBytes(r.encoding, expected.size()), expected) << c.line;
  EXPECT_EQ(r.length, c.length) << c.line;
}

INSTANTIATE_TEST_SUITE_P(vurn_cases, vurn_cmd_encoding, ::testing::ValuesIn(kEncodings));

struct ProgramCase {
  const char* line;
  std::vector<std::uint8_t> ops;  // without the end byte
};

// Each operation is five bytes: number, variable, three operand bytes. A numeric operand is 24-bit
// little-endian, so -5 gives FB FF FF, but later letters replace its upper bytes, as in
// 123456H.C.D. Empty items between commas are skipped, and the operation number keeps its low
// byte: 300 - 256 = 44.
const ProgramCase kPrograms[] = {
    {">7:x.-5", {7, kPlaceX, 0xFB, 0xFF, 0xFF}},
    {">7:a.1234H", {7, 'a', 0x34, 0x12, 0x00}},
    {">7:a.123456H.C.D", {7, 'a', 0x56, 'C', 'D'}},
    {">62:0", {62, '0', 0, 0, 0}},
    {">1:n.B.C.D, 2:m ,,3:", {1, kPlaceN, 'B', 'C', 'D', 2, kPlaceM, 0, 0, 0, 3, 0, 0, 0, 0}},
    {">20:a.-1", {20, 'a', 0xFF, 0xFF, 0xFF}},
    {">300:a", {44, 'a', 0, 0, 0}},
};

class vurn_cmd_program : public vurn_cmd_file, public ::testing::WithParamInterface<ProgramCase> {};

TEST_P(vurn_cmd_program, vurn_BytecodeLines) {
  const ProgramCase& c = GetParam();
  Compile({"OP", c.line});
  std::vector<std::uint8_t> expected = c.ops;
  expected.push_back(0);
  EXPECT_EQ(PoolBytes(CommandAt(0).program, expected.size()), expected) << c.line;
}

INSTANTIATE_TEST_SUITE_P(vurn_cases, vurn_cmd_program, ::testing::ValuesIn(kPrograms));

TEST_F(vurn_cmd_file, vurn_OptionLine) {
  Compile({"; CFG:1"});
  EXPECT_EQ(CfgOptions[1], '1');
  for (int k = 2; k <= 33; ++k) EXPECT_EQ(CfgOptions[k], '0') << k;
  Compile({"; CFG:10"}, false, "cmd2.cmd");
  // Digits are read from the right: the last character of "10" is option 1, the one before it
  // option 2.
  EXPECT_EQ(CfgOptions[1], '0');
  EXPECT_EQ(CfgOptions[2], '1');
  // 32 characters: options 1..32 from last to first, option 33 '0'
  Compile({"; CFG:10000000000000000000000001000000"}, false, "cmd3.cmd");
  EXPECT_EQ(CfgOptions[7], '1');
  EXPECT_EQ(CfgOptions[32], '1');
  EXPECT_EQ(CfgOptions[33], '0');
  // a plain comment leaves the defaults
  Compile({"; CFG is not here", ";CFG:1"}, false, "cmd4.cmd");
  // Without the space after the semicolon, ";CFG:1" is only a comment; the defaults also replace
  // what the previous file had set.
  EXPECT_EQ(std::string(CfgOptions + 1, 4), "0111");
}

TEST_F(vurn_cmd_file, vurn_TLinesAndRecordOrder) {
  Compile({"NOP", " 0:0", " T1:3.4", "HALT", " 0:76H", ">5:a", ">6:b", "", "LD y,n", " 0:6 2:y.3 8:n"});
  ASSERT_EQ(CountCommandRecords(), 3u);
  EXPECT_EQ(CommandAt(0).first_t, 3);
  EXPECT_EQ(CommandAt(0).second_t, 4);
  EXPECT_EQ(CommandAt(1).length, 1);
  EXPECT_EQ(CommandAt(1).program, CommandAt(1).program);
  EXPECT_EQ(PoolBytes(CommandAt(1).program, 2), (std::vector<std::uint8_t>{6, 'b'}));  // the later line wins
  EXPECT_EQ(CommandTemplateText(2), std::string_view("LD \x09,\x01", 6));
  // An index past the last record yields empty text.
  EXPECT_EQ(CommandTemplateText(3), "");
}

TEST_F(vurn_cmd_file, vurn_TemplatesAreNormalised) {
  Compile({"ld  a , (IX+s) ; load", "\tjr\tss"});
  // Case, spacing and the trailing comment disappear, while s becomes a placeholder byte: 5 for
  // "LD A,", 1 for the parenthesis, 3 for "IX+" and 2 more make 11.
  EXPECT_EQ(CommandTemplateText(0), std::string_view("LD A,\x02IX+\x05\x03", 11));
  EXPECT_EQ(CommandTemplateText(1), std::string_view("JR \x06", 4));
}

TEST_F(vurn_cmd_file, vurn_CommandMacros) {
  Compile({"NOP", ".PUSHALL", " PUSH AF", "", " PUSH BC", "..", "HALT", ".X", "..", "; end"}, true);
  EXPECT_EQ(exit_code_, -1);
  EXPECT_EQ(CountCommandRecords(), 2u);
  // Command macros are numbered downwards from FFFFH, so two of them leave FFFDH as the next free
  // index. Their text also stacks downwards from the top of the buffer, each block ending where
  // the previous one's name begins.
  EXPECT_EQ(NextCmdMacro, 0xFFFDu);
  EXPECT_EQ(MacroName(0xFFFF), "PUSHALL");
  EXPECT_EQ(MacroName(0xFFFE), "X");
  std::string_view line;
  ASSERT_TRUE(MacroBodyLine(0xFFFF, 0, line));
  EXPECT_EQ(line, " PUSH AF");
  ASSERT_TRUE(MacroBodyLine(0xFFFF, 1, line));
  EXPECT_EQ(line, "");
  ASSERT_TRUE(MacroBodyLine(0xFFFF, 2, line));
  EXPECT_EQ(line, " PUSH BC");
  EXPECT_FALSE(MacroBodyLine(0xFFFF, 3, line));
  EXPECT_FALSE(MacroBodyLine(0xFFFE, 0, line));
  EXPECT_EQ(MacroAt(0xFFFF).last_line, 3u);
  EXPECT_EQ(MacroTextUsed, 1u);
  EXPECT_EQ(MacroAt(0xFFFE).end, MacroAt(0xFFFF).name);
  EXPECT_EQ(MacroAt(0xFFFF).end, kMacroTextSize);
  // 3 lines outside the macros plus one per macro
  EXPECT_NE(out_.find("CMD Lines Compiled ... 5\n"), std::string::npos) << "[" << out_ << "]";
  EXPECT_NE(out_.find("CMD Found ... 2\n"), std::string::npos);
  char expected[96];
  std::snprintf(expected, sizeof expected, "CMD Uses Buffer ... %u / 262145 (%6.2f%% )\n", CommandPoolUsed(),
                CommandPoolUsed() / 262145.0 * 100.0);
  EXPECT_NE(out_.find(expected), std::string::npos);
  SummaryMacros info = SummaryMacroInfo();
  ASSERT_EQ(info.command_macros.size(), 2u);
  EXPECT_EQ(info.command_macros[0].name, "PUSHALL");
  EXPECT_EQ(info.command_macros[1].index, 0xFFFEu);
  EXPECT_TRUE(info.source_macros.empty());
  EXPECT_EQ(info.command_file, path_);
  // Each body line costs its characters plus one byte: 8 + 1 for each PUSH, and 1 for the blank
  // line.
  EXPECT_EQ(MacroTextSize(0xFFFF), 9u + 1u + 9u);
  // loading another file frees the command macros
  Compile({"NOP"}, false, "other.cmd");
  EXPECT_EQ(NextCmdMacro, 0xFFFFu);
  EXPECT_EQ(MacroName(0xFFFF), "");
  EXPECT_EQ(MacroTextTop, kMacroTextSize);
}

TEST_F(vurn_cmd_file, vurn_UnclosedMacroEndsTheProgram) {
  Compile({"NOP", ".M", " NOP"});
  // The message names the line that opened the macro, not the end of the file where the missing
  // close is noticed.
  EXPECT_EQ(out_, "In Command File MACRO NOT CLOSED !!!\n File: " + path_ + "\n Line: #2\n.M\n");
  EXPECT_EQ(exit_code_, 1);
}

TEST_F(vurn_cmd_file, vurn_SameFileTwiceIsANoOp) {
  Compile({"NOP", " 0:0"}, true);
  std::string first = out_;
  CompileCommandFile(path_, true);
  // A second compile would have appended another summary to the console text.
  EXPECT_EQ(out_, first);
  EXPECT_EQ(CountCommandRecords(), 1u);
  EXPECT_EQ(LoadedCommandFile.view(), path_);
}

TEST_F(vurn_cmd_file, vurn_MissingCommandFile) {
  CompileCommandFile(vurn_test::TempPath("no_such.cmd"), true);
  EXPECT_EQ(exit_code_, 1);
  EXPECT_EQ(FirstError.message.view(), "File Not Found: " + vurn_test::TempPath("no_such.cmd"));
  EXPECT_EQ(CountCommandRecords(), 0u);
}

TEST_F(vurn_cmd_file, vurn_EncodingBeforeAnyTemplate) {
  Compile({" 0:0", "NOP"});
  EXPECT_EQ(CountCommandRecords(), 2u);
  // The stray encoding line gets a record of its own with an empty template, which moves NOP to
  // index 1.
  EXPECT_EQ(CommandTemplateText(0), "");
  EXPECT_EQ(CommandTemplateText(1), "NOP");
}

TEST_F(vurn_cmd_file, vurn_EmptyEncodingLineKeepsTheRecord) {
  Compile({"NOP", " ", "HALT"});
  EXPECT_EQ(CountCommandRecords(), 2u);
  // FFH marks a record whose length was never set by an encoding field.
  EXPECT_EQ(CommandAt(0).length, 0xFF);
}

TEST_F(vurn_cmd_file, vurn_PoolOverflowIsFatal) {
  std::vector<std::string> lines;
  std::string tmpl(200, 'A');
  // 1400 templates of over 200 characters need more than 280000 bytes, beyond the pool's 262145.
  for (int i = 0; i < 1400; ++i) lines.push_back(tmpl + std::to_string(i));
  Compile(lines);
  EXPECT_EQ(exit_code_, 1);
  EXPECT_EQ(out_.substr(0, 32), "In Command File BUFFER FULL !!!\n");
  EXPECT_NE(out_.find(" Line: #1"), std::string::npos) << out_;
  EXPECT_LE(CommandPoolUsed(), kCommandPoolSize);
}

TEST_F(vurn_cmd_file, vurn_BuiltInProgram) {
  LoadBuiltInCommandProgram();
  // The program starts at 11 and takes one five-byte operation plus its end byte, 11 + 6 = 17.
  EXPECT_EQ(CommandPoolUsed(), 17u);
  EXPECT_EQ(CommandTemplateText(0), "LOADCMD \x7F");
  EXPECT_EQ(CommandAt(0).program, 11u);
  EXPECT_EQ(CommandAt(0).length, 0xFF);
  EXPECT_EQ(PoolBytes(11, 6), (std::vector<std::uint8_t>{0x3E, '0', 0, 0, 0, 0}));
  EXPECT_EQ(CountCommandRecords(), 1u);
}

TEST(vurn_CommandText, vurn_EncodePlaceholders) {
  EXPECT_EQ(EncodePlaceholders("nn n mm m ss s xx x yy y zz z").view(),
            "\x02 \x01 \x04 \x03 \x06 \x05 \x08 \x07 \x0A \x09 \x0C \x0B");
  // The two-letter form is tried first, so nnn reads as nn followed by n.
  EXPECT_EQ(EncodePlaceholders("nnn").view(), "\x02\x01");
  EXPECT_EQ(EncodePlaceholders("ADD HL,ss").view(), "ADD HL,\x06");
  // Bytes 2 and 3 also stand for nn and m, so a template byte alone does not tell a parenthesis
  // from a placeholder.
  EXPECT_EQ(EncodeParens("(HL)").view(), "\x02HL\x03");
}

}  // namespace
