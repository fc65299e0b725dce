// Constant folding: the 32-bit integer fold primitives with their two
// status flags, mixed-signedness comparison folds, real folds, the integer
// result types of binary operators, and set folds on 32-byte values.
#pragma once

#include <cstdint>

#include "expr_node.h"
#include "image.h"

namespace orvpc {

// Written by every integer fold primitive.
struct FoldFlags {
  uint8_t failure = 0;    // overflow, or division by zero
  uint8_t other_fit = 0;  // the 32-bit result is exact read with the other signedness
};
extern FoldFlags fold_flags;

using fold_fn = uint32_t (*)(uint32_t a, uint32_t b);

uint32_t fold_add_unsigned(uint32_t a, uint32_t b);
uint32_t fold_add_signed(uint32_t a, uint32_t b);
uint32_t fold_sub_unsigned(uint32_t a, uint32_t b);
uint32_t fold_sub_signed(uint32_t a, uint32_t b);
uint32_t fold_and(uint32_t a, uint32_t b);
uint32_t fold_or(uint32_t a, uint32_t b);
uint32_t fold_xor(uint32_t a, uint32_t b);
uint32_t fold_mul_signed(uint32_t a, uint32_t b);
uint32_t fold_mul_unsigned(uint32_t a, uint32_t b);
uint32_t fold_div_signed(uint32_t a, uint32_t b);
uint32_t fold_div_unsigned(uint32_t a, uint32_t b);
uint32_t fold_mod_signed(uint32_t a, uint32_t b);
uint32_t fold_mod_unsigned(uint32_t a, uint32_t b);
uint32_t fold_shl(uint32_t a, uint32_t b);
uint32_t fold_shr(uint32_t a, uint32_t b);

// Comparisons of two values, each with its own signedness.
using cmp_fold_fn = bool (*)(bool a_unsigned, bool b_unsigned, uint32_t a, uint32_t b);
bool cmp_lt_mixed(bool au, bool bu, uint32_t a, uint32_t b);
bool cmp_gt_mixed(bool au, bool bu, uint32_t a, uint32_t b);
bool cmp_ge_mixed(bool au, bool bu, uint32_t a, uint32_t b);
bool cmp_le_mixed(bool au, bool bu, uint32_t a, uint32_t b);
bool cmp_eq_mixed(bool au, bool bu, uint32_t a, uint32_t b);
bool cmp_ne_mixed(bool au, bool bu, uint32_t a, uint32_t b);

// Real folds in double precision; a message left in the slot is reported
// by the caller (division by zero).
extern const char* real_fold_message;
using real_fold_fn = double (*)(double a, double b);
double fold_real_add(double a, double b);
double fold_real_sub(double a, double b);
double fold_real_mul(double a, double b);
double fold_real_div(double a, double b);

// Signedness of a type: pointers and unsigned ordinals.
bool type_unsigned(EntryRef t);
bool is_dword_type(EntryRef t);

// SYSTEM offset of the smallest integer type of `size` holding v.
uint32_t int_const_type(bool is_unsigned, int32_t v, uint32_t size);
// Result type of an integer operator; flags bit 2 keeps a constant
// operand at the other operand's size.
constexpr uint32_t FOLD_KEEP_SIZE = 0x04;
EntryRef int_result_type(uint32_t flags, expr left, expr right);
// Folds two constants already converted to `type`, or builds the binary
// node of `tag`. Overflow is reported under switch Q as an error, else as
// a warning; the computed value is kept either way.
expr expr_fold_int_binop(EntryRef type, expr_tag tag, expr left, expr right, fold_fn unsigned_fold,
                         fold_fn signed_fold);
// SHL/SHR of two constants: DWORD when the left type is unsigned, else LONGINT.
expr fold_const_shift(expr_tag tag, expr left, expr right);

// Set folds on the 32 value bytes of two set constants.
void fold_set_bytes(expr_tag tag, const uint8_t a[32], const uint8_t b[32], uint8_t out[32]);
bool fold_set_compare(expr_tag tag, const uint8_t a[32], const uint8_t b[32]);

}  // namespace orvpc
