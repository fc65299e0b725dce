/*
 * Drives the scanner over short source texts and checks how it handles directives: switch changes,
 * symbol conditions, skipped regions, includes, lookahead and saved marks. The fixture connects
 * the scanner's directive hooks to free functions that record their calls in a FakeWorld, while a
 * recording sink collects the reports. Most tests pass a text to words(), compare the identifiers
 * that come out, and then look at the scanner state, the world or the messages. Scanner state,
 * hooks and sink are global, so SetUp must prepare them before any scan and TearDown must put
 * hooks and sink back.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "report.h"
#include "scanner.h"

namespace orvpc {
namespace {

// Symbols, includes and file lists of the directives, kept by the fixture.
struct FakeWorld {
  // A name that is absent counts as value 0; fake_define stores 1.
  std::map<std::string, int> symbols;
  std::vector<std::string> tested, objects, resources, includes;
  std::map<std::string, std::string> files;
};
// The fakes are free functions and reach the running test's world through this pointer. They
// dereference it unchecked, so it must be set from SetUp until the hooks are cleared.
FakeWorld* g_world = nullptr;

int fake_test(const char* n) {
  g_world->tested.push_back(n);
  // The count comes first because operator[] alone would insert the name, and a mere query would
  // then show up as a symbol.
  return g_world->symbols.count(n) ? g_world->symbols[n] : 0;
}
void fake_define(const char* n) { g_world->symbols[n] = 1; }
int fake_undefine(const char* n) {
  // The value has to be read before the erase; an unknown name gives 0.
  int old = g_world->symbols.count(n) ? g_world->symbols[n] : 0;
  g_world->symbols.erase(n);
  return old;
}
void fake_object(const std::string& n) { g_world->objects.push_back(n); }
void fake_resource(const std::string& n) { g_world->resources.push_back(n); }

// A stack of buffers standing in for the include layer.
struct Saved {
  // The scanner fields that an include replaces. The pointers are borrowed from the outer text,
  // which must outlive the include.
  const uint8_t *start, *cursor, *end;
  uint32_t base;
};
std::vector<Saved> g_stack;
bool fake_open(const std::string& n) {
  // Recorded before the lookup, so a name that cannot be opened is listed too.
  g_world->includes.push_back(n);
  auto it = g_world->files.find(n);
  if (it == g_world->files.end()) return false;
  ScanState& s = scan();
  // The outer position must be saved before scanner_set_buffer replaces it. The new pointers go
  // into a map element, which stays at its address while other files are added.
  g_stack.push_back({s.buf_start, s.cursor, s.buf_end, s.pos_base});
  const auto* p = reinterpret_cast<const uint8_t*>(it->second.c_str());
  scanner_set_buffer(p, p + it->second.size(), 50000);
  return true;
}
bool fake_close() {
  // False means that no include is open and the outermost text has ended. Otherwise the saved
  // cursor comes back and scanning goes on right behind the include directive.
  if (g_stack.empty()) return false;
  Saved sv = g_stack.back();
  g_stack.pop_back();
  ScanState& s = scan();
  s.buf_start = sv.start;
  s.cursor = sv.cursor;
  s.buf_end = sv.end;
  s.pos_base = sv.base;
  return true;
}

class Directives : public ::testing::Test {
 protected:
  void SetUp() override {
    scanner_init();
    scanner_reset_state();
    scan().switches = scan_sw::DEFAULT;
    scan().listing = 0;
    scan().enum_size = 1;
    old_ = set_report_sink(&sink_);
    g_world = &world_;
    g_stack.clear();
    DirectiveHooks& h = directive_hooks();
    // Starts from empty hooks so that nothing set elsewhere survives in a member this fixture does
    // not assign.
    h = DirectiveHooks{};
    h.symbol_test = fake_test;
    h.symbol_define = fake_define;
    h.symbol_undefine = fake_undefine;
    h.add_object_file = fake_object;
    h.add_resource_file = fake_resource;
    h.open_include = fake_open;
    h.close_include = fake_close;
  }
  void TearDown() override {
    // The hooks go first, since the fakes behind them need g_world.
    directive_hooks() = DirectiveHooks{};
    set_report_sink(old_);
    g_world = nullptr;
  }
  // Identifier texts (and '?' for other tokens) up to EOF; "!" on abort.
  std::string words(const std::string& text) {
    // The scanner keeps raw pointers into the text, so the copy lives in the fixture and stays
    // valid after this call returns.
    text_ = text;
    const auto* p = reinterpret_cast<const uint8_t*>(text_.c_str());
    scanner_set_buffer(p, p + text_.size(), 0);
    std::string out;
    try {
      // The limit of 200 tokens ends the loop even if the scanner does not reach the end of the
      // text.
      for (int i = 0; i < 200 && next_token() != TK_EOF; ++i) {
        if (!out.empty()) out += ' ';
        out += scan().kind == TK_IDENT ? std::string(scan().ident, scan().ident_len) : "?";
      }
    } catch (const FrontendAbort&) {
      // The blank is added even when no token came before, hence the expected " !" for an
      // immediate abort.
      out += " !";
    }
    return out;
  }
  std::vector<std::string> texts() const {
    std::vector<std::string> t;
    for (auto& m : sink_.messages) t.push_back(std::string(m.is_error ? "E:" : "W:") + m.text);
    return t;
  }

  RecordingSink sink_;
  ReportSink* old_ = nullptr;
  FakeWorld world_;
  std::string text_;
};

TEST_F(Directives, orvpc_frontend_SwitchLists) {
  uint32_t base = scan().switches & ~(scan_sw::R | scan_sw::I | scan_sw::B);
  scan().switches = base | scan_sw::I;
  words("{$R+,I-} a");
  EXPECT_EQ(scan().switches, base | scan_sw::R);
  scan().switches = base | scan_sw::I;
  // A blank before the comma is accepted and both entries take effect; a blank after it stops the
  // scan.
  words("{$R+ ,I-}");
  EXPECT_EQ(scan().switches, base | scan_sw::R);
  EXPECT_TRUE(sink_.messages.empty());
  EXPECT_EQ(words("{$R+, I-}"), " !");
  EXPECT_EQ(texts().back(), "E:Invalid pragma directive");
  scan().switches = base;
  // A missing sign draws a warning, yet B ends up on.
  words("{$B}");
  EXPECT_EQ(scan().switches & scan_sw::B, scan_sw::B);
  EXPECT_EQ(texts().back(), "W:Invalid option value. + or - required");
  words("{$OPT-}");
  EXPECT_EQ(scan().switches & 0x600, 0u);
  words("{$OPTR+}{$F+}");
  // Both 0x600 bits were just cleared, so the expected 0x40200 shows exactly what these two
  // directives add: 0x200 and 0x40000, but not 0x400.
  EXPECT_EQ(scan().switches & 0x40600, 0x40200u);
  words("{$FOO+}");
  EXPECT_EQ(texts().back(), "W:Unknown option FOO");
  uint32_t before = scan().switches;
  words("{$S+}");
  EXPECT_EQ(scan().switches, before);
}

TEST_F(Directives, orvpc_frontend_ParameterSwitches) {
  scan().switches &= ~scan_sw::L;
  // A sign after L or R makes it a switch, a name makes it a file request. The include that cannot
  // be opened is reported but does not stop the scan: the directives behind it still set listing
  // and enum_size.
  words("{$L+} {$L mod.obj} {$R res} (*$R other*) {$TR t.inc} {$DA} {$Z2}");
  EXPECT_EQ(scan().switches & scan_sw::L, scan_sw::L);
  EXPECT_EQ(world_.objects, std::vector<std::string>{"mod.obj"});
  EXPECT_EQ(world_.resources, (std::vector<std::string>{"res", "other"}));
  EXPECT_EQ(world_.includes, std::vector<std::string>{"t.inc"});
  EXPECT_EQ(texts(), std::vector<std::string>{"E:include file t.inc not opened"});
  EXPECT_EQ(scan().listing, 1);
  EXPECT_EQ(scan().enum_size, 2);
  words("{$NODA}{$Z4}");
  EXPECT_EQ(scan().listing, 0);
  EXPECT_EQ(scan().enum_size, 4);
}

TEST_F(Directives, orvpc_frontend_IncludeResumesAfterDirective) {
  world_.files["defs.inc"] = "x {$I deeper} y";
  world_.files["deeper"] = "z";
  // The outer text gives A, defs.inc gives X, the nested file Z, then Y follows from the rest of
  // defs.inc. After B the second include of the same file gives Z again, and C ends the text.
  EXPECT_EQ(words("a {$I defs.inc} b (*$I deeper*) c"), "A X Z Y B Z C");
  EXPECT_EQ(world_.includes, (std::vector<std::string>{"defs.inc", "deeper", "deeper"}));
  EXPECT_EQ(words("a {$I nothere} b"), "A B");
  EXPECT_EQ(texts(), std::vector<std::string>{"E:include file nothere not opened"});
}

struct CondCase {
  const char* text;
  const char* defined;  // symbol defined before scanning, or ""
  const char* words;
};

class Conditionals : public Directives, public ::testing::WithParamInterface<CondCase> {};

TEST_P(Conditionals, Regions) {
  // An empty name means that no symbol is defined.
  if (*GetParam().defined) world_.symbols[GetParam().defined] = 1;
  EXPECT_EQ(words(GetParam().text), GetParam().words) << GetParam().text;
}

// In skipped text, comments and single-quoted strings hide an {$ENDIF}, but a lone double quote
// does not. Nested conditions are counted, so an inner {$ELSE} does not end the outer skip, and a
// {$DEFINE} there has no effect. A second {$ELSE} switches off again. For IFOPT, a symbol with the
// option's name turns the result to false: FOO+ holds while FOO is undefined and fails once it is
// defined. A region still open at the end of the text aborts.
INSTANTIATE_TEST_SUITE_P(
    orvpc_frontend, Conditionals,
    ::testing::Values(
        CondCase{"{$IFDEF X} a {$ELSE} b {$ENDIF}", "X", "A"},
        CondCase{"{$IFDEF X} a {$ELSE} b {$ENDIF}", "", "B"},
        CondCase{"{$IFNDEF X} a {$ELSE} b {$ENDIF}", "", "A"},
        CondCase{"{$IFDEF X} a {$IFDEF Y} b {$ELSE} c {$ENDIF} d {$ELSE} e {$ENDIF} f", "", "E F"},
        CondCase{"{$IFDEF X} {$IFNDEF Y} a {$ELSE} b {$ENDIF} {$ELSE} c {$ELSE} d {$ENDIF}", "", "C"},
        CondCase{"{$IFDEF X} // {$ENDIF}\n a {$ENDIF} b", "", "B"},
        CondCase{"{$IFDEF X} -- {$ENDIF}\n a {$ENDIF} b", "", "B"},
        CondCase{"{$IFDEF X} '{$ENDIF}' a {$ENDIF} b", "", "B"},
        CondCase{"{$IFDEF X} \"{$ENDIF} b", "", "B"},
        CondCase{"{$IFDEF X} /* {$ENDIF} */ a {$ENDIF} b", "", "B"},
        CondCase{"{$IFDEF X} ( a * b \x1A {$ENDIF} c", "", "C"},
        CondCase{"{$IFDEF X} {$FOO+} {$DEFINE Y} {$ENDIF} {$IFDEF Y} a {$ENDIF} b", "", "B"},
        CondCase{"{$DEFINE Y} {$IFDEF Y} a {$ENDIF} {$UNDEF Y} {$IFDEF Y} b {$ENDIF}", "", "A"},
        CondCase{"{$IFOPT R-} a {$ENDIF}", "", "A"},
        CondCase{"{$IFOPT R+} a {$ENDIF} b", "", "B"},
        CondCase{"{$R+}{$IFOPT R+} a {$ENDIF} b", "", "A B"},
        CondCase{"{$IFOPT R-} a {$ENDIF} b", "R", "B"},
        CondCase{"{$IFOPT FOO+} a {$ENDIF} b", "", "A B"},
        CondCase{"{$IFOPT FOO+} a {$ENDIF} b", "FOO", "B"},
        CondCase{"{$IFDEF X} a {$ENDIF", "", " !"},
        CondCase{"{$IFDEF X}{$IFDEF Y}{$ENDIF}", "", " !"}));

