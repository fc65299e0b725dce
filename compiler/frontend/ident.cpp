/*
 * Records identifiers in unit images and finds them again. The image header holds hash buckets,
 * each heading a chain of entries from newest to oldest; the name sought and its hash come from
 * the scanner state. Lookups go through walk, which also consults WITH scopes, and report through
 * the shared last_lookup record, so a caller must use or copy a hit before the next lookup or
 * insertion replaces it. Unqualified names are sought in the current unit, then along its chain of
 * unit entries; qualified names and names of SYSTEM go straight to one unit.
 */
#include "ident.h"

#include <cstring>

#include "report.h"
#include "scanner.h"

namespace orvpc {

bool (*with_scope_find_member)(uint32_t with_record) = nullptr;

LastLookup& last_lookup() {
  static LastLookup l;
  return l;
}

ScopeState& scope() {
  static ScopeState s;
  return s;
}

namespace {

bool name_matches(const Image& img, uint32_t e) {
  const ScanState& s = scan();
  uint32_t n = s.ident_len;
  // The range includes the terminating NUL, which is part of the match: the name AB must not match
  // an entry ABC.
  if (e >= Image::POOL_BASE || !img.in_range(e + idf::NAME, n + 1)) return false;
  const uint8_t* p = img.data() + e + idf::NAME;
  return std::memcmp(p, s.ident, n) == 0 && p[n] == 0;
}

// One walk of an image's chain for the current name.
bool walk(Image& img, uint32_t e, uint32_t lower, uint32_t with, uint32_t unit_word) {
  LastLookup& ll = last_lookup();
  uint32_t steps = 0;
  for (;;) {
    // Higher offsets are newer, for entries and WITH records alike. With a record at 500, entry
    // 700 is compared first, but before entry 400 the record's members are searched, then those of
    // outer records above 400. At the chain's end e is 0, so the remaining records still get their
    // turn.
    while (with && e < with) {
      if (lower > with) return false;
      if (with_scope_find_member && with_scope_find_member(with)) {
        ll.with_hit = with;
        return true;
      }
      with = cimg().u32(with + idf::WITH_OUTER);
    }
    if (e <= lower) return false;
    if (name_matches(img, e)) {
      ll.offs = e;
      ll.unit = unit_word;
      ll.img = &img;
      ll.with_hit = 0;
      return true;
    }
    // A chain cannot hold more entries than the image has bytes, so a higher count means a cycle
    // and ends the search.
    if (++steps > img.top()) return false;
    e = img.u32(e + idf::BUCKET_NEXT);
  }
}

uint32_t bucket_head(const Image& img) { return img.u32(hdr::BUCKETS + 4 * scan().hash); }

uint32_t own_unit_entry() { return cimg().u32(hdr::FIRST_UNIT_ENTRY); }

Image* image_for_unit(uint32_t u) {
  Image* img = image_of_unit_word(u);
  if (!img && u == own_unit_entry()) img = cur_image().img;
  return img;
}

// Walks the unit chain from U on (U itself included).
bool search_units_from(uint32_t u, uint32_t with) {
  Image& cur = cimg();
  uint32_t steps = 0;
  while (u && ++steps < 65536) {
    if (cur.u32(u + idf::FLAGS) & idf::F_UNIT) {
      Image* img = image_for_unit(u);
      if (img && walk(*img, bucket_head(*img), 0, with, u)) return true;
    }
    // WITH records are offsets in the current image and cannot be compared with offsets of another
    // unit, so they count in the first step only.
    with = 0;
    u = cur.u32(u + idf::NEXT_UNIT);
  }
  return false;
}

}  // namespace

uint32_t insert_identifier() {
  ScanState& s = scan();
  Image& img = cimg();
  uint32_t n = s.ident_len;
  // The size always leaves room for a NUL: 3 characters take 41 + 4 bytes, 4 characters 41 + 8.
  uint32_t size = idf::size_for(n);
  uint32_t e = image_alloc_raw(size);
  img.zero(e, size);
  img.put_bytes(e + idf::NAME, s.ident, n);
  img.put_u32(e + idf::SOURCE_FILE, scope().source_file);
  img.put_u32(e + idf::NAME_POS, s.token_position ? s.token_position - s.pos_base : 0);
  img.note_position_field(e + idf::NAME_POS);
  img.put_u32(e + idf::PREV, img.u32(hdr::NEWEST_ID));
  img.put_u32(hdr::NEWEST_ID, e);
  // Linking at the head keeps offsets falling along the chain, which the bounds in walk rely on,
  // and lets a newer entry hide an older one of the same name.
  uint32_t b = hdr::BUCKETS + 4 * s.hash;
  img.put_u32(e + idf::BUCKET_NEXT, img.u32(b));
  img.put_u32(b, e);
  LastLookup& ll = last_lookup();
  ll.offs = e;
  ll.unit = own_unit_entry();
  ll.img = &img;
  ll.with_hit = 0;
  return e;
}

uint32_t declare_identifier() {
  if (lookup_in_current_scope()) {
    fe_error(scan().token_position, "Duplicate identifier: %s", current_identifier().c_str());
  }
  return insert_identifier();
}

bool lookup_identifier() { return search_units_from(own_unit_entry(), scope().with_scope); }

// Resumes behind the last hit in its own chain, then in the units that follow; WITH scopes are no
// longer consulted.
bool lookup_identifier_next() {
  LastLookup ll = last_lookup();
  if (!ll.img || !ll.offs) return false;
  uint32_t e = ll.img->u32(ll.offs + idf::BUCKET_NEXT);
  if (walk(*ll.img, e, 0, 0, ll.unit)) return true;
  if (!ll.unit) return false;
  return search_units_from(cimg().u32(ll.unit + idf::NEXT_UNIT), 0);
}

bool lookup_in_current_scope() {
  Image& img = cimg();
  return walk(img, bucket_head(img), scope().scope_start, scope().with_scope, own_unit_entry());
}

bool lookup_in_current_scope_skip() {
  Image& img = cimg();
  uint32_t e = bucket_head(img);
  for (;;) {
    if (!walk(img, e, scope().scope_start, scope().with_scope, own_unit_entry())) return false;
    LastLookup& ll = last_lookup();
    if (ll.with_hit || !(ll.img->u32(ll.offs + idf::FLAGS) & idf::F_OVERLOAD)) return true;
    e = ll.img->u32(ll.offs + idf::BUCKET_NEXT);
  }
}

bool lookup_in_given_scope(uint32_t unit_entry) {
  Image* j = image_for_unit(unit_entry);
  if (!j) return false;
  // Entries above the mark stay hidden: with a mark of 5000, the chain 6200, 5400, 3100 is
  // searched from 3100 on. The initial mark 0xFFFFFFFF hides nothing.
  uint32_t bound = j->u32(hdr::FIRST_ROUTINE_TOP);
  uint32_t e = bucket_head(*j);
  uint32_t steps = 0;
  while (e && e > bound && ++steps <= j->top()) e = j->u32(e + idf::BUCKET_NEXT);
  return walk(*j, e, 0, 0, unit_entry);
}

uint32_t parse_qualified_identifier() {
  ScanState& s = scan();
  if (s.kind != TK_IDENT) fe_fail(s.token_position, "Syntax error. Expected: identifier");
  if (!lookup_identifier())
    fe_fail(s.token_position, "undefined identifier %s", current_identifier().c_str());
  LastLookup ll = last_lookup();
  if (!(ll.img->u32(ll.offs + idf::FLAGS) & idf::F_UNIT)) return ll.offs;
  uint32_t unit_word = ll.offs;
  // A unit entry found in another image is not an offset in the current one, so the image it names
  // supplies its REBASE_KEY, the entry that bind_unit_entries noted. Zero ends below as an
  // undefined identifier.
  if (ll.img != cur_image().img) {
    Image* target = image_table().get(ll.img->u32(ll.offs + idf::TYPE));
    unit_word = target ? target->u32(hdr::REBASE_KEY) : 0;
  }
  if (next_token() != TK_DOT) fe_fail(s.token_position, "Syntax error. Expected: '.'");
  if (next_token() != TK_IDENT) fe_fail(s.token_position, "Syntax error. Expected: identifier");
  if (!unit_word || !lookup_in_given_scope(unit_word))
    fe_fail(s.token_position, "undefined identifier %s", current_identifier().c_str());
  return last_lookup().offs;
}

bool mem_equal(const void* a, const void* b, uint32_t n) { return std::memcmp(a, b, n) == 0; }

EntryRef type_of_last_lookup() {
  const LastLookup& ll = last_lookup();
  return rebase_ref(ll.unit, load_ref(*ll.img, ll.offs + idf::TYPE));
}

}  // namespace orvpc

