/*
 * Evaluates operators on constant operands at compile time, for 32-bit integers, reals and 32-byte
 * sets. Integer folds return a 32-bit result and leave its status in the global fold_flags, which
 * the next integer fold overwrites, so it must be read straight after the call.
 * expr_fold_int_binop does that and turns a failure into a change of type or a diagnostic, while
 * int_result_type derives a result type from the two operands.
 */
#include "const_fold.h"

#include <cstring>

#include "report.h"
#include "scanner.h"
#include "types.h"

namespace orvpc {

FoldFlags fold_flags;
const char* real_fold_message = nullptr;

namespace {

constexpr const char* expr_module = "EXPR";

// other_fit matters only together with failure: the same 32 bits are then to be read with the
// opposite signedness.
uint32_t set_flags(uint32_t result, bool failure, bool other_fit) {
  fold_flags.failure = failure;
  fold_flags.other_fit = other_fit;
  return result;
}

int32_t as_signed(uint32_t v) { return static_cast<int32_t>(v); }

bool is_const(expr n) { return expr_tag_of(n) == expr_tag::CONST; }

}  // namespace

uint32_t fold_add_unsigned(uint32_t a, uint32_t b) {
  uint64_t r = uint64_t(a) + b;
  return set_flags(static_cast<uint32_t>(r), r >> 32, false);
}

uint32_t fold_add_signed(uint32_t a, uint32_t b) {
  // The 64-bit sum is exact, so a difference from the wrapped one is overflow. Two positive
  // operands overflow without a carry: 2147483647 + 1 fits DWORD as 2147483648. Two negative ones
  // carry, and no 32-bit type holds their sum.
  int64_t r = int64_t(as_signed(a)) + as_signed(b);
  bool carry = (uint64_t(a) + b) >> 32;
  return set_flags(a + b, r != as_signed(a + b), !carry);
}

uint32_t fold_sub_unsigned(uint32_t a, uint32_t b) {
  uint32_t r = a - b;
  // 5 - 7 leaves the bits of -2, which fit a signed type. 0 - 4294967295 leaves 1, and the
  // positive sign shows that the true difference is below the signed range.
  return set_flags(r, b > a, as_signed(r) <= 0);
}

uint32_t fold_sub_signed(uint32_t a, uint32_t b) {
  int64_t r = int64_t(as_signed(a)) - as_signed(b);
  return set_flags(a - b, r != as_signed(a - b), b <= a);
}

uint32_t fold_and(uint32_t a, uint32_t b) { return set_flags(a & b, false, false); }
uint32_t fold_or(uint32_t a, uint32_t b) { return set_flags(a | b, false, false); }
uint32_t fold_xor(uint32_t a, uint32_t b) { return set_flags(a ^ b, false, false); }

uint32_t fold_mul_signed(uint32_t a, uint32_t b) {
  int64_t r = int64_t(as_signed(a)) * as_signed(b);
  uint32_t low = static_cast<uint32_t>(r);
  // 65536 * 32768 is 2147483648, too big for signed, but its upper half is zero, so it fits
  // unsigned. 65536 * 65536 has 1 in the upper half and fits neither.
  return set_flags(low, r != as_signed(low), (static_cast<uint64_t>(r) >> 32) == 0);
}

uint32_t fold_mul_unsigned(uint32_t a, uint32_t b) {
  uint64_t r = uint64_t(a) * b;
  return set_flags(static_cast<uint32_t>(r), r >> 32, false);
}

uint32_t fold_div_signed(uint32_t a, uint32_t b) {
  // C++ defines neither case; the quotient of -2147483648 by -1 is one above the signed maximum.
  // The left operand is returned unchanged.
  if (b == 0 || (a == 0x80000000u && b == 0xFFFFFFFFu)) return set_flags(a, true, false);
  return set_flags(static_cast<uint32_t>(as_signed(a) / as_signed(b)), false, false);
}

uint32_t fold_div_unsigned(uint32_t a, uint32_t b) {
  if (b == 0) return set_flags(a, true, false);
  return set_flags(a / b, false, false);
}

uint32_t fold_mod_signed(uint32_t a, uint32_t b) {
  // -2147483648 by -1 has remainder 0 in arithmetic, but C++ leaves it undefined because the
  // quotient overflows.
  if (b == 0 || (a == 0x80000000u && b == 0xFFFFFFFFu)) return set_flags(a, true, false);
  return set_flags(static_cast<uint32_t>(as_signed(a) % as_signed(b)), false, false);
}

uint32_t fold_mod_unsigned(uint32_t a, uint32_t b) {
  if (b == 0) return set_flags(a, true, false);
  return set_flags(a % b, false, false);
}

// C++ leaves shifts of a 32-bit value by 32 or more undefined, so only the low five bits count: 33
// acts as 1.
uint32_t fold_shl(uint32_t a, uint32_t b) { return set_flags(a << (b & 31), false, false); }
uint32_t fold_shr(uint32_t a, uint32_t b) { return set_flags(a >> (b & 31), false, false); }

bool cmp_lt_mixed(bool au, bool bu, uint32_t a, uint32_t b) {
  if (au && bu) return a < b;
  if (!au && !bu) return as_signed(a) < as_signed(b);
  // A negative signed value is below every unsigned one; testing the sign first keeps -1 from
  // being compared as 4294967295.
  if (!au) return as_signed(a) < 0 || a < b;  // signed a, unsigned b
  return as_signed(b) >= 0 && a < b;          // unsigned a, signed b
}
bool cmp_gt_mixed(bool au, bool bu, uint32_t a, uint32_t b) { return cmp_lt_mixed(bu, au, b, a); }
bool cmp_ge_mixed(bool au, bool bu, uint32_t a, uint32_t b) { return !cmp_lt_mixed(au, bu, a, b); }
bool cmp_le_mixed(bool au, bool bu, uint32_t a, uint32_t b) { return !cmp_gt_mixed(au, bu, a, b); }
bool cmp_eq_mixed(bool au, bool bu, uint32_t a, uint32_t b) {
  if (au == bu) return a == b;
  // With mixed signedness, equal bits with the top bit set are different numbers, such as -1 and
  // 4294967295.
  return as_signed(a) >= 0 && as_signed(b) >= 0 && a == b;
}
bool cmp_ne_mixed(bool au, bool bu, uint32_t a, uint32_t b) { return !cmp_eq_mixed(au, bu, a, b); }

double fold_real_add(double a, double b) { return a + b; }
double fold_real_sub(double a, double b) { return a - b; }
double fold_real_mul(double a, double b) { return a * b; }
double fold_real_div(double a, double b) {
  if (b == 0.0) {  // +0 and -0
    // No later fold in this code clears the message, and the 0.0 returned is not a real quotient.
    real_fold_message = "division by zero";
    return 0.0;
  }
  return a / b;
}

bool type_unsigned(EntryRef t) {
  uint8_t kind = type_kind(t);
  if (kind == TYPE_POINTER) return true;
  if (kind != TYPE_ORDINAL_ANY && kind != TYPE_ORDINAL) return false;
  return type_image(t).u8(t.offs + td::UNSIGNED) != 0;
}

bool is_dword_type(EntryRef t) { return t == system_ref(sys::DWORD); }

uint32_t int_const_type(bool is_unsigned, int32_t v, uint32_t size) {
  // A constant out of range goes straight to 32 bits: 300 with size 1 gives DWORD or LONGINT, not
  // WORD.
  if (size == 1 && v >= -128 && v <= 255) return is_unsigned ? sys::BYTE : sys::SHORTINT;
  if (size == 2 && v >= -32768 && v <= 65535) return is_unsigned ? sys::WORD : sys::SMALLINT;
  return is_unsigned ? sys::DWORD : sys::LONGINT;
}

namespace {
// The result type when `c` is the constant operand and `other` the other one.
EntryRef const_side_type(uint32_t flags, expr c, expr other) {
  EntryRef other_type = expr_type(other);
  if (flags & FOLD_KEEP_SIZE)
    return system_ref(int_const_type(type_unsigned(other_type), expr_const_int_value(c),
                                     type_size(other_type)));
  // A negative constant keeps its own type even beside a DWORD operand.
  if (expr_const_int_value(c) < 0) return expr_type(c);
  return system_ref(is_dword_type(other_type) ? sys::DWORD : sys::LONGINT);
}
}  // namespace

EntryRef int_result_type(uint32_t flags, expr left, expr right) {
  // With two constants the left one counts as the constant side, and the right one supplies the
  // other type.
  if (is_const(left)) return const_side_type(flags, left, right);
  if (!is_const(right))
    return system_ref(is_dword_type(expr_type(left)) && is_dword_type(expr_type(right)) ? sys::DWORD
                                                                                       : sys::LONGINT);
  return const_side_type(flags, right, left);
}

expr expr_fold_int_binop(EntryRef type, expr_tag tag, expr left, expr right, fold_fn unsigned_fold,
                         fold_fn signed_fold) {
  if (!is_const(left) || !is_const(right))
    return expr_new_binary(tag, 0, type, expr_coor(left), left, right);
  bool is_unsigned = type_unsigned(type);
  uint32_t a = expr_const_value_as_int(left), b = expr_const_value_as_int(right);
  uint32_t v = (is_unsigned ? unsigned_fold : signed_fold)(a, b);
  if (fold_flags.failure) {
    // Here the bits stay and only the type changes, without a message: 5 - 7 as DWORD becomes
    // LONGINT -2. In the other branch the wrapped constant is still built after the error or
    // warning.
    if (fold_flags.other_fit) {
      type = system_ref(is_unsigned ? sys::LONGINT : sys::DWORD);
    } else {
      const char* text = is_unsigned ? "unsigned integer overflow" : "integer overflow";
      if (scan().switches & scan_sw::Q) fe_error(expr_coor(left), "%s", text);
      else fe_warning(expr_coor(left), "%s", text);
    }
  }
  return expr_new_bytes_const(type, expr_coor(left), &v, 4);
}

expr fold_const_shift(expr_tag tag, expr left, expr right) {
  EntryRef type = system_ref(type_unsigned(expr_type(left)) ? sys::DWORD : sys::LONGINT);
  uint32_t a = expr_const_value_as_int(left), b = expr_const_value_as_int(right);
  // The right shift fills with zeros even for a signed operand: -8 shifted by 1 gives 2147483644.
  uint32_t v = tag == expr_tag::OP_SHL ? fold_shl(a, b) : fold_shr(a, b);
  return expr_new_bytes_const(type, expr_coor(left), &v, 4);
}

void fold_set_bytes(expr_tag tag, const uint8_t a[32], const uint8_t b[32], uint8_t out[32]) {
  // Each position is read before it is written, so out may be the same array as a or b.
  for (int i = 0; i < 32; ++i) {
    switch (tag) {
      case expr_tag::SET_ADD: out[i] = a[i] | b[i]; break;
      case expr_tag::SET_SUB: out[i] = a[i] & ~b[i]; break;
      case expr_tag::SET_MUL: out[i] = a[i] & b[i]; break;
      default: fe_assert_failed(expr_module, __LINE__);
    }
  }
}

bool fold_set_compare(expr_tag tag, const uint8_t a[32], const uint8_t b[32]) {
  switch (tag) {
    case expr_tag::SET_EQ: return std::memcmp(a, b, 32) == 0;
    case expr_tag::SET_NE: return std::memcmp(a, b, 32) != 0;
    case expr_tag::SET_LE:
      // A single bit in a that b lacks decides against it, so equal sets and an empty a pass.
      for (int i = 0; i < 32; ++i)
        if (a[i] & ~b[i]) return false;
      return true;
    case expr_tag::SET_GE:
      for (int i = 0; i < 32; ++i)
        if (b[i] & ~a[i]) return false;
      return true;
    default: fe_assert_failed(expr_module, __LINE__);
  }
}

}  // namespace orvpc
