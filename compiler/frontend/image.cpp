/*
 * Allocates space in the image being compiled and resolves references between images. Allocations
 * come from the image's top, from zeroed chunks or from the scratch pool, as the flags in the
 * shared cur_image state decide. A reference pairs an entry offset with a unit word, the offset of
 * a unit entry in the image that stores the reference; that entry holds a handle into the image
 * table. References read from another image therefore have to be rebased, which works only after
 * bind_unit_entries has noted in each target image where the current image lists it.
 */
#include "image.h"

#include "report.h"
#include "scanner.h"

namespace orvpc {

// Handles are never reused while the table lives: a record keeps its
// handle even while it has no image.
uint32_t ImageTable::add(std::shared_ptr<Image> img) {
  slots_.push_back(std::move(img));
  // The handle is the slot index plus one, which keeps 0 free for NO_IMAGE.
  return static_cast<uint32_t>(slots_.size());
}

Image* ImageTable::get(uint32_t handle) const {
  if (handle == NO_IMAGE || handle == UNKNOWN_IMAGE || handle > slots_.size()) return nullptr;
  return slots_[handle - 1].get();
}

std::shared_ptr<Image> ImageTable::share(uint32_t handle) const {
  if (handle == NO_IMAGE || handle == UNKNOWN_IMAGE || handle > slots_.size()) return nullptr;
  return slots_[handle - 1];
}

void ImageTable::replace(uint32_t handle, std::shared_ptr<Image> img) {
  if (handle == NO_IMAGE || handle > slots_.size()) return;
  slots_[handle - 1] = std::move(img);
}

void ImageTable::remove(uint32_t handle) { replace(handle, nullptr); }

void ImageTable::clear() { slots_.clear(); }

ImageTable& image_table() {
  static ImageTable t;
  return t;
}

CurrentImage& cur_image() {
  static CurrentImage c;
  return c;
}

uint32_t image_alloc_top(uint32_t n) {
  Image& img = cimg();
  // The sum is 64-bit so that a huge n cannot wrap past the check. With a capacity of 4096 the
  // limit is 3968: a new top of 3967 passes, 3968 fails.
  uint64_t new_top = uint64_t(img.top()) + n;
  uint32_t limit = img.capacity() > 128 ? img.capacity() - 128 : 0;
  if (new_top >= limit) {
    fe_fail(scan().token_position, "Max. unit size exceeded (%d). Use OBJMAX option",
            static_cast<int>(limit));
  }
  return img.grow(n);
}

void image_start_header() {
  Image& img = cimg();
  image_alloc_top(hdr::SIZE);
  img.zero(0, hdr::SIZE);
  img.put_u32(hdr::VERSION, hdr::VERSION_VALUE);
  img.put_bytes(hdr::SIGNATURE, hdr::SIGNATURE_TEXT, 4);
  // As the highest possible bound, this makes lookup_in_given_scope skip no entry until a real
  // mark is stored.
  img.put_u32(hdr::FIRST_ROUTINE_TOP, 0xFFFFFFFFu);
}

uint32_t image_alloc_raw(uint32_t n) { return image_alloc_top(n); }

namespace {
// n bytes from the chunk series of one cursor; a new chunk goes to the top
// and to the end of the image's one chunk list, which so stays in address
// order.
uint32_t chunk_alloc(uint32_t& chunk, uint32_t& used, uint32_t n) {
  CurrentImage& c = cur_image();
  Image& img = *c.img;
  uint32_t cap = chunk ? img.u32(chunk + chunk_rec::CAPACITY) : 0;
  // A request that does not fit abandons the rest of the chunk: with capacity 276 and 250 used, 40
  // bytes open a new chunk of capacity 296. As used never exceeds the capacity, the subtraction
  // cannot wrap.
  if (!chunk || cap - used < n) {
    uint32_t ncap = n + 256;
    uint32_t off = image_alloc_top(chunk_rec::DATA + ncap);
    img.zero(off, chunk_rec::DATA + ncap);
    img.put_u32(off + chunk_rec::CAPACITY, ncap);
    img.put_u32(c.last_chunk ? c.last_chunk + chunk_rec::NEXT : hdr::FIRST_CHUNK, off);
    c.last_chunk = off;
    chunk = off;
    used = 0;
  }
  uint32_t off = chunk + chunk_rec::DATA + used;
  used += n;
  return off;
}
}  // namespace

uint32_t image_alloc_zeroed(uint32_t n) {
  CurrentImage& c = cur_image();
  if (!c.chunks_on) {
    uint32_t off = image_alloc_top(n);
    // Needed because set_top can lower the top and keeps the old bytes above it.
    c.img->zero(off, n);
    return off;
  }
  return chunk_alloc(c.chunk, c.chunk_used, n);
}

void image_open_unit_entry_chunk() {
  CurrentImage& c = cur_image();
  // A request of 0 bytes creates the chunk, with 256 bytes free, and takes nothing from it.
  if (c.chunks_on && !c.unit_chunk) chunk_alloc(c.unit_chunk, c.unit_chunk_used, 0);
}

uint32_t image_alloc_unit_entry(uint32_t n) {
  CurrentImage& c = cur_image();
  if (!c.chunks_on) return image_alloc_zeroed(n);
  return chunk_alloc(c.unit_chunk, c.unit_chunk_used, n);
}

uint32_t image_alloc(uint32_t n) {
  CurrentImage& c = cur_image();
  if (c.pool_flag) return c.img->pool_alloc(n);
  return image_alloc_top(n);
}

Image* image_of_unit_word(uint32_t unit_word) {
  if (!unit_word) return nullptr;
  CurrentImage& c = cur_image();
  return image_table().get(c.img->u32(unit_word + idf::TYPE));
}

Image* image_of_ref(EntryRef r) { return image_of_unit_word(r.unit); }

bool refs_equal(EntryRef a, EntryRef b) {
  if (a.offs != b.offs) return false;
  if (a.unit == b.unit) return true;
  if (!a.unit || !b.unit) return false;
  Image& img = cimg();
  uint32_t ba = img.u32(a.unit + idf::TYPE), bb = img.u32(b.unit + idf::TYPE);
  // Different unit entries may name the same image, so handles decide; two unset or unknown
  // handles prove nothing and count as unequal.
  return ba == bb && ba != NO_IMAGE && ba != UNKNOWN_IMAGE;
}

bool ref_is_system_entry(EntryRef r, uint32_t offs) {
  uint32_t sys = cur_image().system_entry;
  if (r.offs != offs || !sys) return false;
  return refs_equal(r, EntryRef{offs, sys});
}

EntryRef rebase_ref(uint32_t via, EntryRef stored) {
  if (stored.unit == 0) return stored;
  Image* other = image_of_unit_word(via);
  if (!other || other == cur_image().img) return stored;
  // The stored unit word is an offset in the other image. If {900, 1200} is stored there, its
  // entry at 1200 names handle 3 and that image has REBASE_KEY 1500, the result is {900, 1500}.
  Image* owner = image_table().get(other->u32(stored.unit + idf::TYPE));
  if (!owner) return EntryRef{stored.offs, 0};
  return EntryRef{stored.offs, owner->u32(hdr::REBASE_KEY)};
}

EntryRef follow_ref(EntryRef r, uint32_t field) {
  Image* owner = image_of_ref(r);
  if (!owner) owner = cur_image().img;
  return rebase_ref(r.unit, load_ref(*owner, r.offs + field));
}

void bind_unit_entries() {
  Image& img = cimg();
  uint32_t steps = 0;
  for (uint32_t u = img.u32(hdr::FIRST_UNIT_ENTRY); u && steps < 65536;
       u = img.u32(u + idf::NEXT_UNIT), ++steps) {
    Image* target = image_table().get(img.u32(u + idf::TYPE));
    // An image has a single REBASE_KEY, so the binding holds for one current image at a time.
    if (target) target->put_u32(hdr::REBASE_KEY, u);
  }
}

void unbind_unit_entries(Image& img) {
  if (img.top() < hdr::SIZE) return;
  uint32_t steps = 0;
  for (uint32_t u = img.u32(hdr::FIRST_UNIT_ENTRY); u && steps < 65536;
       u = img.u32(u + idf::NEXT_UNIT), ++steps)
    img.put_u32(u + idf::TYPE, 0);
}

uint32_t align_offset(uint32_t offset, uint32_t size) {
  // Alignment stops at 4: offset 5 becomes 6 for size 2, and 8 for size 4 or 8.
  if (size >= 3) return (offset + 3) & ~3u;
  if (size == 2) return (offset + 1) & ~1u;
  return offset;
}

}  // namespace orvpc
