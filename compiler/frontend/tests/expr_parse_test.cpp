// Expression parser: trees, folded values and messages of expressions
// parsed from source text in an image that holds the built-in block of
// SYSTEM, with variables, constants, types and routines declared by hand.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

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

// Fixture that builds its own declarations in the image instead of compiling a unit, so each test
// can name variables of nearly every built-in type. Tests parse a text with parse() or
// statement(), then inspect the tag, type and words of the returned node and the messages.
class orvpc_frontend_expr : public test::ParseFixture {
 protected:
  void SetUp() override {
    ImageFixture::SetUp();
    // The image has to exist first, because every descriptor and declaration below is written into
    // it.
    start_image("SYSTEM");
    saved_switches_ = scan().switches;
    // Parser state, function bodies and the node pool are global and outlive a test, so they are
    // cleared here and again in TearDown.
    expr_state() = ExprParseState{};
    expr_function_bodies().clear();
    expr_pool_clear();
    // With R and Q off, range and overflow problems come out as warnings and parsing continues. X
    // is on so that string literals can become PCHAR values. Tests that need another setting
    // change the switch themselves.
    scan().switches &= ~(scan_sw::R | scan_sw::Q);
    scan().switches |= scan_sw::X;
    // a record of 2 bytes, a string of 3 characters, a set of 8..15
    EntryRef sub8_15 = new_subrange_type(8, 15, sys(sys::LONGINT));
    rec2_ = descriptor(TYPE_RECORD, td::RECORD_SIZE, 2);
    // Four bytes hold the count byte and three characters; the maximum length is stored
    // separately.
    str3_ = descriptor(TYPE_STRING, td::STRING_SIZE, 4);
    cimg().put_u32(str3_.offs + td::MAX_LEN, 3);
    plong_ = new_pointer_type(sys(sys::LONGINT));
    var("I", sys(sys::LONGINT));
    var("J", sys(sys::LONGINT));
    var("B", sys(sys::BYTE));
    var("W", sys(sys::WORD));
    var("SI", sys(sys::SHORTINT));
    var("SM", sys(sys::SMALLINT));
    var("D", sys(sys::DWORD));
    var("C", sys(sys::CHAR));
    var("X", sys(sys::DOUBLE));
    var("E", sys(sys::EXTENDED));
    var("S", sys(sys::STRING));
    var("S3", str3_);
    var("Q", sys(sys::INT64));
    var("PC", sys(sys::PCHAR));
    var("P", plong_);
    var("PV", sys(sys::POINTER));
    var("FLAG", sys(sys::BYTEBOOL));
    var("S8", new_set_type(sub8_15));
    var("R2", rec2_);
    type("TREC", rec2_);
    constant("N", sys(sys::LONGINT), 10);
  }
  void TearDown() override {
    scan().switches = saved_switches_;
    expr_state() = ExprParseState{};
    expr_function_bodies().clear();
    expr_pool_clear();
    ImageFixture::TearDown();
  }

  // An untyped constant: its value record (16-byte head, one word).
  void constant(const char* name, EntryRef t, uint32_t v) {
    uint32_t rec = image_alloc(20);
    Image& img = cimg();
    store_ref(img, rec, t);
    img.put_u32(rec + cval::POSITION, 0);
    // Packs two 16-bit halves, each 1, giving 0x00010001.
    img.put_u32(rec + cval::TAG_WORDS, 1u | 1u << 16);
    img.put_u32(rec + cval::VALUE, v);
    uint32_t e = declare(name, idf::F_CONST);
    store_ref(cimg(), e + idf::TYPE, t);
    // For a constant the ROUTINE field carries the offset of the value record, which is why
    // callee() must check the flags before it compares that field.
    cimg().put_u32(e + idf::ROUTINE, rec);
  }
  // A function type with value parameters.
  EntryRef function_type(const std::vector<EntryRef>& params, EntryRef result) {
    // The descriptor comes first, since the parameters are linked to its offset. An empty list
    // gives a function without parameters.
    EntryRef f = descriptor(TYPE_FUNC, pt::FUNC_SIZE, 4);
    Image& img = cimg();
    img.put_u32(f.offs + pt::PARAM_COUNT, static_cast<uint32_t>(params.size()));
    store_ref(img, f.offs + pt::RESULT, result);
    test::link_params(f.offs, test::params_of_mode(params, param::VALUE));
    return f;
  }
  // Declares the name, then attaches a routine record of the given type. The returned reference is
  // to the identifier entry, not to the record. With F_OVERLOAD the name can be an operator sign.
  EntryRef routine(const char* name, uint32_t flags, EntryRef type) {
    uint32_t e = declare(name, flags);
    test::attach_routine_record(e, type);
    return own(e);
  }
  void system_function(const char* name, std::vector<EntryRef> params, EntryRef result) {
    routine(name, idf::F_ROUTINE, function_type(params, result));
  }
  // Routine symbol of the procedure value a call node calls.
  std::string callee(expr call) {
    // Word 1 of the call is the procedure value, and word 1 of that refers to the routine record.
    // The loop then walks the identifiers from the newest back to the oldest until one owns that
    // record. "?" means that no routine matched.
    EntryRef symbol = expr_ref_word(expr_word(call, 1), 1);
    for (uint32_t e = cimg().u32(hdr::NEWEST_ID); e; e = cimg().u32(e + idf::PREV))
      if ((cimg().u32(e + idf::FLAGS) & (idf::F_ROUTINE | idf::F_OVERLOAD)) &&
          cimg().u32(e + idf::ROUTINE) == symbol.offs)
        return cimg().cstr(e + idf::NAME);
    return "?";
  }
  // Arguments start at word 3 and take two words each, so argument 0 is word 3 and argument 1 is
  // word 5.
  expr call_arg(expr call, uint32_t i) { return expr_word(call, 3 + 2 * i); }

  expr parse(const std::string& text) { return parsed(text, false); }
  expr statement(const std::string& text) { return parsed(text, true); }
  // A parse that must not stop; a stop is reported with its messages.
  expr parsed(const std::string& text, bool as_statement) {
    source(text);
    try {
      expr e = as_statement ? expr_parse_statement_expr() : expr_parse();
      // Text left over behind the expression would mean that the parser stopped too early, even if
      // the tree looks right.
      EXPECT_EQ(scan().kind, TK_EOF) << text;
      return e;
    } catch (const FrontendAbort&) {
      ADD_FAILURE() << text << " stopped: " << messages();
      // Rethrown so that the test ends here and does not go on without a node.
      throw;
    }
  }
  // The first message of a parse that is expected to stop.
  std::string failure_of(const std::string& text, bool as_statement = false) {
    // The returned text has no "E:" or "W:" prefix. The messages themselves stay available to
    // messages() afterwards, joined by a bar when there are several.
    return test::stop_message(sink_, [&] {
      source(text);
      as_statement ? expr_parse_statement_expr() : expr_parse();
    });
  }
  // Bounds are read from the image that holds the type, which need not be the current one.
  int32_t low(EntryRef t) { return type_image(t).i32(t.offs + td::LOW); }
  int32_t high(EntryRef t) { return type_image(t).i32(t.offs + td::HIGH); }
  EntryRef var_type(const char* name) {
    source(name);
    EXPECT_TRUE(lookup_identifier());
    return type_of_last_lookup();
  }

  uint32_t saved_switches_ = 0;
  EntryRef rec2_, str3_, plong_;
};

// ---- literals and primaries ------------------------------------------------------------

