// Constant folding: primitives and their flags, mixed comparisons, real
// division by zero, integer result types, overflow messages under Q, sets.
#include <gtest/gtest.h>

#include <bitset>

#include "frontend/const_fold.h"
#include "image_fixture.h"

namespace orvpc {
namespace {

// The operands and the result are raw 32-bit patterns, so one row type serves signed and unsigned
// folds. The failure field is the overflow expected for the fold's own signedness. The other_fit
// field matters most after a failure, where it tells that the result is usable in the other
// signedness.
struct FoldCase {
  const char* name;
  fold_fn fn;
  uint32_t a, b, result;
  bool failure, other_fit;
};

TEST(orvpc_frontend_fold, PrimitivesAndTheirFlags) {
  // 0x7FFFFFFF + 1 overflows as signed, yet 0x80000000 is right as unsigned, so other_fit is true.
  // 3 - 5 borrows to 0xFFFFFFFE, which reads as -2, while 1 - 0xFFFFFFFF leaves 2 and fits neither
  // way. Division and modulo by zero hand back the dividend, as does the smallest integer by -1.
  // Signed division truncates: -7 by 2 gives -3, remainder -1.
  const FoldCase cases[] = {
      {"add_u carry", fold_add_unsigned, 0xFFFFFFFF, 1, 0, true, false},
      {"add_u", fold_add_unsigned, 7, 8, 15, false, false},
      {"add_s overflow, no carry", fold_add_signed, 0x7FFFFFFF, 1, 0x80000000, true, true},
      {"add_s overflow with carry", fold_add_signed, 0x80000000, 0x80000000, 0, true, false},
      {"add_s -1 + 1", fold_add_signed, 0xFFFFFFFF, 1, 0, false, false},
      {"sub_u borrow to -2", fold_sub_unsigned, 3, 5, 0xFFFFFFFE, true, true},
      {"sub_u borrow to a large value", fold_sub_unsigned, 0, 0x80000000, 0x80000000, true, true},
      {"sub_u borrow positive", fold_sub_unsigned, 1, 0xFFFFFFFF, 2, true, false},
      {"sub_s overflow", fold_sub_signed, 0x80000000, 1, 0x7FFFFFFF, true, true},
      {"sub_s", fold_sub_signed, 5, 3, 2, false, true},
      {"mul_s overflow fits unsigned", fold_mul_signed, 0x10000, 0x8000, 0x80000000, true, true},
      {"mul_s overflow", fold_mul_signed, 0x10000, 0x10000, 0, true, false},
      {"mul_s negative", fold_mul_signed, 0xFFFFFFFE, 3, 0xFFFFFFFA, false, false},
      {"mul_u overflow", fold_mul_unsigned, 0x10000, 0x10000, 0, true, false},
      {"div_s truncates", fold_div_signed, 0xFFFFFFF9, 2, 0xFFFFFFFD, false, false},
      {"div_s min by -1", fold_div_signed, 0x80000000, 0xFFFFFFFF, 0x80000000, true, false},
      {"div_s by 0", fold_div_signed, 12, 0, 12, true, false},
      {"div_u", fold_div_unsigned, 0xFFFFFFFF, 10, 429496729, false, false},
      {"mod_u", fold_mod_unsigned, 0xFFFFFFFF, 10, 5, false, false},
      {"mod_s sign of dividend", fold_mod_signed, 0xFFFFFFF9, 2, 0xFFFFFFFF, false, false},
      {"mod_s min by -1", fold_mod_signed, 0x80000000, 0xFFFFFFFF, 0x80000000, true, false},
      {"mod_u by 0", fold_mod_unsigned, 9, 0, 9, true, false},
      {"shl by 33", fold_shl, 1, 33, 2, false, false},
      {"shr logical", fold_shr, 0x80000000, 31, 1, false, false},
      {"xor", fold_xor, 0xF0F0, 0xFF00, 0x0FF0, false, false},
  };
  for (const FoldCase& c : cases) {
    // The value 9 equals neither true nor false, so a fold that leaves a flag unwritten fails here
    // instead of passing on what the previous row left.
    fold_flags = {9, 9};
    EXPECT_EQ(c.fn(c.a, c.b), c.result) << c.name;
    EXPECT_EQ(fold_flags.failure, c.failure) << c.name;
    EXPECT_EQ(fold_flags.other_fit, c.other_fit) << c.name;
  }
}

// Eight values on both sides under four signedness pairs give 256 combinations, and the six
// comparisons are checked on each.
TEST(orvpc_frontend_fold, MixedComparisonsAgreeWithWideArithmetic) {
  // The values crowd around the two places where signed and unsigned order part: 0x7FFFFFFF
  // against 0x80000000, and zero against 0xFFFFFFFF.
  const uint32_t values[] = {0, 1, 5, 10, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFE, 0xFFFFFFFF};
  for (bool au : {false, true})
    for (bool bu : {false, true})
      for (uint32_t a : values)
        for (uint32_t b : values) {
          // A 64-bit signed integer holds both 32-bit ranges exactly, so the plain comparison of x
          // and y is the reference. The pattern 0xFFFFFFFF becomes -1 when signed and 4294967295
          // when unsigned; the signed one is below an unsigned 0, which a comparison of the raw
          // bits would deny.
          int64_t x = au ? int64_t(a) : int64_t(int32_t(a));
          int64_t y = bu ? int64_t(b) : int64_t(int32_t(b));
          SCOPED_TRACE(::testing::Message() << au << bu << " " << x << " " << y);
          EXPECT_EQ(cmp_lt_mixed(au, bu, a, b), x < y);
          EXPECT_EQ(cmp_gt_mixed(au, bu, a, b), x > y);
          EXPECT_EQ(cmp_le_mixed(au, bu, a, b), x <= y);
          EXPECT_EQ(cmp_ge_mixed(au, bu, a, b), x >= y);
          EXPECT_EQ(cmp_eq_mixed(au, bu, a, b), x == y);
          EXPECT_EQ(cmp_ne_mixed(au, bu, a, b), x != y);
        }
}

// The fold reports through a global pointer and returns 0.0 instead of an infinity.
TEST(orvpc_frontend_fold, RealDivisionByZeroLeavesItsMessage) {
  // Negative zero compares equal to zero but has another bit pattern, so a test on the bits would
  // miss it.
  for (double zero : {0.0, -0.0}) {
    // The pointer keeps its value between calls. Without this reset the second round could pass on
    // the message of the first.
    real_fold_message = nullptr;
    EXPECT_EQ(fold_real_div(1.0, zero), 0.0);
    ASSERT_NE(real_fold_message, nullptr);
    EXPECT_STREQ(real_fold_message, "division by zero");
  }
  real_fold_message = nullptr;
  EXPECT_EQ(fold_real_div(1.0, 4.0), 0.25);
  EXPECT_EQ(real_fold_message, nullptr);
}

// A constant takes the narrow type of the wanted size if its value fits there, else the 32-bit
// type of the same signedness. With size 1, unsigned 255 is a BYTE, but signed 256 becomes LONGINT
// and unsigned -129 becomes DWORD.
TEST(orvpc_frontend_fold, ConstantTypesBySizeAndRange) {
  struct {
    bool u;
    int32_t v;
    uint32_t size, type;
  } cases[] = {
      {true, 255, 1, sys::BYTE},      {false, -128, 1, sys::SHORTINT}, {false, 256, 1, sys::LONGINT},
      {true, -129, 1, sys::DWORD},    {true, 65535, 2, sys::WORD},     {false, -32768, 2, sys::SMALLINT},
      {false, 65536, 2, sys::LONGINT}, {true, 3, 4, sys::DWORD},       {false, 3, 4, sys::LONGINT},
  };
  for (auto& c : cases) EXPECT_EQ(int_const_type(c.u, c.v, c.size), c.type) << c.v << "/" << c.size;
}

// Nodes need an open image for their type references, so these tests run in one named SYSTEM. The
// scanner switches are shared state that a test may change, hence the save and restore around each
// test.
class orvpc_frontend_fold_nodes : public test::ImageFixture {
 protected:
  void SetUp() override {
    ImageFixture::SetUp();
    start_image("SYSTEM");
    saved_ = scan().switches;
  }
  void TearDown() override {
    scan().switches = saved_;
    ImageFixture::TearDown();
  }
  // The default position 7 lets a test give the left operand another one and see which of the two
  // a message carries.
  expr c(int32_t v, uint32_t type, uint32_t coor = 7) { return expr_new_int_const(v, type, coor); }
  // A variable node has no value at compile time, so an operator that takes it cannot be folded.
  expr var(uint32_t type) {
    return expr_new_node(expr_tag::VAR, EXPR_LVALUE, system_ref(type), 3, 3);
  }
  uint32_t saved_ = 0;
};

// With FOLD_KEEP_SIZE a constant that fits the variable's type does not widen it: $0F leaves BYTE,
// while $100 does not fit and gives DWORD. Without the flag, DWORD survives a constant 1 but gives
// way to a signed variable or a negative constant.
TEST_F(orvpc_frontend_fold_nodes, ResultTypesOfIntegerOperators) {
  struct {
    const char* name;
    uint32_t flags;
    expr left, right;
    uint32_t type;
  } cases[] = {
      {"b AND $0F", FOLD_KEEP_SIZE, var(sys::BYTE), c(0x0F, sys::LONGINT), sys::BYTE},
      {"b AND $100", FOLD_KEEP_SIZE, var(sys::BYTE), c(0x100, sys::LONGINT), sys::DWORD},
      {"i AND 3", FOLD_KEEP_SIZE, var(sys::SMALLINT), c(3, sys::LONGINT), sys::SMALLINT},
      {"3 AND b", FOLD_KEEP_SIZE, c(3, sys::LONGINT), var(sys::BYTE), sys::BYTE},
      {"d + 1", 0, var(sys::DWORD), c(1, sys::LONGINT), sys::DWORD},
      {"d + -1", 0, var(sys::DWORD), c(-1, sys::SHORTINT), sys::SHORTINT},
      {"d + d", 0, var(sys::DWORD), var(sys::DWORD), sys::DWORD},
      {"d + i", 0, var(sys::DWORD), var(sys::LONGINT), sys::LONGINT},
      {"1 + i", 0, c(1, sys::LONGINT), var(sys::LONGINT), sys::LONGINT},
  };
  for (auto& k : cases) EXPECT_EQ(int_result_type(k.flags, k.left, k.right), system_ref(k.type)) << k.name;
}

// An overflow that fits the other signedness changes the result type silently, even with Q on:
// maxint + 1 becomes a DWORD. One that fits neither is reported, as an error under Q and as a
// milder message otherwise, and the node still becomes a constant.
TEST_F(orvpc_frontend_fold_nodes, FoldingOverflowFollowsSwitchQ) {
  struct {
    const char* name;
    uint32_t type;
    int32_t a, b;
    fold_fn u, s;
    bool q;
    uint32_t value, result_type;
    const char* message;  // nullptr: none
    bool is_error;
  } cases[] = {
      {"maxint + 1", sys::LONGINT, 0x7FFFFFFF, 1, fold_add_unsigned, fold_add_signed, true, 0x80000000,
       sys::DWORD, nullptr, false},
      {"dword max + 1", sys::DWORD, -1, 1, fold_add_unsigned, fold_add_signed, false, 0, sys::DWORD,
       "unsigned integer overflow", false},
      {"dword 3 - 5", sys::DWORD, 3, 5, fold_sub_unsigned, fold_sub_signed, true, 0xFFFFFFFE, sys::LONGINT,
       nullptr, false},
      {"min div -1, Q on", sys::LONGINT, INT32_MIN, -1, fold_div_unsigned, fold_div_signed, true,
       0x80000000, sys::LONGINT, "integer overflow", true},
      {"mod 0, Q off", sys::LONGINT, 17, 0, fold_mod_unsigned, fold_mod_signed, false, 17, sys::LONGINT,
       "integer overflow", false},
  };
  for (auto& k : cases) {
    // The sink gathers messages over all rows, and the count of one below holds only if it starts
    // empty.
    sink_.messages.clear();
    scan().switches = k.q ? (saved_ | scan_sw::Q) : (saved_ & ~scan_sw::Q);
    // OP_ADD is passed even for the subtraction, division and modulo rows. The arithmetic comes
    // from the two functions, and the tag would show only if a node were built.
    expr n = expr_fold_int_binop(system_ref(k.type), expr_tag::OP_ADD, c(k.a, k.type, 11), c(k.b, k.type), k.u,
                                 k.s);
    ASSERT_EQ(expr_tag_of(n), expr_tag::CONST) << k.name;
    EXPECT_EQ(expr_const_value_as_int(n), k.value) << k.name;
    EXPECT_EQ(expr_type(n), system_ref(k.result_type)) << k.name;
    if (!k.message) {
      EXPECT_TRUE(sink_.messages.empty()) << k.name;
      continue;
    }
    ASSERT_EQ(sink_.messages.size(), 1u) << k.name;
    EXPECT_EQ(sink_.messages[0].text, k.message) << k.name;
    EXPECT_EQ(sink_.messages[0].is_error, k.is_error) << k.name;
    // Position 11 belongs to the left operand; the right one has the default 7.
    EXPECT_EQ(sink_.messages[0].pos, 11u) << k.name;
  }
}

TEST_F(orvpc_frontend_fold_nodes, NonConstantOperandsBuildTheNode) {
  expr l = var(sys::LONGINT), r = c(2, sys::LONGINT);
  expr n = expr_fold_int_binop(system_ref(sys::LONGINT), expr_tag::OP_MUL, l, r, fold_mul_unsigned,
                               fold_mul_signed);
  EXPECT_EQ(expr_tag_of(n), expr_tag::OP_MUL);
  EXPECT_EQ(expr_a(n), l);
  EXPECT_EQ(expr_b(n), r);
  // The new node stands at the position of its left operand, not at that of the constant on the
  // right.
  EXPECT_EQ(expr_coor(n), expr_coor(l));
}

// A count of 33 acts as 1, so 1 becomes 2. The shift right of a WORD constant, 256 by 4, gives 16
// and widens the type to DWORD.
TEST_F(orvpc_frontend_fold_nodes, ShiftsFoldByCountModulo32) {
  expr n = fold_const_shift(expr_tag::OP_SHL, c(1, sys::LONGINT), c(33, sys::LONGINT));
  EXPECT_EQ(expr_const_value_as_int(n), 2u);
  EXPECT_EQ(expr_type(n), system_ref(sys::LONGINT));
  n = fold_const_shift(expr_tag::OP_SHR, c(256, sys::WORD), c(4, sys::LONGINT));
  EXPECT_EQ(expr_const_value_as_int(n), 16u);
  EXPECT_EQ(expr_type(n), system_ref(sys::DWORD));
}

TEST(orvpc_frontend_fold, SetFoldsAgreeWithBitsets) {
  // Element n lies in byte n / 8 at bit n % 8, lowest bit first: 9 is bit 1 of byte 1, and 255 is
  // bit 7 of byte 31.
  auto bytes_of = [](const std::bitset<256>& s, uint8_t out[32]) {
    for (int i = 0; i < 32; ++i) {
      // Bits are only or-ed in, and the want buffer is used three times, so old bits must go
      // first.
      out[i] = 0;
      for (int j = 0; j < 8; ++j) out[i] |= s[i * 8 + j] << j;
    }
  };
  std::bitset<256> a, b;
  // The sets share 2 and 200, so the union is 1, 2, 3, 9, 200, 255, the difference 1, 9 and the
  // intersection 2, 200.
  for (int i : {1, 2, 9, 200}) a.set(i);
  for (int i : {2, 3, 200, 255}) b.set(i);
  uint8_t ab[32], bb[32], out[32], want[32];
  bytes_of(a, ab);
  bytes_of(b, bb);
  fold_set_bytes(expr_tag::SET_ADD, ab, bb, out);
  bytes_of(a | b, want);
  EXPECT_EQ(0, memcmp(out, want, 32));
  fold_set_bytes(expr_tag::SET_SUB, ab, bb, out);
  bytes_of(a & ~b, want);
  EXPECT_EQ(0, memcmp(out, want, 32));
  fold_set_bytes(expr_tag::SET_MUL, ab, bb, out);
  bytes_of(a & b, want);
  EXPECT_EQ(0, memcmp(out, want, 32));

  std::bitset<256> sub, super;
  for (int i = 1; i <= 3; ++i) sub.set(i);
  for (int i = 0; i <= 5; ++i) super.set(i);
  uint8_t sb[32], pb[32];
  bytes_of(sub, sb);
  bytes_of(super, pb);
  // SET_LE asks whether the left set is contained in the right one: 1..3 lies within 0..5, but not
  // the other way round.
  EXPECT_TRUE(fold_set_compare(expr_tag::SET_LE, sb, pb));
  EXPECT_FALSE(fold_set_compare(expr_tag::SET_GE, sb, pb));
  EXPECT_TRUE(fold_set_compare(expr_tag::SET_GE, pb, sb));
  EXPECT_TRUE(fold_set_compare(expr_tag::SET_NE, sb, pb));
  EXPECT_TRUE(fold_set_compare(expr_tag::SET_EQ, sb, sb));
}

}  // namespace
}  // namespace orvpc
