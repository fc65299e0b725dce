/*
 * Builds, measures and compares type descriptors, which are byte records in a unit image,
 * addressed by an offset and a unit. The built-in types and names are laid out once in a scratch
 * image by build_system_block; install_system_block copies them into a fresh image and links the
 * names into its hash buckets. The new_* functions append descriptors to the current image, while
 * the queries read through owner_image and so accept types of other units. Comparison follows
 * references from type to type and is held in check by depth limits.
 */
#include "types.h"

#include "type_parser.h"

#include <cstring>
#include <string>

#include "parse_util.h"
#include "report.h"
#include "scanner.h"

namespace orvpc {

// The order of the include file fixes the numbers: the name at index i belongs to standard
// procedure i + 1.
const char* const sys::STDPROC_NAMES[sys::STDPROC_COUNT] = {
#define STDPROC(name, handler) #name,
#include "stdprocs.inc"
};


namespace {

constexpr uint32_t OWN = sys::UNIT_ENTRY;  // unit word of refs inside SYSTEM

// Lays the built-in block out in a scratch image: entries are appended at
// a cursor; fixed descriptors must land exactly on their offsets, and the
// bytes skipped to reach one stay zero.
class BlockBuilder {
 public:
  BlockBuilder() : img_(std::vector<uint8_t>(sys::BLOCK_END, 0)) {}

  void at(uint32_t fixed) {
    // The cursor moves only forward. An entry that has grown into the place of the next fixed
    // descriptor is thus noticed when the block is built.
    if (cur_ > fixed) throw std::logic_error("built-in block overlaps offset " + std::to_string(fixed));
    cur_ = fixed;
  }
  uint32_t take(uint32_t n) {
    uint32_t o = cur_;
    cur_ += n;
    if (cur_ > sys::BLOCK_END) throw std::logic_error("built-in block too large");
    return o;
  }

  // Identifier entry linked into the declaration list.
  uint32_t id(const char* name, uint32_t flags, EntryRef type, uint8_t level = 0) {
    // Each entry points to the one added before it, so the declaration list runs from the newest
    // name back to the first.
    uint32_t n = static_cast<uint32_t>(std::strlen(name));
    uint32_t o = take(idf::size_for(n));
    img_.put_u32(o + idf::PREV, newest_);
    img_.put_u32(o + idf::FLAGS, flags);
    store_ref(img_, o + idf::TYPE, type);
    img_.put_u8(o + idf::LEVEL, level);
    img_.put_bytes(o + idf::NAME, name, n);
    newest_ = o;
    return o;
  }
  // Descriptor at a fixed offset.
  uint32_t desc(uint32_t fixed, uint8_t kind, uint32_t record_size, uint32_t size) {
    at(fixed);
    uint32_t o = take(record_size);
    img_.put_u8(o + td::KIND, kind);
    img_.put_u32(o + td::SIZE, size);
    return o;
  }
  // Named type: descriptor then its identifier.
  void named(uint32_t desc_off, const char* name) {
    // Identifier and descriptor refer to each other: the name gives its type, and NAME_ID leads
    // from the type back to its name.
    uint32_t i = id(name, idf::F_TYPE, EntryRef{desc_off, OWN});
    img_.put_u32(desc_off + td::NAME_ID, i);
  }
  // `base` is an offset in the same block and may point forward to a descriptor not yet written,
  // as only the offset is stored. A null name leaves the type anonymous.
  void ordinal(uint32_t fixed, uint32_t size, int32_t low, int32_t high, uint32_t base,
               bool is_unsigned, const char* name) {
    uint32_t o = desc(fixed, TYPE_ORDINAL, td::ORDINAL_SIZE, size);
    store_ref(img_, o + td::BASE, EntryRef{base, OWN});
    img_.put_u32(o + td::UNSIGNED, is_unsigned ? 1 : 0);
    img_.put_i32(o + td::LOW, low);
    img_.put_i32(o + td::HIGH, high);
    if (name) named(o, name);
  }
  void simple(uint32_t fixed, uint8_t kind, uint32_t size, const char* name) {
    uint32_t o = desc(fixed, kind, td::HEAD_SIZE, size);
    if (name) named(o, name);
  }
  void string(uint32_t fixed, uint32_t max_len) {
    uint32_t o = desc(fixed, TYPE_STRING, td::STRING_SIZE, max_len + 1);
    img_.put_u32(o + td::MAX_LEN, max_len);
  }
  void with_ref(uint32_t fixed, uint8_t kind, uint32_t record_size, uint32_t size,
                uint32_t field, uint32_t target, const char* name) {
    uint32_t o = desc(fixed, kind, record_size, size);
    store_ref(img_, o + field, EntryRef{target, OWN});
    if (name) named(o, name);
  }

