// NEW and DISPOSE (plain, with constructors and destructors), string
// concatenation, procedure addresses and the jump statements. Stand-in
// run-time routines log what they receive into globals and allocate from
// a bump heap, so the runs show the arguments, the inline data behind the
// constructor call and the stack balance.
#include <cstdio>
#include <cstring>
#include <string>

#include "codegen/codegen_error.h"
#include "expr_fixture.h"

namespace orvpc {
namespace {

using namespace test;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t heap_ptr = CpuLayout::globals + 0xF00;
constexpr uint32_t heap_start = CpuLayout::globals + 0x1000;
constexpr uint32_t log_at = CpuLayout::globals + 0xE00;  // words written by the stand-ins
constexpr uint32_t vmt_address = CpuLayout::globals + 0x600;
constexpr uint32_t balanced_esp = CpuLayout::frame - 0x400;

// Log words.
enum : uint32_t {
  LOG_NEW_SIZE = 0x00, LOG_DISPOSED = 0x04, LOG_DISPOSE_COUNT = 0x08, LOG_VMT_OFFSET = 0x0C,
  LOG_SELF = 0x10, LOG_DTOR_COUNT = 0x14, LOG_DTOR_ARG = 0x18, LOG_TEMP = 0x20, LOG_TEMP_MISMATCH = 0x24,
  LOG_LOAD_COUNT = 0x28, LOG_APPEND_COUNT = 0x2C, LOG_CHECKED = 0x30,
};

Bytes code(std::initializer_list<uint8_t> head, uint32_t address, std::initializer_list<uint8_t> tail = {}) {
  Bytes b(head);
  put32(b, address);
  b.insert(b.end(), tail);
  return b;
}
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
Bytes inc_log(uint32_t word) { return code({0xFF, 0x05}, log_at + word); }  // INC DWORD [log+word]

// #18: MOV ESI, [ESP+4]; MOV [log], ESI; MOV EAX, [heap]; ADD [heap], ESI; RET 4
Bytes new_memory_stub() {
  return Bytes{0x8B, 0x74, 0x24, 0x04} + code({0x89, 0x35}, log_at + LOG_NEW_SIZE) + code({0xA1}, heap_ptr) +
         code({0x01, 0x35}, heap_ptr) + Bytes{0xC2, 0x04, 0x00};
}
// #19: MOV EAX, [ESP+4]; MOV [log], EAX; INC [count]; RET 4
Bytes dispose_stub() {
  return Bytes{0x8B, 0x44, 0x24, 0x04} + code({0xA3}, log_at + LOG_DISPOSED) + inc_log(LOG_DISPOSE_COUNT) +
         Bytes{0xC2, 0x04, 0x00};
}
// #84 / #83: POP ESI (the inline data); (#83: POP ECX, the VMT pointer
// offset); EAX = new block; the VMT address from the first inline dword
// into its field; the block size from the VMT's first word; return past
// the inline data through the constructor entry in the second dword.
Bytes new_object_stub(bool with_offset) {
  Bytes b = {0x5E};
  if (with_offset) b = b + Bytes{0x59} + code({0x89, 0x0D}, log_at + LOG_VMT_OFFSET);
  b = b + code({0xA1}, heap_ptr) + Bytes{0x8B, 0x3E};                    // MOV EDI, [ESI]
  b = b + (with_offset ? Bytes{0x89, 0x3C, 0x08} : Bytes{0x89, 0x38});  // MOV [EAX(+ECX)], EDI
  b = b + Bytes{0x8B, 0x3F} + code({0x01, 0x3D}, heap_ptr);             // MOV EDI, [EDI]; ADD [heap], EDI
  return b + Bytes{0x8D, 0x7E, 0x08, 0x57, 0xFF, 0x66, 0x04};          // LEA EDI, [ESI+8]; PUSH EDI; JMP [ESI+4]
}
// A constructor with one LONGINT parameter stored at [Self+field]:
// MOV EAX, EBP; MOV ESI, [ESP+4]; MOV [EAX+field], ESI; RET 4
Bytes constructor_stub(uint8_t field) {
  return {0x8B, 0xC5, 0x8B, 0x74, 0x24, 0x04, 0x89, 0x70, field, 0xC2, 0x04, 0x00};
}
// A destructor logging Self (and its one parameter): MOV EAX, EBP; ...
Bytes destructor_stub(bool with_argument) {
  Bytes b = Bytes{0x8B, 0xC5} + code({0xA3}, log_at + LOG_SELF) + inc_log(LOG_DTOR_COUNT);
  if (!with_argument) return b + Bytes{0xC3};
  return b + Bytes{0x8B, 0x74, 0x24, 0x04} + code({0x89, 0x35}, log_at + LOG_DTOR_ARG) + Bytes{0xC2, 0x04, 0x00};
}
// #13: copies the string at ESI to EDI (PUSH ECX; MOVZX ECX, [ESI]; INC ECX; REP MOVSB; POP ECX).
Bytes string_load_stub() {
  return code({0x89, 0x3D}, log_at + LOG_TEMP) + inc_log(LOG_LOAD_COUNT) +
         Bytes{0x51, 0x0F, 0xB6, 0x0E, 0x41, 0xF3, 0xA4, 0x59, 0xC3};
}
// #14: appends the string at ESI to the one at EDI; counts an EDI other than #13's.
Bytes string_append_stub() {
  Bytes b = code({0x3B, 0x3D}, log_at + LOG_TEMP) + Bytes{0x74, 0x06} + inc_log(LOG_TEMP_MISMATCH) +
            inc_log(LOG_APPEND_COUNT);
  // PUSH ECX; PUSH EBX; MOVZX ECX, [ESI]; INC ESI; MOVZX EBX, [EDI]; ADD [EDI], CL;
  // LEA EDI, [EDI+EBX+1]; REP MOVSB; POP EBX; POP ECX; RET
  return b + Bytes{0x51, 0x53, 0x0F, 0xB6, 0x0E, 0x46, 0x0F, 0xB6, 0x1F, 0x00, 0x0F,
                   0x8D, 0x7C, 0x1F, 0x01, 0xF3, 0xA4, 0x5B, 0x59, 0xC3};
}
// #24: MOV [log], ESI; XOR EAX, EAX; XOR EDI, EDI; RET (ESI kept)
Bytes proc_check_stub() { return code({0x89, 0x35}, log_at + LOG_CHECKED) + Bytes{0x31, 0xC0, 0x31, 0xFF, 0xC3}; }

class orvpc_codegen_new : public ExprFixture {
 protected:
  void SetUp() override {
    ExprFixture::SetUp();
    stub_builtin(18, 0x000, new_memory_stub());
    stub_builtin(19, 0x040, dispose_stub());
    stub_builtin(84, 0x080, new_object_stub(false));
    stub_builtin(83, 0x0C0, new_object_stub(true));
    stub_builtin(13, 0x100, string_load_stub());
    stub_builtin(14, 0x140, string_append_stub());
    stub_builtin(24, 0x1C0, proc_check_stub());
    li = ty(sys::LONGINT);
  }

