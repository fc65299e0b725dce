// Failures of the code generator: compile errors that abort the compilation
// (reported at a source position) and internal assertions of a module.
// Both are exceptions so that an abort unwinds the generator's state.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace orvpc {

struct codegen_abort : std::runtime_error {
  uint32_t coor;  // source position, 0 when none
  codegen_abort(uint32_t position, const std::string& text)
      : std::runtime_error(text), coor(position) {}
};

// Formats the message, then throws codegen_abort.
[[noreturn]] void codegen_fail(uint32_t coor, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// "Assertion error in line #%d of module %s".
[[noreturn]] void codegen_assert_failed(int line, const char* module);

#define CODEGEN_ASSERT(cond, module) \
  do {                               \
    if (!(cond)) ::orvpc::codegen_assert_failed(__LINE__, module); \
  } while (0)

}  // namespace orvpc