TEST_F(orvpc_frontend_expr, IntegerLiteralsTakeTheSmallestOfLongintDwordInt64) {
  // The cases sit on both sides of each limit: 2147483647 is the last LONGINT and 4294967295 the
  // last DWORD. An INT64 is checked as two words, so 4294967296 is low 0 and high 1, and
  // $123456789A splits into $3456789A and $12.
  struct {
    const char* text;
    uint32_t type;
    uint32_t low, high;
  } cases[] = {
      {"2147483647", sys::LONGINT, 2147483647u, 0},
      {"2147483648", sys::DWORD, 2147483648u, 0},
      {"4294967295", sys::DWORD, 4294967295u, 0},
      {"4294967296", sys::INT64, 0, 1},
      {"$123456789A", sys::INT64, 0x3456789Au, 0x12},
  };
  for (auto& c : cases) {
    expr e = parse(c.text);
    ASSERT_EQ(expr_tag_of(e), T::CONST) << c.text;
    EXPECT_EQ(expr_type(e), sys(c.type)) << c.text;
    EXPECT_EQ(expr_word(e, 1), c.low) << c.text;
    if (c.type == sys::INT64) {
      EXPECT_EQ(expr_word(e, 2), c.high) << c.text;
    }
  }
  EXPECT_EQ(messages(), "");
}

TEST_F(orvpc_frontend_expr, OtherPrimaries) {
  expr r = parse("1.5");
  EXPECT_EQ(expr_type(r), sys(sys::EXTENDED));
  EXPECT_DOUBLE_EQ(expr_const_real_value(r), 1.5);
  // ^M at the start of an operand is the character 13
  expr m = parse("^M");
  ASSERT_TRUE(expr_is_char_literal(m));
  EXPECT_EQ(expr_value_bytes(m)[0], 13);
  expr nil = parse("NIL");
  EXPECT_EQ(expr_tag_of(nil), T::NIL);
  EXPECT_EQ(expr_type(nil), sys(sys::POINTER));
  // A named constant is replaced by the value from its record, so no reference to N is left in the
  // tree.
  expr n = parse("N");
  EXPECT_EQ(expr_tag_of(n), T::CONST);
  EXPECT_EQ(expr_const_int_value(n), 10);
  expr v = parse("I");
  EXPECT_EQ(expr_tag_of(v), T::VAR);
  EXPECT_TRUE(expr_is_variable(v));
  expr paren = parse("(N)");
  EXPECT_EQ(expr_const_int_value(paren), 10);
  // a type alone is no value
  EXPECT_EQ(failure_of("LONGINT"), "type not allowed");
  EXPECT_EQ(failure_of("UNKNOWN"), "undefined identifier UNKNOWN");
  EXPECT_EQ(failure_of("1 + )"), "Syntax error: expected expression");
  EXPECT_EQ(failure_of("INHERITED X"), "INHERITED not in method body");
  // A unit name is only a prefix here, so the parser insists on the period and a member.
  EXPECT_EQ(failure_of("SYSTEM"), "Syntax error. Expected: '.'");
}

// ---- integer operators ------------------------------------------------------------------

TEST_F(orvpc_frontend_expr, IntegerOperatorsFoldConstants) {
  // 2147483647 + 1 wraps to the bits $80000000 and becomes a DWORD, which the int32 reader shows
  // as INT32_MIN. Shift counts work modulo 32, so 1 SHL 33 is 1 SHL 1, or 2. Division by zero
  // warns and keeps the left operand, 5. AND binds tighter than OR: $F0 AND $3C is $30, and OR 1
  // makes it $31.
  struct {
    const char* text;
    int32_t value;
    uint32_t type;
    const char* messages;
  } cases[] = {
      {"1 + 2 * 3", 7, sys::LONGINT, ""},
      {"(1 + 2) * 3", 9, sys::LONGINT, ""},
      {"7 DIV 2 - 7 MOD 2", 2, sys::LONGINT, ""},
      {"2147483647 + 1", INT32_MIN, sys::DWORD, ""},
      {"N * N", 100, sys::LONGINT, ""},
      {"1 SHL 4", 16, sys::LONGINT, ""},
      {"256 SHR 4", 16, sys::LONGINT, ""},
      {"1 SHL 33", 2, sys::LONGINT, ""},
      {"4294967295 SHR 28", 15, sys::DWORD, ""},
      {"5 DIV 0", 5, sys::LONGINT, "W:integer overflow"},
      {"-5 + 3", -2, sys::LONGINT, ""},
      {"$F0 AND $3C OR 1", 0x31, sys::LONGINT, ""},
      {"6 XOR 3", 5, sys::LONGINT, ""},
  };
  for (auto& c : cases) {
    expr e = parse(c.text);
    ASSERT_EQ(expr_tag_of(e), T::CONST) << c.text;
    EXPECT_EQ(expr_const_int_value(e), c.value) << c.text;
    EXPECT_EQ(expr_type(e), sys(c.type)) << c.text;
    EXPECT_EQ(messages(), c.messages) << c.text;
  }
}

TEST_F(orvpc_frontend_expr, IntegerOperatorsOnVariablesBuildNodes) {
  // A constant mask that fits the variable's type keeps the operation in that type: $0F leaves B
  // AND $0F a BYTE. The mask $100 needs a ninth bit, so that operation is done as DWORD.
  struct {
    const char* text;
    T tag;
    uint32_t type;
  } cases[] = {
      {"I + 1", T::OP_ADD, sys::LONGINT},
      {"I * J", T::OP_MUL, sys::LONGINT},
      {"D - D", T::OP_SUB, sys::DWORD},
      {"B AND $0F", T::OP_AND, sys::BYTE},
      {"B AND $100", T::OP_AND, sys::DWORD},
      {"SM AND 3", T::OP_AND, sys::SMALLINT},
      {"D SHL 2", T::OP_SHL, sys::DWORD},
      {"I SHR J", T::OP_SHR, sys::LONGINT},
  };
  for (auto& c : cases) {
    expr e = parse(c.text);
    EXPECT_EQ(expr_tag_of(e), c.tag) << c.text;
    EXPECT_EQ(expr_type(e), sys(c.type)) << c.text;
  }
  expr add = parse("I + 1");
  EXPECT_EQ(expr_tag_of(expr_a(add)), T::VAR);
  EXPECT_EQ(expr_const_int_value(expr_b(add)), 1);
  EXPECT_EQ(messages(), "");
}

TEST_F(orvpc_frontend_expr, PointerArithmeticRows) {
  // Adding or subtracting an integer keeps the pointer's type, and the integer may stand on either
  // side of the plus. The difference of two pointers is a LONGINT. No row exists for a product.
  expr p1 = parse("P + 1");
  EXPECT_EQ(expr_tag_of(p1), T::OP_ADD);
  EXPECT_EQ(expr_type(p1), plong_);
  expr p2 = parse("P - I");
  EXPECT_EQ(expr_tag_of(p2), T::OP_SUB);
  EXPECT_EQ(expr_type(p2), plong_);
  expr pc = parse("1 + PC");
  EXPECT_EQ(expr_tag_of(pc), T::OP_ADD);
  EXPECT_EQ(expr_type(pc), sys(sys::PCHAR));
  expr diff = parse("POINTER(P) - POINTER(PC)");
  EXPECT_EQ(expr_tag_of(diff), T::OP_SUB);
  EXPECT_EQ(expr_type(diff), sys(sys::LONGINT));
  expr pcdiff = parse("PC - PC");
  EXPECT_EQ(expr_type(pcdiff), sys(sys::LONGINT));
  EXPECT_EQ(failure_of("P * 2"), "no operator with this operands types found");
}

TEST_F(orvpc_frontend_expr, CharacterLiteralRetry) {
  // a one-character literal is no PCHAR to pointer arithmetic, with X on or
  // off; the retry makes it a WCHAR, for which the integer rows have no
  // conversion
  EXPECT_EQ(failure_of("'A' + 1"), "type mismatch");
  EXPECT_EQ(failure_of("1 + 'A'"), "type mismatch");
  scan().switches &= ~scan_sw::X;
  EXPECT_EQ(failure_of("'A' + 1"), "type mismatch");
  scan().switches |= scan_sw::X;
  // a longer literal still is one
  expr pchar = parse("'AB' + 1");
  EXPECT_EQ(expr_tag_of(pchar), T::OP_ADD);
  EXPECT_EQ(expr_type(pchar), sys(sys::PCHAR));
  EXPECT_EQ(expr_tag_of(expr_a(pchar)), T::LITERAL_ADDR);
  // where a row takes characters the retry finds it
  expr in = parse("'A' IN ['A'..'Z']");
  EXPECT_EQ(expr_tag_of(in), T::OP_IN);
  EXPECT_EQ(expr_type(expr_a(in)), sys(sys::WCHAR));
  expr eq = parse("C = 'A'");
  EXPECT_EQ(expr_tag_of(eq), T::OP_CMP);
  // Both literals become characters, and the comparison 65 < 66 is folded at once.
  EXPECT_EQ(expr_const_int_value(parse("'A' < 'B'")), 1);
  EXPECT_EQ(failure_of("'A' IN [65]"), "type mismatch");
}

