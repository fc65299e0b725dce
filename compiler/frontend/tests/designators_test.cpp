// Designators and calls: selectors on variables, constants and pointers,
// address-of, argument lists bound against formal parameters, OVERLOAD
// selection and calls of named SYSTEM routines, parsed from source text in
// an image that holds the built-in block of SYSTEM, with the identifiers a
// case needs declared by hand.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "codegen/code_gen.h"
#include "codegen/tests/unit_fixture.h"
#include "frontend/decl.h"
#include "frontend/expr_parse.h"
#include "frontend/ident.h"
#include "frontend/type_parser.h"
#include "frontend/types.h"
#include "image_fixture.h"
#include "parse_fixture.h"
#include "statement_fixture.h"

namespace orvpc {
namespace {

using T = expr_tag;

// var() gives each variable this same address and data block, so an expected address is just this
// base plus the selector's offset: @R.F.G must give 100 + 12 = 112.
constexpr uint32_t GLOBAL_ADDRESS = 100;
constexpr uint32_t DATA_BLOCK = 0x40;

// The image being filled is itself called SYSTEM, so hand-declared names and built-in types share
// one unit and the tests can compare references directly. Nodes stay in the pool for a whole test,
// which lets a test hold the result of one parse while it makes another.
class orvpc_frontend_desig : public test::ParseFixture {
 protected:
  void SetUp() override {
    ImageFixture::SetUp();
    start_image("SYSTEM");
    // The switch word belongs to the shared scanner state, so it is saved before the changes below
    // and put back in TearDown; otherwise one test's R or XW would carry over to the next.
    saved_switches_ = scan().switches;
    expr_state() = ExprParseState{};
    expr_function_bodies().clear();
    expr_pool_clear();
    type_parser_state() = TypeParserState{};
    // With R off, a constant out of range is a warning and parsing goes on; with T off, @ yields
    // the plain POINTER type. X is turned on next because PCHAR and PWCHAR can be indexed only
    // under it. A test that needs other settings changes them itself.
    scan().switches &= ~(scan_sw::R | scan_sw::Q | scan_sw::T | scan_sw::XW);
    scan().switches |= scan_sw::X;
    EntryRef li = sys(sys::LONGINT);
    // R.F at offset 8, G at offset 4 inside F
    rec_ = type_from("RECORD A: DOUBLE; F: RECORD X: LONGINT; G: WORD END END");
    // DOUBLE A takes bytes 0 to 7, so F starts at 8. Its LONGINT X fills four bytes, which puts G
    // at 4 inside F and at 8 + 4 = 12 from the start of R.
    var("R", rec_);
    var("PR", new_pointer_type(rec_));
    var("S10", type_from("STRING[10]"));
    // A spells its two dimensions as nested arrays and A2 as one index list. The index list test
    // expects both to give the same trees.
    var("A", type_from("ARRAY [1..3] OF ARRAY [1..4] OF BYTE"));
    var("A2", type_from("ARRAY [1..3, 1..4] OF BYTE"));
    var("V", li);
    var("I", li);
    var("P", new_pointer_type(li));
    var("PC", sys(sys::PCHAR));
    var("PW", sys(sys::PWCHAR));
    // The second argument is the number of dimensions. OA yields its LONGINT element after one
    // index, while OA2 needs two and is still an open array after the first.
    var("OA", new_open_array_type(li, 1, true));
    var("OA2", new_open_array_type(li, 2, false));
    var("OS", sys(sys::OPEN_STRING));
    // Level 1 makes L a local, so its address is not known statically: @L gives a REF node where
    // @V gives STATIC_ADDR.
    local("L", li);
    string_constant("HELLO", "HELLO");
    routine("F0", idf::F_ROUTINE, proc_type(TYPE_FUNC, {}, li));
    routine("Q0", idf::F_ROUTINE, proc_type(TYPE_PROC, {}, {}));
    routine("F1", idf::F_ROUTINE, proc_type(TYPE_FUNC, {{param::VALUE, li}}, li));
    routine("F2", idf::F_ROUTINE, proc_type(TYPE_FUNC, {{param::VALUE, li}, {param::VALUE, li}}, li));
    routine("VP", idf::F_ROUTINE, proc_type(TYPE_PROC, {{param::VAR, li}}, {}));
    // VOID_ as the formal's type makes the parameter untyped. CP takes constants as well as
    // variables, UP variables only.
    routine("CP", idf::F_ROUTINE, proc_type(TYPE_PROC, {{param::CONST, sys(sys::VOID_)}}, {}));
    routine("UP", idf::F_ROUTINE, proc_type(TYPE_PROC, {{param::VAR, sys(sys::VOID_)}}, {}));
    EntryRef pproc = proc_type(TYPE_PROC, {}, {});
    // A pointer to a procedure type needs its own tags: PP^ becomes DEREF_PROC and @PP^ becomes
    // REF_PROC.
    var("PP", new_pointer_type(pproc));
  }
  void TearDown() override {
    // Node pool, collected function bodies and parser states are global, so they are emptied here
    // as well as in SetUp, and before the base class takes the images down.
    scan().switches = saved_switches_;
    expr_state() = ExprParseState{};
    expr_function_bodies().clear();
    expr_pool_clear();
    type_parser_state() = TypeParserState{};
    ImageFixture::TearDown();
  }

