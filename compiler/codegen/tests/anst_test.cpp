// Operand stack, register allocation, spilling and the register-content
// cache, checked by the instructions they emit.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "codegen/code_gen.h"
#include "codegen/codegen_error.h"
#include "unit_fixture.h"

namespace orvpc {
namespace {

using namespace x86;
using Bytes = std::vector<uint8_t>;

// Drives the operand stack of a real code generator and compares the machine code it writes, byte
// for byte, with hand-listed x86 instructions. Set-up opens a routine, so frame slots, temporaries
// and register bookkeeping are live before a test body runs. A test pushes operands, loads, spills
// or stores them, and drains the new bytes through a moving mark, sometimes just to discard the
// code of its preparation. Expected bytes depend on the register pick order and on the
// temporaries, the first of which is [EBP-8], so a change to either shows up in many tests. Most
// tests finish by emptying the stack and checking that the generator is idle.
class orvpc_codegen_anst : public test::UnitFixture {
 protected:
  // The base fixture has to be set up first, then the image, because the routine entry is
  // allocated in that image and begin_routine needs its offset.
  void SetUp() override {
    UnitFixture::SetUp();
    start_image("A");
    uint32_t proc = image_alloc_zeroed(pd::SIZE);
    gen.begin_routine(proc, CodeGen::new_block_record(1, 4));
  }
  // Bytes emitted since the last call.
  Bytes emitted() {
    // Copies from the mark to the end of the code and then moves the mark, so each byte is
    // reported once. A call whose result is ignored discards what was emitted so far, and a second
    // call in a row returns an empty vector.
    Bytes out(gen.code.code().begin() + mark_, gen.code.code().end());
    mark_ = gen.code.cursor();
    return out;
  }
  // Pushes the parameter [EBP+offset] and loads it into a register of the mask.
  uint8_t load_param(int32_t offset, uint8_t mask) {
    // The entry stays on the stack after the load, so the returned register remains occupied until
    // the caller pops it. Repeated calls therefore use up registers, which is how the spill tests
    // create pressure.
    stack().push_frame_slot(offset);
    stack().load_top_into_register(mask, 0);
    return stack().top().base;
  }
  OperandStack& stack() { return gen.anst; }

