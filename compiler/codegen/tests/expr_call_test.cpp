// Calls in the PASCAL, STDCALL and CDECL conventions with parameters of
// 1, 2, 4 and 8 bytes, run on the emulator: a stand-in routine copies its
// argument bytes aside, so the test sees the push order, the argument
// forms and the stack balance after the clean-up.
#include <cstring>

#include "expr_fixture.h"

namespace orvpc {
namespace {

using namespace test;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t capture = CpuLayout::globals + 0x800;
constexpr uint32_t function_result = 0x1234;

// PUSH ESI; PUSH EDI; PUSH ECX; LEA ESI, [ESP+16]; MOV EDI, capture;
// MOV ECX, n; REP MOVSB; POP ECX; POP EDI; POP ESI; MOV EAX, result; RET (n)
Bytes capture_stub(uint32_t n, uint16_t pop) {
  Bytes b = {0x56, 0x57, 0x51, 0x8D, 0x74, 0x24, 0x10, 0xBF};
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(capture >> (8 * i)));
  b.push_back(0xB9);
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(n >> (8 * i)));
  for (uint8_t x : {0xF3, 0xA4, 0x59, 0x5F, 0x5E, 0xB8}) b.push_back(x);
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(function_result >> (8 * i)));
  if (pop) {
    b.push_back(0xC2);
    b.push_back(static_cast<uint8_t>(pop));
    b.push_back(static_cast<uint8_t>(pop >> 8));
  } else {
    b.push_back(0xC3);
  }
  return b;
}

struct Convention {
  const char* name;
  uint32_t word;
};
constexpr Convention conventions[] = {{"pascal", call_conv::PASCAL}, {"stdcall", call_conv::STDCALL},
                                      {"cdecl", call_conv::CDECL}};

class orvpc_codegen_call : public ExprFixture {};

// (g0 * g1) + f(byte, smallint, longint, int64, double): the product
// lives across the call; the arguments land in the callee's frame in the
// convention's order; the stack is balanced afterwards.
TEST_F(orvpc_codegen_call, conventions_with_1_2_4_8_byte_parameters) {
  const uint32_t params[] = {sys::BYTE, sys::SMALLINT, sys::LONGINT, sys::INT64, sys::DOUBLE};
  const uint32_t sizes[] = {1, 2, 4, 8, 8};
  const uint32_t arg_at[] = {0x40, 0x48, 0x50, 0x58, 0x60};
  uint32_t stub_offset = 0;
  for (const Convention& c : conventions) {
    for (size_t count = 1; count <= 5; ++count) {
      SCOPED_TRACE(testing::Message() << c.name << " with " << count << " parameters");
      std::vector<std::pair<EntryRef, uint32_t>> formal;
      std::vector<expr> actual;
      uint32_t total = 0;
      for (size_t i = 0; i < count; ++i) {
        formal.push_back({ty(params[i]), 1});
        actual.push_back(global(ty(params[i]), arg_at[i]));
        total += (sizes[i] + 3) & ~3u;
      }
      EntryRef type = proc_type(c.word, formal, ty(sys::LONGINT));
      uint16_t callee_pops = c.word == call_conv::CDECL ? 0 : static_cast<uint16_t>(total);
      uint32_t f = stub_routine("F", stub_offset, capture_stub(total, callee_pops));
      stub_offset += 0x40;
      EntryRef li = ty(sys::LONGINT);
      expr product = bin(expr_tag::OP_MUL, li, global(li, 0), global(li, 4));
      Built built = build_value(bin(expr_tag::OP_ADD, li, product, call(type, f, actual)));
      cpu().write32(CpuLayout::globals + 0, 6);
      cpu().write32(CpuLayout::globals + 4, 7);
      Bytes args(0x28);
      for (size_t i = 0; i < args.size(); ++i) args[i] = static_cast<uint8_t>(0x11 + 3 * i);
      cpu().write(CpuLayout::globals + 0x40, args.data(), args.size());
      const double d = 2.5;
      cpu().write(CpuLayout::globals + 0x60, &d, 8);
      std::memcpy(args.data() + 0x20, &d, 8);
      Bytes junk(total, 0xEE);
      cpu().write(capture, junk.data(), junk.size());
      CpuResult r = run(built);
      ASSERT_TRUE(r.ok) << r.error << " " << last_code;
      EXPECT_EQ(r.regs[0], 42u + function_result) << last_code;
      EXPECT_EQ(r.regs[4], CpuLayout::frame - 0x400) << "stack not balanced: " << last_code;
      Bytes seen(total);
      cpu().read(capture, seen.data(), total);
      // Slot of each parameter: the first at the lowest address when pushed last first.
      uint32_t at = 0;
      for (size_t k = 0; k < count; ++k) {
        size_t i = (c.word & call_conv::LAST_FIRST) ? k : count - 1 - k;
        Bytes want(args.begin() + (arg_at[i] - 0x40), args.begin() + (arg_at[i] - 0x40) + sizes[i]);
        Bytes got(seen.begin() + at, seen.begin() + at + sizes[i]);
        EXPECT_EQ(ExprFixture::hex(got), ExprFixture::hex(want)) << "parameter " << i;
        at += (sizes[i] + 3) & ~3u;
      }
    }
  }
}