  // The end-of-text check makes a type that was only partly read fail here, with its source text,
  // instead of showing up later as a wrong offset.
  EntryRef type_from(const char* text) {
    source(text);
    EntryRef t = parse_type();
    EXPECT_EQ(scan().kind, TK_EOF) << text;
    return t;
  }
  // The default level 0xFF marks a global. The data unit is the image's own first unit entry, so a
  // static address names this unit until the image is reached from another one.
  EntryRef var(const char* name, EntryRef t, uint8_t level = 0xFF) {
    uint32_t e = declare(name, idf::F_VAR);
    Image& img = cimg();
    store_ref(img, e + idf::TYPE, t);
    img.put_u8(e + idf::LEVEL, level);
    img.put_u32(e + idf::ADDRESS, GLOBAL_ADDRESS);
    img.put_u32(e + idf::DATA_BLOCK, DATA_BLOCK);
    img.put_u32(e + idf::DATA_UNIT, img.u32(hdr::FIRST_UNIT_ENTRY));
    return own(e);
  }
  EntryRef local(const char* name, EntryRef t) { return var(name, t, 1); }
  // An untyped constant holding a string literal's characters.
  void string_constant(const char* name, const char* text) {
    uint32_t n = static_cast<uint32_t>(std::strlen(text));
    // The type is ARRAY [1..n] OF CHAR, so the valid indexes of HELLO are 1 to 5 and index 0 is
    // not a length byte as it is in a STRING.
    EntryRef index = new_subrange_type(1, static_cast<int32_t>(n), sys(sys::LONGINT));
    EntryRef t = new_array_type(index, sys(sys::CHAR));
    // Characters are stored in whole 32-bit words, rounded up: the 5 characters of HELLO need (5 +
    // 3) / 4 = 2 words, so the record takes 16 + 8 = 24 bytes and its last 3 stay zero.
    uint32_t words = (n + 3) / 4;
    uint32_t rec = image_alloc(16 + 4 * words);
    Image& img = cimg();
    img.zero(rec, 16 + 4 * words);
    store_ref(img, rec, t);
    // The tag sits in the low half and the word count in the high half; for HELLO this is
    // 0x00020001. The characters follow at offset 16.
    img.put_u32(rec + cval::TAG_WORDS, 1u | words << 16);
    img.put_bytes(rec + 16, text, n);
    uint32_t e = declare(name, idf::F_CONST);
    store_ref(cimg(), e + idf::TYPE, t);
    // For a constant, the ROUTINE word of the identifier holds the offset of its value record.
    cimg().put_u32(e + idf::ROUTINE, rec);
  }
  struct Formal {
    uint32_t mode;
    EntryRef type;
  };
  // Builds the type record by hand. Only a function type has room for a result, so for TYPE_PROC
  // the result argument is ignored and callers pass an empty reference.
  EntryRef proc_type(uint8_t kind, const std::vector<Formal>& params, EntryRef result) {
    uint32_t size = kind == TYPE_FUNC ? pt::FUNC_SIZE : pt::PROC_SIZE;
    uint32_t o = image_alloc(size);
    Image& img = cimg();
    img.zero(o, size);
    img.put_u8(o + td::KIND, kind);
    img.put_u32(o + td::SIZE, 4);
    img.put_u32(o + pt::PARAM_COUNT, static_cast<uint32_t>(params.size()));
    if (kind == TYPE_FUNC) store_ref(img, o + pt::RESULT, result);
    std::vector<std::pair<uint32_t, EntryRef>> formals;
    for (const Formal& p : params) formals.emplace_back(p.mode, p.type);
    test::link_params(o, formals);
    return own(o);
  }
  // A routine identifier (or overload entry) with its own routine record.
  uint32_t routine(const char* name, uint32_t flags, EntryRef type) {
    uint32_t e = declare(name, flags);
    uint32_t symbol = test::attach_routine_record(e, type);
    // The record points back to its identifier. The offset returned is that of the routine record
    // and not of the identifier, which is what callee() is compared with and what pd:: fields are
    // written through.
    cimg().put_u32(symbol + pd::IDENT, e);
    return symbol;
  }

  // Uses expr_parse(), which leaves a routine name without parentheses uncalled, so parse("VP")
  // yields the routine with its procedure type. The end-of-text check catches a selector or
  // argument list that was left half read.
  expr parse(const std::string& text) {
    source(text);
    expr e = expr_parse();
    EXPECT_EQ(scan().kind, TK_EOF) << text;
    return e;
  }
  // Parses as a call value, so a bare name is treated as a use of its value. The result is the
  // text of the message that stopped the parse, without the E: or W: prefix that messages() puts
  // in front.
  std::string failure_of(const std::string& text) {
    return test::stop_message(sink_, [&] {
      source(text);
      expr_parse_call_value();
    });
  }
  // The result is copied out of the shared last-lookup state, which the next lookup overwrites. It
  // has the same form as the reference in word 1 of a VAR node, so the two can be compared
  // directly.
  EntryRef id_of(const char* name) {
    set_current_identifier(name);
    EXPECT_TRUE(lookup_identifier()) << name;
    return EntryRef{last_lookup().offs, last_lookup().unit};
  }
  bool same_type(expr n, EntryRef t) { return refs_equal(expr_type(n), t); }
  bool is_sys_type(expr n, uint32_t offs) { return same_type(n, sys(offs)); }
  // An indexing tree in text: tags, variables and constant values.
  std::string shape(expr n) {
    switch (expr_tag_of(n)) {
      case T::CONST: return "CONST(" + std::to_string(expr_const_int_value(n)) + ")";
      // Word 1 is the identifier's offset and word 3 the byte offset added by field selectors. The
      // unit word is left out because the compared trees come from one image.
      case T::VAR: return "VAR(" + std::to_string(expr_word(n, 1)) + "+" + std::to_string(expr_word(n, 3)) + ")";
      // Word 1 is the array and word 2 the index, so a two-dimensional access prints as an INDEX
      // inside the first operand of another INDEX.
      case T::INDEX: return "INDEX(" + shape(expr_word(n, 1)) + "," + shape(expr_word(n, 2)) + ")";
      default: return expr_info(expr_tag_of(n)).name;
    }
  }
  // A call node holds the callee in word 1 and the argument count in word 2, then a value and mode
  // pair for each argument. Argument 0 is in words 3 and 4, argument 1 in words 5 and 6.
  expr arg(expr call, uint32_t i) { return expr_word(call, 3 + 2 * i); }
  uint32_t arg_mode(expr call, uint32_t i) { return expr_word(call, 4 + 2 * i); }

  uint32_t saved_switches_ = 0;
  EntryRef rec_;
};

// ---- fields ------------------------------------------------------------------------------

TEST_F(orvpc_frontend_desig, RecordFieldsOfAVariableStayOneVarWithAddedOffset) {
  struct {
    const char* text;
    uint32_t offset;
    uint32_t type;
  } cases[] = {
      {"R.A", 0, sys::DOUBLE},
      {"R.F.X", 8, sys::LONGINT},
      {"R.F.G", 12, sys::WORD},
  };
  EntryRef r = id_of("R");
  for (auto& c : cases) {
    expr e = parse(c.text);
    // Offsets are summed into word 3 of the one VAR node: R.F.G is 8 for F plus 4 for G, 12 in
    // all, while word 1 still names R itself.
    ASSERT_EQ(expr_tag_of(e), T::VAR) << c.text;
    EXPECT_EQ(expr_ref_word(e, 1), r) << c.text;
    EXPECT_EQ(expr_word(e, 3), c.offset) << c.text;
    EXPECT_TRUE(is_sys_type(e, c.type)) << c.text;
    EXPECT_TRUE(expr_is_variable(e)) << c.text;
  }
}

TEST_F(orvpc_frontend_desig, FieldOfANonVariableIsAFieldNode) {
  // A dereferenced pointer has no identifier to add an offset to, so each selector adds a node.
  // The outer FIELD holds G's 4, the inner one F's 8, and they are not merged into 12.
  expr e = parse("PR^.F.G");
  ASSERT_EQ(expr_tag_of(e), T::FIELD);
  EXPECT_EQ(expr_word(e, 2), 4u);
  EXPECT_TRUE(is_sys_type(e, sys::WORD));
  EXPECT_TRUE(expr_is_variable(e));
  expr f = expr_word(e, 1);
  ASSERT_EQ(expr_tag_of(f), T::FIELD);
  EXPECT_EQ(expr_word(f, 2), 8u);
  EXPECT_EQ(expr_tag_of(expr_word(f, 1)), T::DEREF);

  // a parameterless function is called before its result is selected from
  routine("RECF", idf::F_ROUTINE, proc_type(TYPE_FUNC, {}, rec_));
  expr r = parse("RECF.F.X");
  // X lies at offset 0 of F, yet the selector still produces a node of its own, because that node
  // carries the field's type.
  ASSERT_EQ(expr_tag_of(r), T::FIELD);
  EXPECT_EQ(expr_word(r, 2), 0u);
  expr inner = expr_word(r, 1);
  ASSERT_EQ(expr_tag_of(inner), T::FIELD);
  EXPECT_EQ(expr_tag_of(expr_word(inner, 1)), T::CALL_FUNC);
  // Whether a FIELD is a variable depends on what it selects from: a field of PR^ can be assigned
  // to, a field of a function result cannot.
  EXPECT_FALSE(expr_is_variable(r));
}

TEST_F(orvpc_frontend_desig, SelectorErrors) {
  struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"I.Y", "expression must be a RECORD or OBJECT"},
      {"R.NOPE", "field NOPE not found in record"},
      {"R.5", "Syntax error: expected identifier"},
      {"I[1]", "array required"},
      {"I^", "pointer required"},
      {"I(1)", "procedure identifier required"},
      {"Q0[1]", "statement expression not allowed"},
      {"Q0.X", "statement expression not allowed"},
      {"A[1", "Syntax error: expected ']'"},
      {"@5", "variable required"},
  };
  for (auto& c : cases) EXPECT_EQ(failure_of(c.text), c.message) << c.text;
}

