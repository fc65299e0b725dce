// Frame loop: break address, interrupts, HALT, budget leftovers, R, and the
// instruction rules of this core that the hardware vectors do not show.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "emu_fixture.h"

namespace vurn {
namespace {

using test::EmuMachine;
using vurn_emu_frame = EmuMachine;

// The break address is tested before the first instruction: the frame's budget has been granted
// but none of it spent.
TEST_F(vurn_emu_frame, BreakAtEntryReturnsAtOnceAndChargesNothing) {
  m.z.pc = 0x8000;
  m.z.breakAddress = 0x8000;
  EXPECT_EQ(RunFrame(m), 1);
  EXPECT_EQ(m.z.pc, 0x8000);
  EXPECT_EQ(m.z.total, 0u);
  EXPECT_EQ(m.z.remaining, m.z.frameBudget);
}

struct InterruptCase {
  uint8_t im;
  uint16_t target;
};

TEST_F(vurn_emu_frame, FrameStartInterruptInEachMode) {
  const InterruptCase cases[] = {{0, 0x0038}, {1, 0x0038}, {2, 0x9234}};
  for (const InterruptCase& c : cases) {
    SCOPED_TRACE(int(c.im));
    Put(0x80FF, {0x34, 0x92});  // IM 2 vector at I * 256 + 0xFF
    m.z.i = 0x80;
    m.z.im = c.im;
    m.z.iff1 = m.z.iff2 = 1;
    m.z.pc = 0x8400;
    m.z.sp = 0xA000;
    m.z.r = 0x05;
    m.z.total = 0;
    // Breaking at the handler's first address stops the frame before any handler instruction runs,
    // so the checks below see the effects of acceptance alone.
    m.z.breakAddress = c.target;
    EXPECT_EQ(RunFrame(m), 1);
    EXPECT_EQ(m.z.pc, c.target);
    EXPECT_EQ(m.z.iff1, 0);
    EXPECT_EQ(m.z.iff2, 0);
    // The return address 0x8400 takes two bytes of stack, low byte at 0x9FFE and high byte at
    // 0x9FFF.
    EXPECT_EQ(m.z.sp, 0x9FFE);
    EXPECT_EQ(PeekZx(m, 0x9FFE), 0x00);
    EXPECT_EQ(PeekZx(m, 0x9FFF), 0x84);
    EXPECT_EQ(m.z.total, 0u);  // accepting costs nothing
    EXPECT_EQ(m.z.r, 0x05);   // and does not step R
  }
}

TEST_F(vurn_emu_frame, NoInterruptWhenDisabledOrSwitchedOff) {
  m.z.pc = 0x8400;
  m.z.im = 1;
  m.z.breakAddress = 0x0038;
  m.z.iff1 = 0;
  // The default budget of 0x11800 T is about 17920 NOPs, which takes pc from 0x8400 to about
  // 0xCA00. It cannot wrap round to 0x0038 in that time, so only an accepted interrupt could make
  // this return 1.
  EXPECT_EQ(RunFrame(m), 0);
  m.z.pc = 0x8400;
  m.z.iff1 = m.z.iff2 = 1;
  m.frameInterrupt = false;
  EXPECT_EQ(RunFrame(m), 0);
  EXPECT_EQ(m.z.iff1, 1);
}

TEST_F(vurn_emu_frame, HaltRepeatsUntilAnInterruptResumesAfterIt) {
  Put(0x8000, {0x76});
  m.z.pc = 0x8000;
  m.z.frameBudget = 100;
  EXPECT_EQ(RunFrame(m), 0);
  EXPECT_EQ(m.z.halt, 1);
  EXPECT_EQ(m.z.pc, 0x8000);
  EXPECT_EQ(m.z.total, 104u);  // 26 HALTs of 4 T: the 26th overruns the budget of 100
  EXPECT_EQ(m.z.r, 26);
  Put(0x80FF, {0x00, 0x90});
  m.z.i = 0x80, m.z.im = 2, m.z.iff1 = m.z.iff2 = 1, m.z.sp = 0xA000;
  m.z.breakAddress = 0x9000;
  EXPECT_EQ(RunFrame(m), 1);
  EXPECT_EQ(m.z.halt, 0);
  // The pushed address is one past the HALT at 0x8000; pushing pc as it stood would make the
  // handler return into the HALT again.
  EXPECT_EQ(PeekZx(m, 0x9FFE) | PeekZx(m, 0x9FFF) << 8, 0x8001);
}

TEST_F(vurn_emu_frame, OverrunFrameLeavesNoCredit) {
  Put(0x8000, {0xCD, 0x00, 0x90});  // CALL 0x9000: 17 T
  m.z.pc = 0x8000, m.z.sp = 0xA000;
  m.z.frameBudget = 10;
  EXPECT_EQ(RunFrame(m), 0);
  EXPECT_EQ(m.z.pc, 0x9000);
  EXPECT_EQ(m.z.total, 17u);
  m.z.breakAddress = 0x9000;
  // Breaking at entry spends nothing, so frameStart shows what this frame was given. The overrun
  // of 17 - 10 = 7 T is dropped; carried over as a debt, it would leave 3 instead of 10.
  EXPECT_EQ(RunFrame(m), 1);
  EXPECT_EQ(m.z.frameStart, 10u);  // exactly the budget
}

TEST_F(vurn_emu_frame, TStatesLeftAtABreakCarryToTheNextFrame) {
  m.z.pc = 0x8000;  // RAM holds NOPs
  m.z.frameBudget = 2000;
  m.z.breakAddress = 0x8000 + 250;  // 250 NOPs = 1000 T
  EXPECT_EQ(RunFrame(m), 1);
  EXPECT_EQ(m.z.remaining, 1000u);
  m.z.breakAddress = kNoBreak;
  EXPECT_EQ(RunFrame(m), 0);
  // The 1000 T left over and a new budget of 2000 make 3000. A frame whose budget is used up
  // exactly still runs one more instruction: 750 NOPs spend the 3000 T and the 751st makes it
  // 3004.
  EXPECT_EQ(m.z.frameStart, 3000u);
  EXPECT_EQ(m.z.total, 1000u + 3004u);  // 751 NOPs: the last one overruns
}

TEST_F(vurn_emu_frame, RKeepsBitSevenAndLdRASetsAllBits) {
  m.z.pc = 0x8000;
  m.z.r = 0xFF;
  ASSERT_TRUE(RunToBreak(0x8000 + 200));
  // Only the low seven bits count: 0x7F + 200 is 0x147, which keeps 0x47, and the old bit 7 makes
  // it 0xC7.
  EXPECT_EQ(m.z.r, 0x80 | ((0x7F + 200) & 0x7F));
  Put(0x8000, {0x3E, 0x05, 0xED, 0x4F});  // LD A,5; LD R,A
  m.z.pc = 0x8000;
  m.z.r = 0x80;
  ASSERT_TRUE(RunToBreak(0x8004));
  // The R steps for the opcode fetches come before the store, so R ends as exactly the value of A,
  // bit 7 included.
  EXPECT_EQ(m.z.r, 0x05);
}

// Words and instructions that straddle two 16 KB slots, or wrap from 0xFFFF
// to 0, on the 128K map: ROM in slot 0 (writes go to the sink), banks 5, 2
// and 0 in slots 1 to 3.
struct StraddleCase {
  const char* what;
  uint16_t pc;
  std::vector<uint8_t> code;
  uint16_t sp, hl;
  uint16_t endPc;
  std::function<void(const Z80State&)> check;
  std::vector<std::pair<uint16_t, uint8_t>> memory;  // bytes expected afterwards
};

TEST_F(vurn_emu_frame, WordsAcrossSlotsAndTheTopOfMemory) {
  const uint8_t rom0 = 'R';  // first byte of the ROM in slot 0
  // Code bytes are listed only as far as they lie in RAM; an operand byte at 0x0000 comes from the
  // ROM. 'LD BC,nn at FFFE' takes 0x99 from 0xFFFF and its high byte from rom0, then ends at
  // 0x0001.
  const StraddleCase cases[] = {
      {"POP BC from 7FFF/8000", 0x9000, {0xC1}, 0x7FFF, 0, 0x9001,
       [](const Z80State& z) { EXPECT_EQ(z.bc, 0xB1A1); EXPECT_EQ(z.sp, 0x8001); }, {}},
      {"PUSH HL to 8000/7FFF", 0x9000, {0xE5}, 0x8001, 0x1234, 0x9001,
       [](const Z80State& z) { EXPECT_EQ(z.sp, 0x7FFF); }, {{0x7FFF, 0x34}, {0x8000, 0x12}}},
      {"LD HL,(BFFF) from banks 2 and 0", 0x9000, {0x2A, 0xFF, 0xBF}, 0x9800, 0, 0x9003,
       [](const Z80State& z) { EXPECT_EQ(z.hl, 0xC1B2); }, {}},
      {"LD (FFFF),HL: the high byte goes to the ROM's sink", 0x9000, {0x22, 0xFF, 0xFF}, 0x9800, 0x5678, 0x9003,
       [](const Z80State&) {}, {{0xFFFF, 0x78}, {0x0000, rom0}}},
      {"PUSH HL with SP = 1 wraps", 0x9000, {0xE5}, 0x0001, 0x5678, 0x9001,
       [](const Z80State& z) { EXPECT_EQ(z.sp, 0xFFFF); }, {{0xFFFF, 0x78}, {0x0000, rom0}}},
      {"POP BC from FFFF/0000", 0x9000, {0xC1}, 0xFFFF, 0, 0x9001,
       [&](const Z80State& z) { EXPECT_EQ(z.bc, rom0 << 8 | 0xC2); EXPECT_EQ(z.sp, 0x0001); }, {}},
      {"LD A,n at FFFF takes n from 0000", 0xFFFF, {0x3E}, 0x9800, 0, 0x0001,
       [&](const Z80State& z) { EXPECT_EQ(z.af >> 8, rom0); }, {}},
      {"LD BC,nn at FFFE", 0xFFFE, {0x01, 0x99}, 0x9800, 0, 0x0001,
       [&](const Z80State& z) { EXPECT_EQ(z.bc, rom0 << 8 | 0x99); }, {}},
      {"JP nn with its operand across 7FFF/8000", 0x7FFE, {0xC3, 0x00}, 0x9800, 0, 0xB100,
       [](const Z80State&) {}, {}},
  };
  for (const StraddleCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Seeds known bytes on both sides of the slot borders, anew for each case because pushes and
    // stores overwrite them. The code goes in afterwards, as it may cover a seed: the JP at 0x7FFE
    // puts 0x00 over 0xA1 and takes its high byte 0xB1 from 0x8000, giving 0xB100.
    Put(0x7FFF, {0xA1, 0xB1}), Put(0xBFFF, {0xB2, 0xC1}), Put(0xFFFF, {0xC2});
    for (size_t k = 0; k < c.code.size(); ++k) PokeZx(m, static_cast<uint16_t>(c.pc + k), c.code[k]);
    m.z.pc = c.pc, m.z.sp = c.sp, m.z.hl = c.hl, m.z.bc = 0;
    // T-states left at the previous case's break would otherwise carry into this run.
    m.z.remaining = 0;
    ASSERT_TRUE(RunToBreak(c.endPc, 1));
    c.check(m.z);
    // For address 0x0000 an unchanged byte means that the write did not reach the ROM.
    for (auto [address, value] : c.memory) EXPECT_EQ(PeekZx(m, address), value) << std::hex << address;
  }
}

// Small programs on a flat 64 KB machine whose port writes are recorded.
struct Program {
  Machine m;
  std::vector<std::pair<uint16_t, uint8_t>> outs;

