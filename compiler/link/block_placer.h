// Block placement shared by the linkers: the fixups of a block and of every
// block it reaches are resolved depth first, the newest fixup first. A
// fixup whose target is not placed yet starts the target (its bytes are
// placed and its own fixups queued) and is taken up again afterwards.
#pragma once

#include <cstdint>
#include <vector>

#include "driver/messages.h"
#include "link_common.h"
#include "records.h"
#include "units.h"

namespace orvpc {

// A block whose fixups are still being resolved.
struct place_frame {
  Image* img;
  uint32_t entry;  // index in the placed-block table
  std::vector<uint32_t> fixups;
  size_t next = 0;
};

// Places blocks and resolves their fixups for linker `L`, which gives:
//   static constexpr const char* module      for assertions
//   static constexpr uint32_t code, data, bss sections of code, initialised
//                                            data and blocks without bytes
//   static constexpr bool slot_fixups        tag 8 (nothing to patch) is met
//   static constexpr bool routines_in_code   routines and labels never lie
//                                            in `bss` (asserted)
//   placed_block_table placed
//   uint32_t place_uninitialised(size, align), place_initialised(s, bytes,
//       size, align): the block's address
//   void refer(s, end, relative, to, target): the field that ends at address
//       `end` in section s refers to address `target` in section `to`
//   void refer_import(routine image, routine, relative, s, end)
//   void refer_error_table(s, end)
template <class L>
class block_placer {
 public:
  explicit block_placer(L& l) : l_(l) {}

  uint32_t place(Image& img, uint32_t block, Image* owner, uint32_t routine) {
    if (placed_block* p = l_.placed.find(img, block)) return p->address;
    const uint32_t address = start_block(img, block, owner, routine);
    while (!stack_.empty()) {
      place_frame& f = stack_.back();
      if (f.next == f.fixups.size()) {
        stack_.pop_back();
        continue;
      }
      if (resolve(f, f.fixups[f.next])) ++stack_.back().next;
    }
    return address;
  }

 private:
  static uint32_t section_of_block(const Image& img, uint32_t block) {
    if (img.u32(block + cb::BYTES) == 0) return L::bss;
    return (img.u8(block + cb::FLAGS) & cb::F_CODE) ? L::code : L::data;
  }

  // Places the block's bytes, records its entry and queues its fixups; a
  // block without bytes (uninitialised data) has nothing to patch.
  uint32_t start_block(Image& img, uint32_t block, Image* owner, uint32_t routine) {
    ORVPC_ASSERT(L::module, img.in_range(block, cb::RECORD_SIZE));
    const uint32_t s = section_of_block(img, block);
    const uint32_t size = img.u32(block + cb::SIZE);
    const uint32_t align = img.u8(block + cb::ALIGN);
    uint32_t address;
    if (s == L::bss) {
      address = l_.place_uninitialised(size, align);
    } else {
      const uint32_t bytes = img.u32(block + cb::BYTES);
      ORVPC_ASSERT(L::module, img.in_range(bytes, size));
      address = l_.place_initialised(s, img.data() + bytes, size, align);
    }
    placed_block& p = l_.placed.add(img, block);
    p.address = address;
    p.image = owner;
    p.routine = routine;
    p.section = s;
    place_frame f{&img, static_cast<uint32_t>(l_.placed.size() - 1),
                  block_fixups(img, block, L::module)};
    ORVPC_ASSERT(L::module, f.fixups.empty() || s != L::bss);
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
    start_block(img, block, owner, routine);
    return false;
  }

  // Resolves one fixup; false when a target was started first.
  bool resolve(place_frame& f, uint32_t fix) {
    Image& img = *f.img;
    const placed_block src = l_.placed.entries()[f.entry];
    const uint32_t tag = img.u8(fix + fx::TAG);
    const uint32_t offs = img.u32(fix + fx::OFFS);
    ORVPC_ASSERT(L::module, offs >= 4 && offs <= img.u32(src.block + cb::SIZE));
    const uint32_t s = src.section;
    const uint32_t end = src.address + offs;
    const uint32_t seg = img.u32(fix + fx::SEG_OFFS);
    const uint32_t seg_unit = img.u32(fix + fx::SEG_UNIT);
    switch (tag) {
      case 1:
      case 2:
      case 9: {
        Image* t = owner_image(img, seg_unit);
        ORVPC_ASSERT(L::module, t != nullptr);
        uint32_t to = 0, ta = 0;
        if (!target_ready(*t, seg, nullptr, 0, to, ta)) return false;
        l_.refer(s, end, tag == 1, to, ta);
        return true;
      }
      case 3:
      case 4:
      case 7:
        return resolve_routine(img, seg, seg_unit, tag == 3, s, end);
      case 5:
        return resolve_label(img, seg, seg_unit, s, end);
      case 6:
        l_.refer_error_table(s, end);
        return true;
      case 8:  // virtual-method slot calls need nothing here
        if (L::slot_fixups) return true;
        [[fallthrough]];
      default:
        fatal_error("*** unknown fixup ***: %d", static_cast<int>(tag));
    }
  }

  bool resolve_routine(Image& img, uint32_t seg, uint32_t seg_unit, bool relative, uint32_t s,
                       uint32_t end) {
    Image* t = owner_image(img, seg_unit);
    ORVPC_ASSERT(L::module, t != nullptr && t->in_range(seg, pd::SIZE));
    if (t->u8(seg + pd::FLAGS) & (pd::F_BY_ORDINAL | pd::F_BY_NAME)) {
      l_.refer_import(*t, seg, relative, s, end);
      return true;
    }
    const uint32_t block = t->u32(seg + pd::BLOCK);
    ORVPC_ASSERT(L::module, block != 0);
    uint32_t to = 0, ta = 0;
    if (!target_ready(*t, block, t, seg, to, ta)) return false;
    ORVPC_ASSERT(L::module, !L::routines_in_code || to != L::bss);
    l_.refer(s, end, relative, to, ta + t->u32(seg + pd::ENTRY));
    return true;
  }

  // A label of an enclosing routine: that routine's block is one of the
  // blocks whose fixups are being resolved, the one whose body level is the
  // label's level.
  bool resolve_label(Image& img, uint32_t seg, uint32_t seg_unit, uint32_t s, uint32_t end) {
    Image* t = owner_image(img, seg_unit);
    ORVPC_ASSERT(L::module, t != nullptr && t->in_range(seg, idf::NAME));
    const uint32_t level = t->u8(seg + idf::LEVEL);
    const placed_block* host = nullptr;
    for (size_t i = stack_.size(); i-- > 0 && !host;) {
      const placed_block& p = l_.placed.entries()[stack_[i].entry];
      if (p.image == t && p.routine && t->u32(p.routine + pd::LEVEL) + 1 == level) host = &p;
    }
    ORVPC_ASSERT(L::module, host != nullptr && (!L::routines_in_code || host->section != L::bss));
    l_.refer(s, end, true, host->section, host->address + t->u32(seg + idf::LABEL_ADDRESS));
    return true;
  }

  L& l_;
  std::vector<place_frame> stack_;  // blocks whose fixups are being resolved, innermost last
};

}  // namespace orvpc
