// Routine declarations: headings, directives, EXTERNAL imports, method
// bodies, procedure literals, and the EXPORTS and OVERLOAD clauses.
#include <cstring>
#include <strings.h>

#include "codegen/code_gen.h"
#include "decl.h"
#include "statements.h"
#include "expr_parse.h"
#include "ident.h"
#include "link/omf_import.h"
#include "objects.h"
#include "parse_util.h"
#include "report.h"
#include "scanner.h"
#include "type_parser.h"
#include "types.h"

namespace orvpc {

namespace {

// Turns routine declarations into identifier entries and routine records in the unit's image, and
// compiles the bodies that follow them. A heading is first matched to a declared method, an
// earlier declaration or a new name; directives then decide whether it is imported, left pending
// or given a body. The body-pending flag in the record ties the passes together, because a later
// heading completes only a record that still carries it. Bodies and procedure literals share one
// compile step, which puts back the surrounding generator and parser state. Export and overload
// clauses add further records that refer to routines already declared.
constexpr const char* decl_module = "DECL";
// Method headings compare these two bits of the declared member with the kind the caller passes,
// so a constructor body cannot complete a plain method, nor the reverse.
constexpr uint32_t CTOR_DTOR = idf::F_CONSTRUCTOR | idf::F_DESTRUCTOR;

using parse::expected;
using parse::ident_is;
using parse::own_unit;
using parse::require;
using parse::skip;

bool in_interface_part() { return cur_image().chunks_on; }

// The identifier at the current token as written in the source.
std::string spelled_identifier() {
  const ScanState& s = scan();
  // The source text is used only when the whole identifier lies inside the current buffer;
  // otherwise the scanner's own copy of the name is returned.
  if (s.token_start && s.token_start >= s.buf_start && s.token_start + s.ident_len <= s.buf_end)
    return std::string(reinterpret_cast<const char*>(s.token_start), s.ident_len);
  return current_identifier();
}

// An entry's name as written where it was declared, when that source is
// the one being read; else its upper-case name.
std::string declared_spelling(const Image& img, uint32_t e) {
  std::string name = img.cstr(e + idf::NAME);
  const ScanState& s = scan();
  uint32_t pos = img.u32(e + idf::NAME_POS);
  // Buffer positions mean something only for an entry of this image that came from the source file
  // being read now; position 0 means that none was recorded.
  if (&img != cur_image().img || img.u32(e + idf::SOURCE_FILE) != scope().source_file || pos == 0)
    return name;
  // Positions count from 1, so position 1 is the first byte of the buffer.
  const uint8_t* p = s.buf_start + (pos - 1);
  if (!s.buf_start || p < s.buf_start || p + name.size() > s.buf_end) return name;
  std::string text(reinterpret_cast<const char*>(p), name.size());
  // The bytes are accepted only if they equal the name apart from case, so a position that points
  // at other text falls back to the stored name.
  return strcasecmp(text.c_str(), name.c_str()) == 0 ? text : name;
}

// Call this only after a successful lookup, because it reads through the image pointer which that
// lookup left behind.
uint32_t found_flags() {
  const LastLookup& ll = last_lookup();
  return ll.img->u32(ll.offs + idf::FLAGS);
}

// A constant string expression as text.
std::string parse_const_string() {
  expr v = expr_parse_const_of_type(system_ref(sys::STRING));
  // The first byte is the length and the text follows it. A length of 3 needs 4 bytes, one word,
  // and passes as 3 < 4; a length of 4 needs a second word.
  const uint8_t* b = expr_value_bytes(v);
  uint32_t len = b[0];
  FE_ASSERT(len < 4 * expr_word_count(v), decl_module);
  return std::string(reinterpret_cast<const char*>(b + 1), len);
}

int32_t parse_longint_constant() {
  return expr_const_int_value(expr_parse_const_of_type(system_ref(sys::LONGINT)));
}

// A new routine record linked into the unit's routine list.
uint32_t new_routine_record(uint32_t identifier) {
  uint32_t r = image_alloc_zeroed(pd::SIZE);
  Image& img = cimg();
  // The list head is the PREV field of the initialization routine's record inside the image
  // header. New records go in front: after A and then B, the head leads to B, and B to A.
  uint32_t newest = hdr::INIT_ROUTINE + pd::PREV;
  img.put_u32(r + pd::PREV, img.u32(newest));
  img.put_u32(newest, r);
  img.put_u32(r + pd::IDENT, identifier);
  return r;
}

// Replaces the calling convention of a routine's own procedure type.
void set_convention(EntryRef type, uint32_t word) {
  // A type of another unit, or an empty reference, is left untouched. For an own type the whole
  // attribute word is replaced, not merged, so the last convention directive wins.
  if (type.unit != own_unit() || !type.offs) return;
  cimg().put_u32(type.offs + pt::ATTRIBUTES, word);
}

uint32_t attributes_of(EntryRef type) { return type_image(type).u32(type.offs + pt::ATTRIBUTES); }

// Declaration being parsed.
struct Routine {
  uint32_t pos = 0;
  // Source spelling of the name; it becomes the imported name when a DLL import gives no NAME of
  // its own.
  std::string spelled;
  uint32_t identifier = 0;  // entry in the current image
  uint32_t record = 0;      // its proc_def
  EntryRef type;
  // Stays empty for ordinary routines, and compile_body then leaves the current object as it is.
  EntryRef object_type;     // method bodies
};

// An entry of the unit's interface part, seen from its implementation. The
// body's heading leaves such entries as the interface made them, so the
// interface compares equal to the next compile of the same source.
bool in_interface_part(uint32_t entry) {
  // Interface entries occupy the image below the header size plus the interface size, so comparing
  // offsets is enough. While the interface itself is being parsed the answer is false.
  return !cur_image().chunks_on && entry < hdr::SIZE + cimg().u32(hdr::IFACE_SIZE);
}

// Step 3: Object.Method body outside the object type.
void method_body_heading(Routine& r, heading_parser parse_heading, uint32_t bits) {
  ScanState& s = scan();
  const LastLookup& ll = last_lookup();
  EntryRef object = rebase_ref(ll.unit, load_ref(*ll.img, ll.offs + idf::TYPE));
  // Only an object type declared in this unit can receive a method body here. The steps below use
  // the result unchecked and rely on fe_fail not returning.
  if (ll.img != cur_image().img || object.unit != own_unit() || type_kind(object) != TYPE_OBJECT)
    fe_fail(r.pos, "type identifier not allowed");
  next_token();
  skip(TK_DOT);
  require(TK_IDENT);
  uint32_t member_pos = s.token_position;
  r.spelled = spelled_identifier();
  uint32_t m = object_find_own_member(object);
  Image& img = cimg();
  uint32_t routine = m ? img.u32(m + mbr::ROUTINE) : 0;
  // The member must be a routine whose body is still pending, so a second body for the same method
  // is rejected here.
  if (!m || !(img.u32(m + mbr::FLAGS) & mbr::F_ROUTINE) || !routine || !(img.u8(routine) & pd::F_BODY_PENDING))
    fe_fail(member_pos, "method identifier required");
  next_token();
  uint32_t mflags = img.u32(m + mbr::FLAGS);
  EntryRef mtype = load_ref(img, m + mbr::TYPE);
  // With `procedure T.Run;` the parameters are not repeated: the declared type is taken over and
  // only the constructor or destructor kind is compared.
  if (s.kind == TK_SEMI) {
    if ((mflags & CTOR_DTOR) != bits) fe_error(member_pos, "procedure headers must be same");
    r.type = mtype;
  } else {
    EntryRef t = parse_heading();
    // The declared convention is copied first, so a body heading that does not repeat it is
    // compared, and later compiled, with the convention of the declaration.
    set_convention(t, attributes_of(mtype));
    if ((mflags & CTOR_DTOR) != bits || !proc_types_equal(false, mtype, t, 0))
      fe_error(member_pos, "procedure headers must be same");
    if (!in_interface_part(m)) store_ref(cimg(), m + mbr::TYPE, t);
    r.type = t;
  }
  r.identifier = m;
  r.record = routine;
  r.object_type = object;
  // A record that already names its identifier keeps it.
  if (!cimg().u32(routine + pd::IDENT)) cimg().put_u32(routine + pd::IDENT, m);
}

// Step 4: a routine declared before in this scope (FORWARD).
void earlier_declaration(Routine& r, heading_parser parse_heading) {
  ScanState& s = scan();
  // The offset, name and hash are taken before next_token, which replaces the scanner's current
  // identifier.
  uint32_t first = last_lookup().offs;
  std::string name = current_identifier();
  uint32_t hash = s.hash;
  next_token();
  Image& img = cimg();
  if (s.kind == TK_SEMI) {
    // Without a repeated heading there is nothing to compare, so the entry found by the lookup is
    // taken directly.
    r.identifier = first;
  } else {
    EntryRef t = parse_heading();
    uint32_t steps = 0;
    // Entries of the current scope lie above scope_start, so the walk along the hash bucket ends
    // at the first older one. The step count, limited by the image size, stops a chain that loops.
    for (uint32_t e = img.u32(hdr::BUCKETS + 4 * hash); e > scope().scope_start && ++steps < img.top();
         e = img.u32(e + idf::BUCKET_NEXT)) {
      if (img.cstr(e + idf::NAME) != name || !(img.u32(e + idf::FLAGS) & idf::F_ROUTINE)) continue;
      // Entries that already have a body are passed over. Among several pending routines of one
      // name, the first in the chain with an equal heading is completed.
      if (!proc_is_forward(EntryRef{e, own_unit()})) continue;
      EntryRef old = load_ref(img, e + idf::TYPE);
      uint8_t k = type_kind(old);
      if (k != TYPE_PROC && k != TYPE_FUNC) continue;
      set_convention(t, attributes_of(old));
      if (proc_types_equal(false, old, t, 0)) {
        r.identifier = e;
        break;
      }
    }
    if (!r.identifier) fe_fail(r.pos, "procedure headers must be same");
    r.type = t;
    if (!in_interface_part(r.identifier)) store_ref(img, r.identifier + idf::TYPE, t);
  }
  r.record = img.u32(r.identifier + idf::ROUTINE);
  // The type is still empty only in the short form without a heading; it then comes from the
  // declaration.
  if (!r.type.offs) r.type = load_ref(img, r.identifier + idf::TYPE);
}

// Step 5: a new routine.
void new_routine(Routine& r, heading_parser parse_heading, uint32_t bits) {
  ScanState& s = scan();
  // Constructors and destructors exist only as methods, so a heading of that kind whose name is
  // not a known object type is an error.
  if (bits) fe_fail(r.pos, "type identifier required");
  std::string name = current_identifier();
  next_token();
  // The heading is read before the name is entered, so the routine's own name is not yet visible
  // inside its parameter list.
  EntryRef t = parse_heading();
  const char* saved_ident = s.ident;
  uint32_t saved_len = s.ident_len, saved_hash = s.hash, saved_pos = s.token_position;
  // The scanner has already moved past the heading, but the insert routines take the name and
  // position from it. Both are lent to it for the insertion and the real current token is put back
  // afterwards.
  set_current_identifier(name.c_str());
  s.token_position = r.pos;
  // These names may be declared repeatedly in one scope, one routine per type handled, so they are
  // inserted without the duplicate check of a normal declaration.
  bool many = name == "__CONVERT" || name == "__WRITER" || name == "__READER";
  uint32_t e = many ? insert_identifier() : declare_identifier();
  s.ident = saved_ident;
  s.ident_len = saved_len;
  s.hash = saved_hash;
  s.token_position = saved_pos;
  uint32_t rec = new_routine_record(e);
  Image& img = cimg();
  img.put_u32(e + idf::FLAGS, idf::F_ROUTINE);
  img.put_u8(e + idf::LEVEL, static_cast<uint8_t>(frame_state().level));
  img.put_u32(e + idf::ROUTINE, rec);
  store_ref(img, e + idf::TYPE, t);
  r.identifier = e;
  r.record = rec;
  r.type = t;
}

// Stops at the first word that is not one of these directives without consuming it, so the caller
// can still test for EXTERNAL, FORWARD or the start of a body. EXPORT is accepted and changes
// nothing here.
void heading_directives(Routine& r) {
  ScanState& s = scan();
  for (;;) {
    uint32_t pos = s.token_position;
    if (ident_is("NEAR")) fe_warning(pos, "NEAR option ignored");
    else if (ident_is("FAR")) fe_warning(pos, "FAR option ignored");
    else if (ident_is("STDCALL")) set_convention(r.type, attr::STDCALL);
    else if (ident_is("CDECL")) set_convention(r.type, attr::CDECL);
    else if (!ident_is("EXPORT")) return;
    next_token();
    skip(TK_SEMI);
  }
}

bool sixteen_bit(const Routine& r) { return (attributes_of(r.type) & attr::SIXTEEN_BIT) != 0; }

// Bound later against the unit's object files.
void bind_object_symbol(const Routine& r, const std::string& symbol) {
  obj_add_external(symbol, EntryRef{r.identifier, own_unit()}, r.pos);
}

// At least one character must precede the extension: `a.dll` has 5 characters and passes, `.dll`
// alone has 4 and does not.
bool names_dll(const std::string& text) {
  return text.size() > 4 && strcasecmp(text.c_str() + text.size() - 4, ".dll") == 0;
}

// `EXTERNAL;` and `EXTERNAL 'sym';` bind to an object file symbol. `EXTERNAL 'x.dll';`, or any
// string followed by NAME or INDEX, makes a DLL import.
void external_directive(Routine& r) {
  ScanState& s = scan();
  Image& img = cimg();
  // An imported routine gets no body in the source, so it must not stay pending.
  uint8_t flags = img.u8(r.record + pd::FLAGS) & ~pd::F_BODY_PENDING;
  if (sixteen_bit(r)) flags |= pd::F_16BIT;
  img.put_u8(r.record + pd::FLAGS, flags);
  uint32_t pos = s.token_position;
  next_token();
  if (s.kind == TK_SEMI) {
    if (sixteen_bit(r)) fe_error(pos, "16 bit calling sequence allowed only for DLL import");
    bind_object_symbol(r, cimg().cstr(r.identifier + idf::NAME));
  } else {
    std::string dll = parse_const_string();
    if (ident_is("INDEX")) {
      next_token();
      int32_t n = parse_longint_constant();
      uint32_t name = heap_strdup(dll.c_str());
      Image& im = cimg();
      im.put_u8(r.record + pd::FLAGS, im.u8(r.record + pd::FLAGS) | pd::F_BY_ORDINAL);
      im.put_u32(r.record + pd::DLL_NAME, name);
      // BLOCK holds the ordinal itself here, but the offset of the imported name in the other DLL
      // form; the flag set with it tells readers which one it is.
      im.put_u32(r.record + pd::BLOCK, static_cast<uint32_t>(n));
    } else if (ident_is("NAME") || names_dll(dll)) {
      std::string imported = r.spelled;
      if (ident_is("NAME")) {
        next_token();
        imported = parse_const_string();
      }
      uint32_t dll_at = heap_strdup(dll.c_str());
      uint32_t name_at = heap_strdup(imported.c_str());
      Image& im = cimg();
      im.put_u8(r.record + pd::FLAGS, im.u8(r.record + pd::FLAGS) | pd::F_BY_NAME);
      im.put_u32(r.record + pd::DLL_NAME, dll_at);
      im.put_u32(r.record + pd::BLOCK, name_at);
    } else {
      // Without INDEX, NAME or a DLL extension, the string is the symbol to look for in the object
      // files.
      bind_object_symbol(r, dll);
    }
  }
  skip(TK_SEMI);
}

uint32_t body_directives(Routine& r) {
  ScanState& s = scan();
  uint32_t options = 0;
  for (;;) {
    uint32_t pos = s.token_position;
    if (ident_is("CODE")) options |= routine_opt::CODE;
    else if (ident_is("ASSEMBLER")) options |= routine_opt::ASSEMBLER;
    else if (ident_is("INTERRUPT")) {
      // INTERRUPT is kept twice: as an option for compiling this body and as a flag in the record,
      // which outlasts the compilation.
      options |= routine_opt::INTERRUPT;
      cimg().put_u8(r.record + pd::FLAGS, cimg().u8(r.record + pd::FLAGS) | pd::F_INTERRUPT);
    } else if (ident_is("NEAR")) fe_warning(pos, "NEAR option ignored");
    else if (ident_is("FAR")) fe_warning(pos, "FAR option ignored");
    else if (!ident_is("EXPORT")) return options;
    next_token();
    skip(TK_SEMI);
  }
}

// Steps 13 to 15: the body with the generator state saved around it.
void compile_body(uint32_t coor, uint32_t record, EntryRef object_type, EntryRef identifier, EntryRef type,
                  uint32_t options, uint8_t alignment) {
  CodeGen& gen = code_generator();
  // The destructor puts everything back on each way out, including an exception. The snapshots
  // must be taken before begin_routine switches the generator to the new routine.
  struct Saved {
    CodeGen& gen;
    CodeGenState state = gen.save();
    LastLookup lookup = last_lookup();
    EntryRef object = expr_state().current_object;
    uint32_t object_context = decl_state().object_context;
    uint32_t pool = expr_pool_mark();
    bool keep_pool;
    ~Saved() {
      gen.restore(state);
      last_lookup() = lookup;
      expr_state().current_object = object;
      decl_state().object_context = object_context;
      // Expression nodes made in the body are released unless the caller asked to keep the pool.
      if (!keep_pool) expr_pool_release(pool);
    }
  } saved{gen, gen.save(), last_lookup(), expr_state().current_object, decl_state().object_context,
          expr_pool_mark(), (options & routine_opt::KEEP_POOL) != 0};
  uint32_t block = CodeGen::new_block_record(cb::F_CODE, alignment);
  gen.begin_routine(record, block);
  // A routine without an object type of its own leaves the context alone, so one nested in a
  // method still sees the enclosing object.
  if (object_type.offs) {
    FE_ASSERT(object_type.unit == own_unit(), decl_module);
    expr_state().current_object = object_type;
    decl_state().object_context = object_type.offs;
  }
  // KEEP_POOL concerns only the cleanup in this function and is removed before the options go
  // further.
  compile_routine(coor, object_type, identifier, type, options & ~routine_opt::KEEP_POOL);
  gen.jumps.jumps_resolve();
  print_routine_listing_if_asked();
  gen.finish_routine_code();
}

// The name alone again for a routine that has its body already: a second
// body would silently replace the first, so it is declared anew (and
// reported as a duplicate).
bool repeated_body() {
  const LastLookup& ll = last_lookup();
  if (proc_is_forward(EntryRef{ll.offs, own_unit()})) return false;
  // Looks one token ahead and rewinds. For a routine that has a body, a second `procedure P;`
  // gives true, while `procedure P(x: LONGINT);` gives false and goes on to the comparison of
  // headings.
  ScannerMark m = scanner_save_state();
  bool semi = next_token() == TK_SEMI;
  scanner_restore_state(m);
  return semi;
}

}  // namespace

void decl_procedure_header(heading_parser parse_heading, uint32_t kind, uint32_t bits) {
  ScanState& s = scan();
  (void)kind;
  decl_state().block_has_routines = true;
  Routine r;
  r.pos = s.token_position;
  require(TK_IDENT);
  r.spelled = spelled_identifier();
  bool iface = in_interface_part();
  // Only a name in the current scope of this unit counts. A match through a WITH statement or in
  // another unit's image leads to a new declaration instead.
  bool found = lookup_in_current_scope_skip() && !last_lookup().with_hit && last_lookup().img == cur_image().img;
  // The interface part holds no bodies, so there a name already found still goes to new_routine,
  // whose declaration step deals with duplicates.
  if (found && !iface && (found_flags() & idf::F_TYPE)) method_body_heading(r, parse_heading, bits);
  else if (found && !iface && (found_flags() & idf::F_ROUTINE) && !repeated_body()) earlier_declaration(r, parse_heading);
  else new_routine(r, parse_heading, bits);

  skip(TK_SEMI);
  Image& img = cimg();
  if (iface) {
    // Interface routines start as pending so that the implementation part can complete them;
    // EXTERNAL clears the mark again.
    img.put_u8(r.record + pd::FLAGS, img.u8(r.record + pd::FLAGS) | pd::F_BODY_PENDING);
    if (decl_builtin_binding(r.identifier)) skip(TK_SEMI);
  }
  heading_directives(r);
  if (ident_is("EXTERNAL")) {
    external_directive(r);
    return;
  }
  if (iface) return;
  // FORWARD is taken only if the routine is not pending yet, so it cannot be given again for a
  // declaration that still waits for its body.
  if (ident_is("FORWARD") && !(cimg().u8(r.record + pd::FLAGS) & pd::F_BODY_PENDING)) {
    next_token();
    skip(TK_SEMI);
    cimg().put_u8(r.record + pd::FLAGS, cimg().u8(r.record + pd::FLAGS) | pd::F_BODY_PENDING);
    return;
  }
  // The mark goes before the body is compiled, so that declarations met from here on no longer see
  // this routine as waiting for one.
  cimg().put_u8(r.record + pd::FLAGS, cimg().u8(r.record + pd::FLAGS) & ~pd::F_BODY_PENDING);
  uint32_t options = body_directives(r);
  // Imports have returned by now, so a routine that gets here has a body, and the 16-bit
  // convention is not available to it.
  if (sixteen_bit(r)) fe_error(r.pos, "16 bit calling sequence allowed only for DLL import");
  compile_body(r.pos, r.record, r.object_type, EntryRef{r.identifier, own_unit()}, r.type, options, 16);
  skip(TK_SEMI);
}

EntryRef decl_procedure_literal(heading_parser parse_heading, EntryRef formal_type, uint32_t options) {
  ScanState& s = scan();
  uint32_t coor = s.token_position;
  EntryRef type = formal_type;
  // The heading of a literal is optional. If one is written it must equal the formal type; on a
  // mismatch the error is reported and compilation goes on with the formal type.
  if (s.kind == TK_LPAREN || s.kind == TK_COLON) {
    uint32_t pos = s.token_position;
    EntryRef t = parse_heading();
    if (!proc_types_equal(false, formal_type, t, 0)) fe_error(pos, "procedure headers must be same");
    else type = t;
  }
  skip(TK_SEMI);
  return decl_compile_procedure_literal(type, coor, options);
}

EntryRef decl_compile_procedure_literal(EntryRef proc_type, uint32_t coor, uint32_t options) {
  ScanState& s = scan();
  // The record has no identifier and is not linked into the unit's routine list, so the reference
  // returned at the end is the way to reach it.
  uint32_t record = image_alloc_zeroed(pd::SIZE);
  uint32_t body = options & routine_opt::KEEP_POOL;
  for (;;) {
    uint32_t pos = s.token_position;
    if (ident_is("CODE")) body |= routine_opt::CODE;
    else if (ident_is("ASSEMBLER")) body |= routine_opt::ASSEMBLER;
    else if (ident_is("INTERRUPT")) {
      body |= routine_opt::INTERRUPT;
      cimg().put_u8(record + pd::FLAGS, cimg().u8(record + pd::FLAGS) | pd::F_INTERRUPT);
    } else if (ident_is("NEAR")) fe_warning(pos, "NEAR option ignored");
    else if (ident_is("FAR")) fe_warning(pos, "FAR option ignored");
    else if (ident_is("STDCALL")) set_convention(proc_type, attr::STDCALL);
    else if (ident_is("CDECL")) set_convention(proc_type, attr::CDECL);
    else if (ident_is("PASCAL")) set_convention(proc_type, attr::PASCAL);
    else if (!ident_is("EXPORT")) break;
    next_token();
    skip(TK_SEMI);
  }
  // Checked after the directives, since a convention directive may have replaced the attribute
  // word.
  if (attributes_of(proc_type) & attr::SIXTEEN_BIT)
    fe_error(coor, "16 bit calling sequence allowed only for DLL import");
  compile_body(coor, record, EntryRef{}, EntryRef{}, proc_type, body, 4);
  return EntryRef{record, own_unit()};
}

void proc_clear_forward(EntryRef identifier) {
  Image* img = image_of_ref(identifier);
  // A reference that yields no image is taken to mean the one being compiled.
  if (!img) img = cur_image().img;
  FE_ASSERT(img->u32(identifier.offs + idf::FLAGS) & idf::F_ROUTINE, decl_module);
  uint32_t r = img->u32(identifier.offs + idf::ROUTINE);
  img->put_u8(r + pd::FLAGS, img->u8(r + pd::FLAGS) & ~pd::F_BODY_PENDING);
}

// ---- EXPORTS --------------------------------------------------------------------------------

void decl_exports_section() {
  ScanState& s = scan();
  next_token();
  for (;;) {
    uint32_t pos = s.token_position;
    require_defined_identifier();
    // A copy is needed: the constant expressions after INDEX or NAME can look up other identifiers
    // and overwrite the shared result before the routine is stored.
    LastLookup ll = last_lookup();
    if (!(ll.img->u32(ll.offs + idf::FLAGS) & idf::F_ROUTINE)) fe_fail(pos, "procedure indetifier required");
    // The default export name follows the case used in the declaration when that text can still be
    // read.
    std::string name = declared_spelling(*ll.img, ll.offs);
    next_token();
    bool by_ordinal = false;
    int32_t ordinal = 0;
    if (ident_is("INDEX")) {
      next_token();
      ordinal = parse_longint_constant();
      by_ordinal = true;
    } else if (ident_is("NAME")) {
      next_token();
      name = parse_const_string();
    }
    // An ordinal record has a fixed size, while a name record grows with its text: `Run` gives 21
    // + 3 = 24 bytes and `Start` gives 26.
    uint32_t size = by_ordinal ? 24 : 21 + static_cast<uint32_t>(name.size());
    uint32_t rec = image_alloc_zeroed(size);
    Image& img = cimg();
    // Records are pushed in front, so `EXPORTS A, B` is later walked as B, then A.
    img.put_u32(rec + ex::NEXT, img.u32(hdr::EXPORTS));
    img.put_u32(rec + ex::POSITION, pos);
    img.put_u32(rec + ex::KIND, by_ordinal ? ex::KIND_ORDINAL : ex::KIND_NAME);
    store_ref(img, rec + ex::ROUTINE, EntryRef{ll.offs, ll.unit});
    if (by_ordinal) img.put_u32(rec + ex::VALUE, static_cast<uint32_t>(ordinal));
    else img.put_bytes(rec + ex::VALUE, name.data(), static_cast<uint32_t>(name.size()));
    img.put_u32(hdr::EXPORTS, rec);
    if (s.kind != TK_COMMA) break;
    next_token();
  }
  skip(TK_SEMI);
}

// ---- OVERLOAD -------------------------------------------------------------------------------

const op_head* decl_operator_chain(uint8_t token) {
  switch (token) {
    case TK_PLUS: case TK_MINUS: case TK_STAR: case TK_SLASH: case TK_EQ: case TK_NE: case TK_LT:
    case TK_GT: case TK_LE: case TK_GE: case TK_AND: case TK_OR: case TK_XOR: case TK_NOT:
    case TK_DIV: case TK_MOD: case TK_SHL: case TK_SHR: case TK_IN: case TK_PLUS_ASSIGN:
    case TK_MINUS_ASSIGN: case TK_STAR_ASSIGN: case TK_SLASH_ASSIGN:
      // Only the tokens listed can be overloaded; for others the null result lets the caller try a
      // plain identifier.
      return op_head_of(token);
    default:
      return nullptr;
  }
}

namespace {

// A defined routine identifier at the current token (overload entries
// passed over); false when there is none.
bool lookup_routine() {
  if (scan().kind != TK_IDENT || !lookup_identifier()) return false;
  // Overload entries only refer to a routine, so the search moves on to the next entry of that
  // name. The step limit ends a chain that loops.
  for (uint32_t steps = 0; found_flags() & idf::F_OVERLOAD; ++steps)
    if (steps > 65536 || !lookup_identifier_next()) return false;
  return (found_flags() & idf::F_ROUTINE) != 0;
}

// Also stops at the end of the source, so a missing semicolon cannot keep the loop running.
void skip_to_semicolon() {
  ScanState& s = scan();
  while (s.kind != TK_SEMI && s.kind != TK_EOF) next_token();
}

// The overload entry `name` for the routine the last lookup found.
void add_overload_entry(const std::string& name, uint32_t pos) {
  LastLookup ll = last_lookup();
  EntryRef type = type_of_last_lookup();
  uint32_t record = ll.img->u32(ll.offs + idf::ROUTINE);
  ScanState& s = scan();
  const char* saved_ident = s.ident;
  uint32_t saved_len = s.ident_len, saved_hash = s.hash, saved_pos = s.token_position;
  // As for a new routine, the scanner briefly carries the overloaded name and its position for the
  // insertion.
  set_current_identifier(name.c_str());
  s.token_position = pos;
  uint32_t e = insert_identifier();
  s.ident = saved_ident;
  s.ident_len = saved_len;
  s.hash = saved_hash;
  s.token_position = saved_pos;
  Image& img = cimg();
  // The entry has no routine record of its own; it shares that of the target, so one routine can
  // be reached under several names.
  img.put_u32(e + idf::FLAGS, idf::F_OVERLOAD);
  img.put_u8(e + idf::LEVEL, static_cast<uint8_t>(frame_state().level));
  store_ref(img, e + idf::TYPE, type);
  img.put_u32(e + idf::ROUTINE, record);
  // A record offset is valid only within its own unit's image, so the unit is stored beside it.
  img.put_u32(e + idf::ROUTINE_UNIT, ll.unit);
  if (ll.img == cur_image().img && record && !img.u32(record + pd::IDENT)) img.put_u32(record + pd::IDENT, ll.offs);
  // The lookup result is put back because decl_overload next asks for the type of the target
  // routine.
  last_lookup() = ll;
}

// Reads past the overloaded name and `=` and looks the routine up; false
// (with the declaration skipped) when there is none.
bool overload_target() {
  ScanState& s = scan();
  next_token();
  skip(TK_EQ);
  if (lookup_routine()) return true;
  fe_error(s.token_position, "procedure identifier required");
  // The rest of the declaration, semicolon included, is consumed here, so callers return at once
  // when the result is false. On success the routine name is still the current token.
  skip_to_semicolon();
  skip(TK_SEMI);
  return false;
}

}  // namespace

void decl_overload() {
  ScanState& s = scan();
  next_token();
  uint32_t pos = s.token_position;
  if (const op_head* head = decl_operator_chain(s.kind)) {
    if (!overload_target()) return;
    // The entry goes in under the operator's text, the name by which user operators are searched.
    add_overload_entry(head->text, pos);
    EntryRef type = type_of_last_lookup();
    uint32_t n = type_image(type).u32(type.offs + pt::PARAM_COUNT);
    // The limit of 32 is tested first because a wider shift is undefined. With a mask of 6, two
    // parameters give 4 & 6, which is accepted; three give 8 & 6 = 0, an error.
    if (n >= 32 || !(head->arity_mask & (1u << n)))
      fe_error(pos, "Invalid arguments number for operator %s", head->text);
  } else if (s.kind == TK_IDENT) {
    // The name is copied before overload_target reads on and replaces the current identifier.
    std::string name = current_identifier();
    if (!overload_target()) return;
    add_overload_entry(name, pos);
  } else {
    fe_fail(pos, "Invalid overloading");
  }
  next_token();
  skip(TK_SEMI);
}

}  // namespace orvpc
