// OBJECT types: sections, fields, methods with their slots and dynamic
// numbers, member lookups, and the VMT with its dispatch routine.
#include "objects.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "codegen/code_gen.h"
#include "expr_parse.h"
#include "ident.h"
#include "parse_util.h"
#include "report.h"
#include "scanner.h"
#include "type_parser.h"
#include "types.h"

namespace orvpc {

LastMember& last_member() {
  static LastMember m;
  return m;
}

namespace objects_detail {

bool inside_routine() { return scope().scope_start != 0; }

// Links the entry through the image offset in *append_link, then moves that offset to the new
// entry's NEXT word, so the chain keeps declaration order. The name comes from the scanner, so
// callers must run this before they read the next token.
uint32_t new_member(uint32_t* append_link) {
  const ScanState& s = scan();
  uint32_t size = mbr::size_for(s.ident_len);
  uint32_t m = image_alloc_top(size);
  Image& img = cimg();
  img.zero(m, size);
  img.put_bytes(m + mbr::NAME, s.ident, s.ident_len);
  img.put_u32(m + mbr::SOURCE_FILE, scope().source_file);
  // The position is stored relative to the scanner's base: token 1040 with base 1000 is kept as
  // 40. declaration_position adds the base back for a member of the source file being read.
  img.put_u32(m + mbr::POS, s.token_position ? s.token_position - s.pos_base : 0);
  img.note_position_field(m + mbr::POS);
  img.put_u32(*append_link, m);
  *append_link = m + mbr::NEXT;
  return m;
}

// The symbol's IDENT points at the member and the member's ROUTINE at the symbol. object_build_vmt
// later reads that ROUTINE word to know which routine a slot must address.
uint32_t new_method_symbol(uint32_t owner_type, uint32_t member, bool body_pending) {
  uint32_t r = image_alloc_zeroed(pd::SIZE);
  Image& img = cimg();
  if (body_pending) img.put_u8(r + pd::FLAGS, pd::F_BODY_PENDING);
  img.put_u32(r + pd::OBJECT_TYPE, owner_type);
  img.put_u32(r + pd::IDENT, member);
  img.put_u32(member + mbr::ROUTINE, r);
  return r;
}

uint32_t declaration_position(const Image& img, uint32_t member) {
  uint32_t pos = img.u32(member + mbr::POS);
  if (&img == cur_image().img && img.u32(member + mbr::SOURCE_FILE) == scope().source_file)
    pos += scan().pos_base;
  return pos;
}

// The reference is read in the words of the member's own image, so it has to be rebased before
// code working in the current image can compare or follow it.
EntryRef member_type(const LastMember& m) {
  return rebase_ref(m.unit, load_ref(*m.img, m.offs + mbr::TYPE));
}

std::string type_name(EntryRef t) {
  const Image& img = type_image(t);
  uint32_t id = img.u32(t.offs + td::NAME_ID);
  return id ? img.cstr(id + idf::NAME) : std::string();
}

// Only the pointer is saved, not the characters, so the identifier's text must stay in place for
// as long as the keeper lives.
IdentifierKeep::IdentifierKeep()
    : ident(scan().ident), len(scan().ident_len), hash(scan().hash) {}
IdentifierKeep::~IdentifierKeep() {
  scan().ident = ident;
  scan().ident_len = len;
  scan().hash = hash;
}

// `end_offset` is the offset just past the patched dword, not its start: a slot at 12 is passed as
// 16. The new record points to the old head, and the target's offset must fit in 24 bits.
uint32_t add_image_fixup(uint32_t* head, uint8_t tag, uint32_t end_offset, EntryRef target) {
  FE_ASSERT(target.offs <= 0xFFFFFF, objects_module);
  uint32_t f = image_alloc_top(fx::SIZE);
  Image& img = cimg();
  img.zero(f, fx::SIZE);
  img.put_u8(f + fx::TAG, tag);
  img.put_u32(f + fx::NEXT, *head);
  img.put_u32(f + fx::OFFS, end_offset);
  store_ref(img, f + fx::SEG_OFFS, target);
  *head = f;
  return f;
}

// Keeps the code buffer of the routine being compiled as it was.
struct CodeBufferKeep {
  CodeGen& g = code_generator();
  // Initialised from `g`, so it has to stay declared after it.
  CodeBufferState saved = g.code.save();
  ~CodeBufferKeep() { g.code.restore(saved); }
};

// The routine under construction shares one code buffer with the caller's, so the new code is
// started as a separate block, copied into the image, and dropped when `keep` restores the buffer.
// The result refers to the routine symbol, not to the code block.
EntryRef emit_own_routine(const std::function<void(CodeGen&)>& body) {
  uint32_t proc = image_alloc_zeroed(pd::SIZE);
  uint32_t block = CodeGen::new_block_record(cb::F_CODE, 4);
  cimg().put_u32(proc + pd::BLOCK, block);
  CodeBufferKeep keep;
  CodeGen& g = keep.g;
  g.code.begin_block();
  body(g);
  uint32_t fixups = g.store_fixups();
  // This is a view into the shared buffer, so it must be stored before `keep` goes out of scope.
  std::span<const uint8_t> bytes = g.code.block();
  CodeGen::store_code_block(block, fixups, bytes.data(), static_cast<uint32_t>(bytes.size()));
  return own_ref(proc);
}

void emit_bytes(CodeGen& g, std::initializer_list<uint8_t> bytes) {
  g.code.reserve(bytes.size(), scan().token_position);
  for (uint8_t b : bytes) g.code.put8(b);
}

void emit_dword(CodeGen& g, uint32_t v) {
  g.code.reserve(4, scan().token_position);
  g.code.put32(v);
}

entry_ref cg_ref(EntryRef r) { return entry_ref{r.offs, r.unit}; }

}  // namespace objects_detail

using namespace objects_detail;

namespace {

// Object being parsed; nested object types save and restore it.
struct ObjectState {
  EntryRef object;
  uint32_t append_link = 0;
  // Also the offset of the next field: it starts at the ancestor's size and grows with fields, the
  // VMT pointer and the interface pointers.
  uint32_t size = 0;  // current instance size
  bool packed = true;
  // Set once this type has a VMT block of its own. HAS_VMT differs: it can be inherited, and says
  // that the instance already has a VMT pointer field.
  bool vmt_needed = false;
  uint32_t section = 0;  // 0 PUBLIC, F_PRIVATE
};
ObjectState g_obj;

struct ObjectStateKeep {
  ObjectState saved = g_obj;
  ~ObjectStateKeep() { g_obj = saved; }
};

uint8_t flags_of(EntryRef t) { return type_image(t).u8(t.offs + objt::FLAGS); }

bool names_current(const Image& img, uint32_t m) {
  const ScanState& s = scan();
  return img.name_equals(m + mbr::NAME, s.ident, s.ident_len);
}

// Ancestor chains come from unit images; a longer one is a broken image.
constexpr int max_chain = 1024;

// Can be called repeatedly; each half runs at most once per object. A descendant of an object with
// a VMT gets a new block but reuses the inherited pointer field and VMT size.
void add_vmt_pointer() {
  Image& img = cimg();
  uint32_t o = g_obj.object.offs;
  if (!g_obj.vmt_needed) {
    g_obj.vmt_needed = true;
    uint32_t block = CodeGen::new_block_record(cb::F_VMT, 0);
    store_ref(cimg(), block + cb::REF, g_obj.object);
    store_ref(cimg(), o + objt::VMT_BLOCK, own_ref(block));
  }
  if (!(img.u8(o + objt::FLAGS) & objt::HAS_VMT)) {
    // The first 8 bytes of a VMT are taken: the instance size at 0 and the dispatcher's address at
    // 4. Method slots therefore start at 8.
    img.put_i32(o + objt::VMT_SIZE, 8);
    // The pointer lands wherever the layout has got to: after 8 bytes of fields it sits at offset
    // 8 and the size becomes 12.
    img.put_i32(o + objt::VMT_POINTER, static_cast<int32_t>(g_obj.size));
    img.put_u8(o + objt::FLAGS, img.u8(o + objt::FLAGS) | objt::HAS_VMT);
    g_obj.size += 4;
  }
}

// VMT_SIZE doubles as the next free slot: the first virtual method of a new hierarchy gets 8 and
// leaves 12. add_vmt_pointer must have run before, since without a VMT the size is still -1.
uint32_t take_new_slot() {
  Image& img = cimg();
  uint32_t o = g_obj.object.offs;
  uint32_t slot = img.u32(o + objt::VMT_SIZE);
  img.put_u32(o + objt::VMT_SIZE, slot + 4);
  return slot;
}

void parse_field_group() {
  ScanState& s = scan();
  if (s.kind != TK_IDENT) expected("identifier or END");
  // The type follows the names, so the entries are collected here and get their type and offset
  // once it is known.
  std::vector<uint32_t> fields;
  parse::name_list_to_colon([&] {
    // Ancestors are searched too, so a field can't reuse a visible inherited name. Each name is
    // linked in before the next is checked, which also catches `a, a: T`.
    if (object_find_member(g_obj.object))
      fe_error(s.token_position, "duplicate field %s definition", current_identifier().c_str());
    uint32_t m = new_member(&g_obj.append_link);
    cimg().put_u32(m + mbr::FLAGS, g_obj.section | mbr::F_FIELD);
    fields.push_back(m);
  });
  EntryRef t = parse_type_after_token();
  uint32_t size = type_size(t);
  Image& img = cimg();
  for (uint32_t m : fields) {
    store_ref(img, m + mbr::TYPE, t);
    // Done for each field, not once for the group. In a packed object of size 5, two 4-byte fields
    // get offsets 5 and 9, and the size becomes 13.
    if (!g_obj.packed) g_obj.size = align_offset(g_obj.size, size);
    img.put_u32(m + mbr::OFFSET, g_obj.size);
    g_obj.size += size;
  }
  if (s.kind == TK_SEMI) next_token();
}

using HeadingParser = EntryRef (*)();

// ABSTRACT and VIRTUAL [n] after a method heading.
void parse_method_directives(uint32_t m, uint32_t name_pos, const LastMember& overridden,
                             bool found_virtual, bool found_in_iface) {
  ScanState& s = scan();
  bool is_virtual = false;
  for (;;) {
    if (ident_is("ABSTRACT")) {
      next_token();
    } else if (ident_is("VIRTUAL")) {
      // A constructor is refused before any slot is taken or flag is set.
      if (cimg().u32(m + mbr::FLAGS) & mbr::F_CONSTRUCTOR) fe_fail(s.token_position, "virtual constructors not allowed");
      add_vmt_pointer();
      is_virtual = true;
      uint32_t flags = cimg().u32(m + mbr::FLAGS) | mbr::F_VIRTUAL;
      uint32_t slot;
      // Anything but a semicolon after VIRTUAL starts a constant expression, the method's dynamic
      // number. Such a method takes no VMT slot; its SLOT word holds the number, and F_NUMBERED
      // tells the two meanings apart.
      if (next_token() != TK_SEMI) {
        expr n = expr_parse_const_of_type(system_ref(sys::LONGINT));
        expr_require_const(n);
        flags |= mbr::F_NUMBERED;
        slot = static_cast<uint32_t>(expr_const_int_value(n));
      } else if (found_virtual && !found_in_iface) {
        uint32_t old_flags = overridden.img->u32(overridden.offs + mbr::FLAGS);
        // an override of a numbered method answers to the same number
        flags |= old_flags & mbr::F_NUMBERED;
        // Reusing the ancestor's slot is what makes a call through the ancestor's type reach the
        // override.
        slot = overridden.img->u32(overridden.offs + mbr::SLOT);
      } else {
        // Also taken when the name was found in an interface: the method gets a slot in the
        // object's own part of the VMT, apart from the interface's table.
        slot = take_new_slot();
      }
      Image& img = cimg();
      img.put_u32(m + mbr::FLAGS, flags);
      img.put_u32(m + mbr::SLOT, slot);
    } else {
      break;
    }
    if (s.kind != TK_SEMI) expected(token_name(TK_SEMI));
    next_token();
  }
  // Redeclaring a virtual method without the directive is an error, reported at the method's name
  // since the scanner has moved on by now.
  if (!is_virtual && found_virtual) fe_error(name_pos, "VIRTUAL required");
}

void parse_method(uint32_t method_flags, HeadingParser heading) {
  ScanState& s = scan();
  if (next_token() != TK_IDENT) expected("method name required");
  uint32_t name_pos = s.token_position;
  bool from_iface = false;
  uint32_t table = 0;
  // Must be asked separately: a method may repeat an inherited method's name, but not one declared
  // in this same object. An inherited field's name is refused either way.
  bool own = object_find_own_member(g_obj.object) != 0;
  uint32_t found = object_find_member_or_iface(g_obj.object, &from_iface, &table);
  // Copied because parsing the heading can run other lookups, which overwrite the shared record.
  // The copy describes the overridden member only when `found` is nonzero.
  LastMember old = last_member();
  uint32_t old_flags = found ? old.img->u32(old.offs + mbr::FLAGS) : 0;
  if (found && ((old_flags & mbr::F_FIELD) || own))
    fe_error(name_pos, "duplicate field %s definition", current_identifier().c_str());
  uint32_t m = new_member(&g_obj.append_link);
  next_token();
  EntryRef type = heading();
  bool found_virtual = found && (old_flags & mbr::F_METHOD) && (old_flags & mbr::F_VIRTUAL);
  if (found_virtual) {
    // An override must agree in sort as well as in parameters, so a procedure can't replace a
    // virtual destructor.
    bool same_sort = (old_flags & mbr::SORT_MASK) == (method_flags & mbr::SORT_MASK);
    if (!same_sort || !proc_types_equal(false, type, member_type(old), 0)) {
      fe_error(name_pos, "methods headers must be identical");
      fe_error(declaration_position(*old.img, old.offs), "previous declaration");
    }
  }
  Image& img = cimg();
  store_ref(img, m + mbr::TYPE, type);
  img.put_u8(m + mbr::LEVEL, 1);
  img.put_u32(m + mbr::FLAGS, method_flags | g_obj.section | mbr::F_METHOD);
  new_method_symbol(g_obj.object.offs, m, true);
  if (s.kind != TK_SEMI) expected(token_name(TK_SEMI));
  next_token();
  parse_method_directives(m, name_pos, old, found_virtual, from_iface);
}

// Whatever is not a section word or a method keyword goes to parse_field_group, which also reports
// a token that can't start a field. The closing END is consumed here.
void parse_sections() {
  ScanState& s = scan();
  while (s.kind != TK_END) {
    if (ident_is("PUBLIC")) {
      g_obj.section = 0;
      next_token();
    } else if (ident_is("PRIVATE")) {
      g_obj.section = mbr::F_PRIVATE;
      next_token();
    } else if (s.kind == TK_CONSTRUCTOR) {
      // Constructors and destructors give the object a VMT even if it declares no virtual method.
      add_vmt_pointer();
      parse_method(mbr::F_CONSTRUCTOR | mbr::F_ROUTINE, parse_method_procedure_heading);
    } else if (s.kind == TK_DESTRUCTOR) {
      add_vmt_pointer();
      parse_method(mbr::F_DESTRUCTOR | mbr::F_ROUTINE, parse_procedure_type);
    } else if (s.kind == TK_PROCEDURE) {
      parse_method(mbr::F_ROUTINE, parse_procedure_type);
    } else if (s.kind == TK_FUNCTION) {
      parse_method(mbr::F_ROUTINE, parse_function_type);
    } else {
      parse_field_group();
    }
  }
  next_token();
}

// `( ancestor-or-interface, interface, ... )` after OBJECT.
EntryRef parse_ancestor_list(std::vector<EntryRef>* interfaces) {
  ScanState& s = scan();
  EntryRef ancestor{};
  if (s.kind != TK_LPAREN) return ancestor;
  bool first = true;
  do {
    uint32_t pos = scan().token_position;
    EntryRef t = parse_type_after_token();
    uint8_t k = type_kind(t);
    // An object type is accepted only in first place, which limits an object to one ancestor. If
    // the list starts with an interface, the returned ancestor has offset 0.
    if (first && k == TYPE_OBJECT) ancestor = t;
    else if (k == TYPE_INTERFACE) interfaces->push_back(t);
    else if (first) fe_fail(pos, "interface or object type required");
    else fe_fail(pos, "base type should be an interface");
    first = false;
  } while (s.kind == TK_COMMA);
  if (s.kind != TK_RPAREN) expected(token_name(TK_RPAREN));
  next_token();
  return ancestor;
}

// The interface entries form a tail of variable length, so the whole list must be parsed before
// the descriptor can be allocated.
EntryRef new_object_descriptor(const std::vector<EntryRef>& interfaces) {
  uint32_t n = static_cast<uint32_t>(interfaces.size());
  uint32_t size = objt::size_for(n);
  uint32_t o = image_alloc(size);
  Image& img = cimg();
  img.zero(o, size);
  img.put_u8(o + td::KIND, TYPE_OBJECT);
  store_ref(img, o + objt::ANCESTOR, system_ref(sys::VOID_));
  // -1 marks an object without a VMT; add_vmt_pointer or inherit_from replaces both values.
  img.put_i32(o + objt::VMT_POINTER, -1);
  img.put_i32(o + objt::VMT_SIZE, -1);
  img.put_u32(o + objt::IFACE_COUNT, n);
  for (uint32_t i = 0; i < n; ++i) store_ref(img, o + objt::IFACES + objt::IFACE_ENTRY_SIZE * i + objt::IE_TYPE, interfaces[i]);
  return own_ref(o);
}

void inherit_from(EntryRef ancestor) {
  const Image& a = type_image(ancestor);
  Image& img = cimg();
  uint32_t o = g_obj.object.offs;
  uint8_t aflags = a.u8(ancestor.offs + objt::FLAGS);
  store_ref(img, o + objt::ANCESTOR, ancestor);
  img.put_u32(o + objt::VMT_POINTER, a.u32(ancestor.offs + objt::VMT_POINTER));
  // The ancestor's size already covers its interface tables, so new slots begin behind them and
  // the inherited offsets stay valid.
  img.put_u32(o + objt::VMT_SIZE, a.u32(ancestor.offs + objt::VMT_SIZE));
  // For now the object shares its ancestor's VMT block; add_vmt_pointer replaces the reference
  // when the object needs its own.
  store_ref(img, o + objt::VMT_BLOCK, follow_ref(ancestor, objt::VMT_BLOCK));
  if (aflags & objt::HAS_DISPATCH) store_ref(img, o + objt::DISPATCH, follow_ref(ancestor, objt::DISPATCH));
  // Copying HAS_VMT keeps add_vmt_pointer from adding a second pointer field to the instance.
  img.put_u8(o + objt::FLAGS, aflags | objt::HAS_ANCESTOR);
  g_obj.size = a.u32(ancestor.offs + td::SIZE);
}

// Method tables and pointer fields of the implemented interfaces.
void reserve_iface_tables() {
  Image& img = cimg();
  uint32_t o = g_obj.object.offs;
  uint32_t n = img.u32(o + objt::IFACE_COUNT);
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t e = o + objt::IFACES + objt::IFACE_ENTRY_SIZE * i;
    EntryRef iface = load_ref(img, e + objt::IE_TYPE);
    uint32_t table = img.u32(o + objt::VMT_SIZE);
    img.put_u32(e + objt::IE_TABLE, table);
    img.put_u32(o + objt::VMT_SIZE, table + type_image(iface).u32(iface.offs + ifct::TABLE_SIZE));
    img.put_u32(e + objt::IE_FIELD, g_obj.size);
    g_obj.size += 4;
  }
}

}  // namespace

