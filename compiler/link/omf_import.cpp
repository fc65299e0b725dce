// OMF object import. An object file is walked record by record; every
// length and index read from it is checked against the record and the
// tables built so far, so a damaged file ends with a message, never with
// a read outside the file or a write outside a segment.
//
// Record layout: type u8, length u16 (contents and checksum), contents,
// checksum u8. Index fields: one byte below 0x80, otherwise
// (first & 0x7F) * 256 + second.
#include "omf_import.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <vector>

#include "driver/file_table.h"
#include "driver/switches.h"
#include "ident.h"
#include "records.h"
#include "report.h"
#include "scanner.h"
#include "types.h"
#include "unit_file.h"
#include "units.h"
#include "host/host.h"

namespace orvpc {

namespace {

struct object_file_node {
  std::string name;
  uint32_t pos = 0;
};

struct pending_external {
  std::string name;
  EntryRef ident;
  uint32_t pos = 0;
};

// Lists of one unit compile. The image a compile builds stays the same
// object from the heading to the end of the body, so a list recorded for
// another image (an abandoned compile) is dropped, never imported.
struct unit_lists {
  unit_record* unit = nullptr;
  std::weak_ptr<Image> image;
  std::vector<object_file_node> files;  // newest first
  std::vector<pending_external> externals;
};

std::vector<unit_lists> g_lists;

unit_lists* lists_of(unit_record* u, bool create) {
  std::shared_ptr<Image> img = u ? image_table().share(u->handle) : nullptr;
  g_lists.erase(std::remove_if(g_lists.begin(), g_lists.end(),
                               [](const unit_lists& l) { return l.image.expired(); }),
                g_lists.end());
  for (unit_lists& l : g_lists) {
    if (l.unit != u) continue;
    if (l.image.lock() == img) return &l;
    l = unit_lists{u, img, {}, {}};
    return &l;
  }
  if (!create || !u || !img) return nullptr;
  g_lists.push_back(unit_lists{u, img, {}, {}});
  return &g_lists.back();
}

// Takes the current unit's lists out of the table (freed with the result).
unit_lists take_lists(unit_record* u) {
  unit_lists out;
  if (unit_lists* l = lists_of(u, false)) {
    out = std::move(*l);
    g_lists.erase(g_lists.begin() + (l - g_lists.data()));
  }
  return out;
}

std::string upper_ascii(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

bool equal_ignoring_case(const std::string& a, const std::string& b) {
  return upper_ascii(a) == upper_ascii(b);
}

// ---- record contents ------------------------------------------------------

// Thrown when a field runs past the end of the record's contents.
struct record_overrun {};

struct record_reader {
  const uint8_t* p;
  const uint8_t* end;

  bool at_end() const { return p >= end; }
  uint32_t left() const { return static_cast<uint32_t>(end - p); }
  void need(uint32_t n) const {
    if (left() < n) throw record_overrun{};
  }
  uint8_t u8() {
    need(1);
    return *p++;
  }
  uint32_t u16() {
    need(2);
    uint32_t v = p[0] | (p[1] << 8);
    p += 2;
    return v;
  }
  uint32_t u32() {
    need(4);
    uint32_t v = uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) |
                 (uint32_t(p[3]) << 24);
    p += 4;
    return v;
  }
  uint32_t word(bool wide) { return wide ? u32() : u16(); }
  // omf_get_index
  uint32_t index() {
    uint32_t b = u8();
    if (b < 0x80) return b;
    return ((b & 0x7F) << 8) | u8();
  }
  void skip(uint32_t n) {
    need(n);
    p += n;
  }
  // Length-prefixed name, upper-cased.
  std::string name() {
    uint32_t n = u8();
    need(n);
    std::string s(reinterpret_cast<const char*>(p), n);
    p += n;
    return upper_ascii(s);
  }
};

// ---- import state ---------------------------------------------------------

struct segment {
  uint32_t block = 0;  // code_block record in the current image
  uint32_t size = 0;
  uint32_t name = 0;   // LNAMES index
};

struct extdef {
  std::string name;
  uint32_t flags = 0;  // identifier kind flags
  uint32_t level = 0;
  EntryRef entry;       // the identifier (unit word in the current image)
  Image* image = nullptr;
};

struct common_segment {
  std::string name;
  uint32_t block = 0;
  uint32_t size = 0;
};

// Ends the current file after its message was reported.
struct end_of_file {};

constexpr uint32_t MAX_LIDATA_DEPTH = 64;

class object_importer {
 public:
  object_importer(unit_record* u, std::vector<pending_external>& externals)
      : unit_(u), externals_(externals) {}

