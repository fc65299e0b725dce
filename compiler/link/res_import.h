// Resource files named by `$R` (RES_IMP): each name is recorded in the unit
// image as a resource_file_entry; the linkers read the files later.
#pragma once

#include <cstdint>
#include <string>

namespace orvpc {

// resource_file_entry: next entry (the previous list head), u32 source
// position of the directive, the file name with a terminating zero. The
// list head is the image header's resource-file field; the newest entry
// comes first.
namespace resfile_rec {
constexpr uint32_t NEXT = 0, POSITION = 4, NAME = 8;
}

// Records a resource file for the unit being compiled, at the position of
// the current token (the directive's comment). Nothing happens outside a
// compile.
void res_add_resource_file(const std::string& name);

}  // namespace orvpc
