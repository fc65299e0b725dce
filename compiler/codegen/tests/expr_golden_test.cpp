// Byte sequences of the code generator for the forms that have one
// exact encoding: operators, overflow checks, conditions, indexing,
// display access, range checks and FPU sequences.
#include <functional>

#include "expr_fixture.h"

namespace orvpc {
namespace {

using namespace test;
using Bytes = std::vector<uint8_t>;

// A table pairs small expression trees with the exact bytes the generator must produce for them.
// The single test walks the table: it sets the switches, lets the row build its tree and generate
// a fresh routine, then compares code and constant data as hex text. Nothing runs on the emulator,
// and the comparison uses the bytes before fixups are resolved, so operands show block offsets
// rather than addresses. The rows share one fixture and image, so the test resets switches and
// nesting level before each.
struct Golden {
  const char* name;
  uint32_t switches;  // Q, R
  // Receives the base class; rows that need the helpers below cast it down, which holds because
  // the test passes an orvpc_codegen_golden object.
  std::function<Built(ExprFixture&)> build;
  Bytes code;  // the whole routine, RET included, fixup fields holding their addends
  // Compared even when a row omits it, so a case that unexpectedly emits constants fails.
  Bytes data = {};
};

class orvpc_codegen_golden : public ExprFixture {
 public:
  // Generates e and pops it: the bytes of the expression alone.
  Built expression_only(expr e) {
    return build([&](ExprGen& eg, CodeGen& g) {
      eg.gen_expr(e);
      // Adds FSTP ST(0) (DD D8) for a real result, as at the end of real_ops_and_discard; the
      // integer rows show no extra bytes.
      eg.discard_fpu_value();
      g.anst.pop_values(1);
    });
  }
  // Uses gen_expr_dispatch, which leaves a comparison in the CPU flags, where gen_expr turns it
  // into a byte with SETcc (see compare_as_value_setcc). The expected row is the one after any
  // operand swap.
  Built flags_only(expr e, uint8_t expect_row) {
    return build([&](ExprGen& eg, CodeGen& g) {
      eg.gen_expr_dispatch(e);
      EXPECT_EQ(g.anst.top().tag, VAL_TAG_FLAGS);
      // For a flags value offs holds the condition row, not an address.
      EXPECT_EQ(g.anst.top().offs, expect_row);
      g.anst.pop_values(1);
    });
  }
  EntryRef dw() { return ty(sys::DWORD); }
};

// The lambdas run only inside the test, after SetUp has created the image their nodes live in. The
// final C3 of each row is the RET that build appends.
const Golden golden_cases[] = {
    {"inc_signed", 0, [](ExprFixture& f) {
       auto& g = static_cast<orvpc_codegen_golden&>(f);
       return g.expression_only(g.bin(expr_tag::OP_ADD, g.li(), g.global(g.li(), 0x10), g.k(1, g.li())));
     }, {0xA1, 0x10, 0, 0, 0, 0xFF, 0xC0, 0xC3}},
    {"inc_signed_q_into", sw::Q, [](ExprFixture& f) {
       auto& g = static_cast<orvpc_codegen_golden&>(f);
       // INC sets the overflow flag, so signed code keeps the short form and only adds INTO (CE).
       return g.expression_only(g.bin(expr_tag::OP_ADD, g.li(), g.global(g.li(), 0x10), g.k(1, g.li())));
     }, {0xA1, 0x10, 0, 0, 0, 0xFF, 0xC0, 0xCE, 0xC3}},
    {"add_unsigned_q_jae_int4", sw::Q, [](ExprFixture& f) {
       auto& g = static_cast<orvpc_codegen_golden&>(f);
       // Unsigned overflow shows in the carry flag, which INC leaves unchanged. Hence ADD EAX, 1,
       // then JAE over the two bytes of INT 4.
       return g.expression_only(g.bin(expr_tag::OP_ADD, g.dw(), g.global(g.dw(), 0x10), g.k(1, g.dw())));
     }, {0xA1, 0x10, 0, 0, 0, 0x83, 0xC0, 0x01, 0x73, 0x02, 0xCD, 0x04, 0xC3}},
    {"imul_imm8", 0, [](ExprFixture& f) {
       auto& g = static_cast<orvpc_codegen_golden&>(f);
       // 10 fits a signed byte, so the 6B form is used; 1000 in the next row (E8 03 00 00) needs
       // the 69 form with four bytes.
       return g.expression_only(g.bin(expr_tag::OP_MUL, g.li(), g.global(g.li(), 0), g.k(10, g.li())));
     }, {0xA1, 0, 0, 0, 0, 0x6B, 0xC0, 0x0A, 0xC3}},
    {"imul_imm32", 0, [](ExprFixture& f) {
       auto& g = static_cast<orvpc_codegen_golden&>(f);
       return g.expression_only(g.bin(expr_tag::OP_MUL, g.li(), g.global(g.li(), 0), g.k(1000, g.li())));
     }, {0xA1, 0, 0, 0, 0, 0x69, 0xC0, 0xE8, 0x03, 0, 0, 0xC3}},
    {"unsigned_div_8_shr", 0, [](ExprFixture& f) {
       auto& g = static_cast<orvpc_codegen_golden&>(f);
       // 8 is 2^3, so the unsigned quotient is SHR EAX, 3 and the remainder in the next row is AND
       // EAX, 7.
       return g.expression_only(g.bin(expr_tag::OP_DIV, g.dw(), g.global(g.dw(), 0), g.k(8, g.dw())));
     }, {0xA1, 0, 0, 0, 0, 0xC1, 0xE8, 0x03, 0xC3}},
    {"unsigned_mod_8_and", 0, [](ExprFixture& f) {
       auto& g = static_cast<orvpc_codegen_golden&>(f);
       return g.expression_only(g.bin(expr_tag::OP_MOD, g.dw(), g.global(g.dw(), 0), g.k(8, g.dw())));
     }, {0xA1, 0, 0, 0, 0, 0x83, 0xE0, 0x07, 0xC3}},
    // The divisor in EDI (mask EBX, ECX, ESI, EDI), then CDQ; IDIV EDI.
    {"signed_div_8_cdq_idiv", 0, [](ExprFixture& f) {
       auto& g = static_cast<orvpc_codegen_golden&>(f);
       // A plain arithmetic shift would round down, giving -1 for -1 div 8, where IDIV truncates
       // to 0. IDIV takes no immediate, so the 8 goes to the data block and is loaded from there;
       // EAX and EDX are taken by the dividend.
       return g.expression_only(g.bin(expr_tag::OP_DIV, g.li(), g.global(g.li(), 0), g.k(8, g.li())));
     }, {0x8B, 0x3D, 0, 0, 0, 0, 0xA1, 0, 0, 0, 0, 0x99, 0xF7, 0xFF, 0xC3}, {8, 0, 0, 0}},
    {"register_equals_zero_test", 0, [](ExprFixture& f) {
       auto& g = static_cast<orvpc_codegen_golden&>(f);
       expr sum = g.bin(expr_tag::OP_ADD, g.li(), g.global(g.li(), 0), g.global(g.li(), 4));
       return g.flags_only(g.cmp(JR_E, sum, g.k(0, g.li())), JR_E);
     }, {0xA1, 0, 0, 0, 0, 0x03, 0x05, 4, 0, 0, 0, 0x85, 0xC0, 0xC3}},
    {"zero_less_than_register_g_row", 0, [](ExprFixture& f) {
       auto& g = static_cast<orvpc_codegen_golden&>(f);
       expr sum = g.bin(expr_tag::OP_ADD, g.li(), g.global(g.li(), 0), g.global(g.li(), 4));
       // TEST EAX, EAX compares the register with zero, so the operands change sides: 0 < sum
       // becomes sum > 0, and the row JR_L becomes JR_G.
       return g.flags_only(g.cmp(JR_L, g.k(0, g.li()), sum), JR_G);
     }, {0xA1, 0, 0, 0, 0, 0x03, 0x05, 4, 0, 0, 0, 0x85, 0xC0, 0xC3}},
    // Equal weights: a first, then CMP [b], EAX with the swapped row (b > a).
    {"compare_as_value_setcc", 0, [](ExprFixture& f) {
       auto& g = static_cast<orvpc_codegen_golden&>(f);
       return g.expression_only(g.cmp(JR_L, g.global(g.li(), 0), g.global(g.li(), 4)));
     }, {0xA1, 0, 0, 0, 0, 0x39, 0x05, 4, 0, 0, 0, 0x0F, 0x9F, 0xC0, 0xC3}},
    {"iabs_test_jge_neg", 0, [](ExprFixture& f) {
       auto& g = static_cast<orvpc_codegen_golden&>(f);
       return g.expression_only(g.un(expr_tag::IABS, g.li(), g.global(g.li(), 0)));
     }, {0xA1, 0, 0, 0, 0, 0x85, 0xC0, 0x7D, 0x02, 0xF7, 0xD8, 0xC3}},
    // BYTE is based on LONGINT: the value is widened to 4 bytes before INC.
    {"succ_unsigned_byte_q", sw::Q, [](ExprFixture& f) {
       auto& g = static_cast<orvpc_codegen_golden&>(f);
       // INC does not touch carry, so the check looks at the zero flag: an unsigned increment
       // gives 0 only when it wraps. JNE then skips INT 4.
       return g.expression_only(g.un(expr_tag::SUCC, g.ty(sys::BYTE), g.global(g.ty(sys::BYTE), 0)));
     }, {0x0F, 0xB6, 0x05, 0, 0, 0, 0, 0xFF, 0xC0, 0x75, 0x02, 0xCD, 0x04, 0xC3}},
    {"product_before_sum", 0, [](ExprFixture& f) {
       auto& g = static_cast<orvpc_codegen_golden&>(f);
       expr product = g.bin(expr_tag::OP_MUL, g.li(), g.global(g.li(), 4), g.global(g.li(), 8));
       // The product is computed first although it is the right operand. The left one is then
       // loaded into EBX and the sum is left there (ADD EBX, EAX).
       return g.expression_only(g.bin(expr_tag::OP_ADD, g.li(), g.global(g.li(), 0), product));
     }, {0xA1, 4, 0, 0, 0, 0x0F, 0xAF, 0x05, 8, 0, 0, 0, 0x8B, 0x1D, 0, 0, 0, 0, 0x03, 0xD8, 0xC3}},
    {"array_dword_index_1_based", 0, [](ExprFixture& f) {
       auto& g = static_cast<orvpc_codegen_golden&>(f);
       EntryRef arr = new_array_type(new_subrange_type(1, 10, g.li()), g.li());
       // The lower bound is folded into the displacement: 0x20 - 1 * 4 = 0x1C, with the index
       // scaled by 4 in the address.
       return g.build_value(g.bin(expr_tag::INDEX, g.li(), g.global(arr, 0x20), g.global(g.li(), 0)));
     }, {0xA1, 0, 0, 0, 0, 0x8B, 0x04, 0x85, 0x1C, 0, 0, 0, 0xC3}},
    {"array_index_plus_one_folded", 0, [](ExprFixture& f) {
       auto& g = static_cast<orvpc_codegen_golden&>(f);
       EntryRef arr = new_array_type(new_subrange_type(1, 10, g.li()), g.li());
       expr i1 = g.bin(expr_tag::OP_ADD, g.li(), g.global(g.li(), 0), g.k(1, g.li()));
       // The constant part of the index is folded too: 0x20 - 4 + 4 = 0x20, and no addition is
       // emitted.
       return g.build_value(g.bin(expr_tag::INDEX, g.li(), g.global(arr, 0x20), i1));
     }, {0xA1, 0, 0, 0, 0, 0x8B, 0x04, 0x85, 0x20, 0, 0, 0, 0xC3}},
    {"element_size_12_imul", 0, [](ExprFixture& f) {
       auto& g = static_cast<orvpc_codegen_golden&>(f);
       EntryRef rec = g.record_type(12);
       EntryRef arr = new_array_type(new_subrange_type(0, 9, g.li()), rec);
       // 12 is not an address scale (1, 2, 4, 8), so the index is multiplied into EBX. The element
       // is never loaded, so the array offset 0x40 does not appear in the code.
       return g.expression_only(g.bin(expr_tag::INDEX, rec, g.global(arr, 0x40), g.global(g.li(), 0)));
     }, {0xA1, 0, 0, 0, 0, 0x69, 0xD8, 0x0C, 0, 0, 0, 0xC3}},
    {"pchar_index_3", 0, [](ExprFixture& f) {
       auto& g = static_cast<orvpc_codegen_golden&>(f);
       return g.build_value(g.bin(expr_tag::INDEX_PTR, g.ty(sys::CHAR), g.global(g.ty(sys::PCHAR), 0), g.k(3, g.li())));
     }, {0xA1, 0, 0, 0, 0, 0x0F, 0xB6, 0x40, 0x03, 0xC3}},
    {"outer_level_through_display", 0, [](ExprFixture& f) {
       auto& g = static_cast<orvpc_codegen_golden&>(f);
       // Must be set before the build, which copies it into the generator. The variable is one
       // level out, so its frame pointer is first fetched from [EBP-8] and the variable then read
       // at -12 (F4) from it.
       g.nesting_level = 3;
       return g.build_value(g.local(g.li(), -12, 2));
     }, {0x8B, 0x45, 0xF8, 0x8B, 0x40, 0xF4, 0xC3}},
    {"string_constant_in_data", 0, [](ExprFixture& f) {
       auto& g = static_cast<orvpc_codegen_golden&>(f);
       // The length byte comes first. Generating the constant only places these bytes in the data
       // block and leaves a memory operand, so the code is a bare RET.
       const uint8_t abc[4] = {3, 'a', 'b', 'c'};
       expr s = expr_new_bytes_const(g.ty(sys::STRING), 0, abc, 4);
       return g.build([&](ExprGen& eg, CodeGen& cg) {
         eg.gen_expr(s);
         EXPECT_EQ(cg.anst.top().tag, VAL_TAG_MEM);
         EXPECT_EQ(cg.anst.top().reloc(), reloc_block);
         cg.anst.pop_values(1);
       });
     }, {0xC3}, {3, 'a', 'b', 'c'}},
    {"range_signed_bound_pair", sw::R, [](ExprFixture& f) {
       auto& g = static_cast<orvpc_codegen_golden&>(f);
       expr c = expr_new_node(expr_tag::CAST_RANGE, 0, g.li(), 0, 8);
       expr_set_word(c, 1, g.global(g.li(), 0));
       // Words 2 and 3 are the bounds 1 and 10. BOUND (62) reads them as an adjacent signed pair,
       // low first, which is the expected data.
       expr_set_word(c, 2, 1);
       expr_set_word(c, 3, 10);
       expr_set_word(c, 6, 4);
       return g.expression_only(c);
     }, {0xA1, 0, 0, 0, 0, 0x62, 0x05, 0, 0, 0, 0, 0xC3}, {1, 0, 0, 0, 10, 0, 0, 0}},
    {"range_unsigned_full_no_check", sw::R, [](ExprFixture& f) {
       auto& g = static_cast<orvpc_codegen_golden&>(f);
       expr c = expr_new_node(expr_tag::CAST_RANGE, 0, g.dw(), 0, 8);
       expr_set_word(c, 1, g.global(g.dw(), 0));
       // 0 to FFFFFFFF admits every 32-bit value, so no check is emitted even with R on.
       expr_set_word(c, 3, 0xFFFFFFFF);
       expr_set_word(c, 4, 1);
       expr_set_word(c, 5, 1);
       expr_set_word(c, 6, 4);
       return g.expression_only(c);
     }, {0xA1, 0, 0, 0, 0, 0xC3}},
    {"range_unsigned_to_2_31_calls_20", sw::R, [](ExprFixture& f) {
       auto& g = static_cast<orvpc_codegen_golden&>(f);
       // Bound before generation so that the call has a routine symbol to refer to. The stub's RET
       // 12 matches the three pushed words: value, low bound, high bound. BOUND would not do here,
       // since it compares signed and would take 80000000 as negative.
       g.stub_builtin(20, 0x100, {0xC2, 0x0C, 0x00});
       expr c = expr_new_node(expr_tag::CAST_RANGE, 0, g.dw(), 0, 8);
       expr_set_word(c, 1, g.global(g.dw(), 0));
       expr_set_word(c, 3, 0x80000000);
       expr_set_word(c, 4, 1);
       expr_set_word(c, 5, 1);
       expr_set_word(c, 6, 4);
       return g.expression_only(c);
     }, {0xA1, 0, 0, 0, 0, 0x50, 0x6A, 0x00, 0x68, 0, 0, 0, 0x80, 0xE8, 0, 0, 0, 0, 0xC3}},
    {"real_compare_fcompp_sahf", 0, [](ExprFixture& f) {
       auto& g = static_cast<orvpc_codegen_golden&>(f);
       EntryRef x = g.ty(sys::EXTENDED);
       // The second operand is loaded first, so the first ends in ST(0) and the row stays JR_B.
       // SAHF moves the FPU condition bits into carry and zero, which is why an unsigned row is
       // used.
       return g.flags_only(g.bin(expr_tag::OP_FCMP, g.ty(sys::BYTEBOOL), g.global(x, 0), g.global(x, 16), JR_B), JR_B);
     }, {0xDB, 0x2D, 16, 0, 0, 0, 0xDB, 0x2D, 0, 0, 0, 0, 0x9B, 0xDE, 0xD9, 0x9B, 0xDF, 0xE0, 0x9B, 0x9E, 0xC3}},
    {"real_ops_and_discard", 0, [](ExprFixture& f) {
       auto& g = static_cast<orvpc_codegen_golden&>(f);
       EntryRef x = g.ty(sys::DOUBLE);
       // Each step loads its right operand and uses a popping instruction (DE xx), so the FPU
       // stack never holds more than two values and one remains for FCHS.
       expr sum = g.bin(expr_tag::OP_FADD, x, g.global(x, 0), g.global(x, 8));
       expr diff = g.bin(expr_tag::OP_FSUB, x, sum, g.global(x, 0));
       expr prod = g.bin(expr_tag::OP_FMUL, x, diff, g.global(x, 8));
       expr quot = g.bin(expr_tag::OP_FDIV, x, prod, g.global(x, 0));
       return g.expression_only(g.un(expr_tag::OP_FNEG, x, quot));
     }, {0xDD, 0x05, 0, 0, 0, 0, 0xDD, 0x05, 8, 0, 0, 0, 0xDE, 0xC1, 0xDD, 0x05, 0, 0, 0, 0, 0xDE, 0xE9,
         0xDD, 0x05, 8, 0, 0, 0, 0xDE, 0xC9, 0xDD, 0x05, 0, 0, 0, 0, 0xDE, 0xF9, 0xD9, 0xE0, 0xDD, 0xD8, 0xC3}},
    // (a < b) or (c < d), jumping to F when false: the first comparison
    // jumps on true over the second (JG after the swapped CMP [b], EAX)
    // to the body; the second jumps on false (JLE) to F, here the RET.
    {"or_condition_jumps", 0, [](ExprFixture& f) {
       auto& g = static_cast<orvpc_codegen_golden&>(f);
       expr c1 = g.cmp(JR_L, g.global(g.li(), 0), g.global(g.li(), 4));
       expr c2 = g.cmp(JR_L, g.global(g.li(), 8), g.global(g.li(), 12));
       expr e = g.bin(expr_tag::OP_OR_LOG, g.ty(sys::BYTEBOOL), c1, c2);
       return g.build([&](ExprGen& eg, CodeGen& cg) {
         // Created before the jumps that refer to it and defined after the body; build then fills
         // in the distances. The first jump skips 13 bytes (0D), the whole second comparison with
         // its jump, and the second skips the 5-byte MOV.
         uint32_t false_label = cg.jumps.label_new();
         eg.gen_condition_jumps(e, false, false_label);
         cg.emit.emit_mov_reg_value(x86::EAX, value_const(1), 2);
         cg.jumps.label_define(false_label);
       });
     }, {0xA1, 0, 0, 0, 0, 0x39, 0x05, 4, 0, 0, 0, 0x7F, 0x0D, 0xA1, 8, 0, 0, 0, 0x39, 0x05, 12, 0, 0, 0,
         0x7E, 0x05, 0xB8, 1, 0, 0, 0, 0xC3}},
    {"empty_statement", 0, [](ExprFixture& f) {
       return f.build_statement(expr_new_node(expr_tag::EMPTY, EXPR_NO_VALUE, system_ref(sys::VOID_), 0, 0));
     }, {0xC3}},
};

TEST_F(orvpc_codegen_golden, byte_sequences) {
  uint32_t saved = compiler_switches.current;
  for (const Golden& c : golden_cases) {
    SCOPED_TRACE(c.name);
    // Replaces Q and R and keeps the other switches, so no row inherits a setting from the one
    // before. This has to precede the build, as the checks are chosen during generation.
    compiler_switches.current = (saved & ~(sw::Q | sw::R)) | c.switches;
    nesting_level = 1;
    Built b = c.build(*this);
    // A mismatch is reported without stopping, so the remaining rows still run.
    EXPECT_EQ(hex(b.raw), hex(c.code));
    EXPECT_EQ(hex(b.data), hex(c.data));
  }
}

}  // namespace
}  // namespace orvpc
