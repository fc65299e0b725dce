/*
 * Keeps expression trees as runs of 32-bit words in one growing vector, where a node's handle is
 * simply the index of its first word. Constructors go through expr_new_node, which appends a
 * zeroed node; later reads and writes find the head and operands from the handle and check them
 * against the arena size or the node's word count. Handles survive growth, but a reference or byte
 * pointer into the arena dies when a new node makes the vector move. Clearing or releasing the
 * arena ends the handles of the dropped nodes. The constant readers interpret the raw value words
 * by the node's type, so type and bytes must agree.
 */
#include "expr_node.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "driver/memory.h"
#include "ident.h"
#include "report.h"
#include "scanner.h"
#include "types.h"

namespace orvpc {

namespace {

constexpr const char* expr_module = "EXPR";
using S = expr_shape;

// A number given twice stops the build here.
constexpr std::array<expr_tag_info, expr_tag_limit> build_tag_table() {
  std::array<expr_tag_info, expr_tag_limit> t{};
  // A null name marks a free slot; both the duplicate test below and expr_tag_valid depend on it.
  for (auto& e : t) e = {nullptr, S::invalid, 0};
  auto set = [&t](expr_tag tag, const char* name, S shape, uint8_t words) {
    expr_tag_info& e = t[static_cast<uint8_t>(tag)];
    // The table is computed at compile time, so reaching this throw is a compile error and not a
    // runtime exception.
    if (e.name) throw "expression tag number given twice";
    e = {name, shape, words};
  };
#define EXPR_TAG(tag, number, shape, words) set(expr_tag::tag, #tag, S::shape, words);
#define EXPR_TAG_AS(tag, name, number, shape, words) set(expr_tag::tag, name, S::shape, words);
#include "expr_tags.inc"
  return t;
}

// Arena words: [h] type offs, [h+1] type unit, [h+2] coor, [h+3] tag | flags << 8 |
// word count << 16, operand words from h+4. Word 0 is never a node.
constexpr uint32_t head_words = 4;
// The count occupies the upper 16 bits of head word 3, so a larger one would lose its top bits.
constexpr uint32_t max_operand_words = 0xFFFF;
// Starting with one word makes the first node's handle 1, which leaves 0 free to mean no node.
std::vector<uint32_t>& arena() {
  static std::vector<uint32_t> words(1, 0);
  return words;
}

// The reference points into the vector, so don't hold it across the creation of another node. The
// check proves only that a head fits at n, not that a node starts there.
uint32_t& head(expr n, uint32_t i) {
  std::vector<uint32_t>& a = arena();
  FE_ASSERT(n != 0 && n + head_words <= a.size(), expr_module);
  return a[n + i];
}

Image& image_or_fail(EntryRef r) {
  Image* img = image_of_ref(r);
  FE_ASSERT(img != nullptr, expr_module);
  return *img;
}

}  // namespace

// constinit forces compile-time evaluation, so the table is ready before any dynamic initialiser
// runs.
constinit const std::array<expr_tag_info, expr_tag_limit> expr_tag_table = build_tag_table();

// The range test must come first, as it guards the index; gaps in the numbering are caught by the
// null name.
bool expr_tag_valid(unsigned tag) { return tag < expr_tag_limit && expr_tag_table[tag].name; }

// Resets to the single reserved word and not to empty, so that the next node again gets handle 1.
void expr_pool_clear() {
  arena().assign(1, 0);
}
// The mark is the handle the next node will get, so nodes made later have handles at or above it.
uint32_t expr_pool_mark() { return static_cast<uint32_t>(arena().size()); }
void expr_pool_release(uint32_t mark) {
  // Mark 0 is ignored because it would drop the reserved word, and a mark past the end because
  // resize would then grow the arena.
  if (mark >= 1 && mark <= arena().size()) arena().resize(mark);
}
uint32_t expr_pool_words() { return static_cast<uint32_t>(arena().size()); }

EntryRef expr_type(expr n) { return {head(n, 0), head(n, 1)}; }
void expr_set_type(expr n, EntryRef t) {
  head(n, 0) = t.offs;
  head(n, 1) = t.unit;
}
uint32_t expr_coor(expr n) { return head(n, 2); }
expr_tag expr_tag_of(expr n) { return static_cast<expr_tag>(head(n, 3) & 0xFF); }
uint8_t expr_flags(expr n) { return static_cast<uint8_t>(head(n, 3) >> 8); }
void expr_set_flags(expr n, uint8_t flags) {
  uint32_t& w = head(n, 3);
  // Only bits 8 to 15 are replaced: 0x00040105 with flags 2 becomes 0x00040205, keeping the tag
  // and the count of 4.
  w = (w & ~0xFF00u) | static_cast<uint32_t>(flags) << 8;
}
uint32_t expr_word_count(expr n) { return head(n, 3) >> 16; }

uint32_t expr_word(expr n, uint32_t i) {
  FE_ASSERT(i >= 1 && i <= expr_word_count(n), expr_module);
  // Operands count from 1, hence the minus one: w1 of the node at handle 1 is arena word 1 + 4 + 1
  // - 1 = 5.
  return arena()[n + head_words + i - 1];
}
void expr_set_word(expr n, uint32_t i, uint32_t v) {
  FE_ASSERT(i >= 1 && i <= expr_word_count(n), expr_module);
  arena()[n + head_words + i - 1] = v;
}
// Both words pass the range check, so i may be at most the word count minus one.
EntryRef expr_ref_word(expr n, uint32_t i) { return {expr_word(n, i), expr_word(n, i + 1)}; }
void expr_set_ref_word(expr n, uint32_t i, EntryRef r) {
  expr_set_word(n, i, r.offs);
  expr_set_word(n, i + 1, r.unit);
}
const uint8_t* expr_value_bytes(expr n) { return expr_value_bytes_mut(n); }
// The pointer is good only until the arena next grows; callers may touch at most four bytes per
// operand word.
uint8_t* expr_value_bytes_mut(expr n) {
  FE_ASSERT(expr_word_count(n) >= 1, expr_module);
  return reinterpret_cast<uint8_t*>(arena().data() + n + head_words);
}

uint32_t expr_store_const_record(EntryRef type, const void* value, uint32_t words) {
  uint32_t r = image_alloc(cval::VALUE + 4 * words);
  Image& img = cimg();
  store_ref(img, r + cval::TYPE, type);
  img.put_u32(r + cval::POSITION, 0);  // the position is not kept
  img.put_u32(r + cval::TAG_WORDS, static_cast<uint32_t>(expr_tag::CONST) | words << cval::WORDS_SHIFT);
  // Whole words are copied, so the caller's buffer must hold 4 * words bytes even when the value
  // itself is shorter.
  img.put_bytes(r + cval::VALUE, value, 4 * words);
  return r;
}

// ---- constructors ------------------------------------------------------------------------

expr expr_new_node(expr_tag tag, uint8_t flags, EntryRef type, uint32_t coor, uint32_t words) {
  FE_ASSERT(expr_tag_valid(static_cast<uint8_t>(tag)), expr_module);
  if (words < 1) words = 1;  // every node can become a CONST in place
  // Checked before the arena is touched, so a refused node leaves nothing behind.
  if (words > max_operand_words) fe_fail(coor, "expression too complex");
  std::vector<uint32_t>& a = arena();
  // The old size becomes the handle. With an empty arena and three operand words, the node gets
  // handle 1 and the size goes from 1 to 8.
  expr n = static_cast<expr>(a.size());
  a.resize(a.size() + head_words + words, 0);
  a[n] = type.offs;
  a[n + 1] = type.unit;
  a[n + 2] = coor;
  a[n + 3] = static_cast<uint32_t>(tag) | static_cast<uint32_t>(flags) << 8 | words << 16;
  return n;
}

expr expr_new_binary(expr_tag tag, uint8_t flags, EntryRef type, uint32_t coor, uint32_t a,
                     uint32_t b, uint32_t c, uint32_t d) {
  // Four words are taken even when c and d are unused, so readers of this shape can fetch them
  // without a count test.
  expr n = expr_new_node(tag, flags, type, coor, 4);
  const uint32_t w[4] = {a, b, c, d};
  for (uint32_t i = 0; i < 4; ++i) expr_set_word(n, i + 1, w[i]);
  return n;
}

expr expr_new_unary(expr_tag tag, uint8_t flags, EntryRef type, uint32_t coor, uint32_t arg) {
  expr n = expr_new_node(tag, flags, type, coor, 1);
  expr_set_word(n, 1, arg);
  return n;
}

expr expr_new_nil(EntryRef type, uint32_t coor) { return expr_new_node(expr_tag::NIL, 0, type, coor, 1); }

// Turns an existing node into a constant in place, so parents holding its handle see the constant
// without being relinked.
void expr_init_const(expr n, uint32_t value, EntryRef type, uint32_t coor) {
  uint32_t& w = head(n, 3);
  // The mask keeps the word count but clears the old flags with the tag, so a former variable is
  // no longer assignable. Operand words after w1 keep their old contents.
  w = (w & 0xFFFF0000u) | static_cast<uint32_t>(expr_tag::CONST);
  expr_set_type(n, type);
  head(n, 2) = coor;
  expr_set_word(n, 1, value);
}

expr expr_new_bytes_const(EntryRef type, uint32_t coor, const void* bytes, uint32_t size) {
  // Rounds up to whole words: 10 bytes take 3 words and the last two bytes stay zero. The source
  // must not lie in the arena, because making the node can move the arena before the copy.
  expr n = expr_new_node(expr_tag::CONST, 0, type, coor, (size + 3) / 4);
  if (size) std::memcpy(expr_value_bytes_mut(n), bytes, size);
  return n;
}

expr expr_new_int_const(int32_t value, uint32_t system_offset, uint32_t coor) {
  expr n = expr_new_node(expr_tag::CONST, 0, system_ref(system_offset), coor, 1);
  // The full 32 bits are stored even for a narrower type; expr_const_int_value cuts them down to
  // the type's size on reading.
  expr_set_word(n, 1, static_cast<uint32_t>(value));
  return n;
}

expr expr_new_int64_const(uint32_t low, uint32_t high, uint32_t coor) {
  expr n = expr_new_node(expr_tag::CONST, 0, system_ref(sys::INT64), coor, 2);
  expr_set_word(n, 1, low);
  expr_set_word(n, 2, high);
  return n;
}

// Widens a double to the 10-byte format: 8 mantissa bytes with an explicit leading one, then sign
// and exponent. For 1.0 the exponent 1023 becomes 16383 and the mantissa is just bit 63. Zero
// keeps its sign, with both other parts zero.
void double_to_extended(double v, uint8_t out[10]) {
  uint64_t bits;
  std::memcpy(&bits, &v, 8);
  uint16_t sign = static_cast<uint16_t>((bits >> 63) << 15);
  uint32_t exp = static_cast<uint32_t>(bits >> 52) & 0x7FF;
  uint64_t frac = bits & ((uint64_t{1} << 52) - 1);
  uint64_t mant = 0;
  uint16_t exp80 = 0;
  if (exp == 0x7FF) {
    exp80 = 0x7FFF;
    // The shift by 11 moves the 52 fraction bits directly under bit 63; an infinity has no
    // fraction, while a NaN keeps its payload.
    mant = uint64_t{1} << 63 | frac << 11;
  } else if (exp != 0) {
    exp80 = static_cast<uint16_t>(exp - 1023 + 16383);
    mant = uint64_t{1} << 63 | frac << 11;
  } else if (frac != 0) {
    // The highest set bit moves to bit 63 and the exponent makes up for it: for the smallest
    // denormal, 2^-1074, top is 0 and the exponent is 15309.
    int top = 63 - __builtin_clzll(frac);  // denormal: normalise
    mant = frac << (63 - top);
    exp80 = static_cast<uint16_t>(top - 1074 + 16383);
  }
  exp80 |= sign;
  std::memcpy(out, &mant, 8);
  std::memcpy(out + 8, &exp80, 2);
}

double extended_to_double(const uint8_t in[10]) {
  uint64_t mant;
  uint16_t exp80;
  std::memcpy(&mant, in, 8);
  std::memcpy(&exp80, in + 8, 2);
  bool negative = exp80 & 0x8000;
  int e = exp80 & 0x7FFF;
  double v;
  // Shifting out the explicit leading bit leaves the fraction, which is nonzero for a NaN and zero
  // for an infinity.
  if (e == 0x7FFF) v = (mant << 1) ? std::nan("") : HUGE_VAL;
  else if (mant == 0) v = 0.0;
  else v = std::ldexp(static_cast<double>(mant), e - 16383 - 63);
  return negative ? -v : v;
}

expr expr_new_real_const(double value, EntryRef type, uint32_t coor) {
  uint32_t size = type_size(type);
  uint8_t bytes[10] = {};
  // The size of the type picks the stored format; the value arrives as a double, so the 10-byte
  // form gains no precision.
  switch (size) {
    case 4: {
      float f = static_cast<float>(value);
      std::memcpy(bytes, &f, 4);
      break;
    }
    // Takes the upper six bytes of a little-endian double, cutting off the low 16 fraction bits
    // without rounding.
    case 6: std::memcpy(bytes, reinterpret_cast<const uint8_t*>(&value) + 2, 6); break;
    case 8: std::memcpy(bytes, &value, 8); break;
    case 10: double_to_extended(value, bytes); break;
    default: fe_assert_failed(expr_module, __LINE__);
  }
  return expr_new_bytes_const(type, coor, bytes, size);
}

expr expr_new_string_const(uint32_t coor, const char* text, uint32_t n) {
  // The index type runs from 1 to n and the bytes are stored as given, with neither a count byte
  // nor a terminator.
  EntryRef index = new_subrange_type(1, static_cast<int32_t>(n), system_ref(sys::LONGINT));
  EntryRef type = new_array_type(index, system_ref(sys::CHAR));
  return expr_new_bytes_const(type, coor, text, n);
}

// The typed constant the last lookup found: its bytes in its data block.
expr expr_typed_const_value(uint32_t coor) {
  const LastLookup& l = last_lookup();
  FE_ASSERT(l.img != nullptr, expr_module);
  EntryRef id{l.offs, l.unit};
  EntryRef type = type_of_last_lookup();
  uint32_t size = type_size(type);
  EntryRef block = follow_ref(id, idf::DATA_BLOCK);
  Image& img = image_or_fail(block);
  uint32_t bytes = img.u32(block.offs + cb::BYTES);
  // The address kept in the identifier is relative to its data block, whose own BYTES field says
  // where the contents start in the image.
  uint32_t offset = l.img->u32(l.offs + idf::ADDRESS);
  // A zero BYTES field means there are no contents to read, and the range test covers the whole
  // value, not just its first byte.
  FE_ASSERT(bytes != 0 && img.in_range(bytes + offset, size), expr_module);
  std::vector<uint8_t> value(size);
  img.get_bytes(bytes + offset, value.data(), size);
  return expr_new_bytes_const(type, coor, value.data(), size);
}

expr expr_new_variable(EntryRef identifier) {
  Image& img = image_or_fail(identifier);
  // The position comes from the scanner's current token, so this should run while that token still
  // belongs to the identifier.
  uint32_t coor = scan().token_position;
  EntryRef type = follow_ref(identifier, idf::TYPE);
  // Both words of the stored reference must be zero for the parameter to count as untyped.
  if (img.u32(identifier.offs + idf::TYPE) == 0 && img.u32(identifier.offs + idf::TYPE + 4) == 0)
    fe_fail(coor, "untyped parameter %s has no value", img.cstr(identifier.offs + idf::NAME).c_str());
  // Without the flag, expr_require_variable later refuses a read-only identifier where a variable
  // is needed.
  uint8_t flags = (img.u32(identifier.offs + idf::FLAGS) & idf::F_READ_ONLY) ? 0 : EXPR_LVALUE;
  expr n = expr_new_node(expr_tag::VAR, flags, type, coor, 3);
  expr_set_ref_word(n, 1, identifier);
  expr_set_word(n, 3, 0);
  return n;
}

expr expr_new_retype(EntryRef type, uint32_t coor, expr child) {
  expr_reject_statement(child);
  // Passing on the child's flags keeps a retyped variable assignable.
  return expr_new_unary(expr_tag::RETYPE, expr_flags(child), type, coor, child);
}

expr expr_new_proc_value(EntryRef type, EntryRef routine_symbol, uint32_t coor) {
  expr n = expr_new_node(expr_tag::PROC_VALUE, 0, type, coor, 2);
  expr_set_ref_word(n, 1, routine_symbol);
  return n;
}

expr expr_proc_value_of(EntryRef identifier, uint32_t coor) {
  Image& img = image_or_fail(identifier);
  EntryRef type = follow_ref(identifier, idf::TYPE);
  // The identifier stores only an offset for its routine, so the unit is taken from the
  // identifier's own reference.
  EntryRef symbol{img.u32(identifier.offs + idf::ROUTINE), identifier.unit};
  return expr_new_proc_value(type, symbol, coor);
}

expr expr_new_call(expr procedure_value) {
  EntryRef type = expr_type(procedure_value);
  uint8_t kind = type_kind(type);
  FE_ASSERT(kind == TYPE_PROC || kind == TYPE_FUNC, expr_module);
  const Image& timg = type_image(type);
  uint32_t params = timg.u32(type.offs + pt::PARAM_COUNT);
  uint32_t coor = expr_coor(procedure_value);
  // Tested ahead of expr_new_node because 2 + 2 * params could wrap around before its limit is
  // applied; the largest count accepted is 32766, which takes 65534 words.
  if (params > (max_operand_words - 2) / 2) fe_fail(coor, "expression too complex");
  expr n;
  if (kind == TYPE_FUNC) {
    EntryRef result = follow_ref(type, pt::RESULT);
    n = expr_new_node(expr_tag::CALL_FUNC, 0, result, coor, 2 + 2 * params);
  } else {
    // The no-value flag is what makes expr_reject_statement refuse this call inside a larger
    // expression.
    n = expr_new_node(expr_tag::CALL_PROC, EXPR_NO_VALUE, system_ref(sys::VOID_), coor, 2 + 2 * params);
  }
  expr_set_word(n, 1, procedure_value);
  expr_set_word(n, 2, params);
  return n;
}

void expr_set_call_argument(expr call, uint32_t index, expr argument, uint32_t mode) {
  FE_ASSERT(index < expr_word(call, 2), expr_module);
  // The index counts from 0 and the pairs start at w3, so argument 2 goes into w7 and its mode
  // into w8.
  expr_set_word(call, 3 + 2 * index, argument);
  expr_set_word(call, 4 + 2 * index, mode);
}

// ---- accessors and checks --------------------------------------------------------------

int32_t expr_const_int_value(expr n) {
  FE_ASSERT(expr_tag_of(n) == expr_tag::CONST, expr_module);
  EntryRef type = expr_type(n);
  uint32_t size = type_size(type);
  uint8_t kind = type_kind(type);
  // Only ordinal kinds are asked for the unsigned field; other types are read as signed.
  bool is_unsigned = (kind == TYPE_ORDINAL_ANY || kind == TYPE_ORDINAL) &&
                     type_image(type).u8(type.offs + td::UNSIGNED) != 0;
  uint32_t w = expr_word(n, 1);
  switch (size) {
    // A stored 0xFF gives 255 for an unsigned type and -1 for a signed one.
    case 1: return is_unsigned ? static_cast<int32_t>(w & 0xFF) : static_cast<int8_t>(w);
    case 2: return is_unsigned ? static_cast<int32_t>(w & 0xFFFF) : static_cast<int16_t>(w);
    // An unsigned value with its top bit set comes back negative, with its bits unchanged.
    case 4: return static_cast<int32_t>(w);
    default: fe_assert_failed(expr_module, __LINE__);
  }
}

double expr_const_real_value(expr n) {
  FE_ASSERT(expr_tag_of(n) == expr_tag::CONST, expr_module);
  const uint8_t* b = expr_value_bytes(n);
  switch (type_size(expr_type(n))) {
    case 4: {
      float f;
      std::memcpy(&f, b, 4);
      return f;
    }
    case 6: {
      uint8_t d[8] = {};
      // Undoes the six-byte store: the low two bytes of the double are filled with zeros.
      std::memcpy(d + 2, b, 6);
      double v;
      std::memcpy(&v, d, 8);
      return v;
    }
    case 8: {
      double v;
      std::memcpy(&v, b, 8);
      return v;
    }
    case 10: return extended_to_double(b);
    default: fe_assert_failed(expr_module, __LINE__);
  }
}

uint32_t expr_const_value_as_int(expr n) {
  FE_ASSERT(expr_tag_of(n) == expr_tag::CONST, expr_module);
  if (type_kind(expr_type(n)) != TYPE_REAL) return static_cast<uint32_t>(expr_const_int_value(n));
  // A real comes back as the bit pattern of a single, so 1.0 yields 0x3F800000, not 1.
  float f = static_cast<float>(expr_const_real_value(n));
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  return bits;
}

const char* expr_const_string(expr n) {
  FE_ASSERT(expr_tag_of(n) == expr_tag::CONST, expr_module);
  const uint8_t* b = expr_value_bytes(n);
  uint32_t avail = expr_word_count(n) * 4;
  uint32_t len = b[0];
  // The first byte is the length, and strictly less leaves room for that byte beside the
  // characters.
  FE_ASSERT(len < avail, expr_module);
  // The copy lives in the pool, so the text stays usable when the arena moves or is emptied.
  char* s = static_cast<char*>(pool_alloc(default_pool, len + 1));
  std::memcpy(s, b + 1, len);
  s[len] = 0;
  return s;
}

void expr_require_const(expr n) {
  if (expr_tag_of(n) != expr_tag::CONST) fe_fail(expr_coor(n), "constant expression required");
}

void expr_require_variable(expr n) {
  if (!(expr_flags(n) & EXPR_LVALUE)) fe_fail(expr_coor(n), "variable required");
  expr_reject_statement(n);
}

bool expr_is_variable(expr n) { return expr_flags(n) & EXPR_LVALUE; }
bool expr_is_var_node(expr n) { return expr_tag_of(n) == expr_tag::VAR; }

void expr_reject_statement(expr n) {
  if (expr_flags(n) & EXPR_NO_VALUE) fe_fail(expr_coor(n), "statement expression not allowed");
}

void expr_reject_type(expr n) {
  if (expr_tag_of(n) == expr_tag::TYPE_REF) fe_fail(expr_coor(n), "type not allowed");
}

expr expr_strip_retype(expr n) {
  // Removes one layer only; a retype inside another is returned as it is.
  return expr_tag_of(n) == expr_tag::RETYPE ? expr_arg(n) : n;
}

EntryRef type_ref_of(expr n) {
  // A TYPE_REF node carries the type it names in w1-w2, separate from its own type.
  return expr_tag_of(n) == expr_tag::TYPE_REF ? expr_ref_word(n, 1) : expr_type(n);
}

// An untyped address of an object keeps the object's type in two words after
// its own, so that a conversion to an interface can still find the
// interface's table inside the instance.
expr expr_with_object_note(expr address, EntryRef object) {
  // The original node is left alone and a longer copy returned. With three words of its own, the
  // copy has six: w4 holds 3 and w5-w6 the object's type.
  uint32_t own = expr_word_count(address);
  expr n = expr_new_node(expr_tag_of(address), expr_flags(address), expr_type(address), expr_coor(address), own + 3);
  for (uint32_t i = 1; i <= own; ++i) expr_set_word(n, i, expr_word(address, i));
  expr_set_word(n, own + 1, own);
  expr_set_ref_word(n, own + 2, object);
  return n;
}

EntryRef expr_object_note(expr address) {
  expr_tag tag = expr_tag_of(address);
  if (tag != expr_tag::STATIC_ADDR && tag != expr_tag::REF && tag != expr_tag::VAR_ADDR) return {};
  uint32_t count = expr_word_count(address);
  // The note is recognised by the stored count: with six words, w4 must equal 3. The test for at
  // least 4 comes first so that the subtractions can't wrap.
  if (count < 4 || expr_word(address, count - 2) != count - 3) return {};
  return expr_ref_word(address, count - 1);
}

EntryRef expr_value_type(expr n) {
  EntryRef type = expr_type(n);
  if (!expr_is_parameterless_proc(n)) return type;
  // what the calls a value needs would give, without building them
  for (int depth = 0; depth < 16 && type.offs && type_kind(type) == TYPE_FUNC; ++depth) {
    type = follow_ref(type, pt::RESULT);
    if (!type.offs || (type_kind(type) != TYPE_PROC && type_kind(type) != TYPE_FUNC) ||
        type_image(type).u32(type.offs + pt::PARAM_COUNT) != 0)
      return type;
  }
  return type;
}

bool expr_is_parameterless_proc(expr n) {
  // A call that gives no value is excluded before its type is examined.
  if (expr_flags(n) & EXPR_NO_VALUE) return false;
  EntryRef type = expr_type(n);
  if (type.offs == 0) return false;
  uint8_t kind = type_kind(type);
  if (kind != TYPE_PROC && kind != TYPE_FUNC) return false;
  return type_image(type).u32(type.offs + pt::PARAM_COUNT) == 0;
}

uint32_t var_address_field(EntryRef identifier) {
  Image& img = image_or_fail(identifier);
  // Returns which identifier field to read, not the address stored in it.
  return (img.u32(identifier.offs + idf::FLAGS) & idf::F_BY_ADDRESS) ? idf::DATA_OFFSET : idf::ADDRESS;
}

}  // namespace orvpc