EntryRef parse_object_type(bool packed) {
  ScanState& s = scan();
  if (inside_routine()) fe_error(s.token_position, "local object types not implemented");
  ObjectStateKeep keep;
  next_token();
  std::vector<EntryRef> interfaces;
  EntryRef ancestor = parse_ancestor_list(&interfaces);
  // Reset only after the ancestor list, whose types are parsed through the general type parser.
  // `keep` gives the enclosing object its state back on return.
  g_obj = ObjectState{};
  g_obj.object = new_object_descriptor(interfaces);
  g_obj.append_link = g_obj.object.offs + objt::FIRST_MEMBER;
  if (ancestor.offs) inherit_from(ancestor);
  g_obj.packed = packed || !(s.switches & scan_sw::OA);
  // Must precede the table reservation, which adds to VMT_SIZE and would otherwise start from -1.
  if (!interfaces.empty()) add_vmt_pointer();
  parse_sections();
  reserve_iface_tables();
  Image& img = cimg();
  uint32_t o = g_obj.object.offs;
  uint32_t size = std::max(img.u32(o + td::SIZE), g_obj.size);
  // Sizes 1 and 2 stay as they are; from 3 up the size is rounded to a multiple of 4, so 3 becomes
  // 4 and 5 becomes 8.
  if (!g_obj.packed && size >= 3) size = (size + 3) & ~3u;
  img.put_u32(o + td::SIZE, size);
  EntryRef result = g_obj.object;
  // Comes after the final size is stored, because the VMT's first dword is a copy of it.
  if (g_obj.vmt_needed) object_build_vmt(result);
  return result;
}

