/*
 * Checks a unit file before it is loaded, and writes the records and bytes that go into such a
 * file. The checker first walks the lists rooted in the header, gathering unit entries and source
 * files. It then follows references through a worklist and finally compares the byte ranges it
 * recorded for overlap. References that lead into other units can't be settled from one file, so a
 * successful check hands them back, and foreign_record_plausible tests such a target in the other
 * unit's image. The writing half prepends source-file, uses and symbol records to lists in the
 * current image and produces normalised file bytes that meet the header checks.
 */
#include "unit_file.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "scanner.h"
#include "types.h"

namespace orvpc {

namespace {

// Longest name the checks follow.
constexpr uint32_t name_limit = 256;

// Follows every chain the header reaches, and from the identifiers of the
// interface and the unit's routines every type, routine record, code
// block, fixup and line table of this file that a user or a linker reads.
// References into other units must name one of the file's unit entries.
struct Validator {
  Validator(const Image& i, bool in_use) : img(i), attached(in_use) {}
  const Image& img;
  std::string reason;
  // Offset of the file's own unit entry. It stays 0 until units() reads it, and ref() needs it to
  // tell local references from foreign ones.
  uint32_t own = 0;
  std::unordered_set<uint32_t> unit_entries;
  enum Kind : uint8_t { TYPE, ROUTINE, BLOCK, IDENT };
  // Records still to be checked. want() fills it and drain() empties it, so a deep nest of types
  // costs heap memory and not call stack.
  std::vector<std::pair<Kind, uint32_t>> work;
  // Keys of the form kind << 32 | offset. A record that refers back to itself, such as a list node
  // type, is queued once per kind, which makes drain() end.
  std::unordered_set<uint64_t> seen;

  std::vector<ForeignRef> foreign;  // code and data that other units hold
  bool attached = false;  // an image in use: its unit entries hold image addresses
  uint32_t block_limit = UINT32_MAX;
  // Holds repeats, because one identifier is met through several lists; disjoint() allows for
  // ranges with the same start.
  std::vector<std::pair<uint32_t, uint32_t>> extents;  // [start, end) of every record met
  std::unordered_set<uint32_t> source_files;

  // Keeps the first reason only. The innermost check knows the most, so callers may call fail()
  // again with a vaguer text without hiding it. Returning false lets it end a chain of || tests.
  bool fail(const std::string& r) {
    if (reason.empty()) reason = r;
    return false;
  }
  // Proves that a record lies in the file and remembers its range for disjoint(). Use in_file()
  // where a look at the record should not claim its bytes.
  bool extent(uint32_t off, uint32_t n) {
    if (!in_file(off, n)) return false;
    extents.push_back({off, off + n});
    return true;
  }
  // A record whose NUL-terminated name starts at `name_field`.
  bool named_extent(uint32_t off, uint32_t name_field) {
    // strlen has no bound here, so name_at() must have accepted the name first.
    const char* name = reinterpret_cast<const char*>(img.data() + off + name_field);
    return extent(off, name_field + static_cast<uint32_t>(std::strlen(name)) + 1);
  }
  // Offsets inside the header fail, and so does 0. The two routine records embedded in the header
  // can therefore not pass through here and are checked directly by run().
  bool in_file(uint32_t off, uint32_t n) const {
    return off >= hdr::SIZE && off < Image::POOL_BASE && img.in_range(off, n);
  }
  // NUL inside the file at or after off, within max bytes.
  bool terminated(uint32_t off, uint32_t max) const {
    // This test also keeps the subtraction below from wrapping.
    if (off >= img.top()) return false;
    uint32_t avail = img.top() - off;
    if (max > avail) max = avail;
    return std::memchr(img.data() + off, 0, max) != nullptr;
  }
  bool name_at(uint32_t off, const char* what) {
    return terminated(off, name_limit) || fail(std::string(what) + " name not terminated");
  }
  // Queues a record for drain() unless the same kind and offset was queued before. The offset
  // should already have passed a range check.
  void want(Kind k, uint32_t off) {
    if (seen.insert((uint64_t(k) << 32) | off).second) work.push_back({k, off});
  }
  // An entry_ref stored at `field`: into this file through the own unit
  // entry (or 0), or into another unit through one of its unit entries.
  bool ref(uint32_t field, Kind k, bool may_be_none = true) {
    // The reference is two words, the offset and then the unit. A local target is only queued
    // here; its contents are checked later by drain().
    uint32_t offs = img.u32(field), unit = img.u32(field + 4);
    if (unit == 0 || unit == own) {
      if (offs == 0) return may_be_none || fail("missing reference");
      if (!in_file(offs, 1)) return fail("reference outside the file");
      want(k, offs);
      return true;
    }
    if (!unit_entries.count(unit)) return fail("reference through no unit entry");
    // Foreign types are not recorded. Routines, blocks and labels are, so that the caller can test
    // them against the other unit's image.
    if (k != TYPE) foreign.push_back({static_cast<uint8_t>(k), offs, unit});
    return true;
  }
  // Walks a linked list from `first` until a zero link, calling `check` on each record. The record
  // is shown to hold min_size bytes before `check` runs and before its link is read, so `link` and
  // whatever `check` reads without a test of its own must lie within min_size.
  template <class F>
  bool chain(uint32_t first, uint32_t link, uint32_t min_size, const char* what, F&& check) {
    // Separate records of min_size bytes can't outnumber this, so a longer walk must be going
    // round. With 10000 bytes and 19-byte fixups the limit is 10000 / 19 + 1 = 527 steps.
    uint32_t steps = 0, limit = img.top() / (min_size ? min_size : 1) + 1;
    for (uint32_t o = first; o; o = img.u32(o + link)) {
      if (++steps > limit) return fail(std::string("cycle in ") + what);
      if (!in_file(o, min_size)) return fail(std::string(what) + " outside the file");
      if (!check(o)) return false;
    }
    return true;
  }