// ---- indexing ----------------------------------------------------------------------------

TEST_F(orvpc_frontend_desig, StringIndexZeroIsTheLengthByte) {
  // Byte 0 of a STRING holds its current length, so the index range starts at 0 and ends at the
  // declared maximum: 0..10 for STRING[10]. Index 0 is therefore accepted without a message and
  // yields a CHAR.
  expr e = parse("S10[0]");
  ASSERT_EQ(expr_tag_of(e), T::INDEX);
  EXPECT_TRUE(is_sys_type(e, sys::CHAR));
  EXPECT_TRUE(expr_is_variable(e));
  expr index = expr_word(e, 2);
  ASSERT_EQ(expr_tag_of(index), T::CONST);
  EntryRef range = expr_type(index);
  EXPECT_EQ(type_image(range).i32(range.offs + td::LOW), 0);
  EXPECT_EQ(type_image(range).i32(range.offs + td::HIGH), 10);
  EXPECT_EQ(messages(), "");
}

TEST_F(orvpc_frontend_desig, StringIndexBeyondTheMaximumLengthFollowsSwitchR) {
  // Index 11 is one past the upper bound 10. Either setting of R lets the parse finish; R only
  // decides whether the message is a warning or an error. Reading messages() also empties them, so
  // the second expectation sees the second parse alone.
  parse("S10[11]");
  EXPECT_EQ(messages(), "W:unsigned value out of range");
  scan().switches |= scan_sw::R;
  parse("S10[11]");
  EXPECT_EQ(messages(), "E:unsigned value out of range");
}

TEST_F(orvpc_frontend_desig, NonConstantStringIndexIsRangeCast) {
  expr e = parse("S10[I]");
  ASSERT_EQ(expr_tag_of(e), T::INDEX);
  // The index value is not known while parsing, so the check is left to a CAST_RANGE node around
  // it. This happens even though SetUp turned R off.
  EXPECT_EQ(expr_tag_of(expr_word(e, 2)), T::CAST_RANGE);
}

TEST_F(orvpc_frontend_desig, ConstantArrayIndexFolds) {
  struct {
    const char* text;
    char expected;
    const char* messages;
  } cases[] = {
      {"HELLO[2]", 'E', ""},
      {"HELLO[5]", 'O', ""},
      {"'HELLO'[1]", 'H', ""},
      // outside the constant: the range message and a zero element
      {"HELLO[9]", 0, "W:unsigned value out of range"},
      {"HELLO[-3]", 0, "W:unsigned value out of range"},
  };
  for (auto& c : cases) {
    expr e = parse(c.text);
    // An index into a constant is evaluated at once and leaves no INDEX node. A bad index still
    // gives a CHAR constant, with value 0, so the enclosing expression can go on: 9 and -3 both
    // lie outside 1..5.
    ASSERT_EQ(expr_tag_of(e), T::CONST) << c.text;
    EXPECT_TRUE(is_sys_type(e, sys::CHAR)) << c.text;
    EXPECT_EQ(expr_const_int_value(e), static_cast<uint8_t>(c.expected)) << c.text;
    EXPECT_EQ(messages(), c.messages) << c.text;
  }
}

TEST_F(orvpc_frontend_desig, IndexListIsRepeatedIndexing) {
  for (const char* array : {"A", "A2"}) {
    std::string a = array;
    expr list = parse(a + "[1, 2]");
    expr nested = parse(a + "[1][2]");
    EXPECT_EQ(shape(list), shape(nested)) << array;
    ASSERT_EQ(expr_tag_of(list), T::INDEX) << array;
    EXPECT_TRUE(is_sys_type(list, sys::BYTE)) << array;
    // An INDEX as the first operand of the outer INDEX proves that two levels were built;
    // comparing the two shapes alone would also pass if both forms were wrong in the same way.
    EXPECT_EQ(expr_tag_of(expr_word(list, 1)), T::INDEX) << array;
  }
}

TEST_F(orvpc_frontend_desig, IndexTagsByKind) {
  struct {
    const char* text;
    expr_tag tag;
    uint8_t element_kind;
  } cases[] = {
      {"OA[I]", T::INDEX_OPNARR, TYPE_ORDINAL},
      {"OA2[I]", T::INDEX_OPNARR, TYPE_OPEN_ARRAY},
      {"OA2[I, 1]", T::INDEX_OPNARR, TYPE_ORDINAL},
      {"OS[1]", T::INDEX_OPNSTR, TYPE_ORDINAL},
      {"PC[I]", T::INDEX_PTR, TYPE_ORDINAL},
      {"PW[3]", T::INDEX_PTR, TYPE_ORDINAL},
  };
  for (auto& c : cases) {
    expr e = parse(c.text);
    ASSERT_EQ(expr_tag_of(e), c.tag) << c.text;
    // The kind of the element type shows how far the access has got: OA2[I] has used up one of two
    // dimensions and is still an open array, while OA2[I, 1] reaches an ordinal.
    EXPECT_EQ(type_kind(expr_type(e)), c.element_kind) << c.text;
    // These accesses have LONGINT as the type of their index. A fixed STRING instead gives its
    // index a range type built from its own bounds.
    EXPECT_TRUE(is_sys_type(expr_word(e, 2), sys::LONGINT)) << c.text;
  }
  EXPECT_TRUE(is_sys_type(parse("PC[I]"), sys::CHAR));
  EXPECT_TRUE(is_sys_type(parse("PW[I]"), sys::WCHAR));
  EXPECT_TRUE(is_sys_type(parse("OS[I]"), sys::CHAR));
  expr sub = parse("OA2[I]");
  EntryRef t = expr_type(sub);
  // Each index takes one dimension off the type, so 2 becomes 1 here.
  EXPECT_EQ(type_image(t).u32(t.offs + td::DIMENSIONS), 1u);
}

TEST_F(orvpc_frontend_desig, PcharIndexingNeedsSwitchX) {
  // Without X a character pointer is no array at all, so the message is the one that I[1] gets for
  // a plain LONGINT.
  scan().switches &= ~scan_sw::X;
  EXPECT_EQ(failure_of("PC[1]"), "array required");
  EXPECT_EQ(failure_of("PW[1]"), "array required");
}

// ---- dereference and address-of ------------------------------------------------------------

