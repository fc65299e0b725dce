// Declaration sections: LABEL, CONST, TYPE and VAR, the section loop,
// %BUILTIN bindings and the frame allocation of the routine being compiled.
#include "decl.h"

#include <cstdio>
#include <cstring>

#include "codegen/code_gen.h"
#include "codegen/expr_gen.h"
#include "driver/switches.h"
#include "expr_parse.h"
#include "ident.h"
#include "objects.h"
#include "parse_util.h"
#include "report.h"
#include "scanner.h"
#include "statements.h"
#include "type_parser.h"
#include "types.h"

namespace orvpc {

FrameState& frame_state() {
  static FrameState f;
  return f;
}

DeclState& decl_state() {
  static DeclState d;
  return d;
}

ConstBlockBuffer& const_block_buffer() {
  static ConstBlockBuffer b;
  return b;
}

namespace {

constexpr const char* decl_module = "DECL";

using parse::expected;
using parse::ident_is;
using parse::own_ref;
using parse::own_unit;
using parse::require;
using parse::skip;

// Kind of the token after the current one; the scanner is left as it was.
uint8_t peek_next_kind() {
  // The kind is read between save and restore because next_token overwrites the whole current
  // token, identifier included.
  ScannerMark m = scanner_save_state();
  uint8_t k = next_token();
  scanner_restore_state(m);
  return k;
}

// An identifier followed by one of two tokens starts another declaration.
bool another_declaration(uint8_t a, uint8_t b) {
  // Lookahead happens only on an identifier, so a section keyword ends the section at once. An
  // identifier followed by any other token also ends it and stays current for decl_section_loop.
  if (scan().kind != TK_IDENT) return false;
  uint8_t k = peek_next_kind();
  return k == a || k == b;
}

// Keeps the scanner's current identifier and token position and puts them back.
struct IdentSave {
  // Only the pointer to the spelling is kept, not the characters, so the text behind it must stay
  // unchanged while this object lives. The token kind is not saved.
  ScanState& s = scan();
  const char* ident = s.ident;
  uint32_t len = s.ident_len, hash = s.hash, pos = s.token_position;
  ~IdentSave() {
    s.ident = ident;
    s.ident_len = len;
    s.hash = hash;
    s.token_position = pos;
  }
};

// A name read from the source, declared later.
struct PendingName {
  // The spelling is copied because the scanner reads on through the rest of the list and the type
  // before the name is declared.
  std::string name;
  uint32_t pos;
};

// Replays a collected name as the scanner's current identifier, so that declare_identifier enters
// it under its own spelling and position. When `keep` goes out of scope the scanner is back at the
// token after the type or value.
uint32_t declare_pending(const PendingName& n) {
  IdentSave keep;
  set_current_identifier(n.name.c_str());
  scan().token_position = n.pos;
  return declare_identifier();
}

// The size test makes sure the fixed sys:: records exist in the image before callers read or write
// them.
bool in_system_unit() {
  const CurrentImage& c = cur_image();
  return c.system_entry != 0 && c.system_entry == own_unit() && cimg().top() >= sys::BLOCK_END;
}

// Fills the storage words of an identifier entry; the flags decide how the last three are read.
// For a variable they are its address, data block and block unit, while a label puts its routine,
// a marker and its label number there. Level 0xFF marks storage that belongs to no stack frame.
void set_storage(uint32_t e, uint32_t flags, EntryRef type, uint8_t level, uint32_t w1, uint32_t w2,
                 uint32_t w3) {
  Image& img = cimg();
  img.put_u32(e + idf::FLAGS, flags);
  store_ref(img, e + idf::TYPE, type);
  img.put_u8(e + idf::LEVEL, level);
  img.put_u32(e + idf::ADDRESS, w1);
  img.put_u32(e + idf::DATA_BLOCK, w2);
  img.put_u32(e + idf::DATA_UNIT, w3);
}

// ---- LABEL ----------------------------------------------------------------------------

void parse_label_section() {
  ScanState& s = scan();
  CodeGen& gen = code_generator();
  next_token();
  for (;;) {
    decl_parse_label_name();
    CurrentImage& c = cur_image();
    // The flag is off only while the label is entered and gets its previous value back, so later
    // declarations see it unchanged.
    bool pool = c.pool_flag;
    c.pool_flag = false;
    uint32_t e = declare_identifier();
    c.pool_flag = pool;
    uint32_t label = gen.jumps.label_new(e);
    set_storage(e, idf::F_LABEL, EntryRef{}, static_cast<uint8_t>(frame_state().level), gen.proc_def,
                0x80000000u, label);
    next_token();
    if (s.kind != TK_COMMA) break;
    next_token();
  }
  skip(TK_SEMI);
  decl_state().block_has_labels = true;
}

// ---- CONST ----------------------------------------------------------------------------

// The typed constants of a section share one data block; the buffer of an
// enclosing section is put aside and comes back at the end.
struct ConstSectionScope {
  ConstBlockBuffer saved;
  ConstSectionScope() {
    saved = std::move(const_block_buffer());
    const_block_buffer() = ConstBlockBuffer{};
  }
  // Whatever the buffer still holds here is overwritten, so store_const_block_buffer must run
  // before the scope ends or the section's bytes are lost.
  ~ConstSectionScope() { const_block_buffer() = std::move(saved); }
};

// Copies the constant's node head and value words into the image.
uint32_t store_const_value(expr v) {
  return expr_store_const_record(expr_type(v), expr_value_bytes(v), expr_word_count(v));
}

// `:` type of a typed constant or variable; `=` ends the type.
EntryRef parse_declared_type() {
  ExprParseState& es = expr_state();
  bool eq = es.equals_is_relational;
  // In `X: 1..5 = 3` the upper bound would otherwise be read as the comparison `5 = 3`. The flag
  // comes back when parse_type has returned, so the value after `=` may compare again.
  es.equals_is_relational = false;
  struct Restore {
    bool& flag;
    bool value;
    ~Restore() { flag = value; }
  } restore{es.equals_is_relational, eq};
  return parse_type();
}

void parse_const_declaration() {
  ScanState& s = scan();
  require(TK_IDENT);
  uint32_t e = declare_identifier();
  next_token();
  // A bound constant must have a type, since `%BUILTIN` has to be followed by a colon.
  if (decl_builtin_binding(e)) require(TK_COLON);
  if (s.kind == TK_COLON) {
    next_token();
    EntryRef t = parse_declared_type();
    skip(TK_EQ);
    decl_typed_const_storage(e, t);
  } else {
    skip(TK_EQ);
    // The entry exists before its value is parsed, so it is marked as being defined until the
    // value record is stored. F_CONST then replaces this mark.
    cimg().put_u32(e + idf::FLAGS, idf::F_DEFINING);
    expr v = decl_parse_const_expr();
    uint32_t r = store_const_value(v);
    Image& img = cimg();
    img.put_u32(e + idf::FLAGS, idf::F_CONST);
    store_ref(img, e + idf::TYPE, expr_type(v));
    img.put_u32(e + idf::VALUE, r);
  }
  skip(TK_SEMI);
}

void parse_const_section() {
  ConstSectionScope section;
  next_token();
  do {
    parse_const_declaration();
  } while (another_declaration(TK_EQ, TK_COLON));
  store_const_block_buffer();
}

// ---- TYPE -----------------------------------------------------------------------------

struct TypeSectionScope {
  // The two references must stay first: members are initialised in declaration order, and the
  // saved values below read through them. The constructor body then empties both pending lists, so
  // a nested section settles only its own names.
  DeclState& d = decl_state();
  TypeParserState& t = type_parser_state();
  bool type_section = d.type_section;
  bool forward_pointers = t.forward_pointers;
  uint32_t pending_pointers = t.pending_pointers;
  uint32_t forward_interfaces = pending_forward_interfaces();
  TypeSectionScope() {
    d.type_section = true;
    t.forward_pointers = true;
    t.pending_pointers = 0;
    pending_forward_interfaces() = 0;
  }
  ~TypeSectionScope() {
    d.type_section = type_section;
    t.forward_pointers = forward_pointers;
    t.pending_pointers = pending_pointers;
    pending_forward_interfaces() = forward_interfaces;
  }
};

constexpr uint32_t IFACE_FORWARD_LINK = ifct::PENDING_NEXT;

// Takes the interface type `t` off the pending forward list; false when absent.
bool take_forward_interface(EntryRef t) {
  uint32_t& head = pending_forward_interfaces();
  Image& img = cimg();
  uint32_t link_at = 0, steps = 0;
  // The list holds distinct records of the image, so it cannot have more links than the image has
  // bytes. The step count ends the walk if the links ever form a ring.
  for (uint32_t p = head; p && ++steps < img.top();
       p = img.u32(p + IFACE_FORWARD_LINK)) {
    if (p == t.offs) {
      uint32_t next = img.u32(p + IFACE_FORWARD_LINK);
      // A zero link_at means the match is the first element, so the list head itself has to move
      // on.
      if (link_at) img.put_u32(link_at + IFACE_FORWARD_LINK, next);
      else head = next;
      img.put_u32(p + IFACE_FORWARD_LINK, 0);
      return true;
    }
    link_at = p;
  }
  return false;
}

// Entry to (re)use for a TYPE declaration; `completing` receives the
// forward interface that it completes.
uint32_t type_declaration_entry(EntryRef* completing) {
  ScanState& s = scan();
  if (!lookup_in_current_scope()) return declare_identifier();
  const LastLookup& ll = last_lookup();
  uint32_t flags = ll.img->u32(ll.offs + idf::FLAGS);
  if (ll.img == cur_image().img && !ll.with_hit && (flags & idf::F_TYPE)) {
    // A name used before its declaration has a placeholder that is marked as defining but not as
    // being parsed. Reusing that entry keeps the pointers that already refer to it valid.
    if ((flags & idf::F_DEFINING) && !(flags & idf_state::TYPE_BEING_PARSED)) return ll.offs;
    EntryRef t = load_ref(cimg(), ll.offs + idf::TYPE);
    // Taking the interface off the list lets a forward declaration be completed once; a further
    // declaration of the same name falls through to the duplicate error.
    if (t.unit == own_unit() && t.offs && type_kind(t) == TYPE_INTERFACE && take_forward_interface(t)) {
      *completing = t;
      return ll.offs;
    }
  }
  fe_fail(s.token_position, "duplicate identifier %s", current_identifier().c_str());
}

// Every use chained through the entry's type word while its type was parsed.
void patch_chained_uses(uint32_t e, EntryRef t) {
  // While the type is parsed, the entry's type word heads a chain of slots, each holding the
  // offset of the next. With 400 in the entry, 360 at 400 and 0 at 360, the slots 400 and 360 both
  // receive the type. The next link is read first because store_ref overwrites it.
  Image& img = cimg();
  uint32_t slot = img.u32(e + idf::TYPE), steps = 0;
  while (slot && ++steps < img.top()) {
    uint32_t next = img.u32(slot);
    store_ref(img, slot, t);
    slot = next;
  }
}

void parse_type_declaration() {
  ScanState& s = scan();
  require(TK_IDENT);
  EntryRef completing{};
  uint32_t e = type_declaration_entry(&completing);
  // Copied now because parsing the type replaces the current identifier, and the name is compared
  // again at the end.
  std::string name = current_identifier();
  Image& img = cimg();
  img.put_u32(e + idf::FLAGS, idf_state::TYPE_UNDER_DEFINITION);
  // A zero type word is the empty chain of uses that patch_chained_uses walks later.
  store_ref(img, e + idf::TYPE, EntryRef{});
  next_token();
  skip(TK_EQ);
  EntryRef t = completing.offs ? parse_interface_type(completing) : parse_type();
  Image& im = cimg();
  // The first name given to a type stays: after `A = record ... end; B = A;` the record still
  // carries the name A. Types of other units are left alone.
  if (t.unit == own_unit() && t.offs && im.u32(t.offs + td::NAME_ID) == 0) im.put_u32(t.offs + td::NAME_ID, e);
  // Must come before the entry's own type is stored, which overwrites the head of the chain.
  patch_chained_uses(e, t);
  im.put_u32(e + idf::FLAGS, im.u32(e + idf::FLAGS) & ~(idf::F_DEFINING | idf_state::TYPE_BEING_PARSED));
  store_ref(im, e + idf::TYPE, t);
  skip(TK_SEMI);
  if (name == "%VARIANT" && in_system_unit()) im.put_u32(sys::VARIANT + td::SIZE, type_size(t));
  (void)s;
}

// Pointer types of the section whose target was not declared yet.
void resolve_pending_pointers() {
  TypeParserState& st = type_parser_state();
  ScanState& s = scan();
  Image& img = cimg();
  uint32_t steps = 0;
  while (st.pending_pointers && ++steps < img.top()) {
    uint32_t p = st.pending_pointers;
    // Until it is resolved, a pointer type keeps its placeholder entry in the first target word
    // and the next pending pointer in the second. Both are read before store_ref replaces them
    // with the real target.
    uint32_t ph = img.u32(p + td::TARGET);
    uint32_t pos = img.u32(p + td::PENDING_POS);
    st.pending_pointers = img.u32(p + td::TARGET + 4);
    EntryRef target;
    // Still marked as defining means that this section never declared the name, so an outer
    // declaration has to supply it.
    if (img.u32(ph + idf::FLAGS) & idf::F_DEFINING) {
      std::string name = img.cstr(ph + idf::NAME);
      IdentSave keep;
      set_current_identifier(name.c_str());
      // The lookup result is filled in by hand so that unlink_found_identifier removes the
      // placeholder. Otherwise the search below would find the placeholder again instead of an
      // outer type.
      LastLookup& ll = last_lookup();
      ll.offs = ph;
      ll.unit = own_unit();
      ll.img = &img;
      ll.with_hit = 0;
      unlink_found_identifier();
      if (!lookup_identifier() || !(last_lookup().img->u32(last_lookup().offs + idf::FLAGS) & idf::F_TYPE) ||
          (last_lookup().img->u32(last_lookup().offs + idf::FLAGS) & idf::F_DEFINING))
        fe_fail(pos, "undefined forward type reference %s", name.c_str());
      target = type_of_last_lookup();
      // later pointers to the same placeholder take the same target
      img.put_u32(ph + idf::FLAGS, idf::F_TYPE);
      store_ref(img, ph + idf::TYPE, target);
    } else {
      // Either the section declared the name, or an earlier pointer resolved it. With `P = ^T; Q =
      // ^T;` and T declared outside, one pointer does the lookup and the other arrives here.
      target = load_ref(img, ph + idf::TYPE);
    }
    store_ref(img, p + td::TARGET, target);
    img.put_u32(p + td::PENDING_POS, 0);
  }
  (void)s;
}

// Position of an entry's name for messages.
uint32_t declaration_position(const Image& img, uint32_t e) {
  // Positions are relative to the base of the source being read, so the base is added only for
  // entries of that source; zero stays zero.
  uint32_t pos = img.u32(e + idf::NAME_POS);
  if (img.u32(e + idf::SOURCE_FILE) == scope().source_file && pos) pos += scan().pos_base;
  return pos;
}

void report_forward_interfaces() {
  // Every interface left on the list is reported before compilation stops, so one run shows them
  // all.
  Image& img = cimg();
  uint32_t steps = 0;
  bool any = false;
  for (uint32_t p = pending_forward_interfaces(); p && ++steps < img.top(); p = img.u32(p + IFACE_FORWARD_LINK)) {
    uint32_t id = img.u32(p + td::NAME_ID);
    std::string name = id ? img.cstr(id + idf::NAME) : std::string("?");
    fe_error(id ? declaration_position(img, id) : scan().token_position, "undefined forward type reference %s",
             name.c_str());
    any = true;
  }
  if (any) fe_abort();
}

void parse_type_section() {
  TypeSectionScope section;
  next_token();
  do {
    parse_type_declaration();
  } while (another_declaration(TK_EQ, TK_EQ));
  // Both lists are settled while `section` is alive, because its destructor puts the enclosing
  // section's lists back.
  resolve_pending_pointers();
  report_forward_interfaces();
}

// ---- VAR ------------------------------------------------------------------------------

struct VarSection {
  bool unit_level = frame_state().level == 0;
  uint32_t block = 0;
  // This also grows for locals, where it serves only the overflow check; their real place comes
  // from decl_alloc_local.
  uint32_t offset = 0;
  bool aligned = false;
};

// A constant that must be one, as a 32-bit value of type DWORD.
uint32_t dword_constant(expr v) {
  v = expr_require_constant(expr_convert_or_fail(v, system_ref(sys::DWORD)));
  return expr_const_value_as_int(v);
}

// ABSOLUTE address or ABSOLUTE variable.
void parse_absolute(const std::vector<PendingName>& names, EntryRef type) {
  ScanState& s = scan();
  next_token();
  uint32_t pos = s.token_position;
  expr x = expr_strip_retype(expr_parse());
  if (expr_tag_of(x) == expr_tag::CONST) {
    uint32_t address = dword_constant(x);
    if (s.kind == TK_COLON) {
      next_token();
      // A segment and offset pair becomes one linear address: $B800:$10 gives $B8000 | $10 =
      // $B8010.
      address = address << 4 | dword_constant(expr_parse());
    }
    for (const PendingName& n : names)
      set_storage(declare_pending(n), idf::F_VAR | idf::F_ABSOLUTE, type, 0xFF, address, 0, 0);
    return;
  }
  expr_tag tag = expr_tag_of(x);
  if (tag != expr_tag::VAR && tag != expr_tag::STATIC_VAR) fe_fail(pos, "base of absolute must be variable");
  EntryRef base = expr_ref_word(x, 1);
  uint32_t added = expr_word(x, 3);
  Image* bi = image_of_ref(base);
  if (!bi) bi = cur_image().img;
  // The new name overlays the base and takes over its flags, except those that describe how a
  // parameter is passed or protected.
  uint32_t flags = bi->u32(base.offs + idf::FLAGS) &
                   ~(idf::F_PARAM | idf::F_READ_ONLY | idf::F_COPY_AT_ENTRY);
  EntryRef base_type = follow_ref(base, idf::TYPE);
  if (type_kind(base_type) == TYPE_OPEN_STRING && type_kind(type) != TYPE_OPEN_STRING)
    flags |= idf::F_BY_ADDRESS;
  uint8_t level = bi->u8(base.offs + idf::LEVEL);
  // Selected fields are already folded into the added offset: a base at 16 with a field at 4 gives
  // 20. No storage is allocated, and all names of the list share this address.
  uint32_t w1 = bi->u32(base.offs + idf::ADDRESS) + added;
  EntryRef block = load_ref(*bi, base.offs + idf::DATA_BLOCK);
  // The block reference is expressed from the base's unit and must be translated before it is
  // stored in this image.
  if (base.unit != own_unit() && block.unit) block = rebase_ref(base.unit, block);
  for (const PendingName& n : names)
    set_storage(declare_pending(n), flags, type, level, w1, block.offs, block.unit);
}

void give_storage(VarSection& sec, uint32_t e, EntryRef type) {
  uint32_t size = type_size(type);
  // offsets past 4 GB would wrap onto other variables
  if (uint64_t{sec.offset} + size + 3 > 0xFFFFFFFFu) fe_fail(scan().token_position, "data section overflow");
  if (scan().switches & scan_sw::A) {
    sec.offset = align_offset(sec.offset, size);
    sec.aligned = true;
  }
  if (sec.unit_level) {
    set_storage(e, idf::F_VAR, type, 0xFF, sec.offset, sec.block, own_unit());
  } else {
    int32_t slot = decl_alloc_local(size);
    set_storage(e, idf::F_VAR, type, static_cast<uint8_t>(frame_state().level), static_cast<uint32_t>(slot), 0,
                own_unit());
  }
  sec.offset += size;
}

// `:=` or `=` value: typed constants in an interface part, else an
// assignment compiled at this point for each name.
void parse_initialised(VarSection& sec, const std::vector<PendingName>& names, EntryRef type) {
  ScanState& s = scan();
  next_token();
  if (cur_image().chunks_on) {
    // Typed constants are compiled straight from the source text, so the scanner returns to the
    // value for each further name. Each name also gets a data block of its own.
    ScannerMark value = scanner_save_state();
    for (size_t i = 0; i < names.size(); ++i) {
      if (i) scanner_restore_state(value);
      uint32_t e = declare_pending(names[i]);
      ConstSectionScope own_block;
      decl_typed_const_storage(e, type);
      store_const_block_buffer();
    }
    return;
  }
  uint32_t coor = s.token_position;
  // The value is parsed before any of the names is declared, so a name inside it still has its
  // outer meaning.
  expr value = expr_convert_or_fail(expr_parse(), type);
  CodeGen& gen = code_generator();
  EntryRef previous{};
  for (size_t i = 0; i < names.size(); ++i) {
    uint32_t e = declare_pending(names[i]);
    give_storage(sec, e, type);
    EntryRef id = own_ref(e);
    // The expression is compiled once: `a, b: Integer := f` becomes a := f and then b := a, so f
    // is not called again.
    expr src = i ? expr_new_variable(previous) : value;
    gen.set_position(coor);
    // through the statement compiler, which keeps the generator's temporaries clear of the locals
    stmt_gen_statement(expr_new_assignment(expr_new_variable(id), src, coor));
    previous = id;
  }
}

void parse_var_declaration(VarSection& sec) {
  ScanState& s = scan();
  require(TK_IDENT);
  code_generator().add_line_record(s.token_line + 1, s.token_position - s.pos_base, line_kind_statement);
  // Names are only collected here. They are declared after the type has been parsed, so the type
  // cannot refer to them.
  std::vector<PendingName> names;
  for (;;) {
    names.push_back({current_identifier(), s.token_position});
    next_token();
    if (s.kind != TK_COMMA) break;
    next_token();
    require(TK_IDENT);
  }
  if (s.kind != TK_COLON) expected("',' or ':'");
  next_token();
  EntryRef type = parse_declared_type();
  if (ident_is("ABSOLUTE")) {
    parse_absolute(names, type);
  } else if (s.kind == TK_ASSIGN || s.kind == TK_EQ) {
    parse_initialised(sec, names, type);
  } else {
    for (const PendingName& n : names) give_storage(sec, declare_pending(n), type);
  }
  skip(TK_SEMI);
}

void parse_var_section() {
  VarSection sec;
  // The block record is created first because each variable stores its offset; the size is filled
  // in after the last declaration.
  if (sec.unit_level) sec.block = image_alloc_zeroed(cb::RECORD_SIZE);
  next_token();
  do {
    parse_var_declaration(sec);
  } while (another_declaration(TK_COMMA, TK_COLON));
  if (sec.unit_level) {
    Image& img = cimg();
    img.put_u32(sec.block + cb::SIZE, sec.offset);
    // Written only if some variable was aligned. A total of 0 or 1 byte gives 1, 2 bytes give 2,
    // and anything larger gives 4.
    if (sec.aligned) img.put_u8(sec.block + cb::ALIGN, sec.offset <= 1 ? 1 : sec.offset == 2 ? 2 : 4);
  }
}

}  // namespace

// ---- frame ------------------------------------------------------------------------------

namespace {
// A frame offset must stay a negative 32-bit number.
void check_frame_room(uint32_t size) {
  const FrameState& f = frame_state();
  // The sum is taken in 64 bits so that a huge size cannot wrap, and it reserves 3 bytes for
  // rounding up.
  uint64_t total = uint64_t{f.level} * 4 + f.size + size + 3;
  if (total > 0x7FFFFFFFu) fe_fail(scan().token_position, "stack frame overflow");
}
}  // namespace

// Returns the lowest address of the new slot relative to the frame pointer. At level 1 with 5
// bytes in use, a 2-byte local ends at size 8 with alignment on and gets -12; with it off the size
// is 7 and the result -11.
int32_t decl_alloc_local(uint32_t size) {
  check_frame_room(size);
  FrameState& f = frame_state();
  f.size += size;
  if (scan().switches & scan_sw::A) f.size = (f.size + 3) & ~3u;
  if (f.size > f.max_size) f.max_size = f.size;
  return -static_cast<int32_t>(f.level * 4 + f.size);
}

// Temporaries are rounded up to 4 bytes whatever the switches say: at level 0 with 5 bytes in use,
// 2 more give size 8 and offset -8.
int32_t decl_alloc_temp(uint32_t size) {
  check_frame_room(size);
  FrameState& f = frame_state();
  f.size = (f.size + size + 3) & ~3u;
  if (f.size > f.max_size) f.max_size = f.size;
  return -static_cast<int32_t>(f.level * 4 + f.size);
}

// ---- helpers of other Parts ---------------------------------------------------------------

void decl_parse_label_name() {
  ScanState& s = scan();
  // Static, so that a current identifier pointing into it remains valid after the return, until
  // the next numeric label.
  static char text[8];
  if (s.kind == TK_INT) {
    // The limit keeps the text to four digits. Padding makes 7 and 0007 the same label.
    if (s.int_value >= 10000) fe_fail(s.token_position, "label number must be less than 10000");
    std::snprintf(text, sizeof text, "%04u", static_cast<unsigned>(s.int_value));
    set_current_identifier(text);
    return;
  }
  if (s.kind != TK_IDENT) expected("label number or identifier");
}

// Returns true whenever the clause was present, even after an error, so the caller goes on parsing
// behind it. A slot holds the identifier's offset, and zero means it is free.
bool decl_builtin_binding(uint32_t identifier) {
  ScanState& s = scan();
  if (!ident_is("%BUILTIN")) return false;
  uint32_t pos = s.token_position;
  next_token();
  int32_t n = expr_const_int_value(expr_parse_const_of_type(system_ref(sys::LONGINT)));
  if (n < 1 || n > static_cast<int32_t>(sys::SLOT_COUNT)) {
    fe_error(pos, "Illegal built-in const #%d", n);
  } else if (!in_system_unit()) {
    // outside SYSTEM there is no slot table to write into
    fe_error(pos, "%%BUILTIN is allowed only in unit SYSTEM");
  } else if (cimg().u32(sys::slot(static_cast<uint32_t>(n)))) {
    fe_error(pos, "built_in const #%d already defined", n);
  } else {
    cimg().put_u32(sys::slot(static_cast<uint32_t>(n)), identifier);
  }
  return true;
}

int32_t decl_eval_discrete_const(EntryRef* type_out, expr (*parser)()) {
  uint32_t pos = scan().token_position;
  // A character literal is turned into a char first, so that it passes the discrete type test
  // below.
  expr v = expr_char_literal_to_char(expr_require_constant(parser()));
  EntryRef t = expr_type(v);
  uint8_t kind = type_kind(t);
  if (kind != TYPE_ORDINAL_ANY && kind != TYPE_ORDINAL) fe_fail(pos, "expression of discrete type required");
  *type_out = t;
  return expr_const_int_value(v);
}

uint32_t heap_strdup(const char* text) {
  uint32_t n = static_cast<uint32_t>(std::strlen(text));
  uint32_t at = image_alloc_zeroed(n + 1);
  cimg().put_bytes(at, text, n);
  return at;
}

uint32_t decl_new_const_block() {
  CodeGen& gen = code_generator();
  FE_ASSERT(gen.const_block == 0, decl_module);
  return gen.current_const_data_block();
}

uint32_t decl_get_const_block() { return code_generator().current_const_data_block(); }

void decl_typed_const_storage(uint32_t identifier, EntryRef type) {
  ScanState& s = scan();
  ConstBlockBuffer& b = const_block_buffer();
  // Created on first need, so a section without typed constants leaves no block record behind.
  if (!b.block) b.block = image_alloc_zeroed(cb::RECORD_SIZE);
  uint32_t size = type_size(type);
  uint32_t at = static_cast<uint32_t>(b.bytes.size());
  // The first test guarantees that the subtraction in the second cannot go below zero, so the sum
  // of both sizes is never formed and cannot wrap.
  if (size > obj_max / 4 || at > obj_max / 4 - size) fe_fail(s.token_position, "initialized data section overflow");
  // New bytes start as zero, and the storage is set before the value is compiled, so the
  // constant's address is fixed by then.
  b.bytes.resize(at + size, 0);
  set_storage(identifier, idf::F_VAR, type, 0xFF, at, b.block, own_unit());
  compile_typed_constant(type, b.block, at, s.token_position);
}

void store_const_block_buffer() {
  ConstBlockBuffer& b = const_block_buffer();
  if (!b.block) return;
  uint32_t head = 0;
  // Each record links to the one stored before it, so the list runs backwards: fixups 1, 2, 3 are
  // reached as 3, 2, 1.
  for (const TypedConstFixup& f : b.fixups) {
    uint32_t at = image_alloc_top(fx::SIZE);
    Image& img = cimg();
    img.put_u8(at + fx::TAG, f.tag);
    img.put_u32(at + fx::NEXT, head);
    img.put_u32(at + fx::OFFS, f.offs);
    store_ref(img, at + fx::SEG_OFFS, f.target);
    img.put_u16(at + fx::SLOT, 0);
    head = at;
  }
  CodeGen::store_code_block(b.block, head, b.bytes.data(), static_cast<uint32_t>(b.bytes.size()));
  b = ConstBlockBuffer{};
}

// ---- section loop ----------------------------------------------------------------------------

void decl_section_loop() {
  ScanState& s = scan();
  for (;;) {
    switch (s.kind) {
      case TK_LABEL: parse_label_section(); break;
      case TK_CONST: parse_const_section(); break;
      case TK_TYPE: parse_type_section(); break;
      case TK_VAR: parse_var_section(); break;
      case TK_PROCEDURE:
        next_token();
        decl_procedure_header(parse_procedure_type, idf::F_ROUTINE, 0);
        break;
      case TK_FUNCTION:
        next_token();
        decl_procedure_header(parse_function_type, idf::F_ROUTINE, 0);
        break;
      case TK_CONSTRUCTOR:
        next_token();
        decl_procedure_header(parse_method_procedure_heading, idf::F_ROUTINE, idf::F_CONSTRUCTOR);
        break;
      case TK_DESTRUCTOR:
        next_token();
        decl_procedure_header(parse_procedure_type, idf::F_ROUTINE, idf::F_DESTRUCTOR);
        break;
      case TK_EXPORTS: decl_exports_section(); break;
      default:
        if (ident_is("OVERLOAD")) {
          decl_overload();
          break;
        }
        return;
    }
  }
}

void decl_parse_declaration_part() {
  decl_section_loop();
  // Checked only after the last section, since the body of a forward routine may follow in any of
  // them.
  check_forward_declarations();
}

}  // namespace orvpc
