// Declaration sections, routine headings and typed constants parsed from
// source text in an image that holds the built-in block of SYSTEM, with
// the expression parser and code generator of the front end.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "codegen/code_gen.h"
#include "frontend/decl.h"
#include "frontend/expr_parse.h"
#include "frontend/ident.h"
#include "frontend/objects.h"
#include "frontend/type_parser.h"
#include "frontend/types.h"
#include "frontend/units.h"
#include "link/omf_import.h"
#include "image_fixture.h"
#include "parse_fixture.h"

namespace orvpc {
namespace {

// Each test parses source text into a fresh image named SYSTEM and then reads the records the
// parser wrote there, by offset. The parser keeps its state in globals, so SetUp and TearDown both
// put them back to their defaults. Messages collect in sink_, and several parses in one test add
// to the same image unless reset() comes between them.
class orvpc_frontend_decl : public test::ImageFixture {
 protected:
  void SetUp() override {
    ImageFixture::SetUp();
    sink_.messages.clear();
    start_image("SYSTEM");
    saved_switches_ = scan().switches;
    // Range and overflow checks start switched off whatever start_image left, so generated code
    // and messages do not depend on it.
    scan().switches &= ~(scan_sw::R | scan_sw::Q);
    expr_state() = ExprParseState{};
    expr_pool_clear();
    type_parser_state() = TypeParserState{};
    frame_state() = FrameState{};
    decl_state() = DeclState{};
    const_block_buffer() = ConstBlockBuffer{};
  }
  // A parse abandoned by an exception can stop in the middle of a section, so scanner and parser
  // state are put back here before the base class takes the image down.
  void TearDown() override {
    scan().switches = saved_switches_;
    reset_phase_char_classes();
    expr_pool_clear();
    type_parser_state() = TypeParserState{};
    frame_state() = FrameState{};
    decl_state() = DeclState{};
    ImageFixture::TearDown();
  }

  // A fresh image and state for the next case of a table.
  void reset() {
    // The switches go back to their defaults as well, and sink_ is emptied. A test that needs a
    // switch or a frame level must set it after this call.
    TearDown();
    SetUp();
  }
  // The text is held in a member because the scanner goes on reading it after this function has
  // returned.
  void source(const std::string& text) { test::scan_source(text_, text); }
  // Parses declarations; false when the parse was abandoned.
  bool parse(const std::string& text) {
    // True means only that the parser reached the end of the text. Errors that do not stop it are
    // still in sink_, so callers check messages() too.
    source(text);
    try {
      decl_section_loop();
    } catch (const FrontendAbort&) {
      return false;
    }
    EXPECT_EQ(scan().kind, TK_EOF) << text;
    return true;
  }
  // Messages that are not errors are accepted. The ASSERT leaves only this helper, and the calling
  // test goes on.
  void parse_ok(const std::string& text) {
    ASSERT_TRUE(parse(text)) << messages() << " at " << scan().token_position;
    EXPECT_EQ(sink_.errors(), 0) << messages();
  }
  std::string messages() const { return test::plain_messages(sink_); }
  // Entry of a name in the current image, 0 when absent.
  uint32_t find(const char* name) {
    // Names are passed in upper case, the form in which the image holds them. An entry found in
    // another image counts as absent. The call moves the shared current identifier and last
    // lookup, which some tests go on to use.
    set_current_identifier(name);
    if (!lookup_identifier() || last_lookup().img != cur_image().img) return 0;
    return last_lookup().offs;
  }
  uint32_t word(uint32_t off) { return cimg().u32(off); }
  uint32_t flags(uint32_t e) { return word(e + idf::FLAGS); }
  EntryRef type_of(uint32_t e) { return load_ref(cimg(), e + idf::TYPE); }
  // This is the unit half of an EntryRef to something declared in the image under test.
  uint32_t own() { return cimg().u32(hdr::FIRST_UNIT_ENTRY); }

  // Bytes of the typed constant or initialised variable `name`.
  std::vector<uint8_t> const_bytes(const char* name) {
    uint32_t e = find(name);
    EXPECT_NE(e, 0u) << name;
    if (!e) return {};
    uint32_t block = word(e + idf::DATA_BLOCK);
    uint32_t size = type_size(type_of(e));
    std::vector<uint8_t> out(size);
    cimg().get_bytes(word(block + cb::BYTES) + word(e + idf::ADDRESS), out.data(), size);
    return out;
  }
  struct Fixup {
    uint8_t tag;
    uint32_t offs;
    EntryRef target;
  };
  // The list is walked from its head, and new fixups are put in front, so index 0 is the one made
  // last.
  std::vector<Fixup> fixups_of_block(uint32_t block) {
    std::vector<Fixup> out;
    for (uint32_t f = word(block + cb::FIXUPS); f; f = word(f + fx::NEXT))
      out.push_back({cimg().u8(f), word(f + fx::OFFS), load_ref(cimg(), f + fx::SEG_OFFS)});
    return out;
  }
  std::string cstr(uint32_t off) { return cimg().cstr(off); }