  void reset_heap() {
    cpu().write32(heap_ptr, heap_start);
    Bytes zero(0x40);
    cpu().write(log_at, zero.data(), zero.size());
  }
  uint32_t log(uint32_t word) { return cpu().read32(log_at + word); }

  // An object type with a VMT whose pointer field lies at vmt_at.
  EntryRef object_type(uint32_t size, int32_t vmt_at) {
    uint32_t vmt_block = CodeGen::new_block_record(2, 4);
    blocks[vmt_block] = vmt_address;
    uint32_t t = image_alloc_zeroed(objt::size_for(0));
    Image& img = cimg();
    img.put_u8(t, TYPE_OBJECT);
    img.put_u32(t + td::SIZE, size);
    img.put_u8(t + objt::FLAGS, objt::HAS_VMT);
    img.put_u32(t + objt::VMT_POINTER, static_cast<uint32_t>(vmt_at));
    img.put_u32(t + objt::VMT_SIZE, 16);
    store_ref(img, t + objt::VMT_BLOCK, ref(vmt_block));
    return ref(t);
  }
  // A method member entry: flags (constructor, destructor, virtual ...), routine symbol, slot.
  EntryRef member(uint32_t flags, EntryRef type, uint32_t routine, uint32_t slot = 0) {
    uint32_t m = image_alloc_zeroed(48);
    Image& img = cimg();
    img.put_u32(m + mbr::FLAGS, mbr::F_ROUTINE | mbr::F_METHOD | flags);
    store_ref(img, m + mbr::TYPE, type);
    img.put_u8(m + mbr::LEVEL, 1);
    img.put_u32(m + mbr::ROUTINE, routine);
    img.put_u32(m + mbr::SLOT, slot);
    return ref(m);
  }
  // A NEW_PTR, NEW_FUNC or DISPOSE node with the method and its value arguments.
  expr new_dispose(expr_tag tag, EntryRef type, expr pointer, EntryRef method, const std::vector<expr>& args) {
    expr n = expr_new_node(tag, tag == expr_tag::NEW_FUNC ? 0 : EXPR_NO_VALUE, type, 0,
                           5 + 2 * static_cast<uint32_t>(args.size()));
    expr_set_word(n, 1, pointer);
    expr_set_ref_word(n, 2, method);
    expr_set_word(n, 5, static_cast<uint32_t>(args.size()));
    for (size_t i = 0; i < args.size(); ++i) {
      expr_set_word(n, 6 + 2 * static_cast<uint32_t>(i), args[i]);
      expr_set_word(n, 7 + 2 * static_cast<uint32_t>(i), 1);
    }
    return n;
  }
  expr statement(expr_tag tag, expr pointer, EntryRef method = {}, const std::vector<expr>& args = {}) {
    return new_dispose(tag, ty(sys::VOID_), pointer, method, args);
  }
  EntryRef record_of(uint32_t size) {
    uint32_t t = image_alloc_zeroed(17);
    cimg().put_u8(t, TYPE_RECORD);
    cimg().put_u32(t + td::SIZE, size);
    return ref(t);
  }
  // The messages reported so far, as printed.
  static std::string messages() {
    char* text = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&text, &size);
    print_messages_to(f);
    std::fclose(f);
    std::string out(text, size);
    std::free(text);
    return out;
  }
  EntryRef li;
};

// NEW(p) for a pointer to a 12-byte record: PUSH 12; CALL #18; MOV [p], EAX.
// The function form leaves the block in EAX; a variable of an outer
// level is reached through the display while EAX holds the new block.
TEST_F(orvpc_codegen_new, new_without_constructor) {
  EntryRef ptr = new_pointer_type(record_of(12));
  Built b = build_statement(statement(expr_tag::NEW_PTR, global(ptr, 0x40)));
  EXPECT_EQ(hex(b.raw), "6A 0C E8 00 00 00 00 A3 40 00 00 00 C3 ");
  EXPECT_EQ(b.fixup_tags, (std::vector<uint8_t>{3, 2}));
  reset_heap();
  CpuResult r = run(b);
  ASSERT_TRUE(r.ok) << r.error << " " << last_code;
  EXPECT_EQ(log(LOG_NEW_SIZE), 12u);
  EXPECT_EQ(cpu().read32(CpuLayout::globals + 0x40), heap_start);
  EXPECT_EQ(cpu().read32(heap_ptr), heap_start + 12);
  EXPECT_EQ(r.regs[4], balanced_esp);

  EntryRef big = new_pointer_type(record_of(300));
  Built f = build_value(new_dispose(expr_tag::NEW_FUNC, big, 0, {}, {}));
  EXPECT_EQ(hex(f.raw), "68 2C 01 00 00 E8 00 00 00 00 C3 ");
  reset_heap();
  r = run(f);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.regs[0], heap_start);
  EXPECT_EQ(log(LOG_NEW_SIZE), 300u);

