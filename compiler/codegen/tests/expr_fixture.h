// Expression trees built with the node constructors in a SYSTEM image,
// generated into a routine, and the resulting code with its fixups
// resolved to the addresses of the emulator layout (cpu_run.h).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "codegen/code_gen.h"
#include "codegen/expr_gen.h"
#include "cpu_run.h"
#include "driver/switches.h"
#include "frontend/expr_node.h"
#include "frontend/ident.h"
#include "frontend/types.h"
#include "unit_fixture.h"

namespace orvpc::test {

// Generated code of one routine.
struct Built {
  std::vector<uint8_t> code;      // fixups resolved for CpuLayout
  std::vector<uint8_t> raw;       // as generated (addends in the fields)
  std::vector<uint8_t> data;      // constant data block
  std::vector<uint8_t> fixup_tags;  // oldest first
};

// Machine code of hand-written stand-in routines.
inline void put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// A REAL of 4, 8 or 10 bytes in emulator memory.
inline void store_real(Cpu& cpu, uint32_t at, uint32_t size, long double v) {
  uint8_t bytes[10] = {};
  if (size == 4) {
    float f = static_cast<float>(v);
    std::memcpy(bytes, &f, 4);
  } else if (size == 8) {
    double d = static_cast<double>(v);
    std::memcpy(bytes, &d, 8);
  } else {
    std::memcpy(bytes, &v, 10);
  }
  cpu.write(at, bytes, size);
}
inline long double load_real(Cpu& cpu, uint32_t at, uint32_t size) {
  uint8_t bytes[16] = {};
  cpu.read(at, bytes, size);
  if (size == 4) {
    float f;
    std::memcpy(&f, bytes, 4);
    return f;
  }
  if (size == 8) {
    double d;
    std::memcpy(&d, bytes, 8);
    return d;
  }
  long double v = 0;
  std::memcpy(&v, bytes, 10);
  return v;
}
// RET pop, or a plain RET when pop is 0.
inline void put_ret(std::vector<uint8_t>& b, uint16_t pop) {
  if (pop) {
    b.push_back(0xC2);
    b.push_back(static_cast<uint8_t>(pop));
    b.push_back(static_cast<uint8_t>(pop >> 8));
  } else {
    b.push_back(0xC3);
  }
}

class ExprFixture : public UnitFixture {
 public:
  void SetUp() override {
    UnitFixture::SetUp();
    start_image("SYSTEM");
    unit_ = cur_image().system_entry;
    compiler_switches.current &= ~(sw::Q | sw::R | sw::D);
    globals_block_ = CodeGen::new_block_record(0, 4);
    routine_id_ = declare_routine("P", 0, &routine_);
  }

  EntryRef ty(uint32_t system_offset) const { return system_ref(system_offset); }
  EntryRef ref(uint32_t offs) const { return EntryRef{offs, unit_}; }
  EntryRef li() const { return ty(sys::LONGINT); }
  // A record type of the given size, without fields.
  EntryRef record_type(uint32_t size) {
    uint32_t t = image_alloc_zeroed(17);
    cimg().put_u8(t + td::KIND, TYPE_RECORD);
    cimg().put_u32(t + td::SIZE, size);
    return ref(t);
  }
  void set_switch(uint32_t bit, bool on) {
    if (on) compiler_switches.current |= bit;
    else compiler_switches.current &= ~bit;
  }

  // ---- variables ------------------------------------------------------------
  uint32_t variable(const char* name, EntryRef type, uint8_t level, int32_t address, uint32_t flags = idf::F_VAR) {
    set_current_identifier(name);
    uint32_t id = insert_identifier();
    Image& img = cimg();
    img.put_u32(id + idf::FLAGS, flags);
    store_ref(img, id + idf::TYPE, type);
    img.put_u8(id + idf::LEVEL, level);
    img.put_u32(id + idf::ADDRESS, static_cast<uint32_t>(address));
    img.put_u32(id + idf::DATA_BLOCK, globals_block_);
    img.put_u32(id + idf::DATA_UNIT, unit_);
    return id;
  }
  // A global at CpuLayout::globals + offset.
  // One identifier per (type, offset): tables of cases reuse them.
  expr global(EntryRef type, uint32_t offset) {
    uint64_t key = (uint64_t{type.offs} << 32) | offset;
    auto it = globals_.find(key);
    if (it == globals_.end())
      it = globals_.emplace(key, variable(name(), type, 255, static_cast<int32_t>(offset))).first;
    return expr_new_variable(ref(it->second));
  }
  expr local(EntryRef type, int32_t frame_offset, uint8_t level = 1, uint32_t flags = idf::F_VAR) {
    return expr_new_variable(ref(variable(name(), type, level, frame_offset, flags)));
  }
  const char* name() {
    std::snprintf(name_buf_, sizeof name_buf_, "V%u", ++names_);
    return name_buf_;
  }