  std::string text_;
  uint32_t saved_switches_ = 0;
};

// ---- LABEL ----------------------------------------------------------------------------

TEST_F(orvpc_frontend_decl, LabelsAreNamedByFourDigitNumbers) {
  // A number is padded to four digits, so 7 is found as 0007, and 0010 stays as written.
  parse_ok("LABEL 7, 0010, done;");
  for (const char* name : {"0007", "0010", "DONE"}) {
    uint32_t e = find(name);
    ASSERT_NE(e, 0u) << name;
    EXPECT_EQ(flags(e), idf::F_LABEL);
    // The labels are declared but not placed in code, and this is the address they hold until
    // then.
    EXPECT_EQ(word(e + idf::LABEL_ADDRESS), 0x80000000u);
    EXPECT_NE(word(e + idf::LABEL), 0u);
  }
  EXPECT_TRUE(decl_state().block_has_labels);
}

// 10 and 0010 become the same name, which is reported without stopping the parse. 9999 is the
// largest number that fits four digits; 10000 ends the parse.
TEST_F(orvpc_frontend_decl, LabelErrors) {
  struct Case {
    const char* text;
    bool completes;
    const char* message;
  } cases[] = {
      {"LABEL 10, 0010;", true, "Duplicate identifier: 0010"},
      {"LABEL 10000;", false, "label number must be less than 10000"},
      {"LABEL 9999;", true, ""},
      {"LABEL 'x';", false, "Syntax error: expected label number or identifier"},
  };
  for (const Case& c : cases) {
    reset();
    EXPECT_EQ(parse(c.text), c.completes) << c.text;
    EXPECT_EQ(messages(), c.message) << c.text;
  }
}

// ---- CONST ----------------------------------------------------------------------------

TEST_F(orvpc_frontend_decl, UntypedConstantsKeepTheirValueRecord) {
  // The second constant uses the first: 5 * 3 + 1 gives 16, stored as a plain constant.
  parse_ok("CONST a = 5; b = a * 3 + 1;");
  uint32_t b = find("B");
  ASSERT_NE(b, 0u);
  EXPECT_EQ(flags(b), idf::F_CONST);
  uint32_t rec = word(b + idf::VALUE);
  EXPECT_EQ(cimg().i32(rec + cval::VALUE), 16);
  EXPECT_EQ(cimg().u8(rec + cval::TAG_WORDS), static_cast<uint8_t>(expr_tag::CONST));
  EXPECT_EQ(word(rec + cval::POSITION), 0u);  // no position kept
}

TEST_F(orvpc_frontend_decl, BuiltinBindsSlots) {
  parse_ok("{$SYSTEM} CONST x %BUILTIN 5 : LONGINT = 1;");
  uint32_t x = find("X");
  ASSERT_NE(x, 0u);
  // The slot holds the offset of the entry itself, so other code can reach the constant without a
  // lookup by name.
  EXPECT_EQ(word(sys::slot(5)), x);
  EXPECT_EQ(flags(x), idf::F_VAR);
  // routine headings of an interface part
  cur_image().chunks_on = true;
  parse_ok("{$SYSTEM} PROCEDURE w; %BUILTIN 7; FUNCTION v: LONGINT; %BUILTIN 8;");
  cur_image().chunks_on = false;
  EXPECT_EQ(word(sys::slot(7)), find("W"));
  EXPECT_EQ(word(sys::slot(8)), find("V"));
  // In an interface part a heading stands without a body, so the routine counts as forward.
  EXPECT_TRUE(proc_is_forward(EntryRef{find("W"), own()}));
}

// Slots 1 to 121 are accepted, and the rows try 0, 122 and a second use of 121. The constant is
// declared even if its slot is refused.
TEST_F(orvpc_frontend_decl, BuiltinMessagesDoNotStopTheSection) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"{$SYSTEM} CONST x %BUILTIN 0 : LONGINT = 1;", "Illegal built-in const #0"},
      {"{$SYSTEM} CONST x %BUILTIN 122 : LONGINT = 1;", "Illegal built-in const #122"},
      {"{$SYSTEM} CONST x %BUILTIN 121 : LONGINT = 1; CONST y %BUILTIN 121 : LONGINT = 2;",
       "built_in const #121 already defined"},
  };
  for (const Case& c : cases) {
    reset();
    EXPECT_TRUE(parse(c.text)) << c.text;
    EXPECT_EQ(messages(), c.message) << c.text;
    EXPECT_NE(find("X"), 0u);
  }
}

// The value is a signed 32-bit number, so $FFFFFFFF and -1 give the same result. A real constant
// is refused by an exception, caught here directly because decl_section_loop is not involved.
TEST_F(orvpc_frontend_decl, DiscreteConstants) {
  EntryRef t;
  source("-1");
  EXPECT_EQ(decl_eval_discrete_const(&t, expr_parse), -1);
  EXPECT_EQ(type_kind(t), TYPE_ORDINAL);
  source("$FFFFFFFF");
  EXPECT_EQ(decl_eval_discrete_const(&t, expr_parse), -1);
  source("1.5");
  EXPECT_THROW(decl_eval_discrete_const(&t, expr_parse), FrontendAbort);
  EXPECT_EQ(messages(), "expression of discrete type required");
}

// ---- TYPE -----------------------------------------------------------------------------

TEST_F(orvpc_frontend_decl, ForwardPointerResolvedAtSectionEnd) {
  // T is unknown when P and Q are read. Both pointers wait for it and are filled in when the
  // section ends, after which their pending position is zero.
  parse_ok("TYPE P = ^T; Q = ^T; T = RECORD x: LONGINT END;");
  EntryRef t = type_of(find("T"));
  EXPECT_EQ(type_kind(t), TYPE_RECORD);
  EXPECT_EQ(word(t.offs + td::NAME_ID), find("T"));
  for (const char* p : {"P", "Q"}) {
    EntryRef pt = type_of(find(p));
    EXPECT_EQ(load_ref(cimg(), pt.offs + td::TARGET), t) << p;
    EXPECT_EQ(word(pt.offs + td::PENDING_POS), 0u) << p;
  }
  EXPECT_EQ(flags(find("T")), idf::F_TYPE);
}

