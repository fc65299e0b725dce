/*
 * Models an expression's operands at compile time and turns them into x86 code. Pushing an entry
 * links it at the head of the holder chain of the registers it names, and popping it unlinks it,
 * so claims must be undone in stack order. When registers run out, the one whose newest holder is
 * oldest is moved out and noted in the spill list; restore_spilled brings it back, perhaps in
 * another register, before the entry is used or popped. The load and store routines check the
 * register-content cache against the code cursor before they emit and apply the emitter's clobber
 * notes afterwards.
 */
#include "anst.h"

#include <cstring>

#include "codegen_error.h"
#include "frontend/types.h"
#include "jumps.h"

namespace orvpc {

using namespace x86;

namespace {

constexpr const char* anst_module = "ANST";
// Search order of free registers and of spill victims.
constexpr uint8_t pick_order[6] = {EAX, EDI, ESI, EBX, ECX, EDX};
// Victims are chosen by age, so this order only settles ties. Two registers tie when one entry
// names both: for [EBX+EDI] with nothing newer on either, EDI is spilled first.
constexpr uint8_t victim_order[6] = {EAX, EDI, ESI, ECX, EDX, EBX};

// Tells whether an address hangs on a register other than ESP and EBP. A cache record of such a
// load is marked pending and lives only until the next drop_pending.
bool uses_general_register(const ANST& v) {
  auto general = [](uint8_t r) { return r != no_reg && r != ESP && r != EBP; };
  return general(v.base) || general(v.indx);
}

// True when base or index is one of registers 0 to 3 (EAX, ECX, EDX, EBX). find_cached_register
// turns down records addressed this way.
bool uses_byte_register_address(const ANST& v) {
  auto low = [](uint8_t r) { return r <= EBX; };
  return low(v.base) || low(v.indx);
}

}  // namespace

// ---- services ----------------------------------------------------------------

int32_t OperandServices::allocate_temp(uint32_t n) {
  // Temporaries grow downwards in whole dwords, and the result is the lowest address of the new
  // one. With temp_top at -4, a request for 6 bytes takes 8 and returns -12.
  temp_top -= static_cast<int32_t>((n + 3) & ~3u);
  return temp_top;
}

// The base class has no initialised data to append to. A routine that materializes plain constants
// must override this, or the assertion fails.
ANST OperandServices::data_constant(const void*, uint32_t) {
  codegen_assert_failed(__LINE__, anst_module);
}

// ---- the stack ---------------------------------------------------------------

ANST& OperandStack::at(uint32_t handle) {
  // Handles of popped entries are refused as well as those past the bottom. At depth 2 top_index_
  // is 30, so only 31 and 32 pass; second() at depth 1 asks for 33 and fails.
  CODEGEN_ASSERT(handle > top_index_ && handle <= operand_stack_capacity, anst_module);
  return entries_[handle - 1];
}

uint32_t OperandStack::cursor() const { return emit_.code().cursor(); }

// Stores a copy without touching the register table; push_value adds the claim. The 33rd entry is
// an error in the user's expression, not an assertion, and is placed at the operand's own position
// if it has one.
void OperandStack::raw_push(const ANST& v) {
  if (top_index_ == 0) codegen_fail(v.coor ? v.coor : emit_.current_position, "expression too complex: operand stack overflow");
  --top_index_;
  ANST& e = entries_[top_index_];
  e = v;
  // The links came along with the copy and belong to the old place in the chains. Left set, they
  // would trip the assertions in claim_top_registers.
  e.next_base_holder = e.next_index_holder = 0;
  e.reserved = 0;
  e.widening = v.widening;
}

// Moves only the index. The entry's registers must have been released first, or a holder would go
// on naming a dead handle.
void OperandStack::raw_pop() {
  CODEGEN_ASSERT(top_index_ < operand_stack_capacity, anst_module);
  ++top_index_;
}

void OperandStack::push_value(const ANST& v) {
  raw_push(v);
  claim_top_registers();
}

void OperandStack::push_register(uint8_t r, uint32_t size) { push_value(value_reg(r, size)); }
void OperandStack::push_frame_slot(int32_t offset, uint32_t size) {
  push_value(value_frame_slot(offset, size));
}
void OperandStack::push_constant(int32_t n, uint32_t size) { push_value(value_const(n, size)); }

// The condition row travels in offs, which is no address here. materialize_top has no case for
// this tag and reports an error, so the flags must be turned into a value some other way first.
void OperandStack::push_condition(uint8_t row) {
  ANST v;
  v.size = 1;
  v.tag = VAL_TAG_FLAGS;
  v.offs = row;
  push_value(v);
}

// The entry exists only while the PUSH is encoded: depth is the same afterwards, while the machine
// stack is 4 bytes deeper. One free entry is needed.
void OperandStack::emit_push_constant(int32_t n) {
  push_constant(n);
  emit_.emit_push_value(top(), 4);
  pop_values(1);
}

void OperandStack::pop_values(uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    CODEGEN_ASSERT(top_index_ < operand_stack_capacity, anst_module);
    // A spilled register belongs to the whole chain behind its newest holder. It must come back
    // even for an entry about to vanish, so that an older entry sharing the register finds it
    // again.
    restore_spilled(top_handle());
    release_top_registers();
    raw_pop();
  }
}

