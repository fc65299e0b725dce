// INTERFACE types: base, GUID, method slots; the method tables that
// objects implementing an interface carry in their VMT, made of thunks
// that turn the interface pointer back into the object pointer; GUIDs.
#include <cstring>

#include "codegen/code_gen.h"
#include "expr_parse.h"
#include "ident.h"
#include "objects.h"
#include "report.h"
#include "scanner.h"
#include "type_parser.h"
#include "types.h"

namespace orvpc {

using namespace objects_detail;

// Head of the list of interfaces declared only as forward, linked through PENDING_NEXT by
// descriptor offset; 0 ends it.
uint32_t& pending_forward_interfaces() {
  static uint32_t head = 0;
  return head;
}

namespace {

// Interface being parsed; nested ones save and restore it.
struct InterfaceState {
  EntryRef iface;
  // Offset of the word that receives the next member's offset, at first the descriptor's
  // FIRST_MEMBER.
  uint32_t append_link = 0;
  // Bytes of method table assigned so far, inherited slots included; also the offset of the next
  // new slot.
  uint32_t table_size = 0;
};
InterfaceState g_iface;

struct InterfaceStateKeep {
  InterfaceState saved = g_iface;
  ~InterfaceStateKeep() { g_iface = saved; }
};

bool compiling_system() {
  const Image& img = cimg();
  uint32_t own = img.u32(hdr::FIRST_UNIT_ENTRY);
  return own && img.cstr(own + idf::NAME) == "SYSTEM";
}

EntryRef require_interface(EntryRef t, uint32_t pos) {
  if (type_kind(t) != TYPE_INTERFACE) fe_fail(pos, "base type should be an interface");
  return t;
}

// `[ 'guid' ]`: a data block of the size of TGUID holding the 16 bytes.
void parse_guid(uint32_t descriptor) {
  ScanState& s = scan();
  EntryRef tguid;
  get_system_type_ref(&tguid, "TGUID");
  uint32_t size = type_size(tguid);
  uint32_t block = image_alloc_zeroed(cb::RECORD_SIZE);
  uint32_t data = image_alloc_zeroed(size);
  Image& img = cimg();
  img.put_u32(block + cb::BYTES, data);
  img.put_u32(block + cb::SIZE, size);
  store_ref(img, block + cb::REF, tguid);
  next_token();
  uint32_t pos = s.token_position;
  expr x = expr_parse_const_of_type(system_ref(sys::STRING));
  expr_require_const(x);
  // Starts zeroed, so digits that fail to parse leave defined bytes behind.
  uint8_t guid[16] = {};
  guid_parse_string(x, guid, pos);
  cimg().put_bytes(data, guid, size < 16 ? size : 16);
  store_ref(cimg(), descriptor + ifct::GUID, own_ref(block));
  if (s.kind != TK_RBRACK) expected(token_name(TK_RBRACK));
  next_token();
}

void parse_interface_method(EntryRef (*heading)()) {
  ScanState& s = scan();
  if (next_token() != TK_IDENT) expected("method name required");
  uint32_t name_pos = s.token_position;
  bool own = object_find_own_member(g_iface.iface) != 0;
  uint32_t found = object_find_member(g_iface.iface);
  // Copied at once, because parsing the heading below may search for other members before the old
  // method is compared and its slot read.
  LastMember old = last_member();
  uint32_t old_flags = found ? old.img->u32(old.offs + mbr::FLAGS) : 0;
  // A name may repeat an inherited method, but neither a member of this interface nor an inherited
  // field.
  if (found && (own || (old_flags & mbr::F_FIELD)))
    fe_error(name_pos, "duplicate field %s definition", current_identifier().c_str());
  bool inherited = found && !own && (old_flags & mbr::F_METHOD);
  // Done before next_token, while the method's name is still the current identifier.
  uint32_t m = new_member(&g_iface.append_link);
  next_token();
  EntryRef type = heading();
  if (inherited && !proc_types_equal(false, type, member_type(old), 0))
    fe_error(name_pos, "methods headers must be identical");
  Image& img = cimg();
  store_ref(img, m + mbr::TYPE, type);
  img.put_u8(m + mbr::LEVEL, 1);
  img.put_u32(m + mbr::FLAGS, mbr::F_ROUTINE | mbr::F_METHOD | mbr::F_VIRTUAL);
  new_method_symbol(g_iface.iface.offs, m, false);
  if (s.kind != TK_SEMI) expected(token_name(TK_SEMI));
  next_token();
  uint32_t slot;
  // A method repeated from the base keeps its slot, so code that knows only the base still reaches
  // it. After a base table of 12 bytes, the first new method gets slot 12 and the table grows to
  // 16, while a repeated method of slot 4 stays at 4.
  if (inherited && (old_flags & mbr::F_VIRTUAL)) {
    slot = old.img->u32(old.offs + mbr::SLOT);
  } else {
    slot = g_iface.table_size;
    g_iface.table_size += 4;
  }
  cimg().put_u32(m + mbr::SLOT, slot);
}

}  // namespace

EntryRef new_interface_type() {
  uint32_t o = image_alloc(ifct::SIZE);
  // image_alloc may return uncleared bytes from the top of the image.
  cimg().zero(o, ifct::SIZE);
  return parse_interface_type(own_ref(o));
}

// Fills the descriptor it is given instead of making one, so references to a forward-declared
// interface stay valid once the full declaration is parsed into the same record.
EntryRef parse_interface_type(EntryRef descriptor) {
  ScanState& s = scan();
  if (s.kind != TK_INTERFACE) expected(token_name(TK_INTERFACE));
  if (inside_routine()) fe_error(s.token_position, "local interface types not implemented");
  uint32_t d = descriptor.offs;
  Image& img = cimg();
  img.put_u8(d + td::KIND, TYPE_INTERFACE);
  img.put_u32(d + td::SIZE, 4);
  img.put_u8(d + ifct::FLAGS, 0);
  store_ref(img, d + ifct::GUID, EntryRef{});
  // In the forward form, the descriptor goes on the pending list without base, members or table
  // size.
  if (next_token() == TK_SEMI) {
    img.put_u32(d + ifct::PENDING_NEXT, pending_forward_interfaces());
    pending_forward_interfaces() = d;
    return descriptor;
  }
  // Must come before the reset below, since it captures the state of an enclosing interface and
  // restores it on every exit.
  InterfaceStateKeep keep;
  g_iface = InterfaceState{};
  g_iface.iface = descriptor;
  g_iface.append_link = d + ifct::FIRST_MEMBER;
  img.put_u32(d + ifct::FIRST_MEMBER, 0);
  EntryRef base{};
  if (s.kind == TK_LPAREN) {
    uint32_t pos = scan().token_position;
    base = require_interface(parse_type_after_token(), pos);
    if (s.kind != TK_RPAREN) expected(token_name(TK_RPAREN));
    next_token();
  } else if (!compiling_system()) {
    // Outside SYSTEM, an interface that names no base gets IUNKNOWN; within SYSTEM it has none.
    uint32_t pos = s.token_position;
    get_system_type_ref(&base, "IUNKNOWN");
    require_interface(base, pos);
  }
  if (base.offs) {
    store_ref(cimg(), d + ifct::BASE, base);
    cimg().put_u8(d + ifct::FLAGS, ifct::HAS_BASE);
    // Continuing from the base's size leaves the inherited slots in front, so the new table begins
    // with the layout of the base table.
    g_iface.table_size = type_image(base).u32(base.offs + ifct::TABLE_SIZE);
  } else {
    store_ref(cimg(), d + ifct::BASE, EntryRef{});
  }
  if (s.kind == TK_LBRACK) parse_guid(d);
  while (s.kind != TK_END) {
    if (s.kind == TK_PROCEDURE) parse_interface_method(parse_procedure_type);
    else if (s.kind == TK_FUNCTION) parse_interface_method(parse_function_type);
    else expected(token_name(TK_FUNCTION));
  }
  next_token();
  // Stored last, when all methods have their slots; derived interfaces and their tables start from
  // this value.
  cimg().put_u32(d + ifct::TABLE_SIZE, g_iface.table_size);
  return descriptor;
}

namespace {

// MOV EAX, EBP; SUB EAX, F; then JMP to the object's method (static) or
// through its VMT slot (virtual).
EntryRef build_thunk(uint32_t field, const LastMember& method, uint32_t vmt_pointer) {
  // On entry EBP holds the address of the interface field inside the object, and subtracting the
  // field's offset gives the object: with a field at 12 and EBP = 0x100C, EAX becomes 0x1000.
  uint32_t flags = method.img->u32(method.offs + mbr::FLAGS);
  uint32_t slot = method.img->u32(method.offs + mbr::SLOT);
  entry_ref routine{method.img->u32(method.offs + mbr::ROUTINE), method.unit};
  // a numbered method has no VMT slot: its thunk enters it directly
  bool through_vmt = (flags & mbr::F_VIRTUAL) && !(flags & mbr::F_NUMBERED);
  return emit_own_routine([&](CodeGen& g) {
    emit_bytes(g, {0x8B, 0xC5});
    g.emit.emit_alu_immediate(5, value_reg(x86::EAX), value_const(static_cast<int32_t>(field)));
    if (through_vmt) {
      // Loads the object's VMT address into ESI and jumps through the slot, so the method reached
      // is that of the object's actual type.
      emit_bytes(g, {0x8B, 0xB0});
      emit_dword(g, vmt_pointer);
      emit_bytes(g, {0xFF, 0xA6});
      emit_dword(g, slot);
    } else {
      emit_bytes(g, {0xE9});
      emit_dword(g, 2);
      g.code.add_fixup(3, routine);
    }
  });
}

}  // namespace

// Fills the method table at offset table of the VMT bytes for one interface field of the object.
// Each interface method is matched by name with a method of the object, and its slot receives a
// fixup to a thunk built for this field. The walk goes from the interface itself through its
// bases.
void object_build_iface_tables(VmtBuild& v, EntryRef iface, uint32_t table, uint32_t field) {
  const Image& oimg = type_image(v.object);
  uint32_t vmt_pointer = oimg.u32(v.object.offs + objt::VMT_POINTER);
  std::string iface_name = type_name(iface);
  EntryRef i = iface;
  for (int depth = 0; depth < 1024; ++depth) {
    const Image& ii = type_image(i);
    uint32_t steps = 0;
    for (uint32_t m = ii.u32(i.offs + ifct::FIRST_MEMBER); m && ++steps < ii.top(); m = ii.u32(m + mbr::NEXT)) {
      std::string name = ii.cstr(m + mbr::NAME);
      // Added in 64 bits, so that a bad slot value cannot wrap round and pass the range check
      // below.
      uint64_t s = uint64_t{table} + ii.u32(m + mbr::SLOT);
      LastMember found;
      {
        IdentifierKeep keep;
        set_current_identifier(name.c_str());
        if (!object_find_member(v.object))
          fe_fail(scan().token_position, "method `%s' from interface `%s' not implemented in object", name.c_str(),
                  iface_name.c_str());
        // Copied before the scanner's identifier is restored, as the checks and the thunk below
        // still need the member.
        found = last_member();
      }
      if (!(found.img->u32(found.offs + mbr::FLAGS) & mbr::F_METHOD))
        fe_fail(declaration_position(*found.img, found.offs),
                "field `%s' should be an a method (inherited from interface `%s')", name.c_str(), iface_name.c_str());
      FE_ASSERT(s >= 8 && s + 4 <= v.bytes.size(), objects_module);
      uint32_t at = static_cast<uint32_t>(s);
      // A slot filled on behalf of a derived interface is not filled again for its base. With
      // table 40 and slot 8, both interfaces arrive at offset 48, and the second one finds the
      // mark set.
      if (v.marks[at]) continue;
      v.marks[at] = 1;
      EntryRef thunk = build_thunk(field, found, vmt_pointer);
      uint32_t two = 2;
      std::memcpy(&v.bytes[at], &two, 4);
      add_image_fixup(&v.fixups, 4, at + 4, thunk);
    }
    if (!(ii.u8(i.offs + ifct::FLAGS) & ifct::HAS_BASE)) break;
    // The base reference is stored relative to the interface's own image; follow_ref makes it
    // valid in the current one before the next round.
    i = follow_ref(i, ifct::BASE);
  }
}

// ---- GUIDs ------------------------------------------------------------------------

namespace {
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

void guid_parse_text(const char* text, uint32_t length, uint8_t out[16], uint32_t position) {
  // The form is {8-4-4-4-12} with 32 digits, 4 dashes and 2 braces, 38 characters in all. Checking
  // the length first keeps the fixed positions below within the text.
  if (length != 38) {
    fe_error(position, "invalid GUID string syntax");
    return;
  }
  // text positions are 1-based
  static constexpr struct {
    uint32_t at;
    char c;
  } punctuation[] = {{1, '{'}, {10, '-'}, {15, '-'}, {20, '-'}, {25, '-'}, {38, '}'}};
  for (const auto& p : punctuation) {
    if (text[p.at - 1] != p.c) {
      fe_error(position + p.at, "invalid GUID string syntax: '%c' required", p.c);
      return;
    }
  }
  // Digit ranges and the first output byte of each field. The first three fields are stored low
  // byte first: the text 12345678 becomes 78 56 34 12, because the pair 12 at k = 0 goes to index
  // 0 + 4 - 1 - 0 = 3. The last two keep the order of the text.
  static constexpr struct {
    uint32_t first, last, byte;
    bool reversed;
  } fields[] = {{2, 9, 0, true}, {11, 14, 4, true}, {16, 19, 6, true}, {21, 24, 8, false}, {26, 37, 10, false}};
  for (const auto& f : fields) {
    uint32_t count = (f.last - f.first + 1) / 2;
    for (uint32_t k = 0; k < count; ++k) {
      uint32_t at = f.first + 2 * k;
      int hi = hex_digit(text[at - 1]);
      // The low digit is examined only if the high one is valid, so the error names the first
      // wrong character of the pair.
      int lo = hi < 0 ? 0 : hex_digit(text[at]);
      if (hi < 0 || lo < 0) {
        uint32_t bad = hi < 0 ? at : at + 1;
        fe_error(position + bad, "invalid GUID string syntax: hex digit required: %c", text[bad - 1]);
        // Leaves this field only; the remaining fields are still read, so each field can report
        // one error.
        break;
      }
      uint32_t index = f.reversed ? f.byte + count - 1 - k : f.byte + k;
      out[index] = static_cast<uint8_t>(hi << 4 | lo);
    }
  }
}

void guid_parse_string(expr string_constant, uint8_t out[16], uint32_t position) {
  const uint8_t* b = expr_value_bytes(string_constant);
  uint32_t avail = expr_word_count(string_constant) * 4;
  // The constant starts with a length byte, and its size is known only in whole words: 38
  // characters need 39 bytes, hence 10 words. A length that reaches beyond those words is cut to
  // the bytes present, and an empty constant yields 0, which guid_parse_text rejects before it
  // reads the text.
  uint32_t len = avail ? b[0] : 0;
  if (len >= avail) len = avail ? avail - 1 : 0;
  guid_parse_text(reinterpret_cast<const char*>(b + 1), len, out, position);
}

}  // namespace orvpc