TEST_F(orvpc_frontend_desig, DereferenceOfAPointerVariable) {
  expr e = parse("P^");
  ASSERT_EQ(expr_tag_of(e), T::DEREF);
  EXPECT_TRUE(expr_is_variable(e));
  EXPECT_TRUE(is_sys_type(e, sys::LONGINT));
  EXPECT_EQ(expr_tag_of(expr_word(e, 1)), T::VAR);
  expr proc = parse("PP^");
  EXPECT_EQ(expr_tag_of(proc), T::DEREF_PROC);
  EXPECT_EQ(type_kind(expr_type(proc)), TYPE_PROC);
}

TEST_F(orvpc_frontend_desig, AddressOfAGlobalVariableIsStaticAndDereferencesBack) {
  // With T on, @ keeps the type of its operand, so (@V)^ below comes back as LONGINT. With T off
  // the result would be the untyped POINTER, as in the next test.
  scan().switches |= scan_sw::T;
  EntryRef v = id_of("V");
  expr a = parse("@R.F.G");
  ASSERT_EQ(expr_tag_of(a), T::STATIC_ADDR);
  EXPECT_EQ(expr_flags(a), 0);
  // A static address names the data block and its unit instead of the variable, so word 1 holds
  // the block reference and word 3 the full position: 100 for R plus 12 for G.
  EXPECT_EQ(expr_ref_word(a, 1), (EntryRef{DATA_BLOCK, v.unit}));
  EXPECT_EQ(expr_word(a, 3), GLOBAL_ADDRESS + 12);
  EXPECT_EQ(type_kind(expr_type(a)), TYPE_POINTER);

  expr back = parse("(@V)^");
  // The address node no longer knows which identifier it came from, so dereferencing it gives
  // STATIC_VAR, with block and address, and not the VAR node for V.
  ASSERT_EQ(expr_tag_of(back), T::STATIC_VAR);
  EXPECT_TRUE(expr_is_variable(back));
  EXPECT_TRUE(is_sys_type(back, sys::LONGINT));
  EXPECT_EQ(expr_word(back, 3), GLOBAL_ADDRESS);

  // the address of static data taken again is static
  expr again = expr_address_of(back, sys(sys::POINTER), 0);
  EXPECT_EQ(expr_tag_of(again), T::STATIC_ADDR);
  EXPECT_EQ(expr_flags(again), 0);
  EXPECT_EQ(expr_word(again, 3), GLOBAL_ADDRESS);
}

TEST_F(orvpc_frontend_desig, AddressOfOtherVariablesIsRef) {
  // None of these has a static address: L is a local, the target of P is known only at run time,
  // and S10[1] is an INDEX node, which stays REF even though S10 is global and the index constant.
  for (const char* text : {"@L", "@P^", "@S10[1]"}) {
    expr e = parse(text);
    ASSERT_EQ(expr_tag_of(e), T::REF) << text;
    EXPECT_EQ(expr_flags(e), 0) << text;
    EXPECT_TRUE(is_sys_type(e, sys::POINTER)) << text;
  }
}

TEST_F(orvpc_frontend_desig, AddressOfRoutines) {
  // Behind @ a function name is not called, although F1 needs an argument that is missing here;
  // the result is the address of the routine.
  expr a = parse("@F1");
  ASSERT_EQ(expr_tag_of(a), T::PROC_ADDR);
  EXPECT_EQ(messages(), "");
  expr r = parse("@PP^");
  EXPECT_EQ(expr_tag_of(r), T::REF_PROC);
  // Taking the address of PP^ leads back to the pointer variable PP, so the result still counts as
  // a variable.
  EXPECT_TRUE(expr_is_variable(r));

  // a nested routine warns under XW
  uint32_t symbol = routine("NESTED", idf::F_ROUTINE, proc_type(TYPE_PROC, {}, {}));
  // The level in the routine record makes the routine nested. The first parse stays silent because
  // XW is off; with XW on the same text warns but still yields PROC_ADDR.
  cimg().put_u32(symbol + pd::LEVEL, 1);
  parse("@NESTED");
  EXPECT_EQ(messages(), "");
  scan().switches |= scan_sw::XW;
  EXPECT_EQ(expr_tag_of(parse("@NESTED")), T::PROC_ADDR);
  EXPECT_EQ(messages(), "W:Address of non-global procedure");
}

TEST_F(orvpc_frontend_desig, DereferenceOfVariableAddressIsTheVariable) {
  EntryRef l = id_of("L");
  // The node is built by hand: it points to a WORD at byte 6 of L, and 7 is its source coordinate.
  // Dereferencing must keep the identifier, offset and coordinate, and must take its type from the
  // pointer, so the result is a WORD although L is a LONGINT.
  expr addr = expr_new_node(T::VAR_ADDR, 0, new_pointer_type(sys(sys::WORD)), 7, 3);
  expr_set_ref_word(addr, 1, l);
  expr_set_word(addr, 3, 6);
  expr v = expr_deref(addr);
  ASSERT_EQ(expr_tag_of(v), T::VAR);
  EXPECT_EQ(expr_ref_word(v, 1), l);
  EXPECT_EQ(expr_word(v, 3), 6u);
  EXPECT_TRUE(expr_is_variable(v));
  EXPECT_TRUE(is_sys_type(v, sys::WORD));
  EXPECT_EQ(expr_coor(v), 7u);
}

// ---- object members ---------------------------------------------------------------------------

TEST_F(orvpc_frontend_desig, ObjectMemberAccess) {
  // Builds a bare member record without declaring an object type, so that expr_field_access() can
  // be driven directly with chosen flags and offsets. The rest of the record is zero.
  auto member = [&](uint32_t flags, EntryRef type, uint32_t offset) {
    uint32_t m = image_alloc(48);
    cimg().zero(m, 48);
    cimg().put_u32(m + idf::FLAGS, flags);
    store_ref(cimg(), m + idf::TYPE, type);
    cimg().put_u32(m + mbr::OFFSET, offset);
    return m;
  };
  uint32_t unit = cimg().u32(hdr::FIRST_UNIT_ENTRY);
  // The flags decide how a member is accessed: 0x10 makes it a data field, and 0x200020 makes it a
  // method.
  uint32_t field = member(0x10, sys(sys::WORD), 6);
  EntryRef method_type = proc_type(TYPE_PROC, {}, {});
  uint32_t method = member(0x200020, method_type, 0);

  expr base = parse("R.F");
  expr f = expr_field_access(0, base, unit, field, 3);
  ASSERT_EQ(expr_tag_of(f), T::VAR);
  // The base R.F already carries offset 8, and the member's 6 is added to it, giving 14.
  EXPECT_EQ(expr_word(f, 3), 8u + 6u);
  EXPECT_TRUE(is_sys_type(f, sys::WORD));

  expr stat = expr_deref(parse("@V"));
  expr sf = expr_field_access(0, stat, unit, field, 3);
  ASSERT_EQ(expr_tag_of(sf), T::STATIC_VAR);
  // A static variable folds the same way, but into its address: 100 + 6 = 106.
  EXPECT_EQ(expr_word(sf, 3), GLOBAL_ADDRESS + 6);

  expr ff = expr_field_access(0, parse("P^"), unit, field, 3);
  ASSERT_EQ(expr_tag_of(ff), T::FIELD);
  // P^ can take no offset, so a FIELD node is made that holds only the member's own 6.
  EXPECT_EQ(expr_word(ff, 2), 6u);
  EXPECT_EQ(expr_coor(ff), 3u);

  expr m = expr_field_access(1, base, unit, method, 3);
  ASSERT_EQ(expr_tag_of(m), T::METHOD);
  EXPECT_EQ(expr_word(m, 1), base);
  EXPECT_EQ(expr_word(m, 2), unit);
  // Word 3 keeps the first argument of the call, 1 here; a method reached through the dot has 0 in
  // this place. The base node is stored as it is, so the method call can still find its object.
  EXPECT_EQ(expr_word(m, 3), 1u);
  EXPECT_EQ(expr_word(m, 4), method);
  EXPECT_EQ(expr_flags(m), 0);
  EXPECT_TRUE(same_type(m, method_type));

  // Flag 0x04 stands for neither a field nor a method. Such a member ends the parse with an
  // exception, and the message shows the flag as four hexadecimal digits.
  uint32_t odd = member(0x04, sys(sys::WORD), 0);
  sink_.messages.clear();
  EXPECT_THROW(expr_field_access(0, base, unit, odd, 3), FrontendAbort);
  EXPECT_EQ(messages(), "E:unknown object field flag: 0004");
}

