#include "codegen_error.h"

#include <cstdarg>
#include <cstdio>

namespace orvpc {

void codegen_fail(uint32_t coor, const char* format, ...) {
  char text[512];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  throw codegen_abort(coor, text);
}

void codegen_assert_failed(int line, const char* module) {
  codegen_fail(0, "Assertion error in line #%d of module %s", line, module);
}

}  // namespace orvpc