  CodeGen gen{0x10000};
  // Code position up to which emitted() has already reported.
  uint32_t mark_ = 0;
};

TEST_F(orvpc_codegen_anst, spill_when_six_registers_hold_values_then_reload_in_reverse) {
  // Six values fill the registers in pick order.
  const uint8_t order[6] = {EAX, EDI, ESI, EBX, ECX, EDX};
  // The parameters lie at [EBP+8] to [EBP+28], one dword apart, so the displacement byte in each
  // expected instruction tells which entry it loads.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(load_param(8 + 4 * i, mask_allocatable), order[i]);
  EXPECT_EQ(emitted(), (Bytes{0x8B, 0x45, 0x08, 0x8B, 0x7D, 0x0C, 0x8B, 0x75, 0x10,
                              0x8B, 0x5D, 0x14, 0x8B, 0x4D, 0x18, 0x8B, 0x55, 0x1C}));
  // A byte register is needed: EAX has the deepest holder, it goes to a temporary.
  EXPECT_EQ(load_param(32, mask_byte_registers), EAX);
  // 89 45 F8 stores EAX at [EBP-8], and 8B 45 20 then loads [EBP+32]. The store must come first or
  // the old value would be lost.
  EXPECT_EQ(emitted(), (Bytes{0x89, 0x45, 0xF8, 0x8B, 0x45, 0x20}));
  // Next, the deepest holder among EAX, EBX, ECX, EDX is EBX's.
  EXPECT_EQ(load_param(36, mask_byte_registers), EBX);
  EXPECT_EQ(emitted(), (Bytes{0x89, 0x5D, 0xF4, 0x8B, 0x5D, 0x24}));
  // The spill list is ordered by age, with index 0 the oldest, and each record keeps both the
  // register and the temporary it went to.
  ASSERT_EQ(stack().spill_depth(), 2u);
  EXPECT_EQ(stack().spill_at(0).reg, EAX);
  EXPECT_EQ(stack().spill_at(0).slot, -8);
  EXPECT_EQ(stack().spill_at(1).reg, EBX);
  EXPECT_EQ(stack().spill_at(1).slot, -12);
  // Popping the four newest entries reloads EBX for its holder, then two
  // more and EAX comes back for the deepest entry.
  stack().pop_values(4);
  // Entries 8 to 5 go without any code. EBX is free again by now, yet entry 4 is not reloaded
  // merely because it has become the top.
  EXPECT_EQ(emitted(), (Bytes{}));
  stack().pop_values(1);
  // Popping entry 4 itself brings it back from [EBP-12] first, even though its value is then
  // dropped.
  EXPECT_EQ(emitted(), (Bytes{0x8B, 0x5D, 0xF4}));
  EXPECT_EQ(stack().slot(EBX).holder, 0u);
  stack().pop_values(2);
  EXPECT_EQ(emitted(), (Bytes{}));
  // A spilled entry keeps naming its old register. The descriptor alone does not show that the
  // value is in a temporary; the zero holder and the remaining spill record do.
  EXPECT_EQ(stack().top().base, EAX);  // still spilled
  EXPECT_EQ(stack().slot(EAX).holder, 0u);
  EXPECT_EQ(stack().spill_depth(), 1u);
  stack().pop_values(1);
  EXPECT_EQ(emitted(), (Bytes{0x8B, 0x45, 0xF8}));
  stack().check_codegen_idle();
  // Six bits are set, one for each register loaded above. The set records use over the whole
  // routine, so popping the entries does not clear it.
  EXPECT_EQ(stack().used_registers, 0xCFu);
}

// Spills go to the machine stack instead of to temporaries, which works only if they are undone in
// reverse order. EAX is pushed (50), then EBX (53); entry 4, the EBX holder, surfaces before entry
// 1, so the reloads are POP EBX (5B) and then POP EAX (58).
TEST_F(orvpc_codegen_anst, push_mode_spills_with_push_and_reloads_with_pop) {
  stack().spill_to_temp = false;
  for (int i = 0; i < 6; ++i) load_param(8 + 4 * i, mask_allocatable);
  emitted();
  load_param(32, mask_byte_registers);  // spills EAX
  load_param(36, mask_byte_registers);  // spills EBX
  EXPECT_EQ(emitted(), (Bytes{0x50, 0x8B, 0x45, 0x20, 0x53, 0x8B, 0x5D, 0x24}));
  stack().pop_values(8);
  EXPECT_EQ(emitted(), (Bytes{0x5B, 0x58}));
  stack().check_codegen_idle();
}

// A spilled value need not return to the register it came from. Entry 1 leaves EAX for [EBP-8],
// EAX is then taken and locked, and the reload has to choose EBX and rewrite the entry to match.
TEST_F(orvpc_codegen_anst, reload_renames_a_register_that_was_taken) {
  load_param(8, mask_byte_registers);  // entry 1 in EAX
  stack().spill_register(EAX);
  stack().push_constant(5);
  stack().load_top_into_register(register_mask[EAX], 0);  // EAX taken again
  // The extra count outlives the entry it was taken for: after the constant is popped EAX is still
  // unavailable, which is what forces the reload elsewhere.
  stack().count_register_uses(stack().top());             // and locked
  emitted();
  stack().pop_values(1);
  stack().load_top_into_register(mask_byte_registers, 0);  // reload: EAX is locked
  EXPECT_EQ(stack().top().base, EBX);
  EXPECT_EQ(emitted(), (Bytes{0x8B, 0x5D, 0xF8}));
  // The entry that was counted is gone, so the lock is released through a fresh descriptor naming
  // the same register. Each count needs its matching uncount before the idle check.
  stack().uncount_register_uses(value_reg(EAX));
  stack().pop_values(1);
  stack().check_codegen_idle();
}

// The value on top is in EDI and EAX belongs to the entry below. EAX is saved at [EBP-8] before 8B
// C7 copies EDI into it; the other order would overwrite the lower entry's value.
TEST_F(orvpc_codegen_anst, move_top_spills_the_holder_of_the_wanted_register) {
  load_param(8, mask_allocatable);   // EAX
  load_param(12, mask_allocatable);  // EDI
  emitted();
  stack().move_top_to_register(EAX);  // EAX's holder goes to a temporary
  EXPECT_EQ(emitted(), (Bytes{0x89, 0x45, 0xF8, 0x8B, 0xC7}));
  EXPECT_EQ(stack().top().base, EAX);
  stack().pop_values(1);
  EXPECT_EQ(emitted(), (Bytes{}));
  stack().pop_values(1);  // the spilled holder comes back before it goes
  EXPECT_EQ(emitted(), (Bytes{0x8B, 0x45, 0xF8}));
  stack().check_codegen_idle();
}

// Mode 2 extends with zeros and mode 1 with the sign. Memory operands use MOVZX (0F B6, 0F B7) or
// MOVSX (0F BE, 0F BF), while constants are widened at compile time: the byte -56 becomes 200 in
// mode 2, and the byte 0xC8 becomes 0xFFFFFFC8 in mode 1. A dword operand gets a plain MOV
// whatever the mode.
TEST_F(orvpc_codegen_anst, widening_loads) {
  struct Case {
    ANST value;
    uint8_t widening;
    Bytes bytes;
  } cases[] = {
      {value_frame_slot(8, 1), 2, {0x0F, 0xB6, 0x45, 0x08}},
      {value_frame_slot(8, 2), 2, {0x0F, 0xB7, 0x45, 0x08}},
      {value_frame_slot(8, 1), 1, {0x0F, 0xBE, 0x45, 0x08}},
      {value_frame_slot(8, 2), 1, {0x0F, 0xBF, 0x45, 0x08}},
      {value_const(-56, 1), 2, {0xB8, 0xC8, 0, 0, 0}},
      {value_const(0xC8, 1), 1, {0xB8, 0xC8, 0xFF, 0xFF, 0xFF}},
      {value_const(-1, 2), 2, {0xB8, 0xFF, 0xFF, 0, 0}},
      {value_frame_slot(8, 4), 1, {0x8B, 0x45, 0x08}},
  };
  for (const Case& c : cases) {
    stack().push_value(c.value);
    stack().load_top_into_register(mask_byte_registers, c.widening);
    EXPECT_EQ(emitted(), c.bytes);
    EXPECT_EQ(stack().top().size, 4u);
    EXPECT_EQ(stack().top().tag, VAL_TAG_REG);
    stack().pop_values(1);
    // Several cases read the same slot [EBP+8], so a remembered register could stand in for the
    // load that the next case expects to see.
    stack().invalidate_register_cache();
  }
}

// Each case loads a value, pops it and loads it again. No bytes the second time means that the
// register contents were reused, which frame operands allow when optreg is on and the two operands
// with a register base do not.
TEST_F(orvpc_codegen_anst, register_cache_reuse) {
  struct Case {
    const char* name;
    bool optreg;
    ANST value;
    bool reused;
  } cases[] = {
      {"optreg off", false, value_frame_slot(-8), false},
      {"frame slot", true, value_frame_slot(-8), true},
      {"through EAX", true, value_mem(EAX, 4), false},
      {"through ESI", true, value_mem(ESI, 4), false},  // pending: dropped at the next load
      {"parameter", true, value_frame_slot(12), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stack().optreg = c.optreg;
    stack().invalidate_register_cache();
    stack().push_value(c.value);
    stack().load_top_into_register(mask_byte_registers, 0);
    uint8_t first = stack().top().base;
    stack().pop_values(1);
    // Drops the first load, so that the check below sees only what the second one emitted.
    emitted();
    stack().push_value(c.value);
    stack().load_top_into_register(mask_byte_registers, 0);
    EXPECT_EQ(emitted().empty(), c.reused);
    if (c.reused) {
      EXPECT_EQ(stack().top().base, first);
    }
    stack().pop_values(1);
  }
}

// Shows which cached contents survive a store. Display slots and ordinary locals are treated
// separately: a store to a local or through a pointer drops the cached local but keeps the display
// slot, and a store to a display slot drops the cached display value.
TEST_F(orvpc_codegen_anst, stores_forget_cached_values) {
  stack().optreg = true;
  stack().nesting_level = 2;  // display slots [EBP-8], [EBP-4]
  auto cached = [&](const ANST& v) { return stack().find_cached_register(v) != no_reg; };
  // Starts from the same two entries before each check: the display slot [EBP-8] in EAX and the
  // local [EBP-20] in EBX.
  auto fill = [&] {
    stack().invalidate_register_cache();
    stack().load_value_into_register(EAX, value_frame_slot(-8));   // display slot
    stack().load_value_into_register(EBX, value_frame_slot(-20));  // local
  };
  fill();
  EXPECT_TRUE(cached(value_frame_slot(-8)));
  EXPECT_TRUE(cached(value_frame_slot(-20)));
  stack().store_register_to_value(ECX, value_frame_slot(-24));
  EXPECT_TRUE(cached(value_frame_slot(-8)));
  // The dword at [EBP-24] does not overlap the one at [EBP-20], but the cached local is forgotten
  // all the same; the rule does not compare addresses here.
  EXPECT_FALSE(cached(value_frame_slot(-20)));
  EXPECT_TRUE(cached(value_frame_slot(-24)));  // ECX now holds what it stored
  fill();
  stack().forget_after_store(value_frame_slot(-4));
  EXPECT_FALSE(cached(value_frame_slot(-8)));
  fill();
  // A store through EDX could reach any local, so the cached local has to go.
  stack().forget_after_store(value_mem(EDX, 0));
  EXPECT_TRUE(cached(value_frame_slot(-8)));
  EXPECT_FALSE(cached(value_frame_slot(-20)));
  fill();
  stack().forget_register(EBX);
  EXPECT_TRUE(cached(value_frame_slot(-8)));
  EXPECT_FALSE(cached(value_frame_slot(-20)));
  // Code emitted elsewhere makes the cache stale.
  fill();
  gen.code.reserve(1);
  gen.code.put8(0x90);
  // The cache holds only at the code position it was recorded for. One extra byte moves the cursor
  // past it, and the lookup finds nothing although no register changed.
  EXPECT_FALSE(cached(value_frame_slot(-8)));
}

// Among free registers, one the routine has already used wins over the fixed order: with nothing
// used the mask 0x0E gives EBX, but once EDX is marked used it gives EDX.
TEST_F(orvpc_codegen_anst, pick_order_prefers_call_clobbered_registers) {
  EXPECT_EQ(stack().pick_free_register(mask_byte_registers), EAX);
  stack().used_registers = 0;
  EXPECT_EQ(stack().pick_free_register(0x0E), EBX);  // not yet used: EBX, ECX, EDX in order
  stack().used_registers = register_mask[EDX];
  EXPECT_EQ(stack().pick_free_register(0x0E), EDX);  // already used by the routine
  load_param(8, register_mask[ESI]);
  stack().count_register_uses(value_reg(EDI));
  // ESI holds an entry and EDI is locked by a count, so nothing in the mask is free. The picker
  // reports no_reg and leaves spilling to its caller.
  EXPECT_EQ(stack().pick_free_register(0xC0), no_reg);
  stack().uncount_register_uses(value_reg(EDI));
  EXPECT_EQ(stack().pick_free_register(0xC0), EDI);
  stack().pop_values(1);
}

// The kind of address depends on what is needed to compute it. [EBX] with no offset is simply the
// register, an offset or index leaves a pending address, and a base-less operand is a constant.
// The result is a dword that cannot be stored to.
TEST_F(orvpc_codegen_anst, address_of_memory_operands) {
  struct Case {
    ANST value;
    uint8_t tag;
  } cases[] = {
      {value_mem(EBX, 0), VAL_TAG_REG},
      {value_mem(EBX, 4), VAL_TAG_ADDR},
      {value_mem(EBX, 0, 4, ESI, 2), VAL_TAG_ADDR},
      {value_mem(no_reg, 0x100), VAL_TAG_CONST},
  };
  for (const Case& c : cases) {
    ANST v = c.value;
    // Only the base-less case gets a relocation, which lets the check below confirm that it passes
    // unchanged from the operand to its address.
    if (v.base == no_reg) {
      v.flags |= reloc_block;
      v.target = {0x40, 1};
    }
    stack().push_value(v);
    stack().take_address_of_top();
    EXPECT_EQ(stack().top().tag, c.tag);
    EXPECT_EQ(stack().top().size, 4u);
    EXPECT_EQ(stack().top().flags & val_storable, 0);
    EXPECT_EQ(stack().top().reloc(), v.reloc());
    stack().pop_values(1);
  }
  stack().check_codegen_idle();
  stack().push_value(value_mem(EBX, 4));
  stack().take_address_of_top();
  // The pending address has produced no code so far; this step turns it into an LEA, with the
  // result in a register.
  stack().materialize_address_top();
  EXPECT_EQ(emitted(), (Bytes{0x8D, 0x43, 0x04}));  // LEA EAX, [EBX+4]
  EXPECT_EQ(stack().top().tag, VAL_TAG_REG);
  stack().pop_values(1);
}

// Three kinds of value are asked to become memory operands: a constant goes to the constant block,
// a register to a temporary, and flags are refused with an abort.
TEST_F(orvpc_codegen_anst, materialize_values_into_memory) {
  stack().push_constant(0x7A, 1);
  stack().materialize_top();
  ANST m = stack().top();
  EXPECT_EQ(m.tag, VAL_TAG_MEM);
  EXPECT_EQ(m.size, 4u);
  EXPECT_EQ(m.reloc(), reloc_block);
  EXPECT_EQ(m.target.offset, gen.const_block);
  // The operand's offset is its position inside the constant block, and the relocation target
  // names the block itself.
  EXPECT_EQ(gen.data.block_bytes()[m.offs], 0x7A);
  EXPECT_EQ(gen.data.block_size(), 1u);
  stack().pop_values(1);
  load_param(8, mask_byte_registers);
  emitted();
  stack().materialize_top();
  EXPECT_EQ(emitted(), (Bytes{0x89, 0x45, 0xF8}));
  EXPECT_EQ(stack().top().tag, VAL_TAG_MEM);
  EXPECT_EQ(stack().top().offs, -8);
  stack().pop_values(1);
  ANST flags;
  flags.tag = VAL_TAG_FLAGS;
  flags.size = 1;
  stack().push_value(flags);
  try {
    stack().materialize_top();
    ADD_FAILURE() << "no abort";
  } catch (const codegen_abort& a) {
    EXPECT_STREQ(a.what(), "tag 5 to mem not impl");
  }
  // The abort leaves its operand on the stack, so the state is cleared before the idle check.
  stack().reset_codegen();
  stack().check_codegen_idle();
}

TEST_F(orvpc_codegen_anst, value_equal_ignores_size) {
  EXPECT_TRUE(value_equal(value_frame_slot(-8, 4), value_frame_slot(-8, 1)));
  EXPECT_FALSE(value_equal(value_frame_slot(-8), value_frame_slot(-12)));
  // Scales 0 and 1 both mean an unscaled index and compare equal, whereas 2 and 4 address
  // different places.
  EXPECT_TRUE(value_equal(value_mem(EBX, 0, 4, ESI, 1), value_mem(EBX, 0, 4, ESI, 0)));
  EXPECT_FALSE(value_equal(value_mem(EBX, 0, 4, ESI, 2), value_mem(EBX, 0, 4, ESI, 4)));
  EXPECT_TRUE(OperandStack::is_zero_dword_constant(value_const(0)));
  EXPECT_FALSE(OperandStack::is_zero_dword_constant(value_const(0, 2)));
}

// Exceeding a fixed capacity raises codegen_abort with a message, and the depth stays at the limit
// because the refused entry is not added.
TEST_F(orvpc_codegen_anst, stack_overflows_are_compile_errors) {
  for (uint32_t i = 0; i < operand_stack_capacity; ++i) stack().push_constant(static_cast<int32_t>(i));
  try {
    stack().push_constant(99);
    ADD_FAILURE() << "no abort";
  } catch (const codegen_abort& a) {
    EXPECT_STREQ(a.what(), "expression too complex: operand stack overflow");
  }
  EXPECT_EQ(stack().depth(), operand_stack_capacity);
  stack().reset_codegen();
  // Two spills per entry that addresses through EAX and ECX.
  try {
    // Twenty rounds of two spills ask for forty records, more than the spill stack can hold, so
    // the loop is expected to end by the abort and not by its count.
    for (int i = 0; i < 20; ++i) {
      stack().push_value(value_mem(EAX, 0, 4, ECX, 1));
      stack().spill_registers(register_mask[EAX] | register_mask[ECX]);
    }
    ADD_FAILURE() << "no abort";
  } catch (const codegen_abort& a) {
    EXPECT_STREQ(a.what(), "expression too complex: spill stack overflow");
  }
  EXPECT_EQ(stack().spill_depth(), spill_stack_capacity);
  stack().reset_codegen();
  stack().check_codegen_idle();
  try {
    stack().pop_values(1);
    ADD_FAILURE() << "no abort";
  } catch (const codegen_abort& a) {
    // Searching backwards from position 0 can match only at the start, so this is a prefix test
    // that does not depend on the line number in the message.
    EXPECT_EQ(std::string(a.what()).rfind("Assertion error in line #", 0), 0u);
  }
}

// Two entries use EAX at once, one as a value and one as a base. After the swap the register's
// holder must be the new top, and after the lower entry is dropped the survivor must still own
// EAX, or the final pop would leave the bookkeeping out of step.
TEST_F(orvpc_codegen_anst, swap_and_drop_keep_holder_chains) {
  load_param(8, register_mask[EAX]);
  stack().push_value(value_mem(EAX, 4));  // a second holder of EAX
  stack().swap_top_two();
  EXPECT_EQ(stack().top().tag, VAL_TAG_REG);
  EXPECT_EQ(stack().slot(EAX).holder, stack().top_handle());
  stack().drop_second();
  EXPECT_EQ(stack().depth(), 1u);
  EXPECT_EQ(stack().top().tag, VAL_TAG_REG);
  stack().pop_values(1);
  stack().check_codegen_idle();
}

}  // namespace
}  // namespace orvpc

namespace orvpc {
namespace {

// Each row pins the whole instruction sequence of one operation. FILD reads signed integers, so an
// unsigned dword is pushed below a zero high half and loaded as a qword from the stack. Block
// copies switch form with size: 12 bytes are three MOVSD, while 30 bytes are REP MOVSD with ECX =
// 7 for 28 bytes and one MOVSW for the last two.
TEST_F(orvpc_codegen_anst, emitters_on_the_stack_top) {
  using Op = std::function<void(OperandStack&)>;
  struct Case {
    const char* name;
    // The operation has to consume or pop whatever it pushes, since the idle check follows
    // directly.
    Op run;
    Bytes bytes;
  } cases[] = {
      {"push dword", [](OperandStack& s) { s.push_frame_slot(8); s.emit_push_top(4); s.pop_values(1); },
       {0xFF, 0x75, 0x08}},
      {"push byte through a register",
       [](OperandStack& s) { s.push_frame_slot(8, 1); s.emit_push_top(4); s.pop_values(1); },
       {0x8A, 0x45, 0x08, 0x50}},
      {"push constant", [](OperandStack& s) { s.emit_push_constant(100); }, {0x6A, 0x64}},
      {"fld double", [](OperandStack& s) { s.push_frame_slot(-16, 8); s.fpu_load_top(); s.pop_values(1); },
       {0xDD, 0x45, 0xF0}},
      {"fld extended", [](OperandStack& s) { s.push_frame_slot(-16, 10); s.fpu_load_top(); s.pop_values(1); },
       {0xDB, 0x6D, 0xF0}},
      {"fstp double", [](OperandStack& s) { s.push_frame_slot(-16, 8); s.fpu_store_top(); },
       {0xDD, 0x5D, 0xF0, 0x9B}},
      {"fild unsigned dword",
       [](OperandStack& s) { s.push_frame_slot(8); s.int_to_fpu_top(true); s.pop_values(1); },
       {0x6A, 0x00, 0xFF, 0x75, 0x08, 0xDF, 0x2C, 0x24, 0x83, 0xC4, 0x08}},
      {"fild dword", [](OperandStack& s) { s.push_frame_slot(8); s.int_to_fpu_top(false); s.pop_values(1); },
       {0xDB, 0x45, 0x08}},
      {"fild signed byte",
       [](OperandStack& s) { s.push_frame_slot(8, 1); s.int_to_fpu_top(false); s.pop_values(1); },
       {0x0F, 0xBE, 0x45, 0x08, 0x89, 0x45, 0xF8, 0xDB, 0x45, 0xF8}},
      {"assign constant", [](OperandStack& s) { s.assign_value(value_frame_slot(-8), value_const(5)); },
       {0xC7, 0x45, 0xF8, 0x05, 0, 0, 0}},
      {"assign zero through a register",
       [](OperandStack& s) { s.assign_value(value_frame_slot(-8), value_const(0)); },
       {0xB8, 0, 0, 0, 0, 0x89, 0x45, 0xF8}},
      {"assign word variable",
       [](OperandStack& s) { s.assign_value(value_frame_slot(-8, 2), value_frame_slot(8, 2)); },
       {0x66, 0x8B, 0x45, 0x08, 0x66, 0x89, 0x45, 0xF8}},
      {"assign 12-byte block",
       [](OperandStack& s) { s.assign_value(value_frame_slot(-20, 12), value_frame_slot(8, 12)); },
       {0x8D, 0x75, 0x08, 0x8D, 0x7D, 0xEC, 0xA5, 0xA5, 0xA5}},
      {"assign 30-byte block",
       [](OperandStack& s) { s.assign_value(value_frame_slot(-40, 30), value_frame_slot(8, 30)); },
       {0x8D, 0x75, 0x08, 0x8D, 0x7D, 0xD8, 0xB9, 7, 0, 0, 0, 0xF3, 0xA5, 0x66, 0xA5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stack().invalidate_register_cache();
    // Resets the temporaries so that a case needing one gets [EBP-8] whatever ran before it; the
    // signed byte case has that displacement in its expected bytes.
    gen.temp_top = -4;
    emitted();
    c.run(stack());
    EXPECT_EQ(emitted(), c.bytes);
    stack().check_codegen_idle();
  }
}

// Here the caller names the destination registers. The idle check shows that loading a pair takes
// both entries off the stack.
TEST_F(orvpc_codegen_anst, pairs_and_addresses_into_fixed_registers) {
  stack().push_frame_slot(8);
  stack().push_frame_slot(12);
  stack().load_pair_into_registers(ECX, EDX);  // top to ECX, the one below to EDX
  EXPECT_EQ(emitted(), (Bytes{0x8B, 0x4D, 0x0C, 0x8B, 0x55, 0x08}));
  stack().check_codegen_idle();
  stack().push_value(value_mem(EBX, 4, 4, ESI, 4));
  stack().pop_address_into_register(EDI);
  // In the SIB byte, B3 selects scale 4, index ESI and base EBX, so this is LEA EDI,
  // [EBX+ESI*4+4].
  EXPECT_EQ(emitted(), (Bytes{0x8D, 0x7C, 0xB3, 0x04}));
  // This variant takes its operand directly and leaves the stack alone, so there is nothing to pop
  // afterwards.
  stack().load_address_into_register(ESI, value_frame_slot(-12));
  EXPECT_EQ(emitted(), (Bytes{0x8D, 0x75, 0xF4}));
  stack().push_frame_slot(8, 2);
  stack().widen_top(2);
  EXPECT_EQ(emitted(), (Bytes{0x0F, 0xB7, 0x45, 0x08}));
  stack().pop_values(1);
  stack().check_codegen_idle();
}

// An assignment to [EBP-4] also records where its code lies and what it copied. The three NOPs
// move the start away from 0, so the recorded position 3 cannot be mistaken for a default.
TEST_F(orvpc_codegen_anst, store_into_the_first_frame_slot_records_its_span) {
  gen.code.reserve(3);
  for (int i = 0; i < 3; ++i) gen.code.put8(0x90);
  emitted();
  stack().assign_value(value_frame_slot(-4), value_frame_slot(8));
  EXPECT_EQ(emitted(), (Bytes{0x8B, 0x45, 0x08, 0x89, 0x45, 0xFC}));
  EXPECT_TRUE(gen.emit.store_span.valid);
  EXPECT_TRUE(gen.emit.store_span.has_source);
  EXPECT_EQ(gen.emit.store_span.position, 3u);
  // The span covers the three-byte load as well as the three-byte store.
  EXPECT_EQ(gen.emit.store_span.length, 6u);
  EXPECT_TRUE(value_equal(gen.emit.store_span.source, value_frame_slot(8)));
}

}  // namespace
}  // namespace orvpc
