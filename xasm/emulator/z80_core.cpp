// Z80 core: one frame of instructions per call.
//
// A Core object lives for one frame: it holds the register file and the host
// pointers of the read and write sets as plain members (copied in at frame
// start, out at the end) and dispatches each opcode through one switch per
// prefix table (main, CB, ED, DD/FD, DDCB/FDCB). Its handlers are inlined into
// the frame loop, nothing in the loop allocates or calls through a pointer.
// The port policy is a template parameter: the machine's ports or test hooks.
#include "emulator/machine.h"

#include <utility>

namespace vurn {

namespace {

enum : uint8_t { FC = 0x01, FN = 0x02, FP = 0x04, F3 = 0x08, FH = 0x10, F5 = 0x20, FZ = 0x40, FS = 0x80 };

struct FlagTables {
  uint8_t sz53[256];   // S, Z, bits 5 and 3 of a result
  uint8_t sz53p[256];  // the same plus even parity in P/V
  constexpr FlagTables() : sz53(), sz53p() {
    for (int i = 0; i < 256; ++i) {
      uint8_t f = static_cast<uint8_t>((i & (FS | F5 | F3)) | (i == 0 ? FZ : 0));
      int bits = 0;
      for (int b = 0; b < 8; ++b) bits += (i >> b) & 1;
      sz53[i] = f;
      sz53p[i] = static_cast<uint8_t>(f | ((bits & 1) ? 0 : FP));
    }
  }
};
constexpr FlagTables kFlags;

// Opcodes that the DD and FD tables implement; any other ignores the prefix.
struct IndexTable {
  bool used[256];
  constexpr IndexTable() : used() {
    constexpr uint8_t kList[] = {0x09, 0x19, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x29, 0x2A, 0x2B, 0x2C, 0x2D, 0x2E,
                                 0x34, 0x35, 0x36, 0x39, 0x44, 0x45, 0x46, 0x4C, 0x4D, 0x4E, 0x54, 0x55, 0x56, 0x5C,
                                 0x5D, 0x5E, 0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x77, 0x7C, 0x7D, 0x7E, 0x84, 0x85,
                                 0x86, 0x8C, 0x8D, 0x8E, 0x94, 0x95, 0x96, 0x9C, 0x9D, 0x9E, 0xA4, 0xA5, 0xA6, 0xAC,
                                 0xAD, 0xAE, 0xB4, 0xB5, 0xB6, 0xBC, 0xBD, 0xBE, 0xCB, 0xE1, 0xE3, 0xE5, 0xE9, 0xF9};
    for (uint8_t op : kList) used[op] = true;
    for (int op = 0x60; op <= 0x6F; ++op) used[op] = true;
  }
};
constexpr IndexTable kIndexOps;

// The machine's own ports.
struct MachinePorts {
  static constexpr bool kSeesRegisters = false;
  static uint8_t In(Machine& m, uint16_t port) { return InPort(m, port); }
  static void Out(Machine& m, uint16_t port, uint8_t v) { OutPort(m, port, v); }
};

// Test ports: handlers from the machine, which see the stored register file.
struct HookPorts {
  static constexpr bool kSeesRegisters = true;
  static uint8_t In(Machine& m, uint16_t port) { return m.inHook ? m.inHook(m, port) : 0xFF; }
  static void Out(Machine& m, uint16_t port, uint8_t v) {
    if (m.outHook) m.outHook(m, port, v);
  }
};

void AcceptInterrupt(Machine& m) {
  Z80State& z = m.z;
  z.iff1 = z.iff2 = 0;
  uint16_t target = 0x0038;
  if (z.im == 2) {
    uint16_t v = static_cast<uint16_t>(z.i * 256 + 0xFF);
    target = static_cast<uint16_t>(m.Read(v) | (m.Read(static_cast<uint16_t>(v + 1)) << 8));
  }
  if (z.halt) {
    z.pc = static_cast<uint16_t>(z.pc + 1);
    z.halt = 0;
  }
  z.sp = static_cast<uint16_t>(z.sp - 1);
  m.Write(z.sp, static_cast<uint8_t>(z.pc >> 8));
  z.sp = static_cast<uint16_t>(z.sp - 1);
  m.Write(z.sp, static_cast<uint8_t>(z.pc));
  z.pc = target;
}

// Every member is forced inline into the frame loop: the Core object then
// never escapes and its registers can live in host registers.
#define VURN_INLINE [[gnu::always_inline]] inline

template <class Ports>
class Core {
 public:
  VURN_INLINE explicit Core(Machine& m) : m_(m), z_(m.z), tab_(m.tables) {
    for (int s = 0; s < 4; ++s) rd_[s] = m.readPtr[s], wr_[s] = m.writePtr[s];
    Load();
    remaining_ = m.z.remaining;
  }

  // Runs instructions until the budget is spent (0) or the break address is reached (1).
  VURN_INLINE int Run() {
    int result = 0;
    for (;;) {
      if (pc_ == brk_) {
        result = 1;
        break;
      }
      uint8_t op = Fetch();
      StepR();
      uint32_t t = op < 0xC0 ? ExecMain(op) : ExecControl(op);
      if (remaining_ < t) {
        remaining_ -= t;
        break;
      }
      remaining_ -= t;
    }
    Save();
    z_.remaining = remaining_;
    return result;
  }