  nesting_level = 2;
  Built outer = build_statement(statement(expr_tag::NEW_PTR, local(ptr, -8, 1)));
  reset_heap();
  constexpr uint32_t outer_frame = CpuLayout::globals + 0x200;
  cpu().write32(CpuLayout::frame - 4, outer_frame);
  r = run(outer);
  ASSERT_TRUE(r.ok) << r.error << " " << last_code;
  EXPECT_EQ(cpu().read32(outer_frame - 8), heap_start) << last_code;
}

// NEW(p, Init(a + b)): the arguments, then #84 when the VMT pointer is the
// first field, or the offset pushed and #83 when it follows 8 bytes of
// fields; behind the call exactly the VMT address and the constructor's
// entry (2 with a tag-4 fixup). The stand-in builds the instance and
// enters the constructor, which stores its argument.
TEST_F(orvpc_codegen_new, new_with_constructor) {
  struct Case {
    const char* name;
    uint32_t size;
    int32_t vmt_at;
    uint8_t field;
    const char* call;  // bytes up to the inline data
  } cases[] = {
      {"vmt first", 8, 0, 4, "E8 00 00 00 00 "},
      {"vmt after 8 bytes", 12, 8, 0, "6A 08 E8 00 00 00 00 "},
  };
  uint32_t offset = 0x200;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EntryRef object = object_type(c.size, c.vmt_at);
    EntryRef ptr = new_pointer_type(object);
    uint32_t init = stub_routine("INIT", offset, constructor_stub(c.field));
    offset += 0x40;
    EntryRef ctor_type = proc_type(0x2, {{li, 1}}, ty(sys::BYTEBOOL));
    EntryRef init_member = member(0x2000000, ctor_type, init);
    expr arg = bin(expr_tag::OP_ADD, li, global(li, 0), global(li, 4));
    Built b = build_statement(statement(expr_tag::NEW_PTR, global(ptr, 0x40), init_member, {arg}));
    std::string want = std::string("A1 00 00 00 00 03 05 04 00 00 00 50 ") + c.call +
                       "00 00 00 00 02 00 00 00 A3 40 00 00 00 C3 ";
    EXPECT_EQ(hex(b.raw), want);
    EXPECT_EQ(b.fixup_tags, (std::vector<uint8_t>{2, 2, 3, 2, 4, 2}));
    reset_heap();
    cpu().write32(vmt_address, c.size);
    cpu().write32(CpuLayout::globals + 0, 30);
    cpu().write32(CpuLayout::globals + 4, 12);
    CpuResult r = run(b);
    ASSERT_TRUE(r.ok) << r.error << " interrupt " << r.interrupt << " " << last_code;
    uint32_t instance = cpu().read32(CpuLayout::globals + 0x40);
    EXPECT_EQ(instance, heap_start);
    EXPECT_EQ(cpu().read32(instance + static_cast<uint32_t>(c.vmt_at)), vmt_address);
    EXPECT_EQ(cpu().read32(instance + c.field), 42u);
    EXPECT_EQ(cpu().read32(heap_ptr), heap_start + c.size);
    if (c.vmt_at) {
      EXPECT_EQ(log(LOG_VMT_OFFSET), static_cast<uint32_t>(c.vmt_at));
    }
    EXPECT_EQ(r.regs[4], balanced_esp);

    // The function form: the instance in EAX.
    Built f = build_value(new_dispose(expr_tag::NEW_FUNC, ptr, 0, init_member, {k(7, li)}));
    reset_heap();
    r = run(f);
    ASSERT_TRUE(r.ok) << r.error << " " << last_code;
    EXPECT_EQ(r.regs[0], heap_start);
    EXPECT_EQ(cpu().read32(heap_start + c.field), 7u);
    EXPECT_EQ(r.regs[4], balanced_esp);
  }
}

