/*
 * Keeps track of where the linkers put code blocks and turns the result into the error-position
 * table. Placing a block appends an entry and writes the entry's number into the block's own
 * record, so a later lookup goes straight from the record to the entry. After placement,
 * build_error_position_table sorts the entries, names their routines and packs their line records.
 * The sort moves entries without renumbering the records, so lookups through find belong before
 * it, while reset still works afterwards.
 */
#include "link_common.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <utility>

#include "driver/file_table.h"
#include "driver/messages.h"
#include "link_bytes.h"
#include "records.h"
#include "types.h"
#include "units.h"

namespace orvpc {

// ---- placed-block table ----------------------------------------------------

placed_block* placed_block_table::find(const Image& img, uint32_t block) {
  // The slot holds the entry's index plus one, which leaves 0 free to mean "not placed": slot 1 is
  // entries_[0].
  uint32_t slot = img.u32(block + cb::PLACEMENT);
  if (slot == 0) return nullptr;
  ORVPC_ASSERT("LINK", slot <= entries_.size());
  placed_block& p = entries_[slot - 1];
  // The entry must point back to the same block; a slot left over from another table, or entries
  // reordered by the sort, would stop here.
  ORVPC_ASSERT("LINK", p.block_image == &img && p.block == block);
  return &p;
}

// Call find first: a second add for the same block appends another entry and redirects the slot to
// it. The returned reference, like a pointer from find, lasts only until the next add, which may
// move the vector's storage.
placed_block& placed_block_table::add(Image& img, uint32_t block) {
  ORVPC_ASSERT("LINK", entries_.size() < max_entries);
  entries_.push_back(placed_block{});
  placed_block& p = entries_.back();
  p.block_image = &img;
  p.block = block;
  img.put_u32(block + cb::PLACEMENT, static_cast<uint32_t>(entries_.size()));
  return p;
}

// Writes through the stored image pointers, also from the destructor, so the images must outlive
// the table. The range test skips records that no longer lie within their image.
void placed_block_table::reset() {
  for (placed_block& p : entries_)
    if (p.block_image && p.block_image->in_range(p.block + cb::PLACEMENT, 4))
      p.block_image->put_u32(p.block + cb::PLACEMENT, 0);
  entries_.clear();
}

// ---- sort ------------------------------------------------------------------

namespace {
bool placed_before(const placed_block& a, const placed_block& b) {
  if (a.section != b.section) return a.section < b.section;
  return a.address < b.address;
}
}  // namespace

// For 10 entries the gaps are 4, then 1. Gaps 2 and 3 go straight to 1, since halving and
// subtracting would give 0. Entries equal in section and address may change their relative order.
void placed_blocks_sort(std::vector<placed_block>& v) {
  const size_t n = v.size();
  size_t g = n;
  while (g > 1) {
    g = (g / 2 == 1) ? 1 : g / 2 - 1;
    if (g == 0) g = 1;
    // Works from the back: v[i] is inserted into the already ordered chain at i+g, i+2g and so on.
    // The test before the decrement lets the unsigned index reach 0 without wrapping.
    for (size_t i = n - g; i-- > 0;) {
      placed_block tmp = v[i];
      size_t j = i;
      while (j + g < n && placed_before(v[j + g], tmp)) {
        v[j] = v[j + g];
        j += g;
      }
      v[j] = tmp;
    }
  }
}

// ---- packed numbers --------------------------------------------------------

void put_packed_number(std::vector<uint8_t>& out, uint32_t n) {
  // A first byte below 0xC0 is the whole number. For 1000, the remainder 40 gives 0xE8 and the
  // quotient 15 gives 0x8F, so the bytes are E8 8F.
  if (n < 0xC0) {
    out.push_back(static_cast<uint8_t>(n));
    return;
  }
  out.push_back(static_cast<uint8_t>(0xC0 + n % 64));
  uint32_t rest = n / 64;
  uint8_t groups[5];
  int count = 0;
  do {
    groups[count++] = static_cast<uint8_t>(rest & 0x7F);
    rest >>= 7;
  } while (rest);
  groups[0] |= 0x80;  // the least significant group ends the number
  while (count > 0) out.push_back(groups[--count]);
}

// ---- fixup chains ----------------------------------------------------------

std::vector<uint32_t> block_fixups(const Image& img, uint32_t block, const char* module) {
  std::vector<uint32_t> list;
  // More fixups than records fit in the image can only mean that the chain comes back on itself.
  const uint32_t limit = img.top() / fx::SIZE + 1;
  for (uint32_t f = img.u32(block + cb::FIXUPS); f; f = img.u32(f + fx::NEXT)) {
    if (!img.in_range(f, fx::SIZE) || list.size() > limit) assert_failed(module, __LINE__);
    list.push_back(f);
  }
  return list;
}

// ---- error-position table --------------------------------------------------

namespace {

// Numbers source files by first appearance across the whole table. The image is part of the key
// because equal offsets in two images name different files.
struct source_list {
  std::vector<std::pair<const Image*, uint32_t>> pairs;
  uint32_t index(const Image* img, uint32_t ref) {
    for (size_t i = 0; i < pairs.size(); ++i)
      if (pairs[i].first == img && pairs[i].second == ref) return static_cast<uint32_t>(i);
    pairs.emplace_back(img, ref);
    return static_cast<uint32_t>(pairs.size() - 1);
  }
};

void put_line_data(std::vector<uint8_t>& out, const Image& img, uint32_t routine,
                   source_list& sources) {
  uint32_t table = img.u32(routine + pd::LINES);
  if (table == 0) return;
  uint32_t count = img.u32(table);
  ORVPC_ASSERT("LINK", img.in_range(table + 4, count * ln::SIZE));
  uint32_t prev_code = 0, prev_line = 0, prev_file = 0;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t r = table + 4 + i * ln::SIZE;
    // Skipped records leave the previous values alone, so the next delta spans them.
    if (img.u8(r + ln::KIND) > 2) continue;
    uint32_t file = sources.index(&img, img.u32(r + ln::FILE));
    uint32_t line = img.u32(r + ln::LINE);
    uint32_t code_delta = img.u32(r + ln::CODE) - prev_code;
    uint32_t line_delta = line - prev_line;
    if (file != prev_file) {
      put_packed_number(out, code_delta * 4);
      // A return to a lower file number wraps modulo 2^32, and a reader must add it the same way.
      put_packed_number(out, file - prev_file);
      put_packed_number(out, line);
    } else if (line_delta <= 1) {
      put_packed_number(out, code_delta * 4 + line_delta + 1);
    } else {
      put_packed_number(out, code_delta * 4 + 3);
      put_packed_number(out, line_delta < 6 ? line_delta - 2 : line + 4);
    }
    prev_code = img.u32(r + ln::CODE);
    prev_line = line;
    prev_file = file;
  }
}

}  // namespace

