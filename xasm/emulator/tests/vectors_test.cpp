// Runs the per-instruction hardware vectors on the core: flat writable 64 KB,
// port reads returning the high byte of the port, no frame-start interrupt.
// Every vector must give the hardware result, except those in kDeviations,
// where the core follows its own documented rule instead.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "emulator/machine.h"

namespace vurn {
namespace {

struct CpuImage {
  uint16_t af = 0, bc = 0, de = 0, hl = 0, af2 = 0, bc2 = 0, de2 = 0, hl2 = 0, ix = 0, iy = 0, sp = 0, pc = 0;
  unsigned i = 0, r = 0, iff1 = 0, iff2 = 0, im = 0, halted = 0;
  unsigned long tstates = 0;
};

struct MemoryBlock {
  unsigned address;
  std::vector<uint8_t> bytes;
};

struct Vector {
  std::string name;
  CpuImage in, out;
  std::vector<MemoryBlock> memIn, memOut;
};

bool ReadRegisters(std::istream& s, CpuImage& c) {
  unsigned v[12];
  for (unsigned& x : v)
    if (!(s >> std::hex >> x)) return false;
  c.af = v[0], c.bc = v[1], c.de = v[2], c.hl = v[3], c.af2 = v[4], c.bc2 = v[5];
  c.de2 = v[6], c.hl2 = v[7], c.ix = v[8], c.iy = v[9], c.sp = v[10], c.pc = v[11];
  return static_cast<bool>(s >> std::hex >> c.i >> c.r >> std::dec >> c.iff1 >> c.iff2 >> c.im >> c.halted >> c.tstates);
}

// "<address> <byte>... -1" lines up to a lone "-1" (input) or a blank line (expected).
void ReadMemory(std::istream& s, std::vector<MemoryBlock>& blocks, bool untilBlank) {
  std::string line;
  while (std::getline(s, line)) {
    if (line.empty()) {
      if (untilBlank) return;
      continue;
    }
    std::istringstream ls(line);
    std::string word;
    ls >> word;
    if (word == "-1") return;
    MemoryBlock blk{static_cast<unsigned>(std::stoul(word, nullptr, 16)), {}};
    while (ls >> word && word != "-1") blk.bytes.push_back(static_cast<uint8_t>(std::stoul(word, nullptr, 16)));
    blocks.push_back(blk);
  }
}

const std::string kVectorDir = std::string(PROJECT_ROOT_DIR) + "/xasm/emulator/tests/data/z80-vectors/";

std::vector<Vector> LoadVectors() {
  const std::string& dir = kVectorDir;
  std::ifstream in(dir + "tests.in"), ex(dir + "tests.expected");
  std::vector<Vector> out;
  if (!in || !ex) return out;
  std::map<std::string, size_t> byName;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    Vector v;
    v.name = line;
    if (!ReadRegisters(in, v.in)) break;
    std::getline(in, line);
    ReadMemory(in, v.memIn, false);
    byName[v.name] = out.size();
    out.push_back(std::move(v));
  }
  while (std::getline(ex, line)) {
    if (line.empty()) continue;
    auto it = byName.find(line);
    if (it == byName.end()) continue;
    Vector& v = out[it->second];
    // bus events are indented; the register line is not
    while (ex.peek() == ' ') std::getline(ex, line);
    ReadRegisters(ex, v.out);
    std::getline(ex, line);
    ReadMemory(ex, v.memOut, true);
  }
  return out;
}

// A core result in the vectors' terms.
struct Outcome {
  CpuImage cpu;
  std::vector<uint8_t> memory;  // all 64 KB
};

uint8_t PortHighByte(Machine&, uint16_t port) { return static_cast<uint8_t>(port >> 8); }

class FlatMachine {
 public:
  FlatMachine() {
    InitMachine(m_, RomImages{});
    UseFlatMemory(m_);
    m_.frameInterrupt = false;
    m_.inHook = PortHighByte;
  }

