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
  put32(b, capture);
  b.push_back(0xB9);
  put32(b, n);
  for (uint8_t x : {0xF3, 0xA4, 0x59, 0x5F, 0x5E, 0xB8}) b.push_back(x);
  put32(b, function_result);
  put_ret(b, pop);
  return b;
}

struct Convention {
  const char* name;
  uint32_t word;
};
constexpr Convention conventions[] = {{"pascal", attr::PASCAL}, {"stdcall", attr::STDCALL},
                                      {"cdecl", attr::CDECL}};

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
      uint16_t callee_pops = c.word == attr::CDECL ? 0 : static_cast<uint16_t>(total);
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
        size_t i = (c.word & attr::LAST_FIRST) ? k : count - 1 - k;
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
  Built cdecl_call = build_statement(call(proc_type(attr::CDECL, {{li, 1}, {li, 1}}), f, {k(1, li), k(2, li)}));
  EXPECT_EQ(hex(cdecl_call.raw), hex({0x6A, 0x02, 0x6A, 0x01, 0xE8, 0, 0, 0, 0, 0x83, 0xC4, 0x08, 0xC3}));
  Built stdcall_call = build_statement(call(proc_type(attr::STDCALL, {{li, 1}, {li, 1}}), f, {k(1, li), k(2, li)}));
  EXPECT_EQ(hex(stdcall_call.raw), hex({0x6A, 0x02, 0x6A, 0x01, 0xE8, 0, 0, 0, 0, 0xC3}));
  Built real_result = build_statement(call(proc_type(attr::PASCAL, {}, ty(sys::DOUBLE)), f, {}));
  EXPECT_EQ(hex(real_result.raw), hex({0xE8, 0, 0, 0, 0, 0xDD, 0xD8, 0xC3}));
  // Extended by value: SUB ESP, 12 and FSTP TBYTE [ESP]; a 64-bit integer: SUB ESP, 8 and a copy.
  Built ext = build_statement(call(proc_type(attr::PASCAL, {{ty(sys::EXTENDED), 1}}), f, {global(ty(sys::EXTENDED), 0)}));
  EXPECT_EQ(hex(ext.raw), hex({0x83, 0xEC, 0x0C, 0xDB, 0x2D, 0, 0, 0, 0, 0xDB, 0x3C, 0x24, 0x9B, 0xE8, 0, 0, 0, 0, 0xC3}))
      << "SUB ESP, 12; FLD TBYTE [x]; FSTP TBYTE [ESP]; FWAIT; CALL";
  Built q = build_statement(call(proc_type(attr::PASCAL, {{ty(sys::INT64), 1}}), f, {global(ty(sys::INT64), 0)}));
  EXPECT_EQ(hex(q.raw).substr(0, 9), "83 EC 08 ") << hex(q.raw);
}

// A function returning a record under PASCAL order pushes the address of
// its result temporary (8 bytes at [EBP-12]) before the arguments.
TEST_F(orvpc_codegen_call, record_result_address_is_pushed_first_under_pascal) {
  EntryRef li = ty(sys::LONGINT);
  uint32_t t = image_alloc_zeroed(17);
  cimg().put_u8(t, TYPE_RECORD);
  cimg().put_u32(t + td::SIZE, 8);
  uint32_t f = stub_routine("F", 0, {0xC3});
  Built b = build([&](ExprGen& eg, CodeGen& g) {
    eg.gen_expr(call(proc_type(attr::PASCAL, {{li, 1}}, ref(t)), f, {k(5, li)}));
    EXPECT_EQ(g.anst.top().tag, VAL_TAG_MEM);
    EXPECT_EQ(g.anst.top().base, x86::EBP);
    g.anst.pop_values(1);
  });
  EXPECT_EQ(hex(b.raw), hex({0x8D, 0x45, 0xF4, 0x50, 0x6A, 0x05, 0xE8, 0, 0, 0, 0, 0xC3}));
}