uint32_t object_find_own_member(EntryRef type) {
  Image* img = image_of_ref(type);
  if (!img) img = cur_image().img;
  bool foreign = img != cur_image().img;
  uint32_t steps = 0;
  // The step limit ends the walk if a damaged chain loops back on itself.
  for (uint32_t m = img->u32(type.offs + objt::FIRST_MEMBER); m && ++steps < img->top(); m = img->u32(m + mbr::NEXT)) {
    if (!names_current(*img, m)) continue;
    // Private members of another unit's object are passed over as if absent, so a descendant there
    // may declare the same name afresh.
    if (foreign && (img->u32(m + mbr::FLAGS) & mbr::F_PRIVATE)) continue;
    // Written on success only; after a miss the record still describes an earlier find.
    LastMember& lm = last_member();
    lm.offs = m;
    lm.unit = type.unit;
    lm.img = img;
    return m;
  }
  return 0;
}

// The nearest declaration wins, since each object is searched before its ancestor. A chain longer
// than max_chain trips the assertion instead of counting as not found.
uint32_t object_find_member(EntryRef type) {
  for (int depth = 0; depth < max_chain; ++depth) {
    if (uint32_t m = object_find_own_member(type)) return m;
    if (!(flags_of(type) & objt::HAS_ANCESTOR)) return 0;
    type = follow_ref(type, objt::ANCESTOR);
  }
  FE_ASSERT(false, objects_module);
}

