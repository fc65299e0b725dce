// The table of encoder forms: each emits one form through the encoders and
// names the instruction(s) GNU as assembles to the same bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "codegen/x86_emit.h"

namespace orvpc::test {

struct FormCase {
  const char* name;
  std::function<void(Emitter&)> emit;
  const char* gas;                 // instructions, one per line (lines starting with '.' are directives)
  std::vector<uint8_t> tail = {};  // bytes after gas's (calls of run-time routines)
  uint8_t fixup_tag = 0;           // newest fixup expected (0: none)
  uint32_t fixup_end = 0;          // its offs
};

std::vector<FormCase> form_cases();
entry_ref resolve_test_builtin(void*, int n);

}  // namespace orvpc::test
