// Primary expressions: literals, identifiers of every kind, parenthesised
// expressions, set constructors, NIL, INHERITED, "%LINK" and typecasts; the
// set membership and string concatenation builders; constant expressions
// for the declaration parser.
#include <cstring>
#include <vector>

#include "const_fold.h"
#include "expr_parse.h"
#include "objects.h"
#include "ident.h"
#include "parse_util.h"
#include "report.h"
#include "type_parser.h"
#include "types.h"

namespace orvpc {

namespace {

// Builds expression nodes from the tokens under the scanner. expr_parse_primary chooses by token
// kind; a name goes through primary_identifier, whose lookup leaves its result in last_lookup(),
// and the later steps read the entry's flags and value from there before another lookup can
// replace it. Type names lead on to expr_typecast, and members of the current object are selected
// on the SELF variable kept in expr_state(). The parsing functions start with the scanner on the
// construct's first unread token and leave it on the token after the construct. The op_build
// functions work on finished operands and read no tokens.
bool is_const(expr n) { return expr_tag_of(n) == expr_tag::CONST; }
EntryRef sys_t(uint32_t offs) { return system_ref(offs); }

using parse::expected;
using parse::skip;

// Has to be tested before the ANCESTOR reference is followed; the callers here do so.
bool has_ancestor(EntryRef object) {
  return type_image(object).u8(object.offs + objt::FLAGS) & objt::HAS_ANCESTOR;
}

// Used for message text only, so a missing or out-of-range name gives "?" instead of an error.
std::string type_name(EntryRef t) {
  const Image& img = type_image(t);
  uint32_t id = img.u32(t.offs + td::NAME_ID);
  if (!id || !img.in_range(id + idf::NAME, 1)) return "?";
  return img.cstr(id + idf::NAME);
}

// The untyped constant the last lookup found: a copy of its value record.
expr constant_value(uint32_t coor) {
  const LastLookup& ll = last_lookup();
  // the constants of SYSTEM's built-in block keep their value in the entry
  if (ll.unit == cur_image().system_entry && ll.offs < sys::BLOCK_END) {
    // Here idf::VALUE is the value itself, so the node has exactly one word.
    expr n = expr_new_node(expr_tag::CONST, 0, type_of_last_lookup(), coor, 1);
    expr_set_word(n, 1, ll.img->u32(ll.offs + idf::VALUE));
    return n;
  }
  // Elsewhere idf::VALUE is the offset of a value record in the same image. Its TAG_WORDS word
  // holds the word count above WORDS_SHIFT, and both ranges are checked before the bytes are
  // copied.
  uint32_t record = ll.img->u32(ll.offs + idf::VALUE);
  FE_ASSERT(record && ll.img->in_range(record, cval::VALUE), "EXPR");
  uint32_t words = ll.img->u32(record + cval::TAG_WORDS) >> cval::WORDS_SHIFT;
  FE_ASSERT(ll.img->in_range(record + cval::VALUE, 4 * words), "EXPR");
  EntryRef type = type_of_last_lookup();
  expr n = expr_new_node(expr_tag::CONST, 0, type, coor, words);
  ll.img->get_bytes(record + cval::VALUE, expr_value_bytes_mut(n), 4 * words);
  return n;
}

// The type follows from the size of the value: 2147483647 is LONGINT, 2147483648 is DWORD, and
// 4294967296 no longer fits 32 bits and becomes an INT64 constant with the low word 0 first and
// then the high word 1.
expr integer_literal(uint64_t v, uint32_t coor) {
  if (v >> 32 == 0)
    return expr_new_int_const(static_cast<int32_t>(v), v < 0x80000000u ? sys::LONGINT : sys::DWORD, coor);
  EntryRef t;
  get_system_type_ref(&t, "INT64");
  const uint32_t w[2] = {static_cast<uint32_t>(v), static_cast<uint32_t>(v >> 32)};
  return expr_new_bytes_const(t, coor, w, 8);
}

// Member selected from an object type by name: T.Member.
expr type_member(EntryRef t, uint32_t marker, uint32_t coor) {
  ScanState& s = scan();
  next_token();
  if (s.kind != TK_IDENT) expected(token_name(TK_IDENT));
  if (type_kind(t) != TYPE_OBJECT) fe_fail(coor, "Object type required");
  EntryRef current = expr_state().current_object;
  // If t passes the ancestry check against the object whose method is being compiled, the member
  // is selected on SELF and `marker` plays no part. Otherwise there is no instance, and only a
  // routine can be named.
  if (current.offs && type_is_descendant(t, current)) {
    uint32_t member = object_find_member(t);
    if (!member) fe_fail(s.token_position, "field %s not found in ancestor of current object",
                         current_identifier().c_str());
    expr self = expr_new_variable(expr_state().self_variable);
    // the member may belong to an ancestor declared in another unit
    expr e = expr_field_access(1, self, last_member().unit, member, coor);
    next_token();
    return e;
  }
  if (!marker) fe_fail(coor, "procedure value can't be selected from object type. Use `@'");
  uint32_t member = object_find_member(t);
  if (!member) fe_fail(s.token_position, "field %s not found in object", current_identifier().c_str());
  // object_find_member returns just an offset; the image and unit that offset belongs to come from
  // last_member(), because the member may be inherited from elsewhere.
  const LastMember& lm = last_member();
  const Image& img = *lm.img;
  if (!(img.u32(member + mbr::FLAGS) & mbr::F_ROUTINE))
    fe_fail(coor, "data field can't be selected from object type");
  expr e = expr_new_proc_value(sys_t(sys::PROC), EntryRef{img.u32(member + mbr::ROUTINE), lm.unit}, coor);
  expr_set_flags(e, EXPR_LVALUE);
  next_token();
  return e;
}

// Tells apart the three results of a lookup. The scanner state is marked before the name is read
// so that the overload parser can be given the start of the name.
expr primary_identifier(uint32_t marker, uint32_t coor) {
  ScanState& s = scan();
  // Comparing six bytes includes the terminating zero. This test comes before the lookup, so the
  // name never has to exist as an identifier.
  if (s.ident_len == 5 && std::memcmp(s.ident, "%LINK", 6) == 0) {
    expr e = expr_new_node(expr_tag::LINK_ADDR, 0, sys_t(sys::POINTER), coor, 1);
    next_token();
    return e;
  }
  ScannerMark mark = scanner_save_state();
  parse_qualified_identifier();
  const LastLookup& ll = last_lookup();
  // Must come before the flag test: on a WITH hit ll.offs is the offset of a member, not of an
  // identifier entry, so idf::FLAGS may not be read from it.
  if (ll.with_hit) return expr_with_member(0);
  if (ll.img->u32(ll.offs + idf::FLAGS) & idf::F_OVERLOAD) return expr_parse_overload_call(mark);
  return expr_ordinary_identifier(coor, marker, true);
}

// The search starts at the direct ancestor, so a member redeclared in the current object is passed
// over. Both checks come first because follow_ref needs an ANCESTOR reference to follow.
expr parse_inherited(uint32_t coor) {
  EntryRef current = expr_state().current_object;
  if (!current.offs) fe_fail(coor, "INHERITED not in method body");
  if (!has_ancestor(current)) fe_fail(coor, "no ancestor for curr object type");
  next_token();
  return expr_inherited_field(follow_ref(current, objt::ANCESTOR));
}

// What a typecast does with its parenthesised value.
expr typecast_value(expr e, EntryRef t, uint32_t coor) {
  // Each pass either returns or rewrites `e` into a simpler form and goes round again, so that its
  // type is determined afresh.
  for (;;) {
    EntryRef et = expr_type(e);
    uint8_t ek = type_kind(et), tk = type_kind(t);
    // Constants whose source and target kinds both go no further than TYPE_POINTER are folded to a
    // one-word constant, and no cast node is left for later stages.
    if (is_const(e) && ek <= TYPE_POINTER && tk <= TYPE_POINTER) {
      expr n = expr_new_node(expr_tag::CONST, 0, t, coor, 1);
      // the value as the source's type reads it: INTEGER(BYTE(-2)) is 254
      uint32_t v = ek == TYPE_POINTER ? expr_word(e, 1) : static_cast<uint32_t>(expr_const_int_value(e));
      expr_set_word(n, 1, v);
      return n;
    }
    // A string constant cast to a pointer type is its literal's address.
    if (tk == TYPE_POINTER && is_const(e) && !expr_is_char_literal(e) && (ek == TYPE_ARRAY || ek == TYPE_STRING)) {
      if (expr r = expr_try_convert(e, t)) return r;
    }
    // A character literal is still a string constant here. It is turned into a CHAR first, and the
    // next pass casts that.
    if (expr_is_char_literal(e)) {
      e = expr_char_literal_to_char(e);
      continue;
    }
    // A routine without parameters is called, and its result is what gets cast, not its address.
    if (expr_is_parameterless_proc(e)) {
      e = expr_new_call(e);
      continue;
    }
    // The signedness of the target picks the 64-bit to 32-bit routine; the second conversion then
    // brings the 32-bit result to the exact target type.
    if (ek == TYPE_INT64 && is_integer_type(t)) {
      const char* name = type_unsigned(t) ? "%INT64_TO_DWORD" : "%INT64_TO_LONGINT";
      return expr_convert_or_fail(expr_call_system_conversion(name, coor, &e, 1), t);
    }
    uint32_t es = type_size(et), ts = type_size(t);
    // Types of equal size, and a VOID source, skip this block and are simply retyped below. With
    // different sizes an ordinary conversion is preferred if there is one.
    if (es != ts && !refs_equal(et, sys_t(sys::VOID_))) {
      if (expr r = expr_try_convert(e, t)) return r;
      if (ek >= TYPE_POINTER || tk >= TYPE_POINTER) {
        fe_warning(coor, "source & dest.types in typecast must have same size");
        // A value that is not a variable has to have a real conversion when either kind is
        // TYPE_VOID or above; without one this ends in an error rather than a retype.
        if ((ek >= TYPE_VOID || tk >= TYPE_VOID) && !expr_is_variable(e)) return expr_convert_or_fail(e, t);
        return expr_new_retype(t, coor, e);
      }
      // Widening takes two steps. The value is first retyped to a subrange with the source's own
      // bounds over the target's base type, then converted to the target. For a one-byte source
      // with bounds -128..127 the intermediate type is -128..127 of the target's base. Narrowing
      // skips this and is retyped directly.
      if (es < ts) {
        int32_t low = type_image(et).i32(et.offs + td::LOW), high = type_image(et).i32(et.offs + td::HIGH);
        EntryRef widened = new_subrange_type(low, high, base_type_of(t));
        return expr_convert_or_fail(expr_new_retype(widened, coor, e), t);
      }
    }
    return expr_new_retype(t, coor, e);
  }
}

// The first element decides the element type for the whole constructor: the range 0..255 over its
// base type. Later elements must convert to that type or the parse fails, so `element` and
// `have_element` have to be carried through all calls for one set.
expr set_element(expr e, EntryRef& element, bool& have_element) {
  expr_reject_statement(e);
  e = expr_value_of(expr_char_literal_to_char(e));
  if (!have_element) {
    require_ordinal_type(expr_type(e), expr_coor(e));
    element = new_subrange_type(0, 255, base_type_of(expr_type(e)));
    have_element = true;
  }
  return expr_convert_or_fail(e, element);
}

// The mask keeps the value in 0..255, so the byte index v / 8 stays within the 32 bytes of the
// bitmap.
uint32_t set_bit_value(expr e) { return static_cast<uint32_t>(expr_const_int_value(e)) & 0xFF; }

}  // namespace

// Works on the entry the last lookup found, with the scanner still on the name. The flags are
// tested in order and the first match wins, so F_DEFINING refuses an entry even if it also carries
// a routine, variable, constant or type flag. With `type_members` false, a dot after a type name
// is left to expr_typecast.
expr expr_ordinary_identifier(uint32_t coor, uint32_t marker, bool type_members) {
  const LastLookup& ll = last_lookup();
  uint32_t flags = ll.img->u32(ll.offs + idf::FLAGS);
  EntryRef id{ll.offs, ll.unit};
  if (flags & idf::F_STDPROC) return expr_parse_builtin(ll.img->u32(ll.offs + idf::STDPROC));
  if (flags & idf::F_WITH_METHOD) return expr_with_member(flags);
  if (flags & idf::F_DEFINING) fe_fail(coor, "type mismatch");
  expr e;
  if (flags & idf::F_ROUTINE) {
    e = expr_proc_value_of(id, coor);
  } else if (flags & idf::F_VAR) {
    e = expr_new_variable(id);
  } else if (flags & idf::F_CONST) {
    e = constant_value(coor);
  } else if (flags & idf::F_TYPE) {
    EntryRef t = type_of_last_lookup();
    // The name is consumed here and not at the end of the function, because the token after a type
    // name decides between member selection and typecast.
    next_token();
    if (type_members && scan().kind == TK_DOT) return type_member(t, marker, coor);
    return expr_typecast(coor, t);
  } else {
    fe_fail(coor, "type mismatch");
  }
  next_token();
  return e;
}

// Cases that `break` have used one token, which the shared next_token() consumes; cases that
// `return` have consumed their own. A non-zero `marker` permits a routine to be selected from an
// object type; only identifiers use it.
expr expr_parse_primary(uint32_t marker) {
  ScanState& s = scan();
  for (;;) {
    uint32_t coor = s.token_position;
    expr e;
    switch (s.kind) {
      case TK_STRING: e = expr_new_string_const(coor, s.token_buffer.data(), s.str_len); break;
      case TK_INT: e = integer_literal(s.int_value, coor); break;
      case TK_REAL: e = expr_new_real_const(s.real_value, sys_t(sys::EXTENDED), coor); break;
      case TK_LPAREN: return expr_parse_paren_arg();
      case TK_LBRACK: return expr_parse_set();
      case TK_CARET:
        // After a successful rescan the loop dispatches on the new token. If the token is still a
        // caret, it must fail here, or the loop would not end.
        rescan_caret_as_char();
        if (s.kind == TK_CARET) expected("expression");
        continue;
      case TK_NIL: e = expr_new_nil(sys_t(sys::POINTER), coor); break;
      // FILE and STRING are keywords and never reach the identifier lookup, so their system types
      // are passed on directly.
      case TK_FILE: next_token(); return expr_typecast(coor, sys_t(sys::FILE));
      case TK_STRING_KW: next_token(); return expr_typecast(coor, sys_t(sys::STRING));
      case TK_INHERITED: return parse_inherited(coor);
      case TK_IDENT: return primary_identifier(marker, coor);
      default: expected("expression");
    }
    next_token();
    return e;
  }
}

// Constant elements are collected in a 256-bit map and the rest in two lists. [1, 3..5] sets bits
// 1, 3, 4 and 5, so byte 0 becomes 2 + 8 + 16 + 32 = 58, and the whole set is a constant.
expr expr_parse_set() {
  ScanState& s = scan();
  uint32_t coor = s.token_position;
  skip(TK_LBRACK);
  uint8_t bits[32] = {};
  EntryRef element{};
  bool have_element = false;
  std::vector<expr> ranges, singles;
  if (s.kind != TK_RBRACK) {
    for (;;) {
      expr a = set_element(expr_parse(), element, have_element);
      if (s.kind == TK_DOTDOT) {
        next_token();
        expr b = set_element(expr_parse(), element, have_element);
        if (is_const(a) && is_const(b)) {
          // A range whose lower bound is above its upper one, such as 5..3, adds no bits.
          for (uint32_t v = set_bit_value(a), hi = set_bit_value(b); v <= hi; ++v) bits[v / 8] |= 1 << (v % 8);
        } else {
          // One non-constant bound is enough to keep both as a pair for the node.
          ranges.push_back(a);
          ranges.push_back(b);
        }
      } else if (is_const(a)) {
        uint32_t v = set_bit_value(a);
        bits[v / 8] |= static_cast<uint8_t>(1 << (v % 8));
      } else {
        singles.push_back(a);
      }
      if (s.kind != TK_COMMA) break;
      next_token();
    }
  }
  skip(TK_RBRACK);
  // `[]` gives no element type, so it gets SET_OF_VOID, which op_build_in treats specially.
  if (!have_element) return expr_new_bytes_const(sys_t(sys::SET_OF_VOID), coor, bits, 32);
  EntryRef type = new_set_type(element);
  if (ranges.empty() && singles.empty()) return expr_new_bytes_const(type, coor, bits, 32);
  uint32_t r = static_cast<uint32_t>(ranges.size() / 2), n = static_cast<uint32_t>(singles.size());
  // Words 1 to 8 hold the bitmap, 9 the number of ranges, 10 the number of singles; then come the
  // range pairs and the singles. For [1, a..b, x] that is 10 + 2 + 1 = 13 words: a and b in 11 and
  // 12, x in 13.
  expr node = expr_new_node(expr_tag::SET_CONS, 0, type, coor, 10 + 2 * r + n);
  std::memcpy(expr_value_bytes_mut(node), bits, 32);
  expr_set_word(node, 9, r);
  expr_set_word(node, 10, n);
  uint32_t w = 11;
  for (expr x : ranges) expr_set_word(node, w++, x);
  for (expr x : singles) expr_set_word(node, w++, x);
  FE_ASSERT(w == 11 + 2 * r + n, "EXPR");
  return node;
}

// Called with the type name already consumed. A dot inside a method selects a member of the
// current object as seen from `t`, a parenthesis or bracket starts a cast, and with anything else
// the type itself becomes the operand.
expr expr_typecast(uint32_t coor, EntryRef t) {
  ScanState& s = scan();
  EntryRef current = expr_state().current_object;
  if (current.offs && s.kind == TK_DOT) {
    // Starts at the current object, so its own type is accepted too. The checks in the body stop
    // the walk at the end of the ancestor chain before another reference is followed.
    for (EntryRef o = current; !refs_equal(o, t); o = follow_ref(o, objt::ANCESTOR)) {
      if (type_kind(o) != TYPE_OBJECT || !has_ancestor(o))
        fe_fail(coor, "type %s no ancestor for current object", type_name(t).c_str());
    }
    next_token();
    return expr_inherited_field(t);
  }
  if (s.kind == TK_LPAREN || s.kind == TK_LBRACK) {
    bool bracket = s.kind == TK_LBRACK;
    next_token();
    // T[e] treats the value as an address: it is cast to a pointer to T and then dereferenced,
    // while T(e) casts to T itself.
    EntryRef target = bracket ? new_pointer_type(t) : t;
    expr e = expr_parse();
    expr_reject_statement(e);
    skip(bracket ? TK_RBRACK : TK_RPAREN);
    e = typecast_value(e, target, coor);
    return bracket ? expr_deref(e) : e;
  }
  expr n = expr_new_node(expr_tag::TYPE_REF, 0, sys_t(sys::TYPE_REF), coor, 2);
  expr_set_ref_word(n, 1, t);
  return n;
}

// Expects the scanner on the member name. The search begins at `t`, but the selection is made on
// SELF, so the instance stays the current one.
expr expr_inherited_field(EntryRef t) {
  ScanState& s = scan();
  if (s.kind != TK_IDENT) expected(token_name(TK_IDENT));
  uint32_t coor = s.token_position;
  uint32_t member = object_find_member(t);
  if (!member)
    fe_fail(coor, "field %s not found in ancestor of current object", current_identifier().c_str());
  EntryRef self = expr_state().self_variable;
  FE_ASSERT(self.offs != 0, "EXPR");
  expr e = expr_field_access(1, expr_new_variable(self), t.unit, member, coor);
  next_token();
  return e;
}

// Besides real constants, the value of a routine at LEVEL 0 passes, as a PROC_VALUE node. Callers
// that need a number must therefore check the tag again.
expr expr_require_constant(expr n) {
  expr_tag tag = expr_tag_of(n);
  if (tag == expr_tag::CONST) return n;
  if (tag == expr_tag::PROC_VALUE) {
    EntryRef symbol = expr_ref_word(n, 1);
    Image* img = image_of_ref(symbol);
    if (img && img->in_range(symbol.offs + pd::LEVEL, 4) && img->u32(symbol.offs + pd::LEVEL) != 0)
      fe_fail(expr_coor(n), "non local procedures is not a constant");
    return n;
  }
  fe_fail(expr_coor(n), "required constant expression");
}

expr decl_parse_const_expr() { return expr_require_constant(expr_parse()); }

// The conversion comes first, so the check applies to the converted node and also refuses a
// conversion that yields no constant.
expr expr_parse_const_of_type(EntryRef t) {
  return expr_require_constant(expr_convert_or_fail(expr_parse(), t));
}

// The left operand is brought to the base type of the set's elements. An empty constructor has
// base VOID, which nothing can be converted to usefully, so any ordinal is accepted there.
expr op_build_in(const op_row&, uint32_t, expr l, expr r) {
  EntryRef base = base_type_of(element_type_of(expr_type(r)));
  l = expr_value_of(expr_char_literal_to_char(l));
  if (refs_equal(base, sys_t(sys::VOID_))) require_ordinal_type(expr_type(l), expr_coor(l));
  else l = expr_convert_or_fail(l, base);
  return expr_new_binary(expr_tag::OP_IN, 0, sys_t(sys::BYTEBOOL), expr_coor(l), l, r);
}

expr op_build_string_concat(const op_row&, uint32_t, expr l, expr r) {
  l = expr_convert_to(l, sys::STRING);
  r = expr_convert_to(r, sys::STRING);
  // Byte 0 of a string constant is its length. 'ab' and 'cde' have lengths 2 and 3 and fold to
  // five characters; two lengths of at most 255 need 510 bytes, which fits the 512-byte buffer.
  if (is_const(l) && is_const(r)) {
    char text[512];
    const uint8_t* a = expr_value_bytes(l);
    uint32_t n = a[0];
    std::memcpy(text, a + 1, n);
    const uint8_t* b = expr_value_bytes(r);
    uint32_t m = b[0];
    std::memcpy(text + n, b + 1, m);
    return expr_new_string_const(expr_coor(l), text, n + m);
  }
  // Word 1 holds 2, and the two operands follow in words 2 and 3.
  expr node = expr_new_node(expr_tag::STR_CONCAT, 0, sys_t(sys::STRING), expr_coor(l), 3);
  expr_set_word(node, 1, 2);
  expr_set_word(node, 2, l);
  expr_set_word(node, 3, r);
  return node;
}

// Inside a type the `=` flag stays as the declaration set it: in a typed
// constant the `=` after a bound introduces the value.
int32_t decl_discrete_const_expr(EntryRef* type_out) {
  expr e = expr_char_literal_to_char(expr_require_constant(expr_parse_value()));
  EntryRef t = expr_type(e);
  // The tag is tested again because expr_require_constant also lets routine values through.
  if (expr_tag_of(e) != expr_tag::CONST || type_kind(t) > TYPE_ORDINAL)
    fe_fail(expr_coor(e), "expression of discrete type required");
  *type_out = t;
  return expr_const_int_value(e);
}

// Reads a primary only, so the parameter list after the set is not taken as part of the
// expression. The first four bytes of the set become the mask: [0, 2] sets bits 0 and 2 and gives
// 5.
uint32_t parse_conv_set_constant() {
  expr e = expr_require_constant(expr_convert_to(expr_parse_primary(0), sys::SET_0_31));
  uint32_t v = 0;
  std::memcpy(&v, expr_value_bytes(e), 4);
  return v;
}

}  // namespace orvpc