// Registers may be shared. If entry 32 holds EAX and 31 is pushed with EAX too, 31 links to 32 and
// becomes the holder; releasing 31 makes 32 the holder again.
void OperandStack::claim_top_registers() {
  ANST& e = top();
  if (e.tag == VAL_TAG_CONST) return;
  uint32_t h = top_handle();
  if (e.base != no_reg) {
    CODEGEN_ASSERT(e.next_base_holder == 0 && e.reserved == 0, anst_module);
    e.next_base_holder = regs_[e.base].holder;
    regs_[e.base].holder = h;
  }
  if (e.indx != no_reg) {
    CODEGEN_ASSERT(e.next_index_holder == 0 && e.reserved == 0, anst_module);
    e.next_index_holder = regs_[e.indx].holder;
    regs_[e.indx].holder = h;
  }
}

void OperandStack::release_top_registers() {
  restore_spilled(top_handle());
  ANST& e = top();
  uint32_t h = top_handle();
  if (e.tag != VAL_TAG_CONST) {
    // The index is unlinked before the base, the reverse of the claim. For [EAX+EAX] the index
    // link points at this same entry; undoing the base first would put the older holder in the
    // table and fail the index assertion.
    if (e.indx != no_reg) {
      CODEGEN_ASSERT(regs_[e.indx].holder == h && e.reserved == 0, anst_module);
      regs_[e.indx].holder = e.next_index_holder;
      e.next_index_holder = 0;
    }
    if (e.base != no_reg) {
      CODEGEN_ASSERT(regs_[e.base].holder == h && e.reserved == 0, anst_module);
      regs_[e.base].holder = e.next_base_holder;
      e.next_base_holder = 0;
    }
  }
  e.reserved = 0;
}

void OperandStack::swap_top_two() {
  CODEGEN_ASSERT(depth() >= 2, anst_module);
  // Both entries back in registers while both still hold theirs: a reload
  // during the swap must not land in the other entry's register.
  restore_spilled(top_handle() + 1);
  // Holder chains name handles, so the entries cannot be exchanged in place: both are unlinked,
  // then pushed again in the other order.
  release_top_registers();
  ANST a = top();
  raw_pop();
  release_top_registers();
  ANST b = top();
  raw_pop();
  push_value(a);
  push_value(b);
}

// Only the top can be popped, so the unwanted entry is swapped up first.
void OperandStack::drop_second() {
  CODEGEN_ASSERT(depth() >= 2, anst_module);
  swap_top_two();
  pop_values(1);
}

void OperandStack::value_set_frame_slot(ANST& v, int32_t offset, uint32_t size) {
  v = value_frame_slot(offset, size);
}

void OperandStack::make_data_constant_value(const void* bytes, uint32_t size) {
  ANST m = services_.data_constant(bytes, size);
  m.coor = top().coor;
  release_top_registers();
  raw_pop();
  push_value(m);
}

// A relocated constant also shows offs 0 but stands for an address, hence the reloc test.
bool OperandStack::is_zero_dword_constant(const ANST& v) {
  return v.tag == VAL_TAG_CONST && v.size == 4 && v.offs == 0 && v.reloc() == 0;
}

// The result is the widening argument of load_top_into_register: 0 leaves a 4-byte value alone, 1
// sign-extends, 2 zero-extends. A byte 0xFF loads as -1 with 1 and as 255 with 2.
uint8_t OperandStack::integer_load_class(EntryRef type) {
  uint8_t kind = type_kind(type);
  CODEGEN_ASSERT(kind == TYPE_ORDINAL_ANY || kind == TYPE_ORDINAL, anst_module);
  if (type_size(type) == 4) return 0;
  return type_image(type).u8(type.offs + td::UNSIGNED) ? 2 : 1;
}

