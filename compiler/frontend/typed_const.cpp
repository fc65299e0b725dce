// Typed constants (TYPCONST): the initial value of a typed constant or
// initialised variable into the bytes of its data block, by recursive
// descent over the type, with fixups for the addresses inside it and a
// bitmap that catches bytes initialised twice.
#include <cstring>

#include "decl.h"
#include "driver/switches.h"
#include "expr_parse.h"
#include "ident.h"
#include "parse_util.h"
#include "objects.h"
#include "report.h"
#include "scanner.h"
#include "type_parser.h"
#include "types.h"

namespace orvpc {

namespace {

constexpr const char* typed_const_module = "TYPCONST";

// State shared by the value parsers below. compile_typed_constant sets it up for a whole constant;
// parse_value_at then moves only `type` and `write` from one component to the next, while `base`,
// `block` and `bitmap` stay.
struct TypedConstContext {
  EntryRef type;
  uint32_t write = 0;  // offset in the block buffer of the value being filled
  uint32_t base = 0;   // offset of the constant's first byte
  uint32_t block = 0;  // its data block record
  uint32_t coor = 0;
  std::vector<uint8_t> bitmap;  // one byte per byte of the constant
};
TypedConstContext g_ctx;

using parse::own_unit;
using parse::require;
using parse::skip;

// append_literal makes this vector grow, so a pointer to its data must not be kept across the
// parsing of a value.
std::vector<uint8_t>& block_bytes() { return const_block_buffer().bytes; }

// Notes that the word at `field` is to be completed with the address of `target`. The position
// recorded is the end of that 4-byte word. Tags used here are 2 for data addresses, 4 for routines
// and 9 for an object's VMT pointer.
void add_fixup(uint8_t tag, uint32_t field, EntryRef target) {
  const_block_buffer().fixups.push_back({tag, field + 4, target});
}

void put_u32_at(uint32_t at, uint32_t v) {
  std::vector<uint8_t>& b = block_bytes();
  FE_ASSERT(at + 4 <= b.size(), typed_const_module);
  std::memcpy(b.data() + at, &v, 4);
}

// The value bytes of a constant node into the current value.
void copy_const(expr v, uint32_t size) {
  std::vector<uint8_t>& b = block_bytes();
  uint32_t avail = 4 * expr_word_count(v);
  // A node may hold fewer bytes than the value needs: with size 11 and a one-word node, 4 bytes
  // are copied and the other 7 keep the zeros parse_typed_constant_value wrote beforehand.
  uint32_t n = size < avail ? size : avail;
  FE_ASSERT(g_ctx.write + size <= b.size(), typed_const_module);
  std::memcpy(b.data() + g_ctx.write, expr_value_bytes(v), n);
}

expr parse_const_converted(EntryRef type) {
  return expr_require_constant(expr_convert_or_fail(expr_parse(), type));
}

// Aims the shared context at one element or field, parses it and puts the outer type and offset
// back, so the caller can go on to the next one. Offsets are absolute in the block buffer.
void parse_value_at(EntryRef type, uint32_t write) {
  EntryRef t = g_ctx.type;
  uint32_t w = g_ctx.write;
  g_ctx.type = type;
  g_ctx.write = write;
  parse_typed_constant_value();
  g_ctx.type = t;
  g_ctx.write = w;
}

bool is_system_tguid(EntryRef t) {
  EntryRef guid;
  // The search in the system unit overwrites the last lookup, so the caller's result is kept and
  // put back.
  LastLookup keep = last_lookup();
  bool found = lookup_in_system_unit("TGUID") && (last_lookup().img->u32(last_lookup().offs + idf::FLAGS) & idf::F_TYPE);
  if (found) guid = type_of_last_lookup();
  last_lookup() = keep;
  return found && refs_equal(guid, t);
}

void array_constant(EntryRef t, uint32_t size) {
  ScanState& s = scan();
  EntryRef element = element_type_of(t);
  uint32_t esize = type_size(element);
  // An array of one-byte characters may be given as one constant without parentheses. All its
  // bytes then count as initialised, even if the text is shorter.
  if (s.kind != TK_LPAREN && is_char_type(element) && esize == 1) {
    expr v = parse_const_converted(t);
    mark_initialized_bytes(g_ctx.write, size, expr_coor(v));
    copy_const(v, size);
    return;
  }
  skip(TK_LPAREN);
  // Elements of size 0 give a count of 0, which avoids the division and leaves just `()` to be
  // read.
  uint32_t count = esize ? size / esize : 0;
  uint32_t start = g_ctx.write;
  for (uint32_t i = 0; i < count; ++i) {
    if (i) {
      skip(TK_COMMA);
      if (s.kind == TK_ELLIPSIS) {
        uint32_t pos = s.token_position;
        std::vector<uint8_t>& b = block_bytes();
        // `...` repeats the last written element up to the end. For five elements `(1, 2, ...)`
        // arrives here with i = 2, and elements 2 to 4 are copied from element 1, giving 1, 2, 2,
        // 2, 2.
        for (uint32_t j = i; j < count; ++j) {
          mark_initialized_bytes(start + j * esize, esize, pos);
          std::memmove(b.data() + start + j * esize, b.data() + start + (i - 1) * esize, esize);
        }
        next_token();
        break;
      }
    }
    parse_value_at(element, start + i * esize);
  }
  skip(TK_RPAREN);
}

struct FieldSlot {
  EntryRef type;
  uint32_t offset;
};

// `( name : value {; name : value} )`; `find` gives the type and offset of
// the field the current identifier names.
template <class FindField>
void field_values(FindField&& find) {
  // An empty `()` leaves every field zero. After a semicolon another field name is required.
  ScanState& s = scan();
  skip(TK_LPAREN);
  if (s.kind != TK_RPAREN) {
    for (;;) {
      require(TK_IDENT);
      // Must run before the next token is read, because it looks up the name the scanner is
      // standing on.
      FieldSlot field = find();
      next_token();
      skip(TK_COLON);
      // The offset is relative to the value being filled, so records within records add up their
      // offsets.
      parse_value_at(field.type, g_ctx.write + field.offset);
      if (s.kind != TK_SEMI) break;
      next_token();
    }
  }
  skip(TK_RPAREN);
}

void record_constant(EntryRef t) {
  // Fields may come in any order and may be left out. Variant fields that share storage are caught
  // by the bitmap, not here.
  const Image& timg = type_image(t);
  field_values([&] {
    uint32_t f = record_find_field(t);
    if (!f) fe_fail(scan().token_position, "field %s not found in record", current_identifier().c_str());
    // The stored type reference is relative to the unit that owns the record and has to be rebased
    // before use here.
    return FieldSlot{rebase_ref(t.unit, load_ref(timg, f + rf::TYPE)), timg.u32(f + rf::OFFSET)};
  });
}

void object_constant(EntryRef t) {
  field_values([&] {
    ScanState& s = scan();
    std::string name = current_identifier();
    uint32_t m = object_find_member(t);
    if (!m) fe_fail(s.token_position, "field %s not found in object", name.c_str());
    const LastMember& lm = last_member();
    // An inherited member can lie in another image than the object type itself, so its flags, type
    // and offset are read from the image the member search recorded.
    const Image& mimg = lm.img ? *lm.img : type_image(t);
    if (!(mimg.u32(m + mbr::FLAGS) & mbr::F_FIELD) || (mimg.u32(m + mbr::FLAGS) & mbr::F_ROUTINE))
      fe_fail(s.token_position, "%s is not a data field", name.c_str());
    return FieldSlot{rebase_ref(lm.unit, load_ref(mimg, m + mbr::TYPE)), mimg.u32(m + mbr::OFFSET)};
  });
  const Image& timg = type_image(t);
  // The VMT pointer cannot be named in the source. An object with a VMT gets a fixup for it after
  // its fields; a negative VMT_POINTER adds none.
  if (timg.u8(t.offs + objt::FLAGS) & objt::HAS_VMT) {
    int32_t field = timg.i32(t.offs + objt::VMT_POINTER);
    if (field >= 0)
      add_fixup(9, g_ctx.write + static_cast<uint32_t>(field), rebase_ref(t.unit, load_ref(timg, t.offs + objt::VMT_BLOCK)));
  }
}

// The routine value under the conversions of a procedural value.
expr strip_proc_casts(expr v) {
  for (;;) {
    expr_tag tag = expr_tag_of(v);
    if (tag != expr_tag::CAST_PROC_VAL && tag != expr_tag::CAST_PROC_ADDR && tag != expr_tag::RETYPE) return v;
    v = expr_arg(v);
  }
}

void procedural_constant(EntryRef t, uint32_t size) {
  expr v = strip_proc_casts(expr_convert_or_fail(expr_parse(), t));
  // Comes before the NIL test so that NIL counts as an initialisation too; its zero bytes are
  // already in place.
  mark_initialized_bytes(g_ctx.write, size, expr_coor(v));
  if (expr_tag_of(v) == expr_tag::NIL) return;
  v = expr_require_constant(v);
  if (expr_tag_of(v) != expr_tag::PROC_VALUE) fe_fail(expr_coor(v), "constant of this type not allowed");
  // The word itself stays 0, and the routine's address comes entirely from the fixup.
  put_u32_at(g_ctx.write, 0);
  add_fixup(4, g_ctx.write, expr_ref_word(v, 1));
}

// A string literal's characters and terminating zero behind the data
// reserved so far.
uint32_t append_literal(expr v) {
  const uint8_t* b = expr_value_bytes(v);
  uint32_t avail = 4 * expr_word_count(v);
  // The first byte of the value is the length, and the characters follow it.
  uint32_t count = b[0];
  FE_ASSERT(count + 1 <= avail, typed_const_module);
  std::vector<uint8_t>& bytes = block_bytes();
  // The literal begins at the old end of the buffer, and that offset is what the pointer will
  // hold.
  uint32_t at = static_cast<uint32_t>(bytes.size());
  if (at + count > obj_max / 4) fe_fail(expr_coor(v), "initialized data section overflow");
  bytes.insert(bytes.end(), b + 1, b + 1 + count);
  return at;
}

void pointer_value(expr v) {
  switch (expr_tag_of(v)) {
    case expr_tag::NIL: return;
    case expr_tag::VAR_ADDR: {
      EntryRef var = expr_ref_word(v, 1);
      const Image* vimg = image_of_ref(var);
      // A reference without an image of its own is read from the current image.
      if (!vimg) vimg = cur_image().img;
      uint32_t flags = vimg->u32(var.offs + idf::FLAGS);
      // The third word of the node is a displacement that is added to the variable's own address.
      uint32_t address = vimg->u32(var.offs + idf::ADDRESS) + expr_word(v, 3);
      // An absolute variable has a fixed address, so the number is final and no fixup is needed.
      if (flags & idf::F_ABSOLUTE) {
        put_u32_at(g_ctx.write, address);
        return;
      }
      // Level 0xFF marks variables that live in a data block, where the address is an offset the
      // fixup can complete. Variables at any other level are refused.
      if (vimg->u8(var.offs + idf::LEVEL) != 0xFF) fe_fail(expr_coor(v), "constant of this type not allowed");
      put_u32_at(g_ctx.write, address);
      add_fixup(2, g_ctx.write, follow_ref(var, idf::DATA_BLOCK));
      return;
    }
    case expr_tag::PROC_ADDR:
      put_u32_at(g_ctx.write, 0);
      add_fixup(4, g_ctx.write, expr_ref_word(v, 1));
      return;
    case expr_tag::LITERAL_ADDR: {
      uint32_t at = append_literal(v);
      put_u32_at(g_ctx.write, at);
      // The characters lie in the same data block as the constant, so the fixup refers to that
      // block itself.
      add_fixup(2, g_ctx.write, EntryRef{g_ctx.block, own_unit()});
      return;
    }
    default:
      copy_const(expr_require_constant(v), 4);
  }
}

void simple_value(EntryRef t, uint32_t size) {
  ScanState& s = scan();
  uint32_t coor = s.token_position;
  expr v = expr_convert_or_fail(expr_parse(), t);
  uint8_t kind = type_kind(t);
  // A value of another pointer type (NIL, an address) arrives retyped.
  if (kind == TYPE_POINTER)
    while (expr_tag_of(v) == expr_tag::RETYPE) v = expr_arg(v);
  // An address of static data is no plain constant, so it is handled before expr_require_constant
  // is asked: the displacement is written and a fixup names its target.
  if (size == 4 && expr_tag_of(v) == expr_tag::STATIC_ADDR) {
    mark_initialized_bytes(g_ctx.write, size, coor);
    put_u32_at(g_ctx.write, expr_word(v, 3));
    add_fixup(2, g_ctx.write, expr_ref_word(v, 1));
    return;
  }
  if (kind == TYPE_POINTER) {
    mark_initialized_bytes(g_ctx.write, size, coor);
    pointer_value(v);
    return;
  }
  switch (kind) {
    case TYPE_ORDINAL_ANY: case TYPE_ORDINAL: case TYPE_REAL: case TYPE_STRING: case TYPE_SET:
    case TYPE_INT64:
      v = expr_require_constant(v);
      mark_initialized_bytes(g_ctx.write, size, coor);
      copy_const(v, size);
      return;
    default:
      fe_fail(coor, "constant of this type not allowed");
  }
}

}  // namespace

// Marks bytes as filled and stops at the first one that already was. Offsets count from the start
// of the block buffer, the bitmap from the constant's first byte: with base 100, offset 104 and
// count 2 set entries 4 and 5.
void mark_initialized_bytes(uint32_t offset, uint32_t count, uint32_t coor) {
  std::vector<uint8_t>& bits = g_ctx.bitmap;
  // The comparison with `base` comes first, since the unsigned subtraction would wrap for a
  // smaller offset.
  FE_ASSERT(offset >= g_ctx.base && offset - g_ctx.base + count <= bits.size(), typed_const_module);
  for (uint32_t i = offset - g_ctx.base, end = i + count; i < end; ++i) {
    if (bits[i]) fe_fail(coor, "this memory field already initialized");
    bits[i] = 1;
  }
}

void parse_typed_constant_value() {
  ScanState& s = scan();
  EntryRef t = g_ctx.type;
  uint32_t size = type_size(t);
  std::vector<uint8_t>& b = block_bytes();
  FE_ASSERT(g_ctx.write + size <= b.size(), typed_const_module);
  // Bytes not written by the value parsers, such as omitted fields, short strings and NIL, rely on
  // this clearing. The buffer must already be large enough.
  std::memset(b.data() + g_ctx.write, 0, size);
  // A caret at the start of a value is not a pointer type but a control character in the style of
  // `^A`, so the scanner reads it again as one.
  if (s.kind == TK_CARET) rescan_caret_as_char();
  uint8_t kind = type_kind(t);
  if (s.kind == TK_STRING && kind == TYPE_ARRAY) {
    expr v = parse_const_converted(t);
    mark_initialized_bytes(g_ctx.write, size, expr_coor(v));
    copy_const(v, size);
    return;
  }
  if (s.kind == TK_STRING && is_system_tguid(t)) {
    uint32_t coor = s.token_position;
    // The text is parsed as an ordinary string constant and then turned into the 16 bytes of the
    // record, instead of going through the field syntax.
    expr v = expr_require_constant(expr_convert_or_fail(expr_parse(), system_ref(sys::STRING)));
    mark_initialized_bytes(g_ctx.write, size, coor);
    uint8_t guid[16] = {};
    guid_parse_string(v, guid, coor);
    std::memcpy(block_bytes().data() + g_ctx.write, guid, size < 16 ? size : 16);
    return;
  }
  switch (kind) {
    case TYPE_ARRAY: array_constant(t, size); return;
    case TYPE_RECORD: record_constant(t); return;
    case TYPE_OBJECT: object_constant(t); return;
    case TYPE_PROC: case TYPE_FUNC: procedural_constant(t, size); return;
    default: simple_value(t, size);
  }
}

void compile_typed_constant(EntryRef type, uint32_t block, uint32_t write_offset, uint32_t coor) {
  // nested typed constants keep the outer context
  struct Restore {
    TypedConstContext saved = std::move(g_ctx);
    ~Restore() { g_ctx = std::move(saved); }
  } restore;
  g_ctx = TypedConstContext{};
  g_ctx.type = type;
  // The caller must have reserved type_size(type) bytes from here on in the block buffer; nothing
  // below enlarges it for the value itself.
  g_ctx.write = g_ctx.base = write_offset;
  g_ctx.block = block;
  g_ctx.coor = coor;
  g_ctx.bitmap.assign(type_size(type), 0);
  parse_typed_constant_value();
}

}  // namespace orvpc
