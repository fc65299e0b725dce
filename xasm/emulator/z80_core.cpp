// Z80 core: one frame of instructions per call.
//
// A Core object lives for one frame: it holds the registers most instructions
// use as plain scalar members (copied in at frame start, out at the end), so
// that the compiler keeps them in host registers; IX, IY and the alternate set
// stay in the machine's register file. The main table is a table of label
// addresses in the frame loop, each handler followed by its own copy of the
// common tail; the CB, ED, DD, FD, DDCB and FDCB tables are flat 256-way
// switches. Every handler is instantiated for its opcode, so the register,
// condition and operation fields are compile-time constants inside it.
// Nothing in the loop allocates or calls through a pointer; the port policy
// is a template parameter: the machine's ports or test hooks.
#include "emulator/machine.h"

#include <bit>
#include <cstring>

namespace vurn {

namespace {

enum : uint8_t { FC = 0x01, FN = 0x02, FP = 0x04, F3 = 0x08, FH = 0x10, F5 = 0x20, FZ = 0x40, FS = 0x80 };

struct FlagTables {
  uint8_t sz53[256];   // S, Z, bits 5 and 3 of a result
  uint8_t sz53p[256];  // the same plus even parity in P/V
  uint8_t inc[256];    // INC of the index: all flags but C
  uint8_t dec[256];    // DEC of the index: all flags but C
  // H, P/V (overflow) and C of an 8-bit addition or subtraction, indexed by
  // bits 4-8 of operand XOR operand XOR result: the carries (or borrows) into
  // bits 4, 7 and 8; overflow is the carry into bit 7 XOR the carry out of it.
  uint8_t hvc[32];
  constexpr FlagTables() : sz53(), sz53p(), inc(), dec(), hvc() {
    for (int i = 0; i < 256; ++i) {
      uint8_t f = static_cast<uint8_t>((i & (FS | F5 | F3)) | (i == 0 ? FZ : 0));
      int bits = 0;
      for (int b = 0; b < 8; ++b) bits += (i >> b) & 1;
      sz53[i] = f;
      sz53p[i] = static_cast<uint8_t>(f | ((bits & 1) ? 0 : FP));
    }
    for (int v = 0; v < 256; ++v) {
      int up = (v + 1) & 0xFF, down = (v - 1) & 0xFF;
      inc[v] = static_cast<uint8_t>(sz53[up] | ((up & 0x0F) ? 0 : FH) | (v == 0x7F ? FP : 0));
      dec[v] = static_cast<uint8_t>(FN | sz53[down] | ((v & 0x0F) ? 0 : FH) | (v == 0x80 ? FP : 0));
    }
    for (int i = 0; i < 32; ++i)
      hvc[i] = static_cast<uint8_t>((i & 1 ? FH : 0) | (((i >> 3) ^ (i >> 4)) & 1 ? FP : 0) | (i & 16 ? FC : 0));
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

// One entry per opcode: X(n) for n = 0x00 .. 0xFF, each n a literal.
#define VURN_ROW(X, h)                                                                                               \
  X(0x##h##0) X(0x##h##1) X(0x##h##2) X(0x##h##3) X(0x##h##4) X(0x##h##5) X(0x##h##6) X(0x##h##7) X(0x##h##8) \
  X(0x##h##9) X(0x##h##A) X(0x##h##B) X(0x##h##C) X(0x##h##D) X(0x##h##E) X(0x##h##F)
#define VURN_OPS256(X)                                                                                     \
  VURN_ROW(X, 0) VURN_ROW(X, 1) VURN_ROW(X, 2) VURN_ROW(X, 3) VURN_ROW(X, 4) VURN_ROW(X, 5) VURN_ROW(X, 6) \
  VURN_ROW(X, 7) VURN_ROW(X, 8) VURN_ROW(X, 9) VURN_ROW(X, A) VURN_ROW(X, B) VURN_ROW(X, C) VURN_ROW(X, D) \
  VURN_ROW(X, E) VURN_ROW(X, F)

// Every member is forced inline into the frame loop: the Core object then
// never escapes and its registers can live in host registers.
#define VURN_INLINE [[gnu::always_inline]] inline

// Which register the H and L fields of an opcode name: HL itself, or the
// halves of IX or IY after a DD or FD prefix.
enum IndexReg { kHL = 0, kIX = 1, kIY = 2 };

// Host address of Z80 address a in slot s: read[s] + a (write[s] + a).
struct SlotBases {
  uintptr_t read[4], write[4];
};

template <class Ports>
class Core {
 public:
  VURN_INLINE Core(Machine& m, SlotBases& slots) : m_(m), slots_(slots) {
    LoadSlots();
    Load();
    remaining_ = m.z.remaining;
  }

  // Runs instructions until the budget is spent (0) or the break address is reached (1).
  static int Run(Machine& m);

 private:
  // memory and registers ---------------------------------------------------------
  //   addresses are 0 .. 0xFFFF; slot bases are the page pointers less the slot's first address
  VURN_INLINE uint8_t Rb(unsigned adr) const { return *reinterpret_cast<const uint8_t*>(slots_.read[adr >> 14] + adr); }
  VURN_INLINE void Wb(unsigned adr, uint8_t v) { *reinterpret_cast<uint8_t*>(slots_.write[adr >> 14] + adr) = v; }
  VURN_INLINE void LoadSlots() {
    for (unsigned s = 0; s < 4; ++s) {
      slots_.read[s] = reinterpret_cast<uintptr_t>(m_.readPtr[s]) - s * kZxPageSize;
      slots_.write[s] = reinterpret_cast<uintptr_t>(m_.writePtr[s]) - s * kZxPageSize;
    }
  }
  //   a word within one slot is one host access (low byte first, as the host stores it)
  static constexpr bool kHostLittleEndian = std::endian::native == std::endian::little;
  VURN_INLINE static bool InOneSlot(unsigned adr) { return kHostLittleEndian && (adr & 0x3FFF) != 0x3FFF; }
  VURN_INLINE uint16_t Rw(unsigned adr) const {
    if (InOneSlot(adr)) [[likely]] {
      uint16_t v;
      std::memcpy(&v, reinterpret_cast<const uint8_t*>(slots_.read[adr >> 14] + adr), 2);
      return v;
    }
    return static_cast<uint16_t>(Rb(adr) | (Rb((adr + 1) & 0xFFFF) << 8));
  }
  VURN_INLINE void Ww(unsigned adr, uint16_t v) {
    if (InOneSlot(adr)) [[likely]] {
      std::memcpy(reinterpret_cast<uint8_t*>(slots_.write[adr >> 14] + adr), &v, 2);
      return;
    }
    Wb(adr, static_cast<uint8_t>(v));
    Wb((adr + 1) & 0xFFFF, static_cast<uint8_t>(v >> 8));
  }
  // PC is kept in 0 .. 0xFFFF in a 32-bit register: every change of it wraps.
  VURN_INLINE void SetPC(unsigned v) { pc_ = v & 0xFFFF; }
  VURN_INLINE uint8_t Fetch() {
    uint8_t v = Rb(pc_);
    SetPC(pc_ + 1);
    return v;
  }
  VURN_INLINE uint16_t Fetch16() {
    uint16_t v = Rw(pc_);
    SetPC(pc_ + 2);
    return v;
  }
  VURN_INLINE uint16_t Disp(uint16_t xy) { return static_cast<uint16_t>(xy + static_cast<int8_t>(Fetch())); }
  VURN_INLINE void Push(uint16_t v) {  // high byte to SP - 1, low byte to SP - 2
    sp_ = static_cast<uint16_t>(sp_ - 2);
    Ww(sp_, v);
  }
  VURN_INLINE uint16_t Pop() {
    uint16_t v = Rw(sp_);
    sp_ = static_cast<uint16_t>(sp_ + 2);
    return v;
  }
  // R: bit 7 as loaded and the low 7 bits of a step count: the value the R-step
  // table gives, without a load per step.
  VURN_INLINE void StepR() { ++rCount_; }
  VURN_INLINE uint8_t R() const { return static_cast<uint8_t>(r7_ | (rCount_ & 0x7F)); }
  VURN_INLINE void SetR(uint8_t v) { r7_ = v & 0x80, rCount_ = v; }

  // 16-bit register by the two-bit field of the main table: BC, DE, HL (or IX, IY), SP.
  template <int p, int X = kHL>
  VURN_INLINE uint16_t& Pair() {
    if constexpr (p == 0) return bc_;
    else if constexpr (p == 1) return de_;
    else if constexpr (p == 3) return sp_;
    else if constexpr (X == kIX) return m_.z.ix;
    else if constexpr (X == kIY) return m_.z.iy;
    else return hl_;
  }
  // 8-bit register by the three-bit field (6, (HL), is handled by callers).
  template <int k, int X = kHL>
  VURN_INLINE uint8_t Get() {
    static_assert(k != 6);
    if constexpr (k == 7) return a_;
    else if constexpr (k & 1) return static_cast<uint8_t>(Pair<k / 2, X>());
    else return static_cast<uint8_t>(Pair<k / 2, X>() >> 8);
  }
  template <int k, int X = kHL>
  VURN_INLINE void Set(uint8_t v) {
    static_assert(k != 6);
    if constexpr (k == 7) {
      a_ = v;
    } else {
      uint16_t& rr = Pair<k / 2, X>();
      if constexpr (k & 1) rr = static_cast<uint16_t>((rr & 0xFF00) | v);
      else rr = static_cast<uint16_t>((rr & 0x00FF) | v << 8);
    }
  }
  VURN_INLINE uint8_t B() const { return static_cast<uint8_t>(bc_ >> 8); }
  VURN_INLINE uint8_t C() const { return static_cast<uint8_t>(bc_); }
  VURN_INLINE uint8_t L() const { return static_cast<uint8_t>(hl_); }
  VURN_INLINE uint16_t AF() const { return static_cast<uint16_t>(a_ << 8 | f_); }

  // The register file in the machine, as port hooks and callers see it.
  VURN_INLINE void Save() {
    Z80State& z = m_.z;
    z.pc = static_cast<uint16_t>(pc_), z.sp = sp_;
    z.af = AF(), z.bc = bc_, z.de = de_, z.hl = hl_;
    z.r = R();
  }
  VURN_INLINE void Load() {
    const Z80State& z = m_.z;
    pc_ = z.pc, sp_ = z.sp;
    a_ = static_cast<uint8_t>(z.af >> 8), f_ = static_cast<uint8_t>(z.af);
    bc_ = z.bc, de_ = z.de, hl_ = z.hl;
    SetR(z.r);
  }

  // ports and transfers ----------------------------------------------------------
  VURN_INLINE uint8_t PortIn(uint16_t port) {
    if constexpr (Ports::kSeesRegisters) {
      Save();
      uint8_t v = Ports::In(m_, port);
      Load();
      LoadSlots();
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
    LoadSlots();  // 7FFD may have paged
  }
  // JP, CALL, RST and RET update the TR-DOS state from their target; the
  // tables are looked at here, the ROM is switched out of line.
  VURN_INLINE void Transfer(uint16_t target) {
    pc_ = target;
    const SlotPageTables& t = m_.tables;
    unsigned idx = (target & 0xFF00u) | m_.outShadow[0xFD];
    uint8_t trdos = m_.z.trdos;
    if (((trdos | t.trdosEnter[idx]) & t.trdosStay[idx]) != trdos) [[unlikely]] {
      TrdosTransfer(m_, target);
      LoadSlots();
    }
  }
  template <int k>
  VURN_INLINE bool Cond() const {
    if constexpr (k == 0) return !(f_ & FZ);
    else if constexpr (k == 1) return f_ & FZ;
    else if constexpr (k == 2) return !(f_ & FC);
    else if constexpr (k == 3) return f_ & FC;
    else if constexpr (k == 4) return !(f_ & FP);
    else if constexpr (k == 5) return f_ & FP;
    else if constexpr (k == 6) return !(f_ & FS);
    else return f_ & FS;
  }

  // arithmetic ---------------------------------------------------------------------
  //   8-bit: S, Z, bits 5 and 3 from the result
  VURN_INLINE void Add8(uint8_t v, unsigned carry) {
    unsigned res = a_ + v + carry;
    f_ = static_cast<uint8_t>(kFlags.sz53[res & 0xFF] | kFlags.hvc[(a_ ^ v ^ res) >> 4]);
    a_ = static_cast<uint8_t>(res);
  }
  VURN_INLINE uint8_t Sub8(uint8_t v, unsigned carry) {
    unsigned res = a_ - v - carry;
    f_ = static_cast<uint8_t>(kFlags.sz53[res & 0xFF] | kFlags.hvc[((a_ ^ v ^ res) >> 4) & 0x1F] | FN);
    return static_cast<uint8_t>(res);
  }
  template <int k>
  VURN_INLINE void Alu(uint8_t v) {
    if constexpr (k == 0) Add8(v, 0);
    else if constexpr (k == 1) Add8(v, f_ & FC);
    else if constexpr (k == 2) a_ = Sub8(v, 0);
    else if constexpr (k == 3) a_ = Sub8(v, f_ & FC);
    else if constexpr (k == 4) a_ &= v, f_ = kFlags.sz53p[a_] | FH;
    else if constexpr (k == 5) a_ ^= v, f_ = kFlags.sz53p[a_];
    else if constexpr (k == 6) a_ |= v, f_ = kFlags.sz53p[a_];
    else Sub8(v, 0);  // CP
  }
  VURN_INLINE uint8_t Inc8(uint8_t v) {
    f_ = static_cast<uint8_t>((f_ & FC) | kFlags.inc[v]);
    return static_cast<uint8_t>(v + 1);
  }
  VURN_INLINE uint8_t Dec8(uint8_t v) {
    f_ = static_cast<uint8_t>((f_ & FC) | kFlags.dec[v]);
    return static_cast<uint8_t>(v - 1);
  }
  //   16-bit: bits 5 and 3 from the high byte of the result, H from bit 11
  VURN_INLINE uint16_t Add16(uint16_t x, uint16_t y) {
    unsigned res = x + y;
    f_ = static_cast<uint8_t>((f_ & (FS | FZ | FP)) | ((res >> 16) & FC) | ((res >> 8) & (F5 | F3)) |
                              (((x ^ y ^ res) >> 8) & FH));
    return static_cast<uint16_t>(res);
  }
  VURN_INLINE void Adc16(uint16_t v) {
    unsigned x = hl_, res = x + v + (f_ & FC);
    f_ = static_cast<uint8_t>(((res >> 16) & FC) | ((res >> 8) & (FS | F5 | F3)) | (((x ^ v ^ res) >> 8) & FH) |
                              ((res & 0xFFFF) ? 0 : FZ) | (((~(x ^ v)) & (x ^ res) & 0x8000) >> 13));
    hl_ = static_cast<uint16_t>(res);
  }
  VURN_INLINE void Sbc16(uint16_t v) {
    unsigned x = hl_, res = x - v - (f_ & FC);
    f_ = static_cast<uint8_t>(FN | ((res >> 16) & FC) | ((res >> 8) & (FS | F5 | F3)) | (((x ^ v ^ res) >> 8) & FH) |
                              ((res & 0xFFFF) ? 0 : FZ) | (((x ^ v) & (x ^ res) & 0x8000) >> 13));
    hl_ = static_cast<uint16_t>(res);
  }
  //   CB rotates and shifts: S, Z, bits 5 and 3, parity from the result
  template <int k>
  VURN_INLINE uint8_t Shift(uint8_t v) {
    uint8_t res, carry;
    if constexpr (k == 0) carry = v >> 7, res = static_cast<uint8_t>(v << 1 | carry);              // RLC
    else if constexpr (k == 1) carry = v & 1, res = static_cast<uint8_t>(v >> 1 | carry << 7);      // RRC
    else if constexpr (k == 2) carry = v >> 7, res = static_cast<uint8_t>(v << 1 | (f_ & FC));      // RL
    else if constexpr (k == 3) carry = v & 1, res = static_cast<uint8_t>(v >> 1 | (f_ & FC) << 7);  // RR
    else if constexpr (k == 4) carry = v >> 7, res = static_cast<uint8_t>(v << 1);                  // SLA
    else if constexpr (k == 5) carry = v & 1, res = static_cast<uint8_t>((v & 0x80) | v >> 1);      // SRA
    else if constexpr (k == 6) carry = v >> 7, res = static_cast<uint8_t>(v << 1 | 1);              // SLL
    else carry = v & 1, res = static_cast<uint8_t>(v >> 1);                                         // SRL
    f_ = static_cast<uint8_t>(kFlags.sz53p[res] | carry);
    return res;
  }
  //   rotate/shift (0), BIT (1), RES (2), SET (3) of bit or operation n; BIT is done by callers
  template <int group, int n>
  VURN_INLINE uint8_t BitOp(uint8_t v) {
    if constexpr (group == 0) return Shift<n>(v);
    else if constexpr (group == 2) return static_cast<uint8_t>(v & ~(1u << n));
    else return static_cast<uint8_t>(v | (1u << n));
  }
  //   BIT n: Z and P/V from the bit, bits 5 and 3 from `b53`, S from bit 7 of `sFrom` when n = 7
  template <int n>
  VURN_INLINE void Bit(uint8_t v, uint8_t b53, uint8_t sFrom) {
    bool zero = !(v & (1u << n));
    f_ = static_cast<uint8_t>((f_ & FC) | FH | (b53 & (F5 | F3)) | (zero ? (FZ | FP) : 0) |
                              (n == 7 ? (sFrom & FS) : 0));
  }
  //   INI/OUTI family: S, Z, 5, 3 from B; H, C := k > 255; P/V := parity((k AND 7) XOR B); N := bit 7
  VURN_INLINE void BlockIoFlags(unsigned k, uint8_t v) {
    unsigned idx = (k & 0x100) | (v & 0x80) | ((kFlags.sz53p[(k & 7) ^ B()] >> 2) & 1);
    f_ = static_cast<uint8_t>(kFlags.sz53[B()] | m_.tables.blockFlags2[idx]);
  }

  // handler tables -----------------------------------------------------------------
  template <int op> VURN_INLINE uint32_t Main();
  template <int op> VURN_INLINE uint32_t MainLow();
  template <int op> VURN_INLINE uint32_t MainHigh();
  template <int op> VURN_INLINE uint32_t Accumulator();
  VURN_INLINE uint32_t PrefixCB();
  template <int op> VURN_INLINE uint32_t CB();
  VURN_INLINE uint32_t PrefixED();
  template <int op> VURN_INLINE uint32_t ED();
  template <int op> VURN_INLINE uint32_t EDBlock();
  template <int X> VURN_INLINE uint32_t PrefixIndex();
  template <int op, int X> VURN_INLINE uint32_t Index();
  template <int X> VURN_INLINE uint32_t PrefixIndexCB();
  template <int op, int X> VURN_INLINE uint32_t IndexCB(uint16_t adr);

  Machine& m_;
  SlotBases& slots_;
  uint32_t pc_;
  uint16_t sp_;
  uint16_t bc_, de_, hl_;
  uint8_t a_, f_;
  uint8_t r7_;
  uint32_t rCount_;
  uint32_t remaining_;
};

// Main table: 40-7F LD r,r' 4, with (HL) 7, HALT; 80-BF ALU A,r 4, with (HL) 7;
// 00-3F in MainLow, C0-FF in MainHigh.
template <class Ports>
template <int op>
VURN_INLINE uint32_t Core<Ports>::Main() {
  constexpr int y = (op >> 3) & 7, z = op & 7;
  if constexpr (op == 0x76) {  // HALT repeats: PC back onto the opcode
    m_.z.halt = 1;
    SetPC(pc_ - 1);
    return 4;
  } else if constexpr (op >= 0x40 && op < 0x80) {
    if constexpr (z == 6) {
      Set<y>(Rb(hl_));
      return 7;
    } else if constexpr (y == 6) {
      Wb(hl_, Get<z>());
      return 7;
    } else {
      Set<y>(Get<z>());
      return 4;
    }
  } else if constexpr (op >= 0x80 && op < 0xC0) {
    if constexpr (z == 6) {
      Alu<y>(Rb(hl_));
      return 7;
    } else {
      Alu<y>(Get<z>());
      return 4;
    }
  } else if constexpr (op < 0x40) {
    return MainLow<op>();
  } else {
    return MainHigh<op>();
  }
}

// 00-3F: NOP, EX AF,AF', DJNZ 13/8, JR 12, JR cc 12/7, LD rr,nn 10, ADD HL,rr 11,
// indirect loads 7/13/16, INC/DEC rr 6, INC/DEC r 4 ((HL) 11), LD r,n 7 ((HL) 10).
template <class Ports>
template <int op>
VURN_INLINE uint32_t Core<Ports>::MainLow() {
  constexpr int y = (op >> 3) & 7, z = op & 7, p = y >> 1;
  if constexpr (op == 0x00) {
    return 4;
  } else if constexpr (op == 0x08) {
    uint16_t tmp = AF(), other = m_.z.af2;
    a_ = static_cast<uint8_t>(other >> 8), f_ = static_cast<uint8_t>(other), m_.z.af2 = tmp;
    return 4;
  } else if constexpr (op == 0x10) {
    int8_t dis = static_cast<int8_t>(Fetch());
    bc_ = static_cast<uint16_t>(bc_ - 0x100);
    if (B() == 0) return 8;
    SetPC(pc_ + dis);
    return 13;
  } else if constexpr (op == 0x18) {
    int8_t dis = static_cast<int8_t>(Fetch());
    SetPC(pc_ + dis);
    return 12;
  } else if constexpr (z == 0) {  // JR cc
    int8_t dis = static_cast<int8_t>(Fetch());
    if (!Cond<y & 3>()) return 7;
    SetPC(pc_ + dis);
    return 12;
  } else if constexpr (z == 1 && !(y & 1)) {
    Pair<p>() = Fetch16();
    return 10;
  } else if constexpr (z == 1) {
    hl_ = Add16(hl_, Pair<p>());
    return 11;
  } else if constexpr (op == 0x02 || op == 0x12) {
    Wb(Pair<p>(), a_);
    return 7;
  } else if constexpr (op == 0x0A || op == 0x1A) {
    a_ = Rb(Pair<p>());
    return 7;
  } else if constexpr (op == 0x22) {
    Ww(Fetch16(), hl_);
    return 16;
  } else if constexpr (op == 0x2A) {
    hl_ = Rw(Fetch16());
    return 16;
  } else if constexpr (op == 0x32) {
    Wb(Fetch16(), a_);
    return 13;
  } else if constexpr (op == 0x3A) {
    a_ = Rb(Fetch16());
    return 13;
  } else if constexpr (z == 3) {
    uint16_t& rr = Pair<p>();
    rr = static_cast<uint16_t>((y & 1) ? rr - 1 : rr + 1);
    return 6;
  } else if constexpr ((z == 4 || z == 5) && y == 6) {
    uint8_t v = Rb(hl_);
    Wb(hl_, z == 4 ? Inc8(v) : Dec8(v));
    return 11;
  } else if constexpr (z == 4) {
    Set<y>(Inc8(Get<y>()));
    return 4;
  } else if constexpr (z == 5) {
    Set<y>(Dec8(Get<y>()));
    return 4;
  } else if constexpr (op == 0x36) {
    Wb(hl_, Fetch());
    return 10;
  } else if constexpr (z == 6) {
    Set<y>(Fetch());
    return 7;
  } else {
    return Accumulator<op>();
  }
}

// RLCA RRCA RLA RRA: bits 5, 3 from A; H, N := 0.  CPL: bits 5, 3 from A; H, N := 1.
// SCF, CCF: bit 3 from A, bit 5 kept; CCF: H := old C.  DAA: 8086 DAA (N = 0) or DAS (N = 1), H := 0.
template <class Ports>
template <int op>
VURN_INLINE uint32_t Core<Ports>::Accumulator() {
  uint8_t keep = f_ & (FS | FZ | FP);
  if constexpr (op == 0x07) {
    a_ = static_cast<uint8_t>(a_ << 1 | a_ >> 7);
    f_ = static_cast<uint8_t>(keep | (a_ & (F5 | F3 | FC)));
  } else if constexpr (op == 0x0F) {
    uint8_t carry = a_ & 1;
    a_ = static_cast<uint8_t>(a_ >> 1 | a_ << 7);
    f_ = static_cast<uint8_t>(keep | (a_ & (F5 | F3)) | carry);
  } else if constexpr (op == 0x17) {
    uint8_t carry = a_ >> 7;
    a_ = static_cast<uint8_t>(a_ << 1 | (f_ & FC));
    f_ = static_cast<uint8_t>(keep | (a_ & (F5 | F3)) | carry);
  } else if constexpr (op == 0x1F) {
    uint8_t carry = a_ & 1;
    a_ = static_cast<uint8_t>(a_ >> 1 | (f_ & FC) << 7);
    f_ = static_cast<uint8_t>(keep | (a_ & (F5 | F3)) | carry);
  } else if constexpr (op == 0x27) {
    uint8_t diff = 0, carry = 0;
    if ((a_ & 0x0F) > 9 || (f_ & FH)) diff = 6;
    if (a_ > 0x99 || (f_ & FC)) diff |= 0x60, carry = FC;
    a_ = static_cast<uint8_t>((f_ & FN) ? a_ - diff : a_ + diff);
    f_ = static_cast<uint8_t>(kFlags.sz53p[a_] | (f_ & FN) | carry);
  } else if constexpr (op == 0x2F) {
    a_ = static_cast<uint8_t>(~a_);
    f_ = static_cast<uint8_t>(keep | (f_ & FC) | FH | FN | (a_ & (F5 | F3)));
  } else if constexpr (op == 0x37) {
    f_ = static_cast<uint8_t>(keep | (f_ & F5) | (a_ & F3) | FC);
  } else {
    static_assert(op == 0x3F);
    f_ = static_cast<uint8_t>(keep | (f_ & F5) | (a_ & F3) | ((f_ & FC) ? FH : FC));
  }
  return 4;
}

// C0-FF: RET cc 11/5, POP 10, JP cc 10, JP 10, CALL cc 17/10, PUSH 11, ALU A,n 7,
// RST 11, RET 10, CALL 17, exchanges, JP (HL) 4, LD SP,HL 6, IN/OUT (n) 11, DI, EI,
// and the prefixes.
template <class Ports>
template <int op>
VURN_INLINE uint32_t Core<Ports>::MainHigh() {
  constexpr int y = (op >> 3) & 7, z = op & 7, p = y >> 1;
  if constexpr (z == 0) {
    if (!Cond<y>()) return 5;
    Transfer(Pop());
    return 11;
  } else if constexpr (op == 0xF1) {
    uint16_t v = Pop();
    a_ = static_cast<uint8_t>(v >> 8), f_ = static_cast<uint8_t>(v);
    return 10;
  } else if constexpr (z == 1 && !(y & 1)) {
    Pair<p>() = Pop();
    return 10;
  } else if constexpr (z == 2) {
    uint16_t target = Fetch16();
    if (Cond<y>()) Transfer(target);
    return 10;
  } else if constexpr (op == 0xC3) {
    Transfer(Fetch16());
    return 10;
  } else if constexpr (z == 4) {
    uint16_t target = Fetch16();
    if (!Cond<y>()) return 10;
    Push(static_cast<uint16_t>(pc_));
    Transfer(target);
    return 17;
  } else if constexpr (op == 0xF5) {
    Push(AF());
    return 11;
  } else if constexpr (z == 5 && !(y & 1)) {
    Push(Pair<p>());
    return 11;
  } else if constexpr (z == 6) {
    Alu<y>(Fetch());  // ALU A,n 7
    return 7;
  } else if constexpr (z == 7) {
    Push(static_cast<uint16_t>(pc_));
    Transfer(op & 0x38);
    return 11;
  } else if constexpr (op == 0xC9) {
    Transfer(Pop());
    return 10;
  } else if constexpr (op == 0xCD) {
    uint16_t target = Fetch16();
    Push(static_cast<uint16_t>(pc_));
    Transfer(target);
    return 17;
  } else if constexpr (op == 0xD9) {
    Z80State& z = m_.z;
    uint16_t tmp = bc_;
    bc_ = z.bc2, z.bc2 = tmp;
    tmp = de_, de_ = z.de2, z.de2 = tmp;
    tmp = hl_, hl_ = z.hl2, z.hl2 = tmp;
    return 4;
  } else if constexpr (op == 0xE3) {
    uint16_t v = Rw(sp_);
    Ww(sp_, hl_);
    hl_ = v;
    return 19;
  } else if constexpr (op == 0xE9) {
    pc_ = hl_;
    return 4;
  } else if constexpr (op == 0xEB) {
    uint16_t tmp = de_;
    de_ = hl_, hl_ = tmp;
    return 4;
  } else if constexpr (op == 0xF9) {
    sp_ = hl_;
    return 6;
  } else if constexpr (op == 0xD3) {
    uint8_t n = Fetch();
    PortOut(static_cast<uint16_t>(a_ << 8 | n), a_);
    return 11;
  } else if constexpr (op == 0xDB) {
    uint8_t n = Fetch();
    a_ = PortIn(static_cast<uint16_t>(a_ << 8 | n));
    return 11;
  } else if constexpr (op == 0xF3) {
    m_.z.iff1 = m_.z.iff2 = 0;
    return 4;
  } else if constexpr (op == 0xFB) {
    m_.z.iff1 = m_.z.iff2 = 1;
    return 4;
  } else if constexpr (op == 0xCB) {
    return PrefixCB();
  } else if constexpr (op == 0xED) {
    return PrefixED();
  } else if constexpr (op == 0xDD) {
    return PrefixIndex<kIX>();
  } else {
    static_assert(op == 0xFD);
    return PrefixIndex<kIY>();
  }
}

template <class Ports>
VURN_INLINE uint32_t Core<Ports>::PrefixCB() {
  uint8_t op = Fetch();
  StepR();
  switch (op) {
#define VURN_CASE(n) \
  case n: return CB<n>();
    VURN_OPS256(VURN_CASE)
#undef VURN_CASE
    default: __builtin_unreachable();
  }
}

// CB table: r forms 8 T; (HL): BIT 12 T, others 15 T; BIT n,(HL) sets bits 5 and 3.
template <class Ports>
template <int op>
VURN_INLINE uint32_t Core<Ports>::CB() {
  constexpr int group = op >> 6, n = (op >> 3) & 7, k = op & 7;
  if constexpr (k == 6) {
    uint8_t v = Rb(hl_);
    if constexpr (group == 1) {
      Bit<n>(v, F5 | F3, v);
      return 12;
    } else {
      Wb(hl_, BitOp<group, n>(v));
      return 15;
    }
  } else {
    uint8_t v = Get<k>();
    if constexpr (group == 1) Bit<n>(v, v, v);
    else Set<k>(BitOp<group, n>(v));
    return 8;
  }
}

template <class Ports>
VURN_INLINE uint32_t Core<Ports>::PrefixED() {
  uint8_t op = Fetch();
  StepR();
  switch (op) {
#define VURN_CASE(n) \
  case n: return ED<n>();
    VURN_OPS256(VURN_CASE)
#undef VURN_CASE
    default: __builtin_unreachable();
  }
}

// ED table; opcodes not listed (including the NEG, RETN, IM and OUT (C),0
// mirrors) are 8 T no-operations.
template <class Ports>
template <int op>
VURN_INLINE uint32_t Core<Ports>::ED() {
  constexpr int y = (op >> 3) & 7, z = op & 7, p = y >> 1;
  if constexpr (op < 0x40 || op >= 0xC0 || (op >= 0x80 && op < 0xA0)) {
    return 8;
  } else if constexpr (op >= 0xA0) {
    if constexpr ((op & 7) < 4) return EDBlock<op>();
    else return 8;
  } else if constexpr (op == 0x70) {  // IN (C): S, Z, P from the value; bits 5 and 3 kept
    uint8_t v = PortIn(bc_);
    f_ = static_cast<uint8_t>((f_ & (FC | F5 | F3)) | (kFlags.sz53p[v] & (FS | FZ | FP)));
    return 12;
  } else if constexpr (z == 0) {  // IN r,(C) 12: S, Z, 5, 3, P from the value
    uint8_t v = PortIn(bc_);
    Set<y>(v);
    f_ = static_cast<uint8_t>((f_ & FC) | kFlags.sz53p[v]);
    return 12;
  } else if constexpr (z == 1 && op != 0x71) {
    PortOut(bc_, Get<y>());
    return 12;
  } else if constexpr (z == 2) {  // SBC/ADC HL,rr 15
    if constexpr (y & 1) Adc16(Pair<p>());
    else Sbc16(Pair<p>());
    return 15;
  } else if constexpr (z == 3) {  // LD (nn),rr and LD rr,(nn) 20
    if constexpr (y & 1) Pair<p>() = Rw(Fetch16());
    else Ww(Fetch16(), Pair<p>());
    return 20;
  } else if constexpr (op == 0x44) {
    uint8_t v = a_;
    a_ = 0;
    a_ = Sub8(v, 0);
    return 8;
  } else if constexpr (op == 0x45 || op == 0x4D) {  // RETN, RETI 14
    m_.z.iff1 = m_.z.iff2;
    Transfer(Pop());
    return 14;
  } else if constexpr (op == 0x46) {
    m_.z.im = 0;
    return 8;
  } else if constexpr (op == 0x56) {
    m_.z.im = 1;
    return 8;
  } else if constexpr (op == 0x5E) {
    m_.z.im = 2;
    return 8;
  } else if constexpr (op == 0x47) {  // LD I,A / LD R,A / LD A,I / LD A,R 9: bits 5, 3 from A, P/V := IFF2
    m_.z.i = a_;
    return 9;
  } else if constexpr (op == 0x4F) {
    SetR(a_);
    return 9;
  } else if constexpr (op == 0x57 || op == 0x5F) {
    a_ = op == 0x57 ? m_.z.i : R();
    f_ = static_cast<uint8_t>((f_ & FC) | kFlags.sz53[a_] | (m_.z.iff2 ? FP : 0));
    return 9;
  } else if constexpr (op == 0x67 || op == 0x6F) {  // RRD, RLD 18: bits 5 and 3 from the byte written; S, Z, P from A
    uint8_t v = Rb(hl_), w;
    if constexpr (op == 0x67) {
      w = static_cast<uint8_t>(a_ << 4 | v >> 4);
      a_ = static_cast<uint8_t>((a_ & 0xF0) | (v & 0x0F));
    } else {
      w = static_cast<uint8_t>(v << 4 | (a_ & 0x0F));
      a_ = static_cast<uint8_t>((a_ & 0xF0) | (v >> 4));
    }
    Wb(hl_, w);
    f_ = static_cast<uint8_t>((f_ & FC) | (kFlags.sz53p[a_] & (FS | FZ | FP)) | (w & (F5 | F3)));
    return 18;
  } else {
    return 8;
  }
}

// Block instructions: 16 T, 21 T while repeating (PC back by 2).
template <class Ports>
template <int op>
VURN_INLINE uint32_t Core<Ports>::EDBlock() {
  constexpr int step = (op & 0x08) ? -1 : 1;
  constexpr bool repeats = (op & 0x10) != 0;
  bool again;
  if constexpr ((op & 3) == 0) {  // LDI LDD LDIR LDDR: n := byte + A; bits 5, 3 from n; P/V := BC != 0
    uint8_t v = Rb(hl_);
    Wb(de_, v);
    hl_ = static_cast<uint16_t>(hl_ + step), de_ = static_cast<uint16_t>(de_ + step);
    bc_ = static_cast<uint16_t>(bc_ - 1);
    again = bc_ != 0;
    uint8_t n = static_cast<uint8_t>(v + a_);
    f_ = static_cast<uint8_t>((f_ & (FS | FZ | FC)) | m_.tables.blockFlags1[(again ? 0x100 : 0) | n]);
  } else if constexpr ((op & 3) == 1) {  // CPI CPD CPIR CPDR: n := A - byte - H; C kept; repeat until BC = 0 or a match
    uint8_t v = Rb(hl_);
    uint8_t res = static_cast<uint8_t>(a_ - v);
    uint8_t hf = (a_ ^ v ^ res) & FH;
    hl_ = static_cast<uint16_t>(hl_ + step), bc_ = static_cast<uint16_t>(bc_ - 1);
    bool more = bc_ != 0;
    uint8_t n = static_cast<uint8_t>(res - (hf ? 1 : 0));
    f_ = static_cast<uint8_t>((f_ & FC) | FN | (res & FS) | (res ? 0 : FZ) | hf |
                              m_.tables.blockFlags1[(more ? 0x100 : 0) | n]);
    again = more && res;
  } else if constexpr ((op & 3) == 2) {  // INI IND INIR INDR: port BC read before B is decremented
    uint8_t v = PortIn(bc_);
    Wb(hl_, v);
    hl_ = static_cast<uint16_t>(hl_ + step);
    bc_ = static_cast<uint16_t>(bc_ - 0x100);
    BlockIoFlags(v + static_cast<uint8_t>(C() + step), v);
    again = B() != 0;
  } else {  // OUTI OUTD OTIR OTDR: B decremented before the output
    bc_ = static_cast<uint16_t>(bc_ - 0x100);
    uint8_t v = Rb(hl_);
    PortOut(bc_, v);
    hl_ = static_cast<uint16_t>(hl_ + step);
    BlockIoFlags(v + L(), v);
    again = B() != 0;
  }
  if (!repeats || !again) return 16;
  SetPC(pc_ - 2);
  return 21;
}

// DD and FD tables: half-register forms 8 T, LD IXH,n 11, (IX+d) loads and ALU
// 19 T, INC/DEC (IX+d) 23 T. Any other opcode ignores the prefix (4 T, no R step).
template <class Ports>
template <int X>
VURN_INLINE uint32_t Core<Ports>::PrefixIndex() {
  switch (Rb(pc_)) {
#define VURN_CASE(n) \
  case n: return Index<n, X>();
    VURN_OPS256(VURN_CASE)
#undef VURN_CASE
    default: __builtin_unreachable();
  }
}

template <class Ports>
template <int op, int X>
VURN_INLINE uint32_t Core<Ports>::Index() {
  if constexpr (!kIndexOps.used[op]) {
    return 4;  // the next byte runs as an unprefixed instruction
  } else {
    constexpr int y = (op >> 3) & 7, z = op & 7, p = y >> 1;
    SetPC(pc_ + 1);
    StepR();
    uint16_t& xy = Pair<2, X>();
    if constexpr (z == 1 && (y & 1) && op < 0x40) {  // ADD IX,rr 15
      xy = Add16(xy, Pair<p, X>());
      return 15;
    } else if constexpr (op == 0x21) {
      xy = Fetch16();
      return 14;
    } else if constexpr (op == 0x22) {
      Ww(Fetch16(), xy);
      return 20;
    } else if constexpr (op == 0x2A) {
      xy = Rw(Fetch16());
      return 20;
    } else if constexpr (op == 0x23 || op == 0x2B) {
      xy = static_cast<uint16_t>(op == 0x23 ? xy + 1 : xy - 1);
      return 10;
    } else if constexpr (op == 0x24 || op == 0x2C) {
      Set<y, X>(Inc8(Get<y, X>()));
      return 8;
    } else if constexpr (op == 0x25 || op == 0x2D) {
      Set<y, X>(Dec8(Get<y, X>()));
      return 8;
    } else if constexpr (op == 0x26 || op == 0x2E) {
      Set<y, X>(Fetch());
      return 11;
    } else if constexpr (op == 0x34 || op == 0x35) {
      uint16_t adr = Disp(xy);
      uint8_t v = Rb(adr);
      Wb(adr, op == 0x34 ? Inc8(v) : Dec8(v));
      return 23;
    } else if constexpr (op == 0x36) {
      uint16_t adr = Disp(xy);
      Wb(adr, Fetch());
      return 19;
    } else if constexpr (op >= 0x40 && op < 0x80 && z == 6) {
      Set<y>(Rb(Disp(xy)));  // H and L themselves, not the halves
      return 19;
    } else if constexpr (op >= 0x70 && op < 0x78) {
      Wb(Disp(xy), Get<z>());
      return 19;
    } else if constexpr (op >= 0x40 && op < 0x80) {  // LD between B-E, A and the halves
      Set<y, X>(Get<z, X>());
      return 8;
    } else if constexpr (op >= 0x80 && op < 0xC0 && z == 6) {
      Alu<y>(Rb(Disp(xy)));
      return 19;
    } else if constexpr (op >= 0x80 && op < 0xC0) {  // ALU A with a half
      Alu<y>(Get<z, X>());
      return 8;
    } else if constexpr (op == 0xE1) {
      xy = Pop();
      return 14;
    } else if constexpr (op == 0xE5) {
      Push(xy);
      return 15;
    } else if constexpr (op == 0xE3) {
      uint16_t v = Rw(sp_);
      Ww(sp_, xy);
      xy = v;
      return 23;
    } else if constexpr (op == 0xE9) {
      pc_ = xy;
      return 8;
    } else if constexpr (op == 0xF9) {
      sp_ = xy;
      return 10;
    } else {
      static_assert(op == 0xCB);
      return PrefixIndexCB<X>();
    }
  }
}

// DDCB / FDCB: displacement, then the opcode; 23 T, BIT 20 T. Rotates, shifts,
// RES and SET also copy the result into register (op AND 7) unless that is 6.
template <class Ports>
template <int X>
VURN_INLINE uint32_t Core<Ports>::PrefixIndexCB() {
  uint16_t adr = Disp(Pair<2, X>());
  switch (Fetch()) {
#define VURN_CASE(n) \
  case n: return IndexCB<n, X>(adr);
    VURN_OPS256(VURN_CASE)
#undef VURN_CASE
    default: __builtin_unreachable();
  }
}

// BIT n,(IX+d): bits 5, 3 and S (n = 7) from the high byte of IX/IY.
template <class Ports>
template <int op, int X>
VURN_INLINE uint32_t Core<Ports>::IndexCB(uint16_t adr) {
  constexpr int group = op >> 6, n = (op >> 3) & 7, k = op & 7;
  uint8_t v = Rb(adr);
  if constexpr (group == 1) {
    uint8_t high = static_cast<uint8_t>(Pair<2, X>() >> 8);
    Bit<n>(v, high, high);
    return 20;
  } else {
    uint8_t res = BitOp<group, n>(v);
    Wb(adr, res);
    if constexpr (k != 6) Set<k>(res);
    return 23;
  }
}

// The frame loop. Each handler is followed by its own copy of the tail
// (charge the T-states, check the break address, fetch, step R, dispatch), so
// the host predicts each jump to the next handler from the handler before it.
template <class Ports>
int Core<Ports>::Run(Machine& m) {
  static void* const kMain[256] = {
#define VURN_ADDRESS(n) &&op##n,
      VURN_OPS256(VURN_ADDRESS)
#undef VURN_ADDRESS
  };
  // The frame's copy of the handler table and the slot bases are addressed
  // from the stack pointer, which leaves one more host register to the Z80's.
  void* handlers[256];
  std::memcpy(handlers, kMain, sizeof handlers);
  SlotBases slots;
  Core c(m, slots);
  int result = 0;
#define VURN_NEXT                     \
  if (c.pc_ == m.z.breakAddress) goto at_break; \
  c.StepR();                          \
  goto* handlers[c.Fetch()];
  VURN_NEXT
#define VURN_HANDLER(n)                      \
  op##n : if (__builtin_sub_overflow(c.remaining_, c.template Main<n>(), &c.remaining_)) goto done; \
  VURN_NEXT
  VURN_OPS256(VURN_HANDLER)
#undef VURN_HANDLER
#undef VURN_NEXT
at_break:
  result = 1;
done:
  c.Save();
  m.z.remaining = c.remaining_;
  return result;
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
  int result = Core<Ports>::Run(m);
  AddFrameCycles(z);
  return result;
}

#undef VURN_INLINE
#undef VURN_OPS256
#undef VURN_ROW

}  // namespace

void AddFrameCycles(Z80State& z) { z.total += static_cast<uint32_t>(z.frameStart - z.remaining); }

double Int64ToExtended(uint64_t total) { return static_cast<double>(total); }

int RunFrame(Machine& m) { return RunFrameImpl<MachinePorts>(m); }

int RunFrameHooked(Machine& m) { return RunFrameImpl<HookPorts>(m); }

}  // namespace vurn
