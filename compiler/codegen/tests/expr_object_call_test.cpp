// Constructor set-up of the VMT pointer and interface fields, calls through
// interface method tables, and the line records in front of every call
// and of the unary built-ins.
#include <cstring>
#include <string>

#include "codegen/codegen_error.h"
#include "expr_fixture.h"

namespace orvpc {
namespace {

using namespace test;
using Bytes = std::vector<uint8_t>;

struct IfaceEntry {
  EntryRef iface;
  uint32_t table_offset, field_offset;
};

struct Line {
  uint32_t line, token, offset;
  uint8_t kind;
};

// Code with the line records of the routine (oldest first), jumps resolved.
struct Lined {
  Bytes code;
  std::vector<Line> lines;
};

class orvpc_codegen_objcall : public ExprFixture {
 public:
  // Object type (kind 10) with a VMT pointer at vmt_at (-1 none) and its interface entries.
  EntryRef object_type(uint32_t size, int32_t vmt_at, uint32_t vmt_block, EntryRef ancestor,
                       const std::vector<IfaceEntry>& ifaces) {
    uint32_t t = image_alloc_zeroed(58 + 16 * static_cast<uint32_t>(ifaces.size()));
    Image& img = cimg();
    img.put_u8(t, TYPE_OBJECT);
    img.put_u32(t + td::SIZE, size);
    uint8_t flags = (vmt_at >= 0 ? 0x01 : 0) | (ancestor.offs ? 0x02 : 0);
    img.put_u8(t + objt::FLAGS, flags);
    store_ref(img, t + objt::ANCESTOR, ancestor.offs ? ancestor : ty(sys::VOID_));
    img.put_u32(t + objt::VMT_POINTER, static_cast<uint32_t>(vmt_at));
    img.put_u32(t + objt::VMT_SIZE, vmt_at >= 0 ? 8 : 0xFFFFFFFFu);
    if (vmt_block) store_ref(img, t + objt::VMT_BLOCK, ref(vmt_block));
    img.put_u32(t + objt::IFACE_COUNT, static_cast<uint32_t>(ifaces.size()));
    for (size_t i = 0; i < ifaces.size(); ++i) {
      uint32_t e = t + 58 + 16 * static_cast<uint32_t>(i);
      store_ref(img, e, ifaces[i].iface);
      img.put_u32(e + objt::IE_TABLE, ifaces[i].table_offset);
      img.put_u32(e + objt::IE_FIELD, ifaces[i].field_offset);
    }
    return ref(t);
  }
  EntryRef interface_type(uint32_t table_size) {
    uint32_t t = image_alloc_zeroed(ifct::SIZE);
    cimg().put_u8(t, TYPE_INTERFACE);
    cimg().put_u32(t + td::SIZE, 4);
    cimg().put_u32(t + ifct::TABLE_SIZE, table_size);
    return ref(t);
  }
  uint32_t member(uint32_t flags, EntryRef type, uint32_t routine, uint32_t slot) {
    uint32_t m = image_alloc_zeroed(48);
    Image& img = cimg();
    img.put_u32(m + mbr::FLAGS, mbr::F_ROUTINE | mbr::F_METHOD | flags);
    store_ref(img, m + mbr::TYPE, type);
    img.put_u8(m + mbr::LEVEL, 1);
    img.put_u32(m + mbr::ROUTINE, routine);
    img.put_u32(m + mbr::SLOT, slot);
    return m;
  }
  expr method(EntryRef type, expr instance, uint32_t m, uint32_t marker, uint32_t coor = 0) {
    expr d = expr_new_node(expr_tag::METHOD, 0, type, coor, 4);
    expr_set_word(d, 1, instance);
    expr_set_word(d, 2, unit_);
    expr_set_word(d, 3, marker);
    expr_set_word(d, 4, m);
    return d;
  }
  expr method_call(EntryRef type, expr instance, uint32_t m, uint32_t marker, const std::vector<expr>& args = {},
                   uint32_t coor = 0) {
    expr c = expr_new_call(method(type, instance, m, marker, coor));
    for (size_t i = 0; i < args.size(); ++i) expr_set_call_argument(c, static_cast<uint32_t>(i), args[i], 1);
    return c;
  }