// When the section does not declare the awaited name itself, the pointer falls back to a type of
// an enclosing scope.
TEST_F(orvpc_frontend_decl, ForwardPointerToAnOuterType) {
  uint32_t outer = declare("T", idf::F_TYPE);
  store_ref(cimg(), outer + idf::TYPE, system_ref(sys::WORD));
  // Moving the scope start to the newest entry puts T outside the current scope, as if an outer
  // block had declared it.
  scope().scope_start = cimg().u32(hdr::NEWEST_ID);
  parse_ok("TYPE P = ^T; Q = T;");
  EXPECT_EQ(load_ref(cimg(), type_of(find("P")).offs + td::TARGET), system_ref(sys::WORD));
  EXPECT_EQ(type_of(find("Q")), system_ref(sys::WORD));
  EXPECT_EQ(find("T"), outer);  // the placeholder is gone
}

TEST_F(orvpc_frontend_decl, TypeSectionErrors) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"TYPE P = ^U;", "undefined forward type reference U"},
      {"TYPE A = LONGINT; A = WORD;", "duplicate identifier A"},
  };
  for (const Case& c : cases) {
    reset();
    EXPECT_FALSE(parse(c.text)) << c.text;
    EXPECT_EQ(messages(), c.message) << c.text;
  }
}

// INTERFACE followed directly by a semicolon announces a type; INTERFACE END is a complete, empty
// one. An announcement still open at the end of the section stops the parse, and the one made last
// is reported first.
TEST_F(orvpc_frontend_decl, ForwardInterfaces) {
  parse_ok("TYPE I = INTERFACE; J = INTERFACE END; I = INTERFACE PROCEDURE p; END;");
  EntryRef i = type_of(find("I"));
  EXPECT_EQ(type_kind(i), TYPE_INTERFACE);
  EXPECT_NE(word(i.offs + ifct::FIRST_MEMBER), 0u);
  EXPECT_EQ(pending_forward_interfaces(), 0u);
  reset();
  EXPECT_FALSE(parse("TYPE I = INTERFACE; K = INTERFACE; X = LONGINT;"));
  EXPECT_EQ(messages(), "undefined forward type reference K|undefined forward type reference I");
}

// The type's own name is used before its record is finished, so the parameter and the result must
// be pointed at the finished type afterwards.
TEST_F(orvpc_frontend_decl, UsesOfATypeInItsOwnDefinitionArePatched) {
  parse_ok("TYPE PR = PROCEDURE (x: PR); F = FUNCTION: F;");
  EntryRef pr = type_of(find("PR"));
  uint32_t param = word(pr.offs + pt::FIRST_PARAM);
  EXPECT_EQ(load_ref(cimg(), param + param::TYPE), pr);
  EntryRef f = type_of(find("F"));
  EXPECT_EQ(load_ref(cimg(), f.offs + pt::RESULT), f);
}

// In SYSTEM, a declaration of %VARIANT sets the size of the built-in type: two DOUBLE fields make
// 16 bytes.
TEST_F(orvpc_frontend_decl, VariantTypeSizeInSystem) {
  parse_ok("{$SYSTEM} TYPE %VARIANT = RECORD a, b: DOUBLE END;");
  EXPECT_EQ(type_size(system_ref(sys::VARIANT)), 16u);
}

// ---- VAR ------------------------------------------------------------------------------

TEST_F(orvpc_frontend_decl, UnitLevelVariablesAndAlignment) {
  // With A on, the LONGINT after a one-byte CHAR moves up to offset 4 and the block takes 8 bytes.
  // With A off it follows at offset 1, for 5 bytes in all.
  struct Case {
    bool align;
    uint32_t i_offset, size;
    uint8_t alignment;
  } cases[] = {{true, 4, 8, 4}, {false, 1, 5, 0}};
  for (const Case& c : cases) {
    reset();
    if (c.align) scan().switches |= scan_sw::A;
    else scan().switches &= ~scan_sw::A;
    parse_ok("VAR c: CHAR; i: LONGINT;");
    uint32_t ch = find("C"), i = find("I");
    EXPECT_EQ(word(ch + idf::ADDRESS), 0u);
    EXPECT_EQ(word(i + idf::ADDRESS), c.i_offset);
    // Level 0xFF marks a variable of the unit; a local carries the level of its routine instead.
    EXPECT_EQ(cimg().u8(i + idf::LEVEL), 0xFF);
    uint32_t block = word(i + idf::DATA_BLOCK);
    EXPECT_EQ(block, word(ch + idf::DATA_BLOCK));
    EXPECT_EQ(word(i + idf::DATA_UNIT), own());
    EXPECT_EQ(word(block + cb::SIZE), c.size);
    EXPECT_EQ(cimg().u8(block + cb::ALIGN), c.alignment);
    // Variables without an initial value take up size but have no stored bytes.
    EXPECT_EQ(word(block + cb::BYTES), 0u);
  }
}