// An object with a VMT pointer at +0 and a field at +4; one method
// called statically (entering 2 bytes in), through VMT slot 8 and as a
// dynamic method through the VMT's dispatcher.
TEST_F(orvpc_codegen_call, static_virtual_and_dynamic_methods_through_a_vmt) {
  constexpr uint32_t vmt = CpuLayout::globals + 0x600, instance_at = 0x300;
  EntryRef li = ty(sys::LONGINT);
  // MOV EAX, EBP; MOV EAX, [EAX+4]; IMUL EAX, EAX, 10; ADD EAX, [ESP+4]; RET 4
  uint32_t method = stub_routine("M", 0, {0x8B, 0xC5, 0x8B, 0x40, 0x04, 0x6B, 0xC0, 0x0A, 0x03, 0x44, 0x24, 0x04, 0xC2, 0x04, 0x00});
  uint32_t entry = routines[method] + 2;
  // Dispatcher: CMP EAX, 5; JNE bad; MOV EAX, entry; RET; bad: INT3
  Bytes dispatcher = {0x83, 0xF8, 0x05, 0x75, 0x06, 0xB8};
  put32(dispatcher, entry);
  dispatcher.push_back(0xC3);
  dispatcher.push_back(0xCC);
  cpu().write(CpuLayout::stubs + 0x100, dispatcher.data(), dispatcher.size());
  uint32_t object = image_alloc_zeroed(objt::size_for(0));
  Image& img = cimg();
  img.put_u8(object, TYPE_OBJECT);
  img.put_u32(object + td::SIZE, 8);
  img.put_u8(object + objt::FLAGS, objt::HAS_VMT);
  img.put_u32(object + objt::VMT_POINTER, 0);
  img.put_u32(object + objt::VMT_SIZE, 12);
  EntryRef mtype = proc_type(attr::PASCAL, {{li, 1}}, li);
  auto member = [&](uint32_t flags, uint32_t slot) {
    uint32_t m = image_alloc_zeroed(48);
    img.put_u32(m + mbr::FLAGS, mbr::F_ROUTINE | mbr::F_METHOD | flags);
    store_ref(img, m + mbr::TYPE, mtype);
    img.put_u8(m + mbr::LEVEL, 1);
    img.put_u32(m + mbr::ROUTINE, method);
    img.put_u32(m + mbr::SLOT, slot);
    return m;
  };
  struct Form {
    const char* name;
    uint32_t flags, slot, static_marker;
  };
  const Form forms[] = {{"static", 0, 0, 0}, {"qualified virtual", 0x400000, 8, 1},
                        {"virtual", 0x400000, 8, 0}, {"dynamic", 0x400000 | 0x800000, 5, 0}};
  for (const Form& f : forms) {
    SCOPED_TRACE(f.name);
    uint32_t m = member(f.flags, f.slot);
    expr designator = expr_new_node(expr_tag::METHOD, 0, mtype, 0, 4);
    expr_set_word(designator, 1, global(ref(object), instance_at));
    expr_set_word(designator, 2, unit_);
    expr_set_word(designator, 3, f.static_marker);
    expr_set_word(designator, 4, m);
    expr c = expr_new_call(designator);
    expr_set_call_argument(c, 0, global(li, 0), 1);
    Built b = build_value(bin(expr_tag::OP_ADD, li, c, global(li, 4)));
    cpu().write32(CpuLayout::globals + instance_at, vmt);
    cpu().write32(CpuLayout::globals + instance_at + 4, 4);
    cpu().write32(vmt, 8);
    cpu().write32(vmt + 4, CpuLayout::stubs + 0x100);
    cpu().write32(vmt + 8, entry);
    cpu().write32(CpuLayout::globals + 0, 2);
    cpu().write32(CpuLayout::globals + 4, 100);
    CpuResult r = run(b);
    ASSERT_TRUE(r.ok) << r.error << " interrupt " << r.interrupt << " " << last_code;
    EXPECT_EQ(r.regs[0], 142u) << last_code;
    EXPECT_EQ(r.regs[4], CpuLayout::frame - 0x400);
    std::string code = last_code;
    if (f.flags & 0x800000) EXPECT_NE(code.find("B8 05 00 00 00 FF 56 04 9"), std::string::npos) << code;
    else if (f.flags && !f.static_marker) EXPECT_NE(code.find("FF 56 08"), std::string::npos) << code;
    else EXPECT_NE(code.find("E8 02 00 00 00"), std::string::npos) << code;

    // The same method taken as a method pointer (its start, Self beside it)
    // and called through it: Self in EBP, entering at the MOV EAX, EBP.
    EntryRef mp_type = proc_type(attr::METHOD_POINTER, {{li, 1}}, li);
    expr taken = expr_new_node(expr_tag::METHOD, 0, mp_type, 0, 4);
    for (uint32_t w = 1; w <= 4; ++w) expr_set_word(taken, w, expr_word(designator, w));
    expr through = expr_new_call(global(mp_type, 0x380));
    expr_set_call_argument(through, 0, global(li, 0), 1);
    Built indirect = build([&](ExprGen& eg, CodeGen& g) {
      eg.gen_statement(assign(global(mp_type, 0x380), taken));
      eg.gen_expr(through);
      g.anst.move_top_to_register(x86::EAX);
      g.anst.pop_values(1);
      g.anst.check_codegen_idle();
    });
    CpuResult r2 = run(indirect);
    ASSERT_TRUE(r2.ok) << r2.error << " interrupt " << r2.interrupt << " " << last_code;
    EXPECT_EQ(r2.regs[0], 42u) << last_code;
    EXPECT_EQ(cpu().read32(CpuLayout::globals + 0x380), routines[method]) << "the start, not the entry";
    EXPECT_EQ(cpu().read32(CpuLayout::globals + 0x384), CpuLayout::globals + instance_at);
    EXPECT_EQ(r2.regs[5], CpuLayout::frame);
  }
  // SIZEOF of an instance reads the VMT's first word; TYPEOF is the VMT pointer.
  expr size_of = un(expr_tag::SIZEOF, li, global(ref(object), instance_at));
  CpuResult r = run(build_value(size_of));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.regs[0], 8u);
  r = run(build_value(un(expr_tag::TYPEOF, ty(sys::POINTER), global(ref(object), instance_at))));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.regs[0], vmt);
}

