// Block placement shared by the linkers: the fixups of a block and of every
// block it reaches are resolved depth first, the newest fixup first. A
// fixup whose target is not placed yet starts the target (its bytes are
// placed and its own fixups queued) and is taken up again afterwards.
#pragma once

#include <cstdint>
#include <vector>

#include "driver/messages.h"
#include "link_common.h"

namespace orvpc {

// A block whose fixups are still being resolved.
struct place_frame {
  Image* img;
  uint32_t entry;  // index in the placed-block table
  std::vector<uint32_t> fixups;
  size_t next = 0;
};

// `Derived` places a block's bytes in `start_block` (which ends with
// `queue_block`) and patches one fixup in `resolve` (false when it started
// a target first); `Linker` owns the placed-block table `placed`.
template <class Derived, class Linker>
class block_placer_base {
 public:
  explicit block_placer_base(Linker& l) : l_(l) {}

  uint32_t place(Image& img, uint32_t block, Image* owner, uint32_t routine) {
    if (placed_block* p = l_.placed.find(img, block)) return p->address;
    const uint32_t address = self().start_block(img, block, owner, routine);
    while (!stack_.empty()) {
      place_frame& f = stack_.back();
      if (f.next == f.fixups.size()) {
        stack_.pop_back();
        continue;
      }
      if (self().resolve(f, f.fixups[f.next])) ++stack_.back().next;
    }
    return address;
  }

 protected:
  // Records the placed block and queues its fixups; a block without bytes
  // (uninitialised data) has nothing to patch.
  uint32_t queue_block(Image& img, uint32_t block, Image* owner, uint32_t routine, uint32_t address,
                       uint32_t section, bool has_bytes, const char* module) {
    placed_block& p = l_.placed.add(img, block);
    p.address = address;
    p.image = owner;
    p.routine = routine;
    p.section = section;
    place_frame f{&img, static_cast<uint32_t>(l_.placed.size() - 1), block_fixups(img, block, module)};
    ORVPC_ASSERT(module, f.fixups.empty() || has_bytes);
    stack_.push_back(std::move(f));
    return address;
  }

  // True with the target's section and address when it is placed;
  // otherwise starts it and returns false.
  bool target_ready(Image& img, uint32_t block, Image* owner, uint32_t routine, uint32_t& section,
                    uint32_t& address) {
    if (placed_block* p = l_.placed.find(img, block)) {
      section = p->section;
      address = p->address;
      return true;
    }
    self().start_block(img, block, owner, routine);
    return false;
  }

  Linker& l_;
  std::vector<place_frame> stack_;  // blocks whose fixups are being resolved, innermost last

 private:
  Derived& self() { return static_cast<Derived&>(*this); }
};

}  // namespace orvpc
