// OS/2 LX link: smart placement of the blocks that fixups reach, fixup
// resolution by tag, the start-up flags, exports, the entry code, the
// error-position table, and the pipeline of phases that writes the file.
//
// Block addresses are the object's base plus the offset in the object.
// Programs load at those bases and carry fixup records for imports only;
// a DLL also gets internal records for every address that leaves its
// object (and every absolute one).
//
// Entry code:  program  E8 rel32 per init and final routine, C3
//              DLL      33 C0 3B 44 24 08 0F 85 rel32 (to the final calls
//                       when the second stack argument is not 0), init
//                       calls, 33 C0 40 C3, final calls, C3
#include "lx_link.h"

#include <cstdio>
#include <cstring>

#include "driver/file_table.h"
#include "driver/messages.h"
#include "block_placer.h"
#include "driver/switches.h"
#include "lx_internal.h"
#include "records.h"
#include "units.h"

namespace orvpc {

namespace {

uint32_t object_of_block(const Image& img, uint32_t block) {
  if (img.u32(block + cb::BYTES) == 0) return lx::BSS;
  return (img.u8(block + cb::FLAGS) & cb::F_CODE) ? lx::CODE : lx::DATA;
}

// Places blocks and resolves their fixups for this linker.
class block_placer : public block_placer_base<block_placer, lx_linker> {
 public:
  explicit block_placer(lx_linker& l) : block_placer_base(l) {}

 private:
  friend class block_placer_base<block_placer, lx_linker>;

  // Appends the block's bytes back to back, records its entry and queues
  // its fixups.
  uint32_t start_block(Image& img, uint32_t block, Image* owner, uint32_t routine) {
    ORVPC_ASSERT("LINK_LX", img.in_range(block, cb::RECORD_SIZE));
    const uint32_t o = object_of_block(img, block);
    const uint32_t size = img.u32(block + cb::SIZE);
    uint32_t offset;
    if (o == lx::BSS) {
      offset = l_.object_alloc(o, size);
    } else {
      const uint32_t bytes = img.u32(block + cb::BYTES);
      ORVPC_ASSERT("LINK_LX", img.in_range(bytes, size));
      offset = l_.object_append(o, img.data() + bytes, size);
    }
    return queue_block(img, block, owner, routine, l_.object(o).base + offset, o, o != lx::BSS, "LINK_LX");
  }

  // The field ending at `end` (an address in object `o`) refers to `target`
  // in object `to`: patch it and, in a DLL, record the internal fixup.
  void refer(uint32_t o, uint32_t end, bool relative, uint32_t to, uint32_t target) {
    lx_object& src = l_.object(o);
    const uint32_t field = end - 4 - src.base;
    const uint32_t addend = l_.load_u32(o, field);
    l_.store_u32(o, field, addend + (relative ? target - end : target));
    if (!l_.dll || (relative && to == o)) return;
    l_.fixup_internal(o, field, !relative, to, target - l_.object(to).base + addend);
  }

  // Resolves one fixup; false when a target was started first.
  bool resolve(place_frame& f, uint32_t fix) {
    Image& img = *f.img;
    const placed_block src = l_.placed.entries()[f.entry];
    const uint32_t tag = img.u8(fix + fx::TAG);
    const uint32_t offs = img.u32(fix + fx::OFFS);
    ORVPC_ASSERT("LINK_LX", offs >= 4 && offs <= img.u32(src.block + cb::SIZE));
    const uint32_t o = src.section;
    const uint32_t end = src.address + offs;
    const uint32_t seg = img.u32(fix + fx::SEG_OFFS);
    const uint32_t seg_unit = img.u32(fix + fx::SEG_UNIT);
    switch (tag) {
      case 1:
      case 2:
      case 9: {
        Image* t = owner_image(img, seg_unit);
        ORVPC_ASSERT("LINK_LX", t != nullptr);
        uint32_t to = 0, ta = 0;
        if (!target_ready(*t, seg, nullptr, 0, to, ta)) return false;
        refer(o, end, tag == 1, to, ta);
        return true;
      }
      case 3:
      case 4:
      case 7:
        return resolve_routine(img, seg, seg_unit, tag == 3, o, end);
      case 5:
        return resolve_label(img, seg, seg_unit, o, end);
      case 6:
        l_.error_table_fields.push_back({o, end - 4 - l_.object(o).base});
        return true;
      default:
        fatal_error("*** unknown fixup ***: %d", static_cast<int>(tag));
    }
  }

