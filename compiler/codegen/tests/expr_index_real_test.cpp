// Indexing with scaled indexes, IMUL for other element sizes, folded
// constants and BOUND checks under R, and real arithmetic, comparisons
// and conversions on SINGLE, DOUBLE and EXTENDED, run on the emulator.
#include <cmath>
#include <cstring>

#include "expr_fixture.h"

namespace orvpc {
namespace {

using namespace test;

constexpr uint32_t array_at = 0x100;  // global array
constexpr uint32_t index_at = 0x0;    // global index variable

class orvpc_codegen_index : public ExprFixture {
 public:
  expr range_cast(expr e, int32_t low, int32_t high, bool source_unsigned) {
    expr c = expr_new_node(expr_tag::CAST_RANGE, 0, ty(sys::LONGINT), 0, 8);
    expr_set_word(c, 1, e);
    expr_set_word(c, 2, static_cast<uint32_t>(low));
    expr_set_word(c, 3, static_cast<uint32_t>(high));
    expr_set_word(c, 5, source_unsigned);
    expr_set_word(c, 6, 4);
    return c;
  }
};

// REF(a[i]) for element sizes 1, 2, 4, 8 (scaled), 6 and 12 (IMUL), low
// bounds 1 and -3, index types of every size and sign, the index as
// i, i + 2 and i - 1, with R off and on (BOUND traps with interrupt 5).
TEST_F(orvpc_codegen_index, element_addresses_with_and_without_range_checks) {
  const uint32_t sizes[] = {1, 2, 4, 8, 6, 12};
  const int32_t lows[] = {1, -3};
  const uint32_t index_types[] = {sys::SHORTINT, sys::BYTE, sys::SMALLINT, sys::LONGINT};
  int runs = 0;
  for (bool r_on : {false, true}) {
    set_switch(sw::R, r_on);
    for (uint32_t d : sizes)
      for (int32_t low : lows)
        for (uint32_t it : index_types)
          for (int shape = 0; shape < 3; ++shape)
            for (int32_t i : {-4, -3, 0, 1, 6, 9, 10}) {
              int32_t high = low + 9;
              EntryRef itype = ty(it);
              if ((it == sys::BYTE) && i < 0) continue;
              EntryRef element = d == 1 ? ty(sys::BYTE) : d == 2 ? ty(sys::SMALLINT) : d == 4 ? ty(sys::LONGINT) : record_type(d);
              EntryRef arr = new_array_type(new_subrange_type(low, high, ty(sys::LONGINT)), element);
              expr index = global(itype, index_at);
              int32_t effective = i;
              if (shape == 1) {
                index = bin(expr_tag::OP_ADD, itype, index, k(2, itype));
                effective = i + 2;
              } else if (shape == 2) {
                index = bin(expr_tag::OP_SUB, itype, index, k(1, itype));
                effective = i - 1;
              }
              // Under R the byte arithmetic wraps before the check; without R the constant is folded.
              if (r_on && it == sys::BYTE && effective < 0) effective += 256;
              index = range_cast(index, low, high, it == sys::BYTE);
              expr e = un(expr_tag::REF, ty(sys::POINTER), bin(expr_tag::INDEX, element, global(arr, array_at), index));
              Built b = build_value(e);
              cpu().write32(CpuLayout::globals + index_at, static_cast<uint32_t>(i));
              CpuResult r = run(b);
              SCOPED_TRACE(testing::Message() << "R=" << r_on << " size " << d << " low " << low << " index type "
                                              << it << " shape " << shape << " i=" << i << " code " << last_code);
              bool out = effective < low || effective > high;
              if (r_on && out) {
                EXPECT_EQ(r.interrupt, 5);
                continue;
              }
              ASSERT_TRUE(r.ok) << r.error << " interrupt " << r.interrupt;
              EXPECT_EQ(r.regs[0], CpuLayout::globals + array_at + static_cast<uint32_t>((effective - low) * static_cast<int32_t>(d)));
              ++runs;
            }
  }
  EXPECT_GT(runs, 300);
}

// Element values through an index in a register, a pointer base, a frame
// array and a two-dimensional array (LEA of the inner element).
TEST_F(orvpc_codegen_index, element_values_in_every_operand_shape) {
  EntryRef li = ty(sys::LONGINT), sm = ty(sys::SMALLINT);
  EntryRef row = new_array_type(new_subrange_type(0, 3, li), sm);             // 8 bytes
  EntryRef matrix = new_array_type(new_subrange_type(1, 4, li), row);         // 32 bytes
  EntryRef vec = new_array_type(new_subrange_type(0, 7, li), li);
  std::vector<int16_t> m(16);
  for (int i = 0; i < 16; ++i) m[i] = static_cast<int16_t>(-100 + 37 * i);
  for (int i = 1; i <= 4; ++i)
    for (int j = 0; j <= 3; ++j)
      for (int shape = 0; shape < 3; ++shape) {
        expr e;
        int32_t expect;
        if (shape == 0) {  // matrix[i][j] of a global
          e = bin(expr_tag::INDEX, sm, bin(expr_tag::INDEX, row, global(matrix, array_at), global(li, 0)), global(li, 4));
          expect = m[(i - 1) * 4 + j];
        } else if (shape == 1) {  // p^[i + j] through a pointer to a vector
          expr p = un(expr_tag::DEREF, vec, global(new_pointer_type(vec), 8));
          e = bin(expr_tag::INDEX, li, p, bin(expr_tag::OP_ADD, li, global(li, 0), global(li, 4)));
          expect = 1000 * (i + j);
        } else {  // a frame array v[j] at [EBP-40]
          e = bin(expr_tag::INDEX, li, local(vec, -40), global(li, 4));
          expect = -5 * j;
        }
        Built b = build_value(e);
        cpu().write(CpuLayout::globals + array_at, m.data(), 32);
        cpu().write32(CpuLayout::globals + 0, static_cast<uint32_t>(i));
        cpu().write32(CpuLayout::globals + 4, static_cast<uint32_t>(j));
        cpu().write32(CpuLayout::globals + 8, CpuLayout::globals + 0x200);
        for (int x = 0; x < 8; ++x) {
          cpu().write32(CpuLayout::globals + 0x200 + 4 * x, static_cast<uint32_t>(1000 * x));
          cpu().write32(CpuLayout::frame - 40 + 4 * x, static_cast<uint32_t>(-5 * x));
        }
        CpuResult r = run(b);
        SCOPED_TRACE(testing::Message() << "shape " << shape << " i " << i << " j " << j << " code " << last_code);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(static_cast<int32_t>(r.regs[0]), expect);
      }
}

// Open arrays and open strings: the pointer word of the parameter, R off
// (scaled index) and on (run-time routines #77 and #78, which trap with
// INT 5 here when the index is past the end).
TEST_F(orvpc_codegen_index, open_array_and_open_string_elements) {
  stub_builtin(77, 0, {0x8B, 0x5C, 0x24, 0x08, 0x3B, 0x5E, 0x04, 0x77, 0x0A, 0x0F, 0xAF, 0x5C, 0x24, 0x04, 0x03, 0x1E,
                       0xC2, 0x08, 0x00, 0xCD, 0x05});
  stub_builtin(78, 0x40, {0x8B, 0x5C, 0x24, 0x04, 0x3B, 0x5E, 0x04, 0x77, 0x05, 0x03, 0x1E, 0xC2, 0x04, 0x00, 0xCD, 0x05});
  EntryRef li = ty(sys::LONGINT), sm = ty(sys::SMALLINT);
  EntryRef open = new_open_array_type(sm, 1, true);
  for (bool r_on : {false, true}) {
    set_switch(sw::R, r_on);
    for (bool is_string : {false, true})
      for (int32_t i : {0, 2, 4, 5}) {
        expr e = is_string ? bin(expr_tag::INDEX_OPNSTR, ty(sys::CHAR), local(ty(sys::OPEN_STRING), 8), global(li, 0))
                           : bin(expr_tag::INDEX_OPNARR, sm, local(open, 8), global(li, 0));
        Built b = build_value(e);
        cpu().write32(CpuLayout::frame + 8, CpuLayout::globals + 0x100);
        cpu().write32(CpuLayout::frame + 12, 4);  // High, or the maximum length
        for (int x = 0; x < 8; ++x) cpu().write32(CpuLayout::globals + 0x100 + 4 * x, 0x01020304u * (x + 1));
        cpu().write32(CpuLayout::globals, static_cast<uint32_t>(i));
        CpuResult r = run(b);
        SCOPED_TRACE(testing::Message() << "R=" << r_on << " string=" << is_string << " i=" << i << " " << last_code);
        if (r_on && i > 4) {
          EXPECT_EQ(r.interrupt, 5);
          continue;
        }
        ASSERT_TRUE(r.ok) << r.error;
        uint8_t bytes[32];
        cpu().read(CpuLayout::globals + 0x100, bytes, 32);
        uint32_t expect = is_string ? bytes[i] : static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8)));
        EXPECT_EQ(r.regs[0], expect);
        if (r_on) {
          EXPECT_NE(last_code.find("8D 75 08 "), std::string::npos) << "LEA ESI, [EBP+8]";
        }
      }
  }
}