// The clean-up forms: CDECL removes what it pushed (ADD ESP, 8), STDCALL
// and PASCAL leave it to the callee; a real function result used as a
// statement is popped from the FPU (DD D8).
TEST_F(orvpc_codegen_call, cleanup_and_discarded_results) {
  EntryRef li = ty(sys::LONGINT);
  uint32_t f = stub_routine("F", 0, {0xC3});
  Built cdecl_call = build_statement(call(proc_type(call_conv::CDECL, {{li, 1}, {li, 1}}), f, {k(1, li), k(2, li)}));
  EXPECT_EQ(hex(cdecl_call.raw), hex({0x6A, 0x02, 0x6A, 0x01, 0xE8, 0, 0, 0, 0, 0x83, 0xC4, 0x08, 0xC3}));
  Built stdcall_call = build_statement(call(proc_type(call_conv::STDCALL, {{li, 1}, {li, 1}}), f, {k(1, li), k(2, li)}));
  EXPECT_EQ(hex(stdcall_call.raw), hex({0x6A, 0x02, 0x6A, 0x01, 0xE8, 0, 0, 0, 0, 0xC3}));
  Built real_result = build_statement(call(proc_type(call_conv::PASCAL, {}, ty(sys::DOUBLE)), f, {}));
  EXPECT_EQ(hex(real_result.raw), hex({0xE8, 0, 0, 0, 0, 0xDD, 0xD8, 0xC3}));
  // Extended by value: SUB ESP, 12 and FSTP TBYTE [ESP]; a 64-bit integer: SUB ESP, 8 and a copy.
  Built ext = build_statement(call(proc_type(call_conv::PASCAL, {{ty(sys::EXTENDED), 1}}), f, {global(ty(sys::EXTENDED), 0)}));
  EXPECT_EQ(hex(ext.raw), hex({0x83, 0xEC, 0x0C, 0xDB, 0x2D, 0, 0, 0, 0, 0xDB, 0x3C, 0x24, 0x9B, 0xE8, 0, 0, 0, 0, 0xC3}))
      << "SUB ESP, 12; FLD TBYTE [x]; FSTP TBYTE [ESP]; FWAIT; CALL";
  Built q = build_statement(call(proc_type(call_conv::PASCAL, {{ty(sys::INT64), 1}}), f, {global(ty(sys::INT64), 0)}));
  EXPECT_EQ(hex(q.raw).substr(0, 9), "83 EC 08 ") << hex(q.raw);
}

// A function returning a record under PASCAL order pushes the address of
// its result temporary (8 bytes at [EBP-12]) before the arguments.
TEST_F(orvpc_codegen_call, record_result_address_is_pushed_first_under_pascal) {
  EntryRef li = ty(sys::LONGINT);
  uint32_t t = image_alloc_zeroed(17);
  cimg().put_u8(t, TYPE_RECORD);
  cimg().put_u32(t + 1, 8);
  uint32_t f = stub_routine("F", 0, {0xC3});
  Built b = build([&](ExprGen& eg, CodeGen& g) {
    eg.gen_expr(call(proc_type(call_conv::PASCAL, {{li, 1}}, ref(t)), f, {k(5, li)}));
    EXPECT_EQ(g.anst.top().tag, VAL_TAG_MEM);
    EXPECT_EQ(g.anst.top().base, x86::EBP);
    g.anst.pop_values(1);
  });
  EXPECT_EQ(hex(b.raw), hex({0x8D, 0x45, 0xF4, 0x50, 0x6A, 0x05, 0xE8, 0, 0, 0, 0, 0xC3}));
}

}  // namespace
}  // namespace orvpc