// The constructor call marks EBX and ECX used and leaves no register held.
TEST_F(orvpc_codegen_new, constructor_call_marks_ebx_and_ecx) {
  EntryRef object = object_type(8, 0);
  uint32_t init = stub_routine("INIT", 0x200, constructor_stub(4));
  EntryRef init_member = member(0x2000000, proc_type(0x2, {{li, 1}}, ty(sys::BYTEBOOL)), init);
  uint32_t used = 0;
  build([&](ExprGen& eg, CodeGen& g) {
    eg.gen_statement(statement(expr_tag::NEW_PTR, global(new_pointer_type(object), 0x40), init_member, {k(1, li)}));
    used = g.anst.used_registers;
    g.anst.check_codegen_idle();
  });
  EXPECT_EQ(used & (register_mask[x86::EBX] | register_mask[x86::ECX]),
            register_mask[x86::EBX] | register_mask[x86::ECX]);
}

// DISPOSE(p): PUSH [p]; CALL #19. With a destructor p is pushed first and
// stays for #19; the destructor sees Self in EAX, called statically
// (entry 2 bytes in), through its VMT slot or through the dispatcher.
TEST_F(orvpc_codegen_new, dispose_with_and_without_destructor) {
  constexpr uint32_t instance = CpuLayout::globals + 0x500;
  EntryRef ptr = new_pointer_type(record_of(12));
  Built plain = build_statement(statement(expr_tag::DISPOSE, global(ptr, 0x40)));
  EXPECT_EQ(hex(plain.raw), "FF 35 40 00 00 00 E8 00 00 00 00 C3 ");
  reset_heap();
  cpu().write32(CpuLayout::globals + 0x40, instance);
  CpuResult r = run(plain);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(log(LOG_DISPOSED), instance);
  EXPECT_EQ(log(LOG_DISPOSE_COUNT), 1u);
  EXPECT_EQ(r.regs[4], balanced_esp);

  EntryRef object = object_type(8, 0);
  EntryRef optr = new_pointer_type(object);
  struct Case {
    const char* name;
    uint32_t flags, slot;
    bool argument;
    const char* bytes;  // expected code, empty: not checked
  } cases[] = {
      {"virtual", 0x400000, 8, false, "A1 40 00 00 00 50 8B 30 FF 56 08 E8 00 00 00 00 C3 "},
      {"virtual with an argument", 0x400000, 12, true, ""},
      {"static", 0, 0, false, "A1 40 00 00 00 50 E8 02 00 00 00 E8 00 00 00 00 C3 "},
      {"static with an argument", 0, 0, true, ""},
      {"numbered", 0x400000 | 0x800000, 9, false, ""},
  };
  uint32_t offset = 0x300;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t done = stub_routine("DONE", offset, destructor_stub(c.argument));
    offset += 0x40;
    uint32_t entry = routines[done] + 2;
    std::vector<std::pair<EntryRef, uint32_t>> params;
    std::vector<expr> args;
    if (c.argument) {
      params.push_back({li, 1});
      args.push_back(global(li, 8));
    }
    EntryRef done_member = member(0x4000000 | c.flags, proc_type(attr::PASCAL, params), done, c.slot);
    Built b = build_statement(statement(expr_tag::DISPOSE, global(optr, 0x40), done_member, args));
    if (*c.bytes) {
      EXPECT_EQ(hex(b.raw), c.bytes);
    }
    // Dispatcher of numbered methods: CMP EAX, 9; JNE bad; MOV EAX, entry; RET; bad: INT3
    Bytes dispatcher = code({0x83, 0xF8, 0x09, 0x75, 0x06, 0xB8}, entry, {0xC3, 0xCC});
    cpu().write(CpuLayout::stubs + 0x800, dispatcher.data(), dispatcher.size());
    reset_heap();
    cpu().write32(CpuLayout::globals + 0x40, instance);
    cpu().write32(CpuLayout::globals + 8, 77);
    cpu().write32(instance, vmt_address);
    cpu().write32(vmt_address + 4, CpuLayout::stubs + 0x800);
    cpu().write32(vmt_address + c.slot, entry);
    r = run(b);
    ASSERT_TRUE(r.ok) << r.error << " interrupt " << r.interrupt << " " << last_code;
    EXPECT_EQ(log(LOG_DTOR_COUNT), 1u) << last_code;
    EXPECT_EQ(log(LOG_SELF), instance) << last_code;
    if (c.argument) {
      EXPECT_EQ(log(LOG_DTOR_ARG), 77u) << last_code;
    }
    EXPECT_EQ(log(LOG_DISPOSED), instance) << last_code;
    EXPECT_EQ(log(LOG_DISPOSE_COUNT), 1u);
    EXPECT_EQ(r.regs[4], balanced_esp) << last_code;
  }
}

