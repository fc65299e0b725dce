/*
 * Follows a message from its report to its printed form. A fake unit is installed behind the
 * driver's unit hooks; reports find it through current_unit, add to its message list, mark it
 * failed and raise the global compile_status. Printing then walks the units through the same hooks
 * and takes line and column from the loaded source text. The switch words decide whether warnings
 * are stored, whether they are printed and which of two layouts is used. The hooks must be
 * installed before the first report.
 */
#include <cstring>
#include <string>

#include "driver/memory.h"
#include "test_support.h"

namespace orvpc::test {
namespace {

// A stand-in for the front end's unit record.
struct fake_unit {
  message_list messages;
  fil_tab_entry* source = nullptr;
  bool failed = false;
  fake_unit* next = nullptr;
};

fake_unit* units = nullptr;
uint32_t token_pos = 0;
int aborts = 0;

// The driver's record type is just a label here: pointers are cast back to fake_unit before
// anything is read through them.
unit_record* as_unit(fake_unit* u) { return reinterpret_cast<unit_record*>(u); }
fake_unit* as_fake(unit_record* u) { return reinterpret_cast<fake_unit*>(u); }

class orvpc_messages : public DriverState {
 protected:
  void SetUp() override {
    DriverState::SetUp();
    // The hooks capture nothing and work on the globals above, which is why SetUp has to reset
    // those for each test.
    unit_hooks h;
    h.messages_of = [](unit_record* u) { return &as_fake(u)->messages; };
    h.current_source_of = [](unit_record* u) { return as_fake(u)->source; };
    h.mark_failed = [](unit_record* u) { as_fake(u)->failed = true; };
    h.first_unit = [] { return as_unit(units); };
    h.next_unit = [](unit_record* u) { return as_unit(as_fake(u)->next); };
    h.token_position = [] { return token_pos; };
    h.on_abort = [] { ++aborts; };
    install_unit_hooks(h);
    units = &unit;
    current_unit = as_unit(&unit);
    token_pos = 0;
    aborts = 0;
  }
  void TearDown() override {
    // Messages hold references to their files, so they are freed before the unit gives up its own
    // reference.
    free_message_list(unit.messages);
    if (unit.source) fil_tab_release(unit.source);
    // The unit is a member of the fixture and dies with it, so the list must not point to it any
    // longer.
    units = nullptr;
    DriverState::TearDown();
  }
  // The caller owns the returned reference: TearDown releases the one kept in unit.source, any
  // other must be released by the test.
  fil_tab_entry* load(const std::string& name, const std::string& text) {
    write_file(root / name, text);
    fil_tab_entry* e = fil_tab_open(&src_path, name);
    primary_directory = root.string() + "/";
    EXPECT_EQ(fil_tab_load(e), load_loaded);
    return e;
  }
  // Printing does not empty the lists, so a test can print again with other switches.
  std::string printed() {
    std::FILE* f = std::tmpfile();
    print_messages_to(f);
    std::rewind(f);
    std::string out;
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
    return out;
  }
  fake_unit unit;
};

const char source_text[] = "program p;\n\t\t   x := 1;\nend.\n";
constexpr uint32_t x_offset = 16;  // the x on line 2

TEST_F(orvpc_messages, NormalLayoutPutsTheMarkerUnderThePosition) {
  unit.source = load("P.PAS", source_text);
  report_error(fil_tab_position(unit.source, x_offset), "Unknown identifier %s", "X");
  EXPECT_TRUE(unit.failed);
  // The column in the text counts bytes, 16 - 11 + 1 = 6, whereas the marker line expands tabs to
  // 8 places: 2 * 8 + 3 = 19 blanks.
  EXPECT_EQ(compile_status, 3);
  EXPECT_EQ(printed(), "\n\t\t   x := 1;\n" + std::string(19, ' ') +
                           "^\nError: P.PAS (line 2, col 6): Unknown identifier X\n");
}

TEST_F(orvpc_messages, CompactLayoutWithErrmw) {
  unit.source = load("P.PAS", source_text);
  report_error(fil_tab_position(unit.source, x_offset), "Unknown identifier");
  compiler_switches.on_mask |= sw::ERRMW;
  EXPECT_EQ(printed(), "\nE \"P.PAS\" L2/C6: Unknown identifier\n");
}

TEST_F(orvpc_messages, MessagesWithoutPositionInBothLayouts) {
  unit.source = load("P.PAS", source_text);
  unit_error(as_unit(&unit), "Unit %s not found", "FOO");
  // Warnings are stored only with W on in the current word; errors need no switch.
  compiler_switches.current |= sw::W;
  print_warning(0, "Symbol %s not used", "Y");
  EXPECT_EQ(printed(), "\nError: P.PAS: Unit FOO not found\nWarning: P.PAS: Symbol Y not used\n");
  // ERRMW works from the default word as well as from on_mask. Without a position the compact
  // layout prints zeros, where the normal one leaves the place out.
  compiler_switches.default_word |= sw::ERRMW;
  EXPECT_EQ(printed(), "\nE \"P.PAS\" L0/C0: Unit FOO not found\nW \"P.PAS\" L0/C0: Symbol Y not used\n");
}

TEST_F(orvpc_messages, ErrorInIncludeFileNamesThatFile) {
  unit.source = load("P.PAS", source_text);
  fil_tab_entry* inc = load("DEFS.INC", "const\n  a = ;\n");
  report_error(fil_tab_position(inc, 12), "Syntax error");
  compiler_switches.on_mask |= sw::ERRMW;
  EXPECT_EQ(printed(), "\nE \"DEFS.INC\" L2/C7: Syntax error\n");
  fil_tab_release(inc);
}

TEST_F(orvpc_messages, WarningsFollowSwitchW) {
  unit.source = load("P.PAS", source_text);
  compiler_switches.current &= ~sw::W;
  print_warning(fil_tab_position(unit.source, 0), "ignored");
  EXPECT_EQ(unit.messages.first, nullptr);
  EXPECT_EQ(compile_status, 1);
  compiler_switches.current |= sw::W;
  print_warning(fil_tab_position(unit.source, 0), "kept");
  EXPECT_EQ(compile_status, 2);
  EXPECT_FALSE(unit.failed);
  // Printing tests W in the command-line word, not the unit's.
  compiler_switches.off_mask |= sw::W;
  EXPECT_EQ(printed(), "\n");
  compiler_switches.off_mask = 0;
  EXPECT_EQ(printed(), "\nprogram p;\n^\nWarning: P.PAS (line 1, col 1): kept\n");
}

TEST_F(orvpc_messages, StatusOnlyRises) {
  report_error(0, "e");
  compiler_switches.current |= sw::W;
  // A warning alone would give 2, but must not hide the earlier error's 3.
  print_warning(0, "w");
  EXPECT_EQ(compile_status, 3);
}

TEST_F(orvpc_messages, LongTextsAreCut) {
  const std::string arg(5000, 'a');
  report_error(0, "%s", arg.c_str());
  ASSERT_NE(unit.messages.first, nullptr);
  EXPECT_EQ(std::strlen(unit.messages.first->text), message_buffer_size - 1);
}

TEST_F(orvpc_messages, ExpectedTextErrorAbortsAtTheToken) {
  unit.source = load("P.PAS", source_text);
  token_pos = fil_tab_position(unit.source, x_offset);
  EXPECT_THROW(expected_text_error("';'"), compile_abort);
  EXPECT_EQ(aborts, 1);
  ASSERT_NE(unit.messages.first, nullptr);
  EXPECT_STREQ(unit.messages.first->text, "Syntax error: expected ';'");
  // The token position covers all loaded files, while the message keeps the offset within its own
  // file.
  EXPECT_EQ(unit.messages.first->offset, int32_t(x_offset));
}

TEST_F(orvpc_messages, MakeErrorDependsOnCompiling) {
  unit.source = load("P.PAS", source_text);
  token_pos = fil_tab_position(unit.source, 3);
  // Outside a compile there is no current token, so token_pos is ignored and the offset becomes
  // -1.
  make_error(nullptr, "Unit %s not found", "A");
  compiling_flag = true;
  make_error(nullptr, "Unit %s not found", "B");
  compiling_flag = false;
  ASSERT_NE(unit.messages.first, nullptr);
  EXPECT_EQ(unit.messages.first->offset, -1);
  ASSERT_NE(unit.messages.first->next, nullptr);
  EXPECT_EQ(unit.messages.first->next->offset, 3);
  EXPECT_STREQ(unit.messages.first->next->text, "Unit B not found");
}

TEST_F(orvpc_messages, AssertionWhileCompilingIsAnError) {
  compiling_flag = true;
  // During a compile a failed assertion is reported like any other error and unwinds by exception,
  // so the process survives.
  EXPECT_THROW(assert_failed("SCAN", 123), compile_abort);
  compiling_flag = false;
  ASSERT_NE(unit.messages.first, nullptr);
  EXPECT_STREQ(unit.messages.first->text, "Assertion error in line #123 of module SCAN");
  EXPECT_EQ(compile_status, 3);
}

TEST_F(orvpc_messages, AssertionWithDumpOrOutsideACompileEndsTheRun) {
  EXPECT_EXIT(assert_failed("IO", 7), ::testing::ExitedWithCode(255), "ABNORMAL TERMINATION");
  compiling_flag = true;
  // With the dump flag set the process ends even during a compile.
  dump_flag = true;
  EXPECT_EXIT(assert_failed("IO", 7), ::testing::ExitedWithCode(255), "ABNORMAL TERMINATION");
  compiling_flag = false;
}

TEST_F(orvpc_messages, NulBeforeThePositionIsAnAssertionOfMake) {
  // The explicit length keeps the text beyond the NUL, which would otherwise end the string at
  // "ab".
  unit.source = load("P.PAS", std::string("ab\0cd", 5));
  // The report itself succeeds; the NUL at offset 2 is met when printing scans up to offset 4.
  report_error(fil_tab_position(unit.source, 4), "bad");
  EXPECT_EXIT(printed(), ::testing::ExitedWithCode(255), "ABNORMAL TERMINATION");
}

TEST_F(orvpc_messages, FatalErrorExits255) {
  EXPECT_EXIT(fatal_error("*** FATAL *** -- %s", "stop"), ::testing::ExitedWithCode(255),
              "\\*\\*\\* FATAL \\*\\*\\* -- stop");
}

TEST_F(orvpc_messages, TextLineCol) {
  unit.source = load("P.PAS", source_text);
  int vcol = -1;
  EXPECT_EQ(text_line_col(int32_t(x_offset), unit.source, &vcol), 2);
  // The visual column counts from 0, unlike the line, and may be left out by passing null.
  EXPECT_EQ(vcol, 19);
  EXPECT_EQ(text_line_col(0, unit.source, nullptr), 1);
}

TEST_F(orvpc_messages, MessagesHoldTheirFile) {
  unit.source = load("P.PAS", source_text);
  const int32_t before = unit.source->ref_count;
  report_error(fil_tab_position(unit.source, 1), "x");
  // Each message takes a reference of its own, so the text needed for printing outlives other
  // users of the file.
  EXPECT_EQ(unit.source->ref_count, before + 1);
  free_message_list(unit.messages);
  EXPECT_EQ(unit.source->ref_count, before);
}

}  // namespace
}  // namespace orvpc::test