// ---- comparisons -----------------------------------------------------------------------

TEST_F(orvpc_frontend_expr, ComparisonsChooseConditionsAndFold) {
  // The row depends on the operand types as well as on the operator. Less-than is row 6 for signed
  // integers but row 2 for DWORD, pointers and reals. A LONGINT against a DWORD keeps the signed
  // row 6 but gets a node of its own, because neither plain comparison fits both ranges. For
  // strings the number selects a run-time routine instead of a jump.
  struct {
    const char* text;
    T tag;
    uint32_t row;  // jump row in c
  } nodes[] = {
      {"I < 10", T::OP_CMP, 6},     // L
      {"I >= J", T::OP_CMP, 9},     // GE
      {"D < 10", T::OP_CMP, 2},     // B
      {"B > 3", T::OP_CMP, 4},      // A
      {"I < D", T::OP_CMP_MIXED, 6},
      {"X < 1.5", T::OP_FCMP, 2},   // below
      {"X = I", T::OP_FCMP, 0},
      {"S = 'AB'", T::OP_SCMP, 7},  // run-time routine slot
      {"S > S", T::OP_SCMP, 11},
      {"PC < PC", T::OP_CMP, 2},
      {"P = NIL", T::OP_CMP, 0},
  };
  for (auto& c : nodes) {
    expr e = parse(c.text);
    EXPECT_EQ(expr_tag_of(e), c.tag) << c.text;
    EXPECT_EQ(expr_type(e), sys(sys::BYTEBOOL)) << c.text;
    EXPECT_EQ(expr_word(e, 3), c.row) << c.text;
  }
  EXPECT_EQ(messages(), "");
  // B > 3: the constant fits the byte, so the comparison is on bytes
  EXPECT_EQ(expr_type(expr_a(parse("B > 3"))), sys(sys::BYTE));
  // 4294967295 and -1 have the same 32 bits, so a plain comparison of words would call them equal;
  // the expected 1 shows that their signs are taken into account. The value 0 in the string case
  // is not compared, since the loop only checks that node's tag.
  struct {
    const char* text;
    int32_t value;
    const char* messages;
  } folds[] = {
      {"1 < 2", 1, ""},
      {"DWORD(5) < 10", 1, "W:mixed const types in compare"},
      {"DWORD(0) = 0", 1, "W:mixed const types in compare"},
      {"4294967295 > -1", 1, "W:mixed const types in compare"},
      {"'AB' = 'AB'", 0, ""},  // strings are compared at run time
  };
  for (auto& c : folds) {
    expr e = parse(c.text);
    if (expr_tag_of(e) == T::CONST) {
      EXPECT_EQ(expr_const_int_value(e), c.value) << c.text;
    } else {
      EXPECT_EQ(expr_tag_of(e), T::OP_SCMP) << c.text;
    }
    EXPECT_EQ(messages(), c.messages) << c.text;
  }
  // a negative constant against a DWORD: the answer is known, d still evaluated
  expr seq = parse("D < -1");
  EXPECT_EQ(expr_tag_of(seq), T::SEQ);
  EXPECT_EQ(expr_tag_of(expr_a(seq)), T::VAR);
  EXPECT_EQ(expr_const_int_value(expr_b(seq)), 0);
  EXPECT_EQ(messages(), "W:constant boolean expression");
  // With the sides exchanged the answer is 1, and the evaluated variable still comes first in the
  // sequence.
  EXPECT_EQ(expr_const_int_value(expr_b(parse("-1 < D"))), 1);
  EXPECT_EQ(messages(), "W:constant boolean expression");
}

// ---- real operators --------------------------------------------------------------------

TEST_F(orvpc_frontend_expr, RealOperators) {
  // The slash always works on reals, so two integer constants give the DOUBLE 0.5 and not 0.
  expr half = parse("1 / 2");
  ASSERT_EQ(expr_tag_of(half), T::CONST);
  EXPECT_EQ(expr_type(half), sys(sys::DOUBLE));
  EXPECT_DOUBLE_EQ(expr_const_real_value(half), 0.5);
  // Both operands are brought to EXTENDED before the addition. Word 2 of the cast is 1 when its
  // source is an integer, which needs a different load than a real.
  expr sum = parse("X + I");
  EXPECT_EQ(expr_tag_of(sum), T::OP_FADD);
  EXPECT_EQ(expr_type(sum), sys(sys::EXTENDED));
  EXPECT_EQ(expr_tag_of(expr_a(sum)), T::CAST_REAL);
  expr widened = expr_b(sum);
  EXPECT_EQ(expr_tag_of(widened), T::CAST_REAL);
  EXPECT_EQ(expr_word(widened, 2), 1u);  // from an integer
  EXPECT_EQ(failure_of("1.0 / 0.0"), "division by zero");
  // The two failures differ: a character literal is tried again as a character and ends in a type
  // mismatch, while a set finds no operator row at all.
  EXPECT_EQ(failure_of("I / X + 'A'"), "type mismatch");
  EXPECT_EQ(failure_of("I / X + [1]"), "no operator with this operands types found");
}

// ---- unary operators -------------------------------------------------------------------

TEST_F(orvpc_frontend_expr, UnaryOperators) {
  // The literal 2147483648 is too large for LONGINT before the minus applies, so negating it warns
  // of an overflow although the result, INT32_MIN, is the intended value. NOT works on bits for
  // integers, giving -1 for 0, but as a logical operator on TRUE and FALSE.
  struct {
    const char* text;
    int32_t value;
    uint32_t type;
    const char* messages;
  } consts[] = {
      {"-5", -5, sys::LONGINT, ""},
      {"-2147483648", INT32_MIN, sys::LONGINT, "W:integer overflow"},
      {"+7", 7, sys::LONGINT, ""},
      {"NOT 0", -1, sys::LONGINT, ""},
      {"NOT TRUE", 0, sys::BYTEBOOL, ""},
      {"NOT FALSE", 1, sys::BYTEBOOL, ""},
      {"- - 3", 3, sys::LONGINT, ""},
  };
  for (auto& c : consts) {
    expr e = parse(c.text);
    ASSERT_EQ(expr_tag_of(e), T::CONST) << c.text;
    EXPECT_EQ(expr_const_int_value(e), c.value) << c.text;
    EXPECT_EQ(expr_type(e), sys(c.type)) << c.text;
    EXPECT_EQ(messages(), c.messages) << c.text;
  }
  // Negation widens a BYTE to LONGINT, since a byte has no negative values; NOT keeps the
  // operand's own type.
  struct {
    const char* text;
    T tag;
    uint32_t type;
  } nodes[] = {
      {"-I", T::OP_NEG, sys::LONGINT},   {"-B", T::OP_NEG, sys::LONGINT},
      {"-X", T::OP_FNEG, sys::EXTENDED}, {"NOT B", T::OP_NOT_INT, sys::BYTE},
      {"NOT D", T::OP_NOT_INT, sys::DWORD}, {"NOT FLAG", T::OP_NOT_LOG, sys::BYTEBOOL},
  };
  for (auto& c : nodes) {
    expr e = parse(c.text);
    EXPECT_EQ(expr_tag_of(e), c.tag) << c.text;
    EXPECT_EQ(expr_type(e), sys(c.type)) << c.text;
  }
  expr neg = parse("-1.5");
  // The negated constant is a DOUBLE, while the literal 1.5 by itself is an EXTENDED.
  EXPECT_EQ(expr_type(neg), sys(sys::DOUBLE));
  EXPECT_DOUBLE_EQ(expr_const_real_value(neg), -1.5);
  // -2147483648 is an error under Q
  scan().switches |= scan_sw::Q;
  parse("-2147483648");
  EXPECT_EQ(messages(), "E:integer overflow");
  EXPECT_EQ(failure_of("-S"), "type mismatch");
  EXPECT_EQ(failure_of("NOT S"), "type mismatch");
}