const linked_unit* unit_of_image(const std::vector<linked_unit>& units, const Image* img) {
  for (const linked_unit& u : units)
    if (u.image == img) return &u;
  return nullptr;
}

// Needs a non-null image. A routine without an identifier gets the unit name twice, as in
// "Main.Main"; a method becomes "Unit.Type.Method".
std::string placed_block_name(const placed_block& p, const std::string& unit_name) {
  std::string name = unit_name;
  const Image& img = *p.image;
  uint32_t id = p.routine ? img.u32(p.routine + pd::IDENT) : 0;
  if (id == 0) {
    name += "." + unit_name;
  } else {
    if (img.u32(id + idf::FLAGS) & ID_METHOD) {
      // A type declared in an implementation part lived in the scratch pool,
      // which is gone by now: such a method is named without its type.
      uint32_t object = img.u32(p.routine + pd::OBJECT_TYPE);
      uint32_t type_name = object && img.in_range(object + td::NAME_ID, 4) ? img.u32(object + td::NAME_ID) : 0;
      if (type_name && img.in_range(type_name + idf::NAME, 1)) name += "." + ident_name(img, type_name);
    }
    name += "." + ident_name(img, id);
  }
  // The length is stored in a single byte.
  if (name.size() > 255) name.resize(255);
  return name;
}

error_table build_error_position_table(std::vector<placed_block>& placed,
                                       const std::vector<linked_unit>& units,
                                       uint32_t address_bias) {
  placed_blocks_sort(placed);
  source_list sources;
  error_table t;
  std::vector<uint8_t>& out = t.bytes;
  push32(out, 0);  // total size
  push32(out, 0);  // record count
  uint32_t records = 0;
  std::vector<uint8_t> lines;
  for (const placed_block& p : placed) {
    // Plain blocks get no record, which is why records are counted apart from the placed entries.
    if (!p.image) continue;
    const linked_unit* u = unit_of_image(units, p.image);
    ORVPC_ASSERT("LINK", u != nullptr);
    ++records;
    t.address_fields.push_back(static_cast<uint32_t>(out.size()));
    push32(out, p.address + address_bias);
    push32(out, p.block_image->u32(p.block + cb::SIZE));
    // Line data is packed into a side buffer because its length has to be written before the name
    // and the data.
    lines.clear();
    if (p.routine) put_line_data(lines, *p.image, p.routine, sources);
    push32(out, static_cast<uint32_t>(lines.size()));
    std::string name = placed_block_name(p, u->unit ? u->unit->uname : ident_name(*p.image, p.image->u32(hdr::FIRST_UNIT_ENTRY)));
    out.push_back(static_cast<uint8_t>(name.size()));
    out.insert(out.end(), name.begin(), name.end());
    out.insert(out.end(), lines.begin(), lines.end());
  }
  // Taken before the source names are appended, so the stored size is also the offset where those
  // names begin.
  set32(out, 0, static_cast<uint32_t>(out.size()));
  set32(out, 4, records);
  for (auto& [img, ref] : sources.pairs) {
    std::string name = source_file_name(*img, ref);
    if (name.size() > 255) name.resize(255);
    out.push_back(static_cast<uint8_t>(name.size()));
    out.insert(out.end(), name.begin(), name.end());
  }
  return t;
}

void resource_error(unit_record* u, uint32_t position, const char* format, ...) {
  char text[message_buffer_size];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  fil_tab_entry* file = nullptr;
  int32_t offset = 0;
  if (!position_to_file(u, position, file, offset)) position = 0;
  add_unit_message(u, 1, position, text);
  raise_compile_status(3);
}

// On success the entry stays held and the caller has to release it; on failure it is released
// here.
fil_tab_entry* open_resource_file(unit_record* u, const std::string& name, uint32_t position) {
  fil_tab_entry* f = fil_tab_open(&obj_path, name);
  const int loaded = fil_tab_load(f);
  if (loaded == load_loaded || loaded == load_unchanged) return f;
  fil_tab_release(f);
  resource_error(u, position, "can't open resource file %s", name.c_str());
  return nullptr;
}

}  // namespace orvpc