namespace orvpc {

// A member reached through the WITH scope of a WITH statement or of a
// method (SELF): selected on the scope's hidden variable, whose addressing
// fields the scope entry keeps as a copy of an identifier's words +8..+40.
expr expr_with_member(uint32_t id_flags) {
  ScanState& s = scan();
  uint32_t coor = s.token_position;
  const LastLookup& ll = last_lookup();
  Image& img = cimg();
  uint32_t own = img.u32(hdr::FIRST_UNIT_ENTRY);
  expr e;
  if (id_flags & idf::F_WITH_METHOD) {
    // an entry of the WITH statement naming a method: the hidden
    // variable, the member and the member's unit word
    uint32_t entry = ll.offs;
    expr base = expr_new_variable(EntryRef{img.u32(entry + idf::WITH_VARIABLE), own});
    e = expr_field_access(0, base, img.u32(entry + idf::WITH_MEMBER_UNIT), img.u32(entry + idf::WITH_MEMBER), coor);
  } else {
    uint32_t with = ll.with_hit;
    // The copy begins at the FLAGS word, so idf::FLAGS is subtracted below to get the offset an
    // entire identifier entry would have. A smaller value would wrap around.
    FE_ASSERT(with && img.u32(with + idf::WITH_COPY) >= idf::FLAGS, "EXPR");
    uint32_t copy = img.u32(with + idf::WITH_COPY);
    expr base = expr_new_variable(EntryRef{copy - idf::FLAGS, own});
    e = expr_field_access(0, base, ll.unit, ll.offs, coor);
  }
  next_token();
  return e;
}

}  // namespace orvpc
