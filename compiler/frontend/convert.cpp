// Conversions of a value to a type: the one place where a value meets a
// type (assignments, arguments, operands, indices, typed constants), the
// assignment node and the statement-level expression.
#include <cstring>

#include "const_fold.h"
#include "expr_parse.h"
#include "ident.h"
#include "report.h"
#include "type_parser.h"
#include "types.h"

namespace orvpc {

namespace {

constexpr const char* module_expr = "EXPR";

// Interface entry through which type_is_descendant last found an interface.
uint32_t found_interface_offset = 0;

// The one-line helpers below read the type image directly. low_of, high_of and ord_unsigned expect
// an ordinal type and target_of a pointer type, so callers check type_kind first or already know
// the kind.
bool is_const(expr n) { return expr_tag_of(n) == expr_tag::CONST; }
EntryRef sys_t(uint32_t offs) { return system_ref(offs); }
bool is_sys(EntryRef t, uint32_t offs) { return refs_equal(t, sys_t(offs)); }
const Image& timg(EntryRef t) { return type_image(t); }
int32_t low_of(EntryRef t) { return timg(t).i32(t.offs + td::LOW); }
int32_t high_of(EntryRef t) { return timg(t).i32(t.offs + td::HIGH); }
bool ord_unsigned(EntryRef t) { return timg(t).u32(t.offs + td::UNSIGNED) != 0; }
EntryRef target_of(EntryRef p) { return follow_ref(p, td::TARGET); }
bool range_check_on() { return scan().switches & scan_sw::R; }

// Switch R decides only how severe the message is, an error or a warning. The callers in this file
// go on and build the constant after reporting, so the caller still gets a node of the target
// type.
void range_message(uint32_t pos, const char* fmt, int32_t v = 0, int32_t lo = 0, int32_t hi = 0) {
  if (range_check_on()) fe_error(pos, fmt, v, lo, hi);
  else fe_warning(pos, fmt, v, lo, hi);
}

// Element size 1 picks arrays of narrow characters and 2 arrays of wide ones. The kind is tested
// first because the element type is read only from an array.
bool is_char_array(EntryRef t, uint32_t element_size) {
  if (type_kind(t) != TYPE_ARRAY) return false;
  EntryRef el = element_type_of(t);
  return is_char_type(el) && type_size(el) == element_size;
}

// Only such arrays can stand for a character pointer: the callers take the address of element 0,
// which an array indexed 1..10 does not have.
bool index_starts_at_zero(EntryRef array) {
  EntryRef index = follow_ref(array, td::INDEX);
  return type_kind(index) <= TYPE_ORDINAL && low_of(index) == 0;
}

expr retype(EntryRef t, expr e) { return expr_new_retype(t, expr_coor(e), e); }

// The call is stamped with t itself, so the caller gets exactly the type it asked for. For
// instance %INT64_TO_DOUBLE serves whichever TYPE_REAL type t is.
expr system_conversion(const char* name, expr e, EntryRef t) {
  expr call = expr_call_system_conversion(name, expr_coor(e), &e, 1);
  expr_set_type(call, t);
  return call;
}

// A copy of the constant with type t.
expr copy_const(expr e, EntryRef t) {
  // The node is sized for the larger of the target type and the words already held, so a short
  // target never cuts the value. A 32-byte set constant copied to a 4-byte set type still keeps
  // all 32 bytes.
  uint32_t bytes = expr_word_count(e) * 4;
  uint32_t size = type_size(t);
  if (size < bytes) size = bytes;
  expr n = expr_new_node(expr_tag::CONST, 0, t, expr_coor(e), (size + 3) / 4);
  std::memcpy(expr_value_bytes_mut(n), expr_value_bytes(e), bytes);
  return n;
}

// ---- ordinal to ordinal of the same base ------------------------------------------------

expr convert_ordinal_const(expr e, EntryRef t) {
  // Checks the constant against the bounds of t, then stores the word unchanged whether or not it
  // fits. Signedness of the target picks the comparison: 200 going to a signed -128..127 type
  // reports "200 -128..127".
  int32_t low = low_of(t), high = high_of(t);
  uint32_t v = static_cast<uint32_t>(expr_const_int_value(e));
  uint32_t pos = expr_coor(e);
  if (ord_unsigned(t)) {
    uint32_t ul = static_cast<uint32_t>(low), uh = static_cast<uint32_t>(high);
    auto fits = [&](uint32_t x) { return x >= ul && x <= uh; };
    // A sign-extended negative is accepted if its low 16 or 8 bits fit the unsigned range. For -1
    // into 0..255, v is 0xFFFFFFFF: the full value and 65535 both fail, but the low byte 255 fits,
    // so nothing is reported.
    bool ok = fits(v) || (v >= 0xFFFF0000u && fits(v & 0xFFFF)) || (v >= 0xFFFFFF00u && fits(v & 0xFF));
    if (!ok) range_message(pos, "unsigned value out of range");
  } else if (static_cast<int32_t>(v) < low || static_cast<int32_t>(v) > high) {
    range_message(pos, "value out of range: %d %d..%d", static_cast<int32_t>(v), low, high);
  }
  expr n = expr_new_node(expr_tag::CONST, 0, t, pos, 1);
  expr_set_word(n, 1, v);
  return n;
}

expr convert_ordinal_range(expr e, EntryRef t, EntryRef s) {
  int32_t low = low_of(t), high = high_of(t);
  uint32_t block = timg(t).u32(t.offs + td::BOUNDS);
  EntryRef bounds = block ? EntryRef{block, t.unit} : EntryRef{};
  bool tu = ord_unsigned(t), su = ord_unsigned(s);
  // With differing signedness only values that mean the same on both sides may pass, so the range
  // is cut to its non-negative part. A signed source going to an unsigned 0..0xFFFFFFFF type reads
  // high as -1 and gets 0..INT32_MAX. The type's own bounds block no longer describes that range
  // and is dropped.
  if (tu != su) {
    if (low < 0) low = 0;
    if (high < 0) high = INT32_MAX;
    bounds = EntryRef{};
  }
  // The common zero-based ranges use the bounds blocks kept in SYSTEM, even when the type has a
  // block of its own. An unsigned source going to -128..127 was cut to 0..127 above and so ends up
  // with B0_127.
  if (low == 0) {
    if (high == INT32_MAX) bounds = sys_t(sys_bounds::B0_MAXINT);
    else if (high == 32767) bounds = sys_t(sys_bounds::B0_32767);
    else if (high == 127) bounds = sys_t(sys_bounds::B0_127);
  }
  // Operand layout: word 1 the source, 2 and 3 the bounds, 4 and 5 the signedness of target and
  // source, 6 the target size, and from word 7 the reference to the bounds block, which may be
  // empty.
  expr n = expr_new_node(expr_tag::CAST_RANGE, 0, t, expr_coor(e), 8);
  const uint32_t w[6] = {e, static_cast<uint32_t>(low), static_cast<uint32_t>(high), tu ? 1u : 0u,
                         su ? 1u : 0u, type_size(t)};
  for (uint32_t i = 0; i < 6; ++i) expr_set_word(n, i + 1, w[i]);
  expr_set_ref_word(n, 7, bounds);
  return n;
}

// ---- run-time conversions (INT64, VARIANT) ----------------------------------------------

// Rules for INT64 and VARIANT on either side; `handled` tells whether one applied.
expr convert_runtime(expr e, EntryRef t, EntryRef s, bool& handled) {
  uint8_t tk = type_kind(t), sk = type_kind(s);
  // A result of 0 with `handled` still true is final: one side is INT64 or VARIANT and no
  // conversion exists, so convert_rules must not try its later rules. Only the end of the function
  // clears the flag and lets the chain go on.
  handled = true;
  if (tk == TYPE_INT64) {
    if (!is_integer_type(s)) return 0;
    return system_conversion(type_unsigned(s) ? "%DWORD_TO_INT64" : "%LONGINT_TO_INT64", e, t);
  }
  if (sk == TYPE_INT64) {
    if (tk == TYPE_REAL) return system_conversion("%INT64_TO_DOUBLE", e, t);
    if (tk == TYPE_VARIANT) return system_conversion("%INT64_TO_VARIANT", e, t);
    return 0;
  }
  if (tk == TYPE_VARIANT) {
    if (is_integer_type(s))
      return system_conversion(type_unsigned(s) ? "%DWORD_TO_VARIANT" : "%LONGINT_TO_VARIANT", e, t);
    if (is_boolean_type(s)) return system_conversion("%BOOLEAN_TO_VARIANT", e, t);
    if (sk == TYPE_REAL) return system_conversion("%DOUBLE_TO_VARIANT", e, t);
    // Other sources reach VARIANT through PWCHAR, using the full conversion including user-defined
    // ones. The result w, not e, is then the argument of the helper.
    if (expr w = expr_try_convert(e, sys_t(sys::PWCHAR))) return system_conversion("%PWCHAR_TO_VARIANT", w, t);
    return 0;
  }
  if (sk == TYPE_VARIANT) {
    if (is_integer_type(t))
      return system_conversion(type_unsigned(t) ? "%VARIANT_TO_DWORD" : "%VARIANT_TO_LONGINT", e, t);
    if (is_boolean_type(t)) return system_conversion("%VARIANT_TO_BOOLEAN", e, t);
    if (tk == TYPE_REAL) return system_conversion("%VARIANT_TO_DOUBLE", e, t);
    if (is_sys(t, sys::PWCHAR)) return system_conversion("%VARIANT_TO_PWCHAR", e, t);
    return 0;
  }
  handled = false;
  return 0;
}

// ---- pointers, objects, interfaces --------------------------------------------------------

expr convert_pointers(expr e, EntryRef t, EntryRef s) {
  // Object pointers convert only from a descendant to its ancestor, routine pointers only between
  // compatible routine types of the same kind. Of the rest, a pair passes if either target is
  // VOID_, or if the targets are compatible and one of the two types is PCHAR or PWCHAR.
  EntryRef tt = target_of(t), st = target_of(s);
  uint8_t ttk = type_kind(tt), stk = type_kind(st);
  if (ttk == TYPE_OBJECT && stk == TYPE_OBJECT) return type_is_descendant(tt, st) ? retype(t, e) : 0;
  if ((ttk == TYPE_PROC || ttk == TYPE_FUNC) && ttk == stk)
    return types_compatible(tt, st) ? retype(t, e) : 0;
  bool void_target = is_sys(tt, sys::VOID_) || is_sys(st, sys::VOID_);
  if (!void_target) {
    bool pchar = is_sys(t, sys::PCHAR) || is_sys(t, sys::PWCHAR) || is_sys(s, sys::PCHAR) ||
                 is_sys(s, sys::PWCHAR);
    if (!types_compatible(tt, st) || !pchar) return 0;
  }
  return retype(t, e);
}

// Interface method table offset inside an instance of the object a pointer targets.
expr convert_object_to_interface(expr e, EntryRef t, EntryRef s) {
  // type_is_descendant leaves the offset of the matching entry in found_interface_offset, so it
  // must be read before another interface search overwrites it. The result is the instance pointer
  // plus that offset.
  EntryRef target = target_of(s);
  if (type_kind(target) != TYPE_OBJECT || !type_is_descendant(t, target)) return 0;
  expr offset = expr_new_int_const(static_cast<int32_t>(found_interface_offset), sys::DWORD, expr_coor(e));
  return expr_new_binary(expr_tag::OP_ADD, 0, t, expr_coor(e), e, offset);
}

// ---- arrays, strings, characters ----------------------------------------------------------

expr index_zero_ref(expr e, EntryRef pointer_type, EntryRef element) {
  // Builds the address of element 0 as REF over INDEX. The INDEX node takes over the lvalue flag
  // of the array, so the element counts as an lvalue exactly when the array does.
  expr zero = expr_new_int_const(0, sys::DWORD, expr_coor(e));
  expr index = expr_new_node(expr_tag::INDEX, expr_flags(e) & EXPR_LVALUE, element, expr_coor(e), 2);
  expr_set_word(index, 1, e);
  expr_set_word(index, 2, zero);
  return expr_new_unary(expr_tag::REF, 0, pointer_type, expr_coor(e), index);
}

expr literal_address(expr e, EntryRef t, bool wide) {
  uint32_t n = type_size(expr_type(e));
  // `count` is the byte length with terminator, kept in the leading length byte, hence the limit
  // of 255: 254 narrow or 126 wide characters. Narrow "abc" gives count 4 in a node of 2 words;
  // wide gives count 8 with characters at bytes 1, 3 and 5.
  uint32_t count = wide ? 2 * n + 2 : n + 1;
  if (count > 255) fe_fail(expr_coor(e), "string constant too long");
  expr out = expr_new_node(expr_tag::LITERAL_ADDR, 0, t, expr_coor(e), (count + 1 + 3) / 4);
  uint8_t* bytes = expr_value_bytes_mut(out);
  bytes[0] = static_cast<uint8_t>(count);
  const uint8_t* src = expr_value_bytes(e);
  // Only the character bytes are written here. The terminator and the high halves of wide
  // characters keep the contents the new node started with.
  for (uint32_t i = 0; i < n; ++i) bytes[1 + (wide ? 2 * i : i)] = src[i];
  return out;
}

// A constant character array copied into another array of characters.
expr char_array_const(expr e, EntryRef t, bool wide) {
  uint32_t ssize = type_size(expr_type(e)), tsize = type_size(t);
  // `count` is in characters, so a wide target holds half its byte size. The shorter side limits
  // the copy: "abc" into a 5-character array writes three elements, and a longer constant is cut
  // without a message.
  uint32_t count = wide ? tsize / 2 : tsize;
  if (ssize < count) count = ssize;
  EntryRef el = element_type_of(t);
  uint32_t lo = static_cast<uint32_t>(low_of(el)), hi = static_cast<uint32_t>(high_of(el));
  expr n = expr_new_node(expr_tag::CONST, 0, t, expr_coor(e), (tsize + 3) / 4);
  uint8_t* out = expr_value_bytes_mut(n);
  const uint8_t* src = expr_value_bytes(e);
  // Cleared after the first character outside the element range, so that one constant gives one
  // message however many of its characters are out of range. Copying goes on regardless.
  bool checking = true;
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t c = src[i];
    if (checking && (c < lo || c > hi)) {
      range_message(expr_coor(e), "unsigned value out of range");
      checking = false;
    }
    if (wide) out[2 * i] = c;
    else out[i] = c;
  }
  return n;
}

// A STRING constant of type t holding `len` characters.
expr string_const(expr e, EntryRef t, const uint8_t* chars, uint32_t len) {
  // A length byte can count to 255 at most, so the declared maximum is capped there. That also
  // keeps the copy within the 256-byte buffer below.
  uint32_t max = timg(t).u32(t.offs + td::MAX_LEN);
  if (max > 255) max = 255;
  if (len > max) {
    fe_warning(expr_coor(e), "string constant long. truncated to %d chars", static_cast<int>(max));
    len = max;
  }
  uint8_t copy[256];
  if (len) std::memcpy(copy, chars, len);  // `chars` may lie in the node arena
  uint32_t size = type_size(t);
  expr n = expr_new_node(expr_tag::CONST, 0, t, expr_coor(e), (size + 3) / 4);
  uint8_t* out = expr_value_bytes_mut(n);
  out[0] = static_cast<uint8_t>(len);
  if (len) std::memcpy(out + 1, copy, len);
  return n;
}

expr convert_char_array(expr e, EntryRef t, EntryRef s) {
  // The order of the rules matters: a one-character constant may become a character, under switch
  // X constants and zero-based arrays may become pointers, and only then come arrays and strings.
  // Without X the pointer targets fall through and give 0.
  bool x = scan().switches & scan_sw::X;
  bool c = is_const(e);
  if (is_char_type(t) && type_size(s) == 1 && c)
    return expr_convert_or_fail(expr_char_literal_to_char(e), t);
  if (x && c && is_sys(t, sys::PCHAR)) return literal_address(e, t, false);
  if (x && c && is_sys(t, sys::PWCHAR)) return literal_address(e, t, true);
  if (x && is_sys(t, sys::PCHAR) && index_starts_at_zero(s))
    return index_zero_ref(e, t, sys_t(sys::CHAR));
  if (type_kind(t) != TYPE_STRING) {
    if (c && is_char_array(t, 1)) return char_array_const(e, t, false);
    if (c && is_char_array(t, 2)) return char_array_const(e, t, true);
    return 0;
  }
  // A variable's characters are not known yet, so the copy into a string is left to an ARR2STR
  // node; a constant is folded into a STRING constant at once.
  if (!c) return expr_new_unary(expr_tag::ARR2STR, 0, t, expr_coor(e), e);
  return string_const(e, t, expr_value_bytes(e), type_size(s));
}

expr convert_open_array(expr e, EntryRef t, EntryRef s) {
  uint32_t dims = timg(t).u32(t.offs + td::DIMENSIONS);
  uint32_t counts[64];
  // The dimension count comes from the type image and is checked against the size of `counts`
  // before it is used as a loop limit.
  if (dims == 0 || dims > 64) return 0;
  EntryRef level = s;
  for (uint32_t i = 0; i < dims; ++i) {
    if (type_kind(level) != TYPE_ARRAY) return 0;
    EntryRef index = follow_ref(level, td::INDEX);
    // The element count is computed in unsigned arithmetic, so negative lower bounds work: -5..5
    // gives 5 - (-5) + 1 = 11. Each pass then steps one array level inwards, and a source with
    // fewer levels than the target is refused.
    counts[i] = static_cast<uint32_t>(high_of(index)) - static_cast<uint32_t>(low_of(index)) + 1;
    level = element_type_of(level);
  }
  if (!types_compatible(element_type_of(t), level)) return 0;
  // Word 1 is the array, word 2 the number of dimensions, and the counts follow from the outermost
  // inwards. The flags of the source are kept, so an lvalue stays one.
  expr n = expr_new_node(expr_tag::ARR2OPN, expr_flags(e), t, expr_coor(e), 2 + dims);
  expr_set_word(n, 1, e);
  expr_set_word(n, 2, dims);
  for (uint32_t i = 0; i < dims; ++i) expr_set_word(n, 3 + i, counts[i]);
  return n;
}

expr convert_open_string(expr e, EntryRef s) {
  expr src = e;
  uint32_t max = 255;
  // A real string passes its own declared maximum along. Anything else is first made a STRING,
  // without user-defined conversions, and keeps the maximum of 255.
  if (type_kind(s) == TYPE_STRING) {
    max = timg(s).u32(s.offs + td::MAX_LEN);
  } else {
    src = expr_convert_to_nocheck(e, sys::STRING);
    if (!src) return 0;
  }
  expr n = expr_new_node(expr_tag::STR2OPN, expr_flags(e), sys_t(sys::OPEN_STRING), expr_coor(e), 2);
  expr_set_word(n, 1, src);
  expr_set_word(n, 2, max);
  return n;
}

expr convert_guid(expr e, EntryRef t) {
  EntryRef guid;
  {
    // Looking up TGUID overwrites the shared lookup result, which the parser may still need. It is
    // saved first, the type is read while the lookup is current, and the old result is put back
    // before any return.
    LastLookup keep = last_lookup();
    bool found = lookup_in_system_unit("TGUID") &&
                 (last_lookup().img->u32(last_lookup().offs + idf::FLAGS) & idf::F_TYPE);
    if (found) guid = type_of_last_lookup();
    last_lookup() = keep;
    if (!found || !refs_equal(guid, t)) return 0;
  }
  EntryRef ref = expr_ref_word(e, 1);
  if (!is_object_or_interface_type(ref))
    fe_fail(expr_coor(e), "interface or object type with GUID required here");
  EntryRef block = follow_ref(ref, objt::GUID);
  if (block.offs == 0) fe_fail(expr_coor(e), "type has no GUID");
  // The result is a variable node at offset 0 of the type's GUID block, typed as TGUID, so the
  // GUID is used in place and not copied.
  expr n = expr_new_node(expr_tag::STATIC_VAR, 0, guid, expr_coor(e), 3);
  expr_set_ref_word(n, 1, block);
  expr_set_word(n, 3, 0);
  return n;
}

// ---- sets ------------------------------------------------------------------------------

uint32_t set_first_byte(EntryRef set) {
  EntryRef el = element_type_of(set);
  if (type_kind(el) != TYPE_ORDINAL) return 0;
  // Sets store only the bytes their element range touches. A set of 16..31 starts at byte 2 of the
  // full 256-bit map, as 16 / 8 = 2.
  return static_cast<uint32_t>(low_of(el)) / 8;
}

expr convert_sets(expr e, EntryRef t, EntryRef s) {
  EntryRef te = element_type_of(t), se = element_type_of(s);
  if (types_compatible(te, se)) return retype(t, e);
  // A SET_OF_VOID constant has no element type to match, so it takes any set type with its bytes
  // unchanged. This must come before the base type test, which compares element types.
  if (is_sys(s, sys::SET_OF_VOID)) {
    FE_ASSERT(is_const(e), module_expr);
    return copy_const(e, t);
  }
  if (!types_compatible(base_type_of(te), base_type_of(se))) return 0;
  if (!is_const(e)) {
    expr n = expr_new_node(expr_tag::CAST_SET, 0, t, expr_coor(e), 3);
    expr_set_word(n, 1, e);
    expr_set_word(n, 2, se.offs);
    expr_set_word(n, 3, te.offs);
    return n;
  }
  // From a set of 16..31 to a set of 0..255, a is 2 and b is 0: result byte 2 takes source byte 0,
  // and bytes 0 and 1 get j below zero and are not written. Source bytes beyond the target's size
  // are dropped.
  uint32_t a = set_first_byte(s), b = set_first_byte(t);
  uint32_t size = type_size(t);
  uint32_t avail = expr_word_count(e) * 4;
  expr n = expr_new_node(expr_tag::CONST, 0, t, expr_coor(e), (size + 3) / 4);
  uint8_t* out = expr_value_bytes_mut(n);
  const uint8_t* src = expr_value_bytes(e);
  for (uint32_t i = 0; i < size; ++i) {
    // byte i of the result holds byte (b + i) of the full map, which the
    // source keeps at index b + i - a
    int64_t j = static_cast<int64_t>(b) + i - a;
    if (j >= 0 && j < static_cast<int64_t>(avail)) out[i] = src[j];
  }
  return n;
}

// ---- the rule chain ------------------------------------------------------------------------

expr convert_same_kind_groups(expr e, EntryRef t, EntryRef s) {
  uint8_t tk = type_kind(t), sk = type_kind(s);
  // The METHOD_POINTER attribute of the source, not of the target, chooses between the two cast
  // nodes.
  if ((tk == TYPE_PROC || tk == TYPE_FUNC) && tk == sk && proc_types_equal(false, t, s, attr::METHOD_POINTER)) {
    bool routine_type = timg(s).u32(s.offs + pt::ATTRIBUTES) & attr::METHOD_POINTER;
    return expr_new_unary(routine_type ? expr_tag::CAST_PROC_ADDR : expr_tag::CAST_PROC_VAL, 0, t,
                          expr_coor(e), e);
  }
  if (tk == TYPE_POINTER && sk == TYPE_POINTER) return convert_pointers(e, t, s);
  if (tk == TYPE_REAL) {
    if (!is_integer_type(s) && sk != TYPE_REAL) return 0;
    if (!is_const(e)) {
      expr n = expr_new_node(expr_tag::CAST_REAL, 0, t, expr_coor(e), 3);
      expr_set_word(n, 1, e);
      // Word 2 is 1 for an integer source and 0 for a real one; word 3 is the source's signedness
      // and matters only for integers.
      expr_set_word(n, 2, sk == TYPE_REAL ? 0 : 1);
      expr_set_word(n, 3, sk == TYPE_REAL ? 0 : type_unsigned(s));
      return n;
    }
    double v;
    if (sk == TYPE_REAL) v = expr_const_real_value(e);
    else if (type_unsigned(s)) v = static_cast<uint32_t>(expr_const_int_value(e));
    else v = expr_const_int_value(e);
    return expr_new_real_const(v, t, expr_coor(e));
  }
  if (tk == TYPE_ORDINAL && sk == TYPE_ORDINAL && refs_equal(base_type_of(t), base_type_of(s)))
    return is_const(e) ? convert_ordinal_const(e, t) : convert_ordinal_range(e, t, s);
  if (tk == TYPE_OPEN_ARRAY) return convert_open_array(e, t, s);
  if (tk == TYPE_OPEN_STRING) return convert_open_string(e, s);
  bool x = scan().switches & scan_sw::X;
  if (is_char_array(s, 2))
    return x && is_sys(t, sys::PWCHAR) && index_starts_at_zero(s) ? index_zero_ref(e, t, sys_t(sys::CHAR)) : 0;
  if (is_char_array(s, 1)) return convert_char_array(e, t, s);
  if (tk == TYPE_STRING && is_char_type(s)) {
    if (is_const(e)) {
      uint8_t c = static_cast<uint8_t>(expr_word(e, 1));
      return string_const(e, t, &c, 1);
    }
    // A character that is not constant is viewed as an ARRAY_0_CHAR and the conversion starts
    // again from the top, so no separate character-to-string node is needed.
    return expr_convert_or_fail(retype(sys_t(sys::ARRAY_0_CHAR), e), t);
  }
  if (sk == TYPE_OPEN_STRING && tk == TYPE_STRING) return expr_new_unary(expr_tag::OPN2STR, 0, t, expr_coor(e), e);
  if ((tk == TYPE_PROC || tk == TYPE_FUNC) && expr_tag_of(e) == expr_tag::NIL) return expr_new_nil(t, expr_coor(e));
  if (expr_tag_of(e) == expr_tag::TYPE_REF) return convert_guid(e, t);
  if (tk == TYPE_STRING && sk == TYPE_STRING) {
    expr n = retype(t, e);
    // Under switch V a string retyped to another string type loses its lvalue flag; without V it
    // keeps the flags it has.
    if (scan().switches & scan_sw::V) expr_set_flags(n, expr_flags(n) & ~EXPR_LVALUE);
    return n;
  }
  return 0;
}

expr convert_rules(expr e, EntryRef t) {
  // Checked before anything else, since the rules below rely on the expression having a type. From
  // here on a result of 0 means that no rule applies, which callers may answer with other
  // attempts.
  if (expr_flags(e) & EXPR_NO_VALUE) fe_fail(expr_coor(e), "expression without value not allowed");
  EntryRef s = expr_type(e);
  if (refs_equal(s, t)) return e;
  // A compatible constant is copied so that it remains a CONST node, which the folding rules can
  // still recognise; other expressions are only wrapped.
  if (types_compatible(t, s)) return is_const(e) ? copy_const(e, t) : retype(t, e);
  bool handled;
  expr r = convert_runtime(e, t, s, handled);
  if (handled) return r;
  uint8_t tk = type_kind(t), sk = type_kind(s);
  if ((tk == TYPE_OBJECT && sk == TYPE_OBJECT) || (tk == TYPE_INTERFACE && sk == TYPE_INTERFACE))
    return type_is_descendant(t, s) ? retype(t, e) : 0;
  if (tk == TYPE_INTERFACE && is_sys(s, sys::POINTER)) {
    // The untyped address of an object that implements the interface points
    // at the interface's table inside the instance, as a typed one does.
    EntryRef object = expr_object_note(e);
    if (object.offs && type_is_descendant(t, object)) {
      expr offset = expr_new_int_const(static_cast<int32_t>(found_interface_offset), sys::DWORD, expr_coor(e));
      return expr_new_binary(expr_tag::OP_ADD, 0, t, expr_coor(e), e, offset);
    }
  }
  bool t_proc_plain = (tk == TYPE_PROC || tk == TYPE_FUNC) &&
                      !(timg(t).u32(t.offs + pt::ATTRIBUTES) & attr::METHOD_POINTER);
  // Reached by an untyped pointer with no known object behind it: the address is then taken as it
  // stands, with no offset added. Method pointer types are left out of the routine case.
  if ((tk == TYPE_INTERFACE && is_sys(s, sys::POINTER)) || (sk == TYPE_INTERFACE && is_sys(t, sys::POINTER)) ||
      (t_proc_plain && is_sys(s, sys::POINTER)))
    return retype(t, e);
  if (tk == TYPE_INTERFACE && sk == TYPE_POINTER) return convert_object_to_interface(e, t, s);
  if (tk == TYPE_SET && sk == TYPE_SET) return convert_sets(e, t, s);
  return convert_same_kind_groups(e, t, s);
}

}  // namespace