  Image& img() { return img_; }
  uint32_t cursor() const { return cur_; }
  uint32_t newest() const { return newest_; }

 private:
  Image img_;
  // The first identifier added lands exactly here, which makes it the unit entry.
  uint32_t cur_ = sys::UNIT_ENTRY;
  uint32_t newest_ = 0;
};

// The order of the calls is part of the layout: names go wherever the cursor stands, between
// descriptors with fixed offsets. A call moved elsewhere shifts the names after it and may make
// at() throw.
std::vector<uint8_t> build_system_block() {
  using namespace sys;
  BlockBuilder b;
  Image& img = b.img();
  b.id("SYSTEM", idf::F_UNIT | 0x01, EntryRef{});
  b.simple(TYPE_REF, TYPE_TYPE_REF, 0, nullptr);
  b.simple(VOID_, TYPE_VOID, 0, "_VOID");
  uint32_t false_id = b.id("FALSE", idf::F_CONST, EntryRef{LONGBOOL, OWN});
  uint32_t true_id = b.id("TRUE", idf::F_CONST, EntryRef{LONGBOOL, OWN});
  // FALSE needs no such line, because the image starts out zeroed.
  img.put_u32(true_id + idf::VALUE, 1);

  b.ordinal(SHORTINT, 1, -128, 127, LONGINT, false, "SHORTINT");
  b.ordinal(SMALLINT, 2, -32768, 32767, LONGINT, false, "SMALLINT");
  b.ordinal(LONGINT, 4, INT32_MIN, INT32_MAX, LONGINT, false, "LONGINT");
  b.ordinal(BYTE, 1, 0, 255, LONGINT, true, "BYTE");
  b.ordinal(WORD, 2, 0, 65535, LONGINT, true, "WORD");
  b.ordinal(SUB_0_0, 1, 0, 0, LONGINT, true, nullptr);
  uint32_t arr = b.desc(ARRAY_0_CHAR, TYPE_ARRAY, td::ARRAY_SIZE, 1);
  store_ref(img, arr + td::ELEMENT, EntryRef{CHAR, OWN});
  store_ref(img, arr + td::INDEX, EntryRef{SUB_0_0, OWN});
  // A high bound of -1 is 4294967295 when read as unsigned, as the flag demands.
  b.ordinal(DWORD, 4, 0, -1, LONGINT, true, "DWORD");
  b.string(QWORD_STR, 7);
  b.string(TBYTE_STR, 9);
  // CHAR is based on WCHAR, just as the boolean types are based on LONGBOOL and the integers on
  // LONGINT. The is_*_type tests depend on these common bases.
  b.ordinal(CHAR, 1, 0, 255, WCHAR, true, "CHAR");
  b.ordinal(WCHAR, 2, 0, 65535, WCHAR, true, "WCHAR");
  b.ordinal(LONGBOOL, 4, 0, 1, LONGBOOL, true, "LONGBOOL");
  b.ordinal(WORDBOOL, 2, 0, 1, LONGBOOL, true, "WORDBOOL");
  b.ordinal(BYTEBOOL, 1, 0, 1, LONGBOOL, true, "BYTEBOOL");
  b.simple(REAL48, TYPE_REAL, 6, "REAL48");
  b.simple(SINGLE, TYPE_REAL, 4, "SINGLE");
  b.simple(DOUBLE, TYPE_REAL, 8, "DOUBLE");
  b.simple(EXTENDED, TYPE_REAL, 10, "EXTENDED");
  b.string(STRING, 255);
  b.simple(OPEN_STRING, TYPE_OPEN_STRING, 8, "OPEN_STRING");
  // Names in lower case or with blanks are never matched by a lookup.
  b.simple(PROC, TYPE_PROC, 8, nullptr);
  // simple() reserves only the common head. The rest of the 21-byte record must be taken before
  // the name is added, or the identifier would lie over its tail.
  b.take(21 - td::HEAD_SIZE);
  b.named(PROC, "proc");
  b.simple(STD_PROC, TYPE_PROC, 8, nullptr);
  b.take(21 - td::HEAD_SIZE);
  b.named(STD_PROC, "stdproc");
  b.with_ref(TEXT, TYPE_FILE, td::FILE_SIZE, 366, td::ELEMENT, CHAR, "TEXT");
  b.with_ref(SET_OF_VOID, TYPE_SET, td::SET_SIZE, 32, td::ELEMENT, VOID_, "set of void");
  b.ordinal(SUB_0_31, 1, 0, 31, LONGINT, true, nullptr);
  b.with_ref(SET_0_31, TYPE_SET, td::SET_SIZE, 4, td::ELEMENT, SUB_0_31, "set 0..31");
  b.with_ref(FILE, TYPE_FILE, td::FILE_SIZE, 286, td::ELEMENT, VOID_, "file");
  b.with_ref(PCHAR, TYPE_POINTER, td::POINTER_SIZE, 4, td::TARGET, CHAR, nullptr);
  b.with_ref(PWCHAR, TYPE_POINTER, td::POINTER_SIZE, 4, td::TARGET, WCHAR, nullptr);
  b.with_ref(POINTER, TYPE_POINTER, td::POINTER_SIZE, 4, td::TARGET, VOID_, nullptr);
  b.simple(VARIANT, TYPE_VARIANT, 0, "VARIANT");
  b.simple(INT64, TYPE_INT64, 8, "INT64");
  // Pointer descriptors leave no room for their names beside them.
  b.named(PCHAR, "PCHAR");
  b.named(PWCHAR, "PWCHAR");
  b.named(POINTER, "POINTER");
  b.id("_HOOK", idf::F_VAR, EntryRef{POINTER, OWN}, 255);
  // Name table of the boolean type, indexed by value like that of an enumeration: slot 0 is FALSE,
  // slot 1 is TRUE.
  uint32_t names = b.take(8);
  img.put_u32(names, false_id);
  img.put_u32(names + 4, true_id);
  img.put_u32(LONGBOOL + td::ENUM_NAMES, names);
  for (uint32_t n = 1; n <= STDPROC_COUNT; ++n) {
    // The entry for ASSERT has a fixed offset. It must also be the last one added, since
    // installation starts the declaration list there.
    if (n == STDPROC_ASSERT) b.at(ASSERT_ID);
    uint32_t o = b.id(STDPROC_NAMES[n - 1], idf::F_STDPROC, EntryRef{});
    img.put_u32(o + idf::STDPROC, n);
  }
  b.at(SLOTS);
  b.take(4 * SLOT_COUNT);
  if (b.cursor() != BLOCK_END || b.newest() != ASSERT_ID)
    throw std::logic_error("built-in block layout");
  // The header is left out because the receiving image has its own; offsets inside the block still
  // count from the start of an image.
  return std::vector<uint8_t>(img.data() + hdr::SIZE, img.data() + BLOCK_END);
}

// A reference for which no image is found is taken to belong to the current one.
const Image& owner_image(EntryRef t) {
  Image* img = image_of_ref(t);
  return img ? *img : cimg();
}

}  // namespace

const std::vector<uint8_t>& system_block() {
  // Built on the first call and shared by every later installation.
  static const std::vector<uint8_t> block = build_system_block();
  return block;
}

uint32_t install_system_block() {
  Image& img = cimg();
  // The offsets in the block hold only if it starts right behind the header, so nothing may have
  // been allocated before it.
  FE_ASSERT(img.top() == hdr::SIZE, "MAKE");
  const std::vector<uint8_t>& block = system_block();
  uint32_t base = image_alloc_top(static_cast<uint32_t>(block.size()));
  img.put_bytes(base, block.data(), static_cast<uint32_t>(block.size()));
  // Walk the declaration list oldest first so later names head the buckets.
  std::vector<uint32_t> order;
  for (uint32_t o = sys::ASSERT_ID; o; o = img.u32(o + idf::PREV)) order.push_back(o);
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    uint32_t o = *it;
    uint32_t h = name_hash(img.cstr(o + idf::NAME).c_str());
    // Each entry is put in front of its bucket's chain.
    img.put_u32(o + idf::BUCKET_NEXT, img.u32(hdr::BUCKETS + 4 * h));
    img.put_u32(hdr::BUCKETS + 4 * h, o);
  }
  img.put_u32(hdr::NEWEST_ID, sys::ASSERT_ID);
  img.put_u32(hdr::FIRST_UNIT_ENTRY, sys::UNIT_ENTRY);
  img.put_u32(hdr::REBASE_KEY, sys::UNIT_ENTRY);
  // The type field of a unit's entry does not describe a type here; it holds the handle of the
  // image.
  img.put_u32(sys::UNIT_ENTRY + idf::TYPE, cur_image().handle);
  return sys::UNIT_ENTRY;
}