// An offset lies 4 below the frame size reached so far. With A on, 2 bytes take 4 and give -8, and
// 1 more byte takes 4 and gives -12. With A off a byte takes just 1: the size is 9 and the offset
// -13.
TEST_F(orvpc_frontend_decl, LocalsTakeFrameSlots) {
  scan().switches |= scan_sw::A;
  frame_state().level = 1;
  EXPECT_EQ(decl_alloc_local(2), -8);
  EXPECT_EQ(decl_alloc_temp(1), -12);
  scan().switches &= ~scan_sw::A;
  EXPECT_EQ(decl_alloc_local(1), -13);
  EXPECT_EQ(frame_state().max_size, 9u);

  // A new frame starts from size zero, so the offsets begin at -8 again.
  frame_state() = FrameState{1, 0, 0};
  scan().switches |= scan_sw::A;
  parse_ok("VAR w: WORD; l: LONGINT;");
  EXPECT_EQ(cimg().i32(find("W") + idf::ADDRESS), -8);
  EXPECT_EQ(cimg().i32(find("L") + idf::ADDRESS), -12);
  EXPECT_EQ(cimg().u8(find("W") + idf::LEVEL), 1);
}

// Each array has 0x80000000 bytes, so two of them already pass the 32-bit range. For locals, the
// second block of 0x40000000 brings the frame to 0x80000000, too far for a signed offset.
TEST_F(orvpc_frontend_decl, SizesThatWouldWrapAreRefused) {
  EXPECT_FALSE(parse("VAR a, b, c: ARRAY [0..$7FFFFFFF] OF BYTE;"));
  EXPECT_EQ(messages(), "data section overflow");
  reset();
  // The frame state was cleared by reset(), so the level has to be set again before locals can be
  // allocated.
  frame_state().level = 1;
  decl_alloc_local(0x40000000);
  EXPECT_THROW(decl_alloc_local(0x40000000), FrontendAbort);
  EXPECT_EQ(messages(), "stack frame overflow");
}

// The segment is shifted left by four bits and the offset is or-ed in. For $B800:$8000 that bit is
// already set in 0xB8000, so the result stays the same, where an addition would give 0xC0000. A
// single number is taken as it stands.
TEST_F(orvpc_frontend_decl, AbsoluteAddressesOrTheParts) {
  parse_ok("VAR b: BYTE ABSOLUTE $B800:0; c: BYTE ABSOLUTE $B800:$8000; d: WORD ABSOLUTE $400;");
  for (const char* name : {"B", "C"}) {
    EXPECT_EQ(word(find(name) + idf::ADDRESS), 0xB8000u) << name;
    EXPECT_EQ(flags(find(name)), idf::F_VAR | idf::F_ABSOLUTE) << name;
  }
  EXPECT_EQ(word(find("D") + idf::ADDRESS), 0x400u);
}

// The alias takes over address, block and unit of y but keeps its own type. With x declared first,
// y is not at address 0, so an alias that was never filled in would show. An expression such as x
// + 1 is not a variable and stops the parse.
TEST_F(orvpc_frontend_decl, AbsoluteOnAVariableAliasesIt) {
  parse_ok("VAR x: LONGINT; y: LONGINT; z: WORD ABSOLUTE y;");
  uint32_t y = find("Y"), z = find("Z");
  for (uint32_t w : {idf::ADDRESS, idf::DATA_BLOCK, idf::DATA_UNIT}) EXPECT_EQ(word(z + w), word(y + w));
  EXPECT_EQ(cimg().u8(z + idf::LEVEL), 0xFF);
  EXPECT_EQ(type_of(z), system_ref(sys::WORD));
  EXPECT_FALSE(parse("VAR q: LONGINT ABSOLUTE x + 1;"));
  EXPECT_EQ(sink_.messages.back().text, "base of absolute must be variable");
}

// In an interface part the value is stored as data. Each name gets its own copy in a block of its
// own.
TEST_F(orvpc_frontend_decl, InitialisedVariablesInAnInterfaceAreTypedConstants) {
  cur_image().chunks_on = true;
  parse_ok("VAR a, b: LONGINT = 5;");
  cur_image().chunks_on = false;
  for (const char* name : {"A", "B"}) EXPECT_EQ(const_bytes(name), (std::vector<uint8_t>{5, 0, 0, 0})) << name;
  EXPECT_NE(word(find("A") + idf::DATA_BLOCK), word(find("B") + idf::DATA_BLOCK));
}

// Outside an interface part the value is written by generated code, so the test looks at the bytes
// emitted since the parse began.
TEST_F(orvpc_frontend_decl, InitialisedVariablesElsewhereAreAssigned) {
  CodeGen& gen = code_generator();
  // The code generator is shared and may already hold code, so the position is noted before the
  // parse.
  uint32_t before = gen.code.cursor();
  parse_ok("VAR a, b: LONGINT = 5;");
  EXPECT_GT(gen.code.cursor(), before);
  std::string code;
  for (uint32_t p = before; p < gen.code.cursor(); ++p) {
    // Two digits, a space and the closing zero: each code byte takes three characters of the text.
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02X ", gen.code.at(p));
    code += hex;
  }
  // MOV [a], 5 first, then b from a
  EXPECT_EQ(code.substr(0, 6), "C7 05 ") << code;
  // Character 18 is byte 6: the immediate value follows the two opcode bytes and the four-byte
  // address.
  EXPECT_EQ(code.substr(18, 12), "05 00 00 00 ") << code;
  EXPECT_EQ(word(find("B") + idf::ADDRESS), 4u);
  EXPECT_EQ(word(word(find("A") + idf::DATA_BLOCK) + cb::BYTES), 0u);  // not stored data
}

TEST_F(orvpc_frontend_decl, VarNeedsColonAfterNames) {
  EXPECT_FALSE(parse("VAR a b: LONGINT;"));
  EXPECT_EQ(messages(), "Syntax error: expected ',' or ':'");
}

// ---- typed constants ------------------------------------------------------------------

