// Standard procedures and functions parsed from source text in an image
// that holds the built-in block of SYSTEM, with variables, types, an object
// type, the standard text variables and the named run-time routines
// declared by hand.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/file_table.h"
#include "driver/memory.h"
#include "driver/switches.h"
#include "frontend/const_fold.h"
#include "frontend/expr_parse.h"
#include "frontend/ident.h"
#include "frontend/type_parser.h"
#include "frontend/types.h"
#include "image_fixture.h"
#include "parse_fixture.h"

namespace orvpc {
namespace {

using T = expr_tag;

// Fixture shared by the tests below. SetUp builds the variables, types and routines anew, a test
// then passes Pascal text to parse() or failure_of(), and the helpers read the resulting nodes by
// word index. Switches and assert_eval are process state, so whatever a test changes is put back
// in TearDown.
class orvpc_frontend_builtin : public test::ParseFixture {
 protected:
  void SetUp() override {
    ImageFixture::SetUp();
    start_image("SYSTEM");
    // Saved before the first change below, so that TearDown restores the values the process had
    // and not the ones chosen here.
    saved_switches_ = scan().switches;
    saved_assert_ = assert_eval;
    expr_state() = ExprParseState{};
    expr_function_bodies().clear();
    expr_pool_clear();
    // Known starting point: with R off a range violation in a folded constant is a warning, and
    // with TPO off pointer steps are not scaled. Tests that need either switch set it themselves.
    scan().switches &= ~(scan_sw::R | scan_sw::Q | scan_sw::TPO);
    // V has to be on for the LENGTH(S3) checks to mean anything: they show that the check is
    // lifted for that operand and is back afterwards.
    scan().switches |= scan_sw::V;
    plong_ = new_pointer_type(sys(sys::LONGINT));
    // The element range 8..15 does not start at 0. INCLUDE(S8, 9) can therefore keep its constant,
    // while a LONGINT variable as element needs a range cast.
    EntryRef sub8_15 = new_subrange_type(8, 15, sys(sys::LONGINT));
    rec2_ = descriptor(TYPE_RECORD, td::RECORD_SIZE, 2);
    color_ = enumeration(3);
    var("I", sys(sys::LONGINT));
    var("B", sys(sys::BYTE));
    var("W", sys(sys::WORD));
    var("D", sys(sys::DWORD));
    var("C", sys(sys::CHAR));
    var("X", sys(sys::DOUBLE));
    var("S", sys(sys::STRING));
    EntryRef str3 = descriptor(TYPE_STRING, td::STRING_SIZE, 4);
    // Four bytes of storage are one length byte and three characters, hence a maximum length of 3.
    cimg().put_u32(str3.offs + td::MAX_LEN, 3);
    var("S3", str3);
    var("Q", sys(sys::INT64));
    var("P", plong_);
    var("PV", sys(sys::POINTER));
    var("S8", new_set_type(sub8_15));
    var("R2", rec2_);
    var("T", sys(sys::TEXT));
    var("F", file_of(sys(sys::LONGINT)));
    var("UF", sys(sys::FILE));
    // Eight elements, 2 to 9, of two bytes each give SIZEOF(A) = 16. The lower bound is not 0, so
    // LOW(A) cannot pass by accident.
    var("A", new_array_type(new_subrange_type(2, 9, sys(sys::LONGINT)), sys(sys::WORD)));
    // OA has one dimension in the simple form and OA2 has two in the general form. HIGH gives a
    // plain LONGINT for the first and an array of bounds for the second.
    var("OA", open_array(sys(sys::BYTE), 1, true));
    var("OA2", open_array(sys(sys::BYTE), 2, false));
    var("OS", sys(sys::OPEN_STRING));
    var("CL", color_);
    type("TREC", rec2_);
    type("PLONG", plong_);
    build_object();
    // standard text variables and the run-time routines called by name
    EntryRef input = var("INPUT", sys(sys::TEXT));
    EntryRef output = var("OUTPUT", sys(sys::TEXT));
    // A slot holds the offset of an identifier entry, not a full reference. READLN or WRITE(I)
    // without a file operand is expected to end up at these two variables.
    cimg().put_u32(sys::slot(73), input.offs);
    cimg().put_u32(sys::slot(74), output.offs);
    EntryRef str = sys(sys::STRING);
    routine("%INT64_ABS", function_type({sys(sys::INT64)}, sys(sys::INT64)));
    routine("%SYS_VAL_INT", function_type({str, sys(sys::LONGINT)}, sys(sys::LONGINT)));
    routine("%SYS_VAL_REAL", function_type({str, sys(sys::LONGINT)}, sys(sys::EXTENDED)));
    // The empty result reference makes this a procedure type, which is why a call of it is a
    // CALL_PROC node and not a CALL_FUNC.
    routine("%ASSERT", function_type({sys(sys::LONGBOOL), str, sys(sys::DWORD)}, EntryRef{}));
    // Slots 96 to 98 are filled here and 99 is left alone on purpose: the SEEKEOF test relies on
    // the error for an unset slot, which quotes that number.
    cimg().put_u32(sys::slot(96), routine("RANDOMREAL", function_type({}, sys(sys::EXTENDED))).offs);
    cimg().put_u32(sys::slot(97), routine("RANDOMINT", function_type({sys(sys::LONGINT)}, sys(sys::LONGINT))).offs);
    cimg().put_u32(sys::slot(98),
                   routine("SEEKEOLNF", function_type({sys(sys::TEXT)}, sys(sys::BYTEBOOL), param::VAR)).offs);
  }
  void TearDown() override {
    // The assertion test links file_ in at the head of the global list. It has to come out here,
    // because file_ is destroyed with the fixture and the list would keep a dangling pointer.
    if (fil_tab == &file_) fil_tab = file_.next;
    scan().switches = saved_switches_;
    assert_eval = saved_assert_;
    expr_state() = ExprParseState{};
    expr_pool_clear();
    ImageFixture::TearDown();
  }