TEST_F(orvpc_frontend_desig, ObjectMembersThroughTheDot) {
  EntryRef obj = type_from("OBJECT A: BYTE; B: WORD; PROCEDURE M; END");
  var("O", obj);
  var("PO", new_pointer_type(obj));
  EntryRef o = id_of("O");
  expr b = parse("O.B");
  ASSERT_EQ(expr_tag_of(b), T::VAR);
  EXPECT_EQ(expr_ref_word(b, 1), o);
  // B follows the one-byte A without padding, so its offset is 1. Through the dot the object's
  // fields fold just as record fields do.
  EXPECT_EQ(expr_word(b, 3), 1u);
  EXPECT_TRUE(is_sys_type(b, sys::WORD));

  expr f = parse("PO^.B");
  ASSERT_EQ(expr_tag_of(f), T::FIELD);
  EXPECT_EQ(expr_word(f, 2), 1u);

  expr m = parse("O.M");
  ASSERT_EQ(expr_tag_of(m), T::METHOD);
  EXPECT_EQ(expr_word(m, 3), 0u);
  EXPECT_EQ(type_kind(expr_type(m)), TYPE_PROC);
  EXPECT_EQ(expr_tag_of(expr_word(m, 1)), T::VAR);

  // The same error names the kind of type it searched: an object here, a record for R.NOPE.
  EXPECT_EQ(failure_of("O.NOPE"), "field NOPE not found in object");
}

// ---- range check of constants -------------------------------------------------------------------

TEST_F(orvpc_frontend_desig, CheckRangeOfConstants) {
  struct {
    int32_t value;
    uint32_t type;
    bool inside;
  } cases[] = {
      {255, sys::BYTE, true},  {256, sys::BYTE, false}, {-1, sys::BYTE, false},
      {-128, sys::SHORTINT, true}, {128, sys::SHORTINT, false}, {-1, sys::DWORD, true},
  };
  for (auto& c : cases) {
    expr e = expr_check_range(c.value, sys(c.type), 9);
    ASSERT_EQ(expr_tag_of(e), T::CONST);
    EXPECT_TRUE(is_sys_type(e, c.type));
    // A value out of range is reported but kept unchanged: 256 as a BYTE still holds 256 and is
    // not cut down to 0. For DWORD, -1 is inside the range, and the word holds 0xFFFFFFFF.
    EXPECT_EQ(expr_word(e, 1), static_cast<uint32_t>(c.value));
    EXPECT_EQ(messages(), c.inside ? "" : "W:value out of range") << c.value;
  }
  scan().switches |= scan_sw::R;
  expr_check_range(256, sys(sys::BYTE), 9);
  EXPECT_EQ(messages(), "E:value out of range");
}

// ---- calls -------------------------------------------------------------------------------------

TEST_F(orvpc_frontend_desig, EmptyParenthesesCallAParameterlessFunction) {
  // Both forms go through expr_parse_call_value(), since a bare F0 becomes a call only where its
  // value is wanted. The results must agree in tag, argument count and callee.
  source("F0");
  expr plain = expr_parse_call_value();
  source("F0()");
  expr parens = expr_parse_call_value();
  EXPECT_EQ(scan().kind, TK_EOF);
  for (expr c : {plain, parens}) {
    ASSERT_EQ(expr_tag_of(c), T::CALL_FUNC);
    EXPECT_EQ(expr_word(c, 2), 0u);
    EXPECT_TRUE(is_sys_type(c, sys::LONGINT));
  }
  EXPECT_EQ(expr_ref_word(expr_word(plain, 1), 1), expr_ref_word(expr_word(parens, 1), 1));
  // F0 has no parameters, so after the opening parenthesis only the closing one is accepted and
  // the argument is never read.
  EXPECT_EQ(failure_of("F0(1)"), "Syntax error: expected ')'");
  expr q = parse("Q0()");
  EXPECT_EQ(expr_tag_of(q), T::CALL_PROC);
  // A procedure call is flagged as having no value, which is what makes later uses of it fail with
  // "statement expression not allowed".
  EXPECT_EQ(expr_flags(q), EXPR_NO_VALUE);
}

TEST_F(orvpc_frontend_desig, ArgumentsAreConvertedToTheFormals) {
  expr call = parse("F2(V, 3)");
  ASSERT_EQ(expr_tag_of(call), T::CALL_FUNC);
  EXPECT_EQ(expr_word(call, 2), 2u);
  // V already has the type of the formal, so it is passed as the plain VAR node with no cast
  // around it. The constant 3 is given the type LONGINT.
  EXPECT_EQ(expr_tag_of(arg(call, 0)), T::VAR);
  EXPECT_EQ(arg_mode(call, 0), param::VALUE);
  EXPECT_EQ(expr_tag_of(arg(call, 1)), T::CONST);
  EXPECT_TRUE(is_sys_type(arg(call, 1), sys::LONGINT));
}

TEST_F(orvpc_frontend_desig, ArgumentListSyntax) {
  struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"F2(1)", "Syntax error: expected ','"},
      {"F2(1, 2, 3)", "Syntax error: expected ')'"},
      {"F1(I +:= 1)", "Syntax error: expected ')'"},
      {"F1('abc')", "type mismatch"},
  };
  // The formals drive the list: after the first of two parameters a comma is required, and after
  // the last one a closing parenthesis. Too few and too many arguments thus appear as syntax
  // errors, not as a count mismatch.
  for (auto& c : cases) EXPECT_EQ(failure_of(c.text), c.message) << c.text;
}

TEST_F(orvpc_frontend_desig, LongArgumentLists) {
  for (uint32_t n : {16u, 17u, 40u}) {
    // The values 0 to n - 1 double as position markers, and the largest, 39, fits a BYTE. Argument
    // i must hold the value i, so a lost, repeated or misplaced pair shows up at once.
    std::vector<Formal> formals(n, Formal{param::VALUE, sys(sys::BYTE)});
    std::string name = "LONG" + std::to_string(n);
    routine(name.c_str(), idf::F_ROUTINE, proc_type(TYPE_PROC, formals, {}));
    std::string text = name + "(";
    for (uint32_t i = 0; i < n; ++i) text += (i ? ", " : "") + std::to_string(i);
    expr call = parse(text + ")");
    ASSERT_EQ(expr_word(call, 2), n);
    for (uint32_t i = 0; i < n; ++i) {
      EXPECT_EQ(expr_const_int_value(arg(call, i)), static_cast<int32_t>(i)) << n;
      EXPECT_TRUE(is_sys_type(arg(call, i), sys::BYTE)) << n;
    }
  }
}