void OperandStack::materialize_top() {
  ANST& v = top();
  if (v.tag == VAL_TAG_CONST && v.reloc()) {
    // A relocated constant cannot be written out as plain bytes. It goes into a register, and the
    // register case below then stores it in a temporary.
    load_top_into_register(mask_byte_registers, 0);
  } else if (v.tag == VAL_TAG_CONST) {
    CODEGEN_ASSERT(v.size == 1 || v.size == 2 || v.size == 4, anst_module);
    uint8_t bytes[4];
    uint32_t value = static_cast<uint32_t>(v.offs);
    std::memcpy(bytes, &value, 4);
    make_data_constant_value(bytes, v.size);
    top().size = 4;
    return;
  }
  ANST& w = top();
  switch (w.tag) {
    case VAL_TAG_FPU: {
      // The temporary has the real's own size, which the base service rounds up to dwords: a
      // 10-byte real takes 12 bytes of frame.
      int32_t slot = services_.allocate_temp(w.size);
      ANST dst = value_frame_slot(slot, w.size);
      dst.coor = w.coor;
      enter_emitter();
      emit_.fpu_store_value(dst);
      apply_emitter_events();
      release_top_registers();
      raw_pop();
      push_value(dst);
      return;
    }
    case VAL_TAG_REG: {
      // A whole dword is reserved, but the operand keeps its own size, so a byte value is stored
      // and later read as a byte.
      int32_t slot = services_.allocate_temp(4);
      ANST dst = value_frame_slot(slot, w.size);
      dst.coor = w.coor;
      uint8_t r = w.base;
      store_register_to_value(r, dst);
      release_top_registers();
      raw_pop();
      push_value(dst);
      return;
    }
    case VAL_TAG_MEM:
      return;
    default:
      codegen_fail(w.coor, "tag %d to mem not impl", w.tag);
  }
}

void OperandStack::spill_fpu_top() {
  if (top().tag == VAL_TAG_FPU) materialize_top();
}

// Picks the simplest form for the address. A place without registers becomes a constant, [EBX]
// becomes the register EBX itself, and [EBX+8] stays an ADDR whose sum is computed only when it is
// loaded.
void OperandStack::take_address_of_top() {
  ANST& v = top();
  CODEGEN_ASSERT(v.tag == VAL_TAG_MEM, anst_module);
  ANST a = v;
  release_top_registers();
  raw_pop();
  a.size = 4;
  // An address is a value, not a place that can be assigned to.
  a.flags &= static_cast<uint8_t>(~val_storable);
  if (a.base == no_reg && a.indx == no_reg) {
    a.tag = VAL_TAG_CONST;
  } else if (a.indx == no_reg && a.offs == 0 && a.reloc() == 0) {
    a.tag = VAL_TAG_REG;
  } else {
    a.tag = VAL_TAG_ADDR;
  }
  push_value(a);
}

// An ADDR entry is a sum not yet computed, which emit_push_top refuses. Loading it runs the LEA
// and leaves a plain register.
void OperandStack::materialize_address_top() {
  if (top().tag == VAL_TAG_ADDR) load_top_into_register(mask_byte_registers, 0);
}

// Empties the stack, the register table and the spill list together, since they refer to each
// other by handle. used_registers, optreg and nesting_level are left as they are.
void OperandStack::reset_codegen() {
  top_index_ = operand_stack_capacity;
  spill_count_ = 0;
  regs_ = {};
  reserved_registers = 0;
  spill_to_temp = true;
  cache_.invalidate();
}

// Meant for points where no operand is live. A holder or lock left behind would keep its register
// from being picked as free.
void OperandStack::check_codegen_idle() {
  CODEGEN_ASSERT(depth() == 0 && spill_count_ == 0, anst_module);
  for (const register_slot& s : regs_) CODEGEN_ASSERT(s.holder == 0 && s.locks == 0, anst_module);
}

// ---- register choice and spilling --------------------------------------------------

uint8_t OperandStack::pick_free_register(uint8_t mask) {
  // Registers already used in this routine, and EAX, ESI and EDI, come first, so that
  // used_registers grows only when needed. With mask 15 and nothing used, EAX is tried first; if
  // it is held, the second pass gives EBX.
  uint8_t preferred = static_cast<uint8_t>((used_registers | mask_call_clobbered) & mask);
  auto free = [this](uint8_t r) {
    return regs_[r].holder == 0 && regs_[r].locks == 0 && !(reserved_registers & register_mask[r]);
  };
  for (uint8_t r : pick_order) {
    // With optreg on, a register with remembered content is passed over here so that the content
    // can still be reused. The second pass takes it when nothing better is free.
    if ((preferred & register_mask[r]) && free(r) &&
        (!optreg || cache_.entry[r].tag == VAL_TAG_NONE)) {
      used_registers |= register_mask[r];
      return r;
    }
  }
  for (uint8_t r : pick_order) {
    if ((mask & register_mask[r]) && free(r)) {
      used_registers |= register_mask[r];
      return r;
    }
  }
  return no_reg;
}

// The register is returned unclaimed: the caller must push or claim it before it allocates again,
// or the same one may be handed out twice. Locked registers are never victims, so the call fails
// if the whole mask is locked.
uint8_t OperandStack::allocate_register(uint8_t mask) {
  CODEGEN_ASSERT(mask != 0, anst_module);
  for (;;) {
    uint8_t r = pick_free_register(mask);
    if (r != no_reg) return r;
    // A reserved register is handed out only when nothing else will do.
    for (uint8_t c : pick_order) {
      if ((mask & reserved_registers & register_mask[c]) && regs_[c].holder == 0 && regs_[c].locks == 0) {
        used_registers |= register_mask[c];
        return c;
      }
    }
    uint8_t victim = no_reg;
    for (uint8_t c : victim_order) {
      if (!(mask & register_mask[c]) || regs_[c].locks != 0 || regs_[c].holder == 0) continue;
      // The stack unwinds from the top, so the oldest entry is needed last. With EAX held by 32
      // and ECX by 31, EAX goes.
      if (victim == no_reg || is_older(regs_[c].holder, regs_[victim].holder)) victim = c;
    }
    CODEGEN_ASSERT(victim != no_reg, anst_module);
    spill_register(victim);
  }
}