namespace {
// Walks b and its ancestors (objects) or base interfaces until a is met.
bool inherits(EntryRef a, EntryRef b) {
  // The depth limit ends the walk even if the ancestor links form a loop; such a chain counts as
  // not inheriting.
  for (int depth = 0; depth < 256; ++depth) {
    if (refs_equal(a, b)) return true;
    uint8_t k = type_kind(b);
    if (k != TYPE_OBJECT && k != TYPE_INTERFACE) return false;
    if (!(timg(b).u8(b.offs + objt::FLAGS) & objt::HAS_ANCESTOR)) return false;
    b = follow_ref(b, objt::ANCESTOR);
  }
  return false;
}
}  // namespace

bool type_is_descendant(EntryRef a, EntryRef b) {
  if (type_kind(a) != TYPE_INTERFACE || type_kind(b) != TYPE_OBJECT) return inherits(a, b);
  // an object implements the interface through one of its interface entries
  // or those of its ancestors
  for (int depth = 0; depth < 256; ++depth) {
    const Image& img = timg(b);
    uint32_t n = img.u32(b.offs + objt::IFACE_COUNT);
    for (uint32_t i = 0; i < n && i < 1024; ++i) {
      uint32_t entry = b.offs + objt::IFACES + i * objt::IFACE_ENTRY_SIZE;
      // An entry also matches when its interface derives from a, not just when it is a itself. The
      // offset stored is that of the entry, and it is written only on success.
      if (inherits(a, rebase_ref(b.unit, load_ref(img, entry)))) {
        found_interface_offset = img.u32(entry + objt::IE_FIELD);
        return true;
      }
    }
    if (!(img.u8(b.offs + objt::FLAGS) & objt::HAS_ANCESTOR)) return false;
    b = follow_ref(b, objt::ANCESTOR);
    if (type_kind(b) != TYPE_OBJECT) return false;
  }
  return false;
}