// ---- reals -----------------------------------------------------------------------------

struct RealType {
  uint32_t system;
  uint32_t size;
};
constexpr RealType real_types[] = {{sys::SINGLE, 4}, {sys::DOUBLE, 8}, {sys::EXTENDED, 10}};

long double rounded(const RealType& t, long double v) {
  if (t.size == 4) return static_cast<float>(v);
  if (t.size == 8) return static_cast<double>(v);
  return v;
}

class orvpc_codegen_real : public ExprFixture {};

// r := a op b for + - * / on each real type, and the unary forms.
TEST_F(orvpc_codegen_real, arithmetic_on_single_double_extended) {
  const long double values[] = {1.5L, -2.25L, 1e10L, 3.0L, 0.1L, -7.0L};
  const expr_tag ops[] = {expr_tag::OP_FADD, expr_tag::OP_FSUB, expr_tag::OP_FMUL, expr_tag::OP_FDIV,
                          expr_tag::OP_FNEG, expr_tag::FABS, expr_tag::FSQR};
  for (const RealType& t : real_types)
    for (expr_tag op : ops)
      for (long double a0 : values)
        for (long double b0 : values) {
          EntryRef type = ty(t.system);
          bool unary = op == expr_tag::OP_FNEG || op == expr_tag::FABS || op == expr_tag::FSQR;
          expr e = unary ? un(op, type, global(type, 0)) : bin(op, type, global(type, 0), global(type, 16));
          Built b = build_statement(assign(global(type, 32), e));
          store_real(cpu(), CpuLayout::globals, t.size, a0);
          store_real(cpu(), CpuLayout::globals + 16, t.size, b0);
          CpuResult r = run(b);
          ASSERT_TRUE(r.ok) << r.error << " " << last_code;
          long double a = rounded(t, a0), bv = rounded(t, b0), exact = 0;
          switch (op) {
            case expr_tag::OP_FADD: exact = a + bv; break;
            case expr_tag::OP_FSUB: exact = a - bv; break;
            case expr_tag::OP_FMUL: exact = a * bv; break;
            case expr_tag::OP_FDIV: exact = a / bv; break;
            case expr_tag::OP_FNEG: exact = -a; break;
            case expr_tag::FABS: exact = std::fabs(a); break;
            default: exact = a * a; break;
          }
          EXPECT_EQ(load_real(cpu(), CpuLayout::globals + 32, t.size), rounded(t, exact))
              << "size " << t.size << " op " << int(op) << " " << static_cast<double>(a) << ", " << static_cast<double>(bv)
              << " code " << last_code;
          if (unary) break;
        }
}