// Spill forms: MOV [EBP+slot], r (89 /r) into a new temporary, or PUSH r (50+r).
void OperandStack::spill_register(uint8_t r) {
  if (regs_[r].holder == 0) return;
  CODEGEN_ASSERT(regs_[r].locks == 0, anst_module);
  if (spill_count_ == spill_stack_capacity)
    codegen_fail(emit_.current_position, "expression too complex: spill stack overflow");
  spill_entry& s = spills_[spill_count_++];
  s.reg = r;
  // Only the newest holder is noted. The older ones stay linked through their entries, so putting
  // this handle back restores the whole chain.
  s.holder = regs_[r].holder;
  if (spill_to_temp) {
    s.slot = services_.allocate_temp(4);
    store_register_to_value(r, value_frame_slot(s.slot));
  } else {
    s.slot = -1;
    enter_emitter();
    emit_.code().reserve(1, emit_.current_position);
    emit_.code().put8(static_cast<uint8_t>(0x50 + r));
  }
  // The entries still name r. From here on only the spill list tells that their value is
  // elsewhere, which is why an entry must pass through restore_spilled before its registers are
  // used.
  regs_[r].holder = 0;
}

// With PUSH spills this order leaves the newest holder's value on top of the machine stack, where
// it is wanted first. A locked register in the mask fails the assertion in spill_register.
void OperandStack::spill_registers(uint8_t mask) {
  // Oldest holder first.
  for (;;) {
    uint8_t victim = no_reg;
    for (uint8_t r = 0; r < 8; ++r) {
      if (!(mask & register_mask[r]) || regs_[r].holder == 0) continue;
      if (victim == no_reg || is_older(regs_[r].holder, regs_[victim].holder)) victim = r;
    }
    if (victim == no_reg) return;
    spill_register(victim);
  }
}

void OperandStack::rename_register(uint32_t from_handle, uint8_t r_old, uint8_t r_new) {
  // Up to the holder of the next older spill of r_old, or the bottom.
  uint32_t stop = operand_stack_capacity + 1;
  for (uint32_t i = 0; i < spill_count_; ++i)
    if (spills_[i].reg == r_old && spills_[i].holder > from_handle && spills_[i].holder < stop)
      stop = spills_[i].holder;
  // Entries from the stop on refer to another saved value of the same register. If EAX was spilled
  // for holder 32 and again for 30, renaming for 30 changes 30 and 31 and leaves 32 alone.
  for (uint32_t h = from_handle; h < stop && h <= operand_stack_capacity; ++h) {
    ANST& e = entries_[h - 1];
    if (e.tag == VAL_TAG_CONST) continue;
    if (e.base == r_old) e.base = r_new;
    if (e.indx == r_old) e.indx = r_new;
  }
}

// Reload forms: MOV r, [EBP+slot] (8B /r) or POP r (58+r).
// Spills in temporaries come back whatever their order (an older entry may
// have been spilled after a newer one, when a routine claimed its register);
// pushed ones only from the top of the machine stack.
void OperandStack::restore_spilled(uint32_t handle) {
  // Going from the newest record down lets records be removed on the way: those that move into the
  // gap have been looked at already. Records of holders older than the handle stay spilled.
  for (uint32_t i = spill_count_; i-- > 0;) {
    if (spills_[i].holder > handle) continue;
    if (spills_[i].slot == -1 && i != spill_count_ - 1) break;
    spill_entry s = spills_[i];
    uint8_t r = s.reg;
    // The register was given to something else in the meantime. The value then comes back in
    // another free register and the entries are renamed; nothing is spilled to make room, so one
    // must be free.
    if (regs_[r].holder != 0 || regs_[r].locks != 0) {
      // Not a register the entry still names in its other field, nor one
      // that another spilled entry names: renaming it would rename both.
      const ANST& e = at(s.holder);
      uint8_t named = 0;
      if (e.tag != VAL_TAG_CONST) {
        if (e.base != no_reg) named |= register_mask[e.base];
        if (e.indx != no_reg) named |= register_mask[e.indx];
      }
      for (uint32_t j = 0; j < spill_count_; ++j)
        if (j != i) named |= register_mask[spills_[j].reg];
      // Byte registers are tried first because the entry may be a 1-byte value, which ESI and EDI
      // cannot hold in 32-bit code.
      uint8_t other = pick_free_register(static_cast<uint8_t>(mask_byte_registers & ~named));
      if (other == no_reg) other = pick_free_register(static_cast<uint8_t>(mask_allocatable & ~named));
      CODEGEN_ASSERT(other != no_reg, anst_module);
      rename_register(s.holder, r, other);
      r = other;
    }
    if (s.slot != -1) {
      load_value_into_register(r, value_frame_slot(s.slot));
    } else {
      enter_emitter();
      emit_.code().reserve(1, emit_.current_position);
      emit_.code().put8(static_cast<uint8_t>(0x58 + r));
      // The POP is written directly, without the cache upkeep of load_value_into_register, so r's
      // old content is forgotten by hand.
      forget_register(r);
    }
    CODEGEN_ASSERT(regs_[r].holder == 0, anst_module);
    // Order is kept, since the last record must go on matching the top of the machine stack.
    for (uint32_t j = i + 1; j < spill_count_; ++j) spills_[j - 1] = spills_[j];
    --spill_count_;
    regs_[r].holder = s.holder;
  }
}

