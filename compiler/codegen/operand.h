// Value descriptor of the code generator's operand layer (ANST): where a
// value lives (constant, register, memory operand, FPU top, flags, an
// address not yet computed). The encoders take these as operands; the
// operand stack and register allocator build on the same record.
#pragma once

#include <cstdint>

#include "x86_tables.h"

namespace orvpc {

enum VAL_TAG : uint8_t {
  VAL_TAG_NONE = 0,
  VAL_TAG_CONST = 1,
  VAL_TAG_REG = 2,
  VAL_TAG_MEM = 3,
  VAL_TAG_FPU = 4,
  VAL_TAG_FLAGS = 5,
  VAL_TAG_ADDR = 6,
};

// Bits of ANST::flags.
constexpr uint8_t val_storable = 0x01;
constexpr uint8_t reloc_block = 0x02;       // inside a code or data block (fixup tag 2)
constexpr uint8_t reloc_routine = 0x04;     // address of a routine (tag 4)
constexpr uint8_t reloc_error_table = 0x08; // error-position table (tag 6)
constexpr uint8_t reloc_block2 = 0x10;      // inside a block, second form (tag 9)
constexpr uint8_t reloc_code_label = 0x20;  // code label of the current routine
constexpr uint8_t reloc_mask = 0x3E;

// Two-word reference to an entry of a unit image (offset word, unit word).
struct entry_ref {
  uint32_t offset = 0;
  uint32_t unit = 0;
  bool operator==(const entry_ref&) const = default;
};

struct ANST {
  uint32_t size = 4;
  uint8_t tag = VAL_TAG_NONE;
  uint8_t flags = 0;
  uint8_t base = x86::no_reg;
  uint8_t indx = x86::no_reg;
  uint8_t scale = 0;
  int32_t offs = 0;
  entry_ref target;            // relocation target; for a code label, unit = label number
  uint32_t coor = 0;           // source position for messages
  uint32_t next_base_holder = 0;
  uint32_t next_index_holder = 0;
  uint8_t reserved = 0;
  uint8_t widening = 0;

  uint8_t reloc() const { return flags & reloc_mask; }
  bool is_mem() const { return tag == VAL_TAG_MEM; }
  bool is_reg() const { return tag == VAL_TAG_REG; }
  bool is_const() const { return tag == VAL_TAG_CONST; }
};

// Descriptor shapes used by code and tests.
inline ANST value_const(int32_t n, uint32_t size = 4) {
  ANST v;
  v.size = size;
  v.tag = VAL_TAG_CONST;
  v.offs = n;
  return v;
}
inline ANST value_reg(uint8_t r, uint32_t size = 4) {
  ANST v;
  v.size = size;
  v.tag = VAL_TAG_REG;
  v.flags = val_storable;
  v.base = r;
  return v;
}
inline ANST value_mem(uint8_t base, int32_t offs, uint32_t size = 4, uint8_t indx = x86::no_reg,
                      uint8_t scale = 0) {
  ANST v;
  v.size = size;
  v.tag = VAL_TAG_MEM;
  v.flags = val_storable;
  v.base = base;
  v.indx = indx;
  v.scale = scale;
  v.offs = offs;
  return v;
}
// Frame slot [EBP+offset].
inline ANST value_frame_slot(int32_t offset, uint32_t size = 4) {
  return value_mem(x86::EBP, offset, size);
}
// Address of the frame slot [EBP+offset], as for LEA.
inline ANST value_frame_address(int32_t offset) {
  ANST v = value_frame_slot(offset, 4);
  v.tag = VAL_TAG_ADDR;
  v.flags = 0;
  return v;
}

// Same location (size not compared).
inline bool value_equal(const ANST& a, const ANST& b) {
  if (a.tag != b.tag) return false;
  if (a.tag == VAL_TAG_REG) return a.base == b.base;
  if (a.reloc() != b.reloc()) return false;
  if (a.reloc() && !(a.target == b.target)) return false;
  if (a.offs != b.offs) return false;
  if (a.tag == VAL_TAG_CONST) return true;
  if (a.base != b.base || a.indx != b.indx) return false;
  if (a.indx != x86::no_reg) {
    uint8_t sa = a.scale <= 1 ? 1 : a.scale, sb = b.scale <= 1 ? 1 : b.scale;
    if (sa != sb) return false;
  }
  return true;
}

}  // namespace orvpc
