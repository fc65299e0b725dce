// Register-content cache: what each register held last, so that a repeated
// load can reuse the register (switch OPTREG). The cache is valid only at
// one code position; code emitted by anything that does not keep it
// consistent makes it stale, and the next user empties it.
#pragma once

#include <array>
#include <cstdint>

#include "operand.h"

namespace orvpc {

class RegisterCache {
 public:
  std::array<ANST, 8> entry{};     // tag 0 = empty
  uint32_t valid_at = 0;           // code position at which the entries hold; 0 invalid
  uint8_t pending = x86::no_reg;   // entry dropped at the next load, store or LEA

  bool valid(uint32_t position) const { return valid_at != 0 && valid_at == position; }
  void invalidate() {
    for (ANST& e : entry) e.tag = VAL_TAG_NONE;
    valid_at = 0;
    pending = x86::no_reg;
  }
  // An emitter about to write at position: stale entries go.
  void check(uint32_t position) {
    if (!valid(position)) invalidate();
  }
};

}  // namespace orvpc
