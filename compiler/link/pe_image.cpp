// PE output: section storage, the output buffer, the stub and the headers.
//
// PE header (248 bytes from the "PE" signature) and section-table entries
// (40 bytes) are written by the serializers below, field by field.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "driver/file_table.h"
#include "driver/messages.h"
#include "driver/switches.h"
#include "host/host.h"
#include "link_bytes.h"
#include "pe_internal.h"

namespace orvpc {

namespace {

// Section contents grow in separate buffers while the finished file is built in `out`; the two
// meet late in the link. The stub and fixed header fields go first. Once the sections have their
// final sizes, table entries are reserved, RVAs assigned, raw data copied and the
// address-dependent header fields filled in. Each of these steps uses values stored by earlier
// ones, so their order matters.
struct section_row {
  const char* name;
  uint32_t characteristics;
};
// Indexed by pe::section_index, so the rows must keep the order of that enum.
constexpr section_row section_rows[pe::COUNT] = {
    {"CODE", 0x60000020},  {"DATA", 0xC0000040},   {"BSS", 0xC0000080},
    {".edata", 0x50000040}, {".idata", 0xC0000040}, {".stubs", 0x60000020},
    {".reloc", 0x50000040}, {".rsrc", 0x50000040},
};

}  // namespace

// ---- sections --------------------------------------------------------------

void pe_linker::create_sections() {
  sections.clear();
  for (uint32_t i = 0; i < pe::COUNT; ++i) {
    pe_section s;
    s.name = section_rows[i].name;
    s.characteristics = section_rows[i].characteristics;
    s.index = i;
    s.zero_filled = i == pe::BSS;
    s.capacity = i == pe::RSRC ? res_max : exe_max;
    sections.push_back(std::move(s));
  }
}

constexpr const char* exemax_advice = ". Use EXEMAX option";

uint32_t pe_linker::section_alloc(uint32_t si, uint32_t n) {
  return sections[si].grow(*this, n, sections[si].capacity, exemax_advice);
}

uint32_t pe_linker::section_append(uint32_t si, const uint8_t* bytes, uint32_t n) {
  return sections[si].append(*this, bytes, n, sections[si].capacity, exemax_advice);
}

void pe_linker::section_align(uint32_t si, uint32_t n) {
  if (n == 0) return;
  uint32_t used = sections[si].used;
  // Adds just the missing bytes: with 10 used and n 4, the remainder is 2 and 2 more bytes make
  // 12.
  if (used % n) section_alloc(si, n - used % n);
}

uint32_t pe_linker::load_u32(uint32_t si, uint32_t off) const {
  const pe_section& s = sections[si];
  // The sum is taken in 64 bits so that an offset near 2^32 cannot wrap and pass. A zero-filled
  // section is refused because it has no stored bytes to read.
  ORVPC_ASSERT("LINK_PE", !s.zero_filled && uint64_t(off) + 4 <= s.used);
  return get32(s.bytes.data() + off);
}

void pe_linker::store_u32(uint32_t si, uint32_t off, uint32_t v) {
  pe_section& s = sections[si];
  ORVPC_ASSERT("LINK_PE", !s.zero_filled && uint64_t(off) + 4 <= s.used);
  set32(s.bytes, off, v);
}

uint32_t pe_linker::non_empty_sections() const {
  uint32_t n = 0;
  for (const pe_section& s : sections) n += s.used != 0;
  return n;
}

// ---- output ----------------------------------------------------------------

uint32_t pe_linker::image_alloc(uint32_t n) {
  if (uint64_t(out.size()) + n >= exe_max)
    link_error(*this, "Maximum exe file size reached (%d). Use EXEMAX option",
               static_cast<int>(exe_max));
  // Callers get an offset, not a pointer, because a later resize may move the buffer.
  uint32_t at = static_cast<uint32_t>(out.size());
  out.resize(out.size() + n, 0);
  return at;
}

// Stub from the unit path, its size at 0x3C, then the fixed header fields.
bool pe_linker::write_stub_and_header() {
  if (!place_stub_and_header(*this, w32_stub, pe::HEADER_SIZE)) return false;
  const uint32_t h = header_at;
  std::memcpy(out.data() + h, "PE\0\0", 4);
  set16(out, h + 4, 0x014C);
  set32(out, h + 8, host::dos_stamp(host::now()));
  set16(out, h + 20, 0xE0);
  // PE characteristics: the DLL value has the DLL bit 0x2000, the program value has the
  // relocations-stripped bit 0x0001 instead.
  set16(out, h + 22, dll ? 0xA18E : 0x0303);
  set16(out, h + 24, 0x010B);
  out[h + 26] = 3;
  out[h + 27] = 0;
  // A placeholder, like those at 80 and 84: the values depend on the section layout, and
  // fill_header and assign_rvas overwrite them.
  set32(out, h + 40, 0xFFFFFFFF);
  set32(out, h + 52, pe::IMAGE_BASE);
  set32(out, h + 56, pe::SECTION_ALIGN);
  set32(out, h + 60, pe::FILE_ALIGN);
  for (uint32_t f : {64u, 68u, 72u}) set16(out, h + f, 4);
  set32(out, h + 80, 0xFFFFFFFF);
  set32(out, h + 84, 0xFFFFFFFF);
  set16(out, h + 92, target == 7 ? 3 : 2);
  set16(out, h + 94, dll ? 1 : 0);
  set32(out, h + 96, dll ? 0 : stack_size);
  set32(out, h + 100, dll ? 0 : stack_size);
  set32(out, h + 104, 0x100000);
  set32(out, h + 108, 0x1000);
  // 16 directories of 8 bytes after 96 fixed bytes give the optional header size 0xE0 set above;
  // the 24 bytes before it bring the total to HEADER_SIZE, 248.
  set32(out, h + 116, 16);
  return true;
}

void pe_linker::write_section_table() {
  for (pe_section& s : sections) {
    if (s.used == 0) continue;
    // Only space is reserved, as the entry's contents are not known yet. A section that is empty
    // now gets no entry, so section contents must be complete before this call.
    s.table_entry = image_alloc(pe::SECTION_ENTRY_SIZE);
    s.raw_size = s.raw_pointer = 0xFFFFFFFF;
  }
}

void pe_linker::assign_rvas() {
  // With 0x3A8 bytes written, headers become 0x400 and the first section starts at RVA 0x1000; if
  // it uses 0x1234 bytes, the next one starts at 0x3000.
  uint32_t headers = round_up(static_cast<uint32_t>(out.size()), pe::FILE_ALIGN);
  set32(out, header_at + 84, headers);
  uint32_t rva = round_up(headers, pe::SECTION_ALIGN);
  for (pe_section& s : sections) {
    if (s.used == 0) continue;
    s.rva = rva;
    rva += round_up(s.used, pe::SECTION_ALIGN);
  }
  set32(out, header_at + 80, rva);
}

void pe_linker::write_section_data() {
  auto pad_to_unit = [this] {
    uint32_t pos = static_cast<uint32_t>(out.size());
    if (pos % pe::FILE_ALIGN) image_alloc(pe::FILE_ALIGN - pos % pe::FILE_ALIGN);
  };
  pad_to_unit();
  for (pe_section& s : sections) {
    if (s.used == 0) continue;
    pad_to_unit();
    if (s.zero_filled) {
      // The section keeps its RVA and size but has no bytes in the file; the loader supplies the
      // zeros.
      s.raw_size = s.raw_pointer = 0;
      continue;
    }
    s.raw_size = round_up(s.used, pe::FILE_ALIGN);
    s.raw_pointer = image_alloc(s.raw_size);
    // The tail up to raw_size stays zero from image_alloc. Fixups must already be applied, since
    // later changes to the section bytes would not reach the file.
    std::memcpy(out.data() + s.raw_pointer, s.bytes.data(), s.used);
  }
}

// Section-table entries and the header fields that depend on addresses.
void pe_linker::fill_header() {
  for (const pe_section& s : sections) {
    if (s.used == 0) continue;
    const uint32_t e = s.table_entry;
    std::memset(out.data() + e, 0, pe::SECTION_ENTRY_SIZE);
    std::memcpy(out.data() + e, s.name.data(), s.name.size());
    set32(out, e + 8, s.used);
    set32(out, e + 12, s.rva);
    set32(out, e + 16, s.raw_size);
    set32(out, e + 20, s.raw_pointer);
    set32(out, e + 36, s.characteristics);
  }
  const uint32_t h = header_at;
  auto rounded = [this](uint32_t si) { return round_up(sections[si].used, pe::FILE_ALIGN); };
  set16(out, h + 6, non_empty_sections());
  set32(out, h + 28, rounded(pe::CODE) + rounded(pe::STUBS));
  set32(out, h + 32, rounded(pe::DATA) + rounded(pe::EDATA) + rounded(pe::IDATA) + rounded(pe::RELOC));
  set32(out, h + 36, rounded(pe::BSS));
  set32(out, h + 40, sections[pe::CODE].rva + entry_offset);
  set32(out, h + 44, sections[pe::CODE].rva);
  set32(out, h + 48, sections[pe::DATA].rva);
  if (export_dir_size) {
    set32(out, h + 120, sections[pe::EDATA].rva + export_dir_start);
    set32(out, h + 124, export_dir_size);
  }
  if (import_dir_size) {
    set32(out, h + 128, sections[pe::IDATA].rva + import_dir_start);
    set32(out, h + 132, import_dir_size);
  }
  if (sections[pe::RSRC].used) {
    set32(out, h + 136, sections[pe::RSRC].rva);
    set32(out, h + 140, sections[pe::RSRC].used);
  }
  if (has_relocs) {
    set32(out, h + 160, reloc_start);
    set32(out, h + 164, reloc_size);
  }
  set16(out, h + 24, 0x010B);
}

}  // namespace orvpc