TEST_F(orvpc_frontend_desig, VarAndUntypedParameters) {
  expr v = parse("VP(I)");
  ASSERT_EQ(expr_tag_of(v), T::CALL_PROC);
  EXPECT_EQ(arg_mode(v, 0), param::VAR);
  EXPECT_EQ(expr_tag_of(arg(v, 0)), T::VAR);
  EXPECT_EQ(failure_of("VP(3)"), "variable required");
  // Reading the messages discards them. What the failed VP(3) may have left behind would otherwise
  // break the check for an empty list below.
  messages();

  // an untyped CONST formal takes the constant as it is, by address
  expr c = parse("CP(300)");
  expr a = arg(c, 0);
  ASSERT_EQ(expr_tag_of(a), T::CONST);
  EXPECT_TRUE(is_sys_type(a, sys::LONGINT));
  EXPECT_EQ(expr_word(a, 1), 300u);
  // The untyped property is added to the mode as a separate flag, so the mode word of such an
  // argument is not equal to param::CONST alone.
  EXPECT_EQ(arg_mode(c, 0), param::CONST | EXPR_ARG_UNTYPED);
  EXPECT_EQ(messages(), "");

  expr u = parse("UP(R.F)");
  EXPECT_EQ(arg_mode(u, 0), param::VAR | EXPR_ARG_UNTYPED);
  // No conversion takes place for an untyped VAR formal: the argument keeps its own type, here the
  // inner record F.
  EXPECT_TRUE(same_type(arg(u, 0), expr_type(parse("R.F"))));
  EXPECT_EQ(failure_of("UP(3)"), "variable required");
  EXPECT_EQ(failure_of("CP(Q0())"), "statement expression not allowed");
}

TEST_F(orvpc_frontend_desig, MatchParamsDecidesWithoutBinding) {
  EntryRef vp = expr_type(parse("VP"));
  EntryRef f2 = expr_type(parse("F2"));
  expr i = parse("I");
  expr three = parse("3");
  expr s = parse("'abc'");
  const expr one[] = {i};
  const expr constant[] = {three};
  const expr two[] = {i, three};
  const expr mismatch[] = {i, s};
  // A mismatch is only a false result and leaves no message, which lets a caller try several
  // candidates in turn. Refused here are a constant for a VAR formal, too many arguments, a string
  // for a LONGINT, and too few arguments.
  EXPECT_TRUE(op_match_params(vp, 1, one, true));
  EXPECT_FALSE(op_match_params(vp, 1, constant, true));
  EXPECT_FALSE(op_match_params(vp, 2, two, true));
  EXPECT_TRUE(op_match_params(f2, 2, two, false));
  EXPECT_FALSE(op_match_params(f2, 2, mismatch, false));
  EXPECT_FALSE(op_match_params(f2, 1, one, false));
  EXPECT_EQ(messages(), "");
}

// ---- OVERLOAD selection ------------------------------------------------------------------------

class orvpc_frontend_desig_overload : public orvpc_frontend_desig {
 protected:
  // Adds two overload entries, both named OV, that differ only in their formal: BYTE or STRING.
  // Each refers to a routine declared under a name of its own, so a test can tell from the callee
  // which one was chosen.
  void SetUp() override {
    orvpc_frontend_desig::SetUp();
    EntryRef pb = proc_type(TYPE_PROC, {{param::VALUE, sys(sys::BYTE)}}, {});
    EntryRef ps = proc_type(TYPE_PROC, {{param::VALUE, sys(sys::STRING)}}, {});
    byte_version_ = routine("PBYTE", idf::F_ROUTINE, pb);
    string_version_ = routine("PSTRING", idf::F_ROUTINE, ps);
    overload("OV", pb, byte_version_);
    overload("OV", ps, string_version_);
  }
  // An overload entry holds no routine record itself. Its type is matched against the arguments,
  // and its offset and unit words say which record is then called. Entries of one name pile up, as
  // declare() is simply called again.
  void overload(const char* name, EntryRef type, uint32_t symbol) {
    uint32_t e = declare(name, idf::F_OVERLOAD);
    store_ref(cimg(), e + idf::TYPE, type);
    cimg().put_u32(e + idf::ROUTINE, symbol);
    cimg().put_u32(e + idf::ROUTINE_UNIT, cimg().u32(hdr::FIRST_UNIT_ENTRY));
  }
  // Word 1 of the call is the node for the routine, and word 1 of that node refers to its record.
  // Only the offset is returned; the unit has to be checked separately.
  uint32_t callee(expr call) { return expr_ref_word(expr_word(call, 1), 1).offs; }

  uint32_t byte_version_ = 0, string_version_ = 0;
};

TEST_F(orvpc_frontend_desig_overload, ArgumentsSelectTheRoutine) {
  expr s = parse("OV('x')");
  ASSERT_EQ(expr_tag_of(s), T::CALL_PROC);
  // A single character fits the STRING formal but not BYTE, and it is converted to STRING once the
  // routine is chosen.
  EXPECT_EQ(callee(s), string_version_);
  EXPECT_TRUE(is_sys_type(arg(s, 0), sys::STRING));
  EXPECT_EQ(messages(), "");

  expr b = parse("OV(300)");
  ASSERT_EQ(expr_tag_of(b), T::CALL_PROC);
  // Selection looks at the type and not the value: 300 is an integer, so the BYTE version is
  // taken, and only binding the argument finds that it exceeds 255 and warns.
  EXPECT_EQ(callee(b), byte_version_);
  EXPECT_TRUE(is_sys_type(arg(b, 0), sys::BYTE));
  std::string m = messages();
  EXPECT_NE(m.find("W:unsigned value out of range"), std::string::npos) << m;

  EXPECT_EQ(failure_of("OV(1.5)"), "Improper arguments list for OVERLOADed id");
  // The arguments are read before a routine is known, so no parameter count says what must come
  // next and either sign is acceptable; hence a different message from that of an ordinary call.
  EXPECT_EQ(failure_of("OV(1, 2"), "',' or ')' required");
}

