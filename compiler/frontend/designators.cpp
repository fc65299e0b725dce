// Designators: a primary expression followed by its selectors (indexing,
// field selection, dereference, calls), object member selection, and the
// address-of forms. Variables and static data stay flat VAR and STATIC_VAR
// nodes with an added offset wherever a field of them is selected.
#include "expr_parse.h"
#include "ident.h"
#include "objects.h"
#include "parse_util.h"
#include "report.h"
#include "type_parser.h"
#include "types.h"

namespace orvpc {

namespace {

constexpr const char* module_expr = "EXPR";

using parse::expected;

bool is_const(expr n) { return expr_tag_of(n) == expr_tag::CONST; }
bool is_sys(EntryRef t, uint32_t offs) { return refs_equal(t, system_ref(offs)); }
int32_t low_of(EntryRef t) { return type_image(t).i32(t.offs + td::LOW); }

// A parameterless procedure value is called; statements have no value to
// select from.
expr selectable(expr n) {
  if (expr_is_parameterless_proc(n)) n = expr_new_call(n);
  expr_reject_statement(n);
  return n;
}

// A copy of a VAR, VAR_ADDR, STATIC_VAR or STATIC_ADDR node with another
// tag, type and flags.
expr copy_ref_offset(expr n, expr_tag tag, EntryRef type, uint8_t flags) {
  // Words 1 and 2 carry the reference and word 3 the added offset, so copying all three keeps the
  // same location under a new tag.
  expr c = expr_new_node(tag, flags, type, expr_coor(n), 3);
  for (uint32_t i = 1; i <= 3; ++i) expr_set_word(c, i, expr_word(n, i));
  return c;
}

// The node with `delta` added to the offset word of a flat variable.
expr flat_field(expr base, EntryRef type, uint32_t delta) {
  // Nested selections collapse into one node: fields at 8 and then 4 leave a single variable node
  // with 12 added. The base node itself is not changed.
  expr c = copy_ref_offset(base, expr_tag_of(base), type, expr_flags(base));
  expr_set_word(c, 3, expr_word(base, 3) + delta);
  return c;
}

// The element of a constant array at a constant index, or 0 when the index
// lies outside the constant's bytes (the range message was given by the
// index conversion).
expr constant_element(expr array, expr index, EntryRef index_type, EntryRef element) {
  // The arithmetic is done in 64 bits so that extreme indexes cannot wrap. For array[5..9] of
  // 2-byte elements, index 7 gives position 2 and byte offset 4. The bytes available are counted
  // in whole 4-byte words.
  int64_t pos = static_cast<int64_t>(expr_const_int_value(index)) - low_of(index_type);
  uint32_t size = type_size(element);
  int64_t at = pos * size;
  int64_t avail = static_cast<int64_t>(expr_word_count(array)) * 4;
  if (pos < 0 || at + size > avail) return 0;
  return expr_new_bytes_const(element, expr_coor(array), expr_value_bytes(array) + at, size);
}

// One index applied to `node`.
expr index_once(expr node) {
  node = selectable(node);
  expr index = expr_parse();
  EntryRef type = expr_type(node);
  EntryRef element;
  expr_tag tag = expr_tag::INDEX;
  switch (type_kind(type)) {
    case TYPE_STRING: {
      uint32_t max = type_image(type).u32(type.offs + td::MAX_LEN);
      // The range starts at 0, not 1, so position 0 of the string can be indexed too.
      EntryRef range = new_subrange_type(0, static_cast<int32_t>(max), system_ref(sys::LONGINT));
      index = expr_convert_or_fail(index, range);
      element = system_ref(sys::CHAR);
      break;
    }
    case TYPE_ARRAY: {
      element = element_type_of(type);
      EntryRef index_type = follow_ref(type, td::INDEX);
      index = expr_convert_or_fail(index, index_type);
      // Only a constant array with a constant index is folded; if either is not constant, an INDEX
      // node is built below.
      if (is_const(node) && is_const(index)) {
        // A result of 0 means that the index was outside. The replacement is sized in whole words,
        // so a 5-byte element takes 2.
        if (expr e = constant_element(node, index, index_type, element)) return e;
        // outside the constant: a zero element rather than bytes past its end
        return expr_new_node(expr_tag::CONST, 0, element, expr_coor(node), (type_size(element) + 3) / 4);
      }
      break;
    }
    case TYPE_OPEN_ARRAY: {
      tag = expr_tag::INDEX_OPNARR;
      index = expr_convert_or_fail(index, system_ref(sys::LONGINT));
      uint32_t dims = type_image(type).u32(type.offs + td::DIMENSIONS);
      element = element_type_of(type);
      // Indexing removes one dimension: with 3 dimensions the element is again an open array, of
      // 2.
      if (dims > 1) element = new_open_array_type(element, dims - 1, false);
      break;
    }
    case TYPE_OPEN_STRING:
      tag = expr_tag::INDEX_OPNSTR;
      index = expr_convert_or_fail(index, system_ref(sys::LONGINT));
      element = system_ref(sys::CHAR);
      break;
    default: {
      // Character pointers can be indexed only with this switch on, and only these two system
      // types themselves; other pointers end in the error.
      bool x = scan().switches & scan_sw::X;
      if (x && is_sys(type, sys::PCHAR)) element = system_ref(sys::CHAR);
      else if (x && is_sys(type, sys::PWCHAR)) element = system_ref(sys::WCHAR);
      else fe_fail(expr_coor(node), "array required");
      tag = expr_tag::INDEX_PTR;
      index = expr_convert_or_fail(index, system_ref(sys::LONGINT));
    }
  }
  // The flags of the indexed value pass to the element, so an element of an assignable array is
  // assignable as well.
  expr n = expr_new_node(tag, expr_flags(node), element, expr_coor(node), 2);
  expr_set_word(n, 1, node);
  expr_set_word(n, 2, index);
  return n;
}

// `[` index { `,` index } `]`; the current token is `[`.
expr parse_index_list(expr node) {
  // Each index applies to the result of the one before, so a[i, j] builds the same nodes as
  // a[i][j].
  ScanState& s = scan();
  do {
    next_token();
    node = index_once(node);
  } while (s.kind == TK_COMMA);
  if (s.kind != TK_RBRACK) expected(token_name(TK_RBRACK));
  next_token();
  return node;
}

// Unit word of the image that holds the member an object lookup found (an
// ancestor may belong to another unit).
uint32_t member_unit_word(EntryRef object, uint32_t member) {
  // Relies on the result of the latest object lookup, so it must be called before another one
  // replaces it. If that result is for a different member or has no unit, the object's own unit is
  // used.
  const LastMember& lm = last_member();
  return lm.offs == member && lm.unit ? lm.unit : object.unit;
}

// `.` identifier; the current token is `.`.
expr parse_field(expr node) {
  ScanState& s = scan();
  node = selectable(node);
  if (next_token() != TK_IDENT) expected(token_name(TK_IDENT));
  uint32_t coor = s.token_position;
  EntryRef type = expr_type(node);
  expr result;
  switch (type_kind(type)) {
    case TYPE_RECORD: {
      uint32_t f = record_find_field(type);
      if (!f) fe_fail(coor, "field %s not found in record", current_identifier().c_str());
      EntryRef field{f, type.unit};
      EntryRef ftype = follow_ref(field, rf::TYPE);
      uint32_t offset = type_image(type).u32(f + rf::OFFSET);
      // A plain variable absorbs the field offset. Other bases, such as a dereference, need a
      // FIELD node that keeps the base and the offset apart.
      if (expr_tag_of(node) == expr_tag::VAR) {
        result = flat_field(node, ftype, offset);
      } else {
        result = expr_new_node(expr_tag::FIELD, expr_flags(node), ftype, expr_coor(node), 2);
        expr_set_word(result, 1, node);
        expr_set_word(result, 2, offset);
      }
      break;
    }
    case TYPE_OBJECT:
    case TYPE_INTERFACE: {
      uint32_t member = object_find_member(type);
      if (!member) fe_fail(coor, "field %s not found in object", current_identifier().c_str());
      result = expr_field_access(0, node, member_unit_word(type, member), member, coor);
      break;
    }
    default: fe_fail(expr_coor(node), "expression must be a RECORD or OBJECT");
  }
  // The scanner moves on only now, because the lookups and messages above read the member name as
  // the current identifier.
  next_token();
  return result;
}

// `(` arguments `)` applied to a procedure value; the current token is `(`.
expr parse_call(expr node) {
  EntryRef type = expr_type(node);
  // A node without a type gets kind 0 and so fails the test below instead of having a type record
  // read for it.
  uint8_t kind = type.offs ? type_kind(type) : 0;
  if ((expr_flags(node) & EXPR_NO_VALUE) || (kind != TYPE_PROC && kind != TYPE_FUNC))
    fe_fail(expr_coor(node), "procedure identifier required");
  return expr_call_parameterless(node);
}

bool routine_is_nested(EntryRef symbol) {
  const Image* img = image_of_ref(symbol);
  if (!img) img = cur_image().img;
  // The level is read only if it lies inside the image; an entry beyond it counts as not nested.
  return img->in_range(symbol.offs + pd::LEVEL, 4) && img->u32(symbol.offs + pd::LEVEL) != 0;
}

// Data block of a global variable as a reference valid in the current image;
// (0, 0) for a variable at an absolute address.
EntryRef variable_block(EntryRef v, const Image& img) {
  return rebase_ref(v.unit, load_ref(img, v.offs + idf::DATA_BLOCK));
}

}  // namespace

expr expr_parse_designator(uint32_t address_marker) {
  return expr_selectors(expr_parse_primary(address_marker));
}

// Applies selectors from left to right, each to the result of the one before, until the current
// token is not a selector. That token stays current for the caller.
expr expr_selectors(expr node) {
  ScanState& s = scan();
  for (;;) {
    switch (s.kind) {
      case TK_LBRACK: node = parse_index_list(node); break;
      case TK_DOT: node = parse_field(node); break;
      case TK_CARET:
        next_token();
        node = expr_deref(node);
        break;
      case TK_LPAREN: node = parse_call(node); break;
      default: return node;
    }
  }
}

expr expr_deref(expr node) {
  node = selectable(node);
  EntryRef type = expr_type(node);
  if (type.offs == 0 || type_kind(type) != TYPE_POINTER) fe_fail(expr_coor(node), "pointer required");
  EntryRef target = follow_ref(type, td::TARGET);
  uint8_t kind = type_kind(target);
  uint32_t coor = expr_coor(node);
  if (kind == TYPE_PROC || kind == TYPE_FUNC)
    return expr_new_unary(expr_tag::DEREF_PROC, EXPR_LVALUE, target, coor, node);
  // Dereferencing an address node just undoes it: the pointer to a variable turns back into that
  // variable with the same added offset, and no load is built. Other pointers get a DEREF node.
  switch (expr_tag_of(node)) {
    case expr_tag::VAR_ADDR: return copy_ref_offset(node, expr_tag::VAR, target, EXPR_LVALUE);
    case expr_tag::STATIC_ADDR: return copy_ref_offset(node, expr_tag::STATIC_VAR, target, EXPR_LVALUE);
    default: return expr_new_unary(expr_tag::DEREF, EXPR_LVALUE, target, coor, node);
  }
}

// Builds the access to a member that has already been found, and does not touch the scanner. A
// field folds into a flat variable or gets a FIELD node. A method keeps its base, unit, marker and
// member so that the call can be built later.
expr expr_field_access(uint32_t marker, expr base, uint32_t unit_word, uint32_t member, uint32_t coor) {
  EntryRef m{member, unit_word};
  const Image* img = image_of_unit_word(unit_word);
  if (!img) img = cur_image().img;
  uint32_t flags = img->u32(member + mbr::FLAGS);
  EntryRef type = follow_ref(m, mbr::TYPE);
  if (flags & mbr::F_FIELD) {
    uint32_t offset = img->u32(member + mbr::OFFSET);
    expr_tag tag = expr_tag_of(base);
    if (tag == expr_tag::VAR || tag == expr_tag::STATIC_VAR) return flat_field(base, type, offset);
    expr n = expr_new_node(expr_tag::FIELD, expr_flags(base), type, coor, 2);
    expr_set_word(n, 1, base);
    expr_set_word(n, 2, offset);
    return n;
  }
  if (flags & mbr::F_METHOD) {
    expr n = expr_new_node(expr_tag::METHOD, 0, type, coor, 4);
    expr_set_word(n, 1, base);
    expr_set_word(n, 2, unit_word);
    expr_set_word(n, 3, marker);
    expr_set_word(n, 4, member);
    return n;
  }
  fe_fail(coor, "unknown object field flag: %04x", flags);
}

expr expr_address_of(expr e, EntryRef pointer_type, uint32_t coor) {
  EntryRef type = expr_type(e);
  uint8_t kind = type.offs ? type_kind(type) : 0;
  expr_tag tag = expr_tag_of(e);
  if (kind == TYPE_PROC || kind == TYPE_FUNC) {
    // Only a directly named routine has a symbol to refer to. Other procedure values, such as a
    // dereferenced one, are wrapped in REF_PROC.
    if (tag != expr_tag::PROC_VALUE)
      return expr_new_unary(expr_tag::REF_PROC, expr_flags(e) & EXPR_LVALUE, pointer_type, coor, e);
    EntryRef symbol = expr_ref_word(e, 1);
    if ((scan().switches & scan_sw::XW) && routine_is_nested(symbol))
      fe_warning(coor, "Address of non-global procedure");
    expr n = expr_new_node(expr_tag::PROC_ADDR, expr_flags(e), pointer_type, coor, 2);
    expr_set_ref_word(n, 1, symbol);
    return n;
  }
  if (tag == expr_tag::VAR) {
    EntryRef v = expr_ref_word(e, 1);
    const Image* img = image_of_ref(v);
    if (!img) img = cur_image().img;
    // Level 255 marks storage outside the stack frames, so the address can be expressed as block
    // plus offset: a variable at 16 with 4 added gives 20. A by-address variable is excluded
    // because its own storage is not where the value lies.
    if (img->u8(v.offs + idf::LEVEL) == 255 && !(img->u32(v.offs + idf::FLAGS) & idf::F_BY_ADDRESS)) {
      expr n = expr_new_node(expr_tag::STATIC_ADDR, 0, pointer_type, coor, 3);
      expr_set_ref_word(n, 1, variable_block(v, *img));
      expr_set_word(n, 3, img->u32(v.offs + idf::ADDRESS) + expr_word(e, 3));
      return n;
    }
  }
  if (tag == expr_tag::STATIC_VAR) return copy_ref_offset(e, expr_tag::STATIC_ADDR, pointer_type, 0);
  // Whatever has reached this point must be a variable, since the forms with a directly known
  // address have returned.
  expr_require_variable(e);
  return expr_new_unary(expr_tag::REF, 0, pointer_type, coor, e);
}

expr expr_check_range(int32_t value, EntryRef type, uint32_t coor) {
  FE_ASSERT(type_kind(type) == TYPE_ORDINAL, module_expr);
  const Image& img = type_image(type);
  int32_t low = img.i32(type.offs + td::LOW), high = img.i32(type.offs + td::HIGH);
  // Bounds of an unsigned type are compared as unsigned: for 0..$FFFFFFFF the upper bound reads as
  // -1 when signed, and even the value 5 would then fail.
  bool inside = img.u32(type.offs + td::UNSIGNED)
                    ? static_cast<uint32_t>(value) >= static_cast<uint32_t>(low) &&
                          static_cast<uint32_t>(value) <= static_cast<uint32_t>(high)
                    : value >= low && value <= high;
  if (!inside) {
    // The switch only chooses between error and warning. In both cases the constant is built with
    // the value unchanged, so the caller gets a node of the requested type.
    if (scan().switches & scan_sw::R) fe_error(coor, "value out of range");
    else fe_warning(coor, "value out of range");
  }
  expr n = expr_new_node(expr_tag::CONST, 0, type, coor, 1);
  expr_set_word(n, 1, static_cast<uint32_t>(value));
  return n;
}

}  // namespace orvpc
