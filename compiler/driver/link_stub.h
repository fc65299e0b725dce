// Shared body of the linker stand-ins.
#pragma once

#include <cstdio>

#include "driver/make_entry.h"
#include "driver/messages.h"

namespace orvpc {

inline void link_not_available(const char* kind) {
  if (make_entry(make_op::make_unit, nullptr, 0) >= 3) return;
  std::printf("orvpc: linking %s images is not available yet\n", kind);
  raise_compile_status(3);
}

}  // namespace orvpc