// ---- INT64 rows and run-time conversions --------------------------------------------------

TEST_F(orvpc_frontend_expr, Int64OperandsRouteToSystemFunctions) {
  EntryRef i64 = sys(sys::INT64);
  // The parser finds these helpers by name in the SYSTEM image. Only some are declared, so that
  // the end of the test can use DIV as a missing one.
  system_function("%INT64_MUL", {i64, i64}, i64);
  system_function("%INT64_ADD", {i64, i64}, i64);
  system_function("%INT64_NEG", {i64}, i64);
  system_function("%INT64_LT", {i64, i64}, sys(sys::BYTEBOOL));
  system_function("%LONGINT_TO_INT64", {sys(sys::LONGINT)}, i64);
  system_function("%DWORD_TO_INT64", {sys(sys::DWORD)}, i64);
  system_function("%INT64_TO_DOUBLE", {i64}, sys(sys::DOUBLE));
  system_function("%INT64_TO_LONGINT", {i64}, sys(sys::LONGINT));
  // The constant 2 is a LONGINT, so it is widened by a call of its own before the multiplication.
  // In D * Q the left side goes through the DWORD helper instead, which keeps values above
  // 2147483647 positive.
  expr mul = parse("Q * 2");
  ASSERT_EQ(expr_tag_of(mul), T::CALL_FUNC);
  EXPECT_EQ(callee(mul), "%INT64_MUL");
  EXPECT_EQ(expr_tag_of(call_arg(mul, 0)), T::VAR);
  expr widened = call_arg(mul, 1);
  ASSERT_EQ(expr_tag_of(widened), T::CALL_FUNC);
  EXPECT_EQ(callee(widened), "%LONGINT_TO_INT64");
  expr left = parse("D * Q");
  EXPECT_EQ(callee(left), "%INT64_MUL");
  EXPECT_EQ(callee(call_arg(left, 0)), "%DWORD_TO_INT64");
  EXPECT_EQ(callee(parse("Q + Q")), "%INT64_ADD");
  EXPECT_EQ(callee(parse("-Q")), "%INT64_NEG");
  expr lt = parse("Q < 0");
  EXPECT_EQ(callee(lt), "%INT64_LT");
  EXPECT_EQ(expr_type(lt), sys(sys::BYTEBOOL));
  // INT64 to DOUBLE by a call; to LONGINT only through the typecast
  expr to_real = statement("X := Q");
  EXPECT_EQ(expr_tag_of(to_real), T::ASSN);
  EXPECT_EQ(callee(expr_src(to_real)), "%INT64_TO_DOUBLE");
  EXPECT_EQ(expr_type(expr_src(to_real)), sys(sys::DOUBLE));
  EXPECT_EQ(failure_of("I := Q", true), "type mismatch");
  expr cast = statement("I := LONGINT(Q)");
  EXPECT_EQ(callee(expr_src(cast)), "%INT64_TO_LONGINT");
  // a row whose function is missing stops
  EXPECT_EQ(failure_of("Q DIV Q"), "Identifier `%INT64_DIV' not found in unit SYSTEM");
  EXPECT_EQ(messages(), "E:Identifier `%INT64_DIV' not found in unit SYSTEM");
  // Now the name exists but is a variable, so the lookup succeeds and the check for a binary
  // function reports the problem.
  declare("%INT64_MOD", idf::F_VAR);
  EXPECT_EQ(failure_of("Q MOD Q"), "system identifier `%INT64_MOD' should be binary function");
}

TEST_F(orvpc_frontend_expr, VariantOperandsAndConversions) {
  EntryRef v = sys(sys::VARIANT);
  var("V", v);
  system_function("%VARIANT_ADD", {v, v}, v);
  system_function("%LONGINT_TO_VARIANT", {sys(sys::LONGINT)}, v);
  system_function("%DWORD_TO_VARIANT", {sys(sys::DWORD)}, v);
  system_function("%DOUBLE_TO_VARIANT", {sys(sys::DOUBLE)}, v);
  // The parameter is a LONGBOOL, yet the helper also serves FLAG, which is a BYTEBOOL.
  system_function("%BOOLEAN_TO_VARIANT", {sys(sys::LONGBOOL)}, v);
  system_function("%VARIANT_TO_LONGINT", {v}, sys(sys::LONGINT));
  system_function("%VARIANT_TO_DWORD", {v}, sys(sys::DWORD));
  system_function("%VARIANT_TO_DOUBLE", {v}, sys(sys::DOUBLE));
  // There is no helper for each type. B := V goes through the DWORD helper and E := V through the
  // DOUBLE one.
  struct {
    const char* text;
    const char* function;
  } cases[] = {
      {"V := I", "%LONGINT_TO_VARIANT"}, {"V := D", "%DWORD_TO_VARIANT"},
      {"V := X", "%DOUBLE_TO_VARIANT"},  {"V := FLAG", "%BOOLEAN_TO_VARIANT"},
      {"I := V", "%VARIANT_TO_LONGINT"}, {"B := V", "%VARIANT_TO_DWORD"},
      {"E := V", "%VARIANT_TO_DOUBLE"},
  };
  for (auto& c : cases) {
    expr a = statement(c.text);
    EXPECT_EQ(callee(expr_src(a)), c.function) << c.text;
    // the call takes the target's type
    EXPECT_EQ(expr_type(expr_src(a)), expr_type(expr_dst(a))) << c.text;
  }
  expr add = parse("V + 1");
  EXPECT_EQ(callee(add), "%VARIANT_ADD");
  EXPECT_EQ(callee(call_arg(add, 1)), "%LONGINT_TO_VARIANT");
  // Pointers have no conversion to or from a variant, so both directions stop.
  EXPECT_EQ(failure_of("V := P", true), "type mismatch");
  EXPECT_EQ(failure_of("P := V", true), "type mismatch");
}

TEST_F(orvpc_frontend_expr, UserConversionsAfterTheBuiltInOnes) {
  // A user conversion from the 2-byte record to LONGINT. It is found by its name and parameter
  // type, without a call in the source.
  routine("__CONVERT", idf::F_ROUTINE, function_type({rec2_}, sys(sys::LONGINT)));
  expr a = statement("I := R2");
  EXPECT_EQ(callee(expr_src(a)), "__CONVERT");
  // the result goes on through the built-in conversions
  expr b = statement("B := R2");
  ASSERT_EQ(expr_tag_of(expr_src(b)), T::CAST_RANGE);
  EXPECT_EQ(callee(expr_word(expr_src(b), 1)), "__CONVERT");
  expr sum = parse("R2 + 1");
  EXPECT_EQ(expr_tag_of(sum), T::OP_ADD);
  EXPECT_EQ(callee(expr_a(sum)), "__CONVERT");
  // A LONGINT has no conversion to a string, so the user conversion does not help here.
  EXPECT_EQ(failure_of("S := R2", true), "type mismatch");
}

TEST_F(orvpc_frontend_expr, UserOperatorsComeFirst) {
  EntryRef li = sys(sys::LONGINT);
  // An operator declared for two LONGINTs is asked before constants are folded, so 1 + 2 becomes a
  // call and not the constant 3.
  routine("+", idf::F_OVERLOAD, function_type({li, li}, li));
  expr e = parse("1 + 2");
  ASSERT_EQ(expr_tag_of(e), T::CALL_FUNC);
  EXPECT_EQ(callee(e), "+");
  EXPECT_EQ(expr_const_int_value(call_arg(e, 0)), 1);
  // operands it does not take go to the table
  EXPECT_EQ(expr_tag_of(parse("X + X")), T::OP_FADD);
  // With a single parameter the same declaration form serves the unary minus.
  routine("-", idf::F_OVERLOAD, function_type({sys(sys::STRING)}, li));
  expr neg = parse("-S");
  EXPECT_EQ(callee(neg), "-");
}