// SIZEOF of a one-dimensional open array: (High + 1) * element size.
TEST_F(orvpc_codegen_call, sizeof_open_array) {
  for (uint32_t element : {1u, 6u}) {
    EntryRef rec = ty(sys::BYTE);
    if (element == 6) {
      uint32_t t = image_alloc_zeroed(17);
      cimg().put_u8(t, TYPE_RECORD);
      cimg().put_u32(t + td::SIZE, 6);
      rec = ref(t);
    }
    EntryRef open = new_open_array_type(rec, 1, true);
    Built b = build_value(un(expr_tag::SIZEOF_OPNARR, ty(sys::LONGINT), local(open, 8)));
    if (element == 1) EXPECT_EQ(hex(b.raw), "8B 45 0C 40 C3 ");
    else EXPECT_EQ(hex(b.raw), "8B 45 0C 40 BA 06 00 00 00 F7 E2 C3 ");
    cpu().write32(CpuLayout::frame + 12, 9);
    CpuResult r = run(b);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.regs[0], 10 * element);
  }
}

// Open-array arguments: an array passed as an open array (High, then the
// address) and an open-array parameter passed on (its two words); the
// callee sums the elements. An open string: maximum length, then address.
TEST_F(orvpc_codegen_call, open_array_and_open_string_arguments) {
  EntryRef li = ty(sys::LONGINT);
  // PUSH ECX; PUSH EDX; MOV EDX, [ESP+12]; MOV ECX, [ESP+16]; XOR EAX, EAX;
  // L: ADD EAX, [EDX+ECX*4]; DEC ECX; JNS L; POP EDX; POP ECX; RET 8
  uint32_t sum = stub_routine("SUM", 0, {0x51, 0x52, 0x8B, 0x54, 0x24, 0x0C, 0x8B, 0x4C, 0x24, 0x10, 0x33, 0xC0, 0x03,
                                         0x04, 0x8A, 0x49, 0x79, 0xFA, 0x5A, 0x59, 0xC2, 0x08, 0x00});
  EntryRef open = new_open_array_type(li, 1, true);
  EntryRef type = proc_type(attr::PASCAL, {{open, 1}}, li);
  EntryRef arr = new_array_type(new_subrange_type(0, 4, li), li);
  expr as_open = expr_new_node(expr_tag::ARR2OPN, 0, open, 0, 3);
  expr_set_word(as_open, 1, global(arr, 0x100));
  expr_set_word(as_open, 2, 1);
  expr_set_word(as_open, 3, 5);
  for (int i = 0; i < 5; ++i) cpu().write32(CpuLayout::globals + 0x100 + 4 * i, static_cast<uint32_t>(10 * i + 1));
  CpuResult r = run(build_value(call(type, sum, {as_open})));
  ASSERT_TRUE(r.ok) << r.error << " " << last_code;
  EXPECT_EQ(r.regs[0], 105u) << last_code;
  EXPECT_EQ(r.regs[4], CpuLayout::frame - 0x400);
  // Passed on from a parameter at [EBP+8]: pointer and High 2.
  cpu().write32(CpuLayout::frame + 8, CpuLayout::globals + 0x100);
  cpu().write32(CpuLayout::frame + 12, 2);
  Built on = build_value(call(type, sum, {local(open, 8)}));
  EXPECT_EQ(hex(on.raw).substr(0, 12), "FF 75 0C FF ") << hex(on.raw);
  r = run(on);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.regs[0], 33u);

  // Open string: MOV EAX, [ESP+8]; RET 8 answers the pushed maximum length.
  uint32_t len = stub_routine("LEN", 0x40, {0x8B, 0x44, 0x24, 0x08, 0xC2, 0x08, 0x00});
  EntryRef str20 = ref(image_alloc_zeroed(17));
  cimg().put_u8(str20.offs, TYPE_STRING);
  cimg().put_u32(str20.offs + td::SIZE, 21);
  cimg().put_u32(str20.offs + td::MAX_LEN, 20);
  EntryRef stype = proc_type(attr::PASCAL, {{ty(sys::OPEN_STRING), 2}}, li);
  expr pass = expr_new_unary(expr_tag::STR2OPN, 0, ty(sys::OPEN_STRING), 0, global(str20, 0x200));
  r = run(build_value(call(stype, len, {pass})));
  ASSERT_TRUE(r.ok) << r.error << " " << last_code;
  EXPECT_EQ(r.regs[0], 20u) << last_code;
}

}  // namespace
}  // namespace orvpc
