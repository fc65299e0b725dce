#include "unit_file.h"

#include <cstring>

namespace orvpc {

namespace {

struct Validator {
  const Image& img;
  std::string reason;

  bool fail(const std::string& r) {
    if (reason.empty()) reason = r;
    return false;
  }
  bool in_file(uint32_t off, uint32_t n) const {
    return off >= hdr::SIZE && img.in_range(off, n) && off < Image::POOL_BASE;
  }
  // NUL inside the file at or after off, within max bytes.
  bool terminated(uint32_t off, uint32_t max) const {
    uint32_t avail = img.top() - off;
    if (max > avail) max = avail;
    return std::memchr(img.data() + off, 0, max) != nullptr;
  }
  bool id_def(uint32_t off) {
    if (!in_file(off, idf::NAME + 4)) return fail("identifier entry outside the file");
    if (!terminated(off + idf::NAME, 4096)) return fail("identifier name not terminated");
    return true;
  }
  // Walks a chain; `check` validates one record; the step bound ends cycles.
  template <class F>
  bool chain(uint32_t first, uint32_t link, uint32_t min_size, const char* what, F&& check) {
    uint32_t steps = 0, limit = img.top() / min_size + 1;
    for (uint32_t o = first; o; o = img.u32(o + link)) {
      if (++steps > limit) return fail(std::string("cycle in ") + what);
      if (!in_file(o, min_size)) return fail(std::string(what) + " outside the file");
      if (!check(o)) return false;
    }
    return true;
  }
  bool uses_list(uint32_t first) {
    return chain(first, uses_rec::NEXT, uses_rec::SIZE, "uses list", [&](uint32_t o) {
      if (img.u8(o + uses_rec::KIND) != 4 || img.u8(o + uses_rec::LEN) != 8 ||
          img.u8(o + uses_rec::NAME + 8) != 0)
        return fail("bad uses record");
      return true;
    });
  }
  bool source_file(uint32_t o) {
    uint32_t n = img.u8(o + srcfile_rec::LEN);
    if (!in_file(o, srcfile_rec::NAME + n + 1) || img.u8(o + srcfile_rec::NAME + n) != 0)
      return fail("bad source-file record");
    return true;
  }
  bool run() {
    if (img.top() < hdr::SIZE) return fail("file shorter than its header");
    if (img.u32(hdr::VERSION) != hdr::VERSION_VALUE) return fail("version");
    if (std::memcmp(img.data() + hdr::SIGNATURE, hdr::SIGNATURE_TEXT, 4) != 0)
      return fail("bad signature");
    if (img.u8(hdr::FLAGS) & hdr::FLAG_ERROR) return fail("image compiled with errors");
    uint32_t iface = img.u32(hdr::IFACE_SIZE);
    if (iface > img.top() - hdr::SIZE) return fail("interface size beyond the end of the file");
    if (!uses_list(img.u32(hdr::IFACE_USES)) || !uses_list(img.u32(hdr::IMPL_USES))) return false;
    if (!chain(img.u32(hdr::SOURCE_FILES), srcfile_rec::NEXT, srcfile_rec::NAME + 1,
               "source-file list", [&](uint32_t o) { return source_file(o); }))
      return false;
    uint32_t main_src = img.u32(hdr::MAIN_SOURCE);
    if (main_src && (!in_file(main_src, srcfile_rec::NAME + 1) || !source_file(main_src)))
      return fail("bad main source record");
    auto link_only = [](uint32_t) { return true; };
    if (!chain(img.u32(hdr::RESOURCE_FILES), 0, 4, "resource list", link_only)) return false;
    if (!chain(img.u32(hdr::EXPORTS), 0, 4, "export list", link_only)) return false;
    if (!chain(img.u32(hdr::SYMBOL_DEPS), symdep_rec::NEXT, symdep_rec::NAME + 1,
               "symbol list", [&](uint32_t o) {
                 return terminated(o + symdep_rec::NAME, 4096) ||
                        fail("symbol name not terminated");
               }))
      return false;
    auto entry = [&](uint32_t o) { return id_def(o); };
    if (!chain(img.u32(hdr::NEWEST_ID), idf::PREV, idf::NAME + 4, "declaration list", entry))
      return false;
    for (uint32_t b = 0; b < 256; ++b)
      if (!chain(img.u32(hdr::BUCKETS + 4 * b), idf::BUCKET_NEXT, idf::NAME + 4, "hash chain",
                 entry))
        return false;
    uint32_t own = img.u32(hdr::FIRST_UNIT_ENTRY);
    if (!own) return fail("no unit entry");
    if (!chain(own, idf::NEXT_UNIT, idf::NAME + 4, "unit list", [&](uint32_t o) {
          return id_def(o) && ((img.u32(o + idf::FLAGS) & 0x7F) == 1 || fail("bad unit entry"));
        }))
      return false;
    uint32_t key = img.u32(hdr::REBASE_KEY);
    if (key && !id_def(key)) return false;
    return chain(img.u32(hdr::FIRST_CHUNK), chunk_rec::NEXT, chunk_rec::DATA, "chunk list",
                 [&](uint32_t o) {
                   return in_file(o, chunk_rec::DATA + img.u32(o + chunk_rec::CAPACITY)) ||
                          fail("chunk outside the file");
                 });
  }
};

}  // namespace

UnitFileCheck validate_unit_file(const uint8_t* data, size_t size) {
  UnitFileCheck r;
  if (size >= Image::POOL_BASE) {
    r.status = UnitFileStatus::damaged;
    r.reason = "file too large";
    return r;
  }
  Image img(std::vector<uint8_t>(data, data + size));
  Validator v{img, {}};
  if (!v.run()) {
    r.status = v.reason == "version" ? UnitFileStatus::wrong_version : UnitFileStatus::damaged;
    r.reason = v.reason;
  }
  return r;
}

std::vector<uint8_t> unit_file_bytes(const Image& src) {
  Image img(src.snapshot());
  unbind_unit_entries(img);
  if (img.top() >= hdr::SIZE) {
    img.put_u32(hdr::FIRST_ROUTINE_TOP, 0xFFFFFFFFu);
    // the key is an offset in whichever image used this one last
    img.put_u32(hdr::REBASE_KEY, img.u32(hdr::FIRST_UNIT_ENTRY));
  }
  return img.snapshot();
}

uint32_t register_source_file(const std::string& name, uint32_t stamp, uint8_t kind) {
  Image& img = cimg();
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

uint32_t add_uses_record(uint32_t list_head_field, const char name[8]) {
  Image& img = cimg();
  uint32_t o = image_alloc_zeroed(uses_rec::SIZE);
  img.put_u32(o + uses_rec::NEXT, img.u32(list_head_field));
  img.put_u8(o + uses_rec::KIND, 4);
  img.put_u8(o + uses_rec::LEN, 8);
  img.put_bytes(o + uses_rec::NAME, name, 8);
  img.put_u32(list_head_field, o);
  return o;
}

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

std::string name8(const std::string& name) {
  std::string r = name.substr(0, 8);
  r.resize(8, '\0');
  return r;
}

}  // namespace orvpc
