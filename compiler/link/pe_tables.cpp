// PE imports (jump stubs and the import directory), exports, base
// relocations and the internal fixups that receive section RVAs.
//
// Jump stub (6 bytes in .stubs):      FF 25 <u32 address of the IAT slot>
// Import descriptor (20 bytes):       lookup RVA, time stamp, forwarder, name RVA, IAT RVA
// Export directory (40 bytes):        flags, time, version, name, base, counts, 3 table RVAs
// Relocation block:                   u32 page RVA, u32 size, u16 (offset | 0x3000) ...
#include <algorithm>
#include <cstring>

#include "driver/messages.h"
#include "link_steps.h"
#include "pe_internal.h"
#include "records.h"

namespace orvpc {

// Records that `target`'s RVA is still to be added to the field at `offset`; apply_fixups adds it
// to what the field already holds, so callers store the section-relative part first. With
// `absolute` or `rva_only` the whole RVA is added, with neither the distance from `source` to
// `target`. Fixups that are absolute and not rva_only also get a base relocation in a DLL.
void pe_linker::add_fixup(bool absolute, bool rva_only, uint32_t target, uint32_t source,
                          uint32_t offset) {
  sections[source].fixups.push_back(pe_fixup{offset, target, source, absolute, rva_only});
}

// ---- imports -----------------------------------------------------------------

namespace {
// The reference points into the vector, so it holds only until another DLL is added.
pe_import_dll& dll_entry(std::vector<pe_import_dll>& imports, const std::string& name) {
  for (pe_import_dll& d : imports)
    if (d.name == name) return d;
  imports.push_back(pe_import_dll{name, {}});
  return imports.back();
}
}  // namespace

// Returns the stub's offset in .stubs; a repeated name gets its first stub back. The jump's
// address stays zero until write_import_directory knows the IAT slot.
uint32_t pe_linker::import_by_name(const std::string& dll, const std::string& name) {
  pe_import_dll& d = dll_entry(imports, dll);
  for (const pe_import_routine& r : d.routines)
    if (!r.by_ordinal && r.name == name) return r.stub;
  static const uint8_t jump[6] = {0xFF, 0x25, 0, 0, 0, 0};
  uint32_t stub = section_append(pe::STUBS, jump, 6);
  // The offset skips the two opcode bytes FF 25, so the fixup falls on the address operand.
  add_fixup(true, false, pe::IDATA, pe::STUBS, stub + 2);
  d.routines.push_back(pe_import_routine{stub, false, 0, name});
  return stub;
}

// Does no search by ordinal: each call adds a stub and an IAT slot of its own.
uint32_t pe_linker::import_by_ordinal(const std::string& dll, uint32_t ordinal) {
  pe_import_dll& d = dll_entry(imports, dll);
  static const uint8_t jump[6] = {0xFF, 0x25, 0, 0, 0, 0};
  uint32_t stub = section_append(pe::STUBS, jump, 6);
  add_fixup(true, false, pe::IDATA, pe::STUBS, stub + 2);
  d.routines.push_back(pe_import_routine{stub, true, ordinal, std::string()});
  return stub;
}

// `field_end` is the offset just past the 4-byte field, because an x86 displacement counts from
// there. Example with the code at RVA 0x1000, .stubs at 0x3000, field_end 0x10 and stub 6: the
// field gets 6 - 0x10 = -0xA, the fixup adds 0x2000, and 0x1010 + 0x1FF6 = 0x3006, the stub.
void pe_linker::ref_import(bool relative, uint32_t s, uint32_t field_end, uint32_t stub) {
  if (relative) {
    add_u32(s, field_end - 4, stub - field_end);
    add_fixup(false, false, pe::STUBS, s, field_end - 4);
  } else {
    add_u32(s, field_end - 4, pe::IMAGE_BASE + stub);
    add_fixup(true, false, pe::STUBS, s, field_end - 4);
  }
}

// Must run once the imports are complete, since the descriptor array is sized from the list, and
// before apply_fixups, which resolves the fixups added here. The one extra descriptor, like the
// extra slot in each lookup table and IAT, is the terminator the loader stops at.
void pe_linker::write_import_directory() {
  if (imports.empty()) return;
  constexpr uint32_t I = pe::IDATA;
  import_dir_start = section_alloc(I, static_cast<uint32_t>(imports.size() + 1) * 20);
  auto rva_field = [this](uint32_t at, uint32_t value) {
    store_u32(I, at, value);
    add_fixup(false, true, I, I, at);
  };
  for (size_t i = 0; i < imports.size(); ++i) {
    pe_import_dll& d = imports[i];
    const uint32_t desc = import_dir_start + static_cast<uint32_t>(i) * 20;
    const uint32_t n = static_cast<uint32_t>(d.routines.size());
    const uint32_t lookup = section_alloc(I, (n + 1) * 4);
    const uint32_t iat = section_alloc(I, (n + 1) * 4);
    for (uint32_t k = 0; k < n; ++k) {
      pe_import_routine& r = d.routines[k];
      // Completes the stub's operand except for the RVA of .idata, which the fixup recorded with
      // the stub adds later.
      store_u32(pe::STUBS, r.stub + 2, pe::IMAGE_BASE + iat + 4 * k);
      if (r.by_ordinal) {
        // The high bit tells the loader that the low bits are an ordinal, so 5 is stored as
        // 0x80000005. It is no address and gets no fixup.
        store_u32(I, lookup + 4 * k, 0x80000000u + r.ordinal);
        store_u32(I, iat + 4 * k, 0x80000000u + r.ordinal);
      }
    }
    for (uint32_t k = 0; k < n; ++k) {
      pe_import_routine& r = d.routines[k];
      if (r.by_ordinal) continue;
      const uint32_t len = static_cast<uint32_t>(r.name.size());
      // Two bytes of hint, the name and its zero: "Beep" takes 7 bytes, padded to 8 below.
      const uint32_t hint = section_alloc(I, 2 + len + 1);
      std::memcpy(sections[I].bytes.data() + hint + 2, r.name.data(), len);
      section_align(I, 4);
      rva_field(lookup + 4 * k, hint);
      rva_field(iat + 4 * k, hint);
    }
    const uint32_t name = section_append(I, reinterpret_cast<const uint8_t*>(d.name.c_str()),
                                         static_cast<uint32_t>(d.name.size() + 1));
    section_align(I, 4);
    rva_field(desc + 0, lookup);
    store_u32(I, desc + 4, 0xFFFFFFFF);
    store_u32(I, desc + 8, 0xFFFFFFFF);
    rva_field(desc + 12, name);
    rva_field(desc + 16, iat);
  }
  import_dir_size = sections[I].used - import_dir_start;
}

// ---- exports -----------------------------------------------------------------

namespace {
struct export_record {
  uint32_t entry;
  bool by_ordinal;
  int32_t ordinal;
  std::string name;
};
}  // namespace

// Exports of one unit: by ordinal (highest first) before by name (byte order).
void pe_linker::register_exports(Image& img) {
  std::vector<export_record> list;
  for (uint32_t e = img.u32(hdr::EXPORTS), steps = 0; e; e = img.u32(e + ex::NEXT)) {
    // Records lie at different offsets below top(), so a chain with more steps than that must
    // loop.
    ORVPC_ASSERT("LINK_PE", ++steps <= img.top());
    export_record r{e, img.u32(e + ex::KIND) == ex::KIND_ORDINAL, 0, std::string()};
    if (r.by_ordinal)
      r.ordinal = img.i32(e + ex::VALUE);
    else
      r.name = img.cstr(e + ex::VALUE);
    list.push_back(std::move(r));
  }
  // With the highest ordinal first, the slot table grows at most once per unit.
  std::stable_sort(list.begin(), list.end(), [](const export_record& a, const export_record& b) {
    if (a.by_ordinal != b.by_ordinal) return a.by_ordinal;
    if (a.by_ordinal) return a.ordinal > b.ordinal;
    return a.name < b.name;
  });
  for (const export_record& r : list) {
    uint32_t section = 0;
    uint32_t offset = place_exported_routine(*this, img, r.entry, &section);
    if (r.by_ordinal) {
      ORVPC_ASSERT("LINK_PE", r.ordinal >= 0);
      uint32_t ord = static_cast<uint32_t>(r.ordinal);
      // Each slot costs at least 10 bytes of .edata: refuse what cannot fit
      // before growing the table.
      if ((uint64_t(ord) + 1) * 10 > sections[pe::EDATA].capacity)
        link_error(*this, "maximum size %dKB of %s exceeded. Use EXEMAX option",
                   static_cast<int>(sections[pe::EDATA].capacity / 1024),
                   sections[pe::EDATA].name.c_str());
      if (ord >= export_slots.size()) export_slots.resize(size_t(ord) + 1 + 64);
      pe_export_slot& s = export_slots[ord];
      // A slot with an ordinal of 0 or more is taken; a second export with the same ordinal, even
      // from another unit, fails here.
      ORVPC_ASSERT("LINK_PE", s.ordinal < 0);
      s.ordinal = ord;
      s.section = section;
      s.offset = offset;
      // One past the highest ordinal, not the number of exports: ordinals 2 and 5 give 6.
      export_count = std::max(export_count, ord + 1);
    } else {
      named_exports.push_back(pe_named_export{r.name, section, offset});
    }
  }
}

// Must follow register_exports for every unit, because named exports take the slots after the
// highest explicit ordinal: if that is 5, the first name gets 6. Everything stored here is an
// offset within .edata until patch_export_rvas runs; the address table is filled only there.
void pe_linker::build_export_table() {
  // All named exports sorted together, so that the name table is in the
  // order the loader's binary search expects.
  std::stable_sort(named_exports.begin(), named_exports.end(),
                   [](const pe_named_export& a, const pe_named_export& b) { return a.name < b.name; });
  for (const pe_named_export& n : named_exports) {
    if (export_count >= export_slots.size()) export_slots.resize(size_t(export_count) + 64);
    pe_export_slot& s = export_slots[export_count];
    s.ordinal = export_count;
    s.name = n.name;
    s.named = true;
    s.section = n.section;
    s.offset = n.offset;
    ++export_count;
  }
  if (export_count == 0) return;
  const uint32_t E = pe::EDATA;
  export_dir_start = section_alloc(E, 40);
  const uint32_t name = section_append(E, reinterpret_cast<const uint8_t*>(output_name.c_str()),
                                       static_cast<uint32_t>(output_name.size() + 1));
  export_address_table = section_alloc(E, export_count * 4);
  const uint32_t names = section_alloc(E, export_count * 4);
  const uint32_t ordinals = section_alloc(E, export_count * 2);
  for (uint32_t i = 0; i < export_count; ++i) {
    const pe_export_slot& s = export_slots[i];
    uint16_t ord = s.ordinal < 0 ? 0xFFFF : static_cast<uint16_t>(s.ordinal);
    set16(sections[E].bytes, ordinals + 2 * i, ord);
  }
  for (uint32_t i = 0; i < export_count; ++i) {
    const std::string& n = export_slots[i].name;
    uint32_t at = section_append(E, reinterpret_cast<const uint8_t*>(n.c_str()),
                                 static_cast<uint32_t>(n.size() + 1));
    store_u32(E, names + 4 * i, at);
  }
  const uint32_t d = export_dir_start;
  store_u32(E, d + 12, name);
  // Ordinal base 0 makes an ordinal equal to its index in the address table.
  store_u32(E, d + 16, 0);
  store_u32(E, d + 20, export_count);
  store_u32(E, d + 24, export_count);
  store_u32(E, d + 28, export_address_table);
  store_u32(E, d + 32, names);
  store_u32(E, d + 36, ordinals);
  export_dir_size = sections[E].used - export_dir_start;
}

// Needs final section RVAs and must run only once, as the additions would otherwise add the base
// twice. Slots without an export are skipped.
void pe_linker::patch_export_rvas() {
  if (export_count == 0) return;
  const uint32_t E = pe::EDATA;
  const uint32_t base = sections[E].rva;
  for (uint32_t i = 0; i < export_count; ++i) {
    const pe_export_slot& s = export_slots[i];
    if (s.ordinal >= 0) store_u32(E, export_address_table + 4 * i, sections[s.section].rva + s.offset);
  }
  // Read before the last loop below turns this field from a section offset into an RVA.
  const uint32_t names = load_u32(E, export_dir_start + 32);
  for (uint32_t i = 0; i < export_count; ++i) add_u32(E, names + 4 * i, base);
  for (uint32_t f : {12u, 28u, 32u, 36u}) add_u32(E, export_dir_start + f, base);
}

// ---- base relocations --------------------------------------------------------

namespace {
// Shell sort by offset: gap count, then g / 3 - 1 (1 once g / 3 is 1 or less).
void sort_by_offset(std::vector<pe_fixup>& v) {
  const size_t n = v.size();
  size_t g = n;
  do {
    // 20 elements give gaps 5 and 1. The last pass always has gap 1, a plain insertion sort, which
    // guarantees the order; an empty list passes straight through.
    g = (g / 3 <= 1) ? 1 : g / 3 - 1;
    for (size_t i = g; i < n; ++i) {
      pe_fixup tmp = v[i];
      size_t j = i;
      while (j >= g && v[j - g].offset > tmp.offset) {
        v[j] = v[j - g];
        j -= g;
      }
      v[j] = tmp;
    }
  } while (g > 1);
}
}  // namespace

// Runs before apply_fixups, while RVAs may still be unset, so each block starts with a provisional
// key of section index and page offset. Grouping by section offset matches the loader's pages only
// if sections start on 4 KB boundaries.
void pe_linker::write_base_relocations() {
  if (!dll) return;
  const uint32_t R = pe::RELOC;
  section_align(R, 4);
  uint32_t block = 0;
  bool open = false;
  auto close_block = [&] {
    if (!open) return;
    uint32_t size = sections[R].used - block;
    // Blocks must end on a multiple of 4: three entries make 8 + 6 = 14 bytes, padded to 16.
    if (size % 4) {
      section_alloc(R, 2);
      size += 2;
    }
    store_u32(R, block + 4, size);
    reloc_size = sections[R].used - reloc_start;
    open = false;
  };
  for (pe_section& s : sections) {
    if (s.used == 0) continue;
    std::vector<pe_fixup> list;
    for (const pe_fixup& f : s.fixups)
      if (f.absolute && !f.rva_only) list.push_back(f);
    sort_by_offset(list);
    uint32_t page = 0;
    bool first = true;
    for (const pe_fixup& f : list) {
      uint32_t p = f.offset & ~0xFFFu;
      // `first` forces a new block for each section, whose page offsets start again at 0.
      if (first || p != page) {
        close_block();
        block = section_alloc(R, 8);
        // Section 3 and offset 0x2ABC give key 0x30002000 and entry 0x3ABC. The index takes the
        // top 4 bits, so page offsets must stay below 0x10000000.
        store_u32(R, block, p + (s.index << 28));
        if (!has_relocs) reloc_start = block;
        has_relocs = open = true;
        page = p;
        first = false;
      }
      uint32_t at = section_alloc(R, 2);
      uint16_t entry = static_cast<uint16_t>((f.offset & 0xFFF) + 0x3000);
      set16(sections[R].bytes, at, entry);
    }
  }
  close_block();
}

// Runs once, after layout has set the RVAs: it adds to fields in place and finally turns
// reloc_start from an offset into an RVA.
void pe_linker::apply_fixups() {
  for (pe_section& s : sections) {
    if (s.used == 0) continue;
    for (const pe_fixup& f : s.fixups) {
      ORVPC_ASSERT("LINK_PE", f.source == s.index);
      uint32_t v = sections[f.target].rva;
      if (!f.absolute && !f.rva_only) v -= s.rva;
      add_u32(s.index, f.offset, v);
    }
  }
  if (!has_relocs) return;
  const uint32_t R = pe::RELOC;
  uint32_t at = reloc_start;
  const uint32_t end = reloc_start + reloc_size;
  while (at < end) {
    uint32_t key = load_u32(R, at);
    uint32_t size = load_u32(R, at + 4);
    // A size below 8 could not hold the block header, and zero would keep the loop from advancing.
    ORVPC_ASSERT("LINK_PE", (key >> 28) < pe::COUNT && size >= 8);
    // Replaces the key by the page's RVA: 0x30002000 with section 3 at 0x5000 becomes 0x7000.
    store_u32(R, at, sections[key >> 28].rva + (key & 0x0FFFFFFF));
    at += size;
  }
  ORVPC_ASSERT("LINK_PE", at == end);
  reloc_start += sections[R].rva;
}

}  // namespace orvpc