expr expr_convert(expr e, EntryRef t) {
  // The value itself is tried first, and only if no rule fits is a parameterless routine called
  // and its result tried. A routine therefore stays a routine when the target is a matching
  // routine type.
  for (;;) {
    if (expr r = convert_rules(e, t)) return r;
    if (!expr_is_parameterless_proc(e)) return 0;
    e = expr_new_call(e);
  }
}

expr expr_try_convert(expr e, EntryRef t) {
  // User-defined conversions come last, so they can never replace a built-in one.
  if (expr r = expr_convert(e, t)) return r;
  return expr_user_conversion(e, t);
}

expr expr_convert_or_fail(expr e, EntryRef t) {
  if (expr r = expr_try_convert(e, t)) return r;
  fe_fail(expr_coor(e), "type mismatch");
}

expr expr_convert_to(expr e, uint32_t offs) { return expr_convert_or_fail(e, sys_t(offs)); }
expr expr_try_convert_to(expr e, uint32_t offs) { return expr_try_convert(e, sys_t(offs)); }
expr expr_convert_to_nocheck(expr e, uint32_t offs) { return expr_convert(e, sys_t(offs)); }

expr expr_user_conversion(expr e, EntryRef t) {
  EntryRef candidates[64];
  uint32_t n = 0;
  {
    // The search borrows the scanner's current identifier and the shared lookup result. Candidates
    // are collected first and both are restored before calls are built. Names found through WITH
    // are skipped, and at most 64 candidates are kept.
    const char* ident = scan().ident;
    uint32_t len = scan().ident_len, hash = scan().hash;
    LastLookup keep = last_lookup();
    set_current_identifier("__CONVERT");
    for (bool found = lookup_identifier(); found && n < 64; found = lookup_identifier_next()) {
      const LastLookup& ll = last_lookup();
      if (!ll.with_hit && (ll.img->u32(ll.offs + idf::FLAGS) & idf::F_ROUTINE)) candidates[n++] = EntryRef{ll.offs, ll.unit};
    }
    scan().ident = ident;
    scan().ident_len = len;
    scan().hash = hash;
    last_lookup() = keep;
  }
  for (uint32_t i = 0; i < n; ++i) {
    EntryRef type = follow_ref(candidates[i], idf::TYPE);
    if (type_kind(type) != TYPE_FUNC || !op_match_params(type, 1, &e, false)) continue;
    expr call = expr_new_call(expr_proc_value_of(candidates[i], expr_coor(e)));
    expr_bind_arguments(type, call, &e, 1);
    // The first candidate whose result converts wins. expr_convert is used rather than
    // expr_try_convert, so the result does not go through a second user-defined conversion.
    if (expr r = expr_convert(call, t)) return r;
  }
  return 0;
}