const Image& type_image(EntryRef t) { return owner_image(t); }
uint8_t type_kind(EntryRef t) { return owner_image(t).u8(t.offs + td::KIND); }
uint32_t type_size(EntryRef t) { return owner_image(t).u32(t.offs + td::SIZE); }

// The fixed offset is paired with the current image's own entry for SYSTEM, so the result is valid
// only as seen from that image.
EntryRef system_ref(uint32_t offs) { return EntryRef{offs, cur_image().system_entry}; }

namespace {
using parse::own_ref;

// The record is zeroed, so fields a caller does not set read as 0, meaning no reference, no name
// table or no bounds block.
uint32_t new_descriptor(uint8_t kind, uint32_t record_size, uint32_t size) {
  uint32_t o = image_alloc(record_size);
  Image& img = cimg();
  img.zero(o, record_size);
  img.put_u8(o + td::KIND, kind);
  img.put_u32(o + td::SIZE, size);
  return o;
}

// Bounds are plain 32-bit words. For an unsigned type the result must be cast before it is
// compared: the high bound of DWORD comes back as -1.
int32_t low_of(EntryRef t) { return owner_image(t).i32(t.offs + td::LOW); }
int32_t high_of(EntryRef t) { return owner_image(t).i32(t.offs + td::HIGH); }
bool unsigned_of(EntryRef t) { return owner_image(t).u32(t.offs + td::UNSIGNED) != 0; }
}  // namespace