TEST_F(orvpc_frontend_decl, ArrayConstants) {
  // An ellipsis repeats the last value up to the end of its own dimension: (1, 2, ...) fills five
  // places as 1, 2, 2, 2, 2, and (4, ...) fills only the second row.
  parse_ok("CONST a: ARRAY [1..5] OF BYTE = (1, 2, ...); s: ARRAY [0..3] OF CHAR = 'abcd';"
           " m: ARRAY [0..1, 0..2] OF BYTE = ((1, 2, 3), (4, ...));");
  EXPECT_EQ(const_bytes("A"), (std::vector<uint8_t>{1, 2, 2, 2, 2}));
  EXPECT_EQ(const_bytes("S"), (std::vector<uint8_t>{'a', 'b', 'c', 'd'}));
  EXPECT_EQ(const_bytes("M"), (std::vector<uint8_t>{1, 2, 3, 4, 4, 4}));
  // one data block for the section, the constants one after another
  EXPECT_EQ(word(find("A") + idf::DATA_BLOCK), word(find("S") + idf::DATA_BLOCK));
  // The first array has five bytes, and the next constant follows without a gap.
  EXPECT_EQ(word(find("S") + idf::ADDRESS), 5u);
}

// Too few values stop at the missing comma, since only an ellipsis may leave some out, and too
// many at the missing bracket.
TEST_F(orvpc_frontend_decl, TypedConstantErrors) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"CONST a: ARRAY [1..5] OF BYTE = (1, 2, 3);", "Syntax error: expected ','"},
      {"CONST a: ARRAY [1..2] OF BYTE = (1, 2, 3);", "Syntax error: expected ')'"},
      {"CONST r: RECORD x, y: LONGINT END = (x: 1; x: 2);", "this memory field already initialized"},
      {"CONST r: RECORD x, y: LONGINT END = (z: 1);", "field Z not found in record"},
      {"VAR g: FILE; CONST f: FILE = g;", "constant of this type not allowed"},
  };
  for (const Case& c : cases) {
    reset();
    EXPECT_FALSE(parse(c.text)) << c.text;
    ASSERT_FALSE(sink_.messages.empty()) << c.text;
    EXPECT_EQ(sink_.messages.back().text, c.message) << c.text;
  }
}

// Fields are set by name, and the ones left out stay zero. An empty list is allowed and zeroes the
// whole record.
TEST_F(orvpc_frontend_decl, RecordConstantsByFieldName) {
  parse_ok("CONST r: RECORD x, y: LONGINT END = (y: 2); e: RECORD x: WORD END = ();");
  EXPECT_EQ(const_bytes("R"), (std::vector<uint8_t>{0, 0, 0, 0, 2, 0, 0, 0}));
  EXPECT_EQ(const_bytes("E"), (std::vector<uint8_t>{0, 0}));
}

// An object without virtual methods is stored like a record and needs no fixup. The later parses
// run in the same image, so O is still known to them.
TEST_F(orvpc_frontend_decl, ObjectConstants) {
  parse_ok("TYPE O = OBJECT a, b: LONGINT; PROCEDURE m; END; CONST oc: O = (b: 3);");
  EXPECT_EQ(const_bytes("OC"), (std::vector<uint8_t>{0, 0, 0, 0, 3, 0, 0, 0}));
  EXPECT_TRUE(fixups_of_block(word(find("OC") + idf::DATA_BLOCK)).empty());
  EXPECT_FALSE(parse("CONST od: O = (m: 1);"));
  EXPECT_EQ(sink_.messages.back().text, "M is not a data field");
  EXPECT_FALSE(parse("CONST oe: O = (z: 1);"));
  EXPECT_EQ(sink_.messages.back().text, "field Z not found in object");
}

// The field for the table address is not named in the constant, so the parser adds a fixup to the
// object's VMT block.
TEST_F(orvpc_frontend_decl, ObjectConstantWithAVmtPointsAtIt) {
  parse_ok("TYPE V = OBJECT a: LONGINT; PROCEDURE m; VIRTUAL; END; CONST ov: V = (a: 1);");
  EntryRef v = type_of(find("V"));
  ASSERT_TRUE(cimg().u8(v.offs + objt::FLAGS) & objt::HAS_VMT);
  uint32_t field = word(v.offs + objt::VMT_POINTER);
  std::vector<Fixup> f = fixups_of_block(word(find("OV") + idf::DATA_BLOCK));
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].tag, 9);
  // A fixup records the offset just behind the four bytes it patches, here and in the tests below.
  EXPECT_EQ(f[0].offs, field + 4);
  EXPECT_EQ(f[0].target, load_ref(cimg(), v.offs + objt::VMT_BLOCK));
  EXPECT_NE(f[0].target.offs, 0u);
  std::vector<uint8_t> bytes = const_bytes("OV");
  // The object has one LONGINT and the pointer, so the LONGINT is at 4 if the pointer comes first,
  // and else at 0.
  EXPECT_EQ(bytes[field == 0 ? 4 : 0], 1);
}

// The number is at 0, the pointer at 4 and the text with its closing zero at 8 to 10, which makes
// 11 bytes. The pointer holds 8, the offset of the text, and its fixup adds the address of the
// same block.
TEST_F(orvpc_frontend_decl, PCharStringIsPlacedBehindWithAFixup) {
  parse_ok("CONST n: LONGINT = 7; p: PCHAR = 'hi';");
  uint32_t p = find("P");
  uint32_t block = word(p + idf::DATA_BLOCK);
  ASSERT_EQ(word(block + cb::SIZE), 11u) << messages();
  std::vector<uint8_t> all(11);
  cimg().get_bytes(word(block + cb::BYTES), all.data(), 11);
  EXPECT_EQ(all, (std::vector<uint8_t>{7, 0, 0, 0, 8, 0, 0, 0, 'h', 'i', 0}));
  std::vector<Fixup> f = fixups_of_block(block);
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].tag, 2);
  EXPECT_EQ(f[0].offs, 8u);
  EXPECT_EQ(f[0].target, (EntryRef{block, own()}));
}