  bool resolve_routine(Image& img, uint32_t seg, uint32_t seg_unit, bool relative, uint32_t o,
                       uint32_t end) {
    Image* t = owner_image(img, seg_unit);
    ORVPC_ASSERT("LINK_LX", t != nullptr && t->in_range(seg, pd::SIZE));
    const uint8_t flags = t->u8(seg + pd::FLAGS);
    if (flags & (pd::F_BY_ORDINAL | pd::F_BY_NAME)) {
      const uint8_t type = (flags & pd::F_16BIT) ? lx::SRC_PTR1616_ALIAS
                           : relative            ? lx::SRC_SELF_REL32
                                                 : lx::SRC_OFFSET32;
      const std::string module = t->cstr(t->u32(seg + pd::DLL_NAME));
      const uint32_t field = end - 4 - l_.object(o).base;
      if (flags & pd::F_BY_ORDINAL)
        l_.fixup_import_ordinal(o, field, type, module, t->u32(seg + pd::ORDINAL));
      else
        l_.fixup_import_name(o, field, type, module, t->cstr(t->u32(seg + pd::IMPORT_NAME)));
      return true;
    }
    const uint32_t block = t->u32(seg + pd::BLOCK);
    ORVPC_ASSERT("LINK_LX", block != 0);
    uint32_t to = 0, ta = 0;
    if (!target_ready(*t, block, t, seg, to, ta)) return false;
    refer(o, end, relative, to, ta + t->u32(seg + pd::ENTRY));
    return true;
  }