// Locks an operand's registers against allocation and spilling while code is built around it. Each
// call needs an uncount_register_uses with the same operand; a register that is both base and
// index counts twice in both.
void OperandStack::count_register_uses(const ANST& v) {
  if (v.tag == VAL_TAG_CONST) return;
  if (v.base != no_reg) ++regs_[v.base].locks;
  if (v.indx != no_reg) ++regs_[v.indx].locks;
}

void OperandStack::uncount_register_uses(const ANST& v) {
  if (v.tag == VAL_TAG_CONST) return;
  if (v.base != no_reg) --regs_[v.base].locks;
  if (v.indx != no_reg) --regs_[v.indx].locks;
}

// ---- loads and stores ---------------------------------------------------------------

// Widening loads: MOVZX r32, r/m8 0F B6 /r; r/m16 0F B7 /r; MOVSX 0F BE /r, 0F BF /r.
void OperandStack::load_top_into_register(uint8_t mask, uint8_t widening) {
  // A reload may rename the entry's registers, so it comes before the copy v is taken.
  restore_spilled(top_handle());
  CODEGEN_ASSERT(top().size == 1 || top().size == 2 || top().size == 4, anst_module);
  cache_.check(cursor());
  drop_pending();
  reuse_cached_register();
  ANST v = top();
  bool widen = widening != 0 && v.size != 4;
  // The entry can stay as it is only if no older entry shares the register. Otherwise the value is
  // copied to a fresh one, so that changing it leaves the older entry intact.
  if (v.tag == VAL_TAG_REG && !widen && (mask & register_mask[v.base]) &&
      v.next_base_holder == 0)
    return;
  // A constant is widened here, without code. A 1-byte 0xFF becomes 255 with widening 2 and -1
  // with widening 1.
  if (v.tag == VAL_TAG_CONST && widen) {
    CODEGEN_ASSERT(v.reloc() == 0, anst_module);
    uint32_t bits = v.size == 1 ? 8 : 16;
    if (widening == 2) v.offs = static_cast<int32_t>(static_cast<uint32_t>(v.offs) & ((1u << bits) - 1));
    else v.offs = bits == 8 ? static_cast<int8_t>(v.offs) : static_cast<int16_t>(v.offs);
    v.size = 4;
    top().offs = v.offs;
    top().size = 4;
    widen = false;
  }
  // Released before the allocation so that the result may land in the operand's own address
  // register, as in MOV EAX, [EAX+4].
  release_top_registers();
  uint8_t r = allocate_register(mask);
  if (widen) {
    CODEGEN_ASSERT(v.tag != VAL_TAG_FPU && v.tag != VAL_TAG_CONST, anst_module);
    enter_emitter();
    drop_pending();
    uint8_t op = static_cast<uint8_t>((widening == 1 ? 0xBE : 0xB6) + (v.size == 2 ? 1 : 0));
    emit_.code().reserve(2, emit_.current_position);
    emit_.code().put8(0x0F);
    emit_.code().put8(op);
    emit_.emit_modrm(r, v);
    apply_emitter_events();
    forget_register(r);
    ANST rec = v;
    rec.widening = widening;
    cache_.entry[r] = rec;
    if (v.tag == VAL_TAG_MEM && uses_general_register(v)) cache_.pending = r;
  } else {
    load_value_into_register(r, v);
  }
  // The entry is rewritten in place: its handle stays the same and only the new register has to be
  // claimed.
  ANST& t = top();
  uint32_t coor = t.coor;
  t = value_reg(r, widen ? 4 : v.size);
  t.coor = coor;
  t.widening = widening;
  claim_top_registers();
}