  // ---- nodes ------------------------------------------------------------------
  expr k(int32_t v, EntryRef type) {
    expr n = expr_new_node(expr_tag::CONST, 0, type, 0, 1);
    expr_set_word(n, 1, static_cast<uint32_t>(v));
    return n;
  }
  expr bin(expr_tag t, EntryRef type, expr a, expr b, uint32_t c = 0) {
    return expr_new_binary(t, 0, type, 0, a, b, c);
  }
  expr un(expr_tag t, EntryRef type, expr a) { return expr_new_unary(t, 0, type, 0, a); }
  expr cmp(uint8_t row, expr a, expr b, expr_tag t = expr_tag::OP_CMP) {
    return bin(t, ty(sys::BYTEBOOL), a, b, row);
  }
  expr assign(expr dst, expr src) { return expr_new_binary(expr_tag::ASSN, EXPR_NO_VALUE, ty(sys::VOID_), 0, dst, src); }

  // A procedure (no result) or function type with the attribute word and
  // parameters (type, mode: 1 value, 2 VAR, 4 CONST).
  EntryRef proc_type(uint32_t attributes, const std::vector<std::pair<EntryRef, uint32_t>>& params,
                     EntryRef result = {}) {
    bool function = result.offs != 0;
    uint32_t t = image_alloc_zeroed(function ? 29 : 21);
    Image& img = cimg();
    img.put_u8(t, function ? TYPE_FUNC : TYPE_PROC);
    img.put_u32(t + td::SIZE, (attributes & attr::METHOD_POINTER) ? 8 : 4);
    img.put_u32(t + pt::PARAM_COUNT, static_cast<uint32_t>(params.size()));
    img.put_u32(t + pt::ATTRIBUTES, attributes);
    if (function) store_ref(img, t + pt::RESULT, result);
    uint32_t* link = nullptr;
    uint32_t prev = 0;
    for (const auto& [type, mode] : params) {
      uint32_t p = image_alloc_zeroed(20);
      img.put_u32(p + 4, mode);
      store_ref(img, p + param::TYPE, type);
      img.put_u8(p + param::NAME, 'X');
      if (prev) img.put_u32(prev, p);
      else img.put_u32(t + pt::FIRST_PARAM, p);
      prev = p;
    }
    (void)link;
    return ref(t);
  }
  // A call of routine symbol `routine` of type `type` with the arguments.
  expr call(EntryRef type, uint32_t routine, const std::vector<expr>& args) {
    expr c = expr_new_call(expr_new_proc_value(type, ref(routine), 0));
    const Image& img = type_image(type);
    uint32_t p = img.u32(type.offs + pt::FIRST_PARAM);
    for (size_t i = 0; i < args.size(); ++i) {
      expr_set_call_argument(c, static_cast<uint32_t>(i), args[i], img.u32(p + 4));
      p = img.u32(p);
    }
    return c;
  }

  // ---- generation ---------------------------------------------------------------
  // Runs body inside a fresh routine, appends RET and resolves the jumps.
  Built build(const std::function<void(ExprGen&, CodeGen&)>& body) {
    auto gen = std::make_unique<CodeGen>(0x10000);
    uint32_t block = CodeGen::new_block_record(1, 4);
    gen->begin_routine(routine_, block);
    gen->set_position(0);
    gen->anst.nesting_level = nesting_level;
    ExprGen eg(*gen);
    body(eg, *gen);
    gen->code.reserve(1);
    gen->code.put8(0xC3);
    gen->jumps.jumps_resolve();
    Built b;
    auto bytes = gen->code.block();
    b.raw.assign(bytes.begin(), bytes.end());
    b.code = b.raw;
    b.data.assign(gen->data.block_bytes(), gen->data.block_bytes() + gen->data.block_size());
    resolve(*gen, b);
    return b;
  }
  // Evaluates e and leaves its value in EAX (widened by its type).
  Built build_value(expr e) {
    return build([&](ExprGen& eg, CodeGen& g) {
      eg.gen_expr(e);
      uint8_t widening = load_class_of(expr_type(e));
      if (g.anst.top().size == 4 || type_kind(expr_type(e)) > TYPE_ORDINAL) widening = 0;
      g.anst.load_top_into_register(mask_byte_registers, widening);
      g.anst.move_top_to_register(x86::EAX);
      g.anst.pop_values(1);
      g.anst.check_codegen_idle();
    });
  }
  Built build_statement(expr s) {
    return build([&](ExprGen& eg, CodeGen& g) {
      eg.gen_statement(s);
      g.anst.check_codegen_idle();
    });
  }