// With OPTREG a register whose content a run-time call destroyed is not
// reused: after a := g (a of the outer level, through the display slot
// [EBP-4] in a register), <statement>; b := h must load the display slot again
// (the control with an empty statement reuses it).
TEST_F(orvpc_codegen_new, register_cache_forgets_what_the_calls_change) {
  set_switch(sw::OPTREG, true);
  nesting_level = 2;
  EntryRef ptr = new_pointer_type(record_of(12));
  EntryRef object = object_type(8, 0);
  EntryRef optr = new_pointer_type(object);
  uint32_t init = stub_routine("INIT", 0x200, constructor_stub(4));
  EntryRef init_member = member(0x2000000, proc_type(0x2, {{li, 1}}, ty(sys::BYTEBOOL)), init);
  uint32_t done = stub_routine("DONE", 0x240, destructor_stub(false));
  EntryRef done_member = member(0x4000000 | 0x400000, proc_type(attr::PASCAL, {}), done, 8);
  EntryRef str = ty(sys::STRING);
  expr concat = expr_new_node(expr_tag::STR_CONCAT, 0, str, 0, 3);
  expr_set_word(concat, 1, 2);
  expr_set_word(concat, 2, global(str, 0x100));
  expr_set_word(concat, 3, global(str, 0x200));
  EntryRef ptype = proc_type(attr::PASCAL, {});
  struct Case {
    const char* name;
    std::function<void(ExprGen&, CodeGen&)> middle;
  } cases[] = {
      {"empty", [](ExprGen&, CodeGen&) {}},
      {"NEW", [&](ExprGen& eg, CodeGen&) { eg.gen_statement(statement(expr_tag::NEW_PTR, global(ptr, 0x40))); }},
      {"NEW with constructor",
       [&](ExprGen& eg, CodeGen&) { eg.gen_statement(statement(expr_tag::NEW_PTR, global(optr, 0x40), init_member, {k(3, li)})); }},
      {"DISPOSE", [&](ExprGen& eg, CodeGen&) { eg.gen_statement(statement(expr_tag::DISPOSE, global(ptr, 0x44))); }},
      {"DISPOSE with destructor",
       [&](ExprGen& eg, CodeGen&) { eg.gen_statement(statement(expr_tag::DISPOSE, global(optr, 0x44), done_member)); }},
      {"concatenation",
       [&](ExprGen& eg, CodeGen& g) {
         eg.gen_expr(concat);
         g.anst.pop_values(1);
       }},
      {"checked procedure address",
       [&](ExprGen& eg, CodeGen& g) {
         set_switch(sw::R, true);
         eg.gen_expr(un(expr_tag::REF_PROC, ty(sys::POINTER), expr_new_proc_value(ptype, ref(init), 0)));
         g.anst.pop_values(1);
         set_switch(sw::R, false);
       }},
  };
  constexpr uint32_t instance = CpuLayout::globals + 0x500;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t loads = 0;
    Built b = build([&](ExprGen& eg, CodeGen& g) {
      eg.gen_statement(assign(local(li, -8, 1), global(li, 0)));
      c.middle(eg, g);
      uint32_t before = g.code.offset();
      eg.gen_statement(assign(local(li, -12, 1), global(li, 4)));
      loads = g.code.offset() - before;
    });
    if (std::string(c.name) == "empty") EXPECT_EQ(loads, 9u) << "the display slot reused: " << hex(b.raw);
    else EXPECT_EQ(loads, 12u) << "the display slot loaded again: " << hex(b.raw);
    reset_heap();
    constexpr uint32_t outer_frame = CpuLayout::globals + 0x300;
    cpu().write32(CpuLayout::globals + 0, 5);
    cpu().write32(CpuLayout::globals + 4, 6);
    cpu().write32(CpuLayout::frame - 4, outer_frame);
    cpu().write32(CpuLayout::globals + 0x44, instance);
    cpu().write32(instance, vmt_address);
    cpu().write32(vmt_address, 8);
    cpu().write32(vmt_address + 8, routines[done] + 2);
    cpu().write(CpuLayout::globals + 0x100, "\x01x", 2);
    cpu().write(CpuLayout::globals + 0x200, "\x01y", 2);
    CpuResult r = run(b);
    ASSERT_TRUE(r.ok) << r.error << " " << last_code;
    EXPECT_EQ(cpu().read32(outer_frame - 8), 5u) << last_code;
    EXPECT_EQ(cpu().read32(outer_frame - 12), 6u) << last_code;
  }
}