bool expr_is_char_literal(expr e) {
  if (expr_tag_of(e) != expr_tag::CONST) return false;
  EntryRef t = expr_type(e);
  return type_kind(t) == TYPE_ARRAY && type_size(t) == 1 && is_sys(element_type_of(t), sys::CHAR);
}

expr expr_char_literal_to_char(expr e) {
  if (!expr_is_char_literal(e)) return e;
  // The constant is made as WCHAR; callers convert it further to the character type they need.
  return expr_new_int_const(expr_value_bytes(e)[0], sys::WCHAR, expr_coor(e));
}

expr expr_value_of(expr e) {
  while (expr_is_parameterless_proc(e)) e = expr_new_call(e);
  return e;
}

expr expr_new_assignment(expr dst, expr src, uint32_t coor) {
  EntryRef t = expr_type(dst);
  if (!type_is_plain_data(t)) fe_fail(coor, "value contains FILEs can not be assigned");
  expr_tag tag = expr_tag::ASSN;
  expr_tag dt = expr_tag_of(dst);
  // Ports are assigned through their own node and skip the variable test, which applies to every
  // other target.
  if (dt == expr_tag::PORT || dt == expr_tag::PORTW || dt == expr_tag::PORTD) {
    tag = expr_tag::ASSN_PORT;
    src = expr_convert_or_fail(src, t);
  } else {
    if (!expr_is_variable(dst)) fe_fail(expr_coor(dst), "variable required");
    uint8_t kind = type_kind(t);
    bool has_vmt = kind == TYPE_OBJECT && (timg(t).u8(t.offs + objt::FLAGS) & objt::HAS_VMT);
    if (has_vmt) {
      tag = expr_tag::ASSN_OBJ;
      src = expr_convert_or_fail(src, t);
    } else if (kind == TYPE_OPEN_STRING) {
      tag = expr_tag::ASSN_OPNSTR;
      src = expr_convert_to(src, sys::STRING);
    } else if (kind == TYPE_OPEN_ARRAY) {
      tag = expr_tag::ASSN_OPNARR;
      src = expr_convert_or_fail(src, t);
    } else if (!(expr_flags(src) & EXPR_NO_VALUE) && type_kind(expr_type(src)) == TYPE_OPEN_ARRAY) {
      tag = expr_tag::ASSN_OPNARR;
      dst = expr_convert_or_fail(dst, expr_type(src));
    } else {
      src = expr_convert_or_fail(src, t);
    }
  }
  return expr_new_binary(tag, EXPR_NO_VALUE, sys_t(sys::VOID_), coor, dst, src);
}

