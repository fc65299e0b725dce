/*
 * Turns the source text of a type into a descriptor in the current image and returns a reference
 * to it. parse_type and parse_type_nested decide whether open arrays are accepted, then
 * parse_type_definition picks a parser by the current token, and those parsers recurse for
 * element, index and target types. The parsers here begin on the first token of their type and
 * stop on the token after it. Pointers to names not yet declared are chained through their own
 * descriptors from pending_pointers in the shared TypeParserState, and resolve_placeholder takes
 * them off that chain when an outer type turns out to be meant.
 */
#include "type_parser.h"

#include "driver/memory.h"
#include "expr_node.h"
#include "ident.h"
#include "parse_util.h"
#include "report.h"
#include "scanner.h"
#include "types.h"

namespace orvpc {

TypeParserState& type_parser_state() {
  static TypeParserState s;
  return s;
}

namespace {

constexpr const char* type_module = "TYPE";

using parse::expected;
using parse::own_ref;
using parse::require;
using parse::skip;

// Reads the flags of whatever entry the last lookup found, so it must be called before another
// lookup replaces that result.
uint32_t found_flags() {
  const LastLookup& ll = last_lookup();
  return ll.img->u32(ll.offs + idf::FLAGS);
}

// Sets open_array_allowed for one scope. `saved` is initialised before the constructor body runs
// and so holds the value from before the change, which the destructor puts back.
struct OpenArrayFlag {
  bool saved = type_parser_state().open_array_allowed;
  explicit OpenArrayFlag(bool v) { type_parser_state().open_array_allowed = v; }
  ~OpenArrayFlag() { type_parser_state().open_array_allowed = saved; }
};

EntryRef parse_subrange() {
  EntryRef low_type, high_type;
  int32_t low = decl_discrete_const_expr(&low_type);
  skip(TK_DOTDOT);
  int32_t high = decl_discrete_const_expr(&high_type);
  // Bounds may have different types as long as their base types agree. The range is later built on
  // the type of the lower bound.
  EntryRef base = base_type_of(low_type);
  if (!(base == base_type_of(high_type)))
    fe_fail(type_parser_state().type_position, "types of range bounds must be compatible");
  // Signedness comes from the base type, not from the bounds' own types: integers are based on
  // LONGINT and compare signed, while characters, booleans and enumerations have an unsigned base.
  // The kind is tested first because UNSIGNED is a field of ordinal descriptors.
  bool is_unsigned = type_kind(base) == TYPE_ORDINAL && type_image(base).u32(base.offs + td::UNSIGNED);
  bool greater = is_unsigned ? static_cast<uint32_t>(low) > static_cast<uint32_t>(high) : low > high;
  if (greater)
    fe_error(type_parser_state().type_position, "lower bound must not be greater than upper: %u..%u",
             static_cast<uint32_t>(low), static_cast<uint32_t>(high));
  return new_subrange_type(low, high, low_type);
}

// Numbers the identifiers from 0 in source order. The descriptor is its own base type and is
// created before the names are read, because each name and its constant node refer to it while
// HIGH and SIZE are still growing. Entered on the `(`; each turn of the loop steps over that or a
// comma.
EntryRef parse_enumeration() {
  ScanState& s = scan();
  uint32_t o = image_alloc(td::ORDINAL_SIZE);
  Image& img = cimg();
  img.zero(o, td::ORDINAL_SIZE);
  EntryRef self = own_ref(o);
  img.put_u8(o + td::KIND, TYPE_ORDINAL);
  store_ref(img, o + td::BASE, self);
  img.put_u32(o + td::UNSIGNED, 1);
  img.put_i32(o + td::HIGH, -1);
  uint32_t min_size = s.enum_size;
  img.put_u32(o + td::SIZE, min_size);
  size_t depth = work_stack_depth();
  // All ones, so that the first increment wraps to 0 and gives the first identifier its value.
  uint32_t high = 0xFFFFFFFFu;
  do {
    next_token();
    require(TK_IDENT);
    uint32_t e = declare_identifier();
    ++high;
    Image& im = cimg();
    im.put_u32(e + idf::FLAGS, idf::F_CONST);
    store_ref(im, e + idf::TYPE, self);
    // the value as a constant node kept in the image
    uint32_t v = expr_store_const_record(self, &high, 1);
    Image& iv = cimg();
    iv.put_u32(e + idf::VALUE, v);
    iv.put_u32(o + td::HIGH, high);
    // Smallest size that holds the highest value so far: with 256 names high is 255 and one byte
    // is enough, the 257th name makes it two.
    iv.put_u32(o + td::SIZE, high < 256 ? 1 : high < 65536 ? 2 : 4);
    // The number of names is unknown until the list ends, so the entries wait on the work stack
    // until the name table can be allocated in one piece.
    ws_push_u32(e);
    next_token();
  } while (s.kind == TK_COMMA);
  uint32_t count = high + 1;
  uint32_t names = image_alloc_zeroed(4 * count);
  // The stack returns the last name first, so the table is filled from its end and slot i holds
  // the entry of value i.
  for (uint32_t i = count; i-- > 0;) cimg().put_u32(names + 4 * i, ws_pop_u32());
  FE_ASSERT(work_stack_depth() == depth, type_module);
  Image& im = cimg();
  im.put_u32(o + td::ENUM_NAMES, names);
  // The enum_size setting read at the start is a lower limit: with a setting of 4, three names
  // take 4 bytes instead of 1.
  if (im.u32(o + td::SIZE) < min_size) im.put_u32(o + td::SIZE, min_size);
  if (s.kind != TK_RPAREN) expected("','");
  next_token();
  return self;
}

// `(`: an enumeration when an identifier is followed by `,` or `)`.
EntryRef parse_paren_type() {
  // Looks two tokens past the `(` and rewinds, since the chosen parser has to read the text again
  // from there. `(A, B)` and `(A)` are enumerations, `(A + 1)..9` is a range.
  ScannerMark m = scanner_save_state();
  bool is_enum = false;
  if (next_token() == TK_IDENT) {
    uint8_t k = next_token();
    is_enum = k == TK_COMMA || k == TK_RPAREN;
  }
  scanner_restore_state(m);
  return is_enum ? parse_enumeration() : parse_subrange();
}

// Points every pending pointer to placeholder `ph` at the type the same
// name denotes outside the current scope.
void resolve_placeholder(uint32_t ph) {
  TypeParserState& st = type_parser_state();
  Image& img = cimg();
  std::string name = img.cstr(ph + idf::NAME);
  // Works on the last lookup, so that must still be the placeholder's. The entry has to be out of
  // the scope before the lookup below, which would otherwise find the placeholder again instead of
  // the outer declaration.
  unlink_found_identifier();
  // Resolve: every pending pointer naming ph takes the outer type.
  ScanState& s = scan();
  // The lookup takes its name from the scanner's current identifier, so text, length and hash are
  // kept here and put back right after it.
  const char* saved_ident = s.ident;
  uint32_t saved_len = s.ident_len, saved_hash = s.hash;
  set_current_identifier(name.c_str());
  bool found = lookup_identifier() && (found_flags() & idf::F_TYPE);
  EntryRef target = found ? type_of_last_lookup() : EntryRef{};
  s.ident = saved_ident;
  s.ident_len = saved_len;
  s.hash = saved_hash;
  uint32_t prev = 0;
  uint32_t p = st.pending_pointers;
  uint32_t steps = 0;
  // No chain can have more members than the image has bytes, so the step count ends the walk even
  // if the links run in a circle.
  while (p && ++steps < img.top()) {
    // The link lies in the second word of the target field and must be read before the final
    // reference is stored over it.
    uint32_t next = img.u32(p + td::TARGET + 4);
    if (img.u32(p + td::TARGET) == ph) {
      // Reported at the place where the pointer was written, which was saved in PENDING_POS, not
      // at the current token.
      if (!found)
        fe_fail(img.u32(p + td::PENDING_POS), "undefined forward type reference %s", name.c_str());
      store_ref(img, p + td::TARGET, target);
      img.put_u32(p + td::PENDING_POS, 0);
      // `prev` stays on the last pointer that remains pending, so several matches in a row are all
      // unlinked correctly.
      if (prev) img.put_u32(prev + td::TARGET + 4, next);
      else st.pending_pointers = next;
    } else {
      prev = p;
    }
    p = next;
  }
}

// Handles a type that begins with a name. A constant, variable or routine can only start a range
// such as `Low..9`, so the scanner goes back and the whole expression is parsed again. If the name
// is a placeholder left by an earlier `^Name`, its pointers are resolved, the placeholder is gone,
// and the loop reads the name once more to find the outer type.
EntryRef parse_type_identifier() {
  ScanState& s = scan();
  for (;;) {
    ScannerMark m = scanner_save_state();
    uint32_t pos = s.token_position;
    parse_qualified_identifier();
    uint32_t flags = found_flags();
    if (flags & (idf::F_CONST | idf::F_VAR | idf::F_ROUTINE | idf::F_STDPROC)) {
      scanner_restore_state(m);
      return parse_subrange();
    }
    if (!(flags & idf::F_TYPE)) fe_fail(pos, "%s is not a type identifier", current_identifier().c_str());
    // Must come before the placeholder test: a type under definition carries the placeholder flags
    // too and would be unlinked in the middle of its own declaration.
    if (flags & idf_state::TYPE_BEING_PARSED) fe_fail(pos, "invalid recursion");
    const LastLookup& ll = last_lookup();
    if ((flags & idf::F_DEFINING) && ll.img == cur_image().img) {
      resolve_placeholder(ll.offs);
      scanner_restore_state(m);
      continue;
    }
    EntryRef t = type_of_last_lookup();
    next_token();
    return t;
  }
}

// Allocates the descriptor with an empty target first, so that a placeholder and the pending chain
// can refer to it. In a TYPE section a name missing from the current scope is deferred even if an
// outer scope has it, because a later declaration in the section takes precedence.
EntryRef parse_pointer_type() {
  ScanState& s = scan();
  TypeParserState& st = type_parser_state();
  EntryRef ptr = new_pointer_type(EntryRef{});
  uint32_t p = ptr.offs;
  next_token();
  if (s.kind == TK_IDENT && st.forward_pointers) {
    uint32_t pos = s.token_position;
    uint32_t ph = 0;
    if (lookup_in_current_scope()) {
      const LastLookup& ll = last_lookup();
      uint32_t flags = found_flags();
      // a placeholder, or the type being declared (a pointer to itself): resolved at the end of the section
      if (!(flags & idf::F_DEFINING) || ll.img != cur_image().img) {
        store_ref(cimg(), p + td::TARGET, parse_type_expecting_identifier());
        return ptr;
      }
      // Further pointers to the same undeclared name share its one placeholder, but each is
      // chained separately.
      ph = ll.offs;
    } else {
      ph = insert_identifier();
      Image& img = cimg();
      img.put_u32(ph + idf::FLAGS, idf_state::FORWARD_PLACEHOLDER);
      store_ref(img, ph + idf::TYPE, ptr);
    }
    Image& img = cimg();
    // While the pointer is pending, the two words of its target field hold the placeholder's
    // offset and the previous head of the chain.
    img.put_u32(p + td::TARGET, ph);
    img.put_u32(p + td::TARGET + 4, st.pending_pointers);
    img.put_u32(p + td::PENDING_POS, pos);
    st.pending_pointers = p;
    next_token();
    return ptr;
  }
  store_ref(cimg(), p + td::TARGET, parse_type_expecting_identifier());
  return ptr;
}

// Plain `string` is the built-in STRING. `string[n]` gets its own descriptor with one byte more
// than n for the length, so `string[10]` takes 11 bytes.
EntryRef parse_string_type() {
  ScanState& s = scan();
  if (next_token() != TK_LBRACK) return system_ref(sys::STRING);
  next_token();
  uint32_t pos = s.token_position;
  EntryRef t;
  int32_t n = decl_discrete_const_expr(&t);
  if (!is_integer_type(t)) fe_error(pos, "length must be integer");
  skip(TK_RBRACK);
  uint32_t o = image_alloc(td::STRING_SIZE);
  Image& img = cimg();
  img.zero(o, td::STRING_SIZE);
  img.put_u8(o + td::KIND, TYPE_STRING);
  img.put_u32(o + td::SIZE, static_cast<uint32_t>(n) + 1);
  img.put_u32(o + td::MAX_LEN, static_cast<uint32_t>(n));
  return own_ref(o);
}

EntryRef parse_set_type() {
  ScanState& s = scan();
  next_token();
  require(TK_OF);
  uint32_t pos = s.token_position;
  EntryRef element = parse_type_after_token();
  require_ordinal_type(element, pos);
  const Image& ei = type_image(element);
  // Set elements must lie in 0..255: `-1..5` fails the first test, `0..300` the second. Ordinal
  // kinds other than TYPE_ORDINAL skip the bounds test, and new_set_type gives them the full 32
  // bytes.
  if (type_kind(element) == TYPE_ORDINAL) {
    bool is_unsigned = ei.u32(element.offs + td::UNSIGNED) != 0;
    int32_t low = ei.i32(element.offs + td::LOW);
    uint32_t high = ei.u32(element.offs + td::HIGH);
    if (!is_unsigned && low < 0) fe_error(pos, "lower bound of range type must be greater than 0");
    else if (high >= 256) fe_error(pos, "upper bound of range type must be lower than 256");
  }
  return new_set_type(element);
}

// Plain `file` is the built-in FILE; `file of T` gets its own descriptor with the same size of 286
// and T as its component.
EntryRef parse_file_type() {
  if (next_token() != TK_OF) return system_ref(sys::FILE);
  EntryRef component = parse_type_after_token();
  uint32_t o = image_alloc(td::FILE_SIZE + 8);
  Image& img = cimg();
  img.zero(o, td::FILE_SIZE + 8);
  img.put_u8(o + td::KIND, TYPE_FILE);
  img.put_u32(o + td::SIZE, 286);
  store_ref(img, o + td::ELEMENT, component);
  return own_ref(o);
}

// Treats `array[A, B] of T` as an array over A of arrays over B. A comma makes the function call
// itself for the rest, and the innermost call reads `] of T`. Descriptors are therefore built from
// the inside out, as the size needs the element's size: `array[1..2, 1..3] of Byte` gives 3 bytes
// for the inner array and 6 for the outer.
EntryRef parse_array_dimension() {
  ScanState& s = scan();
  EntryRef index = parse_type_after_token();
  EntryRef element;
  if (s.kind == TK_COMMA) {
    element = parse_array_dimension();
  } else {
    skip(TK_RBRACK);
    require(TK_OF);
    element = parse_type_after_token();
  }
  return new_array_type(index, element);
}

EntryRef parse_array_type() {
  ScanState& s = scan();
  TypeParserState& st = type_parser_state();
  next_token();
  if (st.open_array_allowed && s.kind == TK_OF) {
    // Goes through parse_type, which clears open_array_allowed, so the element of an open array
    // cannot be an open array itself.
    EntryRef element = parse_type_after_token();
    return new_open_array_type(element, 1, true);
  }
  if (st.open_array_allowed && s.kind == TK_LPAREN) {
    next_token();
    EntryRef t;
    int32_t n = decl_discrete_const_expr(&t);
    if (!is_integer_type(t) || n < 1) fe_fail(s.token_position, "integer constant required");
    skip(TK_RPAREN);
    require(TK_OF);
    EntryRef element = parse_type_after_token();
    return new_open_array_type(element, static_cast<uint32_t>(n), false);
  }
  if (s.kind != TK_LBRACK) expected("'[' or 'OF'");
  return parse_array_dimension();
}

}  // namespace

// Open arrays only as the outermost type of a parameter or function result,
// which the parameter lists parse through parse_type_nested.
EntryRef parse_type() {
  OpenArrayFlag flag(false);
  return parse_type_definition();
}

EntryRef parse_type_nested() {
  OpenArrayFlag flag(true);
  return parse_type_definition();
}

EntryRef parse_type_after_token() {
  next_token();
  return parse_type();
}

namespace {
// Parses any type where a type name is wanted and complains afterwards, at the type's first token,
// if it was something else. Names, `string` and `file` pass at once, and open arrays are exempt.
EntryRef expecting_identifier(bool nested, bool always) {
  ScanState& s = scan();
  if (s.kind == TK_IDENT || s.kind == TK_STRING_KW || s.kind == TK_FILE)
    return nested ? parse_type_nested() : parse_type();
  uint32_t pos = s.token_position;
  EntryRef t = nested ? parse_type_nested() : parse_type();
  // Unless `always` is set, the complaint depends on the XW switch; the X switch then chooses
  // between warning and error.
  if (type_kind(t) != TYPE_OPEN_ARRAY && (always || (s.switches & scan_sw::XW))) {
    if (s.switches & scan_sw::X) fe_warning(pos, "type identifier required");
    else fe_error(pos, "type identifier required");
  }
  return t;
}
}  // namespace

EntryRef parse_type_expecting_identifier() { return expecting_identifier(false, false); }
EntryRef parse_nested_type_expecting_identifier() { return expecting_identifier(true, true); }

EntryRef parse_type_definition() {
  ScanState& s = scan();
  TypeParserState& st = type_parser_state();
  uint32_t start = s.token_position;
  st.type_position = start;
  EntryRef t;
  switch (s.kind) {
    case TK_IDENT: t = parse_type_identifier(); break;
    case TK_LPAREN: t = parse_paren_type(); break;
    case TK_CARET: t = parse_pointer_type(); break;
    case TK_PROCEDURE: next_token(); t = parse_procedure_type(); break;
    case TK_FUNCTION: next_token(); t = parse_function_type(); break;
    case TK_STRING_KW: t = parse_string_type(); break;
    default: {
      // `packed` is accepted before every kind in the inner switch, but only the record and object
      // parsers are told of it.
      bool packed = s.kind == TK_PACKED;
      if (packed) next_token();
      switch (s.kind) {
        case TK_INTERFACE: t = new_interface_type(); break;
        case TK_RECORD: t = parse_record_type(packed); break;
        case TK_OBJECT: t = parse_object_type(packed); break;
        case TK_SET: t = parse_set_type(); break;
        case TK_ARRAY: t = parse_array_type(); break;
        case TK_FILE: t = parse_file_type(); break;
        // A token that starts no other type is taken as the first bound of a range, so numbers,
        // characters and signs end up here.
        default: t = parse_subrange(); break;
      }
    }
  }
  // Parsing component types has moved type_position to their starts; callers get back the start of
  // this type.
  st.type_position = start;
  return t;
}

void unlink_found_identifier() {
  const LastLookup& ll = last_lookup();
  Image& img = *ll.img;
  uint32_t e = ll.offs;
  uint32_t steps = 0;
  // declaration list
  uint32_t link = hdr::NEWEST_ID;
  // `link` is the offset of the word that points to the current entry, at first the list head
  // itself. Overwriting that word removes the entry in the same way whether it stands first or
  // further back. A zero link means the entry is not in the list, which the assertion catches.
  while (img.u32(link) != e) {
    uint32_t next = img.u32(link);
    FE_ASSERT(next && ++steps < img.top(), type_module);
    link = next + idf::PREV;
  }
  img.put_u32(link, img.u32(e + idf::PREV));
  // hash chain
  uint32_t h = name_hash(img.cstr(e + idf::NAME).c_str());
  link = hdr::BUCKETS + 4 * h;
  steps = 0;
  while (img.u32(link) != e) {
    uint32_t next = img.u32(link);
    FE_ASSERT(next && ++steps < img.top(), type_module);
    link = next + idf::BUCKET_NEXT;
  }
  img.put_u32(link, img.u32(e + idf::BUCKET_NEXT));
}

}  // namespace orvpc