TEST_F(Directives, orvpc_frontend_UndefUnknownWarns) {
  words("{$UNDEF NOPE}");
  EXPECT_EQ(texts(), std::vector<std::string>{"W:Symbol NOPE not defined"});
}

TEST_F(Directives, orvpc_frontend_SkippedWarningsSuppressed) {
  // The same {$FOO+} outside a skipped region warns about an unknown option.
  words("{$IFDEF X}{$FOO+}{$ENDIF}");
  EXPECT_TRUE(texts().empty());
}

TEST_F(Directives, orvpc_frontend_LookaheadStopsAtDirective) {
  text_ = "; {$R+} stdcall";
  const auto* p = reinterpret_cast<const uint8_t*>(text_.c_str());
  scanner_set_buffer(p, p + text_.size(), 0);
  scan().switches &= ~scan_sw::R;
  // In this mode the directive acts as the end of the text: the cursor stays on its brace and R is
  // still off. Once the mode is cleared, the next call runs the directive and delivers the word
  // behind it.
  scan().lookahead_mode = 1;
  EXPECT_EQ(next_token(), TK_SEMI);
  EXPECT_EQ(next_token(), TK_EOF);
  EXPECT_EQ(*scan().cursor, '{');
  EXPECT_EQ(scan().switches & scan_sw::R, 0u);
  scan().lookahead_mode = 0;
  EXPECT_EQ(next_token(), TK_IDENT);
  EXPECT_EQ(scan().switches & scan_sw::R, scan_sw::R);
}