// ---- sets --------------------------------------------------------------------------------

bool bit(expr e, uint32_t i) { return expr_value_bytes(e)[i / 8] & (1u << (i % 8)); }

TEST_F(orvpc_frontend_expr, SetConstructors) {
  // A constructor's value covers elements 0 to 255. Here bits 1, 3, 4 and 5 are set, so the first
  // byte is $3A.
  expr c = parse("[1, 3..5]");
  ASSERT_EQ(expr_tag_of(c), T::CONST);
  EXPECT_EQ(expr_word_count(c), 8u);  // 32 bytes: a 48-byte node
  EXPECT_EQ(type_kind(expr_type(c)), TYPE_SET);
  EXPECT_EQ(type_size(expr_type(c)), 32u);
  for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(bit(c, i), i == 1 || (i >= 3 && i <= 5)) << i;
  expr mixed = parse("[I, 1, J..3]");
  ASSERT_EQ(expr_tag_of(mixed), T::SET_CONS);
  EXPECT_TRUE(bit(mixed, 1));
  EXPECT_EQ(expr_word(mixed, 9), 1u);   // ranges
  EXPECT_EQ(expr_word(mixed, 10), 1u);  // single elements
  EXPECT_EQ(expr_tag_of(expr_word(mixed, 11)), T::CAST_RANGE);  // J
  EXPECT_EQ(expr_tag_of(expr_word(mixed, 13)), T::CAST_RANGE);  // I
  expr empty = parse("[]");
  EXPECT_EQ(expr_type(empty), sys(sys::SET_OF_VOID));
  expr chars = parse("['A'..'C']");
  EXPECT_TRUE(bit(chars, 'B'));
  EXPECT_TRUE(is_char_type(element_type_of(expr_type(chars))));
  // Elements end at 255. The excess is a warning with R off and an error with R on.
  parse("[300]");
  EXPECT_EQ(messages(), "W:unsigned value out of range");
  scan().switches |= scan_sw::R;
  parse("[300]");
  EXPECT_EQ(messages(), "E:unsigned value out of range");
  // A range whose low bound is above its high bound adds nothing, so only 7 is in the set.
  EXPECT_TRUE(bit(parse("[5..3, 7]"), 7));
  EXPECT_FALSE(bit(parse("[5..3, 7]"), 4));
  EXPECT_EQ(failure_of("[X]"), "ordinal type required");
  EXPECT_EQ(failure_of("[1, 2"), "Syntax error: expected ']'");
}

TEST_F(orvpc_frontend_expr, SetOperators) {
  expr u = parse("[1, 2] + [3]");
  ASSERT_EQ(expr_tag_of(u), T::CONST);
  EXPECT_TRUE(bit(u, 1) && bit(u, 2) && bit(u, 3));
  // The product is taken first: [2] * [1..3] is [2], and removing it from [1..5] leaves 1, 3, 4
  // and 5.
  expr d = parse("[1..5] - [2] * [1..3]");
  EXPECT_TRUE(bit(d, 1) && !bit(d, 2) && bit(d, 5));
  struct {
    const char* text;
    // On sets, <= and >= test for a subset and a superset. [1..3] lies within [0..5], so the first
    // gives 1 and the second 0.
    int32_t value;
  } folds[] = {{"[] = []", 1}, {"[1..3] <= [0..5]", 1}, {"[1..3] >= [0..5]", 0}, {"[1] <> [2]", 1}};
  for (auto& c : folds) {
    expr e = parse(c.text);
    ASSERT_EQ(expr_tag_of(e), T::CONST) << c.text;
    EXPECT_EQ(expr_const_int_value(e), c.value) << c.text;
  }
  // One variable element is enough to put off the union until run time.
  EXPECT_EQ(expr_tag_of(parse("[I] + [1]")), T::SET_ADD);
  expr in = parse("I IN [1..5]");
  EXPECT_EQ(expr_tag_of(in), T::OP_IN);
  EXPECT_EQ(expr_type(in), sys(sys::BYTEBOOL));
  EXPECT_EQ(failure_of("[1] + ['A']"), "sets must has a same base types");
  EXPECT_EQ(failure_of("X IN [1]"), "no operator with this operands types found");
}

// ---- strings -------------------------------------------------------------------------------

TEST_F(orvpc_frontend_expr, StringConcatenation) {
  // The joined constant is plain characters without a count byte, so its size is 4, the sum of
  // both lengths.
  expr ab = parse("'AB' + 'CD'");
  ASSERT_EQ(expr_tag_of(ab), T::CONST);
  EXPECT_EQ(type_size(expr_type(ab)), 4u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(expr_value_bytes(ab)), 4), "ABCD");
  expr two = parse("'A' + 'B'");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(expr_value_bytes(two)), 2), "AB");
  expr cat = parse("S + 'x'");
  ASSERT_EQ(expr_tag_of(cat), T::STR_CONCAT);
  // Word 1 is the number of operands; the operands follow from word 2 on.
  EXPECT_EQ(expr_word(cat, 1), 2u);
  EXPECT_EQ(expr_tag_of(expr_word(cat, 2)), T::VAR);
  EXPECT_EQ(expr_tag_of(expr_word(cat, 3)), T::CONST);
  EXPECT_EQ(expr_type(cat), sys(sys::STRING));
  // no length limit on constants
  std::string long_text = "'" + std::string(200, 'a') + "' + '" + std::string(200, 'b') + "'";
  expr big = parse(long_text);
  EXPECT_EQ(type_size(expr_type(big)), 400u);
}

// ---- compound assignments --------------------------------------------------------------------

TEST_F(orvpc_frontend_expr, CompoundAssignments) {
  // The node stores into the variable and yields nothing, so its type is VOID_ and it carries the
  // flag that forbids using it as a value.
  expr add = parse("I +:= 1");
  EXPECT_EQ(expr_tag_of(add), T::ADDAB);
  EXPECT_EQ(expr_flags(add) & EXPR_NO_VALUE, EXPR_NO_VALUE);
  EXPECT_EQ(expr_type(add), sys(sys::VOID_));
  EXPECT_EQ(expr_tag_of(parse("I -:= J")), T::SUBAB);
  EXPECT_EQ(expr_tag_of(parse("X +:= 1.5")), T::FADDAB);
  EXPECT_EQ(expr_tag_of(parse("X *:= 2")), T::FMULAB);
  EXPECT_EQ(expr_tag_of(parse("E /:= X")), T::FDIVAB);
  // Multiplying in place has rows for reals but none for LONGINT.
  EXPECT_EQ(failure_of("I *:= 2"), "no operator with this operands types found");
  EXPECT_EQ(failure_of("N +:= 1"), "variable required");
  // no chain: the second operator is left unread
  source("I +:= J +:= 1");
  EXPECT_EQ(expr_tag_of(expr_parse()), T::ADDAB);
  EXPECT_EQ(scan().kind, TK_PLUS_ASSIGN);
}

// ---- conversions and assignments ----------------------------------------------------------------

