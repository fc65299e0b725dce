/*
 * Puts a record at the head of the current unit's resource file list, so the chain runs newest
 * first; without a current image it does nothing.
 */
#include "res_import.h"

#include "image.h"
#include "scanner.h"

namespace orvpc {

void res_add_resource_file(const std::string& name) {
  if (!cur_image().img) return;
  const uint32_t len = static_cast<uint32_t>(name.size());
  const uint32_t e = image_alloc_zeroed(resfile_rec::NAME + len + 1);
  Image& img = cimg();
  img.put_u32(e + resfile_rec::NEXT, img.u32(hdr::RESOURCE_FILES));
  img.put_u32(e + resfile_rec::POSITION, scan().token_position);
  img.put_bytes(e + resfile_rec::NAME, name.data(), len);
  img.put_u32(hdr::RESOURCE_FILES, e);
}

}  // namespace orvpc