// The object and its ancestors take precedence over the interfaces. `*table_offset` is written
// only when the member comes from an interface.
uint32_t object_find_member_or_iface(EntryRef object, bool* from_iface, uint32_t* table_offset) {
  *from_iface = false;
  if (uint32_t m = object_find_member(object)) return m;
  const Image& img = type_image(object);
  uint32_t n = img.u32(object.offs + objt::IFACE_COUNT);
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t e = object.offs + objt::IFACES + objt::IFACE_ENTRY_SIZE * i;
    if (uint32_t m = object_find_member(follow_ref(object, e - object.offs + objt::IE_TYPE))) {
      *from_iface = true;
      *table_offset = img.u32(e + objt::IE_TABLE);
      return m;
    }
  }
  return 0;
}

uint32_t object_member_or_error(EntryRef object) {
  uint32_t m = object_find_member(object);
  if (!m) fe_fail(scan().token_position, "field %s not found in object", current_identifier().c_str());
  return m;
}

EntryRef object_find_ancestor(EntryRef object, EntryRef wanted) {
  EntryRef t = object;
  for (int depth = 0; depth < max_chain; ++depth) {
    if (refs_equal(t, wanted)) return wanted;
    if (type_kind(t) != TYPE_OBJECT || !(flags_of(t) & objt::HAS_ANCESTOR)) return EntryRef{};
    t = follow_ref(t, objt::ANCESTOR);
  }
  return EntryRef{};
}