EntryRef new_pointer_type(EntryRef target) {
  uint32_t o = new_descriptor(TYPE_POINTER, td::POINTER_SIZE, 4);
  store_ref(cimg(), o + td::TARGET, target);
  return own_ref(o);
}

uint32_t subrange_size(int32_t low, int32_t high, bool is_unsigned) {
  if (is_unsigned) {
    // Combining both bounds keeps the highest bit set in either, so one test per size is enough:
    // 0..255 takes 1 byte, 0..256 takes 2.
    uint32_t bits = static_cast<uint32_t>(low) | static_cast<uint32_t>(high);
    if (bits & 0xFFFF0000u) return 4;
    if (bits & 0xFF00u) return 2;
    return 1;
  }
  // A signed range must fit at both ends: -1..200 needs 2 bytes because 200 is above 127.
  if (low < -32768 || high > 32767) return 4;
  if (low < -128 || high > 127) return 2;
  return 1;
}

EntryRef new_subrange_type(int32_t low, int32_t high, EntryRef base) {
  // A range that starts at 0 or above is stored unsigned even on a signed base, so 0..200 fits one
  // byte. With an unsigned base a negative `low` is a large value, not a sign.
  bool uns = low >= 0 || (type_kind(base) == TYPE_ORDINAL && unsigned_of(base));
  uint32_t o = new_descriptor(TYPE_ORDINAL, td::ORDINAL_SIZE, subrange_size(low, high, uns));
  Image& img = cimg();
  // Links straight to the root type, never to another range, so base_type_of gets there in one
  // step.
  store_ref(img, o + td::BASE, base_type_of(base));
  img.put_u32(o + td::UNSIGNED, uns ? 1 : 0);
  img.put_i32(o + td::LOW, low);
  img.put_i32(o + td::HIGH, high);
  // Keeps low and high as two words in a constant block of their own. Unsigned ranges whose high
  // word is zero or negative as a signed number, such as 0..0, get none and leave BOUNDS at 0.
  if (!(uns && high <= 0)) {
    uint32_t blk = image_alloc(cb::RECORD_SIZE);
    img.zero(blk, cb::RECORD_SIZE);
    uint32_t data = image_alloc_zeroed(8);
    img.put_i32(data, low);
    img.put_i32(data + 4, high);
    img.put_u32(blk + cb::BYTES, data);
    img.put_u32(blk + cb::SIZE, 8);
    img.put_u32(o + td::BOUNDS, blk);
  }
  return own_ref(o);
}