TEST_F(orvpc_frontend_desig_overload, OrdinaryEntryOfTheNameIsParsedAsUsual) {
  // declared before the overload entries, so they hide it
  image_table().clear();
  // The first image is dropped with the state that points to it, so the OV pair from SetUp is
  // gone. Offsets kept from it, such as rec_ and byte_version_, mean nothing in the new image and
  // are not used below.
  cur_image() = CurrentImage{};
  start_image("SYSTEM");
  var("OV", sys(sys::LONGINT));
  routine("G", idf::F_ROUTINE, proc_type(TYPE_FUNC, {{param::VALUE, sys(sys::DOUBLE)}}, sys(sys::LONGINT)));
  EntryRef pb = proc_type(TYPE_PROC, {{param::VALUE, sys(sys::BYTE)}}, {});
  overload("OV", pb, routine("PB", idf::F_ROUTINE, pb));
  overload("G", pb, routine("PB2", idf::F_ROUTINE, pb));

  // No argument list follows OV, so the overload entry cannot apply and the search goes on to the
  // variable it hides.
  expr v = parse("OV + 1");
  ASSERT_EQ(expr_tag_of(v), T::OP_ADD);
  EXPECT_EQ(expr_tag_of(expr_word(v, 1)), T::VAR);

  // 1.5 does not fit the BYTE formal of the overload, so the ordinary function G with its DOUBLE
  // parameter is called.
  expr g = parse("G(1.5) + 1");
  ASSERT_EQ(expr_tag_of(g), T::OP_ADD);
  expr call = expr_word(g, 1);
  ASSERT_EQ(expr_tag_of(call), T::CALL_FUNC);
  EXPECT_TRUE(is_sys_type(arg(call, 0), sys::DOUBLE));

  // 7 fits both, and the overload entry wins. The tag shows it: the overload is a procedure, while
  // the ordinary G is a function.
  expr chosen = parse("G(7)");
  EXPECT_EQ(expr_tag_of(chosen), T::CALL_PROC);
}

TEST_F(orvpc_frontend_desig_overload, EntriesOfAUsedUnitAreReachedThroughItsUnitWord) {
  // a variable at an absolute address has no data block
  EntryRef absolute = var("AV", sys(sys::LONGINT));
  cimg().put_u32(absolute.offs + idf::FLAGS, idf::F_VAR | 0x100000);
  cimg().put_u32(absolute.offs + idf::ADDRESS, 0xB8000);
  cimg().put_u32(absolute.offs + idf::DATA_BLOCK, 0);
  cimg().put_u32(absolute.offs + idf::DATA_UNIT, 0);
  // a unit U that uses SYSTEM, where everything above was declared
  uint32_t system_handle = cur_image().handle;
  start_image("U");
  set_current_identifier("SYSTEM");
  uint32_t u = insert_identifier();
  // This entry is built by hand in place of a USES clause. Its TYPE word holds the handle of the
  // SYSTEM image, and it is linked behind U's own entry before bind_unit_entries() runs.
  cimg().put_u32(u + idf::FLAGS, 0x81);
  cimg().put_u32(u + idf::TYPE, system_handle);
  cimg().put_u32(cimg().u32(hdr::FIRST_UNIT_ENTRY) + idf::NEXT_UNIT, u);
  bind_unit_entries();
  cur_image().system_entry = u;

  expr s = parse("OV('x')");
  ASSERT_EQ(expr_tag_of(s), T::CALL_PROC);
  // The offset is still that of the record inside SYSTEM, but the unit must be u. The unit word
  // stored in SYSTEM's own entries is relative to that image and would name U itself if it were
  // copied unchanged.
  EXPECT_EQ(expr_ref_word(expr_word(s, 1), 1), (EntryRef{string_version_, u}));

  expr a = parse("@V");
  ASSERT_EQ(expr_tag_of(a), T::STATIC_ADDR);
  // The data block goes through the same translation: its unit becomes u, while the address stays
  // 100.
  EXPECT_EQ(expr_ref_word(a, 1), (EntryRef{DATA_BLOCK, u}));
  EXPECT_EQ(expr_word(a, 3), GLOBAL_ADDRESS);
  expr abs_addr = parse("@AV");
  ASSERT_EQ(expr_tag_of(abs_addr), T::STATIC_ADDR);
  // An absolute variable belongs to no block, so its reference stays empty and is not turned into
  // u; word 3 is then the complete address.
  EXPECT_EQ(expr_ref_word(abs_addr, 1), EntryRef{});
  EXPECT_EQ(expr_word(abs_addr, 3), 0xB8000u);

  expr g = parse("R.F.G");
  ASSERT_EQ(expr_tag_of(g), T::VAR);
  EXPECT_EQ(expr_ref_word(g, 1).unit, u);
  EXPECT_EQ(expr_word(g, 3), 12u);
  EXPECT_TRUE(is_sys_type(g, sys::WORD));
}

TEST_F(orvpc_frontend_desig_overload, BuiltInConstantBehindOverloadEntriesKeepsItsValue) {
  expr plain = parse("TRUE");
  ASSERT_EQ(expr_tag_of(plain), T::CONST);
  EntryRef pb = proc_type(TYPE_PROC, {{param::VALUE, sys(sys::BYTE)}}, {});
  // Puts an overload entry in front of the built-in constant. With no arguments it is passed over,
  // and TRUE must come out with the same value and type as before.
  overload("TRUE", pb, routine("PT", idf::F_ROUTINE, pb));
  expr hidden = parse("TRUE");
  ASSERT_EQ(expr_tag_of(hidden), T::CONST) << messages();
  EXPECT_EQ(expr_const_int_value(hidden), expr_const_int_value(plain));
  EXPECT_EQ(expr_type(hidden), expr_type(plain));
  EXPECT_EQ(messages(), "");
}

TEST_F(orvpc_frontend_desig_overload, OverloadWithoutArgumentsNeedsAnOrdinaryEntry) {
  // OV has only overload entries here. Without an argument list none of them can be chosen, and as
  // no ordinary entry lies behind them the name counts as undefined.
  EXPECT_EQ(failure_of("OV"), "undefined identifier OV");
}

// ---- named SYSTEM routines ---------------------------------------------------------------------

TEST_F(orvpc_frontend_desig, SystemConversionCalls) {
  routine("%TO_WORD", idf::F_ROUTINE, proc_type(TYPE_FUNC, {{param::VALUE, sys(sys::LONGINT)}}, sys(sys::WORD)));
  var("%NOT_A_ROUTINE", sys(sys::LONGINT));
  expr i = parse("I");
  expr call = expr_call_system_conversion1("%TO_WORD", i);
  ASSERT_EQ(expr_tag_of(call), T::CALL_FUNC);
  EXPECT_TRUE(is_sys_type(call, sys::WORD));
  // The argument is already a LONGINT, so the very same node is passed on. The call also takes its
  // source coordinate from it, as it has no text of its own.
  EXPECT_EQ(arg(call, 0), i);
  EXPECT_EQ(expr_coor(call), expr_coor(i));

  // the identifier state of the parse is kept
  source("ZZ");
  // Looking up the routine by name uses the same current identifier as the parser. The copy taken
  // here proves that the helper puts it back, so a conversion can be inserted in the middle of a
  // parse.
  std::string before = current_identifier();
  expr_call_system_conversion1("%TO_WORD", i);
  EXPECT_EQ(current_identifier(), before);

  struct {
    const char* name;
    const char* message;
  } cases[] = {
      {"%MISSING", "Identifier `%MISSING' not found in unit SYSTEM"},
      {"%NOT_A_ROUTINE", "system identifier `%NOT_A_ROUTINE' should be a conversion function"},
  };
  for (auto& c : cases) {
    // Clearing first makes front() the message of this round. The ASSERT after the throw keeps
    // front() from being called on an empty list.
    sink_.messages.clear();
    EXPECT_THROW(expr_call_system_conversion1(c.name, i), FrontendAbort) << c.name;
    ASSERT_FALSE(sink_.messages.empty());
    EXPECT_EQ(sink_.messages.front().text, c.message);
  }
  // a routine with another parameter count cannot take the arguments
  const expr two[] = {i, i};
  sink_.messages.clear();
  // %TO_WORD has one parameter and gets two arguments. This is reported with the same message as a
  // name that is not a routine.
  EXPECT_THROW(expr_call_system_conversion("%TO_WORD", 0, two, 2), FrontendAbort);
  EXPECT_EQ(sink_.messages.front().text, "system identifier `%TO_WORD' should be a conversion function");
}

