// Unit images: one growable byte buffer per compiled unit, addressed by
// 32-bit offsets. All records inside are packed little-endian and unaligned
// and are read and written only through the accessors below.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvpc {

// Fixed layout of the unit image header (also the unit file header).
namespace hdr {
constexpr uint32_t VERSION = 0;
constexpr uint32_t SIGNATURE = 4;
constexpr uint32_t FLAGS = 8;
constexpr uint32_t SOURCE_STAMP = 12;
constexpr uint32_t UNIT_STAMP = 16;
constexpr uint32_t IFACE_USES = 20;
constexpr uint32_t IFACE_SIZE = 24;
constexpr uint32_t IMPL_USES = 28;
constexpr uint32_t IMPL_USES_BYTES = 32;
constexpr uint32_t FIRST_ROUTINE_TOP = 36;
constexpr uint32_t SOURCE_FILES = 40;
constexpr uint32_t RESOURCE_FILES = 44;
constexpr uint32_t EXPORTS = 48;
constexpr uint32_t SYMBOL_DEPS = 52;
constexpr uint32_t NEWEST_ID = 56;
constexpr uint32_t BUCKETS = 60;  // 256 x u32
constexpr uint32_t FIRST_UNIT_ENTRY = 1084;
constexpr uint32_t REBASE_KEY = 1088;
constexpr uint32_t FIRST_CHUNK = 1092;
constexpr uint32_t INIT_ROUTINE = 1096;   // 33-byte routine record
constexpr uint32_t FINAL_ROUTINE = 1129;  // 33-byte routine record
constexpr uint32_t MAIN_SOURCE = 1162;
constexpr uint32_t SIZE = 1166;

constexpr uint32_t VERSION_VALUE = 801;
constexpr char SIGNATURE_TEXT[4] = {'O', 'R', 'V', 'P'};

constexpr uint8_t FLAG_INIT = 0x01;
constexpr uint8_t FLAG_FINAL = 0x02;
constexpr uint8_t FLAG_PROGRAM = 0x04;
constexpr uint8_t FLAG_LIBRARY = 0x08;
constexpr uint8_t FLAG_ERROR = 0x20;
}  // namespace hdr

// Chunk of zeroed allocations: the next chunk, the capacity, the data.
namespace chunk_rec {
constexpr uint32_t NEXT = 0, CAPACITY = 4, DATA = 8;
}

// Raised when an accessor would leave the image; inside a compile this is
// an internal error of the caller, never a silent out-of-bounds access.
struct ImageRangeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A unit image. `bytes` always holds at least `top` bytes; bytes past the
// top are zero. `capacity` bounds growth while the unit is compiled.
class Image {
 public:
  Image() = default;
  explicit Image(std::vector<uint8_t> data) : bytes_(std::move(data)) {
    top_ = static_cast<uint32_t>(bytes_.size());
    capacity_ = top_;
  }

  uint32_t top() const { return top_; }
  uint32_t capacity() const { return capacity_; }
  void set_capacity(uint32_t c) { capacity_ = c; }
  // Lowers or raises the top; bytes between are kept (zero when new).
  void set_top(uint32_t t) {
    ensure(t);
    top_ = t;
  }
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  const uint8_t* data() const { return bytes_.data(); }
  uint8_t* data() { return bytes_.data(); }

  // Copy of the used bytes, exactly `top` long.
  std::vector<uint8_t> snapshot() const {
    return std::vector<uint8_t>(bytes_.begin(), bytes_.begin() + top_);
  }
  // Shrinks the buffer to the top (the image is finished).
  void shrink_to_top() {
    bytes_.resize(top_);
    bytes_.shrink_to_fit();
    drop_pool();
    capacity_ = top_;
  }

  bool in_range(uint32_t off, uint32_t n) const {
    if (off >= POOL_BASE) {
      uint32_t p = off - POOL_BASE;
      return p <= pool_.size() && n <= pool_.size() - p;
    }
    return off <= top_ && n <= top_ - off;
  }