// Comparisons through FCOMPP / FNSTSW / SAHF with the unsigned rows, a
// live value in EAX kept across the FNSTSW.
TEST_F(orvpc_codegen_real, comparisons_keep_eax) {
  const long double values[] = {-1.0L, 0.0L, 0.5L, 2.0L};
  const uint8_t rows[] = {JR_E, JR_NE, JR_B, JR_BE, JR_A, JR_AE};
  EntryRef li = ty(sys::LONGINT), bb = ty(sys::BYTEBOOL);
  for (const RealType& t : real_types)
    for (uint8_t row : rows)
      for (long double a : values)
        for (long double b : values) {
          EntryRef type = ty(t.system);
          auto compare = [&] { return bin(expr_tag::OP_FCMP, bb, global(type, 0), global(type, 16), row); };
          auto product = [&] { return bin(expr_tag::OP_MUL, li, global(li, 48), k(3, li)); };
          // (g48 * 3) + ord(a <row> b): the product is in EAX while the FPU compares
          expr flag = un(expr_tag::RETYPE, li, compare());
          Built summed = build_value(bin(expr_tag::OP_ADD, li, product(), flag));
          // The same with the comparison as a second value on the operand stack.
          expr c = compare();
          expr e = bin(expr_tag::OP_ADD, li, product(),
                       bin(expr_tag::OP_AND, li, un(expr_tag::RETYPE, li, global(li, 52)), k(0, li)));
          Built built = build([&](ExprGen& eg, CodeGen& g) {
            eg.gen_expr(e);
            g.anst.move_top_to_register(x86::EAX);  // a live value in EAX
            eg.gen_expr(c);                 // SETcc into another register
            g.anst.load_top_into_register(mask_byte_registers, 2);
            g.anst.move_top_to_register(x86::EDX);
            g.anst.swap_top_two();
            g.anst.move_top_to_register(x86::EAX);
            g.anst.pop_values(2);
          });
          store_real(cpu(), CpuLayout::globals, t.size, a);
          store_real(cpu(), CpuLayout::globals + 16, t.size, b);
          cpu().write32(CpuLayout::globals + 48, 14);
          CpuResult r = run(built);
          ASSERT_TRUE(r.ok) << r.error;
          bool expect = row == JR_E ? a == b : row == JR_NE ? a != b : row == JR_B ? a < b : row == JR_BE ? a <= b
                        : row == JR_A ? a > b : a >= b;
          EXPECT_EQ(r.regs[0], 42u) << last_code;
          EXPECT_EQ(r.regs[2] & 0xFF, expect ? 1u : 0u) << "row " << int(row) << " " << last_code;
          r = run(summed);
          ASSERT_TRUE(r.ok) << r.error;
          EXPECT_EQ(r.regs[0], expect ? 43u : 42u) << "row " << int(row) << " " << last_code;
        }
}

