// Front-end and code-generator state reset for tests that compile
// statements into a routine of the current image.
#pragma once

#include "codegen/code_gen.h"
#include "frontend/decl.h"
#include "frontend/expr_parse.h"
#include "frontend/scanner.h"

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

}  // namespace orvpc::test
