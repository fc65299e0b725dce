// Integer expressions run on the emulator against values computed here:
// the ALU operators on every size and signedness with and without
// overflow checks, MUL, DIV and MOD, shifts, comparisons and conditions.
#include <cstdint>
#include <limits>

#include "expr_fixture.h"

namespace orvpc {
namespace {

using namespace test;

// One row of the type table that drives most tests here: system picks the Pascal type through
// ty(), while size (in bytes) and is_unsigned tell as_value how the expected result is cut and
// extended. The last two must describe the same type as the first, or correct generated code would
// be compared with wrong values.
struct IntType {
  uint32_t system;
  uint32_t size;
  bool is_unsigned;
};
// The order matters: multiplication_signed_and_unsigned takes index 4 as the signed and index 5 as
// the unsigned 4-byte type. New rows belong at the end, or those indexes must change too.
constexpr IntType int_types[] = {
    {sys::SHORTINT, 1, false}, {sys::BYTE, 1, true},  {sys::SMALLINT, 2, false},
    {sys::WORD, 2, true},      {sys::LONGINT, 4, false}, {sys::DWORD, 4, true},
};

// Reads the low t.size bytes of bits as a value of type t and ignores everything above them. The
// signed case extends by flipping the sign bit and subtracting its weight: for SHORTINT, 0x9C ^
// 0x80 = 0x1C = 28, and 28 - 128 = -100.
int64_t as_value(const IntType& t, uint64_t bits) {
  uint64_t mask = t.size == 4 ? 0xFFFFFFFFull : (1ull << (8 * t.size)) - 1;
  bits &= mask;
  if (t.is_unsigned) return static_cast<int64_t>(bits);
  uint64_t sign = 1ull << (8 * t.size - 1);
  return static_cast<int64_t>(bits ^ sign) - static_cast<int64_t>(sign);
}
// A value fits when cutting it to the type and reading it back changes nothing. For SHORTINT, 200
// comes back as -56 and is out of range; for BYTE it stays 200.
bool in_range(const IntType& t, int64_t v) { return as_value(t, static_cast<uint64_t>(v)) == v; }

// Operand values per size: edges and ordinary values.
std::vector<uint64_t> sample_bits(uint32_t size) {
  // For size 1, m is 0xFF and h is 0x7F, so the list is 0, 1, 0xFF, 0xFE, 0x7F, 0x80, 100, 0x5A.
  // Callers pick entries by position: [2] is all ones (-1 when signed) and [5] is the sign bit
  // alone (the lowest signed value), so the order must stay.
  uint64_t m = size == 4 ? 0xFFFFFFFFull : (1ull << (8 * size)) - 1;
  uint64_t h = (m >> 1);
  return {0, 1, m, m - 1, h, h + 1, 100 & m, 0x5A5A5A5A & m};
}

class orvpc_codegen_int : public ExprFixture {
 protected:
  // a at globals+0, b at globals+8, the result in EAX.
  CpuResult eval(expr e, const IntType& t, uint64_t a, uint64_t b) {
    // Building comes first, then the operands are stored, then the code runs. Both stores write 4
    // bytes whatever the operand size, so for narrow types the bytes above the operand may hold
    // other data, such as 0xFFFFFFFF for a BYTE 255 passed as -1, and the generated code must not
    // let them into the result.
    Built built = build_value(e);
    cpu().write32(CpuLayout::globals, static_cast<uint32_t>(a));
    cpu().write32(CpuLayout::globals + 8, static_cast<uint32_t>(b));
    (void)t;
    return run(built);
  }
};

enum class Op { add, sub, and_, or_, xor_ };
// Ties the node tag given to the code generator to the operator that alu_exact computes on the
// host. The two have to name the same operation; name only labels failures.
struct AluCase {
  Op op;
  expr_tag tag;
  const char* name;
};
constexpr AluCase alu_cases[] = {{Op::add, expr_tag::OP_ADD, "add"}, {Op::sub, expr_tag::OP_SUB, "sub"},
                                 {Op::and_, expr_tag::OP_AND, "and"}, {Op::or_, expr_tag::OP_OR, "or"},
                                 {Op::xor_, expr_tag::OP_XOR, "xor"}};

// Works in 64 bits, so a sum or difference of 4-byte operands cannot wrap: 2147483647 + 1 gives
// 2147483648, which in_range then rejects for LONGINT. Bitwise operators on extended operands give
// a result that is already in range.
int64_t alu_exact(Op op, int64_t a, int64_t b) {
  switch (op) {
    case Op::add: return a + b;
    case Op::sub: return a - b;
    case Op::and_: return a & b;
    case Op::or_: return a | b;
    case Op::xor_: return a ^ b;
  }
  return 0;
}

// a op b with both operands in memory and with b as a constant, on every
// size and signedness, Q off and on; an overflow under Q stops with
// interrupt 4 (INTO or INT 4).
TEST_F(orvpc_codegen_int, alu_operators_on_every_size_with_and_without_q) {
  // Trapping cases count as well: 2 Q settings * 6 types * 5 operators * 2 operand forms * 8 left
  // * 4 right values make 3840 runs. The check at the end catches a loop that has silently become
  // empty.
  int runs = 0;
  for (bool q : {false, true}) {
    set_switch(sw::Q, q);
    for (const IntType& t : int_types) {
      for (const AluCase& c : alu_cases) {
        for (bool constant : {false, true}) {
          for (uint64_t ab : sample_bits(t.size)) {
            // The right operands are 1, half of the left bit pattern, all ones and the sign bit
            // alone, which bring additions and subtractions to both ends of the range.
            for (uint64_t bb : {uint64_t{1}, ab >> 1, sample_bits(t.size)[2], sample_bits(t.size)[5]}) {
              EntryRef type = ty(t.system);
              int64_t av = as_value(t, ab), bv = as_value(t, bb);
              // A DWORD above 0x7FFFFFFF is passed as a negative int32_t with the same 32 bits;
              // the node's type makes it unsigned again.
              expr rhs = constant ? k(static_cast<int32_t>(bv), type) : global(type, 8);
              expr e = bin(c.tag, type, global(type, 0), rhs);
              CpuResult r = eval(e, t, ab, bb);
              int64_t exact = alu_exact(c.op, av, bv);
              // Overflow is judged at the operand's own size, not at 32 bits. SHORTINT 127 + 1 is
              // 128, so it must trap under Q, and without Q the result must read back as -128.
              // BYTE 0 - 1 traps in the same way.
              bool traps = q && (c.op == Op::add || c.op == Op::sub) && !in_range(t, exact);
              SCOPED_TRACE(testing::Message() << c.name << " size " << t.size << (t.is_unsigned ? " unsigned" : " signed")
                                              << " q=" << q << " const=" << constant << " a=" << av << " b=" << bv);
              if (traps) {
                EXPECT_EQ(r.interrupt, 4);
              } else {
                ASSERT_TRUE(r.ok) << r.error << " interrupt " << r.interrupt << " code " << last_code;
                // Both sides pass through as_value, so only the low t.size bytes of EAX are
                // compared and the upper bits may hold anything.
                EXPECT_EQ(as_value(t, r.regs[0]), as_value(t, static_cast<uint64_t>(exact)));
              }
              ++runs;
            }
          }
        }
      }
    }
  }
  EXPECT_GT(runs, 3000);
}

// MUL on every size (signed IMUL forms and unsigned MUL), Q on and off.
TEST_F(orvpc_codegen_int, multiplication_signed_and_unsigned) {
  // These are raw patterns that as_value cuts to each type: -1 becomes 255 for BYTE, and 46341
  // becomes -19195 for SMALLINT. 46341 squared is 2147488281, just past the LONGINT limit but
  // within DWORD, while 65536 squared exceeds both.
  const int64_t values[] = {0, 1, -1, 2, 3, 10, 1000, -7, 46341, 65536, 0x7FFFFFFF, -0x7FFFFFFF - 1, 0x12345};
  for (bool q : {false, true}) {
    set_switch(sw::Q, q);
    for (const IntType& t : int_types) {
      EntryRef type = ty(t.system);
      for (int64_t a : values)
        for (int64_t b : values)
          for (bool constant : {false, true}) {
            int64_t av = as_value(t, static_cast<uint64_t>(a)), bv = as_value(t, static_cast<uint64_t>(b));
            expr e = bin(expr_tag::OP_MUL, type, global(type, 0), constant ? k(static_cast<int32_t>(bv), type) : global(type, 8));
            CpuResult r = eval(e, t, static_cast<uint64_t>(a), static_cast<uint64_t>(b));
            // Narrow factors are multiplied widened to 4 bytes: only a 32-bit overflow traps.
            __int128 product = static_cast<__int128>(av) * bv;
            // The trap limit comes from the 4-byte type of the same signedness. BYTE 255 * 255 =
            // 65025 and WORD 65535 * 65535 = 4294836225 both fit, so neither traps although the
            // product is too large for the operand type. The product itself needs 128 bits because
            // two large DWORD factors can exceed int64_t.
            IntType wide = t.is_unsigned ? int_types[5] : int_types[4];
            bool overflow = product != as_value(wide, static_cast<uint64_t>(product));
            SCOPED_TRACE(testing::Message() << "mul q=" << q << " unsigned=" << t.is_unsigned << " " << av << "*" << bv);
            if (q && overflow) {
              EXPECT_EQ(r.interrupt, 4);
            } else {
              ASSERT_TRUE(r.ok) << r.error << " interrupt " << r.interrupt << " code " << last_code;
              // The factors are multiplied as uint64_t, where wrapping is defined, and the low
              // bytes are the same for signed and unsigned factors.
              EXPECT_EQ(as_value(t, r.regs[0]), as_value(t, static_cast<uint64_t>(av) * static_cast<uint64_t>(bv))) << last_code;
            }
          }
    }
  }
}

// DIV and MOD on every size, negative operands, constant divisors
// (powers of two among them), division by zero and -2^31 div -1 trap.
TEST_F(orvpc_codegen_int, div_and_mod_with_negative_numbers_and_constants) {
  const int64_t values[] = {0, 1, -1, 2, -2, 7, -7, 8, 100, -100, 127, -128, 255, 32767, -32768, 65535,
                            0x7FFFFFFF, -0x7FFFFFFF - 1, 0xFFFFFFFF};
  int runs = 0;
  for (const IntType& t : int_types) {
    EntryRef type = ty(t.system);
    for (int64_t a0 : values) {
      // Values outside the type are skipped rather than cut, so the operands in the trace and in
      // the host division are the ones the generated code sees.
      if (!in_range(t, a0)) continue;
      for (int64_t b0 : values) {
        if (!in_range(t, b0)) continue;
        for (bool is_div : {true, false})
          for (bool constant : {false, true}) {
            int64_t a = a0, b = b0;
            // Division by zero is tried only with the divisor in memory; no tree with a constant
            // zero divisor is built.
            if (constant && b == 0) continue;
            expr divisor = constant ? k(static_cast<int32_t>(b), type) : global(type, 8);
            expr e = bin(is_div ? expr_tag::OP_DIV : expr_tag::OP_MOD, type, global(type, 0), divisor);
            CpuResult r = eval(e, t, static_cast<uint64_t>(a), static_cast<uint64_t>(b));
            SCOPED_TRACE(testing::Message() << (is_div ? "div" : "mod") << " size " << t.size << " unsigned="
                                            << t.is_unsigned << " const=" << constant << " " << a << ", " << b);
            // The quotient 2^31 does not fit in 32 bits, so x86 IDIV raises the divide error, for
            // MOD as well because one instruction yields quotient and remainder. Narrow types must
            // not trap: SHORTINT -128 div -1 gives 128, whose low byte reads back as -128.
            bool traps = b == 0 || (!t.is_unsigned && t.size == 4 && a == -0x7FFFFFFF - 1 && b == -1);
            if (traps) {
              EXPECT_EQ(r.interrupt, 0) << r.error << " ok " << r.ok;
              continue;
            }
            ASSERT_TRUE(r.ok) << r.error << " interrupt " << r.interrupt << " code " << last_code;
            int64_t expect = is_div ? a / b : a % b;  // truncating, as the Pascal operators
            EXPECT_EQ(as_value(t, r.regs[0]), as_value(t, static_cast<uint64_t>(expect)));
            ++runs;
          }
      }
    }
  }
  EXPECT_GT(runs, 300);
}

// Signed and unsigned rows share a case because the operands arrive as int64_t values that already
// carry their sign. The row's signedness matters only to the generated code, which has to test
// different flags.
bool relation(uint8_t row, int64_t a, int64_t b) {
  switch (row) {
    case JR_E: return a == b;
    case JR_NE: return a != b;
    case JR_L: case JR_B: return a < b;
    case JR_LE: case JR_BE: return a <= b;
    case JR_G: case JR_A: return a > b;
    case JR_GE: case JR_AE: return a >= b;
  }
  return false;
}

// Every relation on every size: memory with memory, memory with a
// constant on either side; the SETcc value of the flags result.
TEST_F(orvpc_codegen_int, comparisons_on_every_size_as_values) {
  const uint8_t signed_rows[] = {JR_E, JR_NE, JR_L, JR_LE, JR_G, JR_GE};
  const uint8_t unsigned_rows[] = {JR_E, JR_NE, JR_B, JR_BE, JR_A, JR_AE};
  for (const IntType& t : int_types) {
    EntryRef type = ty(t.system);
    std::vector<uint64_t> all = sample_bits(t.size);
    // For signed types the same patterns mean 0, 1, -1, the highest and the lowest value; for
    // SHORTINT the last three are -1, 127 and -128. A signed type compared with an unsigned row
    // would fail here, since -1 would rank above 1.
    const std::vector<uint64_t> values = {all[0], all[1], all[2], all[4], all[5]};  // 0, 1, max, mid, mid + 1
    for (uint8_t row : t.is_unsigned ? unsigned_rows : signed_rows)
      for (uint64_t ab : values)
        for (uint64_t bb : values)
          for (int form = 0; form < 3; ++form) {
            // Form 0 has both operands in memory, form 1 a constant on the right and form 2 a
            // constant on the left. With the constant on the left, an implementation that
            // exchanges the operands must also mirror the relation: 1 < x becomes x > 1.
            int64_t av = as_value(t, ab), bv = as_value(t, bb);
            expr a = form == 2 ? k(static_cast<int32_t>(av), type) : global(type, 0);
            expr b = form == 1 ? k(static_cast<int32_t>(bv), type) : global(type, 8);
            CpuResult r = eval(cmp(row, a, b), t, ab, bb);
            SCOPED_TRACE(testing::Message() << "row " << int(row) << " size " << t.size << " form " << form << " "
                                            << av << " ? " << bv);
            ASSERT_TRUE(r.ok) << r.error << " code " << last_code;
            // The boolean is one byte, so only AL is checked.
            EXPECT_EQ(r.regs[0] & 0xFF, relation(row, av, bv) ? 1u : 0u) << last_code;
          }
  }
}

// A signed operand against an unsigned one, in both orders.
TEST_F(orvpc_codegen_int, mixed_sign_comparisons) {
  const uint8_t rows[] = {JR_E, JR_NE, JR_L, JR_LE, JR_G, JR_GE};
  // The expected answer is the mathematical one. -1 and 0xFFFFFFFF share one 32-bit pattern but
  // must compare as different, with -1 the smaller, so neither a plain signed nor a plain unsigned
  // 32-bit compare passes every pair.
  const int64_t signed_values[] = {0, 1, -1, 5, -0x7FFFFFFF - 1, 0x7FFFFFFF};
  const int64_t unsigned_values[] = {0, 1, 5, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
  EntryRef li = ty(sys::LONGINT), dw = ty(sys::DWORD);
  for (uint8_t row : rows)
    for (int64_t sv : signed_values)
      for (int64_t uv : unsigned_values)
        for (bool signed_first : {true, false}) {
          // The offset follows the operand's position, not its type, because eval stores the first
          // operand at 0 and the second at 8.
          expr a = signed_first ? global(li, 0) : global(dw, 0);
          expr b = signed_first ? global(dw, 8) : global(li, 8);
          int64_t av = signed_first ? sv : uv, bv = signed_first ? uv : sv;
          CpuResult r = eval(cmp(row, a, b, expr_tag::OP_CMP_MIXED), int_types[4], static_cast<uint64_t>(av),
                             static_cast<uint64_t>(bv));
          SCOPED_TRACE(testing::Message() << "row " << int(row) << " " << av << " ? " << bv);
          ASSERT_TRUE(r.ok) << r.error;
          EXPECT_EQ(r.regs[0] & 0xFF, relation(row, av, bv) ? 1u : 0u) << last_code;
        }
}

// Short-circuit AND, OR and NOT as jumps to a label on true and as 0/1
// values, over every combination of three comparison results.
TEST_F(orvpc_codegen_int, short_circuit_conditions) {
  EntryRef li = ty(sys::LONGINT), bb = ty(sys::BYTEBOOL);
  for (int shape = 0; shape < 6; ++shape)
    for (int bits = 0; bits < 8; ++bits)
      for (bool as_jump : {false, true}) {
        // c0 = g0 < g1, c1 = g2 = 0, c2 = byte boolean g3
        expr c0 = cmp(JR_L, global(li, 0), global(li, 4));
        expr c1 = cmp(JR_E, global(li, 8), k(0, li));
        expr c2 = global(bb, 12);
        bool v0 = bits & 1, v1 = bits & 2, v2 = bits & 4;
        expr e;
        bool expect;
        switch (shape) {
          case 0: e = bin(expr_tag::OP_AND_LOG, bb, c0, c1); expect = v0 && v1; break;
          case 1: e = bin(expr_tag::OP_OR_LOG, bb, c0, c1); expect = v0 || v1; break;
          case 2: e = un(expr_tag::OP_NOT_LOG, bb, bin(expr_tag::OP_AND_LOG, bb, c0, c2)); expect = !(v0 && v2); break;
          // Nesting OR inside AND means that a true c0 settles only the inner operator: control
          // must go on to test c2 instead of jumping straight to the final true label.
          case 3: e = bin(expr_tag::OP_AND_LOG, bb, bin(expr_tag::OP_OR_LOG, bb, c0, c1), un(expr_tag::OP_NOT_LOG, bb, c2));
                  expect = (v0 || v1) && !v2; break;
          case 4: e = bin(expr_tag::OP_OR_LOG, bb, bin(expr_tag::OP_AND_LOG, bb, c0, c1), c2); expect = (v0 && v1) || v2; break;
          default: e = un(expr_tag::OP_NOT_LOG, bb, bin(expr_tag::OP_OR_LOG, bb, un(expr_tag::OP_NOT_LOG, bb, c0), c2));
                   expect = v0 && !v2; break;
        }
        // In jump form, a true condition goes to yes and a false one falls through. The
        // fall-through path loads 0 and returns with the RET byte 0xC3; without it, execution
        // would run on into the label and replace the 0 with 1.
        Built built = as_jump ? build([&](ExprGen& eg, CodeGen& g) {
          uint32_t yes = g.jumps.label_new();
          eg.gen_condition_jumps(e, true, yes);
          g.emit.emit_mov_reg_value(x86::EAX, value_const(0), 2);
          g.code.reserve(1);
          g.code.put8(0xC3);
          g.jumps.label_define(yes);
          g.emit.emit_mov_reg_value(x86::EAX, value_const(1), 2);
          g.anst.check_codegen_idle();
        }) : build_value(e);
        cpu().write32(CpuLayout::globals + 0, v0 ? 1 : 5);
        cpu().write32(CpuLayout::globals + 4, 3);
        cpu().write32(CpuLayout::globals + 8, v1 ? 0 : 9);
        cpu().write32(CpuLayout::globals + 12, v2 ? 1 : 0);
        CpuResult r = run(built);
        SCOPED_TRACE(testing::Message() << "shape " << shape << " bits " << bits << " jump " << as_jump);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.regs[0] & 0xFF, expect ? 1u : 0u) << last_code;
      }
}

// Shift counts in a variable stay in ECX while the left operand, which
// needs registers of its own, is evaluated after them.
TEST_F(orvpc_codegen_int, shifts_keep_their_count_in_ecx) {
  EntryRef dw = ty(sys::DWORD);
  // With x = 1 the left operand is 3 + (1 xor 0x0F0F) = 3 + 3854 = 3857, so a count of 5 gives
  // 123424 for SHL and 120 for SHR. Counts stay below 32 because the host's shift of a uint32_t is
  // undefined from there on.
  const uint32_t xs[] = {1, 0x80000001, 0x12345678, 0xFFFFFFFF};
  for (bool left : {true, false})
    for (uint32_t x : xs)
      for (uint32_t n : {0u, 1u, 5u, 31u}) {
        // (g0 * g4 + (g0 xor g12)) shl/shr g8, the count weighed lighter than the left operand
        expr lhs = bin(expr_tag::OP_ADD, dw, bin(expr_tag::OP_MUL, dw, global(dw, 0), global(dw, 4)),
                       bin(expr_tag::OP_XOR, dw, global(dw, 0), global(dw, 12)));
        expr e = bin(left ? expr_tag::OP_SHL : expr_tag::OP_SHR, dw, lhs, global(dw, 8));
        Built built = build_value(e);
        cpu().write32(CpuLayout::globals + 0, x);
        cpu().write32(CpuLayout::globals + 4, 3);
        cpu().write32(CpuLayout::globals + 8, n);
        cpu().write32(CpuLayout::globals + 12, 0x0F0F);
        CpuResult r = run(built);
        uint32_t v = x * 3 + (x ^ 0x0F0Fu);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.regs[0], left ? v << n : v >> n) << last_code;
      }
}

// Unsigned MUL whose factor arrives in EDX (a MOD result) and trees deep
// enough to spill: values, never an internal assertion.
TEST_F(orvpc_codegen_int, register_pressure_spills_instead_of_asserting) {
  EntryRef dw = ty(sys::DWORD), li = ty(sys::LONGINT);
  // Maps a slot number to its 4-byte global, matching the loop that stores in[i] at globals + 4 *
  // i.
  auto g = [&](EntryRef t, uint32_t i) { return global(t, 4 * i); };
  const uint32_t in[8] = {7, 100, 13, 5, 0xFFFF, 3, 0x1234567, 9};
  for (int shape = 0; shape < 3; ++shape) {
    expr e;
    uint32_t expect;
    if (shape == 0) {
      // DIV leaves the remainder in EDX, and MUL overwrites both EDX and EAX, so the factor must
      // be consumed or moved before it is lost. Here 100 mod 13 = 9, and 7 * 9 = 63.
      e = bin(expr_tag::OP_MUL, dw, g(dw, 0), bin(expr_tag::OP_MOD, dw, g(dw, 1), g(dw, 2)));
      expect = in[0] * (in[1] % in[2]);
    } else if (shape == 1) {
      // MOD, DIV and both multiplications compete for EAX and EDX while earlier results are still
      // needed. The values are 5 * 65535 = 327675 and 4 * 21845 = 87380, together 415055.
      e = bin(expr_tag::OP_ADD, dw, bin(expr_tag::OP_MUL, dw, g(dw, 3), g(dw, 4)),
              bin(expr_tag::OP_MUL, dw, bin(expr_tag::OP_MOD, dw, g(dw, 6), g(dw, 7)),
                  bin(expr_tag::OP_DIV, dw, g(dw, 4), g(dw, 5))));
      expect = in[3] * in[4] + (in[6] % in[7]) * (in[4] / in[5]);
    } else {
      // ((a+b)*(c-d)) xor ((e*f) + ((g div h) - (a and e))) on LONGINT, many live values
      expr left = bin(expr_tag::OP_MUL, li, bin(expr_tag::OP_ADD, li, g(li, 0), g(li, 1)),
                      bin(expr_tag::OP_SUB, li, g(li, 2), g(li, 3)));
      expr right = bin(expr_tag::OP_ADD, li, bin(expr_tag::OP_MUL, li, g(li, 4), g(li, 5)),
                       bin(expr_tag::OP_SUB, li, bin(expr_tag::OP_DIV, li, g(li, 6), g(li, 7)),
                           bin(expr_tag::OP_AND, li, g(li, 0), g(li, 4))));
      e = bin(expr_tag::OP_XOR, li, left, right);
      // The inputs keep every intermediate value positive and below 2^31, so this unsigned host
      // arithmetic agrees with the signed LONGINT code: 107 * 8 = 856, 196605 + (2120971 - 7) =
      // 2317569, and their XOR is 2317913. Larger inputs could make the two disagree, for instance
      // in the division.
      expect = ((in[0] + in[1]) * (in[2] - in[3])) ^ ((in[4] * in[5]) + ((in[6] / in[7]) - (in[0] & in[4])));
    }
    Built built = build_value(e);
    for (uint32_t i = 0; i < 8; ++i) cpu().write32(CpuLayout::globals + 4 * i, in[i]);
    CpuResult r = run(built);
    SCOPED_TRACE(testing::Message() << "shape " << shape);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.regs[0], expect) << last_code;
  }
}

}  // namespace
}  // namespace orvpc