  Program() {
    // The banks must exist before UseFlatMemory can map them. The ROM images can be empty because
    // the flat map shows RAM in all four slots.
    InitMachine(m, RomImages{});
    UseFlatMemory(m);
    m.frameInterrupt = false;
    // The hooks are plain function pointers and cannot capture, so they reach this object through
    // the context. The pointer stays valid because Machine's deleted copy also keeps a Program
    // from being copied or moved.
    m.hookContext = this;
    // Returns the port's high byte, so a case picks the input value through B. With B = 0 the
    // value is 0, and bits 5 and 3 seen in F afterwards cannot come from it.
    m.inHook = [](Machine&, uint16_t port) -> uint8_t { return static_cast<uint8_t>(port >> 8); };
    m.outHook = [](Machine& mm, uint16_t port, uint8_t v) {
      static_cast<Program*>(mm.hookContext)->outs.push_back({port, v});
    };
  }
  // Runs code placed at 0x0100 up to its end; returns the T-states spent.
  uint64_t Run(const std::vector<uint8_t>& code) {
    for (size_t k = 0; k < code.size(); ++k) m.Write(static_cast<uint16_t>(0x100 + k), code[k]);
    m.z.pc = 0x100;
    // The break address is the byte after the code, so a case has to end there, either by running
    // straight on or by returning to that address.
    m.z.breakAddress = 0x100 + static_cast<uint32_t>(code.size());
    // Set here, after the case's own setup, so a setup function cannot choose the total, the
    // leftover T-states, the budget, pc or the break address.
    m.z.total = 0;
    m.z.remaining = 0;
    m.z.frameBudget = 10000;
    EXPECT_EQ(RunFrameHooked(m), 1);
    return m.z.total;
  }
  uint8_t F() const { return m.z.af & 0xFF; }
};

struct CoreCase {
  const char* what;
  std::vector<uint8_t> code;
  std::function<void(Z80State&)> setup;
  std::function<void(Program&, uint64_t t)> check;
};

TEST(vurn_emu_instructions, RulesOfThisCore) {
  // The masks pick bits of F: 0x80 is S, 0x40 Z, 0x10 H, 0x02 N, 0x01 C, and 0x28 bits 5 and 3.
  // The DAA cases correct 0x15 + 0x27 = 0x3C to 0x42 and 0x42 - 0x08 = 0x3A to 0x34. For SCF, A is
  // 0x28 and F is 0: bit 3 comes from A, bit 5 stays 0 and C is set, hence 0x09.
  const CoreCase cases[] = {
      {"CP B: bits 5 and 3 from A - B", {0xB8}, [](Z80State& z) { z.af = 0x3000, z.bc = 0x0800; },
       [](Program& p, uint64_t) { EXPECT_EQ(p.F() & 0x28, 0x28); }},
      {"CP n: bits 5 and 3 from A - n, not n", {0xFE, 0x28}, [](Z80State& z) { z.af = 0x5000; },
       [](Program& p, uint64_t) { EXPECT_EQ(p.F() & 0x28, 0x28); }},  // 0x50 - 0x28 = 0x28
      {"SCF: bit 3 from A, bit 5 kept", {0x37}, [](Z80State& z) { z.af = 0x2800; },
       [](Program& p, uint64_t) { EXPECT_EQ(p.F() & 0x29, 0x09); }},
      {"CCF: H := old C, bit 5 kept", {0x3F}, [](Z80State& z) { z.af = 0x2021; },
       [](Program& p, uint64_t) { EXPECT_EQ(p.F() & 0x31, 0x30); }},
      {"ADC HL,BC: 1 + 0 is not zero", {0xED, 0x4A}, [](Z80State& z) { z.hl = 0x0001, z.bc = 0, z.af = 0; },
       [](Program& p, uint64_t) { EXPECT_EQ(p.m.z.hl, 0x0001); EXPECT_EQ(p.F() & 0x41, 0x00); }},
      {"ADC HL,BC: FFFF + 1 sets Z and C", {0xED, 0x4A}, [](Z80State& z) { z.hl = 0xFFFF, z.bc = 1, z.af = 0; },
       [](Program& p, uint64_t) { EXPECT_EQ(p.m.z.hl, 0); EXPECT_EQ(p.F() & 0x41, 0x41); }},
      {"SBC HL,BC: borrow out of bit 11 sets H", {0xED, 0x42}, [](Z80State& z) { z.hl = 0x1000, z.bc = 1, z.af = 0; },
       [](Program& p, uint64_t) { EXPECT_EQ(p.m.z.hl, 0x0FFF); EXPECT_EQ(p.F() & 0x10, 0x10); }},
      {"CP IXH: negative difference sets S", {0xDD, 0xBC}, [](Z80State& z) { z.af = 0x1000, z.ix = 0x2000; },
       [](Program& p, uint64_t t) { EXPECT_EQ(p.F() & 0x80, 0x80); EXPECT_EQ(t, 8u); }},
      {"DAA after an addition: H := 0", {0xC6, 0x27, 0x27}, [](Z80State& z) { z.af = 0x1500; },
       [](Program& p, uint64_t) { EXPECT_EQ(p.m.z.af >> 8, 0x42); EXPECT_EQ(p.F() & 0x10, 0); }},
      {"DAA after a subtraction", {0xD6, 0x08, 0x27}, [](Z80State& z) { z.af = 0x4200; },
       [](Program& p, uint64_t) { EXPECT_EQ(p.m.z.af >> 8, 0x34); EXPECT_EQ(p.F() & 0x13, 0x02); }},
      {"ED 4C changes nothing but PC, R and T", {0xED, 0x4C}, [](Z80State& z) { z.af = 0x1234, z.r = 0; },
       [](Program& p, uint64_t t) {
         EXPECT_EQ(p.m.z.af, 0x1234); EXPECT_EQ(t, 8u); EXPECT_EQ(p.m.z.r, 2);
       }},
      {"ED 00 is an 8 T no-op stepping R twice", {0xED, 0x00}, [](Z80State& z) { z.r = 0; },
       [](Program& p, uint64_t t) { EXPECT_EQ(t, 8u); EXPECT_EQ(p.m.z.r, 2); }},
      {"DD 00 costs 4 + 4 T and steps R twice", {0xDD, 0x00}, [](Z80State& z) { z.r = 0; },
       [](Program& p, uint64_t t) { EXPECT_EQ(t, 8u); EXPECT_EQ(p.m.z.r, 2); }},
      {"ED 71 does not write a port", {0xED, 0x71}, [](Z80State&) {},
       [](Program& p, uint64_t t) { EXPECT_TRUE(p.outs.empty()); EXPECT_EQ(t, 8u); }},
      {"ED 45 restores IFF1 from IFF2", {0xED, 0x45},
       [](Z80State& z) { z.iff1 = 0, z.iff2 = 1, z.sp = 0x8000; },
       [](Program& p, uint64_t t) { EXPECT_EQ(p.m.z.iff1, 1); EXPECT_EQ(t, 14u); }},
      {"OTIR with B = 2 writes 01xx then 00xx", {0xED, 0xB3}, [](Z80State& z) { z.bc = 0x0277, z.hl = 0x4000; },
       [](Program& p, uint64_t t) {
         // Leaves the check when the count differs, since the next line indexes both writes.
         ASSERT_EQ(p.outs.size(), 2u);
         // B is decremented before it goes onto the port address. The repeating pass takes 21 T
         // and the last one 16 T.
         EXPECT_EQ(p.outs[0].first, 0x0177); EXPECT_EQ(p.outs[1].first, 0x0077); EXPECT_EQ(t, 37u);
       }},
      {"DD CB 05 00 rotates (IX+5) and copies to B", {0xDD, 0xCB, 0x05, 0x00},
       [](Z80State& z) { z.ix = 0x4000, z.bc = 0; },
       [](Program& p, uint64_t t) {
         // 0x81 rotated left is 0x03, with bit 7 coming round to bit 0.
         EXPECT_EQ(p.m.Read(0x4005), 0x03); EXPECT_EQ(p.m.z.bc >> 8, 0x03); EXPECT_EQ(t, 23u);
       }},
      {"DD CB 05 46 (BIT 0,(IX+5)) leaves B", {0xDD, 0xCB, 0x05, 0x46}, [](Z80State& z) { z.ix = 0x4000, z.bc = 0x7700; },
       [](Program& p, uint64_t t) { EXPECT_EQ(p.m.z.bc, 0x7700); EXPECT_EQ(t, 20u); }},
      {"BIT 7,(IX+d): S, bits 5 and 3 from IXH", {0xDD, 0xCB, 0x05, 0x7E}, [](Z80State& z) { z.ix = 0xA8F0; },
       [](Program& p, uint64_t) { EXPECT_EQ(p.F() & 0xA8, 0xA8); }},  // (IX+5) = 0xFF at 0xA8F5
      {"BIT 0,(HL) sets bits 5 and 3", {0xCB, 0x46}, [](Z80State& z) { z.hl = 0x4000, z.af = 0; },
       [](Program& p, uint64_t t) { EXPECT_EQ(p.F() & 0x28, 0x28); EXPECT_EQ(t, 12u); }},
      {"IN (C) keeps bits 5 and 3", {0xED, 0x70}, [](Z80State& z) { z.bc = 0x0000, z.af = 0x0028; },
       [](Program& p, uint64_t) { EXPECT_EQ(p.F() & 0x28, 0x28); }},
      {"RLD: bits 5 and 3 from the byte written", {0xED, 0x6F}, [](Z80State& z) { z.hl = 0x4000, z.af = 0x0A00; },
       [](Program& p, uint64_t) { EXPECT_EQ(p.m.Read(0x4000), 0x2A); EXPECT_EQ(p.F() & 0x28, 0x28); }},
      {"DD 36 02 55 stores at IX+2 in 19 T", {0xDD, 0x36, 0x02, 0x55}, [](Z80State& z) { z.ix = 0x4000; },
       [](Program& p, uint64_t t) { EXPECT_EQ(p.m.Read(0x4002), 0x55); EXPECT_EQ(t, 19u); }},
  };
  for (const CoreCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A new machine for each case, so neither memory nor recorded port writes pass from one case
    // to the next.
    Program p;
    p.m.Write(0x4005, 0x81);
    // 0x12 has bits 5 and 3 clear, so in the BIT 0,(HL) case they cannot come from the operand.
    // RLD turns it into 0x2A: the 2 moves up and the low digit of A, 0xA, comes in below.
    p.m.Write(0x4000, 0x12);
    p.m.Write(0xA8F5, 0xFF);
    // 0x0102 is 0x100 plus the two bytes of ED 45, so the return lands on the break address.
    p.m.Write(0x8000, 0x02), p.m.Write(0x8001, 0x01);  // return address for RETN
    // Gives each case zero in the registers it does not set. It must come before setup, whose
    // values it would otherwise wipe out.
    p.m.z = Z80State{};
    c.setup(p.m.z);
    uint64_t t = p.Run(c.code);
    c.check(p, t);
  }
}

}  // namespace
}  // namespace vurn