EntryRef new_set_type(EntryRef element) {
  // Full size for elements whose bounds are not read, enough for 256 members.
  uint32_t size = 32;
  if (type_kind(element) == TYPE_ORDINAL) {
    uint32_t lo = static_cast<uint32_t>(low_of(element));
    uint32_t hi = static_cast<uint32_t>(high_of(element));
    // Only the bytes the bounds touch are stored, and they stay aligned to multiples of 8: for
    // 10..20 this is 2 - 1 + 1 = 2 bytes, for 0..255 it is 32.
    size = hi / 8 - lo / 8 + 1;
  }
  uint32_t o = new_descriptor(TYPE_SET, td::SET_SIZE, size);
  store_ref(cimg(), o + td::ELEMENT, element);
  return own_ref(o);
}

EntryRef new_array_type(EntryRef index, EntryRef element) {
  require_ordinal_type3(index);
  // element count from the bounds as the index type reads them: 0 for an empty range
  bool uns = type_kind(index) == TYPE_ORDINAL && unsigned_of(index);
  // In 64 bits neither the difference of the bounds nor the product with the element size can
  // overflow, so the limit test below sees the true size even for an index over all 32-bit values.
  int64_t lo = uns ? int64_t(static_cast<uint32_t>(low_of(index))) : int64_t(low_of(index));
  int64_t hi = uns ? int64_t(static_cast<uint32_t>(high_of(index))) : int64_t(high_of(index));
  uint64_t count = hi >= lo ? uint64_t(hi - lo) + 1 : 0;
  uint64_t size = uint64_t(type_size(element)) * count;
  if (size > 0xFFFFFFFFull) fe_fail(scan().token_position, "array type too large");
  uint32_t o = new_descriptor(TYPE_ARRAY, td::ARRAY_SIZE, static_cast<uint32_t>(size));
  store_ref(cimg(), o + td::ELEMENT, element);
  store_ref(cimg(), o + td::INDEX, index);
  return own_ref(o);
}

EntryRef new_open_array_type(EntryRef element, uint32_t dimensions, bool simple) {
  FE_ASSERT(!simple || dimensions == 1, "TYPE");
  // The simple form always takes 8 bytes; the other takes 4 plus 8 for each dimension, so two
  // dimensions give 20.
  uint32_t size = simple ? 8 : 4 + 8 * dimensions;
  uint32_t o = new_descriptor(TYPE_OPEN_ARRAY, td::OPEN_ARRAY_SIZE, size);
  Image& img = cimg();
  store_ref(img, o + td::ELEMENT, element);
  img.put_u32(o + td::DIMENSIONS, dimensions);
  img.put_u32(o + td::SIMPLE, simple ? 1 : 0);
  return own_ref(o);
}

// Returns an offset in the built-in block, to be combined with system_ref. Only ordinal types of
// 1, 2 or 4 bytes may be passed; another size ends in the assertion.
uint32_t integer_type_of_size(EntryRef t) {
  bool uns = unsigned_of(t);
  switch (type_size(t)) {
    case 1:
      return uns ? sys::BYTE : sys::SHORTINT;
    case 2:
      return uns ? sys::WORD : sys::SMALLINT;
    case 4:
      return uns ? sys::DWORD : sys::LONGINT;
    default:
      fe_assert_failed("TYPE", __LINE__);
  }
}

bool is_object_or_interface_type(EntryRef t) {
  uint8_t k = type_kind(t);
  return k == TYPE_OBJECT || k == TYPE_INTERFACE;
}

void require_ordinal_type(EntryRef t, uint32_t pos) {
  // Relies on the numbering of the kinds: everything up to TYPE_ORDINAL is ordinal.
  if (type_kind(t) > TYPE_ORDINAL) fe_fail(pos, "ordinal type required");
}

