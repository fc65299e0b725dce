/*
 * Appends machine code to one fixed array and keeps beside it a list of fields to patch and a list
 * of source-line marks for the current block. Both lists are chained newest first by offsets into
 * a shared record store, with 0 as the end. Offsets in those records count from block_start_,
 * while cursor_ and the label references count from the start of the array. begin_block empties
 * both lists, so the state of an enclosing block has to be saved before it and restored
 * afterwards.
 */
#include "code_buffer.h"

#include <algorithm>

#include "codegen_error.h"

namespace orvpc {

void CodeBuffer::reserve(size_t n, uint32_t coor) {
  if (n > bytes_.size() - cursor_) codegen_fail(coor, "code section overflow");
}

void CodeBuffer::add_fixup(uint8_t tag, entry_ref target, uint16_t slot) {
  CODEGEN_ASSERT(target.offset <= 0xFFFFFF, "CODE_GEN");
  uint32_t off = records_.allocate(fixup_size);
  // The span is taken after allocate, because growing the store can move its bytes.
  fixup_writer w{records_.at(off, fixup_size)};
  w.set_tag(tag);
  w.set_next(fixup_head_);
  w.set_offs(offset());
  w.set_seg(target);
  w.set_slot(slot);
  fixup_head_ = off;
}

void CodeBuffer::add_line_record(uint32_t file, uint32_t line, uint32_t token_offset,
                                 uint32_t scope, uint8_t kind) {
  if (line_head_ != 0) {
    std::span<uint8_t> r = records_.at(line_head_, line_record_size);
    if (load_u32(r, ln::CODE) == offset()) {
      store_u32(r, ln::LINE, line);
      store_u32(r, ln::TOKEN, token_offset);
      store_u32(r, ln::SCOPE, scope);
      // The lower kind wins: kinds 3 and then 1 at one offset leave a single record of kind 1 with
      // the later line, while the file number stays that of the first.
      store_u8(r, ln::KIND, std::min(load_u8(r, ln::KIND), kind));
      return;
    }
  }
  uint32_t off = records_.allocate(line_record_size);
  std::span<uint8_t> r = records_.at(off, line_record_size);
  store_u32(r, ln::FILE, file);
  store_u32(r, ln::LINE, line);
  store_u32(r, ln::TOKEN, token_offset);
  store_u32(r, ln::CODE, offset());
  store_u32(r, ln::SCOPE, scope);
  store_u8(r, ln::KIND, kind);
  store_u32(r, line_record_link, line_head_);
  line_head_ = off;
  ++line_count_;
}

std::vector<uint8_t> CodeBuffer::line_table() const {
  std::vector<uint8_t> out(4 + line_table_record_size * line_count_);
  store_u32(out, 0, line_count_);
  // The list runs newest first; the table is in creation order.
  size_t slot = line_count_;
  for (uint32_t off = line_head_; off != 0;) {
    std::span<const uint8_t> r = records_.at(off, line_record_size);
    --slot;
    std::memcpy(out.data() + 4 + slot * line_table_record_size, r.data(), line_table_record_size);
    off = load_u32(r, line_record_link);
  }
  return out;
}

uint32_t CodeBuffer::fixup_count() const {
  uint32_t n = 0;
  for (uint32_t off = fixup_head_; off != 0; off = fixup_at(off).next()) ++n;
  return n;
}

void CodeBuffer::begin_block() {
  block_start_ = cursor();
  // Only the heads are reset; older records stay in the store, where a saved state can still reach
  // them.
  fixup_head_ = line_head_ = line_count_ = 0;
}

void CodeBuffer::delete_bytes(uint32_t p, uint32_t n) {
  if (n == 0) return;
  CODEGEN_ASSERT(p >= block_start_ && p + n <= cursor_, "CODE_GEN");
  const uint32_t from = p - block_start_, to = from + n;
  // Fixups (offs is the end of the patched field): later ones move, those
  // whose field lay in the span leave the list.
  uint32_t prev = 0;
  for (uint32_t off = fixup_head_; off != 0;) {
    std::span<uint8_t> r = records_.at(off, fixup_size);
    uint32_t next = load_u32(r, fx::NEXT), end = load_u32(r, fx::OFFS);
    // With from 10 and n 5, a field ending at 10 stays, one ending at 14 or 15 is unlinked, and
    // one ending at 19 now ends at 14.
    if (end > from && end <= to) {
      if (prev == 0) fixup_head_ = next;
      else store_u32(records_.at(prev, fixup_size), fx::NEXT, next);
    } else {
      if (end > to) store_u32(r, fx::OFFS, end - n);
      prev = off;
    }
    off = next;
  }
  // Line records (newest first): later ones move; one that lands on the
  // offset of its newer neighbour is dropped.
  uint32_t newer = 0;
  for (uint32_t off = line_head_; off != 0;) {
    std::span<uint8_t> r = records_.at(off, line_record_size);
    uint32_t next = load_u32(r, line_record_link), at = load_u32(r, ln::CODE);
    if (at > from) store_u32(r, ln::CODE, at - n);
    // With from 10 and n 5, a record at 15 moves to 10; an older one already at 10 is then
    // unlinked, which keeps one record per offset.
    if (newer != 0 && load_u32(records_.at(newer, line_record_size), ln::CODE) == load_u32(r, ln::CODE)) {
      store_u32(records_.at(newer, line_record_size), line_record_link, next);
      --line_count_;
    } else {
      newer = off;
    }
    off = next;
  }
  // These positions count from the start of the array, so they are compared with p and not with
  // from.
  for (label_address_ref& ref : label_refs_)
    if (ref.position > p) ref.position -= n;
  std::memmove(&bytes_[p], &bytes_[p + n], cursor_ - (p + n));
  cursor_ -= n;
}

CodeBufferState CodeBuffer::save() const {
  return {block_start_, cursor(), fixup_head_, line_head_, line_count_, records_.size(),
          label_refs_.size()};
}

void CodeBuffer::restore(const CodeBufferState& s) {
  block_start_ = s.block_start;
  cursor_ = s.cursor;
  fixup_head_ = s.fixup_head;
  line_head_ = s.line_head;
  line_count_ = s.line_count;
  // The heads restored above were saved together with this mark, so their records lie below it and
  // survive the cut.
  records_.truncate(s.records_mark);
  if (label_refs_.size() > s.label_refs) label_refs_.resize(s.label_refs);
}

void CodeBuffer::clear() {
  cursor_ = 0;
  block_start_ = 0;
  records_.clear();
  fixup_head_ = line_head_ = line_count_ = 0;
  label_refs_.clear();
}

}  // namespace orvpc