// ---- procedure literals ------------------------------------------------------------------------

// A level-1 routine being compiled, so that a procedure literal passed as an
// argument gets a body of its own.
class orvpc_frontend_desig_literal : public test::UnitFixture {
 protected:
  void SetUp() override {
    UnitFixture::SetUp();
    start_image("SYSTEM");
    unit_ = cur_image().system_entry;
    saved_switches_ = scan().switches;
    scan().switches = test::statement_switches();
    test::reset_statement_state();
    expr_pool_clear();
    // Unlike the other fixture, this one generates code for the statements in a literal, so G
    // lives in a real block record of 4 bytes, the size of a LONGINT, and not at a made-up block
    // offset.
    uint32_t globals = CodeGen::new_block_record(0, 4);
    set_current_identifier("G");
    uint32_t id = insert_identifier();
    cimg().put_u32(id + idf::FLAGS, idf::F_VAR);
    store_ref(cimg(), id + idf::TYPE, system_ref(sys::LONGINT));
    cimg().put_u8(id + idf::LEVEL, 255);
    cimg().put_u32(id + idf::DATA_BLOCK, globals);
    cimg().put_u32(id + idf::DATA_UNIT, unit_);
    // the formal: a parameterless procedure type carrying a frame
    formal_ = method_pointer_type(TYPE_PROC);
    declare_taking("EACH", param::PROCEDURAL | param::TYPED, formal_);
    // the routine whose body holds the call
    uint32_t caller = image_alloc_zeroed(pd::SIZE);
    // The caller is opened in the generator, and the frame level set to 1, before a literal is
    // parsed; the literal's own routine is then nested in it.
    code_generator().begin_routine(caller, CodeGen::new_block_record(1, 16));
    frame_state().level = 1;
  }
  void TearDown() override {
    scan().switches = saved_switches_;
    frame_state() = FrameState{};
    decl_state() = DeclState{};
    expr_function_bodies().clear();
    expr_pool_clear();
    UnitFixture::TearDown();
  }
  // A procedure (or function) type of a method pointer, of 8 bytes.
  uint32_t method_pointer_type(uint8_t kind) {
    uint32_t t = image_alloc_zeroed(kind == TYPE_FUNC ? pt::FUNC_SIZE : pt::PROC_SIZE);
    cimg().put_u8(t, kind);
    cimg().put_u32(t + td::SIZE, 8);
    cimg().put_u32(t + pt::ATTRIBUTES, attr::METHOD_POINTER);
    return t;
  }
  // Declares routine `name` with one parameter of `mode` and type `formal`.
  void declare_taking(const char* name, uint32_t mode, uint32_t formal) {
    uint32_t each = image_alloc_zeroed(pt::PROC_SIZE);
    cimg().put_u8(each, TYPE_PROC);
    cimg().put_u32(each + td::SIZE, 4);
    cimg().put_u32(each + pt::PARAM_COUNT, 1);
    // The zeroed record leaves the link to a next parameter empty, which ends the list after one
    // entry and agrees with the count of 1 above.
    uint32_t p = image_alloc_zeroed(20);
    cimg().put_u32(each + pt::FIRST_PARAM, p);
    cimg().put_u32(p + param::MODE, mode);
    store_ref(cimg(), p + param::TYPE, EntryRef{formal, unit_});
    uint32_t routine = declare_routine(name, 0, nullptr);
    store_ref(cimg(), routine + idf::TYPE, EntryRef{each, unit_});
  }
  expr parse(const std::string& text) {
    // The source text goes through text_, a member of the fixture, so it outlives this call.
    test::scan_source(text_, text);
    expr e = expr_parse();
    EXPECT_EQ(scan().kind, TK_EOF) << text;
    return e;
  }
  // Unlike messages() of the other fixture, this one does not empty the sink, and it ends each
  // entry with a bar. A test that expects a fresh message has to clear the sink itself.
  std::string messages() const {
    std::string out;
    for (const auto& m : sink_.messages) out += (m.is_error ? "E:" : "W:") + m.text + "|";
    return out;
  }

  uint32_t unit_ = 0, formal_ = 0;
  uint32_t saved_switches_ = 0;
  std::string text_;
};

TEST_F(orvpc_frontend_desig_literal, StatementLiteralIsARoutineOfTheFormalType) {
  // A bare statement block and a full PROCEDURE heading are both accepted as the argument, and
  // both must give the same kind of value.
  for (const char* text : {"EACH(BEGIN G := 5 END)", "EACH(PROCEDURE; BEGIN G := 6 END)"}) {
    expr call = parse(text);
    ASSERT_EQ(expr_tag_of(call), T::CALL_PROC) << messages();
    expr value = expr_word(call, 3);
    ASSERT_EQ(expr_tag_of(value), T::PROC_VALUE) << text;
    // The literal takes on the formal's own type, not a new one made from its heading, so no
    // conversion is needed to pass it.
    EXPECT_EQ(expr_type(value), (EntryRef{formal_, unit_})) << text;
    EXPECT_EQ(expr_word(call, 4), param::PROCEDURAL | param::TYPED) << text;
    // the literal's routine record received its code block
    EntryRef record = expr_ref_word(value, 1);
    EXPECT_NE(cimg().u32(record.offs + pd::BLOCK), 0u) << text;
  }
  EXPECT_EQ(messages(), "");
}

TEST_F(orvpc_frontend_desig_literal, FunctionLiteralForAFunctionalFormal) {
  // The result type must be stored before the formal is used, since the FUNCTION literal below
  // returns a LONGINT to match it.
  uint32_t formal = method_pointer_type(TYPE_FUNC);
  store_ref(cimg(), formal + pt::RESULT, system_ref(sys::LONGINT));
  declare_taking("EACHF", param::FUNCTIONAL | param::TYPED, formal);

  expr call = parse("EACHF(FUNCTION: LONGINT; BEGIN G := 1 END)");
  ASSERT_EQ(expr_tag_of(call), T::CALL_PROC) << messages();
  expr value = expr_word(call, 3);
  ASSERT_EQ(expr_tag_of(value), T::PROC_VALUE);
  EXPECT_EQ(expr_type(value), (EntryRef{formal, unit_}));
  // PROCEDURE does not begin a literal for a functional formal
  sink_.messages.clear();
  // The kind of the formal decides which keyword may start a literal. For a functional one
  // PROCEDURE is read as the start of an ordinary expression, which it cannot be, and the parse
  // stops there.
  EXPECT_THROW(parse("EACHF(PROCEDURE; BEGIN END)"), FrontendAbort);
  ASSERT_FALSE(sink_.messages.empty());
  EXPECT_EQ(sink_.messages.front().text, "Syntax error: expected expression");
}

}  // namespace
}  // namespace orvpc