void require_ordinal_type2(EntryRef t, uint32_t pos) {
  // Wider test that also lets pointers through, again by the order of the kind numbers.
  if (type_kind(t) > TYPE_POINTER) fe_fail(pos, "ordinal type required");
}

uint32_t require_ordinal_type3(EntryRef t) {
  require_ordinal_type(t, scan().token_position);
  // Number of values in the type. The full 32-bit range wraps to 0, which is why new_array_type
  // uses only the check and counts for itself.
  return static_cast<uint32_t>(high_of(t)) - static_cast<uint32_t>(low_of(t)) + 1;
}

EntryRef base_type_of(EntryRef t) {
  // Types of other kinds have no base field and stand for themselves.
  if (type_kind(t) != TYPE_ORDINAL) return t;
  return follow_ref(t, td::BASE);
}

EntryRef element_type_of(EntryRef t) { return follow_ref(t, td::ELEMENT); }

namespace {
bool base_is_system(EntryRef t, uint32_t offs) {
  if (type_kind(t) != TYPE_ORDINAL) return false;
  return ref_is_system_entry(base_type_of(t), offs);
}
}  // namespace

// True for ranges as well: 1..9 has LONGINT as its base just like BYTE.
bool is_integer_type(EntryRef t) { return base_is_system(t, sys::LONGINT); }
bool is_boolean_type(EntryRef t) { return base_is_system(t, sys::LONGBOOL); }
// Covers both character widths; a caller that needs one-byte characters has to test the size as
// well.
bool is_char_type(EntryRef t) { return base_is_system(t, sys::WCHAR); }

EntryRef promoted_integer_type(EntryRef t) {
  // Unsigned integers widen to DWORD, others to their base: BYTE and 1..9 give DWORD, SMALLINT
  // gives LONGINT.
  if (is_integer_type(t) && unsigned_of(t)) return system_ref(sys::DWORD);
  return base_type_of(t);
}

namespace {
// Descriptors read from unit files may link in circles; real nesting is far
// below this depth.
constexpr int MAX_TYPE_DEPTH = 256;

bool compatible(EntryRef a, EntryRef b, int depth);
bool plain_data(EntryRef t, int depth);
}  // namespace

bool types_compatible(EntryRef a, EntryRef b) { return compatible(a, b, 0); }
bool type_is_plain_data(EntryRef t) { return plain_data(t, 0); }

namespace {
// Compares by structure where the kind allows it and by identity otherwise. The depth grows with
// each level, and a pair nested beyond the limit counts as incompatible.
bool compatible(EntryRef a, EntryRef b, int depth) {
  if (refs_equal(a, b)) return true;
  if (++depth > MAX_TYPE_DEPTH) return false;
  uint8_t ka = type_kind(a), kb = type_kind(b);
  if ((ka == TYPE_PROC && kb == TYPE_PROC) || (ka == TYPE_FUNC && kb == TYPE_FUNC))
    return proc_types_equal(false, a, b, 0);
  switch (ka) {
    case TYPE_ARRAY:
      return kb == TYPE_ARRAY && compatible(follow_ref(a, td::INDEX), follow_ref(b, td::INDEX), depth) &&
             compatible(element_type_of(a), element_type_of(b), depth);
    case TYPE_OPEN_ARRAY:
      return kb == TYPE_OPEN_ARRAY && compatible(element_type_of(a), element_type_of(b), depth) &&
             owner_image(a).u32(a.offs + td::DIMENSIONS) == owner_image(b).u32(b.offs + td::DIMENSIONS);
    case TYPE_POINTER:
      // Pointers need the very same target. Their targets are not compared by structure, so a
      // record that points to itself causes no recursion here.
      return kb == TYPE_POINTER && refs_equal(follow_ref(a, td::TARGET), follow_ref(b, td::TARGET));
    case TYPE_SET:
      return kb == TYPE_SET && compatible(element_type_of(a), element_type_of(b), depth);
    default:
      break;
  }
  if (ka <= TYPE_ORDINAL) {
    // Two separate declarations of 1..9 are compatible, and so are BYTE and 0..255, as base and
    // bounds agree.
    return kb <= TYPE_ORDINAL && refs_equal(base_type_of(a), base_type_of(b)) &&
           low_of(a) == low_of(b) && high_of(a) == high_of(b);
  }
  // Records, objects and strings get here unless both references were identical, so two separate
  // `string[10]` types do not match.
  return false;
}

// False if the type is a file or holds one in an array element or a record field, at any level up
// to the limit. Objects are not searched and count as plain.
bool plain_data(EntryRef t, int depth) {
  if (++depth > MAX_TYPE_DEPTH) return true;
  switch (type_kind(t)) {
    case TYPE_ARRAY:
    case TYPE_OPEN_ARRAY:
      return plain_data(element_type_of(t), depth);
    case TYPE_FILE:
      return false;
    case TYPE_RECORD: {
      const Image& img = owner_image(t);
      uint32_t steps = 0;
      for (uint32_t f = img.u32(t.offs + td::FIRST_FIELD); f && steps <= img.top();
           f = img.u32(f + rf::NEXT), ++steps) {
        // Field types are stored relative to the record's unit, so they are rebased before the
        // recursive call.
        EntryRef ft = rebase_ref(t.unit, load_ref(img, f + rf::TYPE));
        if (!plain_data(ft, depth)) return false;
      }
      return true;
    }
    default:
      return true;
  }
}

}  // namespace