// Copies the find into last_lookup, where the identifier tables expect it. Returning false leaves
// that record untouched.
bool object_with_scope_find_member(uint32_t with_record) {
  EntryRef t = load_ref(cimg(), with_record + idf::TYPE);
  if (!t.offs || !is_object_or_interface_type(t)) return false;
  if (!object_find_member(t)) return false;
  LastLookup& ll = last_lookup();
  const LastMember& m = last_member();
  ll.offs = m.offs;
  ll.unit = m.unit;
  ll.img = m.img;
  return true;
}

namespace {
// The identifier tables find WITH members through objects.
const bool with_lookup_installed = (with_scope_find_member = object_with_scope_find_member, true);

struct NumberedMethod {
  uint32_t number;
  EntryRef routine;
};

// The first routine to claim a slot keeps it, so callers must go from the object itself to its
// farthest ancestor. Overrides then shadow the methods they replace.
void fill_slot(VmtBuild& v, uint32_t slot, EntryRef routine) {
  if (slot < v.marks.size() && v.marks[slot]) return;
  // Slots below 8 would overwrite the VMT's two header dwords. The sum is taken in 64 bits because
  // a slot near the 32-bit limit would wrap and pass the check.
  FE_ASSERT(slot >= 8 && uint64_t{slot} + 4 <= v.bytes.size(), objects_module);
  v.marks[slot] = 1;
  // The dword starts as 2 and the fixup refers to the method's routine, the same method + 2 form
  // that the dispatch routine returns.
  uint32_t two = 2;
  std::memcpy(&v.bytes[slot], &two, 4);
  add_image_fixup(&v.fixups, 4, slot + 4, routine);
}

// CMP EAX, n; JNE +6; MOV EAX, method + 2; RET for each own numbered
// method, then JMP to the ancestor's dispatcher or to run-time routine #70.
EntryRef build_dispatch_routine(const std::vector<NumberedMethod>& methods, EntryRef ancestor_dispatch) {
  EntryRef target = ancestor_dispatch;
  // With no inherited dispatcher, the chain ends in the run-time routine. It is looked up in the
  // system unit's image, or in the current image when there is no system entry.
  if (!target.offs) {
    uint32_t sys_entry = cur_image().system_entry;
    Image* simg = sys_entry ? image_of_unit_word(sys_entry) : nullptr;
    if (!simg) simg = cur_image().img;
    uint32_t id = simg->in_range(sys::slot(70), 4) ? simg->u32(sys::slot(70)) : 0;
    if (!id) fe_fail(scan().token_position, "call to undefined builtin procedure #%d", 70);
    target = EntryRef{simg->u32(id + idf::ROUTINE), sys_entry};
  }
  return emit_own_routine([&](CodeGen& g) {
    for (const NumberedMethod& m : methods) {
      emit_bytes(g, {0x3D});
      emit_dword(g, m.number);
      // The jump skips exactly 6 bytes, the 5 of MOV EAX and the 1 of RET, and lands on the next
      // comparison. Changing what is emitted between them means changing this distance.
      emit_bytes(g, {0x75, 0x06, 0xB8});
      emit_dword(g, 2);
      g.code.add_fixup(4, cg_ref(m.routine));
      emit_bytes(g, {0xC3});
    }
    emit_bytes(g, {0xE9});
    emit_dword(g, 0);
    g.code.add_fixup(3, cg_ref(target));
  });
}

}  // namespace