  Outcome Run(const Vector& v) {
    for (int slot = 0; slot < 4; ++slot) std::memset(SlotPage(slot), 0, kZxPageSize);
    for (const MemoryBlock& b : v.memIn)
      for (size_t k = 0; k < b.bytes.size(); ++k) m_.Write(static_cast<uint16_t>(b.address + k), b.bytes[k]);
    Z80State& z = m_.z;
    const CpuImage& c = v.in;
    z.af = c.af, z.bc = c.bc, z.de = c.de, z.hl = c.hl, z.af2 = c.af2, z.bc2 = c.bc2, z.de2 = c.de2, z.hl2 = c.hl2;
    z.ix = c.ix, z.iy = c.iy, z.sp = c.sp, z.pc = c.pc;
    z.i = static_cast<uint8_t>(c.i), z.r = static_cast<uint8_t>(c.r);
    z.iff1 = static_cast<uint8_t>(c.iff1), z.iff2 = static_cast<uint8_t>(c.iff2), z.im = static_cast<uint8_t>(c.im);
    z.halt = static_cast<uint8_t>(c.halted);
    z.trdos = 0;
    m_.outShadow.fill(0);
    // the vectors run until at least tstates have passed: a budget one less
    z.frameBudget = static_cast<uint32_t>(c.tstates - 1);
    z.remaining = 0;
    z.total = 0;
    z.breakAddress = kNoBreak;
    RunFrameHooked(m_);

    Outcome o;
    CpuImage& r = o.cpu;
    r.af = z.af, r.bc = z.bc, r.de = z.de, r.hl = z.hl, r.af2 = z.af2, r.bc2 = z.bc2, r.de2 = z.de2, r.hl2 = z.hl2;
    r.ix = z.ix, r.iy = z.iy, r.sp = z.sp, r.pc = z.pc;
    r.i = z.i, r.r = z.r, r.iff1 = z.iff1, r.iff2 = z.iff2, r.im = z.im, r.halted = z.halt;
    r.tstates = static_cast<unsigned long>(z.total);
    o.memory.resize(0x10000);
    for (int slot = 0; slot < 4; ++slot) std::memcpy(o.memory.data() + slot * kZxPageSize, SlotPage(slot), kZxPageSize);
    return o;
  }

 private:
  // The flat machine's RAM behind each 16 KB slot.
  uint8_t* SlotPage(int slot) { return m_.readPtr[slot]; }

 public:

