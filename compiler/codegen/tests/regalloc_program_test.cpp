// Register allocation faults seen in whole programs: routines compiled from
// source text into a SYSTEM image, checked on their bytes and run on the
// Unicorn CPU emulator with globals at CpuLayout::globals.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "codegen/code_gen.h"
#include "codegen/tests/cpu_run.h"
#include "codegen/tests/unit_fixture.h"
#include "driver/switches.h"
#include "frontend/decl.h"
#include "frontend/expr_parse.h"
#include "frontend/statements.h"
#include "frontend/tests/statement_fixture.h"
#include "frontend/type_parser.h"

namespace orvpc {
namespace {

using test::CpuLayout;

// Globals: I: LONGINT at 0, V: DWORD at 4, A: ARRAY[0..3] OF CHAR at 8.
class orvpc_codegen_regalloc : public test::RoutineFixture {
 protected:
  void SetUp() override {
    RoutineFixture::SetUp();
    global("I", system_ref(sys::LONGINT), 0);
    global("V", system_ref(sys::DWORD), 4);
    global("A", type_of("ARRAY[0..3] OF CHAR"), 8);
  }

  // A Pascal function of one DWORD value parameter named A, returning DWORD.
  EntryRef dword_function() {
    uint32_t t = image_alloc_zeroed(pt::FUNC_SIZE);
    uint32_t p = image_alloc_zeroed(20);
    Image& img = cimg();
    img.put_u8(t, TYPE_FUNC);
    img.put_u32(t + td::SIZE, 4);
    img.put_u32(t + pt::PARAM_COUNT, 1);
    img.put_u32(t + pt::ATTRIBUTES, attr::PASCAL);
    store_ref(img, t + pt::RESULT, system_ref(sys::DWORD));
    img.put_u32(p + param::MODE, param::VALUE);
    store_ref(img, p + param::TYPE, system_ref(sys::DWORD));
    img.put_u8(p + param::NAME, 'A');
    img.put_u32(t + pt::FIRST_PARAM, p);
    return EntryRef{t, unit_};
  }

  // Compiles `text` as the body of routine P (level 1); globals relocated
  // for the CPU layout.
  std::vector<uint8_t> compile(const std::string& text, EntryRef type = {}) {
    if (!compile_body(text, type)) {
      ADD_FAILURE() << "compile aborted";
      return {};
    }
    CodeGen& g = code_generator();
    auto bytes = g.code.block();
    std::vector<uint8_t> code(bytes.begin(), bytes.end());
    for (uint32_t f = g.code.fixup_head(); f != 0;) {
      fixup_ref r = g.code.fixup_at(f);
      uint32_t at = r.offs() - 4;
      uint32_t field;
      std::memcpy(&field, &code[at], 4);
      if (r.tag() != 2) ADD_FAILURE() << "unexpected fixup tag " << int(r.tag());
      else if (r.seg_offset() == globals_block_) field += CpuLayout::globals;
      else if (r.seg_offset() == g.const_block) field += CpuLayout::data;
      else ADD_FAILURE() << "fixup to an unknown block " << r.seg_offset();
      std::memcpy(&code[at], &field, 4);
      f = r.next();
    }
    cpu_.write(CpuLayout::data, g.data.block_bytes(), g.data.block_size());
    return code;
  }
};

// The index of the destination is taken before the right side and spilled
// when the division claims EAX; the store must use it again, not whatever
// EAX holds after the division.
struct IndexedStoreCase {
  const char* text;
  int32_t index;  // I
  uint32_t v;     // V
  size_t at;      // element written
  char expected;
};
void PrintTo(const IndexedStoreCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class orvpc_codegen_regalloc_store : public orvpc_codegen_regalloc,
                                     public ::testing::WithParamInterface<IndexedStoreCase> {};

TEST_P(orvpc_codegen_regalloc_store, SpilledIndexIsReloadedForTheStore) {
  const IndexedStoreCase& c = GetParam();
  std::vector<uint8_t> code = compile(c.text);
  ASSERT_FALSE(code.empty());
  cpu_.write32(CpuLayout::globals + 0, static_cast<uint32_t>(c.index));
  cpu_.write32(CpuLayout::globals + 4, c.v);
  cpu_.write32(CpuLayout::globals + 8, 0x2E2E2E2E);  // "...."
  test::CpuResult r = cpu_.run(code);
  ASSERT_TRUE(r.ok) << r.error << " int " << r.interrupt << "\n" << hex(code);
  char a[5] = {};
  cpu_.read(CpuLayout::globals + 8, a, 4);
  std::string want = "....";
  want[c.at] = c.expected;
  EXPECT_EQ(std::string(a), want) << c.text << "\n" << hex(code);
  EXPECT_EQ(cpu_.read32(CpuLayout::globals + 12), 0u) << "store outside the array\n" << hex(code);
}

INSTANTIATE_TEST_SUITE_P(
    orvpc_codegen, orvpc_codegen_regalloc_store,
    ::testing::Values(IndexedStoreCase{"BEGIN A[I] := CHR(48 + V MOD 10) END", 2, 1234, 2, '4'},
                      IndexedStoreCase{"BEGIN A[I] := CHR(48 + V DIV 100) END", 1, 712, 1, '7'},
                      IndexedStoreCase{"BEGIN A[I] := CHR(V * 3) END", 3, 22, 3, 'B'},
                      IndexedStoreCase{"BEGIN A[I + 1] := CHR(V MOD 10 + 48) END", 0, 9, 1, '9'}));

// DIV and MUL write EDX; a routine that saves only the registers it uses
// must save EDX when nothing else took it.
struct EdxCase {
  const char* text;
  uint32_t argument;
  uint32_t result;
};
void PrintTo(const EdxCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class orvpc_codegen_regalloc_edx : public orvpc_codegen_regalloc,
                                   public ::testing::WithParamInterface<EdxCase> {};

TEST_P(orvpc_codegen_regalloc_edx, EdxIsSavedAroundTheBody) {
  const EdxCase& c = GetParam();
  scan().switches |= scan_sw::OPTF;
  std::vector<uint8_t> code = compile(c.text, dword_function());
  ASSERT_FALSE(code.empty());
  uint32_t sp = CpuLayout::frame - 0x400;
  cpu_.write32(sp, c.argument);  // the run pushes the return address
  test::CpuResult r = cpu_.run(code, {0, 0, 0xD0D0D0D0, 0, sp, 0, 0, 0});
  ASSERT_TRUE(r.ok) << r.error << "\n" << hex(code);
  EXPECT_EQ(r.regs[0], c.result) << c.text;
  EXPECT_EQ(r.regs[2], 0xD0D0D0D0u) << c.text << ": EDX not kept\n" << hex(code);
}

INSTANTIATE_TEST_SUITE_P(orvpc_codegen, orvpc_codegen_regalloc_edx,
                         ::testing::Values(EdxCase{"BEGIN P := A MOD 10 END", 1234, 4},
                                           EdxCase{"BEGIN P := A DIV 10 END", 1234, 123},
                                           EdxCase{"BEGIN P := A * A END", 300, 90000}));

}  // namespace
}  // namespace orvpc