  // A unit name: upper-case letters, digits and '_', then NUL bytes.
  bool unit_name(uint32_t off, uint32_t max) const {
    uint32_t i = 0;
    for (; i < max; ++i) {
      uint8_t c = img.u8(off + i);
      if (!c) break;
      if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
    }
    // An empty name is refused. A name that fills all max bytes without a NUL is accepted, as
    // eight-letter names in uses records need.
    return i > 0;
  }
  bool names_unit_entry(uint32_t name) const {
    // Only the first eight characters are compared, the width of a uses record's name. The own
    // entry is skipped, so a unit can't satisfy its uses list with itself.
    for (uint32_t e : unit_entries)
      if (e != own && std::strncmp(reinterpret_cast<const char*>(img.data() + e + idf::NAME),
                                   reinterpret_cast<const char*>(img.data() + name), 8) == 0)
        return true;
    return false;
  }
  // Every used unit has its unit entry.
  bool uses_list(uint32_t first) {
    return chain(first, uses_rec::NEXT, uses_rec::SIZE, "uses list", [&](uint32_t o) {
      if (img.u8(o + uses_rec::KIND) != 4 || img.u8(o + uses_rec::LEN) != 8 ||
          img.u8(o + uses_rec::NAME + 8) != 0 || !unit_name(o + uses_rec::NAME, 8) || !extent(o, uses_rec::SIZE) ||
          !names_unit_entry(o + uses_rec::NAME))
        return fail("bad uses record");
      return true;
    });
  }
  bool source_file(uint32_t o) {
    uint32_t n = img.u8(o + srcfile_rec::LEN);
    uint8_t kind = img.u8(o + srcfile_rec::KIND);
    // extent() comes first because it proves that the byte after the n name characters may be
    // read.
    if (!extent(o, srcfile_rec::NAME + n + 1) || img.u8(o + srcfile_rec::NAME + n) != 0 ||
        (kind != srcfile_rec::KIND_MAIN && kind != srcfile_rec::KIND_INCLUDE &&
         kind != srcfile_rec::KIND_OBJECT))
      return fail("bad source-file record");
    return true;
  }
  bool identifier(uint32_t o) {
    if (!in_file(o, idf::NAME + 1)) return fail("identifier entry outside the file");
    if (!name_at(o + idf::NAME, "identifier")) return false;
    named_extent(o, idf::NAME);
    uint32_t flags = img.u32(o + idf::FLAGS);
    // Returns before any ref() call. That matters because units() runs this while unit_entries is
    // still being filled.
    if (flags & idf::F_UNIT) {
      // image-base words are never written
      return attached || img.u32(o + idf::TYPE) == 0 || fail("unit entry with an image address");
    }
    if (flags & (idf::F_TYPE | idf::F_VAR | idf::F_CONST | idf::F_ROUTINE))
      if (!ref(o + idf::TYPE, TYPE)) return false;
    if ((flags & idf::F_VAR) && !variable(o)) return false;
    if (flags & idf::F_ROUTINE) {
      // Routine identifiers may have no record yet, in which case the word is 0 and nothing is
      // queued.
      uint32_t r = img.u32(o + idf::ROUTINE);
      if (r && !in_file(r, pd::SIZE)) return fail("routine record outside the file");
      if (r) want(ROUTINE, r);
    }
    return true;
  }
  // A unit-level variable lies inside its section's block: the block ends
  // with the section's last variable (at most alignment bytes after it).
  std::unordered_map<uint32_t, uint64_t> block_ends;  // block -> end of its last variable
  // For each block, the address and type of the variables whose type lives in another unit.
  std::unordered_map<uint32_t, std::vector<std::pair<uint32_t, ForeignRef>>> foreign_vars;
  // Blocks whose fit can't be decided from this file alone, handed to the caller of
  // validate_unit_file.
  std::vector<ForeignVarBlock> foreign_blocks;
  bool variable(uint32_t o) {
    uint32_t block = img.u32(o + idf::DATA_BLOCK), unit = img.u32(o + idf::DATA_UNIT);
    uint32_t type = img.u32(o + idf::TYPE), type_unit = img.u32(o + idf::TYPE + 4);
    if (!block || (unit != own && unit != 0)) return true;
    if (!in_file(block, cb::RECORD_SIZE)) return fail("variable block outside the file");
    // Creates the entry with end 0 even when the type turns out to be foreign, so
    // variable_blocks() still visits the block.
    uint64_t& e = block_ends[block];
    if (type == 0) {
      e = UINT64_MAX;  // no size to tell
      return true;
    }
    if (type_unit != own && type_unit != 0) {
      // the size is in the other unit: checked when both are loaded
      foreign_vars[block].push_back({img.u32(o + idf::ADDRESS), ForeignRef{0, type, type_unit}});
      return true;
    }
    if (!in_file(type, td::HEAD_SIZE)) return fail("type outside the file");
    // Added in 64 bits: an address near the top of the 32-bit range plus a size would otherwise
    // wrap to a small end and pass.
    uint64_t end = uint64_t(img.u32(o + idf::ADDRESS)) + img.u32(type + td::SIZE);
    // Once one variable of unknown size has set UINT64_MAX, the block stays undecided.
    if (e != UINT64_MAX && end > e) e = end;
    return true;
  }
  // Needs the complete set of variables, so it runs after scope(). A block with foreign-typed
  // variables is passed on with its size and the end reached by the local-typed ones.
  bool variable_blocks() {
    for (const auto& [block, end] : block_ends) {
      if (end == UINT64_MAX) continue;
      uint32_t size = img.u32(block + cb::SIZE);
      auto f = foreign_vars.find(block);
      if (f != foreign_vars.end()) {
        foreign_blocks.push_back({size, end, std::move(f->second)});
        continue;
      }
      if (!variable_block_fits(size, end)) return fail("variable outside its block");
    }
    return true;
  }
  bool params(uint32_t o) {
    uint32_t count = img.u32(o + pt::PARAM_COUNT), n = 0;
    if (!chain(img.u32(o + pt::FIRST_PARAM), param::NEXT, param::NAME + 1, "parameter list",
               [&](uint32_t p) {
                 ++n;
                 return name_at(p + param::NAME, "parameter") && named_extent(p, param::NAME) &&
                        ref(p + param::TYPE, TYPE);
               }))
      return false;
    // The stored count must agree with the list, since a reader may go by either.
    return n == count || fail("parameter count");
  }
  bool members(uint32_t first) {
    return chain(first, mbr::NEXT, mbr::NAME + 1, "member list", [&](uint32_t m) {
      if (!name_at(m + mbr::NAME, "member") || !named_extent(m, mbr::NAME) || !ref(m + mbr::TYPE, TYPE))
        return false;
      // The word at mbr::ROUTINE is also mbr::OFFSET. It is a record offset only when the routine
      // flag is set; for a field it is a plain number.
      if (img.u32(m + mbr::FLAGS) & mbr::F_ROUTINE) {
        uint32_t r = img.u32(m + mbr::ROUTINE);
        if (r && !in_file(r, pd::SIZE)) return fail("method record outside the file");
        if (r) want(ROUTINE, r);
      }
      return true;
    });
  }
  // Checks one descriptor. Each case claims its full size first, which makes the reads of its
  // later fields valid, and then queues the types it refers to through ref(), without recursing.
  bool type(uint32_t o) {
    if (!in_file(o, td::HEAD_SIZE)) return fail("type outside the file");
    uint8_t kind = img.u8(o + td::KIND);
    auto sized = [&](uint32_t n) { return extent(o, n) || fail("type outside the file"); };
    switch (kind) {
      case TYPE_ORDINAL: return sized(td::ORDINAL_SIZE) && ref(o + td::BASE, TYPE);
      case TYPE_POINTER: return sized(td::POINTER_SIZE) && ref(o + td::TARGET, TYPE);
      case TYPE_ARRAY:
        return sized(td::ARRAY_SIZE) && ref(o + td::ELEMENT, TYPE) && ref(o + td::INDEX, TYPE);
      case TYPE_SET: return sized(td::SET_SIZE) && ref(o + td::ELEMENT, TYPE);
      case TYPE_FILE: return sized(td::FILE_SIZE) && ref(o + td::ELEMENT, TYPE);
      case TYPE_OPEN_ARRAY: return sized(td::OPEN_ARRAY_SIZE) && ref(o + td::ELEMENT, TYPE);
      case TYPE_RECORD:
        return sized(td::RECORD_SIZE) &&
               chain(img.u32(o + td::FIRST_FIELD), rf::NEXT, rf::NAME + 1, "field list",
                     [&](uint32_t f) {
                       return name_at(f + rf::NAME, "field") && named_extent(f, rf::NAME) &&
                              ref(f + rf::TYPE, TYPE);
                     });
      case TYPE_PROC: return sized(pt::PROC_SIZE) && params(o);
      case TYPE_FUNC: return sized(pt::FUNC_SIZE) && params(o) && ref(o + pt::RESULT, TYPE);
      case TYPE_OBJECT: {
        if (!sized(objt::size_for(0))) return false;
        uint32_t n = img.u32(o + objt::IFACE_COUNT);
        // The count is bounded before size_for() multiplies it by 16, so the product can't wrap.
        // Three interfaces give 58 + 48 = 106 bytes. This second range starts where the 58-byte
        // one did, which disjoint() accepts.
        if (n > img.top() / objt::IFACE_ENTRY_SIZE || !sized(objt::size_for(n)))
          return fail("interface list of an object outside the file");
        for (uint32_t i = 0; i < n; ++i)
          if (!ref(o + objt::IFACES + objt::IFACE_ENTRY_SIZE * i + objt::IE_TYPE, TYPE)) return false;
        if ((img.u8(o + objt::FLAGS) & objt::HAS_ANCESTOR) && !ref(o + objt::ANCESTOR, TYPE))
          return false;
        return members(img.u32(o + objt::FIRST_MEMBER));
      }
      case TYPE_INTERFACE: return sized(ifct::SIZE) && members(img.u32(o + ifct::FIRST_MEMBER));
      // The remaining kinds hold no reference that is followed, so only the 9-byte head is
      // claimed.
      default: return (kind <= TYPE_LAST_KIND || fail("bad type kind")) && sized(td::HEAD_SIZE);
    }
  }
  // Checks a routine record whose 33 bytes the caller has already shown to be readable. Needs
  // source_files from lists() for the line table.
  bool routine(uint32_t o) {
    uint8_t flags = img.u8(o + pd::FLAGS);
    // An import uses the BLOCK word for its ordinal or name, so that word may be read as a code
    // block only in the other branch.
    if (flags & pd::F_IMPORT) {
      uint32_t dll = img.u32(o + pd::DLL_NAME);
      if (!in_file(dll, 1) || !name_at(dll, "DLL")) return fail("bad DLL name of an import");
      if (flags & pd::F_BY_NAME) {
        uint32_t n = img.u32(o + pd::IMPORT_NAME);
        if (!in_file(n, 1) || !name_at(n, "import")) return fail("bad name of an import");
      }
    } else if (uint32_t b = img.u32(o + pd::BLOCK)) {
      if (!in_file(b, cb::RECORD_SIZE)) return fail("code block outside the file");
      uint32_t size = img.u32(b + cb::SIZE);
      if (img.u32(o + pd::ENTRY) > size) return fail("routine entry outside its block");
      if (!(img.u8(b + cb::FLAGS) & cb::F_CODE)) return fail("routine without a code block");
      want(BLOCK, b);
    }
    if (uint32_t lines = img.u32(o + pd::LINES)) {
      if (!in_file(lines, 4)) return fail("line table outside the file");
      uint32_t n = img.u32(lines);
      // Dividing first keeps 4 + n * 21 from wrapping for a huge count.
      if (n > img.top() / ln::SIZE || !extent(lines, 4 + n * ln::SIZE))
        return fail("line table outside the file");
      for (uint32_t k = 0; k < n; ++k) {
        uint32_t file = img.u32(lines + 4 + k * ln::SIZE + ln::FILE);
        // A file word of 0 is allowed; anything else must be the exact start of a record in the
        // source-file list.
        if (file && !source_files.count(file)) return fail("line record of no source file");
      }
    }
    uint32_t id = img.u32(o + pd::IDENT);
    if (!id) return true;
    if (!in_file(id, idf::NAME + 1) || !name_at(id + idf::NAME, "routine"))
      return fail("routine identifier outside the file");
    // a method's record names its object type, which has a name
    if (img.u32(id + idf::FLAGS) & mbr::F_METHOD) {
      // This word is the DLL name in an import and the object type in a method.
      uint32_t object = img.u32(o + pd::OBJECT_TYPE);
      if (!in_file(object, td::HEAD_SIZE) ||
          (img.u8(object + td::KIND) != TYPE_OBJECT && img.u8(object + td::KIND) != TYPE_INTERFACE))
        return fail("method without its object type");
      uint32_t name = img.u32(object + td::NAME_ID);
      if (!in_file(name, idf::NAME + 1) || !name_at(name + idf::NAME, "type"))
        return fail("object type without a name");
    }
    return true;
  }
  bool block(uint32_t o) {
    if (img.u32(o + cb::PLACEMENT) != 0) return fail("code block placed by a link");
    uint8_t align = img.u8(o + cb::ALIGN);
    // align & (align - 1) is 0 for 0 and for powers of two: 8 & 7 is 0, but 6 & 5 is 4 and fails.
    if ((img.u8(o + cb::FLAGS) & ~(cb::F_CODE | cb::F_VMT)) || (align & (align - 1)))
      return fail("bad code block");
    uint32_t size = img.u32(o + cb::SIZE), bytes = img.u32(o + cb::BYTES);
    if (size > block_limit) return fail("block larger than a program may be");
    // A block without stored bytes is allowed if it has a size, as for uninitialised data; one
    // with neither is refused.
    if (bytes ? !extent(bytes, size) : size == 0) return fail("code block bytes outside the file");
    // the bytes are stored after the block's record, and compiled code
    // right after its fixups
    uint32_t fixups = img.u32(o + cb::FIXUPS);
    // When the bytes lie after the head of the fixup list, they must start exactly 19 bytes past
    // it: a head at 5000 means bytes at 5019.
    if (bytes && (bytes < o + cb::RECORD_SIZE || (fixups && bytes > fixups && bytes != fixups + fx::SIZE)))
      return fail("code block bytes out of place");
    std::vector<uint32_t> fields;
    bool ok = chain(img.u32(o + cb::FIXUPS), fx::NEXT, fx::SIZE, "fixup list", [&](uint32_t f) {
      extent(f, fx::SIZE);
      uint8_t tag = img.u8(f + fx::TAG);
      uint32_t offs = img.u32(f + fx::OFFS);
      if (tag < 1 || tag > 9) return fail("bad fixup kind");
      // The offset marks the end of the patched field, which covers offs - 4 up to offs. In a
      // 10-byte block, 4 patches bytes 0 to 3 and 10 patches bytes 6 to 9. A block without stored
      // bytes has nothing to patch.
      if (offs < 4 || offs > size || !bytes) return fail("fixup outside its block");
      fields.push_back(offs);
      // The tag decides what kind of record the target must be. The target is required here,
      // unlike in most type references.
      switch (tag) {
        case 1: case 2: case 9: return ref(f + fx::SEG_OFFS, BLOCK, false);
        case 3: case 4: case 7: return ref(f + fx::SEG_OFFS, ROUTINE, false);
        case 5: return ref(f + fx::SEG_OFFS, IDENT, false);
        default: return true;
      }
    });
    // the patched 4-byte fields never overlap
    std::sort(fields.begin(), fields.end());
    // Sorted, only neighbours need comparing. Offsets 10 and 13 share a byte, 10 and 14 just
    // touch.
    for (size_t i = 1; ok && i < fields.size(); ++i)
      if (fields[i] - fields[i - 1] < 4) ok = fail("fixups overlap");
    return ok;
  }
  bool drain() {
    while (!work.empty()) {
      // Copied out before the pop, because the checks below push to the same vector.
      auto [k, o] = work.back();
      work.pop_back();
      bool ok = true;
      switch (k) {
        // type() claims its own range since its size depends on the kind; routine and block
        // records have fixed sizes and are claimed here.
        case TYPE: ok = type(o); break;
        case ROUTINE: ok = extent(o, pd::SIZE) ? routine(o) : fail("routine record outside the file"); break;
        case BLOCK: ok = extent(o, cb::RECORD_SIZE) ? block(o) : fail("code block outside the file"); break;
        case IDENT: ok = in_file(o, idf::NAME + 1) || fail("label outside the file"); break;
      }
      if (!ok) return false;
    }
    return true;
  }
  // Finds the own entry and collects the unit entries. ref() and uses_list() look things up in
  // that set, so this must come before both.
  bool units() {
    own = img.u32(hdr::FIRST_UNIT_ENTRY);
    if (!own) return fail("no unit entry");
    if (!chain(own, idf::NEXT_UNIT, idf::NAME + 1, "unit list", [&](uint32_t o) {
          if (!identifier(o) || (img.u32(o + idf::FLAGS) & 0x7F) != 1 || !unit_name(o + idf::NAME, name_limit))
            return fail("bad unit entry");
          return unit_entries.insert(o).second || fail("cycle in unit list");
        }))
      return false;
    // in use, the key is the unit entry of whichever image used it last
    return attached || img.u32(hdr::REBASE_KEY) == own || fail("rebase key");
  }
  bool header() {
    // Comes first: the header reads below rely on it, and so do the subtractions of hdr::SIZE from
    // top().
    if (img.top() < hdr::SIZE) return fail("file shorter than its header");
    // validate_unit_file compares this exact text to report a wrong version instead of damage, so
    // the two must change together.
    if (img.u32(hdr::VERSION) != hdr::VERSION_VALUE) return fail("version");
    if (std::memcmp(img.data() + hdr::SIGNATURE, hdr::SIGNATURE_TEXT, 4) != 0)
      return fail("bad signature");
    uint8_t flags = img.u8(hdr::FLAGS);
    if (flags & hdr::FLAG_ERROR) return fail("image compiled with errors");
    if (flags & ~(hdr::FLAG_INIT | hdr::FLAG_FINAL | hdr::FLAG_PROGRAM | hdr::FLAG_LIBRARY))
      return fail("bad flags");
    if (img.u8(9) || img.u8(10) || img.u8(11)) return fail("bad header");
    if (img.u32(hdr::FIRST_ROUTINE_TOP) != 0xFFFFFFFFu) return fail("bad header");
    uint32_t iface = img.u32(hdr::IFACE_SIZE);
    if (iface > img.top() - hdr::SIZE) return fail("interface size beyond the end of the file");
    return img.u32(hdr::IMPL_USES_BYTES) <= img.top() - hdr::SIZE || fail("bad header");
  }
  bool lists() {
    if (!uses_list(img.u32(hdr::IFACE_USES)) || !uses_list(img.u32(hdr::IMPL_USES))) return false;
    if (!chain(img.u32(hdr::SOURCE_FILES), srcfile_rec::NEXT, srcfile_rec::NAME + 1,
               "source-file list", [&](uint32_t o) { return source_file(o) && source_files.insert(o).second; }))
      return false;
    uint32_t main_src = img.u32(hdr::MAIN_SOURCE);
    if (main_src && (!in_file(main_src, srcfile_rec::NAME + 1) || !source_file(main_src)))
      return fail("bad main source record");
    // Resource and export records are followed by the link word at offset 0 alone; their other
    // fields are not looked at here.
    auto link_only = [](uint32_t) { return true; };
    if (!chain(img.u32(hdr::RESOURCE_FILES), 0, 4, "resource list", link_only)) return false;
    if (!chain(img.u32(hdr::EXPORTS), 0, 4, "export list", link_only)) return false;
    return chain(img.u32(hdr::SYMBOL_DEPS), symdep_rec::NEXT, symdep_rec::NAME + 1, "symbol list",
                 [&](uint32_t o) { return name_at(o + symdep_rec::NAME, "symbol"); }) &&
           chain(img.u32(hdr::FIRST_CHUNK), chunk_rec::NEXT, chunk_rec::DATA, "chunk list", [&](uint32_t o) {
             return in_file(o, chunk_rec::DATA + img.u32(o + chunk_rec::CAPACITY)) ||
                    fail("chunk outside the file");
           });
  }
  bool scope() {
    auto entry = [&](uint32_t o) { return identifier(o); };
    if (!chain(img.u32(hdr::NEWEST_ID), idf::PREV, idf::NAME + 1, "declaration list", entry))
      return false;
    for (uint32_t b = 0; b < 256; ++b)
      if (!chain(img.u32(hdr::BUCKETS + 4 * b), idf::BUCKET_NEXT, idf::NAME + 1, "hash chain",
                 [&](uint32_t o) {
                   const char* name = reinterpret_cast<const char*>(img.data() + o + idf::NAME);
                   // identifier() must succeed before name_hash() reads the name, because it
                   // proves the terminating NUL. An entry in the wrong bucket would not be found
                   // by a lookup of its name.
                   return identifier(o) && (name_hash(name) == b || fail("identifier in another bucket"));
                 }))
        return false;
    return true;
  }
  // Records found at distinct places never overlap.
  bool disjoint() {
    // Pairs sort by start and then by end, so among ranges with one start the longest stands last,
    // next to the following start. [100,140), [100,160), [150,170) is caught at the second pair.
    std::sort(extents.begin(), extents.end());
    for (size_t i = 1; i < extents.size(); ++i) {
      const auto& a = extents[i - 1];
      const auto& b = extents[i];
      if (b.first != a.first && b.first < a.second) return fail("records overlap");
    }
    return true;
  }
  bool run() {
    // The order matters: header() makes the header readable, units() fills the set that lists()
    // and scope() consult, and scope() gathers the variables that variable_blocks() judges.
    if (!header() || !units() || !lists() || !scope() || !variable_blocks()) return false;
    // These two records sit inside the header, where extent() would refuse them, so they bypass
    // the queue. The blocks they name are still queued for drain().
    for (uint32_t r : {hdr::INIT_ROUTINE, hdr::FINAL_ROUTINE})
      if (!routine(r)) return false;
    // the list of all the unit's routines, from its main block on
    if (!chain(img.u32(hdr::INIT_ROUTINE + pd::PREV), pd::PREV, pd::SIZE, "routine list",
               [&](uint32_t r) {
                 want(ROUTINE, r);
                 return true;
               }))
      return false;
    // disjoint() has to wait until drain() has recorded the last range.
    return drain() && disjoint();
  }
};

}  // namespace

// Accepts up to three bytes of padding after the last variable: an end of 5 fits sizes 5 to 8, but
// not 4 or 9.
bool variable_block_fits(uint64_t size, uint64_t end) { return size >= end && size <= end + 3; }

// Tests one target of a reference that validate_unit_file returned in `foreign`; `kind` is the
// Validator::Kind stored there. The queue is never drained, so records that the target itself
// refers to are not followed.
bool foreign_record_plausible(const Image& target, uint8_t kind, uint32_t offs) {
  Validator v(target, true);
  // header() is left out, since it demands values that only a written file has. units() and
  // lists() supply the sets that routine() needs for its line table.
  if (target.top() < hdr::SIZE || !v.units() || !v.lists()) return false;
  switch (kind) {
    // a call from another unit needs a body or an import to reach
    case Validator::ROUTINE:
      return v.in_file(offs, pd::SIZE) && v.routine(offs) &&
             ((target.u8(offs + pd::FLAGS) & pd::F_IMPORT) || target.u32(offs + pd::BLOCK) != 0);
    case Validator::BLOCK: return v.in_file(offs, cb::RECORD_SIZE) && v.block(offs);
    default: return v.in_file(offs, idf::NAME + 1) && v.name_at(offs + idf::NAME, "label");
  }
}

// Checks a private copy of the bytes. The foreign lists are filled only on success and are still
// open questions, to be settled by the caller once the other units are loaded.
UnitFileCheck validate_unit_file(const uint8_t* data, size_t size, uint32_t block_limit) {
  UnitFileCheck r;
  // Offsets from POOL_BASE up are not file offsets, as in_file() has it, so a file may not reach
  // that far.
  if (size >= Image::POOL_BASE) {
    r.status = UnitFileStatus::damaged;
    r.reason = "file too large";
    return r;
  }
  Image img(std::vector<uint8_t>(data, data + size));
  Validator v(img, false);
  v.block_limit = block_limit;
  if (!v.run()) {
    r.status = v.reason == "version" ? UnitFileStatus::wrong_version : UnitFileStatus::damaged;
    r.reason = v.reason;
  } else {
    r.foreign = std::move(v.foreign);
    r.foreign_blocks = std::move(v.foreign_blocks);
  }
  return r;
}

// Works on a copy, so the image in memory keeps its bindings and can go on being used.
std::vector<uint8_t> unit_file_bytes(const Image& src) {
  Image img(src.snapshot());
  unbind_unit_entries(img);
  if (img.top() >= hdr::SIZE) {
    // header() refuses a file with any other value here, and units() refuses one whose rebase key
    // is not its own unit entry.
    img.put_u32(hdr::FIRST_ROUTINE_TOP, 0xFFFFFFFFu);
    // the key is an offset in whichever image used this one last
    img.put_u32(hdr::REBASE_KEY, img.u32(hdr::FIRST_UNIT_ENTRY));
  }
  return img.snapshot();
}

// Prepends a source-file record to the current image's list, newest first, and returns its offset,
// the value that line records carry in their file word.
uint32_t register_source_file(const std::string& name, uint32_t stamp, uint8_t kind) {
  Image& img = cimg();
  // The length is stored in one byte, so longer names are cut to 255. The extra zeroed byte
  // allocated below becomes the NUL that source_file() looks for.
  uint32_t n = name.size() > 255 ? 255 : static_cast<uint32_t>(name.size());
  uint32_t o = image_alloc_zeroed(srcfile_rec::NAME + n + 1);
  img.put_u32(o + srcfile_rec::NEXT, img.u32(hdr::SOURCE_FILES));
  img.put_u32(o + srcfile_rec::STAMP, stamp);
  img.put_u8(o + srcfile_rec::KIND, kind);
  img.put_u8(o + srcfile_rec::LEN, static_cast<uint8_t>(n));
  img.put_bytes(o + srcfile_rec::NAME, name.data(), n);
  img.put_u32(hdr::SOURCE_FILES, o);
  return o;
}

// `list_head_field` is the offset of the header word that heads the list, IFACE_USES or IMPL_USES.
uint32_t add_uses_record(uint32_t list_head_field, const char name[8]) {
  Image& img = cimg();
  uint32_t o = image_alloc_zeroed(uses_rec::SIZE);
  img.put_u32(o + uses_rec::NEXT, img.u32(list_head_field));
  img.put_u8(o + uses_rec::KIND, 4);
  img.put_u8(o + uses_rec::LEN, 8);
  // Copies exactly eight bytes, so a shorter name must arrive padded with NULs, as name8() returns
  // it.
  img.put_bytes(o + uses_rec::NAME, name, 8);
  img.put_u32(list_head_field, o);
  return o;
}

// The record has no length field, so the name ends at its NUL. Names over 255 characters would
// fail the symbol check in lists(), which wants the NUL within 256 bytes.
uint32_t add_symbol_dependency(const std::string& name, uint32_t value) {
  Image& img = cimg();
  uint32_t n = static_cast<uint32_t>(name.size());
  uint32_t o = image_alloc_zeroed(symdep_rec::NAME + n + 1);
  img.put_u32(o + symdep_rec::NEXT, img.u32(hdr::SYMBOL_DEPS));
  img.put_u32(o + symdep_rec::VALUE, value);
  img.put_bytes(o + symdep_rec::NAME, name.data(), n);
  img.put_u32(hdr::SYMBOL_DEPS, o);
  return o;
}

// Cuts or pads to exactly eight bytes: SYSTEM gains two NULs, LONGUNITNAME becomes LONGUNIT. Names
// that agree in their first eight characters become equal.
std::string name8(const std::string& name) {
  std::string r = name.substr(0, 8);
  r.resize(8, '\0');
  return r;
}

}  // namespace orvpc
