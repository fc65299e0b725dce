// What the driver asks of make, through one entry point. The front end
// provides the real make_entry.
#pragma once

#include <cstdint>

namespace orvpc {

struct unit_record;
struct fil_tab_entry;

enum class make_op {
  // make_finish: write every changed unit file, free the units, remove the
  // global symbols, purge the file table, forget the primary unit.
  // Returns 1, or 0 when a unit file could not be written; report each such
  // file with report_write_failure, since the messages are printed already.
  finish,
  // Steps 4 and 5 of the primary-file set-up: find or create the unit
  // record named by the name part of `name`, make it primary_unit with
  // `name` as its source name, open the symbol-file entry. Returns 1.
  setup_primary,
  // make(unit, force): `name` is an upper-case unit name, or null for the
  // primary unit. Returns the compile status (1, 2 or 3).
  make_unit,
};

int make_entry(make_op op, const char* name, int force);

// Progress callback (unit, source file entry, phase, step), called by make
// and the linkers. Phase 1 interface, 2 implementation, 3 linking,
// 4 checking. Defined by the driver; default does nothing.
using progress_fn = void (*)(unit_record*, fil_tab_entry*, int phase, int step);
extern progress_fn progress_callback;
void progress_none(unit_record*, fil_tab_entry*, int, int);

}  // namespace orvpc
