// RECORD types: field chain, layout (aligned or packed) and variant parts.
#include <cstring>

#include "ident.h"
#include "parse_util.h"
#include "report.h"
#include "scanner.h"
#include "type_parser.h"
#include "types.h"

namespace orvpc {

namespace {

// Layout state of the record being parsed; records nest.
struct RecordLayout {
  EntryRef record;
  uint32_t append_link = 0;  // image offset of the link the next field goes into
  // The next free byte; variants set it back, so it is not the size of the record.
  uint32_t offset = 0;
  bool packed = true;
  // Becomes 1, 2 or 4 and decides how an aligned record's size is rounded at the end.
  uint32_t largest_alignment = 1;
};
RecordLayout g_layout;

using parse::expected;
using parse::name_area;

void parse_field_list(uint8_t end_token);

void parse_field_group() {
  ScanState& s = scan();
  if (s.kind != TK_IDENT) expected("identifier or END");
  uint32_t first = 0, count = 0;
  parse::name_list_to_colon([&] {
    // The link is remembered before the field is added. Afterwards it holds the new field's
    // offset, which is how the first field of the group is found.
    uint32_t before = g_layout.append_link;
    record_add_field();
    if (!count) first = cimg().u32(before);
    ++count;
  });
  EntryRef t = parse_type_after_token();
  uint32_t size = type_size(t);
  Image& img = cimg();
  uint32_t f = first;
  // The type is known only after the last name, so the fields are completed in a second walk. In a
  // packed record, fields of 1, 4 and 2 bytes get offsets 0, 1 and 5, and the size is 7.
  for (uint32_t i = 0; i < count; ++i, f = img.u32(f + rf::NEXT)) {
    store_ref(img, f + rf::TYPE, t);
    if (!g_layout.packed) g_layout.offset = align_offset(g_layout.offset, size);
    img.put_u32(f + rf::OFFSET, g_layout.offset);
    g_layout.offset += size;
    // Sizes 1 and 2 count as they are, larger ones as 4, so an 8-byte field asks for no more than
    // 4.
    uint32_t align = size > 2 ? 4 : size;
    if (align > g_layout.largest_alignment) g_layout.largest_alignment = align;
  }
  uint32_t rec = g_layout.record.offs;
  // The size only grows, because a later, shorter variant starts again at a lower offset.
  if (img.u32(rec + td::SIZE) < g_layout.offset) img.put_u32(rec + td::SIZE, g_layout.offset);
}

void parse_variant_part(uint8_t end_token) {
  ScanState& s = scan();
  next_token();
  if (s.kind == TK_IDENT) {
    ScannerMark m = scanner_save_state();
    // `CASE tag: T OF` declares a real field, so the scanner goes back and the group is parsed as
    // usual. With `CASE T OF` no field is added.
    if (next_token() == TK_COLON) {
      scanner_restore_state(m);
      parse_field_group();
    } else {
      // a tag type name, taken unread
    }
  } else {
    uint32_t pos = s.token_position;
    EntryRef t = parse_type();
    require_ordinal_type(t, pos);
  }
  if (s.kind != TK_OF) expected(token_name(TK_OF));
  // All variants begin at the same offset and the longest decides where the part ends. With a
  // start of 4 and variants of 2 and 8 bytes, both begin at 4 and the part ends at 12.
  uint32_t start = g_layout.offset;
  uint32_t end_offset = start;
  next_token();
  for (;;) {
    for (;;) {
      EntryRef ignored;
      // Labels must be discrete constants, but their values are not kept.
      decl_discrete_const_expr(&ignored);
      if (s.kind != TK_COMMA) break;
      next_token();
    }
    if (s.kind != TK_COLON) expected("',' or ':'");
    if (next_token() != TK_LPAREN) expected(token_name(TK_LPAREN));
    g_layout.offset = start;
    parse_field_list(TK_RPAREN);
    if (g_layout.offset > end_offset) end_offset = g_layout.offset;
    g_layout.offset = start;
    if (s.kind != TK_SEMI) break;
    next_token();
    // A semicolon may also follow the last variant.
    if (s.kind == end_token) break;
  }
  g_layout.offset = end_offset;
}

// Fields up to `end_token`, which is consumed.
void parse_field_list(uint8_t end_token) {
  ScanState& s = scan();
  next_token();
  for (;;) {
    if (s.kind == TK_CASE) {
      parse_variant_part(end_token);
      break;
    }
    if (s.kind == end_token) break;
    parse_field_group();
    if (s.kind != TK_SEMI) break;
    next_token();
  }
  if (s.kind != end_token) expected(end_token == TK_END ? "identifier or END" : token_name(end_token));
  next_token();
}

}  // namespace

EntryRef parse_record_type(bool packed) {
  // A field can itself be a record, which replaces the layout state while it is parsed.
  RecordLayout saved = g_layout;
  uint32_t o = image_alloc(td::RECORD_SIZE);
  Image& img = cimg();
  img.zero(o, td::RECORD_SIZE);
  img.put_u8(o + td::KIND, TYPE_RECORD);
  g_layout = RecordLayout{};
  g_layout.record = EntryRef{o, img.u32(hdr::FIRST_UNIT_ENTRY)};
  g_layout.append_link = o + td::FIRST_FIELD;
  // Without the OA switch records are packed even if the declaration does not say so.
  g_layout.packed = packed || !(scan().switches & scan_sw::OA);
  parse_field_list(TK_END);
  Image& im = cimg();
  if (!g_layout.packed) {
    uint32_t size = im.u32(o + td::SIZE);
    // Rounds up to the largest alignment: with 4, a size of 5 becomes 8.
    if (g_layout.largest_alignment == 4) size = (size + 3) & ~3u;
    else if (g_layout.largest_alignment == 2) size = (size + 1) & ~1u;
    im.put_u32(o + td::SIZE, size);
  }
  EntryRef result = g_layout.record;
  g_layout = saved;
  return result;
}

// Searches for the scanner's current identifier and returns 0 if there is no such field.
uint32_t record_find_field(EntryRef record) {
  const Image& img = type_image(record);
  const ScanState& s = scan();
  uint32_t steps = 0;
  for (uint32_t f = img.u32(record.offs + td::FIRST_FIELD); f && ++steps < img.top();
       f = img.u32(f + rf::NEXT)) {
    if (!img.in_range(f + rf::NAME, s.ident_len + 1)) return 0;
    if (img.name_equals(f + rf::NAME, s.ident, s.ident_len)) return f;
  }
  return 0;
}

// A duplicate is reported but still appended, so the chain stays complete; later searches find the
// earlier field. Type and offset remain zero until the field group is finished.
void record_add_field() {
  const ScanState& s = scan();
  if (record_find_field(g_layout.record))
    fe_error(s.token_position, "duplicate field %s", current_identifier().c_str());
  uint32_t size = rf::NAME + name_area(s.ident_len);
  uint32_t f = image_alloc(size);
  Image& img = cimg();
  img.zero(f, size);
  img.put_bytes(f + rf::NAME, s.ident, s.ident_len);
  img.put_u32(g_layout.append_link, f);
  g_layout.append_link = f + rf::NEXT;
}

}  // namespace orvpc
