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
  fixup_writer w{records_.at(off, fixup_size)};
  w.set_tag(tag);
  w.set_next(fixup_head_);
  w.set_offs(cursor());
  w.set_seg(target);
  w.set_slot(slot);
  fixup_head_ = off;
}

void CodeBuffer::add_line_record(uint32_t file, uint32_t line, uint32_t token_offset,
                                 uint32_t scope, uint8_t kind) {
  if (line_head_ != 0) {
    std::span<uint8_t> r = records_.at(line_head_, line_record_size);
    if (load_u32(r, 12) == cursor()) {
      store_u32(r, 4, line);
      store_u32(r, 8, token_offset);
      store_u32(r, 16, scope);
      store_u8(r, 20, std::min(load_u8(r, 20), kind));
      return;
    }
  }
  uint32_t off = records_.allocate(line_record_size);
  std::span<uint8_t> r = records_.at(off, line_record_size);
  store_u32(r, 0, file);
  store_u32(r, 4, line);
  store_u32(r, 8, token_offset);
  store_u32(r, 12, cursor());
  store_u32(r, 16, scope);
  store_u8(r, 20, kind);
  store_u32(r, 21, line_head_);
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
    off = load_u32(r, 21);
  }
  return out;
}

void CodeBuffer::clear() {
  cursor_ = 0;
  records_.clear();
  fixup_head_ = line_head_ = line_count_ = 0;
  label_refs_.clear();
}

}  // namespace orvpc