namespace orvpc {

namespace {
// Keeps the current identifier and puts it back.
struct IdentifierSave {
  // Only the pointer is kept, so the characters must stay in place while another name is current.
  const char* ident = scan().ident;
  uint32_t len = scan().ident_len;
  uint32_t hash = scan().hash;
  ~IdentifierSave() {
    scan().ident = ident;
    scan().ident_len = len;
    scan().hash = hash;
  }
};
}  // namespace

bool lookup_in_system_unit(const char* name) {
  IdentifierSave keep;
  set_current_identifier(name);
  uint32_t sys = cur_image().system_entry;
  return sys && lookup_in_given_scope(sys);
}

void require_system_identifier(const char* name) {
  if (!lookup_in_system_unit(name))
    fe_fail(scan().token_position, "Identifier `%s' not found in unit SYSTEM", name);
}

void get_system_identifier_ref(EntryRef* out, const char* name) {
  // Puts the caller's last hit back afterwards, which get_system_type_ref does not do.
  LastLookup keep = last_lookup();
  require_system_identifier(name);
  *out = EntryRef{last_lookup().offs, last_lookup().unit};
  last_lookup() = keep;
}

void require_system_type_identifier(const char* name) {
  require_system_identifier(name);
  const LastLookup& ll = last_lookup();
  if (!(ll.img->u32(ll.offs + idf::FLAGS) & idf::F_TYPE))
    fe_fail(scan().token_position, "%s is not a type identifier", name);
}

void get_system_type_ref(EntryRef* out, const char* name) {
  require_system_type_identifier(name);
  *out = type_of_last_lookup();
}

uint32_t require_defined_identifier() {
  parse_qualified_identifier();
  for (;;) {
    const LastLookup& ll = last_lookup();
    if (!(ll.img->u32(ll.offs + idf::FLAGS) & idf::F_OVERLOAD)) return ll.offs;
    if (!lookup_identifier_next())
      fe_fail(scan().token_position, "Undefined identifier %s", current_identifier().c_str());
  }
}

}  // namespace orvpc