bool proc_types_equal(bool compare_names, EntryRef a, EntryRef b, uint32_t ignore_mask) {
  // Parameter types may lead back to these types: unequal beyond a depth no real heading reaches.
  static int depth = 0;
  if (depth >= 64) return false;
  struct Nest {
    Nest() { ++depth; }
    ~Nest() { --depth; }
  } nest;
  const Image& ia = type_image(a);
  const Image& ib = type_image(b);
  uint8_t kind = type_kind(a);
  if (kind != type_kind(b)) return false;
  if (kind != TYPE_PROC && kind != TYPE_FUNC) fe_assert_failed("PRC_TYPE", __LINE__);
  // Attribute bits the caller wants ignored, and GIVEN_BY_CONV in every case, are masked out on
  // both sides before the comparison.
  uint32_t mask = ~(ignore_mask | attr::GIVEN_BY_CONV);
  if ((ia.u32(a.offs + pt::ATTRIBUTES) & mask) != (ib.u32(b.offs + pt::ATTRIBUTES) & mask)) return false;
  if (kind == TYPE_FUNC) {
    EntryRef ra = rebase_ref(a.unit, load_ref(ia, a.offs + pt::RESULT));
    EntryRef rb = rebase_ref(b.unit, load_ref(ib, b.offs + pt::RESULT));
    // Result types must be identical, while parameter types need only be compatible.
    if (!refs_equal(ra, rb)) return false;
  }
  if (ia.u32(a.offs + pt::PARAM_COUNT) != ib.u32(b.offs + pt::PARAM_COUNT)) return false;
  uint32_t pa = ia.u32(a.offs + pt::FIRST_PARAM), pb = ib.u32(b.offs + pt::FIRST_PARAM);
  uint32_t steps = 0;
  // Both parameter lists advance together, and the step count ends the walk if the links are
  // circular.
  while (pa && pb && ++steps < ia.top()) {
    if (ia.u32(pa + param::MODE) != ib.u32(pb + param::MODE)) return false;
    EntryRef ta = rebase_ref(a.unit, load_ref(ia, pa + param::TYPE));
    EntryRef tb = rebase_ref(b.unit, load_ref(ib, pb + param::TYPE));
    if (!types_compatible(ta, tb)) return false;
    if (compare_names && ia.cstr(pa + param::NAME) != ib.cstr(pb + param::NAME)) return false;
    pa = ia.u32(pa + param::NEXT);
    pb = ib.u32(pb + param::NEXT);
  }
  // Equal only if both lists ended at the same time; a walk stopped by the step limit leaves them
  // open and gives false.
  return !pa && !pb;
}

bool param_passed_by_value(EntryRef type, uint32_t mode) {
  // VAR parameters are passed by reference whatever their size.
  if (mode & param::VAR) return false;
  uint32_t size = type_size(type);
  uint8_t kind = type_kind(type);
  // Size decides for most kinds: a record of 4 bytes goes by value, one of 3 or 8 bytes does not.
  // Reals and INT64 are values at any size.
  return size == 1 || size == 2 || size == 4 || kind == TYPE_REAL || kind == TYPE_INT64;
}

}  // namespace orvpc
