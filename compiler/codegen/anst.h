// Operand stack (ANST) and register allocation: up to 32 value
// descriptors, the register table with holder chains through the entries,
// spilling to frame temporaries or the machine stack with reload (and
// renaming) when the stack unwinds, and the register-content cache.
#pragma once

#include <array>
#include <cstdint>

#include "frontend/image.h"
#include "operand.h"
#include "reg_cache.h"
#include "x86_emit.h"

namespace orvpc {

constexpr uint32_t operand_stack_capacity = 32;
constexpr uint32_t spill_stack_capacity = 32;

// Register masks (one bit per register, not in register-number order).
inline constexpr std::array<uint8_t, 8> register_mask = {0x01, 0x04, 0x08, 0x02,
                                                         0x10, 0x20, 0x40, 0x80};
constexpr uint8_t mask_byte_registers = 15;  // EAX, EBX, ECX, EDX
constexpr uint8_t mask_allocatable = 0xCF;
constexpr uint8_t mask_call_clobbered = 0xC1;  // EAX, ESI, EDI

struct register_slot {
  uint32_t holder = 0;  // newest entry using the register; 0 free
  int32_t locks = 0;
};

struct spill_entry {
  uint8_t reg = 0;
  uint32_t holder = 0;
  int32_t slot = -1;  // frame offset of the temporary; -1 pushed on the machine stack
};

// Services of the routine being compiled that the operand layer uses.
class OperandServices {
 public:
  virtual ~OperandServices() = default;
  // A new frame temporary of n bytes; its offset from EBP.
  virtual int32_t allocate_temp(uint32_t n);
  // Appends constant bytes to the routine's initialised data; the memory
  // operand (relocated, flag 0x02) that addresses them.
  virtual ANST data_constant(const void* bytes, uint32_t n);
  int32_t temp_top = -4;
};

class OperandStack {
 public:
  OperandStack(Emitter& emit, RegisterCache& cache, OperandServices& services)
      : emit_(emit), cache_(cache), services_(services) {}

  // Switch state the allocator reads.
  bool optreg = false;
  bool spill_to_temp = true;   // 0: PUSH and POP
  uint32_t nesting_level = 1;  // display slots are [EBP-4*level] .. [EBP-4]
  uint32_t used_registers = 0; // mask bits handed out in the current routine
  // Registers kept back for a value written later: others are preferred.
  uint8_t reserved_registers = 0;

  // ---- the stack --------------------------------------------------------
  // Entries are numbered 1..32; the first push gets 32, the top is the lowest number.
  uint32_t depth() const { return operand_stack_capacity - top_index_; }
  uint32_t top_handle() const { return top_index_ + 1; }
  ANST& top() { return at(top_handle()); }
  ANST& second() { return at(top_handle() + 1); }
  ANST& at(uint32_t handle);
  bool is_older(uint32_t a, uint32_t b) const { return a > b; }  // a pushed before b

  void push_value(const ANST& v);
  void push_register(uint8_t r, uint32_t size = 4);
  void push_frame_slot(int32_t offset, uint32_t size = 4);
  void push_constant(int32_t n, uint32_t size = 4);
  void push_condition(uint8_t row);
  void emit_push_constant(int32_t n);
  void pop_values(uint32_t n);
  void swap_top_two();
  void drop_second();

  static void value_set_frame_slot(ANST& v, int32_t offset, uint32_t size);
  void make_data_constant_value(const void* bytes, uint32_t size);
  void materialize_top();
  void spill_fpu_top();
  void take_address_of_top();
  void materialize_address_top();
  static bool is_zero_dword_constant(const ANST& v);
  static uint8_t integer_load_class(EntryRef type);

  void reset_codegen();
  void check_codegen_idle();

  // ---- registers --------------------------------------------------------
  const register_slot& slot(uint8_t r) const { return regs_[r]; }
  uint32_t spill_depth() const { return spill_count_; }
  const spill_entry& spill_at(uint32_t i) const { return spills_[i]; }  // 0 = oldest

  uint8_t pick_free_register(uint8_t mask);
  uint8_t allocate_register(uint8_t mask);
  void spill_register(uint8_t r);
  void spill_registers(uint8_t mask);
  void restore_spilled(uint32_t handle);
  void rename_register(uint32_t from_handle, uint8_t r_old, uint8_t r_new);
  void count_register_uses(const ANST& v);
  void uncount_register_uses(const ANST& v);

  void load_top_into_register(uint8_t mask, uint8_t widening);
  void load_value_into_register(uint8_t r, const ANST& v);
  void store_register_to_value(uint8_t r, const ANST& destination);
  void load_constant_into_register(uint8_t r, int32_t n);
  void move_top_to_register(uint8_t r);
  void load_pair_into_registers(uint8_t ra, uint8_t rb);
  void pop_address_into_register(uint8_t r);
  void load_address_into_register(uint8_t r, const ANST& v);
  void widen_top(uint8_t widening);

  // ---- emitters on the top of the stack ------------------------------------
  // PUSH of the top as 2 or 4 bytes (the top stays).
  void emit_push_top(uint32_t size);
  // ST(0) from the top (4-, 6-, 8- or 10-byte real); the top becomes VAL_TAG_FPU.
  void fpu_load_top();
  // Stores and pops ST(0) into the memory destination on top; pops it.
  void fpu_store_top();
  // Integer on top to ST(0).
  void int_to_fpu_top(bool is_unsigned);
  // Stores the top (source) into the entry below it and pops the source.
  void emit_assign_top();
  // Pushes both, emit_assign_top, pops the destination.
  void assign_value(const ANST& destination, const ANST& source);

  // ---- register-content cache ---------------------------------------------
  void invalidate_register_cache() { cache_.invalidate(); }
  void forget_register(uint8_t r);
  void forget_after_store(const ANST& destination);
  void forget_nonlocal_cache();
  uint8_t find_cached_register(const ANST& v) const;
  bool reuse_cached_register();
  RegisterCache& cache() { return cache_; }

 private:
  void claim_top_registers();
  void release_top_registers();
  void raw_push(const ANST& v);
  void raw_pop();
  bool is_display_slot(const ANST& v) const;
  bool depends_on(const ANST& e, uint8_t r) const;
  void drop_pending();
  void apply_emitter_events();
  void enter_emitter();
  void record_cache_load(uint8_t r, const ANST& v);
  uint32_t cursor() const;

  Emitter& emit_;
  RegisterCache& cache_;
  OperandServices& services_;
  std::array<ANST, operand_stack_capacity> entries_{};
  uint32_t top_index_ = operand_stack_capacity;  // index of the top; capacity = empty
  std::array<register_slot, 8> regs_{};
  std::array<spill_entry, spill_stack_capacity> spills_{};
  uint32_t spill_count_ = 0;
};

}  // namespace orvpc