// Emits nothing if r already has the value, a register move if another register has it, and
// otherwise an LEA or a MOV. The caller must have freed r, as its content is lost and the register
// table is not consulted.
void OperandStack::load_value_into_register(uint8_t r, const ANST& v) {
  enter_emitter();
  uint32_t before = cursor();
  if (v.tag == VAL_TAG_ADDR) {
    if (v.base == r && v.indx == no_reg && v.offs == 0 && v.reloc() == 0) {
      return;
    }
    drop_pending();
    // LEA is encoded with a memory operand, so the tag is changed for the emitter only. The cache
    // record keeps the ADDR tag, which separates the address from what is stored there.
    ANST m = v;
    m.tag = VAL_TAG_MEM;
    emit_.emit_lea(r, m);
    apply_emitter_events();
    forget_register(r);
    cache_.entry[r] = v;
  } else if (v.tag == VAL_TAG_REG && v.base == r) {
    return;
  } else {
    drop_pending();
    uint8_t c = find_cached_register(v);
    if (c == r) {
      return;
    }
    if (c != no_reg) {
      emit_.emit_mov_reg_value(r, value_reg(c), 2);
      apply_emitter_events();
      // Forgetting must come before recording, because it clears r's own record along with those
      // whose address uses r.
      forget_register(r);
      cache_.entry[r] = v;
    } else {
      emit_.emit_mov_reg_value(r, v, 2);
      apply_emitter_events();
      forget_register(r);
      if (v.tag != VAL_TAG_REG) record_cache_load(r, v);
    }
  }
  // The cache holds for one cursor position. It is moved past the code just emitted, whose effects
  // are now in the records.
  if (cursor() != before) cache_.valid_at = cursor();
}

void OperandStack::record_cache_load(uint8_t r, const ANST& v) {
  cache_.entry[r] = v;
  if (v.tag == VAL_TAG_MEM && uses_general_register(v)) cache_.pending = r;
}

void OperandStack::store_register_to_value(uint8_t r, const ANST& dst) {
  if (dst.tag == VAL_TAG_REG && dst.base == r) return;
  enter_emitter();
  drop_pending();
  emit_.emit_store(dst, value_reg(r, dst.size));
  apply_emitter_events();
  forget_nonlocal_cache();
  if (dst.tag == VAL_TAG_REG) {
    cache_.entry[dst.base] = cache_.entry[r];
  } else {
    // The register and the memory now agree, but the record is pending, so the next drop_pending
    // removes it.
    cache_.entry[r] = dst;
    cache_.pending = r;
  }
  cache_.valid_at = cursor();
}

void OperandStack::load_constant_into_register(uint8_t r, int32_t n) {
  load_value_into_register(r, value_const(n));
}

void OperandStack::move_top_to_register(uint8_t r) {
  if (top().tag == VAL_TAG_REG && top().base == r) return;
  ANST v = top();
  release_top_registers();
  // With a single bit in the mask the allocation can only yield r, spilling its present holder if
  // there is one.
  allocate_register(register_mask[r]);
  load_value_into_register(r, v);
  raw_pop();
  push_register(r, v.size);
  top().coor = v.coor;
}

// The top goes to ra and the entry below it to rb. Both are popped, so the values sit in registers
// nobody holds and must be used before the next allocation.
void OperandStack::load_pair_into_registers(uint8_t ra, uint8_t rb) {
  move_top_to_register(ra);
  // The lock keeps ra from being spilled or reused while the other value is moved.
  ++regs_[ra].locks;
  swap_top_two();
  move_top_to_register(rb);
  --regs_[ra].locks;
  pop_values(2);
}

void OperandStack::pop_address_into_register(uint8_t r) {
  CODEGEN_ASSERT(top().tag == VAL_TAG_MEM, anst_module);
  ANST a = top();
  a.tag = VAL_TAG_ADDR;
  a.size = 4;
  pop_values(1);
  // Tested after the pop, so that a register held only by the address itself is not spilled: LEA
  // ESI, [ESI+8] can overwrite its own base.
  if (regs_[r].holder != 0) spill_register(r);
  load_value_into_register(r, a);
}

void OperandStack::load_address_into_register(uint8_t r, const ANST& v) {
  CODEGEN_ASSERT(v.base != r && v.indx != r, anst_module);
  push_value(v);
  pop_address_into_register(r);
}

void OperandStack::widen_top(uint8_t widening) {
  if (widening != 0) load_top_into_register(mask_byte_registers, widening);
}

// ---- emitters on the top of the stack ------------------------------------------------------

void OperandStack::emit_push_top(uint32_t size) {
  reuse_cached_register();
  ANST& v = top();
  CODEGEN_ASSERT(v.tag != VAL_TAG_ADDR, anst_module);
  if (v.tag == VAL_TAG_FPU) materialize_top();
  // There is no PUSH of a byte register, and pushing narrow memory at the wider size would read
  // bytes beyond it.
  if (top().tag != VAL_TAG_CONST && top().size < size) load_top_into_register(mask_byte_registers, 0);
  ANST pushed = top();
  if (pushed.tag == VAL_TAG_REG && pushed.size < size) pushed.size = size;  // PUSH r32 of the loaded value
  // A PUSH leaves the other registers as they were, so a cache valid before it is carried past it;
  // a stale one is not revived.
  bool was_valid = cache_.valid(cursor());
  enter_emitter();
  emit_.emit_push_value(pushed, size);
  apply_emitter_events();
  if (was_valid) cache_.valid_at = cursor();
}