TEST_F(Directives, orvpc_frontend_SystemDirectiveMakesPercentALetter) {
  EXPECT_EQ(words("{$SYSTEM} %INT64_ADD"), "%INT64_ADD");
  // Takes the letter class away from the percent sign again, so the same character now aborts the
  // scan.
  reset_phase_char_classes();
  EXPECT_EQ(words("%X"), " !");
}

TEST_F(Directives, orvpc_frontend_MarksRestoreTokenAndSwitches) {
  text_ = "A . {$R-}{$DEFINE Q} B";
  const auto* p = reinterpret_cast<const uint8_t*>(text_.c_str());
  scanner_set_buffer(p, p + text_.size(), 0);
  scan().switches |= scan_sw::R;
  next_token();
  // The mark is taken on A. The two tokens read after it pass the period and run both directives
  // on the way to B, so the restore has a switch change to undo.
  ScannerMark m = scanner_save_state();
  next_token();
  next_token();
  EXPECT_EQ(scan().switches & scan_sw::R, 0u);
  scanner_restore_state(m);
  EXPECT_EQ(scan().kind, TK_IDENT);
  EXPECT_EQ(std::string(scan().ident, scan().ident_len), "A");
  EXPECT_EQ(scan().token_line, 0u);
  EXPECT_EQ(scan().switches & scan_sw::R, scan_sw::R);
  EXPECT_EQ(world_.symbols.count("Q"), 1u);  // symbols are not undone
}

TEST_F(Directives, orvpc_frontend_MarkInSkippedRegionIsInternalError) {
  // Set by hand to pretend that the scanner is inside a skipped region, where saving a mark is
  // refused.
  scan().skip = 1;
  EXPECT_THROW(scanner_save_state(), FrontendAbort);
  EXPECT_EQ(texts().back(), "E:Assertion error in line #181 of module SCAN");
}

}  // namespace
}  // namespace orvpc