// Needs the final instance size and VMT size, and a VMT block belonging to this object;
// parse_object_type calls it only when add_vmt_pointer has made one.
void object_build_vmt(EntryRef object) {
  Image& img = cimg();
  uint32_t o = object.offs;
  int32_t vmt_size = img.i32(o + objt::VMT_SIZE);
  // the VMT's bytes go into the image: a larger size is a broken ancestor
  FE_ASSERT(vmt_size >= 8 && static_cast<uint32_t>(vmt_size) <= img.capacity(), objects_module);
  VmtBuild v;
  v.object = object;
  v.bytes.assign(static_cast<uint32_t>(vmt_size), 0);
  v.marks.assign(static_cast<uint32_t>(vmt_size), 0);
  uint32_t instance = img.u32(o + td::SIZE);
  std::memcpy(v.bytes.data(), &instance, 4);
  uint32_t own_unit = object.unit;
  std::vector<NumberedMethod> numbered;
  uint32_t steps = 0;
  for (uint32_t m = img.u32(o + objt::FIRST_MEMBER); m && ++steps < img.top(); m = img.u32(m + mbr::NEXT)) {
    uint32_t flags = img.u32(m + mbr::FLAGS);
    if (!(flags & mbr::F_VIRTUAL)) continue;
    EntryRef routine{img.u32(m + mbr::ROUTINE), own_unit};
    // A numbered method's SLOT is a dynamic number, so using it as a VMT offset would write to an
    // arbitrary place.
    if (flags & mbr::F_NUMBERED) numbered.push_back({img.u32(m + mbr::SLOT), routine});
    else fill_slot(v, img.u32(m + mbr::SLOT), routine);
  }
  // ancestors, nearest first: their methods fill the slots left clear
  EntryRef ancestor_dispatch{};
  EntryRef t = object;
  for (int depth = 0; (flags_of(t) & objt::HAS_ANCESTOR) && depth < max_chain; ++depth) {
    t = follow_ref(t, objt::ANCESTOR);
    // HAS_VMT is passed down to descendants, so an ancestor without it has no virtual methods
    // above it either.
    if (!(flags_of(t) & objt::HAS_VMT)) break;
    // Looking at the direct ancestor is enough, because inherit_from hands a dispatcher down the
    // chain.
    if (depth == 0 && (flags_of(t) & objt::HAS_DISPATCH)) ancestor_dispatch = follow_ref(t, objt::DISPATCH);
    const Image& a = type_image(t);
    uint32_t a_steps = 0;
    for (uint32_t m = a.u32(t.offs + objt::FIRST_MEMBER); m && ++a_steps < a.top(); m = a.u32(m + mbr::NEXT)) {
      uint32_t flags = a.u32(m + mbr::FLAGS);
      // Numbered methods of ancestors are left out here; they are reached by the jump to the
      // inherited dispatcher.
      if ((flags & mbr::F_VIRTUAL) && !(flags & mbr::F_NUMBERED))
        fill_slot(v, a.u32(m + mbr::SLOT), EntryRef{a.u32(m + mbr::ROUTINE), t.unit});
    }
  }
  EntryRef dispatch{};
  // An object without numbered methods of its own uses its ancestor's dispatcher directly and gets
  // no routine.
  if (!numbered.empty()) dispatch = build_dispatch_routine(numbered, ancestor_dispatch);
  else dispatch = ancestor_dispatch;
  Image& im = cimg();
  if (dispatch.offs) {
    // The dispatcher's address fills bytes 4 to 7, hence the end offset 8. Without a dispatcher
    // they stay zero.
    add_image_fixup(&v.fixups, 4, 8, dispatch);
    store_ref(im, o + objt::DISPATCH, dispatch);
    im.put_u8(o + objt::FLAGS, im.u8(o + objt::FLAGS) | objt::HAS_DISPATCH);
  } else {
    store_ref(im, o + objt::DISPATCH, EntryRef{});
    im.put_u8(o + objt::FLAGS, im.u8(o + objt::FLAGS) & ~objt::HAS_DISPATCH);
  }
  // interface tables: the object's own entries, then each ancestor's
  t = object;
  // Ancestors' tables are built again because this VMT is a separate block. Their recorded table
  // and field offsets still hold, since both layouts only grow at the end.
  for (int depth = 0; depth < max_chain; ++depth) {
    const Image& ti = type_image(t);
    uint32_t n = ti.u32(t.offs + objt::IFACE_COUNT);
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t e = objt::IFACES + objt::IFACE_ENTRY_SIZE * i;
      object_build_iface_tables(v, follow_ref(t, e + objt::IE_TYPE), ti.u32(t.offs + e + objt::IE_TABLE),
                                ti.u32(t.offs + e + objt::IE_FIELD));
    }
    if (!(flags_of(t) & objt::HAS_ANCESTOR)) break;
    t = follow_ref(t, objt::ANCESTOR);
  }
  EntryRef block = load_ref(cimg(), o + objt::VMT_BLOCK);
  CodeGen::store_code_block(block.offs, v.fixups, v.bytes.data(), static_cast<uint32_t>(v.bytes.size()));
}

}  // namespace orvpc