  // A label of an enclosing routine: that routine's block is one of the
  // blocks whose fixups are being resolved, the one whose body level is the
  // label's level.
  bool resolve_label(Image& img, uint32_t seg, uint32_t seg_unit, uint32_t o, uint32_t end) {
    Image* t = owner_image(img, seg_unit);
    ORVPC_ASSERT("LINK_LX", t != nullptr && t->in_range(seg, idf::NAME));
    const uint32_t level = t->u8(seg + idf::LEVEL);
    const placed_block* host = nullptr;
    for (size_t i = stack_.size(); i-- > 0 && !host;) {
      const placed_block& p = l_.placed.entries()[stack_[i].entry];
      if (p.image == t && p.routine && t->u32(p.routine + pd::LEVEL) + 1 == level) host = &p;
    }
    ORVPC_ASSERT("LINK_LX", host != nullptr);
    refer(o, end, true, host->section, host->address + t->u32(seg + idf::LABEL_ADDRESS));
    return true;
  }
};

uint8_t image_flags(const Image* img) { return img && img->top() >= hdr::SIZE ? img->u8(hdr::FLAGS) : 0; }

}  // namespace

uint32_t lx_linker::place_block(Image& img, uint32_t block, Image* owner, uint32_t routine) {
  block_placer placer(*this);
  return placer.place(img, block, owner, routine);
}

uint32_t lx_linker::place_routine(Image& img, uint32_t routine, uint32_t* object_out) {
  ORVPC_ASSERT("LINK_LX", img.in_range(routine, pd::SIZE));
  const uint32_t block = img.u32(routine + pd::BLOCK);
  ORVPC_ASSERT("LINK_LX", block != 0);
  uint32_t address = place_block(img, block, &img, routine);
  if (object_out) *object_out = placed.find(img, block)->section;
  return address + img.u32(routine + pd::ENTRY);
}

// ---- units -----------------------------------------------------------------

namespace {
template <class F>
void for_each_used(const Image& img, uint32_t head_field, F&& f) {
  uint32_t steps = 0;
  for (uint32_t r = img.u32(head_field); r; r = img.u32(r + uses_rec::NEXT)) {
    ORVPC_ASSERT("LINK_LX", ++steps <= img.top());
    f(get_unit(img.cstr(r + uses_rec::NAME)));
  }
}
// The units of a uses list in the order the USES clause names them (the
// list is linked newest first).
template <class F>
void for_each_used_in_source_order(const Image& img, uint32_t r, uint32_t depth, F&& f) {
  if (!r) return;
  ORVPC_ASSERT("LINK_LX", depth <= img.top());
  for_each_used_in_source_order(img, img.u32(r + uses_rec::NEXT), depth + 1, f);
  f(get_unit(img.cstr(r + uses_rec::NAME)));
}
Image& image_or_assert(unit_record* u) {
  Image* img = unit_image(u);
  ORVPC_ASSERT("LINK_LX", img != nullptr && img->top() >= hdr::SIZE);
  return *img;
}
constexpr uint32_t routine_record_word = idf::ROUTINE;
}  // namespace

// Every export of the unit in list order, with its placed routine.
void lx_linker::register_exports(Image& img) {
  uint32_t steps = 0;
  for (uint32_t e = img.u32(hdr::EXPORTS); e; e = img.u32(e + ex::NEXT)) {
    ORVPC_ASSERT("LINK_LX", ++steps <= img.top() && img.in_range(e, ex::VALUE));
    Image* owner = owner_image(img, img.u32(e + ex::ROUTINE + 4));
    ORVPC_ASSERT("LINK_LX", owner != nullptr);
    const uint32_t id = img.u32(e + ex::ROUTINE);
    ORVPC_ASSERT("LINK_LX", owner->u32(id + idf::FLAGS) & idf::F_ROUTINE);
    uint32_t object = 0;
    const uint32_t address = place_routine(*owner, owner->u32(id + routine_record_word), &object);
    lx_export x;
    x.object = object;
    x.offset = address - this->object(object).base;
    if (img.u32(e + ex::KIND) == ex::KIND_ORDINAL) {
      const int32_t ordinal = img.i32(e + ex::VALUE);
      if (ordinal <= 0 || ordinal > 0xFFFF)
        lx_link_error(*this, "export ordinal %d out of range", static_cast<int>(ordinal));
      x.ordinal = static_cast<uint32_t>(ordinal);
    } else {
      x.name = img.cstr(e + ex::VALUE);
      x.named = true;
    }
    exports.push_back(std::move(x));
  }
}

void lx_linker::collect_unit(unit_record* u) {
  if (u->state & ust::COLLECTED) return;
  u->state |= ust::COLLECTED;
  Image& img = image_or_assert(u);
  read_resource_files(u, img);
  register_exports(img);
  for_each_used_in_source_order(img, img.u32(hdr::IFACE_USES), 1, [this](unit_record* x) { collect_unit(x); });
  for_each_used_in_source_order(img, img.u32(hdr::IMPL_USES), 1, [this](unit_record* x) { collect_unit(x); });
  units.push_back(linked_unit{u, &img});
  if (img.u8(hdr::FLAGS) & hdr::FLAG_INIT) {
    uint32_t o = 0;
    uint32_t a = place_routine(img, hdr::INIT_ROUTINE, &o);
    ORVPC_ASSERT("LINK_LX", o == lx::CODE);
    startup_calls.push_back(a);
  }
}

void lx_linker::mark_unit(unit_record* u) {
  if (u->state & ust::FINAL_QUEUED) return;
  u->state |= ust::FINAL_QUEUED;
  Image& img = image_or_assert(u);
  if (img.u8(hdr::FLAGS) & hdr::FLAG_FINAL) {
    uint32_t o = 0;
    uint32_t a = place_routine(img, hdr::FINAL_ROUTINE, &o);
    ORVPC_ASSERT("LINK_LX", o == lx::CODE);
    startup_calls.push_back(a);
  }
  for_each_used(img, hdr::IMPL_USES, [this](unit_record* x) { mark_unit(x); });
  for_each_used(img, hdr::IFACE_USES, [this](unit_record* x) { mark_unit(x); });
}

// The SYSTEM variable bound to slot #115: first byte 1 for a full-screen
// program, the 32-bit word after it 1 for a DLL.
void lx_linker::set_startup_flags() {
  unit_record* sys = find_unit("SYSTEM");
  Image* img = sys ? unit_image(sys) : nullptr;
  if (!img || !img->in_range(STARTUP_FLAGS_SLOT, 4)) return;
  const uint32_t id = img->u32(STARTUP_FLAGS_SLOT);
  if (id == 0) return;
  ORVPC_ASSERT("LINK_LX", img->in_range(id, idf::NAME) && (img->u32(id + idf::FLAGS) & idf::F_VAR));
  ORVPC_ASSERT("LINK_LX", img->u32(id + idf::ADDRESS) == 0);
  Image* owner = owner_image(*img, img->u32(id + idf::DATA_UNIT));
  ORVPC_ASSERT("LINK_LX", owner != nullptr);
  const uint32_t block = img->u32(id + idf::DATA_BLOCK);
  const uint32_t address = place_block(*owner, block, nullptr, 0);
  const placed_block* p = placed.find(*owner, block);
  ORVPC_ASSERT("LINK_LX", p->section != lx::BSS && owner->u32(block + cb::SIZE) >= 5);
  lx_object& o = object(p->section);
  const uint32_t at = address - o.base;
  o.bytes[at] = target == 3 ? 1 : 0;
  store_u32(p->section, at + 1, dll ? 1 : 0);
}

void lx_linker::append_entry_code() {
  const uint32_t C = lx::CODE;
  const uint32_t base = object(C).base;
  auto call = [&](uint32_t target) {
    uint32_t at = object_alloc(C, 5);
    object(C).bytes[at] = 0xE8;
    store_u32(C, at + 1, target - (base + at + 5));
  };
  entry_offset = object(C).used;
  uint32_t jump_field = 0;
  if (dll) {
    static const uint8_t test_term[] = {0x33, 0xC0, 0x3B, 0x44, 0x24, 0x08, 0x0F, 0x85, 0, 0, 0, 0};
    jump_field = object_append(C, test_term, sizeof test_term) + 8;
  }
  for (size_t i = 0; i < init_call_count; ++i) call(startup_calls[i]);
  if (dll) {
    static const uint8_t return_one[] = {0x33, 0xC0, 0x40, 0xC3};
    object_append(C, return_one, sizeof return_one);
    store_u32(C, jump_field, object(C).used - (jump_field + 4));
  }
  for (size_t i = init_call_count; i < startup_calls.size(); ++i) call(startup_calls[i]);
  entry_after_calls = object(C).used;
  static const uint8_t ret[] = {0xC3};
  object_append(C, ret, 1);
  entry_end = object(C).used;
}

// In the code object, with the block addresses as they are (the objects'
// bases); a DLL relocates them and the fields that name the table.
void lx_linker::append_error_table() {
  error_table t = build_error_position_table(placed.entries(), units, 0);
  const uint32_t C = lx::CODE;
  const uint32_t start = object_append(C, t.bytes.data(), static_cast<uint32_t>(t.bytes.size()));
  if (dll) {
    // The table lists the blocks with an owning image, in sorted order.
    size_t k = 0;
    for (const placed_block& p : placed.entries()) {
      if (!p.image) continue;
      ORVPC_ASSERT("LINK_LX", k < t.address_fields.size());
      fixup_internal(C, start + t.address_fields[k++], true, p.section,
                     p.address - object(p.section).base);
    }
  }
  for (const field_ref& f : error_table_fields) {
    const uint32_t addend = load_u32(f.object, f.offset);
    store_u32(f.object, f.offset, addend + object(C).base + start);
    if (dll) fixup_internal(f.object, f.offset, true, C, start + addend);
  }
}

void lx_linker::link_image() {
  for (unit_record* u = unit_list; u; u = u->next) u->state &= ~(ust::COLLECTED | ust::FINAL_QUEUED);
  placed.reset();
  set_startup_flags();
  collect_unit(program);
  init_call_count = startup_calls.size();
  mark_unit(program);
  append_entry_code();
  put_header_u32(28, entry_offset);
  if (!error_table_fields.empty()) append_error_table();
  if (size_info_flag) {
    std::printf("              code size = %d Bytes\n", static_cast<int>(object(lx::CODE).used));
    std::printf("  initialized data size = %d Bytes\n", static_cast<int>(object(lx::DATA).used));
    std::printf("uninitialized data size = %d Bytes\n", static_cast<int>(object(lx::BSS).used));
  }
}

// ---- pipeline ----------------------------------------------------------------

namespace {
void report_progress(unit_record* u, fil_tab_entry* f, int step) {
  if (progress_callback) progress_callback(u, f, 3, step);
}

// The file is written through its file-table entry; the buffer is freed
// with the entry.
bool write_file_entry(fil_tab_entry* f, const std::vector<uint8_t>& bytes) {
  fil_tab_reset_buffer(f, static_cast<uint32_t>(bytes.size()), false);
  if (!bytes.empty()) std::memcpy(f->buffer, bytes.data(), bytes.size());
  return fil_tab_write(f) != 0;
}

void release_entry(fil_tab_entry* f) {
  fil_tab_release(f);
  if (f->ref_count == 0) fil_tab_delete(f);
}
}  // namespace

int lx_link_program(unit_record* program) {
  Image* img = unit_image(program);
  if (!(image_flags(img) & hdr::FLAG_PROGRAM)) {
    report_progress(program, nullptr, 0);
    return 0;
  }
  lx_linker l;
  l.program = program;
  l.program_image = img;
  l.target = target_code;
  l.dll = target_code == 5;
  l.output_name = make_output_name("", program->uname + (l.dll ? ".dll" : ".exe"));
  fil_tab_entry* out = fil_tab_open(nullptr, l.output_name);
  if (!l.write_stub_and_header()) {
    release_entry(out);
    return 0;
  }
  report_progress(program, out, 1);
  l.create_objects();
  bool linked = false;
  try {
    l.link_image();
    l.object(lx::STACK).used = stack_size;
    l.write_object_table();
    l.sort_resources();
    l.write_resource_table();
    l.number_exports();
    l.write_resident_names();
    l.write_entry_table();
    l.put_header_u32(56, static_cast<uint32_t>(l.out.size()) - l.header_at);
    l.write_fixup_tables();
    l.write_import_tables();
    l.write_pages();
    linked = true;
  } catch (const lx_link_abort&) {
  } catch (const compile_abort&) {
  } catch (const ImageRangeError&) {
    l.placed.reset();
    assert_failed("LINK_LX", __LINE__);
  }
  if (linked) {
    const uint32_t switches = effective_switches();
    if (!write_file_entry(out, l.out))
      unit_error(program, "error writing file %s", l.output_name.c_str());
    else if (switches & (sw::D | sw::MAP)) {
      try {
        l.write_fsm_and_map((switches & sw::MAP) != 0);
      } catch (const ImageRangeError&) {
        l.placed.reset();
        assert_failed("LINK_LX", __LINE__);
      }
    }
  }
  l.placed.reset();
  release_entry(out);
  report_progress(program, nullptr, 0);
  return 0;
}

}  // namespace orvpc
