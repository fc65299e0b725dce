// Failures of the code generator: compile errors that abort the compilation
// (reported at a source position through the compiler's message list) and
// internal assertions of a module. An abort throws codegen_abort, a
// compile_abort that also carries the message text, so make's recovery
// point unwinds the generator's state and tests can read what was said.
#pragma once

#include <cstdint>
#include <string>

#include "driver/messages.h"

namespace orvpc {

struct codegen_abort : compile_abort {
  uint32_t coor;  // source position, 0 when none
  std::string text;
  codegen_abort(uint32_t position, std::string message)
      : coor(position), text(std::move(message)) {}
  const char* what() const noexcept override { return text.c_str(); }
};

// Reports the formatted message as an error at coor, then aborts the compilation.
[[noreturn]] void codegen_fail(uint32_t coor, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// "Assertion error in line #%d of module %s": an error that aborts while a
// unit is compiled, the abnormal termination otherwise.
[[noreturn]] void codegen_assert_failed(int line, const char* module);

#define CODEGEN_ASSERT(cond, module) \
  do {                               \
    if (!(cond)) ::orvpc::codegen_assert_failed(__LINE__, module); \
  } while (0)

}  // namespace orvpc
