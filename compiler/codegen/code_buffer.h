// Code buffer of one routine: machine code bytes, the routine's fixup list
// (packed 19-byte records) and its line records (packed 25-byte records,
// of which the line table keeps 21 bytes each).
//
// Records are byte spans read and written through the typed accessors
// below; nothing overlays a struct on them.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "frontend/types.h"
#include "operand.h"

namespace orvpc {

inline uint8_t load_u8(std::span<const uint8_t> s, size_t off) { return s[off]; }
inline uint16_t load_u16(std::span<const uint8_t> s, size_t off) {
  uint16_t v;
  std::memcpy(&v, s.data() + off, 2);
  return v;
}
inline uint32_t load_u32(std::span<const uint8_t> s, size_t off) {
  uint32_t v;
  std::memcpy(&v, s.data() + off, 4);
  return v;
}
inline void store_u8(std::span<uint8_t> s, size_t off, uint8_t v) { s[off] = v; }
inline void store_u16(std::span<uint8_t> s, size_t off, uint16_t v) {
  std::memcpy(s.data() + off, &v, 2);
}
inline void store_u32(std::span<uint8_t> s, size_t off, uint32_t v) {
  std::memcpy(s.data() + off, &v, 4);
}

// fixup record, as the unit image keeps it (fx::).
constexpr size_t fixup_size = fx::SIZE;
struct fixup_ref {
  std::span<const uint8_t> bytes;  // exactly fixup_size bytes
  uint8_t tag() const { return load_u8(bytes, fx::TAG); }
  uint32_t next() const { return load_u32(bytes, fx::NEXT); }
  uint32_t offs() const { return load_u32(bytes, fx::OFFS); }
  uint32_t seg_offset() const { return load_u32(bytes, fx::SEG_OFFS); }
  uint32_t seg_unit() const { return load_u32(bytes, fx::SEG_UNIT); }
  uint16_t slot() const { return load_u16(bytes, fx::SLOT); }
};
struct fixup_writer {
  std::span<uint8_t> bytes;
  void set_tag(uint8_t v) const { store_u8(bytes, fx::TAG, v); }
  void set_next(uint32_t v) const { store_u32(bytes, fx::NEXT, v); }
  void set_offs(uint32_t v) const { store_u32(bytes, fx::OFFS, v); }
  void set_seg(entry_ref e) const {
    store_u32(bytes, fx::SEG_OFFS, e.offset);
    store_u32(bytes, fx::SEG_UNIT, e.unit);
  }
  void set_slot(uint16_t v) const { store_u16(bytes, fx::SLOT, v); }
};

// line record: the line table's record (ln::) and a link word behind it.
constexpr size_t line_table_record_size = ln::SIZE;
constexpr size_t line_record_link = ln::SIZE;
constexpr size_t line_record_size = line_record_link + 4;
struct line_record_ref {
  std::span<const uint8_t> bytes;  // at least line_table_record_size bytes
  uint32_t file() const { return load_u32(bytes, ln::FILE); }
  uint32_t line() const { return load_u32(bytes, ln::LINE); }
  uint32_t token_offset() const { return load_u32(bytes, ln::TOKEN); }
  uint32_t code_offset() const { return load_u32(bytes, ln::CODE); }
  uint32_t scope() const { return load_u32(bytes, ln::SCOPE); }
  uint8_t kind() const { return load_u8(bytes, ln::KIND); }
};

// Store of packed records addressed by offsets; offset 0 is never a record,
// so 0 ends a list as in a unit image.
class RecordStore {
 public:
  RecordStore() : bytes_(4, 0) {}
  uint32_t allocate(size_t n) {
    uint32_t off = static_cast<uint32_t>(bytes_.size());
    bytes_.resize(bytes_.size() + n, 0);
    return off;
  }
  std::span<uint8_t> at(uint32_t off, size_t n) { return std::span<uint8_t>(bytes_).subspan(off, n); }
  std::span<const uint8_t> at(uint32_t off, size_t n) const {
    return std::span<const uint8_t>(bytes_).subspan(off, n);
  }
  void clear() { bytes_.assign(4, 0); }
  // Size as a mark; truncate releases everything allocated after the mark.
  uint32_t size() const { return static_cast<uint32_t>(bytes_.size()); }
  void truncate(uint32_t mark) {
    if (mark >= 4 && mark < bytes_.size()) bytes_.resize(mark);
  }