  void import(const std::string& name, uint32_t pos);

 private:
  // per file
  void run_records();
  void reset_file_tables() {
    lnames_.clear();
    segments_.clear();
    extdefs_.clear();
    obj32_ = false;
    data_segment_ = 0;
    data_offset_ = 0;
  }
  [[noreturn]] void bad_format() {
    fe_error(pos_, "bad object format in object file %s at %04x", file_.c_str(), record_);
    throw end_of_file{};
  }
  [[noreturn]] void end_file(const char* fmt, int value) {
    fe_error(pos_, fmt, value);
    throw end_of_file{};
  }
  void dispatch(uint8_t type, record_reader r);
  void omf_lnames(record_reader r);
  void omf_segdef(uint8_t type, record_reader r);
  void obj_new_segment(uint32_t name_index, uint64_t size, bool common);
  void omf_data(uint8_t type, record_reader r);
  void omf_expand_lidata(uint8_t type, record_reader& r, std::vector<uint8_t>& out, uint32_t limit,
                         uint32_t depth, bool top);
  void omf_pubdef(record_reader r);
  void omf_extdef(record_reader r);
  void obj_resolve_extdef(const std::string& name);
  bool obj_public_matches(const std::string& pub, const std::string& external);
  void omf_fixupp32(record_reader r);
  void add_fixup(uint32_t block, uint8_t tag, uint32_t offs, EntryRef target);
  void add_to_field(uint32_t field, uint32_t value);
  // Splits a qualified name into (unit, member); false without an at sign.
  bool split_qualified(const std::string& name, std::string& unit, std::string& member) const;

  unit_record* unit_;
  std::vector<pending_external>& externals_;
  std::vector<common_segment> commons_;