 private:
  // memory and registers ---------------------------------------------------------
  VURN_INLINE uint8_t Rb(uint16_t adr) const { return rd_[adr >> 14][adr & 0x3FFF]; }
  VURN_INLINE void Wb(uint16_t adr, uint8_t v) { wr_[adr >> 14][adr & 0x3FFF] = v; }
  VURN_INLINE uint16_t Rw(uint16_t adr) const {
    return static_cast<uint16_t>(Rb(adr) | (Rb(static_cast<uint16_t>(adr + 1)) << 8));
  }
  VURN_INLINE void Ww(uint16_t adr, uint16_t v) {
    Wb(adr, static_cast<uint8_t>(v));
    Wb(static_cast<uint16_t>(adr + 1), static_cast<uint8_t>(v >> 8));
  }
  VURN_INLINE uint8_t Fetch() { return Rb(pc_++); }
  VURN_INLINE uint16_t Fetch16() {
    uint16_t v = Rw(pc_);
    pc_ = static_cast<uint16_t>(pc_ + 2);
    return v;
  }
  VURN_INLINE void Push(uint16_t v) {
    sp_ = static_cast<uint16_t>(sp_ - 1);
    Wb(sp_, static_cast<uint8_t>(v >> 8));
    sp_ = static_cast<uint16_t>(sp_ - 1);
    Wb(sp_, static_cast<uint8_t>(v));
  }
  VURN_INLINE uint16_t Pop() {
    uint16_t v = Rw(sp_);
    sp_ = static_cast<uint16_t>(sp_ + 2);
    return v;
  }
  VURN_INLINE void StepR() { r_ = tab_.rStep[r_]; }
  VURN_INLINE uint16_t BC() const { return static_cast<uint16_t>(b_ << 8 | c_); }
  VURN_INLINE uint16_t DE() const { return static_cast<uint16_t>(d_ << 8 | e_); }
  VURN_INLINE uint16_t HL() const { return static_cast<uint16_t>(h_ << 8 | l_); }
  VURN_INLINE void SetBC(unsigned v) { b_ = static_cast<uint8_t>(v >> 8), c_ = static_cast<uint8_t>(v); }
  VURN_INLINE void SetDE(unsigned v) { d_ = static_cast<uint8_t>(v >> 8), e_ = static_cast<uint8_t>(v); }
  VURN_INLINE void SetHL(unsigned v) { h_ = static_cast<uint8_t>(v >> 8), l_ = static_cast<uint8_t>(v); }
  // Register by the three-bit code of the main table (6, (HL), is handled by callers).
  VURN_INLINE uint8_t& Reg(int k) {
    switch (k) {
      case 0: return b_;
      case 1: return c_;
      case 2: return d_;
      case 3: return e_;
      case 4: return h_;
      case 5: return l_;
      default: return a_;
    }
  }

  // The register file in the machine, as port hooks and callers see it.
  VURN_INLINE void Save() {
    z_.pc = pc_, z_.sp = sp_, z_.ix = ix_, z_.iy = iy_;
    z_.af = static_cast<uint16_t>(a_ << 8 | f_), z_.bc = BC(), z_.de = DE(), z_.hl = HL();
    z_.af2 = af2_, z_.bc2 = bc2_, z_.de2 = de2_, z_.hl2 = hl2_;
    z_.r = r_;
  }
  VURN_INLINE void Load() {
    pc_ = z_.pc, sp_ = z_.sp, ix_ = z_.ix, iy_ = z_.iy;
    a_ = z_.af >> 8, f_ = z_.af & 0xFF;
    SetBC(z_.bc), SetDE(z_.de), SetHL(z_.hl);
    af2_ = z_.af2, bc2_ = z_.bc2, de2_ = z_.de2, hl2_ = z_.hl2;
    r_ = z_.r;
    brk_ = z_.breakAddress;
  }

  // ports and transfers ----------------------------------------------------------
  VURN_INLINE uint8_t PortIn(uint16_t port) {
    if constexpr (Ports::kSeesRegisters) {
      Save();
      uint8_t v = Ports::In(m_, port);
      Load();
      return v;
    } else {
      return Ports::In(m_, port);
    }
  }
  VURN_INLINE void PortOut(uint16_t port, uint8_t v) {
    if constexpr (Ports::kSeesRegisters) {
      Save();
      Ports::Out(m_, port, v);
      Load();
    } else {
      Ports::Out(m_, port, v);
    }
    for (int s = 0; s < 4; ++s) rd_[s] = m_.readPtr[s], wr_[s] = m_.writePtr[s];  // 7FFD may have paged
  }
  // JP, CALL, RST and RET update the TR-DOS state from their target.
  VURN_INLINE void Transfer(uint16_t target) {
    pc_ = target;
    TrdosTransfer(m_, target);
    rd_[0] = m_.readPtr[0];
  }
  VURN_INLINE bool Cond(int k) const {
    switch (k) {
      case 0: return !(f_ & FZ);
      case 1: return f_ & FZ;
      case 2: return !(f_ & FC);
      case 3: return f_ & FC;
      case 4: return !(f_ & FP);
      case 5: return f_ & FP;
      case 6: return !(f_ & FS);
      default: return f_ & FS;
    }
  }