  // The element type matters beyond type checks: RESET(F) takes the record length from it, 4 for a
  // file of LONGINT.
  EntryRef file_of(EntryRef element) {
    EntryRef f = descriptor(TYPE_FILE, td::FILE_SIZE, 286);
    store_ref(cimg(), f.offs + td::ELEMENT, element);
    return f;
  }
  EntryRef open_array(EntryRef element, uint32_t dims, bool simple) {
    // The simple form takes 8 bytes. The general form takes 4 bytes plus 8 for each dimension, so
    // OA2 with two dimensions takes 20.
    EntryRef a = descriptor(TYPE_OPEN_ARRAY, td::OPEN_ARRAY_SIZE, simple ? 8 : 4 + 8 * dims);
    store_ref(cimg(), a.offs + td::ELEMENT, element);
    cimg().put_u32(a.offs + td::DIMENSIONS, dims);
    cimg().put_u32(a.offs + td::SIMPLE, simple ? 1 : 0);
    return a;
  }
  // An enumeration 0..n-1, its own base.
  EntryRef enumeration(int32_t n) {
    EntryRef e = descriptor(TYPE_ORDINAL, td::ORDINAL_SIZE, 1);
    store_ref(cimg(), e.offs + td::BASE, e);
    cimg().put_u32(e.offs + td::UNSIGNED, 1);
    // The upper bound is inclusive: enumeration(3) covers 0, 1 and 2, so COLOR(2) is the last
    // value and its successor is out of range.
    cimg().put_i32(e.offs + td::HIGH, n - 1);
    return e;
  }
  // An empty result reference selects a procedure type, which has no RESULT field to fill. The one
  // mode applies to the whole parameter list, so a routine that mixes VAR and value parameters
  // cannot be built with this helper.
  EntryRef function_type(const std::vector<EntryRef>& params, EntryRef result, uint32_t mode = param::VALUE) {
    bool proc = result.offs == 0;
    EntryRef f = descriptor(proc ? TYPE_PROC : TYPE_FUNC, proc ? pt::PROC_SIZE : pt::FUNC_SIZE, 8);
    Image& img = cimg();
    img.put_u32(f.offs + pt::PARAM_COUNT, static_cast<uint32_t>(params.size()));
    if (!proc) store_ref(img, f.offs + pt::RESULT, result);
    test::link_params(f.offs, test::params_of_mode(params, mode));
    return f;
  }
  // Declares the name and then attaches the routine record, in that order because the record
  // belongs to the entry. The returned reference is to the identifier entry, and its offset is
  // what the SYSTEM slots store.
  EntryRef routine(const char* name, EntryRef type) {
    uint32_t e = declare(name, idf::F_ROUTINE);
    test::attach_routine_record(e, type);
    return own(e);
  }
  // TOBJ (12 bytes, with a VMT): constructor INIT(n: LONGINT), destructor DONE;
  // PO is a ^TOBJ, OV a TOBJ.
  void build_object() {
    EntryRef obj = descriptor(TYPE_OBJECT, objt::size_for(0), 12);
    cimg().put_u8(obj.offs + objt::FLAGS, objt::HAS_VMT);
    store_ref(cimg(), obj.offs + objt::ANCESTOR, sys(sys::VOID_));
    // The block's offset is kept in vmt_block_ while it is stored, since the TYPEOF(TOBJ) test
    // compares the address in the node with it.
    store_ref(cimg(), obj.offs + objt::VMT_BLOCK, own(vmt_block_ = image_alloc(cb::RECORD_SIZE)));
    init_ = member("INIT", mbr::F_METHOD | mbr::F_CONSTRUCTOR | idf::F_ROUTINE,
                   function_type({sys(sys::LONGINT)}, EntryRef{}));
    done_ = member("DONE", mbr::F_METHOD | mbr::F_DESTRUCTOR | idf::F_ROUTINE, function_type({}, EntryRef{}));
    // Members form a singly linked list whose link is the first word of a member. The list runs
    // from the object to INIT and then to DONE, where the zeroed link ends it.
    cimg().put_u32(obj.offs + objt::FIRST_MEMBER, init_);
    cimg().put_u32(init_, done_);
    object_ = obj;
    var("PO", new_pointer_type(obj));
    var("OV", obj);
    type("TOBJ", obj);
  }
  // Builds one member by hand, with its own empty routine symbol. The caller links it into the
  // object, and the returned offset is what the NEW and DISPOSE nodes are compared with.
  uint32_t member(const char* name, uint32_t flags, EntryRef type) {
    uint32_t n = static_cast<uint32_t>(std::strlen(name));
    uint32_t m = image_alloc(idf::size_for(n));
    // The fill has to come before the fields are stored. It also leaves the link word at 0, which
    // makes a new member the end of its list until the caller changes that.
    cimg().zero(m, idf::size_for(n));
    cimg().put_u32(m + mbr::FLAGS, flags);
    store_ref(cimg(), m + mbr::TYPE, type);
    uint32_t symbol = image_alloc(pd::SIZE);
    cimg().zero(symbol, pd::SIZE);
    cimg().put_u32(m + mbr::ROUTINE, symbol);
    cimg().put_bytes(m + 41, name, n);
    return m;
  }

  // Parses one statement expression and expects the text to be used up. Messages are left in the
  // sink, so a test that expects a warning has to fetch it. An abort is not caught here: use
  // failure_of() for text that should stop the parser.
  expr parse(const std::string& text) {
    source(text);
    expr e = expr_parse_statement_expr();
    EXPECT_EQ(scan().kind, TK_EOF) << text;
    return e;
  }
  // The first error of a parse that is expected to stop.
  std::string failure_of(const std::string& text) {
    // Older messages are dropped first, so that a warning or error of an earlier parse cannot be
    // taken for the result of this one.
    sink_.messages.clear();
    source(text);
    // The two placeholders tell the failures apart: the parse ran to its end, or it aborted
    // without reporting an error. Neither matches an expected message, so both show up in the
    // comparison.
    std::string first = "(no abort)";
    try {
      expr_parse_statement_expr();
    } catch (const FrontendAbort&) {
      first = "(no message)";
      // Warnings may come before the error that stops the parse, so the search skips them and
      // takes the first real error.
      for (auto& m : sink_.messages)
        if (m.is_error) {
          first = m.text;
          break;
        }
    }
    // Leaves the sink empty, so a later messages() check in the same test sees nothing of the
    // expected failure.
    sink_.messages.clear();
    return first;
  }
  // Word 1 of a VAR node is the offset of the identifier entry. The tag check does not stop the
  // test, so for another kind of node the name returned after the reported failure means nothing.
  std::string var_name(expr v) {
    EXPECT_EQ(expr_tag_of(v), T::VAR);
    return cimg().cstr(expr_word(v, 1) + idf::NAME);
  }
  // A call node refers to the routine symbol and not to a name. The name is found by walking the
  // identifiers from the newest back to the oldest until a routine entry has the same symbol
  // offset, with "?" if none has.
  std::string callee(expr call) {
    EntryRef symbol = expr_ref_word(expr_word(call, 1), 1);
    for (uint32_t e = cimg().u32(hdr::NEWEST_ID); e; e = cimg().u32(e + idf::PREV))
      if ((cimg().u32(e + idf::FLAGS) & idf::F_ROUTINE) && cimg().u32(e + idf::ROUTINE) == symbol.offs)
        return cimg().cstr(e + idf::NAME);
    return "?";
  }
  bool is_type(expr n, uint32_t offs) { return refs_equal(expr_type(n), sys(offs)); }

