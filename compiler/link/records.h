// Helpers of the linkers that follow entry references between images.
// The record layouts they read (routine records, export entries, fixups,
// line tables, code blocks, the header and identifier entries) come from
// the front end.
#pragma once

#include <cstdint>
#include <string>

#include "image.h"
#include "types.h"

namespace orvpc {

// Identifier flag of an object's method member.
constexpr uint32_t ID_METHOD = mbr::F_METHOD;
// Slot of run-time routine #115: the start-up flags variable.
constexpr uint32_t STARTUP_FLAGS_SLOT = sys::slot(115);

// Image that owns the entry named by (offs, unit) as stored inside `from`;
// unit word 0 stands for `from` itself. Null when the unit entry names no
// loaded image.
Image* owner_image(const Image& from, uint32_t unit_word);

// Upper-case name of an identifier entry.
std::string ident_name(const Image& img, uint32_t id);

// Name of a source-file record (0 gives the unit's main source).
std::string source_file_name(const Image& img, uint32_t record);

}  // namespace orvpc
