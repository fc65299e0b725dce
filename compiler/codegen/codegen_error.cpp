/*
 * Turns a code generator failure into a reported error and a thrown codegen_abort, running the
 * abort hook in between if one is installed, so control leaves by the exception.
 */
#include "codegen_error.h"
#include "driver/switches.h"

#include <cstdarg>
#include <cstdio>

namespace orvpc {

namespace {

[[noreturn]] void report_and_abort(uint32_t coor, const char* text) {
  report_error(coor, "%s", text);
  if (installed_unit_hooks().on_abort) installed_unit_hooks().on_abort();
  throw codegen_abort(coor, text);
}

}  // namespace

void codegen_fail(uint32_t coor, const char* format, ...) {
  char text[message_buffer_size];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  report_and_abort(coor, text);
}

void codegen_assert_failed(int line, const char* module) {
  if (!compiling_flag || dump_flag) abnormal_termination(module, line);
  char text[128];
  std::snprintf(text, sizeof text, "Assertion error in line #%d of module %s", line, module);
  // Without a token_position hook the position is 0, which codegen_abort takes as no position.
  uint32_t coor = installed_unit_hooks().token_position ? installed_unit_hooks().token_position() : 0;
  report_and_abort(coor, text);
}

}  // namespace orvpc