namespace {
// The result variable when the current identifier names a function whose
// body is being compiled and `:=` (or `[` on a string result) follows.
expr function_result_target() {
  // The name is looked up only to compare it with the functions being compiled, so the lookup
  // result is put back at once.
  std::vector<FunctionBody>& bodies = expr_function_bodies();
  if (bodies.empty() || scan().kind != TK_IDENT) return 0;
  LastLookup keep = last_lookup();
  bool found = lookup_identifier();
  EntryRef id = found ? EntryRef{last_lookup().offs, last_lookup().unit} : EntryRef{};
  last_lookup() = keep;
  if (!found) return 0;
  // Bodies are searched from the most recently added back, so a nested function is met before
  // those around it. Telling a result from a call takes the next token: the scanner state is saved
  // and restored if neither `:=` nor a string's `[` follows.
  for (auto it = bodies.rbegin(); it != bodies.rend(); ++it) {
    if (!refs_equal(it->function, id)) continue;
    ScannerMark mark = scanner_save_state();
    uint8_t next = next_token();
    bool result = next == TK_ASSIGN || (next == TK_LBRACK && type_kind(it->result_type) == TYPE_STRING);
    if (!result) {
      scanner_restore_state(mark);
      return 0;
    }
    expr v = expr_new_variable(it->result_variable);
    return expr_selectors(v);
  }
  return 0;
}
}  // namespace

expr expr_parse_statement_expr() {
  // The position is taken before parsing so that the assignment node carries the start of the
  // statement. Without `:=` the expression is returned unchanged, for instance as a routine call.
  uint32_t coor = scan().token_position;
  expr left = function_result_target();
  if (!left) left = expr_parse();
  if (scan().kind != TK_ASSIGN) return left;
  next_token();
  expr right = expr_parse_relation();
  return expr_new_assignment(left, right, coor);
}

}  // namespace orvpc