TEST_F(orvpc_frontend_expr, ConstantRangesOfAssignments) {
  // For BYTE and WORD the constant -1 passes without a message, although -300 and 300 do not. The
  // signed types report the value with its limits. A warning does not stop the conversion: the
  // source is still folded to a constant in each case.
  struct {
    const char* text;
    const char* messages;
  } cases[] = {
      {"B := 300", "W:unsigned value out of range"},
      {"B := -1", ""},
      {"W := -1", ""},
      {"B := -300", "W:unsigned value out of range"},
      {"W := 65536", "W:unsigned value out of range"},
      {"SI := 200", "W:value out of range: 200 -128..127"},
      {"SI := -128", ""},
      {"SM := 40000", "W:value out of range: 40000 -32768..32767"},
      {"C := 'A'", ""},
  };
  for (auto& c : cases) {
    expr a = statement(c.text);
    EXPECT_EQ(expr_tag_of(a), T::ASSN) << c.text;
    EXPECT_EQ(expr_tag_of(expr_src(a)), T::CONST) << c.text;
    EXPECT_EQ(messages(), c.messages) << c.text;
  }
  expr real = expr_src(statement("X := 1"));
  ASSERT_EQ(expr_tag_of(real), T::CONST);
  EXPECT_DOUBLE_EQ(expr_const_real_value(real), 1.0);
  // The literal is a DWORD and must be converted as unsigned; read as a signed word it would give
  // -1.0.
  EXPECT_DOUBLE_EQ(expr_const_real_value(expr_src(statement("X := 4294967295"))), 4294967295.0);
  // with V on a string viewed as another string is no variable
  scan().switches |= scan_sw::V;
  EXPECT_FALSE(expr_is_variable(expr_convert_or_fail(parse("S"), str3_)));
  scan().switches &= ~scan_sw::V;
  EXPECT_TRUE(expr_is_variable(expr_convert_or_fail(parse("S"), str3_)));
  // the value is kept
  EXPECT_EQ(expr_word(expr_src(statement("B := 300")), 1), 300u);
  messages();
  scan().switches |= scan_sw::R;
  statement("B := 300");
  EXPECT_EQ(messages(), "E:unsigned value out of range");
  // N is a constant, so it has no storage to assign to.
  EXPECT_EQ(failure_of("N := 1", true), "variable required");
  EXPECT_EQ(failure_of("I := 'AB'", true), "type mismatch");
  EXPECT_EQ(failure_of("I := X", true), "type mismatch");
}

TEST_F(orvpc_frontend_expr, CastRangeBoundsOfOrdinalConversions) {
  // Words 2 and 3 of the cast hold the bounds to be checked, words 4 to 6 describe signs and size,
  // and word 7 refers to a bounds block or is empty.
  expr to_byte = expr_src(statement("B := I"));
  ASSERT_EQ(expr_tag_of(to_byte), T::CAST_RANGE);
  EXPECT_EQ(expr_word(to_byte, 2), 0u);
  EXPECT_EQ(expr_word(to_byte, 3), 255u);
  EXPECT_EQ(expr_word(to_byte, 4), 1u);  // destination unsigned
  EXPECT_EQ(expr_word(to_byte, 5), 0u);  // source signed
  EXPECT_EQ(expr_word(to_byte, 6), 1u);  // destination size
  EXPECT_EQ(expr_ref_word(to_byte, 7), EntryRef{});  // BYTE has no bounds block
  // WORD to SMALLINT: -32768 becomes 0, with the SYSTEM block of 0..32767
  expr to_small = expr_src(statement("SM := W"));
  ASSERT_EQ(expr_tag_of(to_small), T::CAST_RANGE);
  EXPECT_EQ(static_cast<int32_t>(expr_word(to_small, 2)), 0);
  EXPECT_EQ(expr_word(to_small, 3), 32767u);
  EXPECT_EQ(expr_ref_word(to_small, 7), sys(sys_bounds::B0_32767));
  // LONGINT to DWORD: 0..2147483647 with its SYSTEM block
  expr to_dword = expr_src(statement("D := I"));
  EXPECT_EQ(expr_word(to_dword, 3), 2147483647u);
  EXPECT_EQ(expr_ref_word(to_dword, 7), sys(sys_bounds::B0_MAXINT));
  // The source covers 0 to 255 and the target -128 to 127. Their common part, 0 to 127, becomes
  // the range to check.
  expr to_short = expr_src(statement("SI := B"));
  EXPECT_EQ(static_cast<int32_t>(expr_word(to_short, 2)), 0);
  EXPECT_EQ(expr_ref_word(to_short, 7), sys(sys_bounds::B0_127));
  // a subrange of its own keeps its own bounds block
  EntryRef sub = new_subrange_type(-5, 5, sys(sys::LONGINT));
  var("SUB", sub);
  expr to_sub = expr_src(statement("SUB := I"));
  EXPECT_EQ(static_cast<int32_t>(expr_word(to_sub, 2)), -5);
  // The reference must be the block stored in the subrange's own descriptor and not a shared one
  // from SYSTEM.
  EXPECT_EQ(expr_ref_word(to_sub, 7).offs, type_image(sub).u32(sub.offs + td::BOUNDS));
  // same descriptor: nothing to do
  expr same = expr_src(statement("I := J"));
  EXPECT_EQ(expr_tag_of(same), T::VAR);
  EXPECT_EQ(messages(), "");
}

TEST_F(orvpc_frontend_expr, StringAndCharacterArrayConversions) {
  // The first byte is the new length 3, followed by the characters that fit.
  expr cut = expr_src(statement("S3 := 'ABCDEF'"));
  EXPECT_EQ(messages(), "W:string constant long. truncated to 3 chars");
  ASSERT_EQ(expr_tag_of(cut), T::CONST);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(expr_value_bytes(cut)), 4), "\x03" "ABC");
  expr ab = expr_src(statement("S := 'AB'"));
  EXPECT_EQ(expr_value_bytes(ab)[0], 2);
  // The constant is filled up to the whole STRING of 256 bytes: one count byte and 255 characters.
  EXPECT_EQ(expr_word_count(ab) * 4, 256u);
  // A single character is first viewed as an array of one character, so that the general
  // array-to-string conversion can take it.
  expr ch = expr_src(statement("S := C"));
  EXPECT_EQ(expr_tag_of(ch), T::ARR2STR);
  EXPECT_EQ(expr_tag_of(expr_arg(ch)), T::RETYPE);
  EXPECT_EQ(expr_type(expr_arg(ch)), sys(sys::ARRAY_0_CHAR));
  // with X on a literal becomes a zero-terminated literal in constant data
  expr lit = expr_src(statement("PC := 'abc'"));
  ASSERT_EQ(expr_tag_of(lit), T::LITERAL_ADDR);
  // The count byte is 4 and not 3, because it includes the terminating zero.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(expr_value_bytes(lit)), 5), std::string("\x04" "abc\0", 5));
  scan().switches &= ~scan_sw::X;
  EXPECT_EQ(failure_of("PC := 'abc'", true), "type mismatch");
  scan().switches |= scan_sw::X;
  // a literal of 255 characters does not fit the count byte
  EXPECT_EQ(failure_of("PC := '" + std::string(255, 'x') + "'", true), "string constant too long");
  // a literal into a character array
  EntryRef arr = new_array_type(new_subrange_type(1, 4, sys(sys::LONGINT)), sys(sys::CHAR));
  var("A4", arr);
  // The literal has two characters for four places; the remaining two are filled with zeros.
  expr filled = expr_src(statement("A4 := 'XY'"));
  ASSERT_EQ(expr_tag_of(filled), T::CONST);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(expr_value_bytes(filled)), 4), std::string("XY\0\0", 4));
}

TEST_F(orvpc_frontend_expr, SetConversionsRealignBytes) {
  // The target's first byte stands for elements 8 to 15, so the bits move down by one byte: 8, 9
  // and 15 become bits 0, 1 and 7, which is $83. The 32 bytes of the constructor shrink to 1.
  expr s8 = expr_src(statement("S8 := [8, 9, 15]"));
  ASSERT_EQ(expr_tag_of(s8), T::CONST);
  EXPECT_EQ(expr_value_bytes(s8)[0], 0x83);
  EXPECT_EQ(type_size(expr_type(s8)), 1u);
  expr empty = expr_src(statement("S8 := []"));
  EXPECT_EQ(expr_tag_of(empty), T::CONST);
  expr cast = expr_src(statement("S8 := [I]"));
  EXPECT_EQ(expr_tag_of(cast), T::CAST_SET);
  EXPECT_EQ(failure_of("S8 := ['A']", true), "type mismatch");
}