  // As build, keeping the routine's line records.
  Lined build_lines(const std::function<void(ExprGen&, CodeGen&)>& body) {
    auto gen = std::make_unique<CodeGen>(0x10000);
    gen->begin_routine(routine_, CodeGen::new_block_record(1, 4));
    gen->set_position(0);
    gen->anst.nesting_level = nesting_level;
    ExprGen eg(*gen);
    body(eg, *gen);
    gen->jumps.jumps_resolve();
    Lined out;
    auto bytes = gen->code.block();
    out.code.assign(bytes.begin(), bytes.end());
    for (uint32_t r = gen->code.line_head(); r != 0;) {
      line_record_ref l = gen->code.line_record_at(r);
      out.lines.insert(out.lines.begin(), {l.line(), l.token_offset(), l.code_offset(), l.kind()});
      r = load_u32(gen->code.records().at(r, line_record_size), 21);
    }
    return out;
  }
};

// Type B (ancestor A) as in the tests below: A has the VMT pointer at +0
// and interface I1 (table at VMT+12, field at +4); B adds I2 (table at
// VMT+16, field at +8).
struct Hierarchy {
  EntryRef i1, i2, a, b;
  uint32_t vmt_block;
};

Hierarchy make_hierarchy(orvpc_codegen_objcall& f) {
  Hierarchy h;
  h.i1 = f.interface_type(4);
  h.i2 = f.interface_type(8);
  uint32_t a_vmt = CodeGen::new_block_record(2, 0);
  h.vmt_block = CodeGen::new_block_record(2, 0);
  h.a = f.object_type(8, 0, a_vmt, {}, {{h.i1, 12, 4}});
  h.b = f.object_type(12, 0, h.vmt_block, h.a, {{h.i2, 16, 8}});
  return h;
}

// The exact set-up sequence: Self to EAX, [EAX] = VMT, the own interface
// field, then the ancestor's, each a relocated constant into the VMT
// block; an inherited constructor call stores nothing; with Self pushed
// (bit 0x2000) the PUSH comes first.
TEST_F(orvpc_codegen_objcall, constructor_setup_bytes) {
  Hierarchy h = make_hierarchy(*this);
  uint32_t init = stub_routine("INIT", 0, {0x8B, 0xC5, 0xC3});
  struct Case {
    const char* name;
    uint32_t marker, convention;
    const char* code;
    std::vector<uint8_t> tags;
  };
  const Case cases[] = {
      {"constructor", 0, attr::PASCAL,
       "B8 00 03 00 00 C7 00 00 00 00 00 C7 40 08 10 00 00 00 C7 40 04 0C 00 00 00 E8 02 00 00 00 C3 ",
       {2, 2, 2, 2, 3}},
      {"inherited", 1, attr::PASCAL, "B8 00 03 00 00 E8 02 00 00 00 C3 ", {2, 3}},
      {"self pushed", 0, attr::PUSH_SELF,
       "B8 00 03 00 00 50 C7 00 00 00 00 00 C7 40 08 10 00 00 00 C7 40 04 0C 00 00 00 E8 02 00 00 00 C3 ",
       {2, 2, 2, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EntryRef type = proc_type(c.convention, {});
    uint32_t ctor = member(mbr::F_CONSTRUCTOR, type, init, 0);
    blocks[h.vmt_block] = CpuLayout::globals + 0x600;
    Built b = build_statement(method_call(type, global(h.b, 0x300), ctor, c.marker));
    EXPECT_EQ(hex(b.raw), c.code);
    EXPECT_EQ(b.fixup_tags, c.tags);
  }
}

// Run on the emulator: the constructor leaves the VMT address and both
// interface table addresses in a junk-filled instance; a call through
// either interface of the instance (the address of its interface field,
// as the conversion from object to interface gives it, or an interface
// variable holding that) enters the thunk of its table slot, which turns
// the interface pointer back into the instance and jumps to the object's
// method: the method sees the right Self and argument.
TEST_F(orvpc_codegen_objcall, constructor_and_interface_calls_run) {
  Hierarchy h = make_hierarchy(*this);
  constexpr uint32_t vmt = CpuLayout::globals + 0x600, instance = CpuLayout::globals + 0x300;
  blocks[h.vmt_block] = vmt;
  EntryRef li = ty(sys::LONGINT);
  uint32_t init = stub_routine("INIT", 0, {0x8B, 0xC5, 0xC3});
  // Methods: MOV EAX, EBP | ADD EAX, tag; ADD EAX, [ESP+4]; RET 4
  const uint32_t tags[] = {0x1000, 0x2000, 0x3000};
  uint32_t methods[3];
  for (int i = 0; i < 3; ++i) {
    Bytes m = {0x8B, 0xC5, 0x05};
    put32(m, tags[i]);
    for (uint8_t x : {0x03, 0x44, 0x24, 0x04, 0xC2, 0x04, 0x00}) m.push_back(x);
    methods[i] = stub_routine("M", 0x40 * (i + 1), m);
  }
  // Thunks: MOV EAX, EBP; SUB EAX, field; JMP method + 2.
  auto thunk = [&](uint32_t at, uint8_t field, uint32_t method_symbol) {
    Bytes t = {0x8B, 0xC5, 0x83, 0xE8, field, 0xE9};
    put32(t, routines[method_symbol] + 2 - (CpuLayout::stubs + at + 10));
    cpu().write(CpuLayout::stubs + at, t.data(), t.size());
    return CpuLayout::stubs + at;
  };
  uint32_t vmt_words[6] = {12, 0, 0, thunk(0x200, 4, methods[0]) + 2, thunk(0x240, 8, methods[1]) + 2,
                           thunk(0x280, 8, methods[2]) + 2};
  EntryRef mtype = proc_type(attr::PASCAL, {{li, 1}}, li);
  uint32_t ctor = member(mbr::F_CONSTRUCTOR, proc_type(attr::PASCAL, {}), init, 0);
  struct Case {
    const char* name;
    EntryRef iface;
    uint32_t field, slot, method;
    bool through_variable;
  };
  const Case cases[] = {{"inherited interface", h.i1, 4, 0, 0, false},
                        {"own interface, first slot", h.i2, 8, 0, 1, false},
                        {"own interface, second slot", h.i2, 8, 4, 2, false},
                        {"interface variable", h.i2, 8, 4, 2, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t m = member(mbr::F_VIRTUAL, mtype, 0, c.slot);
    expr self = c.through_variable
                    ? global(c.iface, 0x380)
                    : bin(expr_tag::OP_ADD, c.iface, un(expr_tag::REF, ty(sys::POINTER), global(h.b, 0x300)),
                          k(static_cast<int32_t>(c.field), ty(sys::DWORD)));
    expr call = method_call(mtype, self, m, 0, {global(li, 0)});
    Built b = build([&](ExprGen& eg, CodeGen& g) {
      eg.gen_statement(method_call(proc_type(attr::PASCAL, {}), global(h.b, 0x300), ctor, 0));
      eg.gen_expr(call);
      g.anst.move_top_to_register(x86::EAX);
      g.anst.pop_values(1);
      g.anst.check_codegen_idle();
    });
    cpu().write(vmt, vmt_words, sizeof vmt_words);
    Bytes junk(12, 0xEE);
    cpu().write(instance, junk.data(), junk.size());
    cpu().write32(CpuLayout::globals + 0x380, instance + c.field);
    cpu().write32(CpuLayout::globals + 0, 7);
    CpuResult r = run(b);
    ASSERT_TRUE(r.ok) << r.error << " interrupt " << r.interrupt << " " << last_code;
    EXPECT_EQ(cpu().read32(instance), vmt);
    EXPECT_EQ(cpu().read32(instance + 4), vmt + 12);
    EXPECT_EQ(cpu().read32(instance + 8), vmt + 16);
    EXPECT_EQ(r.regs[0], instance + tags[c.method] + 7) << last_code;
    EXPECT_EQ(r.regs[4], CpuLayout::frame - 0x400) << "stack not balanced: " << last_code;
  }
}

// An interface call: the interface value (not its address) is Self, the
// table pointer comes from [Self], the slot is called; with bit 0x2000
// Self is pushed too.
TEST_F(orvpc_codegen_objcall, interface_call_bytes) {
  EntryRef iface = interface_type(8);
  struct Case {
    const char* name;
    uint32_t convention;
    const char* code;
  };
  const Case cases[] = {{"pascal", attr::PASCAL, "A1 80 03 00 00 8B 30 FF 56 04 C3 "},
                        {"self pushed", attr::PUSH_SELF, "A1 80 03 00 00 50 8B 30 FF 56 04 C3 "}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EntryRef type = proc_type(c.convention, {});
    Built b = build_statement(method_call(type, global(iface, 0x380), member(mbr::F_VIRTUAL, type, 0, 4), 0));
    EXPECT_EQ(hex(b.raw), c.code);
  }
}

// An interface method taken as a method pointer holds the thunk's start
// and the interface pointer; called through it, the thunk sees the
// interface pointer in EBP and reaches the method with the instance.
TEST_F(orvpc_codegen_objcall, interface_method_as_method_pointer) {
  constexpr uint32_t instance = CpuLayout::globals + 0x300, table = CpuLayout::globals + 0x610;
  EntryRef li = ty(sys::LONGINT);
  EntryRef iface = interface_type(4);
  Bytes m = {0x8B, 0xC5, 0x05};
  put32(m, 0x500);
  m.push_back(0xC3);
  uint32_t method_symbol = stub_routine("M", 0x40, m);
  Bytes t = {0x8B, 0xC5, 0x83, 0xE8, 0x08, 0xE9};
  put32(t, routines[method_symbol] + 2 - (CpuLayout::stubs + 0x200 + 10));
  cpu().write(CpuLayout::stubs + 0x200, t.data(), t.size());
  EntryRef mp = proc_type(attr::METHOD_POINTER, {}, li);
  expr taken = method(mp, global(iface, 0x380), member(mbr::F_VIRTUAL, mp, 0, 0), 0);
  Built b = build([&](ExprGen& eg, CodeGen& g) {
    eg.gen_statement(assign(global(mp, 0x390), taken));
    eg.gen_expr(expr_new_call(global(mp, 0x390)));
    g.anst.move_top_to_register(x86::EAX);
    g.anst.pop_values(1);
    g.anst.check_codegen_idle();
  });
  cpu().write32(CpuLayout::globals + 0x380, instance + 8);
  cpu().write32(instance + 8, table);
  cpu().write32(table, CpuLayout::stubs + 0x200 + 2);
  CpuResult r = run(b);
  ASSERT_TRUE(r.ok) << r.error << " interrupt " << r.interrupt << " " << last_code;
  EXPECT_EQ(cpu().read32(CpuLayout::globals + 0x390), CpuLayout::stubs + 0x200) << "the thunk's start";
  EXPECT_EQ(cpu().read32(CpuLayout::globals + 0x394), instance + 8);
  EXPECT_EQ(r.regs[0], instance + 0x500) << last_code;
  EXPECT_EQ(r.regs[5], CpuLayout::frame);
}

// A constructor of an object type without a VMT is an internal assertion.
TEST_F(orvpc_codegen_objcall, constructor_of_object_without_vmt_is_an_assertion) {
  EntryRef plain = object_type(4, -1, 0, {}, {});
  uint32_t init = stub_routine("INIT", 0, {0xC3});
  EntryRef type = proc_type(attr::PASCAL, {});
  expr c = method_call(type, global(plain, 0x300), member(mbr::F_CONSTRUCTOR, type, init, 0), 0);
  try {
    build_statement(c);
    ADD_FAILURE() << "no assertion";
  } catch (const codegen_abort& e) {
    EXPECT_NE(e.text.find("Assertion error in line #"), std::string::npos) << e.text;
    EXPECT_NE(e.text.find("of module EXPR_GEN"), std::string::npos) << e.text;
  }
}

// Line records (switch D): one of kind 3 right before the CALL of every
// call form, and one at the start of each unary built-in.
class orvpc_codegen_call_lines : public orvpc_codegen_objcall {
 public:
  void SetUp() override {
    orvpc_codegen_objcall::SetUp();
    set_switch(sw::D, true);
    // Positions of the nodes lie in this buffer; the current token is "ccc".
    source_ = "a\nbb\nccc\ndddd\n";
    scanner_set_buffer(reinterpret_cast<const uint8_t*>(source_.c_str()),
                       reinterpret_cast<const uint8_t*>(source_.c_str()) + source_.size(), pos_base);
    scanner_reset_state();
    for (int i = 0; i < 3; ++i) next_token();
  }
  static uint32_t at(uint32_t offset) { return pos_base + offset + 1; }
  static constexpr uint32_t pos_base = 0x4000;
  std::string source_;
};

// Every call form: the record's code offset is that of the CALL, its line
// and offset those of the call's position.
TEST_F(orvpc_codegen_call_lines, one_record_before_each_call) {
  EntryRef li = ty(sys::LONGINT);
  uint32_t f = stub_routine("F", 0, {0xC3});
  EntryRef plain = proc_type(attr::CDECL, {{li, 1}});
  EntryRef mp = proc_type(attr::METHOD_POINTER, {});
  EntryRef mtype = proc_type(attr::PASCAL, {});
  Hierarchy h = make_hierarchy(*this);
  EntryRef iface = interface_type(8);
  expr instance = global(h.b, 0x300);
  expr routine_call = expr_new_call(expr_new_proc_value(plain, ref(f), at(2)));
  expr_set_call_argument(routine_call, 0, k(1, li), 1);
  struct Case {
    const char* name;
    expr call;
    const char* call_bytes;  // at the record's offset
    uint32_t line, offset;
  };
  const Case cases[] = {
      {"named routine", routine_call, "E8 ", 2, 2},
      {"static method", method_call(mtype, instance, member(0, mtype, f, 0), 0, {}, at(5)), "E8 ", 3, 5},
      {"constructor", method_call(mtype, instance, member(mbr::F_CONSTRUCTOR, mtype, f, 0), 0, {}, at(9)), "E8 ",
       4, 9},
      {"virtual method", method_call(mtype, instance, member(mbr::F_VIRTUAL, mtype, f, 8), 0, {}, at(13)),
       "FF 56 08 ", 4, 13},
      {"dynamic method",
       method_call(mtype, instance, member(mbr::F_VIRTUAL | mbr::F_NUMBERED, mtype, f, 3), 0, {}, at(0)), "FF D", 1,
       0},
      {"interface method", method_call(mtype, global(iface, 0x380), member(mbr::F_VIRTUAL, mtype, 0, 4), 0, {}, at(6)),
       "FF 56 04 ", 3, 6},
      {"method pointer", expr_new_call(global(mp, 0x390)), "FF 15 ", 3, 5},
      {"procedure variable", expr_new_call(global(proc_type(attr::PASCAL, {}), 0x3A0)), "FF 15 ", 3, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Lined l = build_lines([&](ExprGen& eg, CodeGen& g) {
      eg.gen_statement(c.call);
      g.anst.check_codegen_idle();
    });
    ASSERT_EQ(l.lines.size(), 1u) << hex(l.code);
    const Line& r = l.lines[0];
    EXPECT_EQ(r.kind, line_kind_call);
    EXPECT_EQ(r.line, c.line);
    EXPECT_EQ(r.token, c.offset);
    ASSERT_LE(r.offset, l.code.size());
    std::string from = hex(Bytes(l.code.begin() + r.offset, l.code.end()));
    EXPECT_EQ(from.substr(0, std::strlen(c.call_bytes)), c.call_bytes) << hex(l.code);
  }
  // Switch D off: none.
  set_switch(sw::D, false);
  Lined off = build_lines([&](ExprGen& eg, CodeGen&) { eg.gen_statement(routine_call); });
  EXPECT_TRUE(off.lines.empty());
}

// The unary built-ins: a record at the start of their code (behind the
// code already emitted), at the node's line; the current token's line and
// offset when the node has no position.
TEST_F(orvpc_codegen_call_lines, unary_builtins_record_their_position) {
  EntryRef li = ty(sys::LONGINT), b = ty(sys::BYTE), d = ty(sys::DOUBLE);
  struct Case {
    const char* name;
    expr_tag tag;
    EntryRef type, arg_type;
    uint32_t coor;
    uint32_t line, offset;
  };
  const Case cases[] = {
      {"SUCC", expr_tag::SUCC, b, b, at(2), 2, 2},        {"PRED", expr_tag::PRED, b, b, at(13), 4, 13},
      {"ROUND", expr_tag::ROUND, li, d, at(5), 3, 5},     {"TRUNC", expr_tag::TRUNC, li, d, at(6), 3, 6},
      {"FABS", expr_tag::FABS, d, d, at(9), 4, 9},        {"IABS", expr_tag::IABS, li, li, at(0), 1, 0},
      {"FSQR", expr_tag::FSQR, d, d, at(10), 4, 10},      {"ISQR", expr_tag::ISQR, li, li, 0, 3, 5},
      {"USQR", expr_tag::USQR, ty(sys::DWORD), ty(sys::DWORD), at(3), 2, 3},
  };
  stub_builtin(23, 0, {0xC3});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Lined l = build_lines([&](ExprGen& eg, CodeGen& g) {
      g.emit.emit_push_constant(1);  // the record lands behind this
      eg.gen_expr(expr_new_unary(c.tag, 0, c.type, c.coor, global(c.arg_type, 0x40)));
      eg.discard_fpu_value();
      g.anst.pop_values(1);
      g.anst.emit_push_constant(0);  // nor at the end
      g.anst.check_codegen_idle();
    });
    ASSERT_EQ(l.lines.size(), 1u) << hex(l.code);
    const Line& r = l.lines[0];
    EXPECT_EQ(r.kind, line_kind_call);
    EXPECT_EQ(r.offset, 2u) << hex(l.code);
    EXPECT_EQ(r.line, c.line);
    EXPECT_EQ(r.token, c.offset);
  }
}

}  // namespace
}  // namespace orvpc