 private:
  Machine m_;
};

// The hardware result: initial memory with the listed changes applied.
Outcome HardwareOutcome(const Vector& v) {
  Outcome o;
  o.cpu = v.out;
  o.memory.assign(0x10000, 0);
  for (const auto* list : {&v.memIn, &v.memOut})
    for (const MemoryBlock& b : *list)
      for (size_t k = 0; k < b.bytes.size(); ++k) o.memory[(b.address + k) & 0xFFFF] = b.bytes[k];
  return o;
}

// Deviations: vectors where the core follows its own rule, not the hardware.
// `ours` lists the fields of the documented result that differ from the
// hardware result ("F=xx", "T=n" for T-states, "PC=xxxx", ...).
// RuleFlagMask is the part of F that a rule may change (checked, so an entry
// cannot hide an unrelated fault).
enum class Rule {
  kCpBits53,       // CP: bits 5 and 3 from the difference A - operand, not from the operand
  kScfCcfBit5,     // SCF, CCF: bit 3 from A, bit 5 unchanged
  kDaaH,           // DAA: 8086 DAA/DAS rules, H := 0
  kBitHlBits53,    // BIT n,(HL): bits 5 and 3 both 1
  kBitIndexHigh,   // BIT n,(IX+d): bits 5, 3 (and S for n = 7) from the high byte of IX/IY
  kRrdRldBits53,   // RRD, RLD: bits 5 and 3 from the byte written
  kEdMirrorNop,    // undocumented ED mirrors (NEG, RETN, IM, OUT (C),0) are 8 T no-operations
  kHaltStaysOnOpcode,  // HALT moves PC back onto its opcode and repeats
};

// Rules that change more than F.
bool RuleChangesRegisters(Rule r) { return r == Rule::kEdMirrorNop || r == Rule::kHaltStaysOnOpcode; }

struct Deviation {
  const char* vector;
  Rule rule;
  const char* ours;
};

uint8_t RuleFlagMask(Rule r) {
  switch (r) {
    case Rule::kCpBits53: case Rule::kBitHlBits53: case Rule::kRrdRldBits53: return 0x28;
    case Rule::kScfCcfBit5: return 0x20;
    case Rule::kDaaH: return 0x10;
    case Rule::kBitIndexHigh: return 0xA8;
    case Rule::kEdMirrorNop: return 0xFF;
    case Rule::kHaltStaysOnOpcode: return 0;
  }
  return 0;
}

// Reviewed: every entry checked against its rule by DeviationTableIsExact.
const std::vector<Deviation> kDeviations = {
    {"27", Rule::kDaaH, "F=20"},
    {"37_1", Rule::kScfCcfBit5, "F=e5"},
    {"37_2", Rule::kScfCcfBit5, "F=09"},
    {"76", Rule::kHaltStaysOnOpcode, "PC=0000"},
    {"b8", Rule::kCpBits53, "F=b2"},
    {"ba", Rule::kCpBits53, "F=82"},
    {"bb", Rule::kCpBits53, "F=ba"},
    {"bd", Rule::kCpBits53, "F=1a"},
    {"be", Rule::kCpBits53, "F=ba"},
    {"bf", Rule::kCpBits53, "F=42"},
    {"cb46", Rule::kBitHlBits53, "F=38"},
    {"cb4e", Rule::kBitHlBits53, "F=38"},
    {"cb56", Rule::kBitHlBits53, "F=7c"},
    {"cb66", Rule::kBitHlBits53, "F=38"},
    {"cb6e", Rule::kBitHlBits53, "F=38"},
    {"cb76", Rule::kBitHlBits53, "F=7c"},
    {"cb7e", Rule::kBitHlBits53, "F=b8"},
    {"ddbc", Rule::kCpBits53, "F=97"},
    {"ddbd", Rule::kCpBits53, "F=8a"},
    {"ddbe", Rule::kCpBits53, "F=3e"},
    {"ddcb4a", Rule::kBitIndexHigh, "F=7d"},
    {"ddcb54", Rule::kBitIndexHigh, "F=39"},
    {"ddcb78", Rule::kBitIndexHigh, "F=d5"},
    {"ddcb79", Rule::kBitIndexHigh, "F=10"},
    {"ddcb7a", Rule::kBitIndexHigh, "F=19"},
    {"ddcb7b", Rule::kBitIndexHigh, "F=55"},
    {"ddcb7d", Rule::kBitIndexHigh, "F=f5"},
    {"ddcb7f", Rule::kBitIndexHigh, "F=19"},
    {"ed4c", Rule::kEdMirrorNop, "AF=5682"},
    {"ed4e", Rule::kEdMirrorNop, "IM=1"},
    {"ed54", Rule::kEdMirrorNop, "AF=adf9"},
    {"ed55", Rule::kEdMirrorNop, "SP=d4b4 PC=0002 IFF1=1 T=8"},
    {"ed5c", Rule::kEdMirrorNop, "AF=11c3"},
    {"ed5d", Rule::kEdMirrorNop, "SP=5308 PC=0002 T=8"},
    {"ed64", Rule::kEdMirrorNop, "AF=2127"},
    {"ed65", Rule::kEdMirrorNop, "SP=f207 PC=0002 IFF1=0 T=8"},
    {"ed66", Rule::kEdMirrorNop, "IM=1"},
    {"ed67", Rule::kRrdRldBits53, "F=2c"},
    {"ed6c", Rule::kEdMirrorNop, "AF=0fb1"},
    {"ed6d", Rule::kEdMirrorNop, "SP=5cd3 PC=0002 T=8"},
    {"ed6f", Rule::kRrdRldBits53, "F=05"},
    {"ed71", Rule::kEdMirrorNop, "T=8"},
    {"ed74", Rule::kEdMirrorNop, "AF=4454"},
    {"ed75", Rule::kEdMirrorNop, "SP=7d00 PC=0002 T=8"},
    {"ed76", Rule::kEdMirrorNop, "IM=2"},
    {"ed7c", Rule::kEdMirrorNop, "AF=d333"},
    {"ed7d", Rule::kEdMirrorNop, "SP=66f0 PC=0002 IFF1=0 T=8"},
    {"ed7e", Rule::kEdMirrorNop, "IM=0"},
    {"fdbd", Rule::kCpBits53, "F=3a"},
    {"fdbe", Rule::kCpBits53, "F=0b"},
    {"fdcb4a", Rule::kBitIndexHigh, "F=31"},
    {"fdcb5f", Rule::kBitIndexHigh, "F=7c"},
    {"fdcb79", Rule::kBitIndexHigh, "F=18"},
    {"fdcb7b", Rule::kBitIndexHigh, "F=18"},
    {"fdcb7c", Rule::kBitIndexHigh, "F=d4"},
    {"fdcb7f", Rule::kBitIndexHigh, "F=dd"},
    {"fe", Rule::kCpBits53, "F=a7"},
};

// Applies "FIELD=hex" overrides (T in decimal) to a hardware outcome.
bool ApplyOverrides(Outcome& o, const std::string& overrides, std::string& error) {
  std::istringstream s(overrides);
  std::string item;
  while (s >> item) {
    size_t eq = item.find('=');
    if (eq == std::string::npos) return error = "bad item " + item, false;
    std::string key = item.substr(0, eq);
    unsigned long val = std::stoul(item.substr(eq + 1), nullptr, key == "T" ? 10 : 16);
    CpuImage& c = o.cpu;
    if (key == "F") c.af = static_cast<uint16_t>((c.af & 0xFF00) | val);
    else if (key == "AF") c.af = static_cast<uint16_t>(val);
    else if (key == "BC") c.bc = static_cast<uint16_t>(val);
    else if (key == "HL") c.hl = static_cast<uint16_t>(val);
    else if (key == "SP") c.sp = static_cast<uint16_t>(val);
    else if (key == "PC") c.pc = static_cast<uint16_t>(val);
    else if (key == "IFF1") c.iff1 = static_cast<unsigned>(val);
    else if (key == "IM") c.im = static_cast<unsigned>(val);
    else if (key == "T") c.tstates = val;
    else if (key.size() == 5 && key[0] == 'M') {  // Maaaa=vv: memory byte
      o.memory[std::stoul(key.substr(1), nullptr, 16) & 0xFFFF] = static_cast<uint8_t>(val);
    } else {
      return error = "unknown field " + key, false;
    }
  }
  return true;
}

std::string Describe(const CpuImage& c) {
  char buf[200];
  std::snprintf(buf, sizeof buf,
                "AF=%04x BC=%04x DE=%04x HL=%04x AF'=%04x BC'=%04x DE'=%04x HL'=%04x IX=%04x IY=%04x SP=%04x PC=%04x "
                "I=%02x R=%02x IFF=%u%u IM=%u HALT=%u T=%lu",
                c.af, c.bc, c.de, c.hl, c.af2, c.bc2, c.de2, c.hl2, c.ix, c.iy, c.sp, c.pc, c.i, c.r, c.iff1, c.iff2,
                c.im, c.halted, c.tstates);
  return buf;
}

bool SameCpu(const CpuImage& a, const CpuImage& b) { return Describe(a) == Describe(b); }

std::string MemoryDiff(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want) {
  std::string out;
  for (unsigned a = 0; a < 0x10000 && out.size() < 200; ++a) {
    if (got[a] != want[a]) {
      char buf[32];
      std::snprintf(buf, sizeof buf, " %04x:%02x(want %02x)", a, got[a], want[a]);
      out += buf;
    }
  }
  return out;
}

const Deviation* FindDeviation(const std::string& name) {
  for (const Deviation& d : kDeviations)
    if (name == d.vector) return &d;
  return nullptr;
}

class vurn_emu_vectors : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { vectors_ = new std::vector<Vector>(LoadVectors()); }
  static void TearDownTestSuite() {
    delete vectors_;
    vectors_ = nullptr;
  }
  static std::vector<Vector>* vectors_;
};
std::vector<Vector>* vurn_emu_vectors::vectors_ = nullptr;