  // arithmetic ---------------------------------------------------------------------
  //   8-bit: S, Z, bits 5 and 3 from the result; CP takes them from A - operand
  VURN_INLINE void Add8(uint8_t v, unsigned carry) {
    unsigned res = a_ + v + carry;
    f_ = static_cast<uint8_t>(kFlags.sz53[res & 0xFF] | ((res >> 8) & FC) | ((a_ ^ v ^ res) & FH) |
                              (((~(a_ ^ v)) & (a_ ^ res) & 0x80) >> 5));
    a_ = static_cast<uint8_t>(res);
  }
  VURN_INLINE uint8_t Sub8(uint8_t v, unsigned carry) {
    unsigned res = a_ - v - carry;
    f_ = static_cast<uint8_t>(kFlags.sz53[res & 0xFF] | ((res >> 8) & FC) | FN | ((a_ ^ v ^ res) & FH) |
                              (((a_ ^ v) & (a_ ^ res) & 0x80) >> 5));
    return static_cast<uint8_t>(res);
  }
  VURN_INLINE void Alu(int k, uint8_t v) {
    switch (k) {
      case 0: Add8(v, 0); break;
      case 1: Add8(v, f_ & FC); break;
      case 2: a_ = Sub8(v, 0); break;
      case 3: a_ = Sub8(v, f_ & FC); break;
      case 4: a_ &= v, f_ = kFlags.sz53p[a_] | FH; break;
      case 5: a_ ^= v, f_ = kFlags.sz53p[a_]; break;
      case 6: a_ |= v, f_ = kFlags.sz53p[a_]; break;
      default: Sub8(v, 0); break;  // CP
    }
  }
  VURN_INLINE uint8_t Inc8(uint8_t v) {
    uint8_t res = static_cast<uint8_t>(v + 1);
    f_ = static_cast<uint8_t>((f_ & FC) | kFlags.sz53[res] | ((res & 0x0F) ? 0 : FH) | (v == 0x7F ? FP : 0));
    return res;
  }
  VURN_INLINE uint8_t Dec8(uint8_t v) {
    uint8_t res = static_cast<uint8_t>(v - 1);
    f_ = static_cast<uint8_t>((f_ & FC) | FN | kFlags.sz53[res] | ((v & 0x0F) ? 0 : FH) | (v == 0x80 ? FP : 0));
    return res;
  }
  //   16-bit: bits 5 and 3 from the high byte of the result, H from bit 11
  VURN_INLINE uint16_t Add16(uint16_t x, uint16_t y) {
    unsigned res = x + y;
    f_ = static_cast<uint8_t>((f_ & (FS | FZ | FP)) | ((res >> 16) & FC) | ((res >> 8) & (F5 | F3)) |
                              (((x ^ y ^ res) >> 8) & FH));
    return static_cast<uint16_t>(res);
  }
  VURN_INLINE void Adc16(uint16_t v) {
    unsigned x = HL(), res = x + v + (f_ & FC);
    f_ = static_cast<uint8_t>(((res >> 16) & FC) | ((res >> 8) & (FS | F5 | F3)) | (((x ^ v ^ res) >> 8) & FH) |
                              ((res & 0xFFFF) ? 0 : FZ) | (((~(x ^ v)) & (x ^ res) & 0x8000) >> 13));
    SetHL(res);
  }
  VURN_INLINE void Sbc16(uint16_t v) {
    unsigned x = HL(), res = x - v - (f_ & FC);
    f_ = static_cast<uint8_t>(FN | ((res >> 16) & FC) | ((res >> 8) & (FS | F5 | F3)) | (((x ^ v ^ res) >> 8) & FH) |
                              ((res & 0xFFFF) ? 0 : FZ) | (((x ^ v) & (x ^ res) & 0x8000) >> 13));
    SetHL(res);
  }
  //   CB rotates and shifts: S, Z, bits 5 and 3, parity from the result
  VURN_INLINE uint8_t Shift(int k, uint8_t v) {
    uint8_t res, carry;
    switch (k) {
      case 0: carry = v >> 7, res = static_cast<uint8_t>(v << 1 | carry); break;         // RLC
      case 1: carry = v & 1, res = static_cast<uint8_t>(v >> 1 | carry << 7); break;     // RRC
      case 2: carry = v >> 7, res = static_cast<uint8_t>(v << 1 | (f_ & FC)); break;     // RL
      case 3: carry = v & 1, res = static_cast<uint8_t>(v >> 1 | (f_ & FC) << 7); break; // RR
      case 4: carry = v >> 7, res = static_cast<uint8_t>(v << 1); break;                 // SLA
      case 5: carry = v & 1, res = static_cast<uint8_t>((v & 0x80) | v >> 1); break;     // SRA
      case 6: carry = v >> 7, res = static_cast<uint8_t>(v << 1 | 1); break;             // SLL
      default: carry = v & 1, res = static_cast<uint8_t>(v >> 1); break;                 // SRL
    }
    f_ = static_cast<uint8_t>(kFlags.sz53p[res] | carry);
    return res;
  }
  //   BIT n: Z and P/V from the bit, bits 5 and 3 from `b53`, S from bit 7 of `sFrom` when n = 7
  VURN_INLINE void Bit(int n, uint8_t v, uint8_t b53, uint8_t sFrom) {
    bool zero = !(v & (1u << n));
    f_ = static_cast<uint8_t>((f_ & FC) | FH | (b53 & (F5 | F3)) | (zero ? (FZ | FP) : 0) |
                              (n == 7 ? (sFrom & FS) : 0));
  }
  //   INI/OUTI family: S, Z, 5, 3 from B; H, C := k > 255; P/V := parity((k AND 7) XOR B); N := bit 7
  VURN_INLINE void BlockIoFlags(unsigned k, uint8_t v) {
    unsigned idx = (k & 0x100) | (v & 0x80) | ((kFlags.sz53p[(k & 7) ^ b_] >> 2) & 1);
    f_ = static_cast<uint8_t>(kFlags.sz53[b_] | tab_.blockFlags2[idx]);
  }