// The three constants lie at 0, 4 and 8. The routine and the address of v each need a fixup,
// ending at 4 and 12, while NIL is plain zero and needs none. A routine is the target by its
// record, with tag 4, a variable by its data block, with tag 2.
TEST_F(orvpc_frontend_decl, ProceduralAndPointerConstants) {
  parse_ok("PROCEDURE pr; EXTERNAL; VAR v: LONGINT;"
           " CONST cp: PROCEDURE = pr; np: PROCEDURE = NIL; pv: POINTER = @v;");
  uint32_t record = word(find("PR") + idf::ROUTINE);
  uint32_t block = word(find("CP") + idf::DATA_BLOCK);
  EXPECT_EQ(const_bytes("CP"), (std::vector<uint8_t>{0, 0, 0, 0}));
  EXPECT_EQ(const_bytes("NP"), (std::vector<uint8_t>{0, 0, 0, 0}));
  std::vector<Fixup> f = fixups_of_block(block);
  ASSERT_EQ(f.size(), 2u);  // newest first
  EXPECT_EQ(f[1].tag, 4);
  EXPECT_EQ(f[1].offs, 4u);
  EXPECT_EQ(f[1].target, (EntryRef{record, own()}));
  EXPECT_EQ(f[0].tag, 2);
  EXPECT_EQ(f[0].offs, 12u);
  EXPECT_EQ(f[0].target, (EntryRef{word(find("V") + idf::DATA_BLOCK), own()}));
}

TEST_F(orvpc_frontend_decl, TypedPointerConstantsTakeNilAndAddresses) {
  parse_ok("VAR v: LONGINT; CONST a: PCHAR = NIL; b: ^LONGINT = NIL; c: ^LONGINT = @v;");
  EXPECT_EQ(const_bytes("A"), (std::vector<uint8_t>{0, 0, 0, 0})) << messages();
  EXPECT_EQ(const_bytes("B"), (std::vector<uint8_t>{0, 0, 0, 0}));
  // The single fixup is that of c at address 8; the two NIL pointers before it add nothing to the
  // list.
  std::vector<Fixup> f = fixups_of_block(word(find("C") + idf::DATA_BLOCK));
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].tag, 2);
  EXPECT_EQ(f[0].offs, 12u);
  EXPECT_EQ(f[0].target, (EntryRef{word(find("V") + idf::DATA_BLOCK), own()}));
}

// The text is turned into the record's binary form. The first three groups are numbers stored with
// the low byte first, so 00112233 becomes 33 22 11 00, and the last eight bytes keep the order in
// which they are written.
TEST_F(orvpc_frontend_decl, GuidConstantsOfTheSystemType) {
  parse_ok("TYPE TGUID = RECORD d1: LONGINT; d2, d3: WORD; d4: ARRAY [0..7] OF BYTE END;"
           " CONST g: TGUID = '{00112233-4455-6677-8899-AABBCCDDEEFF}';");
  EXPECT_EQ(const_bytes("G"), (std::vector<uint8_t>{0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66, 0x88, 0x99,
                                                    0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}));
}

// In a type a caret begins a pointer, but in a constant it forms a control character: ^M is 13 and
// ^A is 1.
TEST_F(orvpc_frontend_decl, CaretCharacterInATypedConstant) {
  parse_ok("CONST c: CHAR = ^M; d: ARRAY [0..1] OF CHAR = (^A, 'z');");
  EXPECT_EQ(const_bytes("C"), (std::vector<uint8_t>{13}));
  EXPECT_EQ(const_bytes("D"), (std::vector<uint8_t>{1, 'z'}));
}

// ---- routine headings --------------------------------------------------------------------

TEST_F(orvpc_frontend_decl, ForwardThenRedeclarationByName) {
  parse(
      "PROCEDURE p(x: LONGINT); FORWARD;"
      " PROCEDURE p; BEGIN END;");
  for (auto& m : sink_.messages) EXPECT_EQ(m.text.find("Duplicate"), std::string::npos) << m.text;
  uint32_t p = find("P");
  ASSERT_NE(p, 0u);
  // The routine record must point back to the entry that a lookup finds now, or the body would
  // belong to an entry that is no longer in use.
  EXPECT_EQ(cimg().u32(word(p + idf::ROUTINE) + pd::IDENT), p);
  EXPECT_FALSE(proc_is_forward(EntryRef{p, own()}));
  // the older entry is the only one of that name
  EXPECT_FALSE(lookup_identifier_next() && last_lookup().img == cur_image().img);
}

// A body leaves a code block with stored bytes and an alignment of 16, and the routine no longer
// counts as forward.
TEST_F(orvpc_frontend_decl, BodiesAreCompiledIntoCodeBlocks) {
  parse_ok("PROCEDURE p; BEGIN END; FUNCTION f(a: LONGINT): LONGINT; BEGIN f := a END;");
  for (const char* name : {"P", "F"}) {
    uint32_t r = word(find(name) + idf::ROUTINE);
    uint32_t block = word(r + pd::BLOCK);
    ASSERT_NE(block, 0u) << name;
    EXPECT_NE(word(block + cb::BYTES), 0u) << name;
    EXPECT_EQ(cimg().u8(block + cb::ALIGN), 16) << name;
    EXPECT_FALSE(proc_is_forward(EntryRef{find(name), own()})) << name;
  }
  EXPECT_TRUE(decl_state().block_has_routines);
}