TEST_F(orvpc_frontend_expr, ObjectsConvertToTheirAncestors) {
  // Makes an object type without members of interest. The flag and the ancestor reference must
  // agree; a root type refers to VOID_ instead.
  auto object = [&](EntryRef ancestor) {
    EntryRef o = descriptor(TYPE_OBJECT, objt::size_for(0), 4);
    if (ancestor.offs) {
      cimg().put_u8(o.offs + objt::FLAGS, objt::HAS_ANCESTOR);
      store_ref(cimg(), o.offs + objt::ANCESTOR, ancestor);
    } else {
      store_ref(cimg(), o.offs + objt::ANCESTOR, sys(sys::VOID_));
    }
    return o;
  };
  EntryRef base = object(EntryRef{});
  EntryRef derived = object(base);
  var("OB", base);
  var("OD", derived);
  // Going up to the ancestor only changes the type of the node. Going down is refused, because a
  // base object need not hold the derived part.
  expr up = statement("OB := OD");
  EXPECT_EQ(expr_tag_of(up), T::ASSN);
  EXPECT_EQ(expr_tag_of(expr_src(up)), T::RETYPE);
  EXPECT_EQ(failure_of("OD := OB", true), "type mismatch");
  // pointers to objects follow their targets
  var("PB", new_pointer_type(base));
  var("PD", new_pointer_type(derived));
  EXPECT_EQ(expr_tag_of(expr_src(statement("PB := PD"))), T::RETYPE);
  EXPECT_EQ(failure_of("PD := PB", true), "type mismatch");
}

TEST_F(orvpc_frontend_expr, InterfacesOfObjects) {
  EntryRef iface = descriptor(TYPE_INTERFACE, ifct::SIZE, 4);
  EntryRef sub = descriptor(TYPE_INTERFACE, ifct::SIZE, 4);
  // Makes sub an extension of iface, so a sub can stand wherever an iface is wanted, but not the
  // reverse.
  cimg().put_u8(sub.offs + ifct::FLAGS, ifct::HAS_BASE);
  store_ref(cimg(), sub.offs + ifct::BASE, iface);
  // an object whose instances keep the interface pointer at offset 12
  EntryRef object = descriptor(TYPE_OBJECT, objt::size_for(1), 16);
  store_ref(cimg(), object.offs + objt::ANCESTOR, sys(sys::VOID_));
  cimg().put_u32(object.offs + objt::IFACE_COUNT, 1);
  // The single table entry pairs the interface type with the offset of its pointer in the
  // instance.
  store_ref(cimg(), object.offs + objt::IFACES, sub);
  cimg().put_u32(object.offs + objt::IFACES + objt::IE_FIELD, 12);
  var("IB", iface);
  var("IS", sub);
  var("PO", new_pointer_type(object));
  EXPECT_EQ(expr_tag_of(expr_src(statement("IB := IS"))), T::RETYPE);
  EXPECT_EQ(failure_of("IS := IB", true), "type mismatch");
  // The object lists only sub, yet it converts to iface, the base of sub. The result is the
  // object's address plus 12, the place of the interface pointer.
  expr to_iface = expr_src(statement("IB := PO"));
  ASSERT_EQ(expr_tag_of(to_iface), T::OP_ADD);
  EXPECT_EQ(expr_type(to_iface), iface);
  EXPECT_EQ(expr_const_int_value(expr_b(to_iface)), 12);
  // a type with a GUID converts to TGUID
  EntryRef tguid = descriptor(TYPE_RECORD, td::RECORD_SIZE, 16);
  type("TGUID", tguid);
  type("IBASE", iface);
  type("ISUB", sub);
  uint32_t block = image_alloc(cb::RECORD_SIZE);
  cimg().zero(block, cb::RECORD_SIZE);
  // Only sub gets a GUID block; iface stays without one for the failing case below.
  store_ref(cimg(), sub.offs + ifct::GUID, own(block));
  // Uses the assignment-level parser because it lets a bare type name through, while expr_parse()
  // stops with "type not allowed".
  auto guid_of = [&](const char* name) {
    source(name);
    return expr_convert(expr_parse_assign_op(), tguid);
  };
  messages();
  expr g = guid_of("ISUB");
  ASSERT_EQ(expr_tag_of(g), T::STATIC_VAR);
  // The node refers to the very block stored in the type, so no copy of the GUID is made.
  EXPECT_EQ(expr_ref_word(g, 1), own(block));
  EXPECT_THROW(guid_of("IBASE"), FrontendAbort);
  EXPECT_EQ(messages(), "E:type has no GUID");
  EXPECT_THROW(guid_of("LONGINT"), FrontendAbort);
  EXPECT_EQ(messages(), "E:interface or object type with GUID required here");
  source("ISUB");
  // For a target other than TGUID the type name simply has no conversion: the result is 0 and
  // nothing is thrown.
  EXPECT_EQ(expr_convert(expr_parse_assign_op(), rec2_), 0u);
  EXPECT_EQ(expr_tag_of(expr_src(statement("IB := NIL"))), T::RETYPE);
  EXPECT_EQ(expr_tag_of(expr_src(statement("PV := IB"))), T::RETYPE);
}

TEST_F(orvpc_frontend_expr, AssignmentNodeKinds) {
  EntryRef open_str = sys(sys::OPEN_STRING);
  var("OS", open_str);
  // An open string has its own assignment node, because its maximum length is not fixed by the
  // type.
  EXPECT_EQ(expr_tag_of(statement("OS := 'x'")), T::ASSN_OPNSTR);
  EntryRef open_arr = new_open_array_type(sys(sys::LONGINT), 1, true);
  var("OA", open_arr);
  EntryRef arr = new_array_type(new_subrange_type(0, 2, sys(sys::LONGINT)), sys(sys::LONGINT));
  var("A3", arr);
  // The array runs from 0 to 2, so the conversion to an open array has to pass along the count 3.
  expr oa = statement("OA := A3");
  EXPECT_EQ(expr_tag_of(oa), T::ASSN_OPNARR);
  EXPECT_EQ(expr_tag_of(expr_src(oa)), T::ARR2OPN);
  EXPECT_EQ(expr_word(expr_src(oa), 3), 3u);  // elements of the first level
  var("F", sys(sys::TEXT));
  // The restriction comes from the type's content, so even assigning the variable to itself stops.
  EXPECT_EQ(failure_of("F := F", true), "value contains FILEs can not be assigned");
  expr plain = statement("X := I");
  EXPECT_EQ(expr_tag_of(plain), T::ASSN);
  EXPECT_EQ(expr_flags(plain) & EXPR_NO_VALUE, EXPR_NO_VALUE);
  EXPECT_EQ(expr_tag_of(expr_src(plain)), T::CAST_REAL);
  expr ptr = statement("P := NIL");
  EXPECT_EQ(expr_tag_of(expr_src(ptr)), T::RETYPE);
}

TEST_F(orvpc_frontend_expr, FunctionResultVariable) {
  EntryRef f = routine("F", idf::F_ROUTINE, function_type({}, sys(sys::LONGINT)));
  EntryRef result = var("%RESULT", sys(sys::LONGINT));
  // Registers F as a function whose body is being compiled and names its result variable. From
  // here on F on the left of an assignment means that variable.
  expr_function_bodies().push_back({f, result, sys(sys::LONGINT)});
  expr a = statement("F := 1");
  ASSERT_EQ(expr_tag_of(a), T::ASSN);
  EXPECT_EQ(expr_tag_of(expr_dst(a)), T::VAR);
  EXPECT_EQ(expr_ref_word(expr_dst(a), 1), result);
  // elsewhere F is a call
  expr use = statement("I := F");
  EXPECT_EQ(expr_tag_of(expr_src(use)), T::CALL_FUNC);
  // a string result is indexed in place
  EntryRef g = routine("G", idf::F_ROUTINE, function_type({}, sys(sys::STRING)));
  EntryRef text = var("%TEXT", sys(sys::STRING));
  expr_function_bodies().push_back({g, text, sys(sys::STRING)});
  expr ch = statement("G[1] := 'x'");
  ASSERT_EQ(expr_tag_of(ch), T::ASSN);
  EXPECT_EQ(expr_tag_of(expr_dst(ch)), T::INDEX);
  EXPECT_EQ(expr_ref_word(expr_word(expr_dst(ch), 1), 1), text);
  // the outer function is still found behind the inner one
  EXPECT_EQ(expr_ref_word(expr_dst(statement("F := 2")), 1), result);
  // Without a registered body F is only a routine name, and an assignment to it fails.
  expr_function_bodies().clear();
  EXPECT_EQ(failure_of("F := 1", true), "variable required");
}