void OperandStack::fpu_load_top() {
  ANST v = top();
  if (v.tag == VAL_TAG_FPU) return;
  // The x87 has no load for 6-byte reals. This case is handled like a call: values in EAX, ESI and
  // EDI are moved out first and the cache is dropped afterwards.
  if (v.size == 6) spill_registers(mask_call_clobbered);
  enter_emitter();
  emit_.fpu_load_value(v);
  apply_emitter_events();
  if (v.size == 6) cache_.invalidate();
  release_top_registers();
  ANST f;
  f.size = v.size;
  f.tag = VAL_TAG_FPU;
  f.coor = v.coor;
  top() = f;
}

void OperandStack::fpu_store_top() {
  ANST dst = top();
  CODEGEN_ASSERT(dst.tag == VAL_TAG_MEM, anst_module);
  if (dst.size == 6) spill_registers(mask_call_clobbered);
  enter_emitter();
  emit_.fpu_store_value(dst);
  apply_emitter_events();
  forget_after_store(dst);
  if (dst.size == 6) cache_.invalidate();
  pop_values(1);
}

void OperandStack::int_to_fpu_top(bool is_unsigned) {
  ANST v = top();
  // FILD reads signed integers only. Loaded as a dword, 0xFFFFFFFF would give -1; as a qword with
  // a zero upper half it gives 4294967295.
  if (v.size == 4 && is_unsigned) {
    // PUSH 0, PUSH value, FILD qword [ESP], ADD ESP, 8
    reuse_cached_register();
    CODEGEN_ASSERT(top().tag == VAL_TAG_CONST || top().tag == VAL_TAG_REG || top().tag == VAL_TAG_MEM,
                   anst_module);
    enter_emitter();
    emit_.int_to_fpu_value(top(), true);
    apply_emitter_events();
  } else {
    // FILD has no byte form, and an unsigned word such as 0xFFFF would load as -1, so both are
    // widened to 4 bytes. A signed word is loaded as it is.
    if (v.size == 1 || (v.size == 2 && is_unsigned)) load_top_into_register(mask_byte_registers, is_unsigned ? 2 : 1);
    // FILD takes its operand from memory only.
    materialize_top();
    CODEGEN_ASSERT(top().size == 2 || top().size == 4, anst_module);
    enter_emitter();
    emit_.int_to_fpu_value(top(), false);
    apply_emitter_events();
  }
  release_top_registers();
  ANST f;
  f.size = 10;
  f.tag = VAL_TAG_FPU;
  f.coor = v.coor;
  top() = f;
}

void OperandStack::emit_assign_top() {
  CODEGEN_ASSERT(depth() >= 2, anst_module);
  // The destination's address registers may have been spilled while the
  // source was computed.
  restore_spilled(top_handle() + 1);
  const ANST& dst0 = second();
  // A zero dword is stored from a register instead of as an immediate. ESI and EDI qualify only
  // for a 4-byte destination, since they have no byte form.
  if (is_zero_dword_constant(top()))
    load_top_into_register(dst0.size == 4 ? mask_allocatable : mask_byte_registers, 0);
  ANST src = top();
  ANST dst = second();
  // Picks out stores to exactly [EBP-4]. For these the source, the start and the length of the
  // emitted code are left in the emitter's store_span.
  bool span = dst.tag == VAL_TAG_MEM && dst.base == EBP && dst.indx == no_reg && dst.offs == -4 &&
              dst.reloc() == 0;
  uint32_t before = cursor();
  if (src.tag == VAL_TAG_CONST) {
    enter_emitter();
    drop_pending();
    emit_.emit_store_constant(dst, src);
    apply_emitter_events();
    if (dst.tag == VAL_TAG_REG) forget_register(dst.base);
    else forget_nonlocal_cache();
  } else if (src.tag == VAL_TAG_REG) {
    store_register_to_value(src.base, dst);
  } else if (src.size == 1 || src.size == 2 || src.size == 4) {
    // MOV cannot copy memory to memory, so a small source passes through a register.
    load_top_into_register(src.size == 4 ? mask_allocatable : mask_byte_registers, 0);
    store_register_to_value(top().base, second());
  } else {
    CODEGEN_ASSERT(dst.tag == VAL_TAG_MEM && src.tag == VAL_TAG_MEM, anst_module);
    uint32_t n = dst.size;
    spill_registers(register_mask[ESI] | register_mask[EDI]);
    bool ecx_busy = regs_[ECX].holder != 0 || regs_[ECX].locks != 0;
    // The limit is in dwords and is higher while ECX is in use: 24 bytes make 6, which leaves a
    // busy ECX alone, while 32 bytes make 8 and spill it.
    if (n / 4 > (ecx_busy ? 7u : 5u)) {
      spill_register(ECX);
      // ECX was not obtained from allocate_register, so its use is noted by hand.
      used_registers |= register_mask[ECX];
      ecx_busy = false;
    }
    enter_emitter();
    emit_.emit_assign_block(second(), top(), ecx_busy);
    apply_emitter_events();
  }
  if (span) emit_.store_span = {true, true, src, before, cursor() - before};
  pop_values(1);
}