// A constructor or destructor without its flag, a destructor of another
// calling convention, a constructor whose routine lies beyond 24 bits of
// offset and a concatenation of no operands are internal assertions.
TEST_F(orvpc_codegen_new, malformed_nodes_are_assertions) {
  EntryRef object = object_type(8, 0);
  EntryRef optr = new_pointer_type(object);
  uint32_t routine = stub_routine("M", 0x200, {0xC3});
  EntryRef plain_method = member(0, proc_type(attr::PASCAL, {}), routine);
  EntryRef stdcall_destructor = member(0x4000000, proc_type(attr::STDCALL, {}), routine);
  EntryRef far_constructor = member(0x2000000, proc_type(0x2, {}, ty(sys::BYTEBOOL)), 1u << 24);
  expr empty_concat = expr_new_node(expr_tag::STR_CONCAT, 0, ty(sys::STRING), 0, 1);
  struct Case {
    const char* name;
    std::function<void(ExprGen&)> gen;
  } cases[] = {
      {"NEW with a plain method", [&](ExprGen& eg) { eg.gen_statement(statement(expr_tag::NEW_PTR, global(optr, 0x40), plain_method)); }},
      {"DISPOSE with a plain method", [&](ExprGen& eg) { eg.gen_statement(statement(expr_tag::DISPOSE, global(optr, 0x40), plain_method)); }},
      {"STDCALL destructor", [&](ExprGen& eg) { eg.gen_statement(statement(expr_tag::DISPOSE, global(optr, 0x40), stdcall_destructor)); }},
      {"far constructor", [&](ExprGen& eg) { eg.gen_statement(statement(expr_tag::NEW_PTR, global(optr, 0x40), far_constructor)); }},
      {"empty concatenation", [&](ExprGen& eg) { eg.gen_expr(empty_concat); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      build([&](ExprGen& eg, CodeGen&) { c.gen(eg); });
      ADD_FAILURE() << "no assertion";
    } catch (const codegen_abort& e) {
      EXPECT_NE(std::string(e.what()).find("Assertion error in line #"), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("EXPR_GEN"), std::string::npos) << e.what();
    }
  }
}

// CONCAT(s1, s2, s3): #13 once and #14 twice, EDI always at the same
// 256-byte frame temporary, which holds the result; one operand: #13 only.
TEST_F(orvpc_codegen_new, concatenation_into_one_temporary) {
  EntryRef str = ty(sys::STRING);
  struct Case {
    const char* name;
    std::vector<std::string> parts;
  } cases[] = {{"three", {"ab", "cde", "f"}}, {"two", {"hello, ", "world"}}, {"one", {"solo"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expr n = expr_new_node(expr_tag::STR_CONCAT, 0, str, 0, 1 + static_cast<uint32_t>(c.parts.size()));
    expr_set_word(n, 1, static_cast<uint32_t>(c.parts.size()));
    std::string want;
    for (size_t i = 0; i < c.parts.size(); ++i) {
      uint32_t at = 0x100 * static_cast<uint32_t>(i + 1);
      expr_set_word(n, 2 + static_cast<uint32_t>(i), global(str, at));
      std::string s = static_cast<char>(c.parts[i].size()) + c.parts[i];
      cpu().write(CpuLayout::globals + at, s.data(), s.size());
      want += c.parts[i];
    }
    int32_t temp_offset = 0;
    uint32_t temp_size = 0;
    Built b = build([&](ExprGen& eg, CodeGen& g) {
      eg.gen_expr(n);
      temp_offset = g.anst.top().offs;
      temp_size = g.anst.top().size;
      EXPECT_EQ(g.anst.top().tag, VAL_TAG_MEM);
      EXPECT_EQ(g.anst.top().base, x86::EBP);
      g.anst.take_address_of_top();
      g.anst.move_top_to_register(x86::EAX);
      g.anst.pop_values(1);
      g.anst.check_codegen_idle();
    });
    EXPECT_EQ(temp_size, 256u);
    reset_heap();
    CpuResult r = run(b);
    ASSERT_TRUE(r.ok) << r.error << " " << last_code;
    EXPECT_EQ(r.regs[0], CpuLayout::frame + static_cast<uint32_t>(temp_offset));
    EXPECT_EQ(log(LOG_TEMP), r.regs[0]);
    EXPECT_EQ(log(LOG_LOAD_COUNT), 1u);
    EXPECT_EQ(log(LOG_APPEND_COUNT), c.parts.size() - 1);
    EXPECT_EQ(log(LOG_TEMP_MISMATCH), 0u);
    char got[256] = {};
    cpu().read(r.regs[0], got, 256);
    EXPECT_EQ(std::string(got + 1, static_cast<uint8_t>(got[0])), want);
  }
}

// An older value held in ESI (which the calls take) survives them.
TEST_F(orvpc_codegen_new, concatenation_keeps_older_values) {
  EntryRef str = ty(sys::STRING);
  expr n = expr_new_node(expr_tag::STR_CONCAT, 0, str, 0, 3);
  expr_set_word(n, 1, 2);
  expr_set_word(n, 2, global(str, 0x100));
  expr_set_word(n, 3, global(str, 0x200));
  Built b = build([&](ExprGen& eg, CodeGen& g) {
    g.anst.push_value(value_mem(x86::no_reg, static_cast<int32_t>(CpuLayout::globals + 0x10)));
    g.anst.move_top_to_register(x86::ESI);
    eg.gen_expr(n);
    g.anst.pop_values(1);
    g.anst.move_top_to_register(x86::EAX);
    g.anst.pop_values(1);
    g.anst.check_codegen_idle();
  });
  cpu().write(CpuLayout::globals + 0x100, "\x01x", 2);
  cpu().write(CpuLayout::globals + 0x200, "\x01y", 2);
  cpu().write32(CpuLayout::globals + 0x10, 0xBEEF);
  reset_heap();
  CpuResult r = run(b);
  ASSERT_TRUE(r.ok) << r.error << " " << last_code;
  EXPECT_EQ(r.regs[0], 0xBEEFu) << last_code;
  EXPECT_EQ(log(LOG_APPEND_COUNT), 1u);
}

// Address of a procedure: with switch R off only the relocated constant;
// with R on the address goes through ESI to #24 and stays in ESI.
TEST_F(orvpc_codegen_new, procedure_address_and_range_check) {
  uint32_t target = stub_routine("T", 0x400, {0xC3});
  EntryRef ptype = proc_type(attr::PASCAL, {});
  for (expr_tag tag : {expr_tag::REF_PROC, expr_tag::CAST_PROC_ADDR}) {
    for (bool check : {false, true}) {
      SCOPED_TRACE(testing::Message() << "tag " << int(tag) << (check ? " with R" : " without R"));
      set_switch(sw::R, check);
      expr address = un(tag, ty(sys::POINTER), expr_new_proc_value(ptype, ref(target), 0));
      Built b = build_value(address);
      if (check) EXPECT_EQ(hex(b.raw), "BE 00 00 00 00 E8 00 00 00 00 8B C6 C3 ");
      else EXPECT_EQ(hex(b.raw), "B8 00 00 00 00 C3 ");
      reset_heap();
      CpuResult r = run(b);
      ASSERT_TRUE(r.ok) << r.error;
      EXPECT_EQ(r.regs[0], routines[target]);
      EXPECT_EQ(log(LOG_CHECKED), check ? routines[target] : 0u);
    }
  }
  // A value in EAX lives across the checking call.
  set_switch(sw::R, true);
  Built b = build([&](ExprGen& eg, CodeGen& g) {
    g.anst.push_value(value_mem(x86::no_reg, static_cast<int32_t>(CpuLayout::globals + 0x10)));
    g.anst.move_top_to_register(x86::EAX);
    eg.gen_expr(un(expr_tag::REF_PROC, ty(sys::POINTER), expr_new_proc_value(ptype, ref(target), 0)));
    g.anst.move_top_to_register(x86::EBX);
    g.anst.pop_values(1);
    g.anst.move_top_to_register(x86::EAX);
    g.anst.pop_values(1);
    g.anst.check_codegen_idle();
  });
  cpu().write32(CpuLayout::globals + 0x10, 0xCAFE);
  CpuResult r = run(b);
  ASSERT_TRUE(r.ok) << r.error << " " << last_code;
  EXPECT_EQ(r.regs[0], 0xCAFEu) << last_code;
  EXPECT_EQ(r.regs[3], routines[target]) << last_code;
}

// EXIT, BREAK and CONTINUE jump to their labels (EXIT creates the
// routine's exit label once); each target returns its own number.
TEST_F(orvpc_codegen_new, jump_statements_reach_their_labels) {
  struct Case {
    const char* name;
    std::vector<expr_tag> tags;
    uint32_t result;
  } cases[] = {
      {"exit", {expr_tag::EXIT}, 2},
      {"break", {expr_tag::BREAK}, 3},
      {"continue", {expr_tag::CONTINUE}, 4},
      {"exit twice", {expr_tag::EXIT, expr_tag::EXIT}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t exit_label = 0, jumps = 0;
    bool break_used = false, continue_used = false;
    std::vector<uint32_t> targets;
    Built b = build([&](ExprGen& eg, CodeGen& g) {
      // An outer loop's labels are replaced by the inner loop's.
      uint32_t outer_break = g.jumps.label_new(), outer_continue = g.jumps.label_new();
      eg.break_label = outer_break;
      eg.continue_label = outer_continue;
      uint32_t brk = g.jumps.label_new(), cont = g.jumps.label_new();
      eg.break_label = brk;
      eg.continue_label = cont;
      for (expr_tag t : c.tags) eg.gen_statement(expr_new_node(t, EXPR_NO_VALUE, ty(sys::VOID_), 0, 0));
      exit_label = eg.exit_label;
      break_used = eg.break_used;
      continue_used = eg.continue_used;
      jumps = static_cast<uint32_t>(g.jumps.jump_count());
      for (size_t i = 0; i < g.jumps.jump_count(); ++i) targets.push_back(g.jumps.jump(i).label);
      auto mov_eax_ret = [&](uint32_t v) {
        Bytes x = code({0xB8}, v, {0xC3});
        g.code.reserve(x.size());
        for (uint8_t y : x) g.code.put8(y);
      };
      mov_eax_ret(1);
      for (uint32_t label : {outer_break, outer_continue}) {
        g.jumps.label_define(label);
        mov_eax_ret(9);
      }
      if (eg.exit_label) g.jumps.label_define(eg.exit_label);
      mov_eax_ret(2);
      g.jumps.label_define(brk);
      mov_eax_ret(3);
      g.jumps.label_define(cont);
      mov_eax_ret(4);
    });
    CpuResult r = run(b);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.regs[0], c.result) << last_code;
    EXPECT_EQ(jumps, c.tags.size());
    for (uint32_t t : targets) EXPECT_EQ(t, targets[0]) << "one label for every jump";
    EXPECT_EQ(exit_label != 0, c.result == 2);
    EXPECT_EQ(break_used, c.result == 3);
    EXPECT_EQ(continue_used, c.result == 4);
  }
}

// FAIL in a constructor: XOR EAX, EAX and a jump to the constructor's exit.
TEST_F(orvpc_codegen_new, fail_clears_eax_and_leaves_the_constructor) {
  Built b = build([&](ExprGen& eg, CodeGen& g) {
    eg.constructor_exit_label = g.jumps.label_new();
    eg.gen_statement(expr_new_node(expr_tag::FAIL, EXPR_NO_VALUE, ty(sys::VOID_), 0, 0));
    Bytes x = code({0xB8}, 1, {0xC3});
    g.code.reserve(x.size());
    for (uint8_t y : x) g.code.put8(y);
    g.jumps.label_define(eg.constructor_exit_label);
  });
  EXPECT_EQ(hex(b.raw), "33 C0 EB 06 B8 01 00 00 00 C3 C3 ");
  CpuResult r = run(b, {5, 0, 0, 0, 0, 0, 0, 0});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.regs[0], 0u);
}

// BREAK and CONTINUE outside a loop and FAIL outside a constructor are
// errors at the statement's position; no code, compilation goes on.
TEST_F(orvpc_codegen_new, misplaced_jumps_are_errors) {
  struct Case {
    expr_tag tag;
    const char* message;
  } cases[] = {
      {expr_tag::BREAK, "No enclosing loop statement"},
      {expr_tag::CONTINUE, "No enclosing loop statement"},
      {expr_tag::FAIL, "fail allowed only in constructors"},
  };
  uint8_t saved_status = compile_status;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    free_loose_messages();
    compile_status = 1;
    bool used = true;
    Built b = build([&](ExprGen& eg, CodeGen& g) {
      eg.gen_statement(expr_new_node(c.tag, EXPR_NO_VALUE, ty(sys::VOID_), 0, 0));
      used = eg.break_used || eg.continue_used;
      g.anst.check_codegen_idle();
    });
    EXPECT_EQ(hex(b.raw), "C3 ");
    EXPECT_FALSE(used);
    EXPECT_EQ(compile_status, 3);
    EXPECT_NE(messages().find(c.message), std::string::npos) << messages();
  }
  compile_status = saved_status;
}

}  // namespace
}  // namespace orvpc