  uint8_t u8(uint32_t off) const { return *at(off, 1); }
  uint16_t u16(uint32_t off) const {
    uint16_t v;
    std::memcpy(&v, at(off, 2), 2);
    return le16(v);
  }
  uint32_t u32(uint32_t off) const {
    uint32_t v;
    std::memcpy(&v, at(off, 4), 4);
    return le32(v);
  }
  int32_t i32(uint32_t off) const { return static_cast<int32_t>(u32(off)); }
  void put_u8(uint32_t off, uint8_t v) { *at(off, 1) = v; }
  void put_u16(uint32_t off, uint16_t v) {
    v = le16(v);
    std::memcpy(at(off, 2), &v, 2);
  }
  void put_u32(uint32_t off, uint32_t v) {
    v = le32(v);
    std::memcpy(at(off, 4), &v, 4);
  }
  void put_i32(uint32_t off, int32_t v) { put_u32(off, static_cast<uint32_t>(v)); }
  void put_bytes(uint32_t off, const void* src, uint32_t n) {
    uint8_t* p = at(off, n);
    if (n) std::memcpy(p, src, n);
  }
  void get_bytes(uint32_t off, void* dst, uint32_t n) const {
    const uint8_t* p = at(off, n);
    if (n) std::memcpy(dst, p, n);
  }
  void zero(uint32_t off, uint32_t n) {
    uint8_t* p = at(off, n);
    if (n) std::memset(p, 0, n);
  }
  // The n bytes at `off` are `text` and a NUL follows them (false when
  // they lie outside the image or the scratch pool).
  bool name_equals(uint32_t off, const char* text, uint32_t n) const {
    if (!in_range(off, n + 1)) return false;
    const uint8_t* p = at(off, n + 1);
    return std::memcmp(p, text, n) == 0 && p[n] == 0;
  }
  // A NUL-terminated name at `off`; the terminator must lie inside the image.
  std::string cstr(uint32_t off) const {
    const uint8_t* p = at(off, 1);
    uint32_t avail = off >= POOL_BASE ? static_cast<uint32_t>(pool_.size()) - (off - POOL_BASE)
                                      : top_ - off;
    const void* z = std::memchr(p, 0, avail);
    if (!z) throw ImageRangeError("unterminated name in unit image");
    return std::string(reinterpret_cast<const char*>(p),
                       static_cast<const uint8_t*>(z) - p);
  }
  // Compares n bytes of two images (both ranges must be inside).
  bool bytes_equal(uint32_t off, const Image& other, uint32_t other_off, uint32_t n) const {
    return n == 0 || std::memcmp(at(off, n), other.at(other_off, n), n) == 0;
  }

  // Scratch entries that never reach the unit file live at offsets from
  // POOL_BASE up; they are dropped when the image is finished.
  static constexpr uint32_t POOL_BASE = 0x80000000u;
  uint32_t pool_alloc(uint32_t n) {
    uint32_t off = POOL_BASE + static_cast<uint32_t>(pool_.size());
    pool_.resize(pool_.size() + n, 0);
    return off;
  }
  void drop_pool() { pool_.clear(); pool_.shrink_to_fit(); }

  // Words that hold a source position (an identifier's or member's name
  // position), noted while the image is compiled; kept in memory only. Two
  // compiles of one interface may differ there and nowhere else when only
  // comments or spacing changed.
  void note_position_field(uint32_t off) { position_fields_.push_back(off); }
  const std::vector<uint32_t>& position_fields() const { return position_fields_; }

  // Raises the top by n (no capacity check: callers use image_alloc_*).
  uint32_t grow(uint32_t n) {
    uint32_t off = top_;
    ensure(top_ + n);
    top_ += n;
    return off;
  }