  std::string file_;
  uint32_t pos_ = 0;
  uint32_t record_ = 0;
  std::vector<uint8_t> bytes_;
  std::vector<std::string> lnames_;
  std::vector<segment> segments_;
  std::vector<extdef> extdefs_;
  bool obj32_ = false;
  uint32_t data_segment_ = 0;  // 1-based; 0 before any LEDATA or LIDATA
  uint32_t data_offset_ = 0;
};

void object_importer::import(const std::string& name, uint32_t pos) {
  file_ = name;
  pos_ = pos;
  fil_tab_entry* e = fil_tab_open(&obj_path, name);
  int r = fil_tab_load(e);
  if (r != load_loaded && r != load_unchanged) {
    fil_tab_release(e);
    fe_error(pos, "object file %s not opened", name.c_str());
    return;
  }
  bytes_.assign(e->buffer, e->buffer + e->size);
  register_source_file(e->name, e->stamp, srcfile_rec::KIND_OBJECT);
  fil_tab_release(e);
  reset_file_tables();
  try {
    run_records();
  } catch (const end_of_file&) {
  }
  reset_file_tables();
  bytes_.clear();
}

void object_importer::run_records() {
  const uint32_t size = static_cast<uint32_t>(bytes_.size());
  uint32_t at = 0;
  for (;;) {
    record_ = at;
    // A file that ends before its MODEND, or a record longer than what is
    // left of the file, is truncated.
    if (size - at < 3) bad_format();
    const uint8_t type = bytes_[at];
    const uint32_t len = bytes_[at + 1] | (bytes_[at + 2] << 8);
    if (len == 0 || len > size - at - 3) bad_format();
    const uint32_t next = at + 3 + len;
    const uint8_t checksum = bytes_[next - 1];
    if (checksum != 0) {
      uint8_t sum = 0;
      for (uint32_t i = at; i < next; ++i) sum = static_cast<uint8_t>(sum + bytes_[i]);
      if (sum != 0) {
        fe_error(pos_, "bad checksum in object file %s at %04x", file_.c_str(), at);
        at = next;
        continue;
      }
    }
    if (type == 0x8A || type == 0x8B) return;
    dispatch(type, record_reader{bytes_.data() + at + 3, bytes_.data() + next - 1});
    at = next;
  }
}

void object_importer::dispatch(uint8_t type, record_reader r) {
  try {
    switch (type) {
      case 0x80:  // THEADR
      case 0x8E:  // TYPDEF
      case 0x94:  // LINNUM
      case 0x95:
      case 0x9A:  // GRPDEF
        return;
      case 0x88:  // COMENT: attribute, class
        r.u8();
        if (r.u8() == 0xAA) obj32_ = true;
        return;
      case 0x8C:
        return omf_extdef(r);
      case 0x90:
        return omf_pubdef(r);
      case 0x96:
        return omf_lnames(r);
      case 0x98:
      case 0x99:
        return omf_segdef(type, r);
      case 0x9C:
        fe_error(pos_, "16-bits fixups not supported");
        throw end_of_file{};
      case 0x9D:
        return omf_fixupp32(r);
      case 0xA0:
      case 0xA1:
      case 0xA2:
      case 0xA3:
        return omf_data(type, r);
      default:
        fe_warning(pos_, "This type of .OBJ file record not implemented (tag=0%Xh)", type);
        return;
    }
  } catch (const record_overrun&) {
    if (type == 0x96)
      fe_error(pos_, "bad LNAMES rec in object file %s at %04x", file_.c_str(), record_);
    else if (type == 0x8C)
      fe_error(pos_, "bad EXTDEF rec in object file %s at %04x", file_.c_str(), record_);
    else
      fe_error(pos_, "bad object format in object file %s at %04x", file_.c_str(), record_);
    throw end_of_file{};
  }
}

void object_importer::omf_lnames(record_reader r) {
  while (!r.at_end()) lnames_.push_back(r.name());
}

// ---- segments -------------------------------------------------------------

// SEGDEF: ACBP (alignment bits 5-7, combination bits 2-4, big bit 1), an
// absolute frame and offset when the alignment is 0, the length (4 bytes
// in the 32-bit forms), the segment, class and overlay name indexes.
void object_importer::omf_segdef(uint8_t type, record_reader r) {
  const uint8_t acbp = r.u8();
  if ((acbp >> 5) == 0) r.skip(3);
  const bool wide = (type & 1) || obj32_;
  uint64_t size = r.word(wide);
  if ((acbp & 0x02) && size == 0) size = wide ? 0x100000000ull : 0x10000;
  const uint32_t name_index = r.index();
  r.index();  // class name
  if (name_index == 0 || name_index > lnames_.size()) bad_format();
  obj_new_segment(name_index, size, ((acbp >> 2) & 7) == 6);
}

void object_importer::obj_new_segment(uint32_t name_index, uint64_t size, bool common) {
  const std::string& name = lnames_[name_index - 1];
  if (common) {
    for (const common_segment& c : commons_) {
      if (c.name != name) continue;
      if (size > c.size) fe_fail(pos_, "COMMOM size error");
      segments_.push_back(segment{c.block, static_cast<uint32_t>(size), name_index});
      return;
    }
  }
  const uint64_t room = obj_max / 2;  // the code buffer
  if (size > room)
    fe_fail(pos_, "segment `%s' in object file `%s' too large (%d bytes). Increase OBJ_MAX",
            name.c_str(), file_.c_str(), static_cast<int>(std::min<uint64_t>(size, INT32_MAX)));
  const uint32_t n = static_cast<uint32_t>(size);
  const uint32_t block = image_alloc_top(cb::RECORD_SIZE);
  Image& img = cimg();
  img.zero(block, cb::RECORD_SIZE);
  img.put_u8(block + cb::FLAGS, equal_ignoring_case(name, "_TEXT") ? cb::F_CODE : 0);
  // store_code_block with no source bytes: zero-filled until LEDATA
  const uint32_t bytes = image_alloc_top(n);
  cimg().zero(bytes, n);
  cimg().put_u32(block + cb::SIZE, n);
  cimg().put_u32(block + cb::BYTES, bytes);
  if (common) commons_.push_back(common_segment{name, block, n});
  segments_.push_back(segment{block, n, name_index});
}

// ---- data -----------------------------------------------------------------

void object_importer::omf_data(uint8_t type, record_reader r) {
  const uint32_t seg = r.index();
  if (seg == 0 || seg > segments_.size()) bad_format();
  const uint32_t offset = r.word((type & 1) || obj32_);
  const segment& s = segments_[seg - 1];
  data_segment_ = seg;
  data_offset_ = offset;
  // The block holds exactly the segment's length: data past it is refused.
  if (offset > s.size) bad_format();
  const uint32_t room = s.size - offset;
  Image& img = cimg();
  const uint32_t base = img.u32(s.block + cb::BYTES) + offset;
  if (type == 0xA0 || type == 0xA1) {
    if (r.left() > room) bad_format();
    img.put_bytes(base, r.p, r.left());
    return;
  }
  // LIDATA: every iterated block of the record, one after the other.
  std::vector<uint8_t> out;
  while (!r.at_end()) omf_expand_lidata(type, r, out, room, 0, true);
  if (out.size() > room) bad_format();
  img.put_bytes(base, out.data(), static_cast<uint32_t>(out.size()));
}

// One iterated data block: repeat count, block count; with block count 0 a
// byte count and the bytes, otherwise that many nested blocks. The result
// is appended to `out`, which never grows past `limit`.
void object_importer::omf_expand_lidata(uint8_t type, record_reader& r, std::vector<uint8_t>& out,
                                        uint32_t limit, uint32_t depth, bool top) {
  if (depth >= MAX_LIDATA_DEPTH) bad_format();
  const uint32_t repeat = r.word(type == 0xA3);
  const uint32_t blocks = r.u16();
  if (top && repeat == 0) bad_format();
  const size_t start = out.size();
  if (blocks == 0) {
    const uint32_t n = r.u8();
    r.need(n);
    if (n > limit - std::min<size_t>(limit, out.size())) bad_format();
    out.insert(out.end(), r.p, r.p + n);
    r.p += n;
  } else {
    for (uint32_t i = 0; i < blocks; ++i) omf_expand_lidata(type, r, out, limit, depth + 1, false);
  }
  const size_t once = out.size() - start;
  if (repeat == 0) {
    out.resize(start);
    return;
  }
  if (once == 0) return;
  if (uint64_t(once) * repeat > limit - start) bad_format();
  out.reserve(start + once * repeat);
  for (uint32_t i = 1; i < repeat; ++i) out.insert(out.end(), out.begin() + start, out.begin() + start + once);
}

// ---- names ----------------------------------------------------------------

// In an ordinary object the unit comes before the at sign; in a 32-bit one
// after it. A '%' before the at sign stands for '$'.
bool object_importer::split_qualified(const std::string& name, std::string& unit,
                                      std::string& member) const {
  size_t at = name.find('@');
  if (at == std::string::npos) return false;
  std::string before = name.substr(0, at), after = name.substr(at + 1);
  std::replace(before.begin(), before.end(), '%', '$');
  if (obj32_) {
    member = before;
    unit = after;
  } else {
    unit = before;
    member = after;
  }
  return true;
}

bool object_importer::obj_public_matches(const std::string& pub, const std::string& external) {
  std::string unit, member;
  if (!split_qualified(pub, unit, member)) return pub == external;
  if (!equal_ignoring_case(unit, unit_->uname))
    fe_fail(pos_, "definition of %s must be in unit %s", pub.c_str(), unit_->uname.c_str());
  return member == external;
}

// PUBDEF: base group, base segment (0: a base frame follows), then per
// public the name, the offset and a type index.
void object_importer::omf_pubdef(record_reader r) {
  r.index();  // group
  const uint32_t seg = r.index();
  if (seg == 0) r.u16();
  if (seg > segments_.size()) bad_format();
  while (!r.at_end()) {
    const std::string name = r.name();
    const uint32_t offset = r.word(obj32_);
    r.index();  // type
    bool bound = false;
    for (size_t i = 0; i < externals_.size();) {
      if (!obj_public_matches(name, externals_[i].name)) {
        ++i;
        continue;
      }
      // an absolute public has no block to bind a routine to
      if (seg == 0) bad_format();
      Image& img = cimg();
      const uint32_t routine = img.u32(externals_[i].ident.offs + idf::ROUTINE);
      FE_ASSERT(routine != 0, "OBJ_IMP");
      img.put_u32(routine + pd::BLOCK, segments_[seg - 1].block);
      img.put_u32(routine + pd::ENTRY, offset);
      externals_.erase(externals_.begin() + static_cast<std::ptrdiff_t>(i));
      bound = true;
    }
    if (!bound) fe_warning(pos_, "not EXTERNAL for PUBLIC %s", name.c_str());
  }
}

// Keeps the scanner's current identifier and the last lookup.
struct lookup_save {
  const char* ident = scan().ident;
  uint32_t len = scan().ident_len;
  uint32_t hash = scan().hash;
  LastLookup last = last_lookup();
  ~lookup_save() {
    scan().ident = ident;
    scan().ident_len = len;
    scan().hash = hash;
    last_lookup() = last;
  }
};

void object_importer::omf_extdef(record_reader r) {
  while (!r.at_end()) {
    std::string name = r.name();
    r.index();  // type
    obj_resolve_extdef(name);
  }
}

void object_importer::obj_resolve_extdef(const std::string& name) {
  lookup_save keep;
  std::string unit, member;
  extdef x;
  x.name = name;
  if (split_qualified(name, unit, member)) {
    set_current_identifier(unit.c_str());
    if (!lookup_identifier()) fe_fail(pos_, "external unit %s reference not found", unit.c_str());
    LastLookup ll = last_lookup();
    if (!(ll.img->u32(ll.offs + idf::FLAGS) & idf::F_UNIT))
      fe_fail(pos_, "%s not unit identifier", unit.c_str());
    uint32_t unit_word = ll.offs;
    if (ll.img != cur_image().img) {
      Image* target = image_table().get(ll.img->u32(ll.offs + idf::TYPE));
      unit_word = target ? target->u32(hdr::REBASE_KEY) : 0;
    }
    set_current_identifier(member.c_str());
    if (!unit_word || !lookup_in_given_scope(unit_word))
      fe_fail(pos_, "%s not found in unit %s", member.c_str(), unit.c_str());
  } else {
    set_current_identifier(name.c_str());
    if (!lookup_identifier()) fe_fail(pos_, "%s not found", name.c_str());
    member = name;
  }
  const LastLookup& ll = last_lookup();
  x.image = ll.img;
  x.entry = EntryRef{ll.offs, ll.unit};
  x.flags = ll.img->u32(ll.offs + idf::FLAGS);
  x.level = ll.img->u8(ll.offs + idf::LEVEL);
  if (unit.empty() && ll.unit) unit = ident_name(cimg(), ll.unit);
  if (!(x.flags & (idf::F_ROUTINE | idf::F_VAR)))
    fe_error(pos_, "invalid type of reference %s.%s", unit.c_str(), member.c_str());
  extdefs_.push_back(std::move(x));
}

// ---- fixups ---------------------------------------------------------------

void object_importer::add_fixup(uint32_t block, uint8_t tag, uint32_t offs, EntryRef target) {
  const uint32_t f = image_alloc_top(fx::SIZE);
  Image& img = cimg();
  img.zero(f, fx::SIZE);
  img.put_u8(f + fx::TAG, tag);
  img.put_u32(f + fx::NEXT, img.u32(block + cb::FIXUPS));
  img.put_u32(f + fx::OFFS, offs);
  img.put_u32(f + fx::SEG_OFFS, target.offs);
  img.put_u32(f + fx::SEG_UNIT, target.unit);
  img.put_u32(block + cb::FIXUPS, f);
}

void object_importer::add_to_field(uint32_t field, uint32_t value) {
  Image& img = cimg();
  img.put_u32(field, img.u32(field) + value);
}

// FIXUPP32 subrecords. THREAD: bit 7 clear; bit 6 frame thread, method in
// bits 2-4. FIXUP: locat (M 0x4000, location bits 10-13, data offset bits
// 0-9), fix data (F 0x80, frame bits 4-6, T 0x08, P 0x04, target bits
// 0-1), frame datum unless frame method 5, target datum, displacement
// when P is clear.
void object_importer::omf_fixupp32(record_reader r) {
  if (data_segment_ == 0) bad_format();
  const segment& s = segments_[data_segment_ - 1];
  const uint32_t own = cimg().u32(hdr::FIRST_UNIT_ENTRY);
  while (!r.at_end()) {
    const uint8_t first = r.u8();
    if (!(first & 0x80)) {
      const uint32_t method = (first >> 2) & 7;
      if (!(first & 0x40) || method <= 2) r.index();
      continue;
    }
    const uint32_t locat = (uint32_t(first) << 8) | r.u8();
    const bool segment_relative = locat & 0x4000;
    const uint32_t loc = (locat >> 10) & 0xF;
    const uint32_t data_offset = locat & 0x3FF;
    const uint8_t fixdat = r.u8();
    if (fixdat & 0x88) bad_format();
    if (loc != 9 && loc != 13) end_file("unsupported loc type in fixup (%d)", static_cast<int>(loc));
    const uint32_t frame = (fixdat >> 4) & 7;
    if (frame != 0 && frame != 1 && frame != 5)
      end_file("unsupported frame type in fixup (%d)", static_cast<int>(frame));
    const uint32_t target = fixdat & 3;
    if (target != 0 && target != 2)
      end_file("unsupported target type in fixup (%d)", static_cast<int>(target));
    if (frame != 5) r.index();
    const uint32_t datum = r.index();
    const bool has_displacement = !(fixdat & 0x04);
    const uint32_t displacement = has_displacement ? r.u32() : 0;
    const uint64_t end = uint64_t(data_offset_) + data_offset + 4;
    if (end > s.size) bad_format();
    const uint32_t offs = static_cast<uint32_t>(end);
    const uint32_t field = cimg().u32(s.block + cb::BYTES) + offs - 4;
    if (target == 0) {
      if (datum == 0 || datum > segments_.size()) bad_format();
      if (has_displacement) add_to_field(field, displacement);
      add_fixup(s.block, segment_relative ? 2 : 1, offs, EntryRef{segments_[datum - 1].block, own});
      continue;
    }
    if (datum == 0 || datum > extdefs_.size()) bad_format();
    if (has_displacement) {
      fe_error(pos_, "displacement in fixup unsupported");
      throw end_of_file{};
    }
    const extdef& x = extdefs_[datum - 1];
    const uint32_t routine = (x.flags & idf::F_ROUTINE) ? x.image->u32(x.entry.offs + idf::ROUTINE) : 0;
    if (routine) {
      add_fixup(s.block, segment_relative ? 4 : 3, offs, EntryRef{routine, x.entry.unit});
    } else if ((x.flags & idf::F_VAR) && x.level == 255) {
      add_to_field(field, x.image->u32(x.entry.offs + idf::ADDRESS));
      EntryRef data = rebase_ref(x.entry.unit, load_ref(*x.image, x.entry.offs + idf::DATA_BLOCK));
      add_fixup(s.block, segment_relative ? 2 : 1, offs, data);
    } else {
      fe_error(pos_, "non procedure reference to name - unsupported");
      throw end_of_file{};
    }
  }
}

// The `$L` name with the unit's directory for a relative one and the
// default extension.
object_file_node make_node(unit_record* u, const std::string& name) {
  host::path_parts unit_parts = host::split_path(u->source_name);
  host::path_parts obj = host::split_path(name);
  std::string dir = obj.dir;
  if (dir.empty() || !host::is_separator(dir[0])) dir = unit_parts.dir + dir;
  std::string composed = host::make_path(obj.drive, dir, obj.name, obj.ext.empty() ? ".OBJ" : obj.ext);
  return object_file_node{composed, scan().token_position};
}

}  // namespace

void obj_add_link_file(const std::string& name) {
  unit_record* u = compiling_unit();
  unit_lists* l = lists_of(u, true);
  if (!l) return;
  l->files.insert(l->files.begin(), make_node(u, name));
}

void obj_add_external(const std::string& name, EntryRef ident, uint32_t pos) {
  unit_lists* l = lists_of(compiling_unit(), true);
  if (!l) return;
  l->externals.push_back(pending_external{name, ident, pos});
}

void obj_import_file(const std::string& name, uint32_t pos) {
  unit_record* u = compiling_unit();
  unit_lists* l = lists_of(u, true);
  if (!l) return;
  std::vector<pending_external> externals = std::move(l->externals);
  l->externals.clear();
  struct put_back {
    unit_record* u;
    std::vector<pending_external>& list;
    ~put_back() {
      if (unit_lists* l = lists_of(u, true)) l->externals = std::move(list);
    }
  } restore{u, externals};
  object_importer(u, externals).import(name, pos);
}

void obj_check_externals() {
  unit_record* u = compiling_unit();
  if (!u) return;
  unit_lists lists = take_lists(u);
  object_importer importer(u, lists.externals);
  for (const object_file_node& f : lists.files) importer.import(f.name, f.pos);
  for (const pending_external& x : lists.externals)
    fe_error(x.pos, "undefined external %s", x.name.c_str());
}

obj_unit_view obj_current_unit_lists() {
  obj_unit_view v;
  if (unit_lists* l = lists_of(compiling_unit(), false)) {
    v.files = l->files.size();
    v.externals = l->externals.size();
    if (!l->files.empty()) v.first_file = l->files.front().name;
  }
  return v;
}

}  // namespace orvpc
