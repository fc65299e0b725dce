/*
 * Makes resource input for linker tests and reads the linked result back. res_file serialises
 * items into the .RES format, write_bytes stores them, and add_resource_file makes an installed
 * unit refer to such a file by name. After the link, read_resource_tree walks the type, name and
 * language levels of .rsrc and returns each leaf as text, noting structural errors on the way.
 */
#include "resource_kit.h"

#include <fstream>

#include "image.h"
#include "programs.h"
#include "res_import.h"
#include "units.h"

namespace orvpc::test {

namespace {
void put16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// A number is written as 0xFFFF followed by the value, a name as 16-bit characters ending in zero.
// The cast through uint8_t keeps characters above 127 from being sign-extended.
void put_id(std::vector<uint8_t>& b, const res_id& id) {
  if (id.name.empty()) {
    put16(b, 0xFFFF);
    put16(b, id.number);
    return;
  }
  for (char c : id.name) put16(b, static_cast<uint8_t>(c));
  put16(b, 0);
}
void pad4(std::vector<uint8_t>& b) {
  while (b.size() % 4) b.push_back(0);
}
}  // namespace

std::vector<uint8_t> res_file(const std::vector<res_item>& items) {
  // The empty leading record: no data, header size 0x20, type 0 and name 0, with zeros up to 32
  // bytes.
  std::vector<uint8_t> f = {0, 0, 0, 0, 0x20, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0xFF, 0xFF, 0, 0};
  f.resize(32, 0);
  for (const res_item& it : items) {
    // Holds the record header without its two leading size fields, since the header size is known
    // only once the names are written. Those 8 bytes are added back wherever the size matters.
    // Type 10 with name "AB" takes 4 + 6 bytes, 2 of padding and 16 of fixed fields, so the stored
    // size is 36.
    std::vector<uint8_t> h;
    put_id(h, it.type);
    put_id(h, it.name);
    while ((h.size() + 8) % 4) h.push_back(0);
    put32(h, 0);            // data version
    put16(h, 0x30);         // memory flags
    put16(h, it.language);
    put32(h, 0);            // version
    put32(h, 0);            // characteristics
    // The size is that of the data alone; the padding after it is not counted, so "abc" stores 3
    // and takes 4 bytes.
    put32(f, static_cast<uint32_t>(it.data.size()));
    put32(f, static_cast<uint32_t>(h.size() + 8));
    f.insert(f.end(), h.begin(), h.end());
    f.insert(f.end(), it.data.begin(), it.data.end());
    pad4(f);
  }
  return f;
}

void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  // The stream is a temporary, so the file is flushed and closed when the statement ends and can
  // be read at once. A failed open or write is not reported.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The unit must be installed already, since its image is changed in place.
void add_resource_file(unit_record* u, const std::string& name, uint32_t position) {
  Image& img = *unit_image(u);
  const uint32_t len = static_cast<uint32_t>(name.size());
  const uint32_t e = img.grow(resfile_rec::NAME + len + 1);
  // Clearing the extra byte gives the name its terminating zero.
  img.zero(e, resfile_rec::NAME + len + 1);
  img.put_u32(e + resfile_rec::NEXT, img.u32(hdr::RESOURCE_FILES));
  img.put_u32(e + resfile_rec::POSITION, position);
  img.put_bytes(e + resfile_rec::NAME, name.data(), len);
  img.put_u32(hdr::RESOURCE_FILES, e);
  // The image has grown since install set its capacity to its top, so the two are made equal
  // again.
  img.set_capacity(img.top());
}

namespace {
// Offsets in the tree count from the start of .rsrc, so `base` is added for each read. A problem
// does not always stop the walk, and a later one replaces the earlier text.
struct tree_reader {
  const pe_view& v;
  uint32_t base = 0;  // file offset of .rsrc
  uint32_t rva = 0, size = 0;
  std::string problem;
  std::vector<std::string> leaves;

  bool in(uint32_t off, uint32_t n) {
    if (off + n > size) {
      problem = "offset " + std::to_string(off) + " outside .rsrc";
      return false;
    }
    return true;
  }
  std::string id_text(uint32_t name_field) {
    if (!(name_field & 0x80000000u)) return std::to_string(name_field);
    // With the high bit set, the other 31 bits are the offset of a string: a 16-bit length, the
    // characters and a zero. A length of 2 therefore needs 2 + 4 + 2 = 8 bytes.
    uint32_t s = name_field & 0x7FFFFFFF;
    if (!in(s, 2)) return "?";
    uint16_t len = v.u16(base + s);
    if (!in(s, 2 + 2 * len + 2)) return "?";
    std::string t = "\"";
    for (uint16_t i = 0; i < len; ++i) t += static_cast<char>(v.u16(base + s + 2 + 2 * i));
    if (v.u16(base + s + 2 + 2 * len) != 0) problem = "name string without zero";
    return t + "\"";
  }
  void directory(uint32_t off, int level, const std::string& path) {
    // Levels 0, 1 and 2 are type, name and language.
    if (level > 2 || !in(off, 16)) return;
    uint32_t named = v.u16(base + off + 12), numbered = v.u16(base + off + 14);
    for (uint32_t i = 0; i < named + numbered; ++i) {
      uint32_t e = off + 16 + 8 * i;
      if (!in(e, 8)) return;
      uint32_t name = v.u32(base + e), target = v.u32(base + e + 4);
      if (((name & 0x80000000u) != 0) != (i < named)) problem = "named entries must come first";
      std::string p = path + (level ? "/" : "") + id_text(name);
      bool sub = (target & 0x80000000u) != 0;
      // Levels 0 and 1 must lead to directories and level 2 to data. Stopping here also ends the
      // recursion on a tree that points back to itself.
      if (sub != (level < 2)) {
        problem = "wrong entry kind at level " + std::to_string(level);
        return;
      }
      if (sub) {
        directory(target & 0x7FFFFFFF, level + 1, p);
        continue;
      }
      if (!in(target, 16)) return;
      uint32_t data_rva = v.u32(base + target), data_size = v.u32(base + target + 4);
      if (data_rva % 4) problem = "data not aligned";
      // Unlike the other offsets, the data address is an RVA, so the section's own RVA is taken
      // off before the range check and the read.
      if (data_rva < rva || data_rva - rva + data_size > size) {
        problem = "data RVA outside .rsrc";
        return;
      }
      std::string data(reinterpret_cast<const char*>(v.bytes->data()) + base + (data_rva - rva),
                       data_size);
      leaves.push_back(p + "=" + data);
    }
  }
};
}  // namespace

std::vector<std::string> read_resource_tree(const pe_view& v, std::string* problem) {
  tree_reader t{v, 0, 0, 0, {}, {}};
  const pe_section_view* s = v.find(".rsrc");
  if (!s) {
    if (problem) *problem = "no .rsrc";
    return {};
  }
  t.base = s->raw_pointer;
  t.rva = s->rva;
  t.size = s->virtual_size;
  // 136 is the resource entry of the PE32 data directory: 24 bytes of headers, 96 of optional
  // header fields and two 8-byte entries before it. Its size follows at 140.
  if (v.h32(136) != s->rva || v.h32(140) != s->virtual_size) t.problem = "resource directory";
  t.directory(0, 0, "");
  if (problem) *problem = t.problem;
  return t.leaves;
}

}  // namespace orvpc::test
