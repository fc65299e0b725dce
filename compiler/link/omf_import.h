// OMF object import (OBJ_IMP): the object files that `$L` names are read
// after a unit's body; their segments become code and data blocks of the
// unit image, PUBDEFs bind the unit's EXTERNAL routines, EXTDEFs resolve
// to Pascal identifiers and FIXUPP records become ordinary fixups.
#pragma once

#include <cstdint>
#include <string>

#include "image.h"

namespace orvpc {

// `$L name`: records an object file for the unit being compiled (default
// extension ".OBJ", a relative directory taken from the unit's source).
// New files go to the front, so the files are read last directive first.
void obj_add_link_file(const std::string& name);

// A routine declared EXTERNAL without a DLL: `name` is the object symbol
// that must bind it, `ident` its identifier in the current image, `pos`
// the position of the declaration.
void obj_add_external(const std::string& name, EntryRef ident, uint32_t pos);

// After a unit's body: imports every recorded object file, then reports
// every external still unbound ("undefined external %s"). Frees the
// unit's lists in every case.
void obj_check_externals();

// Reads one object file into the current image; `pos` is where messages
// about it are reported. Errors that end the import abort the compile.
void obj_import_file(const std::string& name, uint32_t pos);

// The object files and pending externals recorded for the unit being
// compiled, for tests and diagnostics.
struct obj_unit_view {
  size_t files = 0;
  size_t externals = 0;
  std::string first_file;  // the file read first (the newest directive)
};
obj_unit_view obj_current_unit_lists();

}  // namespace orvpc