TEST_F(orvpc_frontend_decl, MethodBodiesOutsideTheirObject) {
  parse_ok("TYPE O = OBJECT x: LONGINT; PROCEDURE m(a: LONGINT); END;"
           " PROCEDURE O.m(a: LONGINT); BEGIN END;");
  EntryRef o = type_of(find("O"));
  // The member search takes its name from the current identifier, which must therefore be set
  // first.
  set_current_identifier("M");
  uint32_t m = object_find_own_member(o);
  ASSERT_NE(m, 0u);
  uint32_t r = word(m + mbr::ROUTINE);
  EXPECT_NE(word(r + pd::BLOCK), 0u);
  EXPECT_FALSE(cimg().u8(r + pd::FLAGS) & pd::F_BODY_PENDING);
  // the body is given: a second one is refused
  EXPECT_FALSE(parse("PROCEDURE O.m; BEGIN END;"));
  EXPECT_EQ(messages(), "method identifier required");
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"TYPE O = OBJECT PROCEDURE m; END; PROCEDURE O.q; BEGIN END;", "method identifier required"},
      {"TYPE T = LONGINT; PROCEDURE T.q; BEGIN END;", "type identifier not allowed"},
  };
  for (const Case& c : cases) {
    reset();
    EXPECT_FALSE(parse(c.text)) << c.text;
    EXPECT_EQ(messages(), c.message) << c.text;
  }
}

TEST_F(orvpc_frontend_decl, SecondBodyOfARoutineIsADuplicate) {
  parse("PROCEDURE p; BEGIN END; PROCEDURE p; BEGIN END;");
  EXPECT_EQ(messages(), "Duplicate identifier: P");
}

// The parse itself does not complain, because a body could still follow. The check at the end of
// the unit finds the open heading.
TEST_F(orvpc_frontend_decl, ForwardWithoutBodyIsReported) {
  parse_ok("PROCEDURE f; FORWARD;");
  EXPECT_TRUE(proc_is_forward(EntryRef{find("F"), own()}));
  check_forward_declarations();
  EXPECT_EQ(messages(), "undefined forward declaration: F");
}

// A heading that repeats its parameters must agree with the interface. Changing LONGINT to WORD
// ends the parse before the body.
TEST_F(orvpc_frontend_decl, ImplementationHeaderMustMatchInterface) {
  cur_image().chunks_on = true;
  parse_ok("PROCEDURE q(x: LONGINT);");
  cur_image().chunks_on = false;
  EXPECT_TRUE(proc_is_forward(EntryRef{find("Q"), own()}));
  EXPECT_FALSE(parse("PROCEDURE q(x: WORD); BEGIN END;"));
  EXPECT_EQ(messages(), "procedure headers must be same");
}

// The ending of the name after EXTERNAL decides: with .dll, in either case, it is an import from a
// library, else a symbol of an object file. Without INDEX or NAME the import uses the routine's
// name as spelled in the source.
TEST_F(orvpc_frontend_decl, ExternalForms) {
  unit_record unit;
  unit.uname = "SYSTEM";
  unit.handle = cur_image().handle;
  current_unit = &unit;
  // The unit lives on the stack, and an ASSERT may leave the test early. The guard clears the
  // global pointer on each way out, and being declared after the unit it runs before the unit is
  // destroyed.
  struct Reset {
    ~Reset() { current_unit = nullptr; }
  } reset_unit;
  parse_ok(
      "FUNCTION MessageBoxA(w: LONGINT): LONGINT; STDCALL; EXTERNAL 'user32.DLL';"
      " PROCEDURE ByIndex; EXTERNAL 'k.dll' INDEX 3;"
      " PROCEDURE ByName; EXTERNAL 'k.dll' NAME 'Gee';"
      " PROCEDURE InObject; EXTERNAL 'objsym';"
      " PROCEDURE Own; EXTERNAL;");
  struct Case {
    const char* name;
    uint8_t flags;
    const char* dll;
    const char* imported;  // by name; nullptr by ordinal or object symbol
    uint32_t ordinal;
  } cases[] = {
      {"MESSAGEBOXA", pd::F_BY_NAME, "user32.DLL", "MessageBoxA", 0},
      {"BYINDEX", pd::F_BY_ORDINAL, "k.dll", nullptr, 3},
      {"BYNAME", pd::F_BY_NAME, "k.dll", "Gee", 0},
      {"INOBJECT", 0, nullptr, nullptr, 0},
      {"OWN", 0, nullptr, nullptr, 0},
  };
  for (const Case& c : cases) {
    uint32_t e = find(c.name);
    ASSERT_NE(e, 0u) << c.name;
    uint32_t r = word(e + idf::ROUTINE);
    EXPECT_EQ(cimg().u8(r + pd::FLAGS), c.flags) << c.name;
    if (c.dll) {
      EXPECT_EQ(cstr(word(r + pd::DLL_NAME)), c.dll) << c.name;
    }
    // The BLOCK field has two meanings for an import: the offset of the name text when imported by
    // name, and the ordinal itself when imported by number.
    if (c.imported) {
      EXPECT_EQ(cstr(word(r + pd::BLOCK)), c.imported) << c.name;
    } else if (c.dll) {
      EXPECT_EQ(word(r + pd::BLOCK), c.ordinal) << c.name;
    }
  }
  EntryRef mb = type_of(find("MESSAGEBOXA"));
  EXPECT_EQ(word(mb.offs + pt::ATTRIBUTES), attr::STDCALL);
  // the two object symbols wait for the unit's object files
  EXPECT_EQ(obj_current_unit_lists().externals, 2u);
  obj_check_externals();
  EXPECT_EQ(messages(), "undefined external objsym|undefined external OWN");
}