// Integers to reals (signed and unsigned, every size), ROUND and TRUNC back.
TEST_F(orvpc_codegen_real, conversions_and_round) {
  struct Src {
    uint32_t system;
    bool is_unsigned;
    int64_t value;
  };
  const Src sources[] = {{sys::SHORTINT, false, -100}, {sys::BYTE, true, 200},   {sys::SMALLINT, false, -30000},
                         {sys::WORD, true, 60000},     {sys::LONGINT, false, -7}, {sys::DWORD, true, 0xFFFFFFF0}};
  for (const RealType& t : real_types)
    for (const Src& s : sources) {
      EntryRef type = ty(t.system);
      expr c = expr_new_node(expr_tag::CAST_REAL, 0, type, 0, 3);
      expr_set_word(c, 1, global(ty(s.system), 0));
      expr_set_word(c, 2, 1);
      expr_set_word(c, 3, s.is_unsigned);
      Built b = build_statement(assign(global(type, 32), c));
      cpu().write32(CpuLayout::globals, static_cast<uint32_t>(s.value));
      CpuResult r = run(b);
      ASSERT_TRUE(r.ok) << r.error;
      EXPECT_EQ(load_real(cpu(), CpuLayout::globals + 32, t.size), rounded(t, static_cast<long double>(s.value)))
          << "size " << t.size << " from " << s.system << " " << last_code;
    }
  // TRUNC through #23, which stores the truncated ST(0) at [EDI]: FISTTP dword [EDI]; RET
  stub_builtin(23, 0, {0xDB, 0x0F, 0xC3});
  for (long double v : {2.5L, 3.5L, -2.5L, 1.25L, -7.75L, 1e9L})
    for (bool round : {true, false}) {
      Built b = build_value(un(round ? expr_tag::ROUND : expr_tag::TRUNC, ty(sys::LONGINT), global(ty(sys::DOUBLE), 0)));
      store_real(cpu(), CpuLayout::globals, real_types[1].size, v);
      CpuResult r = run(b);
      ASSERT_TRUE(r.ok) << r.error;
      EXPECT_EQ(static_cast<int32_t>(r.regs[0]), static_cast<int32_t>(round ? std::nearbyint(v) : std::trunc(v)))
          << last_code;
    }
}

}  // namespace
}  // namespace orvpc
