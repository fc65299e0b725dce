// The steps the linkers take alike (see link_skeleton.h).
#include "link_steps.h"

#include <cstdio>
#include <cstring>

namespace orvpc {

void link_error_va(link_state& l, const char* format, va_list ap) {
  char text[message_buffer_size];
  std::vsnprintf(text, sizeof text, format, ap);
  unit_error_text(l.program, text);
}

// Does not return: after reporting it throws link_abort, so code behind a call may rely on the
// tested condition. The argument list is ended before the throw.
void link_error(link_state& l, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  link_error_va(l, format, ap);
  va_end(ap);
  throw link_abort();
}

uint32_t link_area::grow(link_state& l, uint32_t n, uint32_t capacity, const char* advice) {
  // The sum is taken in 64 bits because a 32-bit one could wrap: 0xFFFFFFF0 + 0x20 would become
  // 0x10 and pass.
  if (uint64_t(used) + n > capacity)
    link_error(l, "maximum size %dKB of %s exceeded%s", static_cast<int>(capacity / 1024),
               name.c_str(), advice);
  const uint32_t at = used;
  used += n;
  // A zero-filled area only counts its size and holds no bytes, so append with data is for the
  // other areas.
  if (!zero_filled) bytes.resize(used, 0);
  return at;
}

uint32_t link_area::append(link_state& l, const uint8_t* b, uint32_t n, uint32_t capacity,
                           const char* advice) {
  const uint32_t at = grow(l, n, capacity, advice);
  // With nothing to copy, both pointers may be null, which memcpy does not allow.
  if (n) std::memcpy(bytes.data() + at, b, n);
  return at;
}

// A null image, or one too short for a header, counts as having no flags set.
uint8_t image_flags(const Image* img) {
  return img && img->top() >= hdr::SIZE ? img->u8(hdr::FLAGS) : 0;
}

void report_link_progress(unit_record* u, fil_tab_entry* f, int step) {
  if (progress_callback) progress_callback(u, f, 3, step);
}

// The buffer is freed with the entry.
bool write_file_entry(fil_tab_entry* f, const std::vector<uint8_t>& bytes) {
  fil_tab_reset_buffer(f, static_cast<uint32_t>(bytes.size()), false);
  if (!bytes.empty()) std::memcpy(f->buffer, bytes.data(), bytes.size());
  return fil_tab_write(f) != 0;
}

void release_file_entry(fil_tab_entry* f) {
  fil_tab_release(f);
  // The entry is deleted only when this was the last reference; other holders keep it.
  if (f->ref_count == 0) fil_tab_delete(f);
}

bool load_stub(unit_record* program, const std::string& name, bool new_header_offset,
               std::vector<uint8_t>& bytes) {
  fil_tab_entry* stub = fil_tab_open(&unit_path, name);
  const int loaded = fil_tab_load(stub);
  if (loaded != load_loaded && loaded != load_unchanged) {
    fil_tab_release(stub);
    unit_error(program, "stub %s not found", name.c_str());
    return false;
  }
  // The 4-byte field at 0x3C ends at 0x40, so a stub of 0x3F bytes is refused.
  if (new_header_offset && stub->size < 0x40) {
    // Copied first because the message is written after the entry has been released.
    const uint32_t size = stub->size;
    fil_tab_release(stub);
    unit_error(program, "stub %s too short (%u bytes): no room for the new-header offset at 0x3C",
               name.c_str(), size);
    return false;
  }
  // The caller gets its own copy, since the buffer belongs to the entry released next.
  bytes.assign(stub->buffer, stub->buffer + stub->size);
  fil_tab_release(stub);
  return true;
}

Image& linked_image(unit_record* u, const char* module) {
  Image* img = unit_image(u);
  ORVPC_ASSERT(module, img != nullptr && img->top() >= hdr::SIZE);
  return *img;
}

void print_section_sizes(uint32_t code, uint32_t data, uint32_t bss) {
  std::printf("              code size = %d Bytes\n", static_cast<int>(code));
  std::printf("  initialized data size = %d Bytes\n", static_cast<int>(data));
  std::printf("uninitialized data size = %d Bytes\n", static_cast<int>(bss));
}

}  // namespace orvpc
