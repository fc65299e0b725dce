/*
 * Emits a routine's jumps as zero-filled placeholders, then shortens them where possible and fills
 * in opcodes and displacements once the label addresses are settled. Each placeholder has a node
 * holding its position and label number, and alignment padding uses the same node list. Deleting
 * spare bytes moves the later nodes and labels along with the code. Calls run from begin_routine,
 * through label definitions and jumps in any order, to jumps_resolve, by which time each label a
 * jump uses must be defined.
 */
#include "jumps.h"

#include "codegen_error.h"
#include "frontend/image.h"

namespace orvpc {

namespace {

constexpr const char* jumps_module = "JUMPS";
// Marks a symbol whose LABEL_ADDRESS holds no offset yet, so code_delete_bytes must not shift it.
constexpr uint32_t unplaced_label = 0x80000000u;

// Bytes saved by the short form, and the long form's length.
uint32_t long_length(uint8_t row) {
  if (row == JR_JMP || row == JR_CALL) return 5;
  if (is_loop_row(row)) return 9;
  return 6;
}
uint32_t saving_of(uint8_t row) { return long_length(row) - 2; }

}  // namespace

// Label numbers are index + 1, which leaves 0 free to end the defined list. Address -1 means not
// yet defined.
uint32_t Jumps::label_new(uint32_t symbol) {
  labels_.push_back(code_label{0, symbol, -1});
  return static_cast<uint32_t>(labels_.size());
}

// Links the label into the current routine's list, the only one code_delete_bytes walks. The
// register cache is dropped because control can also arrive here from a jump, with other register
// contents.
void Jumps::label_define(uint32_t n) {
  CODEGEN_ASSERT(n >= 1 && n <= labels_.size(), jumps_module);
  code_label& l = labels_[n - 1];
  l.next = defined_head_;
  defined_head_ = n;
  l.address = static_cast<int32_t>(code_.cursor());
  if (cache) cache->invalidate();
  last_label_position_ = code_.cursor();
}

int32_t Jumps::label_address(uint32_t n) const {
  CODEGEN_ASSERT(n >= 1 && n <= labels_.size(), jumps_module);
  return labels_[n - 1].address;
}

// Jump forms:
//   7x rel8 / 0F 8x rel32        conditions (short 2, long 6)
//   EB rel8 / E9 rel32           JMP (2, 5);  E8 rel32  CALL (5)
//   (67) E3, E2, E1, E0 rel8     JCXZ, JECXZ, LOOP, LOOPZ, LOOPNZ (2);
//   long: op 02 EB 05 E9 rel32   (9: the loop skips a short jump over a near jump)
//   disp32 + tag-4 fixup         label address in the routine
void Jumps::emit_jump(uint8_t row, uint32_t n) {
  CODEGEN_ASSERT(row < JR_COUNT && !is_align_row(row), jumps_module);
  if (row == JR_NEVER) return;
  bool cache_valid = cache && cache->valid(code_.cursor());
  if (cache && !cache_valid) cache->invalidate();
  code_.reserve(11, current_position);
  if (row == JR_LABEL_ADDR) {
    code_.add_label_address(n);
    code_.put32(0);
    code_.add_fixup(4, current_routine);
  } else {
    if (row == JR_JCXZ) code_.put8(0x67);
    // The position is taken after any 67 prefix, so displacements count from the opcode byte
    // itself.
    jump_node node{0, row, n, code_.cursor()};
    int32_t address = label_address(n);
    uint32_t length;
    if (row == JR_CALL) {
      length = 5;
    } else if (address >= 0 && static_cast<int64_t>(code_.cursor()) - address < 126) {
      // A backward distance is already known, and later deletions can only reduce it, so the short
      // form is final here. At distance 125 the rel8 is -125 - 2 = -127.
      node.done = 1;
      length = 2;
    } else {
      length = long_length(row);
    }
    jumps_.push_back(node);
    for (uint32_t i = 0; i < length; ++i) code_.put8(0);
  }
  if (cache_valid) cache->valid_at = code_.cursor();
}

// No jump node is recorded, so relax never shortens this jump; the fixup supplies its target.
void Jumps::emit_jmp_to_symbol(entry_ref label_entry) {
  if (cache) cache->check(code_.cursor());
  code_.reserve(5, current_position);
  code_.put8(0xE9);
  code_.put32(0);
  code_.add_fixup(5, label_entry);
}

// Any n above 2 gives 4-byte alignment. The worst-case padding of 1 or 3 NOPs is reserved now and
// trimmed by resolve_alignment.
void Jumps::emit_align(uint32_t n) {
  if (n <= 1) return;
  if (cache) cache->check(code_.cursor());
  uint8_t row = n == 2 ? JR_ALIGN2 : JR_ALIGN4;
  uint32_t reserve = row == JR_ALIGN2 ? 1 : 3;
  code_.reserve(reserve, current_position);
  jumps_.push_back(jump_node{0, row, 0, code_.cursor()});
  for (uint32_t i = 0; i < reserve; ++i) code_.put8(0x90);
}

// Removes n bytes at p. A node or label exactly at p stays, since it marks the start of the
// shortened item; those beyond p move down by n. A label's symbol keeps its own block-relative
// offset, which has to move in step.
void Jumps::code_delete_bytes(uint32_t p, uint32_t n) {
  if (n == 0) return;
  for (size_t i = first_jump_; i < jumps_.size(); ++i)
    if (jumps_[i].position > p) jumps_[i].position -= n;
  const uint32_t block_start = code_.block_start();
  for (uint32_t l = defined_head_; l != 0; l = labels_[l - 1].next) {
    code_label& label = labels_[l - 1];
    if (label.address < 0 || static_cast<uint32_t>(label.address) <= p) continue;
    label.address -= static_cast<int32_t>(n);
    Image* img = cur_image().img;
    if (label.symbol != 0 && img) {
      uint32_t offset = img->u32(label.symbol + idf::LABEL_ADDRESS);
      if (offset != unplaced_label && offset > p - block_start)
        img->put_u32(label.symbol + idf::LABEL_ADDRESS, offset - n);
    }
  }
  code_.delete_bytes(p, n);
}

// Passes until nothing changes: a long jump becomes short when the rel8
// displacement after deleting its spare bytes lies in -128..127.
void Jumps::relax() {
  for (bool changed = true; changed;) {
    changed = false;
    for (size_t i = first_jump_; i < jumps_.size(); ++i) {
      jump_node& node = jumps_[i];
      if (node.done || node.row == JR_CALL || is_align_row(node.row)) continue;
      // The bytes to be deleted lie between a jump and a forward target, so they extend the
      // forward reach. For a JMP, saving is 3: d = 132 gives rel8 132 - 3 - 2 = 127 and fits,
      // while 133 does not. Each deletion may bring other jumps into range, hence the repeated
      // passes; they end because a done node is not visited again.
      int64_t d = static_cast<int64_t>(label_address(node.label)) - node.position;
      int64_t saving = saving_of(node.row);
      if (d >= -126 && d < saving + 130) {
        node.done = 1;
        code_delete_bytes(node.position, static_cast<uint32_t>(saving));
        changed = true;
      }
    }
  }
}

// Padding b = (a - r mod a) mod a at block offset r; the rest of the
// reserved a - 1 bytes goes.
void Jumps::resolve_alignment() {
  // Runs in code order, so trimming one pad moves only later ones, whose offsets are read
  // afterwards. With a = 4, r = 6 gives b = 2 and one byte goes; r = 8 gives b = 0 and all three
  // go.
  for (size_t i = first_jump_; i < jumps_.size(); ++i) {
    jump_node& node = jumps_[i];
    if (!is_align_row(node.row) || node.done) continue;
    uint32_t a = node.row == JR_ALIGN2 ? 2 : 4;
    uint32_t r = node.position - code_.block_start();
    uint32_t b = (a - r % a) % a;
    code_delete_bytes(node.position, a - 1 - b);
    for (uint32_t k = 0; k < b; ++k) code_.at(node.position + k) = 0x90;
    node.done = 1;
  }
}

void Jumps::write_jumps() {
  auto put32_at = [this](uint32_t at, int32_t v) {
    for (int k = 0; k < 4; ++k) code_.at(at + k) = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * k));
  };
  for (size_t i = first_jump_; i < jumps_.size(); ++i) {
    const jump_node& node = jumps_[i];
    if (is_align_row(node.row)) continue;
    const jump_condition_row& row = jump_rows[node.row];
    int32_t target = label_address(node.label);
    CODEGEN_ASSERT(target >= 0, jumps_module);
    // Displacements count from the end of the instruction, so each form below subtracts its own
    // length from d.
    int32_t d = target - static_cast<int32_t>(node.position);
    uint32_t at = node.position;
    if (node.done) {
      code_.at(at) = row.short_opcode;
      code_.at(at + 1) = static_cast<uint8_t>(d - 2);
    } else if (node.row == JR_JMP || node.row == JR_CALL) {
      code_.at(at) = row.near_opcode[1];
      put32_at(at + 1, d - 5);
    } else if (is_loop_row(node.row)) {
      const uint8_t skip[5] = {row.short_opcode, 0x02, jump_bytes::jmp_short, 0x05, jump_bytes::jmp_near};
      for (int k = 0; k < 5; ++k) code_.at(at + k) = skip[k];
      put32_at(at + 5, d - 9);
    } else {
      code_.at(at) = row.near_opcode[0];
      code_.at(at + 1) = row.near_opcode[1];
      put32_at(at + 2, d - 6);
    }
  }
  // Label addresses: the field holds the addend; add the label's block offset.
  const uint32_t block_start = code_.block_start();
  for (const label_address_ref& ref : code_.label_addresses()) {
    // References before the block start lie outside the block being resolved and are left alone;
    // adding the offset to them again would corrupt the field.
    if (ref.position < block_start) continue;
    int32_t target = label_address(ref.label);
    CODEGEN_ASSERT(target >= 0, jumps_module);
    uint32_t field = 0;
    for (int k = 0; k < 4; ++k) field |= static_cast<uint32_t>(code_.at(ref.position + k)) << (8 * k);
    put32_at(ref.position, static_cast<int32_t>(field + (static_cast<uint32_t>(target) - block_start)));
  }
}

// The order matters: shortening jumps shifts the code, so padding can be computed only afterwards,
// and displacements only when no more bytes will be deleted. Trimming padding never lengthens a
// distance, so short jumps stay in range.
void Jumps::jumps_resolve() {
  relax();
  resolve_alignment();
  write_jumps();
}

// Earlier jumps and labels stay stored, but later passes no longer visit or move them.
void Jumps::begin_routine() {
  first_jump_ = jumps_.size();
  defined_head_ = 0;
}

JumpsState Jumps::save() const {
  return {labels_.size(), first_jump_, jumps_.size(), defined_head_, last_label_position_};
}

// Drops labels and jumps added since the save; the size checks keep resize from ever growing a
// list.
void Jumps::restore(const JumpsState& s) {
  if (labels_.size() > s.labels) labels_.resize(s.labels);
  if (jumps_.size() > s.jumps) jumps_.resize(s.jumps);
  first_jump_ = s.first_jump;
  defined_head_ = s.defined_head;
  last_label_position_ = s.last_label_position;
}

void Jumps::clear() {
  labels_.clear();
  jumps_.clear();
  first_jump_ = 0;
  defined_head_ = 0;
  last_label_position_ = 0;
}

}  // namespace orvpc
