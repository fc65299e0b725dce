// x86 encoders: value descriptors (ANST) to 32-bit machine code at the
// cursor of a code buffer, with the fixups of relocated fields, the frame
// statistics of the routine being compiled and the register-content cache
// notifications.
//
// The operand stack, register allocation and the content cache itself are
// built on top of this; here the emitters take their operands as values,
// and `RegisterCacheEvents` only records which registers were forgotten.
#pragma once

#include <cstdint>

#include "code_buffer.h"
#include "operand.h"

namespace orvpc {

// Frame statistics of the current routine (read by frame optimisation).
struct FrameStats {
  bool ebp4_used = false;   // an operand equal to [EBP-4]
  bool ebp_used = false;    // a memory operand or address with base or index EBP
  uint32_t ebp4_count = 0;  // uses of [EBP-4] in a function
};

// The last store into the [EBP-4] slot: where it starts, how many bytes it
// took and (for integer stores) the stored source; frame optimisation reads it.
struct StoreSpan {
  bool valid = false;
  bool has_source = false;  // false for an FPU store
  ANST source;
  uint32_t position = 0;
  uint32_t length = 0;
};

// What the encoders tell the register-content cache.
struct RegisterCacheEvents {
  uint8_t forgotten = 0;         // mask (bit r) of registers whose content was lost
  uint32_t nonlocal_forgets = 0; // stores that drop every non-display entry
  void forget_register(uint8_t r) { forgotten |= static_cast<uint8_t>(1u << r); }
  void forget_nonlocal() { ++nonlocal_forgets; }
};

// Resolves a run-time routine number to its routine's entry (offset 0: unbound).
using BuiltinResolver = entry_ref (*)(void* context, int number);

class Emitter {
 public:
  explicit Emitter(CodeBuffer& code) : code_(code) {}

  // Routine context.
  bool compiling_routine = false;
  bool routine_is_function = false;  // routine type of kind 12
  entry_ref current_routine;         // target of label-address fixups
  uint32_t current_position = 0;     // source position for messages without a value
  FrameStats frame;
  StoreSpan store_span;
  RegisterCacheEvents cache;
  BuiltinResolver builtin_resolver = nullptr;
  void* builtin_context = nullptr;

  CodeBuffer& code() { return code_; }

  // ModRM, SIB and displacement of a register or memory operand.
  void emit_modrm(uint8_t reg_field, const ANST& value);
  uint8_t encode_sib(const ANST& value);
  void emit_value_dword(const ANST& value);
  void emit_immediate(const ANST& value);
  void note_frame_operand(const ANST& value);

  // MOV between register r and a value (direction 0 store, 2 load).
  void emit_mov_reg_value(uint8_t r, const ANST& value, int direction);
  void emit_lea(uint8_t r, const ANST& value);
  void emit_mov(const ANST& destination, const ANST& source);
  // PUSH of a constant, register or memory value as 2 or 4 bytes.
  void emit_push_value(const ANST& value, uint32_t size);
  void emit_push_constant(int32_t n);

  void emit_binary_op(uint8_t op, const ANST& destination, const ANST& source);
  void emit_alu_immediate(uint8_t op, const ANST& destination, const ANST& immediate);
  void emit_op_reg_rm(uint8_t opcode, const ANST& a, const ANST& b);
  void emit_op_modrm(uint8_t opcode, uint8_t reg_field, const ANST& value);
  void emit_fpu_op_mem(uint8_t op, uint8_t reg_field, const ANST& value);

  // FPU transfers of 4-, 6-, 8- and 10-byte reals.
  void fpu_load_value(const ANST& value);
  void fpu_store_value(const ANST& destination);
  // Integer in memory (2 or 4 bytes; 4-byte unsigned through the stack) to ST(0).
  void int_to_fpu_value(const ANST& value, bool is_unsigned);
  void emit_fistp_value(const ANST& value);

  // Stores of a constant into a register or memory destination.
  void emit_store_constant(const ANST& destination, const ANST& source);
  // A complete store of a constant or register source (nothing for a
  // register into itself); a store into [EBP-4] records the store span.
  void emit_store(const ANST& destination, const ANST& source);
  // Block copy of n bytes from [ESI] to [EDI]; ecx_busy allows up to 7 MOVSD.
  void emit_block_copy(uint32_t n, bool ecx_busy);
  // Addresses to ESI and EDI, then the block copy.
  void emit_assign_block(const ANST& destination, const ANST& source, bool ecx_busy);

  // CALL rel32 of run-time routine n (tag-3 fixup).
  void emit_call_builtin(int n);

 private:
  void room(size_t n) { code_.reserve(n, current_position); }
  CodeBuffer& code_;
};

}  // namespace orvpc
