/*
 * Resolves references stored in a unit image: a non-zero unit word is the offset of an entry in
 * that image, whose TYPE field is the key into the image table.
 */
#include "records.h"

#include "unit_file.h"

namespace orvpc {

Image* owner_image(const Image& from, uint32_t unit_word) {
  if (unit_word == 0) return const_cast<Image*>(&from);
  return image_table().get(from.u32(unit_word + idf::TYPE));
}

std::string ident_name(const Image& img, uint32_t id) { return img.cstr(id + idf::NAME); }

std::string source_file_name(const Image& img, uint32_t record) {
  if (record == 0) record = img.u32(hdr::MAIN_SOURCE);
  if (record == 0) return std::string();
  uint8_t len = img.u8(record + srcfile_rec::LEN);
  std::string name(len, '\0');
  img.get_bytes(record + srcfile_rec::NAME, name.data(), len);
  return name;
}

}  // namespace orvpc