  uint32_t saved_switches_ = 0;
  bool saved_assert_ = true;
  EntryRef plong_, rec2_, color_, object_;
  // Offsets within the current image, valid for one test, because build_object() allocates the
  // blocks again in each SetUp.
  uint32_t init_ = 0, done_ = 0, vmt_block_ = 0;
  // A member rather than a local of the assertion test, so that it still exists when TearDown
  // unlinks it.
  fil_tab_entry file_;
};

// ---- folding of the ordinal functions -----------------------------------------------------

struct FoldCase {
  const char* text;
  int32_t value;
  uint32_t type;  // SYSTEM offset, 0: not a SYSTEM type
  // The complete text expected from messages(), with W: or E: in front as severity. An empty
  // string demands silence.
  const char* messages;
};

// Results are widened before the step, so SUCC(BYTE(255)) is 256 and not 0. Where the result type
// itself overflows, the value wraps with a warning: the largest LONGINT becomes INT32_MIN, and
// PRED(CHAR(0)) gives -1, which is 65535 in 16 bits. HIGH(S) is one less than SIZEOF(S) because of
// the length byte.
TEST_F(orvpc_frontend_builtin, OrdinalFunctionsFoldConstants) {
  const FoldCase cases[] = {
      {"SUCC(BYTE(255))", 256, sys::LONGINT, ""},
      {"PRED(BYTE(0))", -1, sys::LONGINT, ""},
      {"SUCC(2147483647)", INT32_MIN, sys::LONGINT, "W:value out of range"},
      {"SUCC('a')", 'b', sys::WCHAR, ""},
      {"PRED(CHAR(0))", 65535, sys::WCHAR, "W:value out of range"},
      {"ABS(-5)", 5, sys::LONGINT, ""},
      {"ABS(SHORTINT(-7))", 7, sys::LONGINT, ""},
      {"ORD('A')", 65, sys::LONGINT, ""},
      {"ORD(TRUE)", 1, sys::LONGINT, ""},
      {"CHR(66)", 66, sys::WCHAR, ""},
      {"LENGTH('ABC')", 3, sys::BYTE, ""},
      {"LENGTH('')", 0, sys::BYTE, ""},
      {"SIZEOF(TREC)", 2, sys::LONGINT, ""},
      {"SIZEOF(I)", 4, sys::LONGINT, ""},
      {"SIZEOF(A)", 16, sys::LONGINT, ""},
      {"SIZEOF(TOBJ)", 12, sys::LONGINT, ""},
      {"SIZEOF(S)", 256, sys::LONGINT, ""},
      {"LOW(A)", 2, 0, ""},
      {"HIGH(A)", 9, 0, ""},
      {"HIGH(BYTE)", 255, sys::BYTE, ""},
      {"LOW(SHORTINT)", -128, sys::SHORTINT, ""},
      {"HIGH(S)", 255, sys::LONGINT, ""},
      {"LOW(S)", 0, sys::LONGINT, ""},
      {"LOW(OS)", 0, sys::LONGINT, ""},
      {"LOW(OA)", 0, sys::LONGINT, ""},
  };
  for (const auto& c : cases) {
    expr e = parse(c.text);
    ASSERT_EQ(expr_tag_of(e), T::CONST) << c.text;
    EXPECT_EQ(expr_const_int_value(e), c.value) << c.text;
    if (c.type) {
      EXPECT_TRUE(is_type(e, c.type)) << c.text;
    }
    // messages() also empties the sink. That is why the case after an overflow can expect no
    // output at all.
    EXPECT_EQ(messages(), c.messages) << c.text;
  }
}

TEST_F(orvpc_frontend_builtin, SuccOfTheLastEnumerationValueIsOutOfRangeUnderSwitchR) {
  // the last value of the enumeration as a typecast constant
  type("COLOR", color_);
  // The order matters: R is switched on in the second round and is not cleared again before
  // TearDown.
  for (bool r : {false, true}) {
    if (r) scan().switches |= scan_sw::R;
    expr e = parse("SUCC(COLOR(2))");
    ASSERT_EQ(expr_tag_of(e), T::CONST);
    // Severity changes with R but the folding does not: 3 is returned even when the message is an
    // error.
    EXPECT_EQ(expr_word(e, 1), 3u);
    EXPECT_EQ(messages(), r ? "E:value out of range" : "W:value out of range");
    e = parse("PRED(COLOR(2))");
    EXPECT_EQ(expr_word(e, 1), 1u);
    // Unlike SUCC of a BYTE, the result keeps the enumeration type and is not widened to an
    // integer type.
    EXPECT_TRUE(refs_equal(expr_type(e), color_));
    EXPECT_EQ(messages(), "");
  }
}

// A 64-bit constant takes two words with the low half first. The maximum is therefore FFFFFFFF,
// 7FFFFFFF and the minimum 0, 80000000, and the words are compared one by one so that neither half
// can be lost.
TEST_F(orvpc_frontend_builtin, Int64BoundsAreFullRangeConstants) {
  expr hi = parse("HIGH(Q)");
  ASSERT_EQ(expr_tag_of(hi), T::CONST);
  EXPECT_TRUE(is_type(hi, sys::INT64));
  EXPECT_EQ(expr_word(hi, 1), 0xFFFFFFFFu);
  EXPECT_EQ(expr_word(hi, 2), 0x7FFFFFFFu);
  expr lo = parse("LOW(Q)");
  EXPECT_EQ(expr_word(lo, 1), 0u);
  EXPECT_EQ(expr_word(lo, 2), 0x80000000u);
}

// ---- nodes of the functions -------------------------------------------------------------------

struct NodeCase {
  const char* text;
  T tag;
  uint32_t type;  // SYSTEM offset, 0: not checked
  // Compared in every case: here 0 means that no flag may be set, not that the check is skipped as
  // it is for the type.
  uint8_t flags;
};

// Operands that are not constant need a node, and the operand type selects it: ABS becomes IABS
// for LONGINT, FABS for a real and a run-time call for INT64. ORD(C) and LENGTH(S) stay lvalues
// because they only give the operand's storage another type, while LENGTH(C) has no length byte to
// refer to.
TEST_F(orvpc_frontend_builtin, FunctionsOfVariablesBuildTheirNodes) {
  const NodeCase cases[] = {
      {"SUCC(I)", T::SUCC, sys::LONGINT, 0},
      {"PRED(B)", T::PRED, sys::DWORD, 0},
      {"SUCC(C)", T::SUCC, sys::WCHAR, 0},
      {"ABS(I)", T::IABS, sys::LONGINT, 0},
      {"ABS(X)", T::FABS, sys::EXTENDED, 0},
      {"ORD(C)", T::RETYPE, 0, EXPR_LVALUE},
      {"CHR(B)", T::RETYPE, sys::WCHAR, 0},
      {"LENGTH(S)", T::RETYPE, sys::BYTE, EXPR_LVALUE},
      {"LENGTH(S3)", T::RETYPE, sys::BYTE, EXPR_LVALUE},  // V does not apply
      {"LENGTH(OS)", T::RETYPE, sys::BYTE, EXPR_LVALUE},
      {"LENGTH(C)", T::RETYPE, sys::BYTE, 0},
      {"TRUNC(X)", T::TRUNC, sys::LONGINT, 0},
      {"ROUND(I)", T::ROUND, sys::LONGINT, 0},
      {"SQR(X)", T::FSQR, sys::EXTENDED, 0},
      {"SQR(W)", T::USQR, sys::DWORD, 0},
      {"SQR(I)", T::ISQR, sys::LONGINT, 0},
      {"SIZEOF(OV)", T::SIZEOF, sys::LONGINT, 0},
      {"SIZEOF(OS)", T::SIZEOF_OPNSTR, sys::LONGINT, 0},
      {"SIZEOF(OA)", T::SIZEOF_OPNARR, sys::DWORD, EXPR_LVALUE},
      {"TYPEOF(OV)", T::TYPEOF, sys::POINTER, 0},
      {"TYPEOF(TOBJ)", T::STATIC_ADDR, sys::POINTER, 0},
      {"HIGH(OS)", T::OPNSTR_HIGH, sys::LONGINT, 0},
      {"HIGH(OA)", T::OPNARR_HIGH, sys::LONGINT, 0},
      {"CONCAT(S, 'X', C)", T::STR_CONCAT, sys::STRING, 0},
      {"SEG(I)", T::SEQ, sys::LONGINT, 0},
      {"ASSIGNED(P)", T::OP_CMP, sys::BYTEBOOL, 0},
      {"EOF(T)", T::TEXT_EOF, sys::BYTEBOOL, 0},
      {"EOF(F)", T::EOF_, sys::BYTEBOOL, 0},
      {"EOLN(T)", T::EOLN, sys::BYTEBOOL, 0},
      {"FILEPOS(F)", T::FILEPOS, sys::LONGINT, 0},
      {"FILESIZE(UF)", T::FILESIZE, sys::LONGINT, 0},
      {"PORT[$60]", T::PORT, sys::BYTE, 0},
      {"PORTW[W]", T::PORTW, sys::WORD, 0},
      {"PORTD[1]", T::PORTD, sys::LONGINT, 0},
      {"MEMW[I]", T::MEMW, sys::WORD, EXPR_LVALUE},
      {"MEMD[0:4]", T::MEMD, sys::LONGINT, EXPR_LVALUE},
      {"PTR(1, 2)", T::PTR, sys::POINTER, 0},
      {"ABS(Q)", T::CALL_FUNC, sys::INT64, 0},
  };
  for (const auto& c : cases) {
    expr e = parse(c.text);
    EXPECT_EQ(expr_tag_of(e), c.tag) << c.text;
    if (c.type) {
      EXPECT_TRUE(is_type(e, c.type)) << c.text;
    }
    EXPECT_EQ(expr_flags(e), c.flags) << c.text;
  }
  // Checked once after the loop, so this one warning has to be the only output of the whole table.
  EXPECT_EQ(messages(), "W:obsolete function SEG always returns 0");
}

TEST_F(orvpc_frontend_builtin, OperandsAreConvertedOrKept) {
  expr e = parse("ORD(C)");
  // ORD(C) has the range 0..255 over LONGINT instead of a SYSTEM type, which is why the node table
  // leaves its type unchecked.
  EntryRef range = expr_type(e);
  EXPECT_EQ(type_image(range).i32(range.offs + td::LOW), 0);
  EXPECT_EQ(type_image(range).i32(range.offs + td::HIGH), 255);
  EXPECT_TRUE(refs_equal(base_type_of(range), sys(sys::LONGINT)));

  parse("LENGTH(S3)");  // V is off only for the conversion
  EXPECT_TRUE(scan().switches & scan_sw::V);
  EXPECT_EQ(failure_of("LENGTH(R2)"), "type mismatch");
  // The error leaves the parser by an exception, so this shows that V comes back on that path too
  // and not just after a normal return.
  EXPECT_TRUE(scan().switches & scan_sw::V);

  e = parse("ABS(B)");  // unsigned: the value itself, with a warning
  EXPECT_EQ(var_name(e), "B");
  EXPECT_EQ(messages(), "W:applying ABS to unsigned is meaningless");

  e = parse("ABS(Q)");
  EXPECT_EQ(callee(e), "%INT64_ABS");

  e = parse("CONCAT(S, 'X', C)");
  // Word 1 is the operand count and the operands start at word 2. The literal and the character
  // have been converted, so the node sees three STRING operands.
  ASSERT_EQ(expr_word(e, 1), 3u);
  for (uint32_t i = 2; i <= 4; ++i) EXPECT_TRUE(is_type(expr_word(e, i), sys::STRING)) << i;

  // The operand is kept as the first half of a sequence and the constant 0 is the second half,
  // which is the value of the whole.
  e = parse("SEG(I)");
  EXPECT_EQ(var_name(expr_a(e)), "I");
  EXPECT_EQ(expr_const_int_value(expr_b(e)), 0);
  // Drops the SEG warning, which the node test already checks.
  messages();

  // ASSIGNED(P) is built as the comparison P <> NIL, so word 3 has to hold the condition row for
  // "not equal".
  e = parse("ASSIGNED(P)");
  EXPECT_EQ(var_name(expr_a(e)), "P");
  EXPECT_EQ(expr_tag_of(expr_b(e)), T::NIL);
  EXPECT_EQ(expr_word(e, 3), condition_row(CI_NE));

  // a procedure variable is compared as an address, not called
  var("PROCVAR", function_type({}, EntryRef{}));
  e = parse("ASSIGNED(PROCVAR)");
  ASSERT_EQ(expr_tag_of(expr_a(e)), T::REF_PROC);
  EXPECT_EQ(type_kind(expr_type(expr_a(e))), TYPE_POINTER);
  EXPECT_EQ(var_name(expr_arg(expr_a(e))), "PROCVAR");

  e = parse("TYPEOF(TOBJ)");
  // For a type name the VMT is known while compiling, so the node holds the address of the block
  // itself. TYPEOF(OV) needs a TYPEOF node instead.
  EXPECT_EQ(expr_word(e, 1), vmt_block_);

  e = parse("PORT[$60]");
  EXPECT_EQ(expr_tag_of(expr_arg(e)), T::CONST);
  EXPECT_TRUE(is_type(expr_arg(e), sys::WORD));

  e = parse("HIGH(OA2)");
  EXPECT_EQ(expr_tag_of(e), T::OPNARR_HIGH);
  // With two open dimensions the bounds come as one array value of 8 bytes, a 4-byte word per
  // dimension. LOW has the same shape but is constant, with both words 0.
  EXPECT_EQ(type_kind(expr_type(e)), TYPE_ARRAY);
  EXPECT_EQ(type_size(expr_type(e)), 8u);
  e = parse("LOW(OA2)");
  ASSERT_EQ(expr_tag_of(e), T::CONST);
  EXPECT_EQ(type_size(expr_type(e)), 8u);
  EXPECT_EQ(expr_word(e, 1), 0u);
  EXPECT_EQ(expr_word(e, 2), 0u);
}

// The address is segment * 16 + offset: $B800:0 gives $B8000, which is 753664, and $40:$17 gives
// $400 + $17 = $417. $FFFF:$10 gives $100000, so the sum is not cut to 20 bits. A single operand
// is used as the address unchanged.
TEST_F(orvpc_frontend_builtin, MemAddressesFoldSegmentAndOffset) {
  struct {
    const char* text;
    T tag;
    // False for a variable segment, where address is ignored and the shape is checked instead: an
    // addition whose left side is the shifted segment.
    bool folded;
    uint32_t address;
  } cases[] = {
      {"MEM[$B800:0]", T::MEM, true, 753664},
      {"MEML[$FFFF:$10]", T::MEML, true, 0x100000},
      {"MEM[$A0000]", T::MEM, true, 0xA0000},
      {"PTR($40, $17)", T::PTR, true, 0x417},
      {"MEM[W:2]", T::MEM, false, 0},
  };
  for (const auto& c : cases) {
    expr e = parse(c.text);
    ASSERT_EQ(expr_tag_of(e), c.tag) << c.text;
    EXPECT_EQ(expr_word(e, 1), 0u) << c.text;
    expr a = expr_word(e, 2);
    EXPECT_TRUE(is_type(a, sys::DWORD)) << c.text;
    if (c.folded) {
      ASSERT_EQ(expr_tag_of(a), T::CONST) << c.text;
      EXPECT_EQ(expr_word(a, 1), c.address) << c.text;
    } else {
      ASSERT_EQ(expr_tag_of(a), T::OP_ADD) << c.text;
      EXPECT_EQ(expr_tag_of(expr_a(a)), T::OP_SHL) << c.text;
    }
  }
  EXPECT_EQ(messages(), "");
}

// ---- statements -----------------------------------------------------------------------------------

// The step of INC/DEC(P ...) as a constant.
TEST_F(orvpc_frontend_builtin, IncAndDecScalePointerStepsUnderTpo) {
  struct {
    const char* text;
    bool tpo;
    T tag;
    int32_t step;
  } cases[] = {
      {"INC(P)", true, T::INC, 4},       {"INC(P, -1)", true, T::INC, -4}, {"DEC(P, 3)", true, T::DEC, 12},
      {"INC(P)", false, T::INC, 1},      {"INC(P, -1)", false, T::INC, -1}, {"INC(PV, 5)", true, T::INC, 5},
      {"INC(I)", true, T::INC, 1},       {"DEC(B, 7)", true, T::DEC, 7},
  };
  for (const auto& c : cases) {
    // Set or cleared for each case, since the switch would otherwise carry over from the case
    // before.
    if (c.tpo) scan().switches |= scan_sw::TPO;
    else scan().switches &= ~scan_sw::TPO;
    expr e = parse(c.text);
    ASSERT_EQ(expr_tag_of(e), c.tag) << c.text;
    EXPECT_EQ(expr_flags(e), EXPR_NO_VALUE) << c.text;
    EXPECT_TRUE(is_type(e, sys::VOID_)) << c.text;
    expr step = expr_b(e);
    ASSERT_EQ(expr_tag_of(step), T::CONST) << c.text;
    EXPECT_TRUE(is_type(step, sys::LONGINT)) << c.text;
    EXPECT_EQ(expr_const_int_value(step), c.step) << c.text;
  }
  EXPECT_EQ(messages(), "");
  scan().switches |= scan_sw::TPO;
  expr e = parse("INC(P, I)");
  // A step that is not constant cannot be scaled while parsing, so the multiplication has to
  // appear in the tree.
  EXPECT_EQ(expr_tag_of(expr_b(e)), T::OP_MUL);
}

TEST_F(orvpc_frontend_builtin, StatementsCarryTheirOperands) {
  // 9 lies within 8..15, so the element can stay a constant. The variable in the next statement
  // may hold anything and is wrapped in a range cast.
  expr e = parse("INCLUDE(S8, 9)");
  ASSERT_EQ(expr_tag_of(e), T::INCLUDE);
  EXPECT_EQ(var_name(expr_a(e)), "S8");
  EXPECT_EQ(expr_tag_of(expr_b(e)), T::CONST);
  e = parse("EXCLUDE(S8, I)");
  EXPECT_EQ(expr_tag_of(e), T::EXCLUDE);
  EXPECT_EQ(expr_tag_of(expr_b(e)), T::CAST_RANGE);

  e = parse("HALT");
  ASSERT_EQ(expr_tag_of(e), T::HALT);
  // 0 in the operand word means that no exit code was written. HALT(0) would put a constant node
  // there.
  EXPECT_EQ(expr_arg(e), 0u);
  EXPECT_EQ(expr_flags(e), EXPR_NO_VALUE);
  e = parse("HALT(3)");
  EXPECT_EQ(expr_const_int_value(expr_arg(e)), 3);
  e = parse("RUNERROR (1) + 2");  // the code is the whole expression
  ASSERT_EQ(expr_tag_of(e), T::RUNERROR);
  EXPECT_EQ(expr_const_int_value(expr_arg(e)), 3);
  e = parse("HALT(B)");
  EXPECT_TRUE(is_type(expr_arg(e), sys::LONGINT));

  const std::pair<const char*, T> noargs[] = {
      {"BREAK", T::BREAK}, {"CONTINUE", T::CONTINUE}, {"EXIT", T::EXIT}, {"FAIL", T::FAIL}};
  for (const auto& [text, tag] : noargs) {
    e = parse(text);
    EXPECT_EQ(expr_tag_of(e), tag) << text;
    EXPECT_EQ(expr_flags(e), EXPR_NO_VALUE) << text;
  }

  e = parse("FILLCHAR(A, 16, 'x')");
  ASSERT_EQ(expr_tag_of(e), T::FILLCHAR);
  EXPECT_EQ(var_name(expr_word(e, 1)), "A");
  EXPECT_EQ(expr_const_int_value(expr_word(e, 3)), 'x');

  e = parse("RESET(UF, 512)");
  ASSERT_EQ(expr_tag_of(e), T::RESET_FILE);
  EXPECT_EQ(expr_const_int_value(expr_b(e)), 512);
  e = parse("REWRITE(UF)");
  EXPECT_EQ(expr_tag_of(e), T::REWRITE_FILE);
  // An omitted record size is also stored as 0, and no default is filled in at this point.
  EXPECT_EQ(expr_b(e), 0u);
  e = parse("APPEND(T)");
  EXPECT_EQ(expr_tag_of(e), T::APPEND_TEXT);
  e = parse("RESET(F)");
  ASSERT_EQ(expr_tag_of(e), T::RESET_FILEOF);
  // For a typed file this word is the plain number 4, the size of a LONGINT element, and not an
  // expression node as in RESET(UF, 512).
  EXPECT_EQ(expr_b(e), 4u);
  e = parse("SEEK(F, B)");
  EXPECT_EQ(expr_tag_of(e), T::SEEK);
  EXPECT_TRUE(is_type(expr_b(e), sys::LONGINT));
  e = parse("ASSIGN(T, 'A.TXT')");
  EXPECT_EQ(expr_tag_of(e), T::ASSIGN);
  EXPECT_TRUE(is_type(expr_b(e), sys::STRING));
  EXPECT_EQ(expr_tag_of(parse("CLOSE(T)")), T::CLOSE);
  EXPECT_EQ(expr_tag_of(parse("TRUNCATE(F)")), T::TRUNCATE);
  e = parse("SETTEXTBUF(T, A)");
  ASSERT_EQ(expr_tag_of(e), T::SETTEXTBUF);
  // Word 3 is 0 when the source gives no buffer size.
  EXPECT_EQ(expr_word(e, 3), 0u);
}

TEST_F(orvpc_frontend_builtin, BlockReadResultMustStayAVariableAfterConversion) {
  expr e = parse("BLOCKREAD(UF, A, 10, I)");
  ASSERT_EQ(expr_tag_of(e), T::BLOCKREAD);
  EXPECT_EQ(var_name(expr_word(e, 4)), "I");
  e = parse("BLOCKWRITE(UF, A, B)");
  EXPECT_EQ(expr_tag_of(e), T::BLOCKWRITE);
  EXPECT_EQ(expr_word(e, 4), 0u);
  EXPECT_TRUE(is_type(expr_word(e, 3), sys::LONGINT));
  EXPECT_EQ(failure_of("BLOCKREAD(UF, A, 10, W)"), "variable required");
  EXPECT_EQ(failure_of("BLOCKREAD(F, A, 10)"), "untyped file required");
}

// Layout shared by NEW and DISPOSE: word 1 is the pointer, words 2 and 3 refer to the constructor
// or destructor, word 4 is 1 for LOC, word 5 counts the arguments, and each argument then takes
// two words, value and mode. INIT(7) therefore puts 7 in word 6 and its mode in word 7.
TEST_F(orvpc_frontend_builtin, NewAndDisposeNodeShapes) {
  expr e = parse("NEW(P)");
  ASSERT_EQ(expr_tag_of(e), T::NEW_PTR);
  EXPECT_EQ(expr_flags(e), EXPR_NO_VALUE);
  // The statement form has no type at all, unlike INC, whose type is VOID.
  EXPECT_EQ(expr_type(e), EntryRef{});
  EXPECT_EQ(var_name(expr_word(e, 1)), "P");
  EXPECT_EQ(expr_ref_word(e, 2), EntryRef{});
  EXPECT_EQ(expr_word(e, 4), 0u);
  EXPECT_EQ(expr_word(e, 5), 0u);

  e = parse("LOC(P)");
  EXPECT_EQ(expr_word(e, 4), 1u);

  // Given a type name, NEW is a function whose result has that pointer type, so it is checked like
  // any other assigned value.
  EXPECT_EQ(failure_of("I := NEW(PLONG)"), "type mismatch");
  source("P := NEW(PLONG)");
  e = expr_parse_statement_expr();
  expr n = expr_src(e);
  ASSERT_EQ(expr_tag_of(n), T::NEW_FUNC);
  EXPECT_EQ(expr_flags(n), 0);
  EXPECT_TRUE(refs_equal(expr_type(n), plong_));

  e = parse("NEW(PO, INIT(7))");
  ASSERT_EQ(expr_tag_of(e), T::NEW_PTR);
  EXPECT_EQ(expr_word(e, 2), init_);
  EXPECT_NE(expr_word(e, 3), 0u);
  ASSERT_EQ(expr_word(e, 5), 1u);
  EXPECT_EQ(expr_const_int_value(expr_word(e, 6)), 7);
  EXPECT_EQ(expr_word(e, 7), param::VALUE);

  // Names are found whatever their case, for the member as well as for the procedure and the
  // variable.
  e = parse("new(po, Init(7))");
  EXPECT_EQ(expr_word(e, 2), init_);

  e = parse("DISPOSE(PO, DONE)");
  ASSERT_EQ(expr_tag_of(e), T::DISPOSE);
  EXPECT_EQ(expr_flags(e), EXPR_NO_VALUE);
  EXPECT_EQ(expr_word(e, 2), done_);
  EXPECT_EQ(expr_word(e, 5), 0u);
  e = parse("DISPOSE(P)");
  EXPECT_EQ(expr_ref_word(e, 2), EntryRef{});
}

// The pointer is judged before the second operand. After that come the object type, the member,
// its kind and finally its argument list: NEW(PO, INIT) gets as far as the missing parenthesis
// because INIT has a parameter.
TEST_F(orvpc_frontend_builtin, NewAndDisposeRefuseWrongArguments) {
  const std::pair<const char*, const char*> cases[] = {
      {"NEW(I)", "pointer type required"},
      {"NEW(PV)", "POINTER type not allowed"},
      {"NEW(5)", "variable required"},
      {"NEW(P, INIT)", "object type required"},
      {"NEW(PO, MISSING)", "field MISSING not found in object"},
      {"NEW(PO, DONE)", "constructor required"},
      {"NEW(PO, 3)", "Syntax error: expected identifier"},
      {"LOC(PO, INIT(1))", "local dynamic objects not allowed"},
      {"NEW(PO, INIT)", "Syntax error: expected '('"},
      {"DISPOSE(I)", "pointer type required"},
      {"DISPOSE(PV)", "POINTER type not allowed"},
      {"DISPOSE(PO, INIT(1))", "destructor required"},
      {"DISPOSE(P, DONE)", "object type required"},
      {"DISPOSE(PO", "Syntax error: expected ')'"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(failure_of(text), message) << text;
}

// ---- text I/O ---------------------------------------------------------------------------------------

TEST_F(orvpc_frontend_builtin, WriteStoresFormatsPerValue) {
  expr e = parse("WRITE(X:5:2, I:3, C)");
  ASSERT_EQ(expr_tag_of(e), T::WRITE);
  EXPECT_EQ(expr_flags(e), EXPR_NO_VALUE);
  EXPECT_EQ(expr_type(e), EntryRef{});
  ASSERT_EQ(expr_word(e, 1), 3u);
  EXPECT_EQ(var_name(expr_word(e, 2)), "OUTPUT");
  EXPECT_TRUE(is_type(expr_word(e, 2), sys::TEXT));
  ASSERT_EQ(expr_word_count(e), 2u + 3 + 2 + 2);
  EXPECT_EQ(var_name(expr_word(e, 3)), "X");
  EXPECT_EQ(expr_const_int_value(expr_word(e, 4)), 5);
  EXPECT_EQ(expr_const_int_value(expr_word(e, 5)), 2);
  EXPECT_EQ(var_name(expr_word(e, 6)), "I");
  EXPECT_EQ(expr_const_int_value(expr_word(e, 7)), 3);
  EXPECT_EQ(var_name(expr_word(e, 8)), "C");
  EXPECT_EQ(expr_word(e, 9), 0u);

  e = parse("WRITELN(T, X)");
  ASSERT_EQ(expr_tag_of(e), T::WRITELN);
  EXPECT_EQ(var_name(expr_word(e, 2)), "T");
  ASSERT_EQ(expr_word(e, 1), 1u);
  // Formats that were not written still take their words, filled with 0, so the size of an entry
  // depends on the type of the value alone.
  EXPECT_EQ(expr_word(e, 4), 0u);
  EXPECT_EQ(expr_word(e, 5), 0u);

  e = parse("WRITELN");
  ASSERT_EQ(expr_tag_of(e), T::WRITELN);
  EXPECT_EQ(expr_word(e, 1), 0u);
  EXPECT_EQ(expr_word_count(e), 2u);

  // A text file in first place is the destination and does not count as a value, so the count is
  // 0.
  e = parse("WRITE(T)");
  EXPECT_EQ(expr_word(e, 1), 0u);
  EXPECT_EQ(var_name(expr_word(e, 2)), "T");
  EXPECT_EQ(failure_of("WRITE(I:5:2)"), "Syntax error: expected ')'");
}

TEST_F(orvpc_frontend_builtin, ReadFormsAndTypedFiles) {
  expr e = parse("READLN");
  ASSERT_EQ(expr_tag_of(e), T::READLN);
  EXPECT_EQ(var_name(expr_word(e, 2)), "INPUT");
  EXPECT_TRUE(is_type(expr_word(e, 2), sys::TEXT));

  e = parse("READ(T, I, S)");
  ASSERT_EQ(expr_tag_of(e), T::READ);
  ASSERT_EQ(expr_word(e, 1), 2u);
  // READ has no formats, so a variable takes one word: 2 leading words and 2 variables.
  ASSERT_EQ(expr_word_count(e), 4u);
  EXPECT_EQ(var_name(expr_word(e, 3)), "I");
  EXPECT_EQ(var_name(expr_word(e, 4)), "S");

  // A typed file gets its own node with just the file and one operand, and no count.
  e = parse("READ(F, I)");
  ASSERT_EQ(expr_tag_of(e), T::READ_FILEOF);
  EXPECT_EQ(var_name(expr_a(e)), "F");
  EXPECT_EQ(var_name(expr_b(e)), "I");
  e = parse("WRITE(F, I)");
  EXPECT_EQ(expr_tag_of(e), T::WRITE_FILEOF);

  // READ needs a variable of exactly the element type: B could be converted to LONGINT but would
  // then be no variable. The line forms belong to text files, so READLN and WRITELN refuse F.
  const std::pair<const char*, const char*> cases[] = {
      {"READ(F, B)", "variable required"},
      {"READ(F, X)", "type mismatch"},
      {"READ(F, I, I)", "Syntax error: expected ')'"},
      {"READLN(F)", "TEXT file required"},
      {"WRITELN(F, I)", "TEXT file required"},
      {"WRITE(UF)", "untyped file not allowed"},
      {"READ(5)", "variable required"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(failure_of(text), message) << text;
}

// The destination stands last in the source but is word 2 of the node, in the place where WRITE
// has its file. The values follow in the same layout as for WRITE.
TEST_F(orvpc_frontend_builtin, StrTakesTheLastArgumentAsItsDestination) {
  expr e = parse("STR(X:8:3, S)");
  ASSERT_EQ(expr_tag_of(e), T::STR);
  ASSERT_EQ(expr_word(e, 1), 1u);
  expr dst = expr_word(e, 2);
  ASSERT_EQ(expr_tag_of(dst), T::STR2OPN);
  // The destination is passed along with its maximum length, 255 for a STRING.
  EXPECT_EQ(expr_word(dst, 2), 255u);
  ASSERT_EQ(expr_word_count(e), 2u + 3);
  EXPECT_EQ(var_name(expr_word(e, 3)), "X");
  EXPECT_EQ(expr_const_int_value(expr_word(e, 5)), 3);
  EXPECT_EQ(failure_of("STR(I, 'abc')"), "variable required");
  EXPECT_EQ(failure_of("STR(S)"), "Syntax error: expected ','");
}

// ---- run-time functions called by name or slot ----------------------------------------------

TEST_F(orvpc_frontend_builtin, ValBecomesAnAssignmentOfARunTimeCall) {
  // VAL has no node of its own. The second operand becomes the target of an assignment, and its
  // type decides which routine is called.
  expr e = parse("VAL(S, I, W)");
  ASSERT_EQ(expr_tag_of(e), T::ASSN);
  EXPECT_EQ(var_name(expr_dst(e)), "I");
  expr call = expr_src(e);
  ASSERT_EQ(expr_tag_of(call), T::CALL_FUNC);
  EXPECT_EQ(callee(call), "%SYS_VAL_INT");
  e = parse("VAL('1.5', X, I)");
  ASSERT_EQ(expr_tag_of(expr_src(e)), T::CAST_REAL);  // EXTENDED result stored into a DOUBLE
  EXPECT_EQ(callee(expr_word(expr_src(e), 1)), "%SYS_VAL_REAL");
  // The variable for the error position may be a WORD but not a BYTE, and the message lists the
  // types that are accepted.
  EXPECT_EQ(failure_of("VAL(S, I, B)"), "type of variable must be WORD, DWORD, SMALLINT, INTEGER or LONGINT");
  EXPECT_EQ(failure_of("VAL(S, C, I)"), "type of variable must be REAL or INTEGER");
  EXPECT_EQ(failure_of("VAL(S, 1, I)"), "variable required");
}

// The argument decides between two slots: RANDOM without one calls the real version, RANDOM(B) the
// integer version with B widened to LONGINT. SEEKEOLN without an argument is given INPUT.
TEST_F(orvpc_frontend_builtin, SlotFunctionsAreCalledThroughTheirSlots) {
  expr e = parse("RANDOM");
  ASSERT_EQ(expr_tag_of(e), T::CALL_FUNC);
  EXPECT_EQ(callee(e), "RANDOMREAL");
  EXPECT_TRUE(is_type(e, sys::EXTENDED));
  e = parse("RANDOM(B)");
  EXPECT_EQ(callee(e), "RANDOMINT");
  ASSERT_EQ(expr_word(e, 2), 1u);
  EXPECT_TRUE(is_type(expr_word(e, 3), sys::LONGINT));
  e = parse("SEEKEOLN");
  EXPECT_EQ(callee(e), "SEEKEOLNF");
  EXPECT_EQ(var_name(expr_word(e, 3)), "INPUT");
  e = parse("SEEKEOLN(T)");
  EXPECT_EQ(var_name(expr_word(e, 3)), "T");
  EXPECT_EQ(failure_of("SEEKEOF"), "call to undefined builtin procedure #99");
}

TEST_F(orvpc_frontend_builtin, AssertCallsTheRunTimeRoutineOnlyWhenAssertionsAreOn) {
  const std::string text = "\n\nASSERT(I > 0)";
  std::vector<unsigned char> buffer(text.begin(), text.end());
  // The terminating zero is part of the buffer but not of the file size set below.
  buffer.push_back(0);
  file_.name = "PROG.PAS";
  file_.buffer = buffer.data();
  file_.size = static_cast<uint32_t>(text.size());
  file_.coor_base = 0x40000;
  file_.next = fil_tab;
  fil_tab = &file_;

  assert_eval = true;
  // The source starts at the coordinate base of file_, so the position of ASSERT can be traced
  // back to PROG.PAS and a line in it.
  source(text, file_.coor_base);
  expr e = expr_parse_statement_expr();
  ASSERT_EQ(expr_tag_of(e), T::CALL_PROC);
  EXPECT_EQ(callee(e), "%ASSERT");
  ASSERT_EQ(expr_word(e, 2), 3u);
  EXPECT_TRUE(is_type(expr_word(e, 3), sys::LONGBOOL));
  // Call arguments start at word 3 and take two words each, so the condition, the file name and
  // the line number are in words 3, 5 and 7.
  expr name = expr_word(e, 5);
  ASSERT_EQ(expr_tag_of(name), T::CONST);
  // The constant is a Pascal string: byte 0 is the length and the characters follow without
  // needing a terminator.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(expr_value_bytes(name)) + 1, expr_value_bytes(name)[0]),
            "PROG.PAS");
  EXPECT_EQ(expr_const_int_value(expr_word(e, 7)), 3);

  assert_eval = false;
  source(text, file_.coor_base);
  e = expr_parse_statement_expr();
  // With assertions off the statement leaves an empty node, so no call of %ASSERT remains.
  EXPECT_EQ(expr_tag_of(e), T::EMPTY);
  EXPECT_EQ(expr_flags(e), EXPR_NO_VALUE);
  EXPECT_EQ(failure_of("ASSERT(S)"), "type mismatch");  // still converted
}

// ---- refused arguments ---------------------------------------------------------------------------------

TEST_F(orvpc_frontend_builtin, RefusedArgumentsStopWithTheirMessage) {
  // Wrong types, missing variables, files of the wrong kind and bad punctuation each end the
  // parse. MEM and PORT take square brackets, so a round one is a syntax error there.
  const std::pair<const char*, const char*> cases[] = {
      {"SUCC(X)", "ordinal type required"},
      {"ORD(S)", "ordinal type required"},
      {"SUCC(HALT)", "statement expression not allowed"},
      {"SUCC(I", "Syntax error: expected ')'"},
      {"INC(5)", "variable required"},
      {"INC(X)", "ordinal type required"},
      {"INC(I, X)", "type mismatch"},
      {"INCLUDE(I, 1)", "set variable required"},
      {"INCLUDE(S8, 'a')", "type mismatch"},
      {"TYPEOF(R2)", "argument of TYPEOF has no VMT"},
      {"MEM[1:2)", "Syntax error: expected ']'"},
      {"PORT(1)", "Syntax error: expected '['"},
      {"RESET(I)", "FILE variable required"},
      {"RESET(T, 5)", "Syntax error: expected ')'"},
      {"FILEPOS(T)", "TEXT file not allowed"},
      {"SEEK(T, 1)", "TEXT file not allowed"},
      {"ASSIGNED(I)", "argument of assigned must be pointer, interface or procedure"},
      {"SETTEXTBUF(T, PV^)", "untyped buffer required explicit type size"},
      {"FILLCHAR(A, 1, X)", "ordinal type required"},
      {"SEG(5)", "variable required"},
      {"ADDR(5)", "variable required"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(failure_of(text), message) << text;
}

// Here the error does not abort: the parser reports it and goes on with the constant 0. That is
// why LOW(R2) + 1 still folds, to 1.
TEST_F(orvpc_frontend_builtin, NonOrdinalBoundsAreAnErrorThatGoesOn) {
  expr e = parse("HIGH(X)");
  ASSERT_EQ(expr_tag_of(e), T::CONST);
  EXPECT_EQ(expr_const_int_value(e), 0);
  EXPECT_EQ(messages(), "E:non ordinal type");
  e = parse("LOW(R2) + 1");
  EXPECT_EQ(expr_const_int_value(e), 1);
  EXPECT_EQ(messages(), "E:non ordinal type");
}

TEST_F(orvpc_frontend_builtin, ParenthesisedArgumentTakesThePositionOfTheParenthesis) {
  source("  (I)");
  expr e = expr_parse_paren_arg();
  // Columns count from 1, so after two blanks the parenthesis is at 3. The variable itself is at
  // 4, but the node takes the earlier position and remains an lvalue.
  EXPECT_EQ(expr_coor(e), 3u);
  EXPECT_EQ(var_name(e), "I");
  EXPECT_EQ(expr_flags(e), EXPR_LVALUE);
  source(" (7)");
  EXPECT_EQ(expr_coor(expr_parse_paren_arg()), 2u);
}

// These forms take a varying number of operands. The depth has to return to its starting value
// after a successful parse and also after an abort with operands already gathered, or leftovers
// would reach the next statement.
TEST_F(orvpc_frontend_builtin, WorkStackIsBalancedAfterEveryForm) {
  size_t depth = work_stack_depth();
  for (const char* text : {"WRITE(X:5:2, I:3)", "STR(I:2, S)", "CONCAT(S, S)", "READ(T, I, S)"}) {
    parse(text);
    EXPECT_EQ(work_stack_depth(), depth) << text;
  }
  for (const char* text : {"WRITE(I:5:2)", "STR(I, 5)", "CONCAT(S, R2)", "READ(T, I, 3)"}) {
    // Makes sure the text really aborts. Otherwise the depth check below would only repeat the
    // normal case.
    EXPECT_NE(failure_of(text), "(no abort)") << text;
    EXPECT_EQ(work_stack_depth(), depth) << text;
  }
}

TEST_F(orvpc_frontend_builtin, AddressFunctions) {
  expr e = parse("ADDR(I)");
  // ADDR gives an untyped POINTER, whatever the type of its operand, while OFS gives the address
  // as a DWORD number.
  EXPECT_TRUE(is_type(e, sys::POINTER));
  e = parse("OFS(I)");
  EXPECT_TRUE(is_type(e, sys::DWORD));
}

}  // namespace
}  // namespace orvpc