TEST_F(vurn_emu_vectors, FilesLoad) {
  ASSERT_GT(vectors_->size(), 1000u) << "vector files missing under " << kVectorDir;
  for (const Vector& v : *vectors_) ASSERT_GT(v.out.tstates, 0u) << v.name << " has no expected result";
}

TEST_F(vurn_emu_vectors, EveryVectorGivesHardwareOrDocumentedResult) {
  FlatMachine fm;
  for (const Vector& v : *vectors_) {
    Outcome want = HardwareOutcome(v);
    if (const Deviation* d = FindDeviation(v.name)) {
      std::string error;
      ASSERT_TRUE(ApplyOverrides(want, d->ours, error)) << v.name << ": " << error;
    }
    Outcome got = fm.Run(v);
    EXPECT_TRUE(SameCpu(got.cpu, want.cpu)) << v.name << "\n got  " << Describe(got.cpu) << "\n want "
                                            << Describe(want.cpu);
    EXPECT_EQ(got.memory, want.memory) << v.name << ":" << MemoryDiff(got.memory, want.memory);
  }
}

// Each entry must name a vector, really differ from the hardware, and change
// F only where its rule allows.
TEST_F(vurn_emu_vectors, DeviationTableIsExact) {
  std::map<std::string, const Vector*> byName;
  for (const Vector& v : *vectors_) byName[v.name] = &v;
  std::map<std::string, int> seen;
  for (const Deviation& d : kDeviations) {
    SCOPED_TRACE(d.vector);
    EXPECT_EQ(++seen[d.vector], 1) << "listed twice";
    auto it = byName.find(d.vector);
    ASSERT_NE(it, byName.end()) << "no such vector";
    Outcome hw = HardwareOutcome(*it->second), ours = hw;
    std::string error;
    ASSERT_TRUE(ApplyOverrides(ours, d.ours, error)) << error;
    EXPECT_FALSE(SameCpu(hw.cpu, ours.cpu) && hw.memory == ours.memory) << "no difference from the hardware";
    uint8_t flagDiff = static_cast<uint8_t>((hw.cpu.af ^ ours.cpu.af) & 0xFF);
    EXPECT_EQ(flagDiff & ~RuleFlagMask(d.rule), 0) << "flags outside the rule changed";
    if (!RuleChangesRegisters(d.rule)) {
      CpuImage a = hw.cpu, b = ours.cpu;
      a.af &= 0xFF00, b.af &= 0xFF00;
      EXPECT_TRUE(SameCpu(a, b)) << "a flag rule changed more than F";
      EXPECT_EQ(hw.memory, ours.memory);
    }
  }
}

}  // namespace
}  // namespace vurn
