// Expression nodes: the tag table, every constructor and accessor, and the
// messages of the checks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "driver/memory.h"
#include "codegen/code_gen.h"
#include "frontend/expr_node.h"
#include "unit_fixture.h"

namespace orvpc {
namespace {

using T = expr_tag;
using S = expr_shape;

// Builds expression nodes through their constructors and reads them back through the accessors,
// without generating code. Nodes live in the expression pool, while types and identifiers are
// records in the current image, so a reference to one pairs its offset with the unit from own().
// The set-up gives a test a new image and an empty pool, and the helpers then write type and
// identifier records field by field. Refused input shows up as a FrontendAbort, with the message
// text left in the sink.
class orvpc_codegen_expr : public test::UnitFixture {
 protected:
  void SetUp() override {
    UnitFixture::SetUp();
    start_image("SYSTEM");
    expr_pool_clear();
    pool_init(default_pool);
  }
  // Undoes SetUp in reverse: the pools are emptied while the base fixture is still up, and the
  // base is torn down last.
  void TearDown() override {
    expr_pool_clear();
    pool_free_all(default_pool);
    UnitFixture::TearDown();
  }
  // Runs f, which must stop with the message.
  template <class F>
  void expect_fatal(F&& f, const std::string& message) {
    // Messages of earlier steps must go first, because exactly one is expected below. The ASSERT
    // on the size also guards the index 0; when it fails it leaves this helper alone, and the
    // calling test goes on.
    sink_.messages.clear();
    EXPECT_THROW(f(), FrontendAbort);
    ASSERT_EQ(sink_.messages.size(), 1u);
    EXPECT_EQ(sink_.messages[0].text, message);
    EXPECT_TRUE(sink_.messages[0].is_error);
  }
  // A procedure (kind 11) or function (kind 12) type with n parameters.
  EntryRef proc_type(uint8_t kind, uint32_t params, EntryRef result = {}) {
    // A function record is 8 bytes longer than a procedure record, and the result is stored for
    // that kind alone; for a procedure the argument is ignored. No parameter records are written,
    // just their count, so these types suit code that looks no further than PARAM_COUNT.
    uint32_t t = image_alloc_zeroed(kind == TYPE_FUNC ? 29 : 21);
    cimg().put_u8(t, kind);
    cimg().put_u32(t + td::SIZE, 4);
    cimg().put_u32(t + pt::PARAM_COUNT, params);
    if (kind == TYPE_FUNC) store_ref(cimg(), t + pt::RESULT, result);
    return {t, own()};
  }
  EntryRef declare_var(const char* name, EntryRef type, uint32_t flags) {
    // insert_identifier takes no name, it works on the current identifier, so the name has to be
    // set before the call. Fields other than flags and type are left to the test that needs them.
    set_current_identifier(name);
    uint32_t id = insert_identifier();
    cimg().put_u32(id + idf::FLAGS, flags);
    store_ref(cimg(), id + idf::TYPE, type);
    return {id, own()};
  }
  // Shares its name with the scope of the type offsets: in sys(sys::LONGINT) the outer name is
  // this method, while a name before :: is looked up without regard to functions.
  EntryRef sys(uint32_t offs) { return system_ref(offs); }
};

TEST_F(orvpc_codegen_expr, tag_table_numbers_names_and_shapes) {
  struct Row {
    unsigned tag;
    const char* name;
    S shape;
  } rows[] = {
      {1, "CONST", S::value}, {2, "PROC_VALUE", S::ref}, {3, "PROC_ADDR", S::ref},
      {4, "LITERAL_ADDR", S::literal}, {5, "STATIC_ADDR", S::ref_offset}, {6, "METHOD", S::method},
      {7, "STATIC_VAR", S::ref_offset}, {8, "VAR", S::ref_offset}, {9, "VAR_ADDR", S::ref_offset},
      {12, "ASSN", S::binary}, {16, "ASSN_PORT", S::binary}, {18, "OP_AND", S::binary},
      {30, "OP_MOD", S::binary}, {35, "OP_FCMP", S::binary}, {36, "OP_FNEG", S::unary},
      {39, "OP_NOT_LOG", S::unary}, {40, "OP_CMP", S::binary}, {43, "OP_IN", S::binary},
      {44, "CALL_FUNC", S::call}, {45, "CALL_PROC", S::call}, {46, "FIELD", S::pair},
      {47, "CAST_RANGE", S::cast_range}, {48, "CAST_REAL", S::triple}, {49, "ARR2STR", S::unary},
      {50, "RETYPE", S::unary}, {51, "INDEX", S::pair}, {54, "INDEX_PTR", S::pair},
      {55, "DEREF", S::unary}, {60, "CAST_PROC_VAL", S::unary}, {63, "INC", S::binary},
      {70, "FDIVAB", S::binary}, {72, "EXCLUDE", S::binary}, {73, "ROUND", S::unary},
      {79, "USQR", S::unary}, {80, "STR_CONCAT", S::concat}, {81, "NEW_PTR", S::new_dispose},
      {83, "DISPOSE", S::new_dispose}, {84, "FAIL", S::none}, {87, "CONTINUE", S::none},
      {88, "MEM", S::mem}, {91, "MEML", S::mem}, {92, "PORT", S::unary}, {94, "PORTD", S::unary},
      {95, "PTR", S::mem}, {98, "SEQ", S::binary}, {102, "TYPEOF", S::unary},
      {103, "TYPE_REF", S::ref}, {104, "CAST_SET", S::triple}, {105, "SET_CONS", S::set_cons},
      {112, "SET_GE", S::binary}, {114, "VAL_REAL", S::binary}, {115, "READ", S::text_io},
      {118, "WRITELN", S::text_io}, {119, "RESET_FILEOF", S::binary}, {127, "REWRITE_FILE", S::binary},
      {128, "CLOSE", S::unary}, {129, "READ_FILEOF", S::pair}, {130, "WRITE_FILEOF", S::pair},
      {133, "BLOCKREAD", S::quad}, {134, "BLOCKWRITE", S::quad}, {137, "SEEK", S::binary},
      {139, "ASSIGN", S::binary}, {140, "EOF", S::unary}, {142, "EOLN", S::unary},
      {144, "RUNERROR", S::unary}, {145, "STR2OPN", S::pair}, {146, "ARR2OPN", S::arr2opn},
      {149, "OPN2STR", S::unary}, {150, "NIL", S::none}, {151, "STR", S::text_io},
      {152, "FILLCHAR", S::triple}, {153, "SETTEXTBUF", S::triple}, {154, "LINK_ADDR", S::word},
      {155, "SAVED_VALUE", S::word}, {156, "EMPTY", S::none},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Stops the test before an invalid tag could be used as an index into the table.
    ASSERT_TRUE(expr_tag_valid(r.tag));
    EXPECT_STREQ(expr_tag_table[r.tag].name, r.name);
    EXPECT_EQ(expr_tag_table[r.tag].shape, r.shape);
  }
  unsigned count = 0;
  // Runs past 255 on purpose. If the check cut tags to 8 bits, 256..299 would count again as
  // 0..43, which adds 40 valid ones and gives 189 instead of 149.
  for (unsigned t = 0; t < 300; ++t) count += expr_tag_valid(t);
  EXPECT_EQ(count, 149u);  // 1..156 without 10, 11, 17, 96, 97, 131, 132
  // The total alone would not notice one gap moving to another number, so the gaps are pinned one
  // by one, with 0 and 157 as the two ends of the range.
  for (unsigned gap : {0u, 10u, 11u, 17u, 96u, 97u, 131u, 132u, 157u, 255u}) EXPECT_FALSE(expr_tag_valid(gap)) << gap;
}

TEST_F(orvpc_codegen_expr, generic_constructors_fill_the_head_and_words) {
  EntryRef lint = sys(sys::LONGINT);
  expr a = expr_new_int_const(1, sys::LONGINT, 10);
  expr b = expr_new_int_const(2, sys::LONGINT, 11);
  expr add = expr_new_binary(T::OP_ADD, 0, lint, 12, a, b);
  EXPECT_EQ(expr_tag_of(add), T::OP_ADD);
  EXPECT_EQ(expr_coor(add), 12u);
  EXPECT_EQ(expr_type(add), lint);
  EXPECT_EQ(expr_a(add), a);
  EXPECT_EQ(expr_b(add), b);
  // Operands take words 1 and 2. Word 3 is the optional last argument, 0 when left out and 5 for
  // the comparison below; word 4 stays 0.
  EXPECT_EQ(expr_word(add, 3), 0u);
  EXPECT_EQ(expr_word(add, 4), 0u);
  expr cmp = expr_new_binary(T::OP_CMP, 0, sys(sys::BYTEBOOL), 13, a, b, 5);
  EXPECT_EQ(expr_word(cmp, 3), 5u);
  expr neg = expr_new_unary(T::OP_NEG, 0, lint, 14, a);
  EXPECT_EQ(expr_arg(neg), a);
  EXPECT_EQ(expr_word_count(neg), 1u);
  expr nil = expr_new_nil(sys(sys::POINTER), 15);
  EXPECT_EQ(expr_tag_of(nil), T::NIL);
  EXPECT_EQ(expr_flags(nil), 0);
  // Any node can be turned into a constant in place.
  expr_init_const(neg, 0xFFFFFFF0u, lint, 16);
  // The handle stays the same, so a node that refers to this one now finds a constant there. The
  // value word 0xFFFFFFF0 reads as -16 under LONGINT, and type and position are replaced too.
  EXPECT_EQ(expr_tag_of(neg), T::CONST);
  EXPECT_EQ(expr_const_int_value(neg), -16);
  EXPECT_EQ(expr_coor(neg), 16u);
  expr_init_const(nil, 7, lint, 17);
  EXPECT_EQ(expr_const_int_value(nil), 7);
  expr assn = expr_new_binary(T::ASSN, EXPR_NO_VALUE, sys(sys::VOID_), 18, a, b);
  EXPECT_EQ(expr_dst(assn), a);
  EXPECT_EQ(expr_src(assn), b);
  // The mark is the pool's size in words. Releasing to it gives up the nodes made since, here the
  // DEREF, whose handle must not be used afterwards; older nodes stay valid.
  uint32_t mark = expr_pool_mark();
  expr_new_unary(T::DEREF, EXPR_LVALUE, lint, 19, a);
  expr_pool_release(mark);
  EXPECT_EQ(expr_pool_words(), mark);
}

// The stored bits are widened according to the size and sign of the type: 0xC8 is 200 as a BYTE
// but 200 - 256 = -56 as a SHORTINT. A DWORD of 0xFFFFFFFF comes back as -1 because the result is
// a signed 32-bit integer.
TEST_F(orvpc_codegen_expr, integer_constants_read_back_with_their_type) {
  struct Case {
    uint32_t type;
    uint32_t stored;
    int32_t value;
  } cases[] = {{sys::BYTE, 200, 200},      {sys::SHORTINT, 0xC8, -56}, {sys::WORD, 65535, 65535},
               {sys::SMALLINT, 0xFFFF, -1}, {sys::LONGINT, 0x80000000u, INT32_MIN},
               {sys::DWORD, 0xFFFFFFFFu, -1}, {sys::CHAR, 0x41, 0x41}};
  for (const Case& c : cases) {
    expr n = expr_new_int_const(static_cast<int32_t>(c.stored), c.type, 1);
    EXPECT_EQ(expr_const_int_value(n), c.value) << c.type;
    // The widened value is returned, not the stored bits: the SHORTINT 0xC8 gives 0xFFFFFFC8.
    EXPECT_EQ(expr_const_value_as_int(n), static_cast<uint32_t>(c.value));
  }
  // The low half is the first argument and goes into word 1, the high half into word 2; together
  // they are 0x0123456789ABCDEF.
  expr q = expr_new_int64_const(0x89ABCDEF, 0x01234567, 2);
  EXPECT_EQ(expr_type(q), sys(sys::INT64));
  EXPECT_EQ(expr_word(q, 1), 0x89ABCDEFu);
  EXPECT_EQ(expr_word(q, 2), 0x01234567u);
  sink_.messages.clear();
  EXPECT_THROW(expr_const_int_value(q), FrontendAbort);  // size 8: internal assertion
  EXPECT_THROW(expr_const_int_value(expr_new_nil(sys(sys::POINTER), 3)), FrontendAbort);
}

// Bytes are listed lowest first. 1.5 is binary 1.1, so SINGLE is 0x3FC00000, and the six REAL48
// bytes equal the last six of the DOUBLE. EXTENDED stores the leading 1 explicitly, hence C0 in
// the top mantissa byte under exponent 0x3FFF; for -2.0 the exponent 0x4000 plus the sign bit
// gives 0xC000.
TEST_F(orvpc_codegen_expr, real_constants_in_their_formats) {
  struct Case {
    uint32_t type;
    double value;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {sys::SINGLE, 1.5, {0x00, 0x00, 0xC0, 0x3F}},
      {sys::DOUBLE, 1.5, {0, 0, 0, 0, 0, 0, 0xF8, 0x3F}},
      {sys::REAL48, 1.5, {0, 0, 0, 0, 0xF8, 0x3F}},
      {sys::EXTENDED, 1.5, {0, 0, 0, 0, 0, 0, 0, 0xC0, 0xFF, 0x3F}},
      {sys::EXTENDED, -2.0, {0, 0, 0, 0, 0, 0, 0, 0x80, 0x00, 0xC0}},
      {sys::EXTENDED, 0.0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    expr n = expr_new_real_const(c.value, sys(c.type), 1);
    std::vector<uint8_t> got(expr_value_bytes(n), expr_value_bytes(n) + c.bytes.size());
    EXPECT_EQ(got, c.bytes) << c.type;
    // Exact comparison is right here, since these values fit all the formats without rounding.
    EXPECT_EQ(expr_const_real_value(n), c.value);
  }
  float one_half = 1.5f;
  uint32_t bits;
  std::memcpy(&bits, &one_half, 4);
  // For a real constant the integer form is the bit pattern of the value as a SINGLE, whatever its
  // own type: the EXTENDED 1.5 gives 0x3FC00000.
  EXPECT_EQ(expr_const_value_as_int(expr_new_real_const(1.5, sys(sys::EXTENDED), 1)), bits);
  // Denormal doubles keep their value in the 80-bit format.
  uint8_t x[10];
  // The smallest positive double, 2^-1074. The 80-bit exponent reaches further down, so there it
  // is a normal number with exponent field 16383 - 1074 = 15309, and the way back has to make it
  // denormal again.
  double tiny = 4.9406564584124654e-324;
  double_to_extended(tiny, x);
  EXPECT_EQ(extended_to_double(x), tiny);
}

TEST_F(orvpc_codegen_expr, string_constants) {
  // The length becomes the type, a character array indexed 1..2. There is no length byte, so the
  // first character is at byte 0.
  expr s = expr_new_string_const(5, "AB", 2);
  EntryRef type = expr_type(s);
  EXPECT_EQ(type_kind(type), TYPE_ARRAY);
  EntryRef index = follow_ref(type, td::INDEX);
  EXPECT_EQ(type_image(index).i32(index.offs + td::LOW), 1);
  EXPECT_EQ(type_image(index).i32(index.offs + td::HIGH), 2);
  EXPECT_EQ(expr_value_bytes(s)[0], 0x41);
  EXPECT_EQ(expr_value_bytes(s)[1], 0x42);
  // As STRING: 256 bytes, the length byte first.
  uint8_t str[256] = {2, 'A', 'B'};
  // 256 bytes fill 64 words of 4. The string accessor steps over the length byte.
  expr t = expr_new_bytes_const(sys(sys::STRING), 6, str, 256);
  EXPECT_EQ(expr_word_count(t), 64u);
  EXPECT_STREQ(expr_const_string(t), "AB");
}

TEST_F(orvpc_codegen_expr, variables_and_procedure_values) {
  EntryRef v = declare_var("X", sys(sys::LONGINT), idf::F_VAR);
  expr n = expr_new_variable(v);
  EXPECT_EQ(expr_tag_of(n), T::VAR);
  EXPECT_EQ(expr_ref_word(n, 1), v);
  EXPECT_EQ(expr_word(n, 3), 0u);
  EXPECT_TRUE(expr_is_variable(n));
  EXPECT_TRUE(expr_is_var_node(n));
  expr_require_variable(n);
  EXPECT_EQ(var_address_field(v), idf::ADDRESS);
  // Still a variable by its flag, but being read-only it does not pass as one, and with these
  // flags its address is taken from a different field.
  EntryRef ro = declare_var("C", sys(sys::LONGINT), idf::F_VAR | idf::F_READ_ONLY | idf::F_BY_ADDRESS);
  EXPECT_FALSE(expr_is_variable(expr_new_variable(ro)));
  EXPECT_EQ(var_address_field(ro), idf::DATA_OFFSET);
  // An empty type reference marks the parameter as untyped, and the message takes the name from
  // the identifier.
  EntryRef untyped = declare_var("BUF", {}, idf::F_VAR);
  expect_fatal([&] { expr_new_variable(untyped); }, "untyped parameter BUF has no value");

  EntryRef ptype = proc_type(TYPE_PROC, 0);
  EntryRef p = declare_var("P", ptype, idf::F_ROUTINE);
  cimg().put_u32(p.offs + idf::ROUTINE, 0x1234);
  expr pv = expr_proc_value_of(p, 7);
  EXPECT_EQ(expr_tag_of(pv), T::PROC_VALUE);
  EXPECT_EQ(expr_type(pv), ptype);
  // The node refers to the routine found in the identifier's ROUTINE field, not to the identifier
  // P itself.
  EXPECT_EQ(expr_ref_word(pv, 1), (EntryRef{0x1234, own()}));
  EXPECT_EQ(expr_flags(pv), 0);
  EXPECT_TRUE(expr_is_parameterless_proc(pv));
  EXPECT_FALSE(expr_is_parameterless_proc(expr_new_proc_value(proc_type(TYPE_PROC, 2), {1, own()}, 8)));
  EXPECT_FALSE(expr_is_parameterless_proc(n));
}

TEST_F(orvpc_codegen_expr, typed_constant_value_is_a_copy_of_its_bytes) {
  uint32_t block = CodeGen::new_block_record(0, 0);
  const uint8_t data[6] = {0, 0, 0x34, 0x12, 0, 0};
  CodeGen::store_code_block(block, 0, data, 6);
  EntryRef c = declare_var("K", sys(sys::WORD), idf::F_VAR);
  // The value starts at byte 2 of the block, where 34 12 reads as 0x1234; the zeros around it
  // would expose a wrong offset.
  cimg().put_u32(c.offs + idf::ADDRESS, 2);
  store_ref(cimg(), c.offs + idf::DATA_BLOCK, {block, own()});
  // expr_typed_const_value gets just a position and takes the identifier from the last lookup, so
  // that is set by hand here.
  last_lookup() = LastLookup{c.offs, c.unit, &cimg(), 0};
  expr n = expr_typed_const_value(30);
  EXPECT_EQ(expr_tag_of(n), T::CONST);
  EXPECT_EQ(expr_type(n), sys(sys::WORD));
  EXPECT_EQ(expr_const_int_value(n), 0x1234);
  EXPECT_EQ(expr_coor(n), 30u);
}

TEST_F(orvpc_codegen_expr, call_nodes) {
  expr f = expr_new_proc_value(proc_type(TYPE_FUNC, 2, sys(sys::WORD)), {1, own()}, 9);
  expr call = expr_new_call(f);
  EXPECT_EQ(expr_tag_of(call), T::CALL_FUNC);
  EXPECT_EQ(expr_type(call), sys(sys::WORD));
  EXPECT_EQ(expr_flags(call) & EXPR_NO_VALUE, 0);
  EXPECT_EQ(expr_word(call, 1), f);
  EXPECT_EQ(expr_word(call, 2), 2u);
  expr arg = expr_new_int_const(3, sys::LONGINT, 10);
  expr_set_call_argument(call, 1, arg, 0x02 | EXPR_ARG_UNTYPED);
  // Word 1 is the routine and word 2 the argument count; after that an argument takes two words,
  // itself and its flags. Argument i is at 3 + 2i, so argument 1 fills words 5 and 6.
  EXPECT_EQ(expr_word(call, 5), arg);
  EXPECT_EQ(expr_word(call, 6), 0x02u | EXPR_ARG_UNTYPED);
  // Indexes start at 0, so with two parameters 2 is already out of range.
  EXPECT_THROW(expr_set_call_argument(call, 2, arg, 1), FrontendAbort);
  expr p = expr_new_call(expr_new_proc_value(proc_type(TYPE_PROC, 0), {1, own()}, 11));
  EXPECT_EQ(expr_tag_of(p), T::CALL_PROC);
  EXPECT_EQ(expr_flags(p), EXPR_NO_VALUE);
  EXPECT_EQ(expr_type(p), sys(sys::VOID_));
  expect_fatal([&] { expr_reject_statement(p); }, "statement expression not allowed");
  // Retyping makes the same check on its operand, so a procedure call cannot be turned into a
  // value this way.
  expect_fatal([&] { expr_new_retype(sys(sys::LONGINT), 12, p); }, "statement expression not allowed");
}

TEST_F(orvpc_codegen_expr, checks_and_unwrapping) {
  EntryRef lint = sys(sys::LONGINT);
  expr c = expr_new_int_const(4, sys::LONGINT, 20);
  expr v = expr_new_variable(declare_var("Y", lint, idf::F_VAR));
  expr_require_const(c);
  expect_fatal([&] { expr_require_const(v); }, "constant expression required");
  expect_fatal([&] { expr_require_variable(c); }, "variable required");
  expr r = expr_new_retype(sys(sys::DWORD), 21, v);
  // Retyping keeps the operand's flags. Stripping returns the operand, and hands back a node that
  // is not a retype unchanged.
  EXPECT_EQ(expr_flags(r), expr_flags(v));
  EXPECT_EQ(expr_strip_retype(r), v);
  EXPECT_EQ(expr_strip_retype(v), v);
  // The node's own type is the marker TYPE_REF, and the type it denotes sits in its reference
  // word. For an ordinary node such as v, type_ref_of falls back to the node's type.
  expr t = expr_new_node(T::TYPE_REF, 0, sys(sys::TYPE_REF), 22, 2);
  expr_set_ref_word(t, 1, lint);
  EXPECT_EQ(type_ref_of(t), lint);
  EXPECT_EQ(type_ref_of(v), lint);
  expect_fatal([&] { expr_reject_type(t); }, "type not allowed");
  expr_reject_type(v);
  // 10 is one of the gaps in the tag table. The word count 0x10000 below is one more than 16 bits
  // can hold and has a message of its own.
  EXPECT_THROW(expr_new_node(static_cast<T>(10), 0, lint, 23, 1), FrontendAbort);
  expect_fatal([&] { expr_new_node(T::STR_CONCAT, 0, lint, 24, 0x10000); }, "expression too complex");
}

}  // namespace
}  // namespace orvpc
