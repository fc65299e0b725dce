// The code generator of one unit: code and data buffers, the routine being
// generated (its routine symbol, code block and constant data block), the
// encoders, jumps and operand stack wired together, and the hand-over of a
// finished routine into the unit image (code block, constant data block,
// fixups, line table).
#pragma once

#include <cstdint>
#include <vector>

#include "anst.h"
#include "code_buffer.h"
#include "rtl_slots.h"
#include "jumps.h"
#include "reg_cache.h"
#include "x86_emit.h"

namespace orvpc {

// Initialised data of the routines being generated (a stack like the code buffer).
class DataBuffer {
 public:
  explicit DataBuffer(size_t capacity) : bytes_(capacity) {}
  // Offset of the appended bytes from the current block's start;
  // "initialized data section overflow" when they do not fit.
  uint32_t append(const void* bytes, uint32_t n, uint32_t coor);
  uint32_t cursor() const { return cursor_; }
  uint32_t block_start() const { return block_start_; }
  void begin_block() { block_start_ = cursor_; }
  void set(uint32_t block_start, uint32_t cursor) {
    block_start_ = block_start;
    cursor_ = cursor;
  }
  const uint8_t* block_bytes() const { return bytes_.data() + block_start_; }
  uint32_t block_size() const { return cursor_ - block_start_; }

 private:
  std::vector<uint8_t> bytes_;
  uint32_t block_start_ = 0;
  uint32_t cursor_ = 0;
};

// Line-record kinds.
constexpr uint8_t line_kind_routine = 1, line_kind_statement = 2, line_kind_call = 3;

constexpr int builtin_call16 = 79;
static_assert(rtl_slots::is_routine_slot(builtin_call16), "a run-time routine is missing from the slot table");

// Generator state saved around a nested routine.
struct CodeGenState {
  CodeBufferState code;
  JumpsState jumps;
  uint32_t data_block_start = 0, data_cursor = 0;
  uint32_t proc_def = 0, code_block = 0, const_block = 0;
  uint32_t used_registers = 0;
  int32_t temp_top = -4;
};

class CodeGen : public OperandServices {
 public:
  // Buffer sizes OBJMAX/2 and OBJMAX/4.
  explicit CodeGen(uint32_t objmax);
  CodeGen(const CodeGen&) = delete;
  CodeGen& operator=(const CodeGen&) = delete;

  CodeBuffer code;
  DataBuffer data;
  RegisterCache cache;
  Emitter emit;
  Jumps jumps;
  OperandStack anst;

  uint32_t proc_def = 0;     // routine symbol in the current image
  uint32_t code_block = 0;   // its code block record
  uint32_t const_block = 0;  // constant data block record (0 until first use)
  uint32_t source_file = 0;  // source file entry of the position; 0 main source
  uint32_t current_position = 0;

  // A new 26-byte block record in the current image.
  static uint32_t new_block_record(uint8_t flags, uint8_t alignment);
  void begin_routine(uint32_t routine_symbol, uint32_t code_block_record);
  CodeGenState save() const;
  void restore(const CodeGenState& s);
  // Sets the position used by messages and the switches the allocator reads.
  void set_position(uint32_t coor);
  void reset_codegen();

  uint32_t data_append(const void* bytes, uint32_t n);
  uint32_t current_const_data_block();
  entry_ref own_ref(uint32_t offset) const;
  void add_fixup_tag2(entry_ref target) { code.add_fixup(2, target); }
  void add_fixup_tag9(entry_ref target) { code.add_fixup(9, target); }
  void emit_const_data_address(int32_t addend);
  void emit_modrm_const_data(uint8_t reg_field, int32_t addend);

  entry_ref get_builtin_entry(int n);
  void emit_call_symbol(entry_ref identifier);
  void emit_call_routine(uint32_t argument_kinds, entry_ref routine, int32_t addend);
  void emit_call_builtin(int n) { emit_call_symbol(get_builtin_entry(n)); }

  void add_line_record(uint32_t line, uint32_t token_offset, uint8_t kind);
  // Line record at the current token: its line (from 1) and its offset in the source.
  void add_token_line_record(uint8_t kind);
  // Stores a block's bytes (zeroes when bytes is null) and its fixup list.
  static void store_code_block(uint32_t block, uint32_t fixups, const uint8_t* bytes, uint32_t size);
  // Copies the routine's fixup list into the image (same order, newest first).
  uint32_t store_fixups();
  void finish_routine_code();

  // OperandServices.
  int32_t allocate_temp(uint32_t n) override;
  ANST data_constant(const void* bytes, uint32_t n) override;
};

// The compiler's one code generator; its buffers (OBJMAX/2 and OBJMAX/4
// bytes) are allocated on first use and live for the whole run.
CodeGen& code_generator();

}  // namespace orvpc
