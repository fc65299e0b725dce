// Procedure and function types: parameter lists, calling conventions,
// result kinds and the check for missing bodies.
#include <cstring>

#include "ident.h"
#include "parse_util.h"
#include "report.h"
#include "scanner.h"
#include "type_parser.h"
#include "types.h"

namespace orvpc {

namespace {

// Writes descriptors for procedure and function types into the current image and later reports
// routines that never got a body. A heading allocates a descriptor, links its parameter entries
// through g_list, reads the result type, then the calling convention, and fixes the size last
// because it depends on the attributes. Image offsets, not pointers, are kept across nested
// parsing. A reference to a type still being declared cannot be stored yet, so its slot is chained
// to that type's entry.
constexpr const char* proc_type_module = "PRC_TYPE";
constexpr uint32_t PROC_BASED = 0x80000000;  // switch word bit of PROC:BASED

// State of the parameter list being parsed; nested lists save it.
struct ParamListState {
  uint32_t count = 0;
  uint32_t first_link = 0;   // the descriptor's first-parameter field
  uint32_t append_link = 0;  // where the next entry is linked in
};
ParamListState g_list;

using parse::expected;
using parse::ident_is;
using parse::name_area;

// Zeroing matters: attributes are later ORed in, and an empty parameter chain is a zero link. The
// size of 0xFFFFFFFF holds only until the heading parser writes the real one.
EntryRef new_proc_descriptor(uint8_t kind) {
  uint32_t size = kind == TYPE_FUNC ? pt::FUNC_SIZE : pt::PROC_SIZE;
  uint32_t o = image_alloc(size);
  Image& img = cimg();
  img.zero(o, size);
  img.put_u8(o + td::KIND, kind);
  img.put_u32(o + td::SIZE, 0xFFFFFFFFu);
  return EntryRef{o, img.u32(hdr::FIRST_UNIT_ENTRY)};
}

// Entry of the type whose declaration is being parsed when the current
// identifier names it, else 0.
uint32_t type_being_parsed() {
  if (scan().kind != TK_IDENT || !lookup_identifier()) return 0;
  const LastLookup& ll = last_lookup();
  // The entry must lie in the current image, since the caller will write the chain of waiting
  // slots into it.
  if (ll.img != cur_image().img || !(ll.img->u32(ll.offs + idf::FLAGS) & idf_state::TYPE_BEING_PARSED))
    return 0;
  return ll.offs;
}

// `slot` joins the chain of fields that receive the type when its
// declaration is complete.
void chain_slot(uint32_t id, uint32_t slot) {
  Image& img = cimg();
  // Until the type is complete, idf::TYPE is the head of a list running through the slots
  // themselves. After slots A and B are added, TYPE holds B and B holds A.
  img.put_u32(slot, img.u32(id + idf::TYPE));
  img.put_u32(slot + 4, 0);
  img.put_u32(id + idf::TYPE, slot);
}

// Appends an entry named by the current identifier; names must differ.
uint32_t append_param(uint32_t mode) {
  const ScanState& s = scan();
  Image& img = cimg();
  uint32_t steps = 0;
  // The step count ends the walk even if the links form a cycle.
  for (uint32_t p = img.u32(g_list.first_link); p && ++steps < img.top(); p = img.u32(p + param::NEXT)) {
    if (img.name_equals(p + param::NAME, s.ident, s.ident_len))
      fe_fail(s.token_position, "duplicate parameter name %s", current_identifier().c_str());
  }
  uint32_t size = param::NAME + name_area(s.ident_len);
  uint32_t e = image_alloc(size);
  Image& im = cimg();
  im.zero(e, size);
  im.put_u32(e + param::MODE, mode);
  // VOID stands for an untyped parameter; it stays if no type follows the names.
  store_ref(im, e + param::TYPE, system_ref(sys::VOID_));
  im.put_bytes(e + param::NAME, s.ident, s.ident_len);
  // append_link is the NEXT field of the previous entry, or the descriptor's first-parameter field
  // at the start, so the chain keeps the order of declaration.
  im.put_u32(g_list.append_link, e);
  g_list.append_link = e + param::NEXT;
  ++g_list.count;
  return e;
}

// The names are appended first, and the type that follows is then given to `n` entries starting at
// `first`. For `a, b: T` both entries get T.
void parse_param_group(uint32_t mode) {
  ScanState& s = scan();
  if (s.kind != TK_IDENT) expected("identifier or VAR");
  uint32_t first = 0, n = 0;
  for (;;) {
    uint32_t e = append_param(mode);
    if (!n) first = e;
    ++n;
    next_token();
    if (s.kind != TK_COMMA) break;
    if (next_token() != TK_IDENT) expected(token_name(TK_IDENT));
  }
  if (s.kind != TK_COLON) {
    // VAR and CONST parameters may leave out the type. They keep VOID and do not get the TYPED
    // bit.
    if (mode == param::VALUE) expected(token_name(TK_COLON));
    return;
  }
  mode |= param::TYPED;
  next_token();
  EntryRef t;
  uint32_t pending = type_being_parsed();
  if (pending) {
    Image& img = cimg();
    uint32_t e = first;
    for (uint32_t i = 0; i < n; ++i, e = img.u32(e + param::NEXT)) chain_slot(pending, e + param::TYPE);
    next_token();
  } else {
    t = parse_nested_type_expecting_identifier();
    // With the P switch on, a VAR parameter declared as plain STRING becomes an open string; value
    // and CONST parameters are unaffected.
    if ((mode & param::VAR) && t == system_ref(sys::STRING) && (s.switches & scan_sw::P))
      t = system_ref(sys::OPEN_STRING);
  }
  Image& im = cimg();
  uint32_t e = first;
  for (uint32_t i = 0; i < n; ++i, e = im.u32(e + param::NEXT)) {
    im.put_u32(e + param::MODE, mode);
    // Slots of a pending type already hold chain links, which storing a reference would destroy.
    if (!pending) store_ref(im, e + param::TYPE, t);
  }
}

// Handles a parameter written as a complete procedure or function heading. The keyword must be
// noted before the scanner moves on, and the entry appended before the heading is parsed, because
// the heading may open a parameter list of its own.
void parse_param_names(uint32_t mode) {
  ScanState& s = scan();
  bool function = s.kind == TK_FUNCTION;
  if (next_token() != TK_IDENT) expected(token_name(TK_IDENT));
  uint32_t e = append_param(mode);
  next_token();
  EntryRef t = function ? parse_function_type() : parse_procedure_type();
  Image& img = cimg();
  uint32_t attributes = img.u32(t.offs + pt::ATTRIBUTES);
  // Without an explicit CONV the parameter is a method pointer of 8 bytes, replacing the size the
  // heading parser chose.
  if (!(attributes & attr::GIVEN_BY_CONV)) {
    img.put_u32(t.offs + pt::ATTRIBUTES, attributes | attr::METHOD_POINTER);
    img.put_u32(t.offs + td::SIZE, 8);
  }
  store_ref(img, e + param::TYPE, t);
}

// Entered on the opening parenthesis; each round first skips that or the semicolon. An empty `()`
// therefore fails for want of an identifier.
void parse_groups() {
  ScanState& s = scan();
  do {
    next_token();
    if (s.kind == TK_VAR) {
      next_token();
      parse_param_group(param::VAR);
    } else if (ident_is("OUT")) {
      // OUT is not reserved. In `OUT x: T` an identifier follows and the group is passed by VAR;
      // in `out: T` the scanner is set back and OUT is the name of a value parameter.
      ScannerMark m = scanner_save_state();
      bool out_mode = next_token() == TK_IDENT;
      if (!out_mode) scanner_restore_state(m);
      parse_param_group(out_mode ? param::VAR : param::VALUE);
    } else if (s.kind == TK_CONST) {
      next_token();
      parse_param_group(param::CONST);
    } else if (s.kind == TK_PROCEDURE) {
      parse_param_names(param::PROCEDURAL | param::TYPED);
    } else if (s.kind == TK_FUNCTION) {
      parse_param_names(param::FUNCTIONAL | param::TYPED);
    } else {
      parse_param_group(param::VALUE);
    }
  } while (s.kind == TK_SEMI);
  if (s.kind != TK_RPAREN) expected("')' or ';'");
  next_token();
}

// The order follows the source text: parameters, result, convention. The size can be written only
// when all attributes are known: 8 bytes for a method pointer, otherwise 4.
EntryRef parse_heading(uint8_t kind) {
  ScanState& s = scan();
  EntryRef d = new_proc_descriptor(kind);
  parse_param_list(d);
  if (kind == TYPE_FUNC) {
    if (s.kind != TK_COLON) expected(token_name(TK_COLON));
    next_token();
    // The result may name the type this heading belongs to, which has no finished descriptor yet.
    if (uint32_t pending = type_being_parsed()) {
      chain_slot(pending, d.offs + pt::RESULT);
      next_token();
    } else {
      EntryRef r = parse_nested_type_expecting_identifier();
      store_ref(cimg(), d.offs + pt::RESULT, r);
    }
  }
  uint32_t convention = parse_calling_convention();
  Image& img = cimg();
  uint32_t a = img.u32(d.offs + pt::ATTRIBUTES) | convention;
  // An explicit CONV takes precedence over the PROC:BASED switch.
  if ((s.switches & PROC_BASED) && !(a & attr::GIVEN_BY_CONV)) a |= attr::METHOD_POINTER;
  img.put_u32(d.offs + pt::ATTRIBUTES, a);
  img.put_u32(d.offs + td::SIZE, (a & attr::METHOD_POINTER) ? 8 : 4);
  return d;
}

}  // namespace

EntryRef parse_procedure_type() { return parse_heading(TYPE_PROC); }
EntryRef parse_function_type() { return parse_heading(TYPE_FUNC); }

// No result or convention is read: the descriptor is a function with a fixed BYTEBOOL result and a
// size of 8.
EntryRef parse_method_procedure_heading() {
  EntryRef d = new_proc_descriptor(TYPE_FUNC);
  Image& img = cimg();
  img.put_u32(d.offs + td::SIZE, 8);
  img.put_u32(d.offs + pt::ATTRIBUTES, attr::CONSTRUCTOR_FORM);
  store_ref(img, d.offs + pt::RESULT, system_ref(sys::BYTEBOOL));
  parse_param_list(d);
  return d;
}

// Fills a descriptor that already exists. Without a parenthesis the count and the chain stay zero.
void parse_param_list(EntryRef d) {
  ScanState& s = scan();
  if (ident_is("CONV")) {
    next_token();
    uint32_t bits = parse_conv_set_constant();
    Image& img = cimg();
    img.put_u32(d.offs + pt::ATTRIBUTES, img.u32(d.offs + pt::ATTRIBUTES) | attr::GIVEN_BY_CONV | bits);
  }
  if (s.kind != TK_LPAREN) return;
  // A parameter can have a procedure type with its own list, which arrives here again while the
  // outer list is still open. The outer state has to come back afterwards, or its next entry would
  // be linked into the inner list.
  ParamListState saved = g_list;
  g_list = ParamListState{};
  g_list.first_link = g_list.append_link = d.offs + pt::FIRST_PARAM;
  parse_groups();
  cimg().put_u32(d.offs + pt::PARAM_COUNT, g_list.count);
  g_list = saved;
}

// Looks past an optional semicolon for a directive. If none follows, the scanner goes back, so
// that the semicolon still ends the declaration for the caller, and the result is 0.
uint32_t parse_calling_convention() {
  ScanState& s = scan();
  ScannerMark m = scanner_save_state();
  if (s.kind == TK_SEMI) {
    uint32_t mode = s.lookahead_mode;
    s.lookahead_mode = 1;
    next_token();
    s.lookahead_mode = mode;
  }
  uint32_t c = 0;
  bool found = true;
  if (ident_is("STDCALL")) c = attr::STDCALL;
  else if (ident_is("PASCAL")) c = attr::PASCAL;
  else if (ident_is("CDECL")) c = attr::CDECL;
  else found = false;
  if (found) {
    next_token();
    return c;
  }
  scanner_restore_state(m);
  return 0;
}

// Returns 3 for a REAL result, 2 for other kinds above TYPE_POINTER and 1 for the rest. REAL is
// tested first so that its place in the order of kinds does not matter.
int function_result_kind(EntryRef f) {
  if (type_kind(f) != TYPE_FUNC) fe_assert_failed(proc_type_module, __LINE__);
  const Image& img = type_image(f);
  // The stored unit is relative to the image that holds `f`, so the reference is rebased before
  // use.
  EntryRef r = rebase_ref(f.unit, load_ref(img, f.offs + pt::RESULT));
  uint8_t k = type_kind(r);
  if (k == TYPE_REAL) return 3;
  if (k > TYPE_POINTER) return 2;
  return 1;
}

// A reference without an image is read in the current one. Entries that are not routines, or have
// no routine record, count as not forward.
bool proc_is_forward(EntryRef identifier) {
  const Image* img = image_of_ref(identifier);
  if (!img) img = cur_image().img;
  if (!(img->u32(identifier.offs + idf::FLAGS) & idf::F_ROUTINE)) return false;
  uint32_t routine = img->u32(identifier.offs + idf::ROUTINE);
  return routine && (img->u8(routine + pd::FLAGS) & pd::F_BODY_PENDING);
}

namespace {
// A declaration's name position (kept relative to its source file) as a
// message position; 0 when it lies in another file than the one being read.
uint32_t declared_at(const Image& img, uint32_t entry, uint32_t file_field, uint32_t pos_field) {
  uint32_t pos = img.u32(entry + pos_field);
  if (!pos || img.u32(entry + file_field) != scope().source_file) return 0;
  return pos + scan().pos_base;
}
}  // namespace

// Walks back from the newest identifier and stops at the start of the current scope, so outer
// declarations are not reported. Errors are reported without stopping, which lets one pass list
// several missing bodies.
void check_forward_declarations() {
  Image& img = cimg();
  uint32_t own = img.u32(hdr::FIRST_UNIT_ENTRY);
  uint32_t steps = 0;
  for (uint32_t e = img.u32(hdr::NEWEST_ID); e > scope().scope_start && ++steps < img.top();
       e = img.u32(e + idf::PREV)) {
    uint32_t flags = img.u32(e + idf::FLAGS);
    if ((flags & idf::F_ROUTINE) && proc_is_forward(EntryRef{e, own})) {
      fe_error(declared_at(img, e, idf::SOURCE_FILE, idf::NAME_POS), "undefined forward declaration: %s", img.cstr(e + idf::NAME).c_str());
      continue;
    }
    if (!(flags & idf::F_TYPE)) continue;
    EntryRef t = load_ref(img, e + idf::TYPE);
    // Only object types that belong to this unit are searched; a name for an object of another
    // unit is skipped.
    if (t.unit != own || !t.offs || type_kind(t) != TYPE_OBJECT) continue;
    uint32_t m_steps = 0;
    for (uint32_t m = img.u32(t.offs + objt::FIRST_MEMBER); m && ++m_steps < img.top(); m = img.u32(m + mbr::NEXT)) {
      if (!(img.u32(m + mbr::FLAGS) & mbr::F_ROUTINE)) continue;
      uint32_t routine = img.u32(m + mbr::ROUTINE);
      if (routine && (img.u8(routine + pd::FLAGS) & pd::F_BODY_PENDING))
        fe_error(declared_at(img, m, mbr::SOURCE_FILE, mbr::POS), "undefined method: %s.%s",
                 img.cstr(e + idf::NAME).c_str(), img.cstr(m + mbr::NAME).c_str());
    }
  }
}

}  // namespace orvpc
