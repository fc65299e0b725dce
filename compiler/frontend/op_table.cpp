// Operator table (module OP_TAB): one chain of rows per binary operator,
// the resolution that walks a chain, user OVERLOAD operators, and the
// builders that turn two matched operands into a node, a folded constant or
// a call of a SYSTEM routine.
#include <cstring>

#include "const_fold.h"
#include "expr_parse.h"
#include "ident.h"
#include "report.h"
#include "type_parser.h"
#include "types.h"

namespace orvpc {

using op_builder_fn = expr (*)(const op_row& row, uint32_t coor, expr left, expr right);

// Resolves a binary operator on two parsed operands and builds the resulting expression. A token
// selects a head, whose rows are tried in order after any matching user OVERLOAD routine; the
// first row that accepts both operands hands them to its builder. Matching only tests whether a
// conversion is possible, so converting is left to the builder or to the binding of call
// arguments. Builders return a node, a folded constant or a call of a routine looked up in unit
// SYSTEM. Those lookups overwrite the scanner's identifier and the last lookup, so both are saved
// and restored around them.
struct op_row {
  // The kind is tested first and the conversion second, so a row may offer both ways in. A side
  // with neither would match nothing.
  uint8_t left_kind;     // kind taken unchanged; 0 = none
  uint8_t right_kind;
  uint32_t left_conv;    // SYSTEM offset the operand must convert to; 0 = none
  uint32_t right_conv;
  // Receives the operands as matched, which means not yet converted to left_conv or right_conv.
  op_builder_fn build;
  expr_tag tag;
  const char* name;      // run-time function of the SYSTEM unit
  // Comparison builders pass it through condition_row, except the string compare, which stores it
  // as it is.
  uint32_t arg;          // signed condition index or run-time routine slot
  uint32_t extra;        // result type, unsigned condition index, or 1 for a set result
  fold_fn unsigned_fold;
  fold_fn signed_fold;
  real_fold_fn real_fold;
  cmp_fold_fn cmp_fold;
  // Read only by op_build_int_arith, which hands it to int_result_type.
  uint32_t flags;
};

namespace {

constexpr const char* module_op = "OP_TAB";

bool is_const(expr n) { return expr_tag_of(n) == expr_tag::CONST; }
EntryRef sys_t(uint32_t offs) { return system_ref(offs); }

// ---- builders ------------------------------------------------------------------------

expr op_build_int_arith(const op_row& row, uint32_t, expr l, expr r) {
  // The result type is worked out from the operands' own types, so it has to be taken before
  // either one is converted. Both sides then share that type, and the fold helper receives an
  // unsigned and a signed function to choose from.
  l = expr_value_of(l);
  r = expr_value_of(r);
  EntryRef type = int_result_type(row.flags, l, r);
  l = expr_convert_or_fail(l, type);
  r = expr_convert_or_fail(r, type);
  return expr_fold_int_binop(type, row.tag, l, r, row.unsigned_fold, row.signed_fold);
}

// Works in EXTENDED, but a folded result becomes a DOUBLE constant. An operand that is not
// constant, or a row without a real_fold, gives an EXTENDED node instead.
expr op_build_real_arith(const op_row& row, uint32_t coor, expr l, expr r) {
  EntryRef ext = sys_t(sys::EXTENDED);
  l = expr_convert_or_fail(l, ext);
  r = expr_convert_or_fail(r, ext);
  if (is_const(l) && is_const(r) && row.real_fold) {
    // The fold function reports failure through this global rather than its return value. It must
    // be cleared first, or a message left by an earlier fold would stop this one.
    real_fold_message = nullptr;
    double v = row.real_fold(expr_const_real_value(l), expr_const_real_value(r));
    if (real_fold_message) fe_fail(coor, "%s", real_fold_message);
    return expr_new_real_const(v, sys_t(sys::DOUBLE), expr_coor(l));
  }
  return expr_new_binary(row.tag, 0, ext, expr_coor(l), l, r);
}

// Builds a node even for two constants; nothing is folded here.
expr op_build_bool(const op_row& row, uint32_t, expr l, expr r) {
  EntryRef b = sys_t(sys::BYTEBOOL);
  l = expr_convert_or_fail(l, b);
  r = expr_convert_or_fail(r, b);
  return expr_new_binary(row.tag, 0, b, expr_coor(l), l, r);
}

// Adapts the builder signature to op_call_system. Only the row's name is used, and the operands
// are fitted to the routine's parameters when the arguments are bound there.
expr op_call_system_binary(const op_row& row, uint32_t coor, expr l, expr r) {
  const expr args[2] = {l, r};
  return op_call_system(row.name, coor, args, 2);
}

// Pointer arithmetic. With extra 0 the result keeps the left operand's own type and the left side
// is not converted, so a typed pointer plus an integer stays that pointer type. Otherwise extra
// names the result: POINTER minus POINTER, for example, is typed LONGINT.
expr op_build_typed(const op_row& row, uint32_t, expr l, expr r) {
  r = expr_convert_or_fail(r, sys_t(row.right_conv));
  EntryRef type = expr_type(l);
  if (row.extra) {
    if (row.left_conv) l = expr_convert_or_fail(l, sys_t(row.left_conv));
    type = sys_t(row.extra);
  }
  return expr_new_binary(row.tag, 0, type, expr_coor(l), l, r);
}

expr op_fold_shift(const op_row& row, uint32_t, expr l, expr r) {
  l = expr_value_of(l);
  r = expr_value_of(r);
  // Only the left operand decides signedness; the type of the shift count has no influence on the
  // result. An unsigned left side shifts as DWORD, everything else as LONGINT.
  EntryRef type = sys_t(type_unsigned(expr_type(l)) ? sys::DWORD : sys::LONGINT);
  if (is_const(l) && is_const(r)) return fold_const_shift(row.tag, l, r);
  r = expr_convert_or_fail(r, sys_t(sys::LONGINT));
  l = expr_convert_or_fail(l, type);
  return expr_fold_int_binop(type, row.tag, l, r, row.unsigned_fold, row.signed_fold);
}

// Tests the 32 bits of v against the bounds of t, read with t's own signedness. For an unsigned
// type with bounds 0 and 255, v = -1 is compared as 4294967295 and is rejected.
bool within_type(int32_t v, EntryRef t) {
  const Image& img = type_image(t);
  int32_t low = img.i32(t.offs + td::LOW), high = img.i32(t.offs + td::HIGH);
  if (type_unsigned(t))
    return static_cast<uint32_t>(v) >= static_cast<uint32_t>(low) &&
           static_cast<uint32_t>(v) <= static_cast<uint32_t>(high);
  return v >= low && v <= high;
}

expr bool_const(bool v, uint32_t coor) { return expr_new_int_const(v ? 1 : 0, sys::BYTEBOOL, coor); }

// The answer of a comparison between a negative constant and a DWORD value.
bool negative_against_dword(uint32_t signed_index, bool const_on_left) {
  // The constant is below any DWORD, so the operator and the constant's side settle the result.
  // With the constant on the left, -1 < x is true and -1 > x is false; on the right, x > -1 is
  // true and x < -1 is false. Equality falls to the default, false.
  switch (signed_index) {
    case CI_NE: return true;
    case CI_LT:
    case CI_LE: return const_on_left;
    case CI_GT:
    case CI_GE: return !const_on_left;
    default: return false;
  }
}

// Compares two ordinals by finding one common type for both. Signed against DWORD has no common
// type that holds every value, so that mix is dealt with separately: folded when both are
// constant, given a mixed node when neither is, and answered at once when the constant is
// negative.
expr op_fold_compare(const op_row& row, uint32_t, expr l, expr r) {
  // A one-character literal that matched through the WCHAR row still arrives as a literal. It must
  // become a character before the types are read, because the code below accepts ordinals only.
  l = expr_value_of(expr_char_literal_to_char(l));
  r = expr_value_of(expr_char_literal_to_char(r));
  EntryRef lt = expr_type(l), rt = expr_type(r);
  FE_ASSERT(type_kind(lt) <= TYPE_ORDINAL && type_kind(rt) <= TYPE_ORDINAL, "EXPR");
  bool lc = is_const(l), rc = is_const(r);
  uint32_t coor = expr_coor(l);
  EntryRef common;
  if (refs_equal(lt, rt)) {
    common = lt;
  } else {
    EntryRef lp = promoted_integer_type(lt), rp = promoted_integer_type(rt);
    if (type_unsigned(lt) && type_unsigned(rt)) {
      // With both sides unsigned, the promoted type of the left operand serves for both.
      common = lp;
    } else if (!is_dword_type(lp) && !is_dword_type(rp)) {
      common = base_type_of(lt);
    } else if (lc && rc) {
      fe_warning(coor, "mixed const types in compare");
      // Each constant is passed with its own signedness, since converting either to the other's
      // type could change its value: -1 would read as 4294967295 in a DWORD.
      return bool_const(row.cmp_fold(type_unsigned(lt), type_unsigned(rt),
                                     static_cast<uint32_t>(expr_const_int_value(l)),
                                     static_cast<uint32_t>(expr_const_int_value(r))),
                        coor);
    } else if (!lc && !rc) {
      // Each side keeps its own promoted type here, and the mixed node carries the signed
      // condition index.
      l = expr_convert_or_fail(l, lp);
      r = expr_convert_or_fail(r, rp);
      return expr_new_binary(expr_tag::OP_CMP_MIXED, 0, sys_t(sys::BYTEBOOL), coor, l, r,
                             condition_row(static_cast<uint8_t>(row.arg)));
    } else {
      expr c = lc ? l : r;
      // a DWORD constant is never negative, however its bits read
      if (!type_unsigned(expr_type(c)) && expr_const_int_value(c) < 0) {
        fe_warning(expr_coor(c), "constant boolean expression");
        expr answer = bool_const(negative_against_dword(row.arg, lc), coor);
        // The answer is known, yet the non-constant operand stays in the tree, placed ahead of the
        // answer in the SEQ node instead of being dropped.
        return expr_new_binary(expr_tag::SEQ, 0, sys_t(sys::BYTEBOOL), coor, lc ? r : l, answer);
      }
      // What remains is a constant that is unsigned or not negative, and the DWORD side supplies
      // the common type.
      common = is_dword_type(lp) ? lp : rp;
    }
    // a DWORD constant above 2147483647 is within no signed type
    bool huge = rc && type_unsigned(rt) && expr_const_int_value(r) < 0;
    // A constant on the right that fits a left type narrower than four bytes is compared in that
    // type. With a left range of 0 to 255, 200 narrows the compare and 300 leaves the common type
    // alone. Without the huge test, 4294967295 would read as -1 and seem to fit a range of -128 to
    // 127.
    if (type_size(lt) != 4 && rc && !huge && within_type(expr_const_int_value(r), lt)) common = lt;
  }
  l = expr_convert_or_fail(l, common);
  r = expr_convert_or_fail(r, common);
  // The signedness of the common type, not of the original operands, selects both the fold and the
  // condition. For "<" that means CI_B when unsigned and CI_LT when signed.
  bool uns = type_unsigned(common);
  if (is_const(l) && is_const(r) && row.cmp_fold)
    return bool_const(row.cmp_fold(uns, uns, static_cast<uint32_t>(expr_const_int_value(l)),
                                   static_cast<uint32_t>(expr_const_int_value(r))),
                      coor);
  uint8_t index = static_cast<uint8_t>(uns ? row.extra : row.arg);
  return expr_new_binary(expr_tag::OP_CMP, 0, sys_t(sys::BYTEBOOL), coor, l, r, condition_row(index));
}

// Never folds, even for two constants. The ordering rows pass the unsigned condition indexes, such
// as CI_B for "<", and no signed alternative is consulted.
expr op_build_real_compare(const op_row& row, uint32_t, expr l, expr r) {
  EntryRef ext = sys_t(sys::EXTENDED);
  l = expr_convert_or_fail(l, ext);
  r = expr_convert_or_fail(r, ext);
  return expr_new_binary(expr_tag::OP_FCMP, 0, sys_t(sys::BYTEBOOL), expr_coor(l), l, r,
                         condition_row(static_cast<uint8_t>(row.arg)));
}

// Used for pointers, interfaces and PCHAR. Rows chosen by kind have no conversion, and their
// operands go into the node untouched.
expr op_build_compare(const op_row& row, uint32_t, expr l, expr r) {
  if (row.left_conv) l = expr_convert_or_fail(l, sys_t(row.left_conv));
  if (row.right_conv) r = expr_convert_or_fail(r, sys_t(row.right_conv));
  return expr_new_binary(expr_tag::OP_CMP, 0, sys_t(sys::BYTEBOOL), expr_coor(l), l, r,
                         condition_row(static_cast<uint8_t>(row.arg)));
}

// Here arg is a routine slot and must not go through condition_row: slots run from 7 to 12, and 10
// to 12 would trip that function's range assertion.
expr op_build_string_compare(const op_row& row, uint32_t, expr l, expr r) {
  EntryRef s = sys_t(sys::STRING);
  l = expr_convert_or_fail(l, s);
  r = expr_convert_or_fail(r, s);
  return expr_new_binary(expr_tag::OP_SCMP, 0, sys_t(sys::BYTEBOOL), expr_coor(l), l, r, row.arg);
}

// The 32-byte bit map of a set constant, whatever its type's range.
void set_const_map(expr n, uint8_t out[32]) {
  // Cleared first because a set type smaller than 32 bytes fills only part of the map, and the
  // early return below relies on an empty map.
  std::memset(out, 0, 32);
  EntryRef t = expr_type(n);
  uint32_t avail = expr_word_count(n) * 4;
  uint32_t size = type_size(t);
  uint32_t first = 0;
  if (size < 32) {
    EntryRef el = element_type_of(t);
    if (type_kind(el) == TYPE_ORDINAL)
      first = static_cast<uint32_t>(type_image(el).i32(el.offs + td::LOW)) / 8;
  } else {
    size = 32;
  }
  // A small set stores its bytes from the one holding its lowest element, so a lower bound of 16
  // puts the first stored byte at map byte 2. A negative bound becomes a huge unsigned number,
  // fails this test and leaves the map empty.
  if (first >= 32) return;
  // The two limits guard different ends: this one keeps the copy inside the 32-byte map, the next
  // one keeps it inside the words the constant really has.
  if (size > 32 - first) size = 32 - first;
  if (size > avail) size = avail;
  std::memcpy(out + first, expr_value_bytes(n), size);
}

// Handles set arithmetic and set comparison alike; extra 1 asks for a set result, 0 for a
// BYTEBOOL. Folding needs both sides constant and first spreads each onto a full 32-byte map, so
// sets with different lower bounds line up element by element.
expr op_build_set(const op_row& row, uint32_t coor, expr l, expr r) {
  EntryRef void_t = sys_t(sys::VOID_);
  EntryRef lb = base_type_of(element_type_of(expr_type(l)));
  EntryRef rb = base_type_of(element_type_of(expr_type(r)));
  EntryRef base = lb;
  if (!refs_equal(lb, rb)) {
    // A VOID base agrees with any other, and the other side's base is then used. Two different
    // bases that are both not VOID stop the compile.
    if (refs_equal(lb, void_t)) base = rb;
    else if (!refs_equal(rb, void_t)) fe_fail(coor, "sets must has a same base types");
  }
  EntryRef type;
  if (row.extra == 1) {
    // When both bases are VOID there is no element type to build on, so the left type is reused.
    // Otherwise the result ranges over 0 to 255, which is exactly the 256 bits of the 32-byte map
    // written below.
    type = refs_equal(base, void_t) ? expr_type(l)
                                    : new_set_type(new_subrange_type(0, 255, base));
  } else {
    type = sys_t(sys::BYTEBOOL);
  }
  if (!is_const(l) || !is_const(r)) return expr_new_binary(row.tag, 0, type, expr_coor(l), l, r);
  uint8_t a[32], b[32];
  set_const_map(l, a);
  set_const_map(r, b);
  if (row.extra == 1) {
    uint8_t out[32];
    fold_set_bytes(row.tag, a, b, out);
    return expr_new_bytes_const(type, expr_coor(l), out, 32);
  }
  return bool_const(fold_set_compare(row.tag, a, b), expr_coor(l));
}

expr compound_target(expr l) {
  expr_require_variable(l);
  return l;
}

// The node yields no value: it is typed VOID and flagged EXPR_NO_VALUE. The left operand is
// checked to be a variable and is not converted, as it is also the destination.
expr op_build_compound_assign_int(const op_row& row, uint32_t, expr l, expr r) {
  l = compound_target(l);
  r = expr_convert_or_fail(r, sys_t(sys::LONGINT));
  return expr_new_binary(row.tag, EXPR_NO_VALUE, sys_t(sys::VOID_), expr_coor(l), l, r);
}

expr op_build_compound_assign(const op_row& row, uint32_t, expr l, expr r) {
  l = compound_target(l);
  return expr_new_binary(row.tag, EXPR_NO_VALUE, sys_t(sys::VOID_), expr_coor(l), l, r);
}

// ---- rows ------------------------------------------------------------------------------

using T = expr_tag;
namespace s = sys;

// The side in the name is the one converted; the other must already be INT64. A left and a right
// row are therefore needed to cover a mix in either order. Initializers are positional, so a new
// op_row field must be placed in step with all these helpers.
constexpr op_row row_int64_left(const char* name) {
  return {0, TYPE_INT64, s::INT64, 0, op_call_system_binary, T::CONST, name, 0, 0, nullptr, nullptr, nullptr, nullptr, 0};
}
constexpr op_row row_int64_right(const char* name) {
  return {TYPE_INT64, 0, 0, s::INT64, op_call_system_binary, T::CONST, name, 0, 0, nullptr, nullptr, nullptr, nullptr, 0};
}
constexpr op_row row_var_left(const char* name) {
  return {0, TYPE_VARIANT, s::VARIANT, 0, op_call_system_binary, T::CONST, name, 0, 0, nullptr, nullptr, nullptr, nullptr, 0};
}
constexpr op_row row_var_right(const char* name) {
  return {TYPE_VARIANT, 0, 0, s::VARIANT, op_call_system_binary, T::CONST, name, 0, 0, nullptr, nullptr, nullptr, nullptr, 0};
}
// Only the shifted value must be INT64; the count is converted to LONGINT, so no mirrored row is
// needed.
constexpr op_row row_int64_shift(const char* name) {
  return {TYPE_INT64, 0, 0, s::LONGINT, op_call_system_binary, T::CONST, name, 0, 0, nullptr, nullptr, nullptr, nullptr, 0};
}
constexpr op_row row_int(T tag, fold_fn uf, fold_fn sf, uint32_t flags = 0) {
  return {0, 0, s::LONGINT, s::LONGINT, op_build_int_arith, tag, nullptr, 0, 0, uf, sf, nullptr, nullptr, flags};
}
constexpr op_row row_real(T tag, real_fold_fn f) {
  return {0, 0, s::EXTENDED, s::EXTENDED, op_build_real_arith, tag, nullptr, 0, 0, nullptr, nullptr, f, nullptr, 0};
}
// extra is a yes/no flag here, not a type offset as in row_typed.
constexpr op_row row_set(T tag, bool yields_set) {
  return {TYPE_SET, TYPE_SET, 0, 0, op_build_set, tag, nullptr, 0, yields_set ? 1u : 0u, nullptr, nullptr, nullptr, nullptr, 0};
}
constexpr op_row row_bool(T tag) {
  return {0, 0, s::BYTEBOOL, s::BYTEBOOL, op_build_bool, tag, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr, 0};
}
// The same function fills the unsigned and the signed slot.
constexpr op_row row_shift(T tag, fold_fn f) {
  return {0, 0, s::LONGINT, s::LONGINT, op_fold_shift, tag, nullptr, 0, 0, f, f, nullptr, nullptr, 0};
}
// A result of 0 means the left operand's type is kept, in which case left_conv is not applied by
// the builder.
constexpr op_row row_typed(uint8_t left_kind, uint32_t left_conv, uint32_t right_conv, uint32_t result, T tag) {
  return {left_kind, 0, left_conv, right_conv, op_build_typed, tag, nullptr, 0, result, nullptr, nullptr, nullptr, nullptr, 0};
}
// Shares op_fold_compare with the ordinal row; only the way operands are accepted differs, by
// conversion to WCHAR instead of by kind.
constexpr op_row row_cmp_char(uint32_t si, uint32_t ui, cmp_fold_fn f) {
  return {0, 0, s::WCHAR, s::WCHAR, op_fold_compare, T::OP_CMP, nullptr, si, ui, nullptr, nullptr, nullptr, f, 0};
}
constexpr op_row row_cmp_ord(uint32_t si, uint32_t ui, cmp_fold_fn f) {
  return {TYPE_ORDINAL, TYPE_ORDINAL, 0, 0, op_fold_compare, T::OP_CMP, nullptr, si, ui, nullptr, nullptr, nullptr, f, 0};
}
constexpr op_row row_cmp_real(uint32_t cond) {
  return {0, 0, s::EXTENDED, s::EXTENDED, op_build_real_compare, T::OP_FCMP, nullptr, cond, 0, nullptr, nullptr, nullptr, nullptr, 0};
}
constexpr op_row row_cmp_kinds(uint8_t lk, uint8_t rk, uint32_t cond) {
  return {lk, rk, 0, 0, op_build_compare, T::OP_CMP, nullptr, cond, 0, nullptr, nullptr, nullptr, nullptr, 0};
}
constexpr op_row row_cmp_pchar(uint32_t cond) {
  return {0, 0, s::PCHAR, s::PCHAR, op_build_compare, T::OP_CMP, nullptr, cond, 0, nullptr, nullptr, nullptr, nullptr, 0};
}
constexpr op_row row_cmp_string(uint32_t slot) {
  return {0, 0, s::STRING, s::STRING, op_build_string_compare, T::OP_SCMP, nullptr, slot, 0, nullptr, nullptr, nullptr, nullptr, 0};
}
constexpr op_row row_in() {
  return {TYPE_ORDINAL, TYPE_SET, 0, 0, op_build_in, T::OP_IN, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr, 0};
}
constexpr op_row row_concat() {
  return {0, 0, s::STRING, s::STRING, op_build_string_concat, T::STR_CONCAT, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr, 0};
}
constexpr op_row row_compound_int(T tag) {
  return {0, 0, s::LONGINT, s::LONGINT, op_build_compound_assign_int, tag, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr, 0};
}
// The real forms take only a real variable on the left.
constexpr op_row row_compound(T tag) {
  return {TYPE_REAL, 0, 0, s::EXTENDED, op_build_compound_assign, tag, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr, 0};
}

constexpr uint32_t KEEP = FOLD_KEEP_SIZE;

// Order matters in every table, because the first matching row wins. The integer row has to
// precede the real row, or operands that also convert to EXTENDED would be multiplied as reals.
const op_row rows_mul[] = {
    row_int64_left("%INT64_MUL"), row_int64_right("%INT64_MUL"),
    row_var_left("%VARIANT_MUL"), row_var_right("%VARIANT_MUL"),
    row_int(T::OP_MUL, fold_mul_unsigned, fold_mul_signed), row_real(T::OP_FMUL, fold_real_mul),
    row_set(T::SET_MUL, true)};
// There is no integer row, so two integers are divided as reals.
const op_row rows_fdiv[] = {row_var_left("%VARIANT_FDIV"), row_var_right("%VARIANT_FDIV"),
                            row_real(T::OP_FDIV, fold_real_div)};
// The integer row comes before the boolean one, and the two carry different tags: OP_AND for bits,
// OP_AND_LOG for truth values.
const op_row rows_and[] = {row_int64_left("%INT64_AND"), row_int64_right("%INT64_AND"),
                           row_int(T::OP_AND, fold_and, fold_and, KEEP), row_bool(T::OP_AND_LOG)};
const op_row rows_div[] = {row_int64_left("%INT64_DIV"), row_int64_right("%INT64_DIV"),
                           row_var_left("%VARIANT_DIV"), row_var_right("%VARIANT_DIV"),
                           row_int(T::OP_DIV, fold_div_unsigned, fold_div_signed)};
const op_row rows_mod[] = {row_int64_left("%INT64_MOD"), row_int64_right("%INT64_MOD"),
                           row_var_left("%VARIANT_MOD"), row_var_right("%VARIANT_MOD"),
                           row_int(T::OP_MOD, fold_mod_unsigned, fold_mod_signed)};
const op_row rows_shl[] = {row_var_left("%VARIANT_SHL"), row_var_right("%VARIANT_SHL"),
                           row_int64_shift("%INT64_SHL"), row_shift(T::OP_SHL, fold_shl)};
const op_row rows_shr[] = {row_var_left("%VARIANT_SHR"), row_var_right("%VARIANT_SHR"),
                           row_int64_shift("%INT64_SHR"), row_shift(T::OP_SHR, fold_shr)};
// The row for a typed pointer precedes the one converting to POINTER, so the pointer keeps its
// type instead of becoming a plain POINTER. PCHAR is accepted on either side of the integer.
// Concatenation follows the arithmetic rows and is reached only when they all refuse.
const op_row rows_add[] = {
    row_int64_left("%INT64_ADD"), row_int64_right("%INT64_ADD"),
    row_var_left("%VARIANT_ADD"), row_var_right("%VARIANT_ADD"),
    row_int(T::OP_ADD, fold_add_unsigned, fold_add_signed),
    row_typed(TYPE_POINTER, 0, s::LONGINT, 0, T::OP_ADD),
    row_typed(0, s::POINTER, s::LONGINT, s::POINTER, T::OP_ADD),
    row_typed(0, s::PCHAR, s::LONGINT, s::PCHAR, T::OP_ADD),
    row_typed(0, s::LONGINT, s::PCHAR, s::PCHAR, T::OP_ADD),
    row_real(T::OP_FADD, fold_real_add), row_concat(), row_set(T::SET_ADD, true)};
// A pointer minus an integer stays a pointer, while the later rows with a pointer on both sides
// give a LONGINT.
const op_row rows_sub[] = {
    row_int64_left("%INT64_SUB"), row_int64_right("%INT64_SUB"),
    row_var_left("%VARIANT_SUB"), row_var_right("%VARIANT_SUB"),
    row_int(T::OP_SUB, fold_sub_unsigned, fold_sub_signed),
    row_typed(TYPE_POINTER, 0, s::LONGINT, 0, T::OP_SUB),
    row_typed(0, s::POINTER, s::LONGINT, s::POINTER, T::OP_SUB),
    row_typed(0, s::PCHAR, s::LONGINT, s::PCHAR, T::OP_SUB),
    row_typed(0, s::POINTER, s::POINTER, s::LONGINT, T::OP_SUB),
    row_typed(0, s::PCHAR, s::PCHAR, s::LONGINT, T::OP_SUB),
    row_real(T::OP_FSUB, fold_real_sub), row_set(T::SET_SUB, true)};
const op_row rows_or[] = {row_int64_left("%INT64_OR"), row_int64_right("%INT64_OR"),
                          row_int(T::OP_OR, fold_or, fold_or, KEEP), row_bool(T::OP_OR_LOG)};
const op_row rows_xor[] = {row_int64_left("%INT64_XOR"), row_int64_right("%INT64_XOR"),
                           row_int(T::OP_XOR, fold_xor, fold_xor, KEEP), row_bool(T::OP_XOR_LOG)};
// Pointers and interfaces are matched by kind alone, so each permitted pairing needs its own row;
// two interfaces have none here.
const op_row rows_eq[] = {
    row_int64_left("%INT64_EQ"), row_int64_right("%INT64_EQ"),
    row_var_left("%VARIANT_EQ"), row_var_right("%VARIANT_EQ"),
    row_cmp_char(CI_EQ, CI_EQ, cmp_eq_mixed), row_cmp_ord(CI_EQ, CI_EQ, cmp_eq_mixed),
    row_cmp_real(CI_EQ), row_cmp_kinds(TYPE_POINTER, TYPE_POINTER, CI_EQ),
    row_cmp_kinds(TYPE_POINTER, TYPE_INTERFACE, CI_EQ), row_cmp_kinds(TYPE_INTERFACE, TYPE_POINTER, CI_EQ),
    row_cmp_string(7), row_set(T::SET_EQ, false)};
const op_row rows_ne[] = {
    row_int64_left("%INT64_NE"), row_int64_right("%INT64_NE"),
    row_var_left("%VARIANT_NE"), row_var_right("%VARIANT_NE"),
    row_cmp_char(CI_NE, CI_NE, cmp_ne_mixed), row_cmp_ord(CI_NE, CI_NE, cmp_ne_mixed),
    row_cmp_real(CI_NE), row_cmp_kinds(TYPE_POINTER, TYPE_POINTER, CI_NE),
    row_cmp_kinds(TYPE_POINTER, TYPE_INTERFACE, CI_NE), row_cmp_kinds(TYPE_INTERFACE, TYPE_POINTER, CI_NE),
    row_cmp_string(8), row_set(T::SET_NE, false)};
// Each ordinal row carries a signed and an unsigned condition, CI_LT and CI_B here, and the
// builder picks one. Sets have rows for "<=" and ">=" but none for "<" or ">".
const op_row rows_lt[] = {
    row_int64_left("%INT64_LT"), row_int64_right("%INT64_LT"),
    row_var_left("%VARIANT_LT"), row_var_right("%VARIANT_LT"),
    row_cmp_char(CI_LT, CI_B, cmp_lt_mixed), row_cmp_ord(CI_LT, CI_B, cmp_lt_mixed),
    row_cmp_real(CI_B), row_cmp_string(9), row_cmp_pchar(CI_B)};
const op_row rows_gt[] = {
    row_int64_left("%INT64_GT"), row_int64_right("%INT64_GT"),
    row_var_left("%VARIANT_GT"), row_var_right("%VARIANT_GT"),
    row_cmp_char(CI_GT, CI_A, cmp_gt_mixed), row_cmp_ord(CI_GT, CI_A, cmp_gt_mixed),
    row_cmp_real(CI_A), row_cmp_string(11), row_cmp_pchar(CI_A)};
const op_row rows_le[] = {
    row_int64_left("%INT64_LE"), row_int64_right("%INT64_LE"),
    row_var_left("%VARIANT_LE"), row_var_right("%VARIANT_LE"),
    row_cmp_char(CI_LE, CI_BE, cmp_le_mixed), row_cmp_ord(CI_LE, CI_BE, cmp_le_mixed),
    row_cmp_real(CI_BE), row_cmp_string(10), row_set(T::SET_LE, false), row_cmp_pchar(CI_BE)};
const op_row rows_ge[] = {
    row_int64_left("%INT64_GE"), row_int64_right("%INT64_GE"),
    row_var_left("%VARIANT_GE"), row_var_right("%VARIANT_GE"),
    row_cmp_char(CI_GE, CI_AE, cmp_ge_mixed), row_cmp_ord(CI_GE, CI_AE, cmp_ge_mixed),
    row_cmp_real(CI_AE), row_cmp_string(12), row_set(T::SET_GE, false), row_cmp_pchar(CI_AE)};
const op_row rows_in[] = {row_in()};
const op_row rows_add_assign[] = {row_compound_int(T::ADDAB), row_compound(T::FADDAB)};
const op_row rows_sub_assign[] = {row_compound_int(T::SUBAB), row_compound(T::FSUBAB)};
const op_row rows_mul_assign[] = {row_compound(T::FMULAB)};
const op_row rows_div_assign[] = {row_compound(T::FDIVAB)};

// The row count is deduced from the array, so adding a row to a table needs no change here.
template <size_t N>
constexpr op_head head(const op_row (&rows)[N], const char* text, uint32_t arity = 4) {
  return {rows, static_cast<uint32_t>(N), text, arity};
}

// The text is more than a label: it is the identifier looked up when searching for a user OVERLOAD
// operator, so changing it changes which declarations are found.
const op_head head_mul = head(rows_mul, "*"), head_fdiv = head(rows_fdiv, "/"),
              head_and = head(rows_and, "AND"), head_div = head(rows_div, "DIV"),
              head_mod = head(rows_mod, "MOD"), head_shl = head(rows_shl, "SHL"),
              head_shr = head(rows_shr, "SHR"), head_add = head(rows_add, "+", 6),
              head_sub = head(rows_sub, "-", 6), head_or = head(rows_or, "OR"),
              head_xor = head(rows_xor, "XOR"), head_eq = head(rows_eq, "="),
              head_ne = head(rows_ne, "<>"), head_lt = head(rows_lt, "<"), head_gt = head(rows_gt, ">"),
              head_le = head(rows_le, "<="), head_ge = head(rows_ge, ">="), head_in = head(rows_in, "IN"),
              head_add_assign = head(rows_add_assign, "+:="),
              head_sub_assign = head(rows_sub_assign, "-:="),
              head_mul_assign = head(rows_mul_assign, "*:="),
              head_div_assign = head(rows_div_assign, "/:=");

// Keeps the scanner's current identifier and the last lookup and puts
// them back.
struct LookupSave {
  // Captured when the object is created and written back when its scope ends, which also covers
  // every early return.
  const char* ident = scan().ident;
  uint32_t len = scan().ident_len;
  uint32_t hash = scan().hash;
  LastLookup lookup = last_lookup();
  ~LookupSave() {
    scan().ident = ident;
    scan().ident_len = len;
    scan().hash = hash;
    last_lookup() = lookup;
  }
};

// A row can only match when an operand without a conversion has the row's
// kind; checking that first spares the trial conversion of the other side.
bool kind_can_match(expr n, uint8_t kind, uint32_t conversion) {
  // With a conversion present nothing can be ruled out cheaply. This test must not refuse an
  // operand that expr_match_operand would take, including a parameterless routine whose result has
  // the right kind.
  if (conversion) return true;
  return kind && type_kind(expr_value_type(n)) == kind;
}

// Each row is tried with the original operands, never with what an earlier row produced, and 0
// means no row fits. A failure inside the chosen builder is final, as later rows are not tried
// after it.
expr walk_chain(const op_head& h, uint32_t coor, expr left, expr right) {
  for (uint32_t i = 0; i < h.count; ++i) {
    const op_row& row = h.rows[i];
    if (!kind_can_match(left, row.left_kind, row.left_conv) ||
        !kind_can_match(right, row.right_kind, row.right_conv))
      continue;
    expr l = expr_match_operand(left, row.left_kind, row.left_conv);
    if (!l) continue;
    expr r = expr_match_operand(right, row.right_kind, row.right_conv);
    if (!r) continue;
    return row.build(row, coor, l, r);
  }
  return 0;
}

}  // namespace

// Translates a condition index into a jump table row, swapping the signed and unsigned groups:
// index 2 gives row 6 (L), and index 6 gives row 2 (B). The first two rows are the same in both
// orders.
uint8_t condition_row(uint8_t index) {
  // rows of the jump table: E NE B BE A AE L LE G GE
  static constexpr uint8_t rows[10] = {0, 1, 6, 7, 8, 9, 2, 3, 4, 5};
  FE_ASSERT(index < 10, module_op);
  return rows[index];
}

// A null result tells the caller that the token has no operator head.
const op_head* op_head_of(uint8_t token) {
  switch (token) {
    case TK_STAR: return &head_mul;
    case TK_SLASH: return &head_fdiv;
    case TK_AND: return &head_and;
    case TK_DIV: return &head_div;
    case TK_MOD: return &head_mod;
    case TK_SHL: return &head_shl;
    case TK_SHR: return &head_shr;
    case TK_PLUS: return &head_add;
    case TK_MINUS: return &head_sub;
    case TK_OR: return &head_or;
    case TK_XOR: return &head_xor;
    case TK_EQ: return &head_eq;
    case TK_NE: return &head_ne;
    case TK_LT: return &head_lt;
    case TK_GT: return &head_gt;
    case TK_LE: return &head_le;
    case TK_GE: return &head_ge;
    case TK_IN: return &head_in;
    case TK_PLUS_ASSIGN: return &head_add_assign;
    case TK_MINUS_ASSIGN: return &head_sub_assign;
    case TK_STAR_ASSIGN: return &head_mul_assign;
    case TK_SLASH_ASSIGN: return &head_div_assign;
    default: return nullptr;
  }
}

expr expr_binary_level(const op_head& h, expr left, expr_level_fn next) {
  // Must be read before next_token moves on, so that messages point at the operator and not at the
  // right operand.
  uint32_t coor = scan().token_position;
  next_token();
  expr right = next();
  return expr_resolve_operator(h, coor, left, right);
}

expr expr_resolve_operator(const op_head& h, uint32_t coor, expr left, expr right) {
  const expr operands[2] = {left, right};
  // User operators come first, so an OVERLOAD whose parameters match takes precedence over the
  // built-in rows.
  if (expr r = expr_user_operator(h.text, 2, operands, coor)) return r;
  if (expr r = walk_chain(h, coor, left, right)) return r;
  // A one-character literal is tried once more as a character; when that
  // fails too, the literal fits neither way.
  if (expr_is_char_literal(left)) {
    // Only the left literal is changed in this try. If both operands are literals the right one
    // stays as it is, and its own retry below is never reached.
    if (expr r = walk_chain(h, coor, expr_char_literal_to_char(left), right)) return r;
    fe_fail(coor, "type mismatch");
  }
  if (expr_is_char_literal(right)) {
    if (expr r = walk_chain(h, coor, left, expr_char_literal_to_char(right))) return r;
    fe_fail(coor, "type mismatch");
  }
  fe_fail(coor, "no operator with this operands types found");
}

// Returns the node to use for this operand, or 0 if the row does not fit. A parameterless routine
// may match by the kind of its result, in which case the new call node is returned in its place.
expr expr_match_operand(expr node, uint8_t kind, uint32_t conversion) {
  if (kind && type_kind(expr_type(node)) == kind) return node;
  if (expr_is_parameterless_proc(node)) {
    expr call = expr_new_call(node);
    if (kind && type_kind(expr_type(call)) == kind) return call;
  }
  if (conversion == 0) return 0;
  // A one-character literal is a character to the operators, never a
  // zero-terminated string for pointer arithmetic.
  if ((conversion == sys::PCHAR || conversion == sys::PWCHAR) && expr_is_char_literal(node)) return 0;
  // The converted expression is used only as a yes or no and the original node is returned.
  // Builders must therefore do the conversion themselves.
  return expr_try_convert(node, system_ref(conversion)) ? node : 0;
}

expr expr_user_operator(const char* name, uint32_t count, const expr* operands, uint32_t coor) {
  EntryRef routine{}, routine_type{};
  {
    // The inner block ends before the call is built, so the scanner's identifier and the last
    // lookup are already restored by then. What is needed later is copied into the two locals
    // above.
    LookupSave keep;
    set_current_identifier(name);
    if (!lookup_identifier()) return 0;
    for (;;) {
      const LastLookup& ll = last_lookup();
      // An entry that is not purely an OVERLOAD ends the search instead of being skipped, so
      // declarations behind it are not considered. The whole flag word is compared; one extra bit
      // is enough to stop.
      if (ll.with_hit || ll.img->u32(ll.offs + idf::FLAGS) != idf::F_OVERLOAD) return 0;
      EntryRef type = type_of_last_lookup();
      uint8_t kind = type_kind(type);
      if ((kind == TYPE_PROC || kind == TYPE_FUNC) && op_match_params(type, count, operands, true)) {
        routine = overload_routine(ll);
        routine_type = type;
        break;
      }
      // Moves on to the next declaration of the same name; running out means no user operator
      // applies and the built-in rows get their turn.
      if (!lookup_identifier_next()) return 0;
    }
  }
  expr call = expr_new_call(expr_new_proc_value(routine_type, routine, coor));
  // The parameters come from the type of the procedure value, read back from word 1 of the call
  // node.
  expr_bind_arguments(expr_type(expr_word(call, 1)), call, operands, count);
  return call;
}

// Builds a call of a SYSTEM routine by name. A missing name, an entry that is not a routine or a
// different parameter count stops the compile, so a caller always gets a usable call.
expr op_call_system(const char* name, uint32_t coor, const expr* args, uint32_t count) {
  EntryRef id{};
  {
    LookupSave keep;
    if (!lookup_in_system_unit(name)) fe_fail(coor, "Identifier `%s' not found in unit SYSTEM", name);
    const LastLookup& ll = last_lookup();
    EntryRef type = type_of_last_lookup();
    if (!(ll.img->u32(ll.offs + idf::FLAGS) & idf::F_ROUTINE) ||
        (type_kind(type) != TYPE_PROC && type_kind(type) != TYPE_FUNC) ||
        type_image(type).u32(type.offs + pt::PARAM_COUNT) != count)
      fe_fail(coor, "system identifier `%s' should be binary function", name);
    // The entry's place is copied out because ll refers to the shared last lookup, which is
    // overwritten when the block ends.
    id = EntryRef{ll.offs, ll.unit};
  }
  expr call = expr_new_call(expr_proc_value_of(id, coor));
  expr_bind_arguments(expr_type(expr_word(call, 1)), call, args, count);
  return call;
}

}  // namespace orvpc
