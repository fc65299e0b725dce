// Statements and the remaining forms: string comparison and assignment
// through run-time routines, boolean values, method-pointer calls, and
// the generator's errors.
#include <cstring>
#include <string>

#include "codegen/codegen_error.h"
#include "driver/messages.h"
#include "expr_fixture.h"

namespace orvpc {
namespace {

using namespace test;
using Bytes = std::vector<uint8_t>;

class orvpc_codegen_stmt : public ExprFixture {
 public:
  void write_string(uint32_t at, const std::string& s) {
    Bytes b(s.size() + 1);
    b[0] = static_cast<uint8_t>(s.size());
    std::memcpy(b.data() + 1, s.data(), s.size());
    cpu().write(CpuLayout::globals + at, b.data(), b.size());
  }
  std::string read_string(uint32_t at) {
    uint8_t n = 0;
    cpu().read(CpuLayout::globals + at, &n, 1);
    std::string s(n, ' ');
    cpu().read(CpuLayout::globals + at + 1, s.data(), n);
    return s;
  }
  EntryRef short_string(uint32_t max) {
    uint32_t t = image_alloc_zeroed(17);
    cimg().put_u8(t + td::KIND, TYPE_STRING);
    cimg().put_u32(t + td::SIZE, max + 1);
    cimg().put_u32(t + td::MAX_LEN, max);
    return ref(t);
  }
};

// x * 3 lives in EAX while the string comparison's routine answers in AL:
// EAX is claimed (its value spilled), the answer and the product survive.
TEST_F(orvpc_codegen_stmt, string_comparison_claims_eax) {
  // MOV AL, [ESI+1]; CMP AL, [EDI+1]; SETB AL; RET
  stub_builtin(90, 0, {0x8A, 0x46, 0x01, 0x3A, 0x47, 0x01, 0x0F, 0x92, 0xC0, 0xC3});
  EntryRef li = ty(sys::LONGINT), str = ty(sys::STRING);
  for (const char* a : {"apple", "pear"})
    for (const char* b : {"banana", "apple"}) {
      expr product = bin(expr_tag::OP_MUL, li, global(li, 0), k(3, li));
      expr less = bin(expr_tag::OP_SCMP, ty(sys::BYTEBOOL), global(str, 0x100), global(str, 0x200), 90);
      Built built = build([&](ExprGen& eg, CodeGen& g) {
        eg.gen_expr(product);
        eg.gen_expr(less);
        g.anst.load_top_into_register(mask_byte_registers, 2);
        g.anst.move_top_to_register(x86::EDX);
        g.anst.swap_top_two();
        g.anst.move_top_to_register(x86::EAX);
        g.anst.pop_values(2);
      });
      cpu().write32(CpuLayout::globals, 14);
      write_string(0x100, a);
      write_string(0x200, b);
      CpuResult r = run(built);
      ASSERT_TRUE(r.ok) << r.error;
      EXPECT_EQ(r.regs[0], 42u) << last_code;
      EXPECT_EQ(r.regs[2] & 0xFF, a[0] < b[0] ? 1u : 0u) << a << " < " << b << " " << last_code;
    }
}

// s255 := t calls #80; s20 := t pushes 20 and calls #16 (which truncates);
// an open-string destination pushes its maximum length word.
TEST_F(orvpc_codegen_stmt, string_assignment_by_maximum_length) {
  // #80: PUSH ECX; MOVZX ECX, byte [ESI]; INC ECX; REP MOVSB; POP ECX; RET
  stub_builtin(80, 0, {0x51, 0x0F, 0xB6, 0x0E, 0x41, 0xF3, 0xA4, 0x59, 0xC3});
  // #16: the same, at most [ESP+8] characters; RET 4
  stub_builtin(16, 0x40, {0x51, 0x0F, 0xB6, 0x0E, 0x3B, 0x4C, 0x24, 0x08, 0x76, 0x04, 0x8B, 0x4C, 0x24, 0x08, 0x88,
                          0x0F, 0x46, 0x47, 0xF3, 0xA4, 0x59, 0xC2, 0x04, 0x00});
  const std::string text = "the quick brown fox jumps over";
  for (uint32_t max : {255u, 20u}) {
    EntryRef dst_type = max == 255 ? ty(sys::STRING) : short_string(max);
    Built b = build_statement(assign(global(dst_type, 0x100), global(ty(sys::STRING), 0x200)));
    std::string code = hex(b.raw);
    if (max == 20) EXPECT_NE(code.find("6A 14 E8"), std::string::npos) << code;
    else EXPECT_EQ(code.find("6A "), std::string::npos) << code;
    write_string(0x200, text);
    CpuResult r = run(b);
    ASSERT_TRUE(r.ok) << r.error << " " << code;
    EXPECT_EQ(read_string(0x100), text.substr(0, max));
  }
  // A character array converted to a string (#15) and stored (#80).
  // #15: PUSH ECX; MOV ECX, [ESP+8]; MOV [EDI], CL; INC EDI; REP MOVSB; POP ECX; RET 4
  stub_builtin(15, 0x80, {0x51, 0x8B, 0x4C, 0x24, 0x08, 0x88, 0x0F, 0x47, 0xF3, 0xA4, 0x59, 0xC2, 0x04, 0x00});
  EntryRef chars = new_array_type(new_subrange_type(1, 5, ty(sys::LONGINT)), ty(sys::CHAR));
  expr resize = expr_new_unary(expr_tag::ARR2STR, 0, ty(sys::STRING), 0, global(chars, 0x400));
  Built conv = build_statement(assign(global(ty(sys::STRING), 0x100), resize));
  cpu().write(CpuLayout::globals + 0x400, "hello", 5);
  CpuResult rc = run(conv);
  ASSERT_TRUE(rc.ok) << rc.error << " " << last_code;
  EXPECT_EQ(read_string(0x100), "hello") << last_code;

  // An open-string parameter at [EBP+8] (pointer, maximum length 10).
  expr open = local(ty(sys::OPEN_STRING), 8);
  Built b = build_statement(expr_new_binary(expr_tag::ASSN_OPNSTR, EXPR_NO_VALUE, ty(sys::VOID_), 0, open,
                                            global(ty(sys::STRING), 0x200)));
  cpu().write32(CpuLayout::frame + 8, CpuLayout::globals + 0x300);
  cpu().write32(CpuLayout::frame + 12, 10);
  write_string(0x200, text);
  CpuResult r = run(b);
  ASSERT_TRUE(r.ok) << r.error << " " << last_code;
  EXPECT_EQ(read_string(0x300), text.substr(0, 10)) << last_code;
}

// b := not c: MOV r, 1 / JMP / MOV r, 0 around the jumping code.
TEST_F(orvpc_codegen_stmt, boolean_value_of_not) {
  EntryRef bb = ty(sys::BYTEBOOL);
  Built b = build_statement(assign(global(bb, 4), un(expr_tag::OP_NOT_LOG, bb, global(bb, 0))));
  // The value register (EAX) is taken first, so c is tested in BL.
  std::string code = hex(b.raw);
  EXPECT_EQ(code, "8A 1D 00 00 00 00 84 DB 75 07 B8 01 00 00 00 EB 05 B8 00 00 00 00 A2 04 00 00 00 C3 ");
  for (uint8_t c : {0, 1}) {
    cpu().write32(CpuLayout::globals, c);
    cpu().write32(CpuLayout::globals + 4, 0xFF);
    CpuResult r = run(b);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(cpu().read32(CpuLayout::globals + 4) & 0xFF, c ? 0u : 1u) << code;
  }
}

// A call through a method pointer: Self in EBP for the call, EBP back after.
TEST_F(orvpc_codegen_stmt, method_pointer_call_swaps_ebp) {
  // MOV EAX, EBP; RET
  uint32_t m = stub_routine("M", 0, {0x8B, 0xC5, 0xC3});
  EntryRef type = proc_type(attr::METHOD_POINTER, {}, ty(sys::LONGINT));
  expr c = expr_new_call(global(type, 0x10));
  Built b = build_value(c);
  std::string code = hex(b.raw);
  EXPECT_NE(code.find("87 EB FF 15 10 00 00 00 8B EB"), std::string::npos) << code;
  cpu().write32(CpuLayout::globals + 0x10, routines[m]);
  cpu().write32(CpuLayout::globals + 0x14, 0xABCD0);
  CpuResult r = run(b);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.regs[0], 0xABCD0u);
  EXPECT_EQ(r.regs[5], CpuLayout::frame);
}

TEST_F(orvpc_codegen_stmt, errors) {
  auto message_of = [&](expr s) -> std::string {
    try {
      build_statement(s);
    } catch (const codegen_abort& e) {
      return e.text;
    }
    return "";
  };
  EntryRef sixteen = proc_type(attr::SIXTEEN_BIT, {});
  EXPECT_EQ(message_of(expr_new_call(global(sixteen, 0x10))), "dynamic calling of 16 bit procedure not implemented");
  expr bad = expr_new_node(expr_tag::TYPE_REF, 0, ty(sys::LONGINT), 0, 2);
  EXPECT_EQ(message_of(bin(expr_tag::OP_ADD, ty(sys::LONGINT), bad, k(1, ty(sys::LONGINT)))),
            "Internal error: invalid expr tag: 103");
  // An expression as a statement: an error without X, a warning with X.
  EntryRef li = ty(sys::LONGINT);
  for (bool x : {false, true}) {
    set_switch(sw::X, x);
    compile_status = 1;
    build_statement(bin(expr_tag::OP_ADD, li, global(li, 0), k(1, li)));
    EXPECT_EQ(compile_status == 3, !x);
  }
}

// Variables at every level: a local of the current routine, one of an
// outer level through the display slot, a VAR parameter (its slot holds
// the address) and a global; assignments into each.
TEST_F(orvpc_codegen_stmt, variables_at_every_level_and_reference_parameters) {
  constexpr uint32_t outer_frame = CpuLayout::frame + 0x200;
  nesting_level = 3;
  EntryRef li = ty(sys::LONGINT), sm = ty(sys::SMALLINT);
  expr cur = local(li, -16, 3);
  expr outer = local(li, -20, 2);
  expr by_ref = local(sm, 8, 3, idf::F_VAR | idf::F_BY_ADDRESS);
  expr glob = global(li, 0x40);
  // outer := cur * 2 + by_ref;  by_ref := outer - glob;  glob := cur xor outer
  Built b = build([&](ExprGen& eg, CodeGen& g) {
    expr wide = expr_new_node(expr_tag::CAST_RANGE, 0, li, 0, 8);
    expr_set_word(wide, 1, by_ref);
    expr_set_word(wide, 2, static_cast<uint32_t>(-32768));
    expr_set_word(wide, 3, 32767);
    expr_set_word(wide, 6, 4);
    eg.gen_statement(assign(outer, bin(expr_tag::OP_ADD, li, bin(expr_tag::OP_MUL, li, cur, k(2, li)), wide)));
    expr narrow = expr_new_node(expr_tag::CAST_RANGE, 0, sm, 0, 8);
    expr_set_word(narrow, 1, bin(expr_tag::OP_SUB, li, outer, glob));
    expr_set_word(narrow, 2, static_cast<uint32_t>(-32768));
    expr_set_word(narrow, 3, 32767);
    expr_set_word(narrow, 6, 2);
    eg.gen_statement(assign(by_ref, narrow));
    eg.gen_statement(assign(glob, bin(expr_tag::OP_XOR, li, cur, outer)));
    g.anst.check_codegen_idle();
  });
  cpu().write32(CpuLayout::frame - 8, outer_frame);           // display slot of level 2
  cpu().write32(CpuLayout::frame - 16, 100);                   // cur
  cpu().write32(outer_frame - 20, 0);                          // outer
  cpu().write32(CpuLayout::frame + 8, CpuLayout::globals + 0x80);  // VAR parameter -> globals+0x80
  cpu().write32(CpuLayout::globals + 0x80, 0xFFFF);            // -1 as SMALLINT, upper half marked
  cpu().write32(CpuLayout::globals + 0x40, 7);                 // glob
  CpuResult r = run(b);
  ASSERT_TRUE(r.ok) << r.error << " " << last_code;
  EXPECT_EQ(static_cast<int32_t>(cpu().read32(outer_frame - 20)), 199) << last_code;
  EXPECT_EQ(cpu().read32(CpuLayout::globals + 0x80), 192u) << "only the two bytes of the parameter are stored";
  EXPECT_EQ(cpu().read32(CpuLayout::globals + 0x40), 100u ^ 199u);
}

// Object assignment: ESI source, EDI destination, the VMT pointer's offset
// pushed for run-time routine #17.
TEST_F(orvpc_codegen_stmt, object_assignment_calls_17) {
  // MOV EAX, [ESP+4]; MOV [globals+0x10], EAX; PUSH ECX; MOV ECX, 8; REP MOVSB; POP ECX; RET 4
  stub_builtin(17, 0, {0x8B, 0x44, 0x24, 0x04, 0xA3, 0x10, 0x00, 0x30, 0x00, 0x51, 0xB9, 0x08, 0x00, 0x00, 0x00,
                       0xF3, 0xA4, 0x59, 0xC2, 0x04, 0x00});
  uint32_t object = image_alloc_zeroed(objt::size_for(0));
  cimg().put_u8(object, TYPE_OBJECT);
  cimg().put_u32(object + td::SIZE, 8);
  cimg().put_u8(object + objt::FLAGS, objt::HAS_VMT);
  cimg().put_u32(object + objt::VMT_POINTER, 4);
  expr a = expr_new_binary(expr_tag::ASSN_OBJ, EXPR_NO_VALUE, ty(sys::VOID_), 0, global(ref(object), 0x100),
                           global(ref(object), 0x200));
  Built b = build_statement(a);
  cpu().write32(CpuLayout::globals + 0x200, 0x11223344);
  cpu().write32(CpuLayout::globals + 0x204, 0x55667788);
  CpuResult r = run(b);
  ASSERT_TRUE(r.ok) << r.error << " " << last_code;
  EXPECT_EQ(cpu().read32(CpuLayout::globals + 0x10), 4u);
  EXPECT_EQ(cpu().read32(CpuLayout::globals + 0x100), 0x11223344u) << last_code;
  EXPECT_EQ(cpu().read32(CpuLayout::globals + 0x104), 0x55667788u);
}

// Procedure values as method pointers: a routine of the current level
// carries EBP, a plain procedure value (DEREF_PROC) carries 0; called
// through the variable, the callee sees that word in EBP.
TEST_F(orvpc_codegen_stmt, procedure_values_as_method_pointers) {
  uint32_t proc = 0;
  declare_routine("N", 0, &proc);
  uint32_t id = cimg().u32(proc + pd::IDENT);
  cimg().put_u8(id + idf::LEVEL, 1);
  routines[proc] = CpuLayout::stubs;
  const uint8_t body[] = {0x8B, 0xC5, 0xC3};  // MOV EAX, EBP; RET
  cpu().write(CpuLayout::stubs, body, sizeof body);
  EntryRef li = ty(sys::LONGINT);
  EntryRef mp = proc_type(attr::METHOD_POINTER, {}, li);
  EntryRef plain = proc_type(0, {}, li);
  for (bool from_plain : {false, true}) {
    expr value = from_plain ? un(expr_tag::DEREF_PROC, mp, global(plain, 0x20)) : expr_new_proc_value(mp, ref(proc), 0);
    Built b = build([&](ExprGen& eg, CodeGen& g) {
      eg.gen_statement(assign(global(mp, 0x30), value));
      eg.gen_expr(expr_new_call(global(mp, 0x30)));
      g.anst.move_top_to_register(x86::EAX);
      g.anst.pop_values(1);
    });
    cpu().write32(CpuLayout::globals + 0x20, CpuLayout::stubs);
    CpuResult r = run(b);
    ASSERT_TRUE(r.ok) << r.error << " " << last_code;
    EXPECT_EQ(r.regs[0], from_plain ? 0u : CpuLayout::frame) << last_code;
    EXPECT_EQ(r.regs[5], CpuLayout::frame);
  }
}

}  // namespace
}  // namespace orvpc