 private:
  static uint16_t le16(uint16_t v) {
    if constexpr (std::endian::native == std::endian::big) return __builtin_bswap16(v);
    return v;
  }
  static uint32_t le32(uint32_t v) {
    if constexpr (std::endian::native == std::endian::big) return __builtin_bswap32(v);
    return v;
  }
  const uint8_t* at(uint32_t off, uint32_t n) const {
    if (!in_range(off, n)) throw ImageRangeError("unit image access out of range");
    return off >= POOL_BASE ? pool_.data() + (off - POOL_BASE) : bytes_.data() + off;
  }
  uint8_t* at(uint32_t off, uint32_t n) {
    return const_cast<uint8_t*>(static_cast<const Image*>(this)->at(off, n));
  }
  void ensure(uint32_t size) {
    if (bytes_.size() < size) {
      size_t want = bytes_.size() ? bytes_.size() : 4096;
      while (want < size) want *= 2;
      bytes_.resize(want, 0);
    }
  }

  std::vector<uint8_t> bytes_;
  std::vector<uint8_t> pool_;
  std::vector<uint32_t> position_fields_;
  uint32_t top_ = 0;
  uint32_t capacity_ = 0;
};

// Images are named by 32-bit handles where the stored format keeps an
// image address (the image-base word of unit entries). Handles are never 0
// and never 0xFFFFFFFF ("unknown").
constexpr uint32_t NO_IMAGE = 0;
constexpr uint32_t UNKNOWN_IMAGE = 0xFFFFFFFFu;

class ImageTable {
 public:
  uint32_t add(std::shared_ptr<Image> img);
  Image* get(uint32_t handle) const;
  std::shared_ptr<Image> share(uint32_t handle) const;
  void replace(uint32_t handle, std::shared_ptr<Image> img);
  void remove(uint32_t handle);
  void clear();

 private:
  std::vector<std::shared_ptr<Image>> slots_;
};

ImageTable& image_table();

// Two-word reference to an entry of any image.
struct EntryRef {
  uint32_t offs = 0;
  uint32_t unit = 0;
  bool operator==(const EntryRef&) const = default;
};

inline EntryRef load_ref(const Image& img, uint32_t off) {
  return EntryRef{img.u32(off), img.u32(off + 4)};
}
inline void store_ref(Image& img, uint32_t off, EntryRef r) {
  img.put_u32(off, r.offs);
  img.put_u32(off + 4, r.unit);
}

}  // namespace orvpc