// ---- typecasts -------------------------------------------------------------------------------

TEST_F(orvpc_frontend_expr, Typecasts) {
  expr b300 = parse("BYTE(300)");
  ASSERT_EQ(expr_tag_of(b300), T::CONST);
  EXPECT_EQ(expr_type(b300), sys(sys::BYTE));
  // The word keeps 300, but reading it through the type BYTE takes the low eight bits: 300 - 256
  // is 44. A typecast gives no range warning.
  EXPECT_EQ(expr_word(b300, 1), 300u);
  EXPECT_EQ(expr_const_int_value(b300), 44);
  EXPECT_EQ(expr_const_int_value(parse("CHAR(65)")), 65);
  EXPECT_EQ(expr_type(parse("WORD('A')")), sys(sys::WORD));
  EXPECT_EQ(messages(), "");
  // LONGINT(c): no implicit conversion, so a subrange 0..255 of LONGINT first
  expr lc = parse("LONGINT(C)");
  ASSERT_EQ(expr_tag_of(lc), T::CAST_RANGE);
  expr inner = expr_word(lc, 1);
  ASSERT_EQ(expr_tag_of(inner), T::RETYPE);
  EntryRef sub = expr_type(inner);
  EXPECT_EQ(low(sub), 0);
  EXPECT_EQ(high(sub), 255);
  EXPECT_TRUE(is_integer_type(sub));
  expr bi = parse("BYTE(I)");
  ASSERT_EQ(expr_tag_of(bi), T::CAST_RANGE);
  EXPECT_EQ(expr_word(bi, 3), 255u);
  // SINGLE and LONGINT both have four bytes, so the typecast only views the same bits as another
  // type. DOUBLE has eight, so there the integer's value is converted.
  expr si = parse("SINGLE(I)");
  EXPECT_EQ(expr_tag_of(si), T::RETYPE);
  EXPECT_EQ(expr_type(si), sys(sys::SINGLE));
  expr di = parse("DOUBLE(I)");
  EXPECT_EQ(expr_tag_of(di), T::CAST_REAL);
  EXPECT_EQ(messages(), "");
  // The record has 2 bytes and LONGINT has 4. For a variable this is a warning and the memory is
  // viewed as the new type.
  expr rec = parse("TREC(I)");
  EXPECT_EQ(expr_tag_of(rec), T::RETYPE);
  EXPECT_EQ(messages(), "W:source & dest.types in typecast must have same size");
  // a constant of another size is no variable: converted, which fails
  EXPECT_EQ(failure_of("TREC(1.5)"), "source & dest.types in typecast must have same size");
  EXPECT_EQ(messages(), "W:source & dest.types in typecast must have same size|E:type mismatch");
  // The opposite direction works the same way, since R2 is a variable too.
  expr back = parse("LONGINT(R2)");
  EXPECT_EQ(expr_tag_of(back), T::RETYPE);
  EXPECT_EQ(expr_tag_of(parse("POINTER(I)")), T::RETYPE);
  EXPECT_EQ(expr_tag_of(parse("STRING(C)")), T::ARR2STR);
  EXPECT_EQ(failure_of("BYTE(1"), "Syntax error: expected ')'");
  // T[p] reads the memory at p as a T
  expr at = parse("WORD[P]");
  EXPECT_EQ(expr_type(at), sys(sys::WORD));
  EXPECT_TRUE(expr_is_variable(at));
}

TEST_F(orvpc_frontend_expr, AddressOperatorTypes) {
  expr plain = parse("@I");
  EXPECT_EQ(expr_type(plain), sys(sys::POINTER));
  scan().switches |= scan_sw::T;
  expr typed = parse("@I");
  EXPECT_EQ(type_kind(expr_type(typed)), TYPE_POINTER);
  EXPECT_EQ(follow_ref(expr_type(typed), td::TARGET), sys(sys::LONGINT));
}

// ---- `=` flag and constant expressions ---------------------------------------------------------

TEST_F(orvpc_frontend_expr, EqualsFlagEndsATypedConstantType) {
  // While this flag is off, an equals sign ends the expression, as a typed constant needs between
  // its type and its value.
  expr_state().equals_is_relational = false;
  source("5 = 3");
  expr v = expr_parse_value();
  EXPECT_EQ(expr_const_int_value(v), 5);
  EXPECT_EQ(scan().kind, TK_EQ);
  // the type parser stops at the `=` that introduces the value
  source("0..5 = 3");
  EntryRef t = parse_type();
  EXPECT_EQ(high(t), 5);
  EXPECT_EQ(scan().kind, TK_EQ);
  // inside parentheses and for expr_parse the flag is on, and restored after
  source("(5 = 3) = 3");
  // The comparison within the parentheses gives 0, and the sign behind them is left unread again.
  EXPECT_EQ(expr_const_int_value(expr_parse_value()), 0);
  EXPECT_EQ(scan().kind, TK_EQ);
  source("5 = 3");
  EXPECT_EQ(expr_tag_of(expr_parse()), T::CONST);
  EXPECT_EQ(scan().kind, TK_EOF);
  EXPECT_FALSE(expr_state().equals_is_relational);
  // The parse stops halfway by an exception, and the flag must be back at its former value even
  // then.
  EXPECT_EQ(failure_of("1 + "), "Syntax error: expected expression");
  EXPECT_FALSE(expr_state().equals_is_relational);
}

TEST_F(orvpc_frontend_expr, ConstantExpressionsForDeclarations) {
  source("N * 2 + 1");
  EXPECT_EQ(expr_const_int_value(decl_parse_const_expr()), 21);
  source("BYTE(1) + 2");
  EntryRef t;
  // The typecast makes only the first operand a BYTE; the sum 3 is a LONGINT again.
  EXPECT_EQ(decl_discrete_const_expr(&t), 3);
  EXPECT_EQ(t, sys(sys::LONGINT));
  // a one-character literal is a character bound; a longer one is not discrete
  source("'A'");
  EXPECT_EQ(decl_discrete_const_expr(&t), 65);
  EXPECT_EQ(type_kind(t), TYPE_ORDINAL);
  source("'AB'");
  EXPECT_THROW(decl_discrete_const_expr(&t), FrontendAbort);
  EXPECT_EQ(messages(), "E:expression of discrete type required");
  source("SHORTINT(200)");
  // 200 does not fit a signed byte and reads as 200 - 256, which is -56.
  EXPECT_EQ(decl_discrete_const_expr(&t), -56);
  source("[1, 3, 31]");
  // Each element sets one bit of a 32-bit mask: 2 for 1, 8 for 3 and $80000000 for 31, together
  // $8000000A.
  EXPECT_EQ(parse_conv_set_constant(), 0x8000000Au);
  source("I");
  EXPECT_THROW(decl_parse_const_expr(), FrontendAbort);
  EXPECT_EQ(messages(), "E:required constant expression");
  // routines: a global one is a constant, a nested one is not
  routine("GLOBALPROC", idf::F_ROUTINE, function_type({}, sys(sys::LONGINT)));
  EntryRef nested = routine("NESTEDPROC", idf::F_ROUTINE, function_type({}, sys(sys::LONGINT)));
  // Marks this routine as nested; without the change its record counts as global, as the other
  // routine shows. A nested routine depends on its caller's frame and so has no constant value.
  cimg().put_u32(cimg().u32(nested.offs + idf::ROUTINE) + 9, 1);
  source("GLOBALPROC");
  EXPECT_EQ(expr_tag_of(decl_parse_const_expr()), T::PROC_VALUE);
  source("NESTEDPROC");
  EXPECT_THROW(decl_parse_const_expr(), FrontendAbort);
  EXPECT_EQ(messages(), "E:non local procedures is not a constant");
  source("300");
  // The value is converted to the wanted type with the same range check as an assignment, hence
  // the warning.
  expr typed = expr_parse_const_of_type(sys(sys::BYTE));
  EXPECT_EQ(expr_type(typed), sys(sys::BYTE));
  EXPECT_EQ(messages(), "W:unsigned value out of range");
}

}  // namespace
}  // namespace orvpc