void OperandStack::assign_value(const ANST& destination, const ANST& source) {
  push_value(destination);
  push_value(source);
  emit_assign_top();
  pop_values(1);
}

// ---- cache ---------------------------------------------------------------------------

void OperandStack::enter_emitter() { cache_.check(cursor()); }


void OperandStack::drop_pending() {
  if (cache_.pending != no_reg) {
    cache_.entry[cache_.pending].tag = VAL_TAG_NONE;
    cache_.pending = no_reg;
  }
}

// The encoders only note which registers they clobbered; the operand layer
// keeps the cache itself.
void OperandStack::apply_emitter_events() {
  // Runs before the caller records new content, or the emitter's note about the target register
  // would wipe the fresh record. The notes are cleared at the end so that they are not applied
  // twice.
  RegisterCacheEvents& ev = emit_.cache;
  for (uint8_t r = 0; r < 8; ++r)
    if (ev.forgotten & (1u << r)) forget_register(r);
  if (ev.nonlocal_forgets) forget_nonlocal_cache();
  ev = {};
}

bool OperandStack::depends_on(const ANST& e, uint8_t r) const {
  if (e.tag == VAL_TAG_REG) return e.base == r;
  if (e.tag == VAL_TAG_MEM || e.tag == VAL_TAG_ADDR) return e.base == r || e.indx == r;
  return false;
}

// Works in both directions: r's own record goes, and so does that of a register loaded through r.
// Forgetting EBX also drops ECX if it was loaded from [EBX+4].
void OperandStack::forget_register(uint8_t r) {
  for (ANST& e : cache_.entry)
    if (e.tag != VAL_TAG_NONE && depends_on(e, r)) e.tag = VAL_TAG_NONE;
  cache_.entry[r].tag = VAL_TAG_NONE;
  if (cache_.pending == r) cache_.pending = no_reg;
}

// At nesting_level 2 this accepts [EBP-4] and [EBP-8] but not [EBP-12].
bool OperandStack::is_display_slot(const ANST& v) const {
  return v.tag == VAL_TAG_MEM && v.base == EBP && v.indx == no_reg && v.reloc() == 0 &&
         v.offs < 0 && v.offs >= -4 * static_cast<int32_t>(nesting_level);
}

// A store into a display slot is the case forget_nonlocal_cache would miss, because it keeps
// display records, so the whole cache goes.
void OperandStack::forget_after_store(const ANST& dst) {
  if (dst.tag == VAL_TAG_REG) forget_register(dst.base);
  else if (is_display_slot(dst)) cache_.invalidate();
  else forget_nonlocal_cache();
}

// Display slots are the only records that survive; constants and addresses are dropped along with
// memory contents.
void OperandStack::forget_nonlocal_cache() {
  for (uint8_t r = 0; r < 8; ++r) {
    if (cache_.entry[r].tag != VAL_TAG_NONE && !is_display_slot(cache_.entry[r])) {
      cache_.entry[r].tag = VAL_TAG_NONE;
      if (cache_.pending == r) cache_.pending = no_reg;
    }
  }
}

uint8_t OperandStack::find_cached_register(const ANST& v) const {
  if (!optreg || !cache_.valid(cursor())) return no_reg;
  for (uint8_t r = 0; r < 8; ++r) {
    const ANST& e = cache_.entry[r];
    if (e.tag == VAL_TAG_NONE || !value_equal(e, v)) continue;
    // Such a match ends the search at once instead of trying further registers.
    if (e.tag == VAL_TAG_MEM && uses_byte_register_address(e)) return no_reg;
    // The same place in another width is no match: a byte loaded from it does not supply the dword
    // there.
    if (e.size == v.size) return r;
  }
  return no_reg;
}

// The register may already have a holder. The push then joins its chain, which is why
// load_top_into_register looks at next_base_holder before it leaves the value in place.
bool OperandStack::reuse_cached_register() {
  uint8_t r = find_cached_register(top());
  if (r == no_reg) return false;
  ANST cached = cache_.entry[r];
  uint32_t coor = top().coor;
  pop_values(1);
  ANST v = value_reg(r, cached.size);
  v.widening = cached.widening;
  v.coor = coor;
  push_value(v);
  return true;
}

}  // namespace orvpc