namespace orvpc {

// Identifier entry layout (ID_DEF).
namespace idf {
constexpr uint32_t PREV = 0;
constexpr uint32_t BUCKET_NEXT = 4;
constexpr uint32_t FLAGS = 8;
constexpr uint32_t SOURCE_FILE = 12;
constexpr uint32_t NAME_POS = 16;
constexpr uint32_t TYPE = 20;        // entry_ref; unit entry: image base
constexpr uint32_t NEXT_UNIT = 24;   // unit entry: next unit entry
constexpr uint32_t LEVEL = 28;
// The three words from +29 mean what the entry's kind gives.
// variable: frame offset or offset in its data block; the data block
// (offset and unit word); a reference with the data-offset flag: the
// offset of the data inside the object referenced
constexpr uint32_t ADDRESS = 29, DATA_BLOCK = 33, DATA_UNIT = 37, DATA_OFFSET = 37;
// routine: its routine record; overload entry: also the unit word of the
// record's image (0: the entry's own image)
constexpr uint32_t ROUTINE = 29, ROUTINE_UNIT = 33;
// constant: its value record (SYSTEM's built-in constants hold the value);
// standard procedure: its number
constexpr uint32_t VALUE = 29, STDPROC = 29;
// label: code position (0x80000000 while unknown) and code label
constexpr uint32_t LABEL_ADDRESS = 33, LABEL = 37;
// WITH scope record: the next outer scope and the hidden copy of the
// record's address
constexpr uint32_t WITH_OUTER = 29, WITH_COPY = 33;
// WITH entry naming a method: the hidden variable, the member and the
// member's unit word
constexpr uint32_t WITH_VARIABLE = 29, WITH_MEMBER = 33, WITH_MEMBER_UNIT = 37;
constexpr uint32_t NAME = 41;
// The words from FLAGS up to the name, copied whole for WITH scopes.
constexpr uint32_t FIELDS_SIZE = NAME - FLAGS;
constexpr uint32_t size_for(uint32_t name_len) { return NAME + 4 * (name_len / 4 + 1); }

constexpr uint32_t F_LABEL = 0x02;
constexpr uint32_t F_CONST = 0x04;
constexpr uint32_t F_TYPE = 0x08;
constexpr uint32_t F_VAR = 0x10;
constexpr uint32_t F_ROUTINE = 0x20;
constexpr uint32_t F_OVERLOAD = 0x40;
constexpr uint32_t F_UNIT = 0x80;
constexpr uint32_t F_PROGRAM = 0x100;
constexpr uint32_t F_DEFINING = 0x200;
constexpr uint32_t F_STDPROC = 0x2000;
// variables: a parameter; the slot holds the data's address; read-only;
// a value parameter copied at entry (its slot holds the address until
// then); an absolute address in the address word; a WITH alias of a field
// (with F_BY_ADDRESS, the field's offset is in the data-offset word)
constexpr uint32_t F_PARAM = 0x400, F_BY_ADDRESS = 0x800, F_READ_ONLY = 0x1000, F_COPY_AT_ENTRY = 0x8000,
                   F_ABSOLUTE = 0x100000, F_WITH_ALIAS = 0x10000000;
constexpr uint32_t F_REFERENCE_VAR = F_VAR | F_BY_ADDRESS;
// a WITH entry naming a method; a label whose position is defined; a WITH
// scope record
constexpr uint32_t F_WITH_METHOD = 0x4000, F_LABEL_DEFINED = 0x100000, F_WITH_SCOPE = 0x20000000;
constexpr uint32_t F_CONSTRUCTOR = 0x2000000, F_DESTRUCTOR = 0x4000000;
}  // namespace idf

// Allocation state of the image being compiled.
struct CurrentImage {
  Image* img = nullptr;
  uint32_t handle = NO_IMAGE;
  bool chunks_on = false;   // interface part: zeroed allocations go to chunks
  uint32_t chunk = 0;       // offset of the current chunk (0: none yet)
  uint32_t chunk_used = 0;  // bytes taken from the current chunk
  // Hidden unit entries have chunks of their own, so that one more of them
  // moves no other record of the interface.
  uint32_t unit_chunk = 0, unit_chunk_used = 0;
  uint32_t last_chunk = 0;  // the chunk list's last chunk
  bool pool_flag = false;   // constructors allocate scratch entries
  uint32_t system_entry = 0;  // unit entry of SYSTEM in the current image
};
CurrentImage& cur_image();
inline Image& cimg() { return *cur_image().img; }

// Raises the top by n; refuses an allocation that leaves fewer than 129
// bytes of the capacity ("Max. unit size exceeded").
uint32_t image_alloc_top(uint32_t n);
// Allocates the header at offset 0 of the current (empty) image and writes its
// version, signature and the "no routine yet" mark.
void image_start_header();
uint32_t image_alloc_raw(uint32_t n);
uint32_t image_alloc_zeroed(uint32_t n);
uint32_t image_alloc(uint32_t n);
// A hidden unit entry: zeroed, in the interface from chunks of its own.
uint32_t image_alloc_unit_entry(uint32_t n);
// Makes the first chunk of hidden unit entries now, before the uses clause,
// so that its place does not depend on whether any is needed.
void image_open_unit_entry_chunk();

// Image named by a unit entry of the current image (nullptr when unset).
Image* image_of_unit_word(uint32_t unit_word);
// Image that owns the entry a reference names.
Image* image_of_ref(EntryRef r);

bool refs_equal(EntryRef a, EntryRef b);
bool ref_is_system_entry(EntryRef r, uint32_t offs);
// Translates a reference stored in the image reached through `via` into one
// valid in the current image.
EntryRef rebase_ref(uint32_t via, EntryRef stored);
// Reads the reference at `field` of the entry `r` names and rebases it.
EntryRef follow_ref(EntryRef r, uint32_t field);

void bind_unit_entries();
void unbind_unit_entries(Image& img);

uint32_t align_offset(uint32_t offset, uint32_t size);

}  // namespace orvpc