  // handler tables -----------------------------------------------------------------
  VURN_INLINE uint32_t ExecMain(uint8_t op);
  VURN_INLINE uint32_t ExecAccumulator(uint8_t op);
  VURN_INLINE uint32_t ExecControl(uint8_t op);
  VURN_INLINE uint32_t ExecCB();
  VURN_INLINE uint32_t ExecED();
  VURN_INLINE uint32_t ExecEDBlock(uint8_t op);
  VURN_INLINE uint32_t ExecIndex(uint8_t prefix);
  VURN_INLINE uint32_t ExecIndexOp(uint8_t op, uint16_t& xy);
  VURN_INLINE uint32_t ExecIndexCB(uint16_t& xy);

  Machine& m_;
  Z80State& z_;
  const SlotPageTables& tab_;
  uint8_t* rd_[4];
  uint8_t* wr_[4];
  uint16_t pc_, sp_, ix_, iy_;
  uint8_t a_, f_, b_, c_, d_, e_, h_, l_;
  uint16_t af2_, bc2_, de2_, hl2_;
  uint8_t r_;
  uint32_t remaining_;
  uint32_t brk_;
};

// Main table 00-BF: loads, 8- and 16-bit arithmetic, LD r,r', ALU (C0-FF: ExecControl).
template <class Ports>
VURN_INLINE uint32_t Core<Ports>::ExecMain(uint8_t op) {
  switch (op) {
    case 0x00: return 4;
    case 0x08: {
      uint16_t tmp = static_cast<uint16_t>(a_ << 8 | f_);
      a_ = af2_ >> 8, f_ = af2_ & 0xFF, af2_ = tmp;
      return 4;
    }
    // DJNZ 13/8, JR 12, JR cc 12/7
    case 0x10: {
      int8_t dis = static_cast<int8_t>(Fetch());
      if (--b_ == 0) return 8;
      pc_ = static_cast<uint16_t>(pc_ + dis);
      return 13;
    }
    case 0x18: {
      int8_t dis = static_cast<int8_t>(Fetch());
      pc_ = static_cast<uint16_t>(pc_ + dis);
      return 12;
    }
    case 0x20: case 0x28: case 0x30: case 0x38: {
      int8_t dis = static_cast<int8_t>(Fetch());
      if (!Cond((op >> 3) & 3)) return 7;
      pc_ = static_cast<uint16_t>(pc_ + dis);
      return 12;
    }
    // LD rr,nn 10, ADD HL,rr 11
    case 0x01: SetBC(Fetch16()); return 10;
    case 0x11: SetDE(Fetch16()); return 10;
    case 0x21: SetHL(Fetch16()); return 10;
    case 0x31: sp_ = Fetch16(); return 10;
    case 0x09: SetHL(Add16(HL(), BC())); return 11;
    case 0x19: SetHL(Add16(HL(), DE())); return 11;
    case 0x29: SetHL(Add16(HL(), HL())); return 11;
    case 0x39: SetHL(Add16(HL(), sp_)); return 11;
    // indirect loads
    case 0x02: Wb(BC(), a_); return 7;
    case 0x12: Wb(DE(), a_); return 7;
    case 0x0A: a_ = Rb(BC()); return 7;
    case 0x1A: a_ = Rb(DE()); return 7;
    case 0x22: Ww(Fetch16(), HL()); return 16;
    case 0x2A: SetHL(Rw(Fetch16())); return 16;
    case 0x32: Wb(Fetch16(), a_); return 13;
    case 0x3A: a_ = Rb(Fetch16()); return 13;
    // INC/DEC rr 6
    case 0x03: SetBC(BC() + 1); return 6;
    case 0x13: SetDE(DE() + 1); return 6;
    case 0x23: SetHL(HL() + 1); return 6;
    case 0x33: sp_ = static_cast<uint16_t>(sp_ + 1); return 6;
    case 0x0B: SetBC(BC() - 1); return 6;
    case 0x1B: SetDE(DE() - 1); return 6;
    case 0x2B: SetHL(HL() - 1); return 6;
    case 0x3B: sp_ = static_cast<uint16_t>(sp_ - 1); return 6;
    // INC/DEC r 4, (HL) 11; LD r,n 7, LD (HL),n 10
    case 0x04: case 0x0C: case 0x14: case 0x1C: case 0x24: case 0x2C: case 0x3C:
      Reg(op >> 3) = Inc8(Reg(op >> 3));
      return 4;
    case 0x05: case 0x0D: case 0x15: case 0x1D: case 0x25: case 0x2D: case 0x3D:
      Reg(op >> 3) = Dec8(Reg(op >> 3));
      return 4;
    case 0x34: Wb(HL(), Inc8(Rb(HL()))); return 11;
    case 0x35: Wb(HL(), Dec8(Rb(HL()))); return 11;
    case 0x06: case 0x0E: case 0x16: case 0x1E: case 0x26: case 0x2E: case 0x3E:
      Reg(op >> 3) = Fetch();
      return 7;
    case 0x36: Wb(HL(), Fetch()); return 10;
    case 0x07: case 0x0F: case 0x17: case 0x1F: case 0x27: case 0x2F: case 0x37: case 0x3F:
      return ExecAccumulator(op);
    // HALT repeats: PC back onto the opcode
    case 0x76:
      z_.halt = 1;
      pc_ = static_cast<uint16_t>(pc_ - 1);
      return 4;
    // LD (HL),r and LD r,(HL) 7
    case 0x70: case 0x71: case 0x72: case 0x73: case 0x74: case 0x75: case 0x77:
      Wb(HL(), Reg(op & 7));
      return 7;
    case 0x46: case 0x4E: case 0x56: case 0x5E: case 0x66: case 0x6E: case 0x7E:
      Reg((op >> 3) & 7) = Rb(HL());
      return 7;
    // ALU A,(HL) 7
    case 0x86: case 0x8E: case 0x96: case 0x9E: case 0xA6: case 0xAE: case 0xB6: case 0xBE:
      Alu((op >> 3) & 7, Rb(HL()));
      return 7;
    default:
      if (op < 0x80)  // LD r,r' 4
        Reg((op >> 3) & 7) = Reg(op & 7);
      else  // ALU A,r 4
        Alu((op >> 3) & 7, Reg(op & 7));
      return 4;
  }
}

// RLCA RRCA RLA RRA: bits 5, 3 from A; H, N := 0.  CPL: bits 5, 3 from A; H, N := 1.
// SCF, CCF: bit 3 from A, bit 5 kept; CCF: H := old C.  DAA: 8086 DAA (N = 0) or DAS (N = 1), H := 0.
template <class Ports>
VURN_INLINE uint32_t Core<Ports>::ExecAccumulator(uint8_t op) {
  uint8_t keep = f_ & (FS | FZ | FP);
  switch (op) {
    case 0x07:
      a_ = static_cast<uint8_t>(a_ << 1 | a_ >> 7);
      f_ = static_cast<uint8_t>(keep | (a_ & (F5 | F3 | FC)));
      break;
    case 0x0F: {
      uint8_t carry = a_ & 1;
      a_ = static_cast<uint8_t>(a_ >> 1 | a_ << 7);
      f_ = static_cast<uint8_t>(keep | (a_ & (F5 | F3)) | carry);
      break;
    }
    case 0x17: {
      uint8_t carry = a_ >> 7;
      a_ = static_cast<uint8_t>(a_ << 1 | (f_ & FC));
      f_ = static_cast<uint8_t>(keep | (a_ & (F5 | F3)) | carry);
      break;
    }
    case 0x1F: {
      uint8_t carry = a_ & 1;
      a_ = static_cast<uint8_t>(a_ >> 1 | (f_ & FC) << 7);
      f_ = static_cast<uint8_t>(keep | (a_ & (F5 | F3)) | carry);
      break;
    }
    case 0x27: {
      uint8_t diff = 0, carry = 0;
      if ((a_ & 0x0F) > 9 || (f_ & FH)) diff = 6;
      if (a_ > 0x99 || (f_ & FC)) diff |= 0x60, carry = FC;
      a_ = static_cast<uint8_t>((f_ & FN) ? a_ - diff : a_ + diff);
      f_ = static_cast<uint8_t>(kFlags.sz53p[a_] | (f_ & FN) | carry);
      break;
    }
    case 0x2F:
      a_ = static_cast<uint8_t>(~a_);
      f_ = static_cast<uint8_t>(keep | (f_ & FC) | FH | FN | (a_ & (F5 | F3)));
      break;
    case 0x37: f_ = static_cast<uint8_t>(keep | (f_ & F5) | (a_ & F3) | FC); break;
    default: f_ = static_cast<uint8_t>(keep | (f_ & F5) | (a_ & F3) | ((f_ & FC) ? FH : FC)); break;
  }
  return 4;
}

// C0-FF: RET cc 11/5, POP 10, JP cc 10, JP 10, CALL cc 17/10, PUSH 11, ALU A,n 7,
// RST 11, RET 10, CALL 17, exchanges, JP (HL) 4, LD SP,HL 6, IN/OUT (n) 11, DI, EI,
// and the prefixes.
template <class Ports>
VURN_INLINE uint32_t Core<Ports>::ExecControl(uint8_t op) {
  switch (op) {
    case 0xC0: case 0xC8: case 0xD0: case 0xD8: case 0xE0: case 0xE8: case 0xF0: case 0xF8:
      if (!Cond((op >> 3) & 7)) return 5;
      Transfer(Pop());
      return 11;
    case 0xC1: SetBC(Pop()); return 10;
    case 0xD1: SetDE(Pop()); return 10;
    case 0xE1: SetHL(Pop()); return 10;
    case 0xF1: {
      uint16_t v = Pop();
      a_ = v >> 8, f_ = v & 0xFF;
      return 10;
    }
    case 0xC2: case 0xCA: case 0xD2: case 0xDA: case 0xE2: case 0xEA: case 0xF2: case 0xFA: {
      uint16_t target = Fetch16();
      if (Cond((op >> 3) & 7)) Transfer(target);
      return 10;
    }
    case 0xC3: Transfer(Fetch16()); return 10;
    case 0xC4: case 0xCC: case 0xD4: case 0xDC: case 0xE4: case 0xEC: case 0xF4: case 0xFC: {
      uint16_t target = Fetch16();
      if (!Cond((op >> 3) & 7)) return 10;
      Push(pc_);
      Transfer(target);
      return 17;
    }
    case 0xC5: Push(BC()); return 11;
    case 0xD5: Push(DE()); return 11;
    case 0xE5: Push(HL()); return 11;
    case 0xF5: Push(static_cast<uint16_t>(a_ << 8 | f_)); return 11;
    case 0xC7: case 0xCF: case 0xD7: case 0xDF: case 0xE7: case 0xEF: case 0xF7: case 0xFF:
      Push(pc_);
      Transfer(op & 0x38);
      return 11;
    case 0xC9: Transfer(Pop()); return 10;
    case 0xCD: {
      uint16_t target = Fetch16();
      Push(pc_);
      Transfer(target);
      return 17;
    }
    case 0xD9: {
      uint16_t tmp = BC();
      SetBC(bc2_), bc2_ = tmp;
      tmp = DE(), SetDE(de2_), de2_ = tmp;
      tmp = HL(), SetHL(hl2_), hl2_ = tmp;
      return 4;
    }
    case 0xE3: {
      uint16_t v = Rw(sp_);
      Ww(sp_, HL());
      SetHL(v);
      return 19;
    }
    case 0xE9: pc_ = HL(); return 4;
    case 0xEB: std::swap(d_, h_), std::swap(e_, l_); return 4;
    case 0xF9: sp_ = HL(); return 6;
    case 0xD3: {
      uint8_t n = Fetch();
      PortOut(static_cast<uint16_t>(a_ << 8 | n), a_);
      return 11;
    }
    case 0xDB: {
      uint8_t n = Fetch();
      a_ = PortIn(static_cast<uint16_t>(a_ << 8 | n));
      return 11;
    }
    case 0xF3: z_.iff1 = z_.iff2 = 0; return 4;
    case 0xFB: z_.iff1 = z_.iff2 = 1; return 4;
    case 0xC6: case 0xCE: case 0xD6: case 0xDE: case 0xE6: case 0xEE: case 0xF6: case 0xFE:
      Alu((op >> 3) & 7, Fetch());  // ALU A,n 7
      return 7;
    case 0xCB: return ExecCB();
    case 0xED: return ExecED();
    default: return ExecIndex(op);  // DD, FD
  }
}

// CB table: r forms 8 T; (HL): BIT 12 T, others 15 T; BIT n,(HL) sets bits 5 and 3.
template <class Ports>
VURN_INLINE uint32_t Core<Ports>::ExecCB() {
  uint8_t op = Fetch();
  StepR();
  int k = op & 7, n = (op >> 3) & 7;
  if (k == 6) {
    uint16_t adr = HL();
    uint8_t v = Rb(adr);
    switch (op >> 6) {
      case 0: Wb(adr, Shift(n, v)); return 15;
      case 1: Bit(n, v, F5 | F3, v); return 12;
      case 2: Wb(adr, static_cast<uint8_t>(v & ~(1u << n))); return 15;
      default: Wb(adr, static_cast<uint8_t>(v | (1u << n))); return 15;
    }
  }
  uint8_t& rr = Reg(k);
  switch (op >> 6) {
    case 0: rr = Shift(n, rr); break;
    case 1: Bit(n, rr, rr, rr); break;
    case 2: rr = static_cast<uint8_t>(rr & ~(1u << n)); break;
    default: rr = static_cast<uint8_t>(rr | (1u << n)); break;
  }
  return 8;
}

// ED table; opcodes not listed (including the NEG, RETN, IM and OUT (C),0
// mirrors) are 8 T no-operations.
template <class Ports>
VURN_INLINE uint32_t Core<Ports>::ExecED() {
  uint8_t op = Fetch();
  StepR();
  switch (op) {
    // IN r,(C) 12: S, Z, 5, 3, P from the value; IN (C) keeps bits 5 and 3
    case 0x40: case 0x48: case 0x50: case 0x58: case 0x60: case 0x68: case 0x78: {
      uint8_t v = PortIn(BC());
      Reg((op >> 3) & 7) = v;
      f_ = static_cast<uint8_t>((f_ & FC) | kFlags.sz53p[v]);
      return 12;
    }
    case 0x70: {
      uint8_t v = PortIn(BC());
      f_ = static_cast<uint8_t>((f_ & (FC | F5 | F3)) | (kFlags.sz53p[v] & (FS | FZ | FP)));
      return 12;
    }
    case 0x41: case 0x49: case 0x51: case 0x59: case 0x61: case 0x69: case 0x79:
      PortOut(BC(), Reg((op >> 3) & 7));
      return 12;
    // SBC/ADC HL,rr 15; LD (nn),rr and LD rr,(nn) 20
    case 0x42: Sbc16(BC()); return 15;
    case 0x52: Sbc16(DE()); return 15;
    case 0x62: Sbc16(HL()); return 15;
    case 0x72: Sbc16(sp_); return 15;
    case 0x4A: Adc16(BC()); return 15;
    case 0x5A: Adc16(DE()); return 15;
    case 0x6A: Adc16(HL()); return 15;
    case 0x7A: Adc16(sp_); return 15;
    case 0x43: Ww(Fetch16(), BC()); return 20;
    case 0x53: Ww(Fetch16(), DE()); return 20;
    case 0x63: Ww(Fetch16(), HL()); return 20;
    case 0x73: Ww(Fetch16(), sp_); return 20;
    case 0x4B: SetBC(Rw(Fetch16())); return 20;
    case 0x5B: SetDE(Rw(Fetch16())); return 20;
    case 0x6B: SetHL(Rw(Fetch16())); return 20;
    case 0x7B: sp_ = Rw(Fetch16()); return 20;
    case 0x44: {
      uint8_t v = a_;
      a_ = 0;
      a_ = Sub8(v, 0);
      return 8;
    }
    case 0x45: case 0x4D:  // RETN, RETI 14
      z_.iff1 = z_.iff2;
      Transfer(Pop());
      return 14;
    case 0x46: z_.im = 0; return 8;
    case 0x56: z_.im = 1; return 8;
    case 0x5E: z_.im = 2; return 8;
    // LD I,A / LD R,A / LD A,I / LD A,R 9: bits 5, 3 from A, P/V := IFF2
    case 0x47: z_.i = a_; return 9;
    case 0x4F: r_ = a_; return 9;
    case 0x57: a_ = z_.i, f_ = static_cast<uint8_t>((f_ & FC) | kFlags.sz53[a_] | (z_.iff2 ? FP : 0)); return 9;
    case 0x5F: a_ = r_, f_ = static_cast<uint8_t>((f_ & FC) | kFlags.sz53[a_] | (z_.iff2 ? FP : 0)); return 9;
    // RRD, RLD 18: bits 5 and 3 from the byte written; S, Z, P from A
    case 0x67: case 0x6F: {
      uint16_t adr = HL();
      uint8_t v = Rb(adr), w;
      if (op == 0x67) {
        w = static_cast<uint8_t>(a_ << 4 | v >> 4);
        a_ = static_cast<uint8_t>((a_ & 0xF0) | (v & 0x0F));
      } else {
        w = static_cast<uint8_t>(v << 4 | (a_ & 0x0F));
        a_ = static_cast<uint8_t>((a_ & 0xF0) | (v >> 4));
      }
      Wb(adr, w);
      f_ = static_cast<uint8_t>((f_ & FC) | (kFlags.sz53p[a_] & (FS | FZ | FP)) | (w & (F5 | F3)));
      return 18;
    }
    case 0xA0: case 0xA8: case 0xB0: case 0xB8: case 0xA1: case 0xA9: case 0xB1: case 0xB9:
    case 0xA2: case 0xAA: case 0xB2: case 0xBA: case 0xA3: case 0xAB: case 0xB3: case 0xBB:
      return ExecEDBlock(op);
    default: return 8;
  }
}

// Block instructions: 16 T, 21 T while repeating (PC back by 2).
template <class Ports>
VURN_INLINE uint32_t Core<Ports>::ExecEDBlock(uint8_t op) {
  int step = (op & 0x08) ? -1 : 1;
  bool repeats = (op & 0x10) != 0;
  bool again;
  switch (op & 3) {
    case 0: {  // LDI LDD LDIR LDDR: n := byte + A; bits 5, 3 from n; P/V := BC != 0
      uint8_t v = Rb(HL());
      Wb(DE(), v);
      SetHL(HL() + step), SetDE(DE() + step), SetBC(BC() - 1);
      again = BC() != 0;
      uint8_t n = static_cast<uint8_t>(v + a_);
      f_ = static_cast<uint8_t>((f_ & (FS | FZ | FC)) | tab_.blockFlags1[(again ? 0x100 : 0) | n]);
      break;
    }
    case 1: {  // CPI CPD CPIR CPDR: n := A - byte - H; C kept; repeat until BC = 0 or a match
      uint8_t v = Rb(HL());
      uint8_t res = static_cast<uint8_t>(a_ - v);
      uint8_t hf = (a_ ^ v ^ res) & FH;
      SetHL(HL() + step), SetBC(BC() - 1);
      bool more = BC() != 0;
      uint8_t n = static_cast<uint8_t>(res - (hf ? 1 : 0));
      f_ = static_cast<uint8_t>((f_ & FC) | FN | (res & FS) | (res ? 0 : FZ) | hf |
                                tab_.blockFlags1[(more ? 0x100 : 0) | n]);
      again = more && res;
      break;
    }
    case 2: {  // INI IND INIR INDR: port BC read before B is decremented
      uint8_t v = PortIn(BC());
      Wb(HL(), v);
      SetHL(HL() + step);
      --b_;
      BlockIoFlags(v + static_cast<uint8_t>(c_ + step), v);
      again = b_ != 0;
      break;
    }
    default: {  // OUTI OUTD OTIR OTDR: B decremented before the output
      --b_;
      uint8_t v = Rb(HL());
      PortOut(BC(), v);
      SetHL(HL() + step);
      BlockIoFlags(v + l_, v);
      again = b_ != 0;
      break;
    }
  }
  if (!repeats || !again) return 16;
  pc_ = static_cast<uint16_t>(pc_ - 2);
  return 21;
}

// DD and FD tables: half-register forms 8 T, LD IXH,n 11, (IX+d) loads and ALU
// 19 T, INC/DEC (IX+d) 23 T. Any other opcode ignores the prefix (4 T, no R step).
template <class Ports>
VURN_INLINE uint32_t Core<Ports>::ExecIndex(uint8_t prefix) {
  uint8_t op = Rb(pc_);
  if (!kIndexOps.used[op]) return 4;  // the next byte runs as an unprefixed instruction
  ++pc_;
  StepR();
  uint16_t xy = (prefix == 0xDD) ? ix_ : iy_;
  uint32_t t = ExecIndexOp(op, xy);
  (prefix == 0xDD ? ix_ : iy_) = xy;
  return t;
}

template <class Ports>
VURN_INLINE uint32_t Core<Ports>::ExecIndexOp(uint8_t op, uint16_t& xy) {
  auto xh = [&]() -> uint8_t { return static_cast<uint8_t>(xy >> 8); };
  auto xl = [&]() -> uint8_t { return static_cast<uint8_t>(xy); };
  auto setXh = [&](uint8_t v) { xy = static_cast<uint16_t>((xy & 0x00FF) | v << 8); };
  auto setXl = [&](uint8_t v) { xy = static_cast<uint16_t>((xy & 0xFF00) | v); };
  auto disp = [&]() -> uint16_t { return static_cast<uint16_t>(xy + static_cast<int8_t>(Fetch())); };
  // register by code with H and L standing for the halves
  auto getX = [&](int k) -> uint8_t { return k == 4 ? xh() : k == 5 ? xl() : Reg(k); };
  switch (op) {
    case 0x09: xy = Add16(xy, BC()); return 15;
    case 0x19: xy = Add16(xy, DE()); return 15;
    case 0x29: xy = Add16(xy, xy); return 15;
    case 0x39: xy = Add16(xy, sp_); return 15;
    case 0x21: xy = Fetch16(); return 14;
    case 0x22: Ww(Fetch16(), xy); return 20;
    case 0x2A: xy = Rw(Fetch16()); return 20;
    case 0x23: xy = static_cast<uint16_t>(xy + 1); return 10;
    case 0x2B: xy = static_cast<uint16_t>(xy - 1); return 10;
    case 0x24: setXh(Inc8(xh())); return 8;
    case 0x25: setXh(Dec8(xh())); return 8;
    case 0x2C: setXl(Inc8(xl())); return 8;
    case 0x2D: setXl(Dec8(xl())); return 8;
    case 0x26: setXh(Fetch()); return 11;
    case 0x2E: setXl(Fetch()); return 11;
    case 0x34: case 0x35: {
      uint16_t adr = disp();
      uint8_t v = Rb(adr);
      Wb(adr, op == 0x34 ? Inc8(v) : Dec8(v));
      return 23;
    }
    case 0x36: {
      uint16_t adr = disp();
      Wb(adr, Fetch());
      return 19;
    }
    case 0x46: case 0x4E: case 0x56: case 0x5E: case 0x66: case 0x6E: case 0x7E:
      Reg((op >> 3) & 7) = Rb(disp());  // H and L themselves, not the halves
      return 19;
    case 0x70: case 0x71: case 0x72: case 0x73: case 0x74: case 0x75: case 0x77:
      Wb(disp(), Reg(op & 7));
      return 19;
    case 0x86: case 0x8E: case 0x96: case 0x9E: case 0xA6: case 0xAE: case 0xB6: case 0xBE:
      Alu((op >> 3) & 7, Rb(disp()));
      return 19;
    case 0xE1: xy = Pop(); return 14;
    case 0xE5: Push(xy); return 15;
    case 0xE3: {
      uint16_t v = Rw(sp_);
      Ww(sp_, xy);
      xy = v;
      return 23;
    }
    case 0xE9: pc_ = xy; return 8;
    case 0xF9: sp_ = xy; return 10;
    case 0xCB: return ExecIndexCB(xy);
    default: {
      uint8_t v = getX(op & 7);
      if (op >= 0x80) {  // ALU A with a half
        Alu((op >> 3) & 7, v);
      } else {  // LD between B-E, A and the halves
        int k = (op >> 3) & 7;
        if (k == 4) setXh(v);
        else if (k == 5) setXl(v);
        else Reg(k) = v;
      }
      return 8;
    }
  }
}

// DDCB / FDCB: displacement, then the opcode; 23 T, BIT 20 T. Rotates, shifts,
// RES and SET also copy the result into register (op AND 7) unless that is 6.
// BIT n,(IX+d): bits 5, 3 and S (n = 7) from the high byte of IX/IY.
template <class Ports>
VURN_INLINE uint32_t Core<Ports>::ExecIndexCB(uint16_t& xy) {
  uint16_t adr = static_cast<uint16_t>(xy + static_cast<int8_t>(Fetch()));
  uint8_t op = Fetch();
  uint8_t v = Rb(adr);
  int k = op & 7, n = (op >> 3) & 7;
  uint8_t res;
  switch (op >> 6) {
    case 0: res = Shift(n, v); break;
    case 1: {
      uint8_t high = static_cast<uint8_t>(xy >> 8);
      Bit(n, v, high, high);
      return 20;
    }
    case 2: res = static_cast<uint8_t>(v & ~(1u << n)); break;
    default: res = static_cast<uint8_t>(v | (1u << n)); break;
  }
  Wb(adr, res);
  if (k != 6) Reg(k) = res;
  return 23;
}

template <class Ports>
int RunFrameImpl(Machine& m) {
  Z80State& z = m.z;
  if (z.remaining & 0xFFF00000u)
    z.remaining = z.frameBudget;  // the last frame overran its budget
  else
    z.remaining += z.frameBudget;
  z.frameStart = z.remaining;
  SetupPaging(m);
  if (m.frameInterrupt && z.iff1) AcceptInterrupt(m);
  Core<Ports> core(m);
  int result = core.Run();
  AddFrameCycles(z);
  return result;
}

#undef VURN_INLINE

}  // namespace

void AddFrameCycles(Z80State& z) { z.total += static_cast<uint32_t>(z.frameStart - z.remaining); }

double Int64ToExtended(uint64_t total) { return static_cast<double>(total); }

int RunFrame(Machine& m) { return RunFrameImpl<MachinePorts>(m); }

int RunFrameHooked(Machine& m) { return RunFrameImpl<HookPorts>(m); }

}  // namespace vurn