// Convention 2 sets F_16BIT in addition to the import flag. On a routine that is not imported from
// a DLL it is reported, but the parse goes on to the end.
TEST_F(orvpc_frontend_decl, SixteenBitCallingSequenceOnlyForDllImports) {
  parse_ok("PROCEDURE d CONV [2]; EXTERNAL 'x.dll' INDEX 1;");
  EXPECT_EQ(cimg().u8(word(find("D") + idf::ROUTINE) + pd::FLAGS), pd::F_BY_ORDINAL | pd::F_16BIT);
  EXPECT_TRUE(parse("PROCEDURE s CONV [2]; EXTERNAL;"));
  EXPECT_EQ(messages(), "16 bit calling sequence allowed only for DLL import");
}

// With W on, NEAR and FAR give a message that is not an error, so parse_ok still passes. The exact
// compare of the attributes shows that, of all the directives, only CDECL leaves a mark there.
TEST_F(orvpc_frontend_decl, HeadingDirectives) {
  scan().switches |= scan_sw::W;
  parse_ok("PROCEDURE n; NEAR; FAR; EXPORT; CDECL; EXTERNAL;");
  ASSERT_EQ(sink_.messages.size(), 2u);
  EXPECT_EQ(sink_.messages[0].text, "NEAR option ignored");
  EXPECT_FALSE(sink_.messages[0].is_error);
  EXPECT_EQ(sink_.messages[1].text, "FAR option ignored");
  EXPECT_EQ(word(type_of(find("N")).offs + pt::ATTRIBUTES), attr::CDECL);
}

// Records are linked with the newest in front, so the list starts at the last name in the clause.
// An export without INDEX or NAME is known by its name as spelled there.
TEST_F(orvpc_frontend_decl, ExportsRecords) {
  parse_ok("PROCEDURE One; EXTERNAL; PROCEDURE twoX; EXTERNAL; PROCEDURE three; EXTERNAL;"
           " EXPORTS One INDEX 3, twoX, three NAME 'Drei';");
  uint32_t r3 = word(hdr::EXPORTS);
  ASSERT_NE(r3, 0u);
  EXPECT_EQ(word(r3 + ex::KIND), ex::KIND_NAME);
  EXPECT_EQ(cstr(r3 + ex::VALUE), "Drei");
  uint32_t r2 = word(r3 + ex::NEXT);
  EXPECT_EQ(word(r2 + ex::KIND), ex::KIND_NAME);
  EXPECT_EQ(cstr(r2 + ex::VALUE), "twoX");
  EXPECT_EQ(load_ref(cimg(), r2 + ex::ROUTINE), (EntryRef{find("TWOX"), own()}));
  uint32_t r1 = word(r2 + ex::NEXT);
  EXPECT_EQ(word(r1 + ex::KIND), ex::KIND_ORDINAL);
  // For an ordinal the VALUE field is the number itself; for a name, the text starts at that
  // place.
  EXPECT_EQ(word(r1 + ex::VALUE), 3u);
  EXPECT_EQ(word(r1 + ex::NEXT), 0u);

  EXPECT_FALSE(parse("VAR v: LONGINT; EXPORTS v;"));
  EXPECT_EQ(sink_.messages.back().text, "procedure indetifier required");
}

// Neither a routine with the wrong number of parameters nor an unknown one stops the parse. Add3
// has three parameters, which is reported for +, but the entry is made all the same. An operator
// that cannot be overloaded, such as 5, does end the parse.
TEST_F(orvpc_frontend_decl, OverloadEntries) {
  parse("FUNCTION Add3(a, b, c: LONGINT): LONGINT; EXTERNAL;"
        " FUNCTION Add2(a, b: LONGINT): LONGINT; EXTERNAL;"
        " OVERLOAD + = Add3; OVERLOAD - = Add2; OVERLOAD __CONVERT = Add2; OVERLOAD * = nothing;");
  EXPECT_EQ(messages(), "Invalid arguments number for operator +|procedure identifier required");
  struct Case {
    const char* name;
    const char* routine;
  } cases[] = {{"+", "ADD3"}, {"-", "ADD2"}, {"__CONVERT", "ADD2"}};
  for (const Case& c : cases) {
    uint32_t e = find(c.name);
    ASSERT_NE(e, 0u) << c.name;
    EXPECT_EQ(flags(e), idf::F_OVERLOAD) << c.name;
    uint32_t routine = find(c.routine);
    // The operator entry shares the routine record and the type of the named routine and has no
    // record of its own.
    EXPECT_EQ(word(e + idf::ROUTINE), word(routine + idf::ROUTINE)) << c.name;
    EXPECT_EQ(type_of(e), type_of(routine)) << c.name;
  }
  EXPECT_FALSE(parse("OVERLOAD 5;"));
  EXPECT_EQ(sink_.messages.back().text, "Invalid overloading");
}

// A constructor heading must name an object type before the method, so a plain name ends the
// parse.
TEST_F(orvpc_frontend_decl, ConstructorOutsideAnObject) {
  EXPECT_FALSE(parse("CONSTRUCTOR c;"));
  EXPECT_EQ(messages(), "type identifier required");
}

}  // namespace
}  // namespace orvpc
