// Front-end and code-generator state reset for tests that compile
// statements into a routine of the current image.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "codegen/code_gen.h"
#include "codegen/tests/cpu_run.h"
#include "codegen/tests/unit_fixture.h"
#include "frontend/decl.h"
#include "frontend/expr_parse.h"
#include "frontend/scanner.h"
#include "frontend/statements.h"
#include "frontend/type_parser.h"

namespace orvpc::test {

// Switches of a statement compile: the defaults without range, overflow,
// debug information and extended syntax.
constexpr uint32_t statement_switches() {
  return scan_sw::DEFAULT & ~(scan_sw::Q | scan_sw::R | scan_sw::D | scan_sw::X);
}

// Empty frame, declaration and expression state and a code generator with
// no code, jumps or data.
inline void reset_statement_state() {
  frame_state() = FrameState{};
  decl_state() = DeclState{};
  expr_state() = ExprParseState{};
  expr_function_bodies().clear();
  CodeGen& g = code_generator();
  g.code.clear();
  g.jumps.clear();
  g.data.set(0, 0);
  g.reset_codegen();
  g.cache.invalidate();
}

// A SYSTEM image in which routine bodies are compiled from source text, with
// global variables in one data block and a CPU to run the code on.
class RoutineFixture : public UnitFixture {
 protected:
  void SetUp() override {
    UnitFixture::SetUp();
    start_image("SYSTEM");
    unit_ = cur_image().system_entry;
    saved_scan_switches_ = scan().switches;
    scan().switches = statement_switches();
    reset_statement_state();
    globals_block_ = CodeGen::new_block_record(0, 4);
  }
  void TearDown() override {
    scan().switches = saved_scan_switches_;
    frame_state() = FrameState{};
    decl_state() = DeclState{};
    expr_function_bodies().clear();
    UnitFixture::TearDown();
  }

  static std::string hex(const std::vector<uint8_t>& bytes) {
    std::string out;
    char buf[4];
    for (uint8_t x : bytes) {
      std::snprintf(buf, sizeof buf, "%02X ", x);
      out += buf;
    }
    if (!out.empty()) out.pop_back();
    return out;
  }

  // A global variable at `offset` of the globals block.
  uint32_t global(const char* name, EntryRef type, uint32_t offset) {
    set_current_identifier(name);
    uint32_t id = insert_identifier();
    Image& img = cimg();
    img.put_u32(id + idf::FLAGS, idf::F_VAR);
    store_ref(img, id + idf::TYPE, type);
    img.put_u8(id + idf::LEVEL, 255);
    img.put_u32(id + idf::ADDRESS, offset);
    img.put_u32(id + idf::DATA_BLOCK, globals_block_);
    img.put_u32(id + idf::DATA_UNIT, unit_);
    return id;
  }

  // A type parsed from text (the scanner is left on the text's end).
  EntryRef type_of(const std::string& text) {
    type_text_ = text;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(type_text_.c_str());
    scanner_set_buffer(p, p + type_text_.size(), 0);
    next_token();
    return parse_type();
  }

  // Compiles `text` (declarations and a statement part) as the body of a
  // routine P of `type` at level 1 and resolves its jumps; false when the
  // compile was abandoned. The code is in code_generator().code.
  bool compile_body(const std::string& text, EntryRef type, uint32_t options = 0, EntryRef object = {},
                    uint32_t member_flags = 0) {
    if (type.offs == 0) type = system_ref(sys::PROC);
    set_current_identifier("P");
    uint32_t id = insert_identifier();
    Image& img = cimg();
    img.put_u32(id + idf::FLAGS, idf::F_ROUTINE | member_flags);
    store_ref(img, id + idf::TYPE, type);
    proc_ = image_alloc_zeroed(pd::SIZE);
    img.put_u32(proc_ + pd::IDENT, id);
    img.put_u32(id + idf::ROUTINE, proc_);
    text_ = text;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(text_.c_str());
    scanner_set_buffer(p, p + text_.size(), 0);
    next_token();
    CodeGen& g = code_generator();
    g.begin_routine(proc_, CodeGen::new_block_record(1, 16));
    try {
      compile_routine(scan().token_position, object, EntryRef{id, unit_}, type, options);
      g.jumps.jumps_resolve();
      print_routine_listing_if_asked();
    } catch (const FrontendAbort&) {
      return false;
    }
    return true;
  }

  uint32_t unit_ = 0, globals_block_ = 0, proc_ = 0;
  uint32_t saved_scan_switches_ = 0;
  std::string text_, type_text_;
  Cpu cpu_;
};

}  // namespace orvpc::test