 private:
  std::vector<uint8_t> bytes_;
};

// A 4-byte field that holds the address of a code label of the routine
// (resolved with the routine's jumps).
struct label_address_ref {
  uint32_t position;  // offset of the field in the routine's code
  uint32_t label;
};

// Where a routine's code starts and what it has collected; the routine
// compiler saves this around a nested routine and restores it afterwards.
struct CodeBufferState {
  uint32_t block_start = 0;
  uint32_t cursor = 0;
  uint32_t fixup_head = 0;
  uint32_t line_head = 0;
  uint32_t line_count = 0;
  uint32_t records_mark = 4;
  size_t label_refs = 0;
};

// The code buffer: routines are generated one after another (nested ones
// above their parent, so the buffer is used like a stack). Positions are
// offsets in the buffer; fixups and line records hold offsets from the
// current block's start.
class CodeBuffer {
 public:
  explicit CodeBuffer(size_t capacity) : bytes_(capacity) {}

  // Checks that n more bytes fit; "code section overflow" otherwise.
  void reserve(size_t n, uint32_t coor = 0);
  // Writers; the caller has reserved the room.
  void put8(uint8_t v) { bytes_[cursor_++] = v; }
  void put16(uint16_t v) {
    std::memcpy(&bytes_[cursor_], &v, 2);
    cursor_ += 2;
  }
  void put32(uint32_t v) {
    std::memcpy(&bytes_[cursor_], &v, 4);
    cursor_ += 4;
  }
  uint8_t& at(size_t offset) { return bytes_[offset]; }

  // Position of the cursor in the buffer.
  uint32_t cursor() const { return static_cast<uint32_t>(cursor_); }
  // Offset of the cursor from the current block's start.
  uint32_t offset() const { return static_cast<uint32_t>(cursor_) - block_start_; }
  uint32_t block_start() const { return block_start_; }
  // Starts a routine's block at the cursor (its fixups and line records empty).
  void begin_block();
  // Bytes of the buffer up to the cursor.
  std::span<const uint8_t> code() const { return std::span<const uint8_t>(bytes_).first(cursor_); }
  // Bytes of the current block.
  std::span<const uint8_t> block() const {
    return std::span<const uint8_t>(bytes_).subspan(block_start_, cursor_ - block_start_);
  }
  uint8_t* data() { return bytes_.data(); }
  size_t capacity() const { return bytes_.size(); }

  // Fixup for the 4-byte field that ends at the cursor; put at the list head.
  void add_fixup(uint8_t tag, entry_ref target, uint16_t slot = 0);
  uint32_t fixup_head() const { return fixup_head_; }
  fixup_ref fixup_at(uint32_t off) const { return {records_.at(off, fixup_size)}; }
  const RecordStore& records() const { return records_; }
  uint32_t fixup_count() const;

  // A 4-byte field starting at the cursor holds the address of a code label.
  void add_label_address(uint32_t label) { label_refs_.push_back({cursor(), label}); }
  const std::vector<label_address_ref>& label_addresses() const { return label_refs_; }
  std::vector<label_address_ref>& label_addresses() { return label_refs_; }

  // Line record at the cursor (merges with the newest one at the same offset).
  void add_line_record(uint32_t file, uint32_t line, uint32_t token_offset, uint32_t scope,
                       uint8_t kind);
  uint32_t line_record_count() const { return line_count_; }
  uint32_t line_head() const { return line_head_; }
  line_record_ref line_record_at(uint32_t off) const { return {records_.at(off, line_record_size)}; }
  // Line table: u32 count, then the records (21 bytes each) in creation order.
  std::vector<uint8_t> line_table() const;
  // Empties the line-record list (after the table has been stored).
  void clear_line_records() { line_head_ = line_count_ = 0; }

  // Removes n bytes at buffer position p of the current block: later
  // fixups, line records and label-address fields move back with them, a
  // fixup whose field lay inside the span is dropped, a line record that
  // lands on the offset of its newer neighbour is dropped.
  void delete_bytes(uint32_t p, uint32_t n);

  CodeBufferState save() const;
  // Back to a saved state: cursor, lists and records allocated since.
  void restore(const CodeBufferState& s);
  void clear();

 private:
  std::vector<uint8_t> bytes_;
  size_t cursor_ = 0;
  uint32_t block_start_ = 0;
  RecordStore records_;
  uint32_t fixup_head_ = 0;
  uint32_t line_head_ = 0;
  uint32_t line_count_ = 0;
  std::vector<label_address_ref> label_refs_;
};

}  // namespace orvpc