  void resolve(CodeGen& g, Built& b) {
    std::vector<uint8_t> tags;
    for (uint32_t f = g.code.fixup_head(); f != 0;) {
      fixup_ref r = g.code.fixup_at(f);
      uint32_t at = r.offs() - 4;
      uint32_t field;
      std::memcpy(&field, &b.code[at], 4);
      uint32_t target = 0;
      if (r.tag() == 2 || r.tag() == 9) {
        if (r.seg_offset() == g.const_block) target = CpuLayout::data;
        else if (r.seg_offset() == globals_block_) target = CpuLayout::globals;
        else if (blocks.count(r.seg_offset())) target = blocks[r.seg_offset()];
        else ADD_FAILURE() << "fixup to an unknown block " << r.seg_offset();
      } else if (r.tag() == 3 || r.tag() == 4) {
        if (!routines.count(r.seg_offset())) ADD_FAILURE() << "call of an unknown routine " << r.seg_offset();
        target = routines[r.seg_offset()];
        if (r.tag() == 3) target -= CpuLayout::code + r.offs();
      } else {
        ADD_FAILURE() << "unexpected fixup tag " << int(r.tag());
      }
      field += target;
      std::memcpy(&b.code[at], &field, 4);
      tags.insert(tags.begin(), r.tag());
      f = r.next();
    }
    b.fixup_tags = tags;
  }

  static std::string hex(const std::vector<uint8_t>& bytes) {
    std::string out;
    char buf[4];
    for (uint8_t x : bytes) {
      std::snprintf(buf, sizeof buf, "%02X ", x);
      out += buf;
    }
    return out;
  }
  // Runs built code: its constant data at CpuLayout::data.
  CpuResult run(const Built& b, std::array<uint32_t, 8> regs = {}) {
    last_code = hex(b.raw);
    cpu().write(CpuLayout::data, b.data.data(), b.data.size());
    return cpu().run(b.code, regs);
  }
  Cpu& cpu() {
    if (!cpu_) cpu_ = std::make_unique<Cpu>();
    return *cpu_;
  }
  // A stand-in routine at CpuLayout::stubs + offset, called through a routine symbol.
  uint32_t stub_routine(const char* name, uint32_t offset, const std::vector<uint8_t>& code, uint8_t flags = 0) {
    uint32_t proc = 0;
    declare_routine(name, flags, &proc);
    routines[proc] = CpuLayout::stubs + offset;
    cpu().write(CpuLayout::stubs + offset, code.data(), code.size());
    return proc;
  }
  // Binds run-time routine n to a stand-in.
  void stub_builtin(int n, uint32_t offset, const std::vector<uint8_t>& code) {
    uint32_t proc = stub_routine("RTL", offset, code);
    cimg().put_u32(sys::slot(static_cast<uint32_t>(n)), cimg().u32(proc + pd::IDENT));
  }

  uint32_t unit_ = 0;
  uint32_t globals_block_ = 0;
  uint32_t routine_ = 0, routine_id_ = 0;
  uint32_t nesting_level = 1;
  std::map<uint32_t, uint32_t> routines;  // routine symbol -> address
  std::map<uint32_t, uint32_t> blocks;    // block record -> address
  std::map<uint64_t, uint32_t> globals_;  // (type, offset) -> identifier
  std::unique_ptr<Cpu> cpu_;
  std::string last_code;  // of the last run, for failure messages
  unsigned names_ = 0;
  char name_buf_[16] = {};
};

}  // namespace orvpc::test
